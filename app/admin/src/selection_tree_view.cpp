#include "admin/selection_tree_view.h"

#include "admin_common.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/utils.h"
#include "main_window/tree_items.h"
#include "ui/global_manager.h"

namespace admin {

// ---- nodes ----

void SelectionGroupItem::initControls() {
  const TreeGroup& g = view_->model().groups()[group_];
  box_ = find_in<ui::CheckBox>(this, L"checkbox_select");
  title_ = find_in<ui::Label>(this, L"label_title");
  fold_ = find_in<ui::CheckBox>(this, L"chk_fold");
  if (fold_) {
    fold_->AttachSelect([this](ui::EventArgs*) {
      setExpanded(true);
      return true;
    });
    fold_->AttachUnSelect([this](ui::EventArgs*) {
      setExpanded(false);
      return true;
    });
  }
  setExpanded(g.expanded);
  if (box_) {
    box_->AttachSelect([this](ui::EventArgs*) {
      setDevicesChecked(true);
      return true;
    });
    box_->AttachUnSelect([this](ui::EventArgs*) {
      setDevicesChecked(false);
      return true;
    });
  }
  if (auto* desc = find_in<ui::Label>(this, L"label_desc")) desc->SetText(L"");
}

void SelectionGroupItem::setExpanded(bool on) {
  view_->model().SetExpanded(group_, on);
  SetExpand(on);
  if (fold_) fold_->Selected(on, false);
}

void SelectionGroupItem::HandleMessage(ui::EventArgs& msg) {
  // The tree's own fold on a double-click, kept in the group's record and shown by the fold box.
  if (msg.Type == ui::kEventMouseDoubleClick && IsEnabled() && GetChildNodeCount() > 0) {
    setExpanded(!IsExpand());
    return;
  }
  ui::TreeNode::HandleMessage(msg);
}

void SelectionGroupItem::setDevicesChecked(bool value) {
  view_->model().SetGroupTicked(group_, value);
  view_->refreshCheckedState();
}

void SelectionGroupItem::Select(bool select, bool trigger, bool from_list) {
  if (!IsEnabled()) return;
  if (from_list && box_) box_->Selected(select, trigger);
  ui::TreeNode::Select(select, trigger, from_list);
}

void SelectionGroupItem::addRow(SelectionRowItem* row) {
  AddChildNode(row);
  rows_.push_back(row);
}

void SelectionGroupItem::show(const TreeGroup& g) {
  if (title_) title_->SetText(g.Title());
  if (box_) {
    const wchar_t* image = g.BoxImage();
    if (image != shownImage_) {
      box_->SetStateImage(ui::kControlStateNormal, image);
      shownImage_ = image;
    }
    box_->Selected(g.BoxSelected(), false);
  }
  // The node's selection in the list is its box's state (see SelectionRowItem::showTicked).
  if (IsSelected() != g.BoxSelected()) OptionSelected(g.BoxSelected(), false);
  for (SelectionRowItem* row : rows_)
    if (row->rowIndex() < g.rows.size()) row->showTicked(g.rows[row->rowIndex()].ticked);
}

void SelectionRowItem::initControls(const TreeRow& row) {
  box_ = find_in<ui::CheckBox>(this, L"checkbox_select");
  if (box_) {
    box_->Selected(row.ticked, false);
    box_->AttachSelect([this](ui::EventArgs*) {
      view_->model().SetRowTicked(group_, row_, true);
      view_->refreshCheckedState();
      return true;
    });
    box_->AttachUnSelect([this](ui::EventArgs*) {
      view_->model().SetRowTicked(group_, row_, false);
      view_->refreshCheckedState();
      return true;
    });
  }
  if (auto* vip = find_in<ui::Label>(this, L"control_vip")) {
    const bool shown = user_settings().show_version_model;
    vip->SetVisible(shown);
    if (shown) vip->SetUTF8Text(row.versionLabel);
  }
  const std::wstring name = utf8_to_wide(row.name);
  const std::wstring left = main_window::remaining_text(row.expireSeconds);
  if (auto* title = find_in<ui::Label>(this, L"label_title")) title->SetText(name);
  if (auto* desc = find_in<ui::Label>(this, L"label_desc")) {
    desc->SetText(left);
    desc->SetTextColor(main_window::remaining_color(row.expireSeconds));
  }
  SetToolTipText(name + L"  " + left);
  // The tree never holds received phones: the grant flag of the layout stays hidden.
  if (ui::Control* flag = FindSubControl(L"control_authorize_flag")) flag->SetBkImage(L"");
}

void SelectionRowItem::showTicked(bool ticked) {
  if (box_) box_->Selected(ticked, false);
  // The row's selection in the list is its tick, however the tick changed (its box, select-all, a
  // group's box, a double-click): a drag or a key of the list that meets the row then takes it for
  // what it shows, and ticks an unticked row it passes over.
  if (IsSelected() != ticked) OptionSelected(ticked, false);
}

void SelectionRowItem::Select(bool select, bool trigger, bool from_list) {
  if (!IsEnabled()) return;
  if (from_list) {
    const auto& groups = view_->model().groups();
    if (group_ < groups.size() && row_ < groups[group_].rows.size()) {
      auto hold = DataManager::GetInstance().lock();
      (*groups[group_].rows[row_].pad).*(view_->model().flags().ticked) = select;
    }
    if (box_) box_->Selected(select, trigger);
  }
  ui::TreeNode::Select(select, trigger, from_list);
}

// ---- the view ----

SelectionTreeView::SelectionTreeView(TreeFlags flags, GroupMaker group, RowMaker row)
    : model_(flags), makeGroup_(std::move(group)), makeRow_(std::move(row)) {}

void SelectionTreeView::Attach(const Controls& controls) {
  controls_ = controls;
  if (controls_.tree) {
    // The list's own selection changes (box selection, Ctrl+A) wrote the ticks: count them.
    controls_.tree->AttachSelect([this](ui::EventArgs*) {
      refreshCheckedState();
      return true;
    });
    // A double-click unticks every row shown (rows of folded groups keep their ticks).
    controls_.tree->AttachEvent(ui::kEventMouseDoubleClick, [this](ui::EventArgs*) {
      model_.ClearVisible();
      redraw();
      return true;
    });
  }
  if (controls_.selectAll) {
    controls_.selectAll->AttachSelect([this](ui::EventArgs*) {
      CheckRequest all{1, true};
      refreshCheckedState(&all);
      return true;
    });
    controls_.selectAll->AttachUnSelect([this](ui::EventArgs*) {
      CheckRequest none{1, false};
      refreshCheckedState(&none);
      return true;
    });
  }
}

void SelectionTreeView::updateDeviceTree(bool force) {
  // Without force a built tree stays, unless the phone list changed under it since (a reload the
  // other page asked for: phones granted away, transferred or given back).
  if (!force && model_.built() && model_.ShowsTheStore()) return;
  model_.Build();
  if (controls_.tree) {
    ui::TreeNode* root = controls_.tree->GetRootNode();
    groupNodes_.clear();
    root->RemoveAllChildNode();
    const auto& groups = model_.groups();
    for (size_t g = 0; g < groups.size(); ++g) {
      SelectionGroupItem* node = makeGroup_(this, g);
      if (!ui::GlobalManager::FillBoxWithCache(node, L"testApp2/group_item.xml")) {
        delete node;
        continue;
      }
      root->AddChildNode(node);
      groupNodes_.push_back(node);
      node->initControls();
      node->SetDataID(groups[g].dataId);
      for (size_t r = 0; r < groups[g].rows.size(); ++r) {
        SelectionRowItem* row = makeRow_(this, g, r);
        if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/device_item.xml")) {
          delete row;
          continue;
        }
        row->initControls(groups[g].rows[r]);
        node->addRow(row);
      }
    }
  }
  redraw();
  if (controls_.listTabs) controls_.listTabs->SelectItem(model_.deviceCount() < 1 ? 1 : 0);
}

void SelectionTreeView::refreshCheckedState(const CheckRequest* request) {
  model_.Recount(request);
  redraw();
}

void SelectionTreeView::redraw() {
  const auto& groups = model_.groups();
  for (SelectionGroupItem* node : groupNodes_)
    if (node->groupIndex() < groups.size()) node->show(groups[node->groupIndex()]);
  showCheckedCount(model_.total());
}

void SelectionTreeView::showCheckedCount(int count) {
  if (controls_.count) controls_.count->SetText(std::to_wstring(count));
  if (controls_.selectAll) {
    controls_.selectAll->SetText(L"全选（已选" + std::to_wstring(count) + L"台）");
    controls_.selectAll->Selected(count > 0 && count == model_.deviceCount(), false);
  }
}

// ---- the pages ----

HWND TreePage::hostWindow() const { return GetWindow() ? GetWindow()->GetHWND() : nullptr; }

void TreePage::message(const std::wstring& text) {
  shown_.push_back(text);
  notice_box(hostWindow(), text, L"系统提示");
}

}  // namespace admin
