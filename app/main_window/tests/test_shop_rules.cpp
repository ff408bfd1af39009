// The shop page's rules without a window: the price formula with the full reduction and its clamp,
// tiers and minimum quantities, the order request of each source, order states and list texts, the
// payment code's file per order, the activation body and the batch commands' bodies.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include "core/json_fields.h"
#include "core/money.h"
#include "main_window/shop_rules.h"

using namespace main_window;

namespace {

// Prices as the catalogue reads them: yuan and fen.
PayInfo Package(double sale, int promotionType = 0, double origin = 0) {
  PayInfo p;
  p.id = 31;
  p.salePrice = sale;
  p.originPrice = origin;
  p.saleFen = std::llround(sale * 100);
  p.originFen = std::llround(origin * 100);
  p.promotionType = promotionType;
  return p;
}

PayInfo Tiered() {
  PayInfo p = Package(10);
  p.batchPackageList = {{101, 1, 5, 9.0, 900}, {102, 5, 20, 8.0, 800}, {103, 20, 100, 7.0, 700}};
  return p;
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string errors;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << text;
  return v;
}

}  // namespace

TEST(ShopPrice, ThePartsExamplesBuyingAndRenewing) {
  struct Case {
    const char* name;
    PayInfo pkg;
    int payMode, buyCount, phones;
    bool reduction;
    double total;
  } cases[] = {
      {"3 x 10, no reduction", Package(10), 0, 3, 0, false, 30},
      {"3 x 30 with reduction: 90 - 20, rest 20", Package(30), 0, 3, 0, true, 70},
      {"110: 110 - 20, rest 40 takes 10 more", Package(110), 0, 1, 0, true, 80},
      {"140: two whole 70s", Package(140), 0, 1, 0, true, 100},
      {"69.99 stays (under 70, rest 69 >= 40 takes 10)", Package(69.99), 0, 1, 0, true, 59.99},
      {"promotion 97 never reduced", Package(140, 97), 0, 1, 0, true, 140},
      {"promotion 1, one unit at the sale price", Package(5, 1, 20), 0, 1, 0, false, 5},
      {"promotion 1, four units: sale + 3 x origin", Package(5, 1, 20), 0, 4, 0, false, 65},
      {"renewal: 2 periods x 3 phones x 10", Package(10), 1, 2, 3, false, 60},
      {"renewal, promotion 1: (q - 1) x origin + sale", Package(5, 1, 20), 1, 2, 3, false, 105},
      {"renewal with no phone costs nothing", Package(10), 1, 1, 0, false, 0},
  };
  for (const auto& c : cases) {
    PriceState s;
    s.payMode = c.payMode;
    s.buyCount = c.buyCount;
    s.fullReduction = c.reduction;
    EXPECT_NEAR(calc_total_price(c.pkg, c.phones, s), c.total, 1e-9) << c.name;
  }
}

// Totals worked in fen: the whole yuan of the full reduction are cut from the fen. Worked in
// doubles, 175 x 5.60 is 979.99999..., counted as 979 yuan (13 whole 70s and a rest of 69), and the
// label read ￥710.00.
TEST(ShopPrice, TotalsAreWorkedInFenAndTheReductionCountsWholeYuanFromThem) {
  struct Case {
    const char* name;
    PayInfo pkg;
    int payMode, buyCount, phones;
    bool reduction;
    int64_t fen;
  } cases[] = {
      {"175 x 5.60 with reduction: 980 - 14 x 20", Package(5.6), 0, 175, 0, true, 70000},
      {"6 periods x 39.90 x 50 phones with reduction: 11970 - 171 x 20", Package(39.9), 1, 6, 50, true, 855000},
      {"3 x 0.10 is 0.30", Package(0.1), 0, 3, 0, false, 30},
      {"promotion 1: 0.10 + 2 x 0.20", Package(0.1, 1, 0.2), 0, 3, 0, false, 50},
      {"69.99 with reduction: rest 69 takes 10", Package(69.99), 0, 1, 0, true, 5999},
  };
  for (const auto& c : cases) {
    PriceState s;
    s.payMode = c.payMode;
    s.buyCount = c.buyCount;
    s.fullReduction = c.reduction;
    EXPECT_EQ(calc_total_fen(c.pkg, c.phones, s), c.fen) << c.name;
  }
  PriceState s;
  s.buyCount = 175;
  s.fullReduction = true;
  EXPECT_EQ(fen_yuan_text(calc_total_fen(Package(5.6), 0, s)), L"￥700.00");
  EXPECT_EQ(yuan_text(calc_total_price(Package(5.6), 0, s)), L"￥700.00");
}

TEST(ShopPrice, TotalsBeyondTheUnsignedRangeAreClampedBeforeTheReduction) {
  // The largest price the client takes (a hundred million yuan) x 2000: more whole yuan than the
  // rule's 32 bits count; 2^32 - 1 = 4294967295 gives 61356675 whole 70s and a rest of 45.
  PriceState s;
  s.fullReduction = true;
  s.buyCount = 2000;
  PayInfo big = Package(0);
  big.saleFen = kMaxFen;
  EXPECT_EQ(calc_total_fen(big, 0, s), kMaxFen * 2000 - 61356675LL * 2000 - 1000);
  // Renewing at that price for a great many phones stays at the largest amount, never wraps.
  s.payMode = 1;
  s.fullReduction = false;
  EXPECT_EQ(calc_total_fen(big, 2000000000, s), INT64_MAX);
  big.promotionType = 1;
  big.originFen = kMaxFen;
  EXPECT_EQ(calc_total_fen(big, 2000000000, s), INT64_MAX);
}

TEST(ShopPrice, TiersAreChosenByQuantityAndPriceTheUnit) {
  PayInfo p = Tiered();
  struct Case {
    int buyCount, renewCount, tier;
  } cases[] = {{7, 0, 1}, {1, 0, 0}, {4, 0, 0}, {5, 0, 1}, {20, 0, 2}, {2000, 0, 2},
               {0, 0, 0}, {2, 3, 1},  // 2 periods x 3 phones = 6 reaches the [5-20) tier
               {-1, 0, 2}};           // compared without sign: -1 is above every minimum
  for (const auto& c : cases)
    EXPECT_EQ(choose_tier(p, c.buyCount, c.renewCount), c.tier) << c.buyCount << " x " << c.renewCount;
  EXPECT_EQ(choose_tier(Package(10), 7, 0), 0);
  PriceState s;
  s.buyCount = 20;
  s.tierIndex = 2;
  EXPECT_NEAR(calc_total_price(p, 0, s), 140, 1e-9);  // the third tier's 7.00 each
  s.tierIndex = 9;                                     // out of range reads the first tier
  EXPECT_NEAR(unit_price(p, s.tierIndex), 9.0, 1e-9);
  EXPECT_EQ(tier_range_text(p.batchPackageList[1]), L"5≤台数<20");
  EXPECT_EQ(tier_price_text(p.batchPackageList[1]), L"￥8.00/台");
}

TEST(ShopPrice, MinimumQuantityBuyingAndSharedOverRenewedPhones) {
  PayInfo p = Package(10);
  p.minCount = 10;
  struct Case {
    const char* name;
    int payMode, phones, tierIndex;
    bool tiers;
    int min;
  } cases[] = {
      {"buying: the package's minimum", 0, 0, 0, false, 10},
      {"renewing 3 phones: 10 / 3 rounded up", 1, 3, 0, false, 4},
      {"renewing 12 phones (more than 10): 1", 1, 12, 0, false, 1},
      {"renewing 10 phones: 1 each", 1, 10, 0, false, 1},
      {"renewing no phone: 1", 1, 0, 0, false, 1},
      {"buying with tiers: the chosen tier's", 0, 0, 2, true, 20},
  };
  for (const auto& c : cases) {
    PayInfo pkg = c.tiers ? Tiered() : p;
    PriceState s;
    s.payMode = c.payMode;
    s.tierIndex = c.tierIndex;
    EXPECT_EQ(minimum_quantity(pkg, s, c.phones), c.min) << c.name;
  }
  PayInfo none = Package(10);
  none.minCount = 0;
  EXPECT_EQ(minimum_quantity(none, PriceState{}, 0), 0);  // buying without a minimum
}

TEST(ShopOrders, EachSourceSendsItsPathBodyAndTwoDecimalTotal) {
  PayInfo p = Package(100);
  p.saleFen = 10000;
  p.depositFen = 2000;
  p.reserveType = 3;
  p.reserveOrderNo = "RES-1";
  PriceState s;
  s.buyCount = 2;
  struct Case {
    const char* name;
    bool info;  // another window's order (else the shop page's own button)
    int source;
    const char* path;
    double total;
    int count;
  } cases[] = {
      {"shop page", false, 0, "/app/order/create", 123.456, 2},
      {"group order", true, 4, "/app/order/create", 300, 3},
      {"deposit 3 x 20", true, 6, "/app/order/setMenuReserveCreateOrder", 60, 3},
      {"balance 3 x (100 - 20)", true, 7, "/app/order/setMenuReserveCreateOrder", 240, 3},
      // The group renewal's order: its own 3 at the package's price, not the page's 2 and total.
      {"another window's ordinary order", true, 0, "/app/order/create", 300, 3},
      {"unknown source of another window", true, 9, "/app/order/create", 300, 3},
  };
  for (const auto& c : cases) {
    ORDER_INFO info;
    info.orderSource = c.source;
    info.count = 3;
    info.groupId = c.source == 4 ? 77 : 0;
    const OrderRequest r = order_request(p, {}, c.info ? &info : nullptr, s, 123.456, 6);
    EXPECT_EQ(r.path, c.path) << c.name;
    const Json::Value body = Parse(r.body);
    EXPECT_EQ(body["payType"].asInt(), 6) << c.name;
    EXPECT_EQ(body["packageId"].asInt64(), 31) << c.name;
    EXPECT_FALSE(body.isMember("renewIds")) << c.name;
    EXPECT_EQ(body["count"].asInt(), c.count) << c.name;
    if (!c.info) {
      // Two decimals on the wire: 123.456 goes as 123.46.
      EXPECT_NE(r.body.find("\"totalAmount\":123.46"), std::string::npos) << r.body;
    } else {
      EXPECT_NEAR(body["totalAmount"].asDouble(), c.total, 1e-9) << c.name << ": " << r.body;
      EXPECT_NEAR(r.totalAmount, c.total, 1e-9) << c.name;
    }
    const bool sourceSent = c.source == 4 || c.source == 6 || c.source == 7;
    EXPECT_EQ(body.isMember("orderSource"), sourceSent) << c.name;
    EXPECT_EQ(r.orderSource, sourceSent ? c.source : 0) << c.name;
    if (sourceSent) {
      EXPECT_EQ(body["orderSource"].asInt(), c.source) << c.name;
    }
    EXPECT_EQ(body.isMember("groupId"), c.source == 4) << c.name;
    EXPECT_FALSE(body.isMember("inviterUserId")) << c.name;  // 0 is not sent
    EXPECT_EQ(body.isMember("reserveType"), c.source == 6 || c.source == 7) << c.name;
    if (c.source == 7) {
      EXPECT_EQ(body["orderNo"].asString(), "RES-1");
    }
  }
  // Tiers: the chosen tier's id; renewed phones as numbers.
  PayInfo t = Tiered();
  s.tierIndex = 1;
  const Json::Value body = Parse(order_request(t, {5, 6}, nullptr, s, 16, 4).body);
  EXPECT_EQ(body["packageId"].asInt64(), 102);
  ASSERT_EQ(body["renewIds"].size(), 2u);
  EXPECT_EQ(body["renewIds"][1].asInt64(), 6);
  // A deposit in single precision would send 0.30000001 for 3 x 0.10; fen keep it 0.3.
  PayInfo cheap = Package(1);
  cheap.depositFen = 10;
  ORDER_INFO d;
  d.orderSource = 6;
  d.count = 3;
  EXPECT_NE(order_request(cheap, {}, &d, s, 0, 4).body.find("\"totalAmount\":0.3"), std::string::npos);
}

// The group renewal's order (another window's, source 0) after the shop page was left with its
// own quantity, tier, promotion and full reduction: the window's count of its package for each
// phone it renews, at the tier that count reaches, whatever the page shows.
TEST(ShopOrders, AnotherWindowsOrderTakesNothingOfTheShopPage) {
  PriceState page;
  page.payMode = 1;
  page.buyCount = 4;
  page.tierIndex = 2;
  page.fullReduction = true;
  struct Case {
    const char* name;
    PayInfo pkg;
    int count;
    std::vector<int64_t> ids;
    int64_t packageId;
    double total;
  } cases[] = {
      {"one phone, one period of 69.90", Package(69.9), 1, {501}, 31, 69.9},
      {"promotion 1 and the reduction are the page's, not the offer's", Package(69.9, 1, 99), 1, {501}, 31, 69.9},
      {"two periods for each of two phones", Package(29.9), 2, {501, 502}, 31, 119.6},
      {"a tiered package at the tier its count reaches", Tiered(), 1, {501}, 101, 9},
      {"no phone named: the count alone", Package(10), 3, {}, 31, 30},
  };
  for (const auto& c : cases) {
    ORDER_INFO info;
    info.orderSource = 0;
    info.count = c.count;
    info.payKind = 1;
    const OrderRequest r = order_request(c.pkg, c.ids, &info, page, 279.6, 4);
    const Json::Value body = Parse(r.body);
    EXPECT_EQ(r.path, "/app/order/create") << c.name;
    EXPECT_EQ(body["count"].asInt(), c.count) << c.name << ": " << r.body;
    EXPECT_EQ(body["packageId"].asInt64(), c.packageId) << c.name;
    EXPECT_NEAR(body["totalAmount"].asDouble(), c.total, 1e-9) << c.name << ": " << r.body;
    EXPECT_EQ(body["renewIds"].size(), c.ids.size()) << c.name;
  }
}

TEST(ShopOrders, TheOrderNumberIsOnePathSegment) {
  struct Case {
    const char* no;
    const char* path;
  } cases[] = {
      {"SIMORD12", "/app/order/info/SIMORD12"},
      {"", ""},
      {"../../admin/x", "/app/order/info/%2E%2E%2F%2E%2E%2Fadmin%2Fx"},
      {"a?b#c d", "/app/order/info/a%3Fb%23c%20d"},
      {"..", "/app/order/info/%2E%2E"},
      {"订单", "/app/order/info/%E8%AE%A2%E5%8D%95"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_state_path(c.no), c.path) << c.no;
}

TEST(ShopOrders, StatesListRowsAndThePreSaleResult) {
  struct StateCase {
    const char* reply;
    int state;
  } states[] = {{R"({"orderStatus":"WAIT_PAY"})", 0}, {R"({"orderStatus":"SUCCESS"})", 1},
                {R"({"orderStatus":"success"})", 2},  {R"({"orderStatus":"CLOSED"})", 2},
                {R"({})", 2},                          {R"({"orderStatus":1})", 2},
                {R"(null)", 2}};
  for (const auto& c : states) EXPECT_EQ(order_state(Parse(c.reply)), c.state) << c.reply;
  EXPECT_STREQ(order_state_text(0), L"等待支付");
  EXPECT_STREQ(order_state_text(1), L"支付成功");
  EXPECT_STREQ(order_state_text(2), L"订单关闭");

  EXPECT_EQ(preorder_result_param(6, 5, 1), (99 << 16) | 1);
  EXPECT_EQ(preorder_result_param(7, 5, 1), (5 << 16) | 1);
  EXPECT_EQ(preorder_result_param(7, 5, 2), 5 << 16);
  EXPECT_EQ(preorder_result_param(4, 0x12345, 1), (0x2345 << 16) | 1);  // 16 bits of the status

  struct RowCase {
    int source;
    const char* status;
    const wchar_t *type, *text, *icon;
  } rows[] = {{6, "SUCCESS", L"预定", L"成功", L"icon/icon_success.png"},
              {7, "SUCCESS", L"尾款_新购", L"成功", L"icon/icon_success.png"},
              {0, "WAIT_PAY", L"新购", L"失败", L"icon/icon_fail.png"},
              {3, "success", L"新购", L"失败", L"icon/icon_fail.png"}};
  for (const auto& c : rows) {
    OrderInfo o;
    Json::Value item;
    item["totalAmount"] = 237;
    read_order_info(o, item);
    o.orderSource = c.source;
    o.orderStatus = c.status;
    o.orderTypeDesc = "新购";
    o.buyCount = 3;
    const OrderRowTexts t = order_row_texts(o);
    EXPECT_EQ(t.type, c.type);
    EXPECT_EQ(t.status, c.text);
    EXPECT_STREQ(t.icon, c.icon);
    EXPECT_EQ(t.amount, L"￥237.00");
    EXPECT_EQ(t.count, L"3");
  }
}

// An order's total in every form a reply may give it: an order without a total the shop can read
// is listed without one, never at ￥0.00; a total of 0 that the service gave is shown.
TEST(ShopOrders, AnOrderWithoutAReadableTotalIsListedWithoutOne) {
  struct Case {
    const char* what;
    const char* item;
    const wchar_t* amount;
  } cases[] = {
      {"no total", R"({"orderNo":"N1"})", L""},
      {"a null total", R"({"totalAmount":null})", L""},
      {"a total as text", R"({"totalAmount":"7.5"})", L"￥7.50"},
      {"a total of words", R"({"totalAmount":"abc"})", L""},
      {"a total of digits and words", R"({"totalAmount":"9.5abc"})", L""},
      {"a negative total", R"({"totalAmount":-5})", L""},
      {"a total that is a bool", R"({"totalAmount":true})", L""},
      {"an absurd total", R"({"totalAmount":1e300})", L""},
      {"a valid total", R"({"totalAmount":123.45})", L"￥123.45"},
      {"a total of 0", R"({"totalAmount":0})", L"￥0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value item;
    ASSERT_TRUE(json_fields::Parse(c.item, item));
    OrderInfo o;
    read_order_info(o, item);
    EXPECT_EQ(order_row_texts(o).amount, c.amount);
  }
}

// A catalogue package's price per day in every form a reply may give it: one left out or null is
// shown as none, never as ￥0.00/天, and the package is offered all the same; one of 0 that the
// service gave is shown.
TEST(ShopPrice, APricePerDayTheReplyDoesNotGiveIsShownAsNone) {
  struct Case {
    const char* what;
    const char* avg;  // the member as written, nullptr for none
    const wchar_t* text;
  } cases[] = {
      {"no price per day", nullptr, L""},
      {"a null price per day", R"("avgPrice":null,)", L""},
      {"a price per day of 0", R"("avgPrice":0,)", L"￥0.00/天"},
      {"a price per day as text", R"("avgPrice":"0.5",)", L"￥0.50/天"},
      {"a price per day", R"("avgPrice":1.45,)", L"￥1.45/天"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VIPInfo info;
    read_vip_info(info, Parse(std::string(R"({"vipCode":"VIPA","productVersionVos":[{"supplier":"baidu",)"
                                          R"("systemVersion":[{"deviceVersionCode":"V10","packageList":[)"
                                          R"({"id":1,"originPrice":9.9,"salePrice":5.9,)") +
                              (c.avg ? c.avg : "") + R"("promotionType":0}]}]}]})"));
    ASSERT_EQ(info.productVersions.size(), 1u);
    ASSERT_EQ(info.productVersions[0].systemVersions.size(), 1u);
    ASSERT_EQ(info.productVersions[0].systemVersions[0].packages.size(), 1u) << "offered";
    const PayInfo& p = info.productVersions[0].systemVersions[0].packages[0];
    EXPECT_EQ(p.saleFen, 590);
    EXPECT_EQ(per_day_text(p), c.text);
  }
}

TEST(ShopOrders, OneCodePictureFilePerOrderAndOldOnesRemoved) {
  char dirTemplate[] = "/tmp/shop_rules_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::string dir = dirTemplate;
  const std::string a = pay_qr_file(dir, "SIMORD1"), b = pay_qr_file(dir, "SIMORD2");
  EXPECT_NE(a, b);                                  // two orders of one day: two files
  EXPECT_EQ(a, pay_qr_file(dir + "/", "SIMORD1"));  // stable
  EXPECT_EQ(a.rfind(dir + "/payqr_", 0), 0u);
  for (const auto& p : {a, b, dir + "/keep.txt"}) std::ofstream(p) << "x";
  EXPECT_EQ(remove_old_pay_qr_files(dir, b), 1);
  EXPECT_NE(access(b.c_str(), F_OK), -1);
  EXPECT_EQ(access(a.c_str(), F_OK), -1);
  EXPECT_NE(access((dir + "/keep.txt").c_str(), F_OK), -1);  // only the codes' own files go
  EXPECT_EQ(remove_old_pay_qr_files(dir + "/missing", b), 0);
  unlink(b.c_str());
  unlink((dir + "/keep.txt").c_str());
  rmdir(dir.c_str());
}

TEST(ShopActivation, BodySkuAndTipRules) {
  Json::Value codes(Json::arrayValue);
  codes.append("C1");
  Json::Value ids(Json::arrayValue);
  ids.append(Json::Int64(9));
  Json::Value add = Parse(activation_body(codes, ids, -1, false));
  EXPECT_FALSE(add.isMember("skuId"));  // an empty verification submits without skuId
  EXPECT_FALSE(add.isMember("userInstanceIds"));
  Json::Value renew = Parse(activation_body(codes, ids, 7, true));
  EXPECT_EQ(renew["skuId"].asInt64(), 7);
  EXPECT_EQ(renew["userInstanceIds"][0].asInt64(), 9);
  EXPECT_EQ(renew["activationCodes"][0].asString(), "C1");

  struct Sku {
    int index;
    size_t count;
    bool valid;
  } skus[] = {{0, 2, true}, {1, 2, true}, {2, 2, false}, {-1, 2, false}, {0, 0, false}};
  for (const auto& c : skus) EXPECT_EQ(sku_index_valid(c.index, c.count), c.valid) << c.index << "/" << c.count;

  const TipPlace t = expire_tip_place(100, 200, 314, 604);
  EXPECT_EQ(t.left, 100 + 107 - 130);
  EXPECT_EQ(t.top, 200 + 202 - 60);
  EXPECT_EQ(t.width, 260);
  EXPECT_EQ(t.height, 120);
  EXPECT_TRUE(expire_tip_drawn(0));
  EXPECT_TRUE(expire_tip_drawn(1));
  EXPECT_FALSE(expire_tip_drawn(2));
}

TEST(ShopBatch, GroupsNewPadBodiesIdsAndChangeLimits) {
  std::vector<std::string> codes;
  for (int i = 0; i < 450; ++i) codes.push_back("C" + std::to_string(i));
  const auto groups = command_groups(codes, 200);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 200u);
  EXPECT_EQ(groups[1].size(), 200u);
  EXPECT_EQ(groups[2].size(), 50u);
  EXPECT_EQ(groups[1].front(), "C200");
  EXPECT_EQ(groups[2].back(), "C449");
  EXPECT_TRUE(command_groups({}, 200).empty());

  struct Case {
    int type;
    const char* body;
  } cases[] = {
      {0, R"({"brand":"Acme","ids":[1,2],"manufacturer":"Acme","model":"X1"})"},
      {1, R"({"ids":[1,2]})"},
      {2, R"({"flag":1,"ids":[1,2]})"},
      {3, ""},
      {-1, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(new_pad_body(c.type, {1, 2}, "Acme", "X1"), c.body) << c.type;

  EXPECT_EQ(device_ids_text({"1001", "1002", "1003"}), "1001\n1002\n1003\n");
  EXPECT_EQ(device_ids_text({}), "");
  EXPECT_EQ(change_refusal(10, 0), nullptr);
  EXPECT_STREQ(change_refusal(11, 0), L"每次最多只能更换10台云手机");
  EXPECT_STREQ(change_refusal(3, 1), L"所选设备中有已授权的，请先取消授权后再更换！");
}
