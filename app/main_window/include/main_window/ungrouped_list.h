// The flat phone list of the main window ("ungrouped_list"): a virtual list whose rows are
// refilled from the store's list order as it scrolls. A row's selection and tick write the phone's
// shared record (under the store's lock) and make the main window recount. UI thread.
#pragma once

#include <memory>

#include "core/data_records.h"
#include "main_window/tree_items.h"
#include "ui/button.h"
#include "ui/list_box.h"

class UngroupedListProvider : public ui::VirtualListInterface {
 public:
  ui::Control* CreateElement() override;
  void FillElement(ui::Control* control, int index) override;
  int GetElementCount() override;
};

class UngroupedListItem : public ui::ListContainerElement {
 public:
  void initControls(const std::shared_ptr<PadInfo>& pad);
  // The kit's row selection: select-all passes synchronise, which copies the state into the tick.
  // Inside a ShowOnly scope the row only shows the state it is given.
  void Select(bool select, bool raiseEvents, bool synchronise) override;
  // While one lives, rows take the list's selection as display only: neither the phone's selection
  // nor its tick changes. The main window holds one while it lines the list's marks up with the
  // phones' records, which is no act of the user's. UI thread.
  class ShowOnly {
   public:
    ShowOnly() { ++depth_; }
    ~ShowOnly() { --depth_; }
    ShowOnly(const ShowOnly&) = delete;
    ShowOnly& operator=(const ShowOnly&) = delete;
  };
  void ShowMenu();
  // Moves the phone the row shows now; the menu moves the phone it was opened on.
  void MoveToGroup(int64_t groupId);
  const std::shared_ptr<PadInfo>& padInfo() const { return padInfo_; }

 private:
  void notifyHost();
  void movePhoneToGroup(int64_t groupId, const std::shared_ptr<PadInfo>& pad);
  std::shared_ptr<PadInfo> padInfo_;
  main_window::PhoneRowParts parts_;
  ui::CheckBox* checkBox_ = nullptr;
  bool bound_ = false;
  static inline int depth_ = 0;  // ShowOnly scopes alive
};
