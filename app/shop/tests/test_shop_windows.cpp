// The shop's other windows and rows on the kit's headless backend, over a stand-in main window,
// against the stand-in service over HTTPS: the group renewal (three of five packages, buying the
// third, the close question, Esc, the page report and its silent failure), the countdown window
// (clock texts from a steady deadline, its end, two starts, Esc, its button), the promotion box
// (only https addresses reach the opener, no address raises event 9; its picture), the renewal and
// voucher rows and the entry pop-up's place.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "controls/http_image.h"
#include "controls/msg_box.h"
#include "core/config_manager.h"
#include "core/json_fields.h"
#include "core/main_thread.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "shop/active_code_item.h"
#include "shop/activity_box.h"
#include "shop/countdown_form.h"
#include "shop/group_renew_form.h"
#include "shop/preorder_entry_form.h"
#include "shop/renew_list_item.h"
#include "shop/shop_service.h"
#include "shop_test_env.h"
#include "ui/headless.h"
#include "ui/image.h"

using namespace shop_test;
using batch_test::Click;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }
sim::HttpServer& Server() { return core_test::CoreEnv::Get()->server(); }

class ShopWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    Face().ClearFaults();
    Server().ClearFaults();
    Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
    StorePhones(Face().Phones(), "TIR2");
    Face().Shop().Presale().SetGroupRenewOffer(3725, 5);
  }
  void TearDown() override { shop::set_shop_clock(nullptr); }
};

// A list of the kit laid over the host window's top left, for rows.
ui::ListBox* RowList(HostWindow* host, bool single) {
  auto* list = new ui::ListBox(new ui::VLayout());
  list->SetFloat(true);
  list->SetFixedWidth(600);
  list->SetFixedHeight(300);
  list->SetSingleSelect(single);
  list->SetBkColor(0xFFFFFFFF);
  host->GetRoot()->Add(list);
  return list;
}

TEST_F(ShopWindows, GroupRenewalShowsThreePackagesAndBuysTheThird) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    const uint64_t reports = Face().Count("/api/app/report/page");
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([form] { return form->packages().size() == 3; }));
    kit_test::Pump();
    EXPECT_EQ(batch_test::TextOf(form, L"label_device_name"), utf8_to_wide(Face().Phones()[0].instanceName));
    // The offer's 3725 s, counted down from when the reply came: a busy machine may have let one tick
    // go by before this read.
    const std::wstring remain = batch_test::TextOf(form, L"label_remain_time");
    EXPECT_TRUE(remain == L"01  :  02  :  05" || remain == L"01  :  02  :  04") << wide_to_utf8(remain);
    auto* rows = dynamic_cast<ui::Box*>(form->FindControl(L"package_list"));
    ASSERT_EQ(rows->GetCount(), 3);
    EXPECT_EQ(LabelText(dynamic_cast<ui::Box*>(rows->GetItemAt(1)), L"label_price"), L"59.80");
    EXPECT_EQ(LabelText(dynamic_cast<ui::Box*>(rows->GetItemAt(0)), L"label_avg_price"), L"0.99");
    Dump(form->GetHWND(), "group_renew");
    // The request named the phone; one report went out for the reply.
    auto asked = Face().Received("/api/app/vip/package/versionList");
    ASSERT_FALSE(asked.empty());
    Json::Value body;
    ASSERT_TRUE(json_fields::Parse(asked.back().body, body));
    EXPECT_EQ(body["vipCode"].asString(), "TIR2");
    EXPECT_TRUE(body["isGroupRenew"].asBool());
    EXPECT_EQ(body["renewIds"][0].asInt64(), Face().Phones()[0].id);
    ASSERT_TRUE(WaitUntil([reports] { return Face().Count("/api/app/report/page") == reports + 1; }));
    Json::Value report;
    ASSERT_TRUE(json_fields::Parse(Face().Received("/api/app/report/page").back().body, report));
    EXPECT_EQ(report["pageCode"].asString(), "group_renewal");
    EXPECT_EQ(report["pageName"].asString(), "限时续费特惠");
    EXPECT_EQ(report["pageParam"].asString(), "TIR2");
    // Esc leaves the window open.
    ui::headless::KeyPress(form->GetHWND(), VK_ESCAPE);
    kit_test::Pump();
    EXPECT_TRUE(::IsWindowVisible(form->GetHWND()));
    // Buying the third row orders the third package for the phone.
    Click(form, dynamic_cast<ui::Box*>(rows->GetItemAt(2))->FindSubControl(L"btn_buy"));
    ASSERT_EQ(host->orders.size(), 1u);
    EXPECT_EQ(host->orders[0].package.id, 9303);
    EXPECT_EQ(host->orders[0].orderSource, 0);
    EXPECT_EQ(host->orders[0].count, 1);
    EXPECT_EQ(host->orders[0].payKind, 1);
    EXPECT_EQ(host->orders[0].renewIds, std::vector<int64_t>{Face().Phones()[0].id});
    EXPECT_FALSE(form->counting());
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));
  });
}

// An entry of the offer without a sale price (left out, or null) gets no row and cannot be bought for
// 0.00; the fourth entry does not take its place, and each row buys its own package.
TEST_F(ShopWindows, GroupRenewalLeavesOutEntriesWithoutASalePrice) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    Face().Shop().Presale().SetGroupRenewWithoutSalePrice({1});
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([form] { return form->counting(); }));
    kit_test::Pump();
    auto rows = [form] { return dynamic_cast<ui::Box*>(form->FindControl(L"package_list")); };
    auto price = [&](int i) { return LabelText(dynamic_cast<ui::Box*>(rows()->GetItemAt(i)), L"label_price"); };
    ASSERT_EQ(rows()->GetCount(), 2);
    ASSERT_EQ(form->packages().size(), 2u);
    EXPECT_EQ(price(0), L"29.90");
    EXPECT_EQ(price(1), L"89.70");
    Click(form, dynamic_cast<ui::Box*>(rows()->GetItemAt(1))->FindSubControl(L"btn_buy"));
    ASSERT_EQ(host->orders.size(), 1u);
    EXPECT_EQ(host->orders[0].package.id, 9303);
    EXPECT_EQ(host->orders[0].package.saleFen, 8970);
    // A null sale price, opened again: the same.
    Face().Shop().Presale().SetGroupRenewWithoutSalePrice({0, 2}, true);
    const uint64_t asked = Face().Count("/api/app/vip/package/versionList");
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([asked] { return Face().Count("/api/app/vip/package/versionList") > asked; }));
    ASSERT_TRUE(WaitUntil([form] { return form->counting() && form->packages().size() == 1; }));
    kit_test::Pump();
    ASSERT_EQ(rows()->GetCount(), 1);
    EXPECT_EQ(form->packages()[0].id, 9302);
    EXPECT_EQ(price(0), L"59.80");
  });
}

// An entry of the offer without an origin or an average price, or with a null one, is offered, and
// its row shows none of that price, never 0.00 nor a fixed "日均￥" with nothing after it; a price of 0
// that the service gave is shown. The rows buy at their sale prices as before.
TEST_F(ShopWindows, GroupRenewalShowsNoPriceTheOfferDoesNotGive) {
  struct Case {
    const char* prices;  // the entry's members besides id and packageName
    const wchar_t* origin;
    const wchar_t* avg;
  };
  const Case cases[] = {
      {R"("salePrice":29.9,"avgPrice":0)", L"", L"0.00"},
      {R"("salePrice":59.8,"originPrice":null)", L"", L""},
      {R"("salePrice":89.7,"originPrice":99.9,"avgPrice":null)", L"99.90", L""},
  };
  std::string entries;
  for (const auto& c : cases)
    entries += std::string(entries.empty() ? "" : ",") + R"({"id":)" + std::to_string(9301 + (&c - cases)) +
               R"(,"packageName":"续","buyDay":30,)" + c.prices + "}";
  sim::AppBodyFault offer;
  offer.active = true;
  offer.rawBody = R"({"code":200,"msg":"","data":[{"groupRenewActivityTime":3725,"vipCode":"TIR2","vipName":"高级型",)"
                  R"("deviceVersionCode":"V10","deviceVersionName":"安卓10","packageList":[)" + entries + "]}]}";
  batch_test::RunClient([&] {
    HostWindow* host = OpenHost();
    Face().SetBodyFault("/api/app/vip/package/versionList", offer);
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([form] { return form->counting() && form->packages().size() == 3; }));
    kit_test::Pump();
    auto* rows = dynamic_cast<ui::Box*>(form->FindControl(L"package_list"));
    ASSERT_EQ(rows->GetCount(), 3) << "every entry offered";
    for (int i = 0; i < rows->GetCount(); ++i) {
      SCOPED_TRACE(cases[i].prices);
      auto* row = dynamic_cast<ui::Box*>(rows->GetItemAt(static_cast<size_t>(i)));
      EXPECT_EQ(LabelText(row, L"label_origin_price"), cases[i].origin);
      EXPECT_EQ(LabelText(row, L"label_avg_price"), cases[i].avg);
      // The fixed "日均￥" before the figure is shown with it, and only with it.
      ui::Control* avg = row->FindSubControl(L"box_avg_price");
      ASSERT_NE(avg, nullptr);
      EXPECT_EQ(avg->IsVisible(), *cases[i].avg != L'\0');
    }
    EXPECT_EQ(LabelText(dynamic_cast<ui::Box*>(rows->GetItemAt(2)), L"label_price"), L"89.70");
    Dump(form->GetHWND(), "group_renew_unpriced");
    // A row without its origin price buys its package at the sale price, as any other.
    Click(form, dynamic_cast<ui::Box*>(rows->GetItemAt(0))->FindSubControl(L"btn_buy"));
    ASSERT_EQ(host->orders.size(), 1u);
    EXPECT_EQ(host->orders[0].package.id, 9301);
    EXPECT_EQ(host->orders[0].package.saleFen, 2990);
  });
  Face().ClearFaults();
}

TEST_F(ShopWindows, GroupRenewalCloseQuestionAndAFailingReport) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    ShownMessages shown;
    sim::HttpFault fail;
    fail.status = 500;
    Server().SetFault("/api/app/report/page", fail);
    const uint64_t reports = Server().RequestCount("/api/app/report/page");
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([form] { return form->counting(); }));
    ASSERT_TRUE(WaitUntil([reports] { return Server().RequestCount("/api/app/report/page") > reports; }));
    kit_test::PumpFor(300);
    EXPECT_EQ(shown.count(), 0);  // the report's failure is not the user's concern
    // Opening it again while it counts: one tick a second still.
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([form] { return form->counting(); }));
    const uint64_t steps = form->stepCount();
    kit_test::PumpFor(2500);
    EXPECT_LE(form->stepCount() - steps, 3u);
    // 继续付款 keeps counting.
    Click(form, L"closebtn");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
    ASSERT_TRUE(batch_test::AnswerMsgBox(true));
    kit_test::Pump();
    EXPECT_TRUE(form->counting());
    EXPECT_TRUE(::IsWindowVisible(form->GetHWND()));
    EXPECT_TRUE(host->countdownSeconds.empty());
    // 忍痛退出 hands the seconds shown to the main window's countdown.
    Click(form, L"closebtn");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
    const int shownSeconds = form->remainSeconds();
    ASSERT_TRUE(batch_test::AnswerMsgBox(false));
    ASSERT_TRUE(WaitUntil([host] { return !host->countdownSeconds.empty(); }));
    EXPECT_NEAR(host->countdownSeconds[0], shownSeconds, 1);
    EXPECT_FALSE(form->counting());
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));
  });
}

// The offer names another phone by the time the window is opened again (a list refresh, then
// "立即领取特权"): the window shows and renews that phone. Nothing of the first phone's offer can be
// bought for it meanwhile, nor from a reply for the first phone that comes after the window turned.
TEST_F(ShopWindows, GroupRenewalOpenedForAnotherPhoneRenewsThatPhone) {
  const std::string path = "/api/app/vip/package/versionList";
  batch_test::RunClient([&] {
    HostWindow* host = OpenHost();
    const auto phones = Face().Phones();
    auto rows = [](shop::GroupRenewForm* form) {
      return dynamic_cast<ui::Box*>(form->FindControl(L"package_list"))->GetCount();
    };
    auto askedFor = [&path] {
      Json::Value body;
      auto got = Face().Received(path);
      if (!got.empty()) json_fields::Parse(got.back().body, body);
      return body["renewIds"][0].asInt64();
    };
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([form] { return form->counting() && form->packages().size() == 3; }));
    kit_test::Pump();
    EXPECT_EQ(batch_test::TextOf(form, L"label_device_name"), utf8_to_wide(phones[0].instanceName));

    // Shown for the second phone: its name at once, the first phone's rows gone, then its offer.
    shop::GroupRenewForm* again = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00002");
    ASSERT_EQ(again, form) << "one window";
    EXPECT_EQ(form->instanceCode(), "AC00002");
    EXPECT_EQ(batch_test::TextOf(form, L"label_device_name"), utf8_to_wide(phones[1].instanceName));
    EXPECT_TRUE(form->packages().empty());
    EXPECT_EQ(rows(form), 0);
    EXPECT_FALSE(form->counting());
    ASSERT_TRUE(WaitUntil([form] { return form->counting() && form->packages().size() == 3; }));
    kit_test::Pump();
    EXPECT_EQ(askedFor(), phones[1].id);
    ASSERT_EQ(rows(form), 3);
    Click(form, dynamic_cast<ui::Box*>(dynamic_cast<ui::Box*>(form->FindControl(L"package_list"))->GetItemAt(0))
                    ->FindSubControl(L"btn_buy"));
    ASSERT_EQ(host->orders.size(), 1u);
    EXPECT_EQ(host->orders[0].renewIds, std::vector<int64_t>{phones[1].id}) << "bought for the first phone";

    // The first phone's reply comes (slowly) after the window turned to the second phone: it is
    // dropped, and the second phone's own reply fills the window.
    const uint64_t sent = Server().RequestCount(path);
    Server().SetFault(path, sim::HttpFault{.delay_ms = 1500});
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([&] { return Server().RequestCount(path) > sent; }));
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00002");
    // The network thread sends one request at a time: the second phone's goes out once the first
    // phone's reply was read and its step posted here.
    ASSERT_TRUE(WaitUntil([&] { return Server().RequestCount(path) > sent + 1; }, 10000)) << "no first reply";
    kit_test::PumpFor(200);
    EXPECT_TRUE(form->packages().empty()) << "the first phone's offer shown for the second";
    EXPECT_EQ(rows(form), 0);
    EXPECT_FALSE(form->counting());
    ASSERT_TRUE(WaitUntil([form] { return form->counting() && form->packages().size() == 3; }, 10000));
    Server().ClearFaults();
    kit_test::Pump();
    EXPECT_EQ(form->renewIds(), std::vector<int64_t>{phones[1].id});
    EXPECT_EQ(batch_test::TextOf(form, L"label_device_name"), utf8_to_wide(phones[1].instanceName));
    Click(form, dynamic_cast<ui::Box*>(dynamic_cast<ui::Box*>(form->FindControl(L"package_list"))->GetItemAt(1))
                    ->FindSubControl(L"btn_buy"));
    ASSERT_EQ(host->orders.size(), 2u);
    EXPECT_EQ(host->orders[1].renewIds, std::vector<int64_t>{phones[1].id});
    Dump(form->GetHWND(), "group_renew_second_phone");
  });
  Server().ClearFaults();
}

// Given up while the window counts no offer (its request failed or is still under way, or the time
// ran out while the question was open): the window hides and hands no seconds over, so a countdown
// window already counting the offer goes on instead of ending at 0. A reply that comes after the
// window was given up does not start a count in the hidden window.
TEST_F(ShopWindows, GroupRenewalGivenUpWithoutACountHandsNoTime) {
  const std::string path = "/api/app/vip/package/versionList";
  batch_test::RunClient([&] {
    using namespace std::chrono;
    HostWindow* host = OpenHost();
    auto giveUp = [](shop::GroupRenewForm* form) {
      Click(form, L"closebtn");
      EXPECT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
      EXPECT_TRUE(batch_test::AnswerMsgBox(false));
      kit_test::Pump();
    };
    // The first request fails: the layout's sample time, nothing counts.
    Server().SetFault(path, sim::HttpFault{.status = 500});
    const uint64_t sent = Server().RequestCount(path);
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Server().RequestCount(path) > sent; }));
    kit_test::PumpFor(300);
    ASSERT_FALSE(form->counting());
    giveUp(form);
    EXPECT_TRUE(host->countdownSeconds.empty()) << "handed " << host->countdownSeconds[0] << " s";
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));

    // Opened again, given up before the (slow) reply: no seconds, and the reply starts nothing.
    Server().SetFault(path, sim::HttpFault{.delay_ms = 800});
    const uint64_t reports = Face().Count("/api/app/report/page");
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(::IsWindowVisible(form->GetHWND()));
    giveUp(form);
    EXPECT_TRUE(host->countdownSeconds.empty());
    // The reply was read once its page report went out.
    ASSERT_TRUE(WaitUntil([reports] { return Face().Count("/api/app/report/page") > reports; }, 10000));
    kit_test::PumpFor(300);
    EXPECT_FALSE(form->counting()) << "a hidden window counts";
    const uint64_t steps = form->stepCount();
    kit_test::PumpFor(1300);
    EXPECT_EQ(form->stepCount(), steps);
    Server().ClearFaults();

    // The time runs out while the question is open: the window hides, and 忍痛退出 then hands nothing.
    auto now = std::make_shared<steady_clock::time_point>(steady_clock::now());
    shop::set_shop_clock([now] { return *now; });
    Face().Shop().Presale().SetGroupRenewOffer(2, 3);
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([form] { return form->counting(); }));
    Click(form, L"closebtn");
    ASSERT_TRUE(WaitUntil([] { return ::FindWindow(L"MsgBox", nullptr) != nullptr; }));
    *now += seconds(3);
    form->step();
    EXPECT_FALSE(form->counting());
    ASSERT_TRUE(batch_test::AnswerMsgBox(false));
    kit_test::Pump();
    EXPECT_TRUE(host->countdownSeconds.empty());
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));

    // An offer that counts hands its seconds over as before.
    Face().Shop().Presale().SetGroupRenewOffer(3725, 3);
    shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([form] { return form->counting(); }));
    giveUp(form);
    ASSERT_EQ(host->countdownSeconds.size(), 1u);
    EXPECT_EQ(host->countdownSeconds[0], 3725);
  });
  Server().ClearFaults();
}

TEST_F(ShopWindows, GroupRenewalWithoutOfferOrPhone) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    Face().Shop().Presale().SetGroupRenewOffer(0, -1);  // an empty data array
    const uint64_t reports = Face().Count("/api/app/report/page");
    const uint64_t asked = Face().Count("/api/app/vip/package/versionList");
    shop::GroupRenewForm* form = shop::GroupRenewForm::ShowFor(host->GetHWND(), "AC00001");
    ASSERT_TRUE(WaitUntil([asked] { return Face().Count("/api/app/vip/package/versionList") > asked; }));
    kit_test::PumpFor(300);
    EXPECT_FALSE(form->counting());
    EXPECT_EQ(Face().Count("/api/app/report/page"), reports);
    // An offer whose time has passed hides the window at its first tick.
    Face().Shop().Presale().SetGroupRenewOffer(0, 2);
    form->InitPackageList();
    ASSERT_TRUE(WaitUntil([form] { return form->counting(); }));
    ASSERT_TRUE(WaitUntil([form] { return !form->counting(); }, 5000));
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));
    // The phone left the list: nothing is asked.
    StorePhones({});
    const uint64_t before = Face().Count("/api/app/vip/package/versionList");
    form->InitPackageList();
    kit_test::PumpFor(300);
    EXPECT_EQ(Face().Count("/api/app/vip/package/versionList"), before);
  });
}

TEST_F(ShopWindows, CountdownWindowTextsAndEnd) {
  batch_test::RunClient([] {
    using namespace std::chrono;
    auto now = std::make_shared<steady_clock::time_point>(steady_clock::now());
    shop::set_shop_clock([now] { return *now; });
    HostWindow* host = OpenHost(1000, 700);
    RECT main{};
    ::GetWindowRect(host->GetHWND(), &main);
    shop::CountDownForm* form = shop::CountDownForm::ShowFor(host->GetHWND(), 3661);
    ASSERT_NE(form, nullptr);
    RECT r{};
    ::GetWindowRect(form->GetHWND(), &r);
    EXPECT_EQ(r.left, (main.left + main.right) / 2 + 160);
    EXPECT_EQ(r.top, main.top);
    EXPECT_EQ(form->shownText(), L"01:01:01");
    *now += seconds(1);
    form->step();
    EXPECT_EQ(form->shownText(), L"01:01:00");
    Dump(form->GetHWND(), "countdown");
    // A second start: the new value wins, the one tick goes on.
    shop::CountDownForm::ShowFor(host->GetHWND(), 90000);
    *now += milliseconds(1000);
    form->step();
    EXPECT_EQ(form->shownText(), L"24:59:59");
    // Esc and the button leave it open and running; the button asks for the group renewal.
    ui::headless::KeyPress(form->GetHWND(), VK_ESCAPE);
    Click(form, L"btn_fun");
    EXPECT_EQ(host->groupRenewMessages, 1);
    EXPECT_TRUE(form->running());
    EXPECT_TRUE(::IsWindowVisible(form->GetHWND()));
    // 1, 0 and -5 seconds: shown once, over at the first step.
    for (int start : {1, 0, -5}) {
      form->setRemainSeconds(start);
      *now += milliseconds(1000);
      form->step();
      EXPECT_FALSE(form->running()) << start;
      EXPECT_FALSE(::IsWindowVisible(form->GetHWND())) << start;
      shop::CountDownForm::ShowFor(host->GetHWND(), start);
      EXPECT_EQ(form->shownText(), start > 0 ? L"00:00:01" : L"00:00:00") << start;
    }
  });
}

TEST_F(ShopWindows, CountdownTicksOnceASecondOnTheRealClock) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    shop::CountDownForm* form = shop::CountDownForm::ShowFor(host->GetHWND(), 2);
    shop::CountDownForm::ShowFor(host->GetHWND(), 2);  // started once only
    ASSERT_TRUE(WaitUntil([form] { return !form->running(); }, 8000));
    EXPECT_GE(form->stepCount(), 2u);
    EXPECT_LE(form->stepCount(), 3u);
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));
    // Started again once it ended (the tick it cancelled at its end is not the new one's): it shows
    // and counts down to its end once more.
    const uint64_t steps = form->stepCount();
    ASSERT_EQ(shop::CountDownForm::ShowFor(host->GetHWND(), 2), form);
    EXPECT_TRUE(form->running());
    EXPECT_TRUE(::IsWindowVisible(form->GetHWND()));
    ASSERT_TRUE(WaitUntil([form] { return !form->running(); }, 8000));
    EXPECT_GE(form->stepCount() - steps, 2u);
    EXPECT_LE(form->stepCount() - steps, 3u);
    EXPECT_FALSE(::IsWindowVisible(form->GetHWND()));
  });
}

TEST_F(ShopWindows, PromotionOpensOnlyHttpsAddressesElseRaisesTheEvent) {
  struct Case {
    const char* url;
    bool opened;
    bool event;
  };
  const Case cases[] = {
      {"https://promo.example.test/11", true, false},
      {"", false, true},
      {"http://promo.example.test/11", false, false},
      {"file:///etc/passwd", false, false},
      {"/usr/bin", false, false},
  };
  for (bool viaPicture : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.url) + (viaPicture ? " (picture)" : " (button)"));
      batch_test::RunClient([&] {
        std::vector<std::wstring> opened;
        shop::set_web_opener([&opened](const std::wstring& url) {
          opened.push_back(url);
          return true;
        });
        std::vector<std::string> events;
        auto reg = std::make_shared<Event>();
        reg->window = &events;
        reg->callback = [&events](void* data) {
          events.push_back(static_cast<const main_window::ActivityInfo*>(data)->vipCode);
        };
        EventManager::GetInstance().registerEvent(EVENT_ACTIVITY_OPEN, reg);
        HostWindow* host = OpenHost();
        shop::ActivityBox* box = shop::ActivityBox::Ensure(host->GetRoot());
        ASSERT_NE(box, nullptr);
        main_window::ActivityInfo info;
        info.activityType = 3;
        info.image = "preorder/image/entry_icon.png";
        info.url = c.url;
        info.vipCode = "TIR2";
        box->initControls(info);
        box->SetVisible(true);
        kit_test::Pump();
        Dump(host->GetHWND(), "promotion");
        Click(host, box->FindSubControl(viaPicture ? L"btnbox_image" : L"btn_detail"));
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
        if (c.opened && !opened.empty()) { EXPECT_EQ(opened[0], utf8_to_wide(c.url)); }
        EXPECT_EQ(events, c.event ? std::vector<std::string>{"TIR2"} : std::vector<std::string>{});
        EXPECT_FALSE(box->IsVisible());
        // 关闭 only hides.
        box->SetVisible(true);
        kit_test::Pump();
        Click(host, box->FindSubControl(L"btn_close"));
        EXPECT_FALSE(box->IsVisible());
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u);
        EventManager::GetInstance().unregisterEvent(EVENT_ACTIVITY_OPEN, &events);
        shop::set_web_opener(nullptr);
      });
    }
  }
}

// The promotion's picture is fetched over the web into the image cache: the same picture again is
// shown from there without a second download, and a new promotion never shows the last one's
// picture, neither while its own downloads nor when that download fails (查看详情 acts for the
// promotion now kept).
TEST_F(ShopWindows, APromotionShowsOnlyItsOwnPicture) {
  batch_test::RunClient([] {
    MiscThread image1(THREAD_HTTP_IMAGE1, "httpimage thread 1"), image2(THREAD_HTTP_IMAGE2, "httpimage thread 2");
    image1.Start();
    image2.Start();
    const std::string before = ui::HttpImage::GetCacheDir();
    const std::string dir = ::testing::TempDir() + "shop_promotion_cache_" + std::to_string(::getpid());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ui::HttpImage::SetCacheDir(dir);
    ui::HttpImage::ResetRegistry();
    std::string png;
    {
      std::ifstream in(std::string(UI_TEST_RES) + "themes/default/preorder/image/entry_icon.png", std::ios::binary);
      png.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ASSERT_FALSE(png.empty());
    const std::string pictureA = "https://img.example.test/promo/a.png";
    const std::string pictureB = "https://img.example.test/promo/b.png";  // the service's picture is gone
    std::mutex mutex;
    std::map<std::string, int> fetched;  // guarded by mutex (image threads)
    ui::HttpImage::SetDownloader([&](const std::string& url, std::string* body) {
      std::lock_guard<std::mutex> lock(mutex);
      ++fetched[url];
      if (url != pictureA) return 404;
      *body = png;
      return 200;
    });
    auto fetches = [&](const std::string& url) {
      std::lock_guard<std::mutex> lock(mutex);
      return fetched[url];
    };
    std::vector<std::wstring> opened;
    shop::set_web_opener([&opened](const std::wstring& url) {
      opened.push_back(url);
      return true;
    });
    HostWindow* host = OpenHost();
    shop::ActivityBox* box = shop::ActivityBox::Ensure(host->GetRoot());
    ASSERT_NE(box, nullptr);
    auto show = [box](const std::string& picture, const std::string& url) {
      main_window::ActivityInfo info;
      info.image = picture;
      info.url = url;
      box->initControls(info);
      box->SetVisible(true);
      kit_test::Pump();
    };
    show(pictureA, "https://promo.example.test/a");
    auto* image = dynamic_cast<ui::HttpImage*>(box->FindSubControl(L"image_url"));
    ASSERT_NE(image, nullptr);
    const std::wstring cachedA = utf8_to_wide(ui::HttpImage::CachePath(utf8_to_wide(pictureA)));
    ASSERT_TRUE(WaitUntil([&] { return image->GetBkImage() == cachedA; }));
    Dump(host->GetHWND(), "promotion_picture");
    // The same picture with another address: shown as it is, not fetched again.
    show(pictureA, "https://promo.example.test/a2");
    EXPECT_EQ(image->GetBkImage(), cachedA);
    EXPECT_EQ(fetches(pictureA), 1);
    // Another promotion whose picture cannot be had.
    show(pictureB, "https://promo.example.test/b");
    EXPECT_NE(image->GetBkImage(), cachedA) << "promotion a's picture while b's downloads";
    const std::string cachedB = ui::HttpImage::CachePath(utf8_to_wide(pictureB));
    ASSERT_TRUE(WaitUntil([&] { return ui::HttpImage::RegistryState(cachedB) == ui::HttpImage::kFailed; }));
    kit_test::Pump();
    EXPECT_EQ(fetches(pictureB), 1);
    EXPECT_NE(image->GetBkImage(), cachedA) << "promotion a's picture over promotion b's address";
    Dump(host->GetHWND(), "promotion_without_picture");
    Click(host, box->FindSubControl(L"btn_detail"));
    EXPECT_EQ(opened, std::vector<std::wstring>{L"https://promo.example.test/b"});
    // Back to the first promotion: its picture again, from the cache.
    show(pictureA, "https://promo.example.test/a");
    EXPECT_EQ(image->GetBkImage(), cachedA);
    EXPECT_EQ(fetches(pictureA), 1);
    shop::set_web_opener(nullptr);
    ui::HttpImage::SetDownloader(nullptr);
    ui::HttpImage::SetCacheDir(before);
    ui::HttpImage::ResetRegistry();
    image1.Stop();
    image2.Stop();
    std::filesystem::remove_all(dir);
  });
}

// A promotion's picture larger than the box allows (900 x 700) is shown within that bound, and
// 关闭 and 查看详情 stay below it inside the main window, where the user can reach them.
TEST_F(ShopWindows, APromotionPictureLargerThanItsBoundLeavesTheButtonsInReach) {
  const std::string dir = std::filesystem::temp_directory_path() / ("shop_promotion_big_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    int w, h;
  };
  const Case cases[] = {{1600, 1000}, {600, 1400}, {400, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const std::string file = dir + "/promo_" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png";
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, c.w, c.h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.9, 0.3, 0.3);
    cairo_paint(cr);
    cairo_destroy(cr);
    ASSERT_EQ(cairo_surface_write_to_png(s, file.c_str()), CAIRO_STATUS_SUCCESS);
    cairo_surface_destroy(s);
    batch_test::RunClient([&] {
      HostWindow* host = OpenHost();
      shop::ActivityBox* box = shop::ActivityBox::Ensure(host->GetRoot());
      ASSERT_NE(box, nullptr);
      main_window::ActivityInfo info;
      info.image = file;
      box->initControls(info);
      box->SetVisible(true);
      kit_test::Pump();
      Dump(host->GetHWND(), "promotion_big_" + std::to_string(c.w));
      const ui::UiRect area = box->GetPos();
      const ui::UiRect picture = box->FindSubControl(L"image_url")->GetPos();
      const ui::UiRect pictureBox = box->FindSubControl(L"btnbox_image")->GetPos();
      EXPECT_LE(picture.right - picture.left, 900);
      EXPECT_LE(picture.bottom - picture.top, 700);
      EXPECT_LE(pictureBox.bottom - pictureBox.top, 700);
      EXPECT_LE(pictureBox.right - pictureBox.left, 900);
      if (c.w <= 900 && c.h <= 700) {
        EXPECT_EQ(picture.right - picture.left, c.w);
        EXPECT_EQ(picture.bottom - picture.top, c.h);
      }
      for (const wchar_t* name : {L"btn_close", L"btn_detail"}) {
        const ui::UiRect b = box->FindSubControl(name)->GetPos();
        EXPECT_GE(b.top, pictureBox.bottom) << name;
        EXPECT_LE(b.bottom, area.bottom) << name;
        EXPECT_EQ(b.bottom - b.top, 30) << name;
      }
      Click(host, box->FindSubControl(L"btn_close"));
      EXPECT_FALSE(box->IsVisible());
      ui::ImageCache::Remove(utf8_to_wide(file));
    });
  }
  std::filesystem::remove_all(dir);
}

TEST_F(ShopWindows, RenewRowsTickOnceEachFillRaisesNothingDisabledRowsStay) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    std::vector<std::shared_ptr<PadInfo>> pads;
    for (int i = 0; i < 3; ++i) {
      auto pad = std::make_shared<PadInfo>();
      pad->id = 700 + i;
      pad->instanceName = i == 2 ? "云手机·三号" : "云机" + std::to_string(i);
      pad->versionLabel = "V10";
      pad->expireSeconds = i == 0 ? 86400 : i == 1 ? 90061 : 61;
      pad->renewTicked = i == 1;
      pads.push_back(pad);
    }
    int events = 0;
    auto reg = std::make_shared<Event>();
    reg->window = &events;
    reg->callback = [&events](void*) { ++events; };
    EventManager::GetInstance().registerEvent(EVENT_RENEW_SELECT, reg);
    ui::ListBox* list = RowList(host, false);
    std::vector<shop::RenewListItem*> rows;
    for (const auto& pad : pads) rows.push_back(shop::RenewListItem::AddTo(list, pad));
    kit_test::Pump();
    EXPECT_EQ(events, 0);  // filling raises nothing
    auto* tick0 = dynamic_cast<ui::CheckBox*>(rows[0]->FindSubControl(L"chk_device_name"));
    auto* tick1 = dynamic_cast<ui::CheckBox*>(rows[1]->FindSubControl(L"chk_device_name"));
    EXPECT_FALSE(tick0->IsSelected());
    EXPECT_TRUE(tick1->IsSelected());
    EXPECT_EQ(LabelText(rows[0], L"label_device_expire"), L"24时0秒");
    EXPECT_EQ(LabelText(rows[1], L"label_device_expire"), L"1天1时1分");
    EXPECT_EQ(LabelText(rows[2], L"label_device_title"), L"云手机·三号");
    EXPECT_EQ(LabelText(rows[0], L"control_vip"), L"V10");
    EXPECT_EQ(rows[2]->GetDataID(), L"702");
    Dump(host->GetHWND(), "renew_rows");
    Click(host, tick0);
    EXPECT_EQ(events, 1);
    EXPECT_TRUE(pads[0]->renewTicked);
    Click(host, tick0);
    EXPECT_EQ(events, 2);
    EXPECT_FALSE(pads[0]->renewTicked);
    // The list's select-all: ticks follow the rows without events; a disabled row stays as it was.
    rows[2]->SetEnabled(false);
    list->SelectAll(true);
    EXPECT_TRUE(pads[0]->renewTicked && pads[0]->renewSelected);
    EXPECT_FALSE(pads[2]->renewTicked || pads[2]->renewSelected);
    rows[2]->Select(true, true, true);
    EXPECT_FALSE(pads[2]->renewTicked || pads[2]->renewSelected);
    EXPECT_EQ(events, 2);
    // A row clicked is selected without its tick changing.
    list->SelectAll(false);
    Click(host, rows[1]->FindSubControl(L"label_device_title"));
    EXPECT_TRUE(pads[1]->renewSelected);
    EXPECT_FALSE(pads[1]->renewTicked);
    // Without the version setting the badge hides whatever the phone's label.
    update_user_settings([](UserSettings& s) { s.show_version_model = false; });
    auto* plain = shop::RenewListItem::AddTo(list, pads[0]);
    EXPECT_FALSE(plain->FindSubControl(L"control_vip")->IsVisible());
    update_user_settings([](UserSettings& s) { s.show_version_model = true; });
    EventManager::GetInstance().unregisterEvent(EVENT_RENEW_SELECT, &events);
  });
}

// The main window rebuilds its renewal list also while the shop page is not shown (a phone left the
// list during a refresh, a catalogue reply that came after the user moved on): a row built there
// shows its phone's badge once the list shows, never the layout's sample, and the setting still
// hides it.
TEST_F(ShopWindows, RenewRowBuiltInAHiddenListShowsItsPhonesBadge) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    auto pad = std::make_shared<PadInfo>();
    pad->id = 710;
    pad->instanceName = "云机";
    pad->versionLabel = "V12";
    pad->expireSeconds = 3700;
    for (bool shown : {true, false}) {
      SCOPED_TRACE(shown ? "badge shown" : "badge hidden");
      update_user_settings([shown](UserSettings& s) { s.show_version_model = shown; });
      ui::ListBox* list = RowList(host, false);
      list->SetVisible(false);
      shop::RenewListItem* row = shop::RenewListItem::AddTo(list, pad);
      ASSERT_NE(row, nullptr);
      list->SetVisible(true);
      kit_test::Pump();
      ui::Control* badge = row->FindSubControl(L"control_vip");
      EXPECT_EQ(badge->IsVisible(), shown);
      if (shown) {
        EXPECT_EQ(LabelText(row, L"control_vip"), L"V12");
      }
      EXPECT_EQ(LabelText(row, L"label_device_expire"), L"1时1分");
      host->GetRoot()->Remove(list);
    }
    update_user_settings([](UserSettings& s) { s.show_version_model = true; });
  });
}

TEST_F(ShopWindows, VoucherRowsShowTheOutcome) {
  batch_test::RunClient([] {
    HostWindow* host = OpenHost();
    ui::ListBox* list = RowList(host, true);
    struct Case {
      int status;
      const wchar_t* icon;
      const wchar_t* text;
      const wchar_t* color;
    };
    const Case cases[] = {{0, L"icon/icon_success.png", L"激活成功", L"green"},
                          {7, L"icon/icon_fail.png", L"库存紧张,暂时无法新增", L"red"},
                          {8, L"icon/icon_fail.png", L"激活码不存在", L"red"}};  // 8: the layout's text
    for (const auto& c : cases) {
      auto info = std::make_shared<ActiveInfo>();
      info->instancesName = "云手机·甲";
      info->activationCode = "ABC-码-1";
      info->activateStatus = c.status;
      shop::ActiveCodeItem* row = shop::ActiveCodeItem::AddTo(list, info);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(LabelText(row, L"label_device"), L"云手机·甲");
      EXPECT_EQ(LabelText(row, L"label_active"), L"ABC-码-1");
      EXPECT_EQ(row->FindSubControl(L"img_active_status")->GetBkImage(), c.icon) << c.status;
      auto* status = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_status_detail"));
      EXPECT_EQ(status->GetText(), c.text) << c.status;
      EXPECT_EQ(status->GetTextColor(), ui::GlobalManager::GetTextColor(c.color)) << c.status;
    }
  });
}

TEST_F(ShopWindows, EntryPopUpPlacedOnceEscKeepsItItsButtonsWork) {
  batch_test::RunClient([] {
    auto* host = new HostWindow();
    ASSERT_TRUE(host->Create(nullptr, L"Ombrel云手机", 0xCE0000, 0));
    host->SetPos(ui::UiRect(100, 200, 1100, 900), false, SWP_NOZORDER);
    host->ShowWindow(true, true);
    kit_test::Pump();
    shop::PreorderEntryForm* entry = shop::PreorderEntryForm::ShowFor(host->GetHWND());
    ASSERT_NE(entry, nullptr);
    RECT r{};
    ::GetWindowRect(entry->GetHWND(), &r);
    EXPECT_EQ(r.left, 760);
    EXPECT_EQ(r.top, 170);
    EXPECT_EQ(r.right - r.left, 78);
    EXPECT_EQ(r.bottom - r.top, 80);
    ui::headless::KeyPress(entry->GetHWND(), VK_ESCAPE);
    kit_test::Pump();
    EXPECT_TRUE(::IsWindowVisible(entry->GetHWND()));
    Dump(entry->GetHWND(), "entry");
    Click(entry, L"btn_fun");
    EXPECT_EQ(host->preorderMessages, 1);
    Click(entry, L"btn_fun");  // again while the box shows: it reloads
    EXPECT_EQ(host->preorderMessages, 2);
    Click(entry, L"po_btn_close_entry");
    EXPECT_FALSE(::IsWindowVisible(entry->GetHWND()));
    // Moved by the user, hidden, shown again: where it was left.
    entry->SetPos(ui::UiRect(300, 300, 378, 380), false, SWP_NOZORDER);
    EXPECT_EQ(shop::PreorderEntryForm::ShowFor(host->GetHWND()), entry);
    ::GetWindowRect(entry->GetHWND(), &r);
    EXPECT_EQ(r.left, 300);
    EXPECT_TRUE(::IsWindowVisible(entry->GetHWND()));
  });
}

}  // namespace
