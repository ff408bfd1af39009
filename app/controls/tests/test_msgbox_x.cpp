// The message box in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is unset):
// its pixels on the screen, a click with xdotool on its yes button, and the window manager's close
// request, which answers as the close button does.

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
