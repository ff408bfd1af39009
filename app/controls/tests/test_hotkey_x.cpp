// The hot-key box in a real window (GTK on X11; an Xvfb of the test's own when DISPLAY is unset),
// with GTK's own input method on the window: keys pressed with xdotool while the box has the focus
// reach it as keys (Ctrl+Shift+U, which starts a composition in a text field, is captured as a
// shortcut, and so is Alt+Q, which comes as system keys), and the text field next to it composes
// again once the box has lost the focus.

#include <gtest/gtest.h>

#include <cstdlib>

#include "controls/class_table.h"
#include "controls/hot_key.h"
#include "kit_test_util.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"
#include "ui/text_util.h"
#include "x_test_util.h"

using namespace ui;
using kit_test::W;
using namespace x_test;

TEST(HotKeyWindow, KeysReachTheBoxAndTheFieldComposesAgainAfter) {
  ASSERT_TRUE(EnsureDisplay()) << "no X display and no Xvfb";
  // Ctrl+Shift+U, hex digits and a space compose a character; no input-method daemon is needed.
  setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
  kit_test::StartKit(BackendType::kNative);
  controls::InstallClientClassTable();
  ASSERT_FALSE(GlobalManager::IsHeadless()) << "GTK could not open " << getenv("DISPLAY");
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
    HWND hwnd = form->Create(nullptr, L"hot keys", 0, 0);
    ASSERT_TRUE(hwnd);
    const int x0 = 80, y0 = 70;
    SetWindowPos(hwnd, nullptr, x0, y0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    form->ShowWindow();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(hwnd) != FALSE; }));
    kit_test::PumpFor(200);
    auto* hk = dynamic_cast<HotKey*>(form->FindControl(L"hk_cp"));
    auto* e = dynamic_cast<RichEdit*>(form->FindControl(L"e"));
    ASSERT_TRUE(hk && e);
    auto click = [&](Control* c) {
      UiRect r = c->GetPos();
      return RunTool({"xdotool", "mousemove", std::to_string(x0 + (r.left + r.right) / 2),
                      std::to_string(y0 + (r.top + r.bottom) / 2), "click", "1"});
    };
    const HIMC own = ImmGetContext(hwnd);
    ASSERT_TRUE(own);

    // 中 is U+4E2D.
    ASSERT_EQ(click(e), 0);
    ASSERT_TRUE(PumpUntil([&] { return form->GetFocus() == e; }));
    ASSERT_EQ(RunTool({"xdotool", "key", "--delay", "30", "ctrl+shift+u", "4", "e", "2", "d", "space"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText() == L"中"; })) << WideToUtf8(e->GetText());

    ASSERT_EQ(click(hk), 0);
    ASSERT_TRUE(PumpUntil([&] { return form->GetFocus() == hk; }));
    EXPECT_EQ(ImmGetContext(hwnd), nullptr);
    ASSERT_EQ(RunTool({"xdotool", "key", "ctrl+shift+u"}), 0);
    const int want = 'U' | ((HOTKEYF_CONTROL | HOTKEYF_SHIFT) << 8);
    ASSERT_TRUE(PumpUntil([&] { return hk->GetHotKey() == want; })) << std::hex << hk->GetHotKey();
    headless::Flush(hwnd);
    Shot shot;
    ASSERT_TRUE(shot.Take(kit_test::ShotPath("controls_hotkey_x.png")));
    EXPECT_EQ(e->GetText(), L"中");
    EXPECT_EQ(e->GetPreedit(), L"");
    // A combination with Alt reaches the window as system keys; the box takes it all the same.
    ASSERT_EQ(RunTool({"xdotool", "key", "alt+q"}), 0);
    const int with_alt = 'Q' | (HOTKEYF_ALT << 8);
    ASSERT_TRUE(PumpUntil([&] { return hk->GetHotKey() == with_alt; })) << std::hex << hk->GetHotKey();
    EXPECT_EQ(hk->GetText(), L"Alt+Q");

    // Back in the field the same keys compose: 文 is U+6587.
    ASSERT_EQ(click(e), 0);
    ASSERT_TRUE(PumpUntil([&] { return form->GetFocus() == e; }));
    EXPECT_EQ(ImmGetContext(hwnd), own);
    ASSERT_EQ(RunTool({"xdotool", "key", "--delay", "30", "ctrl+shift+u", "6", "5", "8", "7", "space"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return e->GetText() == L"中文"; })) << WideToUtf8(e->GetText());
    EXPECT_EQ(hk->GetHotKey(), with_alt) << "the box kept its shortcut";
    form->Destroy();
  });
}
