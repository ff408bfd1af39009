#include "account/login_form.h"

#include <json/json.h>
#include <unistd.h>

#include <mutex>

#include "account/forgot_form.h"
#include "account/main_window_opener.h"
#include "account/menu_box.h"
#include "account/sign_in_rules.h"
#include "account_common.h"
#include "controls/msg_box.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/json_fields.h"
#include "core/secret_box.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "ui/label.h"

namespace {

std::mutex g_hooksMutex;
LoginForm::ChildOpener g_customerServiceOpener;  // guarded by g_hooksMutex
std::function<time_t()> g_clock;                 // guarded by g_hooksMutex

time_t Now() {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  return g_clock ? g_clock() : time(nullptr);
}

LoginForm::ChildOpener Hook(const LoginForm::ChildOpener& hook) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  return hook;
}

template <class F>
nbase::WeakCallback<F> Bind(std::weak_ptr<nbase::WeakFlag> flag, F f) {
  return nbase::WeakCallback<F>(std::move(flag), std::move(f));
}

}  // namespace

void LoginForm::SetCustomerServiceOpener(ChildOpener opener) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_customerServiceOpener = std::move(opener);
}

void LoginForm::SetClock(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> lock(g_hooksMutex);
  g_clock = std::move(clock);
}

LoginForm::LoginForm(int openMode, const char* presetAccount)
    : openMode_(openMode), presetAccount_(presetAccount ? presetAccount : "") {}

LoginForm::~LoginForm() = default;

LoginForm* LoginForm::Open(int openMode, const std::string& presetAccount, HWND owner) {
  auto* form = new LoginForm(openMode, presetAccount.c_str());
  if (!form->Create(owner, L"Ombrel云手机", kStyle, 0)) {
    delete form;
    return nullptr;
  }
  // An automatic sign-in has already ended the window (its finish is posted, not run yet).
  if (form->finished_) return form;
  if (owner) form->ShowModalFake(owner);
  else {
    form->CenterWindow();
    form->ShowWindow(true, true);
  }
  return form;
}

void LoginForm::InitWindow() {
  CenterWindow();
  SetWindowTitle(L"Ombrel云手机");
  bindControls();
  poster_ = ui::UiPoster(this);
  auto registration = std::make_shared<Event>();
  registration->window = this;
  // Runs on the publishing thread under the hub's lock; the registration is removed before the
  // window goes, so `this` is alive whenever it runs.
  registration->callback = [this](void* data) {
    if (data) showMessage(*static_cast<const std::wstring*>(data));
  };
  EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, registration);
  restoreAccount(presetAccount_, true);
}

void LoginForm::bindControls() {
  auto find = [this](const wchar_t* name) { return FindControl(name); };
  optPassword_ = dynamic_cast<ui::Option*>(find(L"opt_password_login"));
  optCode_ = dynamic_cast<ui::Option*>(find(L"opt_code_login"));
  tabbox_ = dynamic_cast<ui::TabBox*>(find(L"tabbox"));
  editPhone_ = dynamic_cast<ui::RichEdit*>(find(L"edit_phone"));
  editCode_ = dynamic_cast<ui::RichEdit*>(find(L"edit_code"));
  editAccount_ = dynamic_cast<ui::RichEdit*>(find(L"edit_account"));
  editPassword_ = dynamic_cast<ui::RichEdit*>(find(L"edit_password"));
  btnList_ = dynamic_cast<ui::Button*>(find(L"btn_list"));
  btnAccountList_ = dynamic_cast<ui::Button*>(find(L"btn_account_list"));
  btnCode_ = dynamic_cast<ui::Button*>(find(L"btn_code"));
  btnLogin_ = dynamic_cast<ui::Button*>(find(L"btn_login"));
  btnLoginPassword_ = dynamic_cast<ui::Button*>(find(L"btn_login_password"));
  checkboxAuto_ = dynamic_cast<ui::CheckBox*>(find(L"checkbox_auto"));
  btnChat_ = find(L"btn_chat");
  btnForgot_ = dynamic_cast<ui::Button*>(find(L"btn_password_forgot"));

  if (optCode_) optCode_->AttachSelect([this](ui::EventArgs*) {
    selectWay(LOGIN_TYPE_CODE, true);
    return true;
  });
  if (optPassword_) optPassword_->AttachSelect([this](ui::EventArgs*) {
    selectWay(LOGIN_TYPE_PASSWORD, true);
    return true;
  });
  if (btnForgot_) btnForgot_->AttachClick([this](ui::EventArgs*) {
    account::ForgotForm::Show(GetHWND());
    return true;
  });
  if (editPhone_) editPhone_->SetLimitText(11);
  if (editCode_) {
    editCode_->SetLimitText(6);
    editCode_->AttachEvent(ui::kEventReturn, [this](ui::EventArgs*) {
      reqMobileLogin();
      return true;
    });
  }
  if (editAccount_) editAccount_->SetLimitText(11);
  if (editPassword_) {
    editPassword_->SetLimitText(12);
    editPassword_->AttachEvent(ui::kEventReturn, [this](ui::EventArgs*) {
      reqPasswordLogin();
      return true;
    });
  }
  if (btnCode_) btnCode_->AttachClick(ToWeakCallback([this](ui::EventArgs* args) { return OnBtnCodeClick(args); }));
  if (btnLogin_) btnLogin_->AttachClick([this](ui::EventArgs*) {
    reqMobileLogin();
    return true;
  });
  if (btnLoginPassword_) btnLoginPassword_->AttachClick([this](ui::EventArgs*) {
    reqPasswordLogin();
    return true;
  });
  if (checkboxAuto_) {
    checkboxAuto_->AttachSelect([this](ui::EventArgs*) {
      if (writesChoices()) StorageManager::GetInstance().setBool("check_auto", true);
      return true;
    });
    checkboxAuto_->AttachUnSelect([this](ui::EventArgs*) {
      if (writesChoices()) StorageManager::GetInstance().setBool("check_auto", false);
      return true;
    });
  }
  if (btnChat_) {
    if (Hook(g_customerServiceOpener)) {
      btnChat_->AttachClick([this](ui::EventArgs*) {
        if (auto open = Hook(g_customerServiceOpener)) open(GetHWND());
        return true;
      });
    } else {
      btnChat_->SetVisible(false);
    }
  }
  if (btnList_) btnList_->AttachClick([this](ui::EventArgs*) {
    showAccountMenu(editPhone_);
    return true;
  });
  if (btnAccountList_) btnAccountList_->AttachClick([this](ui::EventArgs*) {
    showAccountMenu(editAccount_);
    return true;
  });
}

void LoginForm::selectWay(int type, bool write) {
  bool password = type == LOGIN_TYPE_PASSWORD;
  if (tabbox_) tabbox_->SelectItem(password ? 1 : 0);
  if (btnForgot_) btnForgot_->SetVisible(password);
  if (write && writesChoices()) StorageManager::GetInstance().setInt("login_type", password ? 1 : 0);
}

void LoginForm::restoreAccount(std::string account, bool tryAuto) {
  restoreFrom(StorageManager::GetInstance(), std::move(account), tryAuto);
}

void LoginForm::chooseSavedAccount(const std::string& phone) {
  auto& cfg = ConfigManager::GetInstance();
  if (openMode_ == LOGIN_MODE_MAIN) {
    cfg.loadUserSettings(phone);
    restoreAccount(phone, false);
    return;
  }
  // Adding an account: the signed-in account's settings stay the program's (its main window runs
  // on them, and its sign-out clears its own token); the chosen account's are only read, and a
  // missing file is not made.
  StorageManager chosen;
  const std::string path = cfg.userFilePath(phone);
  if (access(path.c_str(), F_OK) == 0) chosen.open(path);
  restoreFrom(chosen, phone, false);
}

void LoginForm::restoreFrom(StorageManager& store, std::string account, bool tryAuto) {
  auto& cfg = ConfigManager::GetInstance();
  loginType_ = store.getInt("login_type", LOGIN_TYPE_CODE);
  autoLogin_ = store.getBool("check_auto", false);
  // The token is kept sealed; a value of an older client reads as it stands.
  savedToken_ = cfg.secrets().Open(store.getString("token", ""));
  if (account.empty()) account = store.getString("phone_number", "");

  bool password = loginType_ == LOGIN_TYPE_PASSWORD;
  if (tabbox_) tabbox_->SelectItem(password ? 1 : 0);
  if (btnForgot_) btnForgot_->SetVisible(password);
  if (ui::Option* opt = password ? optPassword_ : optCode_) opt->Selected(true, false);

  std::wstring number = utf8_to_wide(account);
  if (editPhone_) editPhone_->SetText(number);
  if (editAccount_) editAccount_->SetText(number);

  UserInfo user;
  UserDB::GetInstance().getUserByPhone(account, user);
  user.token = savedToken_;
  // A password as typed is never kept or shown again (a value left by an older client neither).
  user.password.clear();
  expired_ = account::sign_in_expired(user.loginTime, Now());
  if (autoLogin_ && editPassword_) editPassword_->SetText(L"");
  if (checkboxAuto_) checkboxAuto_->Selected(autoLogin_, false);
  if (tryAuto) checkoutAutoLogin(user);
}

bool LoginForm::checkoutAutoLogin(UserInfo& user) {
  if (!account::may_sign_in_automatically(autoLogin_, expired_, openMode_, savedToken_)) return false;
  auto& cfg = ConfigManager::GetInstance();
  // Like any sign-in: an account another running copy holds is refused, and this copy takes it.
  if (user.phoneNumber.empty() || !cfg.isAccountFree(user.phoneNumber) || !cfg.lockAccount(user.phoneNumber)) {
    auto m = account::check_message(account::SignInCheck::kAccountBusy);
    nbase::ThreadManager::PostTask(THREAD_UI, ToWeakCallback([this, m] { showBox(m.text, m.title, nullptr); }));
    return false;
  }
  cfg.setUserInfo(user);
  bool noPassword = user.md5Password.empty();
  finished_ = true;
  nbase::ThreadManager::PostTask(THREAD_UI, ToWeakCallback([this, noPassword] {
    ShowWindow(false, false);
    account::open_main_window(L"MainForm", noPassword);
    Destroy();
  }));
  return true;
}

bool LoginForm::refused(account::SignInCheck check) {
  if (check == account::SignInCheck::kOk) return false;
  auto m = account::check_message(check);
  showBox(m.text, m.title, nullptr);
  return true;
}

void LoginForm::showBox(const std::wstring& text, const std::wstring& title, std::function<void(int)> closed) {
  shownMessages_.push_back(text);
  nim_comp::ShowMsgBox(GetHWND(), closed, text, false, title, false, L"STRING_OK", true, L"", false);
}

bool LoginForm::OnBtnCodeClick(ui::EventArgs*) {
  std::wstring number = editPhone_ ? editPhone_->GetText() : std::wstring();
  if (refused(account::check_code_request(number))) return false;
  // The countdown starts at once and does not wait for the reply, which is not read.
  if (btnCode_) countdown_.Start(btnCode_, editCode_);
  account::send_sms_code(wide_to_utf8(number), "login");
  return true;
}

void LoginForm::onCountdownTick() { countdown_.Tick(); }

void LoginForm::reqMobileLogin() {
  std::wstring number = editPhone_ ? editPhone_->GetText() : std::wstring();
  std::wstring code = editCode_ ? editCode_->GetText() : std::wstring();
  std::string phone = wide_to_utf8(number);
  if (refused(account::check_code_sign_in(number, code,
                                          [&] { return ConfigManager::GetInstance().isAccountFree(phone); })))
    return;
  Json::Value body(Json::objectValue);
  body["mobile"] = phone;
  body["code"] = wide_to_utf8(code);
  sendSignIn("/app/mobileLogin", body, false);
}

void LoginForm::reqPasswordLogin() {
  std::wstring number = editAccount_ ? editAccount_->GetText() : std::wstring();
  std::wstring password = editPassword_ ? editPassword_->GetText() : std::wstring();
  std::string phone = wide_to_utf8(number);
  if (refused(account::check_password_sign_in(number, password,
                                              [&] { return ConfigManager::GetInstance().isAccountFree(phone); })))
    return;
  auto& cfg = ConfigManager::GetInstance();
  if (!account::password_transport_safe(cfg.getBaseUrl(), cfg.programProfile().GetInt("CONFIG", "VERIFY_TLS", 1) != 0)) {
    showBox(kInsecureMsg, L"提示", nullptr);
    return;
  }
  Json::Value body(Json::objectValue);
  body["phoneNumber"] = phone;
  body["password"] = wide_to_utf8(password);
  sendSignIn("/app/account/login", body, true);
}

void LoginForm::sendSignIn(const std::string& path, const Json::Value& body, bool byPassword) {
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  LoginForm* self = this;
  bool autoChecked = checkboxAuto_ && checkboxAuto_->IsSelected();
  const int mode = openMode_;
  auto onReply = Bind(alive, [alive, self, byPassword, autoChecked, mode](const Json::Value& reply) {
    onSignInReply(reply, byPassword, autoChecked, mode, alive, self);
  });
  // A sign-in by code uses the code up: one attempt, as a second would be refused for it; and one
  // sign-in at a time, either way.
  if (!byPassword) return account::send_gated_request_once(signingIn_, poster_, path, body, onReply);
  if (signingIn_) return;
  signingIn_ = true;
  ui::UiPoster ui = poster_;
  account::send_account_request(path, "POST", body, onReply, [ui, self](bool) {
    ui.Post([self] { self->signingIn_ = false; });
  });
}

void LoginForm::onSignInReply(const Json::Value& reply, bool byPassword, bool autoChecked, int openMode,
                              std::weak_ptr<nbase::WeakFlag> alive, LoginForm* self) {
  const Json::Value& data = json_fields::Field(reply, "data");
  std::string phone = json_fields::ToText(json_fields::Field(data, "phoneNumber"));
  if (phone.empty() || json_fields::ToText(json_fields::Field(data, "token")).empty()) {
    // A success envelope without the account is no sign-in.
    std::wstring text = utf8_to_wide(HttpManager::kNetworkError);
    EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &text);
    return;
  }
  auto& cfg = ConfigManager::GetInstance();
  UserInfo user;
  UserDB::GetInstance().getUserByPhone(phone, user);
  cfg.parseUserInfo(user, data);
  user.password.clear();
  if (!account::store_signed_in_account(user)) {
    // Another running copy took the account after the check before the request.
    auto m = account::check_message(account::SignInCheck::kAccountBusy);
    nbase::ThreadManager::PostTask(THREAD_UI, Bind(alive, [self, m] { self->showBox(m.text, m.title, nullptr); }));
    return;
  }
  // The window's choices were written to the settings loaded before (another account's, or none
  // on a first start): the signed-in account keeps the ones it signed in with.
  auto& store = StorageManager::GetInstance();
  store.setBool("check_auto", autoChecked);
  store.setInt("login_type", byPassword ? LOGIN_TYPE_PASSWORD : LOGIN_TYPE_CODE);
  bool noPassword = byPassword ? false : user.md5Password.empty();
  nbase::ThreadManager::PostTask(THREAD_UI, [alive, self, noPassword, openMode] {
    if (!alive.expired()) return self->finish(noPassword);
    // The window went while this reply was handled (its owner closed, or the person closed it):
    // the account is signed in and held all the same, so an added account is still announced and
    // the main window moves to it. A start-up window that went has ended the program.
    if (openMode == LOGIN_MODE_ADD_ACCOUNT) EventManager::GetInstance().notifyEvent(EVENT_LOGIN_SUCCESS, nullptr);
  });
}

void LoginForm::finish(bool noPassword) {
  if (finished_) return;
  finished_ = true;
  ShowWindow(false, false);
  if (openMode_ == LOGIN_MODE_ADD_ACCOUNT) EventManager::GetInstance().notifyEvent(EVENT_LOGIN_SUCCESS, nullptr);
  else account::open_main_window(L"MainForm", noPassword);
  // Destroyed directly: the close handling (which ends the program in mode 0) does not run.
  Destroy();
}

void LoginForm::showAccountMenu(ui::Control* anchor) {
  if (!anchor || ::FindWindow(account::MenuBox::kClassName, account::MenuBox::kTitle)) return;
  std::vector<UserInfo> users;
  UserDB::GetInstance().loadRecentUsers(users);
  if (users.empty()) return;
  RECT wr{};
  ::GetWindowRect(GetHWND(), &wr);
  const ui::UiRect& a = anchor->GetPos();
  POINT pt{wr.left + a.left - 10, wr.top + a.bottom + 8};
  auto* box = new account::MenuBox(nullptr);
  if (!box->Show(L"account_menu.xml", pt, 0, false)) return;
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  std::weak_ptr<nbase::WeakFlag> boxAlive = box->GetWeakFlag();
  for (size_t i = 0; i < 10; ++i) {
    ui::Control* row = box->FindControl(L"menu_" + std::to_wstring(i));
    if (!row) continue;
    if (i >= users.size()) {
      row->SetVisible(false);
      continue;
    }
    std::string phone = users[i].phoneNumber;
    if (auto* label = dynamic_cast<ui::Label*>(box->FindSubControlByName(row, L"label_phone")))
      label->SetUTF8Text(phone);
    if (auto* del = box->FindSubControlByName(row, L"btn_delete")) {
      del->AttachClick(Bind(boxAlive, [box, phone](ui::EventArgs*) {
        UserDB::GetInstance().deleteUser(phone);
        box->Close(1);
        return false;
      }));
    }
    row->AttachSelect(Bind(boxAlive, [this, alive, box, phone](ui::EventArgs*) {
      if (!alive.expired()) chooseSavedAccount(phone);
      box->Close(1);
      return true;
    }));
  }
  box->fitToWorkArea();
}

void LoginForm::showMessage(const std::wstring& text) {
  if (messageShown_.exchange(true)) return;
  // Called on the publishing thread: the window is reached only through its poster.
  poster_.Post([this, text] {
    showBox(text, L"提示", Bind(GetWeakFlag(), [this](int) { messageShown_ = false; }));
  });
}

LRESULT LoginForm::OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  if (openMode_ == LOGIN_MODE_MAIN) {
    handled = TRUE;
    account::exit_application(this);
    return 0;
  }
  // Adding an account: the window goes (its owner is enabled again) and may be opened anew.
  handled = FALSE;
  return 0;
}

LRESULT LoginForm::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this);
  countdown_.Cancel(false);
  return nim_comp::WindowEx::OnDestroy(msg, wparam, lparam, handled);
}
