// The main window's frame on the kit's headless backend against the stand-in service (HTTPS): its
// set-up, hot keys, Esc, the tray, the clipboard history, the message table, the ten-minute task,
// the restart, the tear-down, the requests after sign-in (a held account refused, one error box
// at a time, a session the service ended), reboot groups, and the list views (tree counts, search,
// ticks, pages).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "account/login_form.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/fleet_control_manager.h"
#include "core/http_manager.h"
#include "core/storage_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "../../core/tests/hostile_numbers.h"
#include "main_test_env.h"
#include "main_window/reply_readers.h"
#include "main_window/tile_menu.h"
#include "nim_comp/menu.h"
#include "phone_window/pad_control.h"
#include "nim_comp/windows_manager.h"
#include "sim/app_face.h"
#include "ui/clipboard.h"
#include "ui/combo.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"
#include "ui/tree_view.h"

using namespace account_test;
using namespace main_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
sim::HttpServer& Server() { return core_test::CoreEnv::Get()->server(); }

std::vector<sim::AppPhone> Phones(int n) {
  auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = i % 3 == 0 ? 11 : 12;
  return phones;
}

// A refresh through to the tree.
bool Loaded(MainForm* f, size_t phones) {
  f->reqDeviceList(0, false);
  return WaitUntil([f, phones] {
    auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
    return DataManager::GetInstance().currentPadCodes().size() == phones && tree &&
           tree->GetRootNode()->GetChildNodeCount() > 0 && !f->IsLoadingVisible();
  });
}

}  // namespace

TEST(Frame, InitWindowTakesItsStepsInOrder) {
  WithFrame([](FrameForm* f) {
    EXPECT_EQ(f->initSteps(),
              (std::vector<std::string>{"macros", "event", "centre", "activity config", "hot keys", "icon and title",
                                        "controls", "listeners", "free phone", "promotion timer", "ten-minute task"}));
    EXPECT_EQ(f->GetWindowTitle(), L"Ombrel云手机");
    EXPECT_TRUE(ui::headless::HasIcon(f->GetHWND()));
    EXPECT_EQ(TextOf(f, L"label_main_version"), L"v1.0.46");
    EXPECT_EQ(TextOf(f, L"label_nickname"), L"测试用户");
    auto* combo = dynamic_cast<ui::Combo*>(f->FindControl(L"combo_screen_view"));
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->GetEntryCount(), 6);
    EXPECT_EQ(combo->GetItemText(0), L"视图100%");
    EXPECT_EQ(combo->GetItemText(5), L"视图20%");
    EXPECT_EQ(combo->GetCurSel(), 0);
    // Esc does not close the main window.
    ui::headless::KeyPress(f->GetHWND(), VK_ESCAPE);
    kit_test::Pump();
    EXPECT_TRUE(::IsWindow(f->GetHWND()));
  });
}

TEST(Frame, HotKeysActAndATakenOneIsReportedOnce) {
  FrameCase c;
  c.beforeOpen = [] {
    update_user_settings([](UserSettings& s) { s.key_boss = 0x242; });  // Ctrl+B
    ui::headless::HoldHotKeyElsewhere(MOD_CONTROL, 'Q', true);
  };
  WithFrame([](FrameForm* f) {
    kit_test::Pump();
    // The close key (Ctrl+Q) is held by another program: one box names it.
    EXPECT_EQ(f->shownMessages(), std::vector<std::wstring>{L"快捷键【Ctrl+Q】被其他程序占用了！"});
    EXPECT_NE(OpenMsgBox(), nullptr);
    CloseMsgBoxes();
    // Without the hint the same failure is silent.
    update_user_settings([](UserSettings& s) { s.key_conflict_hint = false; });
    EXPECT_FALSE(f->RegisterHotKeys(0x251, main_window::ID_HOTKEY_CLOSE_WINDOWS));
    kit_test::Pump();
    EXPECT_EQ(f->shownMessages().size(), 1u);
    EXPECT_EQ(OpenMsgBox(), nullptr);
    ui::headless::HoldHotKeyElsewhere(MOD_CONTROL, 'Q', false);
    EXPECT_TRUE(f->RegisterHotKeys(0x251, main_window::ID_HOTKEY_CLOSE_WINDOWS));
    // A word without a key registers nothing.
    EXPECT_FALSE(f->RegisterHotKeys(0x200, main_window::ID_HOTKEY_PREV));
    // The boss key hides every window of the client, then shows them again.
    ui::headless::PressHotKey(MOD_CONTROL, 'B');
    kit_test::Pump();
    EXPECT_TRUE(f->windowsHidden());
    EXPECT_FALSE(::IsWindowVisible(f->GetHWND()));
    ui::headless::PressHotKey(MOD_CONTROL, 'B');
    kit_test::Pump();
    EXPECT_FALSE(f->windowsHidden());
    EXPECT_TRUE(::IsWindowVisible(f->GetHWND()));
    // A window hidden before stays hidden: the main window closed to the tray does not come back
    // beside its tray icon.
    update_user_settings([](UserSettings& s) { s.setting_exit = false; });
    Click(f, L"btn_wnd_close");
    ASSERT_FALSE(::IsWindowVisible(f->GetHWND()));
    for (int press = 0; press < 2; ++press) {
      ui::headless::PressHotKey(MOD_CONTROL, 'B');
      kit_test::Pump();
    }
    EXPECT_FALSE(f->windowsHidden());
    EXPECT_FALSE(::IsWindowVisible(f->GetHWND())) << "the window closed to the tray came back";
    EXPECT_EQ(ui::headless::TrayIcons().size(), 1u);
    ui::headless::ClickTray();
    kit_test::Pump();
    EXPECT_TRUE(::IsWindowVisible(f->GetHWND()));
    update_user_settings([](UserSettings& s) { s.setting_exit = true; });
    // Previous and next without a phone window do nothing.
    f->OnHotKey(main_window::ID_HOTKEY_PREV);
    f->OnHotKey(main_window::ID_HOTKEY_NEXT);
  }, c);
}

TEST(Frame, CloseToTheTrayShowAgainAndExit) {
  int exits = 0;
  WithFrame(
      [&exits](FrameForm* f) {
        update_user_settings([](UserSettings& s) { s.setting_exit = false; });
        HWND h = f->GetHWND();
        Click(f, L"btn_wnd_close");
        EXPECT_FALSE(::IsWindowVisible(h));
        ASSERT_EQ(ui::headless::TrayIcons().size(), 1u);
        EXPECT_EQ(ui::headless::TrayIcons()[0].tip, "Ombrel云手机");
        EXPECT_EQ(exits, 0);
        EXPECT_TRUE(f->teardownSteps().empty());  // nothing stops behind the tray
        // A left click on the icon shows the window and removes the icon.
        ui::headless::ClickTray();
        kit_test::Pump();
        EXPECT_TRUE(::IsWindowVisible(h));
        EXPECT_TRUE(ui::headless::TrayIcons().empty());
        // Again to the tray, then "显示主面板" from its menu.
        Click(f, L"btn_wnd_close");
        ASSERT_EQ(ui::headless::TrayIcons().size(), 1u);
        ui::headless::ChooseTrayEntry(ID_TRAY_SHOW);
        kit_test::Pump();
        EXPECT_TRUE(::IsWindowVisible(h));
        EXPECT_TRUE(ui::headless::TrayIcons().empty());
        // And "退出" really closes the client, after the tear-down.
        Click(f, L"btn_wnd_close");
        ui::headless::ChooseTrayEntry(ID_TRAY_EXIT);
        kit_test::Pump();
        EXPECT_EQ(exits, 1);
      },
      {.exitCalls = &exits});
}

TEST(Frame, TearDownRunsInOrderOnce) {
  int exits = 0;
  WithFrame(
      [&exits](FrameForm* f) {
        update_user_settings([](UserSettings& s) { s.view_scale = 3; });
        DataManager::GetInstance().setSyncMode(true);
        FleetControlManager::GetInstance().updateControlledDevices({"A", "B"});
        f->TearDown();
        EXPECT_EQ(f->teardownSteps(), (std::vector<std::string>{"phone windows", "timers", "macro thread", "event",
                                                                "sync off", "streams", "settings"}));
        EXPECT_FALSE(DataManager::GetInstance().isSyncMode());
        EXPECT_TRUE(FleetControlManager::GetInstance().controlledDevices().empty());
        // The settings were written: the zoom row is in the user's file.
        load_user_settings();
        EXPECT_EQ(user_settings().view_scale, 3);
        // The close after it does not tear down twice, and ends the client.
        f->Close();
        kit_test::Pump();
        EXPECT_EQ(exits, 1);
      },
      {.exitCalls = &exits});
}

TEST(Frame, ClipboardHistoryKeepsTheNewest200) {
  WithFrame([](FrameForm* f) {
    auto& store = DataManager::GetInstance();
    {
      auto hold = store.lock();
      store.clipboardHistory(hold).clear();
    }
    ui::Clipboard::SetText(L"第一条");
    kit_test::Pump();
    ASSERT_EQ(store.clipboardForBoard().size(), 1u);
    EXPECT_EQ(store.clipboardForBoard()[0].text, L"第一条");
    // An empty text adds nothing.
    ui::Clipboard::SetText(L"");
    kit_test::Pump();
    EXPECT_EQ(store.clipboardForBoard().size(), 1u);
    for (int i = 0; i < 205; ++i) {
      ui::Clipboard::SetText(L"t" + std::to_wstring(i));
      kit_test::Pump();
    }
    auto board = store.clipboardForBoard();
    ASSERT_EQ(board.size(), 200u);
    EXPECT_EQ(board.front().text, L"t5");  // the oldest six went, the first one first
    EXPECT_EQ(board.back().text, L"t204");
  });
}

TEST(Frame, MessageTable) {
  WithFrame([](FrameForm* f) {
    HWND h = f->GetHWND();
    // Settings through the main window.
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_SET_SETTING_INT, reinterpret_cast<WPARAM>("frame_key"), 42), 0);
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_GET_SETTING_INT, reinterpret_cast<WPARAM>("frame_key"), 7), 42);
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_GET_SETTING_INT, reinterpret_cast<WPARAM>("missing_key"), 7), 7);
    // The macro thread runs the program's scripts: a plan start is queued (1).
    MacroTaskCommand cmd;
    cmd.planId = 5;
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_MACRO_COMMAND, reinterpret_cast<WPARAM>(&cmd), 0), 1);
    // A phone's session object by its code; an unknown code leaves the pointer alone.
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = "M1";
    auto session = std::make_shared<PadControl>(pad);
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      store.padMap(hold)["M1"] = pad;
      store.padCodeList(hold).push_back("M1");
      store.sessionMap(hold)["M1"] = session;
    }
    std::shared_ptr<PadControl> out;
    ::SendMessage(h, WM_MAINFORM_GET_PHONE_OBJECT, reinterpret_cast<WPARAM>("M1"), reinterpret_cast<LPARAM>(&out));
    EXPECT_EQ(out, session);
    std::shared_ptr<PadControl> none;
    ::SendMessage(h, WM_MAINFORM_GET_PHONE_OBJECT, reinterpret_cast<WPARAM>("M9"), reinterpret_cast<LPARAM>(&none));
    EXPECT_EQ(none, nullptr);
    // Tick commands: tick all, then the preview list holds the phone.
    TickCommand all{1, true};
    ::SendMessage(h, WM_MAINFORM_TICK_CHANGED, 1, reinterpret_cast<LPARAM>(&all));
    EXPECT_EQ(DataManager::GetInstance().checkedPads(), std::vector<std::string>{"M1"});
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：1台");
    EXPECT_EQ(TextOf(f, L"label_preview_total"), L"预览：1台");
    // Sync targets: the ticked phone of another back end, not the asking one.
    {
      auto hold = DataManager::GetInstance().lock();
      pad->supplierType = 2;
    }
    f->MarkSyncTargetsChanged();
    std::vector<std::shared_ptr<PadControl>> targets;
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_GET_SYNC_TARGETS, reinterpret_cast<WPARAM>(""),
                            reinterpret_cast<LPARAM>(&targets)),
              1);
    targets.clear();
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_GET_SYNC_TARGETS, reinterpret_cast<WPARAM>("M1"),
                            reinterpret_cast<LPARAM>(&targets)),
              0);
    // Previous/next of a phone not in the preview list and at its ends.
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_OPEN_NEXT_PAD, reinterpret_cast<WPARAM>("M1"), 0), 0);
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_OPEN_PREV_PAD, reinterpret_cast<WPARAM>("M1"), 0), 0);
    // A key record from outside has no handler in the main window.
    EXPECT_EQ(::SendMessage(h, WM_MAINFORM_SEND_KEY, 0, 0), 0);
    // The overlay follows WM_MAINFORM_PREVIEW_DONE.
    ::SendMessage(h, WM_MAINFORM_PREVIEW_DONE, 1, 0);
    EXPECT_TRUE(f->IsLoadingVisible());
    ::SendMessage(h, WM_MAINFORM_PREVIEW_DONE, 0, 0);
    EXPECT_FALSE(f->IsLoadingVisible());
  });
}

// Synchronised control switched on names the first phone in list order that is open in a window
// as the master, and only while none is set; switched off, or outside synchronised control, it
// names none. Phones of the list that are not open in a window never become the master.
TEST(Frame, SyncStateNamesTheFirstOpenPhoneAsMasterOnlyWhenNoneIsSet) {
  WithFrame([](FrameForm* f) {
    HWND h = f->GetHWND();
    // The master's code is kept by the store (with the stream pulled by the phones themselves).
    update_user_settings([](UserSettings& s) { s.pull_stream_mode = true; });
    auto& store = DataManager::GetInstance();
    std::map<std::string, std::shared_ptr<PadControl>> sessions;
    for (const char* code : {"S1", "S2", "S3", "S4"}) {
      auto pad = std::make_shared<PadInfo>();
      pad->instanceCode = code;
      sessions[code] = std::make_shared<PadControl>(pad);
      auto hold = store.lock();
      store.padMap(hold)[code] = pad;
      store.padCodeList(hold).push_back(code);
      store.sessionMap(hold)[code] = sessions[code];
    }
    sessions["S3"]->setOpenInWindow(true);
    sessions["S4"]->setOpenInWindow(true);
    struct Case {
      const char* what;
      bool syncMode;
      WPARAM on;
      const char* openAlso;  // a phone whose window opens before the message, or null
      const char* master;    // the master before the message
      const char* expected;  // the master after it
    };
    const Case cases[] = {
        {"outside synchronised control", false, 1, nullptr, "", ""},
        {"switched off", true, 0, nullptr, "", ""},
        {"switched on: the first open phone", true, 1, nullptr, "", "S3"},
        {"a master is set: it stays", true, 1, "S1", "S4", "S4"},
        {"no master: the first open phone in list order", true, 1, nullptr, "", "S1"},
    };
    for (const auto& c : cases) {
      store.setSyncMode(c.syncMode);
      store.setSyncMasterCode(c.master);
      if (c.openAlso) sessions[c.openAlso]->setOpenInWindow(true);
      EXPECT_EQ(::SendMessage(h, WM_MAINFORM_SYNC_STATE, c.on, 0), 0) << c.what;
      EXPECT_EQ(store.getSyncMasterCode(), c.expected) << c.what;
    }
    store.setSyncMode(false);
    store.setSyncMasterCode("");
  });
}

TEST(Frame, TimerTaskReloadsTheListOnItsClock) {
  Face().SetPhones(Phones(2));
  WithFrame([](FrameForm* f) {
    int64_t now = 10'000'000;
    MainForm::SetFrameClock([&now] { return now; });
    auto& store = DataManager::GetInstance();
    const uint64_t before = Face().Count("/api/app/instance/list");
    // Active user, fresh list: nothing.
    store.setLastOperationTime(now);
    store.setDeviceListTime(now - 100);
    f->TimerTask();
    kit_test::PumpFor(300);
    EXPECT_EQ(Face().Count("/api/app/instance/list"), before);
    // Active user, stale list: a refresh.
    store.setDeviceListTime(now - 1000);
    f->TimerTask();
    EXPECT_TRUE(WaitUntil([&] { return Face().Count("/api/app/instance/list") == before + 1; }));
    // Idle user: nothing.
    store.setDeviceListTime(now - 1000);
    store.setLastOperationTime(now - 3000);
    f->TimerTask();
    kit_test::PumpFor(300);
    EXPECT_EQ(Face().Count("/api/app/instance/list"), before + 1);
    // Mouse input counts as activity (on the clock).
    ui::headless::MouseMove(f->GetHWND(), 50, 50);
    kit_test::Pump();
    EXPECT_EQ(store.getLastOperationTime(), now);
    MainForm::SetFrameClock(nullptr);
    WaitUntil([f] { return !f->IsLoadingVisible(); });
  });
}

TEST(Frame, RestartFreesTheAccountForTheNewCopy) {
  int exits = 0;
  WithFrame(
      [&exits](FrameForm* f) {
        auto& cfg = ConfigManager::GetInstance();
        ASSERT_TRUE(cfg.lockAccount(sim::AppFace::kPasswordPhone));
        // The copy cannot start: a box, the lock taken back, the window stays.
        bool freeAtSpawn = false;
        std::string spawned;
        MainForm::SetRestartSpawner([&](const std::string& path) {
          freeAtSpawn = cfg.isAccountFree(sim::AppFace::kPasswordPhone);
          spawned = path;
          return false;
        });
        EXPECT_FALSE(f->RestartClient());
        kit_test::Pump();
        EXPECT_TRUE(freeAtSpawn);
        EXPECT_NE(spawned.find('/'), std::string::npos);
        EXPECT_EQ(LastMessage(f), L"重启客户端失败，请手动重启！");
        CloseMsgBoxes();
        EXPECT_TRUE(cfg.isAccountLocked());
        EXPECT_FALSE(cfg.isAccountFree(sim::AppFace::kPasswordPhone));
        EXPECT_EQ(exits, 0);
        // It starts: this copy tears down and ends.
        MainForm::SetRestartSpawner([&](const std::string&) {
          freeAtSpawn = cfg.isAccountFree(sim::AppFace::kPasswordPhone);
          return true;
        });
        EXPECT_TRUE(f->RestartClient());
        kit_test::Pump();
        EXPECT_TRUE(freeAtSpawn);
        EXPECT_EQ(exits, 1);
        MainForm::SetRestartSpawner(nullptr);
      },
      {.exitCalls = &exits});
}

TEST(FrameRequests, AnAccountHeldByAnotherCopyIsRefusedThenSignedOut) {
  std::unique_ptr<HeldAccount> other;
  uint64_t before = 0;
  FrameCase c;
  c.requests = true;
  c.beforeOpen = [&] {
    other = std::make_unique<HeldAccount>(sim::AppFace::kPasswordPhone);
    before = Face().Count("/api/app/activity/regWelfare");
  };
  WithFrame([&before](FrameForm* f) {
    kit_test::Pump();
    EXPECT_EQ(LastMessage(f), L"该账号已经在本机登录！");
    EXPECT_NE(OpenMsgBox(), nullptr);
    CloseMsgBoxes();
    // Signed out: the sign-in window instead of the main window; no free-phone request went out.
    EXPECT_TRUE(WaitUntil([] { return OpenMainForm() == nullptr && ::FindWindow(L"LoginForm", nullptr) != nullptr; }));
    EXPECT_EQ(Face().Count("/api/app/activity/regWelfare"), before);
    EXPECT_FALSE(StorageManager::GetInstance().getBool("check_auto", true));
    EXPECT_FALSE(ConfigManager::GetInstance().isAccountLocked());
    EXPECT_TRUE(ConfigManager::GetInstance().isAccountFree(sim::AppFace::kPasswordPhone) == false);  // still the other's
  }, c);
}

// Signing out leaves the next account an empty store: none of this account's phones, ticks, groups
// or synchronised control shows in the lists of the account signed in after it.
TEST(FrameRequests, SignOutLeavesTheNextAccountAnEmptyStore) {
  Face().SetPhones(Phones(3));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  WithFrame([](FrameForm* f) {
    auto& store = DataManager::GetInstance();
    ASSERT_TRUE(WaitUntil([&store] {
      return store.currentPadCodes().size() == 3 && store.currentGroupIds().size() == 2;
    }));
    const std::string ticked = store.currentPadCodes().front();
    {
      auto hold = store.lock();
      store.padMap(hold).at(ticked)->listTicked = true;
    }
    store.rebuildCheckedPads();
    store.setSyncMode(true);
    store.setSyncMasterCode(ticked);
    ASSERT_EQ(store.checkedPads(), std::vector<std::string>{ticked});
    f->Logout(true, L"");
    ASSERT_TRUE(WaitUntil([] { return OpenMainForm() == nullptr && ::FindWindow(L"LoginForm", nullptr) != nullptr; }));
    EXPECT_TRUE(store.currentPadCodes().empty());
    EXPECT_TRUE(store.checkedPads().empty());
    EXPECT_FALSE(store.findPad(ticked)) << "the ticked record kept for the next account";
    EXPECT_TRUE(store.currentGroupIds().empty());
    EXPECT_FALSE(store.findGroup(11));
    EXPECT_FALSE(store.isSyncMode());
    EXPECT_EQ(store.getSyncMasterCode(), "");
  }, {.requests = true});
}

TEST(FrameRequests, SignInTakesTheLockAndLoadsTheList) {
  Face().SetPhones(Phones(3));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  FrameCase c;
  c.requests = true;
  // A session of its own: the storage credentials any earlier window fetched are not this one's.
  c.beforeOpen = [] {
    UserInfo u;
    ConfigManager::GetInstance().getUserInfo(u);
    u.token = "tok-sign-in-lock-list";
    ConfigManager::GetInstance().setUserInfo(u);
  };
  WithFrame([](FrameForm* f) {
    EXPECT_TRUE(ConfigManager::GetInstance().isAccountLocked());
    // The account's storage write credentials are asked for at sign-in, with its token, and are
    // what an upload gets from then on.
    EXPECT_TRUE(WaitUntil([] {
      auto sts = Face().Received("/api/app/upload/getSts");
      if (sts.empty()) return false;
      auto auth = sts.back().headers.find("Authorization");
      return auth != sts.back().headers.end() && auth->second == "tok-sign-in-lock-list";
    }));
    EXPECT_TRUE(WaitUntil([] { return !HttpManager::GetInstance().writeCredentials().accessKeyId.empty(); }));
    EXPECT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().size() == 3; }));
    auto got = Face().Received("/api/app/activity/regWelfare");
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().method, "GET");
    EXPECT_TRUE(WaitUntil([f] { return TextOf(f, L"label_device_total") == L"设备总数：3台"; }));
    EXPECT_EQ(TextOf(f, L"opt_ungrouped"), L"全部(3)");
    // The free-phone answer (type 0) chose the strip over the phones, which show either way.
    auto* sub = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_device"));
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->GetCurSel(), 1);
    EXPECT_TRUE(f->FindControl(L"tile_list")->IsVisible());
    // The strip stays with the phone page: back from the shop, and on a reload of the list.
    f->switchPage(1, 0);
    f->switchPage(0, 0);
    EXPECT_EQ(sub->GetCurSel(), 1);
    const uint64_t lists = Face().Count("/api/app/instance/list");
    EventManager::GetInstance().notifyEvent(EVENT_DEVICE_CHANGED, nullptr);
    EXPECT_TRUE(WaitUntil([lists] { return Face().Count("/api/app/instance/list") > lists; }));
    EXPECT_EQ(sub->GetCurSel(), 1);
  }, c);
}

// The free-phone reply is what loads the list after sign-in: a request that fails, by a service
// error or a transport one, shows why and loads the list all the same.
TEST(FrameRequests, AFailedFreePhoneRequestStillLoadsTheList) {
  struct Case {
    const char* what;
    bool transport;
    std::wstring shown;
  };
  const Case cases[] = {{"service error", false, L"活动繁忙"},
                        {"transport failure", true, L"网络错误或请求超时，请检查网络重试"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Face().SetPhones(Phones(3));
    FrameCase c;
    c.requests = true;
    c.beforeOpen = [&k] {
      if (k.transport) {
        Server().SetFault("/api/app/activity/regWelfare", sim::HttpFault{.status = 500});
      } else {
        sim::AppBodyFault fault;
        fault.replaceEnvelope = true;
        fault.code = 500;
        fault.msg = "活动繁忙";
        Face().SetBodyFault("/api/app/activity/regWelfare", fault);
      }
    };
    WithFrame([&k](FrameForm* f) {
      EXPECT_TRUE(WaitUntil([f] { return !f->shownMessages().empty(); }));
      EXPECT_EQ(LastMessage(f), k.shown);
      EXPECT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().size() == 3; }));
      EXPECT_TRUE(WaitUntil([f] { return TextOf(f, L"label_device_total") == L"设备总数：3台"; }));
      CloseMsgBoxes();
    }, c);
    Face().ClearFaults();
    Server().ClearFaults();
  }
}

// The free-phone answer comes at every sign-in: a "type" of any number or kind reads as a missing
// one (0), chooses the page a missing type chooses and ends nothing.
TEST(FrameRequests, AFreePhoneTypeOfAnyNumberReadsAsAMissingOne) {
  for (const std::string& value : hostile::Numbers()) {
    SCOPED_TRACE(value);
    uint64_t before = 0;
    FrameCase c;
    c.requests = true;
    c.beforeOpen = [&before, &value] {
      sim::AppBodyFault fault;
      fault.rawBody = hostile::With(R"({"code":200,"msg":"","data":{"type":@,"isSuccess":false}})", value);
      Face().SetBodyFault("/api/app/activity/regWelfare", fault);
      before = Face().Count("/api/app/activity/regWelfare");
    };
    WithFrame([&before, &value](FrameForm* f) {
      EXPECT_TRUE(WaitUntil([before] { return Face().Count("/api/app/activity/regWelfare") > before; }));
      kit_test::PumpFor(500);
      auto* sub = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_device"));
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(sub->GetCurSel(), 1) << "the page of type 0";
    }, c);
    Face().ClearFaults();
  }
}

TEST(FrameRequests, TwoFailingRequestsShowOneBox) {
  WithFrame([](FrameForm* f) {
    sim::AppBodyFault fault;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "服务繁忙";
    Face().SetBodyFault("/api/app/instance/list", fault);
    Server().SetFault("/api/app/group/list", sim::HttpFault{.status = 500});
    f->reqDeviceList(0, false);
    f->reqGroupInfoList();
    EXPECT_TRUE(WaitUntil([f] { return f->shownMessages().size() >= 1; }));
    kit_test::PumpFor(500);
    EXPECT_EQ(f->shownMessages().size(), 1u);
    const std::wstring text = LastMessage(f);
    EXPECT_TRUE(text == L"服务繁忙" || text == L"网络错误或请求超时，请检查网络重试") << wide_to_utf8(text);
    EXPECT_FALSE(f->IsLoadingVisible());
    CloseMsgBoxes();
    // The next failure shows again.
    f->reqDeviceList(0, false);
    EXPECT_TRUE(WaitUntil([f] { return f->shownMessages().size() == 2; }));
    CloseMsgBoxes();
    Face().ClearFaults();
    Server().ClearFaults();
  });
}

TEST(FrameRequests, AnEndedSessionEndsOnTheSignInWindow) {
  uint64_t configs = 0;
  FrameCase frame;
  frame.beforeOpen = [&configs] { configs = Face().Count("/api/common/getSysConfigByConfigKey"); };
  WithFrame([&configs](FrameForm* f) {
    // The window's start-up requests go through first: refused, they would end the session a second
    // time, its box left open past the end of the case.
    ASSERT_TRUE(WaitUntil([&configs] { return Face().Count("/api/common/getSysConfigByConfigKey") >= configs + 2; }));
    Face().RequireToken("another-token");
    f->reqDeviceList(0, false);
    EXPECT_TRUE(WaitUntil([] { return OpenMainForm() == nullptr && ::FindWindow(L"LoginForm", nullptr) != nullptr; }));
    EXPECT_TRUE(WaitUntil([] { return OpenMsgBox() != nullptr; }));
    EXPECT_EQ(StorageManager::GetInstance().getStringOrEmpty("token"), "");
    CloseMsgBoxes();
    Face().RequireToken("");
    EXPECT_TRUE(WaitUntil([] { return !HttpManager::GetInstance().sessionEnding(); }));
  }, frame);
}

// The request that met the end of the session names the account the sign-in window opens on (the
// account switcher's quick sign-in names the one being switched to); one that names none opens
// it on the last account signed in.
TEST(FrameRequests, AnEndedSessionOpensTheSignInWindowOnTheRequestsAccount) {
  struct Case {
    const char* loginAccount;
    std::wstring shown;
  };
  const Case cases[] = {
      {"13900000077", L"13900000077"},
      {"", utf8_to_wide(sim::AppFace::kPasswordPhone)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loginAccount);
    uint64_t configs = 0;
    FrameCase frame;
    frame.beforeOpen = [&configs] { configs = Face().Count("/api/common/getSysConfigByConfigKey"); };
    WithFrame([&c, &configs](FrameForm*) {
      // The window's own start-up requests (the two promotion settings, which name no account) are
      // let through first: one of them refused would end the session before the request under test.
      ASSERT_TRUE(WaitUntil([&configs] { return Face().Count("/api/common/getSysConfigByConfigKey") >= configs + 2; }));
      StorageManager::GetInstance().setString("phone_number", sim::AppFace::kPasswordPhone);
      Face().RequireToken("another-token");
      HttpManager::GetInstance().createRequest(ConfigManager::GetInstance().getBaseUrl() + "/app/group/list", nullptr,
                                               "GET", "", THREAD_NET, true, nullptr, SOURCE_PC, nullptr,
                                               c.loginAccount, 1);
      ui::WindowImplBase* login = nullptr;
      EXPECT_TRUE(WaitUntil([&login] {
        login = dynamic_cast<ui::WindowImplBase*>(
            nim_comp::WindowsManager::GetInstance()->GetWindow(L"LoginForm", L"LoginForm"));
        return OpenMainForm() == nullptr && login != nullptr;
      }));
      if (login) {
        auto* phone = dynamic_cast<ui::RichEdit*>(login->FindControl(L"edit_phone"));
        ASSERT_NE(phone, nullptr);
        EXPECT_EQ(phone->GetText(), c.shown);
      }
      EXPECT_TRUE(WaitUntil([] { return OpenMsgBox() != nullptr; }));
      CloseMsgBoxes();
      Face().RequireToken("");
    }, frame);
  }
}

// The session ends while the account switcher's add-account window (a sign-in window of the same
// class) is open over the main window: the sign-in window opens all the same, and the add-account
// window goes with the main window.
TEST(FrameRequests, AnEndedSessionOpensTheSignInWindowOverAnAddAccountWindow) {
  uint64_t configs = 0;
  FrameCase frame;
  frame.beforeOpen = [&configs] { configs = Face().Count("/api/common/getSysConfigByConfigKey"); };
  WithFrame([&configs](FrameForm* f) {
    ASSERT_TRUE(WaitUntil([&configs] { return Face().Count("/api/common/getSysConfigByConfigKey") >= configs + 2; }));
    LoginForm* adding = LoginForm::Open(LOGIN_MODE_ADD_ACCOUNT, "", f->GetHWND());
    ASSERT_NE(adding, nullptr);
    const HWND addingHwnd = adding->GetHWND();
    kit_test::Pump();
    Face().RequireToken("another-token");
    f->reqDeviceList(0, false);
    auto signIn = []() -> LoginForm* {
      for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(LoginForm::kClassName))
        if (auto* l = dynamic_cast<LoginForm*>(w); l && l->openMode() == LOGIN_MODE_MAIN && ::IsWindow(l->GetHWND()))
          return l;
      return nullptr;
    };
    EXPECT_TRUE(WaitUntil([&signIn] { return OpenMainForm() == nullptr && signIn() != nullptr; }));
    EXPECT_FALSE(::IsWindow(addingHwnd)) << "the add-account window outlived the session";
    EXPECT_TRUE(WaitUntil([] { return OpenMsgBox() != nullptr; }));
    CloseMsgBoxes();
    Face().RequireToken("");
    EXPECT_TRUE(WaitUntil([] { return !HttpManager::GetInstance().sessionEnding(); }));
  }, frame);
}

TEST(FrameRequests, RebootGoesOutInGroupsOf200) {
  WithFrame([](FrameForm* f) {
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      for (int i = 0; i < 451; ++i) {
        auto pad = std::make_shared<PadInfo>();
        pad->instanceCode = "B" + std::to_string(1000 + i);
        pad->listTicked = true;
        pad->replaceFlag = i == 7 ? 1 : 0;  // a change under way: left out
        store.padMap(hold)[pad->instanceCode] = pad;
        store.padCodeList(hold).push_back(pad->instanceCode);
      }
    }
    const uint64_t before = Face().Count("/api/app/command/reboot");
    ::SendMessage(f->GetHWND(), WM_MAINFORM_REBOOT, 0, 0);
    ASSERT_TRUE(WaitUntil([before] { return Face().Count("/api/app/command/reboot") == before + 3; }));
    auto got = Face().Received("/api/app/command/reboot");
    std::vector<size_t> sizes;
    std::string first;
    for (size_t i = got.size() - 3; i < got.size(); ++i) {
      Json::Value body;
      ASSERT_TRUE(Json::Reader().parse(got[i].body, body));
      sizes.push_back(body["instanceCodes"].size());
      if (first.empty()) first = body["instanceCodes"][0].asString();
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{50, 200, 200}));
    // One phone asked by code: one request with that code.
    ::SendMessage(f->GetHWND(), WM_MAINFORM_RESET, reinterpret_cast<WPARAM>("B1007"), 0);
    ASSERT_TRUE(WaitUntil([] { return Face().Count("/api/app/command/reset") >= 1; }));
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(Face().Received("/api/app/command/reset").back().body, body));
    EXPECT_EQ(body["instanceCodes"].size(), 1u);
    EXPECT_EQ(body["instanceCodes"][0].asString(), "B1007");
    kit_test::PumpFor(200);
  });
}

TEST(FrameRequests, ATokenForNoPhoneEndsAtOnce) {
  WithFrame([](FrameForm* f) {
    int done = 0;
    std::shared_ptr<PadInfo> none;
    const uint64_t before = Face().Count("/api/app/instance/serverToken");
    f->reqPadInfo(none, false, [&done] { ++done; });
    EXPECT_EQ(done, 1);
    kit_test::PumpFor(100);
    EXPECT_EQ(Face().Count("/api/app/instance/serverToken"), before);
  });
}

TEST(FrameList, TreeCountsSearchTicksAndPages) {
  auto phones = Phones(9);
  phones[0].expireSeconds = 259199;  // expiring, in group 11
  phones[3].expireSeconds = 259200;  // not quite
  phones[8].groupId = 99;            // a group the list does not have: the default group
  Face().SetPhones(phones);
  Face().SetGroups({{0, "默认分组"}, {11, "工作组"}, {12, "测试组"}});
  WithFrame([](FrameForm* f) {
    // The streams' calls counted, none made.
    auto calls = std::make_shared<std::map<std::string, std::string>>();
    auto mu = std::make_shared<std::mutex>();
    auto note = [calls, mu](PadControl& p, const char* what) {
      std::lock_guard<std::mutex> lock(*mu);
      std::string code;
      {
        auto hold = DataManager::GetInstance().lock();
        code = p.getPadInfo() ? p.getPadInfo()->instanceCode : "";
      }
      (*calls)[code] += what;
    };
    f->previewOps.isPaused = [](PadControl&) { return false; };
    f->previewOps.isOpenInWindow = [](PadControl&) { return false; };
    f->previewOps.start = [note](PadControl& p) { note(p, "start;"); };
    f->previewOps.resume = [note](PadControl& p) { note(p, "resume;"); };
    f->previewOps.pause = [note](PadControl& p) { note(p, "pause;"); };
    f->previewOps.stop = [note](PadControl& p) { note(p, "stop;"); };
    ASSERT_TRUE(Loaded(f, 9));
    auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
    ui::TreeNode* root = tree->GetRootNode();
    ASSERT_EQ(root->GetChildNodeCount(), 3);
    auto title = [&](int i) {
      auto* l = dynamic_cast<ui::Label*>(root->GetChildNode(i)->FindSubControl(L"label_title"));
      return l ? l->GetText() : L"";
    };
    auto desc = [&](int i) {
      auto* l = dynamic_cast<ui::Label*>(root->GetChildNode(i)->FindSubControl(L"label_desc"));
      return l ? l->GetText() : L"";
    };
    EXPECT_EQ(title(0), L"默认分组 (0/1)");
    EXPECT_EQ(title(1), L"工作组 (0/3)");  // phones 0, 3, 6
    EXPECT_EQ(title(2), L"测试组 (0/5)");
    EXPECT_EQ(desc(1), L"即将过期 (1)");
    EXPECT_EQ(desc(2), L"");
    // A search term that is an instance code selects that phone only and clears every tick.
    auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"));
    ASSERT_NE(edit, nullptr);
    edit->SetText(L"AC00002");
    f->SearchDevices();
    EXPECT_EQ(DataManager::GetInstance().checkedPads(), std::vector<std::string>{"AC00002"});
    EXPECT_EQ(TextOf(f, L"label_preview_total"), L"预览：1台");
    // Ticking one of group 11's rows: (1/3) and the partial picture.
    ui::TreeNode* g11 = root->GetChildNode(1);
    auto* rowBox = dynamic_cast<ui::CheckBox*>(g11->GetChildNode(0)->FindSubControl(L"checkbox_select"));
    ASSERT_NE(rowBox, nullptr);
    rowBox->Selected(true, true);
    EXPECT_EQ(title(1), L"工作组 (1/3)");
    auto* groupBox = dynamic_cast<ui::CheckBox*>(g11->FindSubControl(L"checkbox_select"));
    EXPECT_FALSE(groupBox->IsSelected());
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：1台");
    EXPECT_EQ(TextOf(f, L"label_preview_total"), L"预览：2台");
    // An empty search previews every phone and clears the ticks.
    ASSERT_TRUE(WaitUntil([f] { return !f->layoutRunning; }, 20000));
    {
      std::lock_guard<std::mutex> lock(*mu);
      calls->clear();
    }
    edit->SetText(L"");
    f->SearchDevices();
    EXPECT_EQ(DataManager::GetInstance().checkedPads().size(), 9u);
    EXPECT_EQ(TextOf(f, L"label_ticked_total"), L"勾选：0台");
    EXPECT_EQ(title(1), L"工作组 (0/3)");
    // The grid laid out: a page label and shown tiles.
    EXPECT_TRUE(WaitUntil([f] { return !f->layoutRunning; }, 20000));
    ASSERT_GT(f->pageCount, 0);
    EXPECT_EQ(TextOf(f, L"label_page_code"), L"1/" + std::to_wstring(f->pageCount));
    {
      // The first page's phones were started; the kind-1 phones off the page were left alone
      // (kept only while on the page), the kind-2 phones connected in the background and paused.
      std::lock_guard<std::mutex> lock(*mu);
      const int per = f->perPage;
      auto codes = DataManager::GetInstance().checkedPads();
      for (int i = 0; i < static_cast<int>(codes.size()); ++i) {
        const std::string& c = codes[static_cast<size_t>(i)];
        const bool kind2 = (std::stoi(c.substr(2)) % 2) == 0;
        if (i < per) EXPECT_EQ((*calls)[c], "start;") << c;
        else if (kind2) EXPECT_EQ((*calls)[c], "start;pause;") << c;
        else EXPECT_EQ((*calls)[c], "") << c;
      }
    }
    // Invert with everything selected and nothing ticked: the hint, the box cleared.
    auto* invert = dynamic_cast<ui::CheckBox*>(f->FindControl(L"option_invert"));
    invert->Selected(true, true);
    kit_test::Pump();
    EXPECT_EQ(LastMessage(f), L"没有其他可以反选的云手机");
    EXPECT_FALSE(invert->IsSelected());
    CloseMsgBoxes();
  });
}

// The buttons that open other areas' windows: customer service through its area's opener, the
// macro plans (one window, raised again) and the user's card.
TEST(FrameButtons, OpenTheirWindowsOverTheMainWindow) {
  WithFrame([](FrameForm* f) {
    HWND chatOwner = nullptr;
    account::set_form_opener(L"CustomerServiceForm", [&chatOwner](HWND owner) { chatOwner = owner; });
    Click(f, L"option_chat");
    EXPECT_EQ(chatOwner, f->GetHWND());
    account::set_form_opener(L"CustomerServiceForm", nullptr);

    // No macro area in this program: its titled window, fake-modal over the main window.
    Click(f, L"btn_macro_plan");
    auto* wm = nim_comp::WindowsManager::GetInstance();
    auto plans = wm->GetWindowsByClassName(L"MacroPlanForm");
    ASSERT_EQ(plans.size(), 1u);
    EXPECT_EQ(plans[0]->GetWindowTitle(), L"脚本计划");
    EXPECT_FALSE(::IsWindowEnabled(f->GetHWND()));
    // A second click (the plan window hidden meanwhile) raises the same window.
    plans[0]->ShowWindow(false, false);
    f->OpenMacroPlan();
    EXPECT_EQ(wm->GetWindowsByClassName(L"MacroPlanForm").size(), 1u);
    EXPECT_TRUE(::IsWindowVisible(plans[0]->GetHWND()));
    Click(plans[0], L"closebtn");
    kit_test::Pump();
    EXPECT_TRUE(wm->GetWindowsByClassName(L"MacroPlanForm").empty());
    EXPECT_TRUE(::IsWindowEnabled(f->GetHWND()));

    Click(f, L"box_avatar");
    EXPECT_EQ(wm->GetWindowsByClassName(L"InfoForm").size(), 1u);
  });
}

// The phone menus of rows and tiles ask the main window through messages: the ids copied, the
// group sub-menu, the proxy window; each acts on the ticked phones whenever one is ticked.
TEST(FrameMessages, PhoneMenusActOnTheTickedPhonesWhenAnyIsTicked) {
  Face().SetPhones(Phones(3));
  Face().SetGroups({{0, "默认分组"}, {11, "工作组"}, {12, "测试组"}});
  WithFrame([](FrameForm* f) {
    ASSERT_TRUE(Loaded(f, 3));
    HWND h = f->GetHWND();
    auto send = [h](UINT msg, const char* code, LPARAM l = 0) { ::SendMessage(h, msg, reinterpret_cast<WPARAM>(code), l); };
    send(WM_MAINFORM_DEVICE_MENU, "AC00002");
    EXPECT_EQ(ui::Clipboard::GetText(), L"900002");
    EXPECT_EQ(LastMessage(f), L"已复制1个设备ID到剪切板");
    CloseMsgBoxes();
    auto tick = [](const std::string& code, bool on) {
      auto hold = DataManager::GetInstance().lock();
      DataManager::GetInstance().padMap(hold).at(code)->listTicked = on;
    };
    tick("AC00001", true);
    tick("AC00003", true);
    send(WM_MAINFORM_DEVICE_MENU, "AC00002");
    EXPECT_EQ(ui::Clipboard::GetText(), L"900001\n900003\n");
    EXPECT_EQ(LastMessage(f), L"已复制2个设备ID到剪切板");
    CloseMsgBoxes();

    // The group sub-menu beside the row's entry lists the groups; choosing one moves the ticked
    // phones, not the row's.
    send(WM_MAINFORM_MOVE_GROUP, "AC00002", reinterpret_cast<LPARAM>(f->FindControl(L"btn_sort")));
    ASSERT_NE(main_window::group_submenu(), nullptr);
    nim_comp::CMenuWnd* menu = main_window::group_submenu_window();
    ASSERT_NE(menu, nullptr);
    auto* list = menu->GetMenuList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 3);
    const uint64_t moves = Face().Count("/api/app/group/move/instance");
    ui::headless::Flush(menu->GetHWND());
    const ui::UiPoint at = Center(list->GetItemAt(1));
    ui::headless::ButtonDown(menu->GetHWND(), at.x, at.y);
    kit_test::Pump();
    ASSERT_TRUE(WaitUntil([moves] { return Face().Count("/api/app/group/move/instance") == moves + 1; }));
    Json::Value body;
    ASSERT_TRUE(Json::Reader().parse(Face().Received("/api/app/group/move/instance").back().body, body));
    EXPECT_EQ(body["id"].asInt64(), 11);
    ASSERT_EQ(body["deviceIds"].size(), 2u);
    EXPECT_EQ(body["deviceIds"][0].asInt64(), 50001);
    EXPECT_EQ(body["deviceIds"][1].asInt64(), 50003);
    EXPECT_EQ(main_window::group_submenu(), nullptr);

    // No proxy area in this program: its titled window.
    send(WM_MAINFORM_SHOW_PROXY, nullptr);
    auto proxies = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(L"ProxyForm");
    ASSERT_EQ(proxies.size(), 1u);
    EXPECT_EQ(proxies[0]->GetWindowTitle(), L"代理设置");
    proxies[0]->Close();
    kit_test::Pump();
  });
}

// A phone's change from its menu: refused for a phone granted to another account, else asked
// first and sent for the phone's id on 确定 only; the batch change of the ticked phones likewise,
// refused for more than 10.
TEST(FrameMessages, ChangesAreAskedAndRefusedByTheirLimits) {
  auto phones = Phones(12);
  phones[1].isAuthorized = 2;
  Face().SetPhones(phones);
  WithFrame([](FrameForm* f) {
    ASSERT_TRUE(Loaded(f, 12));
    HWND h = f->GetHWND();
    const uint64_t before = Face().Count("/api/app/instance/change/50003");
    ::SendMessage(h, WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>("AC00002"), 0);
    EXPECT_EQ(LastMessage(f), L"您的设备已授权给他人，请取消授权后再进行更换！");
    CloseMsgBoxes();
    ::SendMessage(h, WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>("AC00003"), 0);
    EXPECT_NE(LastMessage(f).find(L"将为您随机更换一台云手机"), std::wstring::npos);
    ASSERT_TRUE(kit_test::AnswerMsgBox(false));
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/instance/change/50003"), before);
    ::SendMessage(h, WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>("AC00003"), 0);
    ASSERT_TRUE(kit_test::AnswerMsgBox(true));
    EXPECT_TRUE(WaitUntil([before] { return Face().Count("/api/app/instance/change/50003") == before + 1; }));

    auto tickFirst = [](int n) {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      int i = 0;
      for (const auto& code : store.padCodeList(hold)) store.padMap(hold).at(code)->listTicked = i++ < n;
    };
    PAD_SELECT_INFO info;
    tickFirst(11);
    f->scanSelection(info);
    f->batchChangeDevice(info);
    EXPECT_EQ(LastMessage(f), L"每次最多只能更换10台云手机");
    CloseMsgBoxes();
    tickFirst(3);  // AC00002 among them: granted out
    info = {};
    f->scanSelection(info);
    f->batchChangeDevice(info);
    EXPECT_EQ(LastMessage(f), L"所选设备中有已授权的，请先取消授权后再更换！");
    CloseMsgBoxes();
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      store.padMap(hold).at("AC00002")->listTicked = false;
    }
    info = {};
    f->scanSelection(info);
    const uint64_t batches = Face().Count("/api/app/instance/user/batchChange");
    f->batchChangeDevice(info);
    EXPECT_NE(LastMessage(f).find(L"将为您随机更换 2 台云手机"), std::wstring::npos);
    ASSERT_TRUE(kit_test::AnswerMsgBox(true));
    EXPECT_TRUE(WaitUntil([batches] { return Face().Count("/api/app/instance/user/batchChange") == batches + 1; }));
    WaitUntil([f] { return !f->IsLoadingVisible(); });
    CloseMsgBoxes();
  });
}

// A phone window's change tool asks this window, whose question leaves the phone window enabled:
// the tool used again while the question is open asks nothing more, so two answers cannot change
// the phone twice. Once answered, the phone may be asked about again; another phone has its own
// question meanwhile.
TEST(FrameMessages, AChangeAskedAgainWhileItsQuestionIsOpenIsAskedOnce) {
  Face().SetPhones(Phones(3));
  WithFrame([](FrameForm* f) {
    ASSERT_TRUE(Loaded(f, 3));
    HWND h = f->GetHWND();
    auto ask = [h](const char* code) { ::SendMessage(h, WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>(code), 0); };
    auto questions = [f] {
      return std::count_if(f->shownMessages().begin(), f->shownMessages().end(),
                           [](const std::wstring& m) { return m.find(L"将为您随机更换一台云手机") != std::wstring::npos; });
    };
    const uint64_t before = Face().Count("/api/app/instance/change/50002");
    ask("AC00002");
    ask("AC00002");
    EXPECT_EQ(questions(), 1);
    ASSERT_TRUE(kit_test::AnswerMsgBox(true));
    EXPECT_EQ(::FindWindow(L"MsgBox", nullptr), nullptr) << "a second question for the same phone";
    EXPECT_TRUE(WaitUntil([before] { return Face().Count("/api/app/instance/change/50002") == before + 1; }));
    kit_test::PumpFor(300);
    EXPECT_EQ(Face().Count("/api/app/instance/change/50002"), before + 1);

    ask("AC00002");
    ask("AC00003");
    EXPECT_EQ(questions(), 3);
    EXPECT_EQ(CloseMsgBoxes(), 2);
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/instance/change/50002"), before + 1);
  });
}

// ---- threads ----

namespace {

// The tree as the window shows it: the instance code of every phone row and the titles of the
// rows, read through the tree's nodes.
struct TreeSeen {
  std::set<std::string> codes;
  int rows = 0;
  std::vector<std::wstring> titles;
};

TreeSeen SeeTree(MainForm* f) {
  TreeSeen seen;
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  if (!tree) return seen;
  ui::TreeNode* root = tree->GetRootNode();
  for (int g = 0; g < root->GetChildNodeCount(); ++g) {
    ui::TreeNode* node = root->GetChildNode(g);
    for (int r = 0; r < node->GetChildNodeCount(); ++r) {
      ui::TreeNode* row = node->GetChildNode(r);
      ++seen.rows;
      seen.codes.insert(wide_to_utf8(row->GetName()));
      if (auto* l = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_title"))) seen.titles.push_back(l->GetText());
    }
  }
  return seen;
}

}  // namespace

// The phone list reloaded again and again, its phones coming and going and renamed, while the UI
// thread walks the tree, ticks rows and searches, and a worker reads the records as the batch and
// macro threads do. Each reload ends with a tree that matches the store row for row; under
// ThreadSanitizer no record is read outside the store's lock while the network thread rewrites it.
TEST(FrameThreads, ReloadWhileTheTreeIsWalked) {
  const auto all = Phones(90);
  Face().SetPhones(all);
  Face().SetGroups({{0, "默认分组"}, {11, "工作组"}, {12, "测试组"}});
  WithFrame([&all](FrameForm* f) {
    QuietPreviews(*f);
    ASSERT_TRUE(Loaded(f, all.size()));
    auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_main_search"));
    ASSERT_NE(edit, nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread reader([&stop, &reads] {
      auto& store = DataManager::GetInstance();
      while (!stop) {
        for (const auto& code : store.currentPadCodes()) {
          if (std::shared_ptr<PadInfo> pad = store.findPad(code)) {
            auto hold = store.lock();
            if (!pad->instanceName.empty() && pad->listTicked >= false) ++reads;
          }
        }
        (void)store.checkedPads();
        std::this_thread::yield();
      }
    });
    // One step of the walk: every row's phone, a tick on and off, a search, the counts refreshed.
    int step = 0;
    auto walk = [&] {
      TreeSeen seen = SeeTree(f);
      auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
      ui::TreeNode* root = tree ? tree->GetRootNode() : nullptr;
      if (root && root->GetChildNodeCount() > 0) {
        ui::TreeNode* node = root->GetChildNode(step % root->GetChildNodeCount());
        if (node->GetChildNodeCount() > 0) {
          ui::TreeNode* row = node->GetChildNode(step % node->GetChildNodeCount());
          if (auto* box = dynamic_cast<ui::CheckBox*>(row->FindSubControl(L"checkbox_select")))
            box->Selected(!box->IsSelected(), true);
        }
      }
      edit->SetText(step % 3 == 0 ? L"" : L"云手机" + std::to_wstring(1 + step % 40));
      f->SearchDevices();
      f->refreshGroupTree(0);
      ++step;
    };
    for (int round = 1; round <= 6; ++round) {
      // Odd rounds drop a third of the phones; every round renames the ones listed.
      std::vector<sim::AppPhone> listed;
      for (size_t i = 0; i < all.size(); ++i) {
        if (round % 2 == 1 && static_cast<int>(i % 3) == round % 3) continue;
        sim::AppPhone p = all[i];
        p.instanceName += "-" + std::to_string(round);
        listed.push_back(p);
      }
      Face().SetPhones(listed);
      const std::wstring suffix = L"-" + std::to_wstring(round);
      f->reqDeviceList(0, false);
      const int64_t deadline = current_time_ms() + 30000;
      bool settled = false;
      while (!settled && current_time_ms() < deadline) {
        walk();
        kit_test::Pump();
        if (f->IsLoadingVisible() || DataManager::GetInstance().currentPadCodes().size() != listed.size()) continue;
        const TreeSeen seen = SeeTree(f);
        settled = seen.rows == static_cast<int>(listed.size()) &&
                  std::all_of(seen.titles.begin(), seen.titles.end(), [&suffix](const std::wstring& t) {
                    return t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0;
                  });
      }
      ASSERT_TRUE(settled) << "round " << round;
      // Row for row the store's phones, none of a phone that left.
      const TreeSeen seen = SeeTree(f);
      const std::vector<std::string> codes = DataManager::GetInstance().currentPadCodes();
      EXPECT_EQ(seen.codes, std::set<std::string>(codes.begin(), codes.end())) << "round " << round;
      for (const auto& p : listed) EXPECT_TRUE(seen.codes.count(p.instanceCode)) << p.instanceCode;
    }
    stop = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    WaitUntil([f] { return !f->layoutRunning; }, 20000);
  });
}

// The main window closed while a page layout's batches still start phones on their threads: after
// the close each batch at most finishes the phone it had begun (the teardown ends the layout's
// generation, so each batch stops before its next phone and reports to no window), and every batch
// lets its phones go.
TEST(FrameThreads, WindowClosedMidBatch) {
  Face().SetPhones(Phones(60));
  Face().SetGroups({{0, "默认分组"}, {11, "工作组"}, {12, "测试组"}});
  WithFrame([](FrameForm* f) {
    struct Calls {
      std::mutex mutex;
      std::condition_variable cond;
      int begun = 0;                                  // guarded by mutex
      std::map<std::thread::id, int> afterClose;      // calls begun after the close, by batch thread
      bool closed = false;                            // guarded by mutex
    };
    auto calls = std::make_shared<Calls>();
    // Every call reads the session object as the real ones do; those begun before the close last
    // until the window has closed (so it closes with every batch in the middle of a phone).
    auto slow = [calls](PadControl& p) {
      (void)p.isStarted();
      (void)p.getItem();
      std::unique_lock<std::mutex> lock(calls->mutex);
      ++calls->begun;
      if (calls->closed) ++calls->afterClose[std::this_thread::get_id()];
      calls->cond.notify_all();
      calls->cond.wait_for(lock, std::chrono::seconds(20), [&] { return calls->closed; });
    };
    f->previewOps.isPaused = [](PadControl&) { return false; };
    f->previewOps.isOpenInWindow = [](PadControl& p) { return p.isOpenInWindow(); };
    f->previewOps.start = slow;
    f->previewOps.resume = slow;
    f->previewOps.pause = slow;
    f->previewOps.stop = slow;
    ASSERT_TRUE(Loaded(f, 60));
    ASSERT_TRUE(WaitUntil([f] { return !f->layoutRunning; }, 20000));
    // Every phone previewed: a layout with a page of tiles and the other phones connected behind.
    std::vector<std::weak_ptr<PadControl>> sessions;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      for (const auto& [code, s] : store.sessionMap(hold)) sessions.push_back(s);
    }
    ASSERT_EQ(sessions.size(), 60u);
    {
      std::lock_guard<std::mutex> lock(calls->mutex);
      calls->begun = 0;
    }
    f->SearchDevices();  // the box is empty: every phone is previewed
    ASSERT_TRUE(f->layoutRunning);
    {
      std::unique_lock<std::mutex> lock(calls->mutex);
      ASSERT_TRUE(calls->cond.wait_for(lock, std::chrono::seconds(20), [&] { return calls->begun > 0; }));
    }
    // The close as the window's close button sends it: the teardown has run when it returns.
    const HWND hwnd = f->GetHWND();
    ::SendMessage(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(f->teardownSteps().empty());
    {
      std::lock_guard<std::mutex> lock(calls->mutex);
      calls->closed = true;
    }
    calls->cond.notify_all();
    kit_test::Pump();
    if (::IsWindow(hwnd)) ::DestroyWindow(hwnd);
    kit_test::Pump();
    // Every batch ends and lets its session objects go (the store let go of them with the window).
    EXPECT_TRUE(WaitUntil(
        [&sessions] {
          return std::all_of(sessions.begin(), sessions.end(), [](const auto& w) { return w.expired(); });
        },
        20000));
    // A phone connected in the background is started and then paused: the phone a batch was on
    // when the window closed takes at most those two calls, none of its later phones any.
    std::lock_guard<std::mutex> lock(calls->mutex);
    for (const auto& [thread, n] : calls->afterClose) EXPECT_LE(n, 2) << "a batch went on past its phone";
  });
}
