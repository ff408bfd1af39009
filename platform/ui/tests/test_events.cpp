// Event routing in a headless window: handlers and the kit default, pass-through of the mouse,
// capture, hover, focus, selection controls, wheel routing and area focus.

#include <gtest/gtest.h>

#include <map>

#include "kit_test_util.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/headless.h"
#include "ui/progress.h"

using namespace ui;
using kit_test::W;

namespace {

const auto* g_env = ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv);

// Opens events.xml in a UI loop, runs `body` with the form, then closes it.
void WithForm(const std::function<void(kit_test::TestForm*, HWND)>& body) {
  kit_test::RunOnUi([&] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"events/", L"events.xml");
    HWND hwnd = form->Create(nullptr, L"events", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    headless::Flush(hwnd);
    body(form, hwnd);
    if (IsWindow(hwnd)) DestroyWindow(hwnd);
  });
}

// Counts events by type on a control.
struct Recorder {
  std::map<int, int> count;
  std::vector<int> order;
  void Attach(Control* c) {
    c->AttachAllEvents([this](EventArgs* e) {
      ++count[e->Type];
      order.push_back(e->Type);
      return true;
    });
  }
};

}  // namespace

TEST(Events, ClickRaisesClickAndAFalseHandlerStopsLaterHandlersAndTheDefault) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Control* b1 = form->FindControl(L"b1");
    Control* b2 = form->FindControl(L"b2");
    int clicks1 = 0, clicks2 = 0, later = 0;
    b1->AttachClick([&](EventArgs* e) {
      EXPECT_EQ(e->pSender, b1);
      ++clicks1;
      return true;
    });
    b2->AttachClick([&](EventArgs*) { ++clicks2; return true; });
    b2->AttachButtonUp([&](EventArgs*) { return false; });  // swallows the release: no click
    b2->AttachButtonUp([&](EventArgs*) { ++later; return true; });
    headless::Click(hwnd, 10, 10);
    headless::Click(hwnd, 10, 40);
    EXPECT_EQ(clicks1, 1);
    EXPECT_EQ(clicks2, 0);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(b2->GetState(), kControlStatePushed) << "the default that resets the state did not run either";
  });
}

TEST(Events, MouseDisabledControlPassesTheMouseToItsParentAndSealedBoxesKeepIt) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Recorder through, pass, inner, sealed;
    through.Attach(form->FindControl(L"through"));
    pass.Attach(form->FindControl(L"pass"));
    inner.Attach(form->FindControl(L"inner"));
    sealed.Attach(form->FindControl(L"sealed"));
    headless::Click(hwnd, 20, 80);
    headless::Click(hwnd, 20, 110);
    EXPECT_TRUE(through.count.empty());
    EXPECT_EQ(pass.count[kEventMouseButtonDown], 1);
    EXPECT_EQ(pass.count[kEventMouseButtonUp], 1);
    EXPECT_TRUE(inner.count.empty()) << "mousechild=false hides the children from the pointer";
    EXPECT_EQ(sealed.count[kEventMouseButtonDown], 1);
  });
}

TEST(Events, PressCapturesThePointerUntilRelease) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Recorder b1, b2;
    b1.Attach(form->FindControl(L"b1"));
    b2.Attach(form->FindControl(L"b2"));
    headless::MouseMove(hwnd, 10, 10);
    headless::ButtonDown(hwnd, 10, 10);
    EXPECT_TRUE(form->IsCaptured());
    headless::MouseMove(hwnd, 10, 40);  // over b2, but b1 holds the pointer
    headless::MouseMove(hwnd, 250, 200);
    headless::ButtonUp(hwnd, 250, 200);
    EXPECT_FALSE(form->IsCaptured());
    EXPECT_EQ(b1.count[kEventMouseMove], 3) << "one move before the press, two while captured";
    EXPECT_EQ(b1.count[kEventMouseButtonUp], 1);
    EXPECT_EQ(b1.count[kEventClick], 0) << "released outside: no click";
    EXPECT_EQ(b2.count[kEventMouseEnter], 0);
    EXPECT_EQ(b2.count[kEventMouseMove], 0);
  });
}

TEST(Events, HoverEntersAndLeavesAndFocusMovesWithPresses) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Recorder b1, b2;
    b1.Attach(form->FindControl(L"b1"));
    b2.Attach(form->FindControl(L"b2"));
    headless::MouseMove(hwnd, 10, 10);
    headless::MouseMove(hwnd, 10, 40);
    EXPECT_EQ(b1.count[kEventMouseEnter], 1);
    EXPECT_EQ(b1.count[kEventMouseLeave], 1);
    EXPECT_EQ(b2.count[kEventMouseEnter], 1);
    EXPECT_EQ(form->FindControl(L"b2")->GetState(), kControlStateHot);
    headless::Click(hwnd, 10, 10);
    EXPECT_EQ(form->GetFocus(), form->FindControl(L"b1"));
    headless::Click(hwnd, 10, 40);
    EXPECT_EQ(form->GetFocus(), form->FindControl(L"b2"));
    EXPECT_EQ(b1.count[kEventSetFocus], 1);
    EXPECT_EQ(b1.count[kEventKillFocus], 1);
    // Keys go to the focused control only; space on a button clicks it.
    headless::KeyPress(hwnd, 'A', L'a');
    headless::KeyPress(hwnd, VK_SPACE, L' ');
    EXPECT_EQ(b2.count[kEventKeyDown], 2);
    EXPECT_EQ(b2.count[kEventChar], 2);
    EXPECT_EQ(b2.count[kEventClick], 2) << "one click by pointer, one by space";
    EXPECT_EQ(b1.count[kEventKeyDown], 0);
  });
}

TEST(Events, CheckBoxAndOptionGroupSelection) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    // Classes the kit made are recognised by the program's casts (types across the library edge).
    auto* ck = dynamic_cast<CheckBox*>(form->FindControl(L"ck"));
    auto* o1 = dynamic_cast<Option*>(form->FindControl(L"o1"));
    ASSERT_TRUE(ck);
    ASSERT_TRUE(o1);
    EXPECT_TRUE(dynamic_cast<Button*>(form->FindControl(L"b1")));
    EXPECT_TRUE(dynamic_cast<Label*>(form->FindControl(L"b1")));
    EXPECT_FALSE(dynamic_cast<Option*>(form->FindControl(L"b1")));
    auto* o2 = static_cast<Option*>(form->FindControl(L"o2"));
    Recorder rck, r1, r2;
    rck.Attach(ck);
    r1.Attach(o1);
    r2.Attach(o2);
    headless::Click(hwnd, 10, 130);
    EXPECT_TRUE(ck->IsSelected());
    headless::Click(hwnd, 10, 130);
    EXPECT_FALSE(ck->IsSelected());
    EXPECT_EQ(rck.count[kEventSelect], 1);
    EXPECT_EQ(rck.count[kEventUnSelect], 1);
    headless::Click(hwnd, 70, 130);
    headless::Click(hwnd, 130, 130);
    EXPECT_FALSE(o1->IsSelected());
    EXPECT_TRUE(o2->IsSelected());
    EXPECT_EQ(r1.count[kEventSelect], 1);
    EXPECT_EQ(r1.count[kEventUnSelect], 1);
    // Selecting an option that is selected already, with events, raises its select event again.
    o2->Selected(true, true);
    EXPECT_EQ(r2.count[kEventSelect], 2);
    // From code without events: nothing raised.
    o1->Selected(true, false);
    EXPECT_FALSE(o2->IsSelected());
    EXPECT_EQ(r1.count[kEventSelect], 1);
  });
}

TEST(Events, SliderReportsUserDragsOnlyAndDisabledControlsIgnoreThePointer) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* s = static_cast<Slider*>(form->FindControl(L"s"));
    std::vector<WPARAM> values;
    s->AttachValueChange([&](EventArgs* e) {
      values.push_back(e->wParam);
      return true;
    });
    s->SetValue(30);
    EXPECT_TRUE(values.empty()) << "a value set by code raises nothing";
    headless::MouseMove(hwnd, 100, 160);
    headless::ButtonDown(hwnd, 100, 160);
    headless::MouseMove(hwnd, 150, 160);
    headless::MouseMove(hwnd, 400, 160);  // beyond the end while captured
    headless::ButtonUp(hwnd, 400, 160);
    EXPECT_EQ(values, (std::vector<WPARAM>{50, 75, 100}));
    EXPECT_EQ(s->GetValue(), 100);

    Control* b1 = form->FindControl(L"b1");
    int clicks = 0;
    b1->AttachClick([&](EventArgs*) { ++clicks; return true; });
    b1->SetEnabled(false);
    headless::Click(hwnd, 10, 10);
    EXPECT_EQ(clicks, 0);
    b1->SetEnabled(true);
    headless::Click(hwnd, 10, 10);
    EXPECT_EQ(clicks, 1);
  });
}

TEST(Events, HandlerThatRemovesItsOwnControlStopsSafely) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Control* b1 = form->FindControl(L"b1");
    int after = 0;
    b1->AttachClick([&, b1](EventArgs*) {
      b1->GetParent()->Remove(b1);  // frees the button inside its own handler
      return true;
    });
    b1->AttachClick([&](EventArgs*) { ++after; return true; });
    headless::Click(hwnd, 10, 10);
    EXPECT_EQ(after, 0);
    EXPECT_EQ(form->FindControl(L"b1"), nullptr);
    headless::Flush(hwnd);
    headless::Click(hwnd, 10, 10);  // b2 moved up into the place
    EXPECT_EQ(form->GetFocus(), form->FindControl(L"b2"));
  });
}

TEST(Events, WheelGoesToTheScrollingBoxOnlyWhileItsBarIsOn) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    auto* rest = form->FindControl(L"rest");
    auto* box = new ScrollableBox();
    box->SetAttribute(L"vscrollbar", L"true");
    box->SetFloat(true);
    box->SetFixedWidth(100);
    box->SetFixedHeight(30);
    box->SetMargin(UiRect(0, 210, 0, 0));
    form->GetRoot()->Add(box);
    for (int i = 0; i < 2; ++i) {
      auto* row = new Control();
      row->SetFixedHeight(10);
      box->Add(row);
    }
    headless::Flush(hwnd);
    EXPECT_FALSE(box->IsWheelEnabled());
    Recorder r;
    r.Attach(box);
    headless::Wheel(hwnd, 10, 220, -WHEEL_DELTA);
    EXPECT_EQ(r.count[kEventMouseScrollWheel], 0) << "no bar, no wheel";
    for (int i = 0; i < 10; ++i) {
      auto* row = new Control();
      row->SetFixedHeight(10);
      box->Add(row);
    }
    headless::Flush(hwnd);
    EXPECT_TRUE(box->IsWheelEnabled());
    headless::Wheel(hwnd, 10, 220, -WHEEL_DELTA);
    EXPECT_EQ(r.count[kEventMouseScrollWheel], 1);
    EXPECT_EQ(box->GetScrollPos().cy, 30);
    headless::Wheel(hwnd, 10, 220, -3 * WHEEL_DELTA);
    EXPECT_EQ(box->GetScrollPos().cy, 90) << "clamped to the range (120 - 30)";
    (void)rest;
  });
}

TEST(Events, AreaFocusFollowsPressesInsideAndOutsideThePanel) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Control* panel = form->FindControl(L"panel");
    Recorder r;
    r.Attach(panel);
    headless::Click(hwnd, 10, 180);  // on a button inside the panel
    EXPECT_EQ(form->GetAreaFocus(), panel);
    headless::Click(hwnd, 200, 130);  // "noareafocus": the area focus stays
    EXPECT_EQ(form->GetAreaFocus(), panel);
    headless::Click(hwnd, 150, 225);  // elsewhere
    EXPECT_EQ(form->GetAreaFocus(), nullptr);
    EXPECT_EQ(r.count[kEventAreaFocus], 1);
    EXPECT_EQ(r.count[kEventAreaKillFocus], 1);
  });
}

// "areafocus" in both of its meanings, press by press: the area focus (events 38/39) and the
// keyboard focus that a container holds while the focus is anywhere inside it (37 only when the
// focus leaves it), so that a panel closing on losing the focus stays open while it is used.
TEST(Events, AreaFocusPanelHoldsTheKeyboardFocusWhileItsControlsAreUsed) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"events/", L"areafocus.xml");
    HWND hwnd = form->Create(nullptr, L"areafocus", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    headless::Flush(hwnd);
    Control* panel = form->FindControl(L"panel");
    std::string heard;  // the panel's focus events: + set, - kill, A area gained, a area lost
    panel->AttachAllEvents([&](EventArgs* e) {
      if (e->pSender != panel) return true;
      if (e->Type == kEventSetFocus) heard += '+';
      if (e->Type == kEventKillFocus) heard += '-';
      if (e->Type == kEventAreaFocus) heard += 'A';
      if (e->Type == kEventAreaKillFocus) heard += 'a';
      return true;
    });
    struct Step {
      const char* press;   // the control pressed (its centre)
      const char* focus;   // the focused control afterwards ("" none)
      const char* heard;   // what the panel heard
      bool area;           // the panel holds the area focus afterwards
    };
    const Step steps[] = {
        {"picture", "panel", "+A", true},   // takes no focus: the panel takes it
        {"label", "label", "", true},       // a control inside: the panel keeps holding it
        {"edit", "edit", "", true},
        {"picture", "panel", "", true},
        {"opener", "panel", "", true},      // "noareafocus": neither focus moves
        {"plain", "", "-a", false},         // no focus of its own, outside: the panel loses both
        {"outside", "outside", "", false},
        {"plain", "outside", "", false},    // no panel held the focus: it stays where it was
        {"opener", "opener", "", false},    // nothing to keep: the opener takes the focus
        {"label", "label", "+A", true},
        {"outside", "outside", "-a", false},
        {"edit", "edit", "+A", true},
        {"rest", "", "-a", false},
    };
    for (const Step& st : steps) {
      SCOPED_TRACE(st.press);
      heard.clear();
      UiRect rc = form->FindControl(W(st.press))->GetPosWithScrollOffset();
      // "rest" lies under the floating panel too: its corner is pressed.
      if (std::string(st.press) == "rest") headless::Click(hwnd, rc.right - 10, rc.bottom - 10);
      else headless::Click(hwnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
      Control* focus = form->GetFocus();
      EXPECT_EQ(focus ? focus->GetName() : std::wstring(), W(st.focus));
      EXPECT_EQ(heard, st.heard);
      EXPECT_EQ(form->GetAreaFocus() == panel, st.area);
      EXPECT_EQ(form->IsFocusInArea(), std::string(st.focus) != "" && std::string(st.focus) != "outside" &&
                                           std::string(st.focus) != "opener");
    }
    // Focus moved by code follows the same rule.
    form->FindControl(L"edit")->SetFocus();
    heard.clear();
    form->FindControl(L"label")->SetFocus();
    form->FindControl(L"outside")->SetFocus();
    EXPECT_EQ(heard, "-");
    DestroyWindow(hwnd);
  });
}

// A pop-up panel that hides when it loses the keyboard focus, opened by a "noareafocus" button:
// it stays open while its text field is typed into and its picture is pressed, pressing its opener
// again keeps it, and a press anywhere else closes it.
TEST(Events, PopupPanelStaysOpenWhileUsedAndClosesOnAPressElsewhere) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"events/", L"areafocus.xml");
    HWND hwnd = form->Create(nullptr, L"areafocus", 0, 0);
    ASSERT_TRUE(hwnd);
    form->ShowWindow();
    Control* panel = form->FindControl(L"panel");
    panel->SetVisible(false);
    panel->AttachKillFocus([panel](EventArgs* e) {
      if (e->pSender == panel) panel->SetVisible(false);
      return true;
    });
    form->FindControl(L"opener")->AttachClick([panel](EventArgs*) {
      panel->SetVisible(true);
      panel->SetFocus();
      return true;
    });
    headless::Flush(hwnd);
    auto press = [&](const wchar_t* name) {
      UiRect rc = form->FindControl(name)->GetPosWithScrollOffset();
      headless::Click(hwnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
      headless::Flush(hwnd);
    };
    press(L"opener");
    ASSERT_TRUE(panel->IsVisible());
    press(L"edit");
    headless::KeyPress(hwnd, 'X');
    EXPECT_TRUE(panel->IsVisible()) << "typing into the panel's field";
    press(L"picture");
    press(L"label");
    EXPECT_TRUE(panel->IsVisible());
    press(L"opener");
    EXPECT_TRUE(panel->IsVisible()) << "its opener does not close it first";
    press(L"outside");
    EXPECT_FALSE(panel->IsVisible());
    press(L"opener");
    EXPECT_TRUE(panel->IsVisible());
    press(L"plain");
    EXPECT_FALSE(panel->IsVisible()) << "a press on a control that takes no focus";
    DestroyWindow(hwnd);
  });
}

TEST(Events, CursorKindOfTheHoveredControlAndArrowForADisabledHand) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    Control* b1 = form->FindControl(L"b1");
    b1->SetAttribute(L"cursortype", L"hand");
    headless::MouseMove(hwnd, 10, 10);
    EXPECT_EQ(form->GetCursorKind(), 1);
    b1->SetCursorType(7);  // applied at once while the pointer is over it
    EXPECT_EQ(form->GetCursorKind(), 7);
    b1->SetCursorType(1);
    b1->SetEnabled(false);
    headless::MouseMove(hwnd, 11, 10);
    EXPECT_EQ(form->GetCursorKind(), 0);
    headless::MouseMove(hwnd, 10, 40);
    EXPECT_EQ(form->GetCursorKind(), 0);
  });
}

TEST(Events, OverlayFromLayoutFileSwallowsClicksBeneathIt) {
  WithForm([](kit_test::TestForm* form, HWND hwnd) {
    int clicks = 0;
    form->FindControl(L"b1")->AttachClick([&](EventArgs*) { ++clicks; return true; });
    auto* overlay = new Box();
    overlay->SetFloat(true);
    ASSERT_TRUE(GlobalManager::FillBox(overlay, L"testApp2/loading_tips.xml"));
    form->GetRoot()->Add(overlay);
    headless::Flush(hwnd);
    headless::Click(hwnd, 10, 10);
    EXPECT_EQ(clicks, 0);
    overlay->SetVisible(false);
    headless::Flush(hwnd);
    headless::Click(hwnd, 10, 10);
    EXPECT_EQ(clicks, 1);
  });
}

TEST(Animation, SpeedProfileLoopAndTheLoopRollOfAControl) {
  AnimationPlayer linear;
  linear.SetStartValue(0);
  linear.SetEndValue(100);
  linear.SetSpeedUpfactorA(0.5);  // no speed-up or slow-down: 0.5 px per ms
  EXPECT_DOUBLE_EQ(linear.GetTotalMillSeconds(), 200.0);
  EXPECT_EQ(linear.ValueAt(100), 50);
  EXPECT_EQ(linear.ValueAt(500), 100);

  AnimationPlayer eased;
  eased.SetStartValue(0);
  eased.SetEndValue(200);
  eased.SetSpeedUpRatio(0.25);
  eased.SetSpeedDownRatio(0.25);
  eased.SetSpeedUpfactorA(0.01);
  double total = eased.GetTotalMillSeconds();
  ASSERT_GT(total, 0);
  int64_t last = 0;
  for (int i = 1; i <= 20; ++i) {
    int64_t v = eased.ValueAt(total * i / 20);
    EXPECT_GE(v, last);
    last = v;
  }
  EXPECT_EQ(last, 200);
  EXPECT_LT(eased.ValueAt(total / 10), 200 / 10) << "slow at the start";

  std::vector<int64_t> seen;
  linear.SetLoop(true);
  linear.SetCallback([&](int64_t v) { seen.push_back(v); });
  kit_test::RunOnUi([&] {
    linear.Start();
    linear.Step(250);  // past the end: end value, then back the other way
    linear.Step(50);
    linear.Stop();
  });
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 100, 75}));

  kit_test::RunOnUi([] {
    Control empty;
    empty.SetFixedHeight(DUI_LENGTH_AUTO);
    empty.SetAttribute(L"fadelooproll", L"true");
    AnimationPlayer* roll = empty.GetAnimationManager().GetAnimationPlayer(kAnimationLoopRoll);
    ASSERT_TRUE(roll);
    EXPECT_TRUE(roll->IsPlaying());
    EXPECT_EQ(roll->ValueAt(1e9), 200) << "content of no height rolls over 2 x 100 pixels";
    roll->Step(roll->GetTotalMillSeconds() / 2);
    int offset = empty.GetRenderOffset().y;
    EXPECT_GT(offset, 0);
    empty.SetAttribute(L"fadelooproll", L"false");
    EXPECT_EQ(empty.GetAnimationManager().GetAnimationPlayer(kAnimationLoopRoll), nullptr);
    EXPECT_EQ(empty.GetRenderOffset().y, offset) << "the offset stays where it was";
    Label text;
    text.SetText(L"第一行\n第二行");
    text.SetAttribute(L"singleline", L"false");
    text.SetFixedHeight(DUI_LENGTH_AUTO);
    text.SetAttribute(L"fadelooproll", L"true");
    EXPECT_EQ(text.GetAnimationManager().GetAnimationPlayer(kAnimationLoopRoll)->ValueAt(1e9),
              2 * text.EstimateSize(UiSize{999999, 999999}).cy);
  });
}
