// The main window's frame in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is
// unset) against the sim over HTTPS, driven with xdotool as a person would: the close button to the
// tray (an XEmbed tray of the test's own) and back through the tray's menu, then 退出 from it; a hot
// key that another program holds named in a box while the free ones act; two failing requests
// showing one box; a session the service ended landing on the sign-in window; an account another
// copy holds refused and signed out; a phone gone from the service's list leaving the grid and the
// tree; a typed search, ticks, the sort menu and the flat list. Screenshots are kept in the build
// folder for a look.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/storage_manager.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/tree_items.h"
#include "main_x_util.h"
#include "nim_comp/menu.h"
#include "sim/app_face.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tree_view.h"
#include "x_test_util.h"
// X last: its macros would spoil the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "x_tray_util.h"

using namespace main_x;
using account_test::OpenMainForm;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
sim::HttpServer& Server() { return core_test::CoreEnv::Get()->server(); }

constexpr const char* kScreen = "1600x1000x24";

std::vector<sim::AppPhone> TwoGroups(int n) {
  auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = i < phones.size() / 2 ? 11 : 12;
  return phones;
}

// The list loaded and every phone previewed (搜索 clicked with nothing typed).
void LoadAndPreviewAll(StubHost* host, int x0, int y0, size_t phones) {
  auto& store = DataManager::GetInstance();
  host->reqDeviceList(0, false);
  ASSERT_TRUE(PumpUntil([&] { return store.currentPadCodes().size() == phones && host->gridReady && !host->IsLoadingVisible(); },
                        20000))
      << "the list did not reach the grid";
  ASSERT_EQ(Click(At(host->FindControl(L"btn_main_search"), x0, y0)), 0);
  ASSERT_TRUE(PumpUntil([&] { return store.checkedPads().size() == phones && !host->layoutRunning && !host->IsLoadingVisible(); },
                        20000))
      << "not every phone previewed";
}

// Waits for the one message box the client shows, drawn on the screen; its window.
HWND WaitForBox(Shot& shot, const char* shotName, bool oneButton) {
  HWND box = nullptr;
  if (!PumpUntil([&] { return (box = ShownMsgBox()) != nullptr; }, 20000)) return nullptr;
  if (!WaitMsgBoxDrawn(shot, box, true, oneButton, ShotPath(shotName))) return nullptr;
  return box;
}

bool SignInWindowShown() {
  HWND login = ::FindWindow(L"LoginForm", nullptr);
  return login && ::IsWindowVisible(login);
}

// A click on the icon in the tray at (x, y), then on the entry of its menu `entry` rows down
// (0 显示主面板, 1 退出: a separator between them). The menu is the only light area below the
// tray's box; its entries are found from its top by walking down until the click chooses.
bool ChooseTrayEntry(Shot& shot, int x, int y, int entry, const std::function<bool()>& chosen) {
  if (RunTool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"}) != 0) return false;
  int top = -1, left = -1;
  for (int tries = 0; tries < 40 && top < 0; ++tries) {
    kit_test::PumpFor(200);
    if (!shot.Take(ShotPath("main_frame_tray_menu.png"))) continue;
    for (int sy = y + x_test::XEmbedTray::kSize; sy < y + 200 && top < 0; ++sy)
      for (int sx = x - 200; sx < x + 200 && top < 0; ++sx)
        if ((shot.At(sx, sy) & 0xFF) > 0xC0 && (shot.At(sx, sy) >> 16) > 0xC0) {
          top = sy;
          left = sx;
        }
  }
  if (top < 0) return false;
  // 显示主面板 from 8 px down; 退出 below the separator, past 40 px.
  for (int dy = entry == 0 ? 8 : 40; dy < 120; dy += 6) {
    RunTool({"xdotool", "mousemove", std::to_string(left + 30), std::to_string(top + dy)});
    kit_test::PumpFor(60);
    RunTool({"xdotool", "click", "1"});
    if (PumpUntil(chosen, 700)) return true;
    if (entry == 0 && dy > 30) return false;
  }
  return false;
}

}  // namespace

// With "close to the tray" chosen, the close button hides the window and puts one icon in the
// tray; 显示主面板 from the icon's menu shows the window again and takes the icon away; 退出 closes
// the client.
TEST(MainFrameX, CloseToTheTrayShowAgainAndExitFromTheTray) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  setenv("NO_AT_BRIDGE", "1", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/main-frame-test-no-bus", 1);  // no panel: XEmbed
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, XCloseDisplay);
  const int bx = 1500, by = 900;
  x_test::XEmbedTray tray(dpy);
  ASSERT_TRUE(tray.Start(bx, by)) << "the tray selection is taken";
  Face().SetPhones(TwoGroups(2));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  int exits = 0;
  StubCase c;
  c.exitCalls = &exits;
  WithStubMain([&](StubHost* host, int x0, int y0) {
    update_user_settings([](UserSettings& s) { s.setting_exit = false; });
    const HWND h = host->GetHWND();
    Shot shot;
    auto toTray = [&] {
      tray.Forget();
      EXPECT_EQ(Click(At(host->FindControl(L"btn_wnd_close"), x0, y0)), 0);
      EXPECT_TRUE(PumpUntil([&] { return !::IsWindowVisible(h); })) << "the close button left the window shown";
      EXPECT_TRUE(PumpUntil([&] { return tray.Poll(); }, 15000)) << "no icon asked to dock in the tray";
      kit_test::PumpFor(300);
      tray.Poll();
      tray.Dock();
      // The icon's picture in the tray's box (its dark grey background covered).
      const bool shown = PumpUntil([&] {
        if (!shot.Take(ShotPath("main_frame_tray.png"))) return false;
        return shot.At(bx + 12, by + 12) != 0x303030u;
      }, 10000);
      EXPECT_TRUE(shown) << "no icon drawn in the tray";
      return shown;
    };
    ASSERT_TRUE(toTray());
    EXPECT_EQ(exits, 0);
    EXPECT_TRUE(host->teardownSteps().empty()) << "the close to the tray stopped something";

    ASSERT_TRUE(ChooseTrayEntry(shot, bx + 12, by + 12, 0, [&] { return ::IsWindowVisible(h); }))
        << "显示主面板 did not show the window";
    EXPECT_EQ(exits, 0);
    kit_test::PumpFor(300);
    ASSERT_TRUE(shot.Take(ShotPath("main_frame_shown_again.png")));

    ASSERT_TRUE(toTray());
    ASSERT_TRUE(ChooseTrayEntry(shot, bx + 12, by + 12, 1, [&] { return exits > 0; })) << "退出 did not end the client";
    EXPECT_EQ(exits, 1);
    // Ended as the close does: the tear-down ran first (the program's exit then destroys the windows).
    EXPECT_FALSE(host->teardownSteps().empty());
  }, c);
}

// Ctrl+Q (the close key) held by another program: a box names it when the window opens; one click
// on 确定 closes it, and the free keys act: the boss key hides every window, then shows them.
TEST(MainFrameX, AHotKeyHeldElsewhereIsNamedAndTheFreeOnesAct) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_TRUE(dpy);
  std::unique_ptr<Display, int (*)(Display*)> closeDisplay(dpy, XCloseDisplay);
  const KeyCode q = XKeysymToKeycode(dpy, XK_q);
  for (unsigned lock : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
    XGrabKey(dpy, q, ControlMask | lock, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  StubCase c;
  c.beforeOpen = [] { update_user_settings([](UserSettings& s) { s.key_boss = 0x242; }); };  // Ctrl+B
  WithStubMain([&](StubHost* host, int x0, int y0) {
    Shot shot;
    HWND box = WaitForBox(shot, "main_frame_hot_key_taken.png", true);
    ASSERT_NE(box, nullptr) << "no box about the held key";
    EXPECT_EQ(host->shownMessages(), std::vector<std::wstring>{L"快捷键【Ctrl+Q】被其他程序占用了！"});
    EXPECT_EQ(TextLinesInMsgBox(shot, box), 1);
    ASSERT_TRUE(AnswerShownMsgBox(box, true, true)) << "the box stayed after a click on 确定";
    EXPECT_EQ(ShownMsgBox(), nullptr);
    EXPECT_EQ(host->shownMessages().size(), 1u);
    // The boss key, pressed twice.
    const HWND h = host->GetHWND();
    ASSERT_EQ(Key("ctrl+b"), 0);
    EXPECT_TRUE(PumpUntil([&] { return host->windowsHidden() && !::IsWindowVisible(h); })) << "not hidden";
    ASSERT_EQ(Key("ctrl+b"), 0);
    EXPECT_TRUE(PumpUntil([&] { return !host->windowsHidden() && ::IsWindowVisible(h); })) << "not shown again";
  }, c);
  XUngrabKey(dpy, q, AnyModifier, DefaultRootWindow(dpy));
  XSync(dpy, False);
}

// The phone list answered with an error and the group list with HTTP 500 at once: one box on the
// screen; one click closes it and the loading overlay is gone; the next failure shows again.
TEST(MainFrameX, TwoFailingRequestsShowOneBox) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  Face().SetPhones(TwoGroups(2));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  WithStubMain([](StubHost* host, int x0, int y0) {
    sim::AppBodyFault fault;
    fault.replaceEnvelope = true;
    fault.code = 500;
    fault.msg = "服务繁忙";
    Face().SetBodyFault("/api/app/instance/list", fault);
    Server().SetFault("/api/app/group/list", sim::HttpFault{.status = 500});
    ASSERT_EQ(Click(At(host->FindControl(L"btn_refresh"), x0, y0)), 0);
    host->reqGroupInfoList();  // as a group window's change asks for it
    Shot shot;
    HWND box = WaitForBox(shot, "main_frame_two_failures.png", true);
    ASSERT_NE(box, nullptr) << "no box";
    kit_test::PumpFor(1000);
    EXPECT_EQ(host->shownMessages().size(), 1u);
    const std::wstring text = host->shownMessages().empty() ? L"" : host->shownMessages().back();
    EXPECT_TRUE(text == L"服务繁忙" || text == L"网络错误或请求超时，请检查网络重试") << wide_to_utf8(text);
    ASSERT_TRUE(AnswerShownMsgBox(box, true, true)) << "the box stayed after a click on 确定";
    // No second box behind it.
    kit_test::PumpFor(300);
    EXPECT_EQ(ShownMsgBox(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return !host->IsLoadingVisible(); }));
    // The next failure shows again.
    ASSERT_EQ(Click(At(host->FindControl(L"btn_refresh"), x0, y0)), 0);
    box = WaitForBox(shot, "main_frame_failure_again.png", true);
    ASSERT_NE(box, nullptr) << "no box for the next failure";
    EXPECT_EQ(host->shownMessages().size(), 2u);
    EXPECT_TRUE(AnswerShownMsgBox(box, true, true));
    Face().ClearFaults();
    Server().ClearFaults();
  });
}

// A request the service refuses with 401 (the session it ended): the main window goes, the sign-in
// window shows with a box saying why, the stored token is gone.
TEST(MainFrameX, AnEndedSessionEndsOnTheSignInWindow) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  Face().SetPhones(TwoGroups(2));
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  WithStubMain([](StubHost* host, int x0, int y0) {
    Face().RequireToken("another-token");
    ASSERT_EQ(Click(At(host->FindControl(L"btn_refresh"), x0, y0)), 0);
    EXPECT_TRUE(PumpUntil([] { return OpenMainForm() == nullptr && SignInWindowShown(); }, 20000))
        << "not on the sign-in window";
    Shot shot;
    HWND box = WaitForBox(shot, "main_frame_session_ended.png", true);
    ASSERT_NE(box, nullptr) << "no box on the sign-in window";
    EXPECT_EQ(StorageManager::GetInstance().getStringOrEmpty("token"), "");
    EXPECT_TRUE(AnswerShownMsgBox(box, true, true)) << "the box stayed after a click on 确定";
    EXPECT_TRUE(SignInWindowShown());
    Face().RequireToken("");
  });
}

// Another copy of the client holds the account: the box says so when the window opens; its 确定
// signs out to the sign-in window, and no free-phone request went out.
TEST(MainFrameX, AnAccountHeldByAnotherCopyIsRefused) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  std::unique_ptr<account_test::HeldAccount> other;
  uint64_t before = 0;
  StubCase c;
  c.requests = true;
  c.beforeOpen = [&] {
    other = std::make_unique<account_test::HeldAccount>(sim::AppFace::kPasswordPhone);
    before = Face().Count("/api/app/activity/regWelfare");
  };
  WithStubMain([&](StubHost* host, int, int) {
    Shot shot;
    HWND box = WaitForBox(shot, "main_frame_account_held.png", true);
    ASSERT_NE(box, nullptr) << "no box";
    EXPECT_EQ(host->shownMessages(), std::vector<std::wstring>{L"该账号已经在本机登录！"});
    ASSERT_TRUE(AnswerShownMsgBox(box, true, true)) << "the box stayed after a click on 确定";
    EXPECT_TRUE(PumpUntil([] { return OpenMainForm() == nullptr && SignInWindowShown(); }, 20000))
        << "not signed out to the sign-in window";
    kit_test::PumpFor(300);
    EXPECT_TRUE(shot.Take(ShotPath("main_frame_account_held_signed_out.png")));
    EXPECT_EQ(Face().Count("/api/app/activity/regWelfare"), before);
    EXPECT_FALSE(ConfigManager::GetInstance().isAccountLocked());
  }, c);
}

// A phone the service no longer lists: after 刷新 its tile and its tree row are gone, the group's
// count and the totals follow, the other phones stay previewed.
TEST(MainFrameX, APhoneThatLeftTheListLeavesTheGridAndTheTree) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  auto phones = TwoGroups(4);
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  WithStubMain([&](StubHost* host, int x0, int y0) {
    LoadAndPreviewAll(host, x0, y0, 4);
    auto* tree = dynamic_cast<ui::TreeView*>(host->FindControl(L"padcode_tree"));
    ASSERT_NE(tree, nullptr);
    auto tileOf = [](const char* code) {
      auto s = DataManager::GetInstance().findSession(code);
      return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
    };
    ASSERT_TRUE(tileOf("AC00003") && tileOf("AC00003")->IsVisible());
    auto rowsOf = [&](int group) {
      std::vector<std::string> out;
      ui::TreeNode* node = tree->GetRootNode()->GetChildNode(group);
      for (int i = 0; node && i < node->GetChildNodeCount(); ++i)
        out.push_back(wide_to_utf8(node->GetChildNode(i)->GetName()));
      return out;
    };
    ASSERT_EQ(rowsOf(1), (std::vector<std::string>{"AC00003", "AC00004"}));
    Shot shot;
    ASSERT_TRUE(shot.Take(ShotPath("main_frame_before_phone_left.png")));

    phones.erase(phones.begin() + 2);
    Face().SetPhones(phones);
    ASSERT_EQ(Click(At(host->FindControl(L"btn_refresh"), x0, y0)), 0);
    EXPECT_TRUE(PumpUntil([&] {
      return tileOf("AC00003") == nullptr && DataManager::GetInstance().findPad("AC00003") == nullptr &&
             rowsOf(1) == std::vector<std::string>{"AC00004"} && !host->layoutRunning && !host->IsLoadingVisible();
    }, 20000)) << "AC00003 is still listed";
    auto* group = dynamic_cast<GroupItem*>(tree->GetRootNode()->GetChildNode(1));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(LabelText(group, L"label_title"), L"测试组 (0/1)");
    EXPECT_EQ(account_test::TextOf(host, L"label_device_total"), L"设备总数：3台");
    EXPECT_EQ(DataManager::GetInstance().checkedPads(), (std::vector<std::string>{"AC00001", "AC00002", "AC00004"}));
    for (const char* code : {"AC00001", "AC00002", "AC00004"})
      EXPECT_TRUE(PumpUntil([&] { return tileOf(code) && tileOf(code)->IsVisible(); })) << code << " not shown";
    kit_test::PumpFor(300);
    ASSERT_TRUE(shot.Take(ShotPath("main_frame_phone_left.png")));
  });
}

namespace {

// One step of a case: what it shows, and the clicks and checks that show it.
struct ListStep {
  const char* what;
  std::function<void()> run;
};

// The open menu window (the kit's), null when none is listed.
nim_comp::CMenuWnd* OpenMenu() {
  auto menus = nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName);
  return menus.size() == 1 ? dynamic_cast<nim_comp::CMenuWnd*>(menus[0]) : nullptr;
}

}  // namespace

// The phone list's views as a person uses them: a search typed into the box and sent with Return
// previews the phone it names only; a row's box ticks its phone and leaves its group's box clear
// (the partial picture), a click on the group's box ticks the whole group; 排序 → 剩余时长 orders
// the tree by time left; 全部 shows the flat list in that order and a click on a row previews its
// phone. A screenshot after each step.
TEST(MainFrameX, SearchTicksSortAndTheFlatListDrivenByXdotool) {
  ASSERT_TRUE(EnsureDisplay(kScreen)) << "no X display and no Xvfb";
  auto phones = TwoGroups(6);  // AC00001-AC00003 in 工作组, AC00004-AC00006 in 测试组
  const int64_t daysLeft[] = {5, 3, 9, 4, 8, 6};
  for (size_t i = 0; i < phones.size(); ++i) phones[i].expireSeconds = daysLeft[i] * 86400;
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  WithStubMain([&](StubHost* host, int x0, int y0) {
    auto& store = DataManager::GetInstance();
    auto* tree = dynamic_cast<ui::TreeView*>(host->FindControl(L"padcode_tree"));
    ASSERT_NE(tree, nullptr);
    auto group = [tree](int i) {
      return i < tree->GetRootNode()->GetChildNodeCount() ? dynamic_cast<GroupItem*>(tree->GetRootNode()->GetChildNode(i))
                                                          : nullptr;
    };
    auto rowsOf = [&](int i) {
      std::vector<std::string> out;
      GroupItem* node = group(i);
      for (int r = 0; node && r < node->GetChildNodeCount(); ++r)
        out.push_back(wide_to_utf8(node->GetChildNode(r)->GetName()));
      return out;
    };
    host->reqDeviceList(0, false);
    ASSERT_TRUE(PumpUntil([&] { return rowsOf(1).size() == 3 && host->gridReady && !host->IsLoadingVisible(); }, 20000))
        << "the list did not reach the tree";
    Shot shot;
    const std::vector<ListStep> steps = {
        {"a search typed and sent with Return previews the phone it names only",
         [&] {
           auto* edit = dynamic_cast<ui::RichEdit*>(host->FindControl(L"rich_main_search"));
           ASSERT_NE(edit, nullptr);
           ASSERT_TRUE(LaidOut(edit));
           ASSERT_EQ(Click(At(edit, x0, y0)), 0);
           ASSERT_EQ(RunTool({"xdotool", "type", "--delay", "80", "AC00005"}), 0);
           ASSERT_TRUE(PumpUntil([edit] { return edit->GetText() == L"AC00005"; }, 10000))
               << wide_to_utf8(edit->GetText());
           ASSERT_EQ(Key("Return"), 0);
           ASSERT_TRUE(PumpUntil([&] { return store.checkedPads() == std::vector<std::string>{"AC00005"}; }, 10000));
           EXPECT_EQ(account_test::TextOf(host, L"label_preview_total"), L"预览：1台");
           EXPECT_TRUE(PumpUntil([host] { return !host->layoutRunning && !host->IsLoadingVisible(); }, 20000));
           kit_test::PumpFor(300);
           ASSERT_TRUE(shot.Take(ShotPath("main_frame_list_search.png")));
         }},
        {"a row's box ticks its phone and leaves the group's box clear; the group's box ticks the group",
         [&] {
           ASSERT_TRUE(Unfold(group(0), x0, y0)) << "the group did not unfold";
           auto* rowBox = group(0)->GetChildNode(0)->FindSubControl(L"checkbox_select");
           ASSERT_TRUE(LaidOut(rowBox));
           ASSERT_EQ(Click(At(rowBox, x0, y0)), 0);
           ASSERT_TRUE(PumpUntil([&] { return LabelText(group(0), L"label_title") == L"工作组 (1/3)"; }, 10000))
               << wide_to_utf8(LabelText(group(0), L"label_title"));
           auto* groupBox = dynamic_cast<ui::CheckBox*>(group(0)->FindSubControl(L"checkbox_select"));
           ASSERT_NE(groupBox, nullptr);
           EXPECT_FALSE(groupBox->IsSelected());
           EXPECT_EQ(account_test::TextOf(host, L"label_ticked_total"), L"勾选：1台");
           kit_test::PumpFor(300);
           ASSERT_TRUE(shot.Take(ShotPath("main_frame_list_one_ticked.png")));
           ASSERT_EQ(Click(At(groupBox, x0, y0)), 0);
           ASSERT_TRUE(PumpUntil([&] { return LabelText(group(0), L"label_title") == L"工作组 (3/3)"; }, 10000))
               << wide_to_utf8(LabelText(group(0), L"label_title"));
           EXPECT_TRUE(groupBox->IsSelected());
           EXPECT_EQ(account_test::TextOf(host, L"label_ticked_total"), L"勾选：3台");
           EXPECT_EQ(LabelText(group(1), L"label_title"), L"测试组 (0/3)");
         }},
        {"排序 then 剩余时长 orders the tree by the time left",
         [&] {
           EXPECT_TRUE(PumpUntil([host] { return !host->layoutRunning && !host->IsLoadingVisible(); }, 20000));
           ui::Control* sort = host->FindControl(L"btn_sort");
           ASSERT_TRUE(LaidOut(sort));
           ASSERT_EQ(Click(At(sort, x0, y0)), 0);
           nim_comp::CMenuWnd* menu = nullptr;
           ASSERT_TRUE(PumpUntil([&] { return (menu = OpenMenu()) != nullptr && ::IsWindowVisible(menu->GetHWND()); }));
           ui::Control* entry = menu->FindControl(L"menu_remain_time");
           ASSERT_NE(entry, nullptr);
           ASSERT_TRUE(LaidOut(entry));
           const RECT at = WindowRect(menu->GetHWND());
           ASSERT_TRUE(shot.Take(ShotPath("main_frame_list_sort_menu.png")));
           ASSERT_EQ(Click(At(entry, at.left, at.top)), 0);
           ASSERT_TRUE(PumpUntil([&] { return rowsOf(0) == std::vector<std::string>{"AC00002", "AC00001", "AC00003"}; },
                                 10000));
           EXPECT_EQ(rowsOf(1), (std::vector<std::string>{"AC00004", "AC00006", "AC00005"}));
           EXPECT_EQ(user_settings().sort_deivce_tree, 4);
           EXPECT_TRUE(PumpUntil([] { return OpenMenu() == nullptr; })) << "the menu stayed open";
           kit_test::PumpFor(300);
           ASSERT_TRUE(shot.Take(ShotPath("main_frame_list_sorted.png")));
         }},
        {"全部 shows every phone in the list's order; a click on a row previews its phone",
         [&] {
           EXPECT_TRUE(PumpUntil([host] { return !host->layoutRunning && !host->IsLoadingVisible(); }, 20000));
           ui::Control* all = host->FindControl(L"opt_ungrouped");
           ASSERT_TRUE(LaidOut(all));
           ASSERT_EQ(Click(At(all, x0, y0)), 0);
           auto* list = dynamic_cast<ui::VirtualListBox*>(host->FindControl(L"ungrouped_list"));
           ASSERT_NE(list, nullptr);
           ASSERT_TRUE(PumpUntil([list] { return list->IsVisible() && list->GetElementCount() == 6; }, 10000));
           // The rows on screen, top to bottom, by their titles.
           auto shown = [list] {
             std::vector<std::pair<int, ui::Box*>> rows;
             for (int i = 0; i < list->GetCount(); ++i) {
               auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i)));
               if (row && row->IsVisible() && !row->GetPos().IsEmpty()) rows.push_back({row->GetPos().top, row});
             }
             std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
             return rows;
           };
           std::vector<std::wstring> titles;
           ASSERT_TRUE(PumpUntil([&] {
             titles.clear();
             for (auto& [top, row] : shown()) titles.push_back(LabelText(row, L"label_title"));
             return titles.size() == 6;
           }, 10000));
           EXPECT_EQ(titles, (std::vector<std::wstring>{L"云手机2", L"云手机4", L"云手机1", L"云手机6", L"云手机5",
                                                        L"云手机3"}));
           ui::Box* sixth = shown()[3].second;
           ASSERT_TRUE(LaidOut(sixth->FindSubControl(L"label_title")));
           ASSERT_EQ(Click(At(sixth->FindSubControl(L"label_title"), x0, y0)), 0);
           ASSERT_TRUE(PumpUntil([&] {
             const auto pads = store.checkedPads();
             return std::find(pads.begin(), pads.end(), "AC00006") != pads.end();
           }, 10000)) << "a click on 云手机6's row did not preview it";
           EXPECT_TRUE(PumpUntil([host] { return !host->layoutRunning && !host->IsLoadingVisible(); }, 20000));
           kit_test::PumpFor(300);
           ASSERT_TRUE(shot.Take(ShotPath("main_frame_list_flat.png")));
         }},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.what);
      step.run();
      if (::testing::Test::HasFatalFailure()) return;
    }
  });
}
