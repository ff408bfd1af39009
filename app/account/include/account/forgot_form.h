// The password reset window ("忘记密码"): a new password for an account, proven by an SMS code sent
// to its number. Opened from the sign-in window, modal to it; closes itself when the reset succeeded.
// UI thread; the reply arrives on the net thread and the close is posted back, bound to the window.
#pragma once

#include <string>

#include "account/sms_countdown.h"
#include "controls/window_ex.h"
#include "ui/button.h"
#include "ui/rich_edit.h"


namespace account {

class ForgotForm : public nim_comp::WindowEx {
 public:
  ForgotForm() = default;
  // Creates the window as a child of parent, centred and shown modal to it; an open one is raised.
  static ForgotForm* Show(HWND parent);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"forgot_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"ForgotForm"; }
  void InitWindow() override;

  void reqSendCode(const std::string& mobile, const std::string& businessType);
  void reqModifyPassword(const std::string& phoneNumber, const std::string& password, const std::string& code);

 private:
  void onGetCode();
  void onSave();

  SmsCountdown countdown;
  // A reset is out (UI thread): "确定" sends nothing more until it has ended (it uses up its code).
  bool resetGate = false;
  ui::RichEdit* rich_account = nullptr;
  ui::RichEdit* rich_sms_code = nullptr;
  ui::RichEdit* rich_new_password = nullptr;
  ui::Button* btn_sms_code = nullptr;
};

}  // namespace account
