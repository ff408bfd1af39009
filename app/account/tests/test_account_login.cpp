// The sign-in window on the kit's headless backend against the stand-in service over HTTPS: a
// person's sign-in by SMS code and by password, the checks in their order, the service's refusals
// (one box at a time), the countdown, automatic sign-in with the stored token and the account
// lock, the saved-accounts drop-down, and the add-account mode.
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <fstream>
#include <sstream>
#include <thread>

#include "account/login_form.h"
#include "account/menu_box.h"
#include "account/session_end.h"
#include "account_test_env.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/secret_box.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "core/utils.h"
#include "ui/button.h"
#include "ui/rich_edit.h"

using namespace account_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ui::RichEdit* Edit(LoginForm* f, const wchar_t* name) { return dynamic_cast<ui::RichEdit*>(f->FindControl(name)); }

uint64_t SignInRequests() { return Face().Count("/api/app/mobileLogin") + Face().Count("/api/app/account/login"); }

// Requests a code for the number through the window and returns what the sim "sent".
std::string RequestCode(LoginForm* f, const std::wstring& number) {
  uint64_t before = Face().Count("/api/app/sendCode");
  const std::string old = Face().LastSmsCode(wide_to_utf8(number));  // of an earlier case
  TypeInto(f, L"edit_phone", number);
  Click(f, L"btn_code");
  EXPECT_TRUE(WaitUntil([&] { return Face().Count("/api/app/sendCode") == before + 1; }));
  // The request is recorded as it arrives, the code made a moment later.
  EXPECT_TRUE(WaitUntil([&] { return Face().LastSmsCode(wide_to_utf8(number)) != old; }));
  return Face().LastSmsCode(wide_to_utf8(number));
}

TEST(SignInWindow, PersonSignsInWithAnSmsCode) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    std::string code = RequestCode(f, L"13800000002");
    ASSERT_EQ(code.size(), 6u);
    auto sent = Face().Received("/api/app/sendCode");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, "{\"businessType\":\"login\",\"mobile\":\"13800000002\"}");
    // The countdown starts at once and the code field takes the focus.
    auto* btnCode = dynamic_cast<ui::Button*>(f->FindControl(L"btn_code"));
    EXPECT_EQ(btnCode->GetText(), L"重新发送(60s)");
    EXPECT_FALSE(btnCode->IsEnabled());
    EXPECT_EQ(f->GetFocus(), f->FindControl(L"edit_code"));
    // The code never comes back to the client.
    EXPECT_EQ(sent.back().body.find(code), std::string::npos);

    ui::headless::TypeText(f->GetHWND(), utf8_to_wide(code));
    ui::headless::KeyPress(f->GetHWND(), VK_RETURN, L'\r');  // Enter in the code field signs in
    ASSERT_TRUE(WaitUntil([] { return OpenMainForm() != nullptr; }));
    EXPECT_TRUE(OpenMainForm()->noPassword());  // this account has no password yet
    EXPECT_EQ(::FindWindow(L"LoginForm", nullptr), nullptr);
    EXPECT_EQ(TextOf(OpenMainForm(), L"label_account"), L"138****0002");

    // Remembered: the database row, the account's settings with the token sealed, its lock.
    auto& cfg = ConfigManager::GetInstance();
    UserInfo row;
    ASSERT_TRUE(UserDB::GetInstance().getUserByPhone("13800000002", row));
    EXPECT_EQ(row.nickName, "测试用户2");
    EXPECT_EQ(row.password, "");
    EXPECT_EQ(row.md5Password, "");
    EXPECT_EQ(StorageManager::GetInstance().path(), cfg.userFilePath("13800000002"));
    std::string sealed = StorageManager::GetInstance().getString("token", "");
    EXPECT_TRUE(SecretBox::IsSealed(sealed));
    EXPECT_EQ(cfg.secrets().Open(sealed), Face().LastToken("13800000002"));
    EXPECT_EQ(Slurp(cfg.userFilePath("13800000002")).find(Face().LastToken("13800000002")), std::string::npos);
    EXPECT_TRUE(cfg.isAccountLocked());
    EXPECT_FALSE(cfg.isAccountFree("13800000002"));
    UserInfo current;
    cfg.getUserInfo(current);
    EXPECT_TRUE(current.signedIn);
    EXPECT_EQ(current.token, Face().LastToken("13800000002"));
    EXPECT_EQ(StorageManager::GetInstance().getInt("login_type", -1), LOGIN_TYPE_CODE);
  });
}

TEST(SignInWindow, PersonSignsInWithAPasswordThatIsNeverKept) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    Click(f, L"opt_password_login");
    EXPECT_EQ(f->FindControl(L"edit_password")->IsVisible(), true);
    TypeInto(f, L"edit_account", L"13800000001");
    TypeInto(f, L"edit_password", L"pass1234");
    Click(f, L"checkbox_auto");
    const size_t before = Face().Received("/api/app/account/login").size();
    Click(f, L"btn_login_password");
    ASSERT_TRUE(WaitUntil([] { return OpenMainForm() != nullptr; }));
    EXPECT_FALSE(OpenMainForm()->noPassword());

    auto sent = Face().Received("/api/app/account/login");
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().body, "{\"password\":\"pass1234\",\"phoneNumber\":\"13800000001\"}");
    UserInfo row;
    ASSERT_TRUE(UserDB::GetInstance().getUserByPhone("13800000001", row));
    EXPECT_EQ(row.password, "");  // the typed password is not remembered, even with 自动登录
    sim::AppAccount account;
    ASSERT_TRUE(Face().GetAccount("13800000001", account));
    EXPECT_EQ(row.md5Password, account.passwordHash);
    // The account keeps the choices it signed in with.
    auto& store = StorageManager::GetInstance();
    EXPECT_TRUE(store.getBool("check_auto", false));
    EXPECT_EQ(store.getInt("login_type", -1), LOGIN_TYPE_PASSWORD);
    std::string db = Slurp(ConfigManager::GetInstance().getDataDir() + "/app.db");
    EXPECT_EQ(db.find("pass1234"), std::string::npos);
  });
}

TEST(SignInWindow, ChecksRunInOrderAndSendNothing) {
  struct Case {
    const char* name;
    bool passwordWay;
    std::wstring number, secret;
    bool held;
    const wchar_t* message;
  };
  const Case cases[] = {
      {"code: ten-digit number", false, L"1380000000", L"123456", false, L"请输入正确的手机号"},
      {"code: number before code", false, L"138", L"1", true, L"请输入正确的手机号"},
      {"code: five-digit code", false, L"13800000001", L"12345", true, L"请输入正确的验证码"},
      {"code: account held elsewhere", false, L"13800000001", L"123456", true, L"该账号已经在本机登录！"},
      {"password: ten-digit number", true, L"1380000000", L"pass1234", false, L"请输入正确的手机号"},
      {"password: five characters", true, L"13800000001", L"pass1", true, L"请输入正确的密码"},
      {"password: account held elsewhere", true, L"13800000001", L"pass1234", true, L"该账号已经在本机登录！"},
  };
  RunClient([&] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<HeldAccount> held;
      if (c.held) held = std::make_unique<HeldAccount>(wide_to_utf8(c.number));
      Click(f, c.passwordWay ? L"opt_password_login" : L"opt_code_login");
      Edit(f, c.passwordWay ? L"edit_account" : L"edit_phone")->SetText(c.number);
      Edit(f, c.passwordWay ? L"edit_password" : L"edit_code")->SetText(c.secret);
      size_t shown = f->shownMessages().size();
      uint64_t requests = SignInRequests();
      Click(f, c.passwordWay ? L"btn_login_password" : L"btn_login");
      ASSERT_EQ(f->shownMessages().size(), shown + 1);
      EXPECT_EQ(f->shownMessages().back(), c.message);
      EXPECT_NE(OpenMsgBox(), nullptr);
      EXPECT_FALSE(::IsWindowEnabled(f->GetHWND()));  // the box is modal over the window
      EXPECT_EQ(CloseMsgBoxes(), 1);
      EXPECT_TRUE(::IsWindowEnabled(f->GetHWND()));
      kit_test::PumpFor(50);
      EXPECT_EQ(SignInRequests(), requests);
    }
    // A code may still be asked for while another copy holds the account; a short number may not.
    HeldAccount held("13800000001");
    uint64_t codes = Face().Count("/api/app/sendCode");
    Click(f, L"opt_code_login");
    Edit(f, L"edit_phone")->SetText(L"1380000000");
    Click(f, L"btn_code");
    EXPECT_EQ(f->shownMessages().back(), L"请输入正确的手机号");
    CloseMsgBoxes();
    Edit(f, L"edit_phone")->SetText(L"13800000001");
    Click(f, L"btn_code");
    EXPECT_TRUE(WaitUntil([&] { return Face().Count("/api/app/sendCode") == codes + 1; }));
  });
}

TEST(SignInWindow, FieldsTakeDigitsAndTheirLimits) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    TypeInto(f, L"edit_phone", L"138a0000-0001999");
    EXPECT_EQ(Edit(f, L"edit_phone")->GetText(), L"13800000001");
    TypeInto(f, L"edit_code", L"12345678");
    EXPECT_EQ(Edit(f, L"edit_code")->GetText(), L"123456");
    Click(f, L"opt_password_login");
    TypeInto(f, L"edit_account", L"1380000000123");
    EXPECT_EQ(Edit(f, L"edit_account")->GetText(), L"13800000001");
    TypeInto(f, L"edit_password", L"abcdefghijklmnop");
    EXPECT_EQ(Edit(f, L"edit_password")->GetText(), L"abcdefghijkl");
    EXPECT_EQ(Edit(f, L"edit_password")->GetDisplayText().find(L"abc"), std::wstring::npos);
    // The way switch shows its page and the reset link only on the password way.
    auto* tab = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox"));
    EXPECT_EQ(tab->GetCurSel(), 1);
    Click(f, L"opt_code_login");
    EXPECT_EQ(tab->GetCurSel(), 0);
    EXPECT_FALSE(f->FindControl(L"btn_password_forgot")->IsVisible());
    Click(f, L"opt_password_login");
    EXPECT_TRUE(f->FindControl(L"btn_password_forgot")->IsVisible());
    // The reset window opens modal over the sign-in window.
    Click(f, L"btn_password_forgot");
    ui::WindowImplBase* forgot = nim_comp::WindowsManager::GetInstance()->GetWindow(L"ForgotForm", L"ForgotForm");
    ASSERT_NE(forgot, nullptr);
    EXPECT_FALSE(::IsWindowEnabled(f->GetHWND()));
    forgot->Close(1);
    ASSERT_TRUE(WaitUntil([&] { return ::IsWindowEnabled(f->GetHWND()); }, 2000));
  });
}

TEST(SignInWindow, RefusalsShowOneBoxAtATimeAndKeepTheWindow) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    std::string code = RequestCode(f, L"13800000001");
    Face().SetSignInSwitches({.wrongCode = true});
    const uint64_t signIns = Face().Count("/api/app/mobileLogin");
    Edit(f, L"edit_code")->SetText(utf8_to_wide(code));
    // Every refusal the service client reports, shown or not.
    std::atomic<int> reported{0};
    auto counter = std::make_shared<Event>();
    counter->window = &reported;
    counter->callback = [&reported](void*) { ++reported; };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, counter);
    // Two clicks while the first request is out: one refused request, one box.
    Click(f, L"btn_login");
    Click(f, L"btn_login");
    ASSERT_TRUE(WaitUntil([&] { return reported == 1; }));
    kit_test::PumpFor(300);
    EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, &reported);
    EXPECT_EQ(reported.load(), 1);
    EXPECT_EQ(Face().Count("/api/app/mobileLogin"), signIns + 1);
    ASSERT_TRUE(WaitUntil([&] { return !f->shownMessages().empty(); }));
    kit_test::PumpFor(100);
    ASSERT_EQ(f->shownMessages().size(), 1u);
    EXPECT_EQ(f->shownMessages()[0], utf8_to_wide(sim::AppFace::kWrongCodeMsg));
    EXPECT_EQ(CloseMsgBoxes(), 1);
    EXPECT_EQ(OpenMainForm(), nullptr);
    UserInfo row;
    EXPECT_FALSE(UserDB::GetInstance().getUserByPhone("13800000001", row));
    EXPECT_GT(f->countdown(), 0);  // the countdown goes on

    // Once the box is closed the next refusal shows again; two texts at once still one box.
    std::wstring a = L"第一条", b = L"第二条";
    EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &a);
    EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &b);
    kit_test::PumpFor(100);
    ASSERT_EQ(f->shownMessages().size(), 2u);
    EXPECT_EQ(f->shownMessages()[1], a);
    EXPECT_EQ(CloseMsgBoxes(), 1);

    // A frozen account and a wrong password are refused with the service's text.
    Face().SetSignInSwitches({});
    Click(f, L"opt_password_login");
    Edit(f, L"edit_account")->SetText(L"13800000003");
    Edit(f, L"edit_password")->SetText(L"pass1234");
    Click(f, L"btn_login_password");
    ASSERT_TRUE(WaitUntil([&] { return f->shownMessages().size() == 3; }));
    EXPECT_EQ(f->shownMessages()[2], utf8_to_wide(sim::AppFace::kFrozenMsg));
    CloseMsgBoxes();
    Edit(f, L"edit_account")->SetText(L"13800000001");
    Edit(f, L"edit_password")->SetText(L"wrong-pw");
    Click(f, L"btn_login_password");
    ASSERT_TRUE(WaitUntil([&] { return f->shownMessages().size() == 4; }));
    EXPECT_EQ(f->shownMessages()[3], utf8_to_wide(sim::AppFace::kWrongPasswordMsg));
    CloseMsgBoxes();
    EXPECT_EQ(OpenMainForm(), nullptr);
    EXPECT_FALSE(ConfigManager::GetInstance().isAccountLocked());
  });
}

// A double click on 登录 (or Enter pressed twice) while the sign-in is out sends one request: a
// second one by the same code would be refused for the code the first used, and the person, signed
// in, told that the code was wrong. Once the request has ended, the button signs in again.
TEST(SignInWindow, ASecondClickWhileTheSignInIsOutSendsNothing) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    std::string code = RequestCode(f, L"13800000002");
    ASSERT_EQ(code.size(), 6u);
    Edit(f, L"edit_code")->SetText(utf8_to_wide(code));
    std::atomic<int> reported{0};
    auto counter = std::make_shared<Event>();
    counter->window = &reported;
    counter->callback = [&reported](void*) { ++reported; };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, counter);
    const uint64_t signIns = Face().Count("/api/app/mobileLogin");
    Click(f, L"btn_login");
    Click(f, L"btn_login");
    ui::headless::KeyPress(f->GetHWND(), VK_RETURN, L'\r');
    ASSERT_TRUE(WaitUntil([] { return OpenMainForm() != nullptr; }));
    kit_test::PumpFor(500);
    EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, &reported);
    EXPECT_EQ(Face().Count("/api/app/mobileLogin"), signIns + 1);
    EXPECT_EQ(reported.load(), 0) << "no refusal said after the sign-in";
  });
  // A refused sign-in ends the request: the next click sends again.
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    Click(f, L"opt_password_login");
    Edit(f, L"edit_account")->SetText(L"13800000001");
    Edit(f, L"edit_password")->SetText(L"wrong-pw");
    const uint64_t signIns = Face().Count("/api/app/account/login");
    Click(f, L"btn_login_password");
    ASSERT_TRUE(WaitUntil([&] { return f->shownMessages().size() == 1; }));
    CloseMsgBoxes();
    kit_test::PumpFor(100);
    Edit(f, L"edit_password")->SetText(L"pass1234");
    Click(f, L"btn_login_password");
    ASSERT_TRUE(WaitUntil([] { return OpenMainForm() != nullptr; }));
    EXPECT_EQ(Face().Count("/api/app/account/login"), signIns + 2);
  });
}

// A sign-in by SMS code whose transfer failed (a connection dropped before the reply, or a reply
// slower than the client waits, where the service signs the person in after the client gave up)
// is not sent again: a second attempt would be refused for the code the first one used, and the
// person told the code was wrong. One request and the network error, once. A sign-in by password
// can be made again and keeps its second attempt.
TEST(SignInWindow, ASignInByCodeWhoseTransferFailedIsSentOnce) {
  struct Case {
    const char* what;
    bool byCode;
    sim::HttpFault fault;
    long totalSeconds;  // the client's time-out while the case runs
    uint64_t attempts;
  };
  const Case cases[] = {
      {"by code, a dropped connection", true, sim::HttpFault{.drop = true}, 50, 1},
      {"by code, a time-out", true, sim::HttpFault{.delay_ms = 2500}, 1, 1},
      {"by password, a dropped connection", false, sim::HttpFault{.drop = true}, 50, 2},
  };
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.byCode ? "/api/app/mobileLogin" : "/api/app/account/login";
    RunClient([&] {
      LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
      ASSERT_NE(f, nullptr);
      const std::string phone = sim::AppFace::kPasswordPhone;
      if (c.byCode) {
        const std::string code = RequestCode(f, utf8_to_wide(phone));
        ASSERT_EQ(code.size(), 6u);
        Edit(f, L"edit_code")->SetText(utf8_to_wide(code));
      } else {
        Click(f, L"opt_password_login");
        Edit(f, L"edit_account")->SetText(utf8_to_wide(phone));
        Edit(f, L"edit_password")->SetText(utf8_to_wide(sim::AppFace::kTestPassword));
      }
      std::atomic<int> reported{0};
      auto counter = std::make_shared<Event>();
      counter->window = &reported;
      counter->callback = [&reported](void*) { ++reported; };
      EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, counter);
      server.SetFault(path, c.fault);
      HTTPRequest::setTimeouts(15, c.totalSeconds);
      const uint64_t sent = server.RequestCount(path);
      const uint64_t served = Face().Count(path);
      const std::string token = Face().LastToken(phone);
      Click(f, c.byCode ? L"btn_login" : L"btn_login_password");
      ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(path) > sent && reported > 0; }));
      if (c.totalSeconds < 50) {
        // The service signs in with the code after the client gave up.
        ASSERT_TRUE(WaitUntil([&] { return Face().Count(path) > served; }));
        EXPECT_TRUE(WaitUntil([&] { return Face().LastToken(phone) != token; }));
      }
      // Time for a second attempt to be sent and to fail, were one made.
      kit_test::PumpFor(1500);
      HTTPRequest::setTimeouts(15, 50);
      server.ClearFaults();
      EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, &reported);
      EXPECT_EQ(server.RequestCount(path) - sent, c.attempts);
      EXPECT_EQ(reported.load(), 1) << "one box for the request, after its last attempt";
      ASSERT_FALSE(f->shownMessages().empty());
      EXPECT_EQ(f->shownMessages()[0], utf8_to_wide(HttpManager::kNetworkError));
      CloseMsgBoxes();
      EXPECT_EQ(OpenMainForm(), nullptr);
    });
    HTTPRequest::setTimeouts(15, 50);
    server.ClearFaults();
  }
}

TEST(SignInWindow, CountdownRunsDownAndEnablesTheButton) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    RequestCode(f, L"13800000001");
    auto* btn = dynamic_cast<ui::Button*>(f->FindControl(L"btn_code"));
    ASSERT_TRUE(WaitUntil([&] { return btn->GetText() == L"重新发送(59s)"; }, 3000));
    // The rest of the minute, one tick a second.
    for (int i = 0; i < 58; ++i) f->onCountdownTick();
    EXPECT_EQ(btn->GetText(), L"重新发送(1s)");
    EXPECT_FALSE(btn->IsEnabled());
    f->onCountdownTick();
    EXPECT_EQ(btn->GetText(), L"发送验证码");
    EXPECT_TRUE(btn->IsEnabled());
    EXPECT_EQ(f->countdown(), 0);
    // The timer has stopped: no further tick changes anything.
    kit_test::PumpFor(1300);
    EXPECT_EQ(btn->GetText(), L"发送验证码");
    EXPECT_EQ(f->countdown(), 0);
  });
}

// A remembered account: signed in at `when`, its settings asking for automatic sign-in.
void Remember(const std::string& phone, time_t when, bool checkAuto, const std::string& token) {
  auto& cfg = ConfigManager::GetInstance();
  UserInfo u;
  u.id = 7;
  u.phoneNumber = phone;
  u.token = token;
  u.md5Password = "5f4dcc3b5aa765d61d8327deb882cf99";  // has a password: the main window does not ask for one
  u.loginTime = format_local_time(when);
  cfg.saveLoginUser(u);
  cfg.unlockAccount();
  StorageManager::GetInstance().setBool("check_auto", checkAuto);
  if (token.empty()) StorageManager::GetInstance().setString("token", "");
}

TEST(SignInWindow, AutomaticSignInUsesTheStoredTokenAndTheLock) {
  const time_t base = time(nullptr);
  struct Case {
    const char* name;
    int64_t age;
    bool checkAuto;
    const char* token;
    int mode;
    bool held;
    bool signsIn;
  };
  const Case cases[] = {
      {"fresh", 0, true, "tok-1", LOGIN_MODE_MAIN, false, true},
      {"exactly 30 days", 2592000, true, "tok-1", LOGIN_MODE_MAIN, false, true},
      {"30 days and a second", 2592001, true, "tok-1", LOGIN_MODE_MAIN, false, false},
      {"not asked for", 0, false, "tok-1", LOGIN_MODE_MAIN, false, false},
      {"no token", 0, true, "", LOGIN_MODE_MAIN, false, false},
      {"adding an account", 0, true, "tok-1", LOGIN_MODE_ADD_ACCOUNT, false, false},
      {"held by another copy", 0, true, "tok-1", LOGIN_MODE_MAIN, true, false},
  };
  RunClient([&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      Remember("13800000001", base, c.checkAuto, c.token);
      LoginForm::SetClock([base, c] { return base + c.age; });
      std::unique_ptr<HeldAccount> held;
      if (c.held) held = std::make_unique<HeldAccount>("13800000001");
      // The main window asks for a free phone, the account's storage credentials and its two
      // promotion settings once shown, then for the phone list and the group list (an earlier
      // case's window may still be asking); signing in itself asks nothing.
      auto signInRequests = [] {
        sim::HttpServer& server = core_test::CoreEnv::Get()->server();
        auto mainWindowRequests = [&server] {
          return server.RequestCount("/api/app/instance/list") + server.RequestCount("/api/app/group/list") +
                 server.RequestCount("/api/app/activity/regWelfare") + server.RequestCount("/api/app/upload/getSts") +
                 server.RequestCount("/api/app/remoteLoginReminder") +
                 server.RequestCount("/api/common/getSysConfigByConfigKey");
        };
        for (;;) {  // read again when a main window's request came in between
          const uint64_t fromMainWindow = mainWindowRequests();
          const uint64_t all = server.RequestCount();
          if (mainWindowRequests() == fromMainWindow) return all - fromMainWindow;
        }
      };
      uint64_t requests = signInRequests();
      LoginForm* f = LoginForm::Open(c.mode, "");
      ASSERT_NE(f, nullptr);
      kit_test::PumpFor(100);
      EXPECT_EQ(OpenMainForm() != nullptr, c.signsIn);
      EXPECT_EQ(signInRequests(), requests);  // no request to the service either way
      auto& cfg = ConfigManager::GetInstance();
      if (c.signsIn) {
        EXPECT_EQ(::FindWindow(L"LoginForm", nullptr), nullptr);
        UserInfo current;
        cfg.getUserInfo(current);
        EXPECT_EQ(current.token, c.token);
        EXPECT_EQ(current.phoneNumber, "13800000001");
        EXPECT_TRUE(cfg.isAccountLocked());  // the lock is taken like any sign-in's
        EXPECT_FALSE(cfg.isAccountFree("13800000001"));
        OpenMainForm()->Destroy();
      } else {
        ASSERT_TRUE(::IsWindow(f->GetHWND()));
        EXPECT_EQ(Edit(f, L"edit_phone")->GetText(), L"13800000001");
        EXPECT_EQ(Edit(f, L"edit_account")->GetText(), L"13800000001");
        EXPECT_EQ(dynamic_cast<ui::CheckBox*>(f->FindControl(L"checkbox_auto"))->IsSelected(), c.checkAuto);
        if (c.held) {
          ASSERT_FALSE(f->shownMessages().empty());
          EXPECT_EQ(f->shownMessages().back(), L"该账号已经在本机登录！");
        }
        CloseMsgBoxes();
        f->Destroy();
      }
      cfg.unlockAccount();
      kit_test::Pump();
    }
    LoginForm::SetClock(nullptr);
  });
}

TEST(SignInWindow, RestoresTheWayAndTheBoxWithoutWritingThemBack) {
  RunClient([] {
    Remember("13800000001", time(nullptr), false, "tok");
    auto& store = StorageManager::GetInstance();
    store.setInt("login_type", LOGIN_TYPE_PASSWORD);
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "13800000002");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox"))->GetCurSel(), 1);
    EXPECT_TRUE(dynamic_cast<ui::Option*>(f->FindControl(L"opt_password_login"))->IsSelected());
    EXPECT_EQ(Edit(f, L"edit_account")->GetText(), L"13800000002");  // the preset account wins
    // Only the user's clicks write the choices.
    Click(f, L"checkbox_auto");
    EXPECT_TRUE(store.getBool("check_auto", false));
    Click(f, L"checkbox_auto");
    EXPECT_FALSE(store.getBool("check_auto", true));
    Click(f, L"opt_code_login");
    EXPECT_EQ(store.getInt("login_type", -1), LOGIN_TYPE_CODE);
  });
}

// The drop-down under the number box: its pop-up, and a row by index.
account::MenuBox* OpenDropDown(LoginForm* f, const wchar_t* arrow) {
  Click(f, arrow);
  HWND h = ::FindWindow(account::MenuBox::kClassName, account::MenuBox::kTitle);
  return h ? account::MenuBox::FromHandle(h) : nullptr;
}

TEST(SignInWindow, SavedAccountsDropDownListsChoosesAndDeletes) {
  RunClient([] {
    auto& db = UserDB::GetInstance();
    LoginForm* f = LoginForm::Open(LOGIN_MODE_MAIN, "");
    ASSERT_NE(f, nullptr);
    // No saved account: the arrows open nothing.
    EXPECT_EQ(OpenDropDown(f, L"btn_list"), nullptr);

    const time_t base = time(nullptr) - 1000;
    for (int i = 0; i < 12; ++i) {
      UserInfo u;
      u.id = 100 + i;
      u.phoneNumber = "139000000" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      u.loginTime = format_local_time(base + i * 10);
      ASSERT_TRUE(db.saveUser(u));
    }
    account::MenuBox* box = OpenDropDown(f, L"btn_list");
    ASSERT_NE(box, nullptr);
    int visible = 0;
    for (int i = 0; i < 10; ++i)
      if (box->FindControl(L"menu_" + std::to_wstring(i))->IsVisible()) ++visible;
    EXPECT_EQ(visible, 10);  // the ten newest of twelve
    auto rowPhone = [&](int i) {
      ui::Control* row = box->FindControl(L"menu_" + std::to_wstring(i));
      return dynamic_cast<ui::Label*>(box->FindSubControlByName(row, L"label_phone"))->GetText();
    };
    EXPECT_EQ(rowPhone(0), L"13900000011");
    EXPECT_EQ(rowPhone(9), L"13900000002");
    // The pop-up lies under the number box and inside the screen.
    RECT formRect{}, boxRect{};
    ::GetWindowRect(f->GetHWND(), &formRect);
    ::GetWindowRect(box->GetHWND(), &boxRect);
    EXPECT_EQ(boxRect.left, formRect.left + f->FindControl(L"edit_phone")->GetPos().left - 10);
    EXPECT_EQ(boxRect.top, formRect.top + f->FindControl(L"edit_phone")->GetPos().bottom + 8);
    // A second click while it is open opens no second pop-up.
    HWND first = box->GetHWND();
    Click(f, L"btn_list");
    kit_test::Pump();
    EXPECT_TRUE(::IsWindow(first) || ::FindWindow(L"MenuBox", L"MENU_BOX") == nullptr);

    // Deleting the first row removes that account and closes the pop-up.
    if (!::IsWindow(first)) box = OpenDropDown(f, L"btn_list");
    ASSERT_NE(box, nullptr);
    HWND h = box->GetHWND();
    ui::Control* row0 = box->FindControl(L"menu_0");
    Click(box, box->FindSubControlByName(row0, L"btn_delete"));
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }, 2000));
    UserInfo gone;
    EXPECT_FALSE(db.getUserByPhone("13900000011", gone));
    EXPECT_TRUE(db.getUserByPhone("13900000010", gone));

    // The keys (the focus on a row after a right press): Down moves the highlight, chooses no
    // account and leaves the pop-up open; Enter chooses the highlighted row.
    box = OpenDropDown(f, L"btn_list");
    ASSERT_NE(box, nullptr);
    h = box->GetHWND();
    ui::headless::Flush(h);
    const std::wstring phoneBefore = Edit(f, L"edit_phone")->GetText();
    const ui::UiRect r0 = box->FindControl(L"menu_0")->GetPosWithScrollOffset();
    ui::headless::RightClick(h, r0.left + 5, (r0.top + r0.bottom) / 2);
    ui::headless::KeyPress(h, VK_DOWN);
    kit_test::Pump();
    ASSERT_TRUE(::IsWindow(h)) << "Down chose an account";
    EXPECT_EQ(Edit(f, L"edit_phone")->GetText(), phoneBefore);
    EXPECT_EQ(box->FindControl(L"menu_1")->GetState(), ui::kControlStateHot);
    EXPECT_EQ(box->FindControl(L"menu_0")->GetState(), ui::kControlStateNormal);
    ui::headless::KeyPress(h, VK_RETURN);
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }, 2000));
    EXPECT_EQ(Edit(f, L"edit_phone")->GetText(), L"13900000009");

    // Choosing a row fills both number boxes from that account and closes the pop-up.
    Click(f, L"opt_password_login");
    box = OpenDropDown(f, L"btn_account_list");
    ASSERT_NE(box, nullptr);
    h = box->GetHWND();
    EXPECT_EQ(rowPhone(0), L"13900000010");
    Click(box, box->FindControl(L"menu_2"));
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }, 2000));
    EXPECT_EQ(Edit(f, L"edit_phone")->GetText(), L"13900000008");
    EXPECT_EQ(Edit(f, L"edit_account")->GetText(), L"13900000008");
    EXPECT_EQ(StorageManager::GetInstance().path(), ConfigManager::GetInstance().userFilePath("13900000008"));
    EXPECT_EQ(OpenMainForm(), nullptr);  // choosing never signs in by itself

    // Escape closes it too.
    box = OpenDropDown(f, L"btn_list");
    ASSERT_NE(box, nullptr);
    h = box->GetHWND();
    ui::headless::KeyPress(h, VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }, 2000));
  });
}

TEST(SignInWindow, AddAccountModeAnnouncesAndClosingDestroysIt) {
  int exits = 0;
  RunClient(
      [&] {
        int announced = 0;
        auto listener = std::make_shared<Event>();
        listener->window = &announced;
        listener->callback = [&announced](void*) { ++announced; };
        EventManager::GetInstance().registerEvent(EVENT_LOGIN_SUCCESS, listener);

        // Closing in mode 1: the window goes and its owner is enabled again; the program stays.
        MainForm* owner = MainForm::Show(L"MainForm", false);
        ASSERT_NE(owner, nullptr);
        LoginForm* f = LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "", owner->GetHWND());
        ASSERT_NE(f, nullptr);
        HWND h = f->GetHWND();
        EXPECT_FALSE(::IsWindowEnabled(owner->GetHWND()));
        Click(f, L"closebtn");
        ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }, 2000));
        EXPECT_TRUE(::IsWindowEnabled(owner->GetHWND()));
        EXPECT_EQ(exits, 0);

        // A sign-in in mode 1 announces it and opens no main window of its own.
        f = LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "", owner->GetHWND());
        h = f->GetHWND();
        Edit(f, L"edit_phone")->SetText(L"13800000002");
        const std::string old = Face().LastSmsCode("13800000002");  // of an earlier case
        Click(f, L"btn_code");
        ASSERT_TRUE(WaitUntil([&] { return Face().LastSmsCode("13800000002") != old; }));
        Edit(f, L"edit_code")->SetText(utf8_to_wide(Face().LastSmsCode("13800000002")));
        Click(f, L"btn_login");
        ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
        EXPECT_EQ(announced, 1);
        EventManager::GetInstance().unregisterEvent(EVENT_LOGIN_SUCCESS, &announced);
        // The main window hears it too: it signs out (the new account's automatic sign-in off) and
        // the sign-in window takes its place.
        ASSERT_TRUE(WaitUntil([] { return OpenMainForm() == nullptr && ::FindWindow(L"LoginForm", nullptr) != nullptr; }));
        EXPECT_EQ(exits, 0);
        for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"LoginForm")) w->Destroy();
        kit_test::Pump();

        // MainForm::Show raises the open one.
        const uint64_t groupLists = Face().Count("/api/app/group/list");
        owner = MainForm::Show(L"MainForm", false);
        ASSERT_NE(owner, nullptr);
        EXPECT_EQ(MainForm::Show(L"MainForm", true), owner);
        EXPECT_FALSE(owner->noPassword());

        // Closing in mode 0 ends the program; so does closing the main window.
        f = LoginForm::Open(LOGIN_MODE_MAIN, "");
        Click(f, L"closebtn");
        EXPECT_TRUE(WaitUntil([&exits] { return exits == 1; }, 2000));
        ASSERT_TRUE(::IsWindowEnabled(owner->GetHWND()));
        // The window loads its lists under its loading overlay, which takes every click, the close
        // button's too: a person waits for it to go. It comes only once the welfare check of the
        // start has answered (an overlay not there yet is no sign of lists loaded): the start's
        // loading ends with the group list's reply.
        ASSERT_TRUE(WaitUntil([owner, groupLists] {
          return Face().Count("/api/app/group/list") > groupLists && !owner->IsLoadingVisible();
        }));
        Click(owner, L"btn_wnd_close");
        EXPECT_TRUE(WaitUntil([&exits] { return exits == 2; }, 10000)) << "the loading overlay over the close button: "
                                                                    << owner->IsLoadingVisible();
      },
      &exits);
}

// Adding an account while another is signed in: the signed-in account's settings stay the
// program's until the added account is stored. A saved account chosen from the drop-down is only
// read (its way, box and number shown); the window's boxes write nothing into the signed-in
// account's settings; and what the signed-in account changed in this session is in its own file
// once the added account has taken over.
TEST(SignInWindow, AddingAnAccountLeavesTheSignedInAccountsSettingsItsOwn) {
  RunClient([] {
    auto& cfg = ConfigManager::GetInstance();
    UserInfo a;
    a.id = 7001;
    a.phoneNumber = "13800000001";
    a.token = "tok-a";
    a.loginTime = format_local_time(time(nullptr) - 100);
    ASSERT_TRUE(cfg.saveLoginUser(a));
    const std::string aPath = cfg.userFilePath(a.phoneNumber);
    UserInfo c;
    c.id = 7003;
    c.phoneNumber = "13900000123";
    c.loginTime = format_local_time(time(nullptr) - 50);
    ASSERT_TRUE(UserDB::GetInstance().saveUser(c));
    {
      StorageManager chosen;
      ASSERT_TRUE(chosen.open(cfg.userFilePath(c.phoneNumber)));
      chosen.setInt("login_type", LOGIN_TYPE_PASSWORD);
      chosen.setBool("check_auto", true);
    }
    // Changed in this session, kept in memory until the account's settings are saved.
    update_user_settings([](UserSettings& s) { s.view_direction = 0; });
    auto inFileOfA = [&aPath] {
      StorageManager stored;
      EXPECT_TRUE(stored.open(aPath));
      std::map<std::string, std::string> values;
      stored.getValues(values);
      return values;
    };

    LoginForm* f = LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "");
    ASSERT_NE(f, nullptr);
    HWND h = f->GetHWND();
    EXPECT_EQ(Edit(f, L"edit_phone")->GetText(), L"13800000001");  // the signed-in account's number
    // The boxes of the window adding an account are not the signed-in account's choices.
    Click(f, L"checkbox_auto");
    Click(f, L"opt_password_login");
    EXPECT_EQ(inFileOfA().count("check_auto"), 0u);
    EXPECT_EQ(inFileOfA().count("login_type"), 0u);

    // A saved account chosen from the drop-down shows its choices and stays a choice on screen.
    account::MenuBox* box = OpenDropDown(f, L"btn_account_list");
    ASSERT_NE(box, nullptr);
    HWND bh = box->GetHWND();
    EXPECT_EQ(dynamic_cast<ui::Label*>(box->FindSubControlByName(box->FindControl(L"menu_0"), L"label_phone"))->GetText(),
              L"13900000123");
    Click(box, box->FindControl(L"menu_0"));
    ASSERT_TRUE(WaitUntil([bh] { return !::IsWindow(bh); }, 2000));
    EXPECT_EQ(Edit(f, L"edit_account")->GetText(), L"13900000123");
    EXPECT_EQ(f->loginType(), LOGIN_TYPE_PASSWORD);
    EXPECT_TRUE(dynamic_cast<ui::CheckBox*>(f->FindControl(L"checkbox_auto"))->IsSelected());
    EXPECT_EQ(StorageManager::GetInstance().path(), aPath) << "the chosen account's settings were loaded";
    EXPECT_EQ(user_settings().view_direction, 0) << "the signed-in account's settings were replaced";

    // The added account signs in: the account before keeps what it changed in this session.
    Click(f, L"opt_code_login");
    std::string code = RequestCode(f, L"13800000002");
    Edit(f, L"edit_code")->SetText(utf8_to_wide(code));
    Click(f, L"btn_login");
    ASSERT_TRUE(WaitUntil([h] { return !::IsWindow(h); }));
    UserInfo now;
    cfg.getUserInfo(now);
    EXPECT_EQ(now.phoneNumber, "13800000002");
    EXPECT_EQ(inFileOfA()["view_direction"], "0");
    EXPECT_EQ(StorageManager::GetInstance().path(), cfg.userFilePath("13800000002"));
  });
}

TEST(SignInWindow, ReplyAfterTheWindowIsGoneIsDropped) {
  RunClient([] {
    LoginForm* f = LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "");
    ASSERT_NE(f, nullptr);
    std::string code = RequestCode(f, L"13800000002");
    Face().SetSignInSwitches({.delayMs = 800});
    const uint64_t signIns = Face().Count("/api/app/mobileLogin");
    Edit(f, L"edit_code")->SetText(utf8_to_wide(code));
    Click(f, L"btn_login");
    ASSERT_TRUE(WaitUntil([&] { return Face().Count("/api/app/mobileLogin") == signIns + 1; }));
    f->Destroy();
    kit_test::PumpFor(1500);
    Face().SetSignInSwitches({});
    UserInfo row;
    EXPECT_FALSE(UserDB::GetInstance().getUserByPhone("13800000002", row));
    EXPECT_FALSE(ConfigManager::GetInstance().isAccountLocked());
  });
}

// An added account whose sign-in reply is being handled when its window goes (the person closed it,
// or its owner went) is signed in and held all the same: it is still announced, so the main window
// moves to it rather than going on with the account it showed while another one is current.
TEST(SignInWindow, AnAddedAccountWhoseWindowGoesWhileItsReplyIsHandledIsStillAnnounced) {
  RunClient([] {
    int announced = 0;
    auto listener = std::make_shared<Event>();
    listener->window = &announced;
    listener->callback = [&announced](void*) { ++announced; };
    EventManager::GetInstance().registerEvent(EVENT_LOGIN_SUCCESS, listener);
    LoginForm* f = LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "");
    ASSERT_NE(f, nullptr);
    HWND h = f->GetHWND();
    std::string code = RequestCode(f, L"13800000002");
    Edit(f, L"edit_code")->SetText(utf8_to_wide(code));
    ui::headless::Flush(h);
    ui::UiPoint login = Center(f->FindControl(L"btn_login"));
    ui::headless::Click(h, login.x, login.y);
    // This thread runs none of its tasks until the net thread has handled the reply (the account is
    // current once it has): the reply's finish then waits for this thread, and the window goes first.
    auto current = [] {
      UserInfo u;
      ConfigManager::GetInstance().getUserInfo(u);
      return u.phoneNumber;
    };
    for (int i = 0; i < 1000 && current() != "13800000002"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(current(), "13800000002");
    f->Destroy();
    EXPECT_TRUE(WaitUntil([&] { return announced == 1; }, 5000)) << "the sign-in was dropped with its window";
    kit_test::PumpFor(200);
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(ConfigManager::GetInstance().isAccountLocked());
    EventManager::GetInstance().unregisterEvent(EVENT_LOGIN_SUCCESS, &announced);
  });
}

}  // namespace

namespace {

// A password posted over HTTPS that the server redirects (307, body kept) to plain HTTP is not
// sent there.
TEST(SignInTransport, PasswordNeverFollowsARedirectToPlainHttp) {
  ConfigManager::GetInstance();  // the process's TLS settings: the sim's CA
  sim::HttpServer plain;
  std::atomic<int> plainHits{0};
  plain.Post("/api/app/account/login", [&](const httplib::Request&, httplib::Response& res) {
    ++plainHits;
    res.set_content("{}", "application/json");
  });
  sim::HttpServerOptions options;
  options.tls = true;
  sim::HttpServer secure(options);
  std::string target;
  secure.Post("/api/app/account/login", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", target);
  });
  ASSERT_TRUE(plain.Start());
  ASSERT_TRUE(secure.Start());
  target = plain.BaseUrl() + "/api/app/account/login";
  int status = 0;
  HTTPRequest* r = HTTPRequest::create(
      [&](HTTPRequest* req) {
        status = req->getStatusCode();
        return 0;
      },
      secure.LocalhostUrl() + "/api/app/account/login", "POST");
  r->setBody("{\"password\":\"pass1234\",\"phoneNumber\":\"13800000001\"}", 0);
  r->perform();
  delete r;
  EXPECT_EQ(plainHits.load(), 0);
  EXPECT_NE(status, 200);
  secure.Stop();
  plain.Stop();
}

// The service ends the session (401) before a main window of the program's own takes that over:
// the message is shown, and the sign-in's main window goes back to the sign-in window, signed out.
TEST(SessionEnd, ShowsTheMessageAndReturnsToTheSignInWindow) {
  struct Case {
    const char* name;
    bool signedIn;  // the sign-in's main window is open
  };
  const Case cases[] = {{"before any window", false}, {"main window of the sign-in open", true}};
  RunClient([&] {
    auto& http = HttpManager::GetInstance();
    account::install_session_end_handler();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      auto& cfg = ConfigManager::GetInstance();
      if (c.signedIn) {
        Remember("13800000001", time(nullptr), true, "tok-1");
        ASSERT_NE(LoginForm::Open(LOGIN_MODE_MAIN, ""), nullptr);
        ASSERT_TRUE(WaitUntil([] { return OpenMainForm() != nullptr; }));  // signs in by itself
      }
      Face().RequireToken("good-token");
      http.createRequest(cfg.getBaseUrl() + "/app/list", nullptr, "POST", "", THREAD_NET, false, nullptr, SOURCE_PC,
                         nullptr, "13800000001", 1);
      ASSERT_TRUE(WaitUntil([] { return OpenMsgBox() != nullptr; }));
      HWND box = OpenMsgBox();
      EXPECT_TRUE(http.sessionEnding());
      HWND login = ::FindWindow(L"LoginForm", nullptr);
      if (c.signedIn) {
        EXPECT_EQ(OpenMainForm(), nullptr);
        ASSERT_NE(login, nullptr);
        EXPECT_EQ(::GetParent(box), login);
        auto* form = dynamic_cast<LoginForm*>(
            nim_comp::WindowsManager::GetInstance()->GetWindow(LoginForm::kClassName, LoginForm::kClassName));
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Edit(form, L"edit_phone")->GetText(), L"13800000001");
        // Signed out: the refused token is gone, so the window does not sign in with it again.
        EXPECT_EQ(StorageManager::GetInstance().getString("token", ""), "");
        EXPECT_FALSE(StorageManager::GetInstance().getBool("check_auto", true));
        EXPECT_FALSE(cfg.isAccountLocked());
        UserInfo current;
        cfg.getUserInfo(current);
        EXPECT_TRUE(current.token.empty());
      } else {
        EXPECT_EQ(login, nullptr);
        EXPECT_EQ(::GetParent(box), nullptr);
      }
      EXPECT_EQ(CloseMsgBoxes(), 1);
      EXPECT_TRUE(WaitUntil([&] { return !http.sessionEnding(); }));
      EXPECT_EQ(OpenMainForm(), nullptr);
      Face().RequireToken("");
      nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
      kit_test::Pump();
    }
    http.setSessionEndHandler(nullptr);
  });
}

}  // namespace
