// The pre-sale box against the stand-in service over HTTPS, over a stand-in main window on the
// kit's headless backend: the rows of both periods, the pages, the order page of a deposit and of
// a balance renewal to the ORDER_INFO the main window receives, every route's failure switches
// (one message, what was shown kept, no order from a package the failed reload took away), and a
// reply older than the latest load dropped.
#include <gtest/gtest.h>

#include "controls/msg_box.h"
#include "core/money.h"
#include "core/utils.h"
#include "shop/preorder_box.h"
#include "shop_test_env.h"
#include "ui/list_box.h"

using namespace shop_test;
using batch_test::Click;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
sim::AppPresale& Presale() { return Face().Shop().Presale(); }
sim::HttpServer& Server() { return core_test::CoreEnv::Get()->server(); }

sim::PresalePackage Package(int64_t id, const char* vip, const char* name, const char* channel, double origin,
                            double sale, double deposit, const char* orderNo = "") {
  sim::PresalePackage p;
  p.id = id;
  p.vipCode = vip;
  p.vipName = name;
  p.packageName = "p";
  p.deviceVersionCode = "V10";
  p.channelCode = channel;
  p.originPrice = origin;
  p.salePrice = sale;
  p.deposit = deposit;
  p.orderNo = orderNo;
  return p;
}

// Tiers 3, 1 and 2 with a custom package among them.
const std::vector<sim::PresalePackage> kReserve = {
    Package(3, "TIR3", "旗舰型", "baidu", 36, 30, 20), Package(8, "CUSB", "定制B", "baidu", 99, 88, 30),
    Package(1, "TIR1", "标准型", "baidu", 19.9, 15.9, 5), Package(2, "TIR2", "高级型", "huawei", 1234567.89, 1234567.89, 0.01)};
const std::vector<sim::PresalePackage> kPaid = {Package(1, "TIR1", "标准型", "baidu", 19.9, 15.9, 5, "DEP-1"),
                                                Package(3, "TIR3", "旗舰型", "baidu", 36, 30, 20, "DEP-3")};

class PreorderBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseSimTierCodes();
    Face().ClearFaults();
    Server().ClearFaults();
    Presale().SetCanReserve(true);
    Presale().SetReserveList(kReserve);
    Presale().SetPaidDepositList(kPaid);
    Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
    StorePhones(Face().Phones());
  }
  void TearDown() override { set_device_tier_codes({}); }

  // The box shown by the main window's message, its first load parsed.
  static shop::PreorderBox* Show(HostWindow* host) {
    ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
    shop::PreorderBox* box = host->Box();
    EXPECT_TRUE(box && WaitUntil([box] { return box->parsedReplies() >= 1; }));
    kit_test::Pump();
    return box;
  }
  static std::vector<std::wstring> RowTexts(shop::PreorderBox* box, const wchar_t* name) {
    std::vector<std::wstring> texts;
    for (int i = 0; i < box->packageRows()->GetCount(); ++i)
      texts.push_back(LabelText(dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(i)), name));
    return texts;
  }
  static ui::Control* RowControl(shop::PreorderBox* box, int row, const wchar_t* name) {
    return dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(row))->FindSubControl(name);
  }
};

TEST_F(PreorderBoxTest, ReservePeriodShowsTiersInOrderThenTheCustomRows) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    ASSERT_NE(host, nullptr);
    shop::PreorderBox* box = Show(host);
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->IsVisible());
    EXPECT_FALSE(box->balanceMode());
    EXPECT_EQ(RowTexts(box, L"po_vip_name"),
              (std::vector<std::wstring>{L"标准型-B", L"高级型-W", L"旗舰型-B", L"定制套餐-B", L"定制套餐-Z"}));
    EXPECT_EQ(RowControl(box, 0, L"po_vip_icon")->GetBkImage(), L"preorder/image/vip1.png");
    EXPECT_EQ(RowControl(box, 2, L"po_vip_icon")->GetBkImage(), L"preorder/image/vip3.png");
    EXPECT_EQ(RowControl(box, 3, L"po_vip_icon")->GetBkImage(), L"preorder/image/custom.png");
    // 36 / 30 / 20: the discount, the deposit and the price; a price single precision would round.
    EXPECT_EQ(LabelText(dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(2)), L"po_label_discount"), L"抵扣￥26.00");
    EXPECT_EQ(RowTexts(box, L"po_label_deposit")[2], L"￥20.00");
    EXPECT_EQ(RowTexts(box, L"po_price")[1], L"1234567.89");
    EXPECT_EQ(RowTexts(box, L"btn_pay_deposit")[0], L"支付定金");
    EXPECT_EQ(RowTexts(box, L"po_label_system")[0], L"10系统");
    EXPECT_EQ(LabelText(box, L"label_main_date"), L"11月3日00:00-11月9日23:59\n预定");
    EXPECT_EQ(LabelText(box, L"label_main_avg"), L"付定金享巨额折扣");
    Dump(host->GetHWND(), "preorder_rows");
    // The box's close brings up the entry pop-up and hides the box.
    Click(host, box->FindSubControl(L"btn_close_preorder"));
    EXPECT_EQ(host->entryMessages, 1);
    EXPECT_FALSE(box->IsVisible());
  });
}

// A package the service sends without the price its order is charged by (no sale price, a null one,
// no deposit) is no package of the box in either period: it would be offered at 0.00.
TEST_F(PreorderBoxTest, PackagesWithoutAPriceAreNotOffered) {
  auto unpriced = [](std::vector<sim::PresalePackage> list, const char* orderNo) {
    struct Hole {
      int64_t id;
      const char* vip;
      double deposit;  // 0 beside a missing sale price: nothing else refuses the package then
      std::vector<std::string> leftOut, nulled;
    };
    const Hole holes[] = {{11, "TIR1", 0, {"salePrice"}, {}}, {12, "TIR2", 0, {}, {"salePrice"}},
                          {13, "TIR3", 20, {"deposit"}, {}}, {14, "TIR1", 20, {}, {"deposit"}}};
    for (const auto& h : holes) {
      sim::PresalePackage p = Package(h.id, h.vip, "无价型", "baidu", 36, 30, h.deposit, orderNo);
      p.leftOut = h.leftOut;
      p.nulled = h.nulled;
      list.insert(list.begin(), p);
    }
    return list;
  };
  batch_test::RunClient([&] {
    Presale().SetReserveList(unpriced(kReserve, ""));
    Presale().SetPaidDepositList(unpriced(kPaid, "DEP-9"));
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->balanceMode());
    std::vector<int64_t> ids;
    for (const auto& p : box->packages()) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3, 8}));
    EXPECT_EQ(RowTexts(box, L"po_vip_name"),
              (std::vector<std::wstring>{L"标准型-B", L"高级型-W", L"旗舰型-B", L"定制套餐-B", L"定制套餐-Z"}));
    EXPECT_EQ(RowTexts(box, L"po_price")[0], L"15.90");
    for (const auto& price : RowTexts(box, L"po_price")) EXPECT_NE(price, L"0.00");
    // The balance period: only the two priced deposits.
    Presale().SetCanReserve(false);
    box->refreshPackages();
    ASSERT_TRUE(WaitUntil([box] { return box->parsedReplies() >= 2; }));
    kit_test::Pump();
    ASSERT_TRUE(box->balanceMode());
    ids.clear();
    for (const auto& p : box->packages()) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(RowTexts(box, L"po_vip_name"), (std::vector<std::wstring>{L"标准型-B", L"旗舰型-B"}));
    EXPECT_EQ(RowTexts(box, L"po_label_deposit"), (std::vector<std::wstring>{L"￥10.90", L"￥10.00"}));
  });
}

// A package the service sends without its origin price, or with a null one, is offered, but its
// row and its order page show no 原价 and no 抵扣 worked from it, never ￥0.00; the origin price is
// only shown, so what the orders charge stays as it was.
TEST_F(PreorderBoxTest, PackagesWithoutAnOriginPriceShowNoneOfIt) {
  struct Case {
    int row;  // 0 标准型 (id 1), 1 高级型 (id 2), 2 旗舰型 (id 3)
    std::vector<std::string> leftOut, nulled;
    std::wstring original, discount, total;
  };
  const Case cases[] = {{0, {"originPrice"}, {}, L"", L"", L"¥5.00"},
                        {1, {}, {"originPrice"}, L"", L"", L"¥0.01"},
                        {2, {}, {}, L"原价￥36.00", L"抵扣￥26.00", L"¥20.00"}};
  std::vector<sim::PresalePackage> reserve = kReserve;
  for (auto& p : reserve)
    for (const auto& c : cases)
      if (p.id == c.row + 1) {
        p.leftOut = c.leftOut;
        p.nulled = c.nulled;
      }
  batch_test::RunClient([&] {
    Presale().SetReserveList(reserve);
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(box->balanceMode());
    ASSERT_EQ(box->packages().size(), 4u) << "every package offered";
    const std::vector<std::wstring> originals = RowTexts(box, L"po_original_price");
    const std::vector<std::wstring> discounts = RowTexts(box, L"po_label_discount");
    ASSERT_GE(originals.size(), 3u);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.row);
      EXPECT_EQ(originals[static_cast<size_t>(c.row)], c.original);
      EXPECT_EQ(discounts[static_cast<size_t>(c.row)], c.discount);
      Click(host, RowControl(box, c.row, L"btn_pay_deposit"));
      ui::Box* page = box->orderPage();
      ASSERT_TRUE(page && page->IsVisible());
      EXPECT_EQ(LabelText(page, L"po_pay_original_price"), c.original);
      EXPECT_EQ(LabelText(page, L"po_total_price"), c.total) << "the deposit, as before";
      Click(host, page->FindSubControl(L"btn_close_pay_deposit"));
    }
    Dump(host->GetHWND(), "preorder_no_origin");
  });
}

TEST_F(PreorderBoxTest, BalancePeriodRowsAndTheNoBalanceNotice) {
  batch_test::RunClient([] {
    Presale().SetCanReserve(false);
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    ASSERT_TRUE(box->balanceMode());
    EXPECT_EQ(RowTexts(box, L"btn_pay_deposit"), (std::vector<std::wstring>{L"支付尾款", L"支付尾款"}));
    EXPECT_EQ(RowTexts(box, L"po_label_deposit"), (std::vector<std::wstring>{L"￥10.90", L"￥10.00"}));
    EXPECT_EQ(LabelText(box, L"label_main_date"), L"11月10日00:00-11月12日23:59\n付尾款");
    EXPECT_EQ(box->noBalancePage(), nullptr);
    // No balance due: the notice page.
    Presale().SetPaidDepositList({});
    box->refreshPackages();
    ASSERT_TRUE(WaitUntil([box] { return box->parsedReplies() >= 2; }));
    EXPECT_EQ(box->packageRows()->GetCount(), 0);
    ASSERT_NE(box->noBalancePage(), nullptr);
    EXPECT_TRUE(box->noBalancePage()->IsVisible());
    Click(host, box->noBalancePage()->FindSubControl(L"po_btn_ok"));
    EXPECT_FALSE(box->noBalancePage()->IsVisible());
    // The result page first, then an empty list: only the result page shows.
    ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, (99 << 16) | 1);
    ASSERT_TRUE(WaitUntil([box] { return box->parsedReplies() >= 3; }));
    kit_test::Pump();
    ASSERT_NE(box->resultPage(), nullptr);
    EXPECT_TRUE(box->resultPage()->IsVisible());
    EXPECT_FALSE(box->noBalancePage()->IsVisible());
    EXPECT_EQ(LabelText(box->resultPage(), L"label_delivery_status"), L"支付成功！");
    Dump(host->GetHWND(), "preorder_result");
    // A status the table does not know keeps the text.
    box->ShowPaySuccessful(true, 5);
    EXPECT_EQ(LabelText(box->resultPage(), L"label_delivery_status"), L"支付成功！");
    box->ShowPaySuccessful(true, 2);
    EXPECT_EQ(LabelText(box->resultPage(), L"label_delivery_status"), L"支付成功，交付失败！\n请联系客服处理。");
  });
}

TEST_F(PreorderBoxTest, DepositOrderFromATierRow) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    Click(host, RowControl(box, 2, L"btn_pay_deposit"));  // 旗舰型, 36 / 30 / 20
    ASSERT_NE(box->orderPage(), nullptr);
    ASSERT_TRUE(box->orderPage()->IsVisible());
    ui::Box* page = box->orderPage();
    EXPECT_EQ(LabelText(page, L"po_label_pay_type"), L"支付定金");
    EXPECT_EQ(LabelText(page, L"po_label_pay_des"), L"定金类型");
    EXPECT_FALSE(page->FindSubControl(L"box_buy_tab")->IsVisible());
    EXPECT_EQ(box->orderPackageList()->GetCount(), 1);  // the one package of that channel, tier and version
    EXPECT_EQ(LabelText(page, L"po_label_vip_name"), L"旗舰型（30天）10系统");
    EXPECT_EQ(LabelText(page, L"po_pay_original_price"), L"原价￥36.00");
    EXPECT_EQ(LabelText(page, L"po_pay_price"), L"30.00");
    EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥20.00");
    ASSERT_TRUE(page->FindSubControl(L"btn_pay_qrzf")->IsEnabled());
    Dump(host->GetHWND(), "preorder_order_deposit");
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    ASSERT_EQ(host->orders.size(), 1u);
    const ReceivedOrder& o = host->orders[0];
    EXPECT_EQ(o.orderSource, 6);
    EXPECT_EQ(o.count, 1);
    EXPECT_EQ(o.package.id, 3);
    EXPECT_EQ(o.package.depositFen, 2000);
    EXPECT_EQ(o.package.reserveType, 1);
    EXPECT_TRUE(o.renewIds.empty());
    EXPECT_FALSE(box->IsVisible());
    // A custom row lists the custom packages of its channel.
    ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
    ASSERT_TRUE(WaitUntil([box] { return box->parsedReplies() >= 2; }));
    kit_test::Pump();
    EXPECT_FALSE(page->IsVisible());  // the last order's page went with the box
    Click(host, RowControl(box, 3, L"btn_detail"));
    EXPECT_EQ(box->selectedChannel(), "baidu");
    EXPECT_EQ(box->orderPackageList()->GetCount(), 1);
    EXPECT_EQ(box->packages()[static_cast<size_t>(box->selectedIndex())].vipCode, "CUSB");
    // The intelligent channel has no custom package: nothing to confirm.
    Click(host, page->FindSubControl(L"btn_close_pay_deposit"));
    Click(host, RowControl(box, 4, L"btn_detail"));
    EXPECT_EQ(box->orderPackageList()->GetCount(), 0);
    EXPECT_FALSE(page->FindSubControl(L"btn_pay_qrzf")->IsEnabled());
    // Its page names no package: not the other channel's custom package chosen before.
    EXPECT_EQ(LabelText(page, L"po_label_vip_name"), L"点击选择套餐");
    EXPECT_EQ(LabelText(page, L"po_pay_original_price"), L"原价￥0.00");
    EXPECT_EQ(LabelText(page, L"po_pay_price"), L"0.00");
    EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥0.00");
  });
}

// The order page never outlives the list it was opened from: the box's hiding and each reload
// take it away, the chosen package is followed by its id, and what 确认支付 orders is what the
// page showed, a deposit while the package is reserved and a balance once it is paid.
TEST_F(PreorderBoxTest, TheOrderPageGoesWithTheBoxAndEachReloadAndOrdersWhatItShowed) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    auto reload = [host, box] {
      const uint64_t parsed = box->parsedReplies();
      ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);  // 返回 or the entry pop-up
      EXPECT_TRUE(WaitUntil([box, parsed] { return box->parsedReplies() > parsed; }));
      kit_test::Pump();
    };
    // Row 0: 标准型, deposit 5.00.
    Click(host, RowControl(box, 0, L"btn_pay_deposit"));
    ui::Box* page = box->orderPage();
    ASSERT_TRUE(page && page->IsVisible());
    EXPECT_EQ(LabelText(page, L"po_label_vip_name"), L"标准型（30天）10系统");
    EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥5.00");
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    ASSERT_EQ(host->orders.size(), 1u);
    EXPECT_EQ(host->orders[0].package.id, 1);
    EXPECT_FALSE(box->IsVisible());
    EXPECT_FALSE(page->IsVisible()) << "the order page stays up in the hidden box";

    // Back in the box with nothing changed: no page left whose 确认支付 orders the same deposit again.
    reload();
    EXPECT_TRUE(box->IsVisible());
    EXPECT_FALSE(page->IsVisible()) << "a second order for the same deposit is one click away";
    // The page opened and the box closed with its own button: the page goes too.
    Click(host, RowControl(box, 0, L"btn_pay_deposit"));
    ASSERT_TRUE(page->IsVisible());
    Click(host, box->FindSubControl(L"btn_close_preorder"));
    EXPECT_FALSE(box->IsVisible());
    EXPECT_FALSE(page->IsVisible());

    // A new tier-1 package at 50.00 is listed before the chosen one: the choice follows the id.
    reload();
    Click(host, RowControl(box, 0, L"btn_pay_deposit"));
    ASSERT_TRUE(page->IsVisible());
    std::vector<sim::PresalePackage> changed = kReserve;
    changed.insert(changed.begin(), Package(7, "TIR1", "标准型", "baidu", 99, 80, 50));
    Presale().SetReserveList(changed);
    reload();
    EXPECT_FALSE(page->IsVisible()) << "the page of the last list stays over the new one";
    ASSERT_GE(box->selectedIndex(), 0);
    EXPECT_EQ(box->packages()[static_cast<size_t>(box->selectedIndex())].id, 1);
    EXPECT_EQ(RowTexts(box, L"po_label_deposit")[0], L"￥50.00");
    // Opened again from a row, the page shows that row's package and orders exactly it.
    for (int row : {0, 1}) {
      Click(host, RowControl(box, row, L"btn_pay_deposit"));
      ASSERT_TRUE(page->IsVisible());
      const std::wstring shown = LabelText(page, L"po_total_price");
      const std::wstring name = LabelText(page, L"po_label_vip_name");
      Click(host, page->FindSubControl(L"btn_pay_qrzf"));
      const ReceivedOrder& o = host->orders.back();
      EXPECT_EQ(shown, L"¥" + fen_text(o.package.presaleOrderFen(o.orderSource, o.count))) << row;
      EXPECT_EQ(name, shop::package_text(o.package)) << row;
      // Both rows' lists hold the two tier-1 packages; each row's own is the one chosen.
      EXPECT_EQ(box->orderPackageList()->GetCount(), 2);
      EXPECT_EQ(o.package.id, row == 0 ? 7 : 1) << row;
      EXPECT_EQ(o.orderSource, 6);
      EXPECT_FALSE(page->IsVisible());
      reload();
    }

    // The campaign moves to its balance period while the page is open: the page goes, the chosen
    // package is found by id in the paid-deposit list, and its order is a balance (source 7).
    Click(host, RowControl(box, 1, L"btn_pay_deposit"));
    ASSERT_TRUE(page->IsVisible());
    Presale().SetCanReserve(false);
    reload();
    ASSERT_TRUE(box->balanceMode());
    EXPECT_FALSE(page->IsVisible());
    ASSERT_GE(box->selectedIndex(), 0);
    EXPECT_EQ(box->packages()[static_cast<size_t>(box->selectedIndex())].id, 1);
    Click(host, RowControl(box, 0, L"btn_pay_deposit"));
    ASSERT_TRUE(page->IsVisible());
    EXPECT_EQ(LabelText(page, L"po_label_pay_type"), L"支付尾款");
    EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥10.90");
    Dump(host->GetHWND(), "preorder_order_balance_after_deposit");
    const size_t before = host->orders.size();
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    ASSERT_EQ(host->orders.size(), before + 1);
    EXPECT_EQ(host->orders.back().orderSource, 7);
    EXPECT_EQ(host->orders.back().package.id, 1);
    EXPECT_EQ(host->orders.back().package.reserveOrderNo, "DEP-1");
    EXPECT_EQ(host->orders.back().package.presaleOrderFen(7, 1), 1090);
  });
}

TEST_F(PreorderBoxTest, BalanceRenewalNeedsAPhoneThenOrdersWithItsId) {
  batch_test::RunClient([] {
    Presale().SetCanReserve(false);
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    Click(host, RowControl(box, 0, L"btn_pay_deposit"));
    ui::Box* page = box->orderPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(LabelText(page, L"po_label_pay_type"), L"支付尾款");
    EXPECT_TRUE(page->FindSubControl(L"box_buy_tab")->IsVisible());
    EXPECT_FALSE(page->FindSubControl(L"opt_package_unfold")->IsEnabled());
    EXPECT_FALSE(page->FindSubControl(L"unfold_icon")->IsVisible());
    EXPECT_TRUE(page->FindSubControl(L"btn_pay_qrzf")->IsEnabled());
    EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥10.90");
    Click(host, page->FindSubControl(L"opt_renew"));
    EXPECT_EQ(box->isRenew(), 1);
    ASSERT_TRUE(WaitUntil([box] { return box->orderRenewList()->GetCount() == 3; }));
    EXPECT_EQ(LabelText(page, L"device_name"), L"点击选择设备");
    // Confirming before a phone is chosen: the box asks for one and nothing is ordered.
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
    EXPECT_TRUE(host->orders.empty());
    EXPECT_TRUE(batch_test::AnswerMsgBox(true, true));
    kit_test::Pump();
    // Choose the second phone of the list.
    auto* row = dynamic_cast<ui::Box*>(box->orderRenewList()->GetItemAt(1));
    Click(host, row);
    const std::string code = box->selectedRenewCode();
    Dump(host->GetHWND(), "preorder_order_renew");
    ASSERT_FALSE(code.empty());
    int64_t id = 0;
    for (const auto& p : Face().Phones())
      if (p.instanceCode == code) id = p.id;
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    ASSERT_EQ(host->orders.size(), 1u);
    EXPECT_EQ(host->orders[0].orderSource, 7);
    EXPECT_EQ(host->orders[0].renewIds, std::vector<int64_t>{id});
    EXPECT_EQ(host->orders[0].package.reserveOrderNo, "DEP-1");
    EXPECT_EQ(host->orders[0].package.presaleOrderFen(7, 1), 1090);
  });
}

// The renewal row names the phone 确认支付 would renew, and nothing else: asked again, the renewable
// phones are those of the new list, so a phone chosen from the last list is named while the new one
// holds it (it is still the one ordered), and "点击选择设备" while a list is under way, when the
// request failed, or when the new list does not hold it.
TEST_F(PreorderBoxTest, TheRenewalRowNamesOnlyAPhoneTheOrderWouldRenew) {
  const std::string path = "/api/app/vip/instance";
  batch_test::RunClient([&path] {
    Presale().SetCanReserve(false);
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    Click(host, RowControl(box, 0, L"btn_pay_deposit"));
    ui::Box* page = box->orderPage();
    ASSERT_NE(page, nullptr);
    auto askAgain = [host, page] {
      Click(host, page->FindSubControl(L"opt_buy"));
      Click(host, page->FindSubControl(L"opt_renew"));
    };
    Click(host, page->FindSubControl(L"opt_renew"));
    ASSERT_TRUE(WaitUntil([box] { return box->orderRenewList()->GetCount() == 3; }));
    Click(host, box->orderRenewList()->GetItemAt(1));
    const std::string code = box->selectedRenewCode();
    ASSERT_FALSE(code.empty());
    std::wstring name;
    for (const auto& p : Face().Phones())
      if (p.instanceCode == code) name = utf8_to_wide(p.instanceName);
    EXPECT_EQ(LabelText(page, L"device_name"), name);

    // The request fails: no phone can be ordered, and none is named.
    ShownMessages shown;
    Server().SetFault(path, sim::HttpFault{.status = 500});
    uint64_t sent = Server().RequestCount(path);
    askAgain();
    ASSERT_TRUE(WaitUntil([&] { return Server().RequestCount(path) > sent && shown.count() >= 1; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(LabelText(page, L"device_name"), L"点击选择设备");
    Server().ClearFaults();

    // Under way, then a list that holds the chosen phone: named again, and ordered.
    Server().SetFault(path, sim::HttpFault{.delay_ms = 500});
    sent = Server().RequestCount(path);
    askAgain();
    EXPECT_EQ(LabelText(page, L"device_name"), L"点击选择设备");
    ASSERT_TRUE(WaitUntil([box] { return box->renewPadCount() == 3; }));
    kit_test::Pump();
    EXPECT_EQ(LabelText(page, L"device_name"), name);
    Server().ClearFaults();

    // A list without it: not named, and 确认支付 asks for a phone.
    std::vector<sim::AppPhone> others;
    for (const auto& p : Face().Phones())
      if (p.instanceCode != code) others.push_back(p);
    const auto all = Face().Phones();
    Face().SetPhones(others);
    askAgain();
    ASSERT_TRUE(WaitUntil([box] { return box->renewPadCount() == 2; }));
    kit_test::Pump();
    EXPECT_EQ(LabelText(page, L"device_name"), L"点击选择设备");
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
    EXPECT_TRUE(batch_test::AnswerMsgBox(true, true));
    EXPECT_TRUE(host->orders.empty());
    Face().SetPhones(all);
  });
  Server().ClearFaults();
}

TEST_F(PreorderBoxTest, EachRoutesFailureShowsOneMessageAndKeepsTheRows) {
  struct Case {
    const char* what;
    const char* path;
    int kind;  // 0 service error, 1 HTTP 500, 2 dropped connection
    bool balance;
  };
  const Case cases[] = {
      {"reserve list, service error", "/api/app/reserve/getAllReserveSetMenu", 0, false},
      {"reserve list, HTTP 500", "/api/app/reserve/getAllReserveSetMenu", 1, false},
      {"reserve list, dropped", "/api/app/reserve/getAllReserveSetMenu", 2, false},
      {"paid list, service error", "/api/app/reserve/getUserPaidDepositSetMenu", 0, true},
      {"paid list, HTTP 500", "/api/app/reserve/getUserPaidDepositSetMenu", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Face().ClearFaults();
    Server().ClearFaults();
    Presale().SetCanReserve(!c.balance);
    batch_test::RunClient([&c] {
      HostWindow* host = OpenHost();
      shop::PreorderBox* box = Show(host);
      const int rows = box->packageRows()->GetCount();
      ASSERT_GT(rows, 0);
      ShownMessages shown;
      if (c.kind == 0) {
        sim::AppBodyFault f;
        f.replaceEnvelope = true;
        f.code = 500;
        f.msg = "服务繁忙";
        Face().SetBodyFault(c.path, f);
      } else {
        sim::HttpFault f;
        f.status = c.kind == 1 ? 500 : 0;
        f.drop = c.kind == 2;
        Server().SetFault(c.path, f);
      }
      box->refreshPackages();
      ASSERT_TRUE(WaitUntil([&shown] { return shown.count() >= 1; }));
      kit_test::PumpFor(300);
      // The client tries a request that failed on the way once more and publishes each failure;
      // the main window shows one box at a time, so the user sees one message.
      EXPECT_GE(shown.count(), 1);
      EXPECT_LE(shown.count(), 2) << wide_to_utf8(shown.last());
      EXPECT_EQ(box->packageRows()->GetCount(), rows);  // what was shown stays
      EXPECT_TRUE(box->packages().empty());
      // A row of the earlier load: the order page has no package and sends nothing.
      Click(host, RowControl(box, 0, L"btn_pay_deposit"));
      ui::Box* page = box->orderPage();
      ASSERT_NE(page, nullptr);
      EXPECT_EQ(LabelText(page, L"po_label_vip_name"), L"点击选择套餐");
      EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥0.00");
      EXPECT_FALSE(page->FindSubControl(L"btn_pay_qrzf")->IsEnabled());
      box->confirmOrder();
      EXPECT_TRUE(host->orders.empty());
      EXPECT_TRUE(box->IsVisible());
      Face().ClearFaults();
      Server().ClearFaults();
    });
  }
}

// The rules page opens from 活动规则 and stays while the user clicks inside its panel; a click
// beside the panel or on its × takes it away, as a click beside the result page's panel does.
TEST_F(PreorderBoxTest, TheSmallPagesHideWhenTheUserClicksBesideThem) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    auto beside = [host](ui::Box* page) {
      // A point of the page's dimmed ground left of its panel.
      ui::headless::Flush(host->GetHWND());
      const ui::UiRect& panel = page->FindSubControl(L"selection")->GetPos();
      ui::headless::Click(host->GetHWND(), panel.left - 20, (panel.top + panel.bottom) / 2);
      kit_test::Pump();
    };
    Click(host, box->FindSubControl(L"btn_activity_rule"));
    ui::Box* rules = box->rulePage();
    ASSERT_TRUE(rules && rules->IsVisible());
    Dump(host->GetHWND(), "preorder_rules");
    Click(host, rules->FindSubControl(L"selection"));
    EXPECT_TRUE(rules->IsVisible()) << "a click inside the panel";
    beside(rules);
    EXPECT_FALSE(rules->IsVisible()) << "a click beside the panel";
    Click(host, box->FindSubControl(L"btn_activity_rule"));
    ASSERT_TRUE(rules->IsVisible());
    Click(host, rules->FindSubControl(L"btn_close_rule"));
    EXPECT_FALSE(rules->IsVisible());
    // The result page likewise.
    ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, (1 << 16) | 1);
    ui::Box* result = box->resultPage();
    ASSERT_TRUE(result && result->IsVisible());
    EXPECT_EQ(LabelText(result, L"label_delivery_status"), L"支付成功，交付成功！");
    Click(host, result->FindSubControl(L"label_delivery_status"));
    EXPECT_TRUE(result->IsVisible());
    beside(result);
    EXPECT_FALSE(result->IsVisible());
  });
}

// A tier with two packages of one channel and version (30 and 90 days): each row's 支付定金 opens
// the order page on that row's package, whichever was chosen before; the page's list still offers
// both, and what is ordered is what the page shows.
TEST_F(PreorderBoxTest, ARowOpensTheOrderPageOnItsOwnPackage) {
  std::vector<sim::PresalePackage> reserve = {Package(1, "TIR1", "标准型", "baidu", 19.9, 15.9, 5),
                                              Package(5, "TIR1", "标准型", "baidu", 59.9, 45.9, 12),
                                              Package(3, "TIR3", "旗舰型", "baidu", 36, 30, 20)};
  reserve[1].buyDay = 90;
  batch_test::RunClient([&reserve] {
    Presale().SetReserveList(reserve);
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    ASSERT_EQ(RowTexts(box, L"po_label_time"),
              (std::vector<std::wstring>{L"30天", L"90天", L"30天", L"<none>", L"<none>"}));
    struct Step {
      int row;
      const wchar_t* name;
      const wchar_t* total;
      int64_t id;
    };
    const Step steps[] = {{0, L"标准型（30天）10系统", L"¥5.00", 1},
                          {1, L"标准型（90天）10系统", L"¥12.00", 5},
                          {0, L"标准型（30天）10系统", L"¥5.00", 1}};
    for (const auto& st : steps) {
      SCOPED_TRACE(st.row);
      Click(host, RowControl(box, st.row, L"btn_pay_deposit"));
      ui::Box* page = box->orderPage();
      ASSERT_TRUE(page && page->IsVisible());
      EXPECT_EQ(box->orderPackageList()->GetCount(), 2);
      EXPECT_EQ(LabelText(page, L"po_label_vip_name"), st.name);
      EXPECT_EQ(LabelText(page, L"po_total_price"), st.total);
      Click(host, page->FindSubControl(L"btn_pay_qrzf"));
      ASSERT_FALSE(host->orders.empty());
      EXPECT_EQ(host->orders.back().package.id, st.id);
      const uint64_t parsed = box->parsedReplies();
      ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
      ASSERT_TRUE(WaitUntil([box, parsed] { return box->parsedReplies() > parsed; }));
      kit_test::Pump();
    }
    // The page's list still changes the package.
    Click(host, RowControl(box, 1, L"btn_pay_deposit"));
    ui::Box* page = box->orderPage();
    Click(host, dynamic_cast<ui::Box*>(box->orderPackageList()->GetItemAt(0)));
    EXPECT_EQ(LabelText(page, L"po_total_price"), L"¥5.00");
    Click(host, page->FindSubControl(L"btn_pay_qrzf"));
    EXPECT_EQ(host->orders.back().package.id, 1);
  });
}

// A row of the last load clicked while the box reloads opens the order page without a package;
// the new rows take that page away, so none is left whose package was never the row's.
TEST_F(PreorderBoxTest, AnOrderPageOpenedWhileTheBoxReloadsGoesWithTheNewRows) {
  for (bool balance : {false, true}) {
    SCOPED_TRACE(balance ? "balance period" : "reserve period");
    Presale().SetCanReserve(!balance);
    batch_test::RunClient([balance] {
      HostWindow* host = OpenHost();
      shop::PreorderBox* box = Show(host);
      ASSERT_EQ(box->balanceMode(), balance);
      // The rows of the first load; the first row's package is the chosen one.
      Click(host, RowControl(box, 0, L"btn_pay_deposit"));
      ui::Box* page = box->orderPage();
      ASSERT_TRUE(page && page->IsVisible());
      Click(host, page->FindSubControl(L"btn_close_pay_deposit"));
      sim::AppBodyFault slow;
      slow.delayMs = 600;
      Face().SetBodyFault(balance ? "/api/app/reserve/getUserPaidDepositSetMenu" : "/api/app/reserve/getAllReserveSetMenu",
                          slow);
      const uint64_t parsed = box->parsedReplies();
      const uint64_t asked = Face().Count("/api/app/reserve/getUserPaidDepositSetMenu");
      box->refreshPackages();
      kit_test::Pump();
      // In the balance period the paid deposits are asked for once the reserve list said so.
      if (balance) {
        ASSERT_TRUE(WaitUntil(
            [asked] { return Face().Count("/api/app/reserve/getUserPaidDepositSetMenu") > asked; }));
      }
      // The second row of the rows still shown, while its list is on the way.
      Click(host, RowControl(box, 1, L"btn_pay_deposit"));
      ASSERT_TRUE(page->IsVisible());
      EXPECT_FALSE(page->FindSubControl(L"btn_pay_qrzf")->IsEnabled());
      ASSERT_TRUE(WaitUntil([box, parsed] { return box->parsedReplies() > parsed; }));
      kit_test::Pump();
      EXPECT_FALSE(page->IsVisible()) << "a page without a package over the new rows";
      Face().ClearFaults();
    });
  }
}

// The box closed while an empty balance list is on the way: its notice is not left in the hidden
// box to greet the next showing, whose own load decides (here the reserve period's rows).
TEST_F(PreorderBoxTest, TheNoBalanceNoticeIsNotLeftInAClosedBox) {
  batch_test::RunClient([] {
    Presale().SetCanReserve(false);
    Presale().SetPaidDepositList({});
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    ASSERT_TRUE(box->noBalancePage() && box->noBalancePage()->IsVisible());
    Click(host, box->noBalancePage()->FindSubControl(L"po_btn_ok"));
    ASSERT_FALSE(box->noBalancePage()->IsVisible());
    sim::AppBodyFault slow;
    slow.delayMs = 600;
    Face().SetBodyFault("/api/app/reserve/getUserPaidDepositSetMenu", slow);
    const uint64_t parsed = box->parsedReplies();
    ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
    Click(host, box->FindSubControl(L"btn_close_preorder"));
    ASSERT_FALSE(box->IsVisible());
    ASSERT_TRUE(WaitUntil([box, parsed] { return box->parsedReplies() > parsed; }));
    kit_test::Pump();
    Face().ClearFaults();
    // The reserve period has begun by the next showing.
    Presale().SetCanReserve(true);
    ::SendMessage(host->GetHWND(), WM_MAINFORM_SHOW_PREORDER, 1, 0);
    EXPECT_FALSE(box->noBalancePage()->IsVisible()) << "the last showing's notice over the new one";
    ASSERT_TRUE(WaitUntil([box, parsed] { return box->parsedReplies() > parsed + 1; }));
    kit_test::Pump();
    EXPECT_FALSE(box->balanceMode());
    EXPECT_FALSE(box->noBalancePage()->IsVisible()) << "no balance due over the reserve period's rows";
    EXPECT_GT(box->packageRows()->GetCount(), 0);
  });
}

TEST_F(PreorderBoxTest, AReplyOlderThanTheLatestLoadIsDropped) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    shop::PreorderBox* box = Show(host);
    sim::AppBodyFault slow;
    slow.delayMs = 400;
    Face().SetBodyFault("/api/app/reserve/getAllReserveSetMenu", slow);
    box->refreshPackages();
    Presale().SetCanReserve(false);  // the second load finds the balance period
    box->refreshPackages();
    ASSERT_TRUE(WaitUntil([box] { return box->parsedReplies() >= 2 && box->droppedReplies() >= 1; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(box->droppedReplies(), 1u);
    EXPECT_EQ(box->parsedReplies(), 2u);
    EXPECT_TRUE(box->balanceMode());
    EXPECT_EQ(box->packages().size(), kPaid.size());
  });
}

}  // namespace
