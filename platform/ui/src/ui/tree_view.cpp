/*
 * Keeps a tree of nodes on top of a flat list box: an attached node is also a row, in depth-first
 * order with a parent ahead of its children. The child vectors describe the structure, while the
 * list owns the rows once they are in it. Adding therefore links the node first and then inserts
 * its subtree as rows; removing cuts the links first and then drops the rows. Collapsing removes
 * nothing, it only hides the rows below. The view's root node is not a row itself and only holds
 * the top level.
 */
#include "ui/tree_view.h"

#include <algorithm>
#include <functional>

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

// ---- TreeNode ----

void TreeNode::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"expand"sv) SetExpand(value == L"true");
  else ListContainerElement::SetAttribute(name, value);
}

int TreeNode::GetChildNodeIndex(TreeNode* node) const {
  auto it = std::find(children_.begin(), children_.end(), node);
  return it == children_.end() ? -1 : static_cast<int>(it - children_.begin());
}

int TreeNode::GetDescendantNodeCount() const {
  int n = 0;
  for (TreeNode* c : children_) n += 1 + c->GetDescendantNodeCount();
  return n;
}

bool TreeNode::AddChildNode(TreeNode* node) { return AddChildNodeAt(node, children_.size()); }

// Refuses a node that already has a parent, since it would end up in two child vectors. Without a
// tree only the links are made; the rows follow when the topmost node is added to a view, because
// Insert walks the whole subtree.
bool TreeNode::AddChildNodeAt(TreeNode* node, size_t index) {
  if (!node || node->parent_node_ || node == this || index > children_.size()) return false;
  // The list place: after the previous sibling's subtree, or right after this node.
  int list_index = 0;
  // Must be worked out before the new node enters children_. With rows A, A1, A2, B, adding after
  // A at the top level asks A for its end: A2 is at 2, so the new row goes to 3.
  if (index > 0) list_index = children_[index - 1]->ListIndexAfter();
  else if (tree_ && this != tree_->GetRootNode()) list_index = GetIndex() + 1;
  children_.insert(children_.begin() + index, node);
  node->AttachTo(tree_, this, depth_ + 1);
  if (tree_) node->Insert(list_index);
  return true;
}

// Passes tree and depth down the subtree and replaces the left padding with depth times indent: at
// indent 20 a node of depth 2 gets 40. It is also the way SetIndent reapplies the padding.
void TreeNode::AttachTo(TreeView* tree, TreeNode* parent, int depth) {
  tree_ = tree;
  parent_node_ = parent;
  depth_ = depth;
  if (tree) {
    UiRect pad = GetLayout()->GetPadding();
    pad.left = std::max(0, depth) * tree->GetIndent();
    GetLayout()->SetPadding(pad);
  }
  for (TreeNode* c : children_) c->AttachTo(tree, this, depth + 1);
}

// Follows the last child down to the subtree's last row; the result is the index just behind it.
int TreeNode::ListIndexAfter() const {
  if (!children_.empty()) return children_.back()->ListIndexAfter();
  return GetIndex() + 1;
}

// list_index is shared through the recursion and grows by one per row, which gives the depth-first
// order. The call names ListBox explicitly to use its own AddAt and not an override.
void TreeNode::Insert(int& list_index) {
  tree_->ListBox::AddAt(this, static_cast<size_t>(list_index++));
  ApplyVisibility();
  for (TreeNode* c : children_) c->Insert(list_index);
}

// A single collapsed ancestor hides the row, however the nodes between are set. The root is left
// out of the test, so top-level nodes are shown.
bool TreeNode::ShownByAncestors() const {
  for (TreeNode* p = parent_node_; p && tree_ && p != tree_->GetRootNode(); p = p->parent_node_)
    if (!p->expand_) return false;
  return true;
}

void TreeNode::ApplyVisibility() {
  if (tree_ && this != tree_->GetRootNode()) SetVisible(ShownByAncestors());
  for (TreeNode* c : children_) c->ApplyVisibility();
}

// The node's own row is unaffected; nodes further down keep their own expand state, so reopening
// shows the subtree as it was.
void TreeNode::SetExpand(bool expand) {
  if (expand_ == expand) return;
  expand_ = expand;
  for (TreeNode* c : children_) c->ApplyVisibility();
}

void TreeNode::CollectDescendants(std::vector<TreeNode*>& out) const {
  for (TreeNode* c : children_) {
    out.push_back(c);
    c->CollectDescendants(out);
  }
}

// `rows` is a whole subtree (or several, one after another) in list order, already cut from its
// parent. They lie together in the list, so they leave it in one step; the list frees them. Rows
// that do not line up (someone moved a row through the list itself) leave one by one instead.
void TreeNode::DropRows(TreeView* tree, const std::vector<TreeNode*>& rows) {
  // The links go before any row is freed, so no node is left pointing at a freed one.
  for (TreeNode* n : rows) {
    n->children_.clear();
    n->parent_node_ = nullptr;
  }
  if (rows.empty()) return;
  if (!tree) {
    for (TreeNode* n : rows) delete n;
    return;
  }
  const int from = rows.front()->GetIndex();
  bool together = from >= 0;
  for (size_t i = 0; together && i < rows.size(); ++i)
    together = tree->GetItemAt(static_cast<size_t>(from) + i) == rows[i];
  if (together) {
    tree->ListBox::RemoveRange(static_cast<size_t>(from), static_cast<size_t>(from) + rows.size());
    return;
  }
  // Goes from last to first, so children leave before their parents; the index is looked up anew
  // since each removal shifts the rows behind it.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    int i = tree->GetItemIndex(*it);
    if (i >= 0) tree->ListBox::RemoveAt(static_cast<size_t>(i));  // freed by the list
    else delete *it;
  }
}

bool TreeNode::RemoveChildNode(TreeNode* node) {
  int i = GetChildNodeIndex(node);
  return i >= 0 && RemoveChildNodeAt(static_cast<size_t>(i));
}

bool TreeNode::RemoveChildNodeAt(size_t index) {
  if (index >= children_.size()) return false;
  TreeNode* node = children_[index];
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(index));
  // The subtree has to be gathered before DropRows, which clears the child vectors it is read
  // from.
  std::vector<TreeNode*> rows{node};
  node->CollectDescendants(rows);
  DropRows(tree_, rows);
  return true;
}

void TreeNode::RemoveAllChildNode() {
  std::vector<TreeNode*> rows;
  CollectDescendants(rows);
  children_.clear();
  DropRows(tree_, rows);
}

bool TreeNode::Add(Control* control) {
  if (auto* node = dynamic_cast<TreeNode*>(control)) return AddChildNode(node);
  return ListContainerElement::Add(control);
}

// A double click toggles only an enabled node that has children; on a leaf it reaches the list
// element as usual.
void TreeNode::HandleMessage(EventArgs& msg) {
  if (msg.Type == kEventMouseDoubleClick && IsEnabled() && !children_.empty()) {
    SetExpand(!expand_);
    return;
  }
  ListContainerElement::HandleMessage(msg);
}

// ---- TreeView ----

TreeView::TreeView() : root_(std::make_unique<TreeNode>()) {
  root_->tree_ = this;
  // With the root at -1, the top-level nodes get depth 0 and no indent.
  root_->depth_ = -1;
}

TreeView::~TreeView() {
  // The rows are freed by the list; the root only forgets them.
  std::function<void(TreeNode*)> forget = [&](TreeNode* n) {
    for (TreeNode* c : n->children_) forget(c);
    n->children_.clear();
  };
  forget(root_.get());
}

void TreeView::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"indent"sv) SetIndent(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else ListBox::SetAttribute(name, value);
}

void TreeView::SetIndent(int indent) {
  indent_ = std::max(0, indent);
  for (TreeNode* c : root_->children_) c->AttachTo(this, root_.get(), 0);
  ArrangeContent();
}

bool TreeView::Add(Control* control) {
  if (auto* node = dynamic_cast<TreeNode*>(control)) return root_->AddChildNode(node);
  return ListBox::Add(control);
}

}  // namespace ui
