// The shop's catalogue as the tests' stand-in service serves it, and the shop's state between
// cases: families out of rank order, vendors out of their fixed order, one package with tiers.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "core/static_tables.h"
#include "main_test_env.h"
#include "sim/app_face.h"

namespace shop_fixture {

// A vendor with one system version (sale status 0) and its packages.
inline std::string Vendor(const char* supplier, const char* alias, const char* version, const std::string& packages) {
  return std::string(R"({"supplier":")") + supplier + R"(","alias":")" + alias +
         R"(","systemVersion":[{"deviceVersionCode":")" + version + R"(","deviceVersionName":"安卓)" + version +
         R"(","saleStatus":"0","packageList":[)" + packages + "]}]}";
}

// type: 1 for buying, 2 for renewing.
inline std::string Package(int id, const char* name, double sale, const char* tiers = "", int promotion = 0,
                           int type = 1) {
  char text[512];
  snprintf(text, sizeof text,
           R"({"id":%d,"packageType":%d,"packageName":"%s","originPrice":%.2f,"salePrice":%.2f,"avgPrice":1.5,)"
           R"("promotionType":%d,"promotionName":"","promotionDescription":"","minCount":1,"batchPackageList":[%s]})",
           id, type, name, sale + 10, sale, promotion, tiers);
  return text;
}

// Families out of rank order, vendors out of their order; "VIPB" has one package with tiers
// (221: 1-5 at 9, 222: 5-20 at 8, 223: 20-100 at 7), "VIPA" one of 5.90.
inline std::string Catalogue() {
  const std::string simple = Package(11, "天卡", 5.9);
  return "[" + std::string(R"({"vipCode":"VIPX","vipName":"特别型","productVersionVos":[)") +
         Vendor("baidu", "B", "10", Package(91, "特别卡", 50)) + "]}," +
         R"({"vipCode":"VIPB","vipName":"标准型","productVersionVos":[)" +
         Vendor("zeta", "Z", "12", Package(41, "其他卡", 9)) + "," + Vendor("huawei", "H", "12", Package(31, "华卡", 8)) +
         "," +
         Vendor("baidu", "B", "10",
                Package(21, "月卡", 30) + "," +
                    Package(22, "阶梯卡", 10,
                            R"({"id":221,"minCount":1,"maxCount":5,"salePrice":9},)"
                            R"({"id":222,"minCount":5,"maxCount":20,"salePrice":8},)"
                            R"({"id":223,"minCount":20,"maxCount":100,"salePrice":7})")) +
         "," + Vendor("intelligent", "I", "11", simple) + "]}," +
         R"({"vipCode":"VIPA","vipName":"入门型","productVersionVos":[)" + Vendor("baidu", "B", "10", simple) + "]}]";
}

// The shop's state between cases: an empty store, default settings, the tier names and codes, the
// catalogue above, orders paid only when the test says so, the full-reduction promotion off.
inline void Reset(sim::AppFace& face) {
  main_test::ClearStore();
  set_user_settings(UserSettings{});
  set_vip_tier_names({L"入门型", L"标准型", L"高级型", L"旗舰型"});
  set_device_tier_codes({"VIPA", "VIPB", "VIPC", "VIPD"});
  face.Shop().SetCatalogue(Catalogue());
  face.Shop().PayAfterPolls(0);
  face.Shop().SetSysConfig("full.reduction.activity", "1");
  MainForm::fullReductionFlag = false;
}

// Another window's pre-sale balance order of 3 x (100 - 20): package 21 with its paid deposit's
// order "RES-9", source 7, the balance kind of pay, no phone to renew. The order points into
// this object: keep it alive until the message is answered.
struct PreSaleBalanceOrder {
  PayInfo pkg;
  std::vector<int64_t> none;
  ORDER_INFO info;
  PreSaleBalanceOrder() {
    pkg.id = 21;
    pkg.salePrice = 100;
    pkg.saleFen = 10000;
    pkg.depositFen = 2000;
    pkg.reserveType = 2;
    pkg.reserveOrderNo = "RES-9";
    info.orderSource = 7;
    info.count = 3;
    info.payKind = 3;
    info.payInfo = &pkg;
    info.renewIds = &none;
  }
  PreSaleBalanceOrder(const PreSaleBalanceOrder&) = delete;
  PreSaleBalanceOrder& operator=(const PreSaleBalanceOrder&) = delete;
};

}  // namespace shop_fixture
