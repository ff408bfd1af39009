// The main window's phone page as a person sees it, on the kit's headless backend against the
// stand-in service (HTTPS): the preview grid's tiles at the size of their zoom row and turn, the
// phones of an account that has only its default group, the sort menu clicked, the flat list, and
// a layout refused while delayed input is still being replayed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/data_manager.h"
#include "core/utils.h"
#include "main_test_env.h"
#include "main_window/frame_rules.h"
#include "main_window/item.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"
#include "ui/combo.h"
#include "ui/headless.h"
#include "ui/label.h"
#include "ui/rich_edit.h"
#include "ui/tree_view.h"

using namespace account_test;
using namespace main_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// The grid's streams are not started: each call is a no-op.
void QuietStreams(MainForm* f) {
  f->previewOps.isPaused = [](PadControl&) { return false; };
  f->previewOps.isOpenInWindow = [](PadControl&) { return false; };
  f->previewOps.start = [](PadControl&) {};
  f->previewOps.resume = [](PadControl&) {};
  f->previewOps.pause = [](PadControl&) {};
  f->previewOps.stop = [](PadControl&) {};
}

// The list loaded through to the grid, then an empty search that previews every phone.
bool LoadedAndPreviewed(MainForm* f, size_t phones) {
  f->reqDeviceList(0, false);
  if (!WaitUntil([f, phones] {
        return DataManager::GetInstance().currentPadCodes().size() == phones && f->gridReady &&
               !f->IsLoadingVisible();
      }))
    return false;
  if (auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"))) edit->SetText(L"");
  f->SearchDevices();
  return WaitUntil([f] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 20000);
}

// The grid's shown tiles, in their order.
std::vector<Item*> ShownTiles(MainForm* f) {
  std::vector<Item*> out;
  ui::Box* grid = f->tileContainer();
  for (int i = 0; grid && i < grid->GetCount(); ++i)
    if (auto* tile = dynamic_cast<Item*>(grid->GetItemAt(i)); tile && tile->IsVisible()) out.push_back(tile);
  return out;
}

// Waits for the layout a zoom or a turn asked for to end.
bool Relaid(MainForm* f) {
  return WaitUntil([f] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 20000);
}

// Every shown tile is w x h, its card fills it (border on its bottom row) and its video view
// shows the orientation asked for.
void ExpectTiles(MainForm* f, int w, int h, int orientation) {
  ui::headless::Flush(f->GetHWND());
  auto tiles = ShownTiles(f);
  ASSERT_FALSE(tiles.empty());
  for (Item* tile : tiles) {
    const ui::UiRect r = tile->GetPos();
    EXPECT_EQ(r.GetWidth(), w);
    EXPECT_EQ(r.GetHeight(), h);
    ASSERT_GT(tile->GetCount(), 0);
    EXPECT_EQ(tile->GetItemAt(0)->GetPos(), r) << "the card does not fill its tile";
    EXPECT_EQ(ui::headless::GetPixel(f->GetHWND(), r.left + w / 2, r.bottom - 1), 0xFFE6E9F2u);
    auto* video = tile->getVideoView();
    ASSERT_NE(video, nullptr);
    // The video area is the card above its 24-pixel title bar.
    EXPECT_EQ(video->GetPos().GetHeight(), h - 24);
    EXPECT_EQ(video->GetRotation(), orientation);
  }
}

}  // namespace

// The walk's account had no groups of its own and the tree showed none of its phones: the service
// lists the default group for every account, and the phones show under it.
TEST(Tree, AnAccountWithOnlyTheDefaultGroupShowsItsPhonesUnderIt) {
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));  // the face's own groups
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 2));
    auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
    ASSERT_NE(tree, nullptr);
    ui::TreeNode* root = tree->GetRootNode();
    ASSERT_TRUE(WaitUntil([root] { return root->GetChildNodeCount() > 0; }));
    ASSERT_EQ(root->GetChildNodeCount(), 1);
    ui::TreeNode* group = root->GetChildNode(0);
    EXPECT_EQ(dynamic_cast<ui::Label*>(group->FindSubControl(L"label_title"))->GetText(), L"默认分组 (0/2)");
    ASSERT_EQ(group->GetChildNodeCount(), 2);
    // Both rows are laid out inside the tree, one under the other.
    ui::headless::Flush(f->GetHWND());
    const ui::UiRect area = tree->GetPos();
    int top = group->GetPos().bottom;
    for (int i = 0; i < 2; ++i) {
      const ui::UiRect r = group->GetChildNode(i)->GetPos();
      EXPECT_EQ(r.top, top);
      EXPECT_EQ(r.GetHeight(), 30);
      EXPECT_LE(r.bottom, area.bottom);
      top = r.bottom;
    }
  });
}

// The walk's main window drew every tile's card 200 pixels tall, the height its layout file gave,
// whatever the zoom row and turn asked for.
TEST(Grid, TilesTakeTheSizeOfTheirZoomRowAndTurn) {
  Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 3));
    ExpectTiles(f, 214, 404, 1);
    // "视图60%": 128 x 252 with a gap of 8, from the first page.
    auto* combo = dynamic_cast<ui::Combo*>(f->FindControl(L"combo_screen_view"));
    ASSERT_NE(combo, nullptr);
    combo->SelectItem(2, true);
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(user_settings().view_scale, 2);
    ExpectTiles(f, 128, 252, 1);
    // Choosing the row already chosen lays nothing out.
    const uint64_t before = f->layoutGeneration_->load();
    combo->SelectItem(2, true);
    kit_test::Pump();
    EXPECT_EQ(f->layoutGeneration_->load(), before);
    // Turned: the landscape row of the same zoom, and the video turns with it.
    Click(f, L"btn_direction");
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(user_settings().view_direction, 0);
    ExpectTiles(f, 228, 152, 0);
    ui::headless::SavePng(f->GetHWND(), ::testing::TempDir() + "grid-60-landscape.png");
    Click(f, L"btn_direction");
    ASSERT_TRUE(Relaid(f));
    ExpectTiles(f, 128, 252, 1);
  });
}
