// The main window's phone requests: a phone's connection token before its window opens, reboot and
// reset with the restart checks, and the checks and free-phone request after sign-in.
//
// Replies are read on the network thread: they write the store under its lock (never held across
// a synchronous message) and hand what touches the window to the UI thread, bound to the window's
// weak flag, which is taken on the UI thread when the request goes out.
#include "account/info_form.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/json_fields.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/frame_rules.h"
#include "main_window/main_form.h"
#include "main_window/reply_readers.h"
#include "nbase/thread_manager.h"
#include "phone_window/pad_control.h"
#include "ui/tab_box.h"
#include "ui/timer_manager.h"

namespace {

std::string Compact(const Json::Value& v) {
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  return Json::writeString(w, v);
}

template <class F>
nbase::WeakCallback<F> Bound(const std::weak_ptr<nbase::WeakFlag>& flag, F f) {
  return nbase::WeakCallback<F>(flag, std::move(f));
}

// GET "/app/remoteLoginReminder": a text in "data" is shown once (errors are not shown).
void SendRemoteLoginCheck(std::weak_ptr<nbase::WeakFlag> alive, MainForm* form) {
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/remoteLoginReminder",
      Bound(alive,
            [alive, form](const Json::Value& root) {
              const std::string text = main_window::remote_login_text(root.isObject() ? root["data"] : Json::Value());
              if (text.empty()) return;
              nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [form, text] { form->notice(utf8_to_wide(text)); }));
            }),
      "GET", "", THREAD_NET, false, nullptr, SOURCE_PC, nullptr, "", 1);
}

}  // namespace

void MainForm::reqPadInfo(std::shared_ptr<PadInfo>& padRef, bool open, std::function<void()> done) {
  std::shared_ptr<PadInfo> pad = padRef;
  Json::Value body(Json::objectValue);
  bool busy = !pad;
  std::wstring statusText;
  if (pad) {
    auto hold = DataManager::GetInstance().lock();
    body["instanceCode"] = pad->instanceCode;
    // A phone that shows a status text (rebooting, being changed) is not refreshed.
    statusText = pad->statusText;
    busy = !statusText.empty();
  }
  if (busy) {
    // A phone asked for by itself says why it does not open (its text stays up to five minutes
    // after a kind-8 reboot, even once the phone is back); a tiling of many phones stays quiet.
    if (!open && !statusText.empty()) notice(statusText);
    if (done) done();
    return;
  }
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  const HWND hwnd = GetHWND();
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + "/app/instance/serverToken",
      Bound(alive, [hwnd, pad, open](const Json::Value& root) { onPadRefreshReply(hwnd, root, pad, open); }),
      "POST", Compact(body), THREAD_NET, true, nullptr, SOURCE_PC,
      HttpManager::onLastAttempt([alive, done](bool) {
        if (done) nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, done));
      }),
      "", 1);
}

// Network thread.
void MainForm::onPadRefreshReply(HWND hwnd, const Json::Value& root, const std::shared_ptr<PadInfo>& pad, bool open) {
  if (!pad) return;
  const main_window::PadRefresh refresh = main_window::read_pad_refresh(root.isObject() ? root["data"] : Json::Value());
  const UserSettings settings = user_settings();
  OPEN_PAD_PARAM param;
  param.autoAlign = settings.auto_align;
  {
    auto hold = DataManager::GetInstance().lock();
    main_window::apply_pad_refresh(*pad, refresh, settings.pull_stream_mode);
    param.instanceCode = pad->instanceCode;
  }
  // Whatever the id said, the phone opens; the store's lock is let go first (the UI thread takes
  // it while it opens the window).
  ::SendMessage(hwnd, WM_MAINFORM_OPEN_PAD, reinterpret_cast<WPARAM>(&param), open ? 1 : 0);
}

// ---- reboot and reset ----

void MainForm::BatchRebootOrReset(const std::string& code, bool reset) {
  struct Group {
    Json::Value codes{Json::arrayValue};
    std::vector<std::shared_ptr<PadControl>> kind4, kind8;
  };
  std::vector<Group> groups;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& pads = store.padMap(hold);
    auto& sessions = store.sessionMap(hold);
    auto add = [&](Group& g, const std::string& c, const PadInfo& pad) {
      g.codes.append(c);
      auto s = sessions.find(c);
      std::shared_ptr<PadControl> session = s != sessions.end() ? s->second : nullptr;
      if (!session) return;
      if (pad.supplierType == 4) g.kind4.push_back(session);
      else if (pad.supplierType == 8) g.kind8.push_back(session);
    };
    if (!code.empty()) {
      auto it = pads.find(code);
      groups.emplace_back();
      if (it != pads.end() && it->second) add(groups.back(), code, *it->second);
      else groups.back().codes.append(code);
    } else {
      for (const auto& c : store.padCodeList(hold)) {
        auto it = pads.find(c);
        if (it == pads.end() || !it->second || !it->second->listTicked || it->second->replaceFlag == 1) continue;
        if (groups.empty() || groups.back().codes.size() >= kCommandGroupSize) groups.emplace_back();
        add(groups.back(), c, *it->second);
      }
    }
  }
  for (auto& g : groups) {
    if (reset) reqBatchReset(g.codes, g.kind4, g.kind8);
    else reqBatchReboot(g.codes, g.kind4, g.kind8);
  }
}

namespace {

// retries: 1 for a command that may be sent again after a failed transfer (a reboot), 0 for one
// that must not (a reset, which a first attempt may have started).
void SendCommand(MainForm* form, const char* path, const wchar_t* statusText, const Json::Value& codes,
                 std::vector<std::shared_ptr<PadControl>> kind4, std::vector<std::shared_ptr<PadControl>> kind8,
                 int retries) {
  Json::Value body(Json::objectValue);
  body["instanceCodes"] = codes;
  std::weak_ptr<nbase::WeakFlag> alive = form->GetWeakFlag();
  const std::wstring text = statusText;
  HttpManager::GetInstance().createRequest(
      ConfigManager::GetInstance().getBaseUrl() + path,
      Bound(alive,
            [form, alive, text, kind4, kind8](const Json::Value&) {
              nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [form, text, kind4, kind8] {
                                               form->startRestartChecks(text, kind4, kind8);
                                             }));
            }),
      "POST", Compact(body), THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", retries);
}

}  // namespace

void MainForm::reqBatchReboot(const Json::Value& codes, std::vector<std::shared_ptr<PadControl>> kind4,
                              std::vector<std::shared_ptr<PadControl>> kind8) {
  SendCommand(this, "/app/command/reboot", L"云手机重启中...", codes, std::move(kind4), std::move(kind8), 1);
}

void MainForm::reqBatchReset(const Json::Value& codes, std::vector<std::shared_ptr<PadControl>> kind4,
                             std::vector<std::shared_ptr<PadControl>> kind8) {
  SendCommand(this, "/app/command/reset", L"恢复出厂设置中...", codes, std::move(kind4), std::move(kind8), 0);
}

void MainForm::startRestartChecks(const std::wstring& text, const std::vector<std::shared_ptr<PadControl>>& kind4,
                                  const std::vector<std::shared_ptr<PadControl>>& kind8) {
  if (!kind8.empty()) {
    const uint64_t serial = claimStatusText(kind8, text);
    ui::TimerManager::GetInstance()->AddCancelableTimer(
        GetWeakFlag(), [this, kind8, serial] { releaseStatusText(kind8, serial); }, rebootTextMs, 1);
  }
  if (kind4.empty()) return;
  for (const auto& s : kind4)
    if (s) s->setStatusText(true, text);
  // Each request has passes of its own: a pass that started nothing ends this request's checks
  // only, never those of another reboot under way (the window's teardown still ends them all).
  auto ended = std::make_shared<bool>(false);
  ui::TimerManager::GetInstance()->AddCancelableTimer(
      restartCheckFlag.GetWeakFlag(),
      [this, kind4, ended] {
        if (*ended) return;
        if (main_window::restart_pass(kind4, restartOps_) == 0) *ended = true;
      },
      restartCheckMs, main_window::kRestartCheckRuns);
}

uint64_t MainForm::claimStatusText(const std::vector<std::shared_ptr<PadControl>>& sessions,
                                   const std::wstring& text) {
  const uint64_t serial = ++statusTextSerial_;
  for (const auto& s : sessions) {
    if (!s) continue;
    s->setStatusText(true, text);
    statusTextOwner_[s.get()] = serial;
  }
  return serial;
}

void MainForm::releaseStatusText(const std::vector<std::shared_ptr<PadControl>>& sessions, uint64_t serial) {
  for (const auto& s : sessions) {
    if (!s) continue;
    auto it = statusTextOwner_.find(s.get());
    // A later command's text (another reboot, a model change) is left to that command's timer.
    if (it == statusTextOwner_.end() || it->second != serial) continue;
    statusTextOwner_.erase(it);
    if (s->hasStatusText()) s->setStatusText(false, std::wstring());
  }
}

// ---- after sign-in ----

void MainForm::reqFreeDevice(bool afterSignIn) {
  auto& cfg = ConfigManager::GetInstance();
  if (afterSignIn && !cfg.isAccountLocked()) {
    UserInfo user;
    cfg.getUserInfo(user);
    // Taken in one step now, not after the reply: another copy that holds the account refuses this
    // one, and a lock taken later could not tell who came first.
    if (!cfg.lockAccount(user.phoneNumber)) {
      std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
      notice(L"该账号已经在本机登录！", L"系统提示", Bound(alive, [this](int) { Logout(false, L""); }));
      return;
    }
  }
  // The storage credentials of this account: those of start-up were asked for before sign-in, and
  // those of an account signed in before are not this one's.
  if (afterSignIn) HttpManager::GetInstance().reqOssConfig();
  if (promptSetPassword) {
    promptSetPassword = false;
    std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
    nim_comp::ShowMsgBox(
        GetHWND(), Bound(alive,
                         [this](int ret) {
                           if ((ret & 0xF) == nim_comp::MB_YES) account::InfoForm::Show(this, GetHWND(), true);
                         }),
        L"当前账号未设置密码，请先设置密码！", false, L"系统提示", false, L"确定", false, L"下次再说", false);
  }
  std::string path = "/app/activity/regWelfare";
  if (afterSignIn) path += "?loginType=3&equipmentModel=" + url_encode(cfg.getMachineId());
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  HttpManager::GetInstance().createRequest(
      cfg.getBaseUrl() + path,
      Bound(alive,
            [this, alive](const Json::Value& root) {
              const Json::Value& data = root.isObject() ? root["data"] : Json::Value::nullSingleton();
              // A missing or non-numeric type (or a "data" that is no object) reads as 0.
              const int type = json_fields::Int<int>(json_fields::Field(data, "type")).value_or(0);
              const Json::Value& success = json_fields::Field(data, "isSuccess");
              const bool ok = success.isBool() && success.asBool();
              UserInfo user;
              ConfigManager::GetInstance().getUserInfo(user);
              if (user.signedIn && ok) SendRemoteLoginCheck(alive, this);
              nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [this, type] { onFreeDeviceStep(type); }));
            }),
      "GET", "", THREAD_NET, true, nullptr, SOURCE_PC,
      // The reply is what loads the phone list after sign-in: a request that failed (its failure
      // shown by the service client) loads it all the same, on the page shown, so the window does
      // not stay empty until the ten-minute reload.
      HttpManager::onLastAttempt([this, alive](bool ok) {
        if (!ok) nbase::ThreadManager::PostTask(THREAD_UI, Bound(alive, [this] { reqDeviceList(0, false); }));
      }),
      "", 1);
}

void MainForm::onFreeDeviceStep(int type) {
  // The strip only for a type it knows; the phone list is loaded whatever the reply said (this is
  // the first load after sign-in).
  if (type >= 0 && type <= 3) {
    static const int kPage[4] = {1, 0, 2, 3};
    freePhoneStrip = kPage[type];
    selectFreePhoneStrip();
  }
  reqDeviceList(0, false);
}

void MainForm::selectFreePhoneStrip() {
  if (auto* tabs = dynamic_cast<ui::TabBox*>(FindControl(L"tabbox_sub_device"))) tabs->SelectItem(freePhoneStrip);
}

void MainForm::remoteLoginCheck() { SendRemoteLoginCheck(GetWeakFlag(), this); }
