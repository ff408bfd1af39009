// The shop's rules without windows: reading pre-sale replies (fields of the wrong kind, refused
// amounts, the order of the tier rows), row texts in fen, the order page's filter and choice, the
// status tables, countdowns on a steady deadline, the pop-ups' places and the addresses a
// promotion may hand to the desktop's opener.
#include <gtest/gtest.h>

#include "core/json_fields.h"
#include "core/static_tables.h"
#include "shop/shop_rules.h"

namespace {

using shop::PresaleList;

// A helper that returns a value cannot use ASSERT_TRUE, which needs a void function, so a text
// that fails to parse is reported and the test goes on with whatever v then holds. The text itself
// is printed to show which JSON was wrong.
Json::Value ParseValue(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(json_fields::Parse(text, v)) << text;
  return v;
}

// Made-up tier codes, in rank order, as config.ini names them.
class ShopRules : public ::testing::Test {
 protected:
  // The tier codes are set through a free function and outlive a single test, so they are set
  // before each test of this fixture and emptied afterwards. Changing their order changes the
  // expected ranks: TRA1 is tier 1 and TRD4 is tier 4.
  void SetUp() override { set_device_tier_codes({"TRA1", "TRB2", "TRC3", "TRD4"}); }
  void TearDown() override { set_device_tier_codes({}); }
};

// Builds one reply element as JSON text, priced 36 / 30 / 20, which reads as 3600, 3000 and 2000
// fen. The id also goes into the name and into the order number, so id 9 gives "DEP9". extra is
// put in after the other members and must begin with a comma; it may name a member again, in which
// case the later value is the one read, which is how some tests replace the prices.
std::string Package(const std::string& vipCode, int id, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"vipCode":")" + vipCode + R"(","vipName":"名)" + std::to_string(id) +
         R"(","packageName":"p","deviceVersionCode":"V10","channelCode":"baidu","buyDay":30,"promotionType":0,)"
         R"("originPrice":36,"salePrice":30,"deposit":20,"orderNo":"DEP)" +
         std::to_string(id) + "\"" + extra + "}";
}

// Keeps the order of the packages, so comparing the result checks the sorting as well as which
// packages were kept.
std::vector<int64_t> Ids(const std::vector<PayInfo>& ps) {
  std::vector<int64_t> ids;
  for (const auto& p : ps) ids.push_back(p.id);
  return ids;
}

// Needs the fixture's codes: without them no vipCode here would count as a tier and there would be
// no rank to sort by.
TEST_F(ShopRules, ReserveListPutsTiersFirstInCodeOrderKeepingEqualCodesInReplyOrder) {
  // Tiers 3, 1, 2 with a custom package between them and two packages of tier 1.
  const std::string data = "{\"isCanReserve\":true,\"appProductVipPackageList\":[" + Package("TRC3", 1) + "," +
                           Package("CUSTOM", 2) + "," + Package("TRA1", 3) + "," + Package("TRB2", 4) + "," +
                           Package("TRA1", 5) + "," + Package("OTHER", 6) + "]}";
  const Json::Value v = ParseValue(data);
  EXPECT_TRUE(shop::reserve_open(v));
  shop::PresaleLoad load = shop::read_reserve_list(v);
  // TRA1 comes first with ids 3 and 5 in reply order, then TRB2 (4) and TRC3 (1). The two codes
  // that are no tier, ids 2 and 6, follow in reply order; CUSTOM stood before most of the tiers in
  // the reply and still ends up after them.
  EXPECT_EQ(Ids(load.packages), (std::vector<int64_t>{3, 5, 4, 1, 2, 6}));
  // The number of tier rows is also the index of the first custom package, so rows 0 to 3 are
  // tiers and the loop below expects isCustom from index 4 on.
  EXPECT_EQ(load.tierRows, 4u);
  for (size_t i = 0; i < load.packages.size(); ++i) {
    EXPECT_EQ(load.packages[i].isCustom, i >= 4) << i;
    EXPECT_TRUE(load.packages[i].isReserve);
    EXPECT_EQ(load.packages[i].reserveType, 1);
  }
  EXPECT_FALSE(shop::reserve_open(ParseValue(R"({"isCanReserve":false})")));
  // A reply without the flag counts as closed, the same as one that says false.
  EXPECT_FALSE(shop::reserve_open(ParseValue("{}")));
}

// Each case changes one thing in an element that is otherwise complete, so a refusal can be traced
// to that change.
TEST_F(ShopRules, ElementsWithMissingOrWrongFieldsAreLeftOut) {
  struct Case {
    const char* what;
    std::string element;
    bool kept;
  };
  const std::string full = Package("TRA1", 9);
  // Parses the full element anew on each call, so removing a member never carries over into the
  // next case.
  auto without = [&](const std::string& key) {
    Json::Value v = ParseValue(full);
    v.removeMember(key);
    return Json::FastWriter().write(v);
  };
  // The fragment is parsed inside a one-element array and taken out again, so that null, a number,
  // an object or a quoted text each arrives with its own JSON type.
  auto with = [&](const std::string& key, const std::string& json) {
    Json::Value v = ParseValue(full);
    v[key] = ParseValue("[" + json + "]")[0];
    return Json::FastWriter().write(v);
  };
  // The limits sit close to valid values where that matters: a deposit of 31 is just above the
  // sale price of 30, and 4294967296 is 2 to the power 32, one more than an unsigned 32-bit number
  // holds. A missing buyDay is tolerated, unlike a missing text or a refused amount.
  const Case cases[] = {
      {"complete", full, true},
      {"no vipCode", without("vipCode"), false},
      {"vipName a number", with("vipName", "7"), false},
      {"packageName null", with("packageName", "null"), false},
      {"deviceVersionCode an object", with("deviceVersionCode", "{}"), false},
      {"no channelCode", without("channelCode"), false},
      {"no orderNo (paid list)", without("orderNo"), false},
      {"negative sale price", with("salePrice", "-1"), false},
      {"absurd origin price", with("originPrice", "1e12"), false},
      {"deposit a word", with("deposit", "\"abc\""), false},
      {"deposit above the price", with("deposit", "31"), false},
      {"sale price below a fen", with("salePrice", "0.001"), false},
      {"deposit as NaN text", with("deposit", "\"NaN\""), false},
      {"id beyond 32 bits", with("id", "4294967296"), false},
      {"missing numbers read as 0", without("buyDay"), true},
      {"an element that is a text", "\"TRA1\"", false},
  };
  for (const auto& c : cases) {
    PayInfo p;
    // Read as a paid-deposit element because the table includes a missing orderNo, which is a rule
    // of that list. The result is compared with c.kept, so the same line covers both the accepted
    // and the refused elements.
    EXPECT_EQ(shop::read_presale_package(ParseValue(c.element), PresaleList::kPaidDeposit, &p), c.kept) << c.what;
  }
  // A whole list with broken elements keeps the good ones and counts the rest.
  const std::string data = "{\"appProductVipPackageList\":[" + full + "," + without("vipCode") + ",5,null," +
                           Package("TRB2", 10) + "]}";
  // Of the five elements, the one without vipCode, the number 5 and the null are skipped, which
  // leaves ids 9 and 10 and a count of 3. Elements that are not objects must be counted too, not
  // only objects with bad fields.
  shop::PresaleLoad load = shop::read_paid_deposit_list(ParseValue(data));
  EXPECT_EQ(Ids(load.packages), (std::vector<int64_t>{9, 10}));
  EXPECT_EQ(load.skipped, 3u);
  // The deposit's order number is taken from the element's orderNo. Packages of this list carry
  // reserveType 2 and isReserve false, where those of the reserve list carry 1 and true; the row
  // texts and the amount due depend on isReserve.
  EXPECT_EQ(load.packages[0].reserveOrderNo, "DEP9");
  EXPECT_EQ(load.packages[0].reserveType, 2);
  EXPECT_FALSE(load.packages[0].isReserve);
  // Not a list at all.
  EXPECT_TRUE(shop::read_reserve_list(ParseValue(R"({"appProductVipPackageList":{"a":1}})")).packages.empty());
}

// Each amount of a pre-sale element in every form a reply may give it, through both lists. The
// sale price and the deposit are what the orders charge: without them (missing or null) the
// package would be offered at 0.00, so it is left out; the origin price is only shown.
TEST_F(ShopRules, PresaleAmountsMissingNullOrRefusedLeaveThePackageOut) {
  struct Case {
    const char* key;
    const char* value;  // nullptr: the member is left out
    bool kept;
    int64_t fen;             // the amount read, when kept
    bool noDeposit = false;  // a deposit of 0, so that no other rule refuses a sale price of 0
  };
  // The first three rows set the deposit to 0 because the usual deposit of 20 is above a sale
  // price of 0 and would get the package refused for that reason alone. With it out of the way, a
  // sale price given as 0 is kept while a missing or null one is refused, so the two must be told
  // apart when reading.
  const Case cases[] = {
      {"salePrice", nullptr, false, 0, true}, {"salePrice", "null", false, 0, true}, {"salePrice", "0", true, 0, true},
      {"salePrice", nullptr, false, 0},     {"salePrice", "null", false, 0},   {"salePrice", "\"30.5\"", true, 3050},
      {"salePrice", "\"abc\"", false, 0},   {"salePrice", "-1", false, 0},     {"salePrice", "true", false, 0},
      {"salePrice", "[30]", false, 0},      {"salePrice", "25", true, 2500},   {"deposit", nullptr, false, 0},
      {"deposit", "null", false, 0},        {"deposit", "\"20\"", true, 2000}, {"deposit", "\"abc\"", false, 0},
      {"deposit", "-1", false, 0},          {"deposit", "{}", false, 0},       {"deposit", "0", true, 0},
      {"originPrice", nullptr, true, 0},    {"originPrice", "null", true, 0},  {"originPrice", "\"36\"", true, 3600},
      {"originPrice", "\"abc\"", false, 0}, {"originPrice", "-1", false, 0},   {"originPrice", "false", false, 0},
      {"originPrice", "40", true, 4000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + (c.value ? c.value : "(left out)") +
                 (c.noDeposit ? ", deposit 0" : ""));
    Json::Value element = ParseValue(Package("TRA1", 7));
    // Set before the tested member is changed, and used only by rows that test the sale price, so
    // it does not overwrite the value under test.
    if (c.noDeposit) element["deposit"] = 0;
    if (c.value)
      element[c.key] = ParseValue(std::string("[") + c.value + "]")[0];
    else
      element.removeMember(c.key);
    // The second package is valid in every case, which shows that refusing the first does not cost
    // the list its other elements. Its code TRB2 ranks after TRA1, so the tested package, when
    // kept, is at index 0.
    const std::string list = "{\"isCanReserve\":true,\"appProductVipPackageList\":[" +
                             Json::FastWriter().write(element) + "," + Package("TRB2", 8) + "]}";
    // One reply text serves both readers, since both take their elements from
    // appProductVipPackageList; the amount rules have to be the same in the two periods.
    for (PresaleList kind : {PresaleList::kReserve, PresaleList::kPaidDeposit}) {
      const shop::PresaleLoad load = kind == PresaleList::kReserve ? shop::read_reserve_list(ParseValue(list))
                                                                   : shop::read_paid_deposit_list(ParseValue(list));
      EXPECT_EQ(Ids(load.packages), c.kept ? (std::vector<int64_t>{7, 8}) : (std::vector<int64_t>{8}));
      EXPECT_EQ(load.skipped, c.kept ? 0u : 1u);
      // When the tested package was refused, index 0 holds package 8, whose amounts say nothing
      // about the case.
      if (!c.kept || load.packages.empty()) continue;
      const PayInfo& p = load.packages[0];
      // Picks the field that belongs to the member under test; the other two amounts are not
      // compared here.
      const int64_t got = std::string(c.key) == "salePrice" ? p.saleFen
                          : std::string(c.key) == "deposit" ? p.depositFen
                                                            : p.originFen;
      EXPECT_EQ(got, c.fen);
    }
  }
}

TEST_F(ShopRules, RowTextsInBothModes) {
  PayInfo p;
  ASSERT_TRUE(shop::read_presale_package(ParseValue(Package("TRC3", 1)), PresaleList::kReserve, &p));
  shop::PresaleRowTexts t = shop::presale_row_texts(p);
  // The deduction is the origin price less the balance still to pay: the balance is 30 - 20 = 10,
  // and 36 - 10 = 26.
  EXPECT_EQ(t.discount, L"抵扣￥26.00");
  EXPECT_EQ(t.original, L"原价￥36.00");
  EXPECT_EQ(t.price, L"30.00");
  // In the reserve period the amount due is the deposit, 20, not the price of 30.
  EXPECT_EQ(t.due, L"￥20.00");
  EXPECT_EQ(t.button, L"支付定金");
  EXPECT_EQ(t.days, L"30天");
  EXPECT_EQ(t.system, L"10系统");
  // The name gets the suffix of its channel, -B for baidu.
  EXPECT_EQ(t.name, L"名1-B");
  // Only the flag is changed, so the texts must follow isReserve of the package itself. The amount
  // due then becomes the balance, 30 - 20 = 10, and the button changes with it.
  p.isReserve = false;  // the same package in the balance period
  t = shop::presale_row_texts(p);
  EXPECT_EQ(t.due, L"￥10.00");
  EXPECT_EQ(t.button, L"支付尾款");
  // A price single precision would turn into 1234567.88.
  ASSERT_TRUE(shop::read_presale_package(
      ParseValue(Package("TRA1", 2, R"(,"salePrice":1234567.89,"originPrice":1234567.89,"deposit":0.01)")),
      PresaleList::kReserve, &p));
  t = shop::presale_row_texts(p);
  // Floats of this size are 0.125 apart, so 1234567.89 would be held as 1234567.875. As 123456789
  // fen the amount is exact. The deduction below works out the same way: the balance is
  // 1234567.88, which leaves 0.01.
  EXPECT_EQ(t.price, L"1234567.89");
  EXPECT_EQ(t.original, L"原价￥1234567.89");
  EXPECT_EQ(t.discount, L"抵扣￥0.01");
  // An origin price below the balance: no deduction rather than a negative one.
  ASSERT_TRUE(shop::read_presale_package(
      ParseValue(Package("TRA1", 3, R"(,"originPrice":5,"salePrice":30,"deposit":20)")), PresaleList::kPaidDeposit, &p));
  t = shop::presale_row_texts(p);
  // The balance is 30 - 20 = 10 and the origin price only 5, so the difference of -5 is shown as
  // 0.00. The amount due is not affected by the origin price.
  EXPECT_EQ(t.discount, L"抵扣￥0.00");
  EXPECT_EQ(t.due, L"￥10.00");
}

TEST_F(ShopRules, IconsVersionsAndSuffixes) {
  EXPECT_EQ(shop::tier_icon("TRA1"), L"preorder/image/vip1.png");
  EXPECT_EQ(shop::tier_icon("TRC3"), L"preorder/image/vip3.png");
  EXPECT_EQ(shop::tier_icon("TRD4"), L"preorder/image/vip4.png");
  // A code that is no tier gets the icon of the fourth tier rather than an empty path.
  EXPECT_EQ(shop::tier_icon("ELSE"), L"preorder/image/vip4.png");
  const std::pair<const char*, const wchar_t*> versions[] = {
      {"V7", L"7系统"}, {"V8", L"8系统"}, {"V10", L"10系统"}, {"V11", L"11系统"},
      {"V12", L"12系统"}, {"V9", L""}, {"v10", L""}, {"", L""}};
  // Codes are matched exactly: the lower-case v10 and the unlisted V9 give an empty text, not a
  // guess made from the digits.
  for (const auto& [code, text] : versions) EXPECT_EQ(shop::version_text(code), text) << code;
  const std::pair<const char*, const wchar_t*> channels[] = {
      {"baidu", L"-B"}, {"intelligent", L"-Z"}, {"huawei", L"-W"}, {"huoshan", L""}, {"", L""}};
  for (const auto& [channel, suffix] : channels) EXPECT_EQ(shop::channel_suffix(channel), suffix) << channel;
  PayInfo p;
  p.vipName = "旗舰型";
  p.buyDay = 30;
  p.deviceVersionCode = "V12";
  EXPECT_EQ(shop::package_text(p), L"旗舰型（30天）12系统");
}

TEST_F(ShopRules, OrderPageFilterAndChoice) {
  // Sets only the fields the filter and the choice look at; the tier packages and custom ones are
  // told apart by the custom flag, not by the code.
  auto make = [](const char* vip, const char* version, const char* channel, bool custom) {
    PayInfo p;
    p.vipCode = vip;
    p.deviceVersionCode = version;
    p.channelCode = channel;
    p.isCustom = custom;
    return p;
  };
  // The numbers beside the entries are their indexes in this list, which is what the expected rows
  // below refer to. Entries 0 and 4 are the same kind on purpose, to test a choice between equal
  // codes.
  const std::vector<PayInfo> packages = {
      make("TRA1", "V10", "baidu", false),       // 0
      make("TRA1", "V12", "baidu", false),       // 1
      make("TRA1", "V10", "intelligent", false), // 2
      make("TRB2", "V10", "baidu", false),       // 3
      make("TRA1", "V10", "baidu", false),       // 4
      make("CUSB", "V10", "baidu", true),        // 5
      make("CUSZ", "V10", "intelligent", true),  // 6
  };
  // Phones already owned, grouped by vipCode. The TRA1 phone is on V12 only, so a renewal for TRA1
  // on V10 finds nothing although packages of that kind are on sale.
  shop::VipTypeMap owned;
  owned["TRA1"].push_back({1, "AC1", "V12", "Android 12", "baidu"});
  owned["CUSZ"].push_back({2, "AC2", "V10", "Android 10", "intelligent"});
  struct Case {
    const char* what;
    shop::PackageFilter filter;
    std::vector<size_t> rows;
  };
  // A filter gives channel, tier code, version and whether this is a renewal. An empty tier code
  // asks for the custom packages of the channel. For the first case, entry 1 drops out by version,
  // entry 2 by channel, entry 3 by code and entry 5 as custom, leaving 0 and 4.
  const Case cases[] = {
      {"tier and version of one channel", {"baidu", "TRA1", "V10", false}, {0, 4}},
      {"other channel", {"intelligent", "TRA1", "V10", false}, {2}},
      {"custom of a channel", {"baidu", "", "", false}, {5}},
      {"custom of the other", {"intelligent", "", "", false}, {6}},
      {"no custom of a channel", {"huawei", "", "", false}, {}},
      {"renewal needs an owned phone of the kind", {"baidu", "TRA1", "V10", true}, {}},
      {"renewal of an owned kind", {"baidu", "TRA1", "V12", true}, {1}},
      {"renewal of a custom kind", {"intelligent", "", "", true}, {6}},
  };
  for (const auto& c : cases) EXPECT_EQ(shop::filter_packages(packages, c.filter, owned), c.rows) << c.what;

  // Two packages of the chosen code: the chosen one stays chosen, wherever it is listed.
  int64_t index = 0;
  std::string code = "TRA1";
  std::vector<size_t> rows = {0, 4};
  // Two kinds of position are in play: the return value is a position in rows, while index is a
  // position in packages. Both index and code are passed as variables because the call may change
  // them.
  EXPECT_EQ(shop::pick_package_row(packages, rows, index, code), 0);
  EXPECT_EQ(index, 0);
  index = 4;
  // Package 4 stands at position 1 of rows {0, 4}. Matching by code alone would return 0 here and
  // silently switch the user to the other TRA1 package.
  EXPECT_EQ(shop::pick_package_row(packages, rows, index, code), 1);
  EXPECT_EQ(index, 4);
  // The chosen package not listed: the last of its code.
  index = 2;
  // Package 2 is not among the rows, so the code decides: packages 0 and 4 are both TRA1, and the
  // later one is taken, moving index from 2 to 4.
  EXPECT_EQ(shop::pick_package_row(packages, rows, index, code), 1);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(code, "TRA1");
  // Nothing matching: row 0 is chosen.
  index = -1;
  code = "TRZZ";
  rows = {3};
  // No row has the code TRZZ, so the first row is taken and both variables are rewritten to match
  // it: index becomes 3 and code becomes TRB2. Leaving code as it was would make the next call
  // search for the old one again.
  EXPECT_EQ(shop::pick_package_row(packages, rows, index, code), 0);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(code, "TRB2");
  // No rows: nothing chosen, the choice kept.
  index = 2;
  // With no rows the result is -1 and index stays at 2, so a filter that is empty for a moment
  // does not lose the choice.
  EXPECT_EQ(shop::pick_package_row(packages, {}, index, code), -1);
  EXPECT_EQ(index, 2);
}

TEST_F(ShopRules, OrderSummaryWithAndWithoutAChoice) {
  std::vector<PayInfo> packages(1);
  packages[0].vipName = "标准型";
  packages[0].buyDay = 30;
  packages[0].deviceVersionCode = "V10";
  packages[0].originFen = 3600;
  packages[0].saleFen = 3000;
  packages[0].depositFen = 2000;
  packages[0].isReserve = false;
  // One index below the list, one just past its single entry and one far beyond. Each must give
  // the prompt to choose and a total of 0 instead of reading outside the list.
  for (int64_t bad : {int64_t(-1), int64_t(1), int64_t(99)}) {
    shop::OrderSummary s = shop::order_summary(packages, bad, 1);
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.packageText, L"点击选择套餐");
    EXPECT_EQ(s.totalFen, 0);
  }
  shop::OrderSummary s = shop::order_summary(packages, 0, 1);
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.packageText, L"标准型（30天）10系统");
  // In the balance period one unit costs 3000 - 2000 = 1000 fen.
  EXPECT_EQ(s.totalFen, 1000);
  packages[0].isReserve = true;
  // In the reserve period the deposit is what is multiplied: 3 units at 2000 fen make 6000.
  EXPECT_EQ(shop::order_summary(packages, 0, 3).totalFen, 6000);
}

TEST_F(ShopRules, RenewPadsByCode) {
  // Four elements give one entry: the code of id 8 is a number and id 9 has none, so neither can
  // serve as a key, and ids 7 and 10 share AC1. The instance id of 9000000000 does not fit 32
  // bits. Id 10 is accepted without the group, instance id and expiry.
  auto pads = shop::read_renew_pads(ParseValue(R"([
      {"id":7,"groupId":2,"instanceId":9000000000,"instanceName":"云机1","instanceCode":"AC1","expireTime":"2026-12-31"},
      {"id":8,"instanceCode":5},
      {"id":9,"instanceName":"无码"},
      {"id":10,"instanceCode":"AC1","instanceName":"云机1b"}])"));
  ASSERT_EQ(pads.size(), 1u);
  EXPECT_EQ(pads["AC1"]->id, 10);  // the later element of the same code wins
  EXPECT_EQ(pads["AC1"]->instanceName, "云机1b");
  EXPECT_TRUE(shop::read_renew_pads(ParseValue("{}")).empty());
}

TEST_F(ShopRules, PaymentResultTexts) {
  struct Case {
    int status;
    bool known;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, true, L"支付成功，交付中..."},
      {1, true, L"支付成功，交付成功！"},
      {2, true, L"支付成功，交付失败！\n请联系客服处理。"},
      {99, true, L"支付成功！"},
      {5, false, L"before"},
      {3, false, L"before"},
      {-1, false, L"before"},
  };
  for (const auto& c : cases) {
    // Starts from a known text in each case, so that an unknown status can be seen to leave the
    // caller's text alone rather than clear it.
    std::wstring text = L"before";
    EXPECT_EQ(shop::delivery_status_text(c.status, &text), c.known) << c.status;
    EXPECT_EQ(text, c.text) << c.status;
  }
}

TEST_F(ShopRules, VoucherStatusTable) {
  struct Case {
    int status;
    const wchar_t* icon;
    const wchar_t* text;
    const wchar_t* color;
  };
  const Case cases[] = {
      {0, L"icon/icon_success.png", L"激活成功", L"green"},
      {1, L"icon/icon_fail.png", L"激活码已过期", L"light_gray"},
      {2, L"icon/icon_fail.png", L"激活码已使用", L"yellow_text"},
      {3, L"icon/icon_fail.png", L"激活码不存在", L"red"},
      {4, L"icon/icon_fail.png", L"设备分配异常", L"red"},
      {5, L"icon/icon_fail.png", L"激活码不匹配", L"red"},
      {6, L"icon/icon_fail.png", L"只能使用一次", L"light_gray"},
      {7, L"icon/icon_fail.png", L"库存紧张,暂时无法新增", L"red"},
      {10, L"icon/icon_fail.png", L"激活超时,请重新激活", L"yellow_text"},
      {11, L"icon/icon_fail.png", L"激活码未购买，请购买后激活", L"red"},
  };
  // The color is compared by name as well as the icon and text, since several failures share one
  // icon and differ only in the rest.
  for (const auto& c : cases) {
    shop::ActivateLook look = shop::activate_look(c.status);
    EXPECT_TRUE(look.known) << c.status;
    EXPECT_EQ(look.icon, c.icon) << c.status;
    EXPECT_EQ(look.text, c.text) << c.status;
    EXPECT_EQ(look.color, c.color) << c.status;
  }
  // 8 and 9 lie in the gap between the known codes 7 and 10. An unknown status still gets the
  // failure icon, so it is never shown as a success, and known tells the caller that there is no
  // text of its own for it.
  for (int other : {8, 9, 12, -1}) {
    shop::ActivateLook look = shop::activate_look(other);
    EXPECT_FALSE(look.known) << other;
    EXPECT_EQ(look.icon, L"icon/icon_fail.png") << other;
  }
}

TEST_F(ShopRules, GroupRenewOfferKeepsThreePackagesInFen) {
  shop::GroupRenewOffer offer;
  // Neither an empty array nor an object is an offer; the data has to be an array with at least
  // one element.
  EXPECT_FALSE(shop::read_group_renew_offer(ParseValue("[]"), &offer));
  EXPECT_FALSE(shop::read_group_renew_offer(ParseValue("{}"), &offer));
  std::string list;
  // Five entries, two more than an offer keeps. Entry i costs i.1, so the third one is 3.1, or 310
  // fen.
  for (int i = 1; i <= 5; ++i)
    list += std::string(i > 1 ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"packageName":"续)" +
            std::to_string(i) + R"(","originPrice":99.9,"salePrice":)" + std::to_string(i) + R"(.1,"avgPrice":0.29})";
  ASSERT_TRUE(shop::read_group_renew_offer(
      ParseValue(R"([{"groupRenewActivityTime":3725,"vipCode":"TRB2","vipName":"高级型","deviceVersionCode":"V10",)"
                 R"("deviceVersionName":"安卓10","packageList":[)" + list + "]}]"),
      &offer));
  EXPECT_EQ(offer.seconds, 3725);
  ASSERT_EQ(offer.packages.size(), 3u);
  EXPECT_EQ(offer.packages[2].id, 3);
  EXPECT_EQ(offer.packages[2].saleFen, 310);
  // The reply gives the tier code once, on the offer, and each package has to carry it for itself.
  EXPECT_EQ(offer.packages[2].vipCode, "TRB2");
  // In double precision 0.29 * 100 comes out just below 29, so cutting off the fraction would give
  // 28 fen and show 0.28. The amount has to be rounded.
  EXPECT_EQ(shop::amount_text(offer.packages[0].avgFen), L"0.29");
  EXPECT_EQ(shop::amount_text(offer.packages[0].originFen), L"99.90");
  // Of the first three entries, one with a price the shop refuses is left out: no row bought at
  // 0.00; the fourth entry does not move up.
  struct Case {
    const char* what;
    const char* price;
  };
  const Case refused[] = {{"negative", R"("salePrice":-10)"},
                          {"absurd", R"("salePrice":1e308)"},
                          {"below a fen", R"("salePrice":0.001)"},
                          {"not a number", R"("salePrice":"NaN")"},
                          {"a word", R"("salePrice":"abc")"},
                          {"origin negative", R"("salePrice":5,"originPrice":-1)"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const std::string bad = std::string(R"({"id":2,"packageName":"坏",)") + c.price + "}";
    const std::string good = R"({"id":1,"packageName":"好","salePrice":9.9})";
    ASSERT_TRUE(shop::read_group_renew_offer(
        ParseValue(R"([{"groupRenewActivityTime":60,"packageList":[)" + good + "," + bad + "," + good + "," + good +
                   "]}]"),
        &offer));
    // The list is good, bad, good, good: the first three are looked at and one is refused, so two
    // remain. The same offer object is read into again and again, so these counts also show that a
    // read replaces the earlier packages and skipped count instead of adding to them.
    ASSERT_EQ(offer.packages.size(), 2u);
    EXPECT_EQ(offer.skipped, 1u);
    for (const auto& p : offer.packages) EXPECT_EQ(p.saleFen, 990);
  }
  // No package list: an offer without rows.
  ASSERT_TRUE(shop::read_group_renew_offer(ParseValue(R"([{"groupRenewActivityTime":5}])"), &offer));
  // The offer still holds two packages from the loop above, so a reply without a list must clear
  // them.
  EXPECT_TRUE(offer.packages.empty());
}

// Each amount of a group-renewal entry in every form a reply may give it. The sale price is what the
// order charges, and the origin price too where the units after the first cost it (promotionType
// 1): without them the entry would be bought for 0.00, so it is left out; otherwise the origin and
// average prices are only shown, and read as 0 fen when missing (shown as none, see below).
TEST_F(ShopRules, GroupRenewAmountsMissingNullOrRefusedLeaveTheEntryOut) {
  struct Case {
    const char* what;
    const char* entry;  // members besides id and packageName
    bool kept;
    int64_t sale, origin, avg;
  };
  // Missing and null mean the same for an amount, but a value that is present and wrong is refused
  // even where the price is only shown, as with the average price of -1. The same missing origin
  // price is kept without promotionType 1 and refused with it.
  const Case cases[] = {
      {"no sale price", R"("originPrice":39.9,"avgPrice":0.99)", false, 0, 0, 0},
      {"a null sale price", R"("salePrice":null,"originPrice":39.9)", false, 0, 0, 0},
      {"a sale price as text", R"("salePrice":"29.9","originPrice":39.9)", true, 2990, 3990, 0},
      {"a sale price of words", R"("salePrice":"abc")", false, 0, 0, 0},
      {"a negative sale price", R"("salePrice":-29.9)", false, 0, 0, 0},
      {"a sale price that is an object", R"("salePrice":{"v":1})", false, 0, 0, 0},
      {"a sale price that is a bool", R"("salePrice":true)", false, 0, 0, 0},
      {"a valid entry", R"("salePrice":29.9,"originPrice":39.9,"avgPrice":0.99)", true, 2990, 3990, 99},
      {"a sale price of 0 given", R"("salePrice":0)", true, 0, 0, 0},
      {"no origin price", R"("salePrice":29.9,"avgPrice":0.99)", true, 2990, 0, 99},
      {"a null average price", R"("salePrice":29.9,"avgPrice":null)", true, 2990, 0, 0},
      {"a negative average price", R"("salePrice":29.9,"avgPrice":-1)", false, 0, 0, 0},
      {"first unit off, no origin price", R"("salePrice":29.9,"promotionType":1)", false, 0, 0, 0},
      {"first unit off, a null origin price", R"("salePrice":29.9,"promotionType":1,"originPrice":null)", false, 0,
       0, 0},
      {"first unit off with an origin price", R"("salePrice":29.9,"promotionType":1,"originPrice":"39.9")", true,
       2990, 3990, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string good = R"({"id":1,"packageName":"好","salePrice":9.9})";
    const std::string entry = std::string(R"({"id":2,"packageName":"测",)") + c.entry + "}";
    shop::GroupRenewOffer offer;
    ASSERT_TRUE(shop::read_group_renew_offer(
        ParseValue(R"([{"groupRenewActivityTime":60,"packageList":[)" + good + "," + entry + "," + good + "]}]"),
        &offer));
    // The tested entry stands between two good ones, so the ids show both that it was left out and
    // that the entries around it stayed in order.
    EXPECT_EQ(Ids(offer.packages), c.kept ? (std::vector<int64_t>{1, 2, 1}) : (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(offer.skipped, c.kept ? 0u : 1u);
    // The tested entry is at index 1 only when all three were kept; otherwise that place holds
    // another entry or nothing.
    if (!c.kept || offer.packages.size() != 3) continue;
    EXPECT_EQ(offer.packages[1].saleFen, c.sale);
    EXPECT_EQ(offer.packages[1].originFen, c.origin);
    EXPECT_EQ(offer.packages[1].avgFen, c.avg);
  }
}

// A price that is only shown, never charged, that the reply leaves out or sends as null: a pre-sale
// package's origin price (its row's 原价 and 抵扣, worked from it, and the order page's 原价), and a
// group-renewal entry's origin and average prices. Such a price is shown as none, never as 0.00;
// one given as 0 is shown as 0.00. The package is offered all the same.
TEST_F(ShopRules, PricesOnlyShownThatAreMissingOrNullShowNoAmount) {
  struct Case {
    bool presale;            // a pre-sale package (36 / 30 / 20), else a group-renewal entry
    const char* key;
    const char* value;       // nullptr: the member is left out
    std::wstring shown;      // the text of the price ("" none)
    std::wstring discount;   // a pre-sale row's deduction
  };
  // A missing price and one given as 0 both read as 0 fen, yet the expected texts differ, so the
  // text cannot be decided from the fen amount alone. Group-renewal rows leave out the last
  // member, which is not compared for them.
  const Case cases[] = {
      {true, "originPrice", nullptr, L"", L""},
      {true, "originPrice", "null", L"", L""},
      {true, "originPrice", "0", L"原价￥0.00", L"抵扣￥0.00"},
      {true, "originPrice", "\"36\"", L"原价￥36.00", L"抵扣￥26.00"},
      {false, "originPrice", nullptr, L""},
      {false, "originPrice", "null", L""},
      {false, "originPrice", "0", L"0.00"},
      {false, "avgPrice", nullptr, L""},
      {false, "avgPrice", "null", L""},
      {false, "avgPrice", "0", L"0.00"},
      {false, "avgPrice", "0.99", L"0.99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.presale ? "pre-sale " : "group renewal ") + c.key + " = " +
                 (c.value ? c.value : "(left out)"));
    Json::Value element = ParseValue(
        c.presale ? Package("TRA1", 7) : R"({"id":7,"packageName":"测","salePrice":29.9,"originPrice":39.9,"avgPrice":1.5})");
    if (c.value)
      element[c.key] = ParseValue(std::string("[") + c.value + "]")[0];
    else
      element.removeMember(c.key);
    if (c.presale) {
      PayInfo p;
      ASSERT_TRUE(shop::read_presale_package(element, PresaleList::kReserve, &p));
      const shop::PresaleRowTexts t = shop::presale_row_texts(p);
      EXPECT_EQ(t.original, c.shown);
      EXPECT_EQ(t.discount, c.discount);
      // The price and the deposit due do not depend on the origin price and must stay the same
      // whether or not it is there.
      EXPECT_EQ(t.price, L"30.00");
      EXPECT_EQ(t.due, L"￥20.00");
      const shop::OrderSummary s = shop::order_summary({p}, 0, 2);
      EXPECT_EQ(s.original, c.shown);
      // Two units at a deposit of 2000 fen; a missing origin price does not change what is
      // charged.
      EXPECT_EQ(s.totalFen, 4000);
      continue;
    }
    Json::Value data = ParseValue(R"([{"groupRenewActivityTime":60,"packageList":[]}])");
    data[0]["packageList"].append(element);
    shop::GroupRenewOffer offer;
    ASSERT_TRUE(shop::read_group_renew_offer(data, &offer));
    ASSERT_EQ(offer.packages.size(), 1u);
    const shop::GroupRenewRowTexts t = shop::group_renew_row_texts(offer.packages[0]);
    EXPECT_EQ(t.price, L"29.90");
    EXPECT_EQ(std::string(c.key) == "originPrice" ? t.origin : t.avg, c.shown);
    // The price that was not touched must keep its text, 39.90 or 1.50, which shows that one
    // missing price does not hide the other.
    EXPECT_EQ(std::string(c.key) == "originPrice" ? t.avg : t.origin, std::string(c.key) == "originPrice" ? L"1.50" : L"39.90");
  }
  // Without a package chosen the order page reads its zeros.
  EXPECT_EQ(shop::order_summary({}, 0, 1).original, L"原价￥0.00");
}

TEST(ShopCountdown, ClockTexts) {
  struct Case {
    int seconds;
    const wchar_t* plain;
    const wchar_t* spaced;
  };
  // 3661 is 3600 + 60 + 1. Hours are not wrapped into days, so 90000 seconds read 25:00:00, and a
  // negative count is shown as zero.
  const Case cases[] = {
      {3661, L"01:01:01", L"01  :  01  :  01"}, {3725, L"01:02:05", L"01  :  02  :  05"},
      {90000, L"25:00:00", L"25  :  00  :  00"}, {59, L"00:00:59", L"00  :  00  :  59"},
      {0, L"00:00:00", L"00  :  00  :  00"},     {-5, L"00:00:00", L"00  :  00  :  00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shop::clock_text(c.seconds), c.plain) << c.seconds;
    EXPECT_EQ(shop::clock_text_spaced(c.seconds), c.spaced) << c.seconds;
  }
}

TEST(ShopCountdown, StepsFollowTheDeadline) {
  using namespace std::chrono;
  // A made-up point in time, with later times worked out from it, so the steps are checked without
  // sleeping or reading the real clock.
  const auto t0 = steady_clock::time_point() + hours(1);
  struct Case {
    int start;
    std::vector<int> ticksMs;  // since the start
    std::vector<int> shown;
  };
  // In the second case the time left is 3660.01, 3658.97 and 3655.99 seconds, shown as 3660, 3659
  // and 3656. Always rounding down would give 3658 at the second tick, and always rounding up 3661
  // at the first. The last two cases show that the count goes on below zero; it is the clock text
  // that stops at zero.
  const Case cases[] = {
      {3661, {1000, 2000}, {3660, 3659}},
      {3661, {990, 2030, 5010}, {3660, 3659, 3656}},  // a little early, late, three seconds late
      {1, {1000}, {0}},
      {0, {1000}, {-1}},
      {-5, {1000}, {-6}},
  };
  for (const auto& c : cases) {
    shop::Countdown cd;
    cd.set(c.start, t0);
    EXPECT_EQ(cd.remaining(), c.start);
    for (size_t i = 0; i < c.ticksMs.size(); ++i)
      EXPECT_EQ(cd.step(t0 + milliseconds(c.ticksMs[i])), c.shown[i]) << c.start << " tick " << i;
  }
  // Two starts: the second value wins, the count goes on from it once a second.
  shop::Countdown cd;
  cd.set(100, t0);
  EXPECT_EQ(cd.step(t0 + seconds(1)), 99);
  // The new start replaces the old deadline and its phase. At 2 s only 0.8 s have passed since
  // this start, leaving 49.2, shown as 49; at 3 s 48.2 are left, shown as 48.
  cd.set(50, t0 + milliseconds(1200));
  EXPECT_EQ(cd.step(t0 + seconds(2)), 49);
  EXPECT_EQ(cd.step(t0 + seconds(3)), 48);
}

TEST(ShopPlaces, PopUpsBesideTheMainWindowsMiddle) {
  // This window is 1000 wide with its middle at x = 600, so both pop-ups begin 160 to the right of
  // it. The entry pop-up sits 30 above the window's top edge of 200, the countdown level with it.
  const ui::UiRect main(100, 200, 1100, 900);
  const ui::UiRect entry = shop::entry_popup_rect(main);
  EXPECT_EQ(entry.left, 760);
  EXPECT_EQ(entry.top, 170);
  EXPECT_EQ(entry.GetWidth(), 78);
  EXPECT_EQ(entry.GetHeight(), 80);
  const ui::UiRect count = shop::countdown_rect(main);
  EXPECT_EQ(count.left, 760);
  EXPECT_EQ(count.top, 200);
  EXPECT_EQ(count.GetWidth(), 80);
  EXPECT_EQ(count.GetHeight(), 94);
}

TEST(ShopAddresses, OnlyHttpsReachesTheOpener) {
  const std::pair<const char*, bool> cases[] = {
      {"https://promo.example.test/a?b=1", true},
      {"HTTPS://promo.example.test", true},
      {"http://promo.example.test", false},
      {"file:///etc/passwd", false},
      {"/home/user/Documents", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https://a b", false},
      {"https://a\nb", false},
      {"javascript:alert(1)", false},
      {"", false},
      {" https://promo.example.test", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(shop::is_https_address(url), ok) << url;
}

}  // namespace
