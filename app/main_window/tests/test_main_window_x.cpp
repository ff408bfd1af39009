// The main window's preview tiles and device tree in real windows (GTK on X11; an Xvfb of the
// test's own when DISPLAY is unset) against the sim over HTTPS, driven with xdotool as a person
// would: the window's own grid and tree after a phone-list load, a click on a tile's tick box, a
// click on a group's select-all box, a right click on a tile (the phone menu at the pointer) and a
// double click on a tile's picture (connection refresh, then the window's open step).
// Screenshots are read at pixels and kept in the build folder for a look.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "controls/class_table.h"
#include "core/main_thread.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_test_env.h"
#include "main_window/item.h"
#include "main_window/tree_items.h"
#include "nim_comp/menu.h"
#include "nim_comp/windows_manager.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_control.h"
#include "sim/app_face.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/tree_view.h"
#include "x_test_util.h"

using namespace main_test;
using namespace x_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// The real main window (its own grid and tree), the list asked for by the test, no stream started
// (the layout's start and resume are recorded) and no phone window made (the open step recorded).
class XHost : public MainForm {
 public:
  XHost() : MainForm(false) {
    loadListOnInit_ = false;
    listenHub_ = false;
    previewOps.isPaused = [](PadControl&) { return false; };
    previewOps.isOpenInWindow = [](PadControl&) { return false; };
    previewOps.start = [](PadControl&) {};
    previewOps.resume = [](PadControl&) {};
    previewOps.pause = [](PadControl&) {};
    previewOps.stop = [](PadControl&) {};
  }
  void OpenPadWindow(const OPEN_PAD_PARAM& param, bool) override { opened.push_back(param.instanceCode); }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override {
    if (msg == WM_MAINFORM_TICK_CHANGED) ++tickMessages;
    return MainForm::HandleMessage(msg, w, l);
  }
  std::vector<std::string> opened;
  int tickMessages = 0;
};

std::string ShotPath(const char* name) {
#ifdef MAIN_SHOT_DIR
  mkdir(MAIN_SHOT_DIR, 0755);
  return std::string(MAIN_SHOT_DIR) + "/" + name;
#else
  return std::string("/tmp/") + name;
#endif
}

// Screen point of a control's centre in a window placed at (x0, y0).
POINT At(ui::Control* c, int x0, int y0) {
  const ui::UiRect& r = c->GetPos();
  return {x0 + (r.left + r.right) / 2, y0 + (r.top + r.bottom) / 2};
}

int Click(POINT p, const char* button = "1", int repeat = 1) {
  return RunTool({"xdotool", "mousemove", std::to_string(p.x), std::to_string(p.y), "click", "--repeat",
                  std::to_string(repeat), "--delay", "80", button});
}

std::wstring LabelText(ui::Box* parent, const wchar_t* name) {
  auto* l = dynamic_cast<ui::Label*>(parent->FindSubControl(name));
  return l ? l->GetText() : std::wstring();
}

// Pixels of a control's rectangle in the screenshot darker than mid-grey (text drawn there).
int DarkPixels(const Shot& shot, ui::Control* c, int x0, int y0) {
  const ui::UiRect r = c->GetPos();
  int dark = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t p = shot.At(x0 + x, y0 + y);
      if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
    }
  return dark;
}

bool Ticked(const std::string& code) {
  auto& store = DataManager::GetInstance();
  auto pad = store.findPad(code);
  auto hold = store.lock();
  return pad && pad->listTicked;
}

TEST(MainWindowX, TilesAndTreeDrivenByXdotool) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  ClearStore();
  auto phones = sim::AppFace::MakePhones(4, "127.0.0.1", 1);
  for (size_t i = 0; i < phones.size(); ++i) phones[i].groupId = i < 2 ? 11 : 12;
  Face().SetPhones(phones);
  Face().SetGroups({{11, "工作组"}, {12, "测试组"}});
  account_test::ForgetAccounts();
  kit_test::RunOnUi([] {
    MiscThread net(THREAD_NET, "net thread"), timer(THREAD_TIMER, "timer thread");
    net.Start();
    timer.Start();
    ui::GlobalManager::SetBackend(ui::BackendType::kNative);
    ui::GlobalManager::Startup(kit_test::W(ACCOUNT_TEST_RES), nullptr, false, L"themes\\default", L"lang\\zh_CN");
    ASSERT_FALSE(ui::GlobalManager::IsHeadless());
    controls::InstallClientClassTable();
    register_video_views();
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
        [&] { return tree->GetRootNode()->GetChildNodeCount() == 2 && tileOf("AC00004") && !host->IsLoadingVisible(); },
        20000))
        << "the list did not reach the tree: " << tree->GetRootNode()->GetChildNodeCount() << " nodes";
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

    host->Close();
    kit_test::Pump();
    nim_comp::WindowsManager::GetInstance()->DestroyAllWindows();
    kit_test::Pump();
    ClearStore();
    net.Stop();
    timer.Stop();
    kit_test::Pump();
    ui::GlobalManager::Shutdown();
  });
}

}  // namespace
