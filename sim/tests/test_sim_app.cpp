// The client-API face's phone model: the phone list, the connection refresh with its switches, and
// the screenshot task with its "-info" poll.
#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <memory>
#include <thread>

#include "sim/app_face.h"
#include "sim/http_server.h"

namespace {

// Talks to the simulated client API over HTTP: each test posts JSON to a running server, parses
// the reply's code and data, and checks the fields. Between requests a test hands the face a new
// set of switches, which shapes the replies that follow. gtest builds a new fixture for each test,
// so phones and switches do not carry over. The face is attached and the server started before the
// client is made, because the client is built from the server's base URL.
class SimAppPhones : public ::testing::Test {
 protected:
  void SetUp() override {
    face_.Attach(server_);
    // A fatal failure here ends SetUp and makes gtest skip the test body, so no test goes on to
    // use a null client_.
    ASSERT_TRUE(server_.Start());
    face_.SetPhones(sim::AppFace::MakePhones(4, "127.0.0.1", 4567));
    client_ = std::make_unique<httplib::Client>(server_.BaseUrl());
  }
  // Returns a null value when the request fails. Reading "code" from it gives 0, so a lost
  // connection shows up as a failed check and not as a crash.
  Json::Value Post(const std::string& path, const std::string& body) {
    httplib::Headers h{{"appVersion", "1.0.46"}, {"appSource", "pc"}, {"channelCode", "ombrel"}, {"appDeviceId", "d"}};
    auto res = client_->Post(path, h, body, "application/json");
    Json::Value out;
    if (!res) return out;
    Json::Reader().parse(res->body, out);
    return out;
  }
  sim::HttpServer server_{{}};
  sim::AppFace face_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(SimAppPhones, ListsEachKindWithWhatItConnectsWith) {
  auto r = Post("/api/app/instance/list", "{}");
  ASSERT_EQ(r["code"].asInt(), 200);
  ASSERT_EQ(r["data"].size(), 4u);
  const Json::Value& p1 = r["data"][0];
  EXPECT_EQ(p1["instanceCode"].asString(), "AC00001");
  EXPECT_EQ(p1["channelCode"].asString(), "baidu");
  // connectJson is a JSON document carried inside a string, so its key is searched for as text,
  // quotes included.
  EXPECT_NE(p1["connectJson"].asString().find("\"controlInfoList\""), std::string::npos);
  EXPECT_EQ(p1["controlPort"].asString(), "4567");
  const Json::Value& p2 = r["data"][1];
  EXPECT_EQ(p2["channelCode"].asString(), "intelligent");
  EXPECT_EQ(p2["ak"].asString(), "ak-user-1");
  EXPECT_EQ(p2["uuid"].asString(), "user-1");
  EXPECT_EQ(sim::AppFace::MakePhones(1000, "h", 1).size(), 1000u);
}

TEST_F(SimAppPhones, ServerTokenAndItsSwitches) {
  auto r = Post("/api/app/instance/serverToken", R"({"instanceCode":"AC00001"})");
  ASSERT_EQ(r["code"].asInt(), 200);
  EXPECT_EQ(r["data"]["id"].asInt64(), 50001);
  EXPECT_FALSE(r["data"]["isReplace"].asBool());
  EXPECT_NE(r["data"]["serverToken"].asString().find("screenInfoList"), std::string::npos);

  sim::AppServerTokenSwitches sw;
  sw.otherId = 9;
  sw.isReplace = true;
  face_.SetServerTokenSwitches(sw);
  r = Post("/api/app/instance/serverToken", R"({"instanceCode":"AC00002"})");
  EXPECT_EQ(r["data"]["id"].asInt64(), 9);
  EXPECT_TRUE(r["data"]["isReplace"].asBool());
  EXPECT_EQ(r["data"]["hsServerTokenVo"]["ak"].asString(), "ak-user-1-new");
  EXPECT_EQ(r["data"]["instanceId"].asString(), "900003");

  // Starting again from defaults drops otherId and isReplace, leaving just the error and the delay
  // in force.
  sw = {};
  sw.errorCode = 500;
  sw.delayMs = 150;
  face_.SetServerTokenSwitches(sw);
  const auto t0 = std::chrono::steady_clock::now();
  r = Post("/api/app/instance/serverToken", R"({"instanceCode":"AC00001"})");
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
  EXPECT_EQ(r["code"].asInt(), 500);
  EXPECT_TRUE(r["data"].isNull());
  // The defaults go back first, so the 500 below comes from the unknown instance code and not from
  // errorCode.
  face_.SetServerTokenSwitches({});
  EXPECT_EQ(Post("/api/app/instance/serverToken", R"({"instanceCode":"nope"})")["code"].asInt(), 500);
}

TEST_F(SimAppPhones, ScreenshotUrlAtOnceAfterAWhileOrNever) {
  auto first = Post("/api/admin/app/instance/hsOrBdScreenshot", R"({"instanceCodes":["AC00001"],"quality":1})");
  const std::string url = first["data"][0]["url"].asString();
  ASSERT_EQ(url.rfind(server_.BaseUrl() + "/sim/shot/", 0), 0u) << url;
  // The client already holds scheme, host and port, so just the path is passed on.
  auto png = client_->Get(url.substr(server_.BaseUrl().size()));
  ASSERT_TRUE(png);
  EXPECT_EQ(png->status, 200);
  // A PNG starts with a byte that is not text, followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(png->body.substr(1, 3), "PNG");

  sim::AppScreenshotSwitches sw;
  sw.url = sim::AppScreenshotSwitches::Url::kAfter;
  sw.afterMs = 100;
  sw.missing = true;
  face_.SetScreenshotSwitches(sw);
  first = Post("/api/admin/app/instance/hsOrBdScreenshot", R"({"instanceCodes":["AC00001"]})");
  const std::string task = first["data"][0]["taskId"].asString();
  EXPECT_EQ(first["data"][0]["url"].asString(), "");
  const std::string poll = R"({"instanceCode":"AC00001","taskId":")" + task + "\"}";
  EXPECT_EQ(Post("/api/admin/app/instance/hsOrBdScreenshot-info", poll)["data"][0]["url"].asString(), "");
  // 110 ms outlasts the 100 ms of afterMs, while the poll just before has to arrive inside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(110));
  const std::string late = Post("/api/admin/app/instance/hsOrBdScreenshot-info", poll)["data"][0]["url"].asString();
  ASSERT_FALSE(late.empty());
  // missing does not hold back the url: the poll still hands one out, but fetching it gives 404.
  EXPECT_EQ(client_->Get(late.substr(server_.BaseUrl().size()))->status, 404);

  sw.url = sim::AppScreenshotSwitches::Url::kNever;
  face_.SetScreenshotSwitches(sw);
  first = Post("/api/admin/app/instance/hsOrBdScreenshot", R"({"instanceCodes":["AC00001"]})");
  // afterMs is still 100 in sw, so waiting 120 ms shows that kNever ignores it.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(Post("/api/admin/app/instance/hsOrBdScreenshot-info",
                 R"({"instanceCode":"AC00001","taskId":")" + first["data"][0]["taskId"].asString() + "\"}")["data"][0]["url"]
                .asString(),
            "");
}

}  // namespace

// Every account has the service's default group (id 0): an account the test gave no groups lists
// it alone, so its phones show under it.
TEST_F(SimAppPhones, AnAccountWithoutGroupsOfItsOwnListsTheDefaultGroup) {
  auto list = [&] {
    httplib::Headers h{{"appVersion", "1.0.46"}, {"appSource", "pc"}, {"channelCode", "ombrel"},
                       {"appDeviceId", "d"}};
    Json::Value out;
    h.emplace("Content-Type", "application/json");
    if (auto res = client_->Get("/api/app/group/list", h)) Json::Reader().parse(res->body, out);
    return out;
  };
  Json::Value r = list();
  ASSERT_EQ(r["code"].asInt(), 200);
  ASSERT_EQ(r["data"].size(), 1u);
  EXPECT_EQ(r["data"][0]["id"].asInt64(), 0);
  EXPECT_EQ(r["data"][0]["groupName"].asString(), "默认分组");
  // The given groups replace the default one: the list still has one row, now with id 11.
  face_.SetGroups({{11, "工作组"}});
  r = list();
  ASSERT_EQ(r["data"].size(), 1u);
  EXPECT_EQ(r["data"][0]["id"].asInt64(), 11);
}
