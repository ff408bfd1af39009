// The client-API face's shop routes: orders that become paid, redemption codes valid once,
// activation results, promotion settings, the batch change and the reply shapes.
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>

#include "sim/app_face.h"
#include "sim/http_server.h"

namespace {

// Exercises the simulated shop over HTTP: a test sets up the shop's state through the face, calls
// a route as the client would, then checks the JSON reply or what the shop recorded, such as
// polls, refused orders and codes asked for. State builds up within a test, since orders stay
// listed, codes get used up and settings hold until changed, so the order of the calls matters.
// Each test starts with its own server, face and client.
class SimAppShop : public ::testing::Test {
 protected:
  void SetUp() override {
    face_.Attach(server_);
    ASSERT_TRUE(server_.Start());
    face_.SetPhones(sim::AppFace::MakePhones(3, "127.0.0.1", 4567));
    client_ = std::make_unique<httplib::Client>(server_.BaseUrl());
  }
  // Any method other than "GET" is sent as a POST, and a GET ignores the body. Content-Type goes
  // into a separate header set for GET, because the POST call takes it as an argument. A failed
  // request returns a null value, whose "code" reads as 0.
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
  // The poll that reaches the count already reports the payment: with 2, the first info request
  // answers WAIT_PAY and the second SUCCESS.
  face_.Shop().PayAfterPolls(2);
  auto created = Call("POST", "/api/app/order/create", R"({"payType":6,"buyCount":3,"packageId":31})");
  ASSERT_EQ(created["code"].asInt(), 200);
  const std::string no = created["data"]["orderNo"].asString();
  EXPECT_EQ(no, face_.Shop().LastOrderNo());
  EXPECT_EQ(created["data"]["payType"].asInt(), 6);
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + no)["data"]["orderStatus"].asString(), "WAIT_PAY");
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + no)["data"]["orderStatus"].asString(), "SUCCESS");
  EXPECT_EQ(face_.Shop().OrderPolls(no), 2u);
  EXPECT_EQ(Call("GET", "/api/app/order/info/SIMORD999")["code"].asInt(), 500);
  // Zero does not mean paid at once: the next order still answers WAIT_PAY when polled, and
  // becomes SUCCESS after PayOrder.
  face_.Shop().PayAfterPolls(0);
  auto second = Call("POST", "/api/app/order/setMenuReserveCreateOrder",
                     R"({"orderSource":6,"count":1,"reserveType":1,"orderNo":"","packageId":9101,"totalAmount":5.00})")
                    ["data"]["orderNo"].asString();
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + second)["data"]["orderStatus"].asString(), "WAIT_PAY");
  face_.Shop().PayOrder(second);
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + second)["data"]["orderStatus"].asString(), "SUCCESS");
  // A state set by hand overrides the earlier one, even on an order that is already paid.
  face_.Shop().SetOrderState(second, "CLOSED");
  EXPECT_EQ(Call("GET", "/api/app/order/info/" + second)["data"]["orderStatus"].asString(), "CLOSED");
  // Orders from both creating routes land in the same list, so the plain order and the pre-sale
  // one make two rows.
  auto rows = Call("POST", "/api/app/order/list", R"({"pageNum":1,"pageSize":10})")["data"]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["orderNo"].asString(), second);  // newest first
  EXPECT_EQ(rows[1]["buyCount"].asInt(), 3);
}

TEST_F(SimAppShop, PresaleListsOfferAndOrderChecks) {
  auto reserve = Call("GET", "/api/app/reserve/getAllReserveSetMenu")["data"];
  EXPECT_TRUE(reserve["isCanReserve"].asBool());
  EXPECT_EQ(reserve["appProductVipPackageList"].size(), 6u);
  // The offer can be closed at run time, and the next request for the same route already shows it.
  face_.Shop().Presale().SetCanReserve(false);
  EXPECT_FALSE(Call("GET", "/api/app/reserve/getAllReserveSetMenu")["data"]["isCanReserve"].asBool());
  auto paid = Call("GET", "/api/app/reserve/getUserPaidDepositSetMenu")["data"]["appProductVipPackageList"];
  ASSERT_EQ(paid.size(), 2u);
  EXPECT_EQ(paid[0]["orderNo"].asString(), "DEP-77001");
  // No offer, then one of five packages.
  EXPECT_EQ(Call("POST", "/api/app/vip/package/versionList", "{}")["data"].size(), 0u);
  // The offer's time is returned as the same number that is set here, 3725.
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
  // Package 9101 takes a deposit of 5.00 and a balance of 10.90 per unit. Two deposits cost 10.00,
  // so 9.99 is refused for one fen. Three balances cost 32.70 and pass with DEP-77001, but not
  // with DEP-77002 or, for a single unit, with no deposit order. Source 6 goes with reserveType 1
  // and source 7 with reserveType 2. Paying both parts at once, 5.00 + 10.90 = 15.90 under source
  // 0, is refused, as is a body that is not an object.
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
  // The ampersand makes the query encoding matter: sent bare it would end the parameter after "A",
  // so the requests write it as %26.
  face_.Shop().SetRedemptionCodes({"A&B"});
  EXPECT_TRUE(Call("GET", "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B")["data"].asBool());
  EXPECT_FALSE(Call("GET", "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B")["data"].asBool());
  // The refused second attempt is recorded too, and both are kept in decoded form.
  EXPECT_EQ(face_.Shop().RedemptionAsked(), (std::vector<std::string>{"A&B", "A&B"}));
  // Neither code was registered beforehand, yet C1 succeeds and BAD2 fails. The results keep the
  // order of the request, so index 1 is BAD2.
  auto r = Call("POST", "/api/app/activation/use/extend", R"({"activationCodes":["C1","BAD2"],"skuId":7})");
  EXPECT_EQ(r["data"]["successNum"].asInt(), 1);
  EXPECT_EQ(r["data"]["failNum"].asInt(), 1);
  EXPECT_EQ(r["data"]["useActivationCodes"][1]["activateStatus"].asInt(), 2);
  EXPECT_EQ(Call("POST", "/api/app/activation/add/activationVerifySku")["data"].size(), 1u);
  face_.Shop().SetSysConfig("double_eleven", "0");
  EXPECT_EQ(Call("GET", "/api/common/getSysConfigByConfigKey?configKey=double_eleven")["data"].asString(), "0");
  // A key that was not set reads as "1".
  EXPECT_EQ(Call("GET", "/api/common/getSysConfigByConfigKey?configKey=other")["data"].asString(), "1");
}

// The service prices an order from its catalogue: a total that is not that price is refused.
TEST_F(SimAppShop, OrdersWhoseTotalIsNotTheCataloguePriceAreRefused) {
  face_.Shop().SetCatalogue(R"([{"vipCode":"V1","vipName":"n","productVersionVos":[{"supplier":"baidu",
    "systemVersion":[{"deviceVersionCode":"A10","saleStatus":"0","packageList":[
      {"id":5,"packageType":1,"salePrice":30.0,"originPrice":40.0,"promotionType":0,"minCount":1,
       "batchPackageList":[{"id":51,"minCount":5,"maxCount":20,"salePrice":25.5}]},
      {"id":6,"packageType":0,"salePrice":5.0,"originPrice":20.0,"promotionType":1,"minCount":1,
       "batchPackageList":[]},
      {"id":7,"packageType":0,"salePrice":5.6,"originPrice":9.0,"promotionType":0,"minCount":1,
       "batchPackageList":[]}]}]}]}])");
  // Package 5 costs 30.0, so 3 make 90. Tier 51 is ordered by its own id: 6 lies within 5 to 20,
  // giving 6 x 25.5 = 153. Promotion type 1 sells the first unit of package 6 at 5 and the other
  // three at the original 20, giving 65. A renewal multiplies by the phones in renewIds as well: 2
  // x 3 x 30 = 180. Source 7 passes with 240 although 3 x 30 is 90.
  struct Case {
    // Shown in the failure message to tell the cases apart.
    const char* name;
    const char* body;
    bool accepted;
  } cases[] = {
      {"3 x 30", R"({"packageId":5,"count":3,"totalAmount":90.0,"payType":4})", true},
      {"3 x 30 asked as 89.99", R"({"packageId":5,"count":3,"totalAmount":89.99,"payType":4})", false},
      {"tier 51: 6 x 25.5", R"({"packageId":51,"count":6,"totalAmount":153.0,"payType":4})", true},
      {"promotion 1: 5 + 3 x 20", R"({"packageId":6,"count":4,"totalAmount":65.0,"payType":4})", true},
      {"renewal: 2 periods x 3 phones", R"({"packageId":5,"count":2,"totalAmount":180,"renewIds":[1,2,3]})", true},
      {"unknown package", R"({"packageId":99,"count":1,"totalAmount":1.0})", false},
      {"pre-sale balance is not priced here", R"({"packageId":5,"count":3,"totalAmount":240,"orderSource":7})", true},
  };
  uint64_t refused = 0;
  for (const auto& c : cases) {
    auto r = Call("POST", "/api/app/order/create", c.body);
    EXPECT_EQ(r["code"].asInt() == 200, c.accepted) << c.name << ": " << r.toStyledString();
    // The expected count rises with refusals alone, so an accepted order that was wrongly counted
    // would show at the next refusal.
    if (!c.accepted) { EXPECT_EQ(face_.Shop().RefusedOrders(), ++refused) << c.name; }
  }
  // With the full reduction on, 90 costs 70.
  face_.Shop().SetSysConfig("full.reduction.activity", "0");
  EXPECT_EQ(Call("POST", "/api/app/order/create", R"({"packageId":5,"count":3,"totalAmount":70})")["code"].asInt(), 200);
  EXPECT_NE(Call("POST", "/api/app/order/create", R"({"packageId":5,"count":3,"totalAmount":90})")["code"].asInt(), 200);
  // Priced in fen: 175 x 5.60 is 980 yuan, 14 whole 70s off, not 979.99... with 13 of them and 10.
  EXPECT_EQ(Call("POST", "/api/app/order/create", R"({"packageId":7,"count":175,"totalAmount":700})")["code"].asInt(),
            200);
  EXPECT_NE(Call("POST", "/api/app/order/create", R"({"packageId":7,"count":175,"totalAmount":710})")["code"].asInt(),
            200);
}

TEST_F(SimAppShop, ActivationCodesByStateAndSystemsAndTheFreePhone) {
  face_.Shop().SetActivationCode("GOOD1", sim::AppShop::CodeState::kValid,
                                 R"([{"id":7,"vipId":2,"skuName":"a","deviceVersionCode":"A10","deviceVersionName":"安卓10"},
                                     {"id":8,"vipId":2,"skuName":"b","deviceVersionCode":"A12","deviceVersionName":"安卓12"}])");
  face_.Shop().SetActivationCode("ONE1", sim::AppShop::CodeState::kValid,
                                 R"([{"id":7,"vipId":2,"skuName":"a","deviceVersionCode":"A10","deviceVersionName":"安卓10"}])");
  face_.Shop().SetActivationCode("USED1", sim::AppShop::CodeState::kUsed);
  face_.Shop().SetActivationCode("NONE1", sim::AppShop::CodeState::kUnknown);
  // GOOD1 brings ids 7 and 8 and ONE1 brings 7 again. Two rows come back, so a system shared by
  // several codes is listed once.
  EXPECT_EQ(Call("POST", "/api/app/activation/add/activationVerifySku", R"(["GOOD1","ONE1"])")["data"].size(), 2u);
  EXPECT_EQ(Call("POST", "/api/app/activation/add/activationVerifySku", R"(["ONE1"])")["data"].size(), 1u);
  // A used code contributes no systems, even though the request names it.
  EXPECT_EQ(Call("POST", "/api/app/activation/add/activationVerifySku", R"(["USED1"])")["data"].size(), 0u);
  // One request can mix outcomes: GOOD1 succeeds, while the used code gets status 2 and the
  // unknown one status 3, each at its place in the request.
  auto r = Call("POST", "/api/app/activation/use/add", R"({"activationCodes":["GOOD1","USED1","NONE1"],"skuId":8})");
  EXPECT_EQ(r["data"]["successNum"].asInt(), 1);
  EXPECT_EQ(r["data"]["failNum"].asInt(), 2);
  EXPECT_EQ(r["data"]["useActivationCodes"][1]["activateStatus"].asInt(), 2);
  EXPECT_EQ(r["data"]["useActivationCodes"][2]["activateStatus"].asInt(), 3);
  r = Call("POST", "/api/app/activation/use/add", R"({"activationCodes":["GOOD1"]})");
  EXPECT_EQ(r["data"]["failNum"].asInt(), 1);  // used up by the first use

  // The count is taken before the request, because receiving the free phone appends one to the
  // face's list.
  const size_t before = face_.Phones().size();
  EXPECT_EQ(Call("POST", "/api/app/activity/receive")["code"].asInt(), 200);
  const auto phones = face_.Phones();
  ASSERT_EQ(phones.size(), before + 1);
  EXPECT_EQ(phones.back().instanceCode, "TR00001");
  EXPECT_EQ(phones.back().streamPort, 4567);
  // What the client sent is kept as it was sent, query encoding included.
  Call("GET", "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B%20C");
  // Requests are looked up by path without the query, while target holds the whole text as sent.
  // The code was also asked for by this test alone, so back() is the call just made.
  const auto got = face_.Received("/api/app/activation/applyRedemptionCode");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().target, "/api/app/activation/applyRedemptionCode?redemptionCode=A%26B%20C");
}

TEST_F(SimAppShop, BatchChangeOkOrFailed) {
  auto phones = face_.Phones();
  // Failures are chosen by phone id. The request then mixes a phone that changes, one set to fail,
  // and 12345, which belongs to no phone.
  face_.Shop().SetChangeFailures({phones[1].id});
  auto r = Call("POST", "/api/app/instance/user/batchChange",
                "[" + std::to_string(phones[0].id) + "," + std::to_string(phones[1].id) + ",12345]");
  ASSERT_EQ(r["data"]["successList"].size(), 1u);
  ASSERT_EQ(r["data"]["errorList"].size(), 2u);
  EXPECT_EQ(r["data"]["successList"][0]["instanceId"].asString(), phones[0].instanceId);
  // Errors follow the request's order, so index 1 is the unknown id, with a message saying that
  // the cloud phone does not exist.
  EXPECT_EQ(r["data"]["errorList"][1]["msg"].asString(), "云手机不存在");
  // With true, the change fails even though no id is listed: phone 0, which succeeded a moment
  // ago, is no longer in successList.
  face_.Shop().SetChangeFailures({}, true);
  r = Call("POST", "/api/app/instance/user/batchChange", "[" + std::to_string(phones[0].id) + "]");
  EXPECT_EQ(r["data"]["successList"].size(), 0u);
}

TEST_F(SimAppShop, ReplyShapes) {
  // With this shape the list keeps its array and its first element, but that element is an object
  // without keys.
  face_.Shop().SetShape(sim::AppShop::Shape::kKeysMissing);
  auto r = Call("POST", "/api/app/vip/v2/pc/package/versionList");
  // Asserted before indexing, because jsoncpp raises an error when a value of another kind is
  // indexed by number.
  ASSERT_TRUE(r["data"].isArray());
  EXPECT_TRUE(r["data"][0].isObject());
  EXPECT_EQ(r["data"][0].size(), 0u);
  // Here the keys stay and their values change kind: orderNo, normally text, becomes an array, and
  // payType, normally a number, becomes an object.
  face_.Shop().SetShape(sim::AppShop::Shape::kWrongKinds);
  r = Call("POST", "/api/app/order/create");
  EXPECT_TRUE(r["data"]["orderNo"].isArray());
  EXPECT_TRUE(r["data"]["payType"].isObject());
}

}  // namespace
