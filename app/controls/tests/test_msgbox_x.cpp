// The message box in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is unset):
// its pixels on the screen, a click with xdotool on its yes button, and the window manager's close
// request, which answers as the close button does; a Return held down with xdotool answers one box
// and not, by the server's repeats of the key, the box asked from that answer.

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "controls/msg_box.h"
#include "kit_test_util.h"
#include "ui/headless.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

namespace {

// The visible top-level X windows (only the box is open when this is asked).
std::vector<unsigned long> VisibleWindows() {
  std::vector<unsigned long> ids;
  FILE* p = popen("xdotool search --onlyvisible --classname '.*' 2>/dev/null", "r");
  if (!p) return ids;
  char line[128];
  unsigned long id = 0;
  while (fgets(line, sizeof line, p))
    if (sscanf(line, "%lu", &id) == 1) ids.push_back(id);
  pclose(p);
  return ids;
}

}  // namespace

// What a window manager sends when the user closes a window (x_close.cpp).
bool SendDeleteWindow(unsigned long window);

TEST(MessageBoxWindow, ClickedYesAndClosedByTheWindowManager) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    for (int round = 0; round < 2; ++round) {
      std::vector<int> results;
      auto* box = new nim_comp::MsgBox();
      HWND h = box->Create(nullptr, L"", nim_comp::MsgBox::kStyle, 0, true, UiRect());
      ASSERT_TRUE(h);
      box->SetTitle(L"系统提示");
      box->SetContent(L"确定要重启云手机吗？");
      box->SetButtons(L"确定", L"取消");
      box->ShowModal(nullptr, [&](int code) { results.push_back(code); });
      const int x0 = 120, y0 = 90;
      SetWindowPos(h, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
      ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(h) != FALSE; }));
      UiRect yes = box->FindControl(L"btn_yes")->GetPos();
      const int yx = x0 + yes.left + 8, yy = y0 + (yes.top + yes.bottom) / 2;
      Shot shot;
      std::string path = kit_test::ShotPath("controls_msgbox_x.png");
      ASSERT_TRUE(shot.WaitFor(path, yx, yy, 0x2E6FFAu)) << "the yes button never showed";
      EXPECT_EQ(shot.At(x0 + 5, y0 + 60), 0xFFFFFFu) << "the box's background";
      if (round == 0) {
        ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(yx), std::to_string(yy), "click", "1"}), 0);
      } else {
        auto ids = VisibleWindows();
        ASSERT_FALSE(ids.empty());
        for (unsigned long xid : ids) ASSERT_TRUE(SendDeleteWindow(xid));
      }
      ASSERT_TRUE(PumpUntil([&] { return !results.empty(); })) << "round " << round;
      EXPECT_EQ(results[0], round == 0 ? 2 : 8) << "round " << round;
      EXPECT_FALSE(IsWindow(h));
    }
  });
}

namespace {

// Counts the presses that reach a window as repeats of a held key (bit 30), before the window's
// own handling.
struct RepeatCounter : IUIMessageFilter {
  int repeats = 0;
  LRESULT MessageHandler(UINT msg, WPARAM, LPARAM lparam, bool&) override {
    if (msg == WM_KEYDOWN && (lparam & KF_REPEAT_BIT)) ++repeats;
    return 0;
  }
};

}  // namespace

TEST(MessageBoxWindow, AHeldReturnAnswersOneBoxNotTheNext) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    std::vector<int> results;
    nim_comp::MsgBox* second = nullptr;
    HWND second_hwnd = nullptr;
    RepeatCounter counter;
    auto* first = new nim_comp::MsgBox();
    HWND h = first->Create(nullptr, L"", nim_comp::MsgBox::kStyle, 0, true, UiRect());
    ASSERT_TRUE(h);
    first->SetContent(L"确定要重启云手机吗？");
    first->SetButtons(L"确定", L"取消");
    first->ShowModal(nullptr, [&](int code) {
      results.push_back(code);
      // The next question, asked from the answer, in the same place.
      second = new nim_comp::MsgBox();
      second_hwnd = second->Create(nullptr, L"", nim_comp::MsgBox::kStyle, 0, true, UiRect());
      second->SetContent(L"已提交重启，是否同时重置网络？");
      second->SetButtons(L"确定", L"取消");
      second->AddMessageFilter(&counter);
      second->ShowModal(nullptr, [&](int code) { results.push_back(code); });
      SetWindowPos(second_hwnd, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    });
    SetWindowPos(h, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(h) != FALSE; }));
    kit_test::PumpFor(200);
    // A click on the box's text gives its window the keyboard; then Return is held on the yes
    // button past the server's repeat delay, as a person leaning on the key would.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "200", "150", "click", "1"}), 0);
    first->FindControl(L"btn_yes")->SetFocus();  // the click put it on the text
    ASSERT_EQ(RunTool({"xdotool", "keydown", "Return", "sleep", "2.5", "keyup", "Return"}), 0);
    kit_test::PumpFor(200);
    ASSERT_FALSE(results.empty()) << "the press did not answer the first box";
    EXPECT_EQ(results[0], 2);
    ASSERT_NE(second, nullptr);
    EXPECT_GT(counter.repeats, 0) << "the server sent the second box no repeats: nothing was tried";
    EXPECT_EQ(results.size(), 1u) << "the held key's repeats answered the second box";
    EXPECT_TRUE(IsWindow(second_hwnd));
    // A press made in the second box answers it.
    ASSERT_EQ(RunTool({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[1], 2);
    if (IsWindow(second_hwnd)) DestroyWindow(second_hwnd);
  });
}
