// The main window's batch commands in real windows (GTK on X11; an Xvfb of the test's own when
// DISPLAY is unset) against the sim over HTTPS, driven with xdotool as a person would: a group's
// select-all box ticks its phones, 批量操作 opens the batch menu at the pointer and its entries are
// clicked, questions are answered on the screen. The reboot and reset of 450 ticked phones of
// 1,000 reach the sim in groups of 200 in list order, phones being replaced left out, with the
// status texts on the tiles of kind 4 and 8 until the restart checks clear them; the change's
// question (its count in red) and its two refusals; the ticked phones' ids on the X clipboard; the
// group submenu moving the ticked phones. Screenshots are kept in the build folder for a look.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "account/main_window_opener.h"
#include "core/config_manager.h"
#include "core/process_utils.h"
#include "core/window_messages.h"
#include "batch_test_env.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "main_test_env.h"
#include "shop_fixture.h"
#include "main_window/item.h"
#include "main_window/tile_menu.h"
#include "main_window/tree_items.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/button.h"
#include "ui/tab_box.h"
#include "ui/tree_view.h"
#include "x_test_util.h"

using batch_test::AnswerBox;
using batch_test::OnScreen;
using x_test::PumpUntil;
using x_test::Shot;
using main_test::RunSteps;
using main_test::Step;

namespace {

// The initialiser registers the environment while the program's statics are set up, so it is in
// place before the first test starts. googletest owns the object from here on and deletes it, so
// nothing in this file may.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
// One sim serves the whole process, so its request logs and counters carry over from test to test.
// That is why the tests take a count before an action and compare with count + n instead of with a
// fixed number.
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// The result of mkdir is ignored, so a folder left by an earlier run is fine; just the last level
// of the path is created. TempDir() already ends in a separator, which is why the second branch
// adds none.
std::string ShotPath(const char* name) {
#ifdef MAIN_SHOT_DIR
  mkdir(MAIN_SHOT_DIR, 0755);
  return std::string(MAIN_SHOT_DIR) + "/" + name;
#else
  return ::testing::TempDir() + name;
#endif
}

// The real main window with its own grid and tree; the list asked for by the test, no stream
// started (the tiles keep their session objects, which draw the status texts).
using CommerceHost = main_test::QuietMainForm;

// The main window at the screen's corner, shown, signed in; closing it ends the test's window, not
// the program (whose exit would refuse every later window).
CommerceHost* OpenHost() {
  // The exit handler set below stays in force until the test body sets nullptr again, which it
  // does after its window has closed and the closing messages have been handled.
  main_test::SignedIn();
  register_video_views();
  account::set_exit_handler([](HWND) {});
  auto* f = new CommerceHost(false, true);
  // A failed Create gives null, which the tests check before they touch the window. On success the
  // window goes to 0,0 with its size kept; the pixel checks below rely on that corner.
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) return nullptr;
  ::SetWindowPos(f->GetHWND(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  f->ShowWindow(true, true);
  // The wait matters because the clicks that follow are made at screen positions by xdotool and
  // would land on nothing while the window is still unmapped.
  EXPECT_TRUE(PumpUntil([f] { return ::IsWindowVisible(f->GetHWND()); }));
  return f;
}

// The same with the service's list in its tree and the grid previewing the first page (an empty
// search).
CommerceHost* OpenWithList(int groups) {
  // groups must equal the number of groups handed to the sim, since the wait below compares the
  // tree's child count for equality: too small or too large a number runs into the timeout.
  CommerceHost* f = OpenHost();
  if (!f) return nullptr;
  f->reqDeviceList(0, false);
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  // The loading sign has to be gone as well as the groups present, or the next click could meet a
  // window still busy with the list. The long limit leaves room for a list of 1,000 phones.
  EXPECT_TRUE(PumpUntil(
      [&] { return tree && tree->GetRootNode()->GetChildNodeCount() == groups && !f->IsLoadingVisible(); }, 60000))
      << "the list did not reach the tree";
  kit_test::PumpFor(300);
  OnScreen{f->GetHWND(), 0, 0}.Click(f->FindControl(L"btn_main_search"));
  // Both the grid's layout run and the loading sign must have ended before tiles are looked up or
  // measured. The short pumps before and after give the window time to paint.
  EXPECT_TRUE(PumpUntil([f] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 30000));
  kit_test::PumpFor(300);
  return f;
}

// index is the position under the tree's root, which the tests take to be the order given to
// SetGroups. Null means no tree, no such group node or a node of another type. Callers look the
// node up again after a reload instead of keeping the pointer.
GroupItem* Group(MainForm* f, int index) {
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  return tree ? dynamic_cast<GroupItem*>(tree->GetRootNode()->GetChildNode(index)) : nullptr;
}

// A click on a group's select-all box in the tree, as a person ticks every phone of a group.
void TickGroup(MainForm* f, int index) {
  // The box is a toggle: a second click on a ticked group unticks its phones, which the change
  // test uses. A failed ASSERT here leaves just this helper, so the caller's own wait on
  // TickedCodes() is what stops the test.
  GroupItem* g = Group(f, index);
  ASSERT_NE(g, nullptr);
  OnScreen{f->GetHWND(), 0, 0}.Click(g->FindSubControl(L"checkbox_select"));
}

// The store stays locked for the whole walk, so the list and the map belong together. The codes
// come out in list order, which callers compare exactly; a code without a map entry, or with a
// null one, is skipped.
std::vector<std::string> TickedCodes() {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  std::vector<std::string> out;
  for (const auto& code : store.padCodeList(hold)) {
    auto it = store.padMap(hold).find(code);
    if (it != store.padMap(hold).end() && it->second && it->second->listTicked) out.push_back(code);
  }
  return out;
}

// The open menu window other than the group submenu (null when none).
nim_comp::CMenuWnd* BatchMenu() {
  // The batch menu and the group submenu share one window class, so the handle tells them apart.
  // The visibility check passes over a menu window that exists but is hidden.
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName))
    if (w->GetHWND() != main_window::group_submenu() && ::IsWindowVisible(w->GetHWND()))
      return dynamic_cast<nim_comp::CMenuWnd*>(w);
  return nullptr;
}

// 批量操作 clicked, then the menu's entry (by its control name) clicked or, for the group entry,
// pointed at.
void ChooseBatchEntry(MainForm* f, const wchar_t* entry, bool click = true) {
  // The menu opens as a window of its own, so the entry cannot be clicked through the main
  // window's helper. The steps are: open it, wait for it, let it settle, then work out the entry's
  // place on the screen.
  OnScreen{f->GetHWND(), 0, 0}.Click(f->FindControl(L"btn_batch"));
  nim_comp::CMenuWnd* menu = nullptr;
  ASSERT_TRUE(PumpUntil([&menu] { return (menu = BatchMenu()) != nullptr; }, 5000)) << "no batch menu";
  kit_test::PumpFor(200);
  RECT wr{};
  ::GetWindowRect(menu->GetHWND(), &wr);
  ui::Control* c = menu->FindControl(entry);
  ASSERT_NE(c, nullptr);
  // GetPos() is relative to the menu window, so the window's corner is added to the middle of the
  // entry. With the window at left 100 and an entry from 10 to 110, x is 100 + (10 + 110) / 2 =
  // 160.
  const ui::UiRect r = c->GetPos();
  const int x = wr.left + (r.left + r.right) / 2, y = wr.top + (r.top + r.bottom) / 2;
  // Pointing takes two moves, 10 pixels apart, so that the pointer really moves over the entry
  // even if it already rested on its middle. A move to the place where it stands would give the
  // menu no motion to react to.
  if (click)
    OnScreen::Tool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  else
    OnScreen::Tool({"mousemove", std::to_string(x - 10), std::to_string(y), "mousemove", std::to_string(x),
                    std::to_string(y)});
}

// The codes of every request to path from `from` on, one list per request.
std::vector<std::vector<std::string>> CommandGroups(const std::string& path, size_t from) {
  // from is the number of requests counted before the action, so it is also the index of the first
  // new one. With 2 counted before and 5 now, requests 2, 3 and 4 are returned; with nothing new
  // the result is empty.
  std::vector<std::vector<std::string>> out;
  const auto got = Face().Received(path);
  for (size_t i = from; i < got.size(); ++i) {
    Json::Value body;
    Json::Reader().parse(got[i].body, body);
    std::vector<std::string> codes;
    for (const auto& c : body["instanceCodes"]) codes.push_back(c.asString());
    out.push_back(codes);
  }
  return out;
}

// Purple pixels (the status text's colour, blended at its edges) over a tile's picture (its title
// bar below shows the model label in purple).
int PurpleOnTile(const Shot& shot, Item* tile) {
  // The positions are relative to the window, yet they index a screenshot of the screen. The two
  // agree because OpenHost puts the window at 0,0; a window elsewhere would need its corner added.
  ui::Control* video = tile->FindSubControl(L"video_view");
  const ui::UiRect r = video ? video->GetPos() : tile->GetPos();
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t c = shot.At(x, y);
      // Blue must be strong, and red and blue must both stand more than 40 above green. 0x8040C0
      // (128, 64, 192) counts, as 192 > 100, 128 > 104 and 192 > 104; a grey such as 0x808080 does
      // not, its three parts being equal.
      const int red = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      n += b > 100 && red > g + 40 && b > g + 40;
    }
  return n;
}

// The way to a tile goes through the phone's session, so the result is null for a code without a
// session and for a session whose item is not a grid tile. The tests use it for phones on the
// grid's first page.
Item* TileOf(const std::string& code) {
  auto s = DataManager::GetInstance().findSession(code);
  return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
}

// What the X clipboard holds, read by xclip (the UI loop keeps running to hand it over).
std::string XClipboard() {
  // The shell's redirection empties the file before xclip writes, so text from an earlier read
  // cannot come back. If xclip delivers nothing, the result is an empty string and the comparison
  // fails.
  const std::string file = ShotPath("commerce_clipboard.txt");
  x_test::RunTool({"sh", "-c", "xclip -o -selection clipboard > '" + file + "'"});
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommerceX, FourHundredFiftyTickedPhonesRebootAndResetInGroupsOf200WithTheirTexts) {
  main_test::ClearStore();
  // 1,000 phones: the first 455 in 工作组, five of them being replaced; kind 4, 8 and 1 on the
  // grid's first page.
  auto phones = sim::AppFace::MakePhones(1000, "127.0.0.1", 1);
  // These are indexes, not codes: index 7 is AC00008. Two fall in the first 200 ticked phones, two
  // in the second 200 and one in the last 55. Splitting before leaving them out would give 198,
  // 198 and 54, so the expected 200, 200 and 50 show that they are left out first.
  const std::set<size_t> replacing{7, 150, 260, 399, 454};
  std::vector<std::string> want;
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].kind = i == 0 ? 4 : i == 1 ? 8 : 1;
    phones[i].groupId = i < 455 ? 11 : 12;
    phones[i].replaceFlag = replacing.count(i) ? 1 : 0;
    // want is filled in list order, the order in which the requests must name the phones.
    if (i < 455 && !replacing.count(i)) want.push_back(phones[i].instanceCode);
  }
  // This checks the set-up itself: 455 phones in the group less 5 being replaced. If someone edits
  // the numbers above, the test stops here and not at a puzzling request count.
  ASSERT_EQ(want.size(), 450u);
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "备用组"}});
  batch_test::RunClient(
      [&want] {
        CommerceHost* f = OpenWithList(2);
        ASSERT_NE(f, nullptr);
        // Both times are shortened before the first command. The text time must still outlast the
        // wait for the texts, the pump and the screenshot, or the kind-8 text would be gone before
        // it is looked at.
        f->rebootTextMs = 5000;
        f->restartCheckMs = 500;
        // The kind-4 phone's session has stopped with its reboot: each check starts it until it
        // runs again (once the screenshot of the texts is taken), then the next check clears its
        // text and the checks end.
        std::atomic<int> starts{0};
        std::atomic<bool> back{false};
        // The window's own operations are copied and just two of them replaced, so the others keep
        // working as they did. The two lambdas refer to the locals starts and back, so the window
        // is closed before this body ends.
        main_window::RestartOps ops = f->restartOps_;
        // Both conditions are needed: the phone counts as running after at least one start, and
        // not before the test lets it come back. Until then the checks find it stopped, and the
        // text stays up for the screenshot.
        ops.isStarted = [&starts, &back](PadControl&) { return starts.load() > 0 && back.load(); };
        ops.start = [&starts](PadControl&) { ++starts; };
        f->restartOps_ = ops;
        // The steps below use these phones' sessions and tiles without asking again, so the test
        // must stop here if one of them is not on the grid.
        for (const char* code : {"AC00001", "AC00002", "AC00003"}) ASSERT_NE(TileOf(code), nullptr) << code;

        TickGroup(f, 0);
        // 455 and not 450: ticking takes in the phones being replaced as well, and the command is
        // what leaves them out.
        ASSERT_TRUE(PumpUntil([] { return TickedCodes().size() == 455; }, 20000)) << TickedCodes().size();
        const size_t reboots = Face().Received("/api/app/command/reboot").size();
        ChooseBatchEntry(f, L"menu_batch_reboot");
        ASSERT_TRUE(AnswerBox(true, false, ShotPath("commerce_reboot_question.png")));
        // Equality with three more requests means that neither a missing nor a surplus request
        // passes unnoticed at this point: 450 phones in groups of 200 make 200 + 200 + 50.
        ASSERT_TRUE(PumpUntil([&] { return Face().Received("/api/app/command/reboot").size() == reboots + 3; }, 20000));
        const auto groups = CommandGroups("/api/app/command/reboot", reboots);
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_EQ(groups[0].size(), 200u);
        EXPECT_EQ(groups[1].size(), 200u);
        EXPECT_EQ(groups[2].size(), 50u);
        // Joining the groups again and comparing with want checks order, omissions and repeats in
        // one go, wherever the borders between the groups lie.
        std::vector<std::string> all;
        for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
        EXPECT_EQ(all, want) << "not the ticked phones in list order without those being replaced";

        // The texts on the kind-4 and kind-8 tiles, none on the kind-1 tile.
        auto texts = [] {
          // One digit for each of the three phones, in the order of their codes: "110" means that
          // the first two have a text and the third has none. A failing wait prints the string,
          // which shows the phone at fault.
          std::string s;
          for (const char* code : {"AC00001", "AC00002", "AC00003"})
            s += DataManager::GetInstance().findSession(code)->hasStatusText() ? '1' : '0';
          return s;
        };
        ASSERT_TRUE(PumpUntil([&] { return texts() == "110"; }, 10000)) << texts();
        kit_test::PumpFor(300);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("commerce_reboot_texts.png")));
        // The drawn texts are tested with a generous floor, since the number of blended edge
        // pixels depends on the font. The tile without a text must have no such pixel at all,
        // which also shows that the picture itself adds none.
        EXPECT_GT(PurpleOnTile(shot, TileOf("AC00001")), 100) << "no text drawn on the kind-4 tile";
        EXPECT_GT(PurpleOnTile(shot, TileOf("AC00002")), 100) << "no text drawn on the kind-8 tile";
        EXPECT_EQ(PurpleOnTile(shot, TileOf("AC00003")), 0) << "a text drawn on the kind-1 tile";
        // The restart checks bring the kind-4 phone back (started, then its text cleared); the
        // kind-8 text goes after its time.
        back = true;
        // Both ways of clearing have to finish within this wait: the kind-4 text goes with a
        // check, which runs every 500 ms, the kind-8 text when its 5,000 ms are over.
        EXPECT_TRUE(PumpUntil([&] { return texts() == "000"; }, 15000)) << texts();
        EXPECT_GE(starts.load(), 1);
        const int started = starts.load();
        kit_test::PumpFor(1200);
        EXPECT_EQ(starts.load(), started) << "the checks went on after the phone was back";
        kit_test::PumpFor(300);
        // The stored state was already checked through texts(); this second picture shows that the
        // tile was repainted as well and no old text was left on it.
        ASSERT_TRUE(shot.Take(ShotPath("commerce_reboot_cleared.png")));
        EXPECT_EQ(PurpleOnTile(shot, TileOf("AC00001")), 0);

        // The reset: the same groups, its own question and text.
        f->restartCheckMs = 5000;
        // The check period was just raised to 5,000 ms because the replaced isStarted now answers
        // true at once. At 500 ms the first check could clear the kind-4 text before the wait for
        // "110" had seen it.
        const size_t resets = Face().Received("/api/app/command/reset").size();
        ChooseBatchEntry(f, L"menu_batch_reset");
        ASSERT_TRUE(AnswerBox(true));
        ASSERT_TRUE(PumpUntil([&] { return Face().Received("/api/app/command/reset").size() == resets + 3; }, 20000));
        all.clear();
        for (const auto& g : CommandGroups("/api/app/command/reset", resets)) all.insert(all.end(), g.begin(), g.end());
        EXPECT_EQ(all, want);
        EXPECT_TRUE(PumpUntil([&] { return texts() == "110"; }, 10000)) << texts();
        {
          // The text is read while the store is locked, and the block ends that hold before the
          // next menu is opened and messages are pumped again.
          auto pad = DataManager::GetInstance().findPad("AC00001");
          auto hold = DataManager::GetInstance().lock();
          EXPECT_EQ(pad->statusText, L"恢复出厂设置中...");
        }
        // 取消 sends nothing.
        ChooseBatchEntry(f, L"menu_batch_reboot");
        // The refused question must leave the count where the first reboot put it, at reboots + 3.
        // The pump after it gives a request sent by mistake time to reach the sim.
        ASSERT_TRUE(AnswerBox(false));
        kit_test::PumpFor(500);
        EXPECT_EQ(Face().Received("/api/app/command/reboot").size(), reboots + 3);
        f->Close();
        // The closing messages are handled here while the empty exit handler is still set. Putting
        // nullptr back before this pump would let the closing reach the normal program exit.
        kit_test::Pump();
        account::set_exit_handler(nullptr);
        main_test::ClearStore();
      },
      true);
}

TEST(CommerceX, ChangeLimitsIdsOnTheClipboardAndTheGroupSubmenu) {
  main_test::ClearStore();
  // 工作组: ten phones; 测试组: one; 备用组: one granted to another account and one more.
  auto phones = sim::AppFace::MakePhones(13, "127.0.0.1", 1);
  // Indexes 0 to 9 (AC00001 to AC00010) go to group 11, index 10 (AC00011) to group 12, and 11 and
  // 12 (AC00012, AC00013) to group 13. The granted phone below, index 11, is thus AC00012.
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].kind = 1;
    phones[i].groupId = i < 10 ? 11 : i == 10 ? 12 : 13;
  }
  phones[11].grantedTo = sim::AppFace::kNoPasswordPhone;
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}, {13, "备用组"}});
  batch_test::RunClient(
      [] {
        CommerceHost* f = OpenWithList(3);
        ASSERT_NE(f, nullptr);
        // One base for the whole test: the cancelled question and both refusals must leave this
        // count as it is, because none of them may send a change request.
        const uint64_t changes = Face().Count("/api/app/instance/user/batchChange");

        // Ten: the question with the count in red; 取消.
        TickGroup(f, 0);
        ASSERT_TRUE(PumpUntil([] { return TickedCodes().size() == 10; })) << TickedCodes().size();
        ChooseBatchEntry(f, L"menu_batch_change");
        ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
        kit_test::PumpFor(300);
        HWND box = ::FindWindow(L"MsgBox", nullptr);
        // The question is a window of its own, so its screen rectangle limits the count to its
        // pixels and keeps red elsewhere in the main window out of it.
        RECT rc{};
        ::GetWindowRect(box, &rc);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("commerce_change_question.png")));
        int red = 0;
        for (int y = rc.top; y < rc.bottom; ++y)
          for (int x = rc.left; x < rc.right; ++x) {
            const uint32_t c = shot.At(x, y);
            // A pixel is red when its red part is above 180 and the other two are below 90:
            // 0xE03030 (224, 48, 48) counts, while white fails on green and blue. Blended edges
            // may miss the limits, hence the low floor of 10.
            red += ((c >> 16) & 0xFF) > 180 && ((c >> 8) & 0xFF) < 90 && (c & 0xFF) < 90;
          }
        EXPECT_GT(red, 10) << "the count is not drawn in red";
        // A search for part of the message, not equality: the question holds more than this
        // sentence, while the two refusals below are compared whole.
        EXPECT_NE(main_test::LastMessage(f).find(L"将为您随机更换 10 台云手机"), std::wstring::npos);
        ASSERT_TRUE(AnswerBox(false));
        kit_test::PumpFor(300);
        EXPECT_EQ(Face().Count("/api/app/instance/user/batchChange"), changes);

        // Eleven are refused.
        TickGroup(f, 1);
        // Cancelling left the ten ticks in place, so ticking the second group makes 10 + 1 = 11,
        // the smallest number above the limit.
        ASSERT_TRUE(PumpUntil([] { return TickedCodes().size() == 11; })) << TickedCodes().size();
        ChooseBatchEntry(f, L"menu_batch_change");
        ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
        EXPECT_EQ(main_test::LastMessage(f), L"每次最多只能更换10台云手机");
        ASSERT_TRUE(AnswerBox(true, true));

        // A phone granted to another account among them is refused.
        TickGroup(f, 0);
        // The click just before this one was the second on 工作组 and so unticked its ten phones: 11
        // - 10 + 2 leaves three. That is well below the limit of ten, so the refusal that follows
        // can come from the granted phone alone.
        TickGroup(f, 2);
        ASSERT_TRUE(PumpUntil([] { return TickedCodes() == std::vector<std::string>{"AC00011", "AC00012", "AC00013"}; }))
            << TickedCodes().size();
        ChooseBatchEntry(f, L"menu_batch_change");
        ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
        EXPECT_EQ(main_test::LastMessage(f), L"所选设备中有已授权的，请先取消授权后再更换！");
        ASSERT_TRUE(AnswerBox(true, true));
        EXPECT_EQ(Face().Count("/api/app/instance/user/batchChange"), changes);

        // The ticked phones' ids, each on its line, on the clipboard.
        ChooseBatchEntry(f, L"menu_batch_deviceID");
        ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
        EXPECT_EQ(main_test::LastMessage(f), L"已复制3个设备ID到剪切板");
        ASSERT_TRUE(AnswerBox(true, true));
        // These are the ids shown to the user, 900011 and up. They differ from the numeric ids
        // 50011 and up that the move request below carries for the same three phones. The last
        // line ends in a line break too.
        EXPECT_EQ(XClipboard(), "900011\n900012\n900013\n");

        // The group submenu beside the pointed entry lists the groups; 工作组 moves the three.
        ChooseBatchEntry(f, L"menu_batch_group", false);
        HWND sub = nullptr;
        // The predicate assigns sub on purpose, so the handle is ready for the steps after the
        // wait. The submenu may exist before it is shown, hence the second condition.
        ASSERT_TRUE(PumpUntil([&sub] { return (sub = main_window::group_submenu()) && ::IsWindowVisible(sub); }, 5000))
            << "no group submenu";
        kit_test::PumpFor(300);
        ASSERT_TRUE(shot.Take(ShotPath("commerce_group_submenu.png")));
        nim_comp::CMenuWnd* menu = main_window::group_submenu_window();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->GetMenuList()->GetCount(), 3u);
        RECT sr{};
        ::GetWindowRect(sub, &sr);
        // As with the batch menu, the item's place is relative to its own window, so the submenu's
        // corner is added. Item 0 is 工作组, the first group given to the sim.
        const ui::UiRect r = menu->GetMenuList()->GetItemAt(0)->GetPos();
        const int x = sr.left + (r.left + r.right) / 2, y = sr.top + (r.top + r.bottom) / 2;
        // Taken before the click, so that the reload which follows the move can be told from the
        // list requests made earlier.
        const uint64_t lists = Face().Count("/api/app/instance/list");
        OnScreen::Tool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        // No base count is needed here, as no other step in these tests moves phones to a group.
        ASSERT_TRUE(PumpUntil([] { return !Face().Received("/api/app/group/move/instance").empty(); }, 10000));
        // The body is compared as text, so the order of its keys and the absence of blanks count
        // as well. The id is the target group's, 11.
        EXPECT_EQ(Face().Received("/api/app/group/move/instance").back().body,
                  R"({"deviceIds":[50011,50012,50013],"id":11})");
        // The list is reloaded: 工作组 holds the three moved phones.
        EXPECT_TRUE(PumpUntil([&] {
          // The node is looked up again at each poll because the reload may replace it. The
          // expected 13 are the group's ten phones and the three moved ones, and they count just
          // once a newer list request was made and the loading sign is gone.
          GroupItem* g = Group(f, 0);
          return Face().Count("/api/app/instance/list") > lists && !f->IsLoadingVisible() && g &&
                 g->GetChildNodeCount() == 13;
        }, 20000));
        f->Close();
        kit_test::Pump();
        account::set_exit_handler(nullptr);
        main_test::ClearStore();
      },
      true);
}


// ---- the shop page ----

int SubPage(MainForm* f) {
  // The pages as the steps below meet them: 0 the catalogue, 1 an order's detail, 2 the payment
  // code, 3 the order list, 4 the activation codes. -1 means that the tab box was not found.
  auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"));
  return tabs ? tabs->GetCurSel() : -1;
}

ui::Box* BoxOf(MainForm* f, const wchar_t* name) { return dynamic_cast<ui::Box*>(f->FindControl(name)); }

// A null box gives an empty list, and children that are not options are skipped, so an index in
// the result need not be the child's index in the box.
std::vector<std::wstring> OptionTexts(ui::Box* box) {
  std::vector<std::wstring> out;
  for (int i = 0; box && i < box->GetCount(); ++i)
    if (auto* o = dynamic_cast<ui::OptionBox*>(box->GetItemAt(static_cast<size_t>(i)))) out.push_back(o->GetText());
  return out;
}

std::wstring LabelOf(MainForm* f, const wchar_t* name) {
  auto* l = dynamic_cast<ui::Label*>(f->FindControl(name));
  // The marker makes a failing comparison tell a missing label, or a control of another type, from
  // a label that is there but empty.
  return l ? l->GetText() : L"<none>";
}

// Without a request the result is an empty record, so the expectations on it fail one by one
// instead of back() being called on an empty vector.
sim::AppReceived LastAt(const std::string& path) {
  auto got = Face().Received(path);
  return got.empty() ? sim::AppReceived{} : got.back();
}

Json::Value Parsed(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Screenshots of the whole screen until zbarimg reads a code on one (the code page may still be
// painting); what it read.
std::string CodeOnScreen(const char* name) {
  std::string read;
  // Up to 20 tries with 200 ms of pumping after each miss, so at least four seconds before "" is
  // returned. The tries write to the same file, so the last picture is the one kept.
  for (int i = 0; i < 20 && read.empty(); ++i) {
    Shot shot;
    if (shot.Take(ShotPath(name))) read = main_test::DecodeQr(ShotPath(name));
    if (read.empty()) kit_test::PumpFor(200);
  }
  return read;
}

// A stand-in for the desktop's opener: a program that writes its arguments, one a line, to a log.
struct RecordingOpener {
  const kit_test::RemovedAtEnd scratch{::testing::TempDir() + "commerce_opener"};
  std::string program, log;
  RecordingOpener() {
    const std::string& dir = scratch.path;
    mkdir(dir.c_str(), 0755);
    program = dir + "/xdg-open";
    log = dir + "/opened.txt";
    // A log left by an earlier run would otherwise satisfy Opened() at once.
    unlink(log.c_str());
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable and run. The quotes around the arguments keep one with blanks on a
    // single line.
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << log << "'\n";
    chmod(program.c_str(), 0755);
  }
  // What it was handed, once it has run ("" when it did not run within the wait).
  std::string Opened() const {
    std::string text;
    // The log is read anew at each poll, and the first content ends the wait. The caller gets what
    // the last poll read, so a timeout returns an empty string.
    PumpUntil([&] {
      std::ifstream in(log);
      std::stringstream all;
      all << in.rdbuf();
      text = all.str();
      return !text.empty();
    }, 10000);
    return text;
  }
};

TEST(CommerceX, CatalogueTypedQuantityTermsTwoOrdersPaidAndTheOrderList) {
  shop_fixture::Reset(Face());
  Face().SetPhones({});
  // Created outside the client's run because the window's openWebPage hook, set below, refers to
  // it for as long as the window lives.
  const RecordingOpener opener;
  batch_test::RunClient(
      [&opener] {
        CommerceHost* f = OpenHost();
        ASSERT_NE(f, nullptr);
        // Shortened so that the waits below cover several polls: three of them take about a
        // second, and the quiet time of 1,200 ms after payment spans four periods.
        f->orderPollMs = 300;
        // Just the program to be run is swapped. The page still goes through open_with_opener, so
        // the way its address is handed over as an argument is tested too.
        f->openWebPage = [&opener](const std::wstring& page) { return open_with_opener(opener.program, page); };
        const OnScreen s{f->GetHWND(), 0, 0};
        std::string first, second;
        uint64_t firstPolls = 0;
        Shot shot;
        // The steps build on each other: each starts from the page, the selection and the order
        // numbers that the one before it left, so they cannot be reordered or run singly.
        RunSteps({
            {"the left bar's 购买续费 lists the families by rank and a family's vendors in their order",
             [&] {
               s.Click(f->FindControl(L"option_pay"));
               ASSERT_TRUE(PumpUntil([f] {
                 // Three conditions together: the tiles are built, the loading sign is gone and
                 // the packages have arrived. A click on a tile before the last of these would
                 // have no prices to show.
                 ui::Box* tiles = BoxOf(f, L"tile_viplist");
                 return tiles && tiles->GetCount() == 3 && !f->IsLoadingVisible() && !f->payInfoList.empty();
               }, 20000));
               ui::Box* tiles = BoxOf(f, L"tile_viplist");
               EXPECT_EQ(tiles->GetItemAt(0)->GetName(), L"VIPA");
               EXPECT_EQ(tiles->GetItemAt(1)->GetName(), L"VIPB");
               EXPECT_EQ(tiles->GetItemAt(2)->GetName(), L"VIPX");
               s.Click(tiles->GetItemAt(1));
               ASSERT_TRUE(PumpUntil([f] { return f->curVipCode == "VIPB"; }));
               EXPECT_EQ(OptionTexts(BoxOf(f, L"tile_vendorlist")), (std::vector<std::wstring>{L"B", L"I", L"H", L"Z"}));
               EXPECT_EQ(LabelOf(f, L"label_total_price"), L"￥30.00");
               kit_test::PumpFor(200);
               ASSERT_TRUE(shot.Take(ShotPath("commerce_shop_catalogue.png")));
             }},
            {"a typed quantity chooses its tier and the total",
             [&] {
               auto* rows = BoxOf(f, L"tilebox_paylist");
               ASSERT_EQ(rows->GetCount(), 2);
               s.Click(dynamic_cast<ui::Box*>(rows->GetItemAt(1))->FindSubControl(L"opt_pay_item"));
               ASSERT_TRUE(PumpUntil([f] { return f->payIndex == 1 && f->FindControl(L"box_tier_price")->IsVisible(); }));
               s.Click(f->FindControl(L"label_total"));
               // The select-all makes the 7 replace the quantity in the field. Typed next to an
               // old 1, it would give 17 or 71 and another tier.
               OnScreen::Tool({"key", "ctrl+a"});
               OnScreen::Tool({"type", "7"});
               ASSERT_TRUE(PumpUntil([f] { return f->buyCount == 7; })) << f->buyCount;
               EXPECT_EQ(f->tierIndex, 1);
               // Seven in the second tier come to 56.00, that is 8.00 apiece; the order request
               // below must carry the same 7 and 56.
               EXPECT_EQ(LabelOf(f, L"label_total_price"), L"￥56.00");
             }},
            {"the terms link hands the service's terms page to the desktop's opener",
             [&] {
               s.Click(f->FindControl(L"btn_agreement"));
               std::string base = ConfigManager::GetInstance().getBaseUrl();
               // The terms page lies beside the service's /api root, so a trailing "/api" is cut
               // off: a base of "X/api" becomes "X". The size check keeps the start of the
               // comparison from falling below zero.
               if (base.size() > 4 && base.compare(base.size() - 4, 4, "/api") == 0) base.resize(base.size() - 4);
               // Equality, with the one line break that the script adds, shows that the page
               // arrived as a single argument.
               EXPECT_EQ(opener.Opened(), base + "/app/vip.html\n");
             }},
            {"购买 shows the order's code on the screen, 200 pixels for WeChat",
             [&] {
               s.Click(f->FindControl(L"btn_pay"));
               // The page change alone is not enough: the order number is read next, and the
               // picture of the code must exist before the screen is searched for it.
               ASSERT_TRUE(PumpUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty() && !f->payQrPath.empty(); },
                                     20000));
               first = f->orderNo;
               const Json::Value body = Parsed(LastAt("/api/app/order/create").body);
               EXPECT_EQ(body["packageId"].asInt64(), 222);
               EXPECT_EQ(body["count"].asInt(), 7);
               EXPECT_NEAR(body["totalAmount"].asDouble(), 56, 1e-9);
               EXPECT_EQ(f->FindControl(L"ctl_qrcode")->GetFixedWidth(), 200);
               // The code is read off the screen, not from the file, so this covers the drawing as
               // well. It ends in the order number, which ties the picture to this order.
               EXPECT_EQ(CodeOnScreen("commerce_shop_code_wechat.png"), "weixin://wxpay/bizpayurl?pr=" + first);
               // The first order must have been polled at least once before it is left. Otherwise
               // the later check that its polling stopped would also pass if it had never begun.
               ASSERT_TRUE(PumpUntil([&] { return Face().Shop().OrderPolls(first) >= 1; }, 10000));
             }},
            {"返回, 支付宝 and 购买 again: a 400-pixel code of its own, and only the second order is polled",
             [&] {
               s.Click(f->FindControl(L"btn_pay_back"));
               ASSERT_TRUE(PumpUntil([f] { return SubPage(f) == 0 && !f->IsLoadingVisible() && !f->payInfoList.empty(); },
                                     20000));
               kit_test::PumpFor(300);
               s.Click(f->FindControl(L"option_alipay"));
               ASSERT_TRUE(PumpUntil([f] { return f->payType == 6; }));
               s.Click(f->FindControl(L"btn_pay"));
               // The comparison with first is needed because a filled order number could still be
               // the old one.
               ASSERT_TRUE(PumpUntil([&] { return !f->orderNo.empty() && f->orderNo != first && SubPage(f) == 2; }, 20000));
               second = f->orderNo;
               firstPolls = Face().Shop().OrderPolls(first);
               EXPECT_EQ(f->FindControl(L"ctl_qrcode")->GetFixedWidth(), 400);
               EXPECT_EQ(CodeOnScreen("commerce_shop_code_alipay.png"), "weixin://wxpay/bizpayurl?pr=" + second);
               ASSERT_TRUE(PumpUntil([&] { return Face().Shop().OrderPolls(second) >= 3; }, 20000));
               // By now the second order has been polled three times, long enough for a poll of
               // the first to show up if it were still running. One more is allowed for a request
               // already on its way when firstPolls was read.
               EXPECT_LE(Face().Shop().OrderPolls(first), firstPolls + 1) << "the first order is still polled";
             }},
            {"WAIT_PAY keeps the code page; SUCCESS shows the detail and ends the poll",
             [&] {
               EXPECT_EQ(SubPage(f), 2);
               EXPECT_EQ(LabelOf(f, L"label_detail_status"), L"等待支付");
               // This changes the state in the sim alone. The window learns of it from its next
               // poll, so the page change below also shows that polling was still going on.
               Face().Shop().PayOrder(second);
               ASSERT_TRUE(PumpUntil([f] { return SubPage(f) == 1; }, 20000));
               EXPECT_EQ(LabelOf(f, L"label_detail_status"), L"支付成功");
               EXPECT_EQ(LabelOf(f, L"label_detail_no"), kit_test::W(second));
               // Read after the detail page is up, since the poll that brought the news of the
               // payment must be part of the base.
               const uint64_t polls = Face().Shop().OrderPolls(second);
               kit_test::PumpFor(1200);
               EXPECT_EQ(Face().Shop().OrderPolls(second), polls) << "polled after it was paid";
               ASSERT_TRUE(shot.Take(ShotPath("commerce_shop_paid.png")));
             }},
            {"订单记录 lists both orders, the newest first",
             [&] {
               s.Click(f->FindControl(L"option_order_list"));
               auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"order_list"));
               // The two newest rows: the sim lists every order it took in this process.
               ASSERT_TRUE(PumpUntil([list, second] {
                 // Waiting for the second order's number in the top row, and not for a row count,
                 // leaves out a list that is still being filled. The lookups are guarded because a
                 // poll can find the list or a row unfinished.
                 auto* top = list && list->GetCount() >= 2 ? dynamic_cast<ui::Box*>(list->GetItemAt(0)) : nullptr;
                 auto* no = top ? dynamic_cast<ui::Label*>(top->FindSubControl(L"label_order_id")) : nullptr;
                 return no && no->GetText() == kit_test::W(second);
               }, 20000));
               EXPECT_EQ(SubPage(f), 3);
               kit_test::PumpFor(200);
               EXPECT_TRUE(main_test::RowsStacked(list)) << "order rows drawn over each other";
               auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(0));
               EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_id"))->GetText(), kit_test::W(second));
               EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_status"))->GetText(), L"成功");
               row = dynamic_cast<ui::Box*>(list->GetItemAt(1));
               EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_id"))->GetText(), kit_test::W(first));
               kit_test::PumpFor(300);
               ASSERT_TRUE(shot.Take(ShotPath("commerce_shop_orders.png")));
             }},
        });
        main_test::CloseAndClear(f);
        account::set_exit_handler(nullptr);
      },
      true);
}

// A pixel inside a row near its right edge, where no text is drawn.
uint32_t RowPixel(const Shot& shot, ui::Control* row) {
  // Four pixels in from the right edge, at half the row's height. As in PurpleOnTile, the window's
  // corner at 0,0 lets the control's position be used as a screen position.
  const ui::UiRect& r = row->GetPos();
  return shot.At(r.right - 4, (r.top + r.bottom) / 2);
}

TEST(CommerceX, FreeTrialCardNewModelBodiesVoucherActivationCodesAndABalanceOrder) {
  shop_fixture::Reset(Face());
  Face().SetPhones({});
  // The two systems offered for GOOD1. Their ids differ from their positions, 7 at index 0 and 8
  // at index 1, so the later check for skuId 8 tells a sent id from a sent index.
  const char* two = R"([{"id":7,"vipId":2,"skuName":"a","deviceVersionCode":"A10","deviceVersionName":"安卓10"},
                        {"id":8,"vipId":2,"skuName":"b","deviceVersionCode":"A12","deviceVersionName":"安卓12"}])";
  Face().Shop().SetActivationCode("GOOD1", sim::AppShop::CodeState::kValid, two);
  Face().Shop().SetActivationCode("USED1", sim::AppShop::CodeState::kUsed);
  Face().Shop().SetActivationCode("NONE1", sim::AppShop::CodeState::kUnknown);
  // The code holds "&", a blank and "=", three characters that would change the meaning of a query
  // string if they were sent as they are.
  Face().Shop().SetRedemptionCodes({"A&B C=1"});
  batch_test::RunClient(
      [] {
        CommerceHost* f = OpenHost();
        ASSERT_NE(f, nullptr);
        const OnScreen s{f->GetHWND(), 0, 0};
        Shot shot;
        std::string trialCode;  // the claimed free phone
        RunSteps({
            {"an account without phones: the free-trial card, clicked, claims a phone and the list reloads with it",
             [&] {
               f->reqDeviceList(0, false);
               ASSERT_TRUE(PumpUntil([f] { return f->gridReady && !f->IsLoadingVisible(); }, 20000));
               f->ShowFreeReceive(true);  // as the grid shows it to a new account the offer applies to
               ASSERT_NE(f->freeReceiveBox, nullptr);
               kit_test::PumpFor(300);
               ASSERT_TRUE(shot.Take(ShotPath("commerce_free_trial.png")));
               const uint64_t lists = Face().Count("/api/app/instance/list");
               const uint64_t claims = Face().Count("/api/app/activity/receive");
               s.Click(f->freeReceiveBox->FindSubControl(L"box_free_receive"));
               // The sim numbers its free phones through the process: "TR00001", then "TR00002"...
               ASSERT_TRUE(PumpUntil([&] {
                 // The reload is done when the card is gone, a newer list request was made and the
                 // store holds exactly one code. The rfind from position 0 asks whether that code
                 // starts with "TR".
                 const auto codes = DataManager::GetInstance().currentPadCodes();
                 return f->freeReceiveBox == nullptr && Face().Count("/api/app/instance/list") > lists &&
                        codes.size() == 1 && codes[0].rfind("TR", 0) == 0;
               }, 20000));
               trialCode = DataManager::GetInstance().currentPadCodes()[0];
               // One click may claim one phone, so a second request would fail here even though
               // the list looked right.
               EXPECT_EQ(Face().Count("/api/app/activity/receive"), claims + 1);
             }},
            {"another window's new-model request: one body per change type, the brand twice for type 0",
             [&] {
               auto pad = DataManager::GetInstance().findPad(trialCode);
               ASSERT_NE(pad, nullptr);
               int64_t id = 0;
               {
                 auto hold = DataManager::GetInstance().lock();
                 // The tick is set straight in the store instead of by a click. The id is read
                 // under the same hold, which the block ends before SendMessage runs the window's
                 // handler on these phones.
                 pad->listTicked = true;
                 id = pad->id;
               }
               const std::string ids = "[" + std::to_string(id) + "]";
               // The expected bodies as exact text, with the keys in alphabetical order: type 0
               // carries the brand as brand and as manufacturer, type 1 just the ids, type 2 a
               // flag of 1.
               const std::pair<int, std::string> bodies[] = {
                   {0, R"({"brand":"Acme","ids":)" + ids + R"(,"manufacturer":"Acme","model":"X1"})"},
                   {1, R"({"ids":)" + ids + "}"},
                   {2, R"({"flag":1,"ids":)" + ids + "}"}};
               for (const auto& [type, body] : bodies) {
                 // Brand and model are filled for the three types alike, so the shorter bodies
                 // also show that types 1 and 2 leave them out. SendMessage returns once the
                 // handler has run, so the parameter may live on the stack.
                 ONEKEY_NEWPAD_PARAM p;
                 p.changeType = type;
                 p.brand = "Acme";
                 p.model = "X1";
                 const uint64_t before = Face().Count("/api/app/command/newPad");
                 ::SendMessage(f->GetHWND(), WM_MAINFORM_NEW_PAD, reinterpret_cast<WPARAM>(&p), 0);
                 ASSERT_TRUE(PumpUntil([before] { return Face().Count("/api/app/command/newPad") == before + 1; }));
                 EXPECT_EQ(LastAt("/api/app/command/newPad").body, body) << type;
               }
               // A change type outside 0 to 2 must send nothing. The pump after it leaves time for
               // an unwanted request before the count is compared.
               ONEKEY_NEWPAD_PARAM other;
               other.changeType = 5;
               const uint64_t before = Face().Count("/api/app/command/newPad");
               ::SendMessage(f->GetHWND(), WM_MAINFORM_NEW_PAD, reinterpret_cast<WPARAM>(&other), 0);
               kit_test::PumpFor(300);
               EXPECT_EQ(Face().Count("/api/app/command/newPad"), before);
               // The tick is taken back under a new hold, so that the steps after this one start
               // without a chosen phone.
               auto hold = DataManager::GetInstance().lock();
               pad->listTicked = false;
             }},
            {"a voucher typed with \"&\" and blanks reaches the service as one encoded value",
             [&] {
               s.Click(f->FindControl(L"option_redemption_code"));
               s.Type(f->FindControl(L"rich_redemption_code"), "A&B C=1");
               s.Click(f->FindControl(L"btn_redemption"));
               ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 10000));
               // "&" becomes %26, the blank %20 and "=" %3D, while letters and digits stay. An
               // unencoded "&" would end the value after "A" and start another parameter.
               EXPECT_EQ(LastAt("/api/app/activation/applyRedemptionCode").target,
                         "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B%20C%3D1");
               EXPECT_EQ(main_test::LastMessage(f), L"兑换成功!");
               ASSERT_TRUE(AnswerBox(true, true, ShotPath("commerce_voucher.png")));
               // Closing the success box shows the phone page.
               auto* pages = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_main"));
               EXPECT_TRUE(PumpUntil([pages] { return pages->GetCurSel() == 0; }));
             }},
            {"activation codes typed: verified, a system chosen, submitted with its skuId",
             [&] {
               s.Click(f->FindControl(L"option_pay"));
               ASSERT_TRUE(PumpUntil([f] { return !f->IsLoadingVisible() && !f->payInfoList.empty(); }, 20000));
               s.Click(f->FindControl(L"option_order_active_code"));
               ASSERT_TRUE(PumpUntil([f] { return SubPage(f) == 4; }));
               // GOOD1 is entered twice on purpose: the first use succeeds and the repeat fails,
               // next to a used and an unknown code. That makes the 1 success and 3 failures
               // expected below.
               s.Type(f->FindControl(L"rich_active_list"), "GOOD1\nUSED1\nNONE1\nGOOD1");
               const uint64_t verified = Face().Count("/api/app/activation/add/activationVerifySku");
               s.Click(f->FindControl(L"btn_active_exchange"));
               ui::Box* tile = nullptr;
               ASSERT_TRUE(PumpUntil([&] {
                 // tile is set inside the predicate and used after the wait. The box must be
                 // visible as well as filled, since the next step clicks an entry in it.
                 tile = f->activeSelectBox && f->activeSelectBox->IsVisible()
                            ? dynamic_cast<ui::Box*>(f->activeSelectBox->FindSubControl(L"tile_system_list"))
                            : nullptr;
                 return tile && tile->GetCount() == 2;
               }, 20000));
               // The four lines are verified with a single request, not one for each code.
               EXPECT_EQ(Face().Count("/api/app/activation/add/activationVerifySku"), verified + 1);
               kit_test::PumpFor(300);
               ASSERT_TRUE(shot.Take(ShotPath("commerce_choose_system.png")));
               s.Click(tile->GetItemAt(1));
               ASSERT_TRUE(PumpUntil([f] { return f->skuIndex == 1; }));
               const uint64_t used = Face().Count("/api/app/activation/use/add");
               s.Click(f->activeSelectBox->FindSubControl(L"btn_ok_select_system"));
               ASSERT_TRUE(PumpUntil([used] { return Face().Count("/api/app/activation/use/add") == used + 1; }, 20000));
               const Json::Value body = Parsed(LastAt("/api/app/activation/use/add").body);
               EXPECT_EQ(body["skuId"].asInt(), 8);
               // Four and not three: the repeated code is sent as typed, and the service's answer
               // decides about it. The absent userInstanceIds mark a request for new phones, not
               // for existing ones.
               EXPECT_EQ(body["activationCodes"].size(), 4u);
               EXPECT_FALSE(body.isMember("userInstanceIds"));
               ASSERT_TRUE(PumpUntil([f] { return f->activeResultList && f->activeResultList->GetCount() == 4; }, 20000));
               EXPECT_EQ(LabelOf(f, L"lable_success_num"), L"成功：1");
               EXPECT_EQ(LabelOf(f, L"lable_fail_num"), L"失败：3");
             }},
            {"the second and fourth result rows are shaded on the screen, the first and third are not",
             [&] {
               kit_test::PumpFor(300);
               ASSERT_TRUE(shot.Take(ShotPath("commerce_activation_results.png")));
               EXPECT_TRUE(main_test::RowsStacked(f->activeResultList)) << "result rows drawn over each other";
               auto* row = dynamic_cast<ui::Box*>(f->activeResultList->GetItemAt(1));
               EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_active"))->GetText(), L"USED1");
               uint32_t px[4];
               for (int i = 0; i < 4; ++i) px[i] = RowPixel(shot, f->activeResultList->GetItemAt(static_cast<size_t>(i)));
               // Green must exceed both other parts by more than 6, which is enough for a pale
               // shade: (232, 248, 232) passes, as 248 > 238, while white and greys fail because
               // their parts are equal.
               auto greenish = [](uint32_t c) {
                 const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
                 return g > r + 6 && g > b + 6;
               };
               EXPECT_FALSE(greenish(px[0])) << std::hex << px[0];
               EXPECT_TRUE(greenish(px[1])) << std::hex << px[1];
               EXPECT_FALSE(greenish(px[2])) << std::hex << px[2];
               EXPECT_TRUE(greenish(px[3])) << std::hex << px[3];
             }},
            {"复制失败激活码 puts the three failed codes on the X clipboard",
             [&] {
               s.Click(f->FindControl(L"btn_copy_fail_code"));
               ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
               EXPECT_EQ(main_test::LastMessage(f), L"已复制3条内容到剪切板");
               ASSERT_TRUE(AnswerBox(true, true));
               // The failed codes keep the order of the result rows. GOOD1 is among them because
               // its second use failed, although the first one succeeded.
               EXPECT_EQ(XClipboard(), "USED1\nNONE1\nGOOD1\n");
             }},
            {"a code the service offers no system for is submitted at once without skuId",
             [&] {
               s.Click(f->FindControl(L"btn_close_active_detail2"));
               // The result list must be hidden before the code field can be typed into again.
               ASSERT_TRUE(PumpUntil([f] { return !f->FindControl(L"listbox_active_list")->IsVisible(); }));
               s.Type(f->FindControl(L"rich_active_list"), "USED1");
               const uint64_t used = Face().Count("/api/app/activation/use/add");
               s.Click(f->FindControl(L"btn_active_exchange"));
               // No system is chosen between the click and this wait, so the request has to follow
               // from the click alone.
               ASSERT_TRUE(PumpUntil([used] { return Face().Count("/api/app/activation/use/add") == used + 1; }, 20000));
               EXPECT_FALSE(Parsed(LastAt("/api/app/activation/use/add").body).isMember("skuId"));
               EXPECT_TRUE(PumpUntil([f] { return LabelOf(f, L"lable_fail_num") == L"失败：1"; }, 20000));
               EXPECT_EQ(f->activeResultList->GetCount(), 1);
             }},
            {"the pre-sale box's balance order of 3 x (100 - 20) sends 240",
             [&] {
               // The order object stays alive to the end of the step, so the pointer passed in the
               // message is valid throughout the handler and the wait.
               const shop_fixture::PreSaleBalanceOrder order;
               const uint64_t before = Face().Count("/api/app/order/setMenuReserveCreateOrder");
               ::SendMessage(f->GetHWND(), WM_MAINFORM_CREATE_ORDER, reinterpret_cast<WPARAM>(&order.info), 0);
               ASSERT_TRUE(PumpUntil(
                   [before] { return Face().Count("/api/app/order/setMenuReserveCreateOrder") == before + 1; }, 20000));
               const Json::Value body = Parsed(LastAt("/api/app/order/setMenuReserveCreateOrder").body);
               EXPECT_NEAR(body["totalAmount"].asDouble(), 240, 1e-9);
               EXPECT_EQ(body["orderSource"].asInt(), 7);
               EXPECT_EQ(body["orderNo"].asString(), "RES-9");
               // The sim knows no reservation RES-9 and refuses the order: its message is answered.
               if (PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000)) AnswerBox(true, true);
             }},
        });
        // As in the other tests, the window is closed before the exit handler is set back.
        main_test::CloseAndClear(f);
        account::set_exit_handler(nullptr);
      },
      true);
}

}  // namespace
