#include "batch/batch_start_form.h"

#include <chrono>
#include <memory>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/json_fields.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_form.h"
#include "ui/builder.h"

namespace {

constexpr DWORD kFormStyle = 0xCE0000;  // caption, system menu, sizing frame, minimise box

void PostUiAfter(const std::weak_ptr<nbase::WeakFlag>& flag, int ms, std::function<void()> fn) {
  nbase::ThreadManager::PostDelayedTask(THREAD_UI, nbase::WeakCallback(flag, std::move(fn)),
                                        nbase::TimeDelta::FromMilliseconds(ms));
}

}  // namespace

HWND BatchStartForm::Open(const std::string& instanceCode) {
  auto* existing = dynamic_cast<BatchStartForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName));
  BatchStartForm* form = existing;
  if (!form) {
    form = new BatchStartForm();
    if (!form->Create(nullptr, L"应用列表（双击启动）", kFormStyle, 0)) {
      delete form;
      return nullptr;
    }
    form->CenterWindow();
    form->ShowWindow(true, true);
  } else {
    form->ShowWindow(true, true);
    form->ActiveWindow();
  }
  form->reqApplicationList(instanceCode);
  return form->GetHWND();
}

uint32_t BatchStartForm::TickMs() {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void BatchStartForm::InitWindow() {
  appsList_ = dynamic_cast<ui::ListBox*>(FindControl(L"apps_list_box"));
  refreshButton_ = dynamic_cast<ui::Button*>(FindControl(L"btn_apps_refresh"));
  startButton_ = dynamic_cast<ui::Button*>(FindControl(L"btn_start"));
  stopButton_ = dynamic_cast<ui::Button*>(FindControl(L"btn_stop"));
  uninstallButton_ = dynamic_cast<ui::Button*>(FindControl(L"btn_uninstall"));
  if (!appsList_ || !refreshButton_ || !startButton_ || !stopButton_ || !uninstallButton_) return;

  appsList_->AttachSelect([this](ui::EventArgs* e) {
    const int index = static_cast<int>(e->wParam);
    const bool chosen = index >= 0 && index < appsList_->GetCount();
    for (ui::Button* b : {startButton_, stopButton_, uninstallButton_}) b->SetEnabled(chosen);
    // The row's mark follows the selection.
    for (int i = 0; i < appsList_->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(appsList_->GetItemAt(static_cast<size_t>(i)));
      auto* mark = row ? dynamic_cast<ui::Option*>(row->FindSubControl(L"opt_app_name")) : nullptr;
      if (mark) mark->Selected(i == index, false);
    }
    return true;
  });
  refreshButton_->AttachClick([this](ui::EventArgs*) {
    onRefreshClicked();
    return true;
  });
  auto command = [this](const char* path) {
    return [this, path](ui::EventArgs*) {
      DisableSeconds();
      if (const batch::PodAppInfo* app = selectedApp()) StartAndStop(path, *app, false);
      return true;
    };
  };
  startButton_->AttachClick(command(kStartPath));
  stopButton_->AttachClick(command(kStopPath));
  uninstallButton_->AttachClick([this](ui::EventArgs*) {
    onUninstallClicked();
    return true;
  });
}

LRESULT BatchStartForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_BATCHSTART_PAD_ACTIVATED) {
    HWND phone = reinterpret_cast<HWND>(wparam);
    if (phone != sourceWindow_) sourceWindow_ = phone;
  } else if (msg == WM_CLOSE) {
    pollFlag_.Cancel();
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

const batch::PodAppInfo* BatchStartForm::selectedApp() const {
  if (!appsList_) return nullptr;
  const int index = appsList_->GetCurSel();
  if (index < 0 || index >= static_cast<int>(apps_.size())) return nullptr;
  return &apps_[static_cast<size_t>(index)];
}

void BatchStartForm::reqApplicationList(const std::string& instanceCode) {
  for (ui::Button* b : {startButton_, stopButton_, uninstallButton_})
    if (b) b->SetEnabled(false);
  if (appsList_) appsList_->RemoveAll();
  apps_.clear();
  // A new list request makes every poll of an earlier one stale.
  pollFlag_.Cancel();
  pollsEnded_ = 0;
  listLoading_ = true;
  sourceCode_ = instanceCode;
  // The window is re-targeted to another phone than the one of the phone window it followed (the
  // main window's batch start for a phone without a window): that window is no longer its source,
  // or a refresh would bring back the earlier phone.
  for (ui::Window* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    if (auto* pad = dynamic_cast<PadForm*>(w); pad && pad->GetHWND() == sourceWindow_ && pad->InstanceCode() != instanceCode)
      sourceWindow_ = nullptr;
  listRequestTick_ = TickMs();
  ShowLoading(true);

  auto flag = GetWeakFlag();
  auto poll = pollFlag_.GetWeakFlag();
  const std::string url = ConfigManager::GetInstance().getBaseUrl() +
                          "/app/command/getPodAppByInstanceCode?instanceCode=" + batch::query_value(instanceCode);
  HttpManager::GetInstance().createRequest(
      url,
      [this, flag, poll](const Json::Value& reply) {
        // Network thread: only the task id is read here.
        auto taskId = std::make_shared<std::string>(batch::read_task_id(reply));
        auto copy = std::make_shared<Json::Value>(reply);
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(poll, [this, flag, taskId, copy] {
          if (flag.expired()) return;
          if (taskId->empty()) return fillApps(*copy);
          const std::string id = *taskId;
          auto fired = std::make_shared<int>(0);
          nbase::ThreadManager::PostRepeatedTask(
              THREAD_UI, pollFlag_.ToWeakCallback([this, id, fired] { reqApplicationListResult(id, ++*fired); }),
              nbase::TimeDelta::FromMilliseconds(kPollMs), kPolls);
        }));
      },
      "GET", "", THREAD_NET, true, nullptr, SOURCE_PC,
      HttpManager::onLastAttempt([flag, poll, this](bool ok) {
        if (ok) return;
        // Bound to the poll flag too: the failure of a request that a newer one replaced leaves the
        // newer one's overlay alone.
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(poll, [flag, this] {
          if (flag.expired()) return;
          listLoading_ = false;
          ShowLoading(false);
        }));
      }),
      "", 1);
}

void BatchStartForm::reqApplicationListResult(const std::string& taskId, int attempt) {
  auto flag = GetWeakFlag();
  auto poll = pollFlag_.GetWeakFlag();
  const std::string url = ConfigManager::GetInstance().getBaseUrl() +
                          "/app/command/getBdPodAppByTaskId?taskId=" + batch::query_value(taskId);
  HttpManager::GetInstance().createRequest(
      url,
      [this, poll](const Json::Value& reply) {
        auto copy = std::make_shared<Json::Value>(reply);
        // Bound to the poll flag: a reply of a task that a newer list request replaced is dropped.
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(poll, [this, copy] {
          const Json::Value& code = json_fields::Field(*copy, "code");
          const bool collecting = code.isIntegral() && json_fields::Int<int64_t>(code) == 10002;
          if (!collecting) {
            pollFlag_.Cancel();
            fillApps(*copy);
          } else {
            pollEnded();
          }
        }));
      },
      "GET", "", THREAD_NET, true, nullptr, SOURCE_PC,
      // Once the retry of a failed transfer has failed too: the overlay stays while it runs, and
      // while a later poll of the task may still bring the list.
      HttpManager::onLastAttempt([flag, poll, this](bool ok) {
        if (ok) return;
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(poll, [flag, this] {
          if (!flag.expired()) pollEnded();
        }));
      }),
      "", 1);
}

void BatchStartForm::pollEnded() {
  if (++pollsEnded_ < kPolls) return;
  listLoading_ = false;
  ShowLoading(false);
}

void BatchStartForm::fillApps(const Json::Value& reply) {
  apps_ = batch::read_pod_apps(reply);
  InitAppList();
  listLoading_ = false;
  ShowLoading(false);
}

void BatchStartForm::InitAppList() {
  if (!appsList_) return;
  appsList_->RemoveAll();
  for (size_t i = 0; i < apps_.size(); ++i) {
    ui::Builder builder;
    auto* row = dynamic_cast<ui::Box*>(builder.Create(L"testApp2/batch_start_list_item.xml", nullptr, this, appsList_));
    if (!row) continue;
    appsList_->Add(row);
    if (auto* mark = dynamic_cast<ui::Option*>(row->FindSubControl(L"opt_app_name")))
      mark->SetText(utf8_to_wide(apps_[i].appName));
    // A double click starts the app at once, without the overlay.
    row->AttachEvent(ui::kEventMouseDoubleClick, [this, i](ui::EventArgs*) {
      if (i < apps_.size()) StartAndStop(kStartPath, apps_[i], false);
      return true;
    });
  }
}

void BatchStartForm::StartAndStop(const std::string& path, const batch::PodAppInfo& app, bool refreshAfter) {
  sendCommand(path, app, sourceCode_, refreshAfter);
}

void BatchStartForm::sendCommand(const std::string& path, const batch::PodAppInfo& app, const std::string& source,
                                 bool refreshAfter) {
  std::vector<std::string> listed;
  DataManager& store = DataManager::GetInstance();
  listed = store.currentPadCodes();
  const auto targets = batch::command_targets(source, listed, [&store](const std::string& code) {
    std::shared_ptr<PadInfo> pad = store.findPad(code);
    if (!pad) return false;
    auto lock = store.lock();
    return pad->listTicked;
  });
  const std::string url = ConfigManager::GetInstance().getBaseUrl() + path;
  const auto chunks = batch::command_chunks(targets);
  // A start or a stop may be sent again after a failed transfer; an uninstall goes out once, as the
  // app a first attempt removed is not there for a second.
  const int retries = path == kUninstallPath ? 0 : 1;
  // Request k goes out k seconds after the first; the replies are not looked at.
  for (size_t k = 0; k < chunks.size(); ++k) {
    const std::string body = batch::command_body(app, chunks[k]);
    auto send = [url, body, retries] {
      HttpManager::GetInstance().createRequest(url, nullptr, "POST", body, THREAD_NET, true, nullptr, SOURCE_PC,
                                               nullptr, "", retries);
    };
    if (k == 0) nbase::ThreadManager::PostTask(THREAD_MISC, send);
    else
      nbase::ThreadManager::PostDelayedTask(THREAD_MISC, send,
                                            nbase::TimeDelta::FromMilliseconds(batch::kCommandPauseMs * int64_t(k)));
  }
  if (refreshAfter) {
    PostUiAfter(GetWeakFlag(), kUninstallRefreshMs, [this] {
      // A list asked for in the meantime is fresh enough.
      if (listRequestTick_ != 0 && TickMs() - listRequestTick_ < static_cast<uint32_t>(kUninstallRefreshMs)) return;
      if (refreshButton_ && refreshButton_->IsEnabled()) onRefreshClicked();
    });
  }
}

void BatchStartForm::DisableSeconds() {
  ShowLoading(true);
  // A list asked for meanwhile keeps the overlay until it has come.
  PostUiAfter(lockFlag_.GetWeakFlag(), kBusyMs, [this] {
    if (!listLoading_) ShowLoading(false);
  });
}

void BatchStartForm::onRefreshClicked() {
  if (!refreshButton_) return;
  refreshButton_->SetEnabled(false);
  if (sourceWindow_ && ::IsWindow(sourceWindow_)) ::SendMessage(sourceWindow_, WM_MAINFORM_OPEN_BATCH_START, 0, 0);
  else reqApplicationList(sourceCode_);
  PostUiAfter(lockFlag_.GetWeakFlag(), kRefreshLockMs, [this] {
    if (refreshButton_) refreshButton_->SetEnabled(true);
  });
}

void BatchStartForm::onUninstallClicked() {
  const batch::PodAppInfo* app = selectedApp();
  if (!app) return;
  const batch::PodAppInfo chosen = *app;
  // The question carries the phone the app was chosen from: while it is open the window may be
  // re-targeted (a phone window activated and refreshed, another phone's batch start), and the
  // answer must not uninstall the app from that other phone.
  const std::string source = sourceCode_;
  const std::wstring text = L"确认卸载应用“" + utf8_to_wide(chosen.appName) + L"”?";
  nim_comp::ShowMsgBox(
      GetHWND(),
      ToWeakCallback([this, chosen, source](int result) {
        if (result != nim_comp::MB_YES) return;
        DisableSeconds();
        sendCommand(kUninstallPath, chosen, source, true);
      }),
      text, false, L"系统提示", false, L"确定", false, L"取消", false);
}
