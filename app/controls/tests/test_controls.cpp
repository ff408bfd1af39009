// The client's controls: hot-key names and rules, key capture in a window, drag-box geometry and
// dragging, the page scroller's timer, the network image's cache names and shared downloads, and
// the layout class table.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>

#include "controls/class_table.h"
#include "controls/drag_box.h"
#include "controls/form_opener.h"
#include "controls/hot_key.h"
#include "controls/http_image.h"
#include "controls/msg_box.h"
#include "controls/window_ex.h"
#include "nim_comp/windows_manager.h"
#include "controls/scroll_view.h"
#include "controls/tile_box_select.h"
#include "image_threads.h"
#include "kit_test_util.h"
#include "ui/button.h"
#include "ui/headless.h"
#include "ui/rich_edit.h"

using namespace ui;
using kit_test::W;

namespace {

class ControlsEnv : public kit_test::KitEnv {
 public:
  void SetUp() override {
    controls::InstallClientClassTable();
    KitEnv::SetUp();
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new ControlsEnv);

void WithForm(const std::function<void(kit_test::TestForm*, HWND)>& body) {
  kit_test::RunOnUi([&] {
    auto* form = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
    HWND hwnd = form->Create(nullptr, L"controls", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    headless::Flush(hwnd);
    body(form, hwnd);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  });
}

void KeyDown(HWND hwnd, int vk, bool extended = false) {
  SendMessage(hwnd, WM_KEYDOWN, vk, extended ? (1 << 24) : 0);
}
void KeyUp(HWND hwnd, int vk, bool extended = false) { SendMessage(hwnd, WM_KEYUP, vk, extended ? (1 << 24) : 0); }

std::wstring TextOf(HotKey* hk) { return hk->GetText(); }

}  // namespace

TEST(HotKeyRules, NamesFollowTheTableWithModifiersInOrder) {
  struct Case {
    uint8_t vk, mods;
    std::wstring name;
  } cases[] = {
      {0, 0, L""},
      {'A', HOTKEYF_CONTROL | HOTKEYF_SHIFT, L"Ctrl+Shift+A"},
      {'A', HOTKEYF_ALT | HOTKEYF_SHIFT | HOTKEYF_CONTROL, L"Ctrl+Shift+Alt+A"},
      {109, 0, L"Num -"},
      {106, 0, L"Num \u00d7"},
      {112, 0, L"F1"},
      {123, HOTKEYF_ALT, L"Alt+F12"},
      {0, HOTKEYF_CONTROL | HOTKEYF_SHIFT, L"Ctrl+Shift"},
      {VK_CONTROL, HOTKEYF_CONTROL, L"Ctrl"},  // the modifier key itself is not named twice
      {'7', 0, L"7"},
      {103, 0, L"Num 7"},
      {220, 0, L"\\"},
      {34, 0, L"Page down"},
      {0xAD, 0, L""},  // a media key is not in the table
      {0xAD, HOTKEYF_CONTROL, L"Ctrl"},
      {'A', HOTKEYF_WIN | HOTKEYF_CONTROL, L"Win+Ctrl+A"},  // the Win modifier was once dropped
      {VK_F1, HOTKEYF_WIN | HOTKEYF_ALT | HOTKEYF_SHIFT | HOTKEYF_CONTROL, L"Win+Ctrl+Shift+Alt+F1"},
      {VK_LWIN, HOTKEYF_WIN, L"Win"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HotKey::GetHotKeyName(c.vk, c.mods), c.name) << int(c.vk) << "/" << int(c.mods);
  EXPECT_TRUE(HotKey::GetKeyName(0xFF).empty());
  int named = 0;
  for (int vk = 0; vk < 256; ++vk) named += HotKey::GetKeyName(static_cast<uint8_t>(vk)).empty() ? 0 : 1;
  EXPECT_EQ(named, 101);
}

TEST(HotKeyRules, ValidityByMode) {
  struct Case {
    int mode;
    uint8_t mods;
    bool valid;
  } cases[] = {{0, 0, false}, {0, HOTKEYF_CONTROL, true}, {1, 0, true}, {1, HOTKEYF_ALT, true},
               {2, 0, true},  {2, HOTKEYF_SHIFT, false},  {3, 0, false}, {-1, HOTKEYF_CONTROL, false}};
  for (const auto& c : cases) EXPECT_EQ(HotKey::IsValidHotKey(c.mode, 'A', c.mods), c.valid) << c.mode;
}

TEST(HotKeyBox, SingleModeTakesPlainKeysAndFallsBackFromCombinations) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* hk = dynamic_cast<HotKey*>(form->FindControl(L"hk"));
    ASSERT_TRUE(hk);
    EXPECT_EQ(TextOf(hk), L"click me") << "the placeholder shows at start";
    std::vector<std::pair<WPARAM, LPARAM>> changes;
    hk->AttachHotKeyChanged([&](EventArgs* e) {
      changes.emplace_back(e->wParam, e->lParam);
      return true;
    });
    hk->SetFocus();
    // Ctrl+A shows while held and falls back at A's release.
    KeyDown(hwnd, VK_CONTROL);
    KeyDown(hwnd, 'A');
    EXPECT_EQ(TextOf(hk), L"Ctrl+A");
    KeyUp(hwnd, 'A');
    KeyUp(hwnd, VK_CONTROL);
    EXPECT_EQ(hk->GetHotKey(), 0);
    // A alone stands; the change is raised when the box loses the focus.
    KeyDown(hwnd, 'A');
    KeyUp(hwnd, 'A');
    EXPECT_EQ(hk->GetHotKey(), 'A');
    EXPECT_TRUE(changes.empty());
    form->FindControl(L"other")->SetFocus();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, WPARAM('A'));
    EXPECT_EQ(changes[0].second, 0);
    EXPECT_EQ(TextOf(hk), L"A");
    // Focus and leave without a key: no event. Esc restores the value at focus.
    hk->SetFocus();
    KeyDown(hwnd, 'B');
    KeyDown(hwnd, VK_ESCAPE);
    EXPECT_EQ(hk->GetHotKey(), 'A');
    form->FindControl(L"other")->SetFocus();
    EXPECT_EQ(changes.size(), 1u);
    // Backspace clears at once with an event (value at focus 'A'); a second one raises nothing.
    hk->SetFocus();
    KeyDown(hwnd, VK_BACK);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1].first, 0);
    EXPECT_EQ(changes[1].second, LPARAM('A'));
    KeyDown(hwnd, VK_BACK);
    EXPECT_EQ(changes.size(), 2u);
    EXPECT_EQ(TextOf(hk), L"click me");
    // Enter ends the capture.
    KeyDown(hwnd, VK_F1);
    KeyUp(hwnd, VK_F1);
    KeyDown(hwnd, VK_RETURN);
    EXPECT_FALSE(hk->IsFocused());
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_EQ(TextOf(hk), L"F1");
  });
}

TEST(HotKeyBox, ModifierModeNeedsAModifierAndKeypadKeysAreTheKeypads) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* hk = dynamic_cast<HotKey*>(form->FindControl(L"hk_cp"));
    ASSERT_TRUE(hk);
    hk->SetFocus();
    KeyDown(hwnd, 'A');
    KeyUp(hwnd, 'A');
    EXPECT_EQ(hk->GetHotKey(), 0) << "A alone falls back in mode cp";
    EXPECT_EQ(TextOf(hk), L"按键盘设置快捷键") << "the prompt shows while nothing is captured";
    KeyDown(hwnd, VK_CONTROL);
    KeyDown(hwnd, VK_HOME);  // Num Lock is off: the keypad's 7 arrives as Home, not extended
    KeyUp(hwnd, VK_HOME);
    KeyUp(hwnd, VK_CONTROL);
    EXPECT_EQ(hk->GetHotKey(), (HOTKEYF_CONTROL << 8) | 103);
    EXPECT_EQ(TextOf(hk), L"Ctrl+Num 7");
    KeyDown(hwnd, VK_CONTROL);
    KeyDown(hwnd, VK_HOME, true);  // the Home key above the arrows
    KeyUp(hwnd, VK_HOME, true);
    KeyUp(hwnd, VK_CONTROL);
    EXPECT_EQ(TextOf(hk), L"Ctrl+Home");
    // A value set from code that the mode refuses is kept but shows the placeholder.
    hk->SetHotKey('Q');
    EXPECT_EQ(hk->GetHotKey(), 'Q');
    EXPECT_EQ(TextOf(hk), L"点击设置快捷键");
  });
}

// With Alt held the window gets the keys as system keys (WM_SYSKEYDOWN), as the desktop sends them:
// Alt itself comes as a plain key, the key pressed with it as a system key, and both releases as
// system key releases.
TEST(HotKeyBox, AltCombinationsAreCapturedLikeTheOthers) {
  struct Case {
    const wchar_t* box;
    int vk;
    uint16_t word;  // after the keys are released
    const wchar_t* held;
  } cases[] = {
      {L"hk_cp", 'Q', static_cast<uint16_t>((HOTKEYF_ALT << 8) | 'Q'), L"Alt+Q"},
      {L"hk_cp", VK_F1 + 4, static_cast<uint16_t>((HOTKEYF_ALT << 8) | (VK_F1 + 4)), L"Alt+F5"},
      {L"hk", 'Q', 0, L"Alt+Q"},  // mode single: a combination shows while held, then falls back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.box == std::wstring(L"hk") ? "single" : "cp") << " " << c.vk);
    WithForm([&](kit_test::TestForm* form, HWND hwnd) {
      auto* hk = dynamic_cast<HotKey*>(form->FindControl(c.box));
      ASSERT_TRUE(hk);
      std::vector<WPARAM> changes;
      hk->AttachHotKeyChanged([&](EventArgs* e) {
        changes.push_back(e->wParam);
        return true;
      });
      hk->SetFocus();
      const LPARAM alt_down = LPARAM(1) << 29;
      SendMessage(hwnd, WM_KEYDOWN, VK_MENU, 0);
      EXPECT_EQ(TextOf(hk), L"Alt");
      SendMessage(hwnd, WM_SYSKEYDOWN, c.vk, alt_down);
      EXPECT_EQ(TextOf(hk), c.held);
      SendMessage(hwnd, WM_SYSKEYUP, c.vk, alt_down | static_cast<LPARAM>(0xC0000000u));
      SendMessage(hwnd, WM_SYSKEYUP, VK_MENU, static_cast<LPARAM>(0xC0000000u));
      EXPECT_EQ(hk->GetHotKey(), c.word);
      form->FindControl(L"other")->SetFocus();
      EXPECT_EQ(changes, c.word ? std::vector<WPARAM>{c.word} : std::vector<WPARAM>{});
      if (c.word) EXPECT_EQ(TextOf(hk), c.held);
    });
  }
}

TEST(HotKeyBox, TheWindowsInputMethodIsDetachedWhileTheBoxHasTheFocus) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* hk = dynamic_cast<HotKey*>(form->FindControl(L"hk"));
    auto* e = dynamic_cast<RichEdit*>(form->FindControl(L"e"));
    ASSERT_TRUE(hk && e);
    const HIMC own = ImmGetContext(hwnd);
    ASSERT_TRUE(own);
    e->SetFocus();
    EXPECT_TRUE(headless::IsImeEnabled(hwnd));
    headless::ImePreedit(hwnd, L"zhong", 5);
    EXPECT_EQ(e->GetPreedit(), L"zhong");
    // Focusing the box detaches the context; leaving it to any control attaches it again.
    hk->SetFocus();
    EXPECT_EQ(ImmGetContext(hwnd), nullptr);
    EXPECT_FALSE(headless::IsImeEnabled(hwnd));
    EXPECT_EQ(e->GetPreedit(), L"");
    form->FindControl(L"hk_cp")->SetFocus();
    EXPECT_EQ(ImmGetContext(hwnd), nullptr) << "from one box to another it stays detached";
    e->SetFocus();
    EXPECT_EQ(ImmGetContext(hwnd), own);
    EXPECT_TRUE(headless::IsImeEnabled(hwnd));
    // The program may detach it itself: the field then gets keys only, and pre-edits are dropped.
    EXPECT_EQ(ImmAssociateContext(hwnd, nullptr), own);
    EXPECT_FALSE(headless::IsImeEnabled(hwnd));
    headless::ImePreedit(hwnd, L"wen", 3);
    EXPECT_EQ(e->GetPreedit(), L"");
    hk->SetFocus();
    e->SetFocus();
    EXPECT_EQ(ImmGetContext(hwnd), nullptr) << "a box that found it detached leaves it so";
    EXPECT_EQ(ImmAssociateContext(hwnd, own), nullptr);
    EXPECT_TRUE(headless::IsImeEnabled(hwnd));
    // Contexts of other windows and handles of no window are refused.
    EXPECT_EQ(ImmAssociateContext(hwnd, reinterpret_cast<HIMC>(uintptr_t(1))), nullptr);
    EXPECT_EQ(ImmGetContext(hwnd), own);
    EXPECT_EQ(ImmAssociateContext(reinterpret_cast<HWND>(uintptr_t(1)), nullptr), nullptr);
    // A box removed while it has the focus gives the context back.
    hk->SetFocus();
    ASSERT_EQ(ImmGetContext(hwnd), nullptr);
    hk->GetParent()->Remove(hk);
    EXPECT_EQ(ImmGetContext(hwnd), own);
  });
}

TEST(DragGeometry, AnchorsAndSegmentsOfAFrame) {
  const UiRect rc(10, 20, 110, 80);
  auto f = drag_geometry::ComputeFrame(rc, 6, false);
  // mx = 10 + 50 - 3 - 1 = 56, my = 20 + 30 - 3 - 1 = 46
  const UiRect want[8] = {{10, 20, 16, 26}, {103, 20, 109, 26}, {103, 73, 109, 79}, {10, 73, 16, 79},
                          {56, 20, 62, 26}, {103, 46, 109, 52}, {56, 73, 62, 79}, {10, 46, 16, 52}};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(f.anchors[i], want[i]) << i;
  EXPECT_EQ(f.segment_count, 8);
  EXPECT_EQ(f.segments[0].from, UiPoint(13, 26));
  EXPECT_EQ(f.segments[0].to, UiPoint(13, 46));
  EXPECT_EQ(f.segments[7].from, UiPoint(62, 76));
  EXPECT_EQ(f.segments[7].to, UiPoint(103, 76));
  auto scaled = drag_geometry::ComputeFrame(rc, 6, true);
  EXPECT_EQ(scaled.segment_count, 4);
  EXPECT_EQ(scaled.segments[2].from, UiPoint(106, 26));
  // Hits: the corners, the middles only without scale, the body otherwise or with resize off.
  EXPECT_EQ(drag_geometry::HitZone(f, {11, 21}, true, false), 0);
  EXPECT_EQ(drag_geometry::HitZone(f, {57, 21}, true, false), 4);
  EXPECT_EQ(drag_geometry::HitZone(scaled, {57, 21}, true, true), 8);
  EXPECT_EQ(drag_geometry::HitZone(f, {11, 21}, false, false), 8);
  EXPECT_EQ(drag_geometry::HitZone(f, {60, 50}, true, false), 8);
}

TEST(DragGeometry, MovesResizesKeepsMinimumAndStopsWithTheCentreOnTheParentEdge) {
  drag_geometry::DragInput in;
  in.current = UiRect(100, 100, 160, 140);
  in.center = {130, 120};
  in.size = {60, 40};
  in.min_size = {18, 18};
  in.has_parent = true;
  in.parent = UiRect(0, 0, 400, 300);
  struct Case {
    int zone, dx, dy;
    bool scale;
    UiRect want;
  } cases[] = {
      {8, 10, -5, false, {110, 95, 170, 135}},
      {8, -500, 0, false, {-30, 100, 30, 140}},  // centre on the left edge, size kept
      {8, 0, 900, false, {100, 280, 160, 320}},
      {2, 20, 10, false, {100, 100, 180, 150}},
      {0, 10, 10, true, {110, 110, 150, 130}},   // symmetric: 20 smaller each way
      {5, -50, 0, false, {100, 100, 160, 140}},  // below the minimum width: unchanged
      {4, 0, -10, false, {100, 90, 160, 140}},
      {7, -10, 0, false, {90, 100, 160, 140}},
  };
  for (const auto& c : cases) {
    in.zone = c.zone, in.dx = c.dx, in.dy = c.dy, in.scale = c.scale;
    EXPECT_EQ(drag_geometry::DragRect(in), c.want) << c.zone << " " << c.dx << "," << c.dy;
  }
  float x = 1, y = 1;
  drag_geometry::RelativeCenter(UiRect(-30, 100, 30, 140), in.parent, &x, &y);
  EXPECT_FLOAT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(y, 0.4f);
}

TEST(DragBoxControl, PressFocusesTheAreaSmallMovesDoNothingAndADragRaisesOneEvent) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* db = dynamic_cast<DragBox*>(form->FindControl(L"db"));
    ASSERT_TRUE(db);
    auto* close = form->FindControl(L"close");
    EXPECT_FALSE(close->IsVisible()) << "the close button hides until the box has the area focus";
    int changed = 0;
    db->AttachEvent(kEventDragBoxChanged, [&](EventArgs*) {
      ++changed;
      return true;
    });
    const UiRect start = db->GetPos();
    const int cx = (start.left + start.right) / 2, cy = (start.top + start.bottom) / 2;
    headless::MouseMove(hwnd, cx, cy);
    headless::ButtonDown(hwnd, cx, cy);
    EXPECT_TRUE(db->IsAreaFocused());
    EXPECT_TRUE(close->IsVisible());
    headless::MouseMove(hwnd, cx + 5, cy - 5);
    EXPECT_EQ(db->GetPos(), start);
    headless::MouseMove(hwnd, cx + 6, cy);
    EXPECT_TRUE(db->IsDragging());
    headless::MouseMove(hwnd, cx + 20, cy + 10);
    headless::ButtonUp(hwnd, cx + 20, cy + 10);
    EXPECT_EQ(changed, 1);
    headless::Flush(hwnd);
    UiRect moved = db->GetPos();
    EXPECT_EQ(moved.left, start.left + 20);
    EXPECT_EQ(moved.top, start.top + 10);
    EXPECT_EQ(moved.GetWidth(), start.GetWidth());
    // A press and release without a move changes nothing and raises nothing.
    headless::Click(hwnd, cx + 20, cy + 10);
    EXPECT_EQ(changed, 1);
    // Anchors show while area-focused; a press outside takes the area focus away.
    EXPECT_EQ(headless::GetPixel(hwnd, moved.left + 3, moved.top + 3) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(headless::GetPixel(hwnd, moved.left, moved.top) & 0xFFFFFF, 0xFF0000u);
    headless::SavePng(hwnd, "controls_dragbox.png");
    headless::Click(hwnd, 380, 60);
    EXPECT_FALSE(db->IsAreaFocused());
    EXPECT_FALSE(close->IsVisible());
    headless::Flush(hwnd);
    EXPECT_NE(headless::GetPixel(hwnd, moved.left, moved.top) & 0xFFFFFF, 0xFF0000u);
  });
}

// A box pushed against the stage's left or top edge stops with its centre on it (a share of 0
// on that axis), and every later layout of the stage keeps it there.
TEST(DragBoxControl, ADropOnTheLeftOrTopEdgeStaysThereAtTheNextLayout) {
  const struct {
    const char* name;
    int dx, dy;
  } drops[] = {{"left edge", -5000, 30}, {"top edge", 40, -5000}};
  for (const auto& d : drops) {
    SCOPED_TRACE(d.name);
    WithForm([&](kit_test::TestForm* form, HWND hwnd) {
      auto* db = dynamic_cast<DragBox*>(form->FindControl(L"db"));
      auto* stage = dynamic_cast<Box*>(form->FindControl(L"stage"));
      ASSERT_TRUE(db && stage);
      const UiRect start = db->GetPos(), area = stage->GetPos();
      const int cx = (start.left + start.right) / 2, cy = (start.top + start.bottom) / 2;
      headless::MouseMove(hwnd, cx, cy);
      headless::ButtonDown(hwnd, cx, cy);
      headless::MouseMove(hwnd, cx + d.dx / 100, cy + d.dy / 100);
      headless::MouseMove(hwnd, cx + d.dx, cy + d.dy);
      headless::ButtonUp(hwnd, cx + d.dx, cy + d.dy);
      const UiRect dropped = db->GetPos();
      float x = -1, y = -1;
      db->GetRelativePos(&x, &y);
      if (d.dx < 0) {
        EXPECT_EQ((dropped.left + dropped.right) / 2, area.left);
        EXPECT_EQ(x, 0.0f);
      } else {
        EXPECT_EQ((dropped.top + dropped.bottom) / 2, area.top);
        EXPECT_EQ(y, 0.0f);
      }
      // The stage lays its children out again (a new size of the window, here a new height).
      stage->SetFixedHeight(area.GetHeight() + 2);
      headless::Flush(hwnd);
      const UiRect after = db->GetPos();
      EXPECT_EQ(after.GetWidth(), dropped.GetWidth());
      if (d.dx < 0) {
        EXPECT_EQ(after.left, dropped.left) << "still on the left edge, not at the stage's corner";
      } else {
        EXPECT_EQ(after.top, dropped.top) << "still on the top edge, not at the stage's corner";
      }
    });
  }
}

// The key boxes of the phone window's key mapping: a press on the key's shortcut box (inside a
// background box that takes no mouse) drags the whole key box, as a press on its edge does.
TEST(DragBoxControl, APressOnAHotKeyInsideDragsItsBox) {
  const struct {
    const char* layout;
    const wchar_t* key;
  } cases[] = {{"testApp2/keyskill_item.xml", L"btn_keyskill"}, {"testApp2/keycross_item.xml", L"hotkey_up"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    WithForm([&](kit_test::TestForm* form, HWND hwnd) {
      auto* stage = dynamic_cast<Box*>(form->FindControl(L"stage"));
      ASSERT_TRUE(stage);
      stage->RemoveAll();
      auto* box = dynamic_cast<DragBox*>(Builder().Create(W(c.layout)));
      ASSERT_TRUE(box);
      stage->Add(box);
      headless::Flush(hwnd);
      auto* hk = dynamic_cast<HotKey*>(box->FindSubControl(c.key));
      ASSERT_TRUE(hk);
      int changed = 0;
      box->AttachEvent(kEventDragBoxChanged, [&](EventArgs*) {
        ++changed;
        return true;
      });
      const UiRect start = box->GetPos(), key = hk->GetPos();
      const int kx = (key.left + key.right) / 2, ky = (key.top + key.bottom) / 2;
      headless::MouseMove(hwnd, kx, ky);
      headless::ButtonDown(hwnd, kx, ky);
      EXPECT_TRUE(box->IsAreaFocused());
      EXPECT_TRUE(hk->IsFocused()) << "the key still takes the focus on the press";
      headless::MouseMove(hwnd, kx + 5, ky + 5);
      EXPECT_EQ(box->GetPos(), start) << "5 pixels are not yet a drag";
      headless::MouseMove(hwnd, kx + 20, ky + 10);
      headless::MouseMove(hwnd, kx + 30, ky + 15);
      headless::ButtonUp(hwnd, kx + 30, ky + 15);
      headless::Flush(hwnd);
      const UiRect moved = box->GetPos();
      EXPECT_EQ(moved.left, start.left + 30);
      EXPECT_EQ(moved.top, start.top + 15);
      EXPECT_EQ(moved.GetWidth(), start.GetWidth());
      EXPECT_EQ(changed, 1);
      // A click on the key without a move leaves the box where it is.
      const UiRect now_key = hk->GetPos();
      headless::Click(hwnd, (now_key.left + now_key.right) / 2, (now_key.top + now_key.bottom) / 2);
      EXPECT_EQ(box->GetPos(), moved);
      EXPECT_EQ(changed, 1);
    });
  }
}

// A press whose release never reaches the box: the release went to another window (the pointer
// was let go outside while another program held it), or the window lost the focus meanwhile. The
// drag ends there, with its one event, and the box no longer follows the pointer.
TEST(DragBoxControl, ADragWhoseReleaseIsLostEndsAndStopsFollowingThePointer) {
  enum Loss { kReleasedElsewhere, kFocusLost };
  const struct {
    const char* name;
    Loss loss;
  } cases[] = {{"released over another window", kReleasedElsewhere}, {"focus lost", kFocusLost}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithForm([&](kit_test::TestForm* form, HWND hwnd) {
      auto* db = dynamic_cast<DragBox*>(form->FindControl(L"db"));
      ASSERT_TRUE(db);
      int changed = 0;
      db->AttachEvent(kEventDragBoxChanged, [&](EventArgs*) {
        ++changed;
        return true;
      });
      auto* other = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
      HWND other_hwnd = other->Create(nullptr, L"other", 0, 0);
      ASSERT_TRUE(other_hwnd);
      other->ShowWindow();
      SetForegroundWindow(hwnd);
      const UiRect start = db->GetPos();
      const int cx = (start.left + start.right) / 2, cy = (start.top + start.bottom) / 2;
      headless::MouseMove(hwnd, cx, cy);
      headless::ButtonDown(hwnd, cx, cy);
      headless::MouseMove(hwnd, cx + 20, cy + 10);
      ASSERT_TRUE(db->IsDragging());
      const UiRect dragged = db->GetPos();
      ASSERT_EQ(dragged.left, start.left + 20);
      if (c.loss == kReleasedElsewhere) {
        SendMessage(other_hwnd, WM_LBUTTONUP, 0, MAKELPARAM(390, 290));
      } else {
        SetForegroundWindow(other_hwnd);
        EXPECT_FALSE(db->IsDragging()) << "the drag ends with the loss itself";
        EXPECT_EQ(changed, 1);
      }
      // The hand comes back over the window and moves on.
      headless::MouseMove(hwnd, cx + 60, cy + 40);
      headless::MouseMove(hwnd, cx + 80, cy + 50);
      EXPECT_FALSE(db->IsDragging());
      EXPECT_EQ(db->GetPos(), dragged) << "the box stays where the drag left it";
      EXPECT_EQ(changed, 1) << "the owner learns the place once";
      float x = 0, y = 0;
      db->GetRelativePos(&x, &y);
      float want_x = 0, want_y = 0;
      drag_geometry::RelativeCenter(dragged, db->GetParent()->GetPos(), &want_x, &want_y);
      EXPECT_FLOAT_EQ(x, want_x);
      EXPECT_FLOAT_EQ(y, want_y);
      if (c.loss == kFocusLost) headless::ButtonUp(other_hwnd, 390, 290);  // the button goes up there
      // A new press drags as before.
      SetForegroundWindow(hwnd);
      const int nx = (dragged.left + dragged.right) / 2, ny = (dragged.top + dragged.bottom) / 2;
      headless::MouseMove(hwnd, nx, ny);
      headless::ButtonDown(hwnd, nx, ny);
      headless::MouseMove(hwnd, nx - 10, ny);
      headless::ButtonUp(hwnd, nx - 10, ny);
      EXPECT_EQ(db->GetPos().left, dragged.left - 10);
      EXPECT_EQ(changed, 2);
      DestroyWindow(other_hwnd);
    });
  }
}

TEST(PageScroller, IntervalAttributeAndThePageCycle) {
  WithForm([](kit_test::TestForm* form, HWND) {
    auto* sv = dynamic_cast<ScrollView*>(form->FindControl(L"sv"));
    ASSERT_TRUE(sv);
    EXPECT_EQ(sv->GetInterval(), 10000) << "a value that is not a number keeps the interval";
    for (const wchar_t* bad : {L"", L"0", L"-5", L"12x"}) {
      sv->SetAttribute(L"scrollelapse", bad);
      EXPECT_EQ(sv->GetInterval(), 10000) << bad;
    }
    sv->SetAttribute(L"scrollelapse", L"1000");
    EXPECT_EQ(sv->GetInterval(), 1000);
    EXPECT_TRUE(sv->IsTimerStarted());
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
      sv->ShowNextPage();
      seen.push_back(sv->GetCurSel());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
    sv->SetVisible(false);
    EXPECT_FALSE(sv->IsTimerStarted());
    sv->SetVisible(true);
    EXPECT_TRUE(sv->IsTimerStarted());
  });
}

namespace {

// A scroller that notes the page each turn lands on.
class TurnCounter : public ScrollView {
 public:
  void ShowNextPage() override {
    ScrollView::ShowNextPage();
    landed.push_back(GetCurSel());
  }
  std::vector<int> landed;
};

}  // namespace

TEST(PageScroller, TimerTurnsPagesAndAScrollerWithoutPagesNeverStarts) {
  kit_test::RunOnUi([] {
    auto* empty = new ScrollView();
    empty->DoInit();
    empty->SetVisible(true);
    EXPECT_FALSE(empty->IsTimerStarted());
    delete empty;
    auto* sv = new TurnCounter();
    for (int i = 0; i < 3; ++i) sv->Add(new Control());
    sv->SetAttribute(L"scrollelapse", L"30");
    sv->SelectItem(0);
    sv->StartTimer();
    // Four turns take about 120 ms; a loaded machine gets up to five seconds.
    for (int i = 0; i < 1000 && sv->landed.size() < 4; ++i) kit_test::PumpFor(5);
    ASSERT_GE(sv->landed.size(), 4u) << "pages turn on the timer";
    EXPECT_EQ(std::vector<int>(sv->landed.begin(), sv->landed.begin() + 4), (std::vector<int>{1, 2, 0, 1}))
        << "each tick turns one page, and the last page is followed by the first";
    sv->StopTimer();
    size_t turns = sv->landed.size();
    int at = sv->GetCurSel();
    kit_test::PumpFor(100);
    EXPECT_EQ(sv->landed.size(), turns) << "a stopped timer turns no page";
    EXPECT_EQ(sv->GetCurSel(), at);
    delete sv;
  });
}

// A scroller on a page of a tab box: it turns pages only while it is shown on the screen, by its
// own flag and its page's. Shown by code while its page is hidden, or hidden itself while its page
// comes and goes, it keeps its timer stopped and its page where it was.
TEST(PageScroller, NoPageTurnsWhileItsPageIsHidden) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* tabs = new TabBox();
    auto* page0 = new Box();
    auto* page1 = new VBox();
    auto* sv = new TurnCounter();
    sv->SetAttribute(L"scrollelapse", L"20");
    for (int i = 0; i < 3; ++i) sv->Add(new Control());
    page1->Add(sv);
    tabs->Add(page0);
    tabs->Add(page1);
    dynamic_cast<Box*>(form->GetRoot())->Add(tabs);
    headless::Flush(hwnd);
    ASSERT_TRUE(tabs->SelectItem(1));
    ASSERT_TRUE(sv->IsVisible());
    ASSERT_TRUE(kit_test::PumpUntil([&] { return !sv->landed.empty(); })) << "shown, it turns pages";

    // Its page hidden, then the scroller shown by code.
    ASSERT_TRUE(tabs->SelectItem(0));
    EXPECT_FALSE(sv->IsTimerStarted());
    sv->SetVisible(false);
    sv->SetVisible(true);
    EXPECT_FALSE(sv->IsVisible());
    EXPECT_FALSE(sv->IsTimerStarted()) << "shown while its page is hidden";
    sv->landed.clear();
    const int at = sv->GetCurSel();
    kit_test::PumpFor(150);
    EXPECT_TRUE(sv->landed.empty());
    EXPECT_EQ(sv->GetCurSel(), at) << "the page seen when it comes back is the one it left";

    // Hidden itself while its page goes and comes back.
    sv->SetVisible(false);
    ASSERT_TRUE(tabs->SelectItem(1));
    EXPECT_FALSE(sv->IsTimerStarted()) << "its page came back, it is still hidden itself";
    kit_test::PumpFor(150);
    EXPECT_TRUE(sv->landed.empty());

    // Shown on a shown page: it runs again.
    sv->SetVisible(true);
    EXPECT_TRUE(sv->IsTimerStarted());
    EXPECT_TRUE(kit_test::PumpUntil([&] { return !sv->landed.empty(); }));
  });
}

TEST(ClassTable, ClientClassesAndTheKitsOwn) {
  for (const wchar_t* name : {L"HotKey", L"DragBox", L"ScrollView", L"Label", L"TabBox", L"CheckBoxBox"}) {
    std::unique_ptr<Control> c(Builder::CreateByClass(name));
    ASSERT_TRUE(c) << name;
  }
  std::unique_ptr<Control> db(Builder::CreateByClass(L"DragBox"));
  EXPECT_TRUE(dynamic_cast<DragBox*>(db.get()));
  EXPECT_FALSE(Builder::CreateByClass(L"dragbox")) << "names are compared with case";
  EXPECT_FALSE(Builder::CreateByClass(L"DuiVideoView")) << "left to the program's factory";
}

// ---- network image ----

namespace {

using controls_test::ImageThread;

// Serves canned bodies; counts requests by address; can hold a request until released.
struct FakeWeb {
  std::mutex lock;
  std::map<std::string, int> requests;
  std::map<std::string, std::pair<int, std::string>> replies;
  std::atomic<bool> hold{false};

  HttpImage::Downloader Downloader() {
    return [this](const std::string& url, std::string* body) {
      while (hold.load()) usleep(1000);
      std::lock_guard<std::mutex> l(lock);
      ++requests[url];
      auto it = replies.find(url);
      if (it == replies.end()) return 404;
      *body = it->second.second;
      return it->second.first;
    };
  }
  int Count(const std::string& url) {
    std::lock_guard<std::mutex> l(lock);
    return requests[url];
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class HttpImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmplText = ::testing::TempDir() + "httpimage-XXXXXX";
    char* tmpl = tmplText.data();
    dir_ = mkdtemp(tmpl);
    HttpImage::SetCacheDir(dir_);
    HttpImage::SetDownloader(web_.Downloader());
    HttpImage::ResetRegistry();
    t5_.Start();
    t6_.Start();
  }
  void TearDown() override {
    t5_.Stop();
    t6_.Stop();
    HttpImage::SetDownloader(nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
  }
  // Pumps the UI loop until `done` or about two seconds.
  static bool PumpUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) kit_test::PumpFor(5);
    return done();
  }

  std::string dir_;
  FakeWeb web_;
  ImageThread t5_{5}, t6_{6};
};

}  // namespace

TEST(HttpImageNames, CacheNamesStayInsideTheCacheFolder) {
  HttpImage::SetCacheDir("/c");
  struct Case {
    std::string url, tail;
  } cases[] = {
      {"https://h/a/pic.png", "_pic.png"},
      {"https://h/a/my+pic%20x.png?v=1", "_my pic x.png?v=1"},
      {"https://h/a/..%2F..%2Fetc%2Fpasswd", "_.._.._etc_passwd"},
      {"https://h/a/%2e%2e", "_.."},
      {"https://h/a/x%5C..%5Cy", "_x_.._y"},
      {"https://h/a/%00bad%0a", "__bad_"},
      {"noslash", "_"},
  };
  for (const auto& c : cases) {
    std::string p = HttpImage::CachePath(Utf8ToWide(c.url));
    ASSERT_EQ(p.rfind("/c/", 0), 0u) << p;
    std::string name = p.substr(3);
    EXPECT_EQ(name.find('/'), std::string::npos) << c.url;
    EXPECT_EQ(name.size(), 32 + c.tail.size()) << c.url;
    EXPECT_EQ(name.substr(32), c.tail) << c.url;
  }
  std::string sized = HttpImage::CachePath(L"https://h/a/pic.png", 40, 30);
  EXPECT_EQ(sized.substr(sized.size() - 14), "_40x30_pic.png");
  std::string long_name = HttpImage::CachePath(Utf8ToWide("https://h/" + std::string(600, 'x')));
  EXPECT_LE(long_name.size() - 3, 255u) << "a long address still makes a file name the system takes";
}

TEST(HttpImageNames, OnlyWebAddressesAreFetched) {
  std::string body;
  EXPECT_EQ(HttpImage::DefaultDownload("file:///etc/passwd", &body), 0);
  EXPECT_EQ(HttpImage::DefaultDownload("ftp://127.0.0.1/x", &body), 0);
  EXPECT_TRUE(body.empty());
}

TEST_F(HttpImageTest, SharedDownloadFailureRetryAndTheCacheOfAnEarlierRun) {
  const std::string url = "https://img.test/a/one.png";
  web_.replies[url] = {200, "\x89PNGDATA"};
  kit_test::RunOnUi([&] {
    web_.hold = true;
    auto* a = new HttpImage();
    auto* b = new HttpImage();
    a->SetImageUrl(Utf8ToWide(url));
    b->SetImageUrl(Utf8ToWide(url));
    const std::string path = HttpImage::CachePath(Utf8ToWide(url));
    EXPECT_EQ(HttpImage::RegistryState(path), HttpImage::kDownloading);
    web_.hold = false;
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(path) == HttpImage::kDone; }));
    EXPECT_EQ(web_.Count(url), 1) << "two controls, one download";
    EXPECT_EQ(ReadAll(path), "\x89PNGDATA");
    EXPECT_EQ(a->GetBkImage(), Utf8ToWide(path));
    EXPECT_EQ(b->GetBkImage(), Utf8ToWide(path));
    // The same address again without force does nothing; a new control is served from the cache.
    a->SetImageUrl(Utf8ToWide(url));
    auto* c = new HttpImage();
    c->SetImageUrl(Utf8ToWide(url));
    EXPECT_EQ(c->GetBkImage(), Utf8ToWide(path));
    EXPECT_EQ(web_.Count(url), 1);
    // A failure (404) writes nothing; the next request downloads again.
    const std::string missing = "https://img.test/a/missing.png";
    c->SetImageUrl(Utf8ToWide(missing));
    const std::string mpath = HttpImage::CachePath(Utf8ToWide(missing));
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(mpath) == HttpImage::kFailed; }));
    EXPECT_EQ(c->GetBkImage(), Utf8ToWide(path)) << "the waiting control keeps its picture";
    struct stat st;
    EXPECT_NE(stat(mpath.c_str(), &st), 0);
    web_.replies[missing] = {200, "\x89PNG-late"};
    c->SetImageUrl(Utf8ToWide(missing), true);
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(mpath) == HttpImage::kDone; }));
    EXPECT_EQ(web_.Count(missing), 2);
    EXPECT_EQ(c->GetBkImage(), Utf8ToWide(mpath));
    delete a;
    delete b;
    delete c;
  });
  // A later run (a fresh registry) finds the file and asks the network nothing.
  HttpImage::ResetRegistry();
  kit_test::RunOnUi([&] {
    auto* d = new HttpImage();
    d->SetImageUrl(Utf8ToWide(url));
    EXPECT_EQ(d->GetBkImage(), Utf8ToWide(HttpImage::CachePath(Utf8ToWide(url))));
    delete d;
  });
  EXPECT_EQ(web_.Count(url), 1);
}

// A downloaded picture deleted from the cache folder while the program runs is fetched again at
// its next use (a done entry used to stand for a file that was gone, so nothing showed); so is its
// sized copy, made again from the new download.
TEST_F(HttpImageTest, APictureDeletedFromTheCacheIsFetchedAgain) {
  const std::string url = "https://img.test/avatar/me.png";
  web_.replies[url] = {200, "\x89PNGDATA"};
  kit_test::RunOnUi([&] {
    const std::string path = HttpImage::CachePath(Utf8ToWide(url));
    auto* a = new HttpImage();
    a->SetImageUrl(Utf8ToWide(url));
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(path) == HttpImage::kDone; }));
    ASSERT_EQ(std::remove(path.c_str()), 0);
    web_.replies[url] = {200, "\x89PNG-again"};
    HttpImage::SetThumbnailMaker([](const std::string& src, const std::string& dst, int, int) {
      std::ofstream(dst, std::ios::binary) << ReadAll(src);
      return true;
    });
    for (bool sized : {false, true}) {
      SCOPED_TRACE(sized ? "a sized use" : "a plain use");
      auto* b = new HttpImage();
      b->SetImageUrl(Utf8ToWide(url), false, sized ? 16 : 0, sized ? 16 : 0);
      ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(path) == HttpImage::kDone && !b->GetBkImage().empty(); }));
      EXPECT_EQ(ReadAll(path), "\x89PNG-again") << "fetched again";
      const std::string want = sized ? HttpImage::CachePath(Utf8ToWide(url), 16, 16) : path;
      EXPECT_EQ(b->GetBkImage(), Utf8ToWide(want));
      struct stat st;
      EXPECT_EQ(stat(want.c_str(), &st), 0) << "the picture shown is on disk";
      delete b;
      if (!sized) {
        ASSERT_EQ(std::remove(path.c_str()), 0);
      }
    }
    EXPECT_EQ(web_.Count(url), 3);
    delete a;
  });
  HttpImage::SetThumbnailMaker(nullptr);
}

TEST_F(HttpImageTest, AControlGoneOrMovedOnDoesNotStickOrGetTheOldPicture) {
  const std::string first = "https://img.test/first.png", second = "https://img.test/second.png";
  web_.replies[first] = {200, "GIF89a-one"};
  web_.replies[second] = {200, "\xFF\xD8\xFF-two"};
  kit_test::RunOnUi([&] {
    web_.hold = true;
    auto* gone = new HttpImage();
    gone->SetImageUrl(Utf8ToWide(first));
    delete gone;
    auto* moved = new HttpImage();
    moved->SetImageUrl(Utf8ToWide(first));
    moved->SetImageUrl(Utf8ToWide(second));
    web_.hold = false;
    const std::string p1 = HttpImage::CachePath(Utf8ToWide(first)), p2 = HttpImage::CachePath(Utf8ToWide(second));
    ASSERT_TRUE(PumpUntil([&] {
      return HttpImage::RegistryState(p1) == HttpImage::kDone && HttpImage::RegistryState(p2) == HttpImage::kDone;
    })) << "the download of a control that is gone still finishes its entry";
    kit_test::PumpFor(20);
    EXPECT_EQ(moved->GetBkImage(), Utf8ToWide(p2)) << "the changed address shows the new picture";
    // Not an address at all: shown directly, nothing fetched.
    moved->SetImageUrl(L"common/avatar.png");
    EXPECT_EQ(moved->GetBkImage(), L"common/avatar.png");
    // "http" inside a local path is not a web address: no request goes out, the entry fails.
    moved->SetImageUrl(L"/tmp/HTTPfolder/x.png");
    const std::string p3 = HttpImage::CachePath(L"/tmp/HTTPfolder/x.png");
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(p3) == HttpImage::kFailed; }));
    delete moved;
  });
  EXPECT_EQ(web_.Count("/tmp/HTTPfolder/x.png"), 0);
}

// A 200 reply that is not a picture (a portal's page, an error text) is a failed download: nothing
// is cached for the next run; and a download that failed is tried again when a control is given the
// same address again, with no force (the avatar of the next profile reply).
TEST_F(HttpImageTest, OnlyPicturesAreCachedAndAFailedAddressIsTriedAgain) {
  const std::string url = "https://img.test/avatar.jpg";
  web_.replies[url] = {200, "<!DOCTYPE html><title>Sign in to the network</title>"};
  kit_test::RunOnUi([&] {
    const std::wstring wurl = Utf8ToWide(url);
    const std::string path = HttpImage::CachePath(wurl);
    auto* avatar = new HttpImage();
    avatar->SetImageUrl(L"common/avatar.png");
    avatar->SetImageUrl(wurl);
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(path) != HttpImage::kDownloading; }));
    EXPECT_EQ(HttpImage::RegistryState(path), HttpImage::kFailed);
    struct stat st;
    EXPECT_NE(stat(path.c_str(), &st), 0) << "a page is not kept as the picture";
    EXPECT_EQ(avatar->GetBkImage(), L"common/avatar.png");

    web_.replies[url] = {200, "\xFF\xD8\xFF\xE0-jpeg"};
    avatar->SetImageUrl(wurl);
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(path) == HttpImage::kDone; }));
    EXPECT_EQ(web_.Count(url), 2) << "the same address given again is downloaded again";
    EXPECT_EQ(avatar->GetBkImage(), Utf8ToWide(path));
    EXPECT_EQ(ReadAll(path), "\xFF\xD8\xFF\xE0-jpeg");
    // Done: the same address again does nothing.
    avatar->SetImageUrl(wurl);
    EXPECT_EQ(web_.Count(url), 2);
    delete avatar;
  });
}

// One address shown at several sizes (the avatar in the main window and on the profile page): each
// control gets the picture at its own size, whether it asked while the download ran or after it
// ended; a size the picture cannot be made at shows the picture as it came.
TEST_F(HttpImageTest, EachControlGetsThePictureAtItsOwnSize) {
  const std::string url = "https://img.test/avatar.png";
  web_.replies[url] = {200, "\x89PNGDATA"};
  std::vector<std::string> made;
  HttpImage::SetThumbnailMaker([&](const std::string& src, const std::string& dst, int w, int h) {
    if (w == 13) return false;  // a size the picture cannot be made at
    std::ofstream(dst) << "thumb " << w << "x" << h << " of " << ReadAll(src);
    made.push_back(dst);
    return true;
  });
  kit_test::RunOnUi([&] {
    const std::wstring wurl = Utf8ToWide(url);
    const std::string full = HttpImage::CachePath(wurl);
    web_.hold = true;
    auto* small = new HttpImage();
    auto* large = new HttpImage();
    auto* plain = new HttpImage();
    small->SetImageUrl(wurl, false, 40, 40);
    large->SetImageUrl(wurl, false, 80, 60);  // waits for the same download
    plain->SetImageUrl(wurl);
    web_.hold = false;
    ASSERT_TRUE(PumpUntil([&] { return HttpImage::RegistryState(full) == HttpImage::kDone; }));
    kit_test::PumpFor(20);
    EXPECT_EQ(web_.Count(url), 1);
    EXPECT_EQ(small->GetBkImage(), Utf8ToWide(HttpImage::CachePath(wurl, 40, 40)));
    EXPECT_EQ(large->GetBkImage(), Utf8ToWide(HttpImage::CachePath(wurl, 80, 60)));
    EXPECT_EQ(plain->GetBkImage(), Utf8ToWide(full));
    EXPECT_EQ(ReadAll(HttpImage::CachePath(wurl, 80, 60)), "thumb 80x60 of \x89PNGDATA");
    // After the download: a new size is made from the picture; a known one is not made again.
    auto* later = new HttpImage();
    later->SetImageUrl(wurl, false, 100, 100);
    EXPECT_EQ(later->GetBkImage(), Utf8ToWide(HttpImage::CachePath(wurl, 100, 100)));
    EXPECT_EQ(ReadAll(HttpImage::CachePath(wurl, 100, 100)), "thumb 100x100 of \x89PNGDATA");
    const size_t count = made.size();
    later->SetImageUrl(wurl, true, 40, 40);
    EXPECT_EQ(later->GetBkImage(), Utf8ToWide(HttpImage::CachePath(wurl, 40, 40)));
    EXPECT_EQ(made.size(), count);
    later->SetImageUrl(wurl, true, 13, 13);
    EXPECT_EQ(later->GetBkImage(), Utf8ToWide(full)) << "no picture at that size: the picture as it came";
    EXPECT_EQ(web_.Count(url), 1);
    delete small;
    delete large;
    delete plain;
    delete later;
  });
  HttpImage::SetThumbnailMaker(nullptr);
}

// ---- message box ----

namespace {

struct BoxRun {
  nim_comp::MsgBox* box = nullptr;
  HWND hwnd = nullptr;
};

BoxRun OpenBox(HWND owner, std::vector<int>* results, bool check_box, const std::wstring& yes = L"确定",
               const std::wstring& no = L"取消") {
  BoxRun r;
  r.box = new nim_comp::MsgBox();
  r.hwnd = r.box->Create(owner, L"", nim_comp::MsgBox::kStyle, 0, true, UiRect());
  r.box->SetTitle(L"系统提示");
  r.box->SetContent(L"确定要重启云手机吗？");
  r.box->SetButtons(yes, no);
  r.box->SetNoPromptVisible(check_box);
  r.box->ShowModal(owner, [results](int code) { results->push_back(code); });
  headless::Flush(r.hwnd);
  return r;
}

UiPoint CenterOf(Control* c) {
  UiRect rc = c->GetPos();
  return UiPoint((rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
}

}  // namespace

TEST(MessageBox, ButtonsAndTheCheckBoxMakeTheResultAfterTheBoxIsGone) {
  struct Case {
    const wchar_t* button;  // null: the window manager's close
    bool shown, ticked;
    int want;
  } cases[] = {
      {L"btn_yes", true, true, 0x12}, {L"btn_yes", true, false, 2}, {L"btn_no", true, true, 0x14},
      {L"closebtn", true, true, 0x18}, {L"btn_yes", false, true, 2},  {nullptr, false, false, 8},
      {nullptr, true, true, 0x18},
  };
  WithForm([&](kit_test::TestForm*, HWND owner) {
    for (const auto& c : cases) {
      std::vector<int> results;
      BoxRun r = OpenBox(owner, &results, c.shown);
      EXPECT_FALSE(IsWindowEnabled(owner)) << "the owner is disabled while the box is open";
      if (c.ticked) {
        auto* ck = dynamic_cast<CheckBox*>(r.box->FindControl(L"ck_no_prompt"));
        ck->Selected(true, false);
      }
      if (c.button) {
        UiPoint p = CenterOf(r.box->FindControl(c.button));
        headless::Click(r.hwnd, p.x, p.y);
      } else {
        PostMessage(r.hwnd, WM_CLOSE, 0, 0);
      }
      EXPECT_TRUE(results.empty()) << "the answer never comes inside the click";
      for (int i = 0; i < 50 && results.empty(); ++i) kit_test::PumpFor(5);
      ASSERT_EQ(results.size(), 1u) << (c.button ? WideToUtf8(c.button) : "close");
      EXPECT_EQ(results[0], c.want) << (c.button ? WideToUtf8(c.button) : "close");
      EXPECT_FALSE(IsWindow(r.hwnd));
      EXPECT_TRUE(IsWindowEnabled(owner));
    }
  });
}

TEST(MessageBox, ButtonTextsFocusAndALongTextMakesTheContentTaller) {
  WithForm([&](kit_test::TestForm*, HWND owner) {
    std::vector<int> results;
    BoxRun only_close = OpenBox(owner, &results, false, L"", L"");
    EXPECT_FALSE(only_close.box->FindControl(L"btn_yes")->IsVisible());
    EXPECT_FALSE(only_close.box->FindControl(L"btn_no")->IsVisible());
    DestroyWindow(only_close.hwnd);
    BoxRun no_only = OpenBox(owner, &results, false, L"", L"知道了");
    EXPECT_TRUE(no_only.box->FindControl(L"btn_no")->IsFocused());
    const int short_height = no_only.box->GetContentControl()->GetFixedHeight();
    std::wstring long_text;
    for (int i = 0; i < 8; ++i) long_text += L"云手机正在重启，请稍候再试。";
    no_only.box->SetContent(long_text);
    EXPECT_GT(no_only.box->GetContentControl()->GetFixedHeight(), short_height * 3);
    EXPECT_GT(no_only.box->GetClientSize().cy, 180) << "the window grows with its content";
    headless::Flush(no_only.hwnd);
    headless::SavePng(no_only.hwnd, "controls_msgbox_long.png");
    DestroyWindow(no_only.hwnd);
    BoxRun both = OpenBox(owner, &results, true);
    EXPECT_TRUE(both.box->FindControl(L"btn_yes")->IsFocused());
    headless::SavePng(both.hwnd, "controls_msgbox.png");
    // Title and buttons are drawn: a blue yes button somewhere in the lower right.
    UiPoint yes = CenterOf(both.box->FindControl(L"btn_yes"));
    EXPECT_EQ(headless::GetPixel(both.hwnd, yes.x - 25, yes.y) & 0xFFFFFF, 0x2E6FFAu);
    DestroyWindow(both.hwnd);
    kit_test::PumpFor(20);
    EXPECT_EQ(results.size(), 3u) << "a destroyed box still answers (closed)";
    for (int r : results) EXPECT_EQ(r, 8);
  });
}

TEST(MessageBox, TwoBoxesOverTwoOwnersEachEnableTheirOwn) {
  kit_test::RunOnUi([] {
    auto* f1 = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
    auto* f2 = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
    HWND o1 = f1->Create(nullptr, L"a", 0, 0), o2 = f2->Create(nullptr, L"b", 0, 0);
    std::vector<int> r1, r2;
    BoxRun b1 = OpenBox(o1, &r1, false), b2 = OpenBox(o2, &r2, false);
    EXPECT_FALSE(IsWindowEnabled(o1));
    EXPECT_FALSE(IsWindowEnabled(o2));
    UiPoint p = CenterOf(b1.box->FindControl(L"btn_no"));
    headless::Click(b1.hwnd, p.x, p.y);
    for (int i = 0; i < 50 && r1.empty(); ++i) kit_test::PumpFor(5);
    EXPECT_EQ(r1, std::vector<int>{4});
    EXPECT_TRUE(IsWindowEnabled(o1));
    EXPECT_FALSE(IsWindowEnabled(o2));
    EXPECT_TRUE(r2.empty());
    DestroyWindow(b2.hwnd);
    DestroyWindow(o1);
    DestroyWindow(o2);
    kit_test::PumpFor(10);
  });
}

// Two boxes over one owner: answering one leaves the owner disabled under the other (each box used to
// enable it at its answer), whichever is answered first; the owner is enabled with the last answer.
TEST(MessageBox, TwoBoxesOverOneOwnerEnableItWithTheLastAnswer) {
  for (bool firstAnsweredFirst : {true, false}) {
    SCOPED_TRACE(firstAnsweredFirst ? "the first answered first" : "the second answered first");
    WithForm([&](kit_test::TestForm*, HWND owner) {
      std::vector<int> results;
      BoxRun boxes[2] = {OpenBox(owner, &results, false), OpenBox(owner, &results, false)};
      EXPECT_FALSE(IsWindowEnabled(owner));
      const BoxRun& first = boxes[firstAnsweredFirst ? 0 : 1];
      const BoxRun& second = boxes[firstAnsweredFirst ? 1 : 0];
      UiPoint p = CenterOf(first.box->FindControl(L"btn_yes"));
      headless::Click(first.hwnd, p.x, p.y);
      EXPECT_FALSE(IsWindowEnabled(owner)) << "at the answer, with the other box open";
      for (int i = 0; i < 50 && results.empty(); ++i) kit_test::PumpFor(5);
      EXPECT_EQ(results, std::vector<int>{2});
      EXPECT_FALSE(IsWindow(first.hwnd));
      EXPECT_FALSE(IsWindowEnabled(owner)) << "the other box is still open";
      p = CenterOf(second.box->FindControl(L"btn_no"));
      headless::Click(second.hwnd, p.x, p.y);
      for (int i = 0; i < 50 && results.size() < 2; ++i) kit_test::PumpFor(5);
      EXPECT_EQ(results, (std::vector<int>{2, 4}));
      EXPECT_TRUE(IsWindowEnabled(owner));
    });
  }
}

// A box whose owner is destroyed goes first and still answers (closed); nothing outlives the owner.
TEST(MessageBox, DestroyingTheOwnerClosesItsBoxesWhichAnswerClosed) {
  kit_test::RunOnUi([] {
    auto* f = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
    HWND owner = f->Create(nullptr, L"a", 0, 0);
    std::vector<int> results;
    BoxRun first = OpenBox(owner, &results, true);
    auto* ck = dynamic_cast<CheckBox*>(first.box->FindControl(L"ck_no_prompt"));
    ck->Selected(true, false);
    BoxRun second = OpenBox(owner, &results, false);
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(first.hwnd));
    EXPECT_FALSE(IsWindow(second.hwnd));
    for (int i = 0; i < 50 && results.size() < 2; ++i) kit_test::PumpFor(5);
    EXPECT_EQ(results, (std::vector<int>{8, 8})) << "each answers closed (no button was clicked)";
  });
}

// A box whose window the system will not make still answers (closed, later, on the UI thread),
// so a caller that shows one box at a time shows the next message once windows can be made again.
TEST(MessageBox, ABoxThatCannotBeMadeStillAnswersSoTheNextOneShows) {
  kit_test::RunOnUi([] {
    auto* f = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"controls.xml");
    HWND owner = f->Create(nullptr, L"a", 0, 0);
    ASSERT_TRUE(owner);
    bool showing = false;  // the caller's one-box slot
    std::vector<int> results;
    auto show = [&](const std::wstring& text) {
      if (showing) return;
      showing = true;
      nim_comp::ShowMsgBox(owner, [&](int code) {
        results.push_back(code);
        showing = false;
      }, text, false, L"提示", false, L"确定", false, L"", false);
    };
    headless::RefuseNewWindows(true);
    show(L"first");
    headless::RefuseNewWindows(false);
    EXPECT_TRUE(results.empty()) << "never inside the call";
    EXPECT_TRUE(IsWindowEnabled(owner)) << "the owner was never disabled";
    for (int i = 0; i < 50 && results.empty(); ++i) kit_test::PumpFor(5);
    EXPECT_EQ(results, (std::vector<int>{nim_comp::MB_CLOSE})) << "not a yes";
    EXPECT_FALSE(showing);
    show(L"second");
    HWND box = FindWindow(L"MsgBox", nullptr);
    ASSERT_TRUE(box) << "the next message is shown";
    EXPECT_FALSE(IsWindowEnabled(owner));
    DestroyWindow(owner);
    for (int i = 0; i < 50 && results.size() < 2; ++i) kit_test::PumpFor(5);
    EXPECT_EQ(results, (std::vector<int>{nim_comp::MB_CLOSE, nim_comp::MB_CLOSE}));
  });
}

// A caller composes the content: two runs, the second in "dark_gray", both drawn in their colours.
// A Return or Space held down: its press answers the box it went to, and its repeats (bit 30) and
// release that reach the next box (opened from the answer) or a box opened by a press in the
// owner are not presses made in that box; a press made there answers it.
TEST(MessageBox, OnlyAPressMadeWhileTheBoxIsUpAnswersIt) {
  constexpr LPARAM kRepeat = 0x40000001, kUp = static_cast<LPARAM>(0xC0000001u);
  for (int vk : {VK_RETURN, VK_SPACE}) {
    SCOPED_TRACE(vk == VK_RETURN ? "Return" : "Space");
    WithForm([&](kit_test::TestForm*, HWND owner) {
      std::vector<int> results;
      BoxRun second;
      auto* first = new nim_comp::MsgBox();
      HWND h1 = first->Create(owner, L"", nim_comp::MsgBox::kStyle, 0, true, UiRect());
      first->SetContent(L"确定要重启云手机吗？");
      first->SetButtons(L"确定", L"取消");
      first->ShowModal(owner, [&](int code) {
        results.push_back(code);
        second = OpenBox(owner, &results, false);  // the next question, asked from the answer
      });
      SendMessage(h1, WM_KEYDOWN, vk, 1);
      for (int i = 0; i < 50 && !second.hwnd; ++i) kit_test::PumpFor(5);
      ASSERT_TRUE(second.hwnd);
      EXPECT_EQ(results, std::vector<int>{2}) << "the press answered the first box";
      ASSERT_TRUE(second.box->FindControl(L"btn_yes")->IsFocused());
      for (int i = 0; i < 3; ++i) SendMessage(second.hwnd, WM_KEYDOWN, vk, kRepeat);
      SendMessage(second.hwnd, WM_CHAR, vk == VK_RETURN ? '\r' : ' ', kRepeat);
      SendMessage(second.hwnd, WM_KEYUP, vk, kUp);
      kit_test::PumpFor(20);
      EXPECT_TRUE(IsWindow(second.hwnd)) << "the held key's repeats and release answered the next box";
      EXPECT_EQ(results.size(), 1u);
      // A press in the owner opens a box; the key's repeats and release reach the box.
      SendMessage(owner, WM_KEYDOWN, vk, 1);
      SendMessage(second.hwnd, WM_KEYDOWN, vk, kRepeat);
      SendMessage(second.hwnd, WM_KEYUP, vk, kUp);
      kit_test::PumpFor(20);
      EXPECT_TRUE(IsWindow(second.hwnd));
      // Pressed in the box itself (and repeated there), the key answers it.
      headless::KeyPress(second.hwnd, vk);
      for (int i = 0; i < 50 && results.size() < 2; ++i) kit_test::PumpFor(5);
      EXPECT_EQ(results, (std::vector<int>{2, 2}));
      EXPECT_FALSE(IsWindow(second.hwnd));
      EXPECT_TRUE(IsWindowEnabled(owner));
    });
  }
}

TEST(MessageBox, ContentIsARichEditThatTakesColouredRuns) {
  WithForm([&](kit_test::TestForm*, HWND owner) {
    auto* box = new nim_comp::MsgBox();
    HWND h = box->Create(owner, L"", nim_comp::MsgBox::kStyle, 0, true, UiRect());
    ASSERT_TRUE(h);
    box->SetTitle(L"系统提示");
    box->SetButtons(L"确定", L"");
    RichEdit* content = box->GetContentControl();
    ASSERT_TRUE(content);
    content->SetText(L"\u2588\u2588\u2588\u2588 第一行\n");
    content->AppendText(L"\u2588\u2588\u2588\u2588 第二行", L"dark_gray");
    content->SetFixedHeight(content->GetNaturalHeight(300));
    box->ShowModal(owner, nullptr);
    headless::Flush(h);
    headless::SavePng(h, "controls_msgbox_runs.png");
    EXPECT_EQ(content->GetText(), L"\u2588\u2588\u2588\u2588 第一行\n\u2588\u2588\u2588\u2588 第二行");
    // The full blocks at the start of each line: black above, dark grey below.
    UiRect rc = content->GetPos();
    int x = rc.left + 8, line = content->GetNaturalHeight(300) / 2;
    uint32_t top = 0, bottom = 0;
    for (int y = rc.top; y < rc.top + line; ++y)
      if ((headless::GetPixel(h, x, y) & 0xFFFFFF) == 0x000000) top = 1;
    for (int y = rc.top + line; y < rc.bottom; ++y)
      if ((headless::GetPixel(h, x, y) & 0xFFFFFF) == 0x666666) bottom = 1;
    EXPECT_TRUE(top) << "a black pixel in the first line";
    EXPECT_TRUE(bottom) << "a dark grey pixel in the second line";
    DestroyWindow(h);
  });
}

// ---- form base ----

namespace {

class Form : public nim_comp::WindowEx {
 public:
  Form(std::wstring id, bool keep_on_esc) : id_(std::move(id)), keep_on_esc_(keep_on_esc) {}
  std::wstring GetSkinFolder() override { return W(CONTROLS_TEST_DATA); }
  std::wstring GetSkinFile() override { return L"controls.xml"; }
  std::wstring GetWindowClassName() const override { return L"TestFormEx"; }
  std::wstring GetWindowId() const override { return id_; }
  void OnEsc(BOOL& handled) override { handled = keep_on_esc_ ? TRUE : FALSE; }

 private:
  std::wstring id_;
  bool keep_on_esc_;
};

}  // namespace

TEST(FormBase, RegistrationEscDisabledCloseAndRefusalAfterExitBegan) {
  kit_test::RunOnUi([] {
    auto* reg = nim_comp::WindowsManager::GetInstance();
    auto* a = new Form(L"one", false);
    auto* b = new Form(L"two", true);
    HWND ha = a->Create(nullptr, L"a", 0, 0), hb = b->Create(nullptr, L"b", 0, 0);
    ASSERT_TRUE(ha && hb);
    EXPECT_EQ(reg->GetWindow(L"TestFormEx", L"one"), a);
    EXPECT_EQ(reg->GetWindow(L"TestFormEx", L"two"), b) << "two ids side by side";
    // Esc: the form that keeps itself stays, the other closes with result 1.
    SendMessage(hb, WM_KEYDOWN, VK_ESCAPE, 0);
    kit_test::PumpFor(10);
    EXPECT_TRUE(IsWindow(hb));
    bool a_gone = false;
    SendMessage(ha, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(a->GetCloseResult(), 1u);
    kit_test::PumpFor(10);
    a_gone = !IsWindow(ha);
    EXPECT_TRUE(a_gone);
    EXPECT_EQ(reg->GetWindow(L"TestFormEx", L"one"), nullptr) << "unregistered when destroyed";
    // A disabled form is not closed by WM_CLOSE; once enabled again it is.
    EnableWindow(hb, FALSE);
    SendMessage(hb, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(hb));
    EnableWindow(hb, TRUE);
    SendMessage(hb, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(hb));
    // Once the program has begun to exit no form gets a window.
    reg->SetStopRegister(true);
    auto* late = new Form(L"late", false);
    EXPECT_EQ(late->Create(nullptr, L"late", 0, 0), nullptr);
    delete late;
    reg->SetStopRegister(false);
  });
}

// Esc held down in a form over another: its press closes the form it went to, and its repeats, which
// then reach the form below, do not close that one too; an Esc pressed there does.
TEST(FormBase, TheRepeatsOfAnEscPressedInAnotherWindowCloseNothing) {
  kit_test::RunOnUi([] {
    auto* below = new Form(L"below", false);
    auto* above = new Form(L"above", false);
    HWND hb = below->Create(nullptr, L"below", 0, 0);
    HWND ha = above->Create(hb, L"above", 0, 0);
    ASSERT_TRUE(ha && hb);
    SendMessage(ha, WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(above->GetCloseResult(), 1u);
    kit_test::PumpFor(10);
    EXPECT_FALSE(IsWindow(ha));
    for (int i = 0; i < 3; ++i) SendMessage(hb, WM_KEYDOWN, VK_ESCAPE, 0x40000001);
    SendMessage(hb, WM_KEYUP, VK_ESCAPE, static_cast<LPARAM>(0xC0000001u));
    kit_test::PumpFor(10);
    EXPECT_TRUE(IsWindow(hb)) << "the held Esc's repeats closed the form below";
    // Pressed in the form, Esc and its repeats are the form's own.
    SendMessage(hb, WM_KEYDOWN, VK_ESCAPE, 1);
    EXPECT_EQ(below->GetCloseResult(), 1u);
    kit_test::PumpFor(10);
    EXPECT_FALSE(IsWindow(hb));
  });
}

TEST(FormBase, LoadingOverlayIsBuiltOnceAndSwallowsClicksAndKeys) {
  kit_test::RunOnUi([] {
    auto* f = new Form(L"loading", false);
    HWND h = f->Create(nullptr, L"f", 0, 0);
    ASSERT_TRUE(h);
    f->ShowWindow();
    headless::Flush(h);
    EXPECT_FALSE(f->IsLoadingVisible());
    Control* other = f->FindControl(L"other");
    int clicks = 0;
    other->AttachClick([&](EventArgs*) {
      ++clicks;
      return true;
    });
    UiRect rc = other->GetPos();
    headless::Click(h, rc.left + 5, rc.top + 5);
    EXPECT_EQ(clicks, 1);
    ASSERT_EQ(f->GetFocus(), other) << "the click gave the button the focus";
    f->ShowLoading(false);
    EXPECT_FALSE(f->IsLoadingVisible());
    const int children = f->GetRoot()->GetCount();
    f->ShowLoading(true);
    EXPECT_TRUE(f->IsLoadingVisible());
    EXPECT_EQ(f->GetRoot()->GetCount(), children) << "the same overlay, not a second one";
    headless::Flush(h);
    // The button keeps the focus: Return and Space would start again what the overlay waits for,
    // were the keys let through.
    headless::KeyPress(h, VK_RETURN);
    headless::KeyPress(h, VK_SPACE, L' ');
    EXPECT_EQ(clicks, 1) << "the overlay takes the keys";
    headless::Click(h, rc.left + 5, rc.top + 5);
    EXPECT_EQ(clicks, 1) << "the overlay takes the click";
    headless::SavePng(h, "controls_loading.png");
    f->ShowLoading(false);
    headless::Flush(h);
    headless::Click(h, rc.left + 5, rc.top + 5);
    EXPECT_EQ(clicks, 2);
    headless::KeyPress(h, VK_RETURN);
    EXPECT_EQ(clicks, 3) << "the keys work again once the overlay is gone";
    DestroyWindow(h);
  });
}

// The opener of the dialog-like forms: over an owner the form comes up centred on it with the
// owner disabled until the form goes; without one it stands alone; a form whose window is refused
// is deleted and no form is handed back.
TEST(FormBase, OwnedFormsOpenCentredOverADisabledOwnerOrAloneAndARefusedOneIsDeleted) {
  struct Counted : Form {
    explicit Counted(std::wstring id, int* gone) : Form(std::move(id), false), gone_(gone) {}
    ~Counted() override { ++*gone_; }
    int* gone_;
  };
  kit_test::RunOnUi([] {
    int gone = 0;
    auto* owner = new Form(L"owner", false);
    HWND ho = owner->Create(nullptr, L"owner", 0, 0);
    ASSERT_TRUE(ho);
    owner->SetPos(UiRect(100, 80, 900, 680), false, SWP_NOZORDER);
    owner->ShowWindow();

    auto* over = nim_comp::ShowOwnedForm(new Counted(L"over", &gone), ho, L"over");
    ASSERT_NE(over, nullptr);
    HWND hf = over->GetHWND();
    EXPECT_TRUE(IsWindowVisible(hf));
    EXPECT_FALSE(IsWindowEnabled(ho)) << "the owner waits for the form";
    RECT ro{}, rf{};
    GetWindowRect(ho, &ro);
    GetWindowRect(hf, &rf);
    EXPECT_NEAR((rf.left + rf.right) / 2, (ro.left + ro.right) / 2, 1);
    EXPECT_NEAR((rf.top + rf.bottom) / 2, (ro.top + ro.bottom) / 2, 1);
    SendMessage(hf, WM_CLOSE, 0, 0);
    kit_test::PumpFor(10);
    EXPECT_FALSE(IsWindow(hf));
    EXPECT_EQ(gone, 1);
    EXPECT_TRUE(IsWindowEnabled(ho)) << "the owner is given back when the form goes";

    auto* alone = nim_comp::ShowOwnedForm(new Counted(L"alone", &gone), nullptr, L"alone");
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(IsWindowVisible(alone->GetHWND()));
    EXPECT_TRUE(IsWindowEnabled(ho)) << "a form without an owner disables nothing";
    DestroyWindow(alone->GetHWND());
    kit_test::PumpFor(10);
    EXPECT_EQ(gone, 2);

    auto* reg = nim_comp::WindowsManager::GetInstance();
    reg->SetStopRegister(true);
    EXPECT_EQ(nim_comp::ShowOwnedForm(new Counted(L"late", &gone), ho, L"late"), nullptr);
    reg->SetStopRegister(false);
    EXPECT_EQ(gone, 3) << "a refused form is deleted";
    EXPECT_TRUE(IsWindowEnabled(ho)) << "a refused form leaves its owner enabled";
    DestroyWindow(ho);
  });
}

// ---- label text effects ----

TEST(LabelEffects, AttributesParseAsTheLayoutsWriteThem) {
  Label l;
  struct Case {
    const wchar_t *name, *value;
  } sets[] = {{L"enabledeffect", L"true"}, {L"enabledstroke", L"TRUE"}, {L"rhaa", L"7"},
              {L"gradientcolor", L"#FFFF0000"}, {L"strokecolor", L"FF00FF00"}, {L"textshadowcolor", L"red"},
              {L"shadowangle", L"rightbottom"}, {L"shadowangle", L"sideways"}, {L"shadowdimscale", L"2.5"},
              {L"luminousfuzzy", L"0.00001"}, {L"shadowoffset", L"3,45"}, {L"selectedtext", L"已选"}};
  for (const auto& s : sets) l.SetAttribute(s.name, s.value);
  EXPECT_TRUE(l.effect_);
  EXPECT_FALSE(l.stroke_) << "bools are true only for \"true\"";
  EXPECT_EQ(l.rhaa_, 0) << "a hint outside 0..5 reads as 0";
  EXPECT_EQ(l.gradient_color_, 0xFFFF0000u);
  EXPECT_EQ(l.stroke_color_, 0xFF00FF00u);
  EXPECT_EQ(l.shadow_color_, 0xC0000000u) << "named colours are not taken";
  EXPECT_EQ(l.shadow_direction_, 1024) << "an unknown direction leaves it";
  EXPECT_FLOAT_EQ(l.shadow_scale_, 2.5f);
  EXPECT_FLOAT_EQ(l.glow_blur_, 3.0f) << "a blur below 0.0001 is ignored";
  EXPECT_FLOAT_EQ(l.glow_offset_x_, -3.0f);
  EXPECT_FLOAT_EQ(l.glow_offset_y_, -3.0f);
  struct Offset {
    const wchar_t* value;
    float x, y;
  } offsets[] = {{L"4,135", 4, -4}, {L"4,-45", -4, 4}, {L"4,-90", 0, 4}, {L"4,-180", 4, 0}, {L"4,181", 4, 0}};
  for (const auto& o : offsets) {
    l.SetAttribute(L"shadowoffset", o.value);
    EXPECT_FLOAT_EQ(l.glow_offset_x_, o.x) << WideToUtf8(o.value);
    EXPECT_FLOAT_EQ(l.glow_offset_y_, o.y) << WideToUtf8(o.value);
  }
  l.SetText(L"文字");
  EXPECT_EQ(l.GetText(), L"文字") << "a label that is not selected shows its text";
  CheckBox cb;
  cb.SetAttribute(L"text", L"未选");
  cb.SetAttribute(L"selectedtext", L"已选");
  EXPECT_EQ(cb.GetText(), L"未选");
  cb.Selected(true, false);
  EXPECT_EQ(cb.GetText(), L"已选");
}

// A form of the test data shown and painted, its picture saved beside the test; null when its
// window could not be made.
kit_test::TestForm* OpenEffectsForm(const wchar_t* xml, const wchar_t* title, const char* png) {
  auto* form = new kit_test::TestForm(W(CONTROLS_TEST_DATA), xml);
  HWND h = form->Create(nullptr, title, 0, 0);
  if (!h) return nullptr;
  form->ShowWindow();
  headless::Flush(h);
  headless::SavePng(h, png);
  return form;
}

// How many pixels of a control's rectangle pred accepts (colour without alpha).
template <class Pred>
int CountPixels(HWND h, Control* c, Pred pred) {
  const UiRect rc = c->GetPos();
  int n = 0;
  for (int y = rc.top; y < rc.bottom; ++y)
    for (int x = rc.left; x < rc.right; ++x) n += pred(headless::GetPixel(h, x, y) & 0xFFFFFF) ? 1 : 0;
  return n;
}

TEST(LabelEffects, RendersOfGlowStrokeShadowAndGradient) {
  kit_test::RunOnUi([] {
    auto* form = OpenEffectsForm(L"effects.xml", L"effects", "controls_effects.png");
    ASSERT_TRUE(form);
    HWND h = form->GetHWND();
    auto count = [&](const wchar_t* name, auto pred) { return CountPixels(h, form->FindControl(name), pred); };
    auto red = [](uint32_t c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60; };
    auto white = [](uint32_t c) { return c == 0xFFFFFF; };
    auto dark = [](uint32_t c) { return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60; };
    EXPECT_GT(count(L"plain", white), 20);
    EXPECT_EQ(count(L"plain", dark), 0) << "effects without decorations: plain text";
    EXPECT_GT(count(L"stroke", red), 40) << "a red outline";
    EXPECT_EQ(count(L"glow", red), 0) << "with the glow on no outline is drawn";
    EXPECT_GT(count(L"glow", dark), 10) << "a dark halo around the text";
    EXPECT_GT(count(L"glow", white), 20);
    EXPECT_GT(count(L"shadow", dark), 10);
    {
      // The brush runs from the text colour (yellow) at the top to the gradient colour (blue).
      UiRect rc = form->FindControl(L"gradient")->GetPos();
      double red[2] = {0, 0};
      int n[2] = {0, 0};
      for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x) {
          uint32_t c = headless::GetPixel(h, x, y) & 0xFFFFFF;
          if (c == 0x808080) continue;
          int half = y < (rc.top + rc.bottom) / 2 ? 0 : 1;
          red[half] += (c >> 16) & 0xFF;
          ++n[half];
        }
      ASSERT_GT(n[0], 10);
      ASSERT_GT(n[1], 10);
      EXPECT_GT(red[0] / n[0], red[1] / n[1] + 20);
    }
    EXPECT_EQ(count(L"nostroke", dark), 0) << "a transparent outline and shadow are skipped";
    EXPECT_EQ(count(L"nostroke", red), 0);
    DestroyWindow(h);
  });
}

// The rendering hint ("rhaa") reaches every effect drawing; the shadow is the text in bold; a
// shadowed text allowed several lines that fits in one is lifted by half its height.
TEST(LabelEffects, RenderingHintBoldShadowAndLift) {
  kit_test::RunOnUi([] {
    auto* form = OpenEffectsForm(L"effect_rules.xml", L"effect rules", "controls_effect_rules.png");
    ASSERT_TRUE(form);
    HWND h = form->GetHWND();
    auto count = [&](const wchar_t* name, auto pred) { return CountPixels(h, form->FindControl(name), pred); };
    // White text on grey: an antialiased edge holds greys between the two, one bit a pixel none.
    auto between = [](uint32_t c) { return c != 0x808080 && c != 0xFFFFFF; };
    auto white = [](uint32_t c) { return c == 0xFFFFFF; };
    EXPECT_GT(count(L"hint_default", between), 20);
    EXPECT_EQ(count(L"hint_onebit", between), 0) << "rhaa 2: one bit a pixel";
    EXPECT_GT(count(L"hint_onebit", white), 20);
    EXPECT_EQ(count(L"hint_outside", between), count(L"hint_default", between)) << "rhaa 7 reads as 0";

    // A shadow at scale 1 behind a transparent text is the text drawn in the bold face.
    auto dark = [](uint32_t c) { return ((c >> 16) & 0xFF) < 0x60 && ((c >> 8) & 0xFF) < 0x60 && (c & 0xFF) < 0x60; };
    const int shadow = count(L"shadow_only", dark), bold = count(L"ref_bold", dark), plain = count(L"ref_plain", dark);
    EXPECT_GT(plain, 20);
    EXPECT_GT(bold, plain + plain / 10) << "the bold face is heavier";
    EXPECT_NEAR(shadow, bold, bold / 8 + 2);

    // The red text's rows: lifted when more than one line is allowed, in place when single-line.
    auto redRows = [&](const wchar_t* name, int* top) {
      UiRect rc = form->FindControl(name)->GetPos();
      double sum = 0;
      int n = 0;
      *top = -1;
      for (int y = rc.top; y < rc.bottom; ++y)
        for (int x = rc.left; x < rc.right; ++x) {
          uint32_t c = headless::GetPixel(h, x, y) & 0xFFFFFF;
          if (((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60) {
            sum += y - rc.top;
            ++n;
            if (*top < 0) *top = y - rc.top;
          }
        }
      return n ? sum / n : -1.0;
    };
    int topMulti = 0, topSingle = 0;
    double multi = redRows(L"lift_multi", &topMulti), single = redRows(L"lift_single", &topSingle);
    ASSERT_GE(multi, 0);
    ASSERT_GE(single, 0);
    EXPECT_LT(multi, single - 3) << "lifted by half the text's height";
    EXPECT_LT(topMulti, topSingle);
    DestroyWindow(h);
  });
}

// ---- rubber-band selection ----

TEST(RubberBand, DragSelectsTouchedTilesCtrlAddsShiftRangesAndAnEmptyBandKeepsAll) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(CONTROLS_TEST_DATA), L"tiles.xml");
    HWND h = form->Create(nullptr, L"tiles", 0, 0);
    ASSERT_TRUE(h);
    form->ShowWindow();
    headless::Flush(h);
    auto* grid = dynamic_cast<TileBoxSelect*>(form->FindControl(L"grid"));
    ASSERT_TRUE(grid);
    std::vector<std::pair<int, int>> selects;
    grid->AttachSelect([&](EventArgs* e) {
      selects.emplace_back(static_cast<int>(e->wParam), static_cast<int>(e->lParam));
      return true;
    });
    auto tile = [&](int i) { return form->FindControl(L"t" + std::to_wstring(i)); };
    auto selected = [&] {
      std::string s;
      for (int i = 0; i < 6; ++i) s += tile(i)->IsSelected() ? '1' : '0';
      return s;
    };
    auto drag = [&](UiPoint a, UiPoint b, bool release = true) {
      headless::MouseMove(h, a.x, a.y);
      headless::ButtonDown(h, a.x, a.y);
      headless::MouseMove(h, b.x, b.y);
      if (release) headless::ButtonUp(h, b.x, b.y);
    };
    UiRect r0 = tile(0)->GetPos(), r1 = tile(1)->GetPos(), r4 = tile(4)->GetPos();
    UiPoint in0(r0.left + 5, r0.top + 5);
    // 8 pixels on both axes is still a click; 9 on one starts the band.
    drag(in0, {in0.x + 8, in0.y + 8});
    EXPECT_EQ(selected(), "000000");
    EXPECT_TRUE(selects.empty());
    drag(in0, {r1.left + 2, in0.y + 9}, false);
    EXPECT_TRUE(grid->IsBoxSelecting());
    headless::Flush(h);
    headless::SavePng(h, "controls_rubber_band.png");
    EXPECT_EQ(headless::GetPixel(h, in0.x, in0.y + 4) & 0xFFFFFF, 0x3399FFu) << "the frame border";
    EXPECT_NE(headless::GetPixel(h, in0.x + 20, in0.y + 4) & 0xFFFFFF, 0xDDDDDDu) << "the translucent fill";
    headless::ButtonUp(h, r1.left + 2, in0.y + 9);
    EXPECT_EQ(selected(), "110000") << "touched tiles are selected";
    ASSERT_EQ(selects.size(), 1u);
    EXPECT_EQ(selects[0], std::make_pair(-1, -1));
    // A perfectly horizontal drag meets nothing: the selection stays.
    drag({r4.left + 5, r4.top + 5}, {r4.left + 60, r4.top + 5});
    EXPECT_EQ(selected(), "110000");
    // Without Ctrl the band replaces the selection; with Ctrl it only adds.
    drag({r4.left + 5, r4.top + 5}, {r4.left + 20, r4.top + 20});
    EXPECT_EQ(selected(), "000010");
    SendMessage(h, WM_KEYDOWN, VK_CONTROL, 0);
    drag(in0, {in0.x + 20, in0.y + 20});
    SendMessage(h, WM_KEYUP, VK_CONTROL, 0);
    EXPECT_EQ(selected(), "100010");
    // Shift+press selects the range from the anchor's point to the press; releasing Shift forgets it.
    SendMessage(h, WM_KEYUP, VK_SHIFT, 0);
    EXPECT_EQ(grid->GetAnchorIndex(), -1);
    selects.clear();
    headless::Click(h, in0.x, in0.y);
    EXPECT_EQ(grid->GetAnchorIndex(), 0);
    SendMessage(h, WM_KEYDOWN, VK_SHIFT, 0);
    headless::Click(h, r4.left + 10, r4.top + 10);
    EXPECT_EQ(selected(), "110110");
    EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{-1, -1}}));
    EXPECT_FALSE(grid->IsBoxSelecting()) << "no band starts from a Shift range";
    SendMessage(h, WM_KEYUP, VK_SHIFT, 0);
    EXPECT_EQ(grid->GetAnchorIndex(), -1);
    DestroyWindow(h);
  });
}
