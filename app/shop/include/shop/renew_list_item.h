// One row of the shop's renewal list: a rented phone with its tick, version badge, name and time
// left. The row's selection and its tick are two states, both kept in the phone's shared PadInfo
// (renewSelected, renewTicked) so that a rebuilt list keeps the user's choices. Ticking or
// unticking raises EVENT_RENEW_SELECT once; filling the row raises nothing. UI thread.
#pragma once

#include <memory>

#include "core/data_records.h"
#include "ui/button.h"
#include "ui/list_box.h"

namespace ui {
class ListBox;
}

namespace shop {

class RenewListItem : public ui::ListContainerElement {
 public:
  static constexpr wchar_t kLayout[] = L"testApp2/renew_list_item.xml";

  RenewListItem();
  std::wstring GetType() const override { return L"RenewListItem"; }
  // Binds the row to the phone and fills it; once, after the row was added to its list.
  void initControls(const std::shared_ptr<PadInfo>& pad);
  const std::shared_ptr<PadInfo>& getPadInfo() const { return pad_; }
  // select: the new state; trigger: raise the select events; tickFollows: the tick takes the same
  // state (the list's select-all and rubber band), its own event raised only with trigger. A
  // disabled row changes nothing.
  void Select(bool select, bool trigger, bool tickFollows) override;

  // Makes a row from the layout, adds it at the end of list and fills it; null when the layout
  // cannot be built.
  static RenewListItem* AddTo(ui::ListBox* list, const std::shared_ptr<PadInfo>& pad);

 private:
  std::shared_ptr<PadInfo> pad_;
  ui::CheckBox* check_ = nullptr;
};

}  // namespace shop
