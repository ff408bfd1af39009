// The phone selection tree of a page as the user sees it: the tree view's group nodes and phone
// rows built from the page's SelectionTree, the select-all box, the total beside the page's button
// and the tab that shows the tree or the "no phone" label. Every change (a tick, a group box,
// select-all, a double-click, the list's own selection) goes to the model and the view is redrawn
// from it. UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/selection_tree.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/tab_box.h"
#include "ui/tree_view.h"

namespace admin {

class SelectionTreeView;

// A group node ("testApp2/group_item.xml"): fold box, three-state box, title.
class SelectionRowItem;
class SelectionGroupItem : public ui::TreeNode {
 public:
  SelectionGroupItem(SelectionTreeView* view, size_t group) : view_(view), group_(group) {}
  // Finds the node's controls (once, after the layout filled it) and binds them.
  void initControls();
  void setDevicesChecked(bool value);
  // Folds or unfolds the node: kept in the group's record, shown by the fold box.
  void setExpanded(bool on);
  // A double-click on the node folds or unfolds it as the fold box does.
  void HandleMessage(ui::EventArgs& msg) override;
  size_t groupIndex() const { return group_; }
  // The list's own selection (from_list: the synchronise flag) reaches the box, not the rows: the
  // recount that follows derives the box from the rows.
  void Select(bool select, bool trigger, bool from_list) override;
  // Shows the group's title, box and rows' ticks as counted (the node's and the rows' selection in
  // the list following the boxes); only what differs from what is shown is set.
  void show(const TreeGroup& group);
  // The node's rows, in the model's order (those whose layout could be filled).
  void addRow(SelectionRowItem* row);

 protected:
  SelectionTreeView* view_;
  size_t group_;
  // The node's controls, found once when the node is made (null when the layout lacks one).
  ui::CheckBox* box_ = nullptr;
  ui::CheckBox* fold_ = nullptr;
  ui::Label* title_ = nullptr;
  std::vector<SelectionRowItem*> rows_;
  const wchar_t* shownImage_ = nullptr;  // the box's normal image as last set
};

// A phone row ("testApp2/device_item.xml"): tick box, model label, name, time left.
class SelectionRowItem : public ui::TreeNode {
 public:
  SelectionRowItem(SelectionTreeView* view, size_t group, size_t row) : view_(view), group_(group), row_(row) {}
  // Finds the row's controls (once, after the layout filled it), binds them and shows the phone.
  void initControls(const TreeRow& row);
  // With the synchronise flag the state becomes the phone's tick.
  void Select(bool select, bool trigger, bool from_list) override;
  size_t rowIndex() const { return row_; }
  // The tick box shows ticked, and the row's selection in the list follows (no event; nothing is
  // set when they show it already).
  void showTicked(bool ticked);

 protected:
  SelectionTreeView* view_;
  size_t group_, row_;
  ui::CheckBox* box_ = nullptr;  // found once when the row is made
};

class SelectionTreeView {
 public:
  struct Controls {
    ui::TreeView* tree = nullptr;
    ui::CheckBox* selectAll = nullptr;  // "全选（已选%d台）"
    ui::Label* count = nullptr;          // "%d"
    ui::TabBox* listTabs = nullptr;      // page 0 the tree, page 1 the "no phone" label
  };
  using GroupMaker = std::function<SelectionGroupItem*(SelectionTreeView*, size_t)>;
  using RowMaker = std::function<SelectionRowItem*(SelectionTreeView*, size_t, size_t)>;

  SelectionTreeView(TreeFlags flags, GroupMaker group, RowMaker row);
  // Binds the controls' events (the tree's select and double-click, the select-all box).
  void Attach(const Controls& controls);

  // Builds the nodes when force is set, when they were never built, or when the phones they would
  // show are no longer those they show.
  void updateDeviceTree(bool force);
  // Recounts (operation 1 ticks or unticks every row first) and redraws boxes, titles and totals.
  void refreshCheckedState(const CheckRequest* request = nullptr);
  void showCheckedCount(int count);

  SelectionTree& model() { return model_; }
  const Controls& controls() const { return controls_; }
  bool treeBuilt() const { return model_.built(); }
  int deviceCount() const { return model_.deviceCount(); }

 private:
  void redraw();

  SelectionTree model_;
  GroupMaker makeGroup_;
  RowMaker makeRow_;
  Controls controls_;
  // The group nodes in the tree, in the model's order (the tree owns them; emptied with it).
  std::vector<SelectionGroupItem*> groupNodes_;
};

// What the grant and transfer pages share: the page box, its selection tree made of the page's own
// node kinds, and the message boxes it shows over its window (their texts kept for the tests).
class TreePage : public ui::VBox {
 public:
  SelectionTreeView& treeView() { return tree_; }
  void refreshCheckedState(const CheckRequest* request = nullptr) { tree_.refreshCheckedState(request); }
  const std::vector<std::wstring>& shownMessages() const { return shown_; }

 protected:
  template <class Group, class Row>
  struct NodeKinds {};
  template <class Group, class Row>
  TreePage(TreeFlags flags, NodeKinds<Group, Row>)
      : tree_(
            flags, [](SelectionTreeView* v, size_t g) -> SelectionGroupItem* { return new Group(v, g); },
            [](SelectionTreeView* v, size_t g, size_t r) -> SelectionRowItem* { return new Row(v, g, r); }) {}

  // The window the page lies in (null before it has one).
  HWND hostWindow() const;
  // A box with the text under "系统提示" over the page's window.
  void message(const std::wstring& text);

  SelectionTreeView tree_;
  std::vector<std::wstring> shown_;
};

}  // namespace admin

// The grant page's nodes and the transfer page's: the same nodes over each page's flags.
class AuthDeviceGroupItem : public admin::SelectionGroupItem {
 public:
  using SelectionGroupItem::SelectionGroupItem;
};
class AuthDeviceListItem : public admin::SelectionRowItem {
 public:
  using SelectionRowItem::SelectionRowItem;
};
class DeviceGroupItem : public admin::SelectionGroupItem {
 public:
  using SelectionGroupItem::SelectionGroupItem;
};
class DeviceListItem : public admin::SelectionRowItem {
 public:
  using SelectionRowItem::SelectionRowItem;
};
