// The sample layout in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is
// unset): a screenshot checked at a few pixels, and pointer clicks and typed keys sent with
// xdotool reaching the right controls.

#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/headless.h"

extern char** environ;

using namespace ui;
using kit_test::W;

namespace {

pid_t g_xvfb = 0;

void StopXvfb() {
  if (g_xvfb > 0) {
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    g_xvfb = 0;
  }
}

// Starts Xvfb on a display number of its own choosing and points DISPLAY at it.
bool EnsureDisplay() {
  const char* env = getenv("DISPLAY");
  if (env && *env) return true;
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string fd = std::to_string(fds[1]);
  const char* argv[] = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  int rc = posix_spawnp(&g_xvfb, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string number;
  char c = 0;
  while (rc == 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
  close(fds[0]);
  if (number.empty()) {
    StopXvfb();
    return false;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  std::atexit(StopXvfb);
  return true;
}

// Runs a tool with an argument vector while the UI loop keeps running; its exit status.
int RunTool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) kit_test::PumpFor(2);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the UI loop until `pred` holds or `ms` milliseconds pass; whether it holds.
template <class P>
bool PumpUntil(P pred, int ms = 5000) {
  for (int waited = 0; waited < ms && !pred(); waited += 5) kit_test::PumpFor(5);
  return pred();
}

// Screen pixel (0xRRGGBB) of a screenshot taken with ImageMagick's import.
struct Shot {
  cairo_surface_t* s = nullptr;
  ~Shot() {
    if (s) cairo_surface_destroy(s);
  }
  // A screenshot of the whole screen; false when it cannot be taken.
  bool Take(const std::string& path) {
    if (s) cairo_surface_destroy(s);
    s = nullptr;
    if (RunTool({"import", "-window", "root", path}) != 0) return false;
    s = cairo_image_surface_create_from_png(path.c_str());
    return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS;
  }
  // Takes screenshots until the pixel has the colour (the window may still be mapping).
  bool WaitFor(const std::string& path, int x, int y, uint32_t rgb) {
    for (int i = 0; i < 20; ++i) {
      if (Take(path) && At(x, y) == rgb) return true;
      kit_test::PumpFor(100);
    }
    return false;
  }
  uint32_t At(int x, int y) const {
    const uint8_t* d = cairo_image_surface_get_data(s);
    return *reinterpret_cast<const uint32_t*>(d + y * cairo_image_surface_get_stride(s) + x * 4) & 0xFFFFFF;
  }
};

}  // namespace

TEST(GtkWindow, SampleShowsInARealWindowAndTakesClicksAndKeys) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"sample/", L"sample.xml");
    HWND hwnd = form->Create(nullptr, L"sample", 0, 0);
    ASSERT_TRUE(hwnd);
    const int x0 = 100, y0 = 80;
    SetWindowPos(hwnd, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hwnd) != FALSE; }));

    std::string shot_path = testing::TempDir() + "ui_gtk_sample.png";
    Shot shot;
    ASSERT_TRUE(shot.WaitFor(shot_path, x0 + 200, y0 + 4, 0x2E6FFAu)) << "the caption never showed";
    EXPECT_EQ(shot.At(x0 + 200, y0 + 4), 0x2E6FFAu) << "caption";
    EXPECT_EQ(shot.At(x0 + 470, y0 + 300), 0xFFFFFFu) << "window background";
    EXPECT_EQ(shot.At(x0 + 20, y0 + 165), 0x3C4147u) << "first tile";
    EXPECT_EQ(shot.At(x0 + 20, y0 + 240), 0x8800FCu) << "fifth tile";
    EXPECT_EQ(shot.At(x0 + 479, y0 + 300), 0xD7D7DEu) << "border";
    // The screen pixels are the headless render's: both paint the same back buffer.
    uint32_t offscreen = headless::GetPixel(hwnd, 60, 96) & 0xFFFFFF;
    EXPECT_EQ(shot.At(x0 + 60, y0 + 96), offscreen);

    // A pop-up (a menu's kind of window) lands exactly where it is put, above its owner.
    auto* pop = new Window();
    HWND hp = pop->Create(hwnd, L"pop", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, false, UiRect(700, 100, 760, 140));
    ASSERT_TRUE(hp);
    auto* red = new Box();
    red->SetBkColor(0xFFF5222D);
    pop->AttachDialog(red);
    pop->ShowWindow(true, false);
    Shot popped;
    EXPECT_TRUE(popped.WaitFor(shot_path, 700, 100, 0xF5222Du));
    EXPECT_TRUE(IsTopmost(hp));
    EXPECT_EQ(popped.At(759, 139), 0xF5222Du);
    EXPECT_NE(popped.At(760, 140), 0xF5222Du);
    DestroyWindow(hp);
    delete pop;

    auto* ok = form->FindControl(L"btn_ok");
    auto* ck = static_cast<CheckBox*>(form->FindControl(L"ck_no_prompt"));
    int ok_clicks = 0;
    std::wstring typed;
    std::vector<int> keys;
    ok->AttachClick([&](EventArgs*) { ++ok_clicks; return true; });
    ok->AttachEvent(kEventChar, [&](EventArgs* e) { typed += e->chKey; return true; });
    ok->AttachEvent(kEventKeyDown, [&](EventArgs* e) { keys.push_back(static_cast<int>(e->wParam)); return true; });
    UiRect r = ok->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + r.left + 10), std::to_string(y0 + r.top + 10),
                       "click", "1"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return ok_clicks == 1; }));
    EXPECT_EQ(form->GetFocus(), ok);
    UiRect c = ck->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + c.left + 7), std::to_string(y0 + c.top + 16),
                       "click", "1"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return ck->IsSelected(); }));
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + r.left + 10), std::to_string(y0 + r.top + 10),
                       "click", "1", "type", "--delay", "20", "a1Z"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return typed.size() >= 3; }));
    EXPECT_EQ(typed, L"a1Z");
    ASSERT_EQ(RunTool({"xdotool", "key", "Left", "Delete"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !keys.empty() && keys.back() == VK_DELETE; }));
    EXPECT_EQ(keys[keys.size() - 2], VK_LEFT);
    EXPECT_EQ(keys.back(), VK_DELETE);

    // The close button of the caption closes the window.
    UiRect x = form->FindControl(L"closebtn")->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + x.left + 16), std::to_string(y0 + x.top + 16),
                       "click", "1"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindow(hwnd) == FALSE; }));
  });
  GlobalManager::Shutdown();
}
