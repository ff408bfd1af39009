// The client-API face's shop routes: orders that become paid, redemption codes valid once,
// activation results, promotion settings, the batch change and the reply shapes.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>

#include "sim/app_face.h"
#include "sim/http_server.h"

namespace {

class SimAppShop : public ::testing::Test {
 protected:
  void SetUp() override {
    face_.Attach(server_);
    ASSERT_TRUE(server_.Start());
    face_.SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 4567));
    client_ = std::make_unique<httplib::Client>(server_.BaseUrl());
  }
  Json::Value Call(const std::string& method, const std::string& path, const std::string& body = "{}") {
    httplib::Headers h{{"appVersion", "1.0.46"}, {"appSource", "pc"}, {"channelCode", "ombrel"}, {"appDeviceId", "d"}};
    httplib::Headers g = h;
    g.emplace("Content-Type", "application/json");
    auto res = method == "GET" ? client_->Get(path, g) : client_->Post(path, h, body, "application/json");
    Json::Value out;
    if (res) Json::Reader().parse(res->body, out);
    return out;
  }
  sim::HttpServer server_{{}};
  sim::AppFace face_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(SimAppShop, OrdersBecomePaid) {
  face_.Shop().PayAfterPolls(2);
  auto created = Call("POST", "/api/app/order/create", R"({"payType":6,"buyCount":3,"packageId":31})");
  ASSERT_EQ(created["code"].asInt(), 200);
  const std::string no = created["data"]["orderNo"].asString();
  EXPECT_EQ(no, face_.Shop().LastOrderNo());
  EXPECT_EQ(created["data"]["payType"].asInt(), 6);
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + no)["data"]["orderStatus"].asString(), "0");
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + no)["data"]["orderStatus"].asString(), "1");
  EXPECT_EQ(face_.Shop().OrderPolls(no), 2u);
  EXPECT_EQ(Call("GET", "/api/app/order/info/SIMORD999")["code"].asInt(), 500);
  face_.Shop().PayAfterPolls(0);
  auto second = Call("POST", "/api/app/order/setMenuReserveCreateOrder",
                     R"({"orderSource":6,"count":1,"reserveType":1,"orderNo":"","packageId":9101,"totalAmount":5.00})")
                    ["data"]["orderNo"].asString();
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + second)["data"]["orderStatus"].asString(), "0");
  face_.Shop().PayOrder(second);
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + second)["data"]["orderStatus"].asString(), "1");
  auto rows = Call("POST", "/api/app/order/list", R"({"pageNum":1,"pageSize":10})")["data"]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["orderNo"].asString(), second);  // newest first
  EXPECT_EQ(rows[1]["buyCount"].asInt(), 3);
}

TEST_F(SimAppShop, PresaleListsOfferAndOrderChecks) {
  auto reserve = Call("GET", "/api/app/reserve/getAllReserveSetMenu")["data"];
  EXPECT_TRUE(reserve["isCanReserve"].asBool());
  EXPECT_EQ(reserve["appProductVipPackageList"].size(), 6u);
  face_.Shop().Presale().SetCanReserve(false);
  EXPECT_FALSE(Call("GET", "/api/app/reserve/getAllReserveSetMenu")["data"]["isCanReserve"].asBool());
  auto paid = Call("GET", "/api/app/reserve/getUserPaidDepositSetMenu")["data"]["appProductVipPackageList"];
  ASSERT_EQ(paid.size(), 2u);
  EXPECT_EQ(paid[0]["orderNo"].asString(), "DEP-77001");
  // No offer, then one of five packages.
  EXPECT_EQ(Call("POST", "/api/app/vip/package/versionList", "{}")["data"].size(), 0u);
  face_.Shop().Presale().SetGroupRenewOffer(3725);
  auto offer = Call("POST", "/api/app/vip/package/versionList", "{}")["data"];
  ASSERT_EQ(offer.size(), 1u);
  EXPECT_EQ(offer[0]["groupRenewActivityTime"].asInt(), 3725);
  EXPECT_EQ(offer[0]["packageList"].size(), 5u);
  EXPECT_EQ(Call("POST", "/api/app/report/page", "{}")["code"].asInt(), 200);
  // Orders: the total to the fen for the package and count, the balance with its deposit's order.
  struct Case {
    const char* body;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"orderSource":6,"count":2,"reserveType":1,"packageId":9101,"totalAmount":10.00})", true},
      {R"({"orderSource":6,"count":2,"reserveType":1,"packageId":9101,"totalAmount":9.99})", false},
      {R"({"orderSource":6,"count":1,"reserveType":2,"packageId":9101,"totalAmount":5})", false},
      {R"({"orderSource":7,"count":3,"reserveType":2,"packageId":9101,"orderNo":"DEP-77001","totalAmount":32.70})", true},
      {R"({"orderSource":7,"count":3,"reserveType":2,"packageId":9101,"orderNo":"DEP-77002","totalAmount":32.70})", false},
      {R"({"orderSource":7,"count":1,"reserveType":2,"packageId":9101,"totalAmount":10.90})", false},
      {R"({"orderSource":7,"count":1,"reserveType":2,"packageId":9999,"orderNo":"DEP-77001","totalAmount":10.90})", false},
      {R"({"orderSource":0,"count":1,"packageId":9101,"totalAmount":15.90})", false},
      {R"([1,2])", false},
  };
  for (const auto& c : cases) {
    auto reply = Call("POST", "/api/app/order/setMenuReserveCreateOrder", c.body);
    EXPECT_EQ(reply["code"].asInt() == 200, c.accepted) << c.body;
  }
}

TEST_F(SimAppShop, RedemptionActivationAndSettings) {
  face_.Shop().SetRedemptionCodes({"A&B"});
  EXPECT_TRUE(Call("GET", "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B")["data"].asBool());
  EXPECT_FALSE(Call("GET", "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B")["data"].asBool());
  EXPECT_EQ(face_.Shop().RedemptionAsked(), (std::vector<std::string>{"A&B", "A&B"}));
  auto r = Call("POST", "/api/app/activation/use/extend", R"({"activationCodes":["C1","BAD2"],"skuId":7})");
  EXPECT_EQ(r["data"]["successNum"].asInt(), 1);
  EXPECT_EQ(r["data"]["failNum"].asInt(), 1);
  EXPECT_EQ(r["data"]["useActivationCodes"][1]["activateStatus"].asInt(), 2);
  EXPECT_EQ(Call("POST", "/api/app/activation/add/activationVerifySku")["data"].size(), 1u);
  face_.Shop().SetSysConfig("double_eleven", "0");
  EXPECT_EQ(Call("GET", "/api/common/getSysConfigByConfigKey?configKey=double_eleven")["data"].asString(), "0");
  EXPECT_EQ(Call("GET", "/api/common/getSysConfigByConfigKey?configKey=other")["data"].asString(), "1");
}

TEST_F(SimAppShop, BatchChangeOkOrFailed) {
  auto phones = face_.Phones();
  face_.Shop().SetChangeFailures({phones[1].id});
  auto r = Call("POST", "/api/app/instance/user/batchChange",
                "[" + std::to_string(phones[0].id) + "," + std::to_string(phones[1].id) + ",12345]");
  ASSERT_EQ(r["data"]["successList"].size(), 1u);
  ASSERT_EQ(r["data"]["errorList"].size(), 2u);
  EXPECT_EQ(r["data"]["successList"][0]["instanceId"].asString(), phones[0].instanceId);
  EXPECT_EQ(r["data"]["errorList"][1]["msg"].asString(), "云手机不存在");
  face_.Shop().SetChangeFailures({}, true);
  r = Call("POST", "/api/app/instance/user/batchChange", "[" + std::to_string(phones[0].id) + "]");
  EXPECT_EQ(r["data"]["successList"].size(), 0u);
}

TEST_F(SimAppShop, ReplyShapes) {
  face_.Shop().SetShape(sim::AppShop::Shape::kKeysMissing);
  auto r = Call("POST", "/api/app/vip/v2/pc/package/versionList");
  ASSERT_TRUE(r["data"].isArray());
  EXPECT_TRUE(r["data"][0].isObject());
  EXPECT_EQ(r["data"][0].size(), 0u);
  face_.Shop().SetShape(sim::AppShop::Shape::kWrongKinds);
  r = Call("POST", "/api/app/order/create");
  EXPECT_TRUE(r["data"]["orderNo"].isArray());
  EXPECT_TRUE(r["data"]["payType"].isObject());
}

}  // namespace
