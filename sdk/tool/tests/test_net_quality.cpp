// Link-quality test end to end on loopback: the sim's statistics service (link-check answer,
// token, collect) and two link-test nodes answering over WebSocket and UDP.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <json/json.h>

#include "http_client/http_client.h"
#include "sim/api_face.h"
#include "sim/http_server.h"
#include "sim/node_link_check.h"
#include "sim/node_link_test.h"
#include "sim/test_ca.h"
#include "tool/net_quality_test.h"

namespace ti = tool_interface;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Event {
  enum Kind { kResult, kAuth, kLink, kDelay } kind;
  int64_t testId;
  int32_t isp = 0;
  std::string label;
  int32_t transport = 0;
  int32_t code = 0;      // result, link
  std::string text;      // result, link; externalIp for auth
  int32_t delay = 0, loss = 0;
};

class Host : public ti::INetQualityTestNotic {
 public:
  void OnNetQualityTestResult(int64_t id, int32_t code, const char* text) override {
    Add({Event::kResult, id, 0, "", 0, code, text});
    if (onResult) onResult(id);
  }
  void OnNetQualityAuthInfo(int64_t id, int32_t isp, const char* label, int32_t transport,
                            const char* externalIp, const char*, const char*) override {
    Add({Event::kAuth, id, isp, label, transport, 0, externalIp});
  }
  void OnNetQualityLinkResult(int64_t id, int32_t isp, const char* label, int32_t transport,
                              int32_t code, const char* text) override {
    Add({Event::kLink, id, isp, label, transport, code, text});
    if (onLink) onLink(id);
  }
  void OnNetQualityDelayResult(int64_t id, int32_t isp, const char* label, int32_t transport,
                               int32_t delay, int32_t loss) override {
    Add({Event::kDelay, id, isp, label, transport, 0, "", delay, loss});
  }
  bool WaitResult(int64_t id, std::chrono::milliseconds limit = 30s) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, limit, [&] {
      for (auto& e : events_) {
        if (e.kind == Event::kResult && e.testId == id) return true;
      }
      return false;
    });
  }
  std::vector<Event> Events(int64_t id, Event::Kind kind) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Event> out;
    for (auto& e : events_) {
      if (e.testId == id && e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::vector<Event> All(int64_t id) {
    std::lock_guard<std::mutex> g(mutex_);
    std::vector<Event> out;
    for (auto& e : events_) {
      if (e.testId == id) out.push_back(e);
    }
    return out;
  }
  std::function<void(int64_t)> onLink;    // set before the test starts
  std::function<void(int64_t)> onResult;  // set before the test starts

 private:
  void Add(Event e) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

class NetQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    // The statistics service is HTTPS (passport asks for its key pair over checked TLS only).
    ASSERT_EQ(http_client::SetTlsCaFile(sim::TestCa::Shared()->CaFile().c_str()), 0);
    api_.Attach(stat_);
    ASSERT_TRUE(stat_.Start());
    for (auto* n : {&nodeA_, &nodeB_}) ASSERT_TRUE(n->Start());
    answer_.instanceInfoList.push_back({"inst-1", "sess-1", "node-1"});
    answer_.checkInfoList.push_back(
        {"node-1",
         {{"CHINA_MOBILE", "cm", nodeA_.Domain(), nodeA_.UdpPort(), nodeA_.Domain(),
           nodeA_.WsPort()},
          {"CHINA_TELECOM", "ct", nodeB_.Domain(), nodeB_.UdpPort(), nodeB_.Domain(),
           nodeB_.WsPort()}}});
    linkCheck_.SetAnswer(answer_);
    host_ = std::make_shared<Host>();
    test_ = ti::INetQualityTest::CreateNetQualityTestInterface(host_, stat_.BaseUrl().c_str(),
                                                               false);
    ASSERT_TRUE(test_);
  }
  void TearDown() override {
    if (test_) test_->Release();
    test_.reset();
    stat_.Stop();
    nodeA_.Stop();
    nodeB_.Stop();
  }
  std::vector<sim::ApiReceived> NetReports() {
    std::vector<sim::ApiReceived> out;
    for (auto& r : api_.Received("/stat/message/collect")) {
      r.body.erase(std::remove_if(r.body.begin(), r.body.end(),
                                  [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }),
                   r.body.end());  // compare without the writer's layout
      if (r.body.find("NET_STATE") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  sim::HttpServer stat_{{.tls = true}};
  sim::ApiFace api_;
  sim::LinkCheckFace linkCheck_{stat_};
  sim::LinkCheckAnswer answer_;
  sim::LinkTestNode nodeA_, nodeB_;
  std::shared_ptr<Host> host_;
  std::shared_ptr<ti::INetQualityTest> test_;
};

}  // namespace

TEST_F(NetQuality, AllLinksWithoutDelayRounds) {
  int64_t id = test_->StartNetQualityTest("inst-1", "user-1", false, 2000);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(host_->WaitResult(id));
  auto all = host_->All(id);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().kind, Event::kResult);  // the final result comes last
  EXPECT_EQ(all.back().code, 0);
  EXPECT_EQ(all.back().text, "success");
  auto links = host_->Events(id, Event::kLink);
  ASSERT_EQ(links.size(), 4u);
  for (auto& l : links) {
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.isp, l.label == "cm" ? 1 : 2);
  }
  auto auths = host_->Events(id, Event::kAuth);
  ASSERT_EQ(auths.size(), 4u);
  // On every link and transport the authentication info comes before that link's result.
  for (auto& a : auths) {
    size_t authAt = 0, linkAt = 0;
    for (size_t k = 0; k < all.size(); ++k) {
      if (all[k].label == a.label && all[k].transport == a.transport) {
        if (all[k].kind == Event::kAuth) authAt = k;
        if (all[k].kind == Event::kLink) linkAt = k;
      }
    }
    EXPECT_LT(authAt, linkAt);
    EXPECT_EQ(a.text, "127.0.0.1");
  }
  EXPECT_TRUE(host_->Events(id, Event::kDelay).empty());
  for (auto* n : {&nodeA_, &nodeB_}) {
    EXPECT_EQ(n->Count(1001, false), 1u);
    EXPECT_EQ(n->Count(1001, true), 1u);
    auto r = n->Received();
    EXPECT_EQ(r[0].instanceNo, "inst-1");
    EXPECT_EQ(r[0].userId, "user-1");
    EXPECT_EQ(r[0].sessionId, "sess-1");
  }
  ASSERT_TRUE(nodeA_.WaitUntil([&] { return NetReports().size() == 1; }, 5s));
  const std::string body = NetReports()[0].body;
  EXPECT_NE(body.find("wsNetState"), std::string::npos);
  EXPECT_NE(body.find("udpNetState"), std::string::npos);
  EXPECT_NE(body.find("\"netState\":true"), std::string::npos);
  EXPECT_EQ(body.find("\"netState\":false"), std::string::npos);
}

// A window counts an answer only if it came before the window was computed (about 600 ms after
// its last probe), so a busy machine adds loss and delay to any window. What the node injected
// must show whatever the load: the bounds below are exact lower bounds, or compare a window with
// its own test's unaffected windows.
TEST_F(NetQuality, DelayRoundsMeasureWhatTheNodeInjected) {
  // One link only: the rounds of a transport's links run one after another.
  answer_.checkInfoList[0].ispInfoList.pop_back();
  linkCheck_.SetAnswer(answer_);
  sim::NodeBehavior b;
  b.correction = -30;                                        // every sample 30 ms longer
  b.dropDelay = [](int32_t seq) { return seq >= 100 && seq < 150; };  // half of window 1
  b.delayMs = [](int32_t seq) { return seq >= 200 && seq < 300 ? 60 : 0; };  // window 2
  nodeA_.SetBehavior(b);
  int64_t id = test_->StartNetQualityTest("inst-1", nullptr, true, 2000);
  ASSERT_TRUE(host_->WaitResult(id, 60s));
  EXPECT_EQ(host_->Events(id, Event::kResult)[0].code, 0);
  std::vector<Event> windows[2];
  for (int transport : {0, 1}) {
    SCOPED_TRACE(transport);
    for (auto& e : host_->Events(id, Event::kDelay)) {
      if (e.transport == transport) windows[transport].push_back(e);
    }
    const std::vector<Event>& win = windows[transport];
    std::string seen;  // delay/loss of every window, for the failure message
    for (const Event& e : win) seen += std::to_string(e.delay) + "/" + std::to_string(e.loss) + " ";
    SCOPED_TRACE("windows (delay/loss): " + seen);
    ASSERT_EQ(win.size(), 5u);
    int32_t quietestDelay = INT32_MAX, quietestLoss = INT32_MAX;
    for (int w = 0; w < 5; ++w) {
      SCOPED_TRACE(w);
      EXPECT_GE(win[w].loss, 0);
      EXPECT_LE(win[w].loss, 100);
      if (w != 1) quietestLoss = std::min(quietestLoss, win[w].loss);
      if (win[w].loss == 100) {
        EXPECT_EQ(win[w].delay, 0) << "no answer, no delay";
        continue;
      }
      // Every answered sample carries the 30 ms of the correction, window 2's also the 60 ms the
      // node held its answers.
      EXPECT_GE(win[w].delay, w == 2 ? 90 : 30);
      if (w != 2) quietestDelay = std::min(quietestDelay, win[w].delay);
    }
    // The node never answered half of window 1.
    EXPECT_GE(win[1].loss, 50);
    EXPECT_LT(quietestLoss, win[1].loss) << "window 1 loses more than the least disturbed other window";
    // Window 2 stands out by about the injected 60 ms against the least disturbed other window.
    if (win[2].loss < 100 && quietestDelay != INT32_MAX) {
      EXPECT_GE(win[2].delay, quietestDelay + 30);
    }
    EXPECT_EQ(nodeA_.Count(1003, transport == 1), 500u);
    // Each round begins at least 100 ms after the one before: the time spent sending never brings
    // a round forward (the last window must still fall inside the final wait). The probes carry
    // the time they were packed, in whole ms of the system clock.
    std::map<int32_t, int64_t> sentAt;
    for (const auto& r : nodeA_.Received()) {
      if (r.type == 1003 && r.udp == (transport == 1) && r.seq % 10 == 0) sentAt[r.seq / 10] = r.time;
    }
    ASSERT_EQ(sentAt.size(), 50u);
    for (const auto& [round, at] : sentAt) {
      if (at - sentAt[0] < 100 * round - 2) {
        ADD_FAILURE() << "round " << round << " began " << at - sentAt[0] << " ms after the first";
        break;
      }
    }
  }
  // Probes carry the last measured delay of their transport.
  bool sawLastDelay = false;
  for (auto& r : nodeA_.Received()) sawLastDelay = sawLastDelay || (r.type == 1003 && r.lastDelay >= 30);
  EXPECT_TRUE(sawLastDelay);
  // The report holds the windows as the notices gave them, in window order (the WebSocket entry
  // without loss rates).
  ASSERT_TRUE(nodeA_.WaitUntil([&] { return NetReports().size() == 1; }, 10s));
  Json::Value report;
  {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string body = NetReports()[0].body;
    std::string errors;
    ASSERT_TRUE(reader->parse(body.data(), body.data() + body.size(), &report, &errors)) << errors;
  }
  auto values = [](const std::vector<Event>& win, bool loss) {
    Json::Value out(Json::arrayValue);
    for (const Event& e : win) out.append(loss ? e.loss : e.delay);
    return out;
  };
  const Json::Value& ws = report["data"]["wsNetState"][0];
  const Json::Value& udp = report["data"]["udpNetState"][0];
  EXPECT_EQ(ws["delay"], values(windows[0], false));
  EXPECT_FALSE(ws.isMember("lossRate"));
  EXPECT_EQ(udp["delay"], values(windows[1], false));
  EXPECT_EQ(udp["lossRate"], values(windows[1], true));
}

TEST_F(NetQuality, FailedLinksMakeTheFinalResultFail) {
  struct Case {
    const char* what;
    sim::NodeBehavior node;
    int32_t code;
  };
  std::vector<Case> cases;
  {
    sim::NodeBehavior b;
    b.authCode = 5;
    cases.push_back({"refused", b, 60712004});
  }
  {
    sim::NodeBehavior b;
    b.answerAuth = false;
    cases.push_back({"silent", b, 60712003});
  }
  {
    sim::NodeBehavior b;
    b.lengthSkew = -1;
    cases.push_back({"bad length", b, 60712003});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nodeB_.SetBehavior(c.node);  // link "ct" fails, link "cm" works
    int64_t id = test_->StartNetQualityTest("inst-1", "u", false, 500);
    ASSERT_TRUE(host_->WaitResult(id));
    for (auto& l : host_->Events(id, Event::kLink)) {
      EXPECT_EQ(l.code, l.label == "ct" ? c.code : 0) << l.label << " " << l.transport;
    }
    auto result = host_->Events(id, Event::kResult)[0];
    EXPECT_EQ(result.code, c.code);
    EXPECT_NE(result.text, "success");
  }
}

TEST_F(NetQuality, InterruptDuringRoundsEndsWithInterruptCode) {
  int64_t id = test_->StartNetQualityTest("inst-1", "u", true, 2000);
  ASSERT_TRUE(nodeA_.WaitUntil([&] { return nodeA_.Count(1003, true) > 50; }, 10s));
  auto t0 = Clock::now();
  test_->InterruptNetQualityTest(id);
  EXPECT_LT(Clock::now() - t0, 5s);
  auto results = host_->Events(id, Event::kResult);
  ASSERT_EQ(results.size(), 1u);  // the run has ended when Interrupt returns
  EXPECT_EQ(results[0].code, 60712001);
  EXPECT_EQ(results[0].text, "test exceptional interrupt");
  EXPECT_EQ(nodeB_.Count(1003, true), 0u);  // later links of the transport were skipped
  test_->InterruptNetQualityTest(id);      // unknown now: nothing happens
}

TEST_F(NetQuality, InterruptFromInsideAHostNoticeDoesNotWaitForItself) {
  std::weak_ptr<ti::INetQualityTest> weak = test_;
  host_->onLink = [weak](int64_t id) {
    if (auto t = weak.lock()) t->InterruptNetQualityTest(id);  // on a link thread of the run
  };
  int64_t id = test_->StartNetQualityTest("inst-1", "u", false, 2000);
  ASSERT_TRUE(host_->WaitResult(id));
  EXPECT_EQ(host_->Events(id, Event::kResult)[0].code, 60712001);
}

TEST_F(NetQuality, LinkCheckFailuresAndEarlyInterrupt) {
  sim::LinkCheckAnswer business = answer_;
  business.code = 4002;
  business.msg = "not yours";
  linkCheck_.SetAnswer(business);
  int64_t id = test_->StartNetQualityTest("inst-1", "u", false, 500);
  ASSERT_TRUE(host_->WaitResult(id));
  auto r = host_->Events(id, Event::kResult)[0];
  EXPECT_EQ(r.code, 4002);
  EXPECT_EQ(r.text, "not yours");

  linkCheck_.SetAnswer(answer_);
  id = test_->StartNetQualityTest("inst-unknown", "u", false, 500);
  ASSERT_TRUE(host_->WaitResult(id));
  r = host_->Events(id, Event::kResult)[0];
  EXPECT_EQ(r.code, 60702009);
  EXPECT_EQ(r.text, "Http Req for get-link-check-info check info failed");

  stat_.SetFault(sim::LinkCheckFace::kPath, sim::HttpFault{0, 400});
  id = test_->StartNetQualityTest("inst-1", "u", false, 500);
  test_->InterruptNetQualityTest(id);
  std::this_thread::sleep_for(900ms);
  EXPECT_TRUE(host_->All(id).empty());
  EXPECT_EQ(nodeA_.Count(1001, false), 0u);

  test_->Release();
  EXPECT_EQ(test_->StartNetQualityTest("inst-1", "u", false, 500), -1);
}

TEST_F(NetQuality, UnresolvableLinkEndsWithinBounds) {
  answer_.checkInfoList[0].ispInfoList[1].webSocketDomain = "no-such-node.invalid";
  answer_.checkInfoList[0].ispInfoList[1].udpDomain = "no-such-node.invalid";
  linkCheck_.SetAnswer(answer_);
  auto t0 = Clock::now();
  int64_t id = test_->StartNetQualityTest("inst-1", "u", false, 1000);
  ASSERT_TRUE(host_->WaitResult(id, 20s));
  EXPECT_LT(Clock::now() - t0, 10s);
  for (auto& l : host_->Events(id, Event::kLink)) {
    EXPECT_EQ(l.code, l.label == "ct" ? 60712002 : 0) << l.label << " " << l.transport;
  }
  EXPECT_EQ(host_->Events(id, Event::kResult)[0].code, 60712002);
}
