#include "main_window/main_form.h"

#include <chrono>
#include <cstdio>

#include "account/main_window_opener.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/storage_manager.h"
#include "core/thread_ids.h"
#include "core/tool_openers.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control_ic.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_control.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/timer_manager.h"

namespace {

constexpr DWORD kFormStyle = 0xCE0000;

// "138****0001": the middle of a mobile number hidden.
std::wstring MaskedNumber(const std::string& phone) {
  std::wstring w = utf8_to_wide(phone);
  if (w.size() == 11) w.replace(3, 4, L"****");
  return w;
}

}  // namespace

MainForm::MainForm(bool promptSetPassword) : promptSetPassword(promptSetPassword) {
  shownPageCodes.max_load_factor(1.0f);
  shownPageCodes.rehash(8);
}

MainForm::~MainForm() {
  // The account stays locked while the window is open; object-storage transfers it started end.
  ConfigManager::GetInstance().unlockAccount();
  HttpManager::GetInstance().disableOssRequests();
  // The members go in reverse order of declaration: the Lua engine first. The macro command
  // thread was joined by the window's close; a thread still running here is a fault of the caller.
}

MainForm* MainForm::Show(const std::wstring& windowId, bool promptSetPassword) {
  if (auto* open = dynamic_cast<MainForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, windowId))) {
    open->ActiveWindow();
    return open;
  }
  auto* form = new MainForm(promptSetPassword);
  form->windowId_ = windowId;
  if (!form->Create(nullptr, kClassName, kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  form->ShowWindow(true, true);
  return form;
}

void MainForm::InitWindow() {
  SetWindowTitle(L"Ombrel云手机");
  devicesLoadedEvent = std::make_shared<WindowEvent>();
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_account"))) label->SetText(MaskedNumber(user.phoneNumber));
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_nickname"))) label->SetUTF8Text(user.nickName);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_signed_in")))
    label->SetText(L"已登录 " + MaskedNumber(user.phoneNumber));
  if (!tileList) tileList = dynamic_cast<ui::Box*>(FindControl(L"tile_list"));
  // "设置" and "消息" open windows of the libraries above this one, through their openers.
  for (auto [button, form] : {std::pair{L"btn_setting", L"SettingForm"}, std::pair{L"btn_message", L"MessageForm"}})
    if (ui::Control* b = FindControl(button)) b->AttachClick([this, form = form](ui::EventArgs*) {
      account::open_form(form, GetHWND());
      return true;
    });
  fprintf(stdout, "phonedesk: signed in as %s, main window shown\n", wide_to_utf8(MaskedNumber(user.phoneNumber)).c_str());
  fflush(stdout);
  if (loadListOnInit_) reqDeviceList(0, false);
}

LRESULT MainForm::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  const char* text = reinterpret_cast<const char*>(wparam);
  switch (msg) {
    case WM_MAINFORM_GET_SETTING_INT:
      return text ? StorageManager::GetInstance().getInt(text, static_cast<int>(lparam)) : lparam;
    case WM_MAINFORM_SET_SETTING_INT:
      if (text) StorageManager::GetInstance().setInt(text, static_cast<int>(lparam));
      return 0;
    case WM_MAINFORM_REBOOT:
    case WM_MAINFORM_RESET:
    case WM_MAINFORM_CHANGE_DEVICE:
      // The phone commands belong to the full main window; this one says what it was asked.
      fprintf(stdout, "main window: %s asked for %s\n",
              msg == WM_MAINFORM_REBOOT ? "reboot" : msg == WM_MAINFORM_RESET ? "reset" : "change", text ? text : "");
      fflush(stdout);
      return 0;
    case WM_MAINFORM_OPEN_BATCH_START:
      if (text) batchStartWindow = open_batch_start_window(text);
      return 0;
    case WM_MAINFORM_OPEN_PREV_PAD:
    case WM_MAINFORM_OPEN_NEXT_PAD:
    case WM_MAINFORM_GET_SYNC_TARGETS:
      return 0;
    case WM_MAINFORM_DEVICES_LOADED:
      return RemoveExpireDevice();
    case WM_MAINFORM_TICK_CHANGED:
      updateTickSummary(wparam != 0);
      return 0;
    case WM_MAINFORM_REFRESH_VIEW:
      refreshGroupTree(1);
      return 0;
    default:
      break;
  }
  return nim_comp::WindowEx::HandleMessage(msg, wparam, lparam);
}

LRESULT MainForm::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  handled = TRUE;
  // The macro command thread ends before the window goes (the destructor never joins it).
  // Open phone windows close with their sessions stopped.
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    ::SendMessage(w->GetHWND(), WM_MAINFORM_REBOOT, 0, 0);
  if (macroTaskRunning.exchange(false)) {
    macroTaskCond.notify_all();
    if (macroTaskThread.joinable()) macroTaskThread.join();
  }
  // The phones' streams end with the main window.
  std::vector<std::shared_ptr<PadControl>> sessions;
  {
    DataManager& store = DataManager::GetInstance();
    auto lock = store.lock();
    for (auto& entry : store.sessionMap(lock))
      if (entry.second) sessions.push_back(entry.second);
  }
  for (auto& session : sessions) session->stop(0x21);
  account::exit_application(this);
  return 0;
}

void MainForm::ShowLoading(bool show) { nim_comp::WindowEx::ShowLoading(show); }

// ---- seams the main window's frame fills in ----

void MainForm::rebuildPreviewGrid(bool) {
  DataManager& store = DataManager::GetInstance();
  // Every listed phone gets its session object before a window may open it.
  std::vector<std::pair<std::string, std::wstring>> rows;
  for (const std::string& code : store.currentPadCodes()) {
    std::shared_ptr<PadInfo> pad = store.findPad(code);
    if (!pad) continue;
    int supplier;
    std::string name;
    {
      auto lock = store.lock();
      supplier = pad->supplierType;
      name = pad->instanceName;
    }
    if (!store.findSession(code)) {
      std::shared_ptr<PadControl> session =
          supplier == 2 ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(pad)) : std::make_shared<PadControl>(pad);
      store.setSession(code, session);
    }
    rows.emplace_back(code, utf8_to_wide(name));
  }
  auto* list = dynamic_cast<ui::ListBox*>(FindControl(L"list_pads"));
  if (!list) return;
  list->RemoveAll();
  for (const auto& row : rows) {
    auto* item = new ui::ListContainerElement();
    item->SetName(utf8_to_wide(row.first));
    item->SetFixedHeight(36);
    auto* label = new ui::Label();
    label->SetText(row.second);
    label->SetAttribute(L"font", L"system_14");
    label->SetAttribute(L"normaltextcolor", L"darkcolor");
    label->SetAttribute(L"textpadding", L"16,0,0,0");
    label->SetAttribute(L"align", L"left,vcenter");
    label->SetMouseEnabled(false);
    item->Add(label);
    const std::string code = row.first;
    item->AttachEvent(ui::kEventMouseDoubleClick, [this, code](ui::EventArgs*) {
      OpenPhone(code);
      return true;
    });
    list->Add(item);
  }
  fprintf(stdout, "main window: %zu phones listed\n", rows.size());
  fflush(stdout);
}

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Reports the first picture of a phone window opened at t0 (checked every 5 ms for 30 s, while
// the window lives).
void ReportFirstPicture(PadForm* form, std::string code, int64_t t0) {
  if (!form->GetVideoView()) return;
  if (form->GetVideoView()->FramesTaken() > 0) {
    fprintf(stdout, "main window: phone %s first picture %lld ms after the double click\n", code.c_str(),
            static_cast<long long>(SteadyMs() - t0));
    fflush(stdout);
    return;
  }
  if (SteadyMs() - t0 > 30000) return;
  nbase::ThreadManager::PostDelayedTask(THREAD_UI, nbase::WeakCallback(form->WindowFlag(), [form, code, t0] {
                                          ReportFirstPicture(form, code, t0);
                                        }),
                                        nbase::TimeDelta::FromMilliseconds(5));
}

}  // namespace

void MainForm::OpenPhone(const std::string& code) {
  const int64_t t0 = SteadyMs();
  PadForm* form = open_pad_window(this, code);
  if (!form) {
    fprintf(stdout, "main window: phone %s cannot be opened\n", code.c_str());
    fflush(stdout);
    return;
  }
  fprintf(stdout, "main window: phone %s window shown %lld ms after the double click\n", code.c_str(),
          static_cast<long long>(SteadyMs() - t0));
  fflush(stdout);
  ReportFirstPicture(form, code, t0);
}
void MainForm::rebuildGroupTree(int) {}
void MainForm::refreshGroupTree(int) {}
void MainForm::updateTickSummary(bool) { DataManager::GetInstance().rebuildCheckedPads(); }
void MainForm::sortActiveTree() {}
void MainForm::rebuildActiveTree() {}
void MainForm::updateAuthTree(bool) {}
void MainForm::updateTransferTree(bool) {}
void MainForm::reqPadInfo(std::shared_ptr<PadInfo>&, bool, std::function<void()> done) {
  if (done) done();
}

// ---- records ----

void MainForm::scanSelection(PAD_SELECT_INFO& info, int mode) {
  auto& store = DataManager::GetInstance();
  if (mode == 2) {
    {
      auto hold = store.lock();
      auto& pads = store.padMap(hold);
      for (const auto& code : store.padCodeList(hold)) {
        auto it = pads.find(code);
        if (it != pads.end() && it->second) it->second->listTicked = !it->second->listTicked;
      }
    }
    updateTickSummary(false);
    return;
  }
  const bool sync = store.isSyncMode();
  const std::string master = sync ? store.getSyncMasterCode() : std::string();
  auto hold = store.lock();
  auto& pads = store.padMap(hold);
  auto& sessions = store.sessionMap(hold);
  for (const auto& code : store.padCodeList(hold)) {
    auto it = pads.find(code);
    if (it == pads.end() || !it->second) continue;
    const PadInfo& pad = *it->second;
    if (pad.listSelected) ++info.selectedCount;
    if (!pad.listTicked) continue;
    ++info.checkedCount;
    if (pad.listSelected) ++info.selectedAndCheckedCount;
    if (pad.isAuthorized == 0) ++info.checkedOwnCount;
    if (pad.isAuthorized == 2) ++info.checkedGrantedOutCount;
    if (pad.replaceFlag == 1) ++info.checkedChangingCount;
    if (pad.overSoldDevice && info.faultyName.empty()) info.faultyName = utf8_to_wide(pad.instanceName);
    if (sync && !master.empty() && code == master) {
      if (info.masterCode.empty()) info.masterCode = code;
      continue;
    }
    auto s = sessions.find(code);
    const bool open = pad.windowHandle != nullptr || (s != sessions.end() && s->second && s->second->isOpenInWindow());
    if (open && info.openCode.empty()) {
      info.openCode = code;
    } else if (info.otherCode.empty()) {
      info.otherCode = code;
      info.targetId = pad.id;
    }
  }
}

void MainForm::markChangingModel(const std::vector<std::shared_ptr<PadControl>>& sessions) {
  for (const auto& s : sessions)
    if (s) s->setStatusText(true, L"更换型号中...");
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      GetWeakFlag(),
      [sessions] {
        for (const auto& s : sessions)
          if (s && s->hasStatusText()) s->setStatusText(false, std::wstring());
      },
      kChangingModelMs, 1);
}

namespace main_window {

void register_main_window_opener() {
  account::set_main_window_opener(
      [](const std::wstring& windowId, bool noPassword) { MainForm::Show(windowId, noPassword); });
  // What the settings window asks of the main window that owns it.
  account::MainWindowHooks hooks;
  auto mainForm = [](HWND main) -> MainForm* {
    for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(MainForm::kClassName))
      if (w->GetHWND() == main) return dynamic_cast<MainForm*>(w);
    return nullptr;
  };
  hooks.markSyncTargetsChanged = [mainForm](HWND main) {
    if (MainForm* form = mainForm(main)) form->MarkSyncTargetsChanged();
  };
  account::set_main_window_hooks(std::move(hooks));
}

}  // namespace main_window
