// The pre-sale box laid over the main window: the campaign's header and its package rows, with
// four pages built on first use into its area: the rules, the notice that no balance is due, the
// order page and the payment result. In the reserve period the user pays a deposit for a package;
// in the balance period the rest of a package whose deposit was paid, for a new phone or for more
// time on a rented one. Every showing asks the service which period applies.
//
// Payment itself is the main window's: the order page hands it the chosen package
// (WM_MAINFORM_CREATE_ORDER with an ORDER_INFO of source 6 or 7) and the main window reports the
// result back (WM_MAINFORM_SHOW_PREORDER).
//
// Threads: everything here runs on the UI thread; the service's replies are read on the network
// thread only as far as deciding where they go, and handed over as posted tasks bound to the box.
// Only the UI thread touches `packages`; a reply to a load older than the latest is dropped.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/data_records.h"
#include "shop/shop_rules.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/list_box.h"
#include "ui/tab_box.h"

namespace shop {

class PreorderBox : public ui::Box {
 public:
  static constexpr wchar_t kLayout[] = L"testApp2/preorder/layout/preorder_form.xml";

  // The main window's box over root, made and bound on first use (null when the layout cannot be
  // built).
  static PreorderBox* Ensure(ui::Box* root, HWND mainWindow);
  static PreorderBox* Find(ui::Box* root);
  // WM_MAINFORM_SHOW_PREORDER once the box exists: shown when wparam is non-zero (else hidden), the
  // result page with show = low word of lparam and the delivery status = its high word, then a
  // reload when shown.
  void onShowMessage(WPARAM wparam, LPARAM lparam);

  explicit PreorderBox(HWND mainWindow);
  std::wstring GetType() const override { return L"PreorderBox"; }
  // Hiding the box takes the order page with it: the page reads from `packages`, which the next
  // showing reloads.
  void SetVisible(bool visible) override;

  void initControls();
  void refreshPackages();
  void reqDepositVipPackage();
  void reqBalanceVipPackage();
  // Rebuilds the package rows: row i stands for packages[i].
  void InitPreorderList(const std::vector<PayInfo>& list, bool balance);
  void AddCustomEntryItem(const std::wstring& name, const std::string& channel);
  void ShowActivityRule(bool show);
  // Not while the result page shows, nor while the box is hidden.
  void ShowNotPreorder(bool show);
  void ShowPaySuccessful(bool show, int status);

  // ---- the order page ----
  void ShowCreateOrder(bool show, const std::string& vipCode, const std::string& deviceVersionCode, bool offerList,
                       bool deposit);
  void InitPackageList(const std::string& vipCode, const std::string& deviceVersionCode);
  void reqRenewDeviceList();
  void InitDeviceList();
  void updateOrderSummary();
  void updateRenewDeviceLabel();
  // The confirmation: refused without a valid package (the button is off then) and, when renewing,
  // without a chosen phone of the last list ("请选择续费设备"); otherwise the box hides and the
  // order goes to the main window, as a deposit (6) for a package of the reserve list and as a
  // balance (7) for one of the paid-deposit list.
  void confirmOrder();

  // ---- state (tests and benches) ----
  const std::vector<PayInfo>& packages() const { return packages_; }
  int64_t selectedIndex() const { return selectedIndex_; }
  const std::string& selectedVipCode() const { return selectedVipCode_; }
  const std::string& selectedChannel() const { return selectedChannel_; }
  const std::string& selectedRenewCode() const { return selectedRenewCode_; }
  int isRenew() const { return isRenew_; }
  bool balanceMode() const { return balance_; }
  size_t renewPadCount() const { return renewPads_.size(); }
  ui::Box* orderPage() const { return orderPage_; }
  ui::Box* rulePage() const { return rulePage_; }
  ui::Box* noBalancePage() const { return noBalancePage_; }
  ui::Box* resultPage() const { return resultPage_; }
  ui::ListBox* packageRows() const { return vipList_; }
  ui::ListBox* orderPackageList() const { return packageList_; }
  ui::ListBox* orderRenewList() const { return renewList_; }
  // Replies handed to the UI thread and parsed, and those dropped as older than the latest load.
  uint64_t parsedReplies() const { return parsed_; }
  uint64_t droppedReplies() const { return dropped_; }

 private:
  // A page built into the box's area from its layout; its panel "selection" hides it when it loses
  // the focus, and so does a click on any of `closers`. Null when the layout cannot be built.
  ui::Box* buildPage(const wchar_t* layout, std::initializer_list<const wchar_t*> closers = {});
  void showPage(ui::Box* page, bool show);
  void parseReserve(const Json::Value& data);
  void parsePaidDeposit(const Json::Value& data);
  void bindOrderPage();
  void onPackageListSelect();
  void onRenewListSelect();
  bool validIndex() const { return selectedIndex_ >= 0 && selectedIndex_ < static_cast<int64_t>(packages_.size()); }
  void setPayEnabled(bool on);
  // selectedIndex_ becomes i (an index of packages_, or -1); the chosen package's id is kept so
  // that a reload finds the same package wherever the new list puts it.
  void choosePackage(int64_t i);
  // After a reload: the chosen package by its id in the new list, -1 when it is no longer listed.
  void findChosenPackage();
  void hideOrderPage();

  HWND main_ = nullptr;
  bool bound_ = false;

  // The box's controls.
  ui::Box* area_ = nullptr;
  ui::ListBox* vipList_ = nullptr;
  ui::Label* mainDate_ = nullptr;
  ui::Label* mainAvg_ = nullptr;

  // Pages (owned by the area once built).
  ui::Box* rulePage_ = nullptr;
  ui::Box* noBalancePage_ = nullptr;
  ui::Box* resultPage_ = nullptr;
  ui::Box* orderPage_ = nullptr;

  // The order page's controls.
  ui::Label* payType_ = nullptr;
  ui::Label* payDes_ = nullptr;
  ui::Label* vipName_ = nullptr;
  ui::Label* deviceName_ = nullptr;
  ui::Label* originalPrice_ = nullptr;
  ui::Label* payPrice_ = nullptr;
  ui::Label* totalPrice_ = nullptr;
  ui::Control* buyTab_ = nullptr;
  ui::Control* unfoldIcon_ = nullptr;
  ui::Control* deviceUnfoldIcon_ = nullptr;
  ui::CheckBoxBox* packageUnfold_ = nullptr;
  ui::CheckBoxBox* deviceUnfold_ = nullptr;
  ui::Option* optBuy_ = nullptr;
  ui::Option* optRenew_ = nullptr;
  ui::TabBox* buyRenewTab_ = nullptr;
  ui::Button* payButton_ = nullptr;
  ui::Control* packagePanel_ = nullptr;
  ui::Control* renewPanel_ = nullptr;
  ui::ListBox* packageList_ = nullptr;
  ui::ListBox* renewList_ = nullptr;

  // State (UI thread).
  std::string selectedVipCode_;
  std::vector<PayInfo> packages_;
  std::unordered_map<std::string, std::shared_ptr<RenewPadInfo>> renewPads_;
  int64_t selectedIndex_ = -1;
  bool chosen_ = false;      // a package was chosen (selectedId_ is its id)
  int64_t selectedId_ = 0;
  std::string selectedRenewCode_;
  int isRenew_ = 0;
  int count_ = 1;
  std::string selectedChannel_;
  bool balance_ = false;  // the mode of the last successful parse
  uint64_t loadGeneration_ = 0;   // the latest package load
  uint64_t renewGeneration_ = 0;  // the latest renew-list load
  uint64_t parsed_ = 0, dropped_ = 0;
};

}  // namespace shop
