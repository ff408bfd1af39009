// Lists: rows that keep their indexes (event 52) through insertions, removals and moves, the
// current row following its row, keys and clicks, scrolling a row into view; a virtual list of
// 10,000 rows that keeps only the rows on screen; a tree that folds and unfolds; the combo's
// drop-down; rows laid out as tiles.

#include <gtest/gtest.h>

#include <map>

#include "kit_test_util.h"
#include "ui/combo.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tree_view.h"

using namespace ui;
using kit_test::W;

namespace {

struct ListForm {
  kit_test::TestForm* form = nullptr;
  HWND hwnd = nullptr;
  ListForm() {
    form = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", L"list.xml");
    hwnd = form->Create(nullptr, L"list", 0, 0);
    form->ShowWindow();
    headless::Flush(hwnd);
  }
  ~ListForm() {
    if (IsWindow(hwnd)) form->Destroy();
  }
  template <class T>
  T* Find(const std::wstring& name) {
    return dynamic_cast<T*>(form->FindControl(name));
  }
  void ClickOn(Control* c) {
    headless::Flush(hwnd);
    UiRect rc = c->GetPosWithScrollOffset();
    headless::Click(hwnd, (rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2);
  }
};

ListContainerElement* Row(const std::wstring& text, int height = 20) {
  auto* row = new ListContainerElement();
  row->SetText(text);
  row->SetFixedHeight(height);
  return row;
}

void WithForm(const std::function<void(ListForm&)>& body) {
  kit_test::RunOnUi([&] {
    ListForm f;
    body(f);
  });
}

}  // namespace

TEST(ListBoxTest, RowsKeepTheirIndexesAndTheCurrentRowFollows) {
  WithForm([](ListForm& f) {
    auto* list = f.Find<ListBox>(L"list");
    ASSERT_TRUE(list);
    std::map<std::wstring, std::vector<std::pair<int, int>>> moves;  // row -> (new, old) of event 52
    auto add = [&](const std::wstring& text, int at) {
      ListContainerElement* r = Row(text);
      r->AttachEvent(kEventItemIndexChanged, [&moves, text](EventArgs* e) {
        moves[text].push_back({static_cast<int>(e->wParam), static_cast<int>(e->lParam)});
        return true;
      });
      EXPECT_TRUE(at < 0 ? list->Add(r) : list->AddAt(r, at));
      return r;
    };
    auto* a = add(L"a", -1);
    auto* b = add(L"b", -1);
    auto* c = add(L"c", -1);
    EXPECT_TRUE(list->SelectItem(1, false, false));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_TRUE(b->IsSelected());
    moves.clear();
    // An insertion before the current row: later rows are renumbered and the current index follows.
    auto* z = add(L"z", 0);
    EXPECT_EQ(z->GetIndex(), 0);
    EXPECT_EQ(a->GetIndex(), 1);
    EXPECT_EQ(c->GetIndex(), 3);
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(moves[L"b"], (std::vector<std::pair<int, int>>{{2, 1}}));
    // A move: c to the top.
    moves.clear();
    EXPECT_TRUE(list->SetItemIndex(c, 0));
    EXPECT_EQ(c->GetIndex(), 0);
    EXPECT_EQ(z->GetIndex(), 1);
    EXPECT_EQ(b->GetIndex(), 3);
    EXPECT_EQ(list->GetCurSel(), 3);
    EXPECT_EQ(moves[L"c"], (std::vector<std::pair<int, int>>{{0, 3}}));
    EXPECT_EQ(moves.count(L"b"), 1u);
    // Removing a row before the current one.
    EXPECT_TRUE(list->RemoveAt(0));
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(b->GetIndex(), 2);
    // Removing the current row selects the nearest row at its place, searching backwards.
    std::vector<std::pair<int, int>> selects;
    list->AttachSelect([&](EventArgs* e) {
      selects.push_back({static_cast<int>(e->wParam), static_cast<int>(e->lParam)});
      return true;
    });
    EXPECT_TRUE(list->RemoveAt(2));
    EXPECT_EQ(list->GetCurSel(), 1);
    EXPECT_TRUE(a->IsSelected());
    EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{1, -1}}));
    // Without select-next-on-remove there is no current row afterwards.
    list->SetSelectNextOnRemove(false);
    EXPECT_TRUE(list->RemoveAt(1));
    EXPECT_EQ(list->GetCurSel(), -1);
    list->RemoveAll();
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(list->SelectItem(0));
  });
}

TEST(ListBoxTest, KeysClicksAndScrollingIntoView) {
  WithForm([](ListForm& f) {
    auto* list = f.Find<ListBox>(L"list");
    for (int i = 0; i < 12; ++i) list->Add(Row(L"row " + std::to_wstring(i)));
    list->GetItemAt(3)->SetEnabled(false);
    list->GetItemAt(4)->SetVisible(false);
    headless::Flush(f.hwnd);
    std::vector<std::pair<int, int>> selects;
    list->AttachSelect([&](EventArgs* e) {
      selects.push_back({static_cast<int>(e->wParam), static_cast<int>(e->lParam)});
      return true;
    });
    f.ClickOn(list->GetItemAt(2));
    EXPECT_EQ(list->GetCurSel(), 2);
    EXPECT_EQ(selects.back(), std::make_pair(2, -1));
    // Down skips the disabled and the hidden row; the row takes the focus and passes keys on.
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_EQ(list->GetCurSel(), 5);
    EXPECT_FALSE(list->GetItemAt(2)->IsSelected());
    EXPECT_EQ(f.form->GetFocus(), list->GetItemAt(5));
    headless::KeyPress(f.hwnd, VK_UP);
    EXPECT_EQ(list->GetCurSel(), 2);
    // End scrolls the last row into view.
    EXPECT_EQ(list->GetScrollPos().cy, 0);
    headless::KeyPress(f.hwnd, VK_END);
    EXPECT_EQ(list->GetCurSel(), 11);
    headless::Flush(f.hwnd);
    UiRect last = list->GetItemAt(11)->GetPosWithScrollOffset();
    UiRect view = list->GetPos();
    EXPECT_GT(list->GetScrollPos().cy, 0);
    EXPECT_LE(last.bottom, view.bottom);
    EXPECT_GE(last.top, view.top);
    headless::KeyPress(f.hwnd, VK_HOME);
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(list->GetScrollPos().cy, 0);
    // Ctrl+A selects nothing more in a single-select list.
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    int selected = 0;
    for (int i = 0; i < list->GetCount(); ++i) selected += list->GetItemAt(i)->IsSelected();
    EXPECT_EQ(selected, 1);
    // Multi-select: Down adds the next row; Ctrl+A selects every visible, enabled row.
    list->SetSingleSelect(false);
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_TRUE(list->GetItemAt(0)->IsSelected());
    EXPECT_TRUE(list->GetItemAt(1)->IsSelected());
    headless::KeyChord(f.hwnd, VK_CONTROL, 'A');
    selected = 0;
    for (int i = 0; i < list->GetCount(); ++i) selected += list->GetItemAt(i)->IsSelected();
    EXPECT_EQ(selected, 10);
    EXPECT_EQ(selects.back(), std::make_pair(-1, 11));
  });
}

namespace {

class NumberProvider : public VirtualListInterface {
 public:
  explicit NumberProvider(int count) : count_(count) {}
  Control* CreateElement() override {
    ++created;
    return Row(L"");
  }
  void FillElement(Control* control, int index) override {
    ++fills;
    static_cast<ListContainerElement*>(control)->SetText(L"item " + std::to_wstring(index));
  }
  int GetElementCount() override { return count_; }
  int count_;
  int created = 0;
  int fills = 0;
};

std::wstring TextAt(ListBox* list, HWND hwnd, int y) {
  headless::Flush(hwnd);
  for (int i = 0; i < list->GetCount(); ++i) {
    auto* row = static_cast<ListContainerElement*>(list->GetItemAt(i));
    UiRect rc = row->GetPosWithScrollOffset();
    if (row->IsVisible() && rc.top <= y && y < rc.bottom) return row->GetText();
  }
  return L"";
}

}  // namespace

TEST(ListBoxTest, VirtualListOfTenThousandRowsKeepsOnlyTheRowsOnScreen) {
  WithForm([](ListForm& f) {
    auto* vlist = f.Find<VirtualListBox>(L"vlist");
    ASSERT_TRUE(vlist);
    NumberProvider provider(10000);
    vlist->SetDataProvider(&provider);
    headless::Flush(f.hwnd);
    UiRect rc = vlist->GetPos();
    EXPECT_LE(vlist->GetCount(), 150 / 20 + 2) << "rows exist for the screen only";
    EXPECT_EQ(vlist->GetCount(), provider.created);
    EXPECT_EQ(TextAt(vlist, f.hwnd, rc.top + 5), L"item 0");
    // A scroll step refills only the rows on screen.
    int fills = provider.fills;
    headless::Wheel(f.hwnd, rc.left + 10, rc.top + 10, -WHEEL_DELTA);
    headless::Flush(f.hwnd);
    EXPECT_GT(vlist->GetScrollPos().cy, 0);
    EXPECT_LE(provider.fills - fills, vlist->GetCount());
    // The far end: the last row shows at the bottom.
    vlist->SetScrollPosY(1000000);
    headless::Flush(f.hwnd);
    EXPECT_EQ(vlist->GetScrollPos().cy, 10000 * 20 - rc.GetHeight());
    EXPECT_EQ(TextAt(vlist, f.hwnd, rc.bottom - 5), L"item 9999");
    EXPECT_EQ(provider.created, vlist->GetCount()) << "rows are reused, never made again";
    // A click selects by data index; Home goes back to the top and selects row 0.
    std::vector<int> selects;
    vlist->AttachSelect([&](EventArgs* e) { selects.push_back(static_cast<int>(e->wParam)); return true; });
    headless::Click(f.hwnd, rc.left + 10, rc.bottom - 5);
    EXPECT_EQ(vlist->GetCurSel(), 9999);
    headless::KeyPress(f.hwnd, VK_HOME);
    EXPECT_EQ(vlist->GetCurSel(), 0);
    EXPECT_EQ(vlist->GetScrollPos().cy, 0);
    EXPECT_EQ(selects, (std::vector<int>{9999, 0}));
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_EQ(vlist->GetCurSel(), 1);
    // The selected look follows the data, not the reused row.
    headless::Flush(f.hwnd);
    int shown_selected = 0;
    for (int i = 0; i < vlist->GetCount(); ++i) {
      auto* row = static_cast<ListContainerElement*>(vlist->GetItemAt(i));
      if (row->IsSelected()) {
        ++shown_selected;
        EXPECT_EQ(row->GetText(), L"item 1");
      }
    }
    EXPECT_EQ(shown_selected, 1);
    // A shorter list after a refresh.
    provider.count_ = 3;
    vlist->Refresh();
    headless::Flush(f.hwnd);
    EXPECT_EQ(vlist->GetScrollPos().cy, 0);
    EXPECT_EQ(TextAt(vlist, f.hwnd, rc.top + 45), L"item 2");
    EXPECT_EQ(TextAt(vlist, f.hwnd, rc.top + 65), L"");
    vlist->SetDataProvider(nullptr);
  });
}

TEST(ListBoxTest, TreeFoldsUnfoldsAndSelectsChildren) {
  WithForm([](ListForm& f) {
    auto* tree = f.Find<TreeView>(L"tree");
    ASSERT_TRUE(tree);
    auto node = [](const std::wstring& text) {
      auto* n = new TreeNode();
      n->SetText(text);
      n->SetFixedHeight(20);
      return n;
    };
    TreeNode* g1 = node(L"g1");
    TreeNode* g2 = node(L"g2");
    tree->GetRootNode()->AddChildNode(g1);
    tree->GetRootNode()->AddChildNode(g2);
    TreeNode* p1 = node(L"p1");
    TreeNode* p2 = node(L"p2");
    g1->AddChildNode(p1);
    g1->AddChildNode(p2);
    // A subtree built apart joins with its children.
    TreeNode* g3 = node(L"g3");
    TreeNode* p3 = node(L"p3");
    g3->AddChildNode(p3);
    g2->AddChildNode(g3);
    auto order = [&] {
      std::wstring s;
      for (int i = 0; i < tree->GetCount(); ++i) s += static_cast<TreeNode*>(tree->GetItemAt(i))->GetText() + L" ";
      return s;
    };
    EXPECT_EQ(order(), L"g1 p1 p2 g2 g3 p3 ");
    EXPECT_EQ(p3->GetDepth(), 2);
    EXPECT_EQ(p3->GetLayout()->GetPadding().left, 32);
    EXPECT_EQ(g1->GetDescendantNodeCount(), 2);
    // Folding hides the descendants; unfolding shows them, except under a folded node.
    g3->SetExpand(false);
    g2->SetExpand(false);
    EXPECT_FALSE(g3->IsVisible());
    EXPECT_FALSE(p3->IsVisible());
    g2->SetExpand(true);
    EXPECT_TRUE(g3->IsVisible());
    EXPECT_FALSE(p3->IsVisible());
    // A double click folds.
    f.ClickOn(g1);
    headless::Flush(f.hwnd);
    UiRect r = g1->GetPosWithScrollOffset();
    headless::DoubleClick(f.hwnd, r.left + 40, r.top + 5);
    EXPECT_FALSE(g1->IsExpand());
    EXPECT_FALSE(p1->IsVisible());
    g1->SetExpand(true);
    // Children are selected like rows; keys skip folded ones.
    f.ClickOn(p2);
    EXPECT_EQ(tree->GetCurSel(), 2);
    EXPECT_TRUE(p2->IsSelected());
    headless::KeyPress(f.hwnd, VK_DOWN);
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_EQ(tree->GetCurSel(), 4) << "g3; p3 under the folded g3 is skipped after";
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_EQ(tree->GetCurSel(), 4);
    // Removing a node removes its subtree.
    EXPECT_TRUE(tree->GetRootNode()->RemoveChildNode(g2));
    EXPECT_EQ(order(), L"g1 p1 p2 ");
    EXPECT_EQ(tree->GetRootNode()->GetChildNodeCount(), 1);
  });
}

// Removing every child of a node takes their rows out of the list in one step (it was one row at a
// time, each looked up and every later row renumbered: quadratic, and a current row among them
// hopped from row to row, raising a select event at each). The tree under each case:
//   g1 (p1 p2)  g2 (g3 (p3 p4) p5)  g4 (p6)
TEST(ListBoxTest, RemovingAllChildrenKeepsTheTreeSelectionAndFolds) {
  struct Case {
    const char* what;
    std::wstring parent;      // whose children go ("" the root)
    std::wstring current;     // the current row before ("" none)
    bool fold;                // the parent folded before
    int foreign_at;           // a plain list row placed at this list index before (-1 none)
    std::wstring after;       // the rows after
    std::wstring current_after;
    int select_events;        // the list's select events during the removal
    std::wstring added_after; // the rows once a node is added to the parent again
  };
  const Case cases[] = {
      {"the whole tree", L"", L"", false, -1, L"", L"", 0, L"n "},
      {"the whole tree with a current row", L"", L"p5", false, -1, L"", L"", 0, L"n "},
      {"a nested node, current row inside: the row taking its place", L"g3", L"p4", false, -1,
       L"g1 p1 p2 g2 g3 p5 g4 p6 ", L"p5", 1, L"g1 p1 p2 g2 g3 n p5 g4 p6 "},
      {"a subtree, current row inside: the next group", L"g2", L"p3", false, -1,
       L"g1 p1 p2 g2 g4 p6 ", L"g4", 1, L"g1 p1 p2 g2 n g4 p6 "},
      {"current row after the range keeps its row", L"g2", L"p6", false, -1, L"g1 p1 p2 g2 g4 p6 ", L"p6",
       0, L"g1 p1 p2 g2 n g4 p6 "},
      {"current row before the range stays", L"g2", L"p1", false, -1, L"g1 p1 p2 g2 g4 p6 ", L"p1", 0,
       L"g1 p1 p2 g2 n g4 p6 "},
      {"last node, current row inside: back to its parent", L"g4", L"p6", false, -1,
       L"g1 p1 p2 g2 g3 p3 p4 p5 g4 ", L"g4", 1, L"g1 p1 p2 g2 g3 p3 p4 p5 g4 n "},
      {"a folded node stays folded: the new child is hidden", L"g3", L"", true, -1,
       L"g1 p1 p2 g2 g3 p5 g4 p6 ", L"", 0, L"g1 p1 p2 g2 g3 n p5 g4 p6 "},
      {"a plain row moved between the rows stays", L"g2", L"", false, 6, L"g1 p1 p2 g2 x g4 p6 ", L"", 0,
       L"g1 p1 p2 g2 n x g4 p6 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WithForm([&c](ListForm& f) {
      auto* tree = f.Find<TreeView>(L"tree");
      ASSERT_TRUE(tree);
      std::map<std::wstring, TreeNode*> nodes;
      std::map<std::wstring, std::vector<std::pair<int, int>>> moves;  // row -> (new, old) of event 52
      auto node = [&](const std::wstring& text, TreeNode* parent) {
        auto* n = new TreeNode();
        n->SetText(text);
        n->SetFixedHeight(10);
        n->AttachEvent(kEventItemIndexChanged, [&moves, text](EventArgs* e) {
          moves[text].push_back({static_cast<int>(e->wParam), static_cast<int>(e->lParam)});
          return true;
        });
        EXPECT_TRUE(parent->AddChildNode(n));
        nodes[text] = n;
        return n;
      };
      TreeNode* root = tree->GetRootNode();
      TreeNode* g1 = node(L"g1", root);
      node(L"p1", g1);
      node(L"p2", g1);
      TreeNode* g2 = node(L"g2", root);
      TreeNode* g3 = node(L"g3", g2);
      node(L"p3", g3);
      node(L"p4", g3);
      node(L"p5", g2);
      node(L"p6", node(L"g4", root));
      if (c.foreign_at >= 0) {
        ASSERT_TRUE(tree->ListBox::AddAt(Row(L"x", 10), static_cast<size_t>(c.foreign_at)));
      }
      TreeNode* parent = c.parent.empty() ? root : nodes.at(c.parent);
      if (c.fold) parent->SetExpand(false);
      if (!c.current.empty()) {
        ASSERT_TRUE(tree->SelectItem(nodes.at(c.current)->GetIndex(), false, false));
      }
      auto text_at = [&](int i) {
        auto* row = dynamic_cast<ListContainerElement*>(tree->GetItemAt(static_cast<size_t>(i)));
        return row ? row->GetText() : std::wstring(L"?");
      };
      auto order = [&] {
        std::wstring s;
        for (int i = 0; i < tree->GetCount(); ++i) s += text_at(i) + L" ";
        return s;
      };
      // Which rows stay (for the index events below) and where they were.
      std::map<std::wstring, int> before;
      for (int i = 0; i < tree->GetCount(); ++i) before[text_at(i)] = i;
      int selects = 0;
      tree->AttachSelect([&](EventArgs*) {
        ++selects;
        return true;
      });
      moves.clear();

      parent->RemoveAllChildNode();
      headless::Flush(f.hwnd);

      EXPECT_EQ(order(), c.after);
      EXPECT_EQ(parent->GetChildNodeCount(), 0);
      EXPECT_EQ(parent->IsExpand(), !c.fold);
      EXPECT_EQ(selects, c.select_events);
      EXPECT_EQ(tree->GetCurSel() < 0 ? std::wstring() : text_at(tree->GetCurSel()), c.current_after);
      for (int i = 0; i < tree->GetCount(); ++i) {
        auto* row = dynamic_cast<ListContainerElement*>(tree->GetItemAt(static_cast<size_t>(i)));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->GetIndex(), i) << "row " << i;
        EXPECT_EQ(row->IsSelected(), i == tree->GetCurSel()) << "row " << i;
        // A row that moved up was told once, with its old and new index (rows that do not lie
        // together leave one by one).
        const std::wstring text = row->GetText();
        const int was = before.at(text);
        if (c.foreign_at >= 0) continue;
        if (was == i) {
          EXPECT_TRUE(moves[text].empty()) << i;
        } else {
          EXPECT_EQ(moves[text], (std::vector<std::pair<int, int>>{{i, was}})) << i;
        }
      }

      // The node takes children again: placed after it, shown as its fold says, rows numbered.
      auto* n = new TreeNode();
      n->SetText(L"n");
      n->SetFixedHeight(10);
      ASSERT_TRUE(parent->AddChildNode(n));
      EXPECT_EQ(order(), c.added_after);
      EXPECT_EQ(n->GetDepth(), parent->GetDepth() + 1);
      EXPECT_EQ(n->IsVisible(), !c.fold);
      for (int i = 0; i < tree->GetCount(); ++i)
        EXPECT_EQ(dynamic_cast<ListContainerElement*>(tree->GetItemAt(static_cast<size_t>(i)))->GetIndex(), i);
      if (!c.fold) {
        ASSERT_TRUE(tree->SelectItem(n->GetIndex(), false, false));
        EXPECT_TRUE(n->IsSelected());
      }
    });
  }
}

TEST(ListBoxTest, ComboDropDownChoosesAndClosesOnAPressElsewhere) {
  WithForm([](ListForm& f) {
    auto* combo = f.Find<Combo>(L"combo");
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->GetEntryCount(), 3);
    EXPECT_EQ(combo->GetText(), L"");
    EXPECT_TRUE(combo->SelectItem(0));
    EXPECT_EQ(combo->GetText(), L"时");
    std::vector<std::pair<int, int>> selects;
    combo->AttachSelect([&](EventArgs* e) {
      selects.push_back({static_cast<int>(e->wParam), static_cast<int>(e->lParam)});
      return true;
    });
    EXPECT_TRUE(selects.empty()) << "a choice from code raises nothing";
    f.ClickOn(combo);
    ASSERT_TRUE(combo->IsDropBoxShown());
    // The drop-down lies under the combo, as wide, as tall as its three entries.
    HWND drop = nullptr;
    for (Control* c = combo->GetListBox(); c && !drop; c = nullptr) drop = c->GetWindow()->GetHWND();
    ASSERT_TRUE(drop);
    Window* dw = combo->GetListBox()->GetWindow();
    UiRect cr = combo->GetPos();
    UiRect fr = f.form->GetPos();
    EXPECT_EQ(dw->GetPos().left, fr.left + cr.left);
    EXPECT_EQ(dw->GetPos().top, fr.top + cr.bottom);
    EXPECT_EQ(dw->GetPos().GetWidth(), cr.GetWidth());
    EXPECT_EQ(dw->GetPos().GetHeight(), 62);
    headless::Flush(drop);
    UiRect second = combo->GetEntryAt(1)->GetPos();
    headless::Click(drop, second.left + 5, second.top + 5);
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->GetText(), L"分");
    EXPECT_EQ(selects, (std::vector<std::pair<int, int>>{{1, 0}}));
    kit_test::Pump();
    EXPECT_FALSE(combo->IsDropBoxShown());
    EXPECT_FALSE(IsWindow(drop));
    // Opened again, a press in the form outside it closes it with no choice.
    f.ClickOn(combo);
    ASSERT_TRUE(combo->IsDropBoxShown());
    HWND drop2 = combo->GetListBox()->GetWindow()->GetHWND();
    headless::Click(f.hwnd, 250, 400);
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(drop2));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(selects.size(), 1u);
    // Escape closes it too; the arrow keys choose without opening it.
    f.ClickOn(combo);
    HWND drop3 = combo->GetListBox()->GetWindow()->GetHWND();
    headless::KeyPress(drop3, VK_ESCAPE);
    kit_test::Pump();
    EXPECT_FALSE(IsWindow(drop3));
    f.form->SetFocus(combo);
    headless::KeyPress(f.hwnd, VK_DOWN);
    EXPECT_EQ(combo->GetText(), L"秒");
    EXPECT_EQ(selects.back(), std::make_pair(2, 1));
  });
}

TEST(ListBoxTest, TileListPlacesRowsInColumns) {
  WithForm([](ListForm& f) {
    auto* tiles = f.Find<TileListBox>(L"tiles");
    ASSERT_TRUE(tiles);
    for (int i = 0; i < 5; ++i) tiles->Add(Row(L"t" + std::to_wstring(i)));
    headless::Flush(f.hwnd);
    UiRect t0 = tiles->GetItemAt(0)->GetPos(), t2 = tiles->GetItemAt(2)->GetPos(), t3 = tiles->GetItemAt(3)->GetPos();
    EXPECT_EQ(t0.GetWidth(), 50);
    EXPECT_EQ(t2.top, t0.top);
    EXPECT_GT(t2.left, t0.left);
    EXPECT_EQ(t3.left, t0.left);
    EXPECT_EQ(t3.top, t0.bottom);
    f.ClickOn(tiles->GetItemAt(4));
    EXPECT_EQ(tiles->GetCurSel(), 4);
  });
}

TEST(ListBoxTest, EntriesCarryATextAndADataText) {
  WithForm([](ListForm& f) {
    auto* combo = f.Find<Combo>(L"combo");
    ASSERT_TRUE(combo);
    combo->RemoveAll();
    EXPECT_EQ(combo->AddTextItem(L"Mate 60", L"ALN-AL00"), 0);
    EXPECT_EQ(combo->AddTextItem(L"P60", L"LNA-AL00"), 1);
    EXPECT_EQ(combo->AddTextItem(L"P60", L"second P60"), 2) << "a repeated text is its own entry";
    EXPECT_EQ(combo->GetSelectedData(), L"") << "nothing chosen yet";
    ASSERT_TRUE(combo->SelectItem(1));
    EXPECT_EQ(combo->GetText(), L"P60");
    EXPECT_EQ(combo->GetSelectedData(), L"LNA-AL00");
    EXPECT_EQ(combo->FindItemText(L"P60"), 1) << "the first entry with the text";
    EXPECT_EQ(combo->FindItemText(L"p60"), -1) << "exact text only";
    EXPECT_EQ(combo->GetItemData(2), L"second P60");
    EXPECT_EQ(combo->GetItemText(7), L"");
    EXPECT_EQ(combo->GetItemData(-1), L"");
    // Entries take the theme's "listitem" class when it has one.
    EXPECT_EQ(combo->GetEntryAt(0)->GetFixedHeight(), 30);
    // Chosen in the open list, the data text follows the choice.
    f.ClickOn(combo);
    ASSERT_TRUE(combo->IsDropBoxShown());
    HWND drop = combo->GetListBox()->GetWindow()->GetHWND();
    headless::Flush(drop);
    UiRect first = combo->GetEntryAt(0)->GetPos();
    headless::Click(drop, first.left + 5, first.top + 5);
    EXPECT_EQ(combo->GetSelectedData(), L"ALN-AL00");
  });
}

// A suggestion list floats under an edit that lies over a combo: it shows above the controls laid
// out beneath it, a press on it reaches its row (not the button under it), and the row is chosen
// although the edit lost the focus on that press.
TEST(ListBoxTest, AFloatingSuggestionListUnderAnEditTakesTheClick) {
  kit_test::RunOnUi([] {
    auto* form = new kit_test::TestForm(W(UI_TEST_DATA) + L"list/", L"suggest.xml");
    HWND hwnd = form->Create(nullptr, L"suggest", 0, 0);
    form->ShowWindow();
    headless::Flush(hwnd);
    auto* edit = dynamic_cast<RichEdit*>(form->FindControl(L"rich_brand"));
    auto* list = dynamic_cast<ListBox*>(form->FindControl(L"search_list"));
    auto* under = form->FindControl(L"under");
    ASSERT_TRUE(edit && list && under);
    int under_clicks = 0;
    under->AttachClick([&](EventArgs*) { return ++under_clicks, true; });
    bool list_shown_at_kill = false;
    edit->AttachKillFocus([&](EventArgs*) { return list_shown_at_kill = list->IsVisible(), true; });
    // The edit's focus shows the list under it, as wide as the combo, 200 high.
    edit->AttachSetFocus([&](EventArgs*) {
      list->RemoveAll();
      for (const wchar_t* b : {L"华为", L"小米", L"荣耀", L"vivo"}) list->AddTextItem(b);
      list->SetFixedWidth(120);
      list->SetFixedHeight(200);
      list->SetMargin(UiRect(100, 72, 0, 0));
      list->SetVisible(true);
      return true;
    });
    std::vector<std::wstring> chosen;
    list->AttachSelect([&](EventArgs* e) {
      chosen.push_back(list->GetItemText(static_cast<int>(e->wParam)));
      return true;
    });
    UiRect er = edit->GetPos();
    headless::Click(hwnd, er.left + 10, (er.top + er.bottom) / 2);
    ASSERT_TRUE(edit->IsFocused());
    headless::Flush(hwnd);
    UiRect lr = list->GetPos();
    EXPECT_EQ(lr, UiRect(100, 72, 220, 272));
    // The second row (30 high) lies over the green button: it shows white there, not green.
    UiRect row = list->GetItemAt(1)->GetPos();
    UiRect br = under->GetPos();
    ASSERT_GT(row.bottom, br.top);
    ASSERT_LT(row.top, br.bottom);
    const int y = std::max(row.top, br.top) + 2;
    EXPECT_EQ(headless::GetPixel(hwnd, row.left + 60, y) & 0xFFFFFF, 0xFFFFFFu) << "the list covers the button";
    EXPECT_EQ(headless::GetPixel(hwnd, row.right + 10, y) & 0xFFFFFF, 0x2E7D32u) << "the button beside it";
    headless::Click(hwnd, row.left + 60, y);
    EXPECT_FALSE(edit->IsFocused());
    EXPECT_TRUE(list_shown_at_kill) << "the press went to the list while it showed";
    EXPECT_EQ(chosen, std::vector<std::wstring>{L"小米"});
    EXPECT_EQ(under_clicks, 0) << "the button under the list got nothing";
    form->Destroy();
  });
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new kit_test::KitEnv());
  return RUN_ALL_TESTS();
}
