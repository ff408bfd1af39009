// The synchronised-control manager over fleet_control with recording bridges: the desired list it
// builds from the store, when it posts, the worker's coalescing and back-off on a test clock, and
// teardown while events arrive from a player thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "fake_bridge.h"

namespace {

using fleet_control::FleetControl;
using fleet_test::BridgeLog;
using fleet_test::FakeBridge;
using namespace std::chrono_literals;

// A recording bridge whose events are delivered the way the player library delivers them: under a
// lock that setListener(null) waits for, so no delivery runs once the session detached.
class DeliveringBridge;
// Shared by the bridges, the factory and the fixture; `mutex` guards both fields. Serials only
// grow, so the last entry of `live` is the newest bridge that still exists.
struct BridgeRegistry {
  std::mutex mutex;
  std::map<int, DeliveringBridge*> live;  // serial -> bridge
  int made = 0;
};

// Lock order is the registry mutex first, then `delivery_`, as the fixture's Deliver takes them.
// The methods here take just one of the two, so a detach and a delivery cannot block each other in
// a cycle.
class DeliveringBridge : public FakeBridge {
 public:
  DeliveringBridge(std::shared_ptr<BridgeLog> log, std::shared_ptr<BridgeRegistry> registry, int serial)
      : FakeBridge(std::move(log), serial), registry_(std::move(registry)), serial_(serial) {
    // The parameter `registry` was moved from in the initialiser list, so the body has to go
    // through the member `registry_`.
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->live[serial_] = this;
  }
  // Deliver holds the registry mutex for the whole event, so this destructor waits for it and the
  // raw pointer in `live` stays valid while an event runs.
  ~DeliveringBridge() override {
    std::lock_guard<std::mutex> lock(registry_->mutex);
    registry_->live.erase(serial_);
  }
  void setListener(fleet_control::ISdkListener* l) override {
    // The mutex is not recursive, so a listener must not detach from inside its own event on the
    // same thread.
    std::lock_guard<std::mutex> lock(delivery_);
    FakeBridge::setListener(l);
  }
  template <class F>
  void deliver(F&& f) {
    std::lock_guard<std::mutex> lock(delivery_);
    // Once the session has detached, the listener is null and the event is dropped.
    if (auto* l = listener()) f(l, idcId());
  }

 private:
  std::shared_ptr<BridgeRegistry> registry_;
  const int serial_;
  std::mutex delivery_;
};

// Pauses are recorded; with `hold` a pause never expires and only a post or the stop ends it.
class TestClock : public IFleetWorkerClock {
 public:
  // The pause is recorded before any waiting, so a test that sees a new entry in pauses() knows
  // the worker has reached its pause. The caller holds `lock`, and `wake` is evaluated under it.
  bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, std::chrono::milliseconds pause,
               const std::function<bool()>& wake) override {
    {
      std::lock_guard<std::mutex> g(mutex_);
      pauses_.push_back(pause.count());
    }
    // Without `hold` the pause counts as expired at once, and the result only tells whether
    // something had already asked for a wake-up. `hold` is read once per pause, so changing it
    // later does not release a worker that is already waiting.
    if (!hold) return wake();
    cv.wait(lock, wake);
    return true;
  }
  std::vector<long long> pauses() {
    std::lock_guard<std::mutex> g(mutex_);
    return pauses_;
  }
  std::atomic<bool> hold{false};

 private:
  std::mutex mutex_;
  std::vector<long long> pauses_;
};

// Polls every millisecond and tests the predicate before the deadline, so it is tried at least
// once even with a zero limit. The predicate runs without a lock and must do its own locking.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Json objects are written with their keys in sorted order, so "host" comes before
// "multiControlCode" in the expected texts although it is set second.
Json::Value ServerRecord(const std::string& code, int n) {
  Json::Value r(Json::objectValue);
  r["multiControlCode"] = code;
  r["host"] = "10.0.0." + std::to_string(n);
  return r;
}

class ManagerTest : public ::testing::Test {
 public:
  // Some tests also call this by hand to get a new manager, log, registry and clock in mid-test.
  // The store is not replaced, so groups, master code and sync mode carry over.
  void SetUp() override {
    log = std::make_shared<BridgeLog>();
    registry = std::make_shared<BridgeRegistry>();
    clock = std::make_shared<TestClock>();
    // The factory captures copies of the pointers, not the fixture, so bridges made by one manager
    // stay tied to that manager's log and registry even after a later SetUp replaces the members.
    auto log_ = log;
    auto registry_ = registry;
    manager = std::make_unique<FleetControlManager>(
        store,
        [log_, registry_]() -> std::unique_ptr<fleet_control::ISdkBridge> {
          int serial;
          {
            // The lock covers only the numbering. The bridge's constructor takes the same mutex,
            // so holding it across make_unique would deadlock.
            std::lock_guard<std::mutex> lock(registry_->mutex);
            serial = ++registry_->made;
          }
          return std::make_unique<DeliveringBridge>(log_, registry_, serial);
        },
        clock);
  }
  void TearDown() override { manager.reset(); }

  // One multi-control group of a data centre; `records` multi-server records (0: none).
  void AddGroup(const std::string& idc, const std::string& group, std::vector<std::pair<std::string, std::string>> pads,
                int records = 1, bool asObject = false) {
    // Held to the end of the function, because `g` refers into the store's map, which the
    // manager's worker may be using. Calling this again with the same names overwrites the group
    // instead of adding a second one.
    auto lock = store.lock();
    MultiControlGroup& g = store.multiControlMap(lock)[idc][group];
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < records; ++i) list.append(ServerRecord(group, i));
    // The store may hold the records as a bare array or wrapped in an object under the same name;
    // the manager has to turn both into the same server text.
    if (asObject) {
      g.multiControlList = Json::Value(Json::objectValue);
      g.multiControlList["multiControlList"] = list;
    } else {
      g.multiControlList = list;
    }
    g.pads = std::move(pads);
  }

  // The newest live bridge (the data centre's current session).
  template <class F>
  bool Deliver(F&& f) {
    // Held while `f` runs, which keeps the bridge alive. So `f` must not call Made() or Deliver(),
    // or destroy a bridge, on this thread.
    std::lock_guard<std::mutex> lock(registry->mutex);
    if (registry->live.empty()) return false;
    registry->live.rbegin()->second->deliver(std::forward<F>(f));
    return true;
  }
  void Disconnect() {
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on.
    ASSERT_TRUE(Deliver([](fleet_control::ISdkListener* l, int id) { l->onMultiServerDisconnected(id, "gone", 0, 0); }));
  }
  // `from` is the number of addDevices calls counted earlier, so it is the index of the first
  // later call. The result is a set, so it does not show that a phone was added twice.
  std::set<std::string> AddedKeysSince(size_t from) {
    std::set<std::string> keys;
    auto calls = log->ops("addDevices");
    for (size_t i = from; i < calls.size(); ++i) keys.insert(calls[i].keys.begin(), calls[i].keys.end());
    return keys;
  }
  int Made() {
    std::lock_guard<std::mutex> lock(registry->mutex);
    return registry->made;
  }
  int Destroyed() {
    std::lock_guard<std::mutex> lock(log->mutex);
    return log->destroyed;
  }
  // The count is cumulative for one manager and the test is "at least", so a test that allows no
  // extra pass has to check the exact number afterwards.
  bool WaitPasses(uint64_t n) { return WaitUntil([&] { return manager->passesDone() >= n; }); }

  DataManager store;
  std::shared_ptr<BridgeLog> log;
  std::shared_ptr<BridgeRegistry> registry;
  std::shared_ptr<TestClock> clock;
  // Declared last, so it is destroyed before the store it reads, even without TearDown.
  std::unique_ptr<FleetControlManager> manager;
};

// ---- the desired list ----

TEST_F(ManagerTest, DesiredListFollowsTargetsMasterAndServerRecords) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}, {"p2", "s2"}, {"p1", "s1-again"}, {"", "blank"}, {"m", "sm"}}, 2);
  AddGroup("idc-b", "g2", {{"p1", "s1-b"}, {"p3", "s3"}}, 1, /*asObject=*/true);
  AddGroup("idc-c", "g3", {{"p4", "s4"}});         // no target there
  AddGroup("idc-d", "g4", {{"m", "sm2"}});         // only the master
  AddGroup("idc-e", "g5", {{"p5", "s5"}}, 0);      // no multi-server record
  store.setSyncMasterCode("m");
  // "m" is a target here, so only its role as master can keep it out. "p5" is one too, so idc-e
  // can drop out only for want of a server record; "p4" is left out on purpose.
  manager->updateControlledDevices({"p1", "p2", "p3", "p5", "m"});
  manager->setShowKeyboard(false);

  auto list = manager->buildDesiredIdcList();
  // The map points into `list`, which must stay alive and unchanged while the map is used.
  std::map<std::string, const FleetControl::DesiredIdc*> byKey;
  for (const auto& d : list) byKey[d.key] = &d;
  ASSERT_EQ(byKey.size(), 2u) << "idc-c, idc-d and idc-e are left out";
  ASSERT_TRUE(byKey.count("idc-a") && byKey.count("idc-b"));

  const auto& a = *byKey["idc-a"];
  ASSERT_EQ(a.devices.size(), 2u) << "p1 once (the first pair wins), p2; never the master or the empty code";
  EXPECT_EQ(a.devices[0].padCode, "p1");
  EXPECT_EQ(a.devices[0].sessionId, "s1");
  EXPECT_EQ(a.devices[1].padCode, "p2");
  for (const auto& p : a.devices) {
    EXPECT_EQ(p.masterWidth, 720);
    EXPECT_EQ(p.masterHeight, 1280);
    EXPECT_EQ(p.connCtrlType, fleet_control::ConnCtrlType::Forget);
    EXPECT_TRUE(p.useKeyboardMode);
    EXPECT_EQ(p.initOption, 4);
    EXPECT_EQ(p.keyboardMode, 0) << "the keyboard is hidden";
  }
  EXPECT_EQ(a.serverAddr,
            "{\"multiControlList\":[{\"host\":\"10.0.0.0\",\"multiControlCode\":\"g1\"},"
            "{\"host\":\"10.0.0.1\",\"multiControlCode\":\"g1\"}]}\n");

  const auto& b = *byKey["idc-b"];
  ASSERT_EQ(b.devices.size(), 2u) << "the same phone in a second data centre is a device there too";
  EXPECT_EQ(b.devices[0].padCode, "p1");
  EXPECT_EQ(b.devices[0].sessionId, "s1-b");
  EXPECT_EQ(b.serverAddr, "{\"multiControlList\":[{\"host\":\"10.0.0.0\",\"multiControlCode\":\"g2\"}]}\n");

  // The keyboard mode is taken when a list is built, so the change shows in a new list and not in
  // the one above.
  manager->setShowKeyboard(true);
  for (const auto& d : manager->buildDesiredIdcList())
    for (const auto& p : d.devices) EXPECT_EQ(p.keyboardMode, 1);
}

TEST_F(ManagerTest, RecordsOfAllGroupsOfADataCentreGoInOneList) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}});
  AddGroup("idc-a", "g2", {{"p2", "s2"}}, 2);
  manager->updateControlledDevices({"p1", "p2"});
  auto list = manager->buildDesiredIdcList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].devices.size(), 2u);
  Json::Value parsed;
  Json::Reader().parse(list[0].serverAddr, parsed);
  ASSERT_TRUE(parsed["multiControlList"].isArray());
  // One record from g1 and two from g2 make three.
  EXPECT_EQ(parsed["multiControlList"].size(), 3u);
}

// ---- when the manager posts ----

TEST_F(ManagerTest, PostsOnlyWhenTheStateChanged) {
  // `setup` runs before the post counter is read, so posts it makes itself do not count; `posts`
  // is the increase caused by `act` alone.
  struct Case {
    const char* name;
    std::function<void(ManagerTest&)> setup;
    std::function<void(ManagerTest&)> act;
    uint64_t posts;
  };
  // A master change posts only when the code differs and sync mode is on. Targets are compared as
  // a set after the empty code is dropped, so {"a"} followed by {""} is a change to no targets.
  // Clearing the targets posts even when there are none.
  const Case cases[] = {
      {"empty master code", [](ManagerTest& t) { t.store.setSyncMode(true); },
       [](ManagerTest& t) { t.manager->setSyncMaster(""); }, 0},
      {"the master again",
       [](ManagerTest& t) {
         t.store.setSyncMode(true);
         t.store.setSyncMasterCode("m");
       },
       [](ManagerTest& t) { t.manager->setSyncMaster("m"); }, 0},
      {"a master with sync mode off", [](ManagerTest& t) { t.store.setSyncMode(false); },
       [](ManagerTest& t) { t.manager->setSyncMaster("m"); }, 0},
      {"a new master in sync mode", [](ManagerTest& t) { t.store.setSyncMode(true); },
       [](ManagerTest& t) { t.manager->setSyncMaster("m"); }, 1},
      {"clearing without a master", [](ManagerTest& t) { t.store.setSyncMode(true); },
       [](ManagerTest& t) { t.manager->clearSyncMaster(); }, 0},
      {"clearing the master in sync mode",
       [](ManagerTest& t) {
         t.store.setSyncMode(true);
         t.store.setSyncMasterCode("m");
       },
       [](ManagerTest& t) { t.manager->clearSyncMaster(); }, 1},
      {"clearing the master with sync mode off", [](ManagerTest& t) { t.store.setSyncMasterCode("m"); },
       [](ManagerTest& t) { t.manager->clearSyncMaster(); }, 0},
      {"the same targets in another order", [](ManagerTest& t) { t.manager->updateControlledDevices({"a", "b", "c"}); },
       [](ManagerTest& t) { t.manager->updateControlledDevices({"c", "a", "b"}); }, 0},
      {"other targets", [](ManagerTest& t) { t.manager->updateControlledDevices({"a"}); },
       [](ManagerTest& t) { t.manager->updateControlledDevices({"a", "b"}); }, 1},
      {"only the empty code", [](ManagerTest& t) { t.manager->updateControlledDevices({"a"}); },
       [](ManagerTest& t) { t.manager->updateControlledDevices({""}); }, 1},
      {"clearing the targets", [](ManagerTest&) {}, [](ManagerTest& t) { t.manager->clearControlledDevices(); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a manager without targets. The store outlives it, so its sync mode and
    // master are put back by hand while no manager is running.
    TearDown();
    store.setSyncMode(false);
    store.setSyncMasterCode("");
    SetUp();
    c.setup(*this);
    const uint64_t before = manager->postsMade();
    c.act(*this);
    EXPECT_EQ(manager->postsMade() - before, c.posts);
  }
  EXPECT_TRUE(manager->controlledDevices().empty()) << "clearing leaves no target";
}

TEST_F(ManagerTest, TheMasterIsRecordedAndTheEmptyCodeDropped) {
  // With sync mode off nothing is posted, yet the master code must still reach the store.
  store.setSyncMode(false);
  manager->setSyncMaster("m");
  EXPECT_EQ(store.getSyncMasterCode(), "m");
  manager->clearSyncMaster();
  EXPECT_EQ(store.getSyncMasterCode(), "");
  manager->updateControlledDevices({"", "a"});
  EXPECT_EQ(manager->controlledDevices(), (std::unordered_set<std::string>{"a"}));
  manager->updateControlledDevices({""});
  EXPECT_TRUE(manager->controlledDevices().empty());
}

TEST_F(ManagerTest, AnUnchangedSetWithAReconnectPendingPostsAgain) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}, {"p2", "s2"}});
  manager->updateControlledDevices({"p1", "p2"});
  ASSERT_TRUE(WaitPasses(1));
  ASSERT_EQ(AddedKeysSince(0), (std::set<std::string>{"p1", "p2"}));
  ASSERT_TRUE(Deliver([](fleet_control::ISdkListener* l, int id) { l->onMultiServerError(id, "lost", "p2", 5); }));
  // Checked without waiting: the error event marks the phone as pending before the callback
  // returns.
  ASSERT_TRUE(manager->fleetControl().hasReconnectPending());
  const size_t adds = log->count("addDevices");
  // The same two phones in another order would normally be skipped; the pending reconnect is what
  // makes this the second post.
  manager->updateControlledDevices({"p2", "p1"});
  EXPECT_EQ(manager->postsMade(), 2u);
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_EQ(AddedKeysSince(adds), (std::set<std::string>{"p2"})) << "the phone is added again";
  EXPECT_FALSE(manager->fleetControl().hasReconnectPending());
}

// ---- the worker ----

TEST_F(ManagerTest, ClearingTheTargetsReleasesEveryDataCentre) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}});
  AddGroup("idc-b", "g2", {{"p2", "s2"}});
  manager->updateControlledDevices({"p1", "p2"});
  ASSERT_TRUE(WaitPasses(1));
  EXPECT_EQ(manager->fleetControl().idcIds().size(), 2u);
  manager->clearControlledDevices();
  ASSERT_TRUE(WaitPasses(2));
  EXPECT_TRUE(manager->fleetControl().idcIds().empty());
  // Polled, because a bridge need not be destroyed yet when the pass is counted.
  EXPECT_TRUE(WaitUntil([&] { return Destroyed() == 2; }));
}

TEST_F(ManagerTest, OnlyTheLastOfListsPostedWhileBusyIsApplied) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}});
  std::mutex gate;
  std::condition_variable gateCond;
  bool blocked = false, release = false;
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    // The hook stops the worker inside its first addDevices until `release` is set; later calls
    // pass straight through.
    log->hook = [&](const fleet_test::Call& c) {
      if (c.op != "addDevices") return;
      std::unique_lock<std::mutex> g(gate);
      if (release) return;
      blocked = true;
      gateCond.notify_all();
      gateCond.wait(g, [&] { return release; });
    };
  }
  // Only p1 has a pad in the store, so the first pass adds p1 alone. The lists posted below bypass
  // the store and bring in the other phones.
  manager->updateControlledDevices({"p1", "p2", "p3", "p4"});
  {
    std::unique_lock<std::mutex> g(gate);
    ASSERT_TRUE(gateCond.wait_for(g, 5s, [&] { return blocked; }));
  }
  // Three lists while the worker is inside its first pass.
  auto listOf = [&](std::vector<std::string> keys) {
    std::vector<FleetControl::DesiredIdc> list(1);
    list[0].key = "idc-a";
    list[0].serverAddr = "{\"multiControlList\":[]}\n";
    for (const auto& k : keys) list[0].devices.push_back(fleet_test::phone(k));
    return list;
  };
  manager->postDesiredIdcList(listOf({"p2"}));
  manager->postDesiredIdcList(listOf({"p3"}));
  manager->postDesiredIdcList(listOf({"p4"}));
  // Taken while the worker is held, so the first pass's call for p1 lies before this index and
  // does not count as a later add.
  const size_t adds = log->count("addDevices");
  {
    std::lock_guard<std::mutex> g(gate);
    release = true;
  }
  gateCond.notify_all();
  ASSERT_TRUE(WaitPasses(2));
  // Gives an unwanted third pass time to show up before the exact count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(manager->passesDone(), 2u) << "one pass for the three lists";
  EXPECT_EQ(AddedKeysSince(adds), (std::set<std::string>{"p4"}));
  std::set<std::string> managed;
  manager->fleetControl().forEachDevice(-1, [&](std::string_view k) { managed.insert(std::string(k)); });
  EXPECT_EQ(managed, (std::set<std::string>{"p4"}));
  std::lock_guard<std::mutex> lock(log->mutex);
  // The hook refers to this test's local variables, so it must be gone before they are.
  log->hook = nullptr;
}

TEST_F(ManagerTest, FailingResetPassesBackOffUpTo48Seconds) {
  // The pause doubles from 3 s with each failure: 3000 * 2^4 = 48000 is the ceiling, so nine
  // failures give the same pause as four.
  EXPECT_EQ(FleetControlManager::BackoffPause(0), 3000ms);
  EXPECT_EQ(FleetControlManager::BackoffPause(4), 48000ms);
  EXPECT_EQ(FleetControlManager::BackoffPause(9), 48000ms);

  AddGroup("idc-a", "g1", {{"p1", "s1"}, {"p2", "s2"}});
  manager->updateControlledDevices({"p1", "p2"});
  ASSERT_TRUE(WaitPasses(1));
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->results["addDevices"] = -7;  // the rebuilt data centre cannot take its phones
  }
  // Each pause is chosen before its pass, from the failures so far: 0 failures give 3000, 1 gives
  // 6000, and from 4 on it stays at 48000. The failure count itself also stops at 4.
  const long long expected[] = {3000, 6000, 12000, 24000, 48000, 48000};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    Disconnect();
    // Pass 1 applied the targets, so the reset of round k is pass 2 + k.
    ASSERT_TRUE(WaitPasses(2 + k));
    ASSERT_EQ(clock->pauses().size(), static_cast<size_t>(k + 1));
    EXPECT_EQ(clock->pauses()[k], expected[k]);
    EXPECT_EQ(manager->failureCount(), std::min(k + 1, 4));
  }
  {
    std::lock_guard<std::mutex> lock(log->mutex);
    log->results["addDevices"] = 0;
  }
  Disconnect();
  ASSERT_TRUE(WaitPasses(8));
  // The pause comes before the pass that succeeds, so it is still the long one; only the next drop
  // starts again at 3000.
  EXPECT_EQ(clock->pauses().back(), 48000);
  EXPECT_EQ(manager->failureCount(), 0) << "a successful reset pass";
  Disconnect();
  ASSERT_TRUE(WaitPasses(9));
  EXPECT_EQ(clock->pauses().back(), 3000);
}

TEST_F(ManagerTest, ANewListEndsThePauseAndIsAppliedWithTheReset) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}, {"p2", "s2"}});
  manager->updateControlledDevices({"p1", "p2"});
  ASSERT_TRUE(WaitPasses(1));
  // Set after the first pass, so the pause before the reset is the one that gets held.
  clock->hold = true;
  const int bridgesBefore = Made();
  Disconnect();
  ASSERT_TRUE(WaitUntil([&] { return clock->pauses().size() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(manager->passesDone(), 1u) << "still pausing";
  // Another drop while it pauses is queued for the same pass and does not end the pause (else a
  // data centre that keeps dropping would make the worker spin).
  Disconnect();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(manager->passesDone(), 1u) << "a reset queued meanwhile ended the pause";
  EXPECT_EQ(clock->pauses().size(), 1u);
  const size_t adds = log->count("addDevices");
  manager->updateControlledDevices({"p1"});
  ASSERT_TRUE(WaitPasses(2));
  // Both drops concern the same data centre and are handled in one pass, so only one new bridge is
  // made.
  EXPECT_EQ(Made(), bridgesBefore + 1) << "the data centre was reset and built anew";
  EXPECT_EQ(AddedKeysSince(adds), (std::set<std::string>{"p1"})) << "with the new list";
  EXPECT_EQ(manager->failureCount(), 0);
}

TEST_F(ManagerTest, TeardownWhileEventsArriveFromAPlayerThread) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    AddGroup("idc-a", "g1", {{"p1", "s1"}});
    AddGroup("idc-b", "g2", {{"p2", "s2"}});
    manager->updateControlledDevices({"p1", "p2"});
    ASSERT_TRUE(WaitPasses(1));
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::thread player([&] {
      while (!stop) {
        Deliver([&](fleet_control::ISdkListener* l, int id) {
          l->onMultiServerDisconnected(id, "gone", 0, 0);
          l->onMultiServerFallback(id, "ws", 1);
          delivered++;
        });
      }
    });
    // Makes sure events are really flowing before the manager is destroyed under them.
    ASSERT_TRUE(WaitUntil([&] { return delivered > 10; }));
    manager.reset();  // detaches, joins the worker, drops the data centres
    // Set only after the manager is gone, so the player thread keeps trying to deliver during the
    // whole teardown.
    stop = true;
    // Must come before SetUp, which replaces the `registry` pointer that the player thread reads.
    player.join();
    EXPECT_EQ(Made(), Destroyed()) << "every session stopped";
    SetUp();
  }
}

TEST_F(ManagerTest, ShutdownIgnoresLaterResetsAndPosts) {
  AddGroup("idc-a", "g1", {{"p1", "s1"}});
  manager->updateControlledDevices({"p1"});
  ASSERT_TRUE(WaitPasses(1));
  // Unlike destroying the manager, this leaves the object usable, so its counters and session list
  // can still be read.
  manager->Shutdown();
  EXPECT_TRUE(manager->fleetControl().idcIds().empty()) << "the phones stop with the manager";
  manager->queueIdcReset(1);
  manager->updateControlledDevices({"p1", "p2"});
  std::this_thread::sleep_for(20ms);
  // Still the single pass from before the shutdown: neither the reset nor the new targets started
  // another.
  EXPECT_EQ(manager->passesDone(), 1u);
  manager->Shutdown();  // twice is fine
}

}  // namespace
