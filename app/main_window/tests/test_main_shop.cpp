// The main window's shop on the kit's headless backend against the stand-in service (HTTPS): the
// catalogue's rows in their order, tiers and the total, an order with its payment code read back
// from the window's picture, the poll until paid, two orders in a row, a refused price, a pre-sale
// balance from another window, the order list, a renewal without phones, the voucher's encoding,
// activation codes with the system choice and the result rows, the free-trial card, and the batch
// commands' clipboard, limits and new-model bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/static_tables.h"
#include "core/storage_manager.h"
#include "core/config_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_test_env.h"
#include "shop_fixture.h"
#include "main_window/shop_rules.h"
#include "main_window/tile_menu.h"
#include "controls/msg_box.h"
#include "core/tool_openers.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "core/http_request.h"
#include "ui/button.h"
#include "ui/clipboard.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "ui/rich_edit.h"
#include "ui/tab_box.h"

using namespace account_test;
using namespace main_test;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));
sim::AppFace& Face() { return core_test::CoreEnv::Get()->face(); }

// The shop's state between cases.
void Reset() { shop_fixture::Reset(Face()); }

std::vector<std::wstring> Texts(ui::Box* box) {
  std::vector<std::wstring> out;
  for (int i = 0; box && i < box->GetCount(); ++i)
    if (auto* o = dynamic_cast<ui::OptionBox*>(box->GetItemAt(static_cast<size_t>(i)))) out.push_back(o->GetText());
  return out;
}

ui::Box* BoxOf(MainForm* f, const wchar_t* name) { return dynamic_cast<ui::Box*>(f->FindControl(name)); }

int SubPage(MainForm* f) {
  auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"));
  return tabs ? tabs->GetCurSel() : -1;
}

// Opens the shop page as the left option does and waits for the catalogue's rows (of every
// catalogue asked for: a late reply rebuilds the page).
bool ShopOpen(CountingMainForm* f) {
  if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_pay"))) o->Selected(true, true);
  return WaitUntil([f] {
    auto* tabs = BoxOf(f, L"tile_viplist");
    return tabs && tabs->GetCount() > 0 && !f->IsLoadingVisible() && f->catalogueSettled();
  });
}

// The option of a tile whose data (vendor, version) or name (family) is code.
ui::OptionBox* OptionIn(MainForm* f, const wchar_t* tile, int index) {
  ui::Box* box = BoxOf(f, tile);
  return box ? dynamic_cast<ui::OptionBox*>(box->GetItemAt(static_cast<size_t>(index))) : nullptr;
}

// What the sim received last on a path.
sim::AppReceived Last(const std::string& path) {
  auto got = Face().Received(path);
  return got.empty() ? sim::AppReceived{} : got.back();
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Types into the quantity box as the keyboard would (focus, select all, type).
void TypeQuantity(MainForm* f, const std::wstring& text) {
  auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"label_total"));
  ASSERT_NE(edit, nullptr);
  edit->SetFocus();
  edit->SetText(L"");  // no event: the typing below is what the box reacts to
  ui::headless::TypeText(f->GetHWND(), text);
  kit_test::Pump();
}

// A button's click, wherever the page has scrolled it.
void Press(ui::Window* w, const wchar_t* name) {
  auto* b = dynamic_cast<ui::Button*>(w->FindControl(name));
  ASSERT_NE(b, nullptr) << name;
  b->Activate();
  kit_test::Pump();
}

}  // namespace

TEST(Shop, CatalogueRowsFollowTheRanksAndEachChoiceNarrowsTheNext) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ShopOpen(f));
    // Families by rank, the unranked one last; vendors in their fixed order, any other last.
    ui::Box* tabs = BoxOf(f, L"tile_viplist");
    ASSERT_EQ(tabs->GetCount(), 3);
    EXPECT_EQ(tabs->GetItemAt(0)->GetName(), L"VIPA");
    EXPECT_EQ(tabs->GetItemAt(1)->GetName(), L"VIPB");
    EXPECT_EQ(tabs->GetItemAt(2)->GetName(), L"VIPX");
    EXPECT_EQ(f->curVipCode, "VIPA");  // no phones owned: the first tier code
    EXPECT_FALSE(f->FindControl(L"box_all_empty")->IsVisible());
    ASSERT_NE(OptionIn(f, L"tile_viplist", 1), nullptr);
    OptionIn(f, L"tile_viplist", 1)->Selected(true, true);
    EXPECT_EQ(Texts(BoxOf(f, L"tile_vendorlist")), (std::vector<std::wstring>{L"B", L"I", L"H", L"Z"}));
    EXPECT_EQ(f->curSupplier, "baidu");
    EXPECT_EQ(f->curDeviceVersionCode, "10");
    ASSERT_EQ(f->payInfoList.size(), 2u);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥30.00");
    // The second package has tiers: shown, the first chosen.
    auto* rows = BoxOf(f, L"tilebox_paylist");
    ASSERT_EQ(rows->GetCount(), 2);
    auto* second = dynamic_cast<ui::OptionBox*>(dynamic_cast<ui::Box*>(rows->GetItemAt(1))->FindSubControl(L"opt_pay_item"));
    ASSERT_NE(second, nullptr);
    second->Selected(true, true);
    EXPECT_EQ(f->payIndex, 1);
    EXPECT_TRUE(f->FindControl(L"box_tier_price")->IsVisible());
    EXPECT_EQ(BoxOf(f, L"tile_tier_price")->GetCount(), 3);
    // 7 typed: the [5-20) tier at 8.00.
    TypeQuantity(f, L"7");
    EXPECT_EQ(f->buyCount, 7);
    EXPECT_EQ(f->tierIndex, 1);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥56.00");
    // Choosing the third tier sets the quantity to its minimum.
    OptionIn(f, L"tile_tier_price", 2)->Selected(true, true);
    EXPECT_EQ(f->buyCount, 20);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥140.00");
    // Plus and minus stay within 1..2000; a number past it reads as 2000.
    TypeQuantity(f, L"9999");
    EXPECT_EQ(f->buyCount, 2000);
    Press(f, L"btn_add");
    EXPECT_EQ(f->buyCount, 2000);
    // Another vendor rebuilds the systems and packages from there.
    OptionIn(f, L"tile_vendorlist", 2)->Selected(true, true);
    EXPECT_EQ(f->curSupplier, "huawei");
    ASSERT_EQ(f->payInfoList.size(), 1u);
    EXPECT_EQ(f->payInfoList[0].id, 31);
    EXPECT_FALSE(f->FindControl(L"box_tier_price")->IsVisible());
    f->Close();
    kit_test::Pump();
  });
}

// A package the catalogue gives without a price per day, or with a null one, is offered, and its row
// shows no price per day, never ￥0.00/天; a price per day of 0 that the service gave is shown.
TEST(Shop, ARowShowsNoPricePerDayTheCatalogueDoesNotGive) {
  struct Case {
    const char* avg;  // the member as written, empty for none
    const wchar_t* shown;
  };
  const Case cases[] = {{R"("avgPrice":1.5,)", L"￥1.50/天"},
                        {"", L""},
                        {R"("avgPrice":null,)", L""},
                        {R"("avgPrice":0,)", L"￥0.00/天"}};
  std::string packages;
  for (const auto& c : cases)
    packages += std::string(packages.empty() ? "" : ",") + R"({"id":)" + std::to_string(11 + (&c - cases)) +
                R"(,"packageType":1,"packageName":"卡)" + std::to_string(&c - cases) +
                R"(","originPrice":15.9,"salePrice":5.9,)" + c.avg + R"("promotionType":0,"minCount":1})";
  Reset();
  Face().Shop().SetCatalogue(R"([{"vipCode":"VIPA","vipName":"入门型","productVersionVos":[)" +
                             shop_fixture::Vendor("baidu", "B", "10", packages) + "]}]");
  RunClient([&cases] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(ShopOpen(f));
    ASSERT_EQ(f->payInfoList.size(), std::size(cases)) << "every package offered";
    auto* rows = BoxOf(f, L"tilebox_paylist");
    ASSERT_EQ(rows->GetCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < rows->GetCount(); ++i) {
      SCOPED_TRACE(i);
      auto* row = dynamic_cast<ui::Box*>(rows->GetItemAt(static_cast<size_t>(i)));
      auto* name = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_name"));
      auto* desc = dynamic_cast<ui::Label*>(row->FindSubControl(L"label_desc"));
      ASSERT_TRUE(name && desc);
      EXPECT_EQ(name->GetText(), L"卡" + std::to_wstring(i));
      // What the row shows of its price per day.
      EXPECT_EQ(desc->IsVisible() ? desc->GetText() : L"", cases[i].shown);
    }
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥5.90");
    f->Close();
    kit_test::Pump();
  });
}

TEST(Shop, AnOrderShowsItsOwnCodeAndIsPolledUntilPaid) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    ASSERT_TRUE(ShopOpen(f));
    const uint64_t refusedBefore = Face().Shop().RefusedOrders();
    // WeChat: a 200-pixel code.
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
    EXPECT_EQ(Face().Shop().RefusedOrders(), refusedBefore);
    const Json::Value body = Parse(Last("/api/app/order/create").body);
    EXPECT_EQ(body["packageId"].asInt64(), 11);
    EXPECT_EQ(body["count"].asInt(), 1);
    EXPECT_NEAR(body["totalAmount"].asDouble(), 5.9, 1e-9);
    EXPECT_EQ(body["payType"].asInt(), 4);
    ui::Control* code = f->FindControl(L"ctl_qrcode");
    EXPECT_EQ(code->GetFixedWidth(), 200);
    EXPECT_EQ(TextOf(f, L"pay_qr_desc"), L"请用微信扫描上方二维码进行支付");
    const std::string first = f->orderNo;
    EXPECT_EQ(DecodeQr(f->payQrPath), "weixin://wxpay/bizpayurl?pr=" + first);
    // What the window shows decodes to the same address.
    ui::headless::Flush(f->GetHWND());
    const std::string shot = testing::TempDir() + "shop_qr_wechat.png";
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), shot));
    EXPECT_EQ(DecodeQr(shot), "weixin://wxpay/bizpayurl?pr=" + first);
    // A second order (Alipay, 400 pixels) replaces the first: its own file, only it is polled.
    ASSERT_TRUE(WaitUntil([first] { return Face().Shop().OrderPolls(first) >= 1; }));
    f->payType = 6;
    const std::string firstFile = f->payQrPath;
    if (auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"))) tabs->SelectItem(0);
    kit_test::Pump();
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([f, first] { return !f->orderNo.empty() && f->orderNo != first; }));
    const std::string second = f->orderNo;
    EXPECT_NE(f->payQrPath, firstFile);
    EXPECT_NE(access(firstFile.c_str(), F_OK), 0) << "the earlier order's picture is removed";
    EXPECT_EQ(code->GetFixedWidth(), 400);
    EXPECT_EQ(DecodeQr(f->payQrPath), "weixin://wxpay/bizpayurl?pr=" + second);
    ui::headless::Flush(f->GetHWND());
    const std::string shot2 = testing::TempDir() + "shop_qr_alipay.png";
    ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), shot2));
    EXPECT_EQ(DecodeQr(shot2), "weixin://wxpay/bizpayurl?pr=" + second);
    const uint64_t firstPolls = Face().Shop().OrderPolls(first);
    ASSERT_TRUE(WaitUntil([second] { return Face().Shop().OrderPolls(second) >= 3; }));
    EXPECT_LE(Face().Shop().OrderPolls(first), firstPolls + 1) << "at most one request was on its way";
    // Still unpaid: the code page stays in front, the detail is filled behind it.
    EXPECT_EQ(SubPage(f), 2);
    EXPECT_EQ(TextOf(f, L"label_detail_status"), L"等待支付");
    // Paid at the sim: the detail page, and no more polls.
    Face().Shop().PayOrder(second);
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 1; }));
    EXPECT_EQ(TextOf(f, L"label_detail_status"), L"支付成功");
    EXPECT_EQ(TextOf(f, L"label_detail_no"), kit_test::W(second));
    EXPECT_EQ(TextOf(f, L"label_detail_amount"), L"5.90");
    const uint64_t polls = Face().Shop().OrderPolls(second);
    kit_test::PumpFor(500);
    EXPECT_EQ(Face().Shop().OrderPolls(second), polls);
    // The order list shows both, newest first (after the orders the sim took earlier in this
    // process, if any).
    if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_order_list"))) o->Selected(true, true);
    auto rowNo = [f](int i) {
      auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"order_list"));
      auto* row = list && i < list->GetCount() ? dynamic_cast<ui::Box*>(list->GetItemAt(static_cast<size_t>(i))) : nullptr;
      auto* no = row ? dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_id")) : nullptr;
      return no ? no->GetText() : std::wstring();
    };
    ASSERT_TRUE(WaitUntil([&] { return rowNo(0) == kit_test::W(second); }));
    EXPECT_EQ(rowNo(1), kit_test::W(first));
    EXPECT_EQ(SubPage(f), 3);
    auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"order_list"));
    ui::headless::Flush(f->GetHWND());
    EXPECT_TRUE(RowsStacked(list)) << "order rows drawn over each other";
    auto* row = dynamic_cast<ui::Box*>(list->GetItemAt(0));
    EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_id"))->GetText(), kit_test::W(second));
    EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_status"))->GetText(), L"成功");
    EXPECT_EQ(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_prcie"))->GetText(), L"￥5.90");
    f->Close();
    kit_test::Pump();
  });
}

// A new order whose payment code cannot be drawn (its reply gave no code url, or the code cannot
// be made) shows no code at all: never the earlier order's, which a scan would pay instead.
TEST(Shop, ANewOrderWhoseCodeCannotBeDrawnLeavesNoEarlierCode) {
  struct Case {
    const char* what;
    std::string codeUrl;
  };
  const Case cases[] = {
      {"no code url in the reply", ""},
      {"a code url too long for any code", std::string(8000, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    RunClient([&c] {
      SignedIn();
      CountingMainForm* f = OpenCountingMain();
      ASSERT_NE(f, nullptr);
      f->orderPollMs = 100;
      ASSERT_TRUE(ShopOpen(f));
      f->onPayClicked();
      ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
      const std::string first = f->orderNo;
      ui::headless::Flush(f->GetHWND());
      const std::string shot = testing::TempDir() + "shop_qr_before_undrawn.png";
      ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), shot));
      ASSERT_EQ(DecodeQr(shot), "weixin://wxpay/bizpayurl?pr=" + first);
      // The next order's own step, as its reply hands it to the window.
      f->createdOrderStep(first + "-NEXT", c.codeUrl, 4, "", 0);
      EXPECT_EQ(f->orderNo, first + "-NEXT");
      EXPECT_TRUE(f->payQrPath.empty());
      EXPECT_TRUE(f->FindControl(L"ctl_qrcode")->GetBkImage().empty());
      ui::headless::Flush(f->GetHWND());
      const std::string shot2 = testing::TempDir() + "shop_qr_undrawn.png";
      ASSERT_TRUE(ui::headless::SavePng(f->GetHWND(), shot2));
      EXPECT_EQ(DecodeQr(shot2), "") << "the earlier order's code is still shown";
      f->orderPollFlag.Cancel();
      f->Close();
      kit_test::Pump();
    });
  }
}

// A catalogue that cannot be used ends the wait all the same: the overlay over the whole window goes
// and the user is told once, whether the service said why or the reply was not even JSON.
TEST(Shop, AnUnusableCatalogueTakesTheOverlayAwayAndSaysSoOnce) {
  const wchar_t kFailed[] = L"商品列表加载失败，请稍后重试";
  auto priced = [](const char* price) {
    sim::AppBodyFault f;
    f.rawBody = std::string(R"({"code":200,"msg":"","data":[{"vipCode":"VIPA","vipName":"入门型","productVersionVos":[)") +
                R"({"supplier":"baidu","alias":"B","systemVersion":[{"saleStatus":"1","deviceVersionCode":"10",)" +
                R"("packageList":[{"id":11,"packageName":"天卡","salePrice":)" + price + "}]}]}]}]}";
    return f;
  };
  sim::AppBodyFault html, busy;
  html.nonJson = true;
  busy.replaceEnvelope = true;
  busy.code = 500;
  busy.msg = "服务繁忙";
  const struct {
    const char* name;
    sim::AppBodyFault fault;
    std::vector<std::wstring> messages;
  } cases[] = {
      {"a NaN price", priced("NaN"), {kFailed}},
      {"an infinite price", priced("Infinity"), {kFailed}},
      {"a price beyond double", priced("1e400"), {kFailed}},
      {"not JSON", html, {kFailed}},
      // The service's own message is the client's to show (through the event hub, not listened to
      // here): the window adds none of its own.
      {"the service's refusal", busy, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Face().SetBodyFault("/api/app/vip/v2/pc/package/versionList", c.fault);
    RunClient([&c] {
      SignedIn();
      CountingMainForm* f = OpenCountingMain();
      ASSERT_NE(f, nullptr);
      kit_test::PumpFor(300);
      const size_t before = f->shownMessages().size();
      const uint64_t asked = Face().Count("/api/app/vip/v2/pc/package/versionList");
      if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_pay"))) o->Selected(true, true);
      EXPECT_TRUE(f->IsLoadingVisible());
      EXPECT_TRUE(WaitUntil([f, asked] {
        return Face().Count("/api/app/vip/v2/pc/package/versionList") > asked && !f->IsLoadingVisible();
      }));
      kit_test::PumpFor(500);
      EXPECT_FALSE(f->IsLoadingVisible());
      const std::vector<std::wstring> shown(f->shownMessages().begin() + static_cast<long>(before),
                                            f->shownMessages().end());
      EXPECT_EQ(shown, c.messages);
      // No package to pay for: no total, not the layout's placeholder.
      EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥0.00");
      CloseMsgBoxes();
      f->Close();
      kit_test::Pump();
    });
    Face().ClearFaults();
  }
}

// An order the service tells of without a total it can be read by (none, null, a word) is shown
// without an amount, on the detail page and in the order list, never at 0.00; a total it gives is
// shown to the fen.
TEST(Shop, OrdersWithoutAReadableTotalShowNoAmount) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    ASSERT_TRUE(ShopOpen(f));
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
    const std::string no = f->orderNo;
    sim::AppBodyFault paid;
    paid.active = true;
    paid.rawBody = R"({"code":200,"msg":"","data":{"orderNo":")" + no +
                   R"(","orderStatus":"SUCCESS","packageName":"月卡","buyCount":1,"createTime":"2026-12-15 00:00:00"}})";
    Face().SetBodyFault("/api/app/order/info/" + no, paid);
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 1; }));
    EXPECT_EQ(TextOf(f, L"label_detail_status"), L"支付成功");
    EXPECT_EQ(TextOf(f, L"label_detail_amount"), L"");
    sim::AppBodyFault list;
    list.active = true;
    list.rawBody = R"({"code":200,"msg":"","data":{"total":4,"rows":[)"
                   R"({"id":4,"orderNo":"N4","orderStatus":"SUCCESS","orderSource":"0","buyCount":1},)"
                   R"({"id":3,"orderNo":"N3","orderStatus":"SUCCESS","orderSource":"0","buyCount":1,"totalAmount":null},)"
                   R"({"id":2,"orderNo":"N2","orderStatus":"SUCCESS","orderSource":"0","buyCount":1,"totalAmount":"abc"},)"
                   R"({"id":1,"orderNo":"N1","orderStatus":"SUCCESS","orderSource":"0","buyCount":2,"totalAmount":11.8}]}})";
    Face().SetBodyFault("/api/app/order/list", list);
    if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_order_list"))) o->Selected(true, true);
    ASSERT_TRUE(WaitUntil([f] {
      auto* rows = dynamic_cast<ui::ListBox*>(f->FindControl(L"order_list"));
      return rows && rows->GetCount() == 4;
    }));
    auto* rows = dynamic_cast<ui::ListBox*>(f->FindControl(L"order_list"));
    std::vector<std::wstring> ids, amounts;
    for (int i = 0; i < rows->GetCount(); ++i) {
      auto* row = dynamic_cast<ui::Box*>(rows->GetItemAt(static_cast<size_t>(i)));
      ids.push_back(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_id"))->GetText());
      amounts.push_back(dynamic_cast<ui::Label*>(row->FindSubControl(L"label_order_prcie"))->GetText());
    }
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"N4", L"N3", L"N2", L"N1"}));
    EXPECT_EQ(amounts, (std::vector<std::wstring>{L"", L"", L"", L"￥11.80"}));
    Face().ClearFaults();
    f->Close();
    kit_test::Pump();
  });
}

TEST(Shop, ClosedOrdersEndThePollAndAPriceTheServiceDoesNotGiveIsRefused) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    ASSERT_TRUE(ShopOpen(f));
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
    Face().Shop().SetOrderState(f->orderNo, "success");  // lower case is not SUCCESS
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 1; }));
    EXPECT_EQ(TextOf(f, L"label_detail_status"), L"订单关闭");
    // The client's promotion switch on while the service's is off: its total is refused, the
    // error is shown once, no code page and no poll.
    const std::string before = f->orderNo;
    const uint64_t refused = Face().Shop().RefusedOrders();
    MainForm::fullReductionFlag = true;
    if (auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"))) tabs->SelectItem(0);
    kit_test::Pump();
    ASSERT_TRUE(WaitUntil([f] { return f->catalogueSettled(); }));
    OptionIn(f, L"tile_viplist", 1)->Selected(true, true);  // VIPB, 30.00 a month
    TypeQuantity(f, L"3");
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥70.00");
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([refused] { return Face().Shop().RefusedOrders() == refused + 1; }));
    kit_test::PumpFor(200);
    EXPECT_EQ(f->orderNo, before);
    EXPECT_EQ(SubPage(f), 0);
    CloseMsgBoxes();
    // With the service's switch on too the same order goes through at 70.00.
    Face().Shop().SetSysConfig("full.reduction.activity", "0");
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([f, before] { return f->orderNo != before; }));
    EXPECT_NEAR(Parse(Last("/api/app/order/create").body)["totalAmount"].asDouble(), 70, 1e-9);
    f->Close();
    kit_test::Pump();
  });
}

// Prices the service should never send leave their packages out (as the pre-sale lists do); the
// full reduction counts the whole yuan of a total worked in fen (175 x 5.60 is 980 yuan, so
// ￥700.00, not ￥710.00 from 979.99...); 购买 pressed twice before the answer makes one order.
TEST(Shop, AbsurdPricesLeftOutTotalsToTheFenAndOneOrderPerPress) {
  Reset();
  using shop_fixture::Package;
  std::string packages = Package(51, "五块六", 5.6);
  struct Bad {
    int id;
    const char* price;
  };
  // nullptr: no "salePrice" at all.
  for (const Bad& b : {Bad{52, "-10"}, Bad{53, "1e308"}, Bad{54, "0.001"}, Bad{55, "\"NaN\""},
                       Bad{56, "\"Infinity\""}, Bad{57, nullptr}}) {
    std::string p = Package(b.id, "坏价", 1);
    const std::string key = "\"salePrice\":1.00";
    p.replace(p.find(key), key.size() + (b.price ? 0 : 1), b.price ? std::string("\"salePrice\":") + b.price : "");
    packages += "," + p;
  }
  Face().Shop().SetCatalogue(std::string(R"([{"vipCode":"VIPA","vipName":"入门型","productVersionVos":[)") +
                             shop_fixture::Vendor("baidu", "B", "10", packages) + "]}]");
  Face().Shop().SetSysConfig("full.reduction.activity", "0");
  MainForm::fullReductionFlag = true;
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    ASSERT_TRUE(ShopOpen(f));
    ASSERT_EQ(f->payInfoList.size(), 1u) << "a package with an absurd price is offered";
    EXPECT_EQ(f->payInfoList[0].id, 51);
    auto* rows = BoxOf(f, L"tilebox_paylist");
    ASSERT_EQ(rows->GetCount(), 1);
    EXPECT_EQ(dynamic_cast<ui::Label*>(dynamic_cast<ui::Box*>(rows->GetItemAt(0))->FindSubControl(L"label_price"))
                  ->GetText(),
              L"￥5.60");
    TypeQuantity(f, L"175");
    EXPECT_EQ(f->buyCount, 175);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥700.00");
    // Two presses before the service answers: one order, at the total shown.
    const uint64_t orders = Face().Count("/api/app/order/create");
    const uint64_t refused = Face().Shop().RefusedOrders();
    auto* pay = dynamic_cast<ui::Button*>(f->FindControl(L"btn_pay"));
    ASSERT_NE(pay, nullptr);
    pay->Activate();
    pay->Activate();
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
    kit_test::PumpFor(500);
    EXPECT_EQ(Face().Count("/api/app/order/create"), orders + 1);
    EXPECT_EQ(Face().Shop().RefusedOrders(), refused);
    const std::string body = Last("/api/app/order/create").body;
    EXPECT_NE(body.find("\"totalAmount\":700"), std::string::npos) << body;
    EXPECT_EQ(Parse(body)["count"].asInt(), 175);
    // Answered: the next press is a new order.
    if (auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"))) tabs->SelectItem(0);
    kit_test::Pump();
    const std::string first = f->orderNo;
    pay->Activate();
    ASSERT_TRUE(WaitUntil([f, first] { return f->orderNo != first; }));
    EXPECT_EQ(Face().Count("/api/app/order/create"), orders + 2);
    f->Close();
    kit_test::Pump();
  });
  MainForm::fullReductionFlag = false;
}

// The ways a request fails below the service's envelope: a gateway's 502, a connection closed
// before the reply's body, and a reply slower than the client waits (a time-out of one second).
struct TransferFault {
  const char* name;
  sim::HttpFault fault;
  long totalSeconds;  // the client's time-out while the case runs
};
const TransferFault kTransferFaults[] = {
    {"a 502 of the gateway", sim::HttpFault{.status = 502}, 50},
    {"a dropped connection", sim::HttpFault{.drop = true}, 50},
    {"a time-out", sim::HttpFault{.delay_ms = 2500}, 1},
};

sim::HttpServer& Server() { return core_test::CoreEnv::Get()->server(); }

// An order the service may have made before the transfer failed is never asked for again: one
// request, the failure said once, the page left as it was. The request counts as answered once,
// so the next press of 购买 makes one order (two presses before the answer included).
TEST(Shop, AFailedOrderTransferIsSentOnceAndTheNextPressesMakeOneOrder) {
  const std::string path = "/api/app/order/create";
  for (const TransferFault& c : kTransferFaults) {
    SCOPED_TRACE(c.name);
    Reset();
    RunClient([&c, &path] {
      SignedIn();
      CountingMainForm* f = OpenCountingMain();
      ASSERT_NE(f, nullptr);
      f->orderPollMs = 60000;
      ASSERT_TRUE(ShopOpen(f));
      EventCounter shown(EVENT_SHOW_MESSAGE);
      Server().SetFault(path, c.fault);
      HTTPRequest::setTimeouts(15, c.totalSeconds);
      const uint64_t sent = Server().RequestCount(path);
      f->onPayClicked();
      EXPECT_EQ(f->orderRequestsUnderWay, 1);
      ASSERT_TRUE(WaitUntil([f] { return f->orderRequestsUnderWay <= 0; }, 10000));
      // Time for a second attempt, were one made.
      kit_test::PumpFor(c.totalSeconds < 50 ? 2500 : 600);
      HTTPRequest::setTimeouts(15, 50);
      EXPECT_EQ(Server().RequestCount(path) - sent, 1u) << "an order sent again";
      EXPECT_EQ(f->orderRequestsUnderWay, 0);
      EXPECT_EQ(shown.count.load(), 1) << "the failure is said once";
      EXPECT_TRUE(f->orderNo.empty());
      EXPECT_EQ(SubPage(f), 0);
      EXPECT_FALSE(f->IsLoadingVisible());
      // The service back: two presses before it answers make one order.
      Server().ClearFaults();
      const uint64_t orders = Face().Count(path);
      auto* pay = dynamic_cast<ui::Button*>(f->FindControl(L"btn_pay"));
      ASSERT_NE(pay, nullptr);
      pay->Activate();
      pay->Activate();
      ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
      kit_test::PumpFor(500);
      EXPECT_EQ(Face().Count(path), orders + 1);
      EXPECT_EQ(f->orderRequestsUnderWay, 0);
      f->Close();
      kit_test::Pump();
    });
    Server().ClearFaults();
    HTTPRequest::setTimeouts(15, 50);
  }
}

// A state request that fails below the envelope (retried once, as every request) ends its
// order's poll once; the next order is polled all the same.
TEST(Shop, AFailedStateRequestEndsItsPollOnceAndTheNextOrderIsPolled) {
  for (const TransferFault& c : kTransferFaults) {
    SCOPED_TRACE(c.name);
    Reset();
    RunClient([&c] {
      SignedIn();
      CountingMainForm* f = OpenCountingMain();
      ASSERT_NE(f, nullptr);
      f->orderPollMs = 60000;  // the first order is checked by hand only
      ASSERT_TRUE(ShopOpen(f));
      f->onPayClicked();
      ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
      const std::string first = f->orderNo;
      const std::string statePath = "/api/app/order/info/" + first;
      Server().SetFault(statePath, c.fault);
      HTTPRequest::setTimeouts(15, c.totalSeconds);
      Press(f, L"btn_pay_refresh");
      // Counted once (a fast failure may already have ended it while the press was handled).
      EXPECT_GE(f->orderChecksUnderWay, 0);
      EXPECT_LE(f->orderChecksUnderWay, 1);
      // Both attempts have failed (the second one follows the first at once).
      ASSERT_TRUE(WaitUntil([statePath] { return Server().RequestCount(statePath) >= 2; }, 10000));
      ASSERT_TRUE(WaitUntil([f] { return f->orderChecksUnderWay <= 0; }, 10000));
      // Time for the second attempt to end as well (a time-out takes its second).
      kit_test::PumpFor(c.totalSeconds < 50 ? 1500 : 300);
      HTTPRequest::setTimeouts(15, 50);
      EXPECT_EQ(f->orderChecksUnderWay, 0) << "a failed state request counted twice";
      EXPECT_EQ(Server().RequestCount(statePath), 2u);
      Server().ClearFaults();
      // A second order, polled every 40 ms.
      f->orderPollMs = 40;
      if (auto* tabs = dynamic_cast<ui::TabBox*>(f->FindControl(L"tabbox_sub_pay"))) tabs->SelectItem(0);
      kit_test::Pump();
      f->onPayClicked();
      ASSERT_TRUE(WaitUntil([f, first] { return !f->orderNo.empty() && f->orderNo != first; }));
      const std::string second = f->orderNo;
      EXPECT_TRUE(WaitUntil([second] { return Face().Shop().OrderPolls(second) >= 3; }, 3000))
          << "the next order is not polled";
      // Paid: the detail page, as for any order.
      Face().Shop().PayOrder(second);
      EXPECT_TRUE(WaitUntil([f] { return SubPage(f) == 1; }));
      EXPECT_EQ(Server().RequestCount(statePath), 2u) << "the failed order's poll goes on";
      f->Close();
      kit_test::Pump();
    });
    Server().ClearFaults();
    HTTPRequest::setTimeouts(15, 50);
  }
}

// An activation (new phones or a renewal) and a redemption use up what the user paid for: after a
// failed transfer they are not sent again; the failure is said once, the overlay goes and the codes
// stay in the box.
TEST(Shop, ActivationsAndRedemptionsAreSentOnceAfterAFailedTransfer) {
  const TransferFault& drop = kTransferFaults[1];
  struct Case {
    const char* what;
    int activeMode;
    std::string path;
    std::function<void(CountingMainForm*)> send;
  };
  const Case cases[] = {
      {"new phones", 0, "/api/app/activation/use/add",
       [](CountingMainForm* f) {
         Json::Value codes(Json::arrayValue);
         codes.append("GOOD1");
         f->submitActive(codes, Json::Value(Json::arrayValue), -1);
       }},
      {"a renewal", 1, "/api/app/activation/use/extend",
       [](CountingMainForm* f) {
         Json::Value codes(Json::arrayValue), ids(Json::arrayValue);
         codes.append("GOOD1");
         ids.append(Json::Int64(50001));
         f->submitActive(codes, ids, 1);
       }},
      {"a redemption", 0, "/api/app/activation/applyRedemptionCode",
       [](CountingMainForm* f) { f->reqUseRedemptionCode("GOOD1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    RunClient([&c, &drop] {
      SignedIn();
      CountingMainForm* f = OpenCountingMain();
      ASSERT_NE(f, nullptr);
      f->switchPage(1, 2);
      kit_test::Pump();
      f->setActiveMode(c.activeMode);
      kit_test::Pump();
      auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"));
      ASSERT_NE(edit, nullptr);
      EventCounter shown(EVENT_SHOW_MESSAGE);
      // The request as the client sends it: a slow failure, so that the overlay is seen meanwhile.
      sim::HttpFault slowDrop = drop.fault;
      slowDrop.delay_ms = 300;
      Server().SetFault(c.path, slowDrop);
      const uint64_t sent = Server().RequestCount(c.path);
      edit->SetText(L"GOOD1");
      c.send(f);
      ASSERT_TRUE(WaitUntil([&c, sent] { return Server().RequestCount(c.path) > sent; }));
      kit_test::PumpFor(1200);
      EXPECT_EQ(Server().RequestCount(c.path) - sent, 1u) << "sent again";
      EXPECT_EQ(shown.count.load(), 1);
      EXPECT_FALSE(f->IsLoadingVisible());
      EXPECT_EQ(edit->GetText(), L"GOOD1");
      f->Close();
      kit_test::Pump();
    });
    Server().ClearFaults();
  }
}

// The back buttons and the state replies follow the source of the order made last: another
// window's order that the service refused leaves the shop's own order, still polled, as it was.
TEST(Shop, ARefusedOrderOfAnotherWindowLeavesTheShownOrdersSource) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    ASSERT_TRUE(ShopOpen(f));
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
    const std::string shopOrder = f->orderNo;
    // The pre-sale balance order: the service refuses it (it knows no reservation RES-9).
    const uint64_t reserves = Face().Count("/api/app/order/setMenuReserveCreateOrder");
    const shop_fixture::PreSaleBalanceOrder order;
    ::SendMessage(f->GetHWND(), WM_MAINFORM_CREATE_ORDER, reinterpret_cast<WPARAM>(&order.info), 0);
    ASSERT_TRUE(WaitUntil([reserves] { return Face().Count("/api/app/order/setMenuReserveCreateOrder") == reserves + 1; }));
    ASSERT_TRUE(WaitUntil([f] { return f->orderRequestsUnderWay == 0; }));
    kit_test::Pump();
    CloseMsgBoxes();
    EXPECT_EQ(f->orderNo, shopOrder);
    EXPECT_EQ(f->orderSource, 0);
    // The shop's order paid: its own detail page, not the pre-sale box.
    Face().Shop().PayOrder(shopOrder);
    ASSERT_TRUE(WaitUntil([f] { return TextOf(f, L"label_detail_status") == L"支付成功"; }))
        << "the paid shop order was taken for the other window's";
    EXPECT_EQ(SubPage(f), 1);
    f->Close();
    kit_test::Pump();
  });
}

TEST(Shop, AnotherWindowsBalanceOrderARenewalWithoutPhonesAndTheVoucher) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    // Pre-sale balance: 3 x (100 - 20) = 240, to the reservation path, with its order number.
    const shop_fixture::PreSaleBalanceOrder order;
    const uint64_t reserves = Face().Count("/api/app/order/setMenuReserveCreateOrder");
    ::SendMessage(f->GetHWND(), WM_MAINFORM_CREATE_ORDER, reinterpret_cast<WPARAM>(&order.info), 0);
    ASSERT_TRUE(WaitUntil([reserves] { return Face().Count("/api/app/order/setMenuReserveCreateOrder") == reserves + 1; }));
    const Json::Value body = Parse(Last("/api/app/order/setMenuReserveCreateOrder").body);
    EXPECT_NEAR(body["totalAmount"].asDouble(), 240, 1e-9);
    EXPECT_EQ(body["orderSource"].asInt(), 7);
    EXPECT_EQ(body["orderNo"].asString(), "RES-9");
    // (The sim's pre-sale face knows no reservation RES-9 and refuses the order itself.)
    // Renewal with no ticked phone: the box, and no order.
    const uint64_t orders = Face().Count("/api/app/order/create");
    f->switchPage(1, 1);
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible() && f->payMode == 1; }));
    f->onPayClicked();
    EXPECT_EQ(f->shownMessages().back(), L"请选择续费设备");
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/order/create"), orders);
    CloseMsgBoxes();
    // A voucher with "&" and blanks reaches the service as one encoded value.
    Face().Shop().SetRedemptionCodes({"A&B C=1"});
    f->reqUseRedemptionCode("A&B C=1");
    ASSERT_TRUE(WaitUntil([] { return OpenMsgBox() != nullptr; }));
    EXPECT_EQ(Last("/api/app/activation/applyRedemptionCode").target,
              "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B%20C%3D1");
    EXPECT_EQ(Face().Shop().RedemptionAsked().back(), "A&B C=1");
    EXPECT_EQ(f->shownMessages().back(), L"兑换成功!");
    CloseMsgBoxes();
    f->Close();
    kit_test::Pump();
  });
}

// The activation page's and the administration page's options and buttons read as the product
// names them (the walk and the help texts follow these names).
TEST(Shop, ActivationAndAdministrationControlsReadAsTheProductNamesThem) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    const struct {
      const wchar_t* control;
      const wchar_t* text;
    } labels[] = {
        {L"option_active_new", L"激活码新增"},  {L"option_active_renew", L"激活码续费"},
        {L"btn_active_exchange", L"确认激活"},  {L"mgr_option_auth", L"设备授权"},
        {L"mgr_option_transfer", L"设备转移"}, {L"btn_redemption", L"兑换设备"},
    };
    for (const auto& l : labels) {
      ASSERT_NE(f->FindControl(l.control), nullptr) << wide_to_utf8(l.control);
      EXPECT_EQ(TextOf(f, l.control), l.text) << wide_to_utf8(l.control);
    }
    f->Close();
    kit_test::Pump();
  });
}

TEST(Shop, ActivationCodesChooseASystemListTheResultsAndCopyTheFailedOnes) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    const char* two = R"([{"id":7,"vipId":2,"skuName":"a","deviceVersionCode":"A10","deviceVersionName":"安卓10"},
                          {"id":8,"vipId":2,"skuName":"b","deviceVersionCode":"A12","deviceVersionName":"安卓12"}])";
    Face().Shop().SetActivationCode("GOOD1", sim::AppShop::CodeState::kValid, two);
    Face().Shop().SetActivationCode("USED1", sim::AppShop::CodeState::kUsed);
    Face().Shop().SetActivationCode("NONE1", sim::AppShop::CodeState::kUnknown);
    f->switchPage(1, 2);
    if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_active_new"))) o->Selected(true, true);
    auto* edit = dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"));
    ASSERT_NE(edit, nullptr);
    edit->SetText(L"GOOD1\nUSED1\r\nNONE1\nGOOD1");
    f->skuIndex = 1;
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([f] { return f->activeSelectBox != nullptr && f->activeSelectBox->IsVisible(); }));
    auto* tile = dynamic_cast<ui::Box*>(f->activeSelectBox->FindSubControl(L"tile_system_list"));
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(tile->GetCount(), 2);
    EXPECT_TRUE(dynamic_cast<ui::OptionBox*>(tile->GetItemAt(1))->IsSelected()) << "the earlier choice is kept";
    // A second panel replaces the first.
    f->ShowActiveSelectSystem(true, Json::Value(Json::arrayValue));
    int panels = 0;
    for (int i = 0; i < f->GetRoot()->GetCount(); ++i)
      if (f->GetRoot()->GetItemAt(static_cast<size_t>(i)) == f->activeSelectBox) ++panels;
    EXPECT_EQ(panels, 1);
    Json::Value codes(Json::arrayValue);
    for (const char* c : {"GOOD1", "USED1", "NONE1", "GOOD1"}) codes.append(c);
    f->ShowActiveSelectSystem(true, codes);
    const uint64_t uses = Face().Count("/api/app/activation/use/add");
    dynamic_cast<ui::Button*>(f->activeSelectBox->FindSubControl(L"btn_ok_select_system"))->Activate();
    ASSERT_TRUE(WaitUntil([uses] { return Face().Count("/api/app/activation/use/add") == uses + 1; }));
    const Json::Value body = Parse(Last("/api/app/activation/use/add").body);
    EXPECT_EQ(body["skuId"].asInt(), 8);
    EXPECT_FALSE(body.isMember("userInstanceIds"));
    ASSERT_TRUE(WaitUntil([f] { return f->activeResultList && f->activeResultList->GetCount() == 4; }));
    EXPECT_EQ(TextOf(f, L"lable_success_num"), L"成功：1");
    EXPECT_EQ(TextOf(f, L"lable_fail_num"), L"失败：3");
    ui::headless::Flush(f->GetHWND());
    EXPECT_TRUE(RowsStacked(f->activeResultList)) << "result rows drawn over each other";
    // Rows 2 and 4 are shaded, 1 and 3 are not.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(f->activeResultList->GetItemAt(static_cast<size_t>(i))->GetBkColor(), i % 2 == 1 ? 0x80C0DCC0u : 0u) << i;
    EXPECT_TRUE(f->activeReloadMark);
    Press(f, L"btn_copy_fail_code");
    EXPECT_EQ(ui::Clipboard::GetText(), L"USED1\nNONE1\nGOOD1\n");
    EXPECT_EQ(f->shownMessages().back(), L"已复制3条内容到剪切板");
    CloseMsgBoxes();
    // No system offered: submitted at once, without "skuId".
    edit->SetText(L"USED1");
    f->submitActiveCodes();
    ASSERT_TRUE(WaitUntil([uses] { return Face().Count("/api/app/activation/use/add") == uses + 2; }));
    EXPECT_FALSE(Parse(Last("/api/app/activation/use/add").body).isMember("skuId"));
    // The second submission's results replace the first's.
    ASSERT_TRUE(WaitUntil([f] { return TextOf(f, L"lable_fail_num") == L"失败：1"; }));
    EXPECT_EQ(f->activeResultList->GetCount(), 1);
    EXPECT_EQ(TextOf(f, L"lable_success_num"), L"成功：0");
    EXPECT_EQ(f->activeResultList->GetItemAt(0)->GetBkColor(), 0u);
    f->Close();
    kit_test::Pump();
  });
}

namespace {

// One renewal package of model VIPB on vendor baidu, system version 10, with two tiers.
void SetRenewalCatalogue() {
  using shop_fixture::Package;
  using shop_fixture::Vendor;
  Face().Shop().SetCatalogue(R"([{"vipCode":"VIPB","vipName":"标准型","productVersionVos":[)" +
                             Vendor("baidu", "B", "10",
                                    Package(25, "续费月卡", 30,
                                            R"({"id":251,"minCount":1,"maxCount":3,"salePrice":9},)"
                                            R"({"id":252,"minCount":3,"maxCount":100,"salePrice":7})",
                                            0, 2)) +
                             "]}]");
}

// A listed phone of model VIPB on vendor baidu with this system version, among the account's own.
void ListOwnedPhone(const DataManager::Lock& hold, int64_t id, const std::string& code, const std::string& version, bool ticked) {
  auto& store = DataManager::GetInstance();
  auto pad = std::make_shared<PadInfo>();
  pad->id = id;
  pad->instanceCode = code;
  pad->instanceName = "续费机" + code.substr(code.size() - 1);
  pad->vipCode = "VIPB";
  pad->channelCode = "baidu";
  pad->deviceVersionCode = version;
  pad->listTicked = ticked;
  store.padMap(hold)[code] = pad;
  store.padCodeList(hold).push_back(code);
  store.padCodeSet(hold).insert(code);
  store.vipTypeMap(hold)["VIPB"].push_back({pad->id, code, version, "安卓" + version, "baidu"});
}

}  // namespace

TEST(Shop, TheRenewalPageListsThePackagesOwnedPhonesOneUnderTheOther) {
  Reset();
  SetRenewalCatalogue();
  RunClient([] {
    SignedIn();
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      for (int i = 1; i <= 3; ++i) ListOwnedPhone(hold, 700 + i, "RN0000" + std::to_string(i), "10", false);
    }
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->switchPage(1, 1);
    auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"renew_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([f, list] { return !f->IsLoadingVisible() && f->payMode == 1 && list->GetCount() == 3; }))
        << list->GetCount();
    ui::headless::Flush(f->GetHWND());
    EXPECT_TRUE(RowsStacked(list)) << "renewal rows drawn over each other";
    // 全选 ticks the three phones: the tier from three phones on is chosen and priced.
    auto* all = dynamic_cast<ui::CheckBox*>(f->FindControl(L"opt_renew_all"));
    ASSERT_NE(all, nullptr);
    all->Selected(true, true);
    EXPECT_EQ(f->tierIndex, 1);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥21.00");
    // One row unticked: two phones are below that tier again.
    auto* first = dynamic_cast<ui::CheckBox*>(dynamic_cast<ui::Box*>(list->GetItemAt(0))->FindSubControl(L"chk_device_name"));
    ASSERT_NE(first, nullptr);
    first->Selected(false, true);
    EXPECT_EQ(f->tierIndex, 0);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥18.00");
    f->Close();
    kit_test::Pump();
  });
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.vipTypeMap(hold).clear();
}

// A system version of owned phones that the catalogue has no renewal package for: no tiers and
// no total are left over from the version chosen before it.
TEST(Shop, AVersionWithNothingToRenewShowsNoTotalOfAnother) {
  Reset();
  SetRenewalCatalogue();
  RunClient([] {
    SignedIn();
    {
      auto hold = DataManager::GetInstance().lock();
      for (int i = 1; i <= 2; ++i) ListOwnedPhone(hold, 800 + i, "RV0000" + std::to_string(i), i == 1 ? "10" : "11", true);
    }
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->switchPage(1, 1);
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible() && f->payMode == 1 && !f->payInfoList.empty(); }));
    auto* systems = BoxOf(f, L"tile_systemlist");
    ASSERT_NE(systems, nullptr);
    ASSERT_EQ(systems->GetCount(), 2);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥9.00");
    EXPECT_EQ(BoxOf(f, L"tile_tier_price")->GetCount(), 2);
    // Version 11: nothing to renew it with.
    OptionIn(f, L"tile_systemlist", 1)->Selected(true, true);
    EXPECT_EQ(f->curDeviceVersionCode, "11");
    EXPECT_TRUE(f->payInfoList.empty());
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥0.00");
    EXPECT_EQ(BoxOf(f, L"tile_tier_price")->GetCount(), 0);
    EXPECT_FALSE(f->FindControl(L"box_tier_price")->IsVisible());
    // Back on version 10: its package and total again.
    OptionIn(f, L"tile_systemlist", 0)->Selected(true, true);
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥9.00");
    f->Close();
    kit_test::Pump();
  });
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.vipTypeMap(hold).clear();
}

namespace {

// Phones of the account in the sim, model VIPB on baidu with system version 10.
std::vector<sim::AppPhone> RenewablePhones(int n) {
  auto phones = sim::AppFace::MakePhones(n, "127.0.0.1", 1);
  for (auto& p : phones) {
    p.kind = 1;  // channel "baidu"
    p.vipCode = "VIPB";
    p.deviceVersionCode = "10";
    p.deviceVersionName = "安卓10";
  }
  return phones;
}

}  // namespace

// A phone that leaves the account's list (a refresh after it was transferred) while it is ticked in
// the renewal list leaves the list with its tick: the count, the total and the order are of the
// phones still listed.
TEST(Shop, ARenewalRowWhosePhoneLeftTheListIsNeitherCountedNorRenewed) {
  Reset();
  SetRenewalCatalogue();
  const auto phones = RenewablePhones(3);
  const auto before = Face().Phones();
  Face().SetPhones(phones);
  RunClient([&] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(RefreshList(f));
    f->switchPage(1, 1);
    auto* list = dynamic_cast<ui::ListBox*>(f->FindControl(L"renew_list"));
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(WaitUntil([f, list] { return !f->IsLoadingVisible() && f->payMode == 1 && list->GetCount() == 3; }))
        << list->GetCount() << " " << f->curVipCode << " " << f->curSupplier << " " << f->curDeviceVersionCode;
    auto* all = dynamic_cast<ui::CheckBox*>(f->FindControl(L"opt_renew_all"));
    ASSERT_NE(all, nullptr);
    all->Selected(true, true);
    EXPECT_EQ(TextOf(f, L"label_renew_num"), L"续费数量：3 台");
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥21.00");

    // The third phone goes to another account.
    Face().SetPhones({phones[0], phones[1]});
    ASSERT_TRUE(RefreshList(f));
    ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().findPad("AC00003") == nullptr; }));
    kit_test::Pump();
    std::vector<int64_t> ids;
    f->GetRenewCheckedIds(ids);
    EXPECT_EQ(ids, (std::vector<int64_t>{phones[0].id, phones[1].id}));
    EXPECT_EQ(list->GetCount(), 2) << "the gone phone's row stayed";
    EXPECT_EQ(TextOf(f, L"label_renew_num"), L"续费数量：2 台");
    EXPECT_EQ(TextOf(f, L"label_total_price"), L"￥18.00");
    const uint64_t orders = Face().Count("/api/app/order/create");
    f->onPayClicked();
    ASSERT_TRUE(WaitUntil([orders] { return Face().Count("/api/app/order/create") > orders; }));
    const Json::Value body = Parse(Last("/api/app/order/create").body);
    ASSERT_EQ(body["renewIds"].size(), 2u) << body.toStyledString();
    EXPECT_EQ(body["renewIds"][0].asInt64(), phones[0].id);
    EXPECT_EQ(body["renewIds"][1].asInt64(), phones[1].id);
    ASSERT_TRUE(WaitUntil([f] { return f->orderRequestsUnderWay == 0; }));
    CloseMsgBoxes();
    f->Close();
    kit_test::Pump();
  });
  Face().SetPhones(before);
  ClearStore();
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.vipTypeMap(hold).clear();
}

// "续费" from a phone's menu while two phones of another vendor than the one the renewal page was
// left on are ticked: the request names no phone, and the page opens on the ticked phones' vendor
// and version with them ticked, not on the vendor it showed before.
TEST(Shop, ARenewalOfTickedPhonesOpensOnTheirVendor) {
  Reset();
  using shop_fixture::Package;
  using shop_fixture::Vendor;
  Face().Shop().SetCatalogue(R"([{"vipCode":"VIPB","vipName":"标准型","productVersionVos":[)" +
                             Vendor("baidu", "B", "10", Package(25, "续费月卡", 30, "", 0, 2)) + "," +
                             Vendor("huoshan", "H", "11", Package(26, "火山续费卡", 20, "", 0, 2)) + "]}]");
  // The first phone on baidu with system 10, the two others on huoshan with system 11.
  auto phones = RenewablePhones(3);
  for (size_t i = 1; i < phones.size(); ++i) {
    phones[i].kind = 4;
    phones[i].deviceVersionCode = "11";
    phones[i].deviceVersionName = "安卓11";
  }
  const auto before = Face().Phones();
  Face().SetPhones(phones);
  RunClient([&] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(RefreshList(f));
    // The renewal page, visited first, shows the vendor of the first phone owned.
    f->switchPage(1, 1);
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible() && f->catalogueSettled() && !f->payInfoList.empty(); }));
    ASSERT_EQ(f->curSupplier, "baidu");
    // Back on the phone page the two huoshan phones are ticked and "续费" is chosen on one of them.
    f->switchPage(0, 0);
    ASSERT_TRUE(WaitUntil([f] { return f->listsSettled() && !f->IsLoadingVisible(); }));
    std::shared_ptr<PadInfo> second;
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      auto& pads = store.padMap(hold);
      for (size_t i = 1; i < phones.size(); ++i) {
        auto it = pads.find(phones[i].instanceCode);
        ASSERT_NE(it, pads.end());
        it->second->listTicked = true;
      }
      second = pads[phones[1].instanceCode];
    }
    const OpenPayRequest request = main_window::renewal_target(*second);
    EXPECT_TRUE(request.instanceCode.empty());
    f->openPayStep(request);
    ASSERT_TRUE(WaitUntil([f] { return !f->IsLoadingVisible() && f->catalogueSettled() && f->payMode == 1; }));
    EXPECT_EQ(f->curSupplier, "huoshan");
    EXPECT_EQ(f->curDeviceVersionCode, "11");
    std::vector<int64_t> ids;
    f->GetRenewCheckedIds(ids);
    EXPECT_EQ(ids, (std::vector<int64_t>{phones[1].id, phones[2].id}))
        << "the renewal list shows other phones than the ticked ones";
    EXPECT_EQ(TextOf(f, L"label_renew_num"), L"续费数量：2 台");
    f->Close();
    kit_test::Pump();
  });
  Face().SetPhones(before);
  ClearStore();
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  store.vipTypeMap(hold).clear();
}

// The group renewal buys one period of its offer's package for its phone (another window's order
// of source 0): the quantity typed on the shop page before is not the order's, nor is its total.
TEST(Shop, AGroupRenewalOrdersItsOwnCountAndPriceNotThePagesQuantity) {
  Reset();
  RunClient([] {
    SignedIn();
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->orderPollMs = 100;
    ASSERT_TRUE(ShopOpen(f));
    TypeQuantity(f, L"4");
    ASSERT_EQ(f->buyCount, 4);
    // The offer's package as the group renewal window holds it (the catalogue's 天卡 at 5.90), the
    // phone's id, one period, the renewal page.
    PayInfo pkg;
    pkg.id = 11;
    pkg.salePrice = 5.9;
    pkg.saleFen = 590;
    std::vector<int64_t> ids{50001};
    ORDER_INFO info;
    info.orderSource = 0;
    info.count = 1;
    info.payKind = 1;
    info.payInfo = &pkg;
    info.renewIds = &ids;
    const uint64_t orders = Face().Count("/api/app/order/create");
    const uint64_t refused = Face().Shop().RefusedOrders();
    ::SendMessage(f->GetHWND(), WM_MAINFORM_CREATE_ORDER, reinterpret_cast<WPARAM>(&info), 0);
    ASSERT_TRUE(WaitUntil([orders] { return Face().Count("/api/app/order/create") > orders; }));
    const Json::Value body = Parse(Last("/api/app/order/create").body);
    EXPECT_EQ(body["count"].asInt(), 1) << body.toStyledString();
    EXPECT_NEAR(body["totalAmount"].asDouble(), 5.9, 1e-9);
    EXPECT_EQ(body["packageId"].asInt64(), 11);
    ASSERT_EQ(body["renewIds"].size(), 1u);
    EXPECT_EQ(body["renewIds"][0].asInt64(), 50001);
    // The service priced it the same and made the order; its code is shown.
    ASSERT_TRUE(WaitUntil([f] { return f->orderRequestsUnderWay == 0; }));
    EXPECT_EQ(Face().Shop().RefusedOrders(), refused);
    ASSERT_TRUE(WaitUntil([f] { return SubPage(f) == 2 && !f->orderNo.empty(); }));
    f->Close();
    kit_test::Pump();
  });
}

TEST(Shop, TheFreeTrialCardClaimsAPhoneAndGoesAway) {
  Reset();
  RunClient([] {
    SignedIn();
    Face().SetPhones({});
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->setTileContainer(dynamic_cast<ui::Box*>(f->FindControl(L"tile_list")));
    f->ShowFreeReceive(true);
    f->ShowFreeReceive(true);  // once only
    ASSERT_NE(f->freeReceiveBox, nullptr);
    EXPECT_EQ(f->tileContainer()->GetCount(), 1);
    Click(f, f->freeReceiveBox->FindSubControl(L"box_free_receive"));
    ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().size() == 1; }));
    EXPECT_EQ(f->freeReceiveBox, nullptr);
    // The sim numbers its free phones through the process: "TR00001", then "TR00002"...
    EXPECT_EQ(DataManager::GetInstance().currentPadCodes().front().rfind("TR", 0), 0u);
    f->Close();
    kit_test::Pump();
  });
}

// A button whose request uses something up, clicked twice before the service answered, sends
// one request: the codes, the voucher and the free phone are used once and the page reports that
// use (not the refusal of a second one).
TEST(Shop, ASecondClickBeforeTheAnswerSendsNothingMore) {
  struct Case {
    const char* what;
    const char* path;  // counted once
    std::function<void(CountingMainForm*)> prepare;
    std::function<void(CountingMainForm*)> click;
    std::function<void(CountingMainForm*)> check;  // after the answer
  };
  auto activate = [](CountingMainForm* f) { dynamic_cast<ui::Button*>(f->FindControl(L"btn_active_exchange"))->Activate(); };
  const Case cases[] = {
      {"确认激活, no system offered", "/api/app/activation/use/add",
       [](CountingMainForm* f) {
         Face().Shop().SetActivationCode("TWICE1", sim::AppShop::CodeState::kValid);
         Face().Shop().SetActivationCode("TWICE2", sim::AppShop::CodeState::kValid);
         f->switchPage(1, 2);
         if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_active_new"))) o->Selected(true, true);
         dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"))->SetText(L"TWICE1\nTWICE2");
       },
       activate,
       [](CountingMainForm* f) {
         ASSERT_TRUE(WaitUntil([f] { return f->activeResultList && f->activeResultList->GetCount() == 2; }));
         kit_test::PumpFor(200);
         EXPECT_EQ(TextOf(f, L"lable_success_num"), L"成功：2");
         EXPECT_EQ(TextOf(f, L"lable_fail_num"), L"失败：0");
       }},
      {"确认激活, then the system chosen twice", "/api/app/activation/use/add",
       [](CountingMainForm* f) {
         const char* skus = R"([{"id":7,"vipId":2,"skuName":"a","deviceVersionCode":"A10","deviceVersionName":"安卓10"}])";
         Face().Shop().SetActivationCode("TWICE3", sim::AppShop::CodeState::kValid, skus);
         f->switchPage(1, 2);
         if (auto* o = dynamic_cast<ui::Option*>(f->FindControl(L"option_active_new"))) o->Selected(true, true);
         dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_active_list"))->SetText(L"TWICE3");
         const uint64_t checks = Face().Count("/api/app/activation/add/activationVerifySku");
         dynamic_cast<ui::Button*>(f->FindControl(L"btn_active_exchange"))->Activate();
         dynamic_cast<ui::Button*>(f->FindControl(L"btn_active_exchange"))->Activate();
         ASSERT_TRUE(WaitUntil([f] { return f->activeSelectBox != nullptr && f->activeSelectBox->IsVisible(); }));
         kit_test::PumpFor(200);
         EXPECT_EQ(Face().Count("/api/app/activation/add/activationVerifySku") - checks, 1u) << "checked twice";
         EXPECT_EQ(f->skuChoices.size(), 1u) << "the offered systems listed twice";
       },
       [](CountingMainForm* f) {
         auto* ok = dynamic_cast<ui::Button*>(f->activeSelectBox->FindSubControl(L"btn_ok_select_system"));
         ok->Activate();
         ok->Activate();
       },
       [](CountingMainForm* f) {
         ASSERT_TRUE(WaitUntil([f] { return f->activeResultList && f->activeResultList->GetCount() == 1; }));
         kit_test::PumpFor(200);
         EXPECT_EQ(TextOf(f, L"lable_success_num"), L"成功：1");
       }},
      {"兑换设备", "/api/app/activation/applyRedemptionCode",
       [](CountingMainForm* f) {
         Face().Shop().SetRedemptionCodes({"VOUCHER2"});
         dynamic_cast<ui::RichEdit*>(f->FindControl(L"rich_redemption_code"))->SetText(L"VOUCHER2");
       },
       [](CountingMainForm* f) { dynamic_cast<ui::Button*>(f->FindControl(L"btn_redemption"))->Activate(); },
       [](CountingMainForm* f) {
         ASSERT_TRUE(WaitUntil([] { return OpenMsgBox() != nullptr; }));
         kit_test::PumpFor(200);
         EXPECT_EQ(f->shownMessages().back(), L"兑换成功!");
         CloseMsgBoxes();
       }},
      {"the free phone", "/api/app/activity/receive", [](CountingMainForm*) { Face().SetPhones({}); },
       [](CountingMainForm* f) { f->claimFreePhone(); },
       [](CountingMainForm*) {
         ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().size() == 1; }));
         kit_test::PumpFor(200);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    RunClient([&c] {
      SignedIn();
      CountingMainForm* f = OpenCountingMain();
      ASSERT_NE(f, nullptr);
      kit_test::Pump();
      const uint64_t verifies = Face().Count("/api/app/activation/add/activationVerifySku");
      c.prepare(f);
      kit_test::Pump();
      const uint64_t sent = Face().Count(c.path);
      // Two clicks delivered before the answer can be handled (it is handled on this thread).
      c.click(f);
      c.click(f);
      ASSERT_TRUE(WaitUntil([&c, sent] { return Face().Count(c.path) > sent; }));
      c.check(f);
      EXPECT_EQ(Face().Count(c.path) - sent, 1u) << "sent twice";
      EXPECT_LE(Face().Count("/api/app/activation/add/activationVerifySku") - verifies, 1u);
      f->Close();
      kit_test::Pump();
    });
  }
}

TEST(ShopCommands, IdsToTheClipboardChangeLimitsAndNewModelBodies) {
  Reset();
  RunClient([] {
    SignedIn();
    auto phones = sim::AppFace::MakePhones(12, "127.0.0.1", 1);
    phones[2].isAuthorized = 2;  // granted to another account
    phones[3].replaceFlag = 1;   // being changed
    Face().SetPhones(phones);
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    f->reqDeviceList(0, false);
    ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().size() == 12; }));
    auto tick = [](int n) {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      int i = 0;
      for (const auto& code : store.padCodeList(hold)) store.padMap(hold)[code]->listTicked = i++ < n;
    };
    // Three ticked: their ids, each on its own line; a row's own code is dropped while phones are ticked.
    tick(3);
    ::SendMessage(f->GetHWND(), WM_MAINFORM_DEVICE_MENU, reinterpret_cast<WPARAM>("AC00009"), 0);
    EXPECT_EQ(ui::Clipboard::GetText(), L"900001\n900002\n900003\n");
    EXPECT_EQ(f->shownMessages().back(), L"已复制3个设备ID到剪切板");
    CloseMsgBoxes();
    tick(0);
    ::SendMessage(f->GetHWND(), WM_MAINFORM_DEVICE_MENU, reinterpret_cast<WPARAM>("AC00009"), 0);
    EXPECT_EQ(ui::Clipboard::GetText(), L"900009");
    CloseMsgBoxes();
    // Changes: 11 refused, granted phones refused, 10 asked with the count.
    struct Case {
      int ticked;
      const wchar_t* shown;
    } cases[] = {{11, L"每次最多只能更换10台云手机"},
                 {3, L"所选设备中有已授权的，请先取消授权后再更换！"}};
    for (const auto& c : cases) {
      tick(c.ticked);
      PAD_SELECT_INFO info;
      f->scanSelection(info);
      f->batchChangeDevice(info);
      EXPECT_EQ(f->shownMessages().back(), c.shown) << c.ticked;
      EXPECT_FALSE(f->changeQuestionShown);
      CloseMsgBoxes();
    }
    {
      auto& store = DataManager::GetInstance();
      auto hold = store.lock();
      int i = 0;
      for (const auto& code : store.padCodeList(hold)) {
        store.padMap(hold)[code]->listTicked = i != 2 && i < 11;  // ten phones, none granted
        ++i;
      }
    }
    PAD_SELECT_INFO info;
    f->scanSelection(info);
    EXPECT_EQ(info.checkedCount, 10);
    f->batchChangeDevice(info);
    EXPECT_TRUE(f->changeQuestionShown);
    EXPECT_NE(f->shownMessages().back().find(L"将为您随机更换 10 台云手机"), std::wstring::npos);
    CloseMsgBoxes();
    // New-model bodies by type (the phone being changed is left out of the ticked ones).
    tick(4);
    struct Body {
      int type;
      const char* body;
    } bodies[] = {{0, R"({"brand":"Acme","ids":[50001,50002,50003],"manufacturer":"Acme","model":"X1"})"},
                  {1, R"({"ids":[50001,50002,50003]})"},
                  {2, R"({"flag":1,"ids":[50001,50002,50003]})"}};
    for (const auto& b : bodies) {
      ONEKEY_NEWPAD_PARAM p;
      p.changeType = b.type;
      p.brand = "Acme";
      p.model = "X1";
      const uint64_t before = Face().Count("/api/app/command/newPad");
      ::SendMessage(f->GetHWND(), WM_MAINFORM_NEW_PAD, reinterpret_cast<WPARAM>(&p), 0);
      ASSERT_TRUE(WaitUntil([before] { return Face().Count("/api/app/command/newPad") == before + 1; }));
      EXPECT_EQ(Last("/api/app/command/newPad").body, b.body) << b.type;
    }
    ONEKEY_NEWPAD_PARAM other;
    other.changeType = 5;
    const uint64_t before = Face().Count("/api/app/command/newPad");
    ::SendMessage(f->GetHWND(), WM_MAINFORM_NEW_PAD, reinterpret_cast<WPARAM>(&other), 0);
    kit_test::PumpFor(200);
    EXPECT_EQ(Face().Count("/api/app/command/newPad"), before);
    f->Close();
    kit_test::Pump();
  });
}

// A request that changes phones or the account for good, and whose transfer failed (a connection
// dropped before the reply, or a reply slower than the client waits, which the service carries out
// after the client gave up), is not sent again: a second one would change again or be refused for
// what the first did, and that refusal shown for it. One request, the failure said once, the
// overlay gone. A reboot can be asked again and keeps its second attempt.
namespace {

// The failure texts the service client publishes (from any thread), in order.
class ShownTexts {
 public:
  ShownTexts() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void* data) {
      std::lock_guard<std::mutex> lock(mutex_);
      texts_.push_back(wide_to_utf8(*static_cast<std::wstring*>(data)));
    };
    EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, reg);
  }
  ~ShownTexts() { EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, this); }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return texts_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

}  // namespace

// "批量启动、停止应用" for a ticked phone whose window was open when the batch menu opened but has
// closed since: the start goes to the main window for that phone, as the phone's window would have
// sent it, instead of to a window that is gone (where it did nothing at all).
TEST(ShopCommands, ABatchStartForAPhoneWhoseWindowClosedGoesToTheMainWindow) {
  Reset();
  RunClient([] {
    SignedIn();
    std::vector<std::string> opened;
    set_batch_start_opener([&opened](const std::string& code) {
      opened.push_back(code);
      return static_cast<HWND>(nullptr);
    });
    CountingMainForm* f = OpenCountingMain();
    ASSERT_NE(f, nullptr);
    // A window gone since the menu read its handle.
    auto* box = new nim_comp::MsgBox();
    ASSERT_TRUE(box->Create(f->GetHWND(), L"MsgBox", nim_comp::MsgBox::kStyle, 0));
    const HWND gone = box->GetHWND();
    box->Destroy();
    kit_test::Pump();
    ASSERT_FALSE(::IsWindow(gone));
    PAD_SELECT_INFO info;
    info.checkedCount = 2;
    info.openCode = "AC00002";
    info.otherCode = "AC00001";
    info.targetWindow = gone;
    f->batchMenuAction(L"menu_batch_start", info);
    EXPECT_EQ(opened, std::vector<std::string>{"AC00002"});
    // Without a window the first ticked phone that is not open, as before.
    opened.clear();
    info.targetWindow = nullptr;
    f->batchMenuAction(L"menu_batch_start", info);
    EXPECT_EQ(opened, std::vector<std::string>{"AC00001"});
    set_batch_start_opener(nullptr);
    f->Close();
    kit_test::Pump();
  });
}

TEST(ShopCommands, IrreversibleRequestsAreSentOnceAfterAFailedTransfer) {
  struct Case {
    const char* what;
    std::string path;
    std::function<void(CountingMainForm*)> send;
    uint64_t attempts;  // per request
  };
  const Case cases[] = {
      {"a change of the ticked phones", "/api/app/instance/user/batchChange",
       [](CountingMainForm* f) { f->batchChangeConfirmed(); }, 1},
      {"a change of one phone", "/api/app/instance/change/50001",
       [](CountingMainForm* f) { f->changeDeviceConfirmed(50001, nullptr); }, 1},
      {"a new phone", "/api/app/command/newPad",
       [](CountingMainForm* f) { f->sendNewPad(R"({"ids":[50001,50002]})", {}); }, 1},
      {"a reset", "/api/app/command/reset", [](CountingMainForm* f) { f->BatchRebootOrReset("AC00001", true); }, 1},
      {"a reward received", "/api/app/activity/receive", [](CountingMainForm* f) { f->claimFreePhone(); }, 1},
      {"a reboot", "/api/app/command/reboot", [](CountingMainForm* f) { f->BatchRebootOrReset("AC00001", false); },
       2},
  };
  for (const Case& c : cases) {
    for (const TransferFault* fault : {&kTransferFaults[1], &kTransferFaults[2]}) {
      // The reboot's second attempt shown with the quick failure only.
      if (c.attempts > 1 && fault->totalSeconds < 50) continue;
      SCOPED_TRACE(std::string(c.what) + " after " + fault->name);
      Reset();
      RunClient([&c, fault] {
        SignedIn();
        Face().SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 1));
        CountingMainForm* f = OpenCountingMain();
        ASSERT_NE(f, nullptr);
        f->reqDeviceList(0, false);
        ASSERT_TRUE(WaitUntil([] { return DataManager::GetInstance().currentPadCodes().size() == 3; }));
        ASSERT_TRUE(WaitUntil([f] { return f->listsSettled(); }));
        {
          auto& store = DataManager::GetInstance();
          auto hold = store.lock();
          int i = 0;
          for (const auto& code : store.padCodeList(hold)) store.padMap(hold)[code]->listTicked = i++ < 2;
        }
        ShownTexts shown;
        Server().SetFault(c.path, fault->fault);
        HTTPRequest::setTimeouts(15, fault->totalSeconds);
        const uint64_t sent = Server().RequestCount(c.path);
        const uint64_t served = Face().Count(c.path);
        c.send(f);
        ASSERT_TRUE(
            WaitUntil([&c, &shown, sent] { return Server().RequestCount(c.path) > sent && !shown.texts().empty(); }));
        if (fault->totalSeconds < 50) {
          // The service carries it out after the client gave up (a second attempt would have
          // gone a second before).
          ASSERT_TRUE(WaitUntil([&c, served] { return Face().Count(c.path) > served; }));
        }
        // Time for a second attempt to be sent and to fail, were one made.
        kit_test::PumpFor(1500);
        HTTPRequest::setTimeouts(15, 50);
        Server().ClearFaults();
        EXPECT_EQ(Server().RequestCount(c.path) - sent, c.attempts);
        // The network error, once for the request, after its last attempt.
        EXPECT_EQ(shown.texts(), std::vector<std::string>{HttpManager::kNetworkError});
        EXPECT_FALSE(f->IsLoadingVisible());
        f->Close();
        kit_test::Pump();
      });
      Server().ClearFaults();
      HTTPRequest::setTimeouts(15, 50);
    }
  }
}

// ---- the macro thread of the main window ----

namespace {

std::string ScriptDir(const char* name, const char* macroTask) {
  const std::string dir = testing::TempDir() + "main-macro-" + name + "/";
  mkdir(dir.c_str(), 0700);
  auto write = [&dir](const char* file, const char* text) {
    if (FILE* f = fopen((dir + file).c_str(), "w")) {
      fputs(text, f);
      fclose(f);
    }
  };
  write("json.lua", "return { tag = 'J' }");
  write("macro_task.lua", macroTask);
  write("main.lua", R"(
g_task_mgr = {}
g_seen = {}
function g_task_mgr:add_plan(plan, devices, imm)
  g_seen[#g_seen + 1] = plan .. '@' .. table.concat(devices, ',')
  if plan == 'ask' then 问手机('AC00001') end
end
function g_task_mgr:get_status() 状态通知(table.concat(g_seen, '|')) end
function g_task_mgr:stop_all() end
)");
  return dir;
}

// A function of the client's own that the engine cannot end: it waits until the test opens the
// gate, whatever the close does.
struct StuckGate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;  // guarded by m
  void Hold() {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m);
    open = true;
    cv.notify_all();
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
  }
};
// The gate the next MacroMain offers its scripts as "卡住" (none: not offered).
std::shared_ptr<StuckGate>& NextStuckGate() {
  static std::shared_ptr<StuckGate> gate;
  return gate;
}

class MacroMain : public CountingMainForm {
 public:
  explicit MacroMain(std::string folder) { macroScriptFolder = std::move(folder); }
  // The phone-object question of the scripts' bridge: a send from the macro thread.
  void LoadMacroScripts() override {
    if (auto gate = NextStuckGate())
      luaEngine.RegisterTextFunction("卡住", [gate](const std::string&) { gate->Hold(); });
    HWND hwnd = GetHWND();
    luaEngine.RegisterTextFunction("问手机", [this, hwnd](const std::string& code) {
      asking = true;
      std::shared_ptr<PadControl> out;
      answer = ::SendMessage(hwnd, WM_MAINFORM_GET_PHONE_OBJECT, reinterpret_cast<WPARAM>(code.c_str()),
                             reinterpret_cast<LPARAM>(&out));
      answered = true;
    });
    MainForm::LoadMacroScripts();
  }
  std::atomic<bool> asking{false}, answered{false};
  std::atomic<LRESULT> answer{-1};
};

MacroMain* OpenMacroMain(const std::string& folder) {
  auto* f = new MacroMain(folder);
  if (!f->Create(nullptr, L"MainForm", 0xCE0000, 0)) {
    delete f;
    return nullptr;
  }
  return f;
}

// The window goes as a sign-out ends it. A closed main window stays until then (its close ends the
// client), and the windows' registry keeps only the newest main window for the end of the case:
// an older one left standing would keep its hot keys from every later case's window.
void Gone(MainForm* f) {
  ::DestroyWindow(f->GetHWND());
  kit_test::Pump();
}

LRESULT AddPlan(MainForm* f, const std::string& plan, const std::string& devices) {
  MacroTaskCommand c;
  c.type = MTC_ADD_PLAN;
  c.planId = 1;
  c.planJson = plan;
  c.devices = devices;
  return ::SendMessage(f->GetHWND(), WM_MAINFORM_MACRO_COMMAND, reinterpret_cast<WPARAM>(&c), 0);
}

}  // namespace

TEST(MainMacro, PlansRunInOrderAsDataAndABrokenTaskScriptStartsNothing) {
  Reset();
  RunClient([] {
    SignedIn();
    std::mutex m;
    std::vector<std::string> statuses;
    auto reg = std::make_shared<Event>();
    int owner = 0;
    reg->window = &owner;
    reg->callback = [&](void* data) {
      std::lock_guard<std::mutex> l(m);
      statuses.push_back(static_cast<const char*>(data));
    };
    EventManager::GetInstance().registerEvent(EVENT_MACRO_STATUS, reg);
    MacroMain* f = OpenMacroMain(ScriptDir("order", "g_loaded = true"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(AddPlan(f, "p1", R"({"a"})"), 1);
    EXPECT_EQ(AddPlan(f, "p2');os.exit(1)--", R"({"b","c"})"), 1);
    EXPECT_EQ(AddPlan(f, "p3", R"({})"), 1);
    ::SendMessage(f->GetHWND(), WM_MAINFORM_MACRO_GET_STATUS, 0, 0);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> l(m);
      return !statuses.empty();
    }));
    {
      std::lock_guard<std::mutex> l(m);
      EXPECT_EQ(statuses.back(), "p1@a|p2');os.exit(1)--@b,c|p3@");
    }
    f->Close();
    kit_test::Pump();
    Gone(f);
    EventManager::GetInstance().unregisterEvent(EVENT_MACRO_STATUS, &owner);
    // A task script that does not load: no thread, and the plan message answers 0.
    MacroMain* broken = OpenMacroMain(ScriptDir("broken", "this is not lua ("));
    ASSERT_NE(broken, nullptr);
    EXPECT_FALSE(broken->macroTaskRunning.load());
    EXPECT_EQ(AddPlan(broken, "p1", R"({"a"})"), 0);
    broken->Close();
    kit_test::Pump();
    Gone(broken);
  });
}

TEST(MainMacro, TheCloseEndsABlockedPhoneQuestionAndALoopingChunkWithinASecond) {
  Reset();
  RunClient([] {
    SignedIn();
    for (const bool looping : {false, true}) {
      MacroMain* f = OpenMacroMain(ScriptDir(looping ? "loop" : "ask", "g_loaded = true"));
      ASSERT_NE(f, nullptr);
      ASSERT_TRUE(f->macroTaskRunning.load());
      if (looping) {
        const char* chunk = "while true do end";
        ::SendMessage(f->GetHWND(), WM_MAINFORM_MACRO_RUN_SCRIPT, reinterpret_cast<WPARAM>(chunk), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the chunk is running
      } else {
        EXPECT_EQ(AddPlan(f, "ask", R"({"a"})"), 1);
        // The UI thread does not pump: the macro thread's question waits for it.
        for (int i = 0; i < 400 && !f->asking; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(f->asking.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      const auto start = std::chrono::steady_clock::now();
      f->TearDown();
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_LT(took, std::chrono::milliseconds(1000)) << (looping ? "looping chunk" : "phone question");
      EXPECT_FALSE(f->macroTaskThread.joinable());
      if (!looping) {
        EXPECT_TRUE(f->answered.load());
        EXPECT_EQ(f->answer.load(), 0);
      }
      f->Close();
      kit_test::Pump();
      Gone(f);
    }
  });
}

// A macro thread stuck where the close cannot end it is left behind: the tear-down that a sign-out
// and the session's end run goes on to save the settings, and the client stays. The window goes;
// the engine stays with the thread, which ends by itself (freeing it) once its call comes back.
TEST(MainMacro, AStuckMacroThreadIsLeftBehindAndTheSettingsAreSaved) {
  Reset();
  auto gate = std::make_shared<StuckGate>();
  NextStuckGate() = gate;
  RunClient([&] {
    SignedIn();
    MacroMain* f = OpenMacroMain(ScriptDir("stuck", "g_loaded = true"));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->macroTaskRunning.load());
    const char* chunk = "卡住()";
    ::SendMessage(f->GetHWND(), WM_MAINFORM_MACRO_RUN_SCRIPT, reinterpret_cast<WPARAM>(chunk), 0);
    ASSERT_TRUE(gate->WaitEntered());
    update_user_settings([](UserSettings& s) { s.view_scale = 3; });
    std::weak_ptr<MacroTaskState> held = f->macroTask;
    f->TearDown();
    ASSERT_FALSE(f->teardownSteps().empty());
    EXPECT_EQ(f->teardownSteps().back(), "settings");
    EXPECT_FALSE(f->macroTaskThread.joinable());
    EXPECT_EQ(MacroTaskRunner::ThreadsLeftRunning(), 1);
    set_user_settings(UserSettings{});
    load_user_settings();
    EXPECT_EQ(user_settings().view_scale, 3) << "the settings were not saved";
    // The window goes (the sign-out's Destroy), its share of the state with it.
    ::DestroyWindow(f->GetHWND());
    kit_test::Pump();
    EXPECT_FALSE(held.expired()) << "the engine went with the window while the thread was in it";
    gate->Open();
    EXPECT_TRUE(WaitUntil([&] { return held.expired() && MacroTaskRunner::ThreadsLeftRunning() == 0; }));
    // The account's saved settings as the other cases expect them (a later sign-in loads them).
    set_user_settings(UserSettings{});
    EXPECT_TRUE(save_user_settings());
  });
  NextStuckGate() = nullptr;
}
