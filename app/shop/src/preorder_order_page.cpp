// The pre-sale box's order page: the package (chosen on its row or from the side list), in the
// balance period a new phone or the renewal of a rented one, the amounts, and the confirmation
// that hands the order to the main window.
#include "controls/msg_box.h"
#include "core/data_manager.h"
#include "core/money.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "shop/preorder_box.h"
#include "shop/shop_service.h"
#include "ui/global_manager.h"

namespace shop {

namespace {

const wchar_t kUnfold[] = L"preorder/image/device_unfold.png";
const wchar_t kFold[] = L"preorder/image/device_fold.png";

// One null covers three cases: no box, no control of that name, or a control of another type.
// Callers therefore need a single pointer test.
template <class T>
T* Sub(ui::Box* box, const wchar_t* name) {
  return box ? dynamic_cast<T*>(box->FindSubControl(name)) : nullptr;
}

// A list row's option follows the row's selection.
void FollowRow(ui::ListContainerElement* row, const wchar_t* optionName) {
  auto* option = Sub<ui::Option>(row, optionName);
  if (!option) return;
  // With the mouse off, a click on the option reaches the row, and the row's select events stay
  // the one source of the option's state.
  option->SetMouseEnabled(false);
  row->AttachSelect([option](ui::EventArgs*) {
    option->Selected(true, false);
    return true;
  });
  row->AttachUnSelect([option](ui::EventArgs*) {
    option->Selected(false, false);
    return true;
  });
}

}  // namespace

// Passing true is a request, not an order: validIndex() must hold as well, so callers may ask for
// true without checking the chosen package first.
void PreorderBox::setPayEnabled(bool on) {
  if (payButton_) payButton_->SetEnabled(on && validIndex());
}

// Runs once, straight after ShowCreateOrder has built orderPage_, so the handlers are not attached
// a second time when the page is reused. A control that the layout lacks leaves its pointer null,
// which is why the handlers test each one they touch.
void PreorderBox::bindOrderPage() {
  ui::Box* page = orderPage_;
  payType_ = Sub<ui::Label>(page, L"po_label_pay_type");
  payDes_ = Sub<ui::Label>(page, L"po_label_pay_des");
  vipName_ = Sub<ui::Label>(page, L"po_label_vip_name");
  originalPrice_ = Sub<ui::Label>(page, L"po_pay_original_price");
  payPrice_ = Sub<ui::Label>(page, L"po_pay_price");
  totalPrice_ = Sub<ui::Label>(page, L"po_total_price");
  buyTab_ = page->FindSubControl(L"box_buy_tab");
  unfoldIcon_ = page->FindSubControl(L"unfold_icon");
  deviceUnfoldIcon_ = page->FindSubControl(L"device_unfold_icon");
  packageUnfold_ = Sub<ui::CheckBoxBox>(page, L"opt_package_unfold");
  deviceUnfold_ = Sub<ui::CheckBoxBox>(page, L"opt_device_list_unfold");
  optBuy_ = Sub<ui::Option>(page, L"opt_buy");
  optRenew_ = Sub<ui::Option>(page, L"opt_renew");
  buyRenewTab_ = Sub<ui::TabBox>(page, L"tab_buy_renew");
  payButton_ = Sub<ui::Button>(page, L"btn_pay_qrzf");
  packagePanel_ = page->FindSubControl(L"box_package_list");
  renewPanel_ = page->FindSubControl(L"box_renew_list");
  packageList_ = Sub<ui::ListBox>(page, L"package_list");
  renewList_ = Sub<ui::ListBox>(page, L"renew_list");

  if (packageUnfold_) {
    packageUnfold_->AttachSelect([this](ui::EventArgs*) {
      if (unfoldIcon_) unfoldIcon_->SetBkImage(kUnfold);
      // The trigger argument is on, so the other fold's unselect handler runs, swaps its icon and
      // hides its panel. That keeps the two lists from being open together. The unselect handlers
      // select nothing in return, so the pair cannot loop.
      if (deviceUnfold_) deviceUnfold_->Selected(false, true);
      if (packagePanel_) packagePanel_->SetVisible(true);
      return true;
    });
    packageUnfold_->AttachUnSelect([this](ui::EventArgs*) {
      if (unfoldIcon_) unfoldIcon_->SetBkImage(kFold);
      if (packagePanel_) packagePanel_->SetVisible(false);
      return true;
    });
  }
  if (deviceUnfold_) {
    deviceUnfold_->AttachSelect([this](ui::EventArgs*) {
      if (deviceUnfoldIcon_) deviceUnfoldIcon_->SetBkImage(kUnfold);
      if (packageUnfold_) packageUnfold_->Selected(false, true);
      if (renewPanel_) renewPanel_->SetVisible(true);
      // Hidden directly too, so the package panel closes even when there is no packageUnfold_
      // control whose handler would do it.
      if (packagePanel_) packagePanel_->SetVisible(false);
      return true;
    });
    deviceUnfold_->AttachUnSelect([this](ui::EventArgs*) {
      if (deviceUnfoldIcon_) deviceUnfoldIcon_->SetBkImage(kFold);
      if (renewPanel_) renewPanel_->SetVisible(false);
      return true;
    });
  }
  if (optBuy_)
    optBuy_->AttachSelect([this](ui::EventArgs*) {
      // InitPackageList and confirmOrder both read isRenew_, so the tab shown and this value have
      // to change together.
      isRenew_ = 0;
      if (buyRenewTab_) buyRenewTab_->SelectItem(0);
      if (deviceUnfold_) deviceUnfold_->Selected(false, true);
      return true;
    });
  if (optRenew_)
    optRenew_->AttachSelect([this](ui::EventArgs*) {
      isRenew_ = 1;
      if (buyRenewTab_) buyRenewTab_->SelectItem(1);
      if (deviceUnfold_) deviceUnfold_->Selected(true, true);
      // The phones depend on the chosen package, so they are asked for anew when renewal is
      // selected rather than kept from an earlier visit.
      reqRenewDeviceList();
      return true;
    });
  if (ui::Control* agreement = page->FindSubControl(L"btn_agreement"))
    agreement->AttachClick([](ui::EventArgs*) {
      open_web_address(vip_terms_address());
      return true;
    });
  if (ui::Control* close = page->FindSubControl(L"btn_close_pay_deposit"))
    close->AttachClick([this](ui::EventArgs*) {
      orderPage_->SetVisible(false);
      return true;
    });
  if (payButton_)
    payButton_->AttachClick([this](ui::EventArgs*) {
      confirmOrder();
      return true;
    });
  if (packageList_)
    packageList_->AttachSelect([this](ui::EventArgs*) {
      onPackageListSelect();
      return true;
    });
  if (renewList_)
    renewList_->AttachSelect([this](ui::EventArgs*) {
      onRenewListSelect();
      return true;
    });
  // The package list opens once the handlers are there.
  if (packageUnfold_) packageUnfold_->Selected(true, true);
  deviceName_ = Sub<ui::Label>(page, L"device_name");
  updateRenewDeviceLabel();
}

// Builds the page on the first call and reuses it afterwards. With offerList the side list is
// filled for the given codes; without it the package chosen on a row is kept and the list can be
// neither seen nor unfolded. The deposit flag hides the choice between buying and renewing and
// switches the wording from balance to deposit.
void PreorderBox::ShowCreateOrder(bool show, const std::string& vipCode, const std::string& deviceVersionCode,
                                  bool offerList, bool deposit) {
  if (!orderPage_) {
    orderPage_ = buildPage(L"testApp2/preorder/layout/preorder_create_order.xml");
    if (!orderPage_) return;
    orderPage_->SetVisible(show);
    bindOrderPage();
  } else {
    orderPage_->SetVisible(show);
  }
  if (show) showPage(orderPage_, true);
  if (buyTab_) buyTab_->SetVisible(!deposit);
  if (unfoldIcon_) unfoldIcon_->SetVisible(offerList);
  if (packageUnfold_) packageUnfold_->SetEnabled(offerList);
  if (offerList)
    InitPackageList(vipCode, deviceVersionCode);
  else
    setPayEnabled(true);  // the package is the row's, when it is still there
  // Selecting with the trigger on runs the handler that sets isRenew_ back to 0, so a page left on
  // renewal does not carry that choice into the new order.
  if (optBuy_) optBuy_->Selected(true, true);
  if (packageUnfold_) packageUnfold_->Selected(offerList, true);
  if (payType_) payType_->SetText(deposit ? L"支付定金" : L"支付尾款");
  if (payDes_) payDes_->SetText(deposit ? L"定金类型" : L"尾款类型");
  // Comes last because filling the list may have changed the chosen package, and the amounts must
  // match it.
  updateOrderSummary();
}

// Rebuilds the side list from packages_ and settles which row is chosen. The rows show a filtered
// subset, so each carries its index into packages_ instead of relying on its position in the list.
void PreorderBox::InitPackageList(const std::string& vipCode, const std::string& deviceVersionCode) {
  if (!orderPage_ || !packageList_) return;
  packageList_->RemoveAll();
  PackageFilter filter;
  filter.channel = selectedChannel_;
  filter.vipCode = vipCode;
  filter.version = deviceVersionCode;
  filter.renew = isRenew_ == 1;
  VipTypeMap owned;
  // The map is copied while the lock is held, so the filtering below works on its own copy after
  // the lock is released.
  if (filter.renew) {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    owned = store.vipTypeMap(hold);
  }
  const std::vector<size_t> rows = filter_packages(packages_, filter, owned);
  for (size_t i : rows) {
    auto* row = new ui::ListContainerElement();
    if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/preorder/layout/preorder_package_list_item.xml")) {
      delete row;
      continue;
    }
    row->SetFixedHeight(34);
    // onPackageListSelect reads this back as an index into packages_, so the list has to be
    // rebuilt whenever packages_ changes.
    row->SetUserDataID(static_cast<int>(i));
    packageList_->Add(row);
    if (auto* option = Sub<ui::Option>(row, L"opt_package_name")) option->SetText(package_text(packages_[i]));
    FollowRow(row, L"opt_package_name");
  }
  // pick_package_row changes its arguments in place. The index goes through a local and is then
  // handed to choosePackage, while selectedVipCode_ is updated directly.
  int64_t index = selectedIndex_;
  const int picked = pick_package_row(packages_, rows, index, selectedVipCode_);
  if (picked < 0) {
    // Nothing listed, nothing chosen: the page names no package, not one chosen from another list.
    choosePackage(-1);
    setPayEnabled(false);
    return;
  }
  choosePackage(index);
  // The last argument triggers the select event, so onPackageListSelect enables payment and
  // refreshes the amounts just as a click would.
  packageList_->SelectItem(picked, false, true);
}

// Turns the selected row back into a package. Having no selected row, or an index outside
// packages_, disables payment and leaves the earlier choice as it was.
void PreorderBox::onPackageListSelect() {
  const int cur = packageList_ ? packageList_->GetCurSel() : -1;
  ui::Control* row = cur >= 0 ? packageList_->GetItemAt(static_cast<size_t>(cur)) : nullptr;
  if (!row || !row->IsSelected()) {
    setPayEnabled(false);
    return;
  }
  const int64_t i = row->GetUserDataID();
  if (i < 0 || i >= static_cast<int64_t>(packages_.size())) {
    setPayEnabled(false);
    return;
  }
  choosePackage(i);
  // Remembers the family, so that a later InitPackageList can fall back to it when this exact
  // package is not listed.
  selectedVipCode_ = packages_[static_cast<size_t>(i)].vipCode;
  setPayEnabled(true);
  updateOrderSummary();
}

// Asks the service which phones can be renewed with the chosen package. The old phones are dropped
// before the request goes out, so confirmOrder refuses a renewal until the answer is in;
// selectedRenewCode_ is kept and may match again.
void PreorderBox::reqRenewDeviceList() {
  if (!validIndex()) return;
  renewPads_.clear();
  // No phone of the last list is ordered any more: the row names none until the new list holds it.
  updateRenewDeviceLabel();
  const PayInfo& p = packages_[static_cast<size_t>(selectedIndex_)];
  Json::Value body(Json::objectValue);
  body["channelCode"] = p.channelCode;
  body["deviceVersionCode"] = p.deviceVersionCode;
  body["vipCode"] = p.vipCode;
  // Numbers the request so that a late answer can be recognised. If requests 4 and 5 are both
  // under way, renewGeneration_ is 5 and the reply to 4 is dropped, even when it arrives last.
  const uint64_t generation = ++renewGeneration_;
  // The weak flag goes along with both the request and the posted task, tying their callbacks to
  // the lifetime of this box, which they use through a captured pointer.
  auto alive = GetWeakFlag();
  send_service("/app/vip/instance", "POST", compact_json(body), true, alive,
               [this, alive, generation](const Json::Value& reply) {
                 // The posted task runs later, when the reply reference may no longer be valid, so
                 // it shares ownership of a copy.
                 auto copy = std::make_shared<Json::Value>(reply["data"]);
                 post_ui(alive, [this, generation, copy] {
                   if (generation != renewGeneration_) return;  // an older list
                   for (auto& [code, pad] : read_renew_pads(*copy)) renewPads_[code] = pad;
                   InitDeviceList();
                   updateRenewDeviceLabel();  // a phone chosen before is named again when listed
                 });
               });
}

// Makes one row for each phone in renewPads_, skipping null entries and rows whose layout cannot
// be filled.
void PreorderBox::InitDeviceList() {
  if (!orderPage_ || !renewList_) return;
  renewList_->RemoveAll();
  for (const auto& [code, pad] : renewPads_) {
    if (!pad) continue;
    auto* row = new ui::ListContainerElement();
    if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/preorder/layout/preorder_device_list_item.xml")) {
      delete row;
      continue;
    }
    row->SetFixedHeight(44);
    // The instance code travels as the row's name; onRenewListSelect converts it back and uses it
    // as the key into renewPads_.
    row->SetName(utf8_to_wide(code));
    renewList_->Add(row);
    if (auto* option = Sub<ui::Option>(row, L"po_opt_device_name")) option->SetUTF8Text(pad->instanceName);
    if (auto* expire = Sub<ui::Label>(row, L"po_label_expire")) expire->SetUTF8Text(pad->expireTime);
    FollowRow(row, L"po_opt_device_name");
  }
}

// An event without a selected row keeps the code chosen before; the label is refreshed in either
// case.
void PreorderBox::onRenewListSelect() {
  const int cur = renewList_ ? renewList_->GetCurSel() : -1;
  ui::Control* row = cur >= 0 ? renewList_->GetItemAt(static_cast<size_t>(cur)) : nullptr;
  if (row && row->IsSelected()) selectedRenewCode_ = wide_to_utf8(row->GetName());
  updateRenewDeviceLabel();
}

void PreorderBox::updateRenewDeviceLabel() {
  if (!deviceName_) return;
  // No code and a code that is not in the current list both end at end(), so both show the prompt
  // to pick a phone.
  auto it = selectedRenewCode_.empty() ? renewPads_.end() : renewPads_.find(selectedRenewCode_);
  if (it != renewPads_.end() && it->second)
    deviceName_->SetUTF8Text(it->second->instanceName);
  else
    deviceName_->SetText(L"点击选择设备");
}

// Writes nothing unless all four labels exist. The pay price is the sale price of one unit, while
// the total is what this order collects for count_ units, so the two normally differ.
void PreorderBox::updateOrderSummary() {
  if (!vipName_ || !totalPrice_ || !originalPrice_ || !payPrice_) return;
  const OrderSummary s = order_summary(packages_, selectedIndex_, count_);
  vipName_->SetText(s.packageText);
  originalPrice_->SetText(s.original);
  payPrice_->SetText(fen_text(s.saleFen));
  totalPrice_->SetText(L"¥" + fen_text(s.totalFen));
}

// Checks the package, and for a renewal the phone, before the box is hidden, so a refusal leaves
// the page open for another choice.
void PreorderBox::confirmOrder() {
  // A package chosen on a row of an earlier load that a failed reload emptied is no package.
  if (!validIndex()) {
    setPayEnabled(false);
    updateOrderSummary();
    return;
  }
  // Stays empty for a new phone; a renewal adds exactly one id.
  std::vector<int64_t> renewIds;
  if (isRenew_ == 1) {
    auto it = renewPads_.find(selectedRenewCode_);
    // A remembered code is not enough: the phone must also be in the list loaded last, because its
    // id is taken from there.
    if (selectedRenewCode_.empty() || it == renewPads_.end() || !it->second) {
      nim_comp::ShowMsgBox(main_, nullptr, L"请选择续费设备", false, L"系统提示", false, L"STRING_OK", true, L"", false);
      return;
    }
    renewIds.push_back(it->second->id);
  }
  // The order and its page go with the box; the box and its rows come back with the result.
  SetVisible(false);
  const PayInfo& chosen = packages_[static_cast<size_t>(selectedIndex_)];
  // The info carries pointers to a package inside packages_ and to the local renewIds. SendMessage
  // returns once the main window has handled the message, so both outlive their use; a posted
  // message would leave them dangling.
  ORDER_INFO info;
  // What is due is the package's own: its deposit while it is reserved, else its balance.
  info.orderSource = chosen.isReserve ? 6 : 7;
  info.count = count_;
  info.payKind = 0;
  info.payInfo = &chosen;
  info.renewIds = &renewIds;
  ::SendMessage(main_, WM_MAINFORM_CREATE_ORDER, reinterpret_cast<WPARAM>(&info), 0);
}

}  // namespace shop
