// The phonedesk program restarted from its settings window, in real windows on an X server against
// the stand-in service, driven with xdotool as a person would: signed in with 自动登录, a setting
// that needs a restart ticked and saved, "立即重启" answered; the program ends and a new copy of it
// comes up signed in by itself with the stored token (no sign-in request reaches the service),
// with the saved setting. Screenshots are kept under the build folder.
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "phonedesk_run.h"

using namespace phonedesk_run;

namespace {

const char* const kAccount = sim::AppFace::kPasswordPhone;
// The settings window (750 x 590) and, in its window coordinates, the 其他设置 tab, the
// 屏蔽云手机键盘 box on it and 保存.
constexpr int kSettingsWidth = 750, kSettingsHeight = 590;
constexpr int kOtherTabX = 60, kOtherTabY = 107;
constexpr int kHideKeyboardX = 580, kHideKeyboardY = 192;
constexpr int kSaveX = 676, kSaveY = 562;

std::string ShotPath(const std::string& name) { return std::string(RESTART_SHOT_DIR) + "/" + name + ".png"; }

uint64_t SignInRequests(sim::AppFace& face) {
  return face.Count("/api/app/mobileLogin") + face.Count("/api/app/account/login");
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A child of this process running `path` (the new copy, once its starter ended), 0 when none.
pid_t ChildRunning(const std::string& path) {
  const pid_t self = getpid();
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::weakly_canonical(path, ec);
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != self) continue;
    if (std::filesystem::read_symlink(entry.path() / "exe", ec) == program) return std::stoi(name);
  }
  return 0;
}

// The new copy: waited for, and killed should the test end before it did.
struct Copy {
  pid_t pid = 0;
  int Wait(int ms) {
    for (int64_t end = NowMs() + ms; NowMs() < end; usleep(50000)) {
      int st = 0;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = 0;
        return st;
      }
    }
    return -1;
  }
  ~Copy() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

class PhonedeskRestart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static XServer x;
    mkdir(RESTART_SHOT_DIR, 0755);
    // The new copy is started by the old one, which then ends: it becomes our child, so that the
    // test can wait for it.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void SetUp() override {
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    char tmpl[] = "/tmp/phonedesk-restart-XXXXXX";
    setup_ = std::make_unique<Service>(mkdtemp(tmpl));
    ASSERT_TRUE(setup_->ok());
    setup_->UseHere();
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + setup_->root() + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  std::unique_ptr<Service> setup_;
};

TEST_F(PhonedeskRestart, RestartNowBringsUpASignedInCopy) {
  sim::AppFace& face = setup_->face();
  Program p(PHONEDESK_PATH, setup_->Environment());
  // Signed in with the password, 自动登录 ticked.
  ASSERT_TRUE(p.WaitForOutput("opening the sign-in window")) << p.Output();
  WindowInfo w;
  ASSERT_TRUE(p.WaitForWindow(SignInLayout::kWidth, SignInLayout::kHeight, w)) << p.Output();
  usleep(300000);
  SignInWithPassword(w, kAccount, sim::AppFace::kTestPassword, true);
  ASSERT_TRUE(p.WaitForOutput("main window shown")) << p.Output();
  WindowInfo m;
  ASSERT_TRUE(p.WaitForWindow(kMainWidth, kMainHeight, m));
  Shot s;
  ShotWhenDrawn(s, m, ShotPath("restart_main_before"), 480, 20);
  const uint64_t signIns = SignInRequests(face);

  // 设置 on the caption; 其他设置; 屏蔽云手机键盘 ticked; 保存: the restart question.
  int bx = 0, by = 0;
  ASSERT_TRUE(CaptionButton(m, 2, ShotPath("restart_caption"), bx, by));
  ClickAt(m, bx, by);
  WindowInfo settings;
  ASSERT_TRUE(p.WaitForWindow(kSettingsWidth, kSettingsHeight, settings)) << p.Output();
  ShotWhenDrawn(s, settings, ShotPath("restart_settings"), kSaveX, kSaveY);
  ClickAt(settings, kOtherTabX, kOtherTabY);
  usleep(300000);
  ClickAt(settings, kHideKeyboardX, kHideKeyboardY);
  usleep(300000);
  ASSERT_TRUE(s.Take(settings, ShotPath("restart_settings_ticked")));
  ClickAt(settings, kSaveX, kSaveY);
  WindowInfo box;
  ASSERT_TRUE(p.WaitForWindow(kBoxWidth, 0, box)) << p.Output();
  usleep(300000);
  // Without a window manager the box is not kept above its owner: raised as a person's click would.
  RunTool({"xdotool", "windowraise", box.id});
  usleep(200000);
  ASSERT_TRUE(s.Take(box, ShotPath("restart_question")));
  // "立即重启" is the left-hand button (yes), "稍后重启" the right-hand one.
  ClickAt(box, box.width - 20 - 80 - 10 - 40, box.height - 20 - 15);

  // This copy ends; the new one signs in by itself and shows the main window.
  const int status = p.Wait(60000);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "\n" << p.Output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << p.Output();
  Copy copy;
  for (int64_t end = NowMs() + 10000; NowMs() < end && copy.pid <= 0; usleep(50000)) copy.pid = ChildRunning(PHONEDESK_PATH);
  ASSERT_GT(copy.pid, 0) << "no new copy\n" << p.Output();
  // The new copy writes to the same output as the old one.
  for (int64_t end = NowMs() + 60000; NowMs() < end && Occurrences(p.Output(), "main window shown") < 2;)
    usleep(100000);
  ASSERT_EQ(Occurrences(p.Output(), "main window shown"), 2u) << p.Output();
  EXPECT_EQ(SignInRequests(face), signIns) << "signed in with the stored token";
  std::vector<WindowInfo> mains;
  for (int i = 0; i < 100; ++i) {
    for (const auto& win : FindWindows({"--pid", std::to_string(copy.pid)}))
      if (win.width == kMainWidth && win.height == kMainHeight) mains.push_back(win);
    if (!mains.empty()) break;
    usleep(100000);
  }
  ASSERT_FALSE(mains.empty()) << p.Output();
  const WindowInfo again = mains.front();
  EXPECT_TRUE(ShotWhenDrawn(s, again, ShotPath("restart_main_after"), 480, 20));
  {
    std::ifstream in(setup_->root() + "/config/Ombrel/user_" + kAccount + ".xml");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("<hide_keyboard>true</hide_keyboard>"), std::string::npos) << file.str();
  }

  // The new copy's close button ends it cleanly.
  ClickAt(again, kMainWidth - 20, 20);
  const int copyStatus = copy.Wait(30000);
  ASSERT_NE(copyStatus, -1) << "the new copy did not end\n" << p.Output();
  EXPECT_TRUE(WIFEXITED(copyStatus) && WEXITSTATUS(copyStatus) == 0) << copyStatus << "\n" << p.Output();
}

}  // namespace
