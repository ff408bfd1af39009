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

#include <fstream>
#include <set>
#include <sstream>

#include "account/main_window_opener.h"
#include "batch_test_env.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/tile_menu.h"
#include "main_window/tree_items.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"
#include "ui/tree_view.h"
#include "x_test_util.h"

using batch_test::AnswerBox;
using batch_test::OnScreen;
using x_test::PumpUntil;
using x_test::Shot;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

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
class CommerceHost : public MainForm {
 public:
  CommerceHost() : MainForm(false) {
    loadListOnInit_ = false;
    previewOps.isPaused = [](PadControl&) { return false; };
    previewOps.isOpenInWindow = [](PadControl&) { return false; };
    previewOps.start = [](PadControl&) {};
    previewOps.resume = [](PadControl&) {};
    previewOps.pause = [](PadControl&) {};
    previewOps.stop = [](PadControl&) {};
  }
};

// The main window at the screen's corner with the service's list in its tree and the grid
// previewing the first page (an empty search).
CommerceHost* OpenWithList(int groups) {
  main_test::SignedIn();
  register_video_views();
  // Closing the main window ends the test's window, not the program (whose exit would refuse every
  // later window).
  account::set_exit_handler([](HWND) {});
  auto* f = new CommerceHost();
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) return nullptr;
  ::SetWindowPos(f->GetHWND(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  f->ShowWindow(true, true);
  EXPECT_TRUE(PumpUntil([f] { return ::IsWindowVisible(f->GetHWND()); }));
  f->reqDeviceList(0, false);
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  EXPECT_TRUE(PumpUntil(
      [&] { return tree && tree->GetRootNode()->GetChildNodeCount() == groups && !f->IsLoadingVisible(); }, 60000))
      << "the list did not reach the tree";
  kit_test::PumpFor(300);
  OnScreen{f->GetHWND(), 0, 0}.Click(f->FindControl(L"btn_main_search"));
  EXPECT_TRUE(PumpUntil([f] { return !f->layoutRunning && !f->IsLoadingVisible(); }, 30000));
  kit_test::PumpFor(300);
  return f;
}

GroupItem* Group(MainForm* f, int index) {
  auto* tree = dynamic_cast<ui::TreeView*>(f->FindControl(L"padcode_tree"));
  return tree ? dynamic_cast<GroupItem*>(tree->GetRootNode()->GetChildNode(index)) : nullptr;
}

// A click on a group's select-all box in the tree, as a person ticks every phone of a group.
void TickGroup(MainForm* f, int index) {
  GroupItem* g = Group(f, index);
  ASSERT_NE(g, nullptr);
  OnScreen{f->GetHWND(), 0, 0}.Click(g->FindSubControl(L"checkbox_select"));
}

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
  for (auto* w : nim_comp::WindowsManager::GetInstance()->GetWindowsByClassName(nim_comp::CMenuWnd::kClassName))
    if (w->GetHWND() != main_window::group_submenu() && ::IsWindowVisible(w->GetHWND()))
      return dynamic_cast<nim_comp::CMenuWnd*>(w);
  return nullptr;
}

// 批量操作 clicked, then the menu's entry (by its control name) clicked or, for the group entry,
// pointed at.
void ChooseBatchEntry(MainForm* f, const wchar_t* entry, bool click = true) {
  OnScreen{f->GetHWND(), 0, 0}.Click(f->FindControl(L"btn_batch"));
  nim_comp::CMenuWnd* menu = nullptr;
  ASSERT_TRUE(PumpUntil([&menu] { return (menu = BatchMenu()) != nullptr; }, 5000)) << "no batch menu";
  kit_test::PumpFor(200);
  RECT wr{};
  ::GetWindowRect(menu->GetHWND(), &wr);
  ui::Control* c = menu->FindControl(entry);
  ASSERT_NE(c, nullptr);
  const ui::UiRect r = c->GetPos();
  const int x = wr.left + (r.left + r.right) / 2, y = wr.top + (r.top + r.bottom) / 2;
  if (click)
    OnScreen::Tool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  else
    OnScreen::Tool({"mousemove", std::to_string(x - 10), std::to_string(y), "mousemove", std::to_string(x),
                    std::to_string(y)});
}

// The codes of every request to path from `from` on, one list per request.
std::vector<std::vector<std::string>> CommandGroups(const std::string& path, size_t from) {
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
  ui::Control* video = tile->FindSubControl(L"video_view");
  const ui::UiRect r = video ? video->GetPos() : tile->GetPos();
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t c = shot.At(x, y);
      const int red = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      n += b > 100 && red > g + 40 && b > g + 40;
    }
  return n;
}

Item* TileOf(const std::string& code) {
  auto s = DataManager::GetInstance().findSession(code);
  return s ? dynamic_cast<Item*>(s->getItem()) : nullptr;
}

// What the X clipboard holds, read by xclip (the UI loop keeps running to hand it over).
std::string XClipboard() {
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
  const std::set<size_t> replacing{7, 150, 260, 399, 454};
  std::vector<std::string> want;
  for (size_t i = 0; i < phones.size(); ++i) {
    phones[i].kind = i == 0 ? 4 : i == 1 ? 8 : 1;
    phones[i].groupId = i < 455 ? 11 : 12;
    phones[i].replaceFlag = replacing.count(i) ? 1 : 0;
    if (i < 455 && !replacing.count(i)) want.push_back(phones[i].instanceCode);
  }
  ASSERT_EQ(want.size(), 450u);
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "备用组"}});
  batch_test::RunClient(
      [&want] {
        CommerceHost* f = OpenWithList(2);
        ASSERT_NE(f, nullptr);
        f->rebootTextMs = 5000;
        f->restartCheckMs = 500;
        // The kind-4 phone's session has stopped with its reboot: each check starts it until it
        // runs again (once the screenshot of the texts is taken), then the next check clears its
        // text and the checks end.
        std::atomic<int> starts{0};
        std::atomic<bool> back{false};
        main_window::RestartOps ops = f->restartOps_;
        ops.isStarted = [&starts, &back](PadControl&) { return starts.load() > 0 && back.load(); };
        ops.start = [&starts](PadControl&) { ++starts; };
        f->restartOps_ = ops;
        for (const char* code : {"AC00001", "AC00002", "AC00003"}) ASSERT_NE(TileOf(code), nullptr) << code;

        TickGroup(f, 0);
        ASSERT_TRUE(PumpUntil([] { return TickedCodes().size() == 455; }, 20000)) << TickedCodes().size();
        const size_t reboots = Face().Received("/api/app/command/reboot").size();
        ChooseBatchEntry(f, L"menu_batch_reboot");
        ASSERT_TRUE(AnswerBox(true, false, ShotPath("commerce_reboot_question.png")));
        ASSERT_TRUE(PumpUntil([&] { return Face().Received("/api/app/command/reboot").size() == reboots + 3; }, 20000));
        const auto groups = CommandGroups("/api/app/command/reboot", reboots);
        ASSERT_EQ(groups.size(), 3u);
        EXPECT_EQ(groups[0].size(), 200u);
        EXPECT_EQ(groups[1].size(), 200u);
        EXPECT_EQ(groups[2].size(), 50u);
        std::vector<std::string> all;
        for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
        EXPECT_EQ(all, want) << "not the ticked phones in list order without those being replaced";

        // The texts on the kind-4 and kind-8 tiles, none on the kind-1 tile.
        auto texts = [] {
          std::string s;
          for (const char* code : {"AC00001", "AC00002", "AC00003"})
            s += DataManager::GetInstance().findSession(code)->hasStatusText() ? '1' : '0';
          return s;
        };
        ASSERT_TRUE(PumpUntil([&] { return texts() == "110"; }, 10000)) << texts();
        kit_test::PumpFor(300);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("commerce_reboot_texts.png")));
        EXPECT_GT(PurpleOnTile(shot, TileOf("AC00001")), 100) << "no text drawn on the kind-4 tile";
        EXPECT_GT(PurpleOnTile(shot, TileOf("AC00002")), 100) << "no text drawn on the kind-8 tile";
        EXPECT_EQ(PurpleOnTile(shot, TileOf("AC00003")), 0) << "a text drawn on the kind-1 tile";
        // The restart checks bring the kind-4 phone back (started, then its text cleared); the
        // kind-8 text goes after its time.
        back = true;
        EXPECT_TRUE(PumpUntil([&] { return texts() == "000"; }, 15000)) << texts();
        EXPECT_GE(starts.load(), 1);
        const int started = starts.load();
        kit_test::PumpFor(1200);
        EXPECT_EQ(starts.load(), started) << "the checks went on after the phone was back";
        kit_test::PumpFor(300);
        ASSERT_TRUE(shot.Take(ShotPath("commerce_reboot_cleared.png")));
        EXPECT_EQ(PurpleOnTile(shot, TileOf("AC00001")), 0);

        // The reset: the same groups, its own question and text.
        f->restartCheckMs = 5000;
        const size_t resets = Face().Received("/api/app/command/reset").size();
        ChooseBatchEntry(f, L"menu_batch_reset");
        ASSERT_TRUE(AnswerBox(true));
        ASSERT_TRUE(PumpUntil([&] { return Face().Received("/api/app/command/reset").size() == resets + 3; }, 20000));
        all.clear();
        for (const auto& g : CommandGroups("/api/app/command/reset", resets)) all.insert(all.end(), g.begin(), g.end());
        EXPECT_EQ(all, want);
        EXPECT_TRUE(PumpUntil([&] { return texts() == "110"; }, 10000)) << texts();
        {
          auto pad = DataManager::GetInstance().findPad("AC00001");
          auto hold = DataManager::GetInstance().lock();
          EXPECT_EQ(pad->statusText, L"恢复出厂设置中...");
        }
        // 取消 sends nothing.
        ChooseBatchEntry(f, L"menu_batch_reboot");
        ASSERT_TRUE(AnswerBox(false));
        kit_test::PumpFor(500);
        EXPECT_EQ(Face().Received("/api/app/command/reboot").size(), reboots + 3);
        f->Close();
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
        const uint64_t changes = Face().Count("/api/app/instance/user/batchChange");

        // Ten: the question with the count in red; 取消.
        TickGroup(f, 0);
        ASSERT_TRUE(PumpUntil([] { return TickedCodes().size() == 10; })) << TickedCodes().size();
        ChooseBatchEntry(f, L"menu_batch_change");
        ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
        kit_test::PumpFor(300);
        HWND box = ::FindWindow(L"MsgBox", nullptr);
        RECT rc{};
        ::GetWindowRect(box, &rc);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("commerce_change_question.png")));
        int red = 0;
        for (int y = rc.top; y < rc.bottom; ++y)
          for (int x = rc.left; x < rc.right; ++x) {
            const uint32_t c = shot.At(x, y);
            red += ((c >> 16) & 0xFF) > 180 && ((c >> 8) & 0xFF) < 90 && (c & 0xFF) < 90;
          }
        EXPECT_GT(red, 10) << "the count is not drawn in red";
        EXPECT_NE(main_test::LastMessage(f).find(L"将为您随机更换 10 台云手机"), std::wstring::npos);
        ASSERT_TRUE(AnswerBox(false));
        kit_test::PumpFor(300);
        EXPECT_EQ(Face().Count("/api/app/instance/user/batchChange"), changes);

        // Eleven are refused.
        TickGroup(f, 1);
        ASSERT_TRUE(PumpUntil([] { return TickedCodes().size() == 11; })) << TickedCodes().size();
        ChooseBatchEntry(f, L"menu_batch_change");
        ASSERT_TRUE(PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 5000));
        EXPECT_EQ(main_test::LastMessage(f), L"每次最多只能更换10台云手机");
        ASSERT_TRUE(AnswerBox(true, true));

        // A phone granted to another account among them is refused.
        TickGroup(f, 0);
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
        EXPECT_EQ(XClipboard(), "900011\n900012\n900013\n");

        // The group submenu beside the pointed entry lists the groups; 工作组 moves the three.
        ChooseBatchEntry(f, L"menu_batch_group", false);
        HWND sub = nullptr;
        ASSERT_TRUE(PumpUntil([&sub] { return (sub = main_window::group_submenu()) && ::IsWindowVisible(sub); }, 5000))
            << "no group submenu";
        kit_test::PumpFor(300);
        ASSERT_TRUE(shot.Take(ShotPath("commerce_group_submenu.png")));
        nim_comp::CMenuWnd* menu = main_window::group_submenu_window();
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->GetMenuList()->GetCount(), 3u);
        RECT sr{};
        ::GetWindowRect(sub, &sr);
        const ui::UiRect r = menu->GetMenuList()->GetItemAt(0)->GetPos();
        const int x = sr.left + (r.left + r.right) / 2, y = sr.top + (r.top + r.bottom) / 2;
        const uint64_t lists = Face().Count("/api/app/instance/list");
        OnScreen::Tool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
        ASSERT_TRUE(PumpUntil([] { return !Face().Received("/api/app/group/move/instance").empty(); }, 10000));
        EXPECT_EQ(Face().Received("/api/app/group/move/instance").back().body,
                  R"({"deviceIds":[50011,50012,50013],"id":11})");
        // The list is reloaded: 工作组 holds the three moved phones.
        EXPECT_TRUE(PumpUntil([&] {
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

}  // namespace
