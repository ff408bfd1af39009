// The main window's preview tiles, device tree and phone windows in real windows (GTK on X11; an
// Xvfb of the test's own when DISPLAY is unset) against the sim over HTTPS, driven with xdotool as
// a person would: the window's own grid and tree after a phone-list load, the window's first click
// on a phone row (selected and previewed), a click on a tile's tick
// box, a click on a group's select-all box, a right click on a tile (the phone menu at the pointer)
// and a double click on a tile's picture (connection refresh, then the window's open step); the
// zoom list and 横屏 laying the grid out again. With
// the sim's stream node: tiles play (the node's picture numbers read back from the screen
// advance), a tile opens its phone's window through the token, the next and previous hot keys walk
// the preview list and turn the grid's page, Esc leaves the main window open, the close hot key
// closes the phone windows; tiling the ticked phones places their windows by the arrangement and
// closes the others; the window that makes eight in high definition asks to lower their quality,
// and yes switches them and arranges every window.
// Screenshots are read at pixels and kept in the build folder for a look.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "controls/class_table.h"
#include "core/main_thread.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "http_client/http_client.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/tile_menu.h"
#include "main_window/tree_items.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_form.h"
#include "phone_session/phone_session_interface.h"
#include "sim/app_face.h"
#include "sim/stream_frame_mark.h"
#include "sim/stream_node.h"
#include "sim/test_ca.h"
#include "swplay/sw_player.h"
#include "main_window/frame_rules.h"
#include "ui/combo.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/tree_view.h"
#include "main_x_util.h"
#include "x_test_util.h"

using namespace main_test;
using namespace x_test;
using namespace main_x;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// Room for the main window beside a column of phone windows.
constexpr const char* kScreen = "2560x1600x24";

// The sim's stream node (wss://) with a small picture at 10 a second, so that a dozen streams play
// at once on a loaded machine; stopped before the process ends.
constexpr int kPictureW = 180, kPictureH = 320;
class NodeEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    sim::StreamNodeBehavior b;
    b.width = kPictureW;
    b.height = kPictureH;
    b.fps = 10;
    b.bitrateKbps = 200;
    b.keyInterval = 10;
    node.SetBehavior(b);
    ASSERT_TRUE(node.Start()) << node.LastError();
    // What the program prepares at its start for the player library and the SDK: logs in the
    // run's folder, wss:// checked against the sim's CA.
    const std::string dir = core_test::CoreEnv::Get()->root();
    SWRuntime::getInstance()->init(1, dir.c_str());
    http_client::SetTlsCaFile(sim::TestCa::Shared()->CaFile().c_str());
    phone_session::ZrLogParam log;
    std::snprintf(log.logPath, sizeof(log.logPath), "%s", dir.c_str());
    phone_session::IPhoneSession::SetLogParam(&log);
    phone_session::IPhoneSession::Prepare(false);
  }
  void TearDown() override { node.Stop(); }
  sim::StreamNode node{true};
};
auto* const g_node = static_cast<NodeEnv*>(::testing::AddGlobalTestEnvironment(new NodeEnv()));

// The real main window (its own grid and tree), the list asked for by the test, no stream started
// (the layout's start and resume are recorded) and no phone window made (the open step recorded).
class XHost : public QuietMainForm {
 public:
  XHost() : QuietMainForm(false, false) {}
  void OpenPadWindow(const OPEN_PAD_PARAM& param, bool) override { opened.push_back(param.instanceCode); }
  void reqDeviceList(int target, bool flag) override {
    ++listRequests;
    MainForm::reqDeviceList(target, flag);
  }
  void rebuildGroupTree(int flag) override {
    MainForm::rebuildGroupTree(flag);
    ++treeBuilds;
  }
  // Every list asked for has gone through to the group-list step's tree (rows clicked before it
  // would be made again under the pointer).
  bool listsSettled() const { return treeBuilds >= listRequests; }
  int listRequests = 0, treeBuilds = 0;
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_TICK_CHANGED) ++tickMessages;
    return MainForm::HandleMessage(msg, w, l);
  }
  std::vector<std::string> opened;
  int tickMessages = 0;
};

bool Ticked(const std::string& code) {
  auto& store = DataManager::GetInstance();
  auto pad = store.findPad(code);
  auto hold = store.lock();
  return pad && pad->listTicked;
}

TEST(MainWindowX, TilesAndTreeDrivenByXdotool) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  ClearStore();
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = i < 2 ? 11 : 12;
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  account_test::ForgetAccounts();
  ResetSettings();
  kit_test::RunOnUi([] {
    RealKit kit;
    CaseEnd end;
    ASSERT_TRUE(kit.native()) << "the kit did not start on X";
    auto* host = new XHost();
    ASSERT_TRUE(host->Create(nullptr, L"MainForm", 0xCE0000, 0));
    const int x0 = 0, y0 = 0;
    ::SetWindowPos(host->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    host->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(host->GetHWND()); }));
    auto& store = DataManager::GetInstance();
    auto* tree = dynamic_cast<ui::TreeView*>(host->FindControl(L"padcode_tree"));
    ASSERT_NE(tree, nullptr);
    ui::Box* grid = host->tileContainer();
    ASSERT_NE(grid, nullptr);

    // The list from the service: two group nodes of two rows each.
    host->reqDeviceList(0, false);
    auto tileOf = [&](const char* code) {
      auto s = store.findSession(code);
      return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
    };
    auto shown = [&] {
      std::string out;
      for (const char* code : {"AC00001", "AC00002", "AC00003", "AC00004"})
        out += tileOf(code) && tileOf(code)->IsVisible() ? '1' : '0';
      return out;
    };
    ASSERT_TRUE(PumpUntil(
        [&] {
          return tree->GetRootNode()->GetChildNodeCount() == 2 && tileOf("AC00004") && !host->IsLoadingVisible() &&
                 host->listsSettled();
        },
        20000))
        << "the list did not reach the tree: " << tree->GetRootNode()->GetChildNodeCount() << " nodes";
    // The groups start folded: the window's first clicks, on their fold arrows, unfold them (the
    // first click in a newly shown window was once lost on a loaded machine).
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(tree->GetRootNode()->GetChildNode(i)->IsExpand()) << "group " << i << " starts unfolded";
      ASSERT_TRUE(Unfold(tree->GetRootNode()->GetChildNode(i), x0, y0)) << "group " << i << " did not unfold";
    }
    // A click on a phone row of the tree selects the row and previews the phone.
    {
      auto* row = tree->GetRootNode()->GetChildNode(1)->GetChildNode(0);
      ASSERT_NE(row, nullptr);
      ASSERT_EQ(wide_to_utf8(row->GetName()), "AC00003");
      ASSERT_TRUE(LaidOut(row)) << "the row was never laid out";
      ASSERT_EQ(Click(At(row, x0, y0)), 0);
      EXPECT_TRUE(PumpUntil([&] { return row->IsSelected() && store.checkedPads() == std::vector<std::string>{"AC00003"}; },
                            10000))
          << "the first click on a row did not select it";
    }
    // A search with nothing typed (a click on its button) shows every phone on the grid: the first
    // page holds as many as fit the window (three at 1280 x 800), in list order.
    ui::Control* search = host->FindControl(L"btn_main_search");
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(Click(At(search, x0, y0)), 0);
    auto firstPage = [&] {
      const int n = std::min(host->perPage, 4);
      return std::string(static_cast<size_t>(n), '1') + std::string(static_cast<size_t>(4 - n), '0');
    };
    ASSERT_TRUE(PumpUntil([&] { return shown() == firstPage() && !host->layoutRunning && !host->IsLoadingVisible(); },
                          20000))
        << "tiles shown: " << shown() << ", a page holds " << host->perPage;
    ASSERT_GE(host->perPage, 3);
    kit_test::PumpFor(300);
    auto* work = dynamic_cast<GroupItem*>(tree->GetRootNode()->GetChildNode(0));
    auto* test = dynamic_cast<GroupItem*>(tree->GetRootNode()->GetChildNode(1));
    ASSERT_TRUE(work && test);
    EXPECT_EQ(work->GetChildNodeCount(), 2);
    EXPECT_EQ(test->GetChildNodeCount(), 2);
    EXPECT_EQ(LabelText(work, L"label_title"), L"工作组 (0/2)");
    EXPECT_EQ(LabelText(test, L"label_title"), L"测试组 (0/2)");

    Shot shot;
    ASSERT_TRUE(shot.Take(ShotPath("main_window_tiles_tree.png")));
    // Drawn, not only laid out: the first row's title and the group's title hold dark text
    // pixels; each tile's title bar holds its phone's name.
    auto* row = dynamic_cast<ui::Box*>(work->GetChildNode(0));
    ASSERT_NE(row, nullptr);
    ui::Control* rowTitle = row->FindSubControl(L"label_title");
    ASSERT_NE(rowTitle, nullptr);
    EXPECT_GT(DarkPixels(shot, rowTitle, x0, y0), 20) << "no text in the first row's title";
    EXPECT_GT(DarkPixels(shot, work->FindSubControl(L"label_title"), x0, y0), 20) << "no text in the group's title";
    for (const char* code : {"AC00001", "AC00003"}) {
      ui::Control* title = tileOf(code)->FindSubControl(L"label_title");
      ASSERT_NE(title, nullptr) << code;
      EXPECT_GT(DarkPixels(shot, title, x0, y0), 20) << "no title drawn on the tile of " << code;
    }

    // A click on the first tile's tick box ticks its phone; the tree's group title follows.
    auto* tick = dynamic_cast<ui::CheckBox*>(tileOf("AC00001")->FindSubControl(L"checkbox_group"));
    ASSERT_NE(tick, nullptr);
    ASSERT_EQ(Click(At(tick, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return host->tickMessages > 0 && Ticked("AC00001"); })) << "no tick";
    EXPECT_FALSE(Ticked("AC00002"));
    EXPECT_TRUE(PumpUntil([&] { return LabelText(work, L"label_title") == L"工作组 (1/2)"; }))
        << wide_to_utf8(LabelText(work, L"label_title"));

    // A click on the second group's select-all box ticks both its phones and their tiles.
    auto* all = dynamic_cast<ui::CheckBox*>(test->FindSubControl(L"checkbox_select"));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(Click(At(all, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return Ticked("AC00003") && Ticked("AC00004"); })) << "the group was not ticked";
    EXPECT_EQ(LabelText(test, L"label_title"), L"测试组 (2/2)");
    EXPECT_TRUE(PumpUntil([&] {
      auto* box = dynamic_cast<ui::CheckBox*>(tileOf("AC00003")->FindSubControl(L"checkbox_group"));
      return box && box->IsSelected();
    })) << "the tile's tick box does not show the group's tick";
    kit_test::PumpFor(200);
    ASSERT_TRUE(shot.Take(ShotPath("main_window_ticked.png")));

    // A right click on the second tile's picture opens the phone menu at the pointer; a click far
    // from it closes it.
    ui::Control* video = tileOf("AC00002")->FindSubControl(L"video_view");
    ASSERT_NE(video, nullptr);
    const POINT menuAt = At(video, x0, y0);
    ASSERT_EQ(Click(menuAt, "3"), 0);
    HWND menu = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
      menu = ::FindWindow(nim_comp::CMenuWnd::kClassName, nullptr);
      return menu && ::IsWindowVisible(menu);
    })) << "no phone menu";
    RECT mr{};
    ::GetWindowRect(menu, &mr);
    EXPECT_EQ(mr.left, menuAt.x);
    EXPECT_EQ(mr.top, menuAt.y);
    kit_test::PumpFor(300);
    ASSERT_TRUE(shot.Take(ShotPath("main_window_tile_menu.png")));
    // An own phone's menu hides the batch rename and the grant cancel: the window ends just below
    // its last shown entry's text (an entry is 30 px), with no empty rows.
    int lowestText = -1;
    for (int y = mr.top; y < mr.bottom; ++y)
      for (int x = mr.left + 4; x < mr.right - 4; ++x) {
        const uint32_t p = shot.At(x, y);
        if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) lowestText = y;
      }
    ASSERT_GT(lowestText, mr.top) << "no entry drawn in the menu";
    EXPECT_LT(mr.bottom - lowestText, 30) << "menu " << (mr.bottom - mr.top) << " px tall, its text ends "
                                          << (mr.bottom - lowestText) << " px above its bottom";
    ASSERT_EQ(Click({x0 + 20, y0 + 780}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !::IsWindow(menu); })) << "the menu stayed open";

    // A double click on the first tile's picture opens its phone after the connection refresh.
    const uint64_t refreshes = Face().Count("/api/app/instance/serverToken");
    ASSERT_EQ(Click(At(tileOf("AC00001")->FindSubControl(L"video_view"), x0, y0), "1", 2), 0);
    ASSERT_TRUE(PumpUntil([&] { return !host->opened.empty(); }, 10000)) << "not opened";
    EXPECT_EQ(host->opened[0], "AC00001");
    EXPECT_GE(Face().Count("/api/app/instance/serverToken"), refreshes + 1);
  });
}


// The group sub-menu of a tile's phone menu, reached the way a hand moves the pointer: from the
// middle of "移动分组" to the right a pixel at a time, over the menu's own margin beside the entry
// and into the sub-menu. It stays open on the way (the margin lies between the entry and the
// sub-menu), the group chosen in it moves the phone, and pointing at another entry of the menu
// closes it.
TEST(MainWindowX, TheGroupSubMenuStaysOpenWhileThePointerCrawlsToIt) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  ClearStore();
  auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
  for (auto& p : phones) p.groupId = 11;
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  account_test::ForgetAccounts();
  ResetSettings();
  kit_test::RunOnUi([] {
    RealKit kit;
    CaseEnd end;
    ASSERT_TRUE(kit.native()) << "the kit did not start on X";
    auto* host = new XHost();
    ASSERT_TRUE(host->Create(nullptr, L"MainForm", 0xCE0000, 0));
    const int x0 = 0, y0 = 0;
    ::SetWindowPos(host->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    host->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(host->GetHWND()); }));
    auto& store = DataManager::GetInstance();
    auto tileOf = [&](const char* code) {
      auto s = store.findSession(code);
      return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
    };
    host->reqDeviceList(0, false);
    ASSERT_TRUE(PumpUntil([&] { return tileOf("AC00002") && !host->IsLoadingVisible() && host->listsSettled(); }, 20000))
        << "the list did not arrive";
    // Every phone on the grid (a search with nothing typed).
    ui::Control* search = host->FindControl(L"btn_main_search");
    ASSERT_NE(search, nullptr);
    ASSERT_EQ(Click(At(search, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return tileOf("AC00001")->IsVisible() && !host->layoutRunning && !host->IsLoadingVisible(); },
                          20000))
        << "the tile was not shown";
    ui::Control* video = tileOf("AC00001")->FindSubControl(L"video_view");
    ASSERT_NE(video, nullptr);
    ASSERT_TRUE(LaidOut(video));
    ASSERT_EQ(Click(At(video, x0, y0), "3"), 0);
    nim_comp::CMenuWnd* menu = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
      for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName))
        if (::IsWindowVisible(w->GetHWND())) menu = dynamic_cast<nim_comp::CMenuWnd*>(w);
      return menu != nullptr;
    })) << "no phone menu";
    ui::Control* entry = menu->FindControl(L"menu_group");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(LaidOut(entry));
    const RECT mr = WindowRect(menu->GetHWND());
    const ui::UiRect er = entry->GetPos();
    const int y = mr.top + (er.top + er.bottom) / 2;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(mr.left + (er.left + er.right) / 2), std::to_string(y)}), 0);
    HWND sub = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (sub = main_window::group_submenu()) && ::IsWindowVisible(sub); }, 5000))
        << "no group sub-menu";
    const RECT sr = WindowRect(sub);
    ASSERT_GT(sr.left, mr.left + er.right) << "the sub-menu does not lie right of the entry";
    // A pixel at a time from inside the entry into the sub-menu.
    for (int x = mr.left + er.right - 3; x <= sr.left + 4; ++x) {
      ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y)}), 0);
      kit_test::PumpFor(20);
      ASSERT_TRUE(::IsWindow(sub)) << "the sub-menu closed with the pointer at x " << x - mr.left
                                   << " of the menu (entry ends at " << er.right << ", sub-menu begins at "
                                   << sr.left - mr.left << ")";
    }
    // 测试组 moves the phone.
    nim_comp::CMenuWnd* groups = main_window::group_submenu_window();
    ASSERT_NE(groups, nullptr);
    ASSERT_EQ(groups->GetMenuList()->GetCount(), 2u);
    const ui::UiRect gr = groups->GetMenuList()->GetItemAt(1)->GetPos();
    const size_t moves = Face().Received("/api/app/group/move/instance").size();
    ASSERT_EQ(Click({sr.left + (gr.left + gr.right) / 2, sr.top + (gr.top + gr.bottom) / 2}), 0);
    ASSERT_TRUE(PumpUntil([&] { return Face().Received("/api/app/group/move/instance").size() > moves; }, 10000))
        << "no move";
    EXPECT_EQ(Face().Received("/api/app/group/move/instance").back().body, R"({"deviceIds":[50001],"id":12})");
    EXPECT_TRUE(PumpUntil([] { return main_window::group_submenu() == nullptr; })) << "the sub-menu stayed";

    // Open again, then the pointer goes from the sub-menu's side of the entry to another entry of
    // the menu: the sub-menu goes.
    ASSERT_EQ(Click(At(video, x0, y0), "3"), 0);
    menu = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
      for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName))
        if (::IsWindowVisible(w->GetHWND())) menu = dynamic_cast<nim_comp::CMenuWnd*>(w);
      return menu != nullptr;
    })) << "no phone menu";
    entry = menu->FindControl(L"menu_group");
    ui::Control* other = menu->FindControl(L"menu_copy");
    ASSERT_TRUE(entry && other && LaidOut(entry) && LaidOut(other));
    const RECT mr2 = WindowRect(menu->GetHWND());
    const ui::UiRect er2 = entry->GetPos();
    const int y2 = mr2.top + (er2.top + er2.bottom) / 2;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(mr2.left + (er2.left + er2.right) / 2), std::to_string(y2)}), 0);
    ASSERT_TRUE(PumpUntil([&] { return (sub = main_window::group_submenu()) && ::IsWindowVisible(sub); }, 5000))
        << "no group sub-menu";
    // Out of the entry on its right, into the menu's margin, then up onto "复制设备号".
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(mr2.left + er2.right), std::to_string(y2)}), 0);
    kit_test::PumpFor(50);
    const ui::UiRect orc = other->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(mr2.left + (orc.left + orc.right) / 2),
                       std::to_string(mr2.top + (orc.top + orc.bottom) / 2)}),
              0);
    EXPECT_TRUE(PumpUntil([] { return main_window::group_submenu() == nullptr; }, 5000))
        << "the sub-menu stayed open beside another entry";
    ASSERT_EQ(Key("Escape"), 0);
    kit_test::PumpFor(100);
  });
}


std::wstring PageLabel(MainForm* host) {
  auto* l = dynamic_cast<ui::Label*>(host->FindControl(L"label_page_code"));
  return l ? l->GetText() : L"";
}

// ---- zoom and turn ----

// 视图60% chosen from the zoom list with the pointer, then 横屏 ticked and cleared: each time every
// shown tile takes the size of the new view, the page holds as many as fit and the page label
// counts them; choosing the row already shown lays nothing out again.
TEST(MainWindowX, ZoomAndTurnLayTheGridOutAgain) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  auto phones = sim::AppFace::MakePhones(12, "127.0.0.1", 1);
  for (auto& p : phones) p.groupId = 11;
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}});
  WithStubMain([](StubHost* host, int x0, int y0) {
    auto& store = DataManager::GetInstance();
    host->reqDeviceList(0, false);
    ASSERT_TRUE(PumpUntil([&] { return store.currentPadCodes().size() == 12 && host->gridReady && !host->IsLoadingVisible(); },
                          20000));
    ASSERT_EQ(Click(At(host->FindControl(L"btn_main_search"), x0, y0)), 0);
    auto settled = [&] { return !host->layoutRunning && !host->IsLoadingVisible(); };
    ASSERT_TRUE(PumpUntil([&] { return store.checkedPads().size() == 12 && settled(); }, 20000));
    auto* combo = dynamic_cast<ui::Combo*>(host->FindControl(L"combo_screen_view"));
    auto* turn = dynamic_cast<ui::CheckBox*>(host->FindControl(L"btn_direction"));
    ASSERT_TRUE(combo && turn);
    auto tileOf = [](const std::string& code) {
      auto s = DataManager::GetInstance().findSession(code);
      return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
    };
    // Every tile of the shown page has the view's size, the others are hidden, and the page label
    // counts the pages of 12 phones.
    auto laidOut = [&](std::string* seen) {
      const UserSettings st = user_settings();
      const main_window::TileSize t = main_window::tile_size(st.view_scale, st.view_direction);
      const auto codes = store.checkedPads();
      int shown = 0;
      std::string text;
      for (size_t i = 0; i < codes.size(); ++i) {
        Item* tile = tileOf(codes[i]);
        if (!tile || !tile->IsVisible()) continue;
        ++shown;
        const ui::UiRect r = tile->GetPos();
        if (r.GetWidth() != t.width || r.GetHeight() != t.height)
          text += codes[i] + " " + std::to_string(r.GetWidth()) + "x" + std::to_string(r.GetHeight()) + " (want " +
                  std::to_string(t.width) + "x" + std::to_string(t.height) + "); ";
      }
      const int pages = (12 + host->perPage - 1) / host->perPage;
      *seen = text + std::to_string(shown) + " shown, " + std::to_string(host->perPage) + " a page, label " +
              wide_to_utf8(PageLabel(host));
      return text.empty() && shown == std::min(12, host->perPage) &&
             PageLabel(host) == L"1/" + std::to_wstring(pages);
    };
    std::string seen;
    ASSERT_TRUE(PumpUntil([&] { return settled() && laidOut(&seen); }, 20000)) << "at 视图100%: " << seen;
    const int perPageFull = host->perPage;

    // The zoom list opens under its box; 视图60% is its third row (30 px rows).
    auto chooseRow = [&](int row) {
      const ui::UiRect r = combo->GetPos();
      if (Click({x0 + (r.left + r.right) / 2, y0 + r.bottom + 1 + 30 * row + 15}) != 0) return false;
      return true;
    };
    ASSERT_EQ(Click(At(combo, x0, y0)), 0);
    kit_test::PumpFor(300);
    ASSERT_TRUE(chooseRow(2));
    ASSERT_TRUE(PumpUntil([&] { return user_settings().view_scale == 2; })) << "视图60% not chosen";
    EXPECT_EQ(combo->GetText(), L"视图60%");
    EXPECT_TRUE(PumpUntil([&] { return settled() && laidOut(&seen); }, 20000)) << "at 视图60%: " << seen;
    EXPECT_GT(host->perPage, perPageFull);
    Shot shot;
    kit_test::PumpFor(200);
    ASSERT_TRUE(shot.Take(ShotPath("main_window_zoom_60.png")));

    // The same row again: no layout.
    const uint64_t generation = host->layoutGeneration_->load();
    ASSERT_EQ(Click(At(combo, x0, y0)), 0);
    kit_test::PumpFor(300);
    ASSERT_TRUE(chooseRow(2));
    kit_test::PumpFor(500);
    EXPECT_EQ(host->layoutGeneration_->load(), generation) << "the row already shown laid the grid out again";

    // 横屏: landscape tiles (wider than tall), then back to portrait.
    ASSERT_EQ(Click(At(turn, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return user_settings().view_direction == 0; })) << "横屏 not ticked";
    EXPECT_TRUE(PumpUntil([&] { return settled() && laidOut(&seen); }, 20000)) << "横屏 at 视图60%: " << seen;
    {
      const main_window::TileSize t = main_window::tile_size(2, 0);
      EXPECT_GT(t.width, t.height);
    }
    kit_test::PumpFor(200);
    ASSERT_TRUE(shot.Take(ShotPath("main_window_turned.png")));
    ASSERT_EQ(Click(At(turn, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return user_settings().view_direction == 1; })) << "横屏 not cleared";
    EXPECT_TRUE(PumpUntil([&] { return settled() && laidOut(&seen); }, 20000)) << "portrait at 视图60%: " << seen;
  });
}

// ---- phone windows from the grid, with the sim's stream node ----

// n phones of the player library's kind on the node, in one group.
std::vector<sim::AppPhone> LivePhones(int n) {
  auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", g_node->node.WsPort());
  for (auto& p : phones) {
    p.kind = 1;
    p.groupId = 11;
  }
  return phones;
}

// The real main window: real streams in its tiles, real phone windows; the list asked for by the
// test.
class LiveHost : public MainForm {
 public:
  LiveHost() : MainForm(false) {
    loadListOnInit_ = false;
    listenHub_ = false;
  }
  void OpenPadWindow(const OPEN_PAD_PARAM& param, bool unrestricted) override {
    MainForm::OpenPadWindow(param, unrestricted);
    ++opens[param.instanceCode];
  }
  std::map<std::string, int> opens;  // open steps run, by phone
};

PadForm* PadWindow(const std::string& code) {
  return dynamic_cast<PadForm*>(nim_comp::WindowsManager::GetInstance()->GetWindow(PadForm::kClassName, utf8_to_wide(code)));
}

// The instance codes of the open phone windows, in code order.
std::set<std::string> PadWindowCodes() {
  std::set<std::string> out;
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(PadForm::kClassName))
    out.insert(wide_to_utf8(w->GetWindowId()));
  return out;
}

// The picture number the screen shows in a video view whose window lies at (x0, y0); -1 when the
// screenshot holds none there.
int FrameOnScreen(Shot& shot, const std::string& path, ui::Control* view, int x0, int y0) {
  if (!shot.Take(path)) return -1;
  const ui::UiRect v = view->GetPos();
  sim::BgraImage image{cairo_image_surface_get_data(shot.s), cairo_image_surface_get_width(shot.s),
                       cairo_image_surface_get_height(shot.s), cairo_image_surface_get_stride(shot.s)};
  return sim::ReadFrameMark(image, x0 + v.left, y0 + v.top, v.GetWidth(), v.GetHeight(), kPictureW, kPictureH);
}

// Waits (screenshots, up to 30 s) until the view shows a picture number other than `other`.
int WaitFrameOnScreen(Shot& shot, const std::string& path, const std::function<ui::Control*()>& view,
                      const std::function<POINT()>& origin, int other = -1) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int seen = -1;
  do {
    ui::Control* v = view();
    if (!v) return -1;
    const POINT o = origin();
    seen = FrameOnScreen(shot, path, v, o.x, o.y);
    if (seen >= 0 && seen != other) return seen;
    kit_test::PumpFor(50);
  } while (std::chrono::steady_clock::now() < end);
  fprintf(stderr, "no picture number other than %d on the screen (last read %d): %s\n", other, seen, path.c_str());
  return -1;
}

// Where the arrangement puts the phone windows, in the list's order (names with their digits,
// ascending): portrait cells of w x h (the last window size with "arrange_by_window_size"),
// `columns` to a row from the work area's top left, each window as wide as its cell less its folded
// side box and as tall as its tool bars and its cell; a row steps down by the tool bars and the
// cell of the window that ended it.
std::vector<std::pair<std::string, RECT>> Arrangement(HWND main, const std::set<std::string>& codes) {
  RECT work{};
  ::GetWorkAreaOfWindow(main, &work);
  const UserSettings st = user_settings();
  const int w = std::max(st.window_width, 238), h = std::max(st.window_height, 392), columns = st.align_columns;
  std::vector<std::string> ordered(codes.begin(), codes.end());
  std::sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
    return std::stoi(a.substr(2)) < std::stoi(b.substr(2));
  });
  std::vector<std::pair<std::string, RECT>> out;
  int x = work.left, y = work.top, n = 0;
  for (const std::string& code : ordered) {
    PadForm* form = PadWindow(code);
    if (!form) return {};
    const int bars = form->GetToolBarHeight(), side = form->GetCollapsedToolWidth();
    out.push_back({code, RECT{x, y, x + w - side, y + bars + h}});
    if (++n % columns != 0) {
      x += side == 40 ? w - 40 : w;
    } else {
      x = work.left;
      y += bars + h;
    }
  }
  return out;
}

// Every phone window of `codes` stands where the arrangement puts it (and no other is open).
bool Arranged(HWND main, const std::set<std::string>& codes, std::string* seen) {
  if (PadWindowCodes() != codes) {
    *seen = std::to_string(PadWindowCodes().size()) + " windows open";
    return false;
  }
  const auto want = Arrangement(main, codes);
  if (want.empty()) return false;
  std::string text;
  bool all = true;
  for (const auto& [code, r] : want) {
    const RECT is = WindowRect(PadWindow(code)->GetHWND());
    text += code + " at " + std::to_string(is.left) + "," + std::to_string(is.top) + " " +
            std::to_string(is.right - is.left) + "x" + std::to_string(is.bottom - is.top) + " (want " +
            std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
            std::to_string(r.bottom - r.top) + "); ";
    all = all && is.left == r.left && is.top == r.top && is.right == r.right && is.bottom == r.bottom;
  }
  *seen = text;
  return all;
}

// Runs body with the real main window shown at the screen's right edge (phone windows arranged
// from the left stay clear of it), the kit on GTK, the network and timer threads running; the
// phones' streams are stopped and every window closed afterwards (CaseEnd).
void WithLiveMain(const std::function<void(LiveHost*, int x0, int y0)>& body) {
  kit_test::RunOnUi([&] {
    RealKit kit(create_program_control);
    CaseEnd end;
    ASSERT_TRUE(kit.native()) << "the kit did not start on X";
    auto* host = new LiveHost();
    ASSERT_TRUE(host->Create(nullptr, L"MainForm", 0xCE0000, 0));
    const int x0 = std::max(0, ::GetSystemMetrics(SM_CXSCREEN) - 1280), y0 = 0;
    ::SetWindowPos(host->GetHWND(), nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    host->ShowWindow(true, true);
    ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(host->GetHWND()); }));
    body(host, x0, y0);
  });
}

// The list loaded, then 搜索 clicked with nothing typed: every phone previewed, the first page shown.
void LoadAndPreviewAll(LiveHost* host, int x0, int y0, int phones) {
  auto& store = DataManager::GetInstance();
  host->reqDeviceList(0, false);
  ASSERT_TRUE(PumpUntil([&] {
    return static_cast<int>(store.currentPadCodes().size()) == phones && host->gridReady && !host->IsLoadingVisible();
  }, 20000)) << "the list did not reach the grid";
  ASSERT_EQ(Click(At(host->FindControl(L"btn_main_search"), x0, y0)), 0);
  ASSERT_TRUE(PumpUntil([&] {
    return static_cast<int>(store.checkedPads().size()) == phones && !host->layoutRunning && !host->IsLoadingVisible();
  }, 20000)) << "not every phone previewed";
}

Item* TileOf(const std::string& code) {
  auto s = DataManager::GetInstance().findSession(code);
  return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
}

// A click on a tile's tick box, once the tile is shown; whether the phone is then ticked.
bool TickTile(const std::string& code, int x0, int y0) {
  Item* tile = TileOf(code);
  if (!tile || !PumpUntil([&] { return tile->IsVisible(); }, 10000)) return false;
  kit_test::PumpFor(100);
  if (Click(At(tile->FindSubControl(L"checkbox_group"), x0, y0)) != 0) return false;
  return PumpUntil([&] { return Ticked(code); });
}

int LevelOf(const std::string& code) {
  auto s = DataManager::GetInstance().findSession(code);
  return s ? s->getVideoLevel() : -1;
}

// Long names in the tree, as a person sees them: a phone's name is cut before its time left, which
// stays whole inside the row; a group's long name is cut before its counts, which stay in sight.
TEST(MainWindowX, LongNamesLeaveTheTimeLeftAndTheCountsInSight) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
  phones[0].instanceName = "这是一台名字非常非常非常长的云手机用来看看时间还在不在";
  phones[1].instanceName = "an-extremely-long-phone-name-with-no-break-in-it-0001";
  for (auto& p : phones) {
    p.groupId = 11;
    p.expireSeconds = 20 * 86400 + 5 * 3600;
  }
  Face().SetPhones(phones);
  Face().SetGroups({{11, "一个名字非常非常非常非常长的分组用来看计数"}});
  WithStubMain([](StubHost* host, int x0, int y0) {
    auto* tree = dynamic_cast<ui::TreeView*>(host->FindControl(L"padcode_tree"));
    ASSERT_NE(tree, nullptr);
    host->reqDeviceList(0, false);
    ASSERT_TRUE(PumpUntil([&] { return tree->GetRootNode()->GetChildNodeCount() == 1 && !host->IsLoadingVisible(); },
                          20000));
    ui::TreeNode* group = tree->GetRootNode()->GetChildNode(0);
    ASSERT_EQ(group->GetChildNodeCount(), 2);
    ASSERT_TRUE(Unfold(group, x0, y0));
    Shot shot;
    const std::string path = ShotPath("tree-long-names.png");
    ASSERT_TRUE(shot.Take(path));
    const ui::UiRect area = tree->GetPos();
    // The group's header: the counts end its title, drawn inside the tree.
    auto* title = dynamic_cast<ui::Label*>(group->FindSubControl(L"label_title"));
    ASSERT_NE(title, nullptr);
    const std::wstring text = title->GetText();
    EXPECT_TRUE(text.size() > 6 && text.substr(text.size() - 6) == L" (0/2)") << wide_to_utf8(text);
    EXPECT_NE(text.find(L"\u2026"), std::wstring::npos) << "the long name was not cut";
    EXPECT_LE(title->GetPos().right, area.right) << "the title runs out of the tree";
    // Its right end (the counts) holds ink.
    const ui::UiRect t = title->GetPos();
    int ink = 0;
    for (int y = t.top; y < t.bottom; ++y)
      for (int x = std::max(t.left, t.right - 30); x < t.right; ++x)
        if (Dark(shot.At(x0 + x, y0 + y))) ++ink;
    EXPECT_GT(ink, 10) << "no counts drawn at the title's end: " << path;
    for (int i = 0; i < 2; ++i) {
      ui::TreeNode* row = group->GetChildNode(i);
      auto* name = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title"));
      auto* left = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_desc"));
      ASSERT_TRUE(name && left);
      const ui::UiRect d = left->GetPos();
      SCOPED_TRACE(wide_to_utf8(name->GetText()));
      // The time left keeps the width its text needs and lies inside the row and the tree.
      EXPECT_EQ(left->GetText(), L"20天5时0分");
      EXPECT_GE(d.GetWidth(), left->EstimateSize({1000, 30}).cx);
      EXPECT_LE(d.right, row->GetPos().right);
      EXPECT_LE(d.right, area.right);
      EXPECT_LE(name->GetPos().right, d.left) << "the name runs over the time left";
      EXPECT_GT(DarkPixels(shot, left, x0, y0), 20) << "the time left is not drawn: " << path;
    }
  });
}

// The flat list ("全部") double-clicked as a person does it: every phone is deselected and
// unticked, the ticked row that was never selected too, and the rows show it.
TEST(MainWindowX, ADoubleClickOnTheFlatListDeselectsAndUnticksEveryPhone) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  Face().SetPhones(sim::AppFace::MakePhones(6, "127.0.0.1", 1));
  WithStubMain([](StubHost* host, int x0, int y0) {
    auto& store = DataManager::GetInstance();
    host->reqDeviceList(0, false);
    ASSERT_TRUE(PumpUntil([&] { return store.currentPadCodes().size() == 6 && host->gridReady && !host->IsLoadingVisible(); },
                          20000));
    ui::Control* flat = host->FindControl(L"opt_ungrouped");
    ASSERT_TRUE(flat && LaidOut(flat));
    ASSERT_EQ(Click(At(flat, x0, y0)), 0);
    auto* list = dynamic_cast<ui::VirtualListBox*>(host->FindControl(L"ungrouped_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(LaidOut(list)) << "the flat list was not shown";
    // The row on screen showing a phone's name.
    auto row = [&](const std::string& name) -> ui::Box* {
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* r = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
        if (r && r->IsVisible() && wide_to_utf8(LabelText(r, L"label_title")) == name) return r;
      }
      return nullptr;
    };
    auto settled = [&] { return !host->layoutRunning && !host->IsLoadingVisible(); };
    ASSERT_TRUE(PumpUntil([&] { return row("云手机6") != nullptr && settled(); }));
    // Row 2 clicked (its phone previewed), row 4's box ticked.
    ui::Box* second = row("云手机2");
    ASSERT_TRUE(LaidOut(second));
    ASSERT_EQ(Click(At(second, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return store.checkedPads() == std::vector<std::string>{"AC00002"} && settled(); }, 20000));
    kit_test::PumpFor(200);
    auto* fourthBox = dynamic_cast<ui::CheckBox*>(row("云手机4")->FindSubControl(L"checkbox_select"));
    ASSERT_NE(fourthBox, nullptr);
    ASSERT_EQ(Click(At(fourthBox, x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return Ticked("AC00004") && settled(); }, 20000));
    kit_test::PumpFor(200);
    auto* total = dynamic_cast<ui::Label*>(host->FindControl(L"label_ticked_total"));
    ASSERT_NE(total, nullptr);
    EXPECT_EQ(total->GetText(), L"勾选：1台");
    // A double click on row 5.
    ASSERT_EQ(Click(At(row("云手机5"), x0, y0), "1", 2), 0);
    auto selected = [&] {
      std::vector<std::string> out;
      for (const auto& code : store.currentPadCodes()) {
        auto pad = store.findPad(code);
        auto hold = store.lock();
        if (pad && pad->listSelected) out.push_back(code);
      }
      return out;
    };
    EXPECT_TRUE(PumpUntil([&] { return !Ticked("AC00004") && selected().empty() && settled(); }, 20000))
        << "after the double click: AC00004 " << (Ticked("AC00004") ? "ticked" : "not ticked") << ", "
        << selected().size() << " phones selected";
    EXPECT_TRUE(store.checkedPads().empty());
    EXPECT_EQ(total->GetText(), L"勾选：0台");
    kit_test::PumpFor(300);
    for (const char* name : {"云手机2", "云手机4", "云手机5"}) {
      ui::Box* r = row(name);
      ASSERT_NE(r, nullptr) << name;
      EXPECT_FALSE(r->IsSelected()) << name;
      auto* box = dynamic_cast<ui::CheckBox*>(r->FindSubControl(L"checkbox_select"));
      ASSERT_NE(box, nullptr) << name;
      EXPECT_FALSE(box->IsSelected()) << name << " still shows its tick";
    }
    Shot shot;
    ASSERT_TRUE(shot.Take(ShotPath("flat-list-after-double-click.png")));
  });
}

}  // namespace

TEST(MainWindowX, TilesPlayAndOpenTheirPhonesWhichTheHotKeysWalkAndClose) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  ClearStore();
  Face().SetPhones(LivePhones(9));
  Face().SetGroups({{11, "工作组"}});
  account_test::ForgetAccounts();
  // Previous and next phone on Ctrl+Alt+P and Ctrl+Alt+N (none by default); the close hot key is
  // Ctrl+Q by default.
  UserSettings st;
  st.key_prev = 0x0600 | 'P';
  st.key_next = 0x0600 | 'N';
  set_user_settings(st);
  WithLiveMain([](LiveHost* host, int x0, int y0) {
    LoadAndPreviewAll(host, x0, y0, 9);
    ASSERT_EQ(host->perPage, 3) << "three tiles a page at 1280 x 800";
    EXPECT_EQ(PageLabel(host), L"1/3");

    // The first page plays: the node's picture numbers advance in a tile.
    Shot shot;
    const std::string tilePath = ShotPath("main_window_tiles_playing.png");
    auto tileView = [] { return TileOf("AC00002") ? TileOf("AC00002")->FindSubControl(L"video_view") : nullptr; };
    auto mainAt = [x0, y0] { return POINT{x0, y0}; };
    const int first = WaitFrameOnScreen(shot, tilePath, tileView, mainAt);
    ASSERT_GE(first, 0) << "no picture in the tile";
    ASSERT_GE(WaitFrameOnScreen(shot, tilePath, tileView, mainAt, first), 0) << "the tile's picture stays at " << first;

    // Esc on the main window leaves it open.
    ASSERT_EQ(Click({x0 + 640, y0 + 24}), 0);
    ASSERT_EQ(Key("Escape"), 0);
    kit_test::PumpFor(500);
    EXPECT_TRUE(::IsWindow(host->GetHWND()) && ::IsWindowVisible(host->GetHWND())) << "Esc closed the main window";

    // A double click on the first tile opens its phone's window through a new token.
    const uint64_t tokens = Face().Count("/api/app/instance/serverToken");
    ASSERT_EQ(Click(At(TileOf("AC00001")->FindSubControl(L"video_view"), x0, y0), "1", 2), 0);
    ASSERT_TRUE(PumpUntil([] { return PadWindow("AC00001") != nullptr; }, 20000)) << "no phone window";
    EXPECT_GT(Face().Count("/api/app/instance/serverToken"), tokens);
    EXPECT_EQ(PadWindowCodes(), std::set<std::string>{"AC00001"});
    auto windowView = [] { return PadWindow("AC00001") ? PadWindow("AC00001")->GetVideoView() : nullptr; };
    auto windowAt = [] {
      const RECT r = WindowRect(PadWindow("AC00001") ? PadWindow("AC00001")->GetHWND() : nullptr);
      return POINT{r.left, r.top};
    };
    const std::string windowPath = ShotPath("main_window_phone_window.png");
    const int shown = WaitFrameOnScreen(shot, windowPath, windowView, windowAt);
    ASSERT_GE(shown, 0) << "no picture in the phone window";
    ASSERT_GE(WaitFrameOnScreen(shot, windowPath, windowView, windowAt, shown), 0) << "the window's picture stays";

    // The next-phone hot key: the next phone of the preview list in its own window, in place of
    // this one; from the page's last phone the grid turns to the next page, and back.
    struct Step {
      const char* keys;
      const char* opened;
      const wchar_t* page;
    } steps[] = {{"ctrl+alt+n", "AC00002", L"1/3"},
                 {"ctrl+alt+n", "AC00003", L"1/3"},
                 {"ctrl+alt+n", "AC00004", L"2/3"},
                 {"ctrl+alt+p", "AC00003", L"1/3"}};
    for (const Step& step : steps) {
      ASSERT_EQ(Key(step.keys), 0);
      EXPECT_TRUE(PumpUntil([&] { return PadWindowCodes() == std::set<std::string>{step.opened}; }, 20000))
          << step.keys << ": " << PadWindowCodes().size() << " windows, not only " << step.opened << "'s";
      EXPECT_TRUE(PumpUntil([&] { return PageLabel(host) == step.page && !host->layoutRunning; }, 20000))
          << step.keys << " to " << step.opened << ": page " << wide_to_utf8(PageLabel(host));
    }
    kit_test::PumpFor(300);
    ASSERT_TRUE(shot.Take(ShotPath("main_window_next_phone.png")));

    // The close hot key closes every phone window and leaves the main window.
    ASSERT_EQ(Key("ctrl+q"), 0);
    EXPECT_TRUE(PumpUntil([] { return PadWindowCodes().empty(); }, 10000)) << "phone windows left open";
    EXPECT_TRUE(::IsWindowVisible(host->GetHWND()));
  });
}

// "Only one window" with "arrange after opening": the second phone's window replaces the first's
// and is arranged alone, in the first cell, though the first window has not gone yet when the
// arrangement runs.
TEST(MainWindowX, OnlyOneWindowArrangesTheNewWindowAloneInTheFirstCell) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  ClearStore();
  Face().SetPhones(LivePhones(3));
  Face().SetGroups({{11, "工作组"}});
  account_test::ForgetAccounts();
  UserSettings st;
  st.only_open_one = true;
  st.auto_align = true;
  set_user_settings(st);
  WithLiveMain([](LiveHost* host, int x0, int y0) {
    LoadAndPreviewAll(host, x0, y0, 3);
    std::string seen;
    ASSERT_EQ(Click(At(TileOf("AC00001")->FindSubControl(L"video_view"), x0, y0), "1", 2), 0);
    ASSERT_TRUE(PumpUntil([&] { return Arranged(host->GetHWND(), {"AC00001"}, &seen); }, 20000))
        << "the first window: " << seen;
    ASSERT_EQ(Click(At(TileOf("AC00002")->FindSubControl(L"video_view"), x0, y0), "1", 2), 0);
    EXPECT_TRUE(PumpUntil([&] { return Arranged(host->GetHWND(), {"AC00002"}, &seen); }, 20000))
        << "the second window: " << seen;
    kit_test::PumpFor(300);
    EXPECT_TRUE(Arranged(host->GetHWND(), {"AC00002"}, &seen)) << seen;
    Shot shot;
    ASSERT_TRUE(shot.Take(ShotPath("main_window_only_one_arranged.png")));
  });
}

TEST(MainWindowX, TilingPlacesTheTickedPhonesAndTheEighthWindowOffersALowerQuality) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  ClearStore();
  Face().SetPhones(LivePhones(9));
  Face().SetGroups({{11, "工作组"}});
  account_test::ForgetAccounts();
  UserSettings st;
  st.quality_level = 0;  // each window's own quality: high definition unless chosen otherwise
  set_user_settings(st);
  ConfigManager::GetInstance().settingsProfile().WriteInt("CONFIG", "NOPROMPT_TEMP_QUALITY", 0);
  WithLiveMain([](LiveHost* host, int x0, int y0) {
    LoadAndPreviewAll(host, x0, y0, 9);
    ASSERT_EQ(host->perPage, 3);
    // A window of a phone that will not be ticked.
    ASSERT_EQ(Click(At(TileOf("AC00003")->FindSubControl(L"video_view"), x0, y0), "1", 2), 0);
    ASSERT_TRUE(PumpUntil([] { return PadWindow("AC00003") != nullptr; }, 20000)) << "no phone window";

    // Two ticked on the first page, the wheel turned towards the person over the grid, one ticked
    // on the second page; 平铺打开.
    ASSERT_TRUE(TickTile("AC00001", x0, y0));
    ASSERT_TRUE(TickTile("AC00002", x0, y0));
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(x0 + At(host->tileContainer(), 0, 0).x),
                       std::to_string(y0 + At(host->tileContainer(), 0, 0).y), "click", "5"}),
              0);
    ASSERT_TRUE(PumpUntil([&] { return PageLabel(host) == L"2/3" && !host->layoutRunning; }, 20000))
        << "the wheel left the grid on " << wide_to_utf8(PageLabel(host));
    ASSERT_TRUE(TickTile("AC00004", x0, y0));
    ASSERT_EQ(Click(At(host->FindControl(L"btn_open_tiling"), x0, y0)), 0);
    std::string seen;
    EXPECT_TRUE(PumpUntil([&] { return Arranged(host->GetHWND(), {"AC00001", "AC00002", "AC00004"}, &seen); }, 30000))
        << "tiling: " << seen;
    kit_test::PumpFor(300);
    Shot shot;
    ASSERT_TRUE(shot.Take(ShotPath("main_window_tiled.png")));

    // Seven ticked and tiled: seven high-definition windows, no question (tiling opens its windows
    // without one).
    ASSERT_TRUE(TickTile("AC00005", x0, y0));
    ASSERT_TRUE(TickTile("AC00006", x0, y0));
    ASSERT_EQ(Click(At(host->FindControl(L"btn_page_next"), x0, y0)), 0);
    ASSERT_TRUE(PumpUntil([&] { return PageLabel(host) == L"3/3" && !host->layoutRunning; }, 20000));
    ASSERT_TRUE(TickTile("AC00007", x0, y0));
    for (const wchar_t* page : {L"2/3", L"1/3"}) {
      ASSERT_EQ(Click(At(host->FindControl(L"btn_page_previous"), x0, y0)), 0);
      ASSERT_TRUE(PumpUntil([&] { return PageLabel(host) == page && !host->layoutRunning; }, 20000));
    }
    ASSERT_TRUE(TickTile("AC00003", x0, y0));
    ASSERT_EQ(Click(At(host->FindControl(L"btn_open_tiling"), x0, y0)), 0);
    const std::set<std::string> seven{"AC00001", "AC00002", "AC00003", "AC00004", "AC00005", "AC00006", "AC00007"};
    EXPECT_TRUE(PumpUntil([&] { return Arranged(host->GetHWND(), seven, &seen); }, 30000)) << "tiling seven: " << seen;
    EXPECT_TRUE(PumpUntil([&] {
      for (const auto& code : seven)
        if (LevelOf(code) != 1 && LevelOf(code) != 2) return false;
      return true;
    }, 30000)) << "not every window plays in high definition";
    EXPECT_TRUE(host->shownMessages().empty()) << "tiling asked about the quality";

    // The eighth window, opened from its tile, makes eight in high definition: the box offers
    // 标清 with the number 8.
    for (const wchar_t* page : {L"2/3", L"3/3"}) {
      ASSERT_EQ(Click(At(host->FindControl(L"btn_page_next"), x0, y0)), 0);
      ASSERT_TRUE(PumpUntil([&] { return PageLabel(host) == page && !host->layoutRunning; }, 20000));
    }
    kit_test::PumpFor(300);
    // A double click: each click on the picture opens the phone, so the window opens and then is
    // brought forward; it asks one question, not one per click.
    ASSERT_EQ(Click(At(TileOf("AC00008")->FindSubControl(L"video_view"), x0, y0), "1", 2), 0);
    HWND box = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
      box = ::FindWindow(L"MsgBox", nullptr);
      return box && ::IsWindowVisible(box);
    }, 20000)) << "no quality question";
    ASSERT_FALSE(host->shownMessages().empty());
    EXPECT_EQ(host->shownMessages().back(), L"打开的高清窗口有8个，为了避免卡顿，是否临时切换到标清？");
    EXPECT_TRUE(PadWindow("AC00008") != nullptr);
    // The question shows whole: its two lines of text, then 是, clicked once the screen shows it
    // in the theme's blue.
    ASSERT_TRUE(WaitMsgBoxDrawn(shot, box, true, false, ShotPath("main_window_quality_question.png")))
        << "the box's 是 is not drawn";
    EXPECT_EQ(TextLinesInMsgBox(shot, box), 2) << "the question's lines as the screen shows them";
    ASSERT_TRUE(AnswerShownMsgBox(box, true)) << "the box stayed after a click on 是";
    // The eight switch to 标清 (level 3) and every window is arranged.
    std::set<std::string> eight = seven;
    eight.insert("AC00008");
    EXPECT_TRUE(PumpUntil([&] {
      for (const auto& code : eight)
        if (LevelOf(code) != 3) return false;
      return true;
    }, 10000)) << "AC00001 plays at level " << LevelOf("AC00001") << ", AC00008 at " << LevelOf("AC00008");
    EXPECT_TRUE(PumpUntil([&] { return Arranged(host->GetHWND(), eight, &seen); }, 30000)) << "after yes: " << seen;
    // By now both clicks' open steps have run (the service answers at once): one question asked.
    EXPECT_EQ(host->shownMessages(), std::vector<std::wstring>{L"打开的高清窗口有8个，为了避免卡顿，是否临时切换到标清？"})
        << host->opens["AC00008"] << " open steps";
    ASSERT_TRUE(shot.Take(ShotPath("main_window_quality_switched.png")));
    // Not remembered: the box's own tick was left clear.
    EXPECT_EQ(ConfigManager::GetInstance().settingsProfile().GetInt("CONFIG", "NOPROMPT_TEMP_QUALITY", 0), 0);
  });
}
