// A menu in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is unset): a right
// click made with xdotool opens it at the pointer, a screenshot shows it there, a click outside every
// window of the program closes it, and a click on an entry chooses it.

#include <gtest/gtest.h>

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
