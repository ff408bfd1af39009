// A multi-select grid of tiles in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY
// is unset): a rubber band dragged with xdotool across tiles that take the mouse themselves, as the
// preview grid's do, is drawn over them while the button is held and selects what it touched.

#include <gtest/gtest.h>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

namespace {

// A preview tile: a box with a picture over nearly all of it (both take the mouse) that shows its
// selection with a blue frame.
class Tile : public Box {
 public:
  Tile() {
    SetBkColor(0xFFDDDDDD);
    auto* picture = new Control();
    picture->SetBkColor(0xFF3C4147);
    picture->SetMargin(UiRect(6, 6, 6, 6));
    Add(picture);
  }
  void Selected(bool selected, bool trigger) override {
    Box::Selected(selected, trigger);
    SetBorderSize(selected ? 4 : 0);
    SetBorderColor(selected ? 0xFF2E6FFA : 0);
  }
};

std::string Selected(Box* list) {
  std::string s;
  for (int i = 0; i < list->GetCount(); ++i) s += list->GetItemAt(i)->IsSelected() ? '1' : '0';
  return s;
}

}  // namespace

TEST(GtkList, BandDrawnWithTheMouseOverTilesSelectsThem) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", L"band.xml");
    HWND hwnd = form->Create(nullptr, L"band", 0, 0);
    ASSERT_TRUE(hwnd);
    const int x0 = 120, y0 = 90;
    SetWindowPos(hwnd, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    auto* grid = dynamic_cast<ListBox*>(form->FindControl(L"tiles"));
    ASSERT_TRUE(grid);
    for (int i = 0; i < 6; ++i) grid->Add(new Tile());
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hwnd) != FALSE; }));
    headless::Flush(hwnd);
    UiRect t0 = grid->GetItemAt(0)->GetPos(), t4 = grid->GetItemAt(4)->GetPos();
    // Window pixels of a point of the window.
    auto sx = [&](int x) { return std::to_string(x0 + x); };
    auto sy = [&](int y) { return std::to_string(y0 + y); };

    const std::string shot_path = kit_test::ShotPath("ui_gtk_band.png");
    Shot shot;
    ASSERT_TRUE(shot.WaitFor(shot_path, x0 + t0.left + 30, y0 + t0.top + 25, 0x3C4147u)) << "the tiles never showed";

    // Press on the first tile's picture, drag in steps to the fifth tile's and hold there.
    const int ax = t0.left + 20, ay = t0.top + 15, bx = t4.left + 60, by = t4.top + 35;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", sx(ax), sy(ay), "mousedown", "1"}), 0);
    for (int step = 1; step <= 6; ++step) {
      ASSERT_EQ(RunTool({"xdotool", "mousemove", sx(ax + (bx - ax) * step / 6), sy(ay + (by - ay) * step / 6)}), 0);
      kit_test::PumpFor(30);
    }
    ASSERT_TRUE(PumpUntil([&] { return grid->IsBoxSelecting() && Selected(grid) == "110110"; }))
        << "the band did not start on the tile: " << Selected(grid);
    // The frame as the screen shows it: its blue border along the left edge and the translucent
    // fill over the dark picture, lighter than the picture alone.
    Shot held;
    ASSERT_TRUE(held.WaitFor(kit_test::ShotPath("ui_gtk_band_held.png"), x0 + ax, y0 + (ay + by) / 2, 0x3399FFu))
        << "the frame's border never showed";
    const uint32_t under = held.At(x0 + t0.left + 40, y0 + t0.top + 30);
    EXPECT_NE(under, 0x3C4147u) << "the picture is seen through the frame's fill";
    EXPECT_GT(under & 0xFF, 0x47u) << "the fill tints it towards its light blue";
    EXPECT_EQ(held.At(x0 + t0.left + 40, y0 + t0.top + 5), 0xDDDDDDu) << "outside the frame nothing changes";

    ASSERT_EQ(RunTool({"xdotool", "mouseup", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !grid->IsBoxSelecting(); }));
    EXPECT_EQ(Selected(grid), "110110");
    // The selected tiles show their blue frame, the others none; the band is gone.
    Shot after;
    ASSERT_TRUE(after.WaitFor(shot_path, x0 + t0.left + 1, y0 + t0.top + 20, 0x2E6FFAu));
    EXPECT_EQ(after.At(x0 + t4.left + 1, y0 + t4.top + 20), 0x2E6FFAu);
    UiRect t2 = grid->GetItemAt(2)->GetPos();
    EXPECT_EQ(after.At(x0 + t2.left + 1, y0 + t2.top + 20), 0xDDDDDDu);
    EXPECT_NE(after.At(x0 + ax, y0 + (ay + by) / 2), 0x3399FFu) << "the frame is gone";
    form->Destroy();
  });
  GlobalManager::Shutdown();
}

// A right press on a tile released outside the window never reaches the grid: the pointer coming
// back over the tiles with no button held is only hovering, and the person's selection stays.
TEST(GtkList, ARightPressReleasedOutsideTheWindowLeavesNoBandBehind) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", L"band.xml");
    HWND hwnd = form->Create(nullptr, L"band", 0, 0);
    ASSERT_TRUE(hwnd);
    const int x0 = 120, y0 = 90;
    SetWindowPos(hwnd, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    auto* grid = dynamic_cast<ListBox*>(form->FindControl(L"tiles"));
    ASSERT_TRUE(grid);
    for (int i = 0; i < 6; ++i) grid->Add(new Tile());
    for (int i = 3; i < 6; ++i) grid->GetItemAt(i)->Selected(true, false);
    int selects = 0;
    grid->AttachSelect([&](EventArgs*) {
      ++selects;
      return true;
    });
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hwnd) != FALSE; }));
    headless::Flush(hwnd);
    UiRect t0 = grid->GetItemAt(0)->GetPos();
    auto sx = [&](int x) { return std::to_string(x0 + x); };
    auto sy = [&](int y) { return std::to_string(y0 + y); };
    Shot shot;
    ASSERT_TRUE(shot.WaitFor(kit_test::ShotPath("ui_gtk_band_lost.png"), x0 + t0.left + 30, y0 + t0.top + 25, 0x3C4147u))
        << "the tiles never showed";
    const int ax = t0.left + 20, ay = t0.top + 15;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", sx(ax), sy(ay), "mousedown", "3"}), 0);
    kit_test::PumpFor(50);
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "1200", "760", "mouseup", "3"}), 0);
    kit_test::PumpFor(50);
    // Back over the first tile, well past the band's threshold, no button held.
    for (int d : {0, 12, 24, 36}) {
      ASSERT_EQ(RunTool({"xdotool", "mousemove", sx(ax + d), sy(ay + d / 2)}), 0);
      kit_test::PumpFor(30);
    }
    kit_test::PumpFor(100);
    EXPECT_FALSE(grid->IsBoxSelecting());
    EXPECT_EQ(Selected(grid), "000111");
    EXPECT_EQ(selects, 0);
    form->Destroy();
  });
  GlobalManager::Shutdown();
}
