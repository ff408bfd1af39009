// The shop in real windows (GTK on X11; an Xvfb of the test's own when DISPLAY is unset) against
// the sim over HTTPS, driven with xdotool as a person would: the entry pop-up over a stand-in main
// window opens the pre-sale box, a deposit row opens the order page, 确认支付 hands the order to the
// main window; the group renewal bought from its third row. Screenshots are kept for a look.
#include <gtest/gtest.h>

#include "core/utils.h"
#include "shop/group_renew_form.h"
#include "shop/preorder_entry_form.h"
#include "shop_x_env.h"

using namespace shop_test;
using namespace shop_x;
using x_test::PumpUntil;
using x_test::Shot;

namespace {

TEST(ShopX, EntryBoxDepositRowOrderPageToTheMainWindow) {
  UseSimTierCodes();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  StorePhones(Face().Phones());
  Face().Shop().Presale().SetCanReserve(true);
  batch_test::RunClient(
      [] {
        HostWindow* host = OpenHost();
        ASSERT_NE(host, nullptr);
        ::SetWindowPos(host->GetHWND(), nullptr, 0, 40, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(host->GetHWND()); }));
        shop::PreorderEntryForm* entry = shop::PreorderEntryForm::ShowFor(host->GetHWND());
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return ::IsWindowVisible(entry->GetHWND()); }));
        kit_test::PumpFor(300);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("shop_x", "1_entry.png")));
        // The pop-up's button over the lower part of its picture.
        ASSERT_EQ(ClickAt(At(entry->GetHWND(), entry->FindControl(L"btn_fun"))), 0);
        shop::PreorderBox* box = host->Box();
        ASSERT_TRUE(PumpUntil([box] { return box->IsVisible() && box->packageRows()->GetCount() > 0; }, 10000));
        kit_test::PumpFor(300);
        ASSERT_TRUE(shot.Take(ShotPath("shop_x", "2_box.png")));
        // A deposit row's pay button (tier 1, the first row).
        auto* row = dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(0));
        ASSERT_EQ(ClickAt(At(host->GetHWND(), row->FindSubControl(L"btn_pay_deposit"))), 0);
        ASSERT_TRUE(PumpUntil([box] { return box->orderPage() && box->orderPage()->IsVisible(); }));
        ui::Control* pay = box->orderPage()->FindSubControl(L"btn_pay_qrzf");
        ASSERT_TRUE(PumpUntil([pay] { return pay->IsEnabled(); }));
        kit_test::PumpFor(300);
        ASSERT_TRUE(shot.Take(ShotPath("shop_x", "3_order_page.png")));
        EXPECT_EQ(LabelText(box->orderPage(), L"po_total_price"), L"¥5.00");
        ASSERT_EQ(ClickAt(At(host->GetHWND(), pay)), 0);
        ASSERT_TRUE(PumpUntil([host] { return !host->orders.empty(); }));
        EXPECT_EQ(host->orders[0].orderSource, 6);
        EXPECT_EQ(host->orders[0].package.depositFen, 500);
        EXPECT_EQ(host->orders[0].package.id, 9101);
        EXPECT_FALSE(box->IsVisible());
        // Esc in the pop-up leaves it open.
        RECT er{};
        ::GetWindowRect(entry->GetHWND(), &er);
        EscapeAt({er.left + 6, er.top + 40});  // on the picture, clear of the buttons
        EXPECT_TRUE(::IsWindowVisible(entry->GetHWND()));
      },
      true);
}

TEST(ShopX, GroupRenewalBoughtFromTheThirdRow) {
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  StorePhones(Face().Phones(), "TIR2");
  Face().Shop().Presale().SetGroupRenewOffer(3725, 5);
  batch_test::RunClient(
      [] {
        HostWindow* host = OpenHost();
        ASSERT_NE(host, nullptr);
        shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
        ASSERT_NE(form, nullptr);
        ASSERT_TRUE(PumpUntil([form] { return form->packages().size() == 3 && ::IsWindowVisible(form->GetHWND()); }));
        kit_test::PumpFor(300);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("shop_x", "4_group_renew.png")));
        auto* rows = dynamic_cast<ui::Box*>(form->FindControl(L"package_list"));
        ASSERT_EQ(ClickAt(At(form->GetHWND(), dynamic_cast<ui::Box*>(rows->GetItemAt(2))->FindSubControl(L"btn_buy"))), 0);
        ASSERT_TRUE(PumpUntil([host] { return !host->orders.empty(); }));
        EXPECT_EQ(host->orders[0].package.id, 9303);
        EXPECT_EQ(host->orders[0].renewIds, std::vector<int64_t>{Face().Phones()[0].id});
        EXPECT_TRUE(PumpUntil([form] { return !::IsWindowVisible(form->GetHWND()); }));
      },
      true);
}

}  // namespace
