// Key boxes over a phone window's video view on the headless kit: records kept in step with their
// boxes, unique IDs, the 30-entry limit, duplicates, showing and hiding, and mapped keys reaching
// the view as synthetic touches that are lifted when mapping goes away.
#include <gtest/gtest.h>

#include "controls/class_table.h"
#include "controls/drag_box.h"
#include "controls/hot_key.h"
#include "fakes.h"
#include "kit_test_util.h"
#include "phone_window/dui_video_view.h"
#include "phone_window/pad_key_mapping.h"
#include "ui/headless.h"

using kit_test::W;

namespace {

class BoxEnv : public kit_test::KitEnv {
 public:
  void SetUp() override {
    kit_test::KitEnv::SetUp();
    controls::InstallClientClassTable();
  }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new BoxEnv);

struct Touches : ui::TouchEventListener {
  void OnTouchEvent(int action, int count, int* x, int* y, int*, int*, float*) override {
    std::string s = std::to_string(action);
    for (int i = 0; i < count; ++i) s += " " + std::to_string(x[i]) + "," + std::to_string(y[i]);
    seen.push_back(s);
  }
  std::vector<std::string> seen;
};

class FakeBoxHost : public IKeyBoxHost {
 public:
  ui::DuiVideoViewEx* KeyBoxView() override { return view; }
  HWND KeyBoxOwner() override { return hwnd; }
  void KeyBoxEnableIme(bool on) override { ime.push_back(on); }
  void KeyBoxSelectShow() override {
    if (selected) return;
    selected = true;
    mapping->OnShowBoxesToggled(true);
  }
  ui::DuiVideoViewEx* view = nullptr;
  HWND hwnd = nullptr;
  PadKeyMapping* mapping = nullptr;
  bool selected = false;
  std::vector<bool> ime;
};

// A window with a 360 x 640 video view at its top-left, for the host (UI thread).
void MakeView(FakeBoxHost& host) {
  auto* form = new kit_test::TestForm(W(PHONE_WINDOW_TEST_DATA), L"video.xml");
  HWND hwnd = form->Create(nullptr, L"keys", 0, 0);
  ASSERT_TRUE(hwnd);
  form->ShowWindow();
  auto* view = new ui::DuiVideoViewEx();
  view->SetFixedWidth(360);
  view->SetFixedHeight(640);
  form->GetRoot()->Add(view);
  ui::headless::Flush(hwnd);
  host.view = view;
  host.hwnd = hwnd;
}

// body gets the host of one such window, its mapping and the layout.
void WithBoxes(const std::function<void(FakeBoxHost&, PadKeyMapping&, KeyMappingLayout&)>& body) {
  kit_test::RunOnUi([&] {
    KeyMappingLayout layout;
    FakeBoxHost host;
    MakeView(host);
    ASSERT_TRUE(host.view);
    HWND hwnd = host.hwnd;
    {
      PadKeyMapping mapping(host, layout);
      host.mapping = &mapping;
      body(host, mapping, layout);
    }
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  });
}

ui::Control* Find(FakeBoxHost& host, const std::wstring& name) { return host.view->FindSubControl(name); }

void Click(ui::Control* c) {
  ASSERT_TRUE(c);
  c->HandleMessageTemplate(ui::kEventClick);
}

TEST(KeyBoxes, NewBoxesTakeTheirPlaceAndSizeAtOnceAndIdsStayUnique) {
  WithBoxes([](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
    m.AddKey();
    m.AddKey();
    EXPECT_TRUE(host.selected);
    EXPECT_TRUE(m.BoxesShown());
    ASSERT_EQ(layout.keys.size(), 2u);
    ASSERT_TRUE(Find(host, L"dragbox_1"));
    ASSERT_TRUE(Find(host, L"dragbox_2"));
    // Not at the top-left corner: the record holds the box's default place and its size.
    EXPECT_FLOAT_EQ(layout.keys[0].X, 0.5f);
    EXPECT_FLOAT_EQ(layout.keys[0].Y, 0.5f);
    EXPECT_EQ(layout.keys[0].WIDTH, 70);
    EXPECT_EQ(layout.keys[0].HEIGHT, 70);
    // Removing the first, then adding: the new ID is not the one still in use.
    Click(dynamic_cast<ui::Box*>(Find(host, L"dragbox_1"))->FindSubControl(L"btn_clear_keyskill"));
    ASSERT_EQ(layout.keys.size(), 1u);
    EXPECT_EQ(layout.keys[0].ID, 2);
    EXPECT_FALSE(Find(host, L"dragbox_1"));
    m.AddKey();
    ASSERT_EQ(layout.keys.size(), 2u);
    EXPECT_EQ(layout.keys[1].ID, 3);
    EXPECT_TRUE(Find(host, L"dragbox_3"));
    while (layout.keys.size() < 30) m.AddKey();
    m.AddKey();  // the limit: nothing
    EXPECT_EQ(layout.keys.size(), 30u);
    EXPECT_FALSE(Find(host, L"dragbox_32"));
  });
}

// Two phone windows show the boxes of the one layout. A box closed in the first stays on the
// second's view until it builds its boxes again: a key-press box added in the second gets an ID
// that no box of the run had, so that it shows there, with its place, and the stale box of the
// closed entry changes nothing of it; hiding the second's boxes takes the stale ones away too.
TEST(KeyBoxes, EntriesRemovedInAnotherWindowLeaveNoIdGivenAgainAndNoBoxBehind) {
  kit_test::RunOnUi([] {
    KeyMappingLayout layout;
    layout.keys = {{1, 0.25f, 0.25f, 70, 70, 'Q'}, {2, 0.75f, 0.25f, 70, 70, 'E'}};
    FakeBoxHost first, second;
    MakeView(first);
    MakeView(second);
    ASSERT_TRUE(first.view && second.view);
    {
      PadKeyMapping m1(first, layout), m2(second, layout);
      first.mapping = &m1;
      second.mapping = &m2;
      first.selected = second.selected = true;
      m1.ShowBoxes(true);
      m2.ShowBoxes(true);
      ui::headless::Flush(first.hwnd);
      ui::headless::Flush(second.hwnd);
      Click(dynamic_cast<ui::Box*>(Find(first, L"dragbox_2"))->FindSubControl(L"btn_clear_keyskill"));
      ASSERT_EQ(layout.keys.size(), 1u);
      auto* stale = dynamic_cast<ui::Box*>(Find(second, L"dragbox_2"));
      ASSERT_TRUE(stale);

      m2.AddKey();
      ASSERT_EQ(layout.keys.size(), 2u);
      const TKEYPOS& added = layout.keys[1];
      EXPECT_NE(added.ID, 2);
      EXPECT_TRUE(Find(second, L"dragbox_" + std::to_wstring(added.ID))) << "the new box is not shown";
      EXPECT_FLOAT_EQ(added.X, 0.5f);
      EXPECT_FLOAT_EQ(added.Y, 0.5f);
      EXPECT_EQ(added.WIDTH, 70);
      // The stale box of the closed entry, given a key, keys no entry.
      auto* hk = dynamic_cast<ui::HotKey*>(stale->FindSubControl(L"btn_keyskill"));
      ASSERT_TRUE(hk);
      hk->SetHotKey('K');
      hk->HandleMessageTemplate(ui::kEventHotKeyChanged, 'K', 'E');
      EXPECT_EQ(layout.keys[0].VKEY, 'Q');
      EXPECT_EQ(layout.keys[1].VKEY, 0);

      // "清空" in the first window: the second's boxes stay until it builds them again, and the
      // next one added there is a box of its own.
      const int32_t before = added.ID;
      m1.Clear();
      m2.AddKey();
      ASSERT_EQ(layout.keys.size(), 1u);
      EXPECT_GT(layout.keys[0].ID, before);
      EXPECT_FLOAT_EQ(layout.keys[0].X, 0.5f);
      EXPECT_TRUE(Find(second, L"dragbox_" + std::to_wstring(layout.keys[0].ID)));

      // Hiding the boxes in the second window takes the stale ones of removed entries away too.
      m2.ShowBoxes(false);
      ui::headless::Flush(second.hwnd);
      EXPECT_FALSE(Find(second, L"dragbox_1"));
      EXPECT_FALSE(Find(second, L"dragbox_2"));
      EXPECT_FALSE(Find(second, L"dragbox_" + std::to_wstring(before)));
      EXPECT_FALSE(Find(second, L"dragbox_" + std::to_wstring(layout.keys[0].ID)));
    }
    DestroyWindow(first.hwnd);
    DestroyWindow(second.hwnd);
  });
}

TEST(KeyBoxes, ADuplicateKeyIsRefusedAndTheBoxShowsItsKeyAgain) {
  WithBoxes([](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
    std::vector<std::wstring> notices;
    m.SetDuplicateNotice([&](HWND, const std::wstring& name, std::function<void()> done) {
      notices.push_back(name);
      done();
    });
    m.AddCross();
    m.AddKey();
    auto* box = dynamic_cast<ui::Box*>(Find(host, L"dragbox_1"));
    ASSERT_TRUE(box);
    auto* hk = dynamic_cast<ui::HotKey*>(box->FindSubControl(L"btn_keyskill"));
    ASSERT_TRUE(hk);
    hk->SetHotKey('Q');
    hk->HandleMessageTemplate(ui::kEventHotKeyChanged, 'Q', 0);
    EXPECT_EQ(layout.keys[0].VKEY, 'Q');
    hk->SetHotKey('A');  // the cross's left key
    hk->HandleMessageTemplate(ui::kEventHotKeyChanged, 'A', 'Q');
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"A"}));
    EXPECT_EQ(layout.keys[0].VKEY, 'Q');
    hk->SetHotKey(0);  // cleared: stored, never a duplicate
    hk->HandleMessageTemplate(ui::kEventHotKeyChanged, 0, 'Q');
    EXPECT_EQ(layout.keys[0].VKEY, 0);
    EXPECT_EQ(notices.size(), 1u);
    auto* cross = dynamic_cast<ui::Box*>(Find(host, PadKeyMapping::kCrossName));
    ASSERT_TRUE(cross);
    auto* up = dynamic_cast<ui::HotKey*>(cross->FindSubControl(L"hotkey_up"));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->GetHotKey(), 'W');
    up->SetHotKey(38);
    up->HandleMessageTemplate(ui::kEventHotKeyChanged, 38, 'W');
    EXPECT_EQ(layout.cross.VKEY_TOP, 38);
  });
}

TEST(KeyBoxes, HidingRemovesTheBoxesAndShowingBuildsThemFromTheLayout) {
  WithBoxes([](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
    layout.keys = {{4, 0.25f, 0.75f, 70, 70, 'Q'}, {9, 0, 0, 0, 0, 'E'}};
    layout.cross = {true, 0.5f, 0.25f, 140, 130, 'A', 'W', 'D', 'S'};
    m.ShowBoxes(true);
    ASSERT_TRUE(Find(host, L"dragbox_4"));
    ASSERT_TRUE(Find(host, L"dragbox_9"));
    ASSERT_TRUE(Find(host, PadKeyMapping::kCrossName));
    ui::headless::Flush(host.hwnd);
    const ui::UiRect rc = Find(host, PadKeyMapping::kCrossName)->GetPos();
    EXPECT_EQ(rc.GetWidth(), 140);
    EXPECT_EQ(rc.GetHeight(), 130);
    EXPECT_NEAR((rc.left + rc.right) / 2.0, 180, 1);
    EXPECT_NEAR((rc.top + rc.bottom) / 2.0, 160, 1);
    // The box with no place of its own sits at the centre, and its record says so at once.
    EXPECT_FLOAT_EQ(layout.keys[1].X, 0.5f);
    m.ShowBoxes(false);
    EXPECT_FALSE(Find(host, L"dragbox_4"));
    EXPECT_FALSE(Find(host, PadKeyMapping::kCrossName));
    EXPECT_EQ(layout.keys.size(), 2u);  // the records stay
    m.Clear();
    EXPECT_FALSE(layout.cross.VALID);
    EXPECT_TRUE(layout.keys.empty());
  });
}

TEST(KeyBoxes, MappedKeysTouchTheViewAndAHeldTouchIsLiftedWhenMappingGoesAway) {
  WithBoxes([](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
    auto pad = std::make_shared<PadControl>(std::make_shared<PadInfo>());
    host.view->SetPadControl(pad);
    host.view->setPhoneSize(720, 1280);
    Touches touches;
    ASSERT_TRUE(host.view->AttachTouch(&touches));
    layout.enabled = true;
    layout.keys = {{1, 0.5f, 0.5f, 70, 70, 'Q'}};
    m.ShowBoxes(true);
    ui::headless::Flush(host.hwnd);
    EXPECT_FALSE(m.KeyPositionEvent(true, 'Q'));
    EXPECT_TRUE(host.view->IsMouseLocked());
    EXPECT_EQ(touches.seen, (std::vector<std::string>{"0 360,640"}));
    EXPECT_FALSE(m.KeyPositionEvent(true, 'Q'));  // repeat
    EXPECT_EQ(touches.seen.size(), 1u);
    // Switched off while held: lifted, unlocked.
    m.SetImeNotice(nullptr);
    m.SetEnabled(false);
    EXPECT_FALSE(host.view->IsMouseLocked());
    EXPECT_EQ(touches.seen.back(), "1 360,640");
    EXPECT_EQ(host.ime, (std::vector<bool>{true}));
    EXPECT_TRUE(m.KeyPositionEvent(true, 'Q'));  // off: to the phone
    // The cross removed while one of its keys is held.
    m.SetEnabled(true);
    EXPECT_EQ(host.ime.back(), false);
    m.AddCross();
    ui::headless::Flush(host.hwnd);
    EXPECT_FALSE(m.KeyPositionEvent(true, 'W'));
    EXPECT_TRUE(host.view->IsMouseLocked());
    auto* cross = dynamic_cast<ui::Box*>(Find(host, PadKeyMapping::kCrossName));
    ASSERT_TRUE(cross);
    Click(cross->FindSubControl(L"btn_clear_keycross"));
    EXPECT_FALSE(layout.cross.VALID);
    EXPECT_FALSE(host.view->IsMouseLocked());
    EXPECT_EQ(touches.seen.back().substr(0, 2), "1 ");
    EXPECT_TRUE(m.KeyPositionEvent(true, 'S'));  // the cross's keys go to the phone again
  });
}

// Closing an earlier box while a later one's key is held: the later entry moves up in the list and
// its release still lifts its touch (and unlocks the view); the held key's repeats stay swallowed.
TEST(KeyBoxes, ClosingAnEarlierBoxKeepsTheReleaseOfALaterHeldKey) {
  for (size_t closed : {0u, 1u}) {
    SCOPED_TRACE(closed == 0 ? "first box closed" : "second box closed");
    WithBoxes([&](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
      auto pad = std::make_shared<PadControl>(std::make_shared<PadInfo>());
      host.view->SetPadControl(pad);
      host.view->setPhoneSize(720, 1280);
      Touches touches;
      ASSERT_TRUE(host.view->AttachTouch(&touches));
      layout.enabled = true;
      layout.keys = {{1, 0.25f, 0.25f, 70, 70, 'Q'}, {2, 0.75f, 0.25f, 70, 70, 'E'}, {3, 0.5f, 0.75f, 70, 70, 'R'}};
      m.ShowBoxes(true);
      ui::headless::Flush(host.hwnd);
      EXPECT_FALSE(m.KeyPositionEvent(true, 'R'));
      ASSERT_EQ(touches.seen, (std::vector<std::string>{"0 360,960"}));
      auto* box = dynamic_cast<ui::Box*>(Find(host, L"dragbox_" + std::to_wstring(closed + 1)));
      ASSERT_TRUE(box);
      Click(box->FindSubControl(L"btn_clear_keyskill"));
      ASSERT_EQ(layout.keys.size(), 2u);
      EXPECT_TRUE(host.view->IsMouseLocked()) << "closing another box lifted R's touch";
      EXPECT_FALSE(m.KeyPositionEvent(true, 'R'));  // a repeat: nothing
      EXPECT_EQ(touches.seen.size(), 1u);
      EXPECT_FALSE(m.KeyPositionEvent(false, 'R'));
      EXPECT_EQ(touches.seen, (std::vector<std::string>{"0 360,960", "1 360,960"}));
      EXPECT_FALSE(host.view->IsMouseLocked());
      // The remaining earlier key still works as before.
      const wchar_t kept = closed == 0 ? 'E' : 'Q';
      EXPECT_FALSE(m.KeyPositionEvent(true, kept));
      EXPECT_FALSE(m.KeyPositionEvent(false, kept));
      EXPECT_EQ(touches.seen.size(), 4u);
      EXPECT_EQ(m.mapper().held().entries, 0u);
    });
  }
}

// The direction pad placed again while a key-press box has W: the box keeps W (its key still taps
// there) and the pad's up starts without a key; the other directions take their defaults.
TEST(KeyBoxes, ACrossPlacedAgainLeavesAKeyBoxItsKey) {
  WithBoxes([](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
    auto pad = std::make_shared<PadControl>(std::make_shared<PadInfo>());
    host.view->SetPadControl(pad);
    host.view->setPhoneSize(720, 1280);
    Touches touches;
    ASSERT_TRUE(host.view->AttachTouch(&touches));
    layout.enabled = true;
    // The cross was keyed I J K L, then removed; W went to a box meanwhile.
    layout.cross = {false, 0.5f, 0.5f, 140, 140, 'J', 'I', 'L', 'K'};
    layout.keys = {{1, 0.25f, 0.25f, 70, 70, 'W'}};
    m.ShowBoxes(true);
    m.AddCross();
    ui::headless::Flush(host.hwnd);
    EXPECT_TRUE(layout.cross.VALID);
    EXPECT_EQ(layout.cross.VKEY_TOP, 0);
    EXPECT_EQ(layout.cross.VKEY_LEFT, 'A');
    EXPECT_EQ(layout.cross.VKEY_RIGHT, 'D');
    EXPECT_EQ(layout.cross.VKEY_BOTTOM, 'S');
    auto* cross = dynamic_cast<ui::Box*>(Find(host, PadKeyMapping::kCrossName));
    ASSERT_TRUE(cross);
    auto* up = dynamic_cast<ui::HotKey*>(cross->FindSubControl(L"hotkey_up"));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->GetHotKey(), 0);
    EXPECT_EQ(layout.keys[0].VKEY, 'W');
    EXPECT_FALSE(m.KeyPositionEvent(true, 'W'));
    EXPECT_FALSE(m.KeyPositionEvent(false, 'W'));
    EXPECT_EQ(touches.seen, (std::vector<std::string>{"0 180,320", "1 180,320"})) << "W is the box's tap";
    // Later, W given to the pad's up is refused as taken.
    std::vector<std::wstring> notices;
    m.SetDuplicateNotice([&](HWND, const std::wstring& name, std::function<void()> done) {
      notices.push_back(name);
      done();
    });
    up->SetHotKey('W');
    up->HandleMessageTemplate(ui::kEventHotKeyChanged, 'W', 0);
    EXPECT_EQ(notices, (std::vector<std::wstring>{L"W"}));
    EXPECT_EQ(layout.cross.VKEY_TOP, 0);
  });
}

// A box saved on the view's left or top edge (0 on one axis) comes back there, and its key
// touches there; only a record at (0, 0), one never placed, takes the view's centre.
TEST(KeyBoxes, ABoxSavedOnAnEdgeComesBackOnThatEdge) {
  const struct {
    float x, y;
    const char* touch;  // on a 720 x 1280 phone
    float keptX, keptY;
  } cases[] = {
      {0.0f, 0.65f, "0 0,832", 0.0f, 0.65f},
      {0.25f, 0.0f, "0 180,0", 0.25f, 0.0f},
      {0.0f, 0.0f, "0 360,640", 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    WithBoxes([&](FakeBoxHost& host, PadKeyMapping& m, KeyMappingLayout& layout) {
      auto pad = std::make_shared<PadControl>(std::make_shared<PadInfo>());
      host.view->SetPadControl(pad);
      host.view->setPhoneSize(720, 1280);
      Touches touches;
      ASSERT_TRUE(host.view->AttachTouch(&touches));
      layout.enabled = true;
      layout.keys = {{1, c.x, c.y, 70, 70, 'Q'}};
      m.ShowBoxes(true);
      ui::headless::Flush(host.hwnd);
      ui::Control* box = Find(host, L"dragbox_1");
      ASSERT_TRUE(box);
      const ui::UiRect rc = box->GetPos(), view = host.view->GetPos();
      EXPECT_EQ((rc.left + rc.right) / 2, view.left + static_cast<int>(c.keptX * view.GetWidth()));
      EXPECT_EQ((rc.top + rc.bottom) / 2, view.top + static_cast<int>(c.keptY * view.GetHeight()));
      EXPECT_FLOAT_EQ(layout.keys[0].X, c.keptX);
      EXPECT_FLOAT_EQ(layout.keys[0].Y, c.keptY);
      EXPECT_FALSE(m.KeyPositionEvent(true, 'Q'));
      EXPECT_EQ(touches.seen, (std::vector<std::string>{c.touch}));
      m.KeyPositionEvent(false, 'Q');
    });
  }
}

}  // namespace
