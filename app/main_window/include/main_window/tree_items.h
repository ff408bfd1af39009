// Rows and group nodes of the device trees: DeviceItem / GroupItem in the main device tree
// ("padcode_tree"), DeviceVipItem / GroupVipItem in the activation-code renewal tree
// ("active_tree"). They keep no state of their own: selection, ticks and folding live in the shared
// PadInfo and GroupInfo records (read and written under the store's lock), so a rebuilt tree shows
// the same state. UI thread only.
#pragma once

#include <memory>
#include <string>

#include "core/data_records.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/tree_view.h"

namespace main_window {
// "%s (%d/%d)": the group's name, its ticked phones and its rows.
std::wstring group_title(const std::string& name, int ticked, int rows);
// The remaining-time text and its colour ("red" under three days, else "black").
std::wstring remaining_text(int64_t expireSeconds);
const wchar_t* remaining_color(int64_t expireSeconds);
// The row's grant flag picture ("" for none).
const wchar_t* row_grant_image(int isAuthorized);
}  // namespace main_window

class DeviceItem : public ui::TreeNode {
 public:
  DeviceItem() = default;
  void initControls(std::shared_ptr<PadInfo> pad);
  void updatePadInfo(std::shared_ptr<PadInfo> pad);
  std::shared_ptr<PadInfo> getPadInfo() const { return pad_; }
  void showContextMenu();
  void Select(bool select, bool trigger, bool applyToCheckBox) override;

 private:
  void showPhone();
  void hostMessage(UINT msg, WPARAM w, LPARAM l);
  std::shared_ptr<PadInfo> pad_;
  ui::CheckBox* check_ = nullptr;
};

class DeviceVipItem : public ui::TreeNode {
 public:
  DeviceVipItem() = default;
  void initControls(std::shared_ptr<PadInfo> pad);
  void updatePadInfo();
  std::shared_ptr<PadInfo> getPadInfo() const { return pad_; }
  void Select(bool select, bool trigger, bool applyToCheckBox) override;

 private:
  std::shared_ptr<PadInfo> pad_;
  ui::CheckBox* check_ = nullptr;
};

class GroupItem : public ui::TreeNode {
 public:
  explicit GroupItem(std::shared_ptr<GroupInfo> group) : group_(std::move(group)) {}
  void initControls();
  void refreshDeviceRows();
  void checkAll();
  void uncheckAll();
  void showGroupMenu();
  void deleteGroup();
  void setTitle(int ticked);
  int rowCount() const;
  const std::shared_ptr<GroupInfo>& group() const { return group_; }
  void Select(bool select, bool trigger, bool applyToCheckBox) override;

 private:
  void selectPhones(bool on);
  std::shared_ptr<GroupInfo> group_;
  ui::Label* title_ = nullptr;
  ui::CheckBox* check_ = nullptr;
};

class GroupVipItem : public ui::TreeNode {
 public:
  explicit GroupVipItem(std::shared_ptr<GroupInfo> group) : group_(std::move(group)) {}
  void initControls();
  void checkAll();
  void uncheckAll();
  void updateCheckState();
  void refreshDeviceRows();
  void setTitle(int ticked);
  const std::shared_ptr<GroupInfo>& group() const { return group_; }
  void Select(bool select, bool trigger, bool applyToCheckBox) override;

 private:
  std::shared_ptr<GroupInfo> group_;
  ui::CheckBox* check_ = nullptr;
};
