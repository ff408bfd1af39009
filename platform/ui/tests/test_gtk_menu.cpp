// A menu in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is unset): a right
// click made with xdotool opens it at the pointer, a screenshot shows it there, a click outside every
// window of the program closes it, and a click on an entry chooses it; keys typed with xdotool move
// its highlight (seen on the screen) and choose nothing until Enter.

#include <gtest/gtest.h>

#include <map>

#include "kit_test_util.h"
#include "nim_comp/menu.h"
#include "ui/box.h"
#include "ui/headless.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;
using nim_comp::CMenuWnd;

TEST(GtkMenu, OpensAtThePointerAndClosesOnAClickOutside) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    HWND main = form->Create(nullptr, L"menu test", 0, 0);
    ASSERT_TRUE(main);
    const int x0 = 100, y0 = 100;
    SetWindowPos(main, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(main); }));
    kit_test::PumpFor(200);

    CMenuWnd* menu = nullptr;
    HWND menu_hwnd = nullptr;
    int closed = 0, chosen = 0;
    POINT opened_at{0, 0};
    // The program's way: a right click opens the menu at the cursor.
    form->GetRoot()->AttachBubbledEvent(kEventMouseMenu, [&](EventArgs*) {
      GetCursorPos(&opened_at);
      menu = new CMenuWnd(main);
      menu->SetClosedCallback([&] { ++closed; });
      menu->Init(L"menu.xml", W(UI_TEST_DATA) + L"menu/", opened_at);
      menu_hwnd = menu->GetHWND();
      menu->FindControl(L"m_copy")->AttachSelect([&](EventArgs*) { ++chosen; return true; });
      menu->Show();
      return true;
    });
    const int px = x0 + 200, py = y0 + 250;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "3"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return menu_hwnd && IsWindowVisible(menu_hwnd); })) << "no menu";
    EXPECT_EQ(opened_at.x, px);
    EXPECT_EQ(opened_at.y, py);
    EXPECT_EQ(menu->GetPos().left, px);
    EXPECT_EQ(menu->GetPos().top, py);
    Shot shot;
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ui_menu_" + std::to_string(getpid()) + ".png";
    EXPECT_TRUE(shot.WaitFor(path, px + 1, py + 1, 0xF0F0F0u)) << "the menu is not on the screen at the pointer";
    unlink(path.c_str());

    // A click far from every window of the program closes it; nothing is chosen.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "1200", "760", "click", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(menu_hwnd); })) << "the menu stayed open";
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(chosen, 0);

    // Again; a click on an entry chooses it and closes the menu.
    menu_hwnd = nullptr;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "3"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return menu_hwnd && IsWindowVisible(menu_hwnd); }));
    kit_test::PumpFor(100);
    UiRect entry = menu->FindControl(L"m_copy")->GetPos();
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(px + entry.left + 10), std::to_string(py + entry.top + 8),
                       "click", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(menu_hwnd); }));
    EXPECT_EQ(chosen, 1);
    EXPECT_EQ(closed, 2);
    form->Destroy();
  });
  GlobalManager::Shutdown();
}

// The arrow keys, Home and End move the highlight and run no entry; Enter chooses the highlighted
// one. (Down ran the first entry, End the last, and the menu stayed open.)
TEST(GtkMenu, KeysMoveTheHighlightAndEnterChooses) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  kit_test::StartKit(BackendType::kNative);
  ASSERT_FALSE(GlobalManager::IsHeadless());
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"edit/", L"edit.xml");
    HWND main = form->Create(nullptr, L"menu keys", 0, 0);
    ASSERT_TRUE(main);
    const int x0 = 100, y0 = 100;
    SetWindowPos(main, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(main); }));
    kit_test::PumpFor(200);

    CMenuWnd* menu = nullptr;
    HWND menu_hwnd = nullptr;
    std::map<std::wstring, int> chosen;
    form->GetRoot()->AttachBubbledEvent(kEventMouseMenu, [&](EventArgs*) {
      POINT at{0, 0};
      GetCursorPos(&at);
      menu = new CMenuWnd(main);
      menu->Init(L"keys.xml", W(UI_TEST_DATA) + L"menu/", at);
      menu_hwnd = menu->GetHWND();
      for (const wchar_t* name : {L"k0", L"k1", L"k4"}) {
        menu->FindControl(name)->AttachSelect([&chosen, name](EventArgs*) { ++chosen[name]; return true; });
        menu->FindControl(name)->AttachClick([&chosen, name](EventArgs*) { ++chosen[name]; return true; });
      }
      menu->Show();
      return true;
    });
    // The pointer stays on the menu's corner, outside its entries.
    const int px = x0 + 200, py = y0 + 250;
    ASSERT_EQ(RunTool({"xdotool", "mousemove", std::to_string(px), std::to_string(py), "click", "3"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return menu_hwnd && IsWindowVisible(menu_hwnd); })) << "no menu";
    kit_test::PumpFor(200);
    auto hot = [&](const wchar_t* name) { return menu->FindControl(name)->GetState() == kControlStateHot; };

    ASSERT_EQ(RunTool({"xdotool", "key", "Down"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(menu_hwnd) || hot(L"k0") || !chosen.empty(); }));
    EXPECT_TRUE(chosen.empty()) << "Down ran an entry";
    ASSERT_TRUE(IsWindow(menu_hwnd)) << "Down closed the menu";
    EXPECT_TRUE(hot(L"k0"));

    ASSERT_EQ(RunTool({"xdotool", "key", "End"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(menu_hwnd) || hot(L"k4") || !chosen.empty(); }));
    EXPECT_TRUE(chosen.empty()) << "End ran an entry";
    ASSERT_TRUE(IsWindow(menu_hwnd)) << "End closed the menu";
    EXPECT_FALSE(hot(L"k0"));
    // On the screen: the last entry in its hot colour, the first on the menu's white.
    UiRect k4 = menu->FindControl(L"k4")->GetPos(), k0 = menu->FindControl(L"k0")->GetPos();
    Shot shot;
    ASSERT_TRUE(shot.WaitFor(kit_test::ShotPath("ui_gtk_menu_keys.png"), px + k4.right - 5, py + k4.top + 12, 0xE1E6EBu))
        << "the highlight is not on the screen";
    EXPECT_EQ(shot.At(px + k0.right - 5, py + k0.top + 12), 0xFFFFFFu);

    ASSERT_EQ(RunTool({"xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(menu_hwnd); })) << "Enter left the menu open";
    EXPECT_EQ(chosen, (std::map<std::wstring, int>{{L"k4", 2}})) << "its select and its click";
    form->Destroy();
  });
  GlobalManager::Shutdown();
}
