#pragma once
// A tree shown as a list: every node is a row of the tree view's list, placed after its parent and
// indented by its depth. Folding a node hides its descendants; selecting works as in the list.
// A double click on a node folds or unfolds it. Layouts build trees by nesting "TreeNode" elements
// in a "TreeView" and in each other ("expand" "false" folds a node).

#include <vector>

#include "ui/list_box.h"

namespace ui {

class TreeView;

class UI_EXPORT TreeNode : public ListContainerElement {
 public:
  std::wstring GetType() const override { return L"TreeNode"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // Children: the node joins the tree view's list after this node's last descendant (with its own
  // descendants). False when the node already has a parent.
  bool AddChildNode(TreeNode* node);
  bool AddChildNodeAt(TreeNode* node, size_t index);
  // Removes (and frees) the child with its descendants. Their rows leave the tree view's list in
  // one step, whatever their number; a current row among them passes on as ListBox::RemoveRange
  // says, with one select event.
  bool RemoveChildNode(TreeNode* node);
  bool RemoveChildNodeAt(size_t index);
  // Removes (and frees) every descendant; on the root, the whole tree. This node keeps its place
  // and its fold state.
  void RemoveAllChildNode();
  int GetChildNodeCount() const { return static_cast<int>(children_.size()); }
  TreeNode* GetChildNode(size_t index) const { return index < children_.size() ? children_[index] : nullptr; }
  int GetChildNodeIndex(TreeNode* node) const;
  TreeNode* GetParentNode() const { return parent_node_; }
  int GetDescendantNodeCount() const;
  int GetDepth() const { return depth_; }
  bool IsExpand() const { return expand_; }
  void SetExpand(bool expand);
  TreeView* GetTreeView() const { return tree_; }
  // A node added as a control becomes a child node (layouts nest nodes this way); other controls
  // are the row's content.
  bool Add(Control* control) override;
  void HandleMessage(EventArgs& msg) override;

 private:
  friend class TreeView;
  void AttachTo(TreeView* tree, TreeNode* parent, int depth);
  // The list index after this node's last descendant.
  int ListIndexAfter() const;
  void Insert(int& list_index);
  // Every descendant, in list order.
  void CollectDescendants(std::vector<TreeNode*>& out) const;
  static void DropRows(TreeView* tree, const std::vector<TreeNode*>& rows);
  bool ShownByAncestors() const;
  void ApplyVisibility();

  TreeNode* parent_node_ = nullptr;
  std::vector<TreeNode*> children_;
  TreeView* tree_ = nullptr;
  int depth_ = 0;
  bool expand_ = true;
};

class UI_EXPORT TreeView : public ListBox {
 public:
  TreeView();
  ~TreeView() override;
  std::wstring GetType() const override { return L"TreeView"; }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;
  // The hidden root; top-level nodes are its children.
  TreeNode* GetRootNode() const { return root_.get(); }
  // Pixels of indent per level ("indent"; default 20).
  int GetIndent() const { return indent_; }
  void SetIndent(int indent);
  // A node added as a control goes under the root (layouts list nodes this way).
  bool Add(Control* control) override;

 private:
  std::unique_ptr<TreeNode> root_;
  int indent_ = 20;
};

}  // namespace ui
