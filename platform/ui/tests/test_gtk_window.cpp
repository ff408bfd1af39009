// The sample layout in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is
// unset): a screenshot checked at a few pixels, and pointer clicks and typed keys sent with
// xdotool reaching the right controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/headless.h"
#include "x_stack_util.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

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

    std::string shot_path = kit_test::ShotPath("ui_gtk_sample.png");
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
    // Keys that type nothing give no character: Delete and Clear; a letter after them shows they
    // were all through.
    ASSERT_EQ(RunTool({"xdotool", "key", "--delay", "20", "Delete", "Clear", "b"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return typed.size() >= 4; }));
    EXPECT_EQ(typed, L"a1Zb");

    // The close button of the caption closes the window.
    UiRect x = form->FindControl(L"closebtn")->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + x.left + 16), std::to_string(y0 + x.top + 16),
                       "click", "1"}), 0);
    EXPECT_TRUE(PumpUntil([&] { return IsWindow(hwnd) == FALSE; }));
  });
  GlobalManager::Shutdown();
}

namespace {

// The windows of `titles` in the order the screen stacks them, topmost first (missing ones left out).
std::string StackOf(const std::vector<std::string>& titles) {
  std::string order;
  for (const std::string& t : x_test::ShownTopLevelTitles())
    if (std::find(titles.begin(), titles.end(), t) != titles.end()) order += (order.empty() ? "" : " > ") + t;
  return order;
}

// A window of one colour, owned by `owner` (or none), at `rc`.
ui::Window* Plain(HWND owner, const wchar_t* title, const UiRect& rc, uint32_t argb) {
  auto* w = new ui::Window();
  if (!w->Create(owner, title, WS_POPUP, 0, false, rc)) {
    delete w;
    return nullptr;
  }
  auto* root = new Box();
  root->SetBkColor(argb);
  w->AttachDialog(root);
  return w;
}

}  // namespace

// Without a window manager nothing keeps an owned window above its owner but the kit: a window
// opened from a click in its owner, a box over that window, and each of them after the owner is
// activated again, come up above their owners, as a window manager stacks them.
TEST(GtkWindow, OwnedWindowsStackAboveTheirOwnersWithoutAWindowManager) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    ui::Window* records = Plain(nullptr, L"stack-records", UiRect(100, 100, 600, 500), 0xFF2E6FFA);
    ASSERT_TRUE(records);
    ui::Window* editor = nullptr;
    ui::Window* box = nullptr;
    std::vector<std::unique_ptr<ui::Window>> made;  // the plain windows do not free themselves
    made.emplace_back(records);
    // The owner's own window opens the editor from a press on it, as a button does.
    records->GetRoot()->AttachButtonUp([&](EventArgs*) {
      if (editor) return true;
      editor = Plain(records->GetHWND(), L"stack-editor", UiRect(150, 150, 550, 450), 0xFF8800FC);
      if (!editor) return true;
      made.emplace_back(editor);
      editor->ShowModalFake(records->GetHWND());
      return true;
    });
    records->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return StackOf({"stack-records"}) == "stack-records"; }, 10000));
    const std::vector<std::string> all = {"stack-records", "stack-editor", "stack-box"};
    struct Step {
      const char* what;
      std::function<void()> act;
      std::string stacked;  // topmost first
    };
    const std::vector<Step> steps = {
        {"a click in the owner opens the editor",
         [&] { ASSERT_EQ(RunTool({"xdotool", "mousemove", "120", "480", "click", "1"}), 0); },
         "stack-editor > stack-records"},
        {"the editor's box over it",
         [&] {
           ASSERT_TRUE(editor);
           box = Plain(editor->GetHWND(), L"stack-box", UiRect(250, 250, 450, 350), 0xFFF5222D);
           ASSERT_TRUE(box);
           made.emplace_back(box);
           box->ShowModalFake(editor->GetHWND());
         },
         "stack-box > stack-editor > stack-records"},
        {"the owner activated again keeps its owned windows above it",
         [&] { SetForegroundWindow(records->GetHWND()); }, "stack-box > stack-editor > stack-records"},
        {"the box answered: the editor above the owner",
         [&] {
           box->Close();
           box = nullptr;
         },
         "stack-editor > stack-records"},
        {"the owner shown again keeps the editor above it", [&] { records->ShowWindow(true, true); },
         "stack-editor > stack-records"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      step.act();
      kit_test::PumpFor(50);
      EXPECT_TRUE(PumpUntil([&] { return StackOf(all) == step.stacked; }, 5000)) << "stacked: " << StackOf(all);
    }
    DestroyWindow(records->GetHWND());
    EXPECT_TRUE(PumpUntil([&] { return StackOf(all).empty(); }, 5000)) << "left: " << StackOf(all);
  });
  GlobalManager::Shutdown();
}
