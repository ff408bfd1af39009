// The account switcher ("切换账号"): the accounts saved on this computer, the current one marked; a
// saved account other than the current one may be deleted or signed in again without a password
// (the service's quick sign-in with the credential saved for that account), and "添加账号" opens the
// sign-in window in its add-account mode. A successful switch makes the account current and
// announces EVENT_LOGIN_SUCCESS. UI thread; the switch reply is handled on the net thread (the account
// stored and the event raised there), bound to the window.
#pragma once

#include <string>

#include "controls/window_ex.h"
#include "core/config_manager.h"
#include "ui/ui_thread.h"

namespace ui {
class ListBox;
}

namespace account {

class AccountSwitchForm : public nim_comp::WindowEx {
 public:
  AccountSwitchForm() = default;
  // Creates the switcher as a child of parent, centred and shown modal to it.
  static AccountSwitchForm* Show(HWND parent);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"account_switch_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"AccountSwitchForm"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;

  void updateAccountList();
  void quickLogin(const UserInfo& current);

  const UserInfo& selectedUser() const { return selected; }

 private:
  static void onReply(const ui::UiPoster& ui, AccountSwitchForm* self, const UserInfo& chosen,
                      const Json::Value& reply);

  UserInfo selected;
  UserInfo current;
  ui::ListBox* list = nullptr;
};

// Whether a quick sign-in reply's account is the chosen saved account (same id and number).
bool quick_login_reply_matches(const UserInfo& chosen, const Json::Value& reply);

}  // namespace account
