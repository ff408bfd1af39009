// Route test end to end on loopback: the sim's statistics service (link-check answer, token,
// collect) and link-test node, with a stand-in for the ICMP side of the probe.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "route_probe/echo_backend.h"
#include "http_client/http_client.h"
#include "sim/api_face.h"
#include "sim/http_server.h"
#include "sim/node_link_check.h"
#include "sim/node_link_test.h"
#include "sim/test_ca.h"
#include "tool/route_test.h"

// AddressSanitizer would give every thread an alternate signal stack of its own and hide a thread
// that lacks ours; this program turns that off.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace ti = tool_interface;
namespace rp = route_probe_interface;
using namespace std::chrono_literals;

namespace {

// Every ttl answers from 10.0.0.<ttl>; the target is reached at ttl 2.
class FakeEcho : public rp::IEchoBackend {
 public:
  int Open() override { return 0; }
  std::vector<rp::EchoOutcome> RunCycle(const rp::EchoCycle& c,
                                        const std::atomic<bool>&) override {
    std::vector<rp::EchoOutcome> out(c.count);
    for (int ttl = 1; ttl <= c.count; ++ttl) {
      auto& o = out[ttl - 1];
      o.answered = true;
      o.rttMs = static_cast<uint32_t>(ttl * 3);
      o.reached = ttl >= 2;
      std::snprintf(o.host, sizeof(o.host), "10.0.0.%d", ttl);
    }
    return out;
  }
};

struct Result {
  int32_t code = 0;
  std::string message;
  bool altStack = false;  // the notice's thread had an alternate signal stack
};

class Host : public ti::IMtrTestNotic {
 public:
  void OnMtrTestResult(int32_t testId, int32_t code, const char* message) override {
    stack_t ss{};
    const bool altStack = sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_DISABLE) == 0;
    std::lock_guard<std::mutex> g(mutex_);
    results_[testId].push_back({code, message, altStack});
    cv_.notify_all();
  }
  void OnMtrResult(int32_t testId, bool finished, const rp::MtrHopInfo* hops, uint32_t count,
                   uint64_t user) override {
    std::lock_guard<std::mutex> g(mutex_);
    cycles_[testId].push_back({finished, count, user, count ? std::string(hops[count - 1].host) : ""});
    cv_.notify_all();
  }
  bool WaitResult(int32_t testId, std::chrono::milliseconds limit = 15s) {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, limit, [&] { return !results_[testId].empty(); });
  }
  std::vector<Result> Results(int32_t testId) {
    std::lock_guard<std::mutex> g(mutex_);
    return results_[testId];
  }
  struct Cycle {
    bool finished;
    uint32_t count;
    uint64_t user;
    std::string lastHost;
  };
  std::map<int32_t, std::vector<Result>> AllResults() {
    std::lock_guard<std::mutex> g(mutex_);
    return results_;
  }
  std::vector<Cycle> Cycles(int32_t testId) {
    std::lock_guard<std::mutex> g(mutex_);
    return cycles_[testId];
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<int32_t, std::vector<Result>> results_;
  std::map<int32_t, std::vector<Cycle>> cycles_;
};

// Statistics service with the link-check face, and one link-test node per instance
// "inst-<k>" on node "node-<k>" (link CHINA_MOBILE).
class RouteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rp::SetEchoBackendFactory([] { return std::make_unique<FakeEcho>(); });
    // The statistics service is HTTPS (passport asks for its key pair over checked TLS only).
    ASSERT_EQ(http_client::SetTlsCaFile(sim::TestCa::Shared()->CaFile().c_str()), 0);
    api_.Attach(stat_);
    ASSERT_TRUE(stat_.Start());
  }
  void TearDown() override {
    ti::SetLinkAnswerHookForTest(nullptr);
    if (route_) route_->Release();
    route_.reset();
    stat_.Stop();
    for (auto& n : nodes_) n->Stop();
    rp::SetEchoBackendFactory(nullptr);
  }
  // Adds node k with the given behaviour and returns it.
  sim::LinkTestNode& AddNode(const sim::NodeBehavior& b = {}) {
    nodes_.push_back(std::make_unique<sim::LinkTestNode>());
    auto& n = *nodes_.back();
    EXPECT_TRUE(n.Start());
    n.SetBehavior(b);
    const std::string k = std::to_string(nodes_.size());
    answer_.instanceInfoList.push_back({"inst-" + k, "sess-" + k, "node-" + k});
    answer_.checkInfoList.push_back(
        {"node-" + k,
         {{"CHINA_MOBILE", "cm", n.Domain(), n.UdpPort(), n.Domain(), n.WsPort()}}});
    linkCheck_.SetAnswer(answer_);
    return n;
  }
  void MakeRoute(bool share = true, bool local = true) {
    route_ = ti::IInternalRouteProbeInterface::CreateRouteProbe(stat_.BaseUrl().c_str(), false);
    ASSERT_TRUE(route_);
    ASSERT_TRUE(route_->SetShareJob(share));
    ASSERT_TRUE(route_->SetLocalMtrEnabled(local));
  }
  std::vector<sim::ApiReceived> MtrReports() {
    std::vector<sim::ApiReceived> out;
    for (auto& r : api_.Received("/stat/message/collect")) {
      r.body.erase(std::remove_if(r.body.begin(), r.body.end(),
                                  [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }),
                   r.body.end());  // compare without the writer's layout
      if (r.body.find("MTR_STATE") != std::string::npos) out.push_back(r);
    }
    return out;
  }

  sim::HttpServer stat_{{.tls = true}};
  sim::ApiFace api_;
  sim::LinkCheckFace linkCheck_{stat_};
  sim::LinkCheckAnswer answer_;
  std::vector<std::unique_ptr<sim::LinkTestNode>> nodes_;
  std::shared_ptr<ti::IInternalRouteProbeInterface> route_;
};

}  // namespace

TEST_F(RouteTest, TwoCallersShareOneJobAndOneReport) {
  auto& node = AddNode();
  ASSERT_NO_FATAL_FAILURE(MakeRoute());
  auto a = std::make_shared<Host>();
  auto b = std::make_shared<Host>();
  int32_t ida = route_->StartMtrTest("inst-1", 1, " 127.0.0.1 ", a, "user-a", 2, 11);
  int32_t idb = route_->StartMtrTest("inst-other", 1, "127.0.0.1", b, "user-b", 5, 22);
  ASSERT_EQ(ida, 1);
  ASSERT_EQ(idb, 2);
  ASSERT_TRUE(a->WaitResult(ida));
  ASSERT_TRUE(b->WaitResult(idb));
  for (auto [host, id, user] : {std::tuple{a, ida, 11u}, std::tuple{b, idb, 22u}}) {
    auto res = host->Results(id);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].code, 0);
    EXPECT_EQ(res[0].message, "success");
    auto cycles = host->Cycles(id);
    ASSERT_EQ(cycles.size(), 2u);  // the creator's testTime
    EXPECT_FALSE(cycles[0].finished);
    EXPECT_TRUE(cycles[1].finished);
    EXPECT_EQ(cycles[1].count, 2u);
    EXPECT_EQ(cycles[1].user, user);
  }
  EXPECT_EQ(linkCheck_.RequestCount(), 1u);
  EXPECT_EQ(node.WsConnections(), 1u);
  auto recv = node.Received();
  ASSERT_EQ(recv.size(), 2u);  // AUTH, MTR
  EXPECT_EQ(recv[0].type, 1001u);
  EXPECT_EQ(recv[0].instanceNo, "inst-1");
  EXPECT_EQ(recv[0].userId, "user-a");
  EXPECT_EQ(recv[0].sessionId, "sess-1");
  EXPECT_EQ(recv[1].type, 1005u);
  EXPECT_EQ(recv[1].isp, 1);
  ASSERT_TRUE(node.WaitUntil([&] { return MtrReports().size() == 1; }, 5s));
  const std::string body = MtrReports()[0].body;
  EXPECT_NE(body.find(recv[1].mtrSeq), std::string::npos);  // reqId
  EXPECT_NE(body.find("\"10.0.0.1\""), std::string::npos);   // hop table
  EXPECT_NE(body.find("\"10.0.0.2\""), std::string::npos);
  EXPECT_NE(body.find("inst-1"), std::string::npos);
}

TEST_F(RouteTest, InterruptingOneSubscriberKeepsTheOther) {
  AddNode();
  ASSERT_NO_FATAL_FAILURE(MakeRoute());
  auto a = std::make_shared<Host>();
  auto b = std::make_shared<Host>();
  int32_t ida = route_->StartMtrTest("inst-1", 1, "127.0.0.1", a, "u", 3, 0);
  int32_t idb = route_->StartMtrTest("inst-1", 1, "127.0.0.1", b, "u", 3, 0);
  route_->InterruptMtrTest(ida);
  route_->InterruptMtrTest(ida);  // "not found" the second time
  ASSERT_TRUE(b->WaitResult(idb));
  EXPECT_EQ(b->Results(idb)[0].code, 0);
  EXPECT_EQ(b->Cycles(idb).size(), 3u);
  EXPECT_TRUE(a->Results(ida).empty());
  EXPECT_TRUE(a->Cycles(ida).empty());
  // Different links make different jobs; a finished job takes no subscriber.
  int32_t idc = route_->StartMtrTest("inst-1", 1, "127.0.0.1", a, "u", 1, 0);
  ASSERT_TRUE(a->WaitResult(idc));
  EXPECT_EQ(linkCheck_.RequestCount(), 2u);
}

TEST_F(RouteTest, NodeAndServiceFailuresGiveTheirCodes) {
  struct Case {
    const char* what;
    sim::NodeBehavior node;
    int32_t code;
    const char* message;
  };
  std::vector<Case> cases;
  {
    sim::NodeBehavior b;
    b.authCode = 5;
    cases.push_back({"refused", b, 60712004, "websocket auth failed"});
  }
  {
    sim::NodeBehavior b;
    b.answerAuth = false;
    cases.push_back({"silent", b, 60712003, "websocket auth timeout"});
  }
  {
    sim::NodeBehavior b;
    b.wrongMtrSeq = true;
    cases.push_back({"wrong mtrSeq", b, 60712003, "websocket auth timeout"});
  }
  {
    sim::NodeBehavior b;
    b.mtrCode = 7;
    b.mtrMsg = "node trace failed";
    cases.push_back({"node trace failed", b, 7, "node trace failed"});
  }
  {
    sim::NodeBehavior b;
    b.textFrames = true;
    cases.push_back({"text frames", b, 60712003, "websocket auth timeout"});
  }
  {
    sim::NodeBehavior b;
    b.lengthSkew = 1;
    cases.push_back({"bad length", b, 60712003, "websocket auth timeout"});
  }
  for (auto& c : cases) AddNode(c.node);
  ASSERT_NO_FATAL_FAILURE(MakeRoute());
  // Each case probes its own target so that none share a job; they run side by side.
  std::vector<std::pair<std::shared_ptr<Host>, int32_t>> started;
  for (size_t k = 0; k < cases.size(); ++k) {
    auto host = std::make_shared<Host>();
    std::string target = "192.0.2." + std::to_string(k + 1);
    int32_t id = route_->StartMtrTest(("inst-" + std::to_string(k + 1)).c_str(), 1,
                                      target.c_str(), host, "u", 1, 0);
    ASSERT_GT(id, 0);
    started.push_back({host, id});
  }
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    auto& [host, id] = started[k];
    ASSERT_TRUE(host->WaitResult(id));
    auto res = host->Results(id);
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].code, cases[k].code);
    EXPECT_EQ(res[0].message, cases[k].message);
    EXPECT_TRUE(host->Cycles(id).empty());
  }
  EXPECT_TRUE(MtrReports().empty());
}

TEST_F(RouteTest, LinkCheckAnswerFailures) {
  AddNode();
  ASSERT_NO_FATAL_FAILURE(MakeRoute(/*share=*/false));
  auto host = std::make_shared<Host>();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* instance;
    int32_t isp;
    int32_t code;
    std::string message;
  };
  sim::LinkCheckAnswer business = answer_;
  business.code = 4001;
  business.msg = "instance busy";
  sim::LinkCheckAnswer status500 = answer_;
  status500.httpStatus = 500;
  sim::LinkCheckAnswer noPort = answer_;
  noPort.checkInfoList[0].ispInfoList[0].webSocketPort = 0;
  noPort.checkInfoList[0].ispInfoList.push_back(answer_.checkInfoList[0].ispInfoList[0]);
  const Case cases[] = {
      {"business code", [&] { linkCheck_.SetAnswer(business); }, "inst-1", 1, 4001,
       "instance busy"},
      {"http 500", [&] { linkCheck_.SetAnswer(status500); },
       "inst-1", 1, 60702008, "get link check info http failed"},
      {"unknown instance", [&] { linkCheck_.SetAnswer(answer_); }, "inst-9", 1, 60702009,
       "get link check info data error"},
      {"no such link", [&] { linkCheck_.SetAnswer(answer_); }, "inst-1", 2, 60702009,
       "get link check info data error"},
      {"first matching link has no port", [&] { linkCheck_.SetAnswer(noPort); }, "inst-1", 1,
       60702009, "get link check info data error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    int32_t id = route_->StartMtrTest(c.instance, c.isp, "127.0.0.1", host, "u", 1, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(host->WaitResult(id));
    EXPECT_EQ(host->Results(id)[0].code, c.code);
    EXPECT_EQ(host->Results(id)[0].message, c.message);
  }
}

// A link-check request that cannot be sent (libcurl refuses a URL beyond its input limit) is
// reported to the creating caller's notice before StartMtrTest returns -1.
TEST_F(RouteTest, UnsendableLinkCheckRequestIsReportedBeforeMinusOne) {
  AddNode();
  const std::string unusable = stat_.BaseUrl() + "/" + std::string(8'000'001, 'a');
  route_ = ti::IInternalRouteProbeInterface::CreateRouteProbe(unusable.c_str(), false);
  ASSERT_TRUE(route_);
  auto host = std::make_shared<Host>();
  EXPECT_EQ(route_->StartMtrTest("inst-1", 1, "127.0.0.1", host, "u", 1, 0), -1);
  auto all = host->AllResults();  // no waiting: it must have arrived already
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all.begin()->second.size(), 1u);
  EXPECT_GT(all.begin()->first, 0);
  EXPECT_EQ(all.begin()->second[0].code, 60702007);
  EXPECT_EQ(all.begin()->second[0].message, "get link check info request failed");
  EXPECT_TRUE(nodes_[0]->Received().empty()) << "no node session was opened";
}

TEST_F(RouteTest, LocalTraceDisabledFinishesAfterReverseTraceWithoutReport) {
  AddNode();
  ASSERT_NO_FATAL_FAILURE(MakeRoute(true, /*local=*/false));
  auto host = std::make_shared<Host>();
  int32_t id = route_->StartMtrTest("inst-1", -1, "127.0.0.1", host, nullptr, 3, 0);
  ASSERT_TRUE(host->WaitResult(id));
  EXPECT_EQ(host->Results(id)[0].code, 0);
  // Told on the job's own thread, which is ready for a stack overflow like every thread of the SDK.
  EXPECT_TRUE(host->Results(id)[0].altStack) << "the route-test thread has no alternate signal stack";
  EXPECT_TRUE(host->Cycles(id).empty());
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(MtrReports().empty());
}

TEST_F(RouteTest, StartRefusalsAndOptionRules) {
  AddNode();
  ASSERT_NO_FATAL_FAILURE(MakeRoute());
  auto host = std::make_shared<Host>();
  EXPECT_EQ(route_->StartMtrTest(nullptr, 1, "127.0.0.1", host, "u", 1, 0), -1);
  EXPECT_EQ(route_->StartMtrTest("", 1, "127.0.0.1", host, "u", 1, 0), -1);
  EXPECT_EQ(route_->StartMtrTest("inst-1", 1, "127.0.0.1", nullptr, "u", 1, 0), -1);
  EXPECT_EQ(route_->StartMtrTest("inst-1", 1, "127.0.0.1", host, "u", 0, 0), -1);
  EXPECT_EQ(route_->StartMtrTest("inst-1", 1, " \t ", host, "u", 1, 0), -1);
  int32_t id = route_->StartMtrTest("inst-1", 1, "127.0.0.1", host, "u", 5, 0);
  ASSERT_GT(id, 0);
  EXPECT_FALSE(route_->SetShareJob(false));  // a subscription is active
  route_->InterruptMtrTest(id);
  EXPECT_TRUE(route_->SetShareJob(false));
  // Release during a running local trace: nobody is notified, later starts are refused.
  int32_t id2 = route_->StartMtrTest("inst-1", 1, "127.0.0.1", host, "u", 30, 0);
  ASSERT_TRUE(nodes_[0]->WaitUntil([&] { return !host->Cycles(id2).empty(); }, 10s));
  route_->Release();
  EXPECT_TRUE(host->Results(id2).empty());
  EXPECT_TRUE(host->Results(id).empty());
  EXPECT_EQ(route_->StartMtrTest("inst-1", 1, "127.0.0.1", host, "u", 1, 0), -1);
  EXPECT_FALSE(route_->SetLocalMtrEnabled(true));
}

// The last interrupt or a Release that runs wholly while passport's thread is between its look at
// the link-check answer's job and the start of the job's thread: no thread is started for the
// stopped job (one would outlive the only join and end the program when the job goes), and nobody
// hears of the job again. The test's hook runs the stop at that moment, on passport's thread.
TEST_F(RouteTest, AStopMeetingTheLinkCheckAnswerStartsNoFlow) {
  struct Case {
    const char* what;
    bool release;
  };
  const Case cases[] = {{"last interrupt", false}, {"release", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto& node = AddNode();
    ASSERT_NO_FATAL_FAILURE(MakeRoute());
    auto host = std::make_shared<Host>();
    std::mutex m;
    std::condition_variable cv;
    int32_t id = 0;
    bool idKnown = false;
    int hookRuns = 0;
    bool stopDone = false;
    ti::SetLinkAnswerHookForTest([&] {
      std::unique_lock<std::mutex> l(m);
      cv.wait(l, [&] { return idKnown; });  // StartMtrTest has returned the id
      if (hookRuns++ != 0) return;
      l.unlock();
      if (c.release) {
        route_->Release();
      } else {
        route_->InterruptMtrTest(id);
      }
      l.lock();
      stopDone = true;
      cv.notify_all();
    });
    const std::string inst = "inst-" + std::to_string(nodes_.size());
    {
      std::lock_guard<std::mutex> g(m);
      id = route_->StartMtrTest(inst.c_str(), 1, "127.0.0.1", host, "u", 2, 0);
      idKnown = true;
    }
    cv.notify_all();
    ASSERT_GT(id, 0);
    {
      std::unique_lock<std::mutex> l(m);
      ASSERT_TRUE(cv.wait_for(l, 15s, [&] { return stopDone; }));
    }
    // A flow started anyway would end within milliseconds: with a notice, or by ending the
    // program when its job goes.
    EXPECT_FALSE(host->WaitResult(id, 1s));
    EXPECT_TRUE(host->Cycles(id).empty());
    EXPECT_EQ(node.WsConnections(), 0u);
    ti::SetLinkAnswerHookForTest(nullptr);
    if (!c.release) {
      // The object goes on: the same target gets a new job that runs to its end.
      int32_t again = route_->StartMtrTest(inst.c_str(), 1, "127.0.0.1", host, "u", 1, 0);
      ASSERT_GT(again, 0);
      ASSERT_TRUE(host->WaitResult(again));
      EXPECT_EQ(host->Results(again)[0].code, 0);
    }
    route_->Release();
    route_.reset();
  }
}
