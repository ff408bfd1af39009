// The proxy pages' requests against the stand-in service over HTTPS: which phones are listed, the
// bindings and proxies read (repeats, rows without address), proxies added, changed and deleted
// (by query and by body), failures that must not leave the window blocked, stale replies, and
// bindings: one phone tried twice, batches in groups of three on at most four threads, commands
// built only from checked values, a closed window and a pool shut down under way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/event_manager.h"
#include "core/http_request.h"
#include "proxy_test_env.h"

using namespace batch_test;
using namespace proxy_test;
using batch::BindParam;
using batch::BindPool;
using batch::ProxyEngine;

namespace {

auto* const g_env = ::testing::AddGlobalTestEnvironment(new core_test::CoreEnv(true));

Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

std::vector<std::string> Codes(const ProxyEngine& e) { return e.deviceList; }

// Off the UI thread: waits by the clock.
template <class P>
bool SpinUntil(P pred, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits for the operation that showed the overlay to end with it hidden.
bool Settled(const Notices& n, int ms = 15000) {
  return WaitUntil([&n] { return !n.busy && n.busyChanges > 0; }, ms);
}

// Runs body on the client's thread with an engine of the window's phone (empty: the ticked phones)
// on pool, its lists loaded; a load that does not settle fails the test without running body.
void WithLoadedEngine(const std::string& code, BindPool* pool,
                      const std::function<void(ProxyEngine& e, Notices& n)>& body) {
  RunClient([&] {
    Notices n;
    ProxyEngine e(code, SimUserId(), &n, pool);
    e.reqDeviceIPList();
    ASSERT_TRUE(Settled(n));
    body(e, n);
  });
}

TEST(ProxyEngine, ThePhonesOfTheWindowWithTheirBindingsThenTheProxies) {
  struct Case {
    const char* name;
    std::string code;  // the window's phone, or empty for the ticked ones
    std::function<bool(size_t)> ticked, changing;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      {"the ticked phones, a changing one left out", "", [](size_t i) { return i < 3; },
       [](size_t i) { return i == 2; }, {"AC00001", "AC00002"}},
      {"one phone, ticked or not", "AC00004", [](size_t) { return false; }, nullptr, {"AC00004"}},
      {"a phone the store does not hold", "ZZ99999", [](size_t) { return true; }, nullptr, {}},
      {"no phone ticked", "", [](size_t) { return false; }, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrangePhones(5, c.ticked, c.changing);
    SimProxies().SetBinding("AC00001", {0, "10.0.0.5", "1080", "alice", "pw1"});
    SimProxies().SetBinding("AC00004", {0, "10.0.0.6", "1081", "", ""});
    SimProxies().SetBinding("AC00005", {0, "10.0.0.5", "1080", "alice", "pw1"});
    // A repeated address and port (the later row wins) and a row without a port (skipped).
    SimProxies().SetProxies({SimProxy("10.0.0.5", "1080", "first", "alice", "pw1"), SimProxy("10.0.0.6", "1081", "b"),
                             SimProxy("10.0.0.5", "1080", "second", "alice", "pw1"), SimProxy("10.0.0.7", "")});
    const uint64_t deviceAsks = Face().Count(Path(ProxyEngine::kDevicePath));
    RunClient([&] {
      Notices n;
      ProxyEngine e(c.code, SimUserId(), &n);
      e.reqDeviceIPList();
      EXPECT_TRUE(n.busy);
      ASSERT_TRUE(Settled(n));
      EXPECT_EQ(Codes(e), c.listed);
      for (const auto& code : e.deviceList) EXPECT_TRUE(e.deviceMap[code]->ticked) << "a new record starts ticked";
      if (!e.deviceList.empty() && e.deviceList[0] == "AC00001") {
        const auto& p = *e.deviceMap["AC00001"];
        EXPECT_TRUE(p.bound);
        EXPECT_EQ(p.proxyIp, "10.0.0.5");
        EXPECT_EQ(p.account, "alice");
        sim::SimProxyBinding b;
        ASSERT_TRUE(SimProxies().Binding("AC00001", &b));
        EXPECT_EQ(p.id, b.id);
        EXPECT_EQ(p.instanceId, "900001");
        EXPECT_FALSE(e.deviceMap["AC00002"]->bound);
      }
      if (c.code == "AC00004") {
        EXPECT_EQ(e.deviceMap["AC00004"]->serverPort, "1081");
      }
      ASSERT_EQ(e.ipList, (std::vector<std::string>{"10.0.0.5:1080", "10.0.0.6:1081"}));
      EXPECT_EQ(e.ipMap["10.0.0.5:1080"]->serverName, "second");
      EXPECT_EQ(e.ipMap["10.0.0.5:1080"]->ipProxyCount, 2);
      EXPECT_EQ(e.ipMap["10.0.0.6:1081"]->listPos, 1);
      EXPECT_EQ(n.devicesRead, 1);
      EXPECT_EQ(n.proxiesRead, 1);
    });
    ASSERT_EQ(Face().Count(Path(ProxyEngine::kDevicePath)), deviceAsks + 1);
    const auto asked = Face().Received(Path(ProxyEngine::kDevicePath)).back();
    EXPECT_EQ(asked.method, "POST");
    EXPECT_NE(asked.target.find("?pageNum=1&pageSize=500"), std::string::npos) << asked.target;
    const Json::Value body = Parse(asked.body);
    ASSERT_TRUE(body["instanceCodes"].isArray());
    EXPECT_EQ(body["instanceCodes"].size(), c.listed.size());
    EXPECT_EQ(asked.body.find('\n'), std::string::npos) << "compact";
    const auto proxies = Face().Received(Path(ProxyEngine::kProxyPath)).back();
    const Json::Value pbody = Parse(proxies.body);
    EXPECT_EQ(pbody["instanceCodes"].size(), 5u) << "every phone of the account";
    EXPECT_EQ(pbody["userId"].asInt64(), SimUserId());
  }
}

TEST(ProxyEngine, OnlyTheFirst500RowsOfEachListAreRead) {
  ArrangePhones(3, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(600));
  WithLoadedEngine("", nullptr, [&](ProxyEngine& e, Notices& n) {
    ASSERT_EQ(e.ipList.size(), 500u);
    EXPECT_EQ(e.ipList.front(), "10.0.0.1:1080");
    EXPECT_EQ(e.ipList.back(), "10.0.1.250:1080");
  });
}

TEST(ProxyEngine, ProxiesAddedChangedAndDeletedThenReadAgain) {
  ArrangePhones(2, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.5", "1080", "old"), SimProxy("10.0.0.6", "1081"), SimProxy("10.0.0.8", "1082")});
  const auto stored = SimProxies().Proxies();
  // The face keeps what earlier cases sent: only what this case sends is looked at.
  const size_t addsBefore = Face().Received(Path(ProxyEngine::kAddPath)).size();
  const size_t oneBefore = Face().Received(Path(ProxyEngine::kDeleteOnePath)).size();
  const size_t manyBefore = Face().Received(Path(ProxyEngine::kDeletePath)).size();
  WithLoadedEngine("", nullptr, [&](ProxyEngine& e, Notices& n) {

    // One new proxy and one change of a stored one in one request.
    batch::ProxyIpInfo changed = *e.ipMap["10.0.0.5:1080"];
    changed.serverName = "renamed";
    batch::ProxyIpInfo added;
    added.ipAddress = "node1.internal";
    added.serverPort = "1090";
    added.account = "bob";
    added.password = "s3cret";
    const int reads = n.proxiesRead;
    e.batchAddIpRecord({changed, added});
    EXPECT_TRUE(n.busy);
    ASSERT_TRUE(WaitUntil([&] { return n.proxiesRead == reads + 1 && !n.busy; }));
    EXPECT_EQ(e.ipList.size(), 4u);
    EXPECT_EQ(e.ipMap["10.0.0.5:1080"]->serverName, "renamed");
    EXPECT_EQ(e.ipMap["node1.internal:1090"]->account, "bob");

    e.DeleteIpRecord(stored[1].id);
    ASSERT_TRUE(WaitUntil([&] { return n.proxiesRead == reads + 2 && !n.busy; }));
    EXPECT_EQ(e.ipMap.count("10.0.0.6:1081"), 0u);

    e.batchDeleteIpRecord({stored[0].id, stored[2].id});
    ASSERT_TRUE(WaitUntil([&] { return n.proxiesRead == reads + 3 && !n.busy; }));
    EXPECT_EQ(e.ipList, (std::vector<std::string>{"node1.internal:1090"}));

    // Nothing to add or delete sends nothing.
    e.batchAddIpRecord({});
    e.batchDeleteIpRecord({});
    kit_test::PumpFor(200);
    EXPECT_EQ(n.proxiesRead, reads + 3);
  });
  auto Since = [](const char* path, size_t before) {
    auto all = Face().Received(Path(path));
    return std::vector<sim::AppReceived>(all.begin() + static_cast<long>(std::min(before, all.size())), all.end());
  };
  const auto adds = Since(ProxyEngine::kAddPath, addsBefore);
  ASSERT_EQ(adds.size(), 1u);
  const Json::Value body = Parse(adds[0].body);
  ASSERT_EQ(body.size(), 2u);
  EXPECT_EQ(body[0]["id"].asInt(), stored[0].id);
  EXPECT_FALSE(body[1].isMember("id")) << "a new proxy has no id";
  EXPECT_EQ(body[1]["userId"].asInt64(), SimUserId());
  const auto one = Since(ProxyEngine::kDeleteOnePath, oneBefore);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].method, "DELETE");
  EXPECT_EQ(one[0].target, Path(ProxyEngine::kDeleteOnePath) + "?id=" + std::to_string(stored[1].id));
  const auto many = Since(ProxyEngine::kDeletePath, manyBefore);
  ASSERT_EQ(many.size(), 1u);
  EXPECT_EQ(many[0].method, "DELETE");
  EXPECT_EQ(many[0].body, "[" + std::to_string(stored[0].id) + "," + std::to_string(stored[2].id) + "]");
  EXPECT_EQ(SimProxies().Proxies().size(), 1u);
}

TEST(ProxyEngine, AFailedRequestHidesTheOverlayAndKeepsTheLists) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> fault;
    std::function<void(ProxyEngine&)> act;
  };
  auto& server = core_test::CoreEnv::Get()->server();
  sim::AppBodyFault serviceError;
  serviceError.replaceEnvelope = true;
  serviceError.code = 500;
  serviceError.msg = "服务繁忙";
  const Case cases[] = {
      {"phones: service error", Path(ProxyEngine::kDevicePath),
       [&] { Face().SetBodyFault(Path(ProxyEngine::kDevicePath), serviceError); },
       [](ProxyEngine& e) { e.reqDeviceIPList(); }},
      {"an add whose reload of the proxies meets HTTP 500", Path(ProxyEngine::kProxyPath),
       [&] { server.SetFault(Path(ProxyEngine::kProxyPath), sim::HttpFault{.status = 500}); },
       [](ProxyEngine& e) {
         batch::ProxyIpInfo p;
         p.ipAddress = "10.0.0.44";
         p.serverPort = "1080";
         e.batchAddIpRecord({p});
       }},
      {"add: dropped connection", Path(ProxyEngine::kAddPath),
       [&] { server.SetFault(Path(ProxyEngine::kAddPath), sim::HttpFault{.drop = true}); },
       [](ProxyEngine& e) { e.batchAddIpRecord({*e.ipMap.begin()->second}); }},
      {"delete: service error", Path(ProxyEngine::kDeletePath),
       [&] { Face().SetBodyFault(Path(ProxyEngine::kDeletePath), serviceError); },
       [](ProxyEngine& e) { e.batchDeleteIpRecord({e.ipMap.begin()->second->id}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrangePhones(3, [](size_t) { return true; });
    SimProxies().SetBinding("AC00002", {0, "10.0.0.5", "1080", "", ""});
    SimProxies().SetProxies({SimProxy("10.0.0.5", "1080"), SimProxy("10.0.0.6", "1081")});
    WithLoadedEngine("", nullptr, [&](ProxyEngine& e, Notices& n) {
      c.fault();
      const uint64_t asked = Face().Count(c.path) + server.RequestCount(c.path);
      c.act(e);
      EXPECT_TRUE(n.busy);
      ASSERT_TRUE(WaitUntil([&] { return !n.busy; })) << "the overlay stays after a failure";
      EXPECT_GT(Face().Count(c.path) + server.RequestCount(c.path), asked);
      EXPECT_EQ(e.deviceList.size(), 3u);
      EXPECT_TRUE(e.deviceMap["AC00002"]->bound);
      EXPECT_EQ(e.ipList.size(), 2u);
    });
    Face().ClearFaults();
    server.ClearFaults();
  }
}

// A delete or an add of new proxies whose transfer failed (a connection dropped before the reply,
// or a reply slower than the client waits, which the service carries out after the client gave up)
// is not sent again: the proxies a first attempt deleted are refused to a second ("代理不存在"),
// which would be shown for what was done, and the proxies a first attempt added would be stored
// twice. One request, the network error once, the overlay gone, the service's proxies changed once.
TEST(ProxyEngine, ADeleteOrAnAddWhoseTransferFailedIsSentOnce) {
  struct Fault {
    const char* name;
    sim::HttpFault fault;
    long totalSeconds;  // the client's time-out while the case runs
  };
  const Fault faults[] = {{"a dropped connection", sim::HttpFault{.drop = true}, 50},
                          {"a time-out", sim::HttpFault{.delay_ms = 2500}, 1}};
  struct Case {
    const char* what;
    std::string path;
    std::function<void(ProxyEngine&, const std::vector<sim::SimProxy>&)> act;
    size_t proxiesAfter;  // at the service, once the request that timed out was carried out
  };
  batch::ProxyIpInfo added;
  added.ipAddress = "10.0.0.9";
  added.serverPort = "1083";
  added.account = "carol";
  added.password = "pw";
  const Case cases[] = {
      {"one proxy deleted", Path(ProxyEngine::kDeleteOnePath),
       [](ProxyEngine& e, const std::vector<sim::SimProxy>& stored) { e.DeleteIpRecord(stored[0].id); }, 2},
      {"two proxies deleted", Path(ProxyEngine::kDeletePath),
       [](ProxyEngine& e, const std::vector<sim::SimProxy>& stored) {
         e.batchDeleteIpRecord({stored[0].id, stored[1].id});
       },
       1},
      {"a new proxy and a change added", Path(ProxyEngine::kAddPath),
       [&added](ProxyEngine& e, const std::vector<sim::SimProxy>&) {
         batch::ProxyIpInfo changed = *e.ipMap.at("10.0.0.5:1080");
         changed.serverName = "renamed";
         e.batchAddIpRecord({changed, added});
       },
       4},
  };
  auto& server = core_test::CoreEnv::Get()->server();
  for (const Case& c : cases) {
    for (const Fault& f : faults) {
      SCOPED_TRACE(std::string(c.what) + " after " + f.name);
      ArrangePhones(2, [](size_t) { return true; });
      SimProxies().SetProxies(
          {SimProxy("10.0.0.5", "1080"), SimProxy("10.0.0.6", "1081"), SimProxy("10.0.0.7", "1082")});
      const auto stored = SimProxies().Proxies();
      WithLoadedEngine("", nullptr, [&](ProxyEngine& e, Notices& n) {
        std::atomic<int> shown{0};
        auto counter = std::make_shared<Event>();
        counter->window = &shown;
        counter->callback = [&shown](void*) { ++shown; };
        EventManager::GetInstance().registerEvent(EVENT_SHOW_MESSAGE, counter);
        server.SetFault(c.path, f.fault);
        HTTPRequest::setTimeouts(15, f.totalSeconds);
        const uint64_t sent = server.RequestCount(c.path);
        c.act(e, stored);
        EXPECT_TRUE(n.busy);
        ASSERT_TRUE(WaitUntil([&] { return server.RequestCount(c.path) > sent && shown > 0; }));
        if (f.totalSeconds < 50) {
          // The service carries the request out after the client gave up (a second attempt
          // would have gone a second before).
          ASSERT_TRUE(WaitUntil([&] { return SimProxies().Proxies().size() == c.proxiesAfter; }));
        }
        // Time for a second attempt to be sent and to fail, were one made.
        kit_test::PumpFor(1500);
        HTTPRequest::setTimeouts(15, 50);
        server.ClearFaults();
        EventManager::GetInstance().unregisterEvent(EVENT_SHOW_MESSAGE, &shown);
        EXPECT_EQ(server.RequestCount(c.path) - sent, 1u) << "sent again";
        EXPECT_EQ(shown.load(), 1) << "the failure said once";
        EXPECT_FALSE(n.busy);
        EXPECT_TRUE(n.refusals.empty());
        // Nothing done twice: a second attempt's add would be carried out a second later.
        kit_test::PumpFor(f.totalSeconds < 50 ? 1500 : 0);
        EXPECT_EQ(SimProxies().Proxies().size(), f.totalSeconds < 50 ? c.proxiesAfter : stored.size());
      });
      HTTPRequest::setTimeouts(15, 50);
      server.ClearFaults();
    }
  }
}

TEST(ProxyEngine, AReloadStartedAgainDropsTheEarlierReply) {
  ArrangePhones(2, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.5", "1080")});
  RunClient([] {
    Notices n;
    ProxyEngine e("", SimUserId(), &n);
    const uint64_t asked = Face().Count(Path(ProxyEngine::kProxyPath));
    e.reqProxyIPList();
    e.reqProxyIPList();
    ASSERT_TRUE(WaitUntil([&] { return n.proxiesRead >= 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Face().Count(Path(ProxyEngine::kProxyPath)) == asked + 2; }));
    kit_test::PumpFor(300);
    EXPECT_EQ(n.proxiesRead, 1) << "the first reply belongs to a reload that was started again";
    EXPECT_EQ(e.ipList.size(), 1u);
  });
}

// Sequential matching and the ticked phones' bindings, on tables set by hand.
TEST(ProxyEngine, WhichPhonesABatchBindsAndToWhichProxy) {
  RunClient([] {
    ProxyEngine e("", SimUserId(), nullptr);
    auto phone = [&](const std::string& code, bool ticked, bool bound, const std::string& ip = "") {
      auto p = std::make_shared<batch::PadProxyInfo>();
      p->instanceCode = code;
      p->ticked = ticked;
      p->bound = bound;
      p->proxyIp = ip;
      p->serverPort = ip.empty() ? "" : "1080";
      e.deviceList.push_back(code);
      e.deviceMap[code] = p;
    };
    auto proxy = [&](const std::string& ip, int count) {
      auto p = std::make_shared<batch::ProxyIpInfo>();
      p->ipAddress = ip;
      p->serverPort = "1080";
      p->ipProxyCount = count;
      p->listPos = static_cast<int>(e.ipList.size());
      e.ipList.push_back(batch::proxy_key(ip, "1080"));
      e.ipMap[e.ipList.back()] = p;
    };
    phone("P1", true, false);
    phone("P2", false, false);  // not ticked
    phone("P3", true, true, "10.0.0.9");  // bound
    phone("P4", true, false);
    phone("P5", true, false);
    phone("P6", true, false);
    proxy("10.0.0.1", 0);
    proxy("10.0.0.2", 0);
    auto groups = e.assignSequentially(2);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& g : groups)
      for (const auto& b : g) got.push_back({b.phone.instanceCode, b.proxy.ipAddress});
    const std::vector<std::pair<std::string, std::string>> want = {
        {"P1", "10.0.0.1"}, {"P4", "10.0.0.1"}, {"P5", "10.0.0.2"}, {"P6", "10.0.0.2"}};
    EXPECT_EQ(got, want);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 3u);
    // Each matching counts for itself: the table keeps the service's counts until it is read again.
    EXPECT_EQ(e.ipMap["10.0.0.2:1080"]->ipProxyCount, 0);
    EXPECT_EQ(e.assignSequentially(2).size(), groups.size()) << "counted from the service's counts again";
    e.ipMap["10.0.0.1:1080"]->ipProxyCount = 2;
    e.ipMap["10.0.0.2:1080"]->ipProxyCount = 2;
    EXPECT_TRUE(e.assignSequentially(2).empty()) << "no proxy has room left";

    // Connect and disconnect the ticked phones that have a proxy: P3's proxy is not listed.
    e.deviceMap["P1"]->proxyIp = "10.0.0.1";
    e.deviceMap["P1"]->serverPort = "1080";
    auto connect = e.tickedBindings(true);
    ASSERT_EQ(connect.size(), 1u);
    ASSERT_EQ(connect[0].size(), 1u);
    EXPECT_EQ(connect[0][0].phone.instanceCode, "P1");
    auto disconnect = e.tickedBindings(false);
    ASSERT_EQ(disconnect.size(), 1u);
    ASSERT_EQ(disconnect[0].size(), 2u);
    EXPECT_EQ(disconnect[0][1].phone.instanceCode, "P3");
    EXPECT_EQ(disconnect[0][1].proxy.ipAddress, "") << "a proxy no longer listed: empty values";
  });
}

// A stored proxy that fails the check (written before the check, or by another client) would
// refuse every phone it is given: sequential matching passes over it to the next with room.
TEST(ProxyEngine, SequentialMatchingPassesOverProxiesThatFailTheCheck) {
  RunClient([] {
    ProxyEngine e("", SimUserId(), nullptr);
    for (const char* code : {"P1", "P2", "P3"}) {
      auto p = std::make_shared<batch::PadProxyInfo>();
      p->instanceCode = code;
      p->ticked = true;
      e.deviceList.push_back(code);
      e.deviceMap[code] = p;
    }
    auto proxy = [&](const std::string& ip, const std::string& port, const std::string& account, bool valid) {
      auto p = std::make_shared<batch::ProxyIpInfo>();
      p->ipAddress = ip;
      p->serverPort = port;
      p->account = account;
      p->listPos = static_cast<int>(e.ipList.size());
      e.ipList.push_back(batch::proxy_key(ip, port));
      e.ipMap[e.ipList.back()] = p;
      ASSERT_EQ(batch::check_proxy(*p).empty(), valid) << ip;
    };
    proxy("10.0.0.1", "70000", "u", false);  // port out of range
    proxy("10.0.0.2;reboot", "1080", "u", false);
    proxy("10.0.0.3", "1080", "u;x", false);  // ';' would end the second family's setting
    proxy("10.0.0.4", "1080", "u", true);
    proxy("10.0.0.5", "1080", "u", true);
    auto groups = e.assignSequentially(2);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& g : groups)
      for (const auto& b : g) got.push_back({b.phone.instanceCode, b.proxy.ipAddress});
    const std::vector<std::pair<std::string, std::string>> want = {
        {"P1", "10.0.0.4"}, {"P2", "10.0.0.4"}, {"P3", "10.0.0.5"}};
    EXPECT_EQ(got, want);
    for (const char* refused : {"10.0.0.1:70000", "10.0.0.2;reboot:1080", "10.0.0.3:1080"})
      EXPECT_EQ(e.ipMap[refused]->ipProxyCount, 0) << refused << " counted a phone it never takes";
    EXPECT_EQ(e.ipMap["10.0.0.5:1080"]->ipProxyCount, 0) << "the table keeps the service's count";
  });
}

// Sequential matching counts the phones it gives each proxy for itself: when every binding is
// refused and the reload after the batch fails, the proxies keep the service's counts, so a second
// matching gives the phones the same proxies again.
TEST(ProxyEngine, SequentialMatchingLeavesNoCountBehindAFailedReload) {
  ArrangePhones(3, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(2));
  auto& server = core_test::CoreEnv::Get()->server();
  BindPool pool;
  WithLoadedEngine("", &pool, [&](ProxyEngine& e, Notices& n) {
    auto assigned = [&e] {
      std::vector<std::pair<std::string, std::string>> got;
      for (const auto& g : e.assignSequentially(2))
        for (const auto& b : g) got.push_back({b.phone.instanceCode, b.proxy.ipAddress});
      return got;
    };
    const std::vector<std::pair<std::string, std::string>> want = {
        {"AC00001", "10.0.0.1"}, {"AC00002", "10.0.0.1"}, {"AC00003", "10.0.0.2"}};
    const auto first = assigned();
    EXPECT_EQ(first, want);
    SimProxies().RefuseNextBinds(3);
    server.SetFault(Path(ProxyEngine::kDevicePath), sim::HttpFault{.status = 500});
    const int changes = n.busyChanges;
    n.onProxyBusy(true);
    e.reqBatchConnectProxy(e.assignSequentially(2), true);
    ASSERT_TRUE(WaitUntil([&] { return !n.busy && n.busyChanges > changes + 1; }, 20000));
    server.ClearFaults();
    for (const char* key : {"10.0.0.1:1080", "10.0.0.2:1080"})
      EXPECT_EQ(e.ipMap[key]->ipProxyCount, 0) << key << " kept phones it never took";
    EXPECT_EQ(assigned(), want);
  });
  EXPECT_EQ(SimProxies().BindRequests().size(), 3u);
  EXPECT_TRUE(SimProxies().Bindings().empty());
}

// When no stored proxy passes the check, sequential matching still says which proxies were refused
// and how many phones each left unbound (as many as it would have taken), and sends nothing; one
// proxy that passes is enough for the refused ones to be passed over without a word.
TEST(ProxyEngine, SequentialMatchingWithEveryProxyRefusedSaysWhich) {
  const std::string why = batch::kCredentialInvalidText;
  struct Case {
    const char* name;
    int phones;
    std::vector<sim::SimProxy> proxies;
    std::vector<std::string> refusals;
    size_t sent;
  };
  const Case cases[] = {
      {"every proxy refused",
       3,
       {SimProxy("10.0.0.5", "1080", "", "user;one", "pw"), SimProxy("10.0.0.6", "1080", "", "u", "-e\n")},
       {"代理 10.0.0.5:1080 无法连接（2台设备未连接）：" + why + "\n代理 10.0.0.6:1080 无法连接（1台设备未连接）：" +
        why},
       0},
      {"more phones than the refused proxies take",
       5,
       {SimProxy("10.0.0.5", "1080", "", "user;one", "pw"), SimProxy("10.0.0.6", "1080", "", "u", "-e\n")},
       {"代理 10.0.0.5:1080 无法连接（2台设备未连接）：" + why + "\n代理 10.0.0.6:1080 无法连接（2台设备未连接）：" +
        why},
       0},
      {"one proxy passes", 3, {SimProxy("10.0.0.5", "1080", "", "user;one", "pw"), SimProxy("10.0.0.6", "1080")}, {}, 2},
      {"no proxy at all", 3, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrangePhones(c.phones, [](size_t) { return true; });
    SimProxies().SetProxies(c.proxies);
    const size_t before = SimProxies().BindRequests().size();
    BindPool pool;
    WithLoadedEngine("", &pool, [&](ProxyEngine& e, Notices& n) {
      const int devicesRead = n.devicesRead;
      n.onProxyBusy(true);
      e.reqBatchConnectProxy(e.assignSequentially(2), true);
      EXPECT_EQ(n.refusals, c.refusals);
      ASSERT_TRUE(WaitUntil([&] { return !n.busy && (c.sent == 0 || n.devicesRead > devicesRead); }, 20000));
      for (const auto& key : e.ipList) {
        if (!batch::check_proxy(*e.ipMap[key]).empty()) {
          EXPECT_EQ(e.ipMap[key]->ipProxyCount, 0) << key << " counted a phone it never takes";
        }
      }
    });
    EXPECT_EQ(SimProxies().BindRequests().size(), before + c.sent);
  }
}

TEST(ProxyEngine, ABatchRunsInGroupsOfThreeOnAtMostFourThreads) {
  ArrangePhones(14, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(5));
  SimProxies().SetBindDelayMs(150);
  BindPool pool;
  WithLoadedEngine("", &pool, [&](ProxyEngine& e, Notices& n) {
    const int devicesRead = n.devicesRead;
    auto groups = e.assignSequentially(3);
    ASSERT_EQ(groups.size(), 5u);
    EXPECT_EQ(groups.back().size(), 2u);
    n.onProxyBusy(true);
    e.reqBatchConnectProxy(groups, true);
    ASSERT_TRUE(WaitUntil([&] { return n.devicesRead > devicesRead && !n.busy; }, 30000));
    for (const auto& code : e.deviceList) EXPECT_TRUE(e.deviceMap[code]->bound) << code;
    EXPECT_EQ(e.ipMap["10.0.0.1:1080"]->ipProxyCount, 3);
    EXPECT_EQ(e.ipMap["10.0.0.5:1080"]->ipProxyCount, 2);
  });
  EXPECT_EQ(SimProxies().BindRequests().size(), 14u);
  EXPECT_LE(pool.ThreadCount(), BindPool::kMaxThreads);
  EXPECT_LE(pool.PeakBusy(), BindPool::kMaxThreads);
  EXPECT_GE(SimProxies().PeakBinds(), 2) << "groups run side by side";
  EXPECT_LE(SimProxies().PeakBinds(), 4);
  // Phone 4 went to the second proxy, with its own values in all three commands.
  const auto cmds = SimProxies().Commands("AC00004");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].operationType, 0);
  EXPECT_NE(cmds[0].bd.find("proxy.host=10.0.0.2 -a proxy.port=1080 -a proxy.user=user2 -a proxy.pass=pw2"),
            std::string::npos)
      << cmds[0].bd;
  EXPECT_EQ(cmds[0].hw, "proxy -r socks5 -a 10.0.0.2 -p 1080 -s user2 -k pw2 -e");
}

TEST(ProxyEngine, CommandsCarryOnlyCheckedValues) {
  ArrangePhones(4, [](size_t) { return true; });
  // Proxies stored at the service by some other client, with values that would run on the phones.
  SimProxies().SetProxies({SimProxy("1.2.3.4 ;reboot", "1080"), SimProxy("10.0.0.7", "1080", "", "u", "a;b"),
                           SimProxy("10.0.0.8", "1080 -e;id", "", "", ""),
                           SimProxy("10.0.0.9", "1080", "", "u", "o'k $(id)")});
  BindPool pool;
  WithLoadedEngine("", &pool, [&](ProxyEngine& e, Notices& n) {
    ASSERT_EQ(e.ipList.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      auto& phone = *e.deviceMap[e.deviceList[i]];
      phone.proxyIp = e.proxyAt(i)->ipAddress;
      phone.serverPort = e.proxyAt(i)->serverPort;
    }
    const int devicesRead = n.devicesRead;
    n.onProxyBusy(true);
    e.reqBatchConnectProxy(e.tickedBindings(true), true);
    ASSERT_TRUE(WaitUntil([&] { return n.devicesRead > devicesRead && !n.busy; }, 30000));
  });
  const auto sent = SimProxies().BindRequests();
  ASSERT_EQ(sent.size(), 1u) << "only the proxy that passes the check is sent";
  EXPECT_EQ(sent[0]["appUserInstanceProxyIpRecordList"][0]["instanceCode"].asString(), "AC00004");
  for (const char* code : {"AC00001", "AC00002", "AC00003"}) EXPECT_TRUE(SimProxies().Commands(code).empty()) << code;
  // A password of any printable characters reaches the phone quoted, as one word.
  const auto cmds = SimProxies().Commands("AC00004");
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].hw, "proxy -r socks5 -a 10.0.0.9 -p 1080 -s u -k 'o'\\''k $(id)' -e");
}

// A stored proxy whose values fail the check is never queued: the user is told which and why, for
// one phone and for a batch (whose other phones still go out).
TEST(ProxyEngine, AStoredProxyThatFailsTheCheckIsNamedInsteadOfQueued) {
  struct Case {
    const char* name;
    std::string account, password;
    std::string why;
  };
  const Case cases[] = {
      {"a ';' in the account", "user;one", "pw", batch::kCredentialInvalidText},
      {"a line break in the password", "u", "p\nw", batch::kCredentialInvalidText},
      {"a password longer than SOCKS5 takes", "u", std::string(256, 'p'), "密码超过255个字节"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrangePhones(3, [](size_t) { return true; });
    SimProxies().SetProxies({SimProxy("10.0.0.5", "1080", "", c.account, c.password), SimProxy("10.0.0.6", "1080")});
    BindPool pool;
    WithLoadedEngine("", &pool, [&](ProxyEngine& e, Notices& n) {
      const std::string line = "代理 10.0.0.5:1080 无法连接（%d台设备未连接）：" + c.why;
      auto expected = [&](int phones) {
        std::string text = line;
        text.replace(text.find("%d"), 2, std::to_string(phones));
        return text;
      };
      // One phone: nothing is queued and no overlay comes up.
      auto& first = *e.deviceMap["AC00001"];
      first.proxyIp = "10.0.0.5";
      first.serverPort = "1080";
      const int changes = n.busyChanges;
      e.ConnectProxy(first, true);
      ASSERT_EQ(n.refusals.size(), 1u);
      EXPECT_EQ(n.refusals[0], expected(1));
      EXPECT_EQ(n.busyChanges, changes);
      // A batch: two phones on that proxy are named, the third (another proxy) is sent.
      auto& second = *e.deviceMap["AC00002"];
      second.proxyIp = "10.0.0.5";
      second.serverPort = "1080";
      auto& third = *e.deviceMap["AC00003"];
      third.proxyIp = "10.0.0.6";
      third.serverPort = "1080";
      const int devicesRead = n.devicesRead;
      n.onProxyBusy(true);
      e.reqBatchConnectProxy(e.tickedBindings(true), true);
      ASSERT_EQ(n.refusals.size(), 2u);
      EXPECT_EQ(n.refusals[1], expected(2));
      ASSERT_TRUE(WaitUntil([&] { return n.devicesRead > devicesRead && !n.busy; }, 20000));
      // Disconnects carry no proxy values into the commands: they still go out.
      for (const char* code : {"AC00001", "AC00002"}) {
        e.deviceMap[code]->proxyIp = "10.0.0.5";
        e.deviceMap[code]->serverPort = "1080";
      }
      n.onProxyBusy(true);
      e.reqBatchConnectProxy(e.tickedBindings(false), false);
      ASSERT_TRUE(WaitUntil([&] { return SimProxies().BindRequests().size() == 4 && !n.busy; }, 20000));
      EXPECT_EQ(n.refusals.size(), 2u);
    });
    const auto sent = SimProxies().BindRequests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["appUserInstanceProxyIpRecordList"][0]["instanceCode"].asString(), "AC00003");
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i]["operationType"].asInt(), 1);
  }
}

// The service lists a user's proxies only for that user: a client sending another id gets nothing
// and its overlay goes.
TEST(ProxyEngine, TheProxyListIsRefusedForAnotherUsersId) {
  ArrangePhones(2, [](size_t) { return true; });
  SimProxies().SetProxies({SimProxy("10.0.0.5", "1080")});
  const uint64_t refused = SimProxies().Refused();
  RunClient([] {
    for (int64_t id : {SimUserId(), SimUserId() + 1, int64_t{0}}) {
      Notices n;
      ProxyEngine e("", id, &n);
      e.reqDeviceIPList();
      ASSERT_TRUE(WaitUntil([&] { return n.devicesRead == 1 && !n.busy; }));
      kit_test::PumpFor(200);
      EXPECT_EQ(e.ipList.size(), id == SimUserId() ? 1u : 0u) << id;
    }
  });
  EXPECT_EQ(SimProxies().Refused(), refused + 2);
}

TEST(ProxyEngine, OnePhoneIsTriedTwiceAndADisconnectOfAnUnlistedProxyStillGoesOut) {
  struct Case {
    const char* name;
    int refusals;
    bool connect;
    bool listed;  // the phone's proxy is in the proxy list
    size_t sent;
    bool reloaded;
  };
  const Case cases[] = {
      {"second attempt succeeds", 1, true, true, 2, true},
      {"both attempts fail: overlay hidden, no reload", 2, true, true, 2, false},
      {"disconnect of a proxy no longer listed", 0, false, false, 1, true},
      {"connect of a proxy no longer listed sends nothing", 0, true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArrangePhones(2, [](size_t) { return true; });
    SimProxies().SetProxies({SimProxy("10.0.0.5", "1080", "", "u", "p")});
    SimProxies().SetBinding("AC00001", {0, c.listed ? "10.0.0.5" : "10.0.0.99", "1080", "u", "p"});
    SimProxies().RefuseNextBinds(c.refusals);
    BindPool pool;
    WithLoadedEngine("AC00001", &pool, [&](ProxyEngine& e, Notices& n) {
      const int devicesRead = n.devicesRead;
      const int changes = n.busyChanges;
      e.ConnectProxy(*e.deviceMap["AC00001"], c.connect);
      if (c.sent == 0) {
        EXPECT_EQ(n.busyChanges, changes) << "nothing to do: no overlay";
        return;
      }
      ASSERT_TRUE(WaitUntil([&] { return SimProxies().BindRequests().size() == c.sent && !n.busy; }, 20000));
      kit_test::PumpFor(300);
      EXPECT_EQ(n.devicesRead > devicesRead, c.reloaded);
      EXPECT_FALSE(n.busy);
    });
    const auto sent = SimProxies().BindRequests();
    ASSERT_EQ(sent.size(), c.sent);
    if (!c.connect) {
      const Json::Value& body = sent[0];
      EXPECT_EQ(body["operationType"].asInt(), 1);
      EXPECT_EQ(body["bdScriptContent"].asString(), "dg config -a proxy.enabled=false");
      EXPECT_EQ(body["intelligentScriptContent"].asString(), "gm config -d 'proxy.*'");
      EXPECT_EQ(body["hwScriptContent"].asString(), "proxy -c -x");
      EXPECT_EQ(body["appUserInstanceProxyIpRecordList"][0]["proxyIp"].asString(), "");
      EXPECT_EQ(body["ids"][0].asString(), "900001");
      EXPECT_FALSE(SimProxies().Binding("AC00001", nullptr));
    }
  }
}

TEST(ProxyEngine, AClosedWindowHearsNothingAndAPoolShutDownEndsItsRequests) {
  ArrangePhones(6, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(2));
  SimProxies().SetBindDelayMs(300);
  BindPool pool;
  RunClient([&] {
    auto n = std::make_unique<Notices>();
    auto e = std::make_unique<ProxyEngine>("", SimUserId(), n.get(), &pool);
    e->reqDeviceIPList();
    ASSERT_TRUE(Settled(*n));
    e->reqBatchConnectProxy(e->assignSequentially(3), true);
    // The window closes while the bindings are under way: they go on, nothing reaches it.
    e.reset();
    n.reset();
    ASSERT_TRUE(WaitUntil([] { return SimProxies().BindRequests().size() == 6; }, 20000));
    kit_test::PumpFor(800);
  });
  EXPECT_EQ(SimProxies().Bindings().size(), 6u);

  // A pool that shuts down does not wait for the service's slow answer.
  SimProxies().SetBindDelayMs(2500);
  const size_t before = SimProxies().BindRequests().size();
  BindParam param;
  param.phone.instanceCode = "AC00001";
  param.phone.instanceId = "900001";
  param.proxy.ipAddress = "10.0.0.1";
  param.proxy.serverPort = "1080";
  std::atomic<int> answered{-1};
  ASSERT_TRUE(pool.Post([&](const std::atomic<bool>* stop) { answered = ProxyEngine::reqProxyScript(param, true, stop); }));
  ASSERT_TRUE(SpinUntil([&] { return SimProxies().BindRequests().size() > before; }));
  const auto t0 = std::chrono::steady_clock::now();
  pool.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000)) << "the request was ended";
  EXPECT_EQ(answered.load(), 0);
  EXPECT_FALSE(pool.Post([](const std::atomic<bool>*) {}));
  SimProxies().SetBindDelayMs(0);
}

}  // namespace

// A binding or proxy row whose "id" is missing, or beyond 2^31 - 1 (as a number or as text), reads
// as "no id": a binding is then sent without one (the service takes the phone's), and a proxy is
// neither deleted nor changed by an id it never had; a row with an id keeps sending it.
TEST(ProxyEngine, ARowWithoutAUsableIdNeverSendsAMadeUpOne) {
  ArrangePhones(4, [](size_t) { return true; });
  SimProxies().SetProxies(ManyProxies(1));
  auto binding = [](const std::string& code, const std::string& id) {
    return R"({"instanceCode":")" + code + "\"" + (id.empty() ? "" : ",\"id\":" + id) +
           R"(,"proxyIp":"10.0.0.1","serverPort":"1080","account":"user1","password":"pw1"})";
  };
  sim::AppBodyFault bindings;
  bindings.rawBody = R"({"code":200,"msg":"","total":4,"rows":[)" + binding("AC00001", "") + "," +
                     binding("AC00002", "\"4294967296\"") + "," + binding("AC00003", "2147483648") + "," +
                     binding("AC00004", "\"123\"") + "]}";
  sim::AppBodyFault proxies;
  proxies.rawBody =
      R"({"code":200,"msg":"","total":2,"rows":[{"serverName":"a","ipAddress":"10.0.0.1","serverPort":"1080",)"
      R"("account":"user1","password":"pw1","ipProxyCount":4},{"id":"99999999999","serverName":"b",)"
      R"("ipAddress":"10.0.0.2","serverPort":"1080","account":"user2","password":"pw2","ipProxyCount":0}]})";
  Face().SetBodyFault(Path(ProxyEngine::kDevicePath), bindings);
  Face().SetBodyFault(Path(ProxyEngine::kProxyPath), proxies);
  const uint64_t deletes = Face().Count(Path(ProxyEngine::kDeletePath)) + Face().Count(Path(ProxyEngine::kDeleteOnePath));
  BindPool pool;
  WithLoadedEngine("", &pool, [&](ProxyEngine& e, Notices& n) {
    ASSERT_EQ(e.deviceList.size(), 4u);
    for (const char* code : {"AC00001", "AC00002", "AC00003"}) {
      EXPECT_TRUE(e.deviceMap[code]->bound) << code;
      EXPECT_EQ(e.deviceMap[code]->id, -1) << code;
    }
    EXPECT_EQ(e.deviceMap["AC00004"]->id, 123);
    ASSERT_EQ(e.ipList.size(), 2u);
    EXPECT_EQ(e.ipMap["10.0.0.1:1080"]->id, -1);
    EXPECT_EQ(e.ipMap["10.0.0.2:1080"]->id, -1);

    // Deletes of proxies without an id send nothing.
    const int changes = n.busyChanges;
    e.DeleteIpRecord(e.ipMap["10.0.0.2:1080"]->id);
    e.batchDeleteIpRecord({e.ipMap["10.0.0.2:1080"]->id});
    kit_test::PumpFor(300);
    EXPECT_EQ(n.busyChanges, changes) << "nothing to do: no overlay";

    // Each phone connected again: one binding request each (a success reloads the lists).
    const std::vector<std::string> codes = e.deviceList;
    for (const auto& code : codes) {
      const size_t before = SimProxies().BindRequests().size();
      e.ConnectProxy(*e.deviceMap[code], true);
      ASSERT_TRUE(WaitUntil([&] { return SimProxies().BindRequests().size() == before + 1 && !n.busy; }, 20000)) << code;
      kit_test::PumpFor(100);
    }
  });
  Face().ClearFaults();
  EXPECT_EQ(Face().Count(Path(ProxyEngine::kDeletePath)) + Face().Count(Path(ProxyEngine::kDeleteOnePath)), deletes);
  const auto sent = SimProxies().BindRequests();
  ASSERT_EQ(sent.size(), 4u);
  for (const Json::Value& body : sent) {
    const Json::Value& record = body["appUserInstanceProxyIpRecordList"][0];
    const std::string code = record["instanceCode"].asString();
    if (code == "AC00004") {
      EXPECT_EQ(record["id"].asInt(), 123);
    } else {
      EXPECT_FALSE(record.isMember("id")) << code << " sent " << record["id"];
    }
  }
}
