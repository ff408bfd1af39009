// The main window's phone page as a person sees it, on the kit's headless backend against the
// stand-in service (HTTPS): the preview grid's tiles at the size of their zoom row and turn, the
// phones of an account that has only its default group, the sort menu clicked, the flat list, and
// a layout refused while delayed input is still being replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_test_env.h"
#include "main_window/frame_rules.h"
#include "main_window/item.h"
#include "main_window/list_clock.h"
#include "main_window/shop_parts.h"
#include "main_window/tile_menu.h"
#include "main_window/tree_items.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "phone_window/sync_event.h"
#include "sim/app_face.h"
#include "ui/clipboard.h"
#include "ui/combo.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/label.h"
#include "ui/list_box.h"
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

// The list loaded through to the grid.
bool Loaded(MainForm* f, size_t phones) {
  f->reqDeviceList(0, false);
  return WaitUntil([f, phones] {
    return DataManager::GetInstance().currentPadCodes().size() == phones && f->gridReady && !f->IsLoadingVisible();
  });
}

// The list loaded through to the grid, then an empty search that previews every phone.
bool LoadedAndPreviewed(MainForm* f, size_t phones) {
  if (!Loaded(f, phones)) return false;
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

// Waits for the layouts a zoom, a turn or a click asked for to end: none running, no loading
// overlay, and no further one begun within a short while (a layout asked for by a posted
// message may begin only after the one before has ended).
bool Relaid(MainForm* f) {
  for (int round = 0; round < 100; ++round) {
    if (!WaitUntil([f] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 20000)) return false;
    const uint64_t generation = f->layoutGeneration_->load();
    WaitUntil([] { return false; }, 60);
    if (f->layoutGeneration_->load() == generation && !f->layoutRunning && !f->IsLoadingVisible()) return true;
  }
  return false;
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
    // The group starts folded; its fold arrow clicked, both rows are laid out inside the tree, one
    // under the other.
    EXPECT_FALSE(group->IsExpand());
    ASSERT_TRUE(Relaid(f));
    Click(f, group->FindSubControl(L"chk_fold"));
    ASSERT_TRUE(group->IsExpand());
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

// Odd data from the service: group-list elements without an id or naming a group twice, phones of
// groups the list does not name. One node per group; the phones of unknown groups show once,
// under the default group, whose box and selection take them with its own.
TEST(Tree, PhonesOfUnknownGroupsShowOnceUnderTheDefaultGroupWhichTicksThem) {
  auto phones = sim::AppFace::MakePhones(5, "127.0.0.1", 1);
  const int64_t groups[] = {3, 999999999999, -7, 0, 3};
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = groups[i];
  Face().SetPhones(phones);
  sim::AppBodyFault raw;
  raw.active = true;
  raw.rawBody = R"({"code":200,"msg":"","data":[{"id":0,"groupName":"默认分组"},{"groupName":"无编号"},)"
                R"({"id":null,"groupName":"空编号"},{"id":3,"groupName":"工作"},{"id":0,"groupName":"又一个默认"},)"
                R"({"id":3,"groupName":"工作二"}]})";
  Face().SetBodyFault("/api/app/group/list", raw);
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 5));
    auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
    ui::TreeNode* root = tree->GetRootNode();
    ASSERT_TRUE(WaitUntil([root] { return root->GetChildNodeCount() > 0; }));
    auto title = [](ui::TreeNode* node) {
      return dynamic_cast<ui::Label*>(node->FindSubControl(L"label_title"))->GetText();
    };
    auto rows = [](ui::TreeNode* node) {
      std::vector<std::string> out;
      for (int i = 0; i < node->GetChildNodeCount(); ++i) out.push_back(wide_to_utf8(node->GetChildNode(i)->GetName()));
      return out;
    };
    ASSERT_EQ(root->GetChildNodeCount(), 2) << "one node per group";
    ui::TreeNode* byDefault = root->GetChildNode(0);
    ui::TreeNode* work = root->GetChildNode(1);
    EXPECT_EQ(title(byDefault), L"默认分组 (0/3)");
    EXPECT_EQ(rows(byDefault), (std::vector<std::string>{"AC00002", "AC00003", "AC00004"}));
    EXPECT_EQ(title(work), L"工作 (0/2)");
    // The default group's box ticks every phone it shows; the other group's stay as they were.
    dynamic_cast<ui::CheckBox*>(byDefault->FindSubControl(L"checkbox_select"))->Selected(true, true);
    auto& store = DataManager::GetInstance();
    auto ticked = [&store] {
      std::vector<std::string> out;
      for (const auto& code : store.currentPadCodes()) {
        auto pad = store.findPad(code);
        auto hold = store.lock();
        if (pad->listTicked) out.push_back(code);
      }
      return out;
    };
    EXPECT_EQ(ticked(), (std::vector<std::string>{"AC00002", "AC00003", "AC00004"}));
    f->refreshGroupTree(1);
    EXPECT_EQ(title(byDefault), L"默认分组 (3/3)");
    dynamic_cast<ui::CheckBox*>(byDefault->FindSubControl(L"checkbox_select"))->Selected(false, true);
    EXPECT_TRUE(ticked().empty());
    // A click on the other group's node selects (previews) its phones; one on the default group's
    // node adds every phone that node shows.
    auto selected = [&store] {
      std::vector<std::string> out;
      for (const auto& code : store.currentPadCodes()) {
        auto pad = store.findPad(code);
        auto hold = store.lock();
        if (pad->listSelected) out.push_back(code);
      }
      return out;
    };
    // (A person clicks once the grid's loading overlay is gone.)
    ASSERT_TRUE(Relaid(f));
    Click(f, work);
    kit_test::Pump();
    EXPECT_EQ(selected(), (std::vector<std::string>{"AC00001", "AC00005"}));
    ASSERT_TRUE(Relaid(f));
    Click(f, byDefault);
    kit_test::Pump();
    EXPECT_EQ(selected(), (std::vector<std::string>{"AC00001", "AC00002", "AC00003", "AC00004", "AC00005"}));
    EXPECT_EQ(store.checkedPads(), selected());
    Face().ClearFaults();
  });
}

// The walk's main window drew every tile's card 200 pixels tall, the height its layout file gave,
// whatever the zoom row and turn asked for.
// A group deleted from its node's menu: the service moves its phones to the default group and the
// client reads the group list again (not the phone list). Until the phones are read again their
// records still name the deleted group, which the list no longer holds: they show under the default
// group, not nowhere.
TEST(Tree, PhonesOfADeletedGroupShowUnderTheDefaultGroupAtOnce) {
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  phones[2].groupId = 13;
  phones[3].groupId = 13;
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}, {13, "待删组"}});
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 4));
    auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
    ASSERT_NE(tree, nullptr);
    ui::TreeNode* root = tree->GetRootNode();
    ASSERT_TRUE(WaitUntil([root] { return root->GetChildNodeCount() == 2; }));
    auto title = [](ui::TreeNode* node) {
      return dynamic_cast<ui::Label*>(node->FindSubControl(L"label_title"))->GetText();
    };
    auto rows = [](ui::TreeNode* node) {
      std::vector<std::string> out;
      for (int i = 0; i < node->GetChildNodeCount(); ++i) out.push_back(wide_to_utf8(node->GetChildNode(i)->GetName()));
      return out;
    };
    EXPECT_EQ(rows(root->GetChildNode(0)), (std::vector<std::string>{"AC00001", "AC00002"}));
    auto* doomed = dynamic_cast<GroupItem*>(root->GetChildNode(1));
    ASSERT_NE(doomed, nullptr);
    EXPECT_EQ(title(doomed), L"待删组 (0/2)");
    // Ticked in the group before it goes: the default group's box counts them afterwards.
    dynamic_cast<ui::CheckBox*>(doomed->FindSubControl(L"checkbox_select"))->Selected(true, true);
    const uint64_t phoneReads = Face().Count("/api/app/instance/list");
    doomed->deleteGroup();
    ASSERT_TRUE(WaitUntil([root] { return root->GetChildNodeCount() == 1; }));
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(Face().Count("/api/app/instance/list"), phoneReads) << "the test wants the records as they were";
    EXPECT_EQ(DataManager::GetInstance().findPad("AC00003")->groupId, 13);
    ui::TreeNode* byDefault = root->GetChildNode(0);
    EXPECT_EQ(rows(byDefault), (std::vector<std::string>{"AC00001", "AC00002", "AC00003", "AC00004"}));
    EXPECT_EQ(title(byDefault), L"默认分组 (2/4)");
    // Its box ticks and unticks them with its own phones.
    auto* box = dynamic_cast<ui::CheckBox*>(byDefault->FindSubControl(L"checkbox_select"));
    for (bool on : {true, false}) {
      box->Selected(on, true);
      for (const char* code : {"AC00001", "AC00002", "AC00003", "AC00004"}) {
        auto pad = DataManager::GetInstance().findPad(code);
        auto hold = DataManager::GetInstance().lock();
        EXPECT_EQ(pad->listTicked, on) << code;
      }
      f->refreshGroupTree(1);
      EXPECT_EQ(title(byDefault), on ? L"默认分组 (4/4)" : L"默认分组 (0/4)");
    }
  });
}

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

namespace {

// Whether c is the control or one of its children.
bool Within(const ui::Control* c, const ui::Control* root) {
  for (; c; c = c->GetParent())
    if (c == root) return true;
  return false;
}

}  // namespace

// The expiry tip over the tile of the phone offered a group renewal: placed and drawn at zoom rows
// 0 and 1; at the other rows it stays transparent, and then takes no click (the tile under it
// does); once a reload offers no renewal it goes.
TEST(Grid, TheExpiryTipTakesNoClickWhileTransparentAndGoesWithTheOffer) {
  auto phones = sim::AppFace::MakePhones(3, "127.0.0.1", 1);
  phones[1].isGroupRenew = true;
  phones[1].expireSeconds = 2 * 86400;  // the tip, not the countdown
  Face().SetPhones(phones);
  WithFrame([&phones](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 3));
    ui::Control* tip = f->FindControl(L"expire_tips");
    ASSERT_NE(tip, nullptr);
    ASSERT_TRUE(WaitUntil([tip] { return tip->IsVisible() && tip->GetAlpha() == 255; }));
    ui::headless::Flush(f->GetHWND());
    const ui::UiRect r = tip->GetPos();
    const ui::UiPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    EXPECT_TRUE(Within(f->FindControl(centre), tip)) << "a drawn tip takes its clicks";

    auto* combo = dynamic_cast<ui::Combo*>(f->FindControl(L"combo_screen_view"));
    ASSERT_NE(combo, nullptr);
    combo->SelectItem(2, true);
    ASSERT_TRUE(Relaid(f));
    ui::headless::Flush(f->GetHWND());
    EXPECT_EQ(tip->GetAlpha(), 0);
    EXPECT_FALSE(Within(f->FindControl(centre), tip)) << "a transparent tip took the click";

    combo->SelectItem(0, true);
    ASSERT_TRUE(Relaid(f));
    ASSERT_TRUE(WaitUntil([tip] { return tip->IsVisible() && tip->GetAlpha() == 255; }));
    // Placed again over the tile where the grid put it this time (a layout under load may differ by
    // a scroll): its clicks are taken where it is drawn.
    ASSERT_TRUE(WaitUntil([f, tip] {
      ui::headless::Flush(f->GetHWND());
      const ui::UiRect now = tip->GetPos();
      return Within(f->FindControl(ui::UiPoint{(now.left + now.right) / 2, (now.top + now.bottom) / 2}), tip);
    })) << "a drawn tip takes its clicks";

    phones[1].isGroupRenew = false;
    Face().SetPhones(phones);
    ASSERT_TRUE(Loaded(f, 3));
    ASSERT_TRUE(Relaid(f));
    EXPECT_FALSE(tip->IsVisible()) << "the tip stayed after the offer went";
  });
}

// The group-renewal countdown a layout opens counts the offer's seconds down from when the list was
// read, on the list's steady clock: two minutes on it take two minutes off, whatever the system's
// time of day says (set back or forward meanwhile, it would have moved the countdown with it).
TEST(Grid, TheRenewalCountdownCountsOnTheSteadyClockFromTheListsReply) {
  auto phones = sim::AppFace::MakePhones(3, "127.0.0.1", 1);
  phones[1].isGroupRenew = true;
  phones[1].expireSeconds = 3600;  // the countdown, not the tip
  phones[1].groupRenewActivityTime = 5000;
  Face().SetPhones(phones);
  static std::atomic<int64_t> clockMs{1'000'000'000};
  main_window::set_list_clock([] { return clockMs.load(); });
  const main_window::ShopParts before = main_window::shop_parts();
  static std::vector<int64_t> shown;  // UI thread
  shown.clear();
  main_window::ShopParts parts = before;
  parts.onMessage = [](MainForm*, UINT msg, WPARAM wparam, LPARAM) -> LRESULT {
    if (msg == WM_MAINFORM_SHOW_COUNTDOWN) shown.push_back(static_cast<int64_t>(wparam));
    return 0;
  };
  main_window::set_shop_parts(parts);
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 3));
    ASSERT_FALSE(shown.empty()) << "the offer's phone was laid out without its countdown";
    EXPECT_EQ(shown.back(), 5000);
    clockMs += 120'000;
    const size_t before = shown.size();
    f->HasDelayTaskHint(-1, 0);
    ASSERT_TRUE(Relaid(f));
    ASSERT_GT(shown.size(), before);
    EXPECT_EQ(shown.back(), 5000 - 120);
  });
  main_window::set_shop_parts(before);
  main_window::set_list_clock(nullptr);
}

namespace {

// The shown tiles' instance codes, left to right and top to bottom on the screen.
std::vector<std::string> ShownCodes(MainForm* f) {
  ui::headless::Flush(f->GetHWND());
  std::vector<Item*> tiles = ShownTiles(f);
  std::sort(tiles.begin(), tiles.end(), [](Item* a, Item* b) {
    const ui::UiRect ra = a->GetPos(), rb = b->GetPos();
    return ra.top != rb.top ? ra.top < rb.top : ra.left < rb.left;
  });
  std::vector<std::string> out;
  for (Item* t : tiles) out.push_back(wide_to_utf8(t->GetName()));
  return out;
}

// The rows of the tree's first group, in order.
std::vector<std::string> TreeRows(MainForm* f) {
  std::vector<std::string> out;
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  if (!tree || tree->GetRootNode()->GetChildNodeCount() == 0) return out;
  ui::TreeNode* group = tree->GetRootNode()->GetChildNode(0);
  for (int i = 0; i < group->GetChildNodeCount(); ++i) out.push_back(wide_to_utf8(group->GetChildNode(i)->GetName()));
  return out;
}

// The sort menu the button opened (listed by the window manager), or null.
nim_comp::CMenuWnd* OpenMenu() {
  auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
  return menus.size() == 1 ? dynamic_cast<nim_comp::CMenuWnd*>(menus[0]) : nullptr;
}

// The entries of the sort menu whose mark is shown.
std::vector<std::wstring> MarkedEntries(nim_comp::CMenuWnd* menu) {
  std::vector<std::wstring> out;
  for (const wchar_t* name : {L"menu_default", L"menu_deivce_name", L"menu_number", L"menu_prefix_number",
                              L"menu_remain_time", L"menu_status"}) {
    auto* entry = dynamic_cast<ui::Box*>(menu->FindControl(name));
    ui::Control* mark = entry ? entry->FindSubControl(L"tick_status") : nullptr;
    if (mark && mark->IsVisible()) out.push_back(name);
  }
  return out;
}

}  // namespace

// The sort button's menu clicked as a person would: the current mode is marked, a chosen entry
// closes the menu, is kept in the settings and orders the tree and the grid; the menu opened again
// marks the new mode.
TEST(SortMenu, AChosenEntryOrdersTheTreeAndTheGridAndIsMarkedNextTime) {
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  const int64_t left[] = {5 * 86400, 3 * 86400, 9 * 86400, 4 * 86400};
  for (size_t i = 0; i < phones.size(); ++i) phones[i].expireSeconds = left[i];
  Face().SetPhones(phones);
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 4));
    ASSERT_TRUE(WaitUntil([f] { return TreeRows(f).size() == 4; }));
    EXPECT_EQ(TreeRows(f), (std::vector<std::string>{"AC00001", "AC00002", "AC00003", "AC00004"}));
    // A page of fewer than four: the sorted list's first ones, in its order.
    const int perPage = f->perPage;
    ASSERT_GE(perPage, 2);
    ASSERT_LT(perPage, 4) << "the page must leave a phone off it";

    // A person clicks once the grid's loading overlay is gone.
    ASSERT_TRUE(Relaid(f));
    Click(f, L"btn_sort");
    nim_comp::CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr) << "no menu window listed";
    EXPECT_EQ(MarkedEntries(menu), std::vector<std::wstring>{L"menu_default"});
    // 剩余时长: the phone with the least time left first.
    ui::Control* entry = menu->FindControl(L"menu_remain_time");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->IsVisible());
    HWND menuWnd = menu->GetHWND();
    Click(menu, entry);
    ASSERT_TRUE(WaitUntil([menuWnd] { return !::IsWindow(menuWnd); })) << "the menu stayed open";
    EXPECT_EQ(user_settings().sort_deivce_tree, 4);
    const std::vector<std::string> byTimeLeft{"AC00002", "AC00004", "AC00001", "AC00003"};
    EXPECT_EQ(TreeRows(f), byTimeLeft);
    EXPECT_EQ(DataManager::GetInstance().checkedPads(), byTimeLeft);
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(ShownCodes(f), std::vector<std::string>(byTimeLeft.begin(), byTimeLeft.begin() + perPage));
    ui::headless::SavePng(f->GetHWND(), ::testing::TempDir() + "grid-sorted-by-time-left.png");

    ASSERT_TRUE(Relaid(f));
    Click(f, L"btn_sort");
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MarkedEntries(menu), std::vector<std::wstring>{L"menu_remain_time"});
    // Escape closes it and changes nothing.
    menuWnd = menu->GetHWND();
    ui::headless::KeyPress(menuWnd, VK_ESCAPE);
    ASSERT_TRUE(WaitUntil([menuWnd] { return !::IsWindow(menuWnd); }));
    EXPECT_EQ(user_settings().sort_deivce_tree, 4);
    EXPECT_EQ(TreeRows(f), byTimeLeft);

    // 默认 again: the service's order back.
    ASSERT_TRUE(Relaid(f));
    Click(f, L"btn_sort");
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    Click(menu, menu->FindControl(L"menu_default"));
    EXPECT_EQ(user_settings().sort_deivce_tree, 0);
    EXPECT_EQ(TreeRows(f), (std::vector<std::string>{"AC00001", "AC00002", "AC00003", "AC00004"}));
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(ShownCodes(f)[0], "AC00001");
  });
}

namespace {

// Three phones whose service order, number order and time-left order all differ.
std::vector<sim::AppPhone> RenewalSortPhones() {
  auto phones = sim::AppFace::MakePhones(3, "127.0.0.1", 1);
  const char* names[] = {"云手机3", "云手机1", "云手机2"};
  const int64_t left[] = {9 * 86400, 7 * 86400, 5 * 86400};
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].instanceName = names[i];
    phones[i].expireSeconds = left[i];
    phones[i].kind = 1;  // one channel: all three are the renewal list's
  }
  return phones;
}
const std::vector<std::string> kServiceOrder{"AC00001", "AC00002", "AC00003"};
const std::vector<std::string> kByNumber{"AC00002", "AC00003", "AC00001"};
const std::vector<std::string> kByTimeLeft{"AC00003", "AC00002", "AC00001"};

std::vector<std::string> ListOrder() { return DataManager::GetInstance().currentPadCodes(); }

// The phone-list load run to its end: the window's grid made again after the reply was read (the
// step that ends every load; the flag is cleared first so that an earlier load cannot answer).
bool Reloaded(MainForm* f) {
  f->gridReady = false;
  f->reqDeviceList(0, false);
  return WaitUntil([f] { return f->gridReady && !f->IsLoadingVisible(); });
}

// The shop's renewal list for the phones' model on screen, its rows' phones read from their names
// as a person reads them, top to bottom.
void ShowRenewList(MainForm* f) {
  f->payMode = 1;
  f->curSupplier = "baidu";
  f->curVipCode = "VIP";
  f->curDeviceVersionCode = "A10";
  f->updateRenewList();
}
std::vector<std::string> RenewListRows(MainForm* f) {
  std::vector<std::string> out;
  auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"renew_list"));
  for (int i = 0; list && i < list->GetCount(); ++i) {
    auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
    auto* name = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_device_title")) : nullptr;
    const std::string shown = name ? wide_to_utf8(name->GetText()) : "";
    // 云手机N is the phone AC0000(4-N) of RenewalSortPhones.
    const char* codes[] = {"", "AC00002", "AC00003", "AC00001"};
    const int n = shown.size() > 9 ? std::atoi(shown.c_str() + 9) : 0;
    out.push_back(n >= 1 && n <= 3 ? codes[n] : "?" + shown);
  }
  return out;
}

// The activation page's renewal tree: its rows' phones, node after node.
std::vector<std::string> RenewTreeRows(MainForm* f) {
  std::vector<std::string> out;
  if (!f->activeTree) return out;
  ui::TreeNode* root = f->activeTree->GetRootNode();
  for (int i = 0; i < root->GetChildNodeCount(); ++i)
    for (int r = 0; r < root->GetChildNode(i)->GetChildNodeCount(); ++r)
      out.push_back(wide_to_utf8(root->GetChildNode(i)->GetChildNode(r)->GetName()));
  return out;
}

// A sort menu entry chosen with the pointer; true once the menu has gone.
bool Choose(const wchar_t* entry) {
  nim_comp::CMenuWnd* menu = OpenMenu();
  if (!menu || !menu->FindControl(entry)) return false;
  HWND menuWnd = menu->GetHWND();
  Click(menu, menu->FindControl(entry));
  return WaitUntil([menuWnd] { return !::IsWindow(menuWnd); });
}

}  // namespace

// The shop's renewal list (sort context 1): opened, it orders the phones in the renewal sort mode
// (首段数字 by default); a reload puts the list back in the service's order, and the list opened
// again sorts it again. An entry chosen from its sort button's menu is kept as the renewal mode
// and draws the list again in it, leaving the phone list's own mode alone; the menu marks it.
TEST(SortMenu, TheRenewalListSortsAfterEachReloadAndRedrawsInItsMenusMode) {
  Face().SetPhones(RenewalSortPhones());
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 3));
    ASSERT_EQ(ListOrder(), kServiceOrder);
    ASSERT_EQ(user_settings().sort_active_tree, 3);
    f->sortForRenewList();
    ShowRenewList(f);
    EXPECT_EQ(RenewListRows(f), kByNumber);
    ASSERT_TRUE(Reloaded(f));
    ASSERT_EQ(ListOrder(), kServiceOrder);
    f->sortForRenewList();
    ShowRenewList(f);
    EXPECT_EQ(RenewListRows(f), kByNumber) << "the renewal list kept the order of the reload";

    f->OpenSortMenu(1);
    nim_comp::CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(Choose(L"menu_remain_time"));
    EXPECT_EQ(user_settings().sort_active_tree, 4);
    EXPECT_EQ(user_settings().sort_deivce_tree, 0);
    EXPECT_EQ(RenewListRows(f), kByTimeLeft) << "the renewal list was not drawn again";
    EXPECT_EQ(f->renewListPads.size(), 3u);
    f->OpenSortMenu(1);
    menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MarkedEntries(menu), std::vector<std::wstring>{L"menu_remain_time"});
    ASSERT_TRUE(Choose(L"menu_number"));
    EXPECT_EQ(RenewListRows(f), kByNumber);
  });
}

// A new order chosen for the renewal list keeps each row's tick as the user left it (not the phone
// list's), and the count, the total and the order's phones follow those ticks.
TEST(SortMenu, TheRenewalListKeepsItsRowsTicksThroughASort) {
  Face().SetPhones(RenewalSortPhones());
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 3));
    for (const auto& code : ListOrder()) {
      auto pad = DataManager::GetInstance().findPad(code);
      auto hold = DataManager::GetInstance().lock();
      pad->listTicked = true;
    }
    PayInfo pkg;
    pkg.packageType = 2;
    pkg.salePrice = pkg.originPrice = 6;
    pkg.saleFen = pkg.originFen = 600;
    pkg.minCount = 1;
    f->payInfoList = {pkg};
    f->payIndex = 0;
    f->tierIndex = 0;
    f->buyCount = 1;
    f->sortForRenewList();
    ShowRenewList(f);
    auto rowBox = [f](const std::string& code) -> ui::CheckBox* {
      auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"renew_list"));
      const std::vector<std::string> rows = RenewListRows(f);
      for (size_t i = 0; list && i < rows.size(); ++i)
        if (rows[i] == code)
          return dynamic_cast<ui::CheckBox*>(
              dynamic_cast<ui::Box*>(list->GetItemAt(i))->FindSubControl(L"chk_device_name"));
      return nullptr;
    };
    auto shownCount = [f] { return TextOf(f, L"label_renew_num"); };
    auto ticked = [f] {
      std::vector<int64_t> ids;
      f->GetRenewCheckedIds(ids);
      return ids.size();
    };
    ASSERT_NE(rowBox("AC00003"), nullptr);
    EXPECT_TRUE(rowBox("AC00003")->IsSelected());
    // The user unticks one row: two phones, ￥12.00.
    rowBox("AC00003")->Selected(false, true);
    EXPECT_EQ(shownCount(), L"续费数量：2 台");
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥12.00");
    ASSERT_EQ(ticked(), 2u);

    f->OpenSortMenu(1);
    ASSERT_TRUE(Choose(L"menu_remain_time"));
    ASSERT_EQ(RenewListRows(f), kByTimeLeft);
    ASSERT_NE(rowBox("AC00003"), nullptr);
    EXPECT_FALSE(rowBox("AC00003")->IsSelected()) << "the sort ticked the row again";
    EXPECT_TRUE(rowBox("AC00001")->IsSelected());
    EXPECT_TRUE(rowBox("AC00002")->IsSelected());
    EXPECT_EQ(ticked(), 2u);
    EXPECT_EQ(shownCount(), L"续费数量：2 台");
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥12.00");

    // Ticked again after the sort: the count and the total follow at once.
    rowBox("AC00003")->Selected(true, true);
    EXPECT_EQ(shownCount(), L"续费数量：3 台");
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥18.00");
    f->OpenSortMenu(1);
    ASSERT_TRUE(Choose(L"menu_number"));
    EXPECT_EQ(RenewListRows(f), kByNumber);
    EXPECT_EQ(ticked(), 3u);
    EXPECT_EQ(shownCount(), L"续费数量：3 台");
  });
}

// The activation page's renewal tree (sort context 2): shown for renewal it orders its rows in the
// renewal sort mode; its sort button's menu orders them again; after a reload the page shown again
// sorts the service's order once more.
TEST(SortMenu, TheRenewalTreeFollowsItsMenuAndSortsAgainAfterAReload) {
  Face().SetPhones(RenewalSortPhones());
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 3));
    ASSERT_NE(f->activeTree, nullptr);
    f->setActiveMode(1);
    EXPECT_EQ(RenewTreeRows(f), kByNumber) << "the tree opens in the renewal mode (首段数字)";
    f->OpenSortMenu(2);
    ASSERT_TRUE(Choose(L"menu_remain_time"));
    EXPECT_EQ(user_settings().sort_active_tree, 4);
    EXPECT_EQ(user_settings().sort_deivce_tree, 0);
    EXPECT_EQ(RenewTreeRows(f), kByTimeLeft);
    EXPECT_EQ(ListOrder(), kByTimeLeft);
    // A reload: the service's order, and the tree shown again sorts it by time left again.
    ASSERT_TRUE(Reloaded(f));
    ASSERT_EQ(ListOrder(), kServiceOrder);
    f->setActiveMode(1);
    EXPECT_EQ(RenewTreeRows(f), kByTimeLeft) << "the tree kept the order of the reload";
    // Its menu opened again marks the mode; 数字序号 orders the tree by number.
    f->OpenSortMenu(2);
    nim_comp::CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(MarkedEntries(menu), std::vector<std::wstring>{L"menu_remain_time"});
    ASSERT_TRUE(Choose(L"menu_number"));
    EXPECT_EQ(user_settings().sort_active_tree, 2);
    EXPECT_EQ(RenewTreeRows(f), kByNumber);
  });
}

// The grid is laid out again when a person ends resizing the window, not when a drag only moved it.
TEST(Grid, AResizeLaysThePageOutAgainAMoveDoesNot) {
  Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 3));
    ASSERT_TRUE(Relaid(f));
    const HWND h = f->GetHWND();
    RECT r{};
    ::GetWindowRect(h, &r);
    const int w = r.right - r.left, height = r.bottom - r.top;
    struct Case {
      const char* what;
      int dx, dy, dw, dh;
      bool laidOut;
    };
    const Case cases[] = {
        {"moved", 40, 30, 0, 0, false},
        {"wider", 0, 0, 120, 0, true},
        {"taller and moved", -20, 10, 0, 80, true},
        {"back to its size", 0, 0, -120, -80, true},
    };
    int cw = w, ch = height;
    for (const auto& c : cases) {
      ::SendMessage(h, WM_ENTERSIZEMOVE, 0, 0);
      ::GetWindowRect(h, &r);
      cw += c.dw;
      ch += c.dh;
      ::MoveWindow(h, r.left + c.dx, r.top + c.dy, cw, ch, TRUE);
      ASSERT_TRUE(Relaid(f)) << c.what;
      const uint64_t before = f->layoutGeneration_->load();
      ::SendMessage(h, WM_EXITSIZEMOVE, 0, 0);
      ASSERT_TRUE(Relaid(f)) << c.what;
      EXPECT_EQ(f->layoutGeneration_->load() > before, c.laidOut) << c.what;
    }
  });
}

// A phone window's previous or next phone turns the grid to the page that shows the phone opened,
// wherever the grid was: a walk from the page's last phone turns it one page, and a walk from a
// phone of another page than the one shown (or from one the preview list does not hold) brings that
// phone's page back, rather than turning the shown page once more.
TEST(Grid, PreviousAndNextShowThePageOfThePhoneOpened) {
  class Walk : public FrameForm {
   public:
    Walk() : FrameForm(false) {}
    // The phones opened, without their windows.
    void OpenPadWindow(const OPEN_PAD_PARAM& request, bool) override { opened.push_back(request.instanceCode); }
    std::vector<std::string> opened;
  };
  Face().SetPhones(sim::AppFace::MakePhones(9, "127.0.0.1", 1));
  ClearStore();
  ResetSettings();
  account_test::RunClient([] {
    SignedIn();
    auto* f = new Walk();
    ASSERT_TRUE(f->Create(nullptr, L"MainForm", 0xCE0000, 0));
    f->ShowWindow(true, false);
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 9));
    const int per = f->perPage;
    ASSERT_GE(per, 2);
    ASSERT_GE(f->pageCount, 3) << "the walk needs three pages";
    const std::vector<std::string> codes = DataManager::GetInstance().checkedPads();
    ASSERT_EQ(codes.size(), 9u);
    struct Case {
      const char* what;
      int shown;         // the page shown before
      std::string from;  // the asking phone
      bool next;
      size_t opens;      // the position opened
    } cases[] = {
        {"next from the first page's last phone", 0, codes[per - 1], true, static_cast<size_t>(per)},
        {"previous from the second page's first phone", 1, codes[per], false, static_cast<size_t>(per - 1)},
        {"next from the first phone while the last page shows", f->pageCount - 1, codes[0], true, 1},
        {"previous from the last phone while the first page shows", 0, codes[8], false, 7},
        {"next from a phone not previewed while the last page shows", f->pageCount - 1, "NOT-LISTED", true, 0},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      f->HasDelayTaskHint(c.shown, 0);
      ASSERT_TRUE(Relaid(f));
      ASSERT_EQ(f->currentPage, c.shown);
      f->opened.clear();
      EXPECT_EQ(f->OpenNeighbourPad(c.from, c.next), 1);
      ASSERT_TRUE(Relaid(f));
      EXPECT_EQ(f->opened, std::vector<std::string>{codes[c.opens]});
      EXPECT_EQ(f->currentPage, f->PageOfIndex(static_cast<int>(c.opens)));
      const std::vector<std::string> shown = ShownCodes(f);
      EXPECT_NE(std::find(shown.begin(), shown.end(), codes[c.opens]), shown.end()) << "the grid does not show it";
    }
    // The next phone has left the phone list (a reload takes it out of the current list and keeps
    // its record; the preview list is recounted only when the group list comes): nothing opens, and
    // the answer 0 keeps the asking phone's window open.
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      store.padCodeSet(hold).erase(codes[1]);
      auto& list = store.padCodeList(hold);
      list.erase(std::remove(list.begin(), list.end(), codes[1]), list.end());
      ASSERT_TRUE(store.padMap(hold).count(codes[1]));
    }
    f->opened.clear();
    EXPECT_EQ(f->OpenNeighbourPad(codes[0], true), 0);
    EXPECT_TRUE(f->opened.empty());
    f->Close();
    kit_test::Pump();
    ClearStore();
  });
}

// A search shows its matches from their first page, also when the user had turned the grid on
// while a layout was still starting its phones: the page change waiting for that layout is the
// search's page then, not the one asked for before the search.
TEST(Grid, ASearchWhileAPageChangeWaitsShowsTheFirstPage) {
  Face().SetPhones(sim::AppFace::MakePhones(9, "127.0.0.1", 1));
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 9));
    ASSERT_GE(f->pageCount, 3) << "the case needs three pages";
    // The phones' starts wait until released: the layout stays under way meanwhile.
    struct Gate {
      std::mutex mutex;
      std::condition_variable cond;
      bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto wait = [gate](PadControl&) {
      std::unique_lock<std::mutex> lock(gate->mutex);
      gate->cond.wait(lock, [&] { return gate->open; });
    };
    f->previewOps.start = wait;
    f->previewOps.resume = wait;
    auto release = [gate] {
      {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
      }
      gate->cond.notify_all();
    };
    // Released also when a check below ends the case early.
    struct Releaser {
      std::function<void()> fn;
      ~Releaser() { fn(); }
    } releaser{release};
    f->HasDelayTaskHint(1, 0);  // the second page: its phones start
    ASSERT_TRUE(f->layoutRunning);
    ASSERT_EQ(f->currentPage, 1);
    f->HasDelayTaskHint(2, 0);  // the next page, asked for while that layout runs
    if (auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"))) edit->SetText(L"");
    f->SearchDevices();
    release();
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(f->currentPage, 0);
    auto* label = dynamic_cast<ui::Label*>(f->FindControl(L"label_page_code"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), L"1/" + std::to_wstring(f->pageCount));
  });
}

// The flat list ("全部"): every phone of the account in list order, one 30-pixel row each, made
// only for the rows on screen; a row's time left in red under three days; clicks on rows preview
// their phones, a row's box ticks its phone, and the tree shows the tick when it is chosen again.
TEST(FlatList, EveryPhoneInListOrderWithItsSelectionAndTick) {
  auto phones = sim::AppFace::MakePhones(60, "127.0.0.1", 1);
  phones[1].expireSeconds = 259199;
  phones[2].expireSeconds = 259200;
  Face().SetPhones(phones);
  WithFrame([phones](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 60));
    auto* list = dynamic_cast<ui::VirtualListBox*>(f->FindControl(L"ungrouped_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->IsVisible()) << "the tree is the page shown first";
    Click(f, L"opt_ungrouped");
    ui::headless::Flush(f->GetHWND());
    ASSERT_TRUE(list->IsVisible());
    EXPECT_EQ(list->GetElementCount(), 60);
    // Rows exist for what the list shows (and a few more), not for all 60.
    EXPECT_GT(list->GetCount(), 0);
    EXPECT_LT(list->GetCount(), 60);
    // The rows on screen, top to bottom, by their titles.
    struct Row {
      ui::Box* box;
      std::string title;
      uint32_t descColour;
    };
    auto shownRows = [f, list] {
      ui::headless::Flush(f->GetHWND());
      std::vector<Row> out;
      const ui::UiRect area = list->GetPos();
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
        if (!row || !row->IsVisible()) continue;
        const ui::UiRect r = row->GetPosWithScrollOffset();
        if (r.bottom <= area.top || r.top >= area.bottom) continue;
        auto* title = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title"));
        auto* desc = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_desc"));
        out.push_back({row, title ? wide_to_utf8(title->GetText()) : "", desc ? desc->GetTextColor() : 0u});
      }
      std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) {
        return a.box->GetPosWithScrollOffset().top < b.box->GetPosWithScrollOffset().top;
      });
      return out;
    };
    auto named = [&](const std::string& title) -> ui::Box* {
      for (const Row& r : shownRows())
        if (r.title == title) return r.box;
      return nullptr;
    };
    std::vector<Row> rows = shownRows();
    ASSERT_GE(rows.size(), 8u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].title, "云手机" + std::to_string(i + 1));
    EXPECT_EQ(rows[1].box->GetPos().top - rows[0].box->GetPos().top, 30);
    EXPECT_EQ(rows[1].descColour, ui::GlobalManager::GetTextColor(L"red"));    // 259199 s left
    EXPECT_EQ(rows[2].descColour, ui::GlobalManager::GetTextColor(L"black"));  // 259200 s left
    // Scrolled to the end, the last row shows the last phone.
    list->EnsureRowVisible(59);
    rows = shownRows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().title, "云手机60");
    EXPECT_EQ(rows[rows.size() - 2].title, "云手机59");
    ui::headless::SavePng(f->GetHWND(), ::testing::TempDir() + "flat-list-end.png");
    list->EnsureRowVisible(0);

    // Nothing previewed yet: clicks on two rows preview their phones.
    EXPECT_TRUE(DataManager::GetInstance().checkedPads().empty());
    // Each preview lays the grid out behind the loading overlay, which takes the clicks made
    // meanwhile as it takes a person's: the next click waits for it to go.
    Click(f, named("云手机4"));
    ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().checkedPads() == std::vector<std::string>{"AC00004"}; }))
        << DataManager::GetInstance().checkedPads().size() << " phones previewed";
    ASSERT_TRUE(Relaid(f));
    Click(f, named("云手机6"));
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(DataManager::GetInstance().checkedPads(), (std::vector<std::string>{"AC00004", "AC00006"}));
    EXPECT_EQ(TextOf(f, L"label_preview_total"), L"预览：2台");
    // Row 8's box ticks its phone: three previewed, one ticked.
    ui::Box* eighth = named("云手机8");
    ASSERT_NE(eighth, nullptr);
    Click(f, eighth->FindSubControl(L"checkbox_select"));
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：1台");
    EXPECT_EQ(DataManager::GetInstance().checkedPads(), (std::vector<std::string>{"AC00004", "AC00006", "AC00008"}));
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(ShownCodes(f), (std::vector<std::string>{"AC00004", "AC00006", "AC00008"}));
    ui::headless::SavePng(f->GetHWND(), ::testing::TempDir() + "flat-list-previewing.png");

    // The tree chosen again shows the tick in its group's count.
    Click(f, L"opt_group_mode");
    auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
    ASSERT_TRUE(WaitUntil([tree] { return tree->GetRootNode()->GetChildNodeCount() == 1; }));
    auto* groupTitle = dynamic_cast<ui::Label*>(tree->GetRootNode()->GetChildNode(0)->FindSubControl(L"label_title"));
    ASSERT_NE(groupTitle, nullptr);
    EXPECT_EQ(groupTitle->GetText(), L"默认分组 (1/60)");

    // Back on the flat list: a row's right-click menu. With a phone ticked its batch rename is on;
    // 复制设备ID copies the row's own phone's id.
    Click(f, L"opt_ungrouped");
    ASSERT_TRUE(Relaid(f));
    ui::Box* second = named("云手机2");
    ASSERT_NE(second, nullptr);
    auto rightClick = [f](ui::Control* row) {
      ui::headless::Flush(f->GetHWND());
      const ui::UiPoint at = Center(row);
      ui::headless::RightClick(f->GetHWND(), at.x, at.y);
      kit_test::Pump();
      return OpenMenu();
    };
    nim_comp::CMenuWnd* menu = rightClick(second);
    ASSERT_NE(menu, nullptr) << "no menu on a right click";
    ASSERT_NE(menu->FindControl(L"menu_batch_rename"), nullptr);
    EXPECT_TRUE(menu->FindControl(L"menu_batch_rename")->IsEnabled());
    ASSERT_NE(menu->FindControl(L"menu_copy"), nullptr);
    HWND menuWnd = menu->GetHWND();
    Click(menu, menu->FindControl(L"menu_copy"));
    ASSERT_TRUE(WaitUntil([menuWnd] { return !::IsWindow(menuWnd); }));
    EXPECT_EQ(ui::Clipboard::GetUTF8Text(), phones[1].instanceId);
    ASSERT_TRUE(Relaid(f));
    // A double click on the list deselects every row and unticks them, the ticked row that was
    // never selected too.
    ui::Box* fifth = named("云手机5");
    ASSERT_NE(fifth, nullptr);
    list->HandleMessageTemplate(ui::kEventMouseDoubleClick);
    kit_test::Pump();
    ASSERT_TRUE(Relaid(f));
    EXPECT_TRUE(DataManager::GetInstance().checkedPads().empty());
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：0台");
    {
      auto pad = DataManager::GetInstance().findPad("AC00008");
      auto hold = DataManager::GetInstance().lock();
      EXPECT_FALSE(pad->listTicked);
      EXPECT_FALSE(pad->listSelected);
    }
    auto* eighthBox = dynamic_cast<ui::CheckBox*>(named("云手机8")->FindSubControl(L"checkbox_select"));
    EXPECT_FALSE(eighthBox->IsSelected()) << "the row still shows its tick";
    // Nothing ticked: the menu's batch rename is off.
    menu = rightClick(named("云手机3"));
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->FindControl(L"menu_batch_rename")->IsEnabled());
    menu->Close();
    kit_test::Pump();
  });
}

// The flat list lines its rows' marks up with the phones' selection after a search and after a
// sort; neither is a tick of the user's: the ticked phones (which every batch command acts on) stay
// those the user ticked, and the counter says so. The list's own selection follows the phones'.
TEST(FlatList, ASearchOrASortTicksNoPhoneTheUserDidNotTick) {
  auto phones = sim::AppFace::MakePhones(6, "127.0.0.1", 1);
  // Less time left the further down the list: the sort by time left turns the list round.
  for (size_t i = 0; i < phones.size(); ++i) phones[i].expireSeconds = static_cast<int64_t>(20 - i) * 86400;
  Face().SetPhones(phones);
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 6));
    auto* list = dynamic_cast<ui::VirtualListBox*>(f->FindControl(L"ungrouped_list"));
    ASSERT_NE(list, nullptr);
    Click(f, L"opt_ungrouped");
    ASSERT_TRUE(Relaid(f));
    auto& store = DataManager::GetInstance();
    auto codesWhere = [&store](bool PadInfo::*flag) {
      std::vector<std::string> out;
      for (const auto& code : store.currentPadCodes()) {
        auto pad = store.findPad(code);
        auto hold = store.lock();
        if (pad && (*pad).*flag) out.push_back(code);
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    // The codes at the list's selected indexes.
    auto marked = [&store, list] {
      const std::vector<std::string> codes = store.currentPadCodes();
      std::vector<std::string> out;
      for (int i : list->GetSelectedIndexes())
        if (static_cast<size_t>(i) < codes.size()) out.push_back(codes[static_cast<size_t>(i)]);
      std::sort(out.begin(), out.end());
      return out;
    };
    const std::vector<std::string> found{"AC00002", "AC00003", "AC00005", "AC00006"};

    // A search with several matches selects them, ticks none.
    auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"));
    ASSERT_NE(edit, nullptr);
    edit->SetText(L"云手机2,云手机3,云手机5,云手机6");
    Click(f, L"btn_main_search");
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(codesWhere(&PadInfo::listSelected), found);
    EXPECT_EQ(codesWhere(&PadInfo::listTicked), std::vector<std::string>{}) << "the search ticked phones";
    EXPECT_EQ(marked(), found);
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：0台");

    // The user ticks one row's box.
    ui::Control* third = nullptr;
    for (int i = 0; i < list->GetCount() && !third; ++i) {
      auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
      auto* title = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title")) : nullptr;
      if (title && title->GetText() == L"云手机3") third = row->FindSubControl(L"checkbox_select");
    }
    ASSERT_NE(third, nullptr);
    Click(f, third);
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(codesWhere(&PadInfo::listTicked), std::vector<std::string>{"AC00003"});
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：1台");

    // Sorted by time left (the list turns round): the same phones selected, the same one ticked.
    Click(f, L"btn_sort");
    nim_comp::CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr);
    HWND menuWnd = menu->GetHWND();
    Click(menu, menu->FindControl(L"menu_remain_time"));
    ASSERT_TRUE(WaitUntil([menuWnd] { return !::IsWindow(menuWnd); }));
    ASSERT_TRUE(Relaid(f));
    ASSERT_EQ(store.currentPadCodes().front(), "AC00006") << "the sort did not turn the list round";
    EXPECT_EQ(codesWhere(&PadInfo::listSelected), found);
    EXPECT_EQ(codesWhere(&PadInfo::listTicked), std::vector<std::string>{"AC00003"}) << "the sort ticked phones";
    EXPECT_EQ(marked(), found);
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：1台");
    // Each row shows its own phone's tick.
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
      if (!row || !row->IsVisible()) continue;
      auto* title = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title"));
      auto* box = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"checkbox_select"));
      ASSERT_TRUE(title && box);
      EXPECT_EQ(box->IsSelected(), title->GetText() == L"云手机3") << wide_to_utf8(title->GetText());
    }
    ui::headless::SavePng(f->GetHWND(), ::testing::TempDir() + "flat-list-sorted-one-ticked.png");
  });
}

// A flat-list row's group sub-menu moves the phone the menu was opened on, even when a reload while
// the menu is open has given the row another phone to show (the list is virtual: its rows are
// filled again with whatever stands at their place).
TEST(FlatList, TheGroupSubMenuMovesThePhoneItsMenuWasOpenedOn) {
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}, {11, "工作组"}});
  WithFrame([phones](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 4));
    auto* list = dynamic_cast<ui::VirtualListBox*>(f->FindControl(L"ungrouped_list"));
    ASSERT_NE(list, nullptr);
    Click(f, L"opt_ungrouped");
    ASSERT_TRUE(Relaid(f));
    // The sub-menu lists the groups the store holds when it opens: the group list comes after the
    // phones.
    ASSERT_TRUE(WaitUntil([] {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      return store.groupList(hold).size() == 2;
    }));
    auto rowShowing = [f, list](const std::wstring& title) -> ui::Box* {
      ui::headless::Flush(f->GetHWND());
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
        auto* label = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title")) : nullptr;
        if (label && row->IsVisible() && label->GetText() == title) return row;
      }
      return nullptr;
    };
    ui::Box* third = rowShowing(L"云手机3");
    ASSERT_NE(third, nullptr);
    const ui::UiPoint at = Center(third);
    ui::headless::RightClick(f->GetHWND(), at.x, at.y);
    kit_test::Pump();
    nim_comp::CMenuWnd* menu = OpenMenu();
    ASSERT_NE(menu, nullptr) << "no menu on a right click";
    ui::Control* groupEntry = menu->FindControl(L"menu_group");
    ASSERT_NE(groupEntry, nullptr);
    const ui::UiRect entryAt = groupEntry->GetPos();
    ui::headless::MouseMove(menu->GetHWND(), (entryAt.left + entryAt.right) / 2, (entryAt.top + entryAt.bottom) / 2);
    kit_test::Pump();
    nim_comp::CMenuWnd* sub = main_window::group_submenu_window();
    ASSERT_NE(sub, nullptr) << "no group sub-menu";
    // The service lists the phones in another order meanwhile, and the list is read again: the
    // row the menu was opened on now shows another phone.
    Face().SetPhones({phones[3], phones[2], phones[1], phones[0]});
    f->reqDeviceList(0, false);
    ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().front() == "AC00004"; }));
    ASSERT_TRUE(Relaid(f));
    ASSERT_TRUE(::IsWindow(sub->GetHWND())) << "the sub-menu closed with the reload";
    // The flat list is filled again from the store on the UI thread once the replies have run
    // through: its rows may still show the old order for a moment.
    ASSERT_TRUE(WaitUntil([&] { return rowShowing(L"云手机2") == third; }))
        << "the row should show another phone now";
    // 工作组 chosen: the phone of the menu moves.
    ui::ListBox* groups = sub->GetMenuList();
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->GetCount(), 2);
    const uint64_t before = Face().Count("/api/app/group/move/instance");
    const ui::UiRect work = groups->GetItemAt(1)->GetPos();
    ui::headless::ButtonDown(sub->GetHWND(), (work.left + work.right) / 2, (work.top + work.bottom) / 2);
    ASSERT_TRUE(WaitUntil([before] { return Face().Count("/api/app/group/move/instance") == before + 1; }));
    EXPECT_EQ(Face().Received("/api/app/group/move/instance").back().body,
              R"({"deviceIds":[)" + std::to_string(phones[2].id) + R"(],"id":11})");
    for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName))
      if (::IsWindow(w->GetHWND())) ::DestroyWindow(w->GetHWND());
    kit_test::Pump();
  });
}

// Ctrl+A in the flat list selects every phone it lists, those below the rows on screen too: each is
// previewed and ticked as the list's own selection of a row does, the counters say so at once, and
// scrolling the rest into view changes nothing more.
TEST(FlatList, CtrlASelectsEveryListedPhoneNotOnlyTheRowsOnScreen) {
  Face().SetPhones(sim::AppFace::MakePhones(60, "127.0.0.1", 1));
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(Loaded(f, 60));
    auto* list = dynamic_cast<ui::VirtualListBox*>(f->FindControl(L"ungrouped_list"));
    ASSERT_NE(list, nullptr);
    Click(f, L"opt_ungrouped");
    ASSERT_TRUE(Relaid(f));
    ASSERT_LT(list->GetCount(), 60) << "the rows on screen must not be every phone's";
    list->SetFocus();
    ui::headless::KeyChord(f->GetHWND(), VK_CONTROL, 'A');
    kit_test::Pump();
    ASSERT_TRUE(Relaid(f));
    auto& store = DataManager::GetInstance();
    auto count = [&store](bool PadInfo::*flag) {
      int n = 0;
      for (const auto& code : store.currentPadCodes()) {
        auto pad = store.findPad(code);
        auto hold = store.lock();
        if (pad && (*pad).*flag) ++n;
      }
      return n;
    };
    EXPECT_EQ(list->GetSelectedIndexes().size(), 60u);
    EXPECT_EQ(count(&PadInfo::listSelected), 60);
    EXPECT_EQ(count(&PadInfo::listTicked), 60);
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：60台");
    EXPECT_EQ(TextOf(f, L"label_preview_total"), L"预览：60台");
    EXPECT_EQ(store.checkedPads().size(), 60u);
    // The rest scrolled into view: the same phones, and the counters still tell the truth.
    list->EnsureRowVisible(59);
    ui::headless::Flush(f->GetHWND());
    kit_test::Pump();
    EXPECT_EQ(count(&PadInfo::listTicked), 60);
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：60台");
  });
}

// A layout asked for while a ticked phone on the page still replays delayed input shows the hint
// and keeps the page as it is; events waiting on a phone that is not ticked hold nothing up; once
// the replay is over the next request lays the page out.
TEST(DelayedSync, ALayoutDuringAReplayShowsTheHintAndKeepsThePage) {
  Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
  WithFrame([](FrameForm* f) {
    QuietStreams(f);
    ASSERT_TRUE(LoadedAndPreviewed(f, 3));
    ExpectTiles(f, 214, 404, 1);
    auto ticked = DataManager::GetInstance().findSession("AC00002");
    auto unticked = DataManager::GetInstance().findSession("AC00003");
    ASSERT_TRUE(ticked && unticked);
    auto* tick = dynamic_cast<ui::CheckBox*>(dynamic_cast<Item*>(ticked->getItem())->FindSubControl(L"checkbox_group"));
    ASSERT_NE(tick, nullptr);
    tick->Selected(true, true);
    ASSERT_TRUE(Relaid(f));
    update_user_settings([](UserSettings& s) {
      s.enable_sync_delay = true;
      s.sync_delay_time = 500;
    });
    SyncEvent touch;
    touch.type = 1;
    touch.pointCount = 1;
    auto* combo = dynamic_cast<ui::Combo*>(f->FindControl(L"combo_screen_view"));
    ASSERT_NE(combo, nullptr);

    unticked->registerDelaySync();
    unticked->addDelaySyncEvents({touch, touch});
    ASSERT_TRUE(unticked->hasDelaySync());
    combo->SelectItem(1, true);
    ASSERT_TRUE(Relaid(f));
    EXPECT_EQ(LastMessage(f), L"");
    ExpectTiles(f, 176, 336, 1);
    unticked->removeDelaySync();

    ticked->registerDelaySync();
    ticked->addDelaySyncEvents({touch, touch});
    ASSERT_TRUE(ticked->hasDelaySync());
    const uint64_t generation = f->layoutGeneration_->load();
    combo->SelectItem(2, true);
    kit_test::Pump();
    EXPECT_EQ(LastMessage(f), L"有延时同步任务未完成，请稍等...");
    EXPECT_EQ(f->layoutGeneration_->load(), generation);
    ASSERT_TRUE(kit_test::AnswerMsgBox(true, true)) << "no hint box";
    ExpectTiles(f, 176, 336, 1);

    // Replayed: the turn lays the page out at the zoom chosen before.
    ticked->removeDelaySync();
    ASSERT_FALSE(ticked->hasDelaySync());
    Click(f, L"btn_direction");
    ASSERT_TRUE(Relaid(f));
    EXPECT_GT(f->layoutGeneration_->load(), generation);
    ExpectTiles(f, 228, 152, 0);
  });
}
