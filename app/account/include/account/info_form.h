// The signed-in user's account page ("个人中心"): avatar, ID and nickname, the avatar upload to object
// storage, the password set or change with an SMS code, the phone-number change in two SMS steps,
// account switching and sign-out. UI thread: replies arrive on the net thread and the upload's end on
// the HTTP thread, and what they change is posted back, bound to the page (a closed page gets nothing).
#pragma once

#include <string>

#include "account/sms_countdown.h"
#include "controls/window_ex.h"
#include "controls/http_image.h"
#include "core/config_manager.h"
#include "ui/button.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"


namespace account {

// What the account page asks of the window that opened it (the main window).
class AccountPageOwner {
 public:
  virtual ~AccountPageOwner() = default;
  // Signs the user out (clearing the stored token when asked) and shows the sign-in window.
  virtual void Logout(bool clearToken, const std::wstring& message) = 0;
  // Shows the user's new nickname and avatar.
  virtual void updateUserInfo(const UserInfo& user) = 0;
};

class InfoForm : public nim_comp::WindowEx {
 public:
  InfoForm(AccountPageOwner* owner, bool openPasswordTab);
  // Creates the page as a child of parent, centred and shown modal to it; an open page is raised.
  static InfoForm* Show(AccountPageOwner* owner, HWND parent, bool openPasswordTab);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"info_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"InfoForm"; }
  ui::Control* CreateControl(const std::wstring& class_name) override;
  void InitWindow() override;

  void updateUserInfo();
  void reqCheckPassword();
  void reqModifyInfo();
  void reqModifyPassword(const std::string& phoneNumber, const std::string& password, const std::string& code);
  void reqModifyPhone(const std::string& mobile, const std::string& code);
  void reqSendCode(const std::string& mobile, const std::string& businessType);
  void reqVerifyPhone(const std::string& code);
  // The answer of the avatar file dialog (ok 1: a file was chosen).
  void OnSelectPathCallback(BOOL result, std::wstring path);

  // What tests look at.
  UserInfo pageUserCopy() const { return pageUser; }
  bool passwordKnown() const { return hasPassword; }
  const std::string& changeTicket() const { return ticket; }

 private:
  void enterPhoneTab();
  void onGetCode(ui::Button* button);
  void onSaveNickname();
  void onSavePassword();
  void onNext();
  void onBind();
  void onChooseAvatar();
  void onSwitchAccount();
  void onLogout();
  void notice(const std::string& text);

  AccountPageOwner* owner;
  UserInfo pageUser;
  // The nickname and avatar the service holds: a failed update shows them again.
  std::string savedNickName, savedAvatar;
  std::string ticket;
  SmsCountdown countdown;
  bool hasPassword = false;
  bool openPasswordTab;
  // A request of the password, number-check or number-change button is out (UI thread): its
  // button sends nothing more until it has ended, as each uses up its SMS code.
  bool passwordGate = false, verifyGate = false, bindGate = false;
  // Profile updates out (UI thread). While one is, "保存" does nothing: the page already holds the
  // name sent, so a second press would close the page and drop the reply that saves it here.
  int profileUpdatesOut = 0;

  ui::TabBox* tabbox = nullptr;
  ui::TabBox* tabbox_sub = nullptr;
  ui::RichEdit* rich_old_code = nullptr;
  ui::RichEdit* rich_new_phone = nullptr;
  ui::RichEdit* rich_new_code = nullptr;
  ui::RichEdit* rich_sms_code = nullptr;
  ui::RichEdit* rich_new_password = nullptr;
  ui::Button* btn_old_code = nullptr;
  ui::Button* btn_new_code = nullptr;
  ui::Button* btn_sms_code = nullptr;
  ui::RichEdit* rich_nickname = nullptr;
  ui::HttpImage* ctl_avatar = nullptr;
};

}  // namespace account
