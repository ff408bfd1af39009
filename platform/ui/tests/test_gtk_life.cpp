// Window life in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is unset), driven
// with xdotool as a user would: maximise, restore and minimise through the caption's buttons and the
// system command, a double click on the caption, a drag of the size box keeping 9:16, and a layered
// round pop-up over a coloured window (Xvfb runs no compositor: the pop-up is cut to its opaque
// pixels). Screenshots go to the test's temporary folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

namespace {

class PhoneLike : public kit_test::TestForm {
 public:
  PhoneLike() : TestForm(W(UI_TEST_DATA) + L"life/", L"life.xml") {}
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_SIZING) {
      ++sizing;
      // The video part (below the 32-pixel caption) keeps 9:16.
      auto* r = reinterpret_cast<RECT*>(lparam);
      int w = r->right - r->left, h = r->bottom - r->top;
      if (wparam == WMSZ_LEFT || wparam == WMSZ_RIGHT) r->bottom = r->top + static_cast<int>(w * 16.0f / 9.0f) + 32;
      else if (wparam == WMSZ_TOPLEFT || wparam == WMSZ_BOTTOMLEFT) r->left = r->right - static_cast<int>((h - 32) * 9.0f / 16.0f);
      else r->right = r->left + static_cast<int>((h - 32) * 9.0f / 16.0f);
      return 0;
    }
    if (msg == WM_NCLBUTTONDBLCLK) ++caption_double_clicks;
    if (msg == WM_ENTERSIZEMOVE) ++enter;
    if (msg == WM_EXITSIZEMOVE) ++exit;
    return TestForm::HandleMessage(msg, wparam, lparam);
  }
  int sizing = 0, caption_double_clicks = 0, enter = 0, exit = 0;
};

using kit_test::ShotPath;

void ClickAt(int x, int y, int clicks = 1) {
  ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "--repeat",
                     std::to_string(clicks), "--delay", "60", "1"}),
            0);
}

}  // namespace

TEST(GtkWindowLife, CaptionCommandsSizeBoxAndALayeredPopupInARealWindow) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    auto* form = new PhoneLike();
    HWND h = form->Create(nullptr, L"life", 0, 0);
    ASSERT_TRUE(h);
    const int x0 = 200, y0 = 60;
    SetWindowPos(h, nullptr, x0, y0, 288, 544, SWP_NOZORDER);  // 288 x 512 of video: 9:16
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(h) != FALSE; }));
    Shot shot;
    ASSERT_TRUE(shot.WaitFor(ShotPath("life_start.png"), x0 + 100, y0 + 300, 0x2E7D32u)) << "the window never showed";
    auto centre = [&](const wchar_t* name) {
      RECT r{};
      GetWindowRect(h, &r);
      UiRect rc = form->FindControl(name)->GetPos();
      return POINT{r.left + (rc.left + rc.right) / 2, r.top + (rc.top + rc.bottom) / 2};
    };

    // Maximise and restore through the caption's buttons.
    POINT max = centre(L"maxbtn");
    ClickAt(max.x, max.y);
    ASSERT_TRUE(PumpUntil([&] { return IsZoomed(h) != FALSE; })) << "the maximise button did not maximise";
    ASSERT_TRUE(PumpUntil([&] { return form->GetClientSize().cx == GetSystemMetrics(SM_CXSCREEN); }));
    EXPECT_TRUE(shot.WaitFor(ShotPath("life_maximised.png"), 5, 600, 0x2E7D32u)) << "the video fills the screen";
    ASSERT_TRUE(PumpUntil([&] {
      Control* c = form->FindControl(L"restorebtn");
      return c->IsVisible() && c->GetPos().left > 0;
    })) << "the restore button did not come";
    POINT restore = centre(L"restorebtn");
    ClickAt(restore.x, restore.y);
    ASSERT_TRUE(PumpUntil([&] { return !IsZoomed(h) && form->GetClientSize().cx == 288; })) << "not restored";
    EXPECT_TRUE(shot.WaitFor(ShotPath("life_restored.png"), x0 + 100, y0 + 300, 0x2E7D32u));
    EXPECT_NE(shot.At(x0 + 400, y0 + 300), 0x2E7D32u) << "back to its own size";

    // The system commands.
    SendMessage(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    ASSERT_TRUE(PumpUntil([&] { return IsZoomed(h) != FALSE; }));
    SendMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsZoomed(h) && form->GetClientSize().cx == 288; }));
    POINT min = centre(L"minbtn");
    ClickAt(min.x, min.y);
    ASSERT_TRUE(PumpUntil([&] { return IsIconic(h) != FALSE; })) << "the minimise button did not minimise";
    EXPECT_TRUE(shot.WaitFor(ShotPath("life_minimised.png"), x0 + 100, y0 + 300, 0x000000u) ||
                shot.At(x0 + 100, y0 + 300) != 0x2E7D32u)
        << "the window left the screen";
    SendMessage(h, WM_SYSCOMMAND, SC_RESTORE, 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsIconic(h); }));
    ASSERT_TRUE(shot.WaitFor(ShotPath("life_back.png"), x0 + 100, y0 + 300, 0x2E7D32u)) << "back from minimised";

    // A double click on the caption's empty part maximises, another restores.
    RECT r{};
    GetWindowRect(h, &r);
    ClickAt(r.left + 120, r.top + 16, 2);
    ASSERT_TRUE(PumpUntil([&] { return IsZoomed(h) != FALSE; })) << "the caption's double click did nothing";
    EXPECT_GE(form->caption_double_clicks, 1);
    // At once a second double click restores (clicks three and four pair as one and two did).
    ASSERT_TRUE(shot.WaitFor(ShotPath("life_caption_max.png"), 1000, 600, 0x2E7D32u)) << "not maximised on screen";
    ClickAt(120, 16, 2);
    ASSERT_TRUE(PumpUntil([&] { return !IsZoomed(h) && form->GetClientSize().cx == 288; }));
    EXPECT_GE(form->caption_double_clicks, 2);

    // The right edge dragged 90 pixels out: the height follows at 9:16. The press waits for the
    // window to stand at its restored place on the screen.
    GetWindowRect(h, &r);
    int ex = r.right - 2, ey = r.top + 300;
    ASSERT_TRUE(shot.WaitFor(ShotPath("life_caption_restored.png"), ex, ey, 0x2E7D32u));
    ASSERT_TRUE(PumpUntil([&] {
      return shot.Take(ShotPath("life_caption_restored.png")) && shot.At(ex, ey) == 0x2E7D32u &&
             shot.At(ex + 4, ey) != 0x2E7D32u;
    })) << "the window did not come back to its size on the screen";
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(ex), std::to_string(ey), "mousedown", "1"}), 0);
    // Each step is waited for before the next: a busy toolkit folds motions that queue up into one.
    for (int step = 1; step <= 3; ++step) {
      ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(ex + 30 * step), std::to_string(ey)}), 0);
      EXPECT_TRUE(PumpUntil([&] { return form->sizing >= step; })) << "step " << step << " did not size";
    }
    ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return form->GetClientSize().cx >= 370; })) << "the edge drag did not size";
    UiSize s = form->GetClientSize();
    EXPECT_LE(std::abs(s.cx * 16.0 / 9.0 - (s.cy - 32)), 2.0) << s.cx << "x" << s.cy;
    EXPECT_GE(form->sizing, 3);
    EXPECT_TRUE(PumpUntil([&] { return form->exit >= 1; }));
    GetWindowRect(h, &r);
    EXPECT_TRUE(shot.WaitFor(ShotPath("life_sized.png"), r.right - 10, r.bottom - 10, 0x2E7D32u));

    // A round layered pop-up over the window: its corners show the window beneath, its middle is red.
    auto* pop = new kit_test::TestForm(W(UI_TEST_DATA) + L"life/", L"popup.xml");
    HWND hp = pop->Create(h, L"popup", WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, true, UiRect());
    ASSERT_TRUE(hp);
    SetWindowPos(hp, nullptr, r.left + 40, r.top + 100, 160, 160, SWP_NOZORDER | SWP_NOACTIVATE);
    pop->ShowWindow(true, false);
    ASSERT_TRUE(shot.WaitFor(ShotPath("life_popup.png"), r.left + 120, r.top + 180, 0xE53935u)) << "no pop-up";
    bool alpha = pop->HasAlphaVisual();
    printf("pop-up %s\n", alpha ? "with an alpha visual (compositor)" : "cut to its shape (no compositor)");
    EXPECT_EQ(shot.At(r.left + 42, r.top + 102), 0x2E7D32u) << "a corner of the disc shows the window beneath";
    EXPECT_EQ(shot.At(r.left + 120, r.top + 102), 0xE53935u) << "the top of the disc";
    printf("screenshots: %s\n", ShotPath("life_*.png").c_str());
    DestroyWindow(h);
    EXPECT_FALSE(IsWindow(hp)) << "the owned pop-up went with its owner";
  });
  GlobalManager::Shutdown();
}

// The hardware's sideways wheel: X buttons 7 and 6 (a tilted wheel) scroll the box under the
// pointer right and left, as WM_MOUSEHWHEEL; the plain wheel (buttons 4 and 5) still goes up and
// down.
TEST(GtkWindowLife, TheSidewaysWheelScrollsSideways) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([] {
    struct Form : kit_test::TestForm {
      Form() : TestForm(W(UI_TEST_DATA) + L"list/", L"band.xml") {}
      LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
        if (msg == WM_MOUSEHWHEEL) hwheel += GET_WHEEL_DELTA_WPARAM(wparam);
        return TestForm::HandleMessage(msg, wparam, lparam);
      }
      int hwheel = 0;
    };
    auto* form = new Form();
    HWND h = form->Create(nullptr, L"wheel", 0, 0);
    ASSERT_TRUE(h);
    SetWindowPos(h, nullptr, 100, 100, 440, 560, SWP_NOZORDER);
    form->ShowWindow();
    auto* wide = dynamic_cast<ListBox*>(form->FindControl(L"wide"));
    ASSERT_TRUE(wide);
    for (int i = 0; i < 24; ++i) {
      auto* tile = new Control();
      tile->SetBkColor(0xFFDDDDDD);
      wide->Add(tile);
    }
    Shot shot;
    RECT r{};
    GetWindowRect(h, &r);
    ASSERT_TRUE(PumpUntil([&] { return wide->GetScrollRange().cx > 60; }));
    UiRect pos = wide->GetPos();
    const int x = r.left + pos.left + 30, y = r.top + pos.top + 30;
    ASSERT_TRUE(shot.WaitFor(ShotPath("wheel_start.png"), x, y, 0xDDDDDDu)) << "the window never showed";
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "7"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return wide->GetScrollPos().cx > 0; })) << "button 7 did not scroll right";
    EXPECT_GT(form->hwheel, 0);
    EXPECT_EQ(wide->GetScrollPos().cy, 0);
    const int right = wide->GetScrollPos().cx;
    ASSERT_EQ(RunTool({"xdotool", "click", "7"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return wide->GetScrollPos().cx > right; }));
    const int twice = wide->GetScrollPos().cx;
    ASSERT_EQ(RunTool({"xdotool", "click", "6"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return wide->GetScrollPos().cx < twice; })) << "button 6 did not scroll left";
    ASSERT_EQ(RunTool({"xdotool", "click", "5"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return wide->GetScrollPos().cy > 0; })) << "the plain wheel goes down";
    EXPECT_TRUE(shot.Take(ShotPath("wheel_scrolled.png")));
    DestroyWindow(h);
  });
  GlobalManager::Shutdown();
}
