// A pre-sale deposit paid through the real main window in real windows (GTK on X11; an Xvfb of the
// test's own when DISPLAY is unset) against the sim over HTTPS, driven with xdotool as a person
// would: the campaign check brings up the entry pop-up, its button the pre-sale box, a deposit row
// the order page, 确认支付 the main window's payment code (read off the screen with zbarimg), the
// sim marks the order paid and the box shows the result; a second order shows a code of its own.
// Screenshots are kept in the test's temporary folder for a look.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "account/main_window_opener.h"
#include "core/money.h"
#include "core/utils.h"
#include "main_test_env.h"
#include "main_window/main_form.h"
#include "phone_window/dui_video_view.h"
#include "shop/activity_box.h"
#include "shop/countdown_form.h"
#include "shop/group_renew_form.h"
#include "shop/preorder_box.h"
#include "shop/preorder_entry_form.h"
#include "shop/shop_openers.h"
#include "shop/shop_service.h"
#include "shop_x_env.h"
#include "ui/button.h"
#include "ui/tab_box.h"

using namespace shop_test;
using namespace shop_x;
using x_test::PumpUntil;
using x_test::Shot;

namespace {

// The real main window with the shop's parts; no phone list, no streams.
using PayHost = main_test::QuietMainForm;
using main_test::RunSteps;
using main_test::Step;

// A screenshot of the whole screen, taken until zbarimg reads a code on it (the code page may
// still be painting); what it read.
std::string CodeOnScreen(const char* name) {
  std::string read;
  for (int i = 0; i < 20 && read.empty(); ++i) {
    Shot shot;
    if (shot.Take(ShotPath("shop_pay_x", name))) read = main_test::DecodeQr(ShotPath("shop_pay_x", name));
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

// The real main window at the screen's corner with the shop's parts, signed in, shown; orders
// polled every 300 ms. Closing it ends the test's window, not the program (whose exit would
// refuse every later window).
PayHost* OpenPayHost() {
  main_test::SignedIn();
  account::set_exit_handler([](HWND) {});
  register_video_views();
  shop::register_shop_parts();
  auto* f = new PayHost(false, true);
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) return nullptr;
  ::SetWindowPos(f->GetHWND(), nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  f->ShowWindow(true, true);
  f->orderPollMs = 300;
  EXPECT_TRUE(PumpUntil([f] { return ::IsWindowVisible(f->GetHWND()); }));
  return f;
}

TEST(ShopPayX, DepositPaidThroughToTheResultAndASecondOrderShowsItsOwnCode) {
  UseSimTierCodes();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  Face().Shop().Presale().SetCanReserve(true);
  Face().Shop().PayAfterPolls(0);
  Face().Shop().SetSysConfig("double_eleven", "0");  // the campaign is on
  batch_test::RunClient(
      [] {
        PayHost* f = OpenPayHost();
        ASSERT_NE(f, nullptr);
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


std::vector<std::wstring> RowTexts(shop::PreorderBox* box, const wchar_t* name) {
  std::vector<std::wstring> texts;
  for (int i = 0; i < box->packageRows()->GetCount(); ++i)
    texts.push_back(LabelText(dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(static_cast<size_t>(i))), name));
  return texts;
}

ui::Control* RowControl(shop::PreorderBox* box, int row, const wchar_t* name) {
  auto* item = dynamic_cast<ui::Box*>(box->packageRows()->GetItemAt(static_cast<size_t>(row)));
  return item ? item->FindSubControl(name) : nullptr;
}

bool BoxOnScreen() { return PumpUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }, 10000); }

TEST(ShopPayX, BalancesFailuresPromotionsAndTheGroupRenewalOverTheMainWindow) {
  UseSimTierCodes();
  Face().ClearFaults();
  core_test::CoreEnv::Get()->server().ClearFaults();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  Face().Shop().Presale().SetCanReserve(false);
  Face().Shop().Presale().SetGroupRenewOffer(3725, 5, "TIR1");
  // The sim's own paid deposits: a run before this one ends with none due.
  Face().Shop().Presale().SetPaidDepositList(sim::AppPresale().PaidDepositList());
  Face().Shop().SetSysConfig("double_eleven", "1");  // no campaign: a promotion opens the shop
  batch_test::RunClient(
      [] {
        // The account's phones as its list gave them: tier 1, version 10, channel baidu.
        StorePhones(Face().Phones());
        PayHost* f = OpenPayHost();
        ASSERT_NE(f, nullptr);
        const HWND main = f->GetHWND();
        shop::PreorderBox* box = nullptr;
        std::vector<std::wstring> opened;
        shop::set_web_opener([&opened](const std::wstring& url) {
          opened.push_back(url);
          return true;
        });
        main_test::EventCounter promotions(EVENT_ACTIVITY_OPEN);
        Shot shot;
        RunSteps({
            {"the reserve period over: the box lists the balances due",
             [&] {
               ::SendMessage(main, WM_MAINFORM_SHOW_PREORDER, 1, 0);
               ASSERT_TRUE(PumpUntil([&box, f] {
                 box = shop::PreorderBox::Find(f->GetRoot());
                 return box && box->IsVisible() && box->packageRows()->GetCount() == 2;
               }, 15000));
               EXPECT_TRUE(box->balanceMode());
               EXPECT_EQ(RowTexts(box, L"btn_pay_deposit"), (std::vector<std::wstring>{L"支付尾款", L"支付尾款"}));
               EXPECT_EQ(RowTexts(box, L"po_label_deposit"), (std::vector<std::wstring>{L"￥10.90", L"￥10.00"}));
               kit_test::PumpFor(300);
               ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "5_balance_rows.png")));
             }},
            {"a balance renewal confirmed without a phone is refused and orders nothing",
             [&] {
               ASSERT_EQ(ClickOn(main, RowControl(box, 0, L"btn_pay_deposit")), 0);
               ASSERT_TRUE(PumpUntil([box] { return box->orderPage() && box->orderPage()->IsVisible(); }));
               ASSERT_EQ(ClickOn(main, box->orderPage()->FindSubControl(L"opt_renew")), 0);
               ASSERT_TRUE(PumpUntil([box] { return box->orderRenewList()->GetCount() == 2; }, 15000))
                   << "renewal " << box->isRenew() << ", rows " << box->orderRenewList()->GetCount();
               const uint64_t orders = Face().Count("/api/app/order/setMenuReserveCreateOrder");
               ASSERT_EQ(ClickOn(main, box->orderPage()->FindSubControl(L"btn_pay_qrzf")), 0);
               ASSERT_TRUE(BoxOnScreen());
               kit_test::PumpFor(300);
               EXPECT_EQ(Face().Count("/api/app/order/setMenuReserveCreateOrder"), orders);
               ASSERT_TRUE(batch_test::AnswerBox(true, true, ShotPath("shop_pay_x", "6_renew_no_phone.png")));
             }},
            {"a phone chosen: the order carries its id, source 7 and the balance to the fen; its code shows",
             [&] {
               ASSERT_EQ(ClickOn(main, box->orderRenewList()->GetItemAt(1)), 0);
               ASSERT_TRUE(PumpUntil([box] { return !box->selectedRenewCode().empty(); }));
               int64_t id = 0;
               for (const auto& p : Face().Phones())
                 if (p.instanceCode == box->selectedRenewCode()) id = p.id;
               const std::string before = f->orderNo;
               ASSERT_EQ(ClickOn(main, box->orderPage()->FindSubControl(L"btn_pay_qrzf")), 0);
               ASSERT_TRUE(PumpUntil([f, before] { return !f->orderNo.empty() && f->orderNo != before && SubPage(f) == 2; },
                                     15000));
               const std::string body = Face().Received("/api/app/order/setMenuReserveCreateOrder").back().body;
               Json::Value order;
               Json::Reader().parse(body, order);
               EXPECT_EQ(order["orderSource"].asInt(), 7);
               EXPECT_EQ(order["orderNo"].asString(), "DEP-77001");
               ASSERT_EQ(order["renewIds"].size(), 1u);
               EXPECT_EQ(order["renewIds"][0].asInt64(), id);
               EXPECT_NE(body.find("\"totalAmount\":10.9"), std::string::npos) << body;
               EXPECT_EQ(order["totalAmount"].asDouble(), 10.9);
               EXPECT_EQ(CodeOnScreen("7_balance_code.png"), "weixin://wxpay/bizpayurl?pr=" + f->orderNo);
               // 返回 leads back to the box.
               ASSERT_EQ(ClickOn(main, f->FindControl(L"btn_pay_back")), 0);
               ASSERT_TRUE(PumpUntil([box] { return box->IsVisible(); }));
               f->orderPollFlag.Cancel();
             }},
            {"each route's failure shows one message and keeps the rows shown",
             [&] {
               struct Case {
                 const char* what;
                 const char* path;
                 int kind;  // 0 service error, 1 HTTP 500, 2 dropped connection
               } cases[] = {{"paid list, service error", "/api/app/reserve/getUserPaidDepositSetMenu", 0},
                            {"paid list, HTTP 500", "/api/app/reserve/getUserPaidDepositSetMenu", 1},
                            {"reserve list, dropped", "/api/app/reserve/getAllReserveSetMenu", 2}};
               for (const auto& c : cases) {
                 SCOPED_TRACE(c.what);
                 if (box->orderPage() && box->orderPage()->IsVisible())
                   ClickOn(main, box->orderPage()->FindSubControl(L"btn_close_pay_deposit"));
                 ASSERT_TRUE(PumpUntil([box] { return box->packageRows()->GetCount() == 2; }));
                 if (c.kind == 0) {
                   sim::AppBodyFault fault;
                   fault.replaceEnvelope = true;
                   fault.code = 500;
                   fault.msg = "服务繁忙";
                   Face().SetBodyFault(c.path, fault);
                 } else {
                   sim::HttpFault fault;
                   fault.status = c.kind == 1 ? 500 : 0;
                   fault.drop = c.kind == 2;
                   core_test::CoreEnv::Get()->server().SetFault(c.path, fault);
                 }
                 const size_t shown = f->shownMessages().size();
                 ::SendMessage(main, WM_MAINFORM_SHOW_PREORDER, 1, 0);  // the entry's button: a reload
                 ASSERT_TRUE(BoxOnScreen());
                 kit_test::PumpFor(800);
                 EXPECT_EQ(f->shownMessages().size(), shown + 1);
                 EXPECT_EQ(box->packageRows()->GetCount(), 2) << "the rows shown went";
                 ASSERT_TRUE(batch_test::AnswerBox(true, true));
                 Face().ClearFaults();
                 core_test::CoreEnv::Get()->server().ClearFaults();
                 ::SendMessage(main, WM_MAINFORM_SHOW_PREORDER, 1, 0);
               }
             }},
            {"no balance due: the notice page, gone with its button",
             [&] {
               Face().Shop().Presale().SetPaidDepositList({});
               ::SendMessage(main, WM_MAINFORM_SHOW_PREORDER, 1, 0);
               ASSERT_TRUE(PumpUntil([box] { return box->noBalancePage() && box->noBalancePage()->IsVisible(); }, 15000));
               EXPECT_EQ(box->packageRows()->GetCount(), 0);
               kit_test::PumpFor(300);
               ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "8_no_balance.png")));
               ASSERT_EQ(ClickOn(main, box->noBalancePage()->FindSubControl(L"po_btn_ok")), 0);
               EXPECT_TRUE(PumpUntil([box] { return !box->noBalancePage()->IsVisible(); }));
               box->SetVisible(false);
             }},
            {"a promotion's address: https reaches the opener, http and file do nothing, none opens the shop",
             [&] {
               struct Case {
                 const char* url;
                 bool opened, event;
               } cases[] = {{"https://promo.example.test/11", true, false},
                            {"http://promo.example.test/11", false, false},
                            {"file:///etc/passwd", false, false},
                            {"", false, true}};
               shop::ActivityBox* promo = shop::ActivityBox::Ensure(f->GetRoot());
               ASSERT_NE(promo, nullptr);
               for (const auto& c : cases) {
                 SCOPED_TRACE(c.url);
                 opened.clear();
                 const int events = promotions.count;
                 main_window::ActivityInfo info;
                 info.activityType = 3;
                 info.image = "preorder/image/entry_icon.png";
                 info.url = c.url;
                 info.vipCode = "TIR2";
                 promo->initControls(info);
                 promo->SetVisible(true);
                 kit_test::PumpFor(300);
                 ASSERT_EQ(ClickOn(main, promo->FindSubControl(L"btn_detail")), 0);
                 ASSERT_TRUE(PumpUntil([promo] { return !promo->IsVisible(); }));
                 kit_test::PumpFor(200);
                 EXPECT_EQ(opened, c.opened ? std::vector<std::wstring>{utf8_to_wide(c.url)} : std::vector<std::wstring>{});
                 EXPECT_EQ(promotions.count - events, c.event ? 1 : 0);
               }
               // Event 9 reached the main window: its shop page for the promotion's tier.
               auto* pages = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_main"));
               EXPECT_TRUE(PumpUntil([pages] { return pages->GetCurSel() == 1; }));
               EXPECT_EQ(f->curVipCode, "TIR2");
             }},
            {"group renewal: three of five packages; Esc ignored; giving up shows the countdown with its seconds; "
             "a failing page report shows nothing",
             [&] {
               sim::HttpFault fail;
               fail.status = 500;
               core_test::CoreEnv::Get()->server().SetFault("/api/app/report/page", fail);
               const size_t shown = f->shownMessages().size();
               const uint64_t reports = core_test::CoreEnv::Get()->server().RequestCount("/api/app/report/page");
               shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(main, "AC00001");
               ASSERT_NE(form, nullptr);
               ASSERT_TRUE(PumpUntil([form] { return form->packages().size() == 3 && ::IsWindowVisible(form->GetHWND()); },
                                     15000));
               ASSERT_TRUE(PumpUntil(
                   [reports] { return core_test::CoreEnv::Get()->server().RequestCount("/api/app/report/page") > reports; }));
               kit_test::PumpFor(500);
               EXPECT_EQ(f->shownMessages().size(), shown) << "the page report's failure was shown";
               EscapeAt(At(form->GetHWND(), form->FindControl(L"label_remain_time")));
               EXPECT_TRUE(::IsWindowVisible(form->GetHWND())) << "Esc closed the group renewal";
               ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "9_group_renew.png")));
               ASSERT_EQ(ClickOn(form->GetHWND(), form->FindControl(L"closebtn")), 0);
               ASSERT_TRUE(BoxOnScreen());
               const int seconds = form->remainSeconds();
               ASSERT_TRUE(batch_test::AnswerBox(false));  // 忍痛退出
               shop::CountDownForm* countdown = nullptr;
               ASSERT_TRUE(PumpUntil([&countdown, main] {
                 countdown = shop::CountDownForm::Find(main);
                 return countdown && ::IsWindowVisible(countdown->GetHWND());
               }));
               EXPECT_NEAR(countdown->remainSeconds(), seconds, 2);
               EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));
               EscapeAt(At(countdown->GetHWND(), countdown->FindControl(L"label_remain_time")));
               EXPECT_TRUE(::IsWindowVisible(countdown->GetHWND())) << "Esc closed the countdown";
               ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "10_countdown.png")));
               core_test::CoreEnv::Get()->server().ClearFaults();
             }},
        });
        shop::set_web_opener(nullptr);
        main_test::CloseAndClear(f);
      },
      true);
}

// The last pre-sale order the sim received.
Json::Value LastPresaleOrder() {
  const auto got = Face().Received("/api/app/order/setMenuReserveCreateOrder");
  Json::Value order;
  if (!got.empty()) Json::Reader().parse(got.back().body, order);
  return order;
}

// The order page's package and amount as the user reads them, then 确认支付 by a click; the
// order the main window made from it must be that package at that amount.
void ConfirmMatchesThePage(PayHost* f, shop::PreorderBox* box, int64_t packageId, const std::wstring& name,
                           const std::wstring& total, const char* shotName) {
  ui::Box* page = box->orderPage();
  ASSERT_TRUE(page && page->IsVisible());
  EXPECT_EQ(LabelText(page, L"po_label_vip_name"), name);
  EXPECT_EQ(LabelText(page, L"po_total_price"), total);
  kit_test::PumpFor(300);
  Shot shot;
  ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", shotName)));
  const uint64_t orders = Face().Count("/api/app/order/setMenuReserveCreateOrder");
  const std::string before = f->orderNo;
  ASSERT_EQ(ClickOn(f->GetHWND(), page->FindSubControl(L"btn_pay_qrzf")), 0);
  ASSERT_TRUE(PumpUntil([f, before] { return !f->orderNo.empty() && f->orderNo != before && SubPage(f) == 2; }, 15000))
      << "no code page for the order";
  EXPECT_EQ(Face().Count("/api/app/order/setMenuReserveCreateOrder"), orders + 1);
  const Json::Value order = LastPresaleOrder();
  EXPECT_EQ(order["packageId"].asInt64(), packageId);
  EXPECT_EQ(order["orderSource"].asInt(), 6);
  int64_t fen = -1;
  ASSERT_TRUE(yuan_to_fen(order["totalAmount"], &fen));
  EXPECT_EQ(L"¥" + fen_text(fen), total) << "the order's amount is not the one the page showed";
  EXPECT_FALSE(box->IsVisible());
  EXPECT_FALSE(page->IsVisible()) << "the order page stays up in the hidden box";
}

// The pre-sale box reopened after an order (返回 on the code page) and after a reload in which a
// new package is listed before the chosen one: no order page is left over from the earlier list,
// and what 确认支付 sends is each time the package and amount the page shows.
TEST(ShopPayX, ThePreSaleBoxReopenedAfterAnOrderAndAReloadOrdersWhatItsPageShows) {
  UseSimTierCodes();
  Face().ClearFaults();
  core_test::CoreEnv::Get()->server().ClearFaults();
  Face().SetPhones(sim::AppFace::MakePhones(2, "127.0.0.1", 1));
  Face().Shop().Presale().SetCanReserve(true);
  Face().Shop().Presale().SetReserveList(sim::AppPresale().ReserveList());  // the sim's own list
  Face().Shop().PayAfterPolls(0);
  Face().Shop().SetSysConfig("double_eleven", "0");  // the campaign is on
  batch_test::RunClient(
      [] {
        PayHost* f = OpenPayHost();
        ASSERT_NE(f, nullptr);
        const HWND main = f->GetHWND();
        shop::PreorderEntryForm* entry = nullptr;
        ASSERT_TRUE(PumpUntil([&entry] {
          entry = shop::PreorderEntryForm::Find();
          return entry && ::IsWindowVisible(entry->GetHWND());
        }, 15000)) << "no entry pop-up";
        kit_test::PumpFor(300);
        shop::PreorderBox* box = nullptr;
        // The entry pop-up's button: the box, reloaded; rows rows on screen.
        auto openFromEntry = [&](int rows) {
          const uint64_t parsed = box ? box->parsedReplies() : 0;
          ASSERT_EQ(ClickAt(At(entry->GetHWND(), entry->FindControl(L"btn_fun"))), 0);
          ASSERT_TRUE(PumpUntil([&box, f, parsed, rows] {
            box = shop::PreorderBox::Find(f->GetRoot());
            return box && box->IsVisible() && box->parsedReplies() > parsed && box->packageRows()->GetCount() == rows;
          }, 15000)) << "no pre-sale rows";
          kit_test::PumpFor(300);
        };
        openFromEntry(6);  // four tiers and the two custom rows
        // Row 0: 标准型, deposit 5.00.
        ASSERT_EQ(ClickOn(main, RowControl(box, 0, L"btn_pay_deposit")), 0);
        ASSERT_TRUE(PumpUntil([box] { return box->orderPage() && box->orderPage()->IsVisible(); }));
        ConfirmMatchesThePage(f, box, 9101, L"标准型（30天）10系统", L"¥5.00", "11_first_deposit.png");

        // 返回 on the code page: the box again, reloaded, without the page of the order just made.
        const uint64_t parsed = box->parsedReplies();
        ASSERT_EQ(ClickOn(main, f->FindControl(L"btn_pay_back")), 0);
        ASSERT_TRUE(PumpUntil([box, parsed] {
          return box->IsVisible() && box->parsedReplies() > parsed && box->packageRows()->GetCount() == 6;
        }, 15000));
        kit_test::PumpFor(500);
        Shot shot;
        ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "12_back_in_the_box.png")));
        EXPECT_FALSE(box->orderPage()->IsVisible()) << "the last order's page is still over the rows";

        // The page open on row 0 when a new tier-1 package at 50.00 comes before it: the reload
        // takes the page away; the rows show the new list.
        ASSERT_EQ(ClickOn(main, RowControl(box, 0, L"btn_pay_deposit")), 0);
        ASSERT_TRUE(PumpUntil([box] { return box->orderPage()->IsVisible(); }));
        auto list = sim::AppPresale().ReserveList();
        sim::PresalePackage dear = list[2];  // 标准型
        dear.id = 9105;
        dear.originPrice = 99;
        dear.salePrice = 80;
        dear.deposit = 50;
        list.insert(list.begin(), dear);
        Face().Shop().Presale().SetReserveList(list);
        openFromEntry(7);
        ASSERT_TRUE(shot.Take(ShotPath("shop_pay_x", "13_reloaded.png")));
        EXPECT_FALSE(box->orderPage()->IsVisible()) << "the page of the earlier list is over the new rows";
        EXPECT_EQ(RowTexts(box, L"po_label_deposit")[0], L"￥50.00");
        EXPECT_EQ(RowTexts(box, L"po_label_deposit")[1], L"￥5.00");
        // Each row's page opens on its own package and orders it at the amount it shows.
        ASSERT_EQ(ClickOn(main, RowControl(box, 1, L"btn_pay_deposit")), 0);
        ASSERT_TRUE(PumpUntil([box] { return box->orderPage()->IsVisible(); }));
        ConfirmMatchesThePage(f, box, 9101, L"标准型（30天）10系统", L"¥5.00", "14_after_reload_row1.png");
        openFromEntry(7);
        ASSERT_EQ(ClickOn(main, RowControl(box, 0, L"btn_pay_deposit")), 0);
        ASSERT_TRUE(PumpUntil([box] { return box->orderPage()->IsVisible(); }));
        ConfirmMatchesThePage(f, box, 9105, L"标准型（30天）10系统", L"¥50.00", "15_after_reload_row0.png");
        f->orderPollFlag.Cancel();
        main_test::CloseAndClear(f);
      },
      true);
  Face().Shop().Presale().SetReserveList(sim::AppPresale().ReserveList());
}

}  // namespace
