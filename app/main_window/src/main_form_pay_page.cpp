// The shop page of the main window: its pages and modes, the catalogue as rows of options in which
// each choice narrows the next (family -> vendor -> system version -> package -> quantity tier),
// the renewal list, the minimum quantity and the total. UI thread only; the catalogue and the
// phone records are read from the store under its lock and never held across a rebuild.
#include <algorithm>
#include <set>

#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/process_utils.h"
#include "core/static_tables.h"
#include "core/config_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/main_form.h"
#include "main_window/reply_readers.h"
#include "main_window/shop_parts.h"
#include "main_window/shop_rules.h"
#include "main_form_steps.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/global_manager.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

namespace {

// Turns the catalogue and the user's phones into the shop page's option tiles and the price of the
// current choice. refreshPayPage settles on a family and InitVipList builds its tab; selecting
// that tab runs updateSystemInfo, which rebuilds vendors and versions and goes on through
// updatePayInfo and updateTierPrice to updateTotalPrice. The choice lives in form members
// (curVipCode, curSupplier, curDeviceVersionCode, payIndex, tierIndex, buyCount) read under
// payMode, where 0 buys, 1 renews and 2 handles activation codes. Each option's handler stores its
// choice before the rows below are rebuilt. While rebuilding, options are mostly selected without
// triggering, since a triggered selection would start the chain again.
template <class T>
T* Find(ui::Window* w, const wchar_t* name) {
  return dynamic_cast<T*>(w->FindControl(name));
}

// Builds one row or tile from its layout file as the box's last child.
template <class T>
T* AddFromLayout(ui::Box* box, const wchar_t* layout) {
  // Null covers a missing box, a layout that did not build and a root that is not a T; callers
  // skip the row in each case.
  if (!box || !ui::GlobalManager::FillBoxWithCache(box, layout)) return nullptr;
  return dynamic_cast<T*>(box->GetItemAt(static_cast<size_t>(box->GetCount() - 1)));
}

void SelectTab(ui::Window* w, const wchar_t* name, int page) {
  if (auto* tabs = Find<ui::TabBox>(w, name)) tabs->SelectItem(page);
}

// A row of the renewal list: the phone's tick, name and time left. Ticking it keeps the tick in
// the phone's record and re-prices the order.
class RenewRow : public ui::ListContainerElement {
 public:
  // Call this after the layout has been filled in, because the labels and the tick are looked up
  // among the row's children. The record is copied under the lock so that the labels are set
  // without holding it.
  void init(std::shared_ptr<PadInfo> pad, std::function<void()> changed) {
    pad_ = std::move(pad);
    PadInfo p;
    {
      auto hold = DataManager::GetInstance().lock();
      p = *pad_;
    }
    if (auto* name = dynamic_cast<ui::Label*>(FindSubControl(L"label_device_title"))) name->SetUTF8Text(p.instanceName);
    if (auto* vip = dynamic_cast<ui::Label*>(FindSubControl(L"control_vip"))) vip->SetUTF8Text(p.versionLabel);
    // The 64-bit seconds are bounded before narrowing to int: -5 is shown as 0, and anything above
    // 2147483647 as that value.
    if (auto* left = dynamic_cast<ui::Label*>(FindSubControl(L"label_device_expire")))
      left->SetText(duration_text(static_cast<int>(std::clamp<int64_t>(p.expireSeconds, 0, INT32_MAX))));
    check_ = dynamic_cast<ui::CheckBox*>(FindSubControl(L"chk_device_name"));
    if (!check_) return;
    // Set without triggering and before the handlers are attached, so loading a row neither writes
    // to the record nor re-prices the order.
    check_->Selected(p.renewTicked, false);
    // The inner block ends the lock before changed() runs: re-pricing goes through
    // GetRenewCheckedIds, which takes the store's lock itself.
    auto onTick = [this, changed](bool on) {
      {
        auto hold = DataManager::GetInstance().lock();
        pad_->renewTicked = on;
      }
      if (changed) changed();
    };
    check_->AttachSelect([onTick](ui::EventArgs*) {
      onTick(true);
      return true;
    });
    check_->AttachUnSelect([onTick](ui::EventArgs*) {
      onTick(false);
      return true;
    });
  }
  // The list's own selection (select all, a click) ticks the row as well.
  void Selected(bool selected, bool trigger) override {
    // The tick is always triggered when it differs, whatever this call's own trigger says, because
    // its handlers are what write renewTicked. The comparison stops a second write when both
    // already agree; check_ is null until init has run.
    ui::ListContainerElement::Selected(selected, trigger);
    if (check_ && check_->IsSelected() != selected) check_->Selected(selected, true);
  }
  const std::shared_ptr<PadInfo>& pad() const { return pad_; }

 private:
  // Shared with the store, so the record outlives its removal from the list while the row exists;
  // its mutable fields are still touched under the store's lock.
  std::shared_ptr<PadInfo> pad_;
  // Borrowed from the row's own children, not owned; stays null if the layout has no such check
  // box.
  ui::CheckBox* check_ = nullptr;
};

}  // namespace

// ---- pages and modes ----

void MainForm::switchPage(int page, int kind) {
  // Page 0 is the phone list, 1 the shop and 2 device management. The kind matters for page 1
  // alone: 0 buys, 2 opens activation codes, 3 sets mode 3, and any other value renews.
  if (pageTabs) pageTabs->SelectItem(page);
  if (page == 0) {
    selectFreePhoneStrip();
    reqDeviceList(0, false);
    return;
  }
  if (page == 1) {
    if (kind == 3) {
      payMode = 3;
      ShowLoading(true);
      return;
    }
    if (kind == 2) {
      payMode = 2;
      // The outer option is selected silently, so its handler from initPay does not run; that is
      // why payMode and the sub-page are set by hand here. The inner option is triggered.
      if (auto* o = Find<ui::Option>(this, L"option_order_active_code")) o->Selected(true, false);
      if (auto* o = Find<ui::Option>(this, L"option_active_renew")) o->Selected(true, true);
      SelectTab(this, L"tabbox_sub_pay", 4);
      return;
    }
    if (kind == 0) {
      // Buying drops the phone a renewal was opened for. The renewal branch keeps it, since
      // refreshPayPage and build_renew_list read it later.
      renewPresetCode.clear();
      payMode = 0;
    } else {
      payMode = 1;
    }
    // This selection is silent for modes 0 and 1. Triggering it would run the initPay handler,
    // which resets buyCount and rebuilds the page at once from the catalogue about to be reloaded.
    // The second argument counts only for mode 2.
    selectShopOption(payMode == 0 ? 0 : 1, true);
    SelectTab(this, L"tabbox_sub_pay", 0);
    reqVipPackageList();
    ShowLoading(true);
    return;
  }
  if (page == 2) {
    auto* mgr = Find<ui::TabBox>(this, L"tabbox_device_mgr");
    // Without the tab box the value is -1, which matches neither tree, so nothing is refreshed.
    const int sub = mgr ? mgr->GetCurSel() : -1;
    if (sub == 0) updateAuthTree(true);
    else if (sub == 1) updateTransferTree(true);
  }
}

// The first two options are selected silently because callers open the page themselves, as
// openPayPage does with switchPage. The third is triggered and leaves the page change to its
// handler.
void MainForm::selectNavOption(int page) {
  if (page == 0) {
    if (auto* o = Find<ui::Option>(this, L"option_device")) o->Selected(true, false);
  } else if (page == 1) {
    if (auto* o = Find<ui::Option>(this, L"option_pay")) o->Selected(true, false);
  } else if (page == 2) {
    if (auto* o = Find<ui::Option>(this, L"option_device_mgr")) o->Selected(true, true);
  }
}

// The mode indexes kOptions, and values outside 0 to 3 do nothing. The outer option never
// triggers; in mode 2 the inner new-or-renew option does.
void MainForm::selectShopOption(int mode, bool renewActivation) {
  static const wchar_t* kOptions[4] = {L"option_order_new", L"option_order_renew", L"option_order_active_code",
                                       L"option_order_list"};
  if (mode == 0 || mode == 1 || mode == 3) {
    if (auto* o = Find<ui::Option>(this, kOptions[mode])) o->Selected(true, false);
  } else if (mode == 2) {
    if (auto* o = Find<ui::Option>(this, kOptions[2])) o->Selected(true, false);
    if (auto* o = Find<ui::Option>(this, renewActivation ? L"option_active_renew" : L"option_active_new"))
      o->Selected(true, true);
  }
}

// ---- the catalogue ----

void MainForm::refreshPayPage() {
  // Picks the family in order of preference: that of the phone being renewed, the one already
  // current, the first one owned, then the first known tier.
  const std::vector<std::string> tierCodes = device_tier_codes();
  const std::string firstTier = tierCodes.empty() ? std::string() : tierCodes.front();
  {
    auto& store = DataManager::GetInstance();
    // Both maps are read under this one hold. The block closes before InitVipList, which takes the
    // lock itself and triggers handlers that do too.
    auto hold = store.lock();
    auto& owned = store.vipTypeMap(hold);
    bool preset = false;
    if (!renewPresetCode.empty()) {
      auto& pads = store.padMap(hold);
      auto it = pads.find(renewPresetCode);
      // A phone that left the list since the renewal was asked for: the defaults below.
      if (it != pads.end() && it->second) {
        // Family and vendor come from the phone's record, but curDeviceVersionCode is left as the
        // caller set it; updateSystemInfo replaces it if the rebuilt list does not contain it.
        curVipCode = it->second->vipCode;
        curSupplier = it->second->channelCode;
        tabVipCode = curVipCode;
        preset = true;
      }
    }
    if (!preset) {
      if (curVipCode.empty()) {
        if (!owned.empty()) {
          curVipCode = owned.begin()->first;
          // An owned family may have an empty device list. The vendor then stays as it was, and
          // updateVendorInfo moves to the first one offered if it does not fit.
          if (!owned.begin()->second.empty()) curSupplier = owned.begin()->second.front().channelCode;
        } else {
          curVipCode = firstTier;
          // Only a starting value: updateVendorInfo replaces it with the first vendor offered when
          // this one is not among them.
          curSupplier = "baidu";
        }
      }
      tabVipCode = curVipCode;
      // Reached with an empty code when the chosen default was itself empty. The first owned
      // family that is also a known tier is marked for selection; curVipCode follows when that
      // tab's handler runs.
      if (tabVipCode.empty()) {
        for (const auto& entry : owned)
          if (std::find(tierCodes.begin(), tierCodes.end(), entry.first) != tierCodes.end()) {
            tabVipCode = entry.first;
            break;
          }
        if (tabVipCode.empty()) {
          curVipCode = firstTier;
          tabVipCode = curVipCode;
        }
      }
    }
  }
  InitVipList();
  auto* tabs = Find<ui::Box>(this, L"tile_viplist");
  // A missing tile counts as no tabs, so the empty notice is shown in that case as well.
  const int n = tabs ? tabs->GetCount() : 0;
  if (ui::Control* empty = FindControl(L"box_all_empty")) empty->SetVisible(n < 1);
  if (tabs) tabs->SetVisible(n >= 1);
  // With no tab there was no selection to run the chain, so the total has to be refreshed from
  // here.
  if (n < 1) updateTotalPrice(-1);
}

void MainForm::InitVipList() {
  auto* tile = Find<ui::Box>(this, L"tile_viplist");
  if (!tile) return;
  tile->RemoveAll();
  auto& store = DataManager::GetInstance();
  // Only the family codes are copied out, so the lock is free again before the catalogue is
  // queried and a tab's handler runs.
  std::set<std::string> owned;
  {
    auto hold = store.lock();
    for (const auto& entry : store.vipTypeMap(hold)) owned.insert(entry.first);
  }
  const bool purchase = payMode == 0;
  bool matched = false;
  for (const auto& [code, name] : store.vipTiers()) {
    VIPInfo info;
    // A family for which the catalogue gives nothing in this mode gets no tab. Renewal and
    // activation also need the user to own a phone of that family.
    if (!store.getVipVendorInfo(info, code, purchase)) continue;
    if ((payMode == 1 || payMode == 2) && !owned.count(code)) continue;
    auto* tab = AddFromLayout<ui::OptionBox>(tile, L"testApp2/pay_tab_item.xml");
    if (!tab) continue;
    tab->SetText(name);
    tab->SetName(utf8_to_wide(code));
    // A copy for the handler, which runs long after the loop variable is gone.
    const std::string vip = code;
    tab->AttachSelect([this, vip](ui::EventArgs*) {
      tabVipCode = curVipCode = vip;
      updateSystemInfo();
      return true;
    });
    if (vip == tabVipCode) {
      matched = true;
      // Triggered on purpose, and after AttachSelect: this call fills all the rows below. The
      // other tabs are reset silently so that they do not rebuild the page for their own family.
      tab->Selected(true, true);
    } else {
      tab->Selected(false, false);
    }
  }
  // The wanted family may have no tab in this mode, for example one on sale that the user does not
  // own when renewing. The first tab is then triggered, and its handler corrects both codes.
  if (!matched && tile->GetCount() > 0)
    if (auto* first = dynamic_cast<ui::OptionBox*>(tile->GetItemAt(0))) first->Selected(true, true);
}

// Rebuilds the vendor row for curVipCode and leaves the catalogue entry in out, so
// updateSystemInfo need not look it up again. May change curSupplier, so anything filtered by
// vendor must come after it. On false, the row is empty or missing.
bool MainForm::updateVendorInfo(VIPInfo& out) {
  if (!vendorTile) vendorTile = Find<ui::Box>(this, L"tile_vendorlist");
  if (!vendorTile) return false;
  vendorTile->RemoveAll();
  auto& store = DataManager::GetInstance();
  if (!store.getVipVendorInfo(out, curVipCode, payMode == 0)) return false;
  std::vector<VIPTypeDevice> owned;
  {
    auto hold = store.lock();
    auto& map = store.vipTypeMap(hold);
    auto it = map.find(curVipCode);
    if (it != map.end()) owned = it->second;
  }
  bool matched = false;
  for (const auto& vendor : out.productVersions) {
    // Outside buying, a vendor is offered only if a phone of this family is owned from it: with
    // vendors A and B in the catalogue and phones from B alone, only B appears.
    if (payMode != 0 && std::none_of(owned.begin(), owned.end(), [&](const VIPTypeDevice& d) {
          return d.channelCode == vendor.supplier;
        }))
      continue;
    auto* option = new ui::OptionBox();
    option->SetWindow(this, vendorTile, false);
    option->SetClass(L"option_border");
    // The common group makes the options exclusive, so choosing one vendor clears the previous
    // one.
    for (const auto& [k, v] : std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>{
             {L"width", L"120"}, {L"height", L"48"}, {L"singleline", L"false"}, {L"group", L"vendor_model"},
             {L"font", L"system_13"}, {L"normaltextcolor", L"darkcolor"}, {L"selectedtextcolor", L"blue"},
             {L"align", L"center,vcenter"}})
      option->SetAttribute(k, v);
    option->SetUTF8Text(vendor.alias);
    // The supplier code travels with the option so that the fallback below can read it back from
    // whichever option ended up first.
    option->SetDataID(utf8_to_wide(vendor.supplier));
    vendorTile->Add(option);
    const std::string supplier = vendor.supplier;
    option->AttachSelect([this, supplier](ui::EventArgs*) {
      curSupplier = supplier;
      updateSystemInfo();
      return true;
    });
    if (supplier == curSupplier) {
      matched = true;
      // Must stay silent: updateSystemInfo is the caller, and triggering the handler would call it
      // again without end.
      option->Selected(true, false);
    } else {
      option->Selected(false, false);
    }
  }
  // The vendor kept from another family or mode is not offered here. Since the first option is
  // selected silently, curSupplier has to be set by hand.
  if (!matched && vendorTile->GetCount() > 0)
    if (auto* first = dynamic_cast<ui::OptionBox*>(vendorTile->GetItemAt(0))) {
      first->Selected(true, false);
      curSupplier = wide_to_utf8(first->GetDataID());
    }
  return true;
}

// Rebuilds vendors first, because that may move curSupplier, then gathers versions for it: from
// the catalogue when buying, from the owned phones otherwise.
void MainForm::updateSystemInfo() {
  VIPInfo info;
  updateVendorInfo(info);
  // One shape for both sources, so the row below is built the same way for catalogue versions and
  // owned ones.
  struct Version {
    std::string code, name, supplier;
  };
  std::vector<Version> versions;
  if (payMode == 0) {
    for (const auto& vendor : info.productVersions) {
      if (vendor.supplier != curSupplier) continue;
      // Buying lists only versions whose saleStatus is 0; any other value is left out.
      for (const auto& sv : vendor.systemVersions)
        if (sv.saleStatus == 0) versions.push_back({sv.deviceVersionCode, sv.deviceVersionName, vendor.supplier});
    }
  }
  std::vector<VIPTypeDevice> owned;
  bool hasOwned = false;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    auto& map = store.vipTypeMap(hold);
    auto it = map.find(curVipCode);
    if (it != map.end()) {
      // Copied so that the lock is not held while the options are built.
      owned = it->second;
      hasOwned = true;
    }
  }
  if (hasOwned) {
    if (payMode != 0) {
      // Versions to renew come from what the user owns and are not filtered by sale status, so a
      // version no longer on sale can still be listed.
      for (const auto& d : owned) {
        if (d.channelCode != curSupplier) continue;
        versions.push_back({d.deviceVersionCode, d.deviceVersionName, d.channelCode});
        // Fills in a default only when nothing was chosen; a code that is set but not in this list
        // is dealt with after the options are built.
        if (curDeviceVersionCode.empty()) curDeviceVersionCode = d.deviceVersionCode;
      }
    } else {
      for (const auto& v : versions) {
        for (const auto& d : owned)
          if (d.channelCode == curSupplier && d.deviceVersionCode == v.code) {
            curDeviceVersionCode = v.code;
            break;
          }
        if (!curDeviceVersionCode.empty()) break;
      }
    }
  }
  if (curDeviceVersionCode.empty())
    for (const auto& v : versions)
      if (v.supplier == curSupplier) {
        curDeviceVersionCode = v.code;
        break;
      }
  if (!systemTile) systemTile = Find<ui::Box>(this, L"tile_systemlist");
  if (systemTile) {
    systemTile->RemoveAll();
    bool matched = false;
    for (const auto& v : versions) {
      auto* option = AddFromLayout<ui::OptionBox>(systemTile, L"testApp2/page_pay_systemlist_item.xml");
      if (!option) continue;
      option->SetDataID(utf8_to_wide(v.code));
      option->SetUTF8Text(v.name);
      const std::string code = v.code;
      // Goes on to updatePayInfo only: the vendor and version rows above do not depend on the
      // version, so they stay.
      option->AttachSelect([this, code](ui::EventArgs*) {
        curDeviceVersionCode = code;
        updatePayInfo();
        return true;
      });
      if (code == curDeviceVersionCode) {
        matched = true;
        // Silent, because updatePayInfo is called once at the end; triggering here would build the
        // packages twice.
        option->Selected(true, false);
      } else {
        option->Selected(false, false);
      }
    }
    // The code may belong to another vendor or family. The first option then takes over, and its
    // code is read back from the data id.
    if (!matched && systemTile->GetCount() > 0)
      if (auto* first = dynamic_cast<ui::OptionBox*>(systemTile->GetItemAt(0))) {
        first->Selected(true, false);
        curDeviceVersionCode = wide_to_utf8(first->GetDataID());
      }
  }
  // Runs even when no version is listed, so packages of the previous choice do not stay on screen.
  updatePayInfo();
}

void MainForm::updatePayInfo() {
  DataManager::GetInstance().collectVipPackages(payInfoList, payMode == 0, curSupplier, curVipCode,
                                                curDeviceVersionCode);
  // The old index pointed into the previous list, so every refill starts again at the first
  // package.
  payIndex = 0;
  if (auto* tile = Find<ui::Box>(this, L"tilebox_paylist")) {
    tile->RemoveAll();
    for (size_t i = 0; i < payInfoList.size(); ++i) {
      auto* row = AddFromLayout<ui::Box>(tile, L"testApp2/pay_item.xml");
      if (!row) continue;
      const PayInfo& p = payInfoList[i];
      auto label = [row](const wchar_t* name) { return dynamic_cast<ui::Label*>(row->FindSubControl(name)); };
      if (auto* l = label(L"label_promotion_desc")) {
        l->SetVisible(!p.promotionName.empty());
        l->SetUTF8Text(p.promotionName);
      }
      if (auto* l = label(L"label_name")) l->SetUTF8Text(p.packageName);
      if (auto* l = label(L"label_activity")) {
        // The promotion text needs a type of at least 1, while the price per day below needs a
        // type under 1, so a row never shows both.
        const bool shown = p.promotionType >= 1 && !p.promotionDescription.empty();
        l->SetVisible(shown);
        if (shown) l->SetUTF8Text(p.promotionDescription);
      }
      if (auto* l = label(L"label_price")) l->SetText(main_window::fen_yuan_text(p.saleFen));
      if (auto* l = label(L"label_desc")) {
        // No price per day where the catalogue gave none.
        const std::wstring perDay = p.promotionType < 1 ? main_window::per_day_text(p) : std::wstring();
        l->SetVisible(!perDay.empty());
        if (!perDay.empty()) l->SetText(perDay);
      }
      auto* option = dynamic_cast<ui::OptionBox*>(row->FindSubControl(L"opt_pay_item"));
      if (!option) continue;
      // The position in payInfoList, not in the tile: a row that failed to build is skipped and
      // would shift tile positions.
      const int index = static_cast<int>(i);
      option->AttachSelect([this, index](ui::EventArgs*) {
        payIndex = index;
        updateTierPrice(false);
        return true;
      });
      // Triggered, so the first package's tiers are built at once; they are built again below when
      // the renewal list is known.
      if (index == payIndex) option->Selected(true, true);
    }
  }
  // Has to come before the final updateTierPrice: rebuilding the list resets the ticks, and the
  // price depends on how many phones are ticked.
  updateRenewList();
  updateTierPrice(false);
}

// With recompute, the tier follows the quantity and the ticked phones; without it, the current
// tier is kept as long as it exists.
void MainForm::updateTierPrice(bool recompute) {
  if (payIndex < 0 || static_cast<size_t>(payIndex) >= payInfoList.size()) {
    // Nothing on offer here: no tiers and no total of a package that is no longer listed.
    if (auto* tile = Find<ui::Box>(this, L"tile_tier_price")) tile->RemoveAll();
    if (ui::Control* box = FindControl(L"box_tier_price")) box->SetVisible(false);
    updateTotalPrice(-1);
    return;
  }
  const PayInfo& pkg = payInfoList[static_cast<size_t>(payIndex)];
  std::vector<int64_t> ids;
  GetRenewCheckedIds(ids);
  const int renewCount = static_cast<int>(ids.size());
  if (recompute) tierIndex = main_window::choose_tier(pkg, buyCount, renewCount);
  // A tier past the end goes back to the first: index 3 with two tiers becomes 0. A negative index
  // passes this test, matches no option, and is set to 0 after the loop.
  if (static_cast<size_t>(std::max(tierIndex, 0)) >= pkg.batchPackageList.size()) tierIndex = 0;
  auto* tile = Find<ui::Box>(this, L"tile_tier_price");
  if (tile) {
    tile->RemoveAll();
    bool matched = false;
    for (size_t i = 0; i < pkg.batchPackageList.size(); ++i) {
      const BatchPackage& tier = pkg.batchPackageList[i];
      auto* option = AddFromLayout<ui::OptionBox>(tile, L"testApp2/pay_tier_price_item.xml");
      if (!option) continue;
      if (auto* l = dynamic_cast<ui::Label*>(option->FindSubControl(L"label_tier_number")))
        l->SetText(main_window::tier_range_text(tier));
      if (auto* l = dynamic_cast<ui::Label*>(option->FindSubControl(L"label_tier_price")))
        l->SetText(main_window::tier_price_text(tier));
      const int index = static_cast<int>(i);
      const int min = tier.minCount;
      // Choosing a tier sets the quantity to its lower bound, so a tier starting at 10 gives 10.
      // The captured phone count stays current because a tick rebuilds these options.
      option->AttachSelect([this, index, min, renewCount](ui::EventArgs*) {
        tierIndex = index;
        buyCount = min;
        updateTotalPrice(renewCount);
        return true;
      });
      if (index == tierIndex) {
        matched = true;
        // Silent, because the handler would overwrite the quantity: with 12 entered in a tier
        // starting at 10, triggering would put it back to 10.
        option->Selected(true, false);
      } else {
        option->Selected(false, false);
      }
    }
    if (!matched && tile->GetCount() > 0) {
      if (auto* first = dynamic_cast<ui::OptionBox*>(tile->GetItemAt(0))) first->Selected(true, false);
      tierIndex = 0;
    }
  }
  if (ui::Control* box = FindControl(L"box_tier_price")) box->SetVisible(!pkg.batchPackageList.empty());
  updateTotalPrice(renewCount);
}

// A count of -1 asks for the ticked phones to be counted here. Besides showing the total, this
// call may raise buyCount, so it also settles the quantity.
void MainForm::updateTotalPrice(int phoneCount) {
  if (phoneCount == -1) {
    std::vector<int64_t> ids;
    GetRenewCheckedIds(ids);
    phoneCount = static_cast<int>(ids.size());
  }
  auto* price = Find<ui::Label>(this, L"label_total_price");
  // Without a valid package only the total is reset to zero; the quantity and the other labels
  // keep their values.
  if (payIndex < 0 || static_cast<size_t>(payIndex) >= payInfoList.size()) {
    if (price) price->SetText(main_window::yuan_text(0));
    return;
  }
  const PayInfo& pkg = payInfoList[static_cast<size_t>(payIndex)];
  main_window::PriceState state{payMode, buyCount, tierIndex, fullReductionFlag};
  const int m = main_window::minimum_quantity(pkg, state, phoneCount);
  // Only ever raises: a minimum of 5 turns 1 into 5 but leaves 8 alone. This is also what lifts
  // the 0 that entering a renewal sets.
  if (buyCount < m) buyCount = m;
  const bool renewing = payMode != 0;
  if (auto* l = Find<ui::Label>(this, L"label_renew_num")) {
    l->SetVisible(renewing);
    if (renewing) {
      wchar_t text[64];
      swprintf(text, 64, L"续费数量：%d 台", phoneCount);
      l->SetText(text);
    }
  }
  if (auto* l = Find<ui::Label>(this, L"label_pay_type")) l->SetText(renewing ? L"续费套餐" : L"购买数量");
  if (auto* l = Find<ui::Label>(this, L"label_pay_pcs")) l->SetText(renewing ? L"个    需支付：" : L"台    需支付：");
  // The price state is built anew because buyCount may have been raised since the first one was
  // filled.
  if (price)
    price->SetText(main_window::fen_yuan_text(main_window::calc_total_fen(
        pkg, phoneCount, main_window::PriceState{payMode, buyCount, tierIndex, fullReductionFlag})));
  if (auto* edit = Find<ui::RichEdit>(this, L"label_total")) {
    const std::wstring shown = std::to_wstring(buyCount);
    // An equal text is left alone, so a quantity just typed is not rewritten while being edited; a
    // raised one does replace what was entered.
    if (edit->GetText() != shown) edit->SetText(shown);
  }
}

// Prices the package passed in, but with the page's mode, quantity and tier. Unlike
// updateTotalPrice, it does not treat -1 as a request to count, so pass a real phone count.
double MainForm::calcTotalPrice(const PayInfo& pkg, int phoneCount) const {
  return main_window::calc_total_price(pkg, phoneCount,
                                       main_window::PriceState{payMode, buyCount, tierIndex, fullReductionFlag});
}

void MainForm::updateRenewList() { main_window::build_renew_list(*this, false); }

// Lists the phones matching the current family, vendor and version. Without keepTicks the ticks
// are set afresh; with it the user's ticks survive a rebuild. When buying, the list is only
// hidden, and renewListPads keeps its old content, which GetRenewCheckedIds ignores in that mode.
void main_window::build_renew_list(MainForm& form, bool keepTicks) {
  const bool renewing = form.payMode != 0;
  if (ui::Control* box = form.FindControl(L"box_renew")) box->SetVisible(renewing);
  if (!renewing) return;
  auto* list = Find<ui::ListBox>(&form, L"renew_list");
  if (!list) return;
  list->RemoveAll();
  std::vector<std::shared_ptr<PadInfo>> kept;
  // The walk only gathers records and sets ticks. Rows are made afterwards, since RenewRow::init
  // takes the store's lock itself.
  DataManager::GetInstance().forEachListedPad([&](const std::shared_ptr<PadInfo>& pad) {
    PadInfo& p = *pad;
    if (p.channelCode != form.curSupplier || p.vipCode != form.curVipCode ||
        p.deviceVersionCode != form.curDeviceVersionCode)
      return;
    // Opened for one phone, only that phone starts ticked; otherwise each phone takes over its
    // tick from the phone list.
    if (!keepTicks)
      p.renewTicked = form.renewPresetCode.empty() ? p.listTicked : p.instanceCode == form.renewPresetCode;
    kept.push_back(pad);
  });
  // Stored before any row exists, because a tick re-prices through GetRenewCheckedIds, which
  // counts over these records and not over the rows.
  form.renewListPads = kept;
  // Rows call back through this flag, so a tick that arrives after the form is gone does nothing.
  std::weak_ptr<nbase::WeakFlag> alive = form.GetWeakFlag();
  const auto& addRow = main_window::shop_parts().addRenewRow;
  MainForm* self = &form;
  for (const auto& pad : kept) {
    // The shop area's row when it is there; else a plain one of the same layout.
    if (addRow) {
      addRow(list, pad);
      continue;
    }
    auto* row = new RenewRow();
    if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/renew_list_item.xml")) {
      // Not yet added to the list, so nothing else owns the row and it must be freed here.
      delete row;
      continue;
    }
    row->SetFixedHeight(32);
    list->Add(row);
    // Ticking passes true, so a changed number of phones may move the order to another tier.
    row->init(pad, nbase::WeakCallback(alive, [self] { self->updateTierPrice(true); }));
  }
}

// Gives the ids an order would renew, empty when buying. The prices count through this same
// method, so the total and the order agree on which phones are included.
void MainForm::GetRenewCheckedIds(std::vector<int64_t>& ids) const {
  ids.clear();
  if (payMode == 0) return;
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  const auto& listed = store.padCodeSet(hold);
  const auto& pads = store.padMap(hold);
  for (const auto& pad : renewListPads) {
    // The null test comes first because the others read the record. A ticked phone that has left
    // the list is not counted, even though its row may still be shown.
    if (!pad || !pad->renewTicked || !listed.count(pad->instanceCode)) continue;
    // The record the list holds now (a phone that left and came back has a new one).
    auto it = pads.find(pad->instanceCode);
    if (it != pads.end() && it->second == pad) ids.push_back(pad->id);
  }
}

// Rebuilds only if a shown phone has left the list or been replaced by a new record, so an
// unchanged list keeps its rows. The lock is released before the rebuild, which needs it again.
void MainForm::dropUnlistedRenewRows() {
  if (payMode == 0 || renewListPads.empty()) return;
  bool gone = false;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    const auto& listed = store.padCodeSet(hold);
    const auto& pads = store.padMap(hold);
    for (const auto& pad : renewListPads) {
      // A null record gets the end iterator, and the tests below check for null and for the end
      // before anything is dereferenced.
      auto it = pad ? pads.find(pad->instanceCode) : pads.end();
      if (!pad || !listed.count(pad->instanceCode) || it == pads.end() || it->second != pad) {
        gone = true;
        break;
      }
    }
  }
  if (!gone) return;
  // Ticks are kept, so the phones that remain stay as the user left them.
  main_window::build_renew_list(*this, true);
  // Fewer ticked phones may fall below the chosen tier, as an untick by hand does.
  if (payIndex >= 0 && static_cast<size_t>(payIndex) < payInfoList.size()) updateTierPrice(true);
  else updateTotalPrice(-1);
}

// ---- the controls of the page ----

void MainForm::initPay() {
  // A control the layout lacks is skipped, so its handler is simply not attached.
  auto onSelect = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachSelect([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  auto onClick = [this](const wchar_t* name, std::function<void()> fn) {
    if (ui::Control* c = FindControl(name)) c->AttachClick([fn](ui::EventArgs*) {
        fn();
        return true;
      });
  };
  vendorTile = Find<ui::Box>(this, L"tile_vendorlist");
  systemTile = Find<ui::Box>(this, L"tile_systemlist");
  // The total of no package until a catalogue is built (the layout's text is a placeholder, and a
  // catalogue that cannot be used builds nothing).
  updateTotalPrice(-1);
  // Mode and quantity are set before refreshPayPage, because the whole chain reads them while it
  // builds.
  onSelect(L"option_order_new", [this] {
    payMode = 0;
    buyCount = 1;
    renewPresetCode.clear();
    SelectTab(this, L"tabbox_sub_pay", 0);
    refreshPayPage();
  });
  // Clearing the family makes refreshPayPage start from the first owned one instead of the one
  // last viewed for buying. A phone set in renewPresetCode still takes precedence. The quantity 0
  // is raised to the package's minimum by updateTotalPrice.
  onSelect(L"option_order_renew", [this] {
    sortForRenewList();
    payMode = 1;
    buyCount = 0;
    curVipCode.clear();
    SelectTab(this, L"tabbox_sub_pay", 0);
    refreshPayPage();
  });
  onSelect(L"option_order_active_code", [this] {
    payMode = 2;
    buyCount = 1;
    SelectTab(this, L"tabbox_sub_pay", 4);
    if (auto* renew = Find<ui::Option>(this, L"option_active_renew"); renew && renew->IsSelected()) sortActiveTree();
  });
  onSelect(L"option_order_list", [this] {
    SelectTab(this, L"tabbox_sub_pay", 3);
    reqOrderList();
  });
  onClick(L"btn_agreement", [this] {
    // The service's own terms page, beside its API (only the path is fixed).
    std::string base = ConfigManager::GetInstance().getBaseUrl();
    const std::string api = "/api";
    // Cuts a trailing "/api", so "X/api" leads to "X/app/vip.html"; a base without that ending is
    // used whole. The size test keeps the subtraction from wrapping when the base is shorter than
    // the suffix.
    if (base.size() >= api.size() && base.compare(base.size() - api.size(), api.size(), api) == 0)
      base.resize(base.size() - api.size());
    const std::wstring page = utf8_to_wide(base + "/app/vip.html");
    if (openWebPage) openWebPage(page);
    else open_with_shell(page);
  });
  auto step = [this](int delta) {
    if (payIndex < 0 || static_cast<size_t>(payIndex) >= payInfoList.size()) return;
    // Stays within 1 and kMaxBuyCount, so minus at 1 changes nothing. The package's own minimum is
    // applied later by updateTotalPrice, which may raise the result again.
    buyCount = std::clamp(buyCount + delta, 1, main_window::kMaxBuyCount);
    updateTierPrice(true);
  };
  onClick(L"btn_sub", [step] { step(-1); });
  onClick(L"btn_add", [step] { step(1); });
  if (auto* edit = Find<ui::RichEdit>(this, L"label_total")) {
    edit->SetNumberOnly(true);
    // Also reached when updateTotalPrice writes the field, not just on typing. The flag tells
    // onBuyCountText whether there is a package to price.
    edit->AttachEvent(ui::kEventTextChange, [this, edit](ui::EventArgs*) {
      onBuyCountText(edit, payIndex >= 0 && static_cast<size_t>(payIndex) < payInfoList.size());
      return true;
    });
  }
  onClick(L"btn_pay", [this] { onPayClicked(); });
  onSelect(L"option_wechat", [this] { payType = 4; });
  onSelect(L"option_alipay", [this] { payType = 6; });
  onClick(L"btn_pay_ok", [this] {
    SelectTab(this, L"tabbox_sub_pay", 1);
    reqCheckOrder();
  });
  // An order started by another window returns to the phone list and hands over with a message.
  // SendMessage waits for its handler, so the page is switched first. The shop's own orders go
  // back to a reloaded catalogue.
  auto back = [this] {
    if (main_window::is_other_window_order(orderSource)) {
      selectNavOption(0);
      switchPage(0, 0);
      ::SendMessage(GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
      return;
    }
    SelectTab(this, L"tabbox_sub_pay", 0);
    reqVipPackageList();
  };
  onClick(L"btn_pay_back", back);
  onClick(L"btn_pay_return", back);
  onClick(L"btn_pay_refresh", [this] { reqCheckOrder(); });
  // A tick of a renewal row re-prices the order, in the tier that fits the ticked count.
  if (auto* renew = Find<ui::ListBox>(this, L"renew_list"))
    renew->AttachSelect(nbase::WeakCallback(GetWeakFlag(), [this](ui::EventArgs*) {
      updateTierPrice(true);
      return true;
    }));
}

void MainForm::onPayClicked() {
  // Pressed again before the service answered the order: the order under way is the one.
  if (orderRequestsUnderWay > 0) return;
  std::vector<int64_t> ids;
  if (payMode != 0) {
    GetRenewCheckedIds(ids);
    if (ids.empty()) {
      notice(L"请选择续费设备");
      return;
    }
  }
  // Null when nothing is on offer. Otherwise it points into payInfoList, so it is good only until
  // updatePayInfo refills that list.
  const PayInfo* pkg = payIndex >= 0 && static_cast<size_t>(payIndex) < payInfoList.size()
                           ? &payInfoList[static_cast<size_t>(payIndex)]
                           : nullptr;
  reqCreateOrder(pkg, &ids, nullptr);
}

// ---- the steps of the shop's replies and of other windows' requests ----

void MainForm::refreshPackagePage() {
  ShowLoading(false);
  refreshPayPage();
}

void MainForm::refreshOrderListPage() { updateOrderList(); }

void MainForm::recomputePrice() { updateTierPrice(true); }

// EVENT_OPEN_PAY: the request's codes (the vendor only when given) become the page's, then the
// page opens for buying, for the activation codes, or for renewing with the catalogue reloaded.
void MainForm::openPayPage(bool newPurchase, bool activationPage) {
  if (!payExtraText.empty()) curSupplier = payExtraText;
  // Set for every kind of request; the buying path clears it again in switchPage.
  renewPresetCode = payInstanceCode;
  curVipCode = payVipCode;
  curDeviceVersionCode = payDeviceVersionCode;
  if (newPurchase) {
    buyCount = 1;
    selectNavOption(1);
    switchPage(1, 0);
    return;
  }
  // Zero stands for no quantity chosen yet, leaving updateTotalPrice to raise it to the minimum.
  buyCount = 0;
  selectNavOption(1);
  if (activationPage) {
    switchPage(1, 2);
    return;
  }
  // Goes directly to the renewal page with the option selected silently, so the initPay handler
  // does not clear the family and vendor just taken from the request.
  if (pageTabs) pageTabs->SelectItem(1);
  payMode = 1;
  selectShopOption(1, true);
  SelectTab(this, L"tabbox_sub_pay", 0);
  reqVipPackageList();
  ShowLoading(true);
}

// A promotion's click: its family (when given) on the buying page.
void MainForm::openBuyPage() {
  // Without a family in the promotion, the one last viewed stays current.
  if (!payVipCode.empty()) curVipCode = payVipCode;
  buyCount = 1;
  selectNavOption(1);
  switchPage(1, 0);
}

// Shows the phone list as it stands; unlike switchPage(0, ...), it does not request the list
// again.
void MainForm::showDeviceListPage() {
  selectNavOption(0);
  if (pageTabs) pageTabs->SelectItem(0);
  selectFreePhoneStrip();
}
