// Amounts in fen: what the service's yuan read as, how they are shown, and the pre-sale totals a
// package gives an order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/data_records.h"
#include "core/json_fields.h"
#include "core/money.h"

namespace {

Json::Value ParseValue(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(json_fields::Parse(text, v)) << text;
  return v;
}

TEST(Money, YuanReadAsRoundedFen) {
  struct Case {
    const char* json;
    bool ok;
    int64_t fen;
  };
  const Case cases[] = {
      {"36", true, 3600},
      {"20.5", true, 2050},
      {"0.1", true, 10},
      {"0.29", true, 29},  // 28.999999999999996 x 100 in binary
      {"1234567.89", true, 123456789},
      {"16777217.01", true, 1677721701},  // beyond single precision's whole numbers
      {"0.005", true, 1},
      {"0", true, 0},
      {"null", true, 0},  // a missing number reads as 0
      {"\"30.50\"", true, 3050},
      {"-0.01", false, 0},
      {"-20", false, 0},
      {"100000000.01", false, 0},  // above a hundred million yuan
      {"1e300", false, 0},
      {"true", false, 0},
      {"\"\"", false, 0},
      {"\"30元\"", false, 0},
      {"[30]", false, 0},
      {"{}", false, 0},
  };
  for (const auto& c : cases) {
    Json::Value doc = ParseValue(std::string("{\"v\":") + c.json + "}");
    int64_t fen = -7;
    EXPECT_EQ(yuan_to_fen(doc["v"], &fen), c.ok) << c.json;
    if (c.ok) { EXPECT_EQ(fen, c.fen) << c.json; }
  }
  int64_t fen = 0;
  EXPECT_FALSE(yuan_to_fen(std::numeric_limits<double>::quiet_NaN(), &fen));
  EXPECT_FALSE(yuan_to_fen(std::numeric_limits<double>::infinity(), &fen));
  EXPECT_TRUE(yuan_to_fen(100000000.0, &fen));
  EXPECT_EQ(fen, kMaxFen);
}

TEST(Money, ThirdDecimalRoundsHalfUpFromTheDigitsSent) {
  // Each of these is stored a hair below its decimal text (0.145 is 0.14499999...), so yuan x 100
  // rounded from the binary value gives one fen less.
  struct Case {
    const char* json;
    int64_t fen;
  };
  const Case cases[] = {
      {"0.125", 13}, {"0.145", 15}, {"1.005", 101}, {"2.675", 268}, {"8.345", 835},
      {"\"0.145\"", 15}, {"0.144", 14}, {"0.1449", 14}, {"1234.565", 123457}, {"5.6", 560},
  };
  for (const auto& c : cases) {
    Json::Value doc = ParseValue(std::string("{\"v\":") + c.json + "}");
    int64_t fen = -7;
    ASSERT_TRUE(yuan_to_fen(doc["v"], &fen)) << c.json;
    EXPECT_EQ(fen, c.fen) << c.json;
  }
  int64_t fen = 0;
  ASSERT_TRUE(yuan_to_fen(0.145, &fen));
  EXPECT_EQ(fen, 15);
  ASSERT_TRUE(yuan_to_fen(1e-7, &fen));
  EXPECT_EQ(fen, 0);
}

TEST(Money, PricesTheShopRefuses) {
  struct Case {
    const char* json;
    bool ok;
    int64_t fen;
  };
  const Case cases[] = {
      {"5.6", true, 560},   {"0", true, 0},        {"null", true, 0},   {"0.005", true, 1},
      {"0.001", false, 0},  {"0.004", false, 0},   {"\"0.001\"", false, 0},
      {"-10", false, 0},    {"1e308", false, 0},   {"\"NaN\"", false, 0}, {"\"Infinity\"", false, 0},
      {"100000000.01", false, 0},
  };
  for (const auto& c : cases) {
    Json::Value doc = ParseValue(std::string("{\"v\":") + c.json + "}");
    int64_t fen = -7;
    EXPECT_EQ(price_fen(doc["v"], &fen), c.ok) << c.json;
    if (c.ok) { EXPECT_EQ(fen, c.fen) << c.json; }
  }
  int64_t fen = 0;
  EXPECT_FALSE(price_fen(Json::Value(std::numeric_limits<double>::quiet_NaN()), &fen));
  EXPECT_FALSE(price_fen(Json::Value(-std::numeric_limits<double>::infinity()), &fen));
}

TEST(Money, TwoDecimalsExactly) {
  struct Case {
    int64_t fen;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0, L"0.00"},           {5, L"0.05"},         {10, L"0.10"},          {2600, L"26.00"},
      {123456789, L"1234567.89"}, {-1000, L"-10.00"}, {-5, L"-0.05"},
      {std::numeric_limits<int64_t>::min(), L"-92233720368547758.08"},
  };
  for (const auto& c : cases) EXPECT_EQ(fen_text(c.fen), c.text) << c.fen;
  // Single precision would show the same price as 1234567.88.
  EXPECT_NE(fen_text(123456789), L"1234567.88");
  EXPECT_DOUBLE_EQ(fen_to_yuan(24000), 240.0);
}

TEST(Money, PresaleTotalsPerSource) {
  PayInfo p;
  p.saleFen = 10000;
  p.depositFen = 2000;
  EXPECT_EQ(p.presaleOrderFen(6, 3), 6000);   // three deposits
  EXPECT_EQ(p.presaleOrderFen(7, 3), 24000);  // 3 x (100 - 20)
  EXPECT_EQ(p.presaleOrderFen(0, 3), 0);
  p.isReserve = true;
  EXPECT_EQ(p.presaleDueFen(), 2000);
  p.isReserve = false;
  EXPECT_EQ(p.presaleDueFen(), 8000);
  // Sums of many small amounts stay exact in fen (0.1 yuan ten times is one yuan, not 0.99...).
  p.saleFen = 10;
  p.depositFen = 0;
  EXPECT_EQ(p.presaleOrderFen(7, 10), 100);
}

TEST(Money, CatalogueFillsFenBesideTheDoubles) {
  VIPInfo info;
  read_vip_info(info, ParseValue(R"({"vipCode":"VIPA","productVersionVos":[{"supplier":"baidu","systemVersion":[
      {"deviceVersionCode":"V10","packageList":[{"id":1,"originPrice":99.9,"salePrice":0.29,"avgPrice":0.145,
       "batchPackageList":[{"id":11,"minCount":1,"maxCount":5,"salePrice":5.6}]}]}]}]})"));
  ASSERT_EQ(info.productVersions.size(), 1u);
  ASSERT_EQ(info.productVersions[0].systemVersions[0].packages.size(), 1u);
  const PayInfo& p = info.productVersions[0].systemVersions[0].packages[0];
  EXPECT_EQ(p.originFen, 9990);
  EXPECT_EQ(p.saleFen, 29);
  EXPECT_EQ(p.avgFen, 15);
  ASSERT_EQ(p.batchPackageList.size(), 1u);
  EXPECT_EQ(p.batchPackageList[0].saleFen, 560);
}

// A package with any price the shop refuses (its own three or a tier's) is left out of the
// catalogue; the others of the same version stay.
TEST(Money, CataloguePackagesWithAbsurdPricesAreLeftOut) {
  struct Case {
    const char* what;
    const char* fields;
  };
  const Case cases[] = {
      {"negative sale price", R"("originPrice":20,"salePrice":-10,"avgPrice":1)"},
      {"sale price 1e308", R"("originPrice":20,"salePrice":1e308,"avgPrice":1)"},
      {"sale price below a fen", R"("originPrice":20,"salePrice":0.001,"avgPrice":1)"},
      {"sale price as NaN text", R"("originPrice":20,"salePrice":"NaN","avgPrice":1)"},
      {"origin price Infinity text", R"("originPrice":"Infinity","salePrice":10,"avgPrice":1)"},
      {"negative price a day", R"("originPrice":20,"salePrice":10,"avgPrice":-1)"},
      {"a tier's price negative",
       R"("originPrice":20,"salePrice":10,"avgPrice":1,"batchPackageList":[{"id":5,"minCount":1,"salePrice":-3}])"},
      // A price the order is charged by that the service did not give at all.
      {"no sale price", R"("originPrice":20,"avgPrice":1)"},
      {"a sale price of null", R"("originPrice":20,"salePrice":null,"avgPrice":1)"},
      {"a tier without its price",
       R"("originPrice":20,"salePrice":10,"avgPrice":1,"batchPackageList":[{"id":5,"minCount":1,"maxCount":9}])"},
      {"first unit off, no origin price", R"("salePrice":10,"avgPrice":1,"promotionType":1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VIPInfo info;
    read_vip_info(info, ParseValue(std::string(R"({"vipCode":"VIPA","productVersionVos":[{"supplier":"baidu",)"
                                               R"("systemVersion":[{"deviceVersionCode":"V10","packageList":[)"
                                               R"({"id":1,)") +
                                   c.fields + R"(},{"id":2,"originPrice":20,"salePrice":10,"avgPrice":1}]}]}]})"));
    ASSERT_EQ(info.productVersions.size(), 1u);
    const auto& packages = info.productVersions[0].systemVersions[0].packages;
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].id, 2);
  }
  // Kept: a price of 0 the service did give, and an origin price that no order is charged by.
  VIPInfo info;
  read_vip_info(info, ParseValue(R"({"vipCode":"VIPA","productVersionVos":[{"supplier":"baidu","systemVersion":[)"
                                 R"({"deviceVersionCode":"V10","packageList":[{"id":1,"salePrice":0},)"
                                 R"({"id":2,"salePrice":10,"promotionType":2}]}]}]})"));
  const auto& packages = info.productVersions[0].systemVersions[0].packages;
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].saleFen, 0);
  EXPECT_EQ(packages[1].saleFen, 1000);
}

}  // namespace
