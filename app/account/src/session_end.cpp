#include "account/session_end.h"

#include "account/login_form.h"
#include "account/main_window_opener.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/http_manager.h"
#include "core/storage_manager.h"
#include "nim_comp/windows_manager.h"

namespace account {

void end_session(const std::wstring& msg, const std::string& loginAccount, std::function<void()> closed) {
  HWND owner = nullptr;
  ui::WindowImplBase* main = find_main_window();
  if (main && ::IsWindow(main->GetHWND())) {
    // The token the service refused is not kept, or the sign-in window would sign in with it again.
    auto& store = StorageManager::GetInstance();
    store.setString("token", "");
    store.setBool("check_auto", false);
    auto& cfg = ConfigManager::GetInstance();
    cfg.unlockAccount();
    cfg.setUserInfo(UserInfo{});
    // Destroyed directly: closing the main window would end the program.
    main->Destroy();
    if (LoginForm* login = LoginForm::Open(LOGIN_MODE_MAIN, loginAccount)) owner = login->GetHWND();
  }
  nim_comp::ShowMsgBox(
      owner, [closed](int) { if (closed) closed(); }, msg, false, L"提示", false, L"STRING_OK", true, L"", false);
}

void install_session_end_handler() { HttpManager::GetInstance().setSessionEndHandler(end_session); }

}  // namespace account
