// Rows and group nodes of the device trees: DeviceItem / GroupItem in the main device tree
// ("padcode_tree"), DeviceVipItem / GroupVipItem in the activation-code renewal tree
// ("active_tree"). They keep no state of their own: selection, ticks and folding live in the shared
// PadInfo and GroupInfo records (read and written under the store's lock), so a rebuilt tree shows
// the same state. UI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/data_records.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/tree_view.h"

namespace main_window {
// "%s (%d/%d)": the group's name, its ticked phones and its rows.
std::wstring group_title(const std::string& name, int ticked, int rows);
// The same title fitted to `room` pixels as `width` measures a text: whole when it fits, and when
// the room is not known yet (0 or less); otherwise the name is cut where it and "…" fit beside the
// counts, which always stay whole.
std::wstring fitted_group_title(const std::string& name, int ticked, int rows, int room,
                                const std::function<int(const std::wstring&)>& width);
// The remaining-time text and its colour ("red" under three days, else "black").
std::wstring remaining_text(int64_t expireSeconds);
const wchar_t* remaining_color(int64_t expireSeconds);
// The row's grant flag picture ("" for none).
const wchar_t* row_grant_image(int isAuthorized);

// The parts of a phone row (device tree, renewal tree, flat list), found once when the row is made
// (they live as long as the row), and what they show, so that a refresh changes only what differs.
class PhoneRowParts {
 public:
  void find(ui::Box* row);
  ui::CheckBox* tick() const { return tick_; }
  // The model label: shown with `label` or hidden.
  void showVersion(bool shown, const std::string& label);
  // The name and the remaining time (text and colour); true when either changed. `tooltip`, when
  // given, gets "name  remaining time".
  bool showNameAndTime(const std::string& name, int64_t expireSeconds, std::wstring* tooltip = nullptr);
  // The grant flag's picture ("" for none) and whether the flag is shown.
  void showGrant(const wchar_t* image);
  void showGrantFlag(bool shown);

 private:
  ui::CheckBox* tick_ = nullptr;
  ui::Label* version_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* desc_ = nullptr;
  ui::Control* grant_ = nullptr;
  bool nameShown_ = false, timeShown_ = false;
  std::string name_;
  int64_t expire_ = 0;
  std::wstring left_;
  bool grantSet_ = false;
  std::wstring grantImage_;
};

// The parts of a group node (device tree, renewal tree), found once when the node is made, and
// what its header shows.
class GroupNodeParts {
 public:
  void find(ui::Box* node);
  ui::CheckBox* selectAll() const { return check_; }
  ui::CheckBox* fold() const { return fold_; }
  // "name (ticked/rows)"; the name is cut only when the whole title is wider than the room the
  // header leaves it beside the expiring count (a cut name is read in full from the title's tip).
  void showTitle(const std::string& name, int ticked, int rows);
  // The red "即将过期 (n)" (empty for none).
  void showExpiring(int expiring);
  // After the node was laid out: the width the title and the expiring count share, and the title
  // fitted to it again.
  void laidOut();
  // The select-all box: its picture for some ticked (or none) and its state for all.
  void showBox(bool someTicked, bool allTicked);
  void showBoxPicture(bool someTicked);

 private:
  ui::CheckBox* check_ = nullptr;
  ui::CheckBox* fold_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* desc_ = nullptr;
  // Shows the title fitted to the room the header leaves it now.
  void fitTitle();

  bool titleShown_ = false;
  std::string name_;
  int ticked_ = 0, rows_ = 0;
  int span_ = 0;  // the title's and the count's width together; 0 before the first layout
  std::wstring fittedFor_;  // what the shown title was fitted for (title and room)
  std::wstring descText_;   // the expiring count last measured, and its width
  int descWidth_ = 0;
  int expiring_ = -1;
  int boxPicture_ = -1;  // 1 part ticked, 0 none, -1 not set yet
};
}  // namespace main_window

class DeviceItem : public ui::TreeNode {
 public:
  DeviceItem() = default;
  void initControls(std::shared_ptr<PadInfo> pad);
  void updatePadInfo(std::shared_ptr<PadInfo> pad);
  std::shared_ptr<PadInfo> getPadInfo() const { return pad_; }
  // The phone's code (the row's name).
  const std::string& code() const { return code_; }
  // The model label, shown with the phone's model or hidden.
  void showVersion(bool shown);
  void showContextMenu();
  void Select(bool select, bool trigger, bool applyToCheckBox) override;

 private:
  struct Shown {
    std::string name;
    int64_t expireSeconds = 0;
    int isAuthorized = 0;
    bool selected = false, ticked = false;
  };
  Shown readPad() const;
  void showPhone(const Shown& p);
  void hostMessage(UINT msg, WPARAM w, LPARAM l);
  std::shared_ptr<PadInfo> pad_;
  std::string code_;
  main_window::PhoneRowParts parts_;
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
  main_window::PhoneRowParts parts_;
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
  // The header: title "name (titleTicked/rows)", the red expiring count and the three-state box
  // (part ticked for boxTicked > 0, ticked when every row is).
  void showHeader(const std::string& name, int titleTicked, int boxTicked, int rows, int expiring);
  int rowCount() const;
  const std::shared_ptr<GroupInfo>& group() const { return group_; }
  void Select(bool select, bool trigger, bool applyToCheckBox) override;
  // Laid out: the title is fitted to the header's width.
  void SetPos(ui::UiRect rc) override;

 private:
  void selectPhones(bool on);
  std::shared_ptr<GroupInfo> group_;
  main_window::GroupNodeParts parts_;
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
  // Laid out: the title is fitted to the header's width.
  void SetPos(ui::UiRect rc) override;

 private:
  // Ticks (or unticks) this node's own rows; how many.
  int tickRows(bool on);
  std::shared_ptr<GroupInfo> group_;
  main_window::GroupNodeParts parts_;
  ui::CheckBox* check_ = nullptr;
};
