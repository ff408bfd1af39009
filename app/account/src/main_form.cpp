/*
 * Opens the main window, fills in the signed-in account and turns a request to close it into
 * ending the program. Show reuses a window already registered under the same id and otherwise
 * creates one. InitWindow reads the user from ConfigManager, so the account must be stored there
 * before the window is set up. OnClose hands over to exit_application, which prefers an installed
 * handler to DataManager.
 */
#include "account/main_form.h"

#include <cstdio>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "ui/label.h"

namespace {

constexpr DWORD kFormStyle = 0xCE0000;

// "138****0001": the middle of a mobile number hidden.
std::wstring MaskedNumber(const std::string& phone) {
  std::wstring w = utf8_to_wide(phone);
  // Positions 3 to 6 are replaced, so 13800000001 becomes 138****0001; text of another length
  // comes back unchanged.
  if (w.size() == 11) w.replace(3, 4, L"****");
  return w;
}

}  // namespace

MainForm::MainForm(bool noPassword) : noPassword_(noPassword) {}

MainForm* MainForm::Show(const std::wstring& windowId) { return Show(windowId, false); }

MainForm* MainForm::Show(const std::wstring& windowId, bool noPassword) {
  // A second call with the same id only activates the open window; its noPassword value is not
  // applied.
  if (auto* open = dynamic_cast<MainForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(kClassName, windowId))) {
    open->ActiveWindow();
    return open;
  }
  auto* form = new MainForm(noPassword);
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
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_account"))) label->SetText(MaskedNumber(user.phoneNumber));
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_nickname"))) label->SetUTF8Text(user.nickName);
  if (auto* label = dynamic_cast<ui::Label*>(FindControl(L"label_signed_in")))
    label->SetText(L"已登录 " + MaskedNumber(user.phoneNumber));
  fprintf(stdout, "phonedesk: signed in as %s, main window shown\n", wide_to_utf8(MaskedNumber(user.phoneNumber)).c_str());
  fflush(stdout);
}

LRESULT MainForm::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // The message counts as handled here, so what becomes of the window is left to the exit path.
  handled = TRUE;
  account::exit_application(this);
  return 0;
}

namespace account {

namespace {
std::function<void(HWND)> g_exitHandler;  // UI thread
}  // namespace

void set_exit_handler(std::function<void(HWND last)> handler) { g_exitHandler = std::move(handler); }

void exit_application(ui::WindowImplBase* asking) {
  if (g_exitHandler) {
    g_exitHandler(asking ? asking->GetHWND() : nullptr);
    return;
  }
  DataManager::GetInstance().exitApplication(asking);
}

}  // namespace account
