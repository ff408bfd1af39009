// A pre-sale deposit paid through the real main window in real windows (GTK on X11; an Xvfb of the
// test's own when DISPLAY is unset) against the sim over HTTPS, driven with xdotool as a person
// would: the campaign check brings up the entry pop-up, its button the pre-sale box, a deposit row
// the order page, 确认支付 the main window's payment code (read off the screen with zbarimg), the
// sim marks the order paid and the box shows the result; a second order shows a code of its own.
// Screenshots are kept in the test's temporary folder for a look.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/utils.h"
#include "main_test_env.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "shop/preorder_box.h"
#include "shop/preorder_entry_form.h"
#include "shop/shop_openers.h"
#include "shop_x_env.h"
#include "ui/button.h"
#include "ui/tab_box.h"

using namespace shop_test;
using namespace shop_x;
using x_test::PumpUntil;
using x_test::Shot;

namespace {

// The real main window with the shop's parts; no phone list, no streams.
class PayHost : public MainForm {
 public:
  PayHost() : MainForm(false) {
    loadListOnInit_ = false;
    previewOps.isPaused = [](PadControl&) { return false; };
    previewOps.isOpenInWindow = [](PadControl&) { return false; };
    previewOps.start = [](PadControl&) {};
    previewOps.resume = [](PadControl&) {};
    previewOps.pause = [](PadControl&) {};
    previewOps.stop = [](PadControl&) {};
  }
};

// What zbarimg reads on a picture, one line per code ("" when none).
std::string Decode(const std::string& png) {
  std::string out;
  if (FILE* p = popen(("zbarimg --raw -q '" + png + "' 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A screenshot of the whole screen, taken until zbarimg reads a code on it (the code page may
// still be painting); what it read.
std::string CodeOnScreen(const char* name) {
  std::string read;
  for (int i = 0; i < 20 && read.empty(); ++i) {
    Shot shot;
    if (shot.Take(ShotPath("shop_pay_x", name))) read = Decode(ShotPath("shop_pay_x", name));
    if (read.empty()) kit_test::PumpFor(200);
  }
  return read;
}

// The strip over the phone page (0: none).
int StripPage(MainForm* f) {
  auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_device"));
  return tabs ? tabs->GetCurSel() : -1;
}

int SubPage(MainForm* f) {
  auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"));
  return tabs ? tabs->GetCurSel() : -1;
}

// From the box's row `row`: its deposit button, the order page, 确认支付; the order the main
// window made from it (its number once the code page shows).
std::string OrderFromRow(PayHost* f, shop::PreorderBox* box, int row, const std::string& previous) {
  auto* item = dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(static_cast<size_t>(row)));
  EXPECT_NE(item, nullptr);
  if (!item) return {};
  EXPECT_EQ(ClickAt(At(f->GetHWND(), item->FindSubControl(L"btn_pay_deposit"))), 0);
  EXPECT_TRUE(PumpUntil([box] { return box->orderPage() && box->orderPage()->IsVisible(); }));
  ui::Control* pay = box->orderPage() ? box->orderPage()->FindSubControl(L"btn_pay_qrzf") : nullptr;
  EXPECT_NE(pay, nullptr);
  if (!pay) return {};
  EXPECT_TRUE(PumpUntil([pay] { return pay->IsEnabled(); }));
  kit_test::PumpFor(200);
  EXPECT_EQ(ClickAt(At(f->GetHWND(), pay)), 0);
  EXPECT_TRUE(PumpUntil([f, previous] { return !f->orderNo.empty() && f->orderNo != previous && SubPage(f) == 2; },
                        15000))
      << "no code page for the order";
  return f->orderNo;
}

TEST(ShopPayX, DepositPaidThroughToTheResultAndASecondOrderShowsItsOwnCode) {
  UseSimTierCodes();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  Face().Shop().Presale().SetCanReserve(true);
  Face().Shop().PayAfterPolls(0);
  Face().Shop().SetSysConfig("double_eleven", "0");  // the campaign is on
  batch_test::RunClient(
      [] {
        main_test::SignedIn();
        register_video_views();
        shop::register_shop_parts();
        auto* f = new PayHost();
        ASSERT_TRUE(f->Create(nullptr, L"MainForm", 0xCE0000, 0));
        ::SetWindowPos(f->GetHWND(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        f->ShowWindow(true, true);
        f->orderPollMs = 300;
        ASSERT_TRUE(PumpUntil([f] { return ::IsWindowVisible(f->GetHWND()); }));
        // A new user's free-phone answer (type 0) puts its strip over the phone page.
        f->onFreeDeviceStep(0);
        ASSERT_EQ(StripPage(f), 1);

        // The campaign check's answer brings up the entry pop-up beside the caption.
        shop::PreorderEntryForm* entry = nullptr;
        ASSERT_TRUE(PumpUntil([&entry] {
          entry = shop::PreorderEntryForm::Find();
          return entry && ::IsWindowVisible(entry->GetHWND());
        }, 15000)) << "no entry pop-up";
        kit_test::PumpFor(300);
        ASSERT_EQ(ClickAt(At(entry->GetHWND(), entry->FindControl(L"btn_fun"))), 0);
        shop::PreorderBox* box = nullptr;
        ASSERT_TRUE(PumpUntil([&box, f] {
          box = shop::PreorderBox::Find(f->GetRoot());
          return box && box->IsVisible() && box->packageRows()->GetCount() >= 2;
        }, 15000)) << "no pre-sale rows";
        kit_test::PumpFor(300);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "1_box.png")));

        // The first deposit: the box goes, the main window's code page shows the sim's code.
        const std::string first = OrderFromRow(f, box, 0, std::string());
        ASSERT_FALSE(first.empty());
        EXPECT_EQ(first, Face().Shop().LastOrderNo());
        EXPECT_FALSE(box->IsVisible());
        const std::string firstUrl = "weixin://wxpay/bizpayurl?pr=" + first;
        EXPECT_EQ(CodeOnScreen("2_first_code.png"), firstUrl);

        // Paid at the sim: the poll ends and the box comes back with its result page.
        Face().Shop().PayOrder(first);
        ASSERT_TRUE(PumpUntil([box] { return box->IsVisible() && box->resultPage() && box->resultPage()->IsVisible(); },
                              15000))
            << "no result page";
        EXPECT_EQ(LabelText(box->resultPage(), L"label_delivery_status"), L"支付成功！");
        // The phone page is shown under the box; the shop's own detail page is not used.
        auto* pages = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_main"));
        ASSERT_NE(pages, nullptr);
        EXPECT_EQ(pages->GetCurSel(), 0);
        auto* phonesOption = dynamic_cast<ui::Option*>(f->FindControl(L"option_device"));
        ASSERT_NE(phonesOption, nullptr);
        EXPECT_TRUE(phonesOption->IsSelected()) << "the left bar shows the phone page";
        EXPECT_EQ(StripPage(f), 1) << "the phone page lost the free-phone strip";
        EXPECT_FALSE(box->orderPage()->IsVisible()) << "the order page stays over the result";
        const uint64_t polls = Face().Shop().OrderPolls(first);
        PumpUntil([f] { return !f->IsLoadingVisible(); });  // the phone page's list
        kit_test::PumpFor(300);
        ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "3_paid.png")));
        kit_test::PumpFor(700);
        EXPECT_EQ(Face().Shop().OrderPolls(first), polls) << "polled after it was paid";

        // The result page's button, then a second deposit: a code of its own on the screen.
        ASSERT_EQ(ClickAt(At(f->GetHWND(), box->resultPage()->FindSubControl(L"btn_pay_success"))), 0);
        ASSERT_TRUE(PumpUntil([box] { return !box->resultPage()->IsVisible(); }));
        const std::string second = OrderFromRow(f, box, 1, first);
        ASSERT_FALSE(second.empty());
        EXPECT_NE(second, first);
        EXPECT_EQ(CodeOnScreen("4_second_code.png"), "weixin://wxpay/bizpayurl?pr=" + second);
        const std::string depositBody = Face().Received("/api/app/order/setMenuReserveCreateOrder").back().body;
        EXPECT_NE(depositBody.find("\"orderSource\":6"), std::string::npos) << depositBody;
        f->Close();
        kit_test::Pump();
        main_test::ClearStore();
      },
      true);
}

}  // namespace
