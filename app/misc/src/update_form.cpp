#include "misc/update_form.h"

#include "account/login_form.h"
#include "account/main_window_opener.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "form_show.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"

namespace {

// The sign-in window: an open one is brought forward, else one is made.
void ShowLoginForm() {
  auto* open = nim_comp::WindowsManager::GetInstance()->GetWindow(LoginForm::kClassName, LoginForm::kClassName);
  if (open) {
    ::ShowWindow(open->GetHWND(), SW_SHOW);
    ::SetForegroundWindow(open->GetHWND());
    return;
  }
  LoginForm::Open(LOGIN_MODE_MAIN, "");
}

}  // namespace

UpdateForm::UpdateForm(const std::shared_ptr<VersionInfo>& info, int startup)
    : info_(info ? info : std::make_shared<VersionInfo>()), startup_(startup) {}

UpdateForm::~UpdateForm() {
  if (fetch_) fetch_->Cancel();
}

UpdateForm* UpdateForm::Open(const std::shared_ptr<VersionInfo>& info, int startup) {
  if (auto* open = nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, kClassName)) {
    misc::RaiseWindow(open->GetHWND());
    return dynamic_cast<UpdateForm*>(open);
  }
  return misc::ShowOwnedForm(new UpdateForm(info, startup), nullptr, L"检查更新");
}

int UpdateForm::ProgressPercent(uint64_t received, uint64_t total) {
  if (total == 0) return 0;
  if (received >= total) return 100;
  return static_cast<int>(static_cast<unsigned __int128>(received) * 100 / total);
}

void UpdateForm::InitWindow() {
  label_version = dynamic_cast<ui::Label*>(FindControl(L"label_version"));
  rich_content = dynamic_cast<ui::RichEdit*>(FindControl(L"rich_content"));
  progress = dynamic_cast<ui::Progress*>(FindControl(L"progress"));
  label_progress = dynamic_cast<ui::Label*>(FindControl(L"label_progress"));
  btn_next_time = dynamic_cast<ui::Button*>(FindControl(L"btn_next_time"));
  btn_update = dynamic_cast<ui::Button*>(FindControl(L"btn_update"));
  if (label_version) label_version->SetText(L"v" + utf8_to_wide(info_->version));
  if (rich_content) rich_content->SetText(utf8_to_wide(info_->content));
  if (btn_next_time) {
    btn_next_time->SetVisible(info_->forceUpdate == 0);
    btn_next_time->AttachClick([this](ui::EventArgs*) {
      Close(1);
      return true;
    });
  }
  if (btn_update) btn_update->AttachClick([this](ui::EventArgs*) {
    onUpdateClicked();
    return true;
  });
  if (ui::Control* close = FindControl(L"btn_wnd_close")) close->AttachClick([this](ui::EventArgs*) {
    leave();
    return true;
  });
}

void UpdateForm::leave() { Close(1); }

void UpdateForm::OnEsc(BOOL& handled) {
  handled = TRUE;
  leave();
}

LRESULT UpdateForm::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (info_->forceUpdate == 1) {
    handled = TRUE;
    // The client ends as closing its main window ends it, where there is one (opened from the
    // settings page): its phone windows and sessions close and the account's settings are saved.
    // A box or the settings window over it disables it, and a disabled window refuses its close.
    if (ui::WindowImplBase* main = account::find_main_window(); main && ::IsWindow(main->GetHWND())) {
      ::EnableWindow(main->GetHWND(), TRUE);
      main->Close();
      return 0;
    }
    account::exit_application(nullptr);
    return 0;
  }
  // Left without updating at start-up, however the window was closed (its buttons, Esc, or the
  // desktop's close): the sign-in window comes, so that the client never runs on without a window.
  if (startup_ == 1) ShowLoginForm();
  return nim_comp::WindowEx::OnClose(msg, wparam, lparam, handled);
}

void UpdateForm::showButtons(bool show) {
  if (btn_update) btn_update->SetVisible(show);
  if (btn_next_time) btn_next_time->SetVisible(show && info_->forceUpdate == 0);
  if (progress) progress->SetVisible(!show);
  if (label_progress) label_progress->SetVisible(!show);
}

void UpdateForm::onUpdateClicked() {
  if (busy_) return;
  busy_ = true;
  const int click = ++click_;
  lastMessage_.clear();
  showButtons(false);
  showProgress(0, 0);
  target_ = misc::installer_target_path(ConfigManager::GetInstance().getCacheDir());
  if (info_->verifiedPeer) {
    fileKey_ = info_->fileUrl;
    return requestCredentials(click);
  }
  // The record that opened the window came over a connection whose peer was not checked
  // (VERIFY_TLS=0): whoever sat on it could name the installer, so the name is asked for again over
  // a verified connection.
  step_ = Step::kVersion;
  auto flag = GetWeakFlag();
  auto key = std::make_shared<std::string>();  // net thread until the outcome is posted
  auto answered = std::make_shared<bool>(false);
  request_version_check(
      [key, answered](std::shared_ptr<VersionInfo> info) {
        *key = info->fileUrl;
        *answered = true;
      },
      // A first attempt lost on the way is tried again: only the request's last attempt decides.
      HttpManager::onLastAttempt([this, flag, click, key, answered](bool ok) {
        // On the net thread: only hand the outcome to the UI thread.
        const bool unverified = HttpManager::peerUnverified();
        const bool got = ok && *answered;
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, click, key = *key, got, unverified] {
          if (click != click_ || step_ != Step::kVersion) return;
          if (!got) return fail(misc::installer_result_text(unverified ? misc::InstallerResult::kUnverifiedService
                                                                       : misc::InstallerResult::kDownloadFailed));
          fileKey_ = key;
          requestCredentials(click);
        }));
      }),
      true);
}

void UpdateForm::requestCredentials(int click) {
  step_ = Step::kCredentials;
  auto flag = GetWeakFlag();
  HttpManager::GetInstance().reqOssReadBucketConfig([this, flag, click](bool ok) {
    // On the net thread: only hand the outcome to the UI thread.
    const bool unverified = HttpManager::peerUnverified();
    nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, click, ok, unverified] {
      if (click != click_ || step_ != Step::kCredentials) return;
      if (ok) startDownload();
      else
        fail(misc::installer_result_text(unverified ? misc::InstallerResult::kUnverifiedService
                                                    : misc::InstallerResult::kDownloadFailed));
    }));
  });
}

void UpdateForm::startDownload() {
  step_ = Step::kDownload;
  fetch_ = std::make_shared<misc::InstallerFetch>(HttpManager::GetInstance().readCredentials(), fileKey_, target_,
                                                  misc::update_public_key_path());
  auto flag = GetWeakFlag();
  auto fetch = fetch_;
  bool posted = nbase::ThreadManager::PostTask(THREAD_HTTP, [this, flag, fetch] {
    int shown = -1;
    misc::InstallerResult result = fetch->Run([&](uint64_t received, uint64_t total) {
      // One report per whole percent reaches the window.
      int percent = ProgressPercent(received, total);
      if (percent == shown) return;
      shown = percent;
      nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(flag, [this, received, total] {
        showProgress(received, total);
      }));
    });
    // The installer starts a moment after the download's end, on the UI thread.
    nbase::ThreadManager::PostDelayedTask(THREAD_UI, nbase::WeakCallback(flag, [this, result] {
      onDownloadDone(result);
    }), nbase::TimeDelta::FromMilliseconds(100));
  });
  if (!posted) fail(misc::installer_result_text(misc::InstallerResult::kDownloadFailed));
}

void UpdateForm::showProgress(uint64_t received, uint64_t total) {
  percent_ = ProgressPercent(received, total);
  if (progress) progress->SetValue(percent_);
  if (label_progress) label_progress->SetText(std::to_wstring(percent_) + L"%");
}

void UpdateForm::onDownloadDone(misc::InstallerResult result) {
  fetch_.reset();
  if (result == misc::InstallerResult::kOk) return runInstaller();
  if (result == misc::InstallerResult::kCancelled) return;
  fail(misc::installer_result_text(result));
}

void UpdateForm::runInstaller() {
  if (misc::start_installer(target_) < 0) return fail(L"安装程序启动失败");
  busy_ = false;
  if (startup_ == 1) info_->forceUpdate = 1;
  Close(1);
}

void UpdateForm::fail(const std::wstring& message) {
  busy_ = false;
  step_ = Step::kIdle;
  lastMessage_ = message;
  showButtons(true);
  nim_comp::ShowMsgBox(GetHWND(), nullptr, message, false, L"系统提示", false, L"STRING_OK", true, L"", false);
}
