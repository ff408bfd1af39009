// End to end: FleetControl through the real bridge and the player library's multi-device manager
// to the sim's multi-control face on loopback.
#include <gtest/gtest.h>

#include <fleet_control/fleet_control.h>

#include <sim/multi_control.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <set>
#include <thread>

#include "fake_bridge.h"
#include "signal_generated.h"

using namespace fleet_test;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kInString = 3000;
constexpr uint32_t kInCopy = 3002;
constexpr uint32_t kInKey = 3003;
constexpr uint32_t kInTouch = 3007;
constexpr uint32_t kInputMode = 2014;

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// Two data centres: dc1 with P1 and P2, dc2 with P3.
struct FleetEndToEnd : ::testing::Test {
  sim::MultiControlFace face;
  std::shared_ptr<RecordingCallback> events = std::make_shared<RecordingCallback>();
  FleetControl fc;

  void SetUp() override {
    ASSERT_TRUE(face.AddIdc("dc1"));
    ASSERT_TRUE(face.AddIdc("dc2"));
    fc.setCallback(events);
  }

  std::vector<FleetControl::DesiredIdc> desired() {
    return {idc("dc1", face.ServerList("dc1"), {phone("P1"), phone("P2")}),
            idc("dc2", face.ServerList("dc2"), {phone("P3")})};
  }

  std::set<std::string> controlled() {
    std::set<std::string> keys;
    for (auto& e : events->events()) {
      if (e.slot == 6) keys.insert(e.keys.begin(), e.keys.end());
    }
    return keys;
  }

  std::vector<RecordingCallback::Event> slot(int s) {
    std::vector<RecordingCallback::Event> out;
    for (auto& e : events->events()) {
      if (e.slot == s) out.push_back(e);
    }
    return out;
  }

  bool allConnected(std::initializer_list<const char*> keys) {
    for (const char* k : keys) {
      auto d = fc.getDevice(k);
      if (!d || !d->isConnected()) return false;
    }
    return true;
  }

  int idcOf(const std::string& key) {
    for (int id : fc.idcIds()) {
      for (auto& d : fc.getDevices(id)) {
        if (d.padCode == key) return id;
      }
    }
    return -1;
  }
};

// The host's side of recovery, as the desktop program's fleet manager does it: the disconnected
// and fall-back events queue a reset; a round that carries only resets first waits 3 << n
// seconds (n: consecutive failed rounds, at most 4), then resets and reconciles.
class ResetWorker : public RecordingCallback {
public:
  void onMultiServerDisconnected(int id, std::string_view t, int a, int b) override {
    RecordingCallback::onMultiServerDisconnected(id, t, a, b);
    queue(id);
  }
  void onMultiServerFallback(int id, std::string_view t, int a) override {
    RecordingCallback::onMultiServerFallback(id, t, a);
    queue(id);
  }

  void start(FleetControl* fc, std::function<std::vector<FleetControl::DesiredIdc>()> list) {
    thread_ = std::thread([this, fc, list] { loop(fc, list); });
  }
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::chrono::steady_clock::time_point> rounds() {
    std::lock_guard<std::mutex> lock(mutex_);
    return rounds_;
  }

private:
  void queue(int id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      resets_.push_back(id);
    }
    cv_.notify_all();
  }
  void loop(FleetControl* fc, const std::function<std::vector<FleetControl::DesiredIdc>()>& list) {
    int failed = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !resets_.empty(); });
      if (stop_) return;
      if (cv_.wait_for(lock, std::chrono::seconds(3 << std::min(failed, 4)), [&] { return stop_; })) return;
      std::deque<int> ids;
      ids.swap(resets_);
      lock.unlock();
      for (int id : ids) fc->resetManagedIdc(id);
      const int r = fc->syncState(list(), nullptr);
      failed = r != 0 ? failed + 1 : 0;
      lock.lock();
      rounds_.push_back(std::chrono::steady_clock::now());
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<int> resets_;
  bool stop_ = false;
  std::vector<std::chrono::steady_clock::time_point> rounds_;
  std::thread thread_;
};

}  // namespace

TEST_F(FleetEndToEnd, ThreePhonesInTwoDataCentresComeUnderControlAndTakeInput) {
  ASSERT_EQ(fc.syncState(desired(), nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return controlled() == std::set<std::string>{"P1", "P2", "P3"}; }))
      << "controlled: " << controlled().size();
  ASSERT_TRUE(waitFor([&] { return allConnected({"P1", "P2", "P3"}); }));
  ASSERT_TRUE(waitFor([&] { return slot(4).size() == 2; }));  // all-connected, once per data centre
  for (auto& e : events->events()) EXPECT_TRUE(e.idcId == idcOf("P1") || e.idcId == idcOf("P3"));
  // The two links of dc1 authenticate on connections of their own: in either order.
  auto dc1 = face.Phones("dc1");
  std::sort(dc1.begin(), dc1.end());
  EXPECT_EQ(dc1, (std::vector<std::string>{"P1", "P2"}));
  // Each phone's link carries its own session text (kept by the manager after the records went).
  for (const auto& [dc, key] : std::vector<std::pair<std::string, std::string>>{{"dc1", "P2"}, {"dc2", "P3"}}) {
    auto auth = face.Received(dc, key, 1000);
    ASSERT_EQ(auth.size(), 1u) << key;
    auto* a = flatbuffers::GetRoot<stream_session::wire::AuthReq>(auth[0].body.data());
    ASSERT_NE(a->sessionId(), nullptr);
    EXPECT_EQ(a->sessionId()->str(), "s-" + key);
  }

  ASSERT_EQ(fc.sendTouchEvent(TouchAction::Down, {{100, 200, 1.0f}}, 720, 1280, 0), 0);
  ASSERT_EQ(fc.sendInputString("héllo"), 0);
  ASSERT_EQ(fc.sendKeyEvent(3, 24), 0);
  ASSERT_EQ(fc.sendClipperEvent("copied", true), 0);
  ASSERT_EQ(fc.configureKeyboard(-1, 4, 1), 0);
  const std::vector<std::pair<std::string, std::string>> phones = {{"dc1", "P1"}, {"dc1", "P2"}, {"dc2", "P3"}};
  for (const auto& [dc, key] : phones) {
    ASSERT_TRUE(face.WaitUntil([&, dc = dc, key = key] {
      return face.Count(dc, key, kInTouch) == 1 && face.Count(dc, key, kInString) == 1 &&
             face.Count(dc, key, kInKey) == 2 && face.Count(dc, key, kInCopy) == 1 &&
             face.Count(dc, key, kInputMode) == 1;
    })) << key;
    auto touch = face.Received(dc, key, kInTouch).at(0);
    auto* t = flatbuffers::GetRoot<stream_session::wire::TouchReq>(touch.body.data());
    ASSERT_NE(t->points(), nullptr);
    ASSERT_EQ(t->points()->size(), 1u);
    EXPECT_EQ(t->action(), 0);
    EXPECT_EQ(t->points()->Get(0)->x(), 100);
    EXPECT_EQ(t->points()->Get(0)->y(), 200);
    auto text = face.Received(dc, key, kInString).at(0);
    auto* s = flatbuffers::GetRoot<stream_session::wire::TextReq>(text.body.data());
    ASSERT_NE(s->text(), nullptr);
    EXPECT_EQ(s->text()->str(), "héllo");
    auto keys = face.Received(dc, key, kInKey);
    auto* down = flatbuffers::GetRoot<stream_session::wire::KeyReq>(keys[0].body.data());
    auto* up = flatbuffers::GetRoot<stream_session::wire::KeyReq>(keys[1].body.data());
    EXPECT_EQ(down->keyCode(), 24);
    EXPECT_TRUE(down->down());
    EXPECT_FALSE(up->down());
  }

  // Routed to one phone only.
  ASSERT_EQ(fc.sendClipperSequence({"P2"}, {"just P2"}), 0);
  ASSERT_TRUE(face.WaitUntil([&] { return face.Count("dc1", "P2", kInCopy) == 2; }));
  EXPECT_EQ(face.Count("dc1", "P1", kInCopy), 1u);

  // The query answer comes back as an event naming the phones.
  ASSERT_EQ(fc.queryDevices(), 0);
  ASSERT_TRUE(waitFor([&] { return slot(7).size() == 2; }));
  for (auto& e : slot(7)) EXPECT_NE(e.key.find("controlled"), std::string::npos) << e.key;
}

TEST_F(FleetEndToEnd, ARefusedPhoneGivesAnErrorNamingItAndIsAddedAgainLater) {
  face.RefusePhone("dc1", "P2", 60309012);
  ASSERT_EQ(fc.syncState(desired(), nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return !slot(5).empty(); }));
  auto errors = slot(5);
  EXPECT_EQ(errors[0].key, "P2");
  EXPECT_EQ(errors[0].ints, std::vector<int>{60309012});
  EXPECT_EQ(errors[0].idcId, idcOf("P1"));
  ASSERT_TRUE(waitFor([&] { return allConnected({"P1", "P3"}); }));
  EXPECT_FALSE(fc.getDevice("P2")->isConnected());
  EXPECT_TRUE(fc.getDevice("P2")->isReconnectPending());
  EXPECT_TRUE(fc.hasReconnectPending());
  EXPECT_TRUE(slot(3).empty());  // one refused phone is not a broken link

  // Let it in: the next reconciliation removes and adds it afresh.
  face.RefusePhone("dc1", "P2", 0);
  ASSERT_EQ(fc.syncState(desired(), nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return allConnected({"P1", "P2", "P3"}); }));
  EXPECT_FALSE(fc.hasReconnectPending());
}

TEST_F(FleetEndToEnd, ADroppedLinkIsReportedAndTheHostBringsThePhonesBackAfterItsBackOff) {
  auto worker = std::make_shared<ResetWorker>();
  fc.setCallback(worker);
  worker->start(&fc, [this] { return desired(); });
  ASSERT_EQ(fc.syncState(desired(), nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return allConnected({"P1", "P2", "P3"}); }));
  const int oldDc1 = idcOf("P1");
  const int dc2 = idcOf("P3");

  const auto dropped = std::chrono::steady_clock::now();
  face.DropLink("dc1");
  ASSERT_TRUE(waitFor([&] {
    for (auto& e : worker->events()) {
      if (e.slot == 3) return true;
    }
    return false;
  }));
  ASSERT_TRUE(waitFor([&] { return !fc.getDevice("P1") || !fc.getDevice("P1")->isConnected(); }, 2s));

  // After the back-off the data centre comes back under a new id, both phones under control.
  ASSERT_TRUE(waitFor([&] { return idcOf("P1") != oldDc1 && allConnected({"P1", "P2"}); }, 20s));
  worker->stop();
  auto rounds = worker->rounds();
  ASSERT_FALSE(rounds.empty());
  EXPECT_GE(rounds[0] - dropped, 3s);
  EXPECT_EQ(idcOf("P3"), dc2);  // the other data centre was left alone
  size_t disconnected = 0;
  for (auto& e : worker->events()) {
    if (e.slot == 3) {
      disconnected++;
      EXPECT_EQ(e.idcId, oldDc1);
    }
  }
  EXPECT_EQ(disconnected, 1u);  // one event for the data centre, not one per phone
  auto phonesAuth = face.Node("dc1")->Count(1000);
  EXPECT_GE(phonesAuth, 4u);  // P1 and P2 authenticated twice
}

TEST_F(FleetEndToEnd, AFallBackRequestIsReportedOnce) {
  ASSERT_EQ(fc.syncState(desired(), nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return allConnected({"P1", "P2", "P3"}); }));
  face.ReportFallback("dc1");
  ASSERT_TRUE(waitFor([&] { return slot(8).size() == 1; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(slot(8).size(), 1u);  // two phones heard it, one event
  EXPECT_EQ(slot(8)[0].idcId, idcOf("P1"));
}

// Events of the manager's thread (control success, query results) while the data centre is
// dropped and made again: clean under the sanitizers.
// Each round drops a data centre's session (with its WebSocket frame) and makes it again. A new
// frame's service thread must report within its 1 s start wait; on a loaded machine (a sanitizer
// build beside other tests) making the context can take longer, the phones' adding then fails
// and, as the host's manager does, the list is reconciled again.
TEST_F(FleetEndToEnd, RemovingADataCentreWhileItsEventsArrive) {
  auto reconciled = [this] { return waitFor([this] { return fc.syncState(desired(), nullptr) == 0; }, 30s); };
  // Joined on every way out of the test, a failed assertion's too.
  std::jthread spam([this](std::stop_token stop) {
    while (!stop.stop_requested()) {
      fc.queryDevices();
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int round = 0; round < 8; ++round) {
    ASSERT_TRUE(reconciled()) << "round " << round;
    waitFor([&] { return fc.getDevice("P1") && fc.getDevice("P1")->isConnected(); }, 2s);
    if (round % 2 == 0) {
      ASSERT_EQ(fc.removeIdc(idcOf("P3")), 0);
    } else {
      ASSERT_EQ(fc.resetManagedIdc(idcOf("P1")), 0);
    }
  }
  spam.request_stop();
  spam.join();
  ASSERT_TRUE(reconciled());
  ASSERT_TRUE(waitFor([&] { return allConnected({"P1", "P2", "P3"}); }, 30s));
}

// One data centre with more phones than a default WebSocket client has descriptors for.
TEST_F(FleetEndToEnd, ManyPhonesOfOneDataCentreAllComeUnderControl) {
  constexpr int kPhones = 24;
  std::vector<DeviceParams> phones;
  for (int i = 0; i < kPhones; ++i) phones.push_back(phone("M" + std::to_string(i)));
  ASSERT_EQ(fc.syncState({idc("dc1", face.ServerList("dc1"), phones)}, nullptr), 0);
  ASSERT_TRUE(waitFor([&] { return controlled().size() == kPhones; }, 30s)) << controlled().size();
  ASSERT_EQ(fc.sendInputString("all"), 0);
  for (int i = 0; i < kPhones; ++i) {
    const std::string key = "M" + std::to_string(i);
    EXPECT_TRUE(face.WaitUntil([&] { return face.Count("dc1", key, kInString) == 1; })) << key;
  }
}
