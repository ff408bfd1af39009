// The lists' selection model: single and multi-select, Ctrl+A, the rubber band (the 8-pixel
// threshold, touched rows, Ctrl adding, the Shift range from the anchor, releasing Shift, a press on
// no row, a band of no height, auto-scroll while the pointer is below the list), tree rows kept by
// their parent, a grid of plain tiles; nested lists bringing a row into view in every scroller
// around it; trees built from layout files; rows told whether the list or their own click changed them.

#include <gtest/gtest.h>

#include <sstream>

#include "kit_test_util.h"
#include "ui/builder.h"
#include "ui/headless.h"
#include "ui/label.h"
#include "ui/list_box.h"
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
       {{2, 5}, {-1, -1}}, 2},
      {"releasing Shift forgets the anchor", "000000", "click:1 shift+ shift- shift+ click:3", "010100",
       {{1, -1}, {3, 1}}, 3},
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

TEST(SelectionTest, GridOfPlainTilesSelectsByBandAndCtrlA) {
  kit_test::RunOnUi([] {
    Form f(L"select.xml");
    auto* grid = f.Find<ListBox>(L"grid");
    ASSERT_TRUE(grid);
    std::unique_ptr<Events> events(RecordSelects(grid));
    UiRect t0 = grid->GetItemAt(0)->GetPosWithScrollOffset(), t4 = grid->GetItemAt(4)->GetPosWithScrollOffset();
    f.Drag({t0.left + 5, t0.top + 5}, {t4.left + 5, t4.top + 5}, false);
    headless::Flush(f.hwnd);
    headless::SavePng(f.hwnd, "ui_select_band.png");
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

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv());
  return RUN_ALL_TESTS();
}
