// The phonedesk program in real windows on an X server against the stand-in service, driven with
// xdotool as a person would: sign-in with an SMS code and with a typed password reach the signed-in
// state and remember the account; a refused code shows one error box; the saved-accounts drop-down
// lists and deletes; the next start signs in by itself without a sign-in request. Each window is
// checked on a screenshot at a few pixels (kept under the build folder).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/config_manager.h"
#include "core/secret_box.h"
#include "core/storage_manager.h"
#include "core/user_db.h"
#include "phonedesk_run.h"

using namespace phonedesk_run;

namespace {

constexpr uint32_t kBlue = kThemeBlue, kWhite = 0xFFFFFF;
// How long a start of the program may take to its first window or its sign-in: up to it needs about
// 2.5 s of processor time under the sanitizers (1.4 s user, 1.0 s system); a loaded machine that
// runs this test at low priority beside others' builds and benchmarks stretched that past 20 s.
// The waits end as soon as the program says it got there.
constexpr int kStartMs = 120000;

// The theme's blue, also in its hover shade.
bool IsBlue(uint32_t rgb) {
  int r = rgb >> 16 & 0xFF, g = rgb >> 8 & 0xFF, b = rgb & 0xFF;
  return r < 0x60 && g > 0x50 && g < 0x90 && b > 0xE0;
}

std::string Sizes(const std::vector<WindowInfo>& list) {
  std::string text;
  for (const auto& w : list) text += std::to_string(w.width) + "x" + std::to_string(w.height) + " ";
  return text;
}

std::string ShotPath(const std::string& name) { return std::string(ACCOUNT_SHOT_DIR) + "/" + name + ".png"; }

uint64_t SignInRequests(sim::AppFace& face) {
  return face.Count("/api/app/mobileLogin") + face.Count("/api/app/account/login");
}

class PhonedeskSignIn : public ::testing::Test {
 protected:
  // One folder for every case of the program, repeated runs too: this process's own configuration
  // keeps the folders (and the key that seals secrets) it first read, so every case runs in those.
  static void SetUpTestSuite() {
    static XServer x;
    mkdir(ACCOUNT_SHOT_DIR, 0755);
    static struct Folder {
      Folder() {
        char tmpl[] = "/tmp/phonedesk-gui-XXXXXX";
        root_ = mkdtemp(tmpl);
      }
      ~Folder() { Shell("rm -rf '" + root_ + "'"); }
    } folder;
  }
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    setup_ = std::make_unique<Service>(root_);
    ASSERT_TRUE(setup_->ok());
    setup_->UseHere();
  }
  // Each case starts with nothing saved but the sealing key.
  void TearDown() override {
    setup_.reset();
    Shell("find '" + root_ + "' -mindepth 1 -not -path '" + root_ + "/config' -not -path '" + root_ +
          "/config/Ombrel' -not -path '" + root_ + "/config/Ombrel/secret.key' -delete");
  }
  static void Shell(const std::string& cmd) {
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::unique_ptr<Program> Start() { return std::make_unique<Program>(PHONEDESK_PATH, setup_->Environment()); }

  // What the program saved, read afresh each time: this process's own database object keeps the
  // file of the first case that used it.
  bool SavedUser(const std::string& phone, UserInfo& row) const {
    UserDB db(setup_->root() + "/data/Ombrel/app.db", ConfigManager::GetInstance().getDatabaseKey());
    return db.isOpen() && db.getUserByPhone(phone, row);
  }
  std::string ConfigFolder() const { return setup_->root() + "/config/Ombrel"; }

  // The sign-in window, shown and checked on a screenshot.
  WindowInfo SignInWindow(Program& p, const std::string& shot) {
    EXPECT_TRUE(p.WaitForOutput("opening the sign-in window", kStartMs)) << p.Output();
    WindowInfo w;
    EXPECT_TRUE(p.WaitForWindow(SignInLayout::kWidth, SignInLayout::kHeight, w)) << p.Output();
    Shot s;
    EXPECT_TRUE(ShotWhenDrawn(s, w, ShotPath(shot), SignInLayout::kLogoX, SignInLayout::kLogoY, kBlue, 30));
    EXPECT_TRUE(IsBlue(s.At(SignInLayout::kLoginX, SignInLayout::kLoginY)));
    EXPECT_EQ(s.At(20, 470), kWhite);
    return w;
  }

  // The main window after a sign-in, checked on a screenshot; then closed, which ends the program.
  // An account without a password is asked to set one (a box over the main window): answered
  // with its right-hand button, 下次再说.
  void SignedIn(Program& p, const std::string& masked, const std::string& shot, bool passwordPrompt = false) {
    ASSERT_TRUE(p.WaitForOutput("signed in as " + masked + ", main window shown", kStartMs)) << p.Output();
    WindowInfo m;
    ASSERT_TRUE(p.WaitForWindow(kMainWidth, kMainHeight, m));
    EXPECT_TRUE(p.Windows(SignInLayout::kWidth, SignInLayout::kHeight).empty());  // the sign-in window is gone
    Shot s;
    EXPECT_TRUE(ShotWhenDrawn(s, m, ShotPath(shot), 480, 20, kBlue, 30));  // caption
    EXPECT_EQ(s.At(200, 400), kWhite);   // the phone tree
    if (passwordPrompt) {
      WindowInfo box;
      ASSERT_TRUE(p.WaitForWindow(kBoxWidth, 0, box)) << Sizes(p.Windows());
      // Without a window manager the box is not kept above its owner: raised as a person's click on
      // it would raise it.
      RunTool({"xdotool", "windowraise", box.id});
      usleep(200000);
      ClickAt(box, box.width - 60, box.height - 35);
      for (int i = 0; i < 50 && !p.Windows(kBoxWidth, 0).empty(); ++i) usleep(100000);
      ASSERT_TRUE(p.Windows(kBoxWidth, 0).empty()) << Sizes(p.Windows());
    }
    ClickAt(m, kMainWidth - 20, 20);     // its close button ends the program
    int status = p.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << p.Output();
    EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
    EXPECT_NE(p.Output().find("phonedesk: closed"), std::string::npos);
  }

  std::unique_ptr<Service> setup_;
  static std::string root_;
};

std::string PhonedeskSignIn::root_;

TEST_F(PhonedeskSignIn, CodeThenPasswordThenAutomatic) {
  sim::AppFace& face = setup_->face();
  // First start: sign-in with an SMS code typed by the person.
  {
    auto p = Start();
    WindowInfo w = SignInWindow(*p, "account_sign_in");
    ClickAt(w, SignInLayout::kNumberX, SignInLayout::kNumberY);
    TypeText("13800000002");
    ClickAt(w, SignInLayout::kGetCodeX, SignInLayout::kSecondY);
    for (int i = 0; i < 100 && face.LastSmsCode("13800000002").empty(); ++i) usleep(50000);
    std::string code = face.LastSmsCode("13800000002");
    ASSERT_EQ(code.size(), 6u);
    Shot s;
    ASSERT_TRUE(s.Take(w, ShotPath("account_code_requested")));
    EXPECT_NE(s.At(SignInLayout::kGetCodeX, SignInLayout::kSecondY - 19), kBlue);  // the button's border greys
    TypeText(code);  // the code field has the focus now
    PressKey("Return");
    SignedIn(*p, "138****0002", "account_main", true);
  }
  {
    UserInfo row;
    ASSERT_TRUE(SavedUser("13800000002", row));
    EXPECT_EQ(row.password, "");
    StorageManager store;
    store.open(ConfigFolder() + "/user_13800000002.xml");
    std::string token = store.getString("token", "");
    EXPECT_TRUE(SecretBox::IsSealed(token));
    EXPECT_EQ(SecretBox(ConfigFolder() + "/secret.key").Open(token), face.LastToken("13800000002"));
  }

  // Second start: a refused code shows one box; the drop-down lists the saved account and deletes
  // it; then a password typed by the person, with 自动登录 ticked.
  {
    auto p = Start();
    WindowInfo w = SignInWindow(*p, "account_sign_in_again");
    // Refused, and slow enough that the second click comes before the first answer.
    face.SetSignInSwitches({.wrongCode = true, .delayMs = 1000});
    ClickAt(w, SignInLayout::kCodeX, SignInLayout::kSecondY);
    TypeText("123456");
    size_t before = p->Windows().size();
    uint64_t tries = face.Count("/api/app/mobileLogin");
    ClickAt(w, SignInLayout::kLoginX, SignInLayout::kLoginY);
    usleep(700000);  // past the double-click time
    ClickAt(w, SignInLayout::kLoginX, SignInLayout::kLoginY);  // a second try before the first answer
    for (int i = 0; i < 200 && face.Count("/api/app/mobileLogin") < tries + 1; ++i) usleep(50000);
    WindowInfo box;
    ASSERT_TRUE(p->WaitForWindow(kBoxWidth, 0, box)) << Sizes(p->Windows());
    usleep(1500000);  // a second sign-in, were one sent, has come back too
    // One sign-in at a time: the code is used up by the first, and the second click sends nothing.
    EXPECT_EQ(face.Count("/api/app/mobileLogin"), tries + 1);
    EXPECT_EQ(p->Windows().size(), before + 1);  // one box for the refusal
    Shot s;
    ASSERT_TRUE(s.Take(box, ShotPath("account_error_box")));
    EXPECT_TRUE(IsBlue(s.At(box.width - 60, box.height - 35)));  // its 确定 button
    EXPECT_EQ(s.At(box.width / 2, 50), kWhite);
    ClickAt(box, box.width - 60, box.height - 35);
    for (int i = 0; i < 50 && !p->Windows(kBoxWidth, 0).empty(); ++i) usleep(100000);
    EXPECT_TRUE(p->Windows(kBoxWidth, 0).empty());
    face.SetSignInSwitches({});

    // The drop-down: one saved account; its delete button removes it.
    ClickAt(w, SignInLayout::kArrowX, SignInLayout::kNumberY);
    std::vector<WindowInfo> menus;
    for (int i = 0; i < 50 && (menus = FindWindows({"--name", "MENU_BOX"})).empty(); ++i) usleep(100000);
    ASSERT_EQ(menus.size(), 1u);
    const WindowInfo& menu = menus[0];
    EXPECT_EQ(menu.x, w.x + 41 - 10);  // under the number box (its left edge at 41), 10 pixels left
    EXPECT_EQ(menu.height, 4 + 30 + 4);  // one row shown
    ASSERT_TRUE(s.Take(menu, ShotPath("account_drop_down")));
    EXPECT_EQ(s.At(5, menu.height / 2), kWhite);
    EXPECT_NE(s.At(menu.width - 30, 4 + 15), kWhite);  // the delete mark
    ClickAt(menu, menu.width - 30, 4 + 15);
    for (int i = 0; i < 50 && !FindWindows({"--name", "MENU_BOX"}).empty(); ++i) usleep(100000);
    EXPECT_TRUE(FindWindows({"--name", "MENU_BOX"}).empty());
    UserInfo row;
    EXPECT_FALSE(SavedUser("13800000002", row));
    ClickAt(w, SignInLayout::kArrowX, SignInLayout::kNumberY);  // nothing saved now: no pop-up
    usleep(500000);
    EXPECT_TRUE(FindWindows({"--name", "MENU_BOX"}).empty());

    ClickAt(w, SignInLayout::kPasswordWayX, SignInLayout::kWayY);
    ClickAt(w, SignInLayout::kNumberX, SignInLayout::kNumberY);
    PressKey("ctrl+a");
    TypeText("13800000001");
    ClickAt(w, SignInLayout::kCodeX, SignInLayout::kSecondY);
    TypeText(sim::AppFace::kTestPassword);
    ASSERT_TRUE(s.Take(w, ShotPath("account_password_typed")));
    ClickAt(w, SignInLayout::kAutoX, SignInLayout::kAutoY);
    ClickAt(w, SignInLayout::kLoginX, SignInLayout::kLoginY);
    SignedIn(*p, "138****0001", "account_main_password");
    auto sent = face.Received("/api/app/account/login");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].body.find("\"password\":\"pass1234\""), std::string::npos);
  }
  {
    UserInfo row;
    ASSERT_TRUE(SavedUser("13800000001", row));
    EXPECT_EQ(row.password, "");  // never the typed password
    sim::AppAccount account;
    face.GetAccount("13800000001", account);
    EXPECT_EQ(row.md5Password, account.passwordHash);
  }

  // Third start: 自动登录 with the stored token; no sign-in request reaches the service.
  {
    uint64_t requests = SignInRequests(face);
    auto p = Start();
    ASSERT_TRUE(p->WaitForOutput("signed in as 138****0001, main window shown", kStartMs)) << p->Output();
    WindowInfo m;
    ASSERT_TRUE(p->WaitForWindow(kMainWidth, kMainHeight, m));
    EXPECT_EQ(SignInRequests(face), requests);
    EXPECT_TRUE(p->Windows(SignInLayout::kWidth, SignInLayout::kHeight).empty());
    // A second copy meanwhile cannot sign in to the same account by itself.
    {
      auto second = Start();
      WindowInfo w;
      // Its own start first (it says when it opens its first window), then that window.
      ASSERT_TRUE(second->WaitForOutput("opening the sign-in window", kStartMs)) << second->Output();
      ASSERT_TRUE(second->WaitForWindow(SignInLayout::kWidth, SignInLayout::kHeight, w, 30000)) << second->Output();
      WindowInfo box;
      EXPECT_TRUE(second->WaitForWindow(kBoxWidth, 0, box, 30000)) << second->Output();
      EXPECT_EQ(second->Output().find("main window shown"), std::string::npos);
      EXPECT_EQ(WEXITSTATUS(second->Stop()), 0);
    }
    // Ended by a signal, the program closes as closing its main window does: the account's settings
    // are written back to its file (taken away here to see them come back).
    const std::string userFile = ConfigFolder() + "/user_13800000001.xml";
    ASSERT_EQ(unlink(userFile.c_str()), 0);
    int status = p->Stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << p->Output();
    std::stringstream saved;
    saved << std::ifstream(userFile).rdbuf();
    EXPECT_NE(saved.str().find("align_columns"), std::string::npos) << "the settings were not saved";
  }
}

}  // namespace
