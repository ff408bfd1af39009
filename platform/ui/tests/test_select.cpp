// The lists' selection model: single and multi-select, Ctrl+A, the rubber band (the 8-pixel
// threshold, touched rows, Ctrl adding, the Shift range from the anchor, releasing Shift, a press on
// no row, a band of no height, auto-scroll while the pointer is below the list), tree rows kept by
// their parent, a grid of plain tiles; nested lists bringing a row into view in every scroller
// around it; trees built from layout files; rows told whether the list or their own click changed them.

#include <gtest/gtest.h>

#include <sstream>

#include "kit_test_util.h"
#include "ui/builder.h"
#include "ui/button.h"
#include "ui/headless.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/scroll_bar.h"
#include "ui/tree_view.h"

using namespace ui;
using kit_test::W;

namespace {

using Events = std::vector<std::pair<int, int>>;

struct Form {
  kit_test::TestForm* form = nullptr;
  HWND hwnd = nullptr;
  explicit Form(const std::wstring& file) {
    form = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", file);
    hwnd = form->Create(nullptr, L"select", 0, 0);
    form->ShowWindow();
    headless::Flush(hwnd);
  }
  ~Form() {
    if (IsWindow(hwnd)) form->Destroy();
  }
  template <class T>
  T* Find(const std::wstring& name) {
    return dynamic_cast<T*>(form->FindControl(name));
  }
  void Key(int vk, bool down) { SendMessage(hwnd, down ? WM_KEYDOWN : WM_KEYUP, vk, down ? 1 : 0xC0000001); }
  void Drag(UiPoint a, UiPoint b, bool release = true) {
    headless::MouseMove(hwnd, a.x, a.y);
    headless::ButtonDown(hwnd, a.x, a.y);
    headless::MouseMove(hwnd, b.x, b.y);
    if (release) headless::ButtonUp(hwnd, b.x, b.y);
  }
};

ListContainerElement* Row(const std::wstring& text, int height) {
  auto* row = new ListContainerElement();
  row->SetText(text);
  row->SetFixedHeight(height);
  return row;
}

std::string Selected(Box* list) {
  std::string s;
  for (int i = 0; i < list->GetCount(); ++i) s += list->GetItemAt(i)->IsSelected() ? '1' : '0';
  return s;
}

Events* RecordSelects(Control* list) {
  auto* events = new Events();
  list->AttachSelect([events](EventArgs* e) {
    events->emplace_back(static_cast<int>(e->wParam), static_cast<int>(e->lParam));
    return true;
  });
  return events;
}

// A script of a person's hands over a list of six 15-pixel rows (90 of the list's 100 pixels):
//   click:N  a click 20 pixels into row N        drag:A:B  from row A (x 20) to row B (x 60)
//   tiny:N   a drag of 8 pixels on both axes in row N
//   flat:N   a level drag from row N past the list's right edge
//   empty    a click below the rows              down      the Down key
//   shift+ / shift- / ctrl+ / ctrl-  a modifier held or let go            ctrlA  Ctrl+A
//   shift-other  Shift let go while another window has the keyboard
void Play(Form& f, ListBox* list, const std::string& script) {
  auto mid = [&](int row, int x) {
    UiRect rc = list->GetItemAt(static_cast<size_t>(row))->GetPosWithScrollOffset();
    return UiPoint(rc.left + x, (rc.top + rc.bottom) / 2);
  };
  std::istringstream in(script);
  std::string step;
  while (in >> step) {
    headless::Flush(f.hwnd);
    std::string op = step.substr(0, step.find(':'));
    int a = 0, b = 0;
    if (op != step) sscanf(step.c_str() + op.size() + 1, "%d:%d", &a, &b);
    if (op == "click") {
      UiPoint p = mid(a, 20);
      headless::Click(f.hwnd, p.x, p.y);
    } else if (op == "drag") {
      f.Drag(mid(a, 20), mid(b, 60));
    } else if (op == "tiny") {
      UiRect rc = list->GetItemAt(static_cast<size_t>(a))->GetPosWithScrollOffset();
      f.Drag({rc.left + 20, rc.top + 3}, {rc.left + 28, rc.top + 11});
    } else if (op == "flat") {
      UiPoint p = mid(a, 20);
      f.Drag(p, {list->GetPos().right + 30, p.y});
    } else if (op == "empty") {
      UiRect rc = list->GetPosWithScrollOffset();
      headless::Click(f.hwnd, rc.left + 20, rc.bottom - 4);
    } else if (op == "down") {
      headless::KeyPress(f.hwnd, VK_DOWN);
    } else if (op == "ctrlA") {
      if (!f.form->GetFocus()) list->SetFocus();
      headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    } else if (op == "shift+" || op == "shift-") {
      f.Key(VK_SHIFT, op == "shift+");
    } else if (op == "shift-other") {
      // Shift comes up while another window of the program has the keyboard.
      auto* other = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", L"select.xml");
      HWND h = other->Create(nullptr, L"other", 0, 0);
      SendMessage(h, WM_KEYUP, VK_SHIFT, 0xC0000001);
      DestroyWindow(h);
    } else if (op == "ctrl+" || op == "ctrl-") {
      f.Key(VK_CONTROL, op == "ctrl+");
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
}

}  // namespace

TEST(SelectionTest, BandGeometry) {
  EXPECT_EQ(band::Normalize({50, 10}, {20, 40}), UiRect(20, 10, 50, 40));
  EXPECT_EQ(band::ClampFrame(UiRect(-5, 3, 400, 90), UiRect(0, 0, 300, 80)), UiRect(0, 3, 299, 79));
  EXPECT_TRUE(band::Meets(UiRect(0, 0, 10, 10), UiRect(9, 9, 20, 20))) << "touching is enough";
  EXPECT_FALSE(band::Meets(UiRect(0, 0, 10, 10), UiRect(10, 0, 20, 10)));
  EXPECT_FALSE(band::Meets(UiRect(0, 5, 20, 5), UiRect(0, 0, 20, 20))) << "no height meets nothing";
}

TEST(SelectionTest, MultiSelectListWithCtrlShiftAndTheAnchor) {
  struct Case {
    const char* name;
    const char* before;  // rows selected first, without events
    const char* script;
    const char* after;
    Events events;
    int anchor;
  };
  const Case cases[] = {
      {"8 pixels on both axes is the row's own click", "000000", "tiny:0", "100000", {{0, -1}}, 0},
      {"9 pixels start the band; it selects the rows it touches", "000000", "drag:0:2", "111000", {{-1, -1}}, 0},
      {"without Ctrl the band replaces the selection", "000011", "drag:0:1", "110000", {{-1, -1}}, 0},
      {"with Ctrl at the press it only adds", "000011", "ctrl+ drag:0:1 ctrl-", "110011", {{-1, -1}}, 0},
      {"Shift+press selects from the anchor to the press, then the row's click", "000000",
       "click:1 shift+ click:3", "011100", {{1, -1}, {-1, -1}, {3, 1}}, 1},
      {"the Shift range unselects the rest", "000001", "click:1 shift+ click:2", "011000",
       {{1, 5}, {-1, -1}, {2, 1}}, 1},
      {"Shift+press on the anchor's own point keeps its row alone", "100001", "click:2 shift+ click:2", "001000",
       {{2, 5}, {-1, -1}, {2, 2}}, 2},
      {"a row's own click raises the list's select once, on the current row too", "000000", "click:1 click:1",
       "010000", {{1, -1}, {1, 1}}, 1},
      {"releasing Shift forgets the anchor", "000000", "click:1 shift+ shift- shift+ click:3", "010100",
       {{1, -1}, {3, 1}}, 3},
      {"releasing Shift in another window forgets the anchor too", "000000",
       "click:1 shift+ shift-other shift+ click:3", "010100", {{1, -1}, {3, 1}}, 3},
      {"a press on no row leaves the anchor unset", "000000", "empty", "000000", {}, -1},
      {"after a press on no row Shift+press takes a new anchor", "000000", "empty shift+ click:3", "000100",
       {{3, -1}}, 3},
      {"a band of no height keeps the selection", "000010", "flat:0", "000010", {{-1, -1}}, 0},
      {"Ctrl+A selects every row with one event", "000000", "ctrlA", "111111", {{-1, 5}}, -1},
      {"Down adds the next row", "000000", "click:1 down", "011000", {{1, -1}, {2, 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_test::RunOnUi([&] {
      Form f(L"select.xml");
      auto* list = f.Find<ListBox>(L"list");
      ASSERT_TRUE(list);
      for (int i = 0; i < 6; ++i) list->Add(Row(L"row " + std::to_wstring(i), 15));
      for (int i = 0; i < 6; ++i)
        if (c.before[i] == '1') list->GetItemAt(i)->Selected(true, false);
      std::unique_ptr<Events> events(RecordSelects(list));
      Play(f, list, c.script);
      EXPECT_EQ(Selected(list), c.after);
      EXPECT_EQ(*events, c.events);
      EXPECT_EQ(list->GetAnchorIndex(), c.anchor);
      EXPECT_FALSE(list->IsBoxSelecting());
      f.Key(VK_SHIFT, false);
      EXPECT_EQ(list->GetAnchorIndex(), -1) << "Shift let go";
    });
  }
}

// Moving the selection of a single-select list unselects the old row through the option, which
// raises its "unselect" with or without trigger.
TEST(SelectionTest, SingleSelectUnselectsTheOldRowWithItsEvent) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* list = f.Find<ListBox>(L"single");
    ASSERT_TRUE(list);
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
      auto* row = Row(L"row " + std::to_wstring(i), 15);
      row->AttachSelect([&seen, i](EventArgs*) {
        seen.push_back("select " + std::to_string(i));
        return true;
      });
      row->AttachUnSelect([&seen, i](EventArgs*) {
        seen.push_back("unselect " + std::to_string(i));
        return true;
      });
      list->Add(row);
    }
    std::unique_ptr<Events> events(RecordSelects(list));
    struct Step {
      int index;
      bool trigger;
      std::vector<std::string> seen;
      Events events;
    };
    const Step steps[] = {
        {0, true, {"select 0"}, {{0, -1}}},
        {1, false, {"unselect 0"}, {}},  // without trigger: the old row still says so
        {2, true, {"unselect 1", "select 2"}, {{2, 1}}},
    };
    for (const auto& st : steps) {
      SCOPED_TRACE(st.index);
      seen.clear();
      events->clear();
      EXPECT_TRUE(list->SelectItem(st.index, false, st.trigger));
      EXPECT_EQ(seen, st.seen);
      EXPECT_EQ(*events, st.events);
      EXPECT_EQ(list->GetCurSel(), st.index);
    }
  });
}

// A double click on a row: the row's own, and the list's "doubleclick" notice once.
TEST(SelectionTest, DoubleClickOnARowReachesTheList) {
  kit_test::RunOnUi([] {
    for (const wchar_t* name : {L"list", L"single"}) {
      SCOPED_TRACE(WideToUtf8(name));
      Form f(L"select.xml");
      auto* list = f.Find<ListBox>(name);
      ASSERT_TRUE(list);
      for (int i = 0; i < 3; ++i) list->Add(Row(L"row " + std::to_wstring(i), 15));
      int listDouble = 0, rowDouble = 0;
      list->AttachEvent(kEventMouseDoubleClick, [&](EventArgs*) {
        ++listDouble;
        return true;
      });
      list->GetItemAt(1)->AttachEvent(kEventMouseDoubleClick, [&](EventArgs*) {
        ++rowDouble;
        return true;
      });
      headless::Flush(f.hwnd);
      UiRect rc = list->GetItemAt(1)->GetPosWithScrollOffset();
      headless::DoubleClick(f.hwnd, rc.left + 20, (rc.top + rc.bottom) / 2);
      EXPECT_EQ(listDouble, 1);
      EXPECT_EQ(rowDouble, 1);
      // On the list's own empty part: one notice as well.
      UiRect lr = list->GetPosWithScrollOffset();
      headless::DoubleClick(f.hwnd, lr.left + 20, lr.bottom - 4);
      EXPECT_EQ(listDouble, 2);
    }
  });
}

// A list that clears its selection on a double click ends the gesture with no row selected: the
// release after the second press does not click the row again. A later click selects as before.
TEST(SelectionTest, ADoubleClickThatClearsTheSelectionLeavesNoRowSelected) {
  kit_test::RunOnUi([] {
    for (const wchar_t* name : {L"list", L"single"}) {
      SCOPED_TRACE(WideToUtf8(name));
      Form f(L"select.xml");
      auto* list = f.Find<ListBox>(name);
      ASSERT_TRUE(list);
      for (int i = 0; i < 3; ++i) list->Add(Row(L"row " + std::to_wstring(i), 15));
      list->AttachEvent(kEventMouseDoubleClick, [list](EventArgs*) {
        list->SelectAll(false);
        return true;
      });
      headless::Flush(f.hwnd);
      auto click = [&f](Control* row) {
        const UiRect r = row->GetPosWithScrollOffset();
        headless::Click(f.hwnd, r.left + 20, (r.top + r.bottom) / 2);
      };
      auto selected = [list] {
        std::wstring out;
        for (int i = 0; i < list->GetCount(); ++i) out += list->GetItemAt(i)->IsSelected() ? L'1' : L'0';
        return out;
      };
      click(list->GetItemAt(0));
      ASSERT_EQ(selected(), L"100");
      UiRect rc = list->GetItemAt(1)->GetPosWithScrollOffset();
      headless::DoubleClick(f.hwnd, rc.left + 20, (rc.top + rc.bottom) / 2);
      EXPECT_EQ(selected(), L"000") << "the row double-clicked was selected again";
      click(list->GetItemAt(2));
      EXPECT_EQ(selected(), L"001");
      click(list->GetItemAt(1));
      EXPECT_EQ(selected(), name == std::wstring(L"list") ? L"011" : L"010");
    }
  });
}

TEST(SelectionTest, SingleSelectListsKeepTheKitsClicks) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* list = f.Find<ListBox>(L"single");
    for (int i = 0; i < 6; ++i) list->Add(Row(L"row " + std::to_wstring(i), 15));
    std::unique_ptr<Events> events(RecordSelects(list));
    Play(f, list, "drag:0:2 ctrlA");
    EXPECT_EQ(Selected(list), "000000") << "no band, no Ctrl+A, and no click (released elsewhere)";
    EXPECT_FALSE(list->IsBoxSelecting());
    Play(f, list, "click:2 down");
    EXPECT_EQ(Selected(list), "000100");
    EXPECT_EQ(list->GetCurSel(), 3);
  });
}

TEST(SelectionTest, DraggingBelowTheListScrollsAndSelectsUntilTheEnd) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* list = f.Find<ListBox>(L"list");
    for (int i = 0; i < 12; ++i) list->Add(Row(L"row " + std::to_wstring(i), 15));
    headless::Flush(f.hwnd);
    std::unique_ptr<Events> events(RecordSelects(list));
    UiRect r0 = list->GetItemAt(0)->GetPosWithScrollOffset();
    UiRect view = list->GetPosWithScrollOffset();
    f.Drag({r0.left + 20, r0.top + 5}, {r0.left + 60, view.bottom + 10}, false);
    ASSERT_TRUE(list->IsBoxSelecting());
    EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollStep()) << "one step at once";
    EXPECT_TRUE(list->GetItemAt(7)->IsSelected()) << "a row below the view at the press";
    EXPECT_FALSE(list->GetItemAt(11)->IsSelected());
    kit_test::PumpFor(600);
    EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy) << "it kept scrolling every 50 ms";
    EXPECT_EQ(Selected(list), "111111111111");
    // At the end the timer stops: nothing moves any more.
    int at_end = list->GetScrollPos().cy;
    kit_test::PumpFor(150);
    EXPECT_EQ(list->GetScrollPos().cy, at_end);
    EXPECT_TRUE(events->empty());
    headless::ButtonUp(f.hwnd, r0.left + 60, view.bottom + 10);
    EXPECT_EQ(*events, (Events{{-1, -1}}));
    EXPECT_TRUE(list->GetBoxSelectRect().IsEmpty());
  });
}

// A press whose release never reaches the list ends all the same: a later move without the
// button, the window losing the focus, or a modal window opening over it. The person's selection
// then stays as it is, and a band already under way ends with its one "select" notice (and its
// auto-scroll stops) instead of going on selecting as the pointer hovers.
TEST(SelectionTest, APressWhoseReleaseIsLostEndsTheBand) {
  enum Loss { kReleasedOutside, kFocusLost, kModalOpened };
  struct Case {
    const char* name;
    Loss loss;
    bool right;      // the press is the right button's
    bool band;       // a band is under way (auto-scrolling below the list) when the release is lost
    const char* after;
    Events events;
  };
  const Case cases[] = {
      {"right press released outside the window, then hovering", kReleasedOutside, true, false, "000111", {}},
      {"left press, focus lost, then hovering", kFocusLost, false, false, "000111", {}},
      {"band below the list, focus lost", kFocusLost, false, true, "111111111111", {{-1, -1}}},
      {"band below the list, a modal window opens", kModalOpened, false, true, "111111111111", {{-1, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_test::RunOnUi([&] {
      Form f(L"select.xml");
      auto* list = f.Find<ListBox>(L"list");
      ASSERT_TRUE(list);
      const int rows = c.band ? 12 : 6;
      for (int i = 0; i < rows; ++i) list->Add(Row(L"row " + std::to_wstring(i), 15));
      if (!c.band) {
        for (int i = 3; i < 6; ++i) list->GetItemAt(i)->Selected(true, false);
      }
      headless::Flush(f.hwnd);
      std::unique_ptr<Events> events(RecordSelects(list));
      UiRect r0 = list->GetItemAt(0)->GetPosWithScrollOffset();
      UiRect view = list->GetPosWithScrollOffset();
      const UiPoint press{r0.left + 20, r0.top + 5};
      headless::MouseMove(f.hwnd, press.x, press.y);
      if (c.right) SendMessage(f.hwnd, WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(press.x, press.y));
      else headless::ButtonDown(f.hwnd, press.x, press.y);
      int scrolled = 0;
      if (c.band) {
        // Below the list: the band scrolls it to the end every 50 ms and selects every row.
        headless::MouseMove(f.hwnd, r0.left + 60, view.bottom + 10);
        ASSERT_TRUE(list->IsBoxSelecting());
        kit_test::PumpFor(600);
        ASSERT_EQ(Selected(list), "111111111111");
        scrolled = list->GetScrollPos().cy;
      }
      std::unique_ptr<Form> other;
      switch (c.loss) {
        case kReleasedOutside:
          SendMessage(f.hwnd, c.right ? WM_RBUTTONUP : WM_LBUTTONUP, 0, MAKELPARAM(5000, 5000));
          break;
        case kFocusLost:
          other = std::make_unique<Form>(L"select.xml");
          SetForegroundWindow(other->hwnd);
          break;
        case kModalOpened:
          other = std::make_unique<Form>(L"select.xml");
          other->form->ShowModalFake(f.hwnd);
          break;
      }
      headless::Flush(f.hwnd);
      if (c.loss != kReleasedOutside) {
        // The band (if any) ends with the loss itself, before any further input.
        EXPECT_FALSE(list->IsBoxSelecting());
        EXPECT_EQ(*events, c.events);
      }
      if (c.loss == kModalOpened) {
        other->form->Destroy();
        other.reset();
      }
      // The person's hand comes back over the first rows, moving well past the threshold.
      for (int dy : {0, 12, 30, 2}) headless::MouseMove(f.hwnd, press.x + 15, press.y + dy);
      kit_test::PumpFor(120);
      EXPECT_FALSE(list->IsBoxSelecting());
      EXPECT_TRUE(list->GetBoxSelectRect().IsEmpty());
      EXPECT_EQ(Selected(list), c.after);
      EXPECT_EQ(*events, c.events);
      if (c.band) {
        EXPECT_EQ(list->GetScrollPos().cy, scrolled) << "the auto-scroll stopped";
      }
      if (IsWindow(f.hwnd)) {
        // The list takes a new band as before.
        events->clear();
        f.Drag({press.x, press.y}, {press.x + 40, press.y + 20});
        EXPECT_EQ(*events, (Events{{-1, -1}}));
      }
    });
  }
}

TEST(SelectionTest, TreeRowsStayWhileTheirParentIsInTheBand) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* tree = f.Find<TreeView>(L"tree");
    auto node = [](const std::wstring& text) {
      auto* n = new TreeNode();
      n->SetText(text);
      n->SetFixedHeight(15);
      return n;
    };
    TreeNode* p1 = node(L"p1");
    TreeNode* p2 = node(L"p2");
    tree->GetRootNode()->AddChildNode(p1);
    tree->GetRootNode()->AddChildNode(p2);
    p1->AddChildNode(node(L"a"));
    p1->AddChildNode(node(L"b"));
    p2->AddChildNode(node(L"c"));
    headless::Flush(f.hwnd);
    Play(f, tree, "ctrlA");
    EXPECT_EQ(Selected(tree), "11111");
    // A band over p1 alone: its children stay, p2 and its child go.
    UiRect r = p1->GetPosWithScrollOffset();
    f.Drag({r.left + 10, r.top + 2}, {r.left + 80, r.bottom - 2});
    EXPECT_EQ(Selected(tree), "11100");
  });
}

// Unselecting all takes the rows folded away too: unfolded again they show no tick that the list's
// clear-all left behind (an action on the selection would take them unseen).
TEST(SelectionTest, UnselectingAllTakesFoldedRowsToo) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* tree = f.Find<TreeView>(L"tree");
    auto node = [](const std::wstring& text) {
      auto* n = new TreeNode();
      n->SetText(text);
      n->SetFixedHeight(15);
      return n;
    };
    TreeNode* p1 = node(L"p1");
    TreeNode* p2 = node(L"p2");
    tree->GetRootNode()->AddChildNode(p1);
    tree->GetRootNode()->AddChildNode(p2);
    p1->AddChildNode(node(L"a"));
    p1->AddChildNode(node(L"b"));
    p2->AddChildNode(node(L"c"));
    headless::Flush(f.hwnd);
    Play(f, tree, "ctrlA");
    EXPECT_EQ(Selected(tree), "11111");
    p1->SetExpand(false);
    tree->SelectAll(false);
    EXPECT_EQ(Selected(tree), "00000");
    EXPECT_EQ(tree->GetCurSel(), -1);
    // Selecting all still takes only what is shown.
    tree->SelectAll(true);
    EXPECT_EQ(Selected(tree), "10011");
    p1->SetExpand(true);
    EXPECT_EQ(Selected(tree), "10011");
  });
}

// The keys bring the row they move to into view, in a multi-select list as in a single-select one.
// (In a multi-select list they added rows below its bottom edge, out of sight.)
TEST(SelectionTest, KeysBringTheRowTheyMoveToIntoView) {
  kit_test::RunOnUi([] {
    for (const wchar_t* name : {L"list", L"single"}) {
      SCOPED_TRACE(WideToUtf8(name));
      Form f(L"select.xml");
      auto* list = f.Find<ListBox>(name);
      ASSERT_TRUE(list);
      for (int i = 0; i < 12; ++i) list->Add(Row(std::to_wstring(i), 15));
      Play(f, list, "click:0");
      ASSERT_EQ(list->GetCurSel(), 0);
      auto shown = [&](int row) {
        headless::Flush(f.hwnd);
        UiRect r = list->GetItemAt(static_cast<size_t>(row))->GetPosWithScrollOffset();
        UiRect box = list->GetPos();
        return r.top >= box.top && r.bottom <= box.bottom;
      };
      for (int row = 1; row < 12; ++row) {
        headless::KeyPress(f.hwnd, VK_DOWN);
        ASSERT_EQ(list->GetCurSel(), row);
        EXPECT_TRUE(shown(row)) << "Down to row " << row;
      }
      headless::KeyPress(f.hwnd, VK_HOME);
      EXPECT_TRUE(shown(0)) << "Home";
      EXPECT_EQ(list->GetScrollPos().cy, 0);
      headless::KeyPress(f.hwnd, VK_END);
      EXPECT_TRUE(shown(11)) << "End";
      headless::KeyPress(f.hwnd, VK_HOME);
      headless::KeyPress(f.hwnd, VK_UP);
      EXPECT_TRUE(shown(0)) << "Up at the top";
      EXPECT_EQ(Selected(list), list->IsSingleSelect() ? "100000000000" : "111111111111");
    }
  });
}

TEST(SelectionTest, GridOfPlainTilesSelectsByBandAndCtrlA) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* grid = f.Find<ListBox>(L"grid");
    ASSERT_TRUE(grid);
    std::unique_ptr<Events> events(RecordSelects(grid));
    UiRect t0 = grid->GetItemAt(0)->GetPosWithScrollOffset(), t4 = grid->GetItemAt(4)->GetPosWithScrollOffset();
    f.Drag({t0.left + 5, t0.top + 5}, {t4.left + 5, t4.top + 5}, false);
    headless::Flush(f.hwnd);
    headless::SavePng(f.hwnd, kit_test::ShotPath("ui_select_band.png"));
    EXPECT_EQ(headless::GetPixel(f.hwnd, t0.left + 5, t0.top + 20) & 0xFFFFFF, 0x3399FFu) << "the frame's border";
    uint32_t fill = headless::GetPixel(f.hwnd, t0.left + 30, t0.top + 20);
    EXPECT_GT((fill >> 8) & 0xFF, (fill >> 16) & 0xFF) << "the translucent green fill (\"boxselectcolor\")";
    headless::ButtonUp(f.hwnd, t4.left + 5, t4.top + 5);
    EXPECT_EQ(Selected(grid), "110110");
    EXPECT_EQ(*events, (Events{{-1, -1}}));
    headless::Flush(f.hwnd);
    EXPECT_EQ(headless::GetPixel(f.hwnd, t0.left + 5, t0.top + 20) & 0xFFFFFF, 0xDDDDDDu) << "the frame is gone";
    // Ctrl+A takes every tile; the arrow keys need rows and move nothing here.
    grid->SetFocus();
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    EXPECT_EQ(Selected(grid), "111111");
    grid->SelectAll(false);
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_EQ(Selected(grid), "000000");
  });
}

// Tiles that take the mouse take the keyboard focus at a press too (a preview tile's picture), so
// the keys go to the tile, not to the list. Releasing Shift forgets the anchor all the same: the
// next press takes a new one, and a Shift+press ranges from there.
TEST(SelectionTest, ReleasingShiftForgetsTheAnchorWhileATileHasTheFocus) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* grid = f.Find<ListBox>(L"grid");
    ASSERT_TRUE(grid);
    for (int i = 0; i < grid->GetCount(); ++i) grid->GetItemAt(static_cast<size_t>(i))->SetMouseEnabled(true);
    headless::Flush(f.hwnd);
    auto in = [&](int i) {
      UiRect rc = grid->GetItemAt(static_cast<size_t>(i))->GetPosWithScrollOffset();
      return UiPoint(rc.left + 5, rc.top + 5);
    };
    headless::Click(f.hwnd, in(0).x, in(0).y);
    EXPECT_EQ(grid->GetAnchorIndex(), 0);
    ASSERT_EQ(f.form->GetFocus(), grid->GetItemAt(0)) << "the tile took the focus";
    f.Key(VK_SHIFT, true);
    f.Key(VK_SHIFT, false);
    EXPECT_EQ(grid->GetAnchorIndex(), -1);
    headless::Click(f.hwnd, in(4).x, in(4).y);
    EXPECT_EQ(grid->GetAnchorIndex(), 4);
    f.Key(VK_SHIFT, true);
    headless::Click(f.hwnd, in(5).x, in(5).y);
    f.Key(VK_SHIFT, false);
    EXPECT_EQ(Selected(grid), "000011") << "the range runs from the press after the release";
    EXPECT_EQ(grid->GetAnchorIndex(), -1);
  });
}

namespace {

// A row that mirrors its selection in a tick of its own when the list changes it, as the client's
// rows with a tick box do; it records who changed it.
class TickRow : public ListContainerElement {
 public:
  void Select(bool select, bool trigger, bool from_list) override {
    calls.push_back(from_list ? 'L' : 'R');
    if (from_list) ticked = select;
    ListContainerElement::Select(select, trigger, from_list);
  }
  std::string calls;
  bool ticked = false;
};

}  // namespace

TEST(SelectionTest, RowsLearnWhetherTheListOrTheirOwnClickChangedThem) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* list = f.Find<ListBox>(L"list");
    std::vector<TickRow*> rows;
    for (int i = 0; i < 4; ++i) {
      rows.push_back(new TickRow());
      rows.back()->SetFixedHeight(15);
      list->Add(rows.back());
    }
    std::unique_ptr<Events> events(RecordSelects(list));
    Play(f, list, "click:1");
    EXPECT_EQ(rows[1]->calls, "R") << "the row's own click";
    EXPECT_FALSE(rows[1]->ticked);
    EXPECT_EQ(*events, (Events{{1, -1}}));
    Play(f, list, "drag:2:3");
    EXPECT_EQ(Selected(list), "0011");
    EXPECT_EQ(rows[1]->calls, "RL") << "unselected by the band";
    EXPECT_EQ(rows[2]->calls, "L");
    EXPECT_TRUE(rows[2]->ticked && rows[3]->ticked);
    Play(f, list, "ctrlA");
    EXPECT_EQ(rows[0]->calls, "L");
    EXPECT_TRUE(rows[0]->ticked && rows[1]->ticked);
    EXPECT_EQ(rows[3]->calls, "LL") << "select all passes over a selected row as well";
    list->SelectAll(false);
    for (TickRow* r : rows) EXPECT_FALSE(r->ticked);
    EXPECT_EQ(Selected(list), "0000");
  });
}

TEST(SelectionTest, ARowOfANestedListComesIntoViewInEveryScroller) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", L"select.xml");
    HWND h = form->Create(nullptr, L"nested", 0, 0);
    form->ShowWindow();
    // A page (a list) of ten rows and a row holding a list, which holds a row holding a list.
    auto* page = new ListBox();
    page->SetFixedHeight(150);
    page->EnableScrollBar(true);
    for (int i = 0; i < 10; ++i) page->Add(Row(L"page " + std::to_wstring(i), 30));
    auto* outer_row = Row(L"", 130);
    auto* outer = new ListBox();
    outer->SetFixedHeight(120);
    outer_row->Add(outer);
    page->Add(outer_row);
    for (int i = 0; i < 6; ++i) outer->Add(Row(L"outer " + std::to_wstring(i), 30));
    auto* inner_row = Row(L"", 70);
    auto* inner = new ListBox();
    inner->SetFixedHeight(60);
    inner_row->Add(inner);
    outer->Add(inner_row);
    for (int i = 0; i < 10; ++i) inner->Add(Row(L"inner " + std::to_wstring(i), 20));
    auto* root = static_cast<Box*>(form->GetRoot());
    root->AddAt(page, 0);
    headless::Flush(h);
    ASSERT_EQ(page->GetScrollPos().cy, 0);
    ASSERT_TRUE(inner->SelectItem(9, false, true));
    headless::Flush(h);
    UiRect row = inner->GetItemAt(9)->GetPosWithScrollOffset();
    for (ListBox* scroller : {inner, outer, page}) {
      UiRect shown = scroller->GetPosWithScrollOffset();
      EXPECT_GE(row.top, shown.top);
      EXPECT_LE(row.bottom, shown.bottom);
      EXPECT_GT(scroller->GetScrollPos().cy, 0);
    }
    // What the window shows at the row's place is the row.
    headless::MouseMove(h, row.left + 10, (row.top + row.bottom) / 2);
    EXPECT_EQ(form->GetHoverControl(), inner->GetItemAt(9));

    // A virtual list in a row of the page does the same for a data index far down.
    struct Numbers : VirtualListInterface {
      Control* CreateElement() override { return Row(L"", 20); }
      void FillElement(Control* c, int i) override { static_cast<ListContainerElement*>(c)->SetText(std::to_wstring(i)); }
      int GetElementCount() override { return 100; }
    } numbers;
    auto* vrow = Row(L"", 70);
    auto* vlist = new VirtualListBox();
    vlist->SetFixedHeight(60);
    vlist->SetElementHeight(20);
    vrow->Add(vlist);
    page->Add(vrow);
    vlist->SetDataProvider(&numbers);
    page->SetScrollPosY(0);
    headless::Flush(h);
    ASSERT_TRUE(vlist->SelectItem(99, false, true));
    headless::Flush(h);
    ListContainerElement* shown99 = nullptr;
    for (int i = 0; i < vlist->GetCount(); ++i) {
      auto* r = static_cast<ListContainerElement*>(vlist->GetItemAt(i));
      if (r->IsVisible() && r->GetIndex() == 99) shown99 = r;
    }
    ASSERT_TRUE(shown99);
    UiRect vr = shown99->GetPosWithScrollOffset();
    for (ListBox* scroller : {static_cast<ListBox*>(vlist), page}) {
      UiRect shown = scroller->GetPosWithScrollOffset();
      EXPECT_GE(vr.top, shown.top);
      EXPECT_LE(vr.bottom, shown.bottom);
    }
    vlist->SetDataProvider(nullptr);
    form->Destroy();
  });
}

TEST(SelectionTest, TreesFromLayoutFiles) {
  kit_test::RunOnUi([] {
    Form f(L"tree.xml");
    auto* tree = f.Find<TreeView>(L"tree");
    ASSERT_TRUE(tree);
    auto order = [&] {
      std::wstring s;
      for (int i = 0; i < tree->GetCount(); ++i) s += tree->GetItemAt(i)->GetName() + L" ";
      return s;
    };
    EXPECT_EQ(order(), L"g1 g1a g1b g1b1 g2 ");
    auto* g1b1 = f.Find<TreeNode>(L"g1b1");
    auto* g2 = f.Find<TreeNode>(L"g2");
    ASSERT_TRUE(g1b1 && g2);
    EXPECT_EQ(g1b1->GetDepth(), 2);
    EXPECT_EQ(g1b1->GetParentNode(), f.Find<TreeNode>(L"g1b"));
    EXPECT_EQ(g1b1->GetLayout()->GetPadding().left, 24);
    EXPECT_FALSE(g1b1->IsVisible()) << "under a folded node";
    EXPECT_EQ(g2->GetChildNodeCount(), 0) << "a box in a node is the row's content";
    ASSERT_EQ(g2->GetCount(), 1);
    EXPECT_TRUE(f.Find<Label>(L"g2_title"));
    // A row made by code and filled from a row layout whose top is a node takes the layout itself.
    auto* made = new TreeNode();
    ASSERT_TRUE(GlobalManager::FillBoxWithCache(made, W(UI_TEST_DATA) + L"list/group_item.xml"));
    EXPECT_EQ(made->GetFixedHeight(), 30);
    ASSERT_EQ(made->GetCount(), 1);
    EXPECT_EQ(made->GetItemAt(0)->GetType(), L"HBox");
    EXPECT_EQ(made->GetChildNodeCount(), 0);
    g2->AddChildNode(made);
    EXPECT_EQ(tree->GetItemIndex(made), 5);
    EXPECT_EQ(made->GetDepth(), 1);
  });
}


namespace {

// A tile as the preview grid has them: a box that takes the mouse, a picture over all of it that
// takes the mouse too, and a tick box in its corner.
Box* PreviewTile(int i) {
  auto* tile = new Box();
  tile->SetName(L"tile" + std::to_wstring(i));
  tile->SetBkColor(0xFFDDDDDD);
  auto* video = new Control();
  video->SetName(L"video" + std::to_wstring(i));
  video->SetBkColor(0xFF3C4147);
  video->SetMargin(UiRect(4, 4, 4, 4));
  tile->Add(video);
  auto* tick = new CheckBox();
  tick->SetName(L"tick" + std::to_wstring(i));
  tick->SetFloat(true);
  tick->SetFixedWidth(14);
  tick->SetFixedHeight(14);
  tick->SetHorAlignType(kHorAlignRight);
  tick->SetMargin(UiRect(0, 6, 6, 0));
  tick->SetBkColor(0xFFFFFFFF);
  tile->Add(tick);
  return tile;
}

UiPoint Mid(Control* c, int dx = 0, int dy = 0) {
  UiRect rc = c->GetPosWithScrollOffset();
  return UiPoint((rc.left + rc.right) / 2 + dx, (rc.top + rc.bottom) / 2 + dy);
}

}  // namespace

// The preview grid: 2 rows of 3 tiles that take the mouse, with controls inside that take it too.
// A drag that starts on any of them draws the band; one (-1, -1) at its end.
TEST(SelectionTest, BandStartsOnTilesThatTakeTheMouse) {
  kit_test::RunOnUi([] {
    Form f(L"band.xml");
    auto* grid = f.Find<ListBox>(L"tiles");
    ASSERT_TRUE(grid);
    for (int i = 0; i < 6; ++i) grid->Add(PreviewTile(i));
    headless::Flush(f.hwnd);
    auto part = [&](const char* name) { return f.form->FindControl(W(name)); };
    struct Case {
      const char* what;
      const char* from;  // the control pressed
      const char* to;
      bool ctrl;
      const char* before;
      const char* after;
      int events;
    };
    const Case cases[] = {
        {"picture of tile 0 to picture of tile 4", "video0", "video4", false, "000000", "110110", 1},
        {"the tile box's own edge, tile 1 to tile 5", "tile1", "video5", false, "100000", "011011", 1},
        {"a tick box in tile 2 to tile 3: the whole grid", "tick2", "video3", false, "000000", "111111", 1},
        {"Ctrl adds tile 5 alone to tiles 0 and 1", "video5", "video5", true, "110000", "110001", 1},
        {"tile 4 to tile 4 (more than 8 pixels inside one tile)", "video4", "video4", false, "101010", "000010", 1},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      grid->SelectAll(false);
      for (int i = 0; i < 6; ++i) grid->GetItemAt(i)->Selected(c.before[i] == '1', false);
      std::unique_ptr<Events> events(RecordSelects(grid));
      Control* from = part(c.from);
      Control* to = part(c.to);
      ASSERT_TRUE(from && to);
      // A tile's own box shows at its edge (its picture has a margin); a drag inside one tile goes
      // from the upper left of its picture to the lower right.
      const bool tile_edge = std::string(c.from).rfind("tile", 0) == 0;
      const UiRect fr = from->GetPosWithScrollOffset();
      UiPoint a = tile_edge ? UiPoint(fr.left + 2, fr.top + 2) : from == to ? Mid(from, -20, -12) : Mid(from);
      UiPoint b = from == to ? Mid(to, 20, 12) : Mid(to);
      if (c.ctrl) f.Key(VK_CONTROL, true);
      headless::MouseMove(f.hwnd, a.x, a.y);
      ASSERT_EQ(f.form->FindControl(a), from) << "the press lands on the part itself";
      headless::ButtonDown(f.hwnd, a.x, a.y);
      headless::MouseMove(f.hwnd, (a.x + b.x) / 2, (a.y + b.y) / 2);
      headless::MouseMove(f.hwnd, b.x, b.y);
      EXPECT_TRUE(grid->IsBoxSelecting());
      headless::ButtonUp(f.hwnd, b.x, b.y);
      if (c.ctrl) f.Key(VK_CONTROL, false);
      EXPECT_EQ(Selected(grid), c.after);
      EXPECT_EQ(static_cast<int>(events->size()), c.events);
      if (!events->empty()) {
        EXPECT_EQ(events->back(), std::make_pair(-1, -1));
      }
      grid->DetachEvent(kEventSelect);
    }
    // A short press on the tick box is the tick box's click, not a band.
    grid->SelectAll(false);
    auto* tick = static_cast<CheckBox*>(part("tick1"));
    UiPoint t = Mid(tick);
    headless::Click(f.hwnd, t.x, t.y);
    EXPECT_TRUE(tick->IsSelected());
    EXPECT_FALSE(grid->IsBoxSelecting());
  });
}

// A list of rows inside a tile keeps its presses: its band selects its rows, the grid's stay.
TEST(SelectionTest, AListInATileKeepsItsBandFromTheGrid) {
  kit_test::RunOnUi([] {
    Form f(L"band.xml");
    auto* grid = f.Find<ListBox>(L"tiles");
    for (int i = 0; i < 6; ++i) grid->Add(PreviewTile(i));
    auto* inner = new ListBox();
    inner->SetSingleSelect(false);
    inner->SetBoxSelect(true);
    for (int i = 0; i < 3; ++i) inner->Add(Row(L"r" + std::to_wstring(i), 15));
    static_cast<Box*>(grid->GetItemAt(4))->Add(inner);
    headless::Flush(f.hwnd);
    std::unique_ptr<Events> outer_events(RecordSelects(grid));
    f.Drag(Mid(inner->GetItemAt(0), -20), Mid(inner->GetItemAt(2), 20));
    EXPECT_EQ(Selected(inner), "111");
    EXPECT_EQ(Selected(grid), "000000");
    EXPECT_TRUE(outer_events->empty());
  });
}

namespace {

// Rows of a virtual list that show their index as text.
class Numbers : public VirtualListInterface {
 public:
  explicit Numbers(int count) : count_(count) {}
  Control* CreateElement() override { return Row(L"", 20); }
  void FillElement(Control* c, int i) override { static_cast<ListContainerElement*>(c)->SetText(std::to_wstring(i)); }
  int GetElementCount() override { return count_; }

 private:
  int count_;
};

std::string Indexes(const std::vector<int>& v) {
  std::string s;
  for (int i : v) s += (s.empty() ? "" : " ") + std::to_string(i);
  return s;
}

// The rows on screen show the selection of the index they hold.
void ExpectRowsShowSelection(VirtualListBox* list) {
  for (int k = 0; k < list->GetCount(); ++k) {
    auto* row = static_cast<ListContainerElement*>(list->GetItemAt(k));
    if (!row->IsVisible()) continue;
    EXPECT_EQ(row->IsSelected(), list->IsElementSelected(row->GetIndex())) << "row of index " << row->GetIndex();
  }
}

UiPoint IndexPoint(VirtualListBox* list, int index, int dx = 0) {
  UiRect rc = list->GetElementRect(index);
  UiPoint off = list->GetScrollOffsetInScrollBox();
  UiSize s = list->GetScrollPos();
  return UiPoint(rc.left + 20 + dx - off.x - s.cx, (rc.top + rc.bottom) / 2 - off.y - s.cy);
}

}  // namespace

TEST(SelectionTest, VirtualListSelectsAllAndByBandByDataIndex) {
  kit_test::RunOnUi([] {
    Form f(L"band.xml");
    auto* list = f.Find<VirtualListBox>(L"vlist");
    ASSERT_TRUE(list);
    Numbers numbers(60);
    list->SetDataProvider(&numbers);
    headless::Flush(f.hwnd);
    std::unique_ptr<Events> events(RecordSelects(list));

    // Ctrl+A takes every index, also those no row shows; one event with the last index current.
    list->SetFocus();
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    EXPECT_EQ(list->GetSelectedIndexes().size(), 60u);
    EXPECT_EQ(*events, (Events{{-1, 59}}));
    ExpectRowsShowSelection(list);
    list->SelectAll(false);
    EXPECT_TRUE(list->GetSelectedIndexes().empty());
    EXPECT_EQ(list->GetCurSel(), -1);
    ExpectRowsShowSelection(list);
    events->clear();

    // A band over rows 1 to 3; then Ctrl adds 0; a band without Ctrl replaces it.
    f.Drag(IndexPoint(list, 1), IndexPoint(list, 3, 40));
    EXPECT_EQ(Indexes(list->GetSelectedIndexes()), "1 2 3");
    EXPECT_EQ(*events, (Events{{-1, -1}}));
    ExpectRowsShowSelection(list);
    f.Key(VK_CONTROL, true);
    f.Drag(IndexPoint(list, 0), IndexPoint(list, 0, 40));
    f.Key(VK_CONTROL, false);
    EXPECT_EQ(Indexes(list->GetSelectedIndexes()), "0 1 2 3");
    f.Drag(IndexPoint(list, 4), IndexPoint(list, 2, 40));
    EXPECT_EQ(Indexes(list->GetSelectedIndexes()), "2 3 4");

    // Shift+press: from the anchor (the first press since Shift went up) to the press.
    f.Key(VK_SHIFT, false);
    UiPoint p1 = IndexPoint(list, 1);
    headless::Click(f.hwnd, p1.x, p1.y);
    EXPECT_EQ(list->GetAnchorIndex(), 1);
    events->clear();
    f.Key(VK_SHIFT, true);
    UiPoint p3 = IndexPoint(list, 3);
    headless::ButtonDown(f.hwnd, p3.x, p3.y);
    headless::ButtonUp(f.hwnd, p3.x, p3.y);
    f.Key(VK_SHIFT, false);
    EXPECT_EQ(Indexes(list->GetSelectedIndexes()), "1 2 3");
    EXPECT_EQ(*events, (Events{{-1, -1}, {3, 1}})) << "the range, then the row's own click";

    // Dragged below the list: it scrolls every 50 ms, selecting indexes whose rows were never on
    // screen at the press, and stops at the end.
    events->clear();
    UiRect view = list->GetPosWithScrollOffset();
    UiPoint start = IndexPoint(list, 2);
    f.Drag(start, {start.x + 30, view.bottom + 10}, false);
    ASSERT_TRUE(list->IsBoxSelecting());
    kit_test::PumpFor(2500);
    EXPECT_EQ(list->GetScrollPos().cy, list->GetScrollRange().cy) << "it kept scrolling to the end";
    headless::ButtonUp(f.hwnd, start.x + 30, view.bottom + 10);
    std::vector<int> all = list->GetSelectedIndexes();
    ASSERT_EQ(all.size(), 58u);
    EXPECT_EQ(all.front(), 2);
    EXPECT_EQ(all.back(), 59);
    EXPECT_EQ(*events, (Events{{-1, -1}}));
    ExpectRowsShowSelection(list);
    EXPECT_LE(list->GetCount(), 100 / 20 + 2) << "rows for the screen only";

    // Back to single-select: the current index alone.
    list->SetSingleSelect(true);
    EXPECT_EQ(list->GetSelectedIndexes().size(), 1u);
    list->SetDataProvider(nullptr);
  });
}

TEST(SelectionTest, VirtualTileBoxLaysTilesOutAndSelectsThemByBand) {
  kit_test::RunOnUi([] {
    Form f(L"band.xml");
    auto* tiles = f.Find<VirtualTileBox>(L"vtiles");
    ASSERT_TRUE(tiles) << "made by the class table";
    Numbers numbers(30);
    tiles->SetDataProvider(&numbers);
    headless::Flush(f.hwnd);
    UiRect r0 = tiles->GetElementRect(0), r4 = tiles->GetElementRect(4);
    EXPECT_EQ(r4.left - r0.left, 100) << "the second column, 10 pixels apart";
    EXPECT_EQ(r4.top - r0.top, 60) << "the second line";
    EXPECT_EQ(tiles->GetScrollRange().cy, 10 * 60 - 10 - 110);
    EXPECT_LE(tiles->GetCount(), (110 / 60 + 2) * 3) << "tiles for the screen only";
    std::unique_ptr<Events> events(RecordSelects(tiles));
    f.Drag(IndexPoint(tiles, 0), IndexPoint(tiles, 4, 10));
    EXPECT_EQ(Indexes(tiles->GetSelectedIndexes()), "0 1 3 4");
    ExpectRowsShowSelection(tiles);
    EXPECT_EQ(tiles->HitTestItem(UiPoint(r0.left + 95, r0.top + 5)), -1) << "the gap between tiles";
    EXPECT_EQ(tiles->HitTestItem(UiPoint(r4.left + 5, r4.top + 5)), 4);
    tiles->SetFocus();
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    EXPECT_EQ(tiles->GetSelectedIndexes().size(), 30u);
    tiles->SetDataProvider(nullptr);
  });
}

// Content wider and taller than its box: the bars, the wheel (sideways with Shift), bringing a far
// tile into view, the bar's track, and the band scrolling both ways at once past a corner.
TEST(SelectionTest, BoxesScrollSidewaysAndTheBandScrollsBothWays) {
  kit_test::RunOnUi([] {
    Form f(L"band.xml");
    auto* wide = f.Find<ListBox>(L"wide");
    ASSERT_TRUE(wide);
    for (int i = 0; i < 24; ++i) {
      auto* tile = new Control();
      tile->SetBkColor(0xFFDDDDDD);
      wide->Add(tile);
    }
    headless::Flush(f.hwnd);
    // Six columns of 60 + 10 in a 200-pixel box; four lines of 40 + 10 over 100 pixels.
    const int bar = 8;
    EXPECT_EQ(wide->GetScrollRange(), UiSize(410 - (200 - bar), 190 - (100 - bar)));
    ASSERT_TRUE(wide->GetHorizontalScrollBar() && wide->GetHorizontalScrollBar()->IsVisible());
    ASSERT_TRUE(wide->GetVerticalScrollBar()->IsVisible());
    UiPoint in = Mid(wide);
    headless::Wheel(f.hwnd, in.x, in.y, -WHEEL_DELTA);
    EXPECT_EQ(wide->GetScrollPos(), UiSize(0, 30)) << "the plain wheel: down";
    f.Key(VK_SHIFT, true);
    headless::Wheel(f.hwnd, in.x, in.y, -WHEEL_DELTA);
    f.Key(VK_SHIFT, false);
    EXPECT_EQ(wide->GetScrollPos(), UiSize(30, 30)) << "with Shift: sideways";
    wide->EnsureVisible(wide->GetItemAt(23)->GetPos());
    EXPECT_EQ(wide->GetScrollPos(), wide->GetScrollRange()) << "the last tile, bottom right";
    wide->EnsureVisible(wide->GetItemAt(0)->GetPos());
    EXPECT_EQ(wide->GetScrollPos(), UiSize(0, 0));
    headless::Flush(f.hwnd);
    UiRect track = wide->GetHorizontalScrollBar()->GetPos();
    headless::Click(f.hwnd, track.right - 3, (track.top + track.bottom) / 2);
    EXPECT_GT(wide->GetScrollPos().cx, 0) << "a press on the track right of the thumb";
    EXPECT_EQ(wide->GetScrollPos().cy, 0);
    wide->SetScrollPos(UiSize(0, 0));
    headless::Flush(f.hwnd);

    // The band past the bottom right corner: one step on each axis at once, then every 50 ms.
    std::unique_ptr<Events> events(RecordSelects(wide));
    UiRect box = wide->GetPosWithScrollOffset();
    UiPoint a = Mid(wide->GetItemAt(0));
    f.Drag(a, {box.right + 10, box.bottom + 10}, false);
    ASSERT_TRUE(wide->IsBoxSelecting());
    EXPECT_EQ(wide->GetScrollPos(), UiSize(wide->GetHorizontalScrollStep(), wide->GetScrollStep()));
    kit_test::PumpFor(800);
    EXPECT_EQ(wide->GetScrollPos(), wide->GetScrollRange());
    headless::ButtonUp(f.hwnd, box.right + 10, box.bottom + 10);
    EXPECT_EQ(Selected(wide), std::string(24, '1'));
    EXPECT_EQ(*events, (Events{{-1, -1}}));
    // And back past the top left corner, Ctrl not held: the band from the far corner.
    headless::Flush(f.hwnd);
    UiPoint z = Mid(wide->GetItemAt(23));
    f.Drag(z, {box.left - 10, box.top - 10}, false);
    kit_test::PumpFor(800);
    EXPECT_EQ(wide->GetScrollPos(), UiSize(0, 0));
    headless::ButtonUp(f.hwnd, box.left - 10, box.top - 10);
    EXPECT_EQ(Selected(wide), std::string(24, '1'));

    // A box that only scrolls sideways takes the plain wheel sideways.
    auto* strip = f.Find<ListBox>(L"strip");
    for (int i = 0; i < 8; ++i) {
      auto* c = new Control();
      c->SetFixedWidth(50);
      strip->Add(c);
    }
    headless::Flush(f.hwnd);
    EXPECT_EQ(strip->GetScrollRange().cy, 0);
    EXPECT_GT(strip->GetScrollRange().cx, 0);
    UiPoint s = Mid(strip);
    headless::Wheel(f.hwnd, s.x, s.y, -2 * WHEEL_DELTA);
    EXPECT_EQ(strip->GetScrollPos().cx, 60);
  });
}

// A sideways wheel (a tilted wheel, buttons 6 and 7, a touchpad) scrolls the box under the pointer
// sideways, in notches or in a touchpad's small steps, and leaves its up-and-down place alone; a
// box at its end, or one that cannot move sideways, hands the turn to the box around it.
TEST(SelectionTest, ASidewaysWheelScrollsTheBoxUnderThePointerSideways) {
  kit_test::RunOnUi([] {
    Form f(L"band.xml");
    auto* wide = f.Find<ListBox>(L"wide");
    auto* strip = f.Find<ListBox>(L"strip");
    ASSERT_TRUE(wide && strip);
    for (int i = 0; i < 24; ++i) wide->Add(new Control());
    headless::Flush(f.hwnd);
    const UiSize range = wide->GetScrollRange();
    ASSERT_GT(range.cx, 60);
    wide->SetScrollPos(UiSize(0, 30));
    UiPoint in = Mid(wide);
    struct Step {
      int delta;
      int expect_x;
    };
    const int unit = wide->GetHorizontalScrollStep();
    const Step steps[] = {{WHEEL_DELTA, unit},         // a notch right
                          {WHEEL_DELTA / 4, unit + unit / 4},  // a touchpad's quarter notch
                          {-WHEEL_DELTA, unit / 4},    // a notch left
                          {-WHEEL_DELTA, 0},           // stops at the start
                          {100 * WHEEL_DELTA, range.cx}};  // and at the end
    for (const Step& st : steps) {
      headless::SidewaysWheel(f.hwnd, in.x, in.y, st.delta);
      EXPECT_EQ(wide->GetScrollPos(), UiSize(st.expect_x, 30)) << "delta " << st.delta;
    }
    // A vertical-only list takes nothing sideways; the plain wheel still goes up and down.
    headless::Wheel(f.hwnd, in.x, in.y, WHEEL_DELTA);
    EXPECT_EQ(wide->GetScrollPos(), UiSize(range.cx, 0));
    for (int i = 0; i < 8; ++i) {
      auto* c = new Control();
      c->SetFixedWidth(50);
      strip->Add(c);
    }
    headless::Flush(f.hwnd);
    UiPoint s = Mid(strip);
    headless::SidewaysWheel(f.hwnd, s.x, s.y, 2 * WHEEL_DELTA);
    EXPECT_EQ(strip->GetScrollPos().cx, 2 * strip->GetHorizontalScrollStep());
    EXPECT_EQ(wide->GetScrollPos(), UiSize(range.cx, 0)) << "only the box under the pointer";
  });
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv());
  return RUN_ALL_TESTS();
}
