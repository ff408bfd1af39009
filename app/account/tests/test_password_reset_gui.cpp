// The phonedesk program in real windows beside one busy process per core, against the stand-in
// service, driven with xdotool as a new user would: from the sign-in window, 密码登录, 忘记密码？,
// the number, 获取验证码, the code the service sent, a new password and 确定, again and again. The
// service answers each reset and the reset window closes; the program must live through every close
// (it once ended with signal 11 after one: a reply handed back to the window kept the window's flag
// alive after the window was freed), and it then signs in with the last password.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "phonedesk_run.h"

using namespace phonedesk_run;

namespace {

constexpr int kResets = 12;
// A start of the program under the sanitizers on a loaded machine (see test_account_gui.cpp).
constexpr int kStartMs = 120000;
constexpr uint32_t kBlue = kThemeBlue;

// The reset window ("forgot_form.xml", 280 x 290): its controls' centres in window coordinates.
struct ResetLayout {
  static constexpr int kWidth = 280, kHeight = 290;
  static constexpr int kFieldX = 90;                    // the number, the code and the password fields
  static constexpr int kNumberY = 66, kCodeY = 116, kPasswordY = 166;
  static constexpr int kGetCodeX = 206;                 // 获取验证码
  static constexpr int kConfirmX = 202, kButtonsY = 251;  // 确定
};
// 忘记密码？ on the sign-in window's password way, right of 自动登录.
constexpr int kForgotX = 305;

std::string ShotPath(const std::string& name) { return std::string(ACCOUNT_SHOT_DIR) + "/" + name + ".png"; }

bool Running(Program& p) { return p.Wait(50) == -1; }

TEST(PhonedeskPasswordReset, ResetsOneAfterAnotherBesideBusyProcessesLeaveTheProgramRunning) {
  static XServer x;
  ASSERT_NE(getenv("DISPLAY"), nullptr);
  mkdir(ACCOUNT_SHOT_DIR, 0755);
  char tmpl[] = "/tmp/phonedesk-reset-XXXXXX";
  Service service(mkdtemp(tmpl));
  ASSERT_TRUE(service.ok());
  sim::AppFace& face = service.face();
  const std::string phone = sim::AppFace::kPasswordPhone;

  Program p(PHONEDESK_PATH, service.Environment());
  ASSERT_TRUE(p.WaitForOutput("opening the sign-in window", kStartMs)) << p.Output();
  WindowInfo w;
  ASSERT_TRUE(p.WaitForWindow(SignInLayout::kWidth, SignInLayout::kHeight, w)) << p.Output();
  Shot s;
  ASSERT_TRUE(ShotWhenDrawn(s, w, ShotPath("reset_sign_in"), SignInLayout::kLogoX, SignInLayout::kLogoY, kBlue, 30));
  ClickAt(w, SignInLayout::kPasswordWayX, SignInLayout::kWayY);

  std::string password;
  auto busy = std::make_unique<BusyProcesses>();
  ASSERT_GT(busy->count(), 0u);
  for (int round = 1; round <= kResets; ++round) {
    SCOPED_TRACE("reset " + std::to_string(round));
    ClickAt(w, kForgotX, SignInLayout::kAutoY);
    WindowInfo r;
    ASSERT_TRUE(p.WaitForWindow(ResetLayout::kWidth, ResetLayout::kHeight, r, 60000)) << p.Output();
    if (round == 1) {
      ASSERT_TRUE(ShotWhenDrawn(s, r, ShotPath("reset_window"), ResetLayout::kConfirmX - 30, ResetLayout::kButtonsY,
                                kBlue, 60));
    } else {
      usleep(300000);  // mapped and drawn
    }
    ClickAt(r, ResetLayout::kFieldX, ResetLayout::kNumberY);
    TypeText(phone);
    const uint64_t codes = face.Count("/api/app/sendCode");
    ClickAt(r, ResetLayout::kGetCodeX, ResetLayout::kCodeY);
    for (int i = 0; i < 600 && face.Count("/api/app/sendCode") == codes; ++i) usleep(50000);
    ASSERT_GT(face.Count("/api/app/sendCode"), codes) << "no code asked for";
    // The request is recorded as it arrives, the code made a moment later.
    std::string code;
    for (int i = 0; i < 200 && (code = face.LastSmsCode(phone)).size() != 6; ++i) usleep(50000);
    ASSERT_EQ(code.size(), 6u);
    TypeText(code);  // the code field has the focus after 获取验证码
    password = "reset" + std::to_string(10 + round) + "x";
    ClickAt(r, ResetLayout::kFieldX, ResetLayout::kPasswordY);
    TypeText(password);
    const uint64_t resets = face.Count("/api/app/reset/password");
    ClickAt(r, ResetLayout::kConfirmX, ResetLayout::kButtonsY);
    for (int i = 0; i < 600 && face.Count("/api/app/reset/password") == resets; ++i) usleep(50000);
    ASSERT_EQ(face.Count("/api/app/reset/password"), resets + 1) << p.Output();
    // The service took it; the window closes by itself, and the program goes on.
    for (int i = 0; i < 600 && !p.Windows(ResetLayout::kWidth, ResetLayout::kHeight).empty() && Running(p); ++i)
      usleep(50000);
    ASSERT_TRUE(Running(p)) << "the program ended after the reset window closed\n" << p.Output();
    ASSERT_TRUE(p.Windows(ResetLayout::kWidth, ResetLayout::kHeight).empty()) << "the reset window stays";
    sim::AppAccount account;
    ASSERT_TRUE(face.GetAccount(phone, account));
    ASSERT_EQ(account.password, password);
    usleep(200000);  // the sign-in window enabled again under the closed one
  }
  std::printf("%d resets beside %zu busy processes\n", kResets, busy->count());
  busy.reset();

  // The last password signs in.
  ClickAt(w, SignInLayout::kNumberX, SignInLayout::kNumberY);
  PressKey("ctrl+a");
  TypeText(phone);
  ClickAt(w, SignInLayout::kCodeX, SignInLayout::kSecondY);
  PressKey("ctrl+a");
  TypeText(password);
  ClickAt(w, SignInLayout::kLoginX, SignInLayout::kLoginY);
  ASSERT_TRUE(p.WaitForOutput("signed in as 138****0001, main window shown", kStartMs)) << p.Output();
  WindowInfo m;
  ASSERT_TRUE(p.WaitForWindow(kMainWidth, kMainHeight, m));
  // Its close button ends the program, once the lists it loads under its overlay are in (the
  // overlay takes every click meanwhile, as a person sees).
  ASSERT_TRUE(p.WaitForOutput("phones listed", kStartMs)) << p.Output();
  int status = -1;
  for (int i = 0; i < 6 && status == -1; ++i) {
    ClickAt(m, kMainWidth - 20, 20);
    status = p.Wait(10000);
  }
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << p.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
  std::string cmd = "rm -rf '" + service.root() + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

}  // namespace
