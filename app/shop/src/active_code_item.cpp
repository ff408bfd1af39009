/*
 * Builds one row of a voucher-code list: AddTo loads the layout, adds the row to the list and then
 * binds it to a shared ActiveInfo, whose activateStatus picks the icon, text and colour.
 */
#include "shop/active_code_item.h"

#include "shop/shop_rules.h"
#include "ui/global_manager.h"
#include "ui/label.h"

namespace shop {

ActiveCodeItem::ActiveCodeItem() { SetFixedHeight(36); }

ActiveCodeItem* ActiveCodeItem::AddTo(ui::ListBox* list, const std::shared_ptr<ActiveInfo>& info) {
  if (!list || !info) return nullptr;
  auto* row = new ActiveCodeItem();
  if (!ui::GlobalManager::FillBoxWithCache(row, kLayout)) {
    delete row;
    return nullptr;
  }
  if (!list->Add(row)) return nullptr;
  row->initControls(info);
  return row;
}

void ActiveCodeItem::initControls(const std::shared_ptr<ActiveInfo>& info) {
  info_ = info;
  if (!info) return;
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_device"))) l->SetUTF8Text(info->instancesName);
  if (auto* l = dynamic_cast<ui::Label*>(FindSubControl(L"label_active"))) l->SetUTF8Text(info->activationCode);
  const ActivateLook look = activate_look(info->activateStatus);
  if (ui::Control* icon = FindSubControl(L"img_active_status")) icon->SetBkImage(look.icon);
  // A status without a known look keeps the layout's text and colour, while the icon above is set
  // whatever the status.
  if (auto* status = dynamic_cast<ui::Label*>(FindSubControl(L"label_status_detail")); status && look.known) {
    status->SetTextColor(look.color);
    status->SetText(look.text);
  }
  Invalidate();
}

}  // namespace shop
