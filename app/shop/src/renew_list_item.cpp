/*
 * Builds the rows of a renewal list, one per phone, and keeps each row in step with its shared
 * PadInfo. Selection and tick are stored in that record, so a rebuilt list gets them back. A row
 * reads them once when it is bound and writes later changes under the DataManager lock; a change
 * of the tick also raises EVENT_RENEW_SELECT.
 */
#include "shop/renew_list_item.h"

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/process_utils.h"
#include "core/utils.h"
#include "ui/global_manager.h"
#include "ui/label.h"

namespace shop {

namespace {

// The user's setting "show_version_model" (default true).
bool ShowVersionBadge() { return user_settings().show_version_model; }

void SetLabel(ui::Box* row, const wchar_t* name, const std::wstring& text) {
  if (auto* l = dynamic_cast<ui::Label*>(row->FindSubControl(name))) l->SetText(text);
}

}  // namespace

RenewListItem::RenewListItem() { SetFixedHeight(32); }

RenewListItem* RenewListItem::AddTo(ui::ListBox* list, const std::shared_ptr<PadInfo>& pad) {
  if (!list || !pad) return nullptr;
  auto* row = new RenewListItem();
  if (!ui::GlobalManager::FillBoxWithCache(row, kLayout)) {
    delete row;
    return nullptr;
  }
  if (!list->Add(row)) return nullptr;
  // Has to follow the filling of the layout, since the controls are looked up by name among the
  // row's children.
  row->initControls(pad);
  return row;
}

void RenewListItem::initControls(const std::shared_ptr<PadInfo>& pad) {
  pad_ = pad;
  check_ = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_device_name"));
  bool selected, ticked;
  int64_t id, expire;
  std::string name, badge;
  {
    // All fields are copied in one locked step, so they belong together, and the controls are then
    // updated without holding the lock.
    auto hold = DataManager::GetInstance().lock();
    selected = pad->renewSelected;
    ticked = pad->renewTicked;
    id = pad->id;
    expire = pad->expireSeconds;
    name = pad->instanceName;
    badge = pad->versionLabel;
  }
  // Restores the stored state through the base class and before the handlers are attached, so
  // nothing is written back to the phone.
  ui::ListContainerElement::Select(selected, false, false);
  AttachSelect([this](ui::EventArgs*) {
    auto hold = DataManager::GetInstance().lock();
    pad_->renewSelected = true;
    return true;
  });
  AttachUnSelect([this](ui::EventArgs*) {
    auto hold = DataManager::GetInstance().lock();
    pad_->renewSelected = false;
    return true;
  });
  if (check_) {
    check_->Selected(ticked, false);
    // The inner block releases the lock before the event goes out, so a listener can take it to
    // read the ticks.
    auto tick = [this](bool on) {
      {
        auto hold = DataManager::GetInstance().lock();
        pad_->renewTicked = on;
      }
      EventManager::GetInstance().notifyEvent(EVENT_RENEW_SELECT, nullptr);
      return true;
    };
    check_->AttachSelect([tick](ui::EventArgs*) { return tick(true); });
    check_->AttachUnSelect([tick](ui::EventArgs*) { return tick(false); });
  }
  SetDataID(std::to_wstring(id));
  if (auto* vip = dynamic_cast<ui::Label*>(FindSubControl(L"control_vip"))) {
    // By the setting, not by IsVisible: a row built while its list is hidden still gets its text.
    const bool shown = ShowVersionBadge();
    vip->SetVisible(shown);
    if (shown) vip->SetUTF8Text(badge);
  }
  SetLabel(this, L"label_device_title", utf8_to_wide(name));
  SetLabel(this, L"label_device_expire", duration_text(static_cast<int>(expire)));
}

// A disabled row ignores the call. With tickFollows the check box and renewTicked take the same
// value as the selection. The lock ends before the check box changes, because with trigger on its
// handler takes the lock itself.
void RenewListItem::Select(bool select, bool trigger, bool tickFollows) {
  if (!IsEnabled()) return;
  if (pad_) {
    auto hold = DataManager::GetInstance().lock();
    pad_->renewSelected = select;
    if (tickFollows) pad_->renewTicked = select;
  }
  if (tickFollows && check_) check_->Selected(select, trigger);
  ui::ListContainerElement::Select(select, trigger, tickFollows);
}

}  // namespace shop
