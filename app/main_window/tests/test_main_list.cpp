// The phone list and group list of the main window against the stand-in service (HTTPS): a
// refresh keeps the records, their ticks and selections, and the tree its rows while the groups hold
// the same phones; a phone that left the list loses its
// phone window before its entries; groups move and delete; what a reply must not do.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "core/http_manager.h"
#include "core/http_request.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/list_clock.h"
#include "main_window/tree_items.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "ui/headless.h"

using namespace account_test;
using namespace main_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

std::vector<sim::AppPhone> Phones(int n) {
  auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = i % 2 == 0 ? 11 : 12;
  return phones;
}

// Waits until the refresh (and any the window made itself) ran through to the group tree.
bool Refresh(CountingMainForm* f, int target = 0) { return RefreshList(f, target); }

TEST(MainList, RefreshKeepsRecordsTicksAndSelections) {
  ClearStore();
  Face().SetPhones(Phones(4));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    EXPECT_EQ(store.currentPadCodes().size(), 4u);
    EXPECT_EQ(store.currentGroupIds(), (std::vector<int64_t>{11, 12}));
    auto kept = store.findPad("AC00002");
    ASSERT_TRUE(kept);
    {
      auto hold = store.lock();
      kept->listTicked = true;
      kept->listSelected = true;
    }
    // The service renames the phone; the same record shows the new name and keeps the ticks.
    auto phones = Phones(4);
    phones[1].instanceName = "改名";
    Face().SetPhones(phones);
    ASSERT_TRUE(Refresh(f));
    auto again = store.findPad("AC00002");
    EXPECT_EQ(again.get(), kept.get());
    auto hold = store.lock();
    EXPECT_EQ(again->instanceName, "改名");
    EXPECT_TRUE(again->listTicked);
    EXPECT_TRUE(again->listSelected);
    EXPECT_EQ(f->previewBuilds, 2);
    EXPECT_GE(f->tickSummaries, 2);
    EXPECT_FALSE(f->IsLoadingVisible());
  });
}

// The group list's arrival after each refresh: while the groups hold the same phones in the same
// order, the tree keeps its rows and shows what changed (names, remaining time and its colour,
// grants, group names, counts); a phone moved, gone or re-sorted gives the tree new rows.
// The counting window with its real tree and grid steps.
class TreeForm : public CountingMainForm {
 public:
  void rebuildGroupTree(int fromUser) override {
    CountingMainForm::rebuildGroupTree(fromUser);
    MainForm::rebuildGroupTree(fromUser);
  }
  void refreshGroupTree(int fromUser) override {
    CountingMainForm::refreshGroupTree(fromUser);
    MainForm::refreshGroupTree(fromUser);
  }
  void rebuildPreviewGrid(bool offer) override {
    CountingMainForm::rebuildPreviewGrid(offer);
    MainForm::rebuildPreviewGrid(offer);
  }
};

TEST(MainList, TheTreeKeepsItsRowsWhileTheGroupsHoldTheSamePhones) {
  ClearStore();
  Face().SetPhones(Phones(4));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  RunClient([] {
    auto* f = OpenCountingMain<TreeForm>();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Refresh(f));
    ui::TreeNode* root = f->padcodeTree->GetRootNode();
    // Group node `g`'s rows by code, and the row objects in tree order.
    auto rowsOf = [&] {
      std::vector<std::pair<std::string, ui::TreeNode*>> rows;
      for (int g = 0; g < root->GetChildNodeCount(); ++g)
        for (int r = 0; r < root->GetChildNode(g)->GetChildNodeCount(); ++r) {
          auto* row = dynamic_cast<DeviceItem*>(root->GetChildNode(g)->GetChildNode(r));
          rows.emplace_back(row ? row->code() : "?", root->GetChildNode(g)->GetChildNode(r));
        }
      return rows;
    };
    auto label = [](ui::TreeNode* row, const wchar_t* name) {
      auto* l = dynamic_cast<ui::Label*>(row->FindSubControl(name));
      return l ? l->GetText() : L"<none>";
    };
    // Group 11 holds AC00001 and AC00003, group 12 AC00002 and AC00004 (the default group first).
    const auto before = rowsOf();
    ASSERT_EQ(before.size(), 4u);

    auto phones = Phones(4);
    phones[1].instanceName = "改名";
    phones[2].expireSeconds = 2 * 86400;
    phones[3].grantedTo = "13800000099";
    Face().SetPhones(phones);
    Face().SetGroups({{11, "工作组二"}, {12, "测试组"}});
    ASSERT_TRUE(Refresh(f));
    const auto after = rowsOf();
    EXPECT_EQ(after, before);  // the same row objects, each for the same phone
    auto row = [&](const std::string& code) -> ui::TreeNode* {
      for (auto& [c, r] : after)
        if (c == code) return r;
      return nullptr;
    };
    ASSERT_TRUE(row("AC00002") && row("AC00003") && row("AC00004"));
    EXPECT_EQ(label(row("AC00002"), L"label_title"), L"改名");
    EXPECT_EQ(row("AC00002")->GetToolTipText(), L"改名  " + main_window::remaining_text(30 * 86400));
    EXPECT_EQ(label(row("AC00003"), L"label_desc"), main_window::remaining_text(2 * 86400));
    EXPECT_EQ(dynamic_cast<ui::Label*>(row("AC00003")->FindSubControl(L"label_desc"))->GetTextColor(),
              ui::ParseColor(L"red"));
    EXPECT_EQ(row("AC00004")->FindSubControl(L"control_authorize_flag")->GetBkImage(),
              L"pad/authorized_other_flag_small.png");
    std::vector<std::wstring> headers;
    for (int g = 0; g < root->GetChildNodeCount(); ++g) headers.push_back(label(root->GetChildNode(g), L"label_title"));
    EXPECT_NE(std::find(headers.begin(), headers.end(), L"工作组二 (0/2)"), headers.end());
    std::vector<std::wstring> expiring;
    for (int g = 0; g < root->GetChildNodeCount(); ++g) expiring.push_back(label(root->GetChildNode(g), L"label_desc"));
    EXPECT_NE(std::find(expiring.begin(), expiring.end(), L"即将过期 (1)"), expiring.end());

    // A phone moved to the other group: new rows, the phone under its new group.
    phones[0].groupId = 12;
    Face().SetPhones(phones);
    ASSERT_TRUE(Refresh(f));
    const auto moved = rowsOf();
    ASSERT_EQ(moved.size(), 4u);
    EXPECT_NE(moved, after);
    for (int g = 0; g < root->GetChildNodeCount(); ++g) {
      auto* node = dynamic_cast<GroupItem*>(root->GetChildNode(g));
      ASSERT_NE(node, nullptr);
      for (int r = 0; r < node->GetChildNodeCount(); ++r) {
        auto* device = dynamic_cast<DeviceItem*>(node->GetChildNode(r));
        ASSERT_NE(device, nullptr);
        auto hold = DataManager::GetInstance().lock();
        EXPECT_EQ(device->getPadInfo()->groupId, node->group()->id) << device->code();
      }
      if (node->group()->id == 12) {
        EXPECT_EQ(node->GetChildNodeCount(), 3);
        EXPECT_EQ(label(node, L"label_title"), L"测试组 (0/3)");
      }
    }
    // A phone gone: its row goes.
    phones.pop_back();
    Face().SetPhones(phones);
    ASSERT_TRUE(Refresh(f));
    EXPECT_EQ(rowsOf().size(), 3u);
  });
}

TEST(MainList, RefreshTargetsReachTheirTrees) {
  ClearStore();
  Face().SetPhones(Phones(2));
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f, 1));
    ASSERT_TRUE(Refresh(f, 2));
    ASSERT_TRUE(Refresh(f, 3));
    EXPECT_EQ(f->activeSorts, 1);
    EXPECT_EQ(f->authTrees, 1);
    EXPECT_EQ(f->transferTrees, 1);
    EXPECT_EQ(TextOf(f, L"label_device_total"), L"设备总数：2台");
  });
}

// A phone window stand-in: closes when the main window asks (WM_MAINFORM_REBOOT) and signals the
// phone's window event as the phone window does, noting whether the phone was still listed then.
class FakePadWindow : public ui::WindowImplBase {
 public:
  FakePadWindow(std::string code, std::shared_ptr<WindowEvent> ev) : code_(std::move(code)), ev_(std::move(ev)) {}
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  std::wstring GetWindowClassName() const override { return L"PadForm"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_REBOOT) {
      ++closeAsks;
      // The window needs a while to close, as a real phone window does.
      if (closeAsks == 2) ::PostMessage(GetHWND(), WM_CLOSE, 0, 0);
      return 0;
    }
    return ui::WindowImplBase::HandleMessage(msg, w, l);
  }
  void OnFinalMessage(HWND hwnd) override {
    *recordListedAtClose = DataManager::GetInstance().findPad(code_) != nullptr;
    *sessionAtClose = DataManager::GetInstance().findSession(code_) != nullptr;
    ev_->Set();
    ui::WindowImplBase::OnFinalMessage(hwnd);
  }
  int closeAsks = 0;
  bool* recordListedAtClose = nullptr;
  bool* sessionAtClose = nullptr;

 private:
  std::string code_;
  std::shared_ptr<WindowEvent> ev_;
};

TEST(MainList, VanishedPhoneWindowClosesBeforeItsEntriesGo) {
  ClearStore();
  Face().SetPhones(Phones(3));
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    const std::string code = "AC00003";
    auto pad = store.findPad(code);
    ASSERT_TRUE(pad);
    // The phone has a session object with a tile in the grid and an open phone window.
    auto* grid = new ui::VBox();
    f->GetRoot()->Add(grid);
    f->setTileContainer(grid);
    auto session = std::make_shared<PadControl>(pad);
    store.setSession(code, session);
    auto* tile = new Item(pad);
    grid->Add(tile);
    session->setItem(tile);
    auto ev = std::make_shared<WindowEvent>();
    auto* window = new FakePadWindow(code, ev);
    bool listedAtClose = false, sessionAtClose = false;
    window->recordListedAtClose = &listedAtClose;
    window->sessionAtClose = &sessionAtClose;
    ASSERT_TRUE(window->Create(nullptr, L"PadForm", 0xCE0000, 0));
    {
      auto hold = store.lock();
      pad->windowEvent = ev;
      pad->windowHandle = window->GetHWND();
    }
    std::weak_ptr<PadControl> watch = session;
    session.reset();

    Face().SetPhones(Phones(2));
    const int before = f->treeBuilds;
    f->reqDeviceList(0, false);
    // The first pass asks the window to close and leaves the phone pending; a retry finds it gone.
    ASSERT_TRUE(WaitUntil([&] { return store.findPad(code) == nullptr; }));
    EXPECT_TRUE(listedAtClose) << "the phone's records went before its window closed";
    EXPECT_TRUE(sessionAtClose);
    EXPECT_EQ(store.findSession(code), nullptr);
    EXPECT_EQ(grid->GetCount(), 0) << "the tile left the grid";
    EXPECT_EQ(store.currentPadCodes().size(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return f->treeBuilds > before; }));
    EXPECT_TRUE(f->devicesLoadedEvent->IsSignaled());
    (void)watch;
  });
}

TEST(MainList, SlowWindowDoesNotHoldTheRefreshLongerThanItsWait) {
  ClearStore();
  Face().SetPhones(Phones(2));
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    const std::string code = "AC00002";
    auto pad = store.findPad(code);
    auto session = std::make_shared<PadControl>(pad);
    store.setSession(code, session);
    auto ev = std::make_shared<WindowEvent>();  // never signalled: the window does not close
    {
      auto hold = store.lock();
      pad->windowEvent = ev;
    }
    Face().SetPhones(Phones(1));
    const int before = f->treeBuilds;
    const int64_t start = current_time_ms();
    f->reqDeviceList(0, false);
    // The group tree follows once the wait is over; the phone stays pending meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return f->treeBuilds > before; }, 15000));
    EXPECT_GE(current_time_ms() - start, MainForm::kRemovalWaitMs - 500);
    EXPECT_NE(store.findPad(code), nullptr);
    // Once the window is gone the retry drops it.
    ev->Set();
    EXPECT_TRUE(WaitUntil([&] { return store.findPad(code) == nullptr; }, 3000));
    store.eraseSession(code);
  });
}

// The clock set back while a refresh waits for a window that does not close: the wait is over at
// the next pass instead of lasting until the clock is back where it was.
TEST(MainList, AClockSetBackDoesNotHoldTheRefresh) {
  ClearStore();
  Face().SetPhones(Phones(2));
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    const std::string code = "AC00002";
    auto pad = store.findPad(code);
    auto session = std::make_shared<PadControl>(pad);
    store.setSession(code, session);
    auto ev = std::make_shared<WindowEvent>();  // never signalled: the window does not close
    {
      auto hold = store.lock();
      pad->windowEvent = ev;
    }
    Face().SetPhones(Phones(1));
    const int before = f->treeBuilds;
    // The refresh is queued at the first reading; every later one is an hour earlier.
    auto reads = std::make_shared<std::atomic<int>>(0);
    main_window::set_list_clock([reads] {
      const int64_t queued = 10'000'000;
      return reads->fetch_add(1) == 0 ? queued : queued - int64_t{3600} * 1000;
    });
    f->reqDeviceList(0, false);
    EXPECT_TRUE(WaitUntil([&] { return f->treeBuilds > before; }, 5000)) << "the refresh still waits";
    EXPECT_NE(store.findPad(code), nullptr) << "the phone stays pending";
    main_window::set_list_clock(nullptr);
    ev->Set();
    EXPECT_TRUE(WaitUntil([&] { return store.findPad(code) == nullptr; }, 3000));
    store.eraseSession(code);
  });
  main_window::set_list_clock(nullptr);
}

TEST(MainList, EmptyReplyDropsEveryPhoneAndAnElementWithoutCodeIsSkipped) {
  ClearStore();
  Face().SetPhones(Phones(2));
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f));
    EXPECT_EQ(DataManager::GetInstance().currentPadCodes().size(), 2u);
    auto reply = [](const std::string& data) {
      sim::AppBodyFault f;
      f.active = true;
      f.rawBody = R"({"code":200,"msg":"","data":)" + data + "}";
      Face().SetBodyFault("/api/app/instance/list", f);
    };
    reply(R"([{"id":1,"instanceName":"无编号"},{"instanceCode":null,"id":2},{"instanceCode":"","id":3},)"
          R"({"instanceCode":"K1","id":4,"instanceName":"有编号"}])");
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    EXPECT_EQ(store.currentPadCodes(), (std::vector<std::string>{"K1"}));
    EXPECT_EQ(store.findPad(""), nullptr);
    reply("[]");
    ASSERT_TRUE(Refresh(f));
    EXPECT_TRUE(store.currentPadCodes().empty());
    EXPECT_EQ(store.findPad("K1"), nullptr);
    Face().ClearFaults();
  });
}

// The window with its real tree and grid, the preview streams left alone, and the messages the
// phone menus send recorded (and not acted on).
class MenuForm : public TreeForm {
 public:
  MenuForm() { QuietPreviews(*this); }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    switch (msg) {
      case WM_MAINFORM_CHANGE_DEVICE:
      case WM_MAINFORM_SHOW_AUTH_PAGE:
      case WM_MAINFORM_SHOW_PROXY:
      case WM_MAINFORM_DEVICE_MENU:
      case WM_MAINFORM_DEVICE_MENU2:
      case WM_MAINFORM_MOVE_GROUP:
        menuMessages.push_back(msg);
        return 0;
      default:
        return TreeForm::HandleMessage(msg, w, l);
    }
  }
  std::vector<UINT> menuMessages;
};

// The phone menu opened on a tile or a tree row (null when the phone has neither).
nim_comp::CMenuWnd* OpenPhoneMenu(MainForm* f, bool tile, const std::string& code) {
  if (tile) {
    auto session = DataManager::GetInstance().findSession(code);
    auto* item = session ? dynamic_cast<Item*>(session->getItem()) : nullptr;
    if (!item) return nullptr;
    item->showContextMenu();
  } else {
    DeviceItem* row = nullptr;
    ui::TreeNode* root = f->padcodeTree->GetRootNode();
    for (int g = 0; g < root->GetChildNodeCount() && !row; ++g)
      for (int r = 0; r < root->GetChildNode(g)->GetChildNodeCount(); ++r) {
        auto* d = dynamic_cast<DeviceItem*>(root->GetChildNode(g)->GetChildNode(r));
        if (d && d->code() == code) row = d;
      }
    if (!row) return nullptr;
    row->showContextMenu();
  }
  kit_test::Pump();
  auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
  auto* menu = menus.size() == 1 ? dynamic_cast<nim_comp::CMenuWnd*>(menus[0]) : nullptr;
  if (menu) ui::headless::Flush(menu->GetHWND());
  return menu;
}

void CloseMenus() {
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName))
    if (::IsWindow(w->GetHWND())) ::DestroyWindow(w->GetHWND());
  kit_test::Pump();
}

// The menus of a tile and of a tree row stay open while a list reply removes their phone (the
// tile and the row go with it); every entry chosen afterwards leaves the gone tile or row alone
// and sends nothing for it. With the phone still there the entries do send their messages.
TEST(MainList, PhoneMenusOutliveTheTileOrRowTheyWereOpenedOn) {
  struct Entry {
    const wchar_t* name;
    bool hover;  // the group entry acts when the pointer enters it
  };
  const Entry entries[] = {{L"menu_copy", false}, {L"menu_change", false}, {L"menu_proxy", false},
                           {L"menu_auth_cancel", false}, {L"menu_batch_rename", false}, {L"menu_group", true}};
  ClearStore();
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  RunClient([&] {
    auto* f = OpenCountingMain<MenuForm>();
    ASSERT_NE(f, nullptr);
    for (bool tile : {true, false}) {
      SCOPED_TRACE(tile ? "tile" : "row");
      // The phone still listed: its change entry asks the main window.
      auto phones = Phones(3);
      phones[2].grantedTo = "13800000099";
      Face().SetPhones(phones);
      ASSERT_TRUE(Refresh(f));
      f->menuMessages.clear();
      nim_comp::CMenuWnd* menu = OpenPhoneMenu(f, tile, "AC00003");
      ASSERT_NE(menu, nullptr);
      Click(menu, menu->FindControl(L"menu_change"));
      kit_test::PumpFor(50);
      EXPECT_EQ(f->menuMessages, std::vector<UINT>{WM_MAINFORM_CHANGE_DEVICE});
      CloseMenus();
      for (const Entry& e : entries) {
        SCOPED_TRACE(wide_to_utf8(e.name));
        Face().SetPhones(phones);
        ASSERT_TRUE(Refresh(f));
        {
          // A ticked phone enables the row's batch rename.
          auto hold = DataManager::GetInstance().lock();
          DataManager::GetInstance().padMap(hold)["AC00001"]->listTicked = true;
        }
        menu = OpenPhoneMenu(f, tile, "AC00003");
        ASSERT_NE(menu, nullptr);
        ui::Control* entry = menu->FindControl(e.name);
        ASSERT_NE(entry, nullptr);
        const bool shown = entry->IsVisible() && entry->IsEnabled();
        const ui::UiRect at = entry->GetPos();
        // The reply that drops the phone: its tile and its row go while the menu is open.
        Face().SetPhones({phones[0], phones[1]});
        ASSERT_TRUE(Refresh(f));
        ASSERT_FALSE(DataManager::GetInstance().findPad("AC00003"));
        f->menuMessages.clear();
        ASSERT_TRUE(::IsWindow(menu->GetHWND())) << "the menu closed with the reply";
        if (shown) {
          const int x = (at.left + at.right) / 2, y = (at.top + at.bottom) / 2;
          if (e.hover) ui::headless::MouseMove(menu->GetHWND(), x, y);
          else ui::headless::Click(menu->GetHWND(), x, y);
          kit_test::PumpFor(50);
        }
        EXPECT_TRUE(f->menuMessages.empty()) << "a message for the gone phone";
        CloseMenus();
      }
    }
    CloseAndClear(f);
  });
}

// The keys in a group's menu: moving onto "删除分组" (which asks no question) deletes nothing and
// the menu stays open; Enter on it deletes the group, once. (One Down deleted the group at the
// service.)
TEST(MainList, AGroupsMenuDeletesNothingUntilEnter) {
  ClearStore();
  Face().SetPhones(Phones(4));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  RunClient([] {
    auto* f = OpenCountingMain<TreeForm>();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(Refresh(f));
    GroupItem* node = nullptr;
    ui::TreeNode* root = f->padcodeTree->GetRootNode();
    for (int g = 0; g < root->GetChildNodeCount(); ++g)
      if (auto* n = dynamic_cast<GroupItem*>(root->GetChildNode(g)); n && n->group()->id == 12) node = n;
    ASSERT_NE(node, nullptr);
    // The menu of a right click on the group's node.
    auto openMenu = [&]() -> nim_comp::CMenuWnd* {
      ui::headless::Flush(f->GetHWND());
      const ui::UiRect r = node->GetPosWithScrollOffset();
      ui::headless::RightClick(f->GetHWND(), r.right - 20, (r.top + r.bottom) / 2);
      kit_test::Pump();
      auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
      auto* menu = menus.size() == 1 ? dynamic_cast<nim_comp::CMenuWnd*>(menus[0]) : nullptr;
      if (menu) ui::headless::Flush(menu->GetHWND());
      return menu;
    };
    EventCounter groupsChanged(EVENT_GROUP_CHANGED);
    const uint64_t before = Face().Count("/api/app/group/delete");
    nim_comp::CMenuWnd* menu = openMenu();
    ASSERT_NE(menu, nullptr) << "no menu on a right click";
    ASSERT_NE(menu->FindControl(L"menu_del"), nullptr);
    HWND menuHwnd = menu->GetHWND();
    for (int vk : {VK_DOWN, VK_UP, VK_HOME}) ui::headless::KeyPress(menuHwnd, vk);
    EXPECT_EQ(menu->FindControl(L"menu_del")->GetState(), ui::kControlStateHot);
    // A delete sent would be on the service well within this time.
    kit_test::PumpFor(500);
    EXPECT_EQ(Face().Count("/api/app/group/delete"), before) << "a key deleted the group";
    EXPECT_EQ(groupsChanged.count, 0);
    ASSERT_TRUE(::IsWindow(menuHwnd)) << "the keys closed the menu";
    ui::headless::KeyPress(menuHwnd, VK_ESCAPE);
    kit_test::Pump();
    ASSERT_FALSE(::IsWindow(menuHwnd));

    // Chosen with Enter: one request for this group, and the lists reload.
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    menuHwnd = menu->GetHWND();
    ui::headless::KeyPress(menuHwnd, VK_DOWN);
    ui::headless::KeyPress(menuHwnd, VK_RETURN);
    ASSERT_TRUE(WaitUntil([&] { return groupsChanged.count == 1; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/group/delete"), before + 1);
    EXPECT_EQ(Face().Received("/api/app/group/delete").back().body, R"({"ids":[12]})");
    EXPECT_FALSE(::IsWindow(menuHwnd));
  });
}

TEST(MainList, GroupsMoveAndDelete) {
  ClearStore();
  Face().SetPhones(Phones(4));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}, {13, "空组"}});
  RunClient([] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f));
    auto& store = DataManager::GetInstance();
    EventCounter changed(EVENT_DEVICE_CHANGED);

    // Nothing ticked and no code: nothing is sent.
    const auto movesBefore = Face().Count("/api/app/group/move/instance");
    EXPECT_TRUE(f->batchMoveGroup(13, ""));
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/group/move/instance"), movesBefore);

    // The ticked phones move, in list order.
    {
      auto hold = store.lock();
      store.padMap(hold)["AC00001"]->listTicked = true;
      store.padMap(hold)["AC00004"]->listTicked = true;
    }
    EXPECT_TRUE(f->batchMoveGroup(13, ""));
    ASSERT_TRUE(WaitUntil([&] { return changed.count == 1; }));
    auto sent = Face().Received("/api/app/group/move/instance");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().body, R"({"deviceIds":[50001,50004],"id":13})");
    // One phone by its code.
    EXPECT_TRUE(f->batchMoveGroup(11, "AC00002"));
    ASSERT_TRUE(WaitUntil([&] { return changed.count == 2; }));
    ASSERT_TRUE(Refresh(f));
    EXPECT_EQ(store.findPad("AC00001")->groupId, 13);
    EXPECT_EQ(store.findPad("AC00002")->groupId, 11);
    EXPECT_EQ(store.findPad("AC00004")->groupId, 13);

    // Deleting a group: its node asks, the service drops it, the list no longer holds it while the
    // record stays known.
    EventCounter groupsChanged(EVENT_GROUP_CHANGED);
    auto group = store.findGroup(13);
    ASSERT_TRUE(group);
    auto* node = new GroupItem(group);
    node->deleteGroup();
    ASSERT_TRUE(WaitUntil([&] { return groupsChanged.count == 1; }));
    EXPECT_EQ(Face().Received("/api/app/group/delete").back().body, R"({"ids":[13]})");
    ASSERT_TRUE(Refresh(f));
    EXPECT_EQ(store.currentGroupIds(), (std::vector<int64_t>{11, 12}));
    EXPECT_NE(store.findGroup(13), nullptr);
    EXPECT_EQ(store.findPad("AC00001")->groupId, 0);
    delete node;
  });
}

// A group delete whose reply came only after the client gave up (the service had deleted the
// group) is not asked again: a second request would be refused for the group already gone, and
// the user told that the group does not exist.
TEST(MainList, AGroupDeleteWhoseReplyCameTooLateIsNotAskedAgain) {
  ClearStore();
  Face().SetPhones(Phones(2));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  sim::HttpServer& server = core_test::CoreEnv::Get()->server();
  const std::string path = "/api/app/group/delete";
  RunClient([&] {
    auto* f = OpenCountingMain();
    ASSERT_TRUE(Refresh(f));
    std::mutex mutex;
    std::vector<std::wstring> shown;  // guarded by mutex (written on the network thread)
    auto reg = std::make_shared<Event>();
    reg->window = &shown;
    reg->callback = [&](void* data) {
      std::lock_guard<std::mutex> lock(mutex);
      shown.push_back(data ? *static_cast<const std::wstring*>(data) : std::wstring());
    };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, reg);
    const uint64_t sent = server.RequestCount(path);
    server.SetFault(path, sim::HttpFault{.reply_delay_ms = 5000});
    HTTPRequest::setTimeouts(15, 2);
    auto group = DataManager::GetInstance().findGroup(12);
    ASSERT_TRUE(group);
    auto* node = new GroupItem(group);
    node->deleteGroup();
    ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(path) > sent; }));
    // A second request would be answered at once.
    server.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(mutex);
      return !shown.empty();
    }, 10000)) << "the lost reply was not reported";
    // Time for a second request to be sent and answered.
    kit_test::PumpFor(2000);
    HTTPRequest::setTimeouts(15, 50);
    EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, &shown);
    EXPECT_EQ(server.RequestCount(path) - sent, 1u) << "asked again";
    for (const auto& g : Face().Groups()) EXPECT_NE(g.id, 12) << "the service kept the group";
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(shown, std::vector<std::wstring>{utf8_to_wide(HttpManager::kNetworkError)});
    delete node;
  });
  server.ClearFaults();
  HTTPRequest::setTimeouts(15, 50);
}

}  // namespace
