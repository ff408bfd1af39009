// The pre-sale box: loading the period's packages, the package rows and the three small pages.
// The order page is preorder_order_page.cpp.
//
// A load: refreshPackages (UI) empties `packages` and asks for the reserve list under a new
// generation -> the reply (network thread) goes to the UI thread -> with "isCanReserve" the
// reserve parse, else reqBalanceVipPackage (UI) asks for the paid-deposit list under the same
// generation -> its reply is parsed on the UI thread. A reply whose generation is not the latest
// is dropped, so a slow answer of an earlier showing never replaces a newer one. The order page
// goes when a load is asked for and again when its rows come.
#include "shop/preorder_box.h"

#include "core/utils.h"
#include "core/window_messages.h"
#include "shop/shop_service.h"
#include "ui/global_manager.h"

namespace shop {

namespace {

// A theme string; "\n" in the table starts a new line.
std::wstring ThemeText(const wchar_t* id) {
  std::wstring text = ui::MutiLanguage::GetInstance()->GetStringViaID(id);
  for (size_t at = text.find(L"\\n"); at != std::wstring::npos; at = text.find(L"\\n", at + 1)) text.replace(at, 2, L"\n");
  return text;
}

void SetText(ui::Box* box, const wchar_t* name, const std::wstring& text) {
  if (auto* l = dynamic_cast<ui::Label*>(box->FindSubControl(name))) l->SetText(text);
}

}  // namespace

PreorderBox::PreorderBox(HWND mainWindow) : main_(mainWindow) {
  SetFloat(true);  // over the root's other children, whatever the root's layout
}

void PreorderBox::SetVisible(bool visible) {
  if (!visible) hideOrderPage();
  ui::Box::SetVisible(visible);
}

void PreorderBox::hideOrderPage() {
  if (orderPage_) orderPage_->SetVisible(false);
}

void PreorderBox::choosePackage(int64_t i) {
  selectedIndex_ = i;
  if (!validIndex()) return;
  chosen_ = true;
  selectedId_ = packages_[static_cast<size_t>(i)].id;
}

void PreorderBox::findChosenPackage() {
  selectedIndex_ = -1;
  if (!chosen_) return;
  for (size_t i = 0; i < packages_.size(); ++i)
    if (packages_[i].id == selectedId_) {
      selectedIndex_ = static_cast<int64_t>(i);
      return;
    }
}

PreorderBox* PreorderBox::Find(ui::Box* root) {
  if (!root) return nullptr;
  for (int i = 0; i < root->GetCount(); ++i)
    if (auto* box = dynamic_cast<PreorderBox*>(root->GetItemAt(static_cast<size_t>(i)))) return box;
  return nullptr;
}

PreorderBox* PreorderBox::Ensure(ui::Box* root, HWND mainWindow) {
  if (!root) return nullptr;
  if (PreorderBox* box = Find(root)) return box;
  auto* box = new PreorderBox(mainWindow);
  if (!ui::GlobalManager::FillBoxWithCache(box, kLayout)) {
    delete box;
    return nullptr;
  }
  root->Add(box);
  box->initControls();
  return box;
}

void PreorderBox::onShowMessage(WPARAM wparam, LPARAM lparam) {
  SetVisible(wparam != 0);
  ShowPaySuccessful((lparam & 0xFFFF) != 0, static_cast<int>((static_cast<uint64_t>(lparam) >> 16) & 0xFFFF));
  if (wparam != 0) refreshPackages();
}

void PreorderBox::initControls() {
  if (bound_) return;
  bound_ = true;
  area_ = dynamic_cast<ui::Box*>(FindSubControl(L"box_layout_area"));
  vipList_ = dynamic_cast<ui::ListBox*>(FindSubControl(L"preorder_vip_list"));
  mainDate_ = dynamic_cast<ui::Label*>(FindSubControl(L"label_main_date"));
  mainAvg_ = dynamic_cast<ui::Label*>(FindSubControl(L"label_main_avg"));
  if (ui::Control* close = FindSubControl(L"btn_close_preorder"))
    close->AttachClick([this](ui::EventArgs*) {
      // The campaign stays reachable through the entry pop-up.
      ::SendMessage(main_, WM_MAINFORM_SHOW_PREORDER_ENTRY, 0, 0);
      SetVisible(false);
      return true;
    });
  if (ui::Control* rule = FindSubControl(L"btn_activity_rule"))
    rule->AttachClick([this](ui::EventArgs*) {
      ShowActivityRule(true);
      return true;
    });
}

void PreorderBox::refreshPackages() { reqDepositVipPackage(); }

void PreorderBox::reqDepositVipPackage() {
  // The order page shows a package of the list that goes now: it is opened again from the new rows.
  hideOrderPage();
  packages_.clear();
  const uint64_t generation = ++loadGeneration_;
  auto alive = GetWeakFlag();
  send_service("/app/reserve/getAllReserveSetMenu", "GET", "", true, alive,
               [this, alive, generation](const Json::Value& reply) {
                 // Network thread: the reply is only handed on.
                 auto copy = std::make_shared<Json::Value>(reply["data"]);
                 post_ui(alive, [this, generation, copy] {
                   if (generation != loadGeneration_) {
                     ++dropped_;
                     return;
                   }
                   if (reserve_open(*copy))
                     parseReserve(*copy);
                   else
                     reqBalanceVipPackage();
                 });
               });
}

void PreorderBox::reqBalanceVipPackage() {
  hideOrderPage();
  packages_.clear();
  const uint64_t generation = loadGeneration_;
  auto alive = GetWeakFlag();
  send_service("/app/reserve/getUserPaidDepositSetMenu", "GET", "", true, alive,
               [this, alive, generation](const Json::Value& reply) {
                 auto copy = std::make_shared<Json::Value>(reply["data"]);
                 post_ui(alive, [this, generation, copy] {
                   if (generation != loadGeneration_) {
                     ++dropped_;
                     return;
                   }
                   parsePaidDeposit(*copy);
                 });
               });
}

void PreorderBox::parseReserve(const Json::Value& data) {
  ++parsed_;
  // A page opened from a row of the last load while this one was on the way has no package.
  hideOrderPage();
  PresaleLoad load = read_reserve_list(data);
  packages_ = std::move(load.packages);
  findChosenPackage();
  balance_ = false;
  const std::vector<PayInfo> tiers(packages_.begin(), packages_.begin() + static_cast<std::ptrdiff_t>(load.tierRows));
  InitPreorderList(tiers, false);
  // Two rows stand for the custom packages; the reply's own custom packages get none.
  AddCustomEntryItem(L"定制套餐-B", "baidu");
  AddCustomEntryItem(L"定制套餐-Z", "intelligent");
}

void PreorderBox::parsePaidDeposit(const Json::Value& data) {
  ++parsed_;
  hideOrderPage();
  PresaleLoad load = read_paid_deposit_list(data);
  packages_ = std::move(load.packages);
  findChosenPackage();
  balance_ = true;
  InitPreorderList(packages_, true);
}

void PreorderBox::InitPreorderList(const std::vector<PayInfo>& list, bool balance) {
  if (!vipList_) return;
  vipList_->RemoveAll();
  for (size_t i = 0; i < list.size(); ++i) {
    const PayInfo& p = list[i];
    auto* row = new ui::ListContainerElement();
    if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/preorder/layout/preorder_item.xml")) {
      delete row;
      continue;
    }
    vipList_->Add(row);
    const PresaleRowTexts t = presale_row_texts(p);
    if (ui::Control* icon = row->FindSubControl(L"po_vip_icon")) icon->SetBkImage(tier_icon(p.vipCode));
    SetText(row, L"po_label_discount", t.discount);
    SetText(row, L"po_original_price", t.original);
    SetText(row, L"po_price", t.price);
    SetText(row, L"po_label_deposit", t.due);
    SetText(row, L"po_vip_name", t.name);
    SetText(row, L"po_label_time", t.days);
    SetText(row, L"po_label_system", t.system);
    SetText(row, L"btn_pay_deposit", t.button);
    if (ui::Control* pay = row->FindSubControl(L"btn_pay_deposit")) {
      const std::string vipCode = p.vipCode, version = p.deviceVersionCode, channel = p.channelCode;
      const bool reserve = p.isReserve;
      pay->AttachClick([this, i, vipCode, version, channel, reserve](ui::EventArgs*) {
        choosePackage(static_cast<int64_t>(i));
        selectedChannel_ = channel;
        ShowCreateOrder(true, vipCode, version, reserve, reserve);
        return true;
      });
    }
  }
  if (balance && list.empty()) ShowNotPreorder(true);
  if (mainDate_) mainDate_->SetText(ThemeText(balance ? L"PRESALE_BALANCE_DATE" : L"PRESALE_DEPOSIT_DATE"));
  if (mainAvg_) mainAvg_->SetText(ThemeText(balance ? L"PRESALE_BALANCE_SLOGAN" : L"PRESALE_DEPOSIT_SLOGAN"));
}

void PreorderBox::AddCustomEntryItem(const std::wstring& name, const std::string& channel) {
  if (!vipList_) return;
  auto* row = new ui::ListContainerElement();
  if (!ui::GlobalManager::FillBoxWithCache(row, L"testApp2/preorder/layout/preorder_item_custom.xml")) {
    delete row;
    return;
  }
  vipList_->Add(row);
  if (ui::Control* icon = row->FindSubControl(L"po_vip_icon")) icon->SetBkImage(L"preorder/image/custom.png");
  SetText(row, L"po_vip_name", name);
  if (ui::Control* detail = row->FindSubControl(L"btn_detail"))
    detail->AttachClick([this, channel](ui::EventArgs*) {
      selectedChannel_ = channel;
      ShowCreateOrder(true, std::string(), std::string(), true, true);
      return true;
    });
}

ui::Box* PreorderBox::buildPage(const wchar_t* layout, std::initializer_list<const wchar_t*> closers) {
  if (!area_) return nullptr;
  auto* page = new ui::Box();
  page->SetFloat(true);
  if (!ui::GlobalManager::FillBoxWithCache(page, layout)) {
    delete page;
    return nullptr;
  }
  area_->Add(page);
  auto hide = [page](ui::EventArgs*) {
    page->SetVisible(false);
    return true;
  };
  if (ui::Control* panel = page->FindSubControl(L"selection")) panel->AttachEvent(ui::kEventAreaKillFocus, hide);
  for (const wchar_t* name : closers)
    if (ui::Control* c = page->FindSubControl(name)) c->AttachClick(hide);
  return page;
}

void PreorderBox::showPage(ui::Box* page, bool show) {
  if (!page) return;
  page->SetVisible(show);
  if (!show) return;
  if (ui::Control* panel = page->FindSubControl(L"selection")) panel->SetAreaFocus();
}

void PreorderBox::ShowActivityRule(bool show) {
  if (!rulePage_) {
    rulePage_ = buildPage(L"testApp2/preorder/layout/preorder_activity_rule.xml", {L"btn_close_rule"});
    if (!rulePage_) return;
  }
  showPage(rulePage_, show);
}

void PreorderBox::ShowNotPreorder(bool show) {
  if (resultPage_ && resultPage_->IsVisible()) return;
  // An empty list answered after the box was closed: the notice would wait in the hidden box,
  // without the focus that takes it away, for a showing whose own load decides again.
  if (show && !IsVisible()) return;
  if (!noBalancePage_) {
    noBalancePage_ =
        buildPage(L"testApp2/preorder/layout/preorder_not_preorder.xml", {L"btn_close_not_preorder", L"po_btn_ok"});
    if (!noBalancePage_) return;
  }
  showPage(noBalancePage_, show);
}

void PreorderBox::ShowPaySuccessful(bool show, int status) {
  if (!resultPage_) {
    resultPage_ =
        buildPage(L"testApp2/preorder/layout/preorder_pay_successful.xml", {L"btn_close_success", L"btn_pay_success"});
    if (!resultPage_) return;
  }
  showPage(resultPage_, show);
  if (!show) return;
  // The paid order's page goes: the result was built before it and would stay under it.
  showPage(orderPage_, false);
  std::wstring text;
  if (delivery_status_text(status, &text)) SetText(resultPage_, L"label_delivery_status", text);
}

}  // namespace shop
