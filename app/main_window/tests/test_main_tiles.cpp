// Preview tiles and tree nodes in a main window on the kit's headless backend: the page a phone's
// state shows, the change page through its states (and a change run against the sim from the
// failure page back to video), the tick box's messages, the flashing countdown on a fake clock,
// the group nodes' titles and partial-tick pictures, and what rows, headers and tiles repaint on a
// refresh.
#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>

#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_request.h"
#include "core/main_thread.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/tree_items.h"
#include "sim/app_face.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/render_context.h"
#include "ui/tree_view.h"
#include "ui/tab_box.h"

using namespace account_test;
using namespace main_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// The main window with the messages its tiles send counted.
class TileHost : public CountingMainForm {
 public:
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_TICK_CHANGED) tickMessages.push_back(static_cast<int>(w));
    if (msg == WM_MAINFORM_REFRESH_VIEW) ++refreshMessages;
    if (msg == WM_MAINFORM_UPDATE_SYNC_TARGETS) ++syncMessages;
    return CountingMainForm::HandleMessage(msg, w, l);
  }
  std::vector<int> tickMessages;
  int refreshMessages = 0, syncMessages = 0;
};

struct TileFixture {
  TileHost* host = nullptr;
  ui::VBox* grid = nullptr;
};

TileFixture OpenHost() {
  static bool views = (register_video_views(), true);
  (void)views;
  TileFixture fx;
  fx.host = new TileHost();
  EXPECT_TRUE(fx.host->Create(nullptr, L"MainForm", 0xCE0000, 0));
  fx.host->ShowWindow(true, false);
  fx.grid = new ui::VBox();
  fx.host->GetRoot()->Add(fx.grid);
  fx.host->setTileContainer(fx.grid);
  return fx;
}

// A tile as the main window makes one: the session object first, then the layout.
Item* AddTile(TileFixture& fx, std::shared_ptr<PadInfo> pad, int mode = 0) {
  auto& store = DataManager::GetInstance();
  auto session = std::make_shared<PadControl>(pad);
  store.setSession(pad->instanceCode, session);
  auto* tile = new Item(pad);
  EXPECT_TRUE(ui::GlobalManager::FillBoxWithCache(tile, L"testApp2/control_item.xml", create_program_control));
  tile->SetDataID(utf8_to_wide(pad->instanceCode));
  tile->resizeTile(198, 352, mode);
  tile->initsubControls();
  fx.grid->Add(tile);
  session->setItem(tile);
  return tile;
}

std::shared_ptr<PadInfo> NewPad(const std::string& code) {
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = code;
  pad->instanceName = "云手机" + code;
  pad->instanceId = "9" + code;
  pad->expireSeconds = 30 * 86400;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.padMap(hold)[code] = pad;
  store.padCodeList(hold).push_back(code);
  store.padCodeSet(hold).insert(code);
  return pad;
}

std::wstring Text(ui::Box* box, const wchar_t* name) {
  auto* l = dynamic_cast<ui::Label*>(box->FindSubControl(name));
  return l ? l->GetText() : L"<none>";
}

bool Shown(ui::Box* box, const wchar_t* name) {
  ui::Control* c = box->FindSubControl(name);
  return c && c->IsVisible();
}

void Finish(TileFixture& fx) {
  auto& store = DataManager::GetInstance();
  for (const auto& code : store.currentPadCodes())
    if (auto s = store.findSession(code)) s->setItem(nullptr);
  ClearStore();
}

TEST(Tile, PagesFollowThePhonesState) {
  ClearStore();
  RunClient([] {
    TileFixture fx = OpenHost();
    auto pad = NewPad("T1");
    Item* tile = AddTile(fx, pad);
    EXPECT_EQ(tile->currentPage(), main_window::kPageVideo);
    auto set = [&](auto fn) {
      {
        auto hold = DataManager::GetInstance().lock();
        fn(*pad);
      }
      tile->updateDeviceInfo();
    };
    set([](PadInfo& p) {
      p.maintenanceStatus = 1;
      p.maintenanceStartTime = "2023-8-5 12:0:0";
      p.maintenanceEndTime = "2023-8-5 13:0:0";
    });
    EXPECT_EQ(tile->currentPage(), main_window::kPageMaintenance);
    EXPECT_EQ(Text(tile, L"label_maintenance_time"), L"2023.08.05 12:00-13:00");
    set([](PadInfo& p) { p.statusText = L"更换型号中..."; });
    EXPECT_EQ(tile->currentPage(), main_window::kPageStatus);
    EXPECT_EQ(Text(tile, L"status_text"), L"更换型号中...");
    EXPECT_FALSE(Shown(tile, L"img_playing"));
    set([](PadInfo& p) { p.overSoldDevice = true; });
    EXPECT_EQ(tile->currentPage(), main_window::kPageFailure);
    set([](PadInfo& p) {
      p.overSoldDevice = false;
      p.statusText.clear();
      p.maintenanceStatus = 0;
    });
    EXPECT_EQ(tile->currentPage(), main_window::kPageVideo);
    // Playing in a window with synchronised control on marks master and others.
    auto session = DataManager::GetInstance().findSession("T1");
    session->setOpenInWindow(true);
    DataManager::GetInstance().setSyncMode(true);
    DataManager::GetInstance().setSyncMasterCode("T1");
    tile->updatePlayingStatus();
    EXPECT_EQ(Text(tile, L"status_text"), L"正在播放\n主控");
    DataManager::GetInstance().setSyncMasterCode("other");
    tile->updatePlayingStatus();
    EXPECT_EQ(Text(tile, L"status_text"), L"正在播放\n非主控");
    DataManager::GetInstance().setSyncMode(false);
    DataManager::GetInstance().setSyncMasterCode("");
    session->setOpenInWindow(false);
    // Modes 4 and 5 never show the playing picture.
    tile->resizeTile(100, 178, 4);
    set([](PadInfo& p) { p.statusText.clear(); });
    session->setOpenInWindow(true);
    tile->updatePlayingStatus();
    EXPECT_FALSE(Shown(tile, L"img_playing"));
    session->setOpenInWindow(false);
    Finish(fx);
  });
}

TEST(Tile, ChangePageStates) {
  ClearStore();
  RunClient([] {
    TileFixture fx = OpenHost();
    auto pad = NewPad("T2");
    Item* tile = AddTile(fx, pad, 2);
    const int pages = 4;
    tile->showChangeDevice(1);
    ASSERT_NE(tile->changePage(), nullptr);
    EXPECT_EQ(tile->currentPage(), pages);
    EXPECT_TRUE(Shown(tile, L"label_change_status1"));
    EXPECT_FALSE(Shown(tile, L"btn_change_ok"));
    EXPECT_EQ(tile->changePage()->FindSubControl(L"img_change_ico")->GetFixedWidth(), 40);
    tile->showChangeDevice(2);
    EXPECT_FALSE(Shown(tile, L"label_change_status1"));
    EXPECT_EQ(Text(tile, L"label_change_result"), L"更换设备成功");
    EXPECT_TRUE(Shown(tile, L"btn_change_ok"));
    tile->showChangeDevice(3);
    EXPECT_EQ(Text(tile, L"label_change_result"), L"更换设备失败");
    auto* result = dynamic_cast<ui::Label*>(tile->FindSubControl(L"label_change_result"));
    EXPECT_EQ(result->GetTextColor(), 0xFFFF015Bu);
    tile->showChangeDevice(0);
    EXPECT_EQ(tile->changePage(), nullptr);
    EXPECT_EQ(tile->currentPage(), main_window::kPageVideo);
    EXPECT_EQ(tile->FindSubControl(L"label_change_result"), nullptr);
    // An unknown state on a new page shows the waiting texts.
    tile->showChangeDevice(9);
    EXPECT_EQ(tile->currentPage(), pages);
    EXPECT_TRUE(Shown(tile, L"label_change_status1"));
    tile->showChangeDevice(0);
    Finish(fx);
  });
}

TEST(Tile, TickBoxSendsItsMessagesAndBandSelectionNone) {
  ClearStore();
  RunClient([] {
    for (bool pull : {false, true}) {
      UserSettings s = user_settings();
      s.pull_stream_mode = pull;
      set_user_settings(s);
      TileFixture fx = OpenHost();
      auto pad = NewPad(pull ? "P1" : "P0");
      Item* tile = AddTile(fx, pad);
      auto* box = dynamic_cast<ui::CheckBox*>(tile->FindSubControl(L"checkbox_group"));
      ASSERT_NE(box, nullptr);
      box->Selected(true, true);
      EXPECT_EQ(fx.host->tickMessages, std::vector<int>{1});
      EXPECT_EQ(fx.host->refreshMessages, 1);
      EXPECT_EQ(fx.host->syncMessages, pull ? 0 : 1);
      {
        auto hold = DataManager::GetInstance().lock();
        EXPECT_TRUE(pad->listTicked);
        pad->listSelected = true;
      }
      box->Selected(false, true);
      EXPECT_EQ(fx.host->tickMessages, (std::vector<int>{1, 1}));  // unticked: the row's selection
      // The grid's band: no message, the title turns blue, the tick follows.
      tile->Select(true, false, true);
      EXPECT_EQ(fx.host->tickMessages.size(), 2u);
      EXPECT_TRUE(box->IsSelected());
      auto* title = dynamic_cast<ui::Label*>(tile->FindSubControl(L"label_title"));
      EXPECT_EQ(title->GetTextColor(), 0xFF2E6FFAu);
      {
        auto hold = DataManager::GetInstance().lock();
        EXPECT_TRUE(pad->listTicked);
      }
      Finish(fx);
      fx.host->Close();
      kit_test::Pump();
    }
    UserSettings s = user_settings();
    s.pull_stream_mode = false;
    set_user_settings(s);
  });
}

TEST(Tile, FlashingLimitsOnAFakeClock) {
  ClearStore();
  RunClient([] {
    Item::SetFlashTimerEnabled(false);
    int64_t now = 1'000'000;
    Item::SetClock([&now] { return now; });
    DataManager::GetInstance().setDeviceListTime(now);
    UserSettings s = user_settings();
    s.expire_flashing = true;
    set_user_settings(s);
    TileFixture fx = OpenHost();
    struct Case {
      int64_t expire;
      bool flashes;
    };
    const Case cases[] = {{259200, true}, {259201, false}, {1, true}, {0, false}, {-5, false}};
    int i = 0;
    for (const auto& c : cases) {
      auto pad = NewPad("F" + std::to_string(i++));
      pad->expireSeconds = c.expire;
      Item* tile = AddTile(fx, pad);
      tile->updateDeviceInfo();
      EXPECT_EQ(tile->isFlashing(), c.flashes) << c.expire;
      EXPECT_EQ(Shown(tile, L"label_expire_time"), c.flashes) << c.expire;
    }
    EXPECT_EQ(Item::FlashingCount(), 2u);
    // The clock moves: the refresh time counts, so a tile past its end stops at the next refresh.
    auto* last = dynamic_cast<Item*>(fx.grid->GetItemAt(2));
    ASSERT_NE(last, nullptr);
    now += 2;
    last->updateDeviceInfo();
    EXPECT_FALSE(last->isFlashing());
    // One shared tick steps every flashing tile. It counts the time gone since the tile started
    // (two seconds: its first tick came late), not the ticks; a tick a minute later changes the
    // text to what is left then.
    auto* first = dynamic_cast<Item*>(fx.grid->GetItemAt(0));
    Item::FlashTickAll();
    EXPECT_EQ(Text(first, L"label_expire_time"), main_window::expiry_text(259198));
    now += 60;
    Item::FlashTickAll();
    EXPECT_EQ(Text(first, L"label_expire_time"), main_window::expiry_text(259138));
    // Hiding a flashing tile stops it; switching the setting off stops the rest.
    first->SetVisible(false);
    EXPECT_FALSE(first->isFlashing());
    EXPECT_EQ(Item::FlashingCount(), 0u);
    auto pad = NewPad("F9");
    pad->expireSeconds = 100;
    Item* again = AddTile(fx, pad);
    again->updateDeviceInfo();
    EXPECT_TRUE(again->isFlashing());
    s.expire_flashing = false;
    set_user_settings(s);
    again->updateDeviceInfo();
    EXPECT_FALSE(again->isFlashing());
    Item::SetClock(nullptr);
    Item::SetFlashTimerEnabled(true);
    Finish(fx);
  });
}

TEST(GroupNodes, TitlesAndPartialPictures) {
  ClearStore();
  RunClient([] {
    TileFixture fx = OpenHost();
    auto* tree = new ui::TreeView();
    tree->SetFixedHeight(200);
    fx.host->GetRoot()->AddAt(tree, 0);
    auto group = std::make_shared<GroupInfo>();
    group->id = 7;
    group->groupName = "产品";
    group->extra1 = "VIP";
    group->extra2 = "A10";
    auto* node = new GroupVipItem(group);
    ASSERT_TRUE(ui::GlobalManager::FillBoxWithCache(node, L"testApp2/group_item.xml"));
    tree->GetRootNode()->AddChildNode(node);
    node->initControls();
    std::vector<std::shared_ptr<PadInfo>> pads;
    for (const char* code : {"V1", "V2"}) {
      auto pad = NewPad(code);
      pad->vipCode = "VIP";
      pad->deviceVersionCode = "A10";
      auto* row = new DeviceVipItem();
      ASSERT_TRUE(ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml"));
      row->SetName(utf8_to_wide(code));
      node->AddChildNode(row);
      row->initControls(pad);
      pads.push_back(pad);
    }
    auto* box = dynamic_cast<ui::CheckBox*>(node->FindSubControl(L"checkbox_select"));
    ASSERT_NE(box, nullptr);
    // A selected row or node of this tree looks as it did unselected: only the boxes say what counts.
    {
      const HWND h = fx.host->GetHWND();
      ui::headless::Flush(h);
      ui::TreeNode* rows[2] = {node->GetChildNode(0), node->GetChildNode(1)};
      auto spot = [](ui::Control* c) {
        const ui::UiRect r = c->GetPos();
        return std::make_pair(r.left + 8, (r.top + r.bottom) / 2);
      };
      const uint32_t nodeBefore = ui::headless::GetPixel(h, node->GetPos().right - 3, spot(node).second);
      rows[0]->Selected(true, false);
      ui::headless::Flush(h);
      EXPECT_TRUE(rows[0]->IsSelected());
      EXPECT_EQ(ui::headless::GetPixel(h, spot(rows[0]).first, spot(rows[0]).second),
                ui::headless::GetPixel(h, spot(rows[1]).first, spot(rows[1]).second))
          << "a selected row draws a selection background";
      node->Selected(true, false);
      ui::headless::Flush(h);
      EXPECT_TRUE(node->IsSelected());
      EXPECT_EQ(ui::headless::GetPixel(h, node->GetPos().right - 3, spot(node).second), nodeBefore)
          << "a selected node draws a selection background";
      rows[0]->Selected(false, false);
      node->Selected(false, false);
      EXPECT_FALSE(pads[0]->vipTicked) << "selecting is not ticking";
    }
    // Ticking one row: a partial picture and 1 of 2.
    dynamic_cast<ui::CheckBox*>(node->GetChildNode(0)->FindSubControl(L"checkbox_select"))->Selected(true, true);
    EXPECT_EQ(Text(node, L"label_title"), L"产品 (1/2)");
    EXPECT_FALSE(box->IsSelected());
    // Both rows: the box ticks.
    dynamic_cast<ui::CheckBox*>(node->GetChildNode(1)->FindSubControl(L"checkbox_select"))->Selected(true, true);
    EXPECT_EQ(Text(node, L"label_title"), L"产品 (2/2)");
    EXPECT_TRUE(box->IsSelected());
    // Unticking all through the box: 0 and the plain picture; the main tree's ticks stay apart.
    box->Selected(false, true);
    EXPECT_EQ(Text(node, L"label_title"), L"产品 (0/2)");
    {
      auto hold = DataManager::GetInstance().lock();
      EXPECT_FALSE(pads[0]->vipTicked);
      EXPECT_FALSE(pads[0]->renewTicked);
      EXPECT_FALSE(pads[0]->listTicked);
    }
    Finish(fx);
  });
}

namespace {
// A text's width in a label's font, as the kit lays it out.
int Measured(const std::wstring& text, ui::Label* label) {
  auto probe = ui::RenderContext::CreateImage(1, 1);
  return probe->MeasureText(text, label->GetFont(), label->GetTextStyle()).GetWidth();
}
}  // namespace

// A node's title is cut only when it is wider than the room its header leaves it: whole in a tree
// wide enough for it, cut before "…" with the counts whole in a narrower one (shorter still beside
// the expiring count), and whole again once the tree is widened.
TEST(GroupNodes, TitlesAreCutOnlyWhereTheyDoNotFit) {
  ClearStore();
  RunClient([] {
    TileFixture fx = OpenHost();
    const HWND hwnd = fx.host->GetHWND();
    auto* tree = new ui::TreeView();
    tree->SetFixedHeight(200);
    tree->SetFixedWidth(280);
    fx.host->GetRoot()->AddAt(tree, 0);
    auto node = [tree](const std::string& name, int64_t id) {
      auto group = std::make_shared<GroupInfo>();
      group->id = id;
      group->groupName = name;
      auto* n = new GroupItem(group);
      EXPECT_TRUE(ui::GlobalManager::FillBoxWithCache(n, L"testApp2/group_item.xml"));
      tree->GetRootNode()->AddChildNode(n);
      n->initControls();
      n->showHeader(name, 1, 1, 3, 0);
      return n;
    };
    const std::string shortName = "另一渠道 Android 12";
    const std::string longName = "一个非常非常长的分组名称用来看标题在窄树里的截断";
    GroupItem* fits = node(shortName, 1);
    GroupItem* cut = node(longName, 2);
    auto* fitsTitle = dynamic_cast<ui::Label*>(fits->FindSubControl(L"label_title"));
    auto* cutTitle = dynamic_cast<ui::Label*>(cut->FindSubControl(L"label_title"));
    ASSERT_TRUE(fitsTitle && cutTitle);
    ui::headless::Flush(hwnd);
    ASSERT_GT(cutTitle->GetPos().GetWidth(), 0);

    EXPECT_EQ(fitsTitle->GetText(), L"另一渠道 Android 12 (1/3)");
    EXPECT_EQ(fitsTitle->GetToolTipText(), L"");
    // The longest head of the name that fits with "…" and the counts.
    auto expectCut = [&](const char* what) {
      SCOPED_TRACE(what);
      const std::wstring shown = cutTitle->GetText();
      const std::wstring tail = L"\u2026 (1/3)";
      if (shown.size() <= tail.size()) {
        ADD_FAILURE() << "not cut: " << wide_to_utf8(shown);
        return size_t{0};
      }
      EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail);
      const std::wstring head = shown.substr(0, shown.size() - tail.size());
      const std::wstring name = utf8_to_wide(longName);
      EXPECT_EQ(name.substr(0, head.size()), head);
      const int room = cutTitle->GetPos().GetWidth();
      EXPECT_LE(Measured(shown, cutTitle), room);
      EXPECT_GT(Measured(name.substr(0, head.size() + 1) + tail, cutTitle), room);
      EXPECT_EQ(cutTitle->GetToolTipText(), name);
      return static_cast<size_t>(head.size());
    };
    const size_t headAlone = expectCut("beside no expiring count");
    cut->showHeader(longName, 1, 1, 3, 2);
    ui::headless::Flush(hwnd);
    EXPECT_EQ(Text(cut, L"label_desc"), L"即将过期 (2)");
    EXPECT_LT(expectCut("beside the expiring count"), headAlone);
    fits->showHeader(shortName, 1, 1, 3, 2);
    ui::headless::Flush(hwnd);
    EXPECT_NE(fitsTitle->GetText(), L"另一渠道 Android 12 (1/3)") << "wider than its room beside the count";
    EXPECT_LE(Measured(fitsTitle->GetText(), fitsTitle), fitsTitle->GetPos().GetWidth());
    ui::headless::SavePng(hwnd, ::testing::TempDir() + "tree-titles-narrow.png");

    tree->SetFixedWidth(640);
    ui::headless::Flush(hwnd);
    EXPECT_EQ(cutTitle->GetText(), utf8_to_wide(longName) + L" (1/3)");
    EXPECT_EQ(cutTitle->GetToolTipText(), L"");
    EXPECT_EQ(fitsTitle->GetText(), L"另一渠道 Android 12 (1/3)");
    ui::headless::SavePng(hwnd, ::testing::TempDir() + "tree-titles-wide.png");
    Finish(fx);
  });
}

// Rows, group headers and tiles keep what they show: a refresh that changes nothing repaints
// nothing, and each change repaints only the row it belongs to and shows the new values.
TEST(TreeRows, ARefreshRepaintsOnlyWhatChanged) {
  ClearStore();
  RunClient([] {
    TileFixture fx = OpenHost();
    auto* tree = new ui::TreeView();
    tree->SetFixedHeight(200);
    fx.host->GetRoot()->AddAt(tree, 0);
    auto group = std::make_shared<GroupInfo>();
    group->id = 3;
    group->groupName = "工作";
    auto* node = new GroupItem(group);
    ASSERT_TRUE(ui::GlobalManager::FillBoxWithCache(node, L"testApp2/group_item.xml"));
    tree->GetRootNode()->AddChildNode(node);
    node->initControls();
    std::vector<std::shared_ptr<PadInfo>> pads;
    std::vector<DeviceItem*> rows;
    for (const char* code : {"R1", "R2", "R3"}) {
      auto pad = NewPad(code);
      pad->groupId = 3;
      auto* row = new DeviceItem();
      ASSERT_TRUE(ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml"));
      row->SetName(utf8_to_wide(code));
      node->AddChildNode(row);
      row->initControls(pad);
      pads.push_back(pad);
      rows.push_back(row);
    }
    {
      auto hold = DataManager::GetInstance().lock();
      pads[1]->expireSeconds = 86400;  // under three days: red
      pads[2]->isAuthorized = 2;
    }
    for (auto* row : rows) row->updatePadInfo(nullptr);
    node->showHeader("工作", 0, 0, 3, 1);
    const HWND hwnd = fx.host->GetHWND();
    ui::headless::Flush(hwnd);
    auto* desc1 = dynamic_cast<ui::Label*>(rows[1]->FindSubControl(L"label_desc"));
    ASSERT_NE(desc1, nullptr);
    EXPECT_EQ(desc1->GetTextColor(), ui::ParseColor(L"red"));
    EXPECT_EQ(rows[2]->FindSubControl(L"control_authorize_flag")->GetBkImage(), L"pad/authorized_other_flag_small.png");

    // The same state again: nothing to paint.
    auto refreshAll = [&] {
      for (auto* row : rows) row->updatePadInfo(nullptr);
      node->showHeader("工作", 0, 0, 3, 1);
      ui::headless::Flush(hwnd);
      return fx.host->GetLastPaintRects();
    };
    EXPECT_TRUE(refreshAll().empty());

    // Each change: what the row shows then, and the paint stays within that row.
    struct Case {
      const char* what;
      size_t row;
      std::function<void(PadInfo&)> change;
      std::wstring title, desc;
      const wchar_t* colour;
      std::wstring flag;
    };
    const std::vector<Case> cases = {
        {"renamed", 0, [](PadInfo& p) { p.instanceName = "新名字"; }, L"新名字", main_window::remaining_text(30 * 86400),
         L"black", L""},
        {"under three days", 0, [](PadInfo& p) { p.expireSeconds = 2 * 86400; }, L"新名字",
         main_window::remaining_text(2 * 86400), L"red", L""},
        {"back over three days", 1, [](PadInfo& p) { p.expireSeconds = 5 * 86400; }, L"云手机R2",
         main_window::remaining_text(5 * 86400), L"black", L""},
        {"grant taken back", 2, [](PadInfo& p) { p.isAuthorized = 0; }, L"云手机R3",
         main_window::remaining_text(30 * 86400), L"black", L""},
        {"granted to me", 2, [](PadInfo& p) { p.isAuthorized = 1; }, L"云手机R3",
         main_window::remaining_text(30 * 86400), L"black", L"pad/authorized_me_flag_small.png"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      {
        auto hold = DataManager::GetInstance().lock();
        c.change(*pads[c.row]);
      }
      const std::vector<ui::UiRect> painted = refreshAll();
      DeviceItem* row = rows[c.row];
      EXPECT_EQ(Text(row, L"label_title"), c.title);
      EXPECT_EQ(Text(row, L"label_desc"), c.desc);
      EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_desc"))->GetTextColor(), ui::ParseColor(c.colour));
      EXPECT_EQ(row->GetToolTipText(), c.title + L"  " + c.desc);
      EXPECT_EQ(row->FindSubControl(L"control_authorize_flag")->GetBkImage(), c.flag);
      EXPECT_FALSE(painted.empty());
      const ui::UiRect place = row->GetPos();
      for (const ui::UiRect& r : painted)
        EXPECT_TRUE(r.left >= place.left && r.right <= place.right && r.top >= place.top && r.bottom <= place.bottom)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
      EXPECT_TRUE(refreshAll().empty());
    }

    // The header: the same numbers paint nothing; a new count shows.
    node->showHeader("工作", 1, 1, 3, 2);
    EXPECT_EQ(Text(node, L"label_title"), L"工作 (1/3)");
    EXPECT_EQ(Text(node, L"label_desc"), L"即将过期 (2)");
    ui::headless::Flush(hwnd);
    node->showHeader("工作", 1, 1, 3, 2);
    ui::headless::Flush(hwnd);
    EXPECT_TRUE(fx.host->GetLastPaintRects().empty());
    node->showHeader("工作", 0, 0, 3, 0);
    EXPECT_EQ(Text(node, L"label_desc"), L"");

    // A tile on a status page refreshed without a change paints nothing either.
    auto pad = NewPad("T1");
    {
      auto hold = DataManager::GetInstance().lock();
      pad->statusText = L"正在重启";
      pad->isAuthorized = 1;
    }
    Item* tile = AddTile(fx, pad);
    tile->updateDeviceInfo();
    ui::headless::Flush(hwnd);
    EXPECT_EQ(tile->currentPage(), main_window::kPageStatus);
    tile->updateDeviceInfo();
    ui::headless::Flush(hwnd);
    EXPECT_TRUE(fx.host->GetLastPaintRects().empty());
    Finish(fx);
  });
}

// A failed phone is changed from its tile: the failure page, the change under way, its failure
// with "确定", and after the reset the video page again.
TEST(TileAgainstTheService, ChangeRunsFromTheFailurePageBackToVideo) {
  ClearStore();
  auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
  phones[0].overSoldDevice = true;
  Face().SetPhones(phones);
  Face().SetChangeOutcome(sim::AppChangeOutcome::kFailed);
  RunClient([] {
    TileFixture fx = OpenHost();
    auto& store = DataManager::GetInstance();
    auto refresh = [&] { return RefreshList(fx.host); };
    ASSERT_TRUE(refresh());
    auto pad = store.findPad("AC00001");
    ASSERT_TRUE(pad);
    Item* tile = AddTile(fx, pad);
    tile->updateDeviceInfo();
    EXPECT_EQ(tile->currentPage(), main_window::kPageFailure);
    EventCounter changed(EVENT_DEVICE_CHANGED);
    // "立即更换一台", clicked twice before the answer: one change (a second would be refused
    // for the first and shown as a failure).
    auto* change = dynamic_cast<ui::Button*>(tile->FindSubControl(L"btn_changeDevice"));
    ASSERT_NE(change, nullptr);
    const size_t asked = Face().Received("/api/app/instance/change/50001").size();
    change->Activate();
    change->Activate();
    ASSERT_TRUE(WaitUntil([&] { return changed.count == 1; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Received("/api/app/instance/change/50001").size(), asked + 1);
    EXPECT_EQ(changed.count.load(), 1);
    // Clicked again once the service took the change, before the list shows it (the second click
    // of a double click): still the one change.
    EXPECT_EQ(tile->currentPage(), main_window::kPageFailure);
    change->Activate();
    kit_test::PumpFor(300);
    EXPECT_EQ(Face().Received("/api/app/instance/change/50001").size(), asked + 1);
    EXPECT_EQ(changed.count.load(), 1);
    ASSERT_TRUE(refresh());
    tile->updateDeviceInfo();
    EXPECT_EQ(tile->currentPage(), main_window::kPageChange);
    EXPECT_EQ(Text(tile, L"label_change_status1"), L"更换设备中");
    Face().FinishChanges();
    ASSERT_TRUE(refresh());
    tile->updateDeviceInfo();
    EXPECT_EQ(Text(tile, L"label_change_result"), L"更换设备失败");
    EXPECT_TRUE(Shown(tile, L"btn_change_ok"));
    dynamic_cast<ui::Button*>(tile->FindSubControl(L"btn_change_ok"))->Activate();
    ASSERT_TRUE(WaitUntil([&] { return changed.count == 2; }));
    ASSERT_TRUE(refresh());
    tile->updateDeviceInfo();
    EXPECT_EQ(tile->currentPage(), main_window::kPageVideo);
    EXPECT_EQ(tile->changePage(), nullptr);
    // A success the service reports as state 2 shows "更换设备成功" until the reset.
    {
      auto hold = store.lock();
      pad->replaceFlag = 2;
    }
    tile->updateDeviceInfo();
    EXPECT_EQ(Text(tile, L"label_change_result"), L"更换设备成功");
    {
      auto hold = store.lock();
      pad->replaceFlag = 0;
    }
    tile->updateDeviceInfo();
    EXPECT_EQ(tile->currentPage(), main_window::kPageVideo);
    Finish(fx);
  });
}

// A tile's change of its phone whose transfer failed (a connection dropped before the reply, or a
// reply slower than the client waits, which the service carries out after the client gave up) is
// not sent again: the phone a first attempt changed could not be changed by a second, which would
// be refused and shown as a failure. One request, the network error once. A move to a group can
// be asked again and keeps its second attempt.
TEST(TileAgainstTheService, AChangeWhoseTransferFailedIsSentOnceAndAMoveAgain) {
  struct Case {
    const char* what;
    const char* path;
    std::function<void(Item*)> send;
    sim::HttpFault fault;
    long totalSeconds;  // the client's time-out while the case runs
    uint64_t attempts;
  };
  const Case cases[] = {
      {"a change, a dropped connection", "/api/app/instance/change/50001",
       [](Item* t) { dynamic_cast<ui::Button*>(t->FindSubControl(L"btn_changeDevice"))->Activate(); },
       sim::HttpFault{.drop = true}, 50, 1},
      {"a change, a time-out", "/api/app/instance/change/50001",
       [](Item* t) { dynamic_cast<ui::Button*>(t->FindSubControl(L"btn_changeDevice"))->Activate(); },
       sim::HttpFault{.delay_ms = 2500}, 1, 1},
      {"a move to the default group, a dropped connection", "/api/app/group/move/instance",
       [](Item* t) { t->moveToGroup(0); }, sim::HttpFault{.drop = true}, 50, 2},
  };
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearStore();
    auto phones = sim::AppFace::MakePhones(2, "127.0.0.1", 1);
    phones[0].overSoldDevice = true;
    Face().SetPhones(phones);
    RunClient([&c, &server] {
      TileFixture fx = OpenHost();
      ASSERT_TRUE(RefreshList(fx.host));
      auto pad = DataManager::GetInstance().findPad("AC00001");
      ASSERT_TRUE(pad);
      Item* tile = AddTile(fx, pad);
      tile->updateDeviceInfo();
      ASSERT_EQ(tile->currentPage(), main_window::kPageFailure);
      EventCounter shown(EVENT_SHOW_MESSAGE);
      server.SetFault(c.path, c.fault);
      HTTPRequest::setTimeouts(15, c.totalSeconds);
      const uint64_t sent = server.RequestCount(c.path);
      const uint64_t served = Face().Count(c.path);
      c.send(tile);
      ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(c.path) > sent && shown.count > 0; }));
      if (c.totalSeconds < 50) {
        // The service carries the change out after the client gave up (a second attempt would
        // have gone a second before). It counts a request as it takes it, before it changes the
        // phone, so the test waits for the phone.
        ASSERT_TRUE(WaitUntil([&] { return Face().Count(c.path) > served && Face().Phones()[0].replaceFlag == 1; }));
      }
      // Time for a second attempt to be sent and to fail, were one made.
      kit_test::PumpFor(1500);
      HTTPRequest::setTimeouts(15, 50);
      server.ClearFaults();
      EXPECT_EQ(server.RequestCount(c.path) - sent, c.attempts);
      EXPECT_EQ(shown.count.load(), 1) << "one box for the request, after its last attempt";
      CloseMsgBoxes();
      Finish(fx);
    });
    HTTPRequest::setTimeouts(15, 50);
    server.ClearFaults();
  }
}

// The phone windows' setting messages carry the whole 64-bit value: a time in seconds since 1970
// past January 2038 (the reset-line tip's mute time) is stored and read back unchanged.
TEST(MainWindowSettings, IntegersKeepTheirSixtyFourBits) {
  ClearStore();
  RunClient([] {
    const std::string file = core_test::CoreEnv::Get()->root() + "/settings-64.xml";
    unlink(file.c_str());
    ASSERT_TRUE(StorageManager::GetInstance().open(file));
    TileFixture fx = OpenHost();
    HWND main = fx.host->GetHWND();
    auto set = [&](const char* key, int64_t v) {
      ::SendMessage(main, WM_MAINFORM_SET_SETTING_INT, reinterpret_cast<WPARAM>(key), static_cast<LPARAM>(v));
    };
    auto get = [&](const char* key, int64_t def) {
      return static_cast<int64_t>(
          ::SendMessage(main, WM_MAINFORM_GET_SETTING_INT, reinterpret_cast<WPARAM>(key), static_cast<LPARAM>(def)));
    };
    struct Case {
      const char* key;
      int64_t value;
    } cases[] = {
        {"reset_isp_tip_mute_time_42", 4102444800},   // 2100-01-01
        {"reset_isp_tip_mute_time_43", 2147483648},   // one second past the 32-bit end
        {"quality_level_42", 3},
        {"server_line_42", 0},
        {"negative_value", -5},
    };
    for (const Case& c : cases) set(c.key, c.value);
    for (const Case& c : cases) EXPECT_EQ(get(c.key, -1), c.value) << c.key;
    EXPECT_EQ(StorageManager::GetInstance().getString("reset_isp_tip_mute_time_42", ""), "4102444800");
    EXPECT_EQ(get("never_stored", 4102444801), 4102444801);  // the default, also in 64 bits
    EXPECT_EQ(get(nullptr, 7), 7);
    StorageManager::GetInstance().open("");
    Finish(fx);
  });
}

}  // namespace
