// The sign-in window: sign-in by SMS code or by number and password, the last choices of the
// account restored, the saved accounts of this computer in a drop-down, automatic sign-in with the
// stored token, and the refusal of an account another running copy of the program holds.
//
// Open mode 0 (start-up, after sign-out) opens or raises the main window after a sign-in and ends
// the program when closed; open mode 1 (adding an account) announces EVENT_LOGIN_SUCCESS instead
// and is destroyed when closed. A typed password is sent once and never kept: a remembered account
// keeps the service's own password value, sealed, and the sealed token. UI thread.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/sign_in_rules.h"
#include "account/sms_countdown.h"
#include "controls/window_ex.h"
#include "core/config_manager.h"
#include "nbase/weak_callback.h"
#include "ui/button.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"
#include "ui/ui_thread.h"

namespace Json {
class Value;
}
class StorageManager;

enum LoginMode { LOGIN_MODE_MAIN = 0, LOGIN_MODE_ADD_ACCOUNT = 1 };
enum LoginType { LOGIN_TYPE_CODE = 0, LOGIN_TYPE_PASSWORD = 1 };

class LoginForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"LoginForm";
  static constexpr DWORD kStyle = 0xCE0000;
  // Shown when a password would go over a connection that is not verified HTTPS.
  static constexpr wchar_t kInsecureMsg[] = L"当前网络连接不安全，无法使用密码登录";

  // Opens the customer-service window as a child of the sign-in window; without one (the window
  // belongs to another area of the program) the window's "客服咨询" button is hidden.
  using ChildOpener = std::function<void(HWND owner)>;
  static void SetCustomerServiceOpener(ChildOpener opener);
  // The clock of the 30-day rule (tests move it).
  static void SetClock(std::function<time_t()> clock);

  LoginForm(int openMode, const char* presetAccount);
  ~LoginForm() override;

  // Creates, centres and shows a sign-in window; with an owner it is shown fake-modal over it.
  static LoginForm* Open(int openMode, const std::string& presetAccount, HWND owner = nullptr);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"login_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;

  // Restores the account's choices from the settings loaded in the program (StorageManager).
  void restoreAccount(std::string account, bool tryAuto);
  // Signs in with the saved row when automatic sign-in applies; whether it did.
  bool checkoutAutoLogin(UserInfo& user);
  bool OnBtnCodeClick(ui::EventArgs* args);
  void onCountdownTick();
  void reqMobileLogin();
  void reqPasswordLogin();
  void showAccountMenu(ui::Control* anchor);
  // Listener of EVENT_SHOW_MESSAGE (any thread): one box at a time, texts meanwhile dropped.
  void showMessage(const std::wstring& text);

  int openMode() const { return openMode_; }
  int loginType() const { return loginType_; }
  int countdown() const { return countdown_.Remaining(); }
  // The texts of the message boxes this window has shown, oldest first.
  const std::vector<std::wstring>& shownMessages() const { return shownMessages_; }

 private:
  void bindControls();
  void restoreFrom(StorageManager& store, std::string account, bool tryAuto);
  // A saved account chosen from the drop-down: its choices shown.
  void chooseSavedAccount(const std::string& phone);
  // Whether the person's clicks on the way and "自动登录" are written to the loaded settings: not
  // while adding an account, when they are the signed-in account's (the added account's are
  // written when it signs in).
  bool writesChoices() const { return openMode_ == LOGIN_MODE_MAIN; }
  void selectWay(int type, bool write);
  // Shows the message of a failed check; whether it failed.
  bool refused(account::SignInCheck check);
  void showBox(const std::wstring& text, const std::wstring& title, std::function<void(int)> closed);
  void sendSignIn(const std::string& path, const Json::Value& body, bool byPassword);
  // On the net thread, with the reply of a sign-in; touches nothing of the window.
  static void onSignInReply(const Json::Value& reply, bool byPassword, bool autoChecked, int openMode,
                            std::weak_ptr<nbase::WeakFlag> alive, LoginForm* self);
  void finish(bool noPassword);

  ui::Option* optPassword_ = nullptr;
  ui::Option* optCode_ = nullptr;
  ui::TabBox* tabbox_ = nullptr;
  ui::RichEdit* editPhone_ = nullptr;
  ui::RichEdit* editCode_ = nullptr;
  ui::RichEdit* editAccount_ = nullptr;
  ui::RichEdit* editPassword_ = nullptr;
  ui::Button* btnList_ = nullptr;
  ui::Button* btnAccountList_ = nullptr;
  ui::Button* btnCode_ = nullptr;
  ui::Button* btnLogin_ = nullptr;
  ui::Button* btnLoginPassword_ = nullptr;
  ui::CheckBox* checkboxAuto_ = nullptr;
  ui::Control* btnChat_ = nullptr;
  ui::Button* btnForgot_ = nullptr;

  account::SmsCountdown countdown_;
  std::atomic<bool> messageShown_{false};
  ui::UiPoster poster_;  // taken in InitWindow; the way back to the UI thread for any thread
  const int openMode_;
  int loginType_ = LOGIN_TYPE_CODE;
  const std::string presetAccount_;
  bool autoLogin_ = false;
  bool expired_ = true;
  std::string savedToken_;
  bool finished_ = false;
  // A sign-in request is out (UI thread): another click sends nothing until it has ended.
  bool signingIn_ = false;
  std::vector<std::wstring> shownMessages_;
};
