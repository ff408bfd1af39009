// A recording stand-in for the player library's bridge: every call is written to a shared log,
// results can be chosen per operation, and the test raises events through the listener it holds.
#pragma once

#include <fleet_control/fleet_control.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fleet_test {

using namespace fleet_control;

// Gives FleetControl bridges that do no networking and lets a test see both sides of it. Each call
// on a FakeBridge goes through record(), which appends a Call to the shared BridgeLog, runs the
// test's hook and returns the result chosen for that operation. Bridges from one fakeFactory share
// a log, so their calls stand in one sequence and are told apart by serial or IDC id.
// RecordingCallback collects the opposite direction, the events FleetControl reports to its host.
// phone() and idc() build the desired state that tests pass to syncState.
struct Call {
  int bridge = 0;  // serial number of the bridge (1, 2, ... in creation order)
  int idcId = 0;   // last value given to setIdcId
  std::string op;
  std::vector<std::string> keys;
  std::string text;  // op-specific summary
};

// Shared by all bridges of one factory.
struct BridgeLog {
  std::mutex mutex;
  std::vector<Call> calls;
  // Keyed by the exact name passed to record(): results["sendKeyEvent"] = 7 makes each bridge of
  // this log return 7. Operations that return void ignore their entry.
  std::map<std::string, int> results;  // op -> result (default 0)
  // Also the source of serial numbers, so it must not be reset while bridges are alive.
  int made = 0;
  int destroyed = 0;
  bool failFactory = false;
  // Non-owning: the destructor erases its entry, so a pointer taken from here is valid only while
  // someone else keeps the bridge alive.
  std::map<int, class FakeBridge*> live;  // serial -> bridge
  std::function<void(const Call&)> hook;  // runs after each call is logged, no lock held

  void add(Call c) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(c));
  }
  // Uses find, not operator[], so asking for a result never adds an entry.
  int result(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = results.find(op);
    return it == results.end() ? 0 : it->second;
  }
  // An empty op matches every call. The result is a copy, so a test can walk it while other
  // threads go on logging.
  std::vector<Call> ops(const std::string& op) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Call> out;
    for (auto& c : calls) {
      if (op.empty() || c.op == op) out.push_back(c);
    }
    return out;
  }
  size_t count(const std::string& op) { return ops(op).size(); }
  // Forgets the calls only; results, counters, live bridges and the hook stay as they were.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
  }
};

class FakeBridge : public ISdkBridge {
public:
  // Takes the log's mutex, which is not recursive, so the creator must not hold it.
  FakeBridge(std::shared_ptr<BridgeLog> log, int serial) : log_(std::move(log)), serial_(serial) {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->live[serial_] = this;
  }
  // The call is recorded before the lock is taken, because record() locks the same mutex. A hook
  // that sees "destroy" therefore still finds the serial in live, and destroyed not yet raised.
  ~FakeBridge() override {
    record("destroy");
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->destroyed++;
    log_->live.erase(serial_);
  }

  // The lock covers only the read, so the test raises events without holding it and the listener
  // may call back into this bridge.
  ISdkListener* listener() {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_;
  }
  int idcId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return idc_;
  }

  void setListener(ISdkListener* l) override {
    {
      // This scope must close before record(), which calls idcId() and would lock mutex_ a second
      // time.
      std::lock_guard<std::mutex> lock(mutex_);
      listener_ = l;
    }
    record("setListener", {}, l ? "set" : "null");
  }
  void setIdcId(int id) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before recording, so the setIdcId entry already carries the new id: setIdcId(5)
      // logs idcId 5 and text "5". Earlier calls carry 0.
      idc_ = id;
    }
    record("setIdcId", {}, std::to_string(id));
  }
  int setMultiServerAddr(std::string_view addr) override { return record("setMultiServerAddr", {}, addr); }
  int stopAllDevices() override { return record("stopAllDevices"); }
  // Keys keep the caller's order, and the summary adds the size: phone("P1") gives "P1:720x1280;".
  int addDevices(const std::vector<DeviceParams>& params) override {
    std::vector<std::string> keys;
    std::string summary;
    for (auto& p : params) {
      keys.push_back(p.padCode);
      summary += p.padCode + ":" + std::to_string(p.masterWidth) + "x" + std::to_string(p.masterHeight) + ";";
    }
    return record("addDevices", keys, summary);
  }
  int removeDevices(std::span<const std::string> keys, ConnCtrlType type) override {
    // The braces copy the span into a vector, so the log does not depend on the caller's storage.
    return record("removeDevices", {keys.begin(), keys.end()}, std::to_string(static_cast<int>(type)));
  }
  int queryDevices() override { return record("queryDevices"); }
  void setDelayControl(int v) override { record("setDelayControl", {}, std::to_string(v)); }
  int sendTouchEvent(TouchAction a, std::span<const TouchPoint> pts, int w, int h, int r) override {
    // Action, number of points, size, last argument: a Move with two points gives
    // "2|2|720x1280|1". The coordinates are not logged.
    std::string s = std::to_string(static_cast<int>(a)) + "|" + std::to_string(pts.size()) + "|" +
                    std::to_string(w) + "x" + std::to_string(h) + "|" + std::to_string(r);
    return record("sendTouchEvent", {}, s);
  }
  int sendKeyEvent(int a, int b) override {
    return record("sendKeyEvent", {}, std::to_string(a) + "," + std::to_string(b));
  }
  int sendInputString(std::string_view t) override { return record("sendInputString", {}, t); }
  int sendClipperEvent(std::string_view t, bool f) override {
    return record("sendClipperEvent", {}, std::string(t) + (f ? "|1" : "|0"));
  }
  int sendClipperSequence(std::span<const std::string> keys, std::span<const std::string> texts) override {
    std::string s;
    // Each text ends with a semicolon, in the order of the keys: texts t2 and t1 become "t2;t1;".
    for (auto& t : texts) s += t + ";";
    return record("sendClipperSequence", {keys.begin(), keys.end()}, s);
  }
  int configureKeyboard(std::span<const std::string> keys, int a, int b) override {
    return record("configureKeyboard", {keys.begin(), keys.end()}, std::to_string(a) + "," + std::to_string(b));
  }
  int sendInputLocation(float, float, float, float, float, float, float, float, std::string_view t) override {
    return record("sendInputLocation", {}, t);
  }
  int sendAccelerometer(float, float, float) override { return record("sendAccelerometer"); }
  // Only the length is kept; the data pointer is never read.
  int sendPicture(const char*, int len) override { return record("sendPicture", {}, std::to_string(len)); }
  int sendVideo(int kind, const char*, int len) override {
    return record("sendVideo", {}, std::to_string(kind) + "," + std::to_string(len));
  }
  int controlPlay(std::span<const std::string> keys, PlayType t) override {
    return record("controlPlay", {keys.begin(), keys.end()}, std::to_string(static_cast<int>(t)));
  }
  int setDevicesVideoLevel(std::span<const std::string> keys, int level) override {
    return record("setDevicesVideoLevel", {keys.begin(), keys.end()}, std::to_string(level));
  }

private:
  // Must be called with neither mutex_ nor the log's mutex held, since it locks both in turn.
  int record(const std::string& op, std::vector<std::string> keys = {}, std::string_view text = {}) {
    Call c{serial_, idcId(), op, std::move(keys), std::string(text)};
    log_->add(c);
    std::function<void(const Call&)> hook;
    {
      std::lock_guard<std::mutex> lock(log_->mutex);
      // The hook is copied under the lock and run outside it, so it may call FleetControl and
      // cause further recorded calls, even the destruction of another bridge.
      hook = log_->hook;
    }
    if (hook) hook(c);
    // Read after the hook, which can thus still choose the result of this very call.
    return log_->result(op);
  }

  // Shared ownership keeps the log alive for the "destroy" entry written by the destructor.
  std::shared_ptr<BridgeLog> log_;
  const int serial_;
  std::mutex mutex_;
  ISdkListener* listener_ = nullptr;
  int idc_ = 0;
};

inline std::function<std::unique_ptr<ISdkBridge>()> fakeFactory(std::shared_ptr<BridgeLog> log) {
  return [log]() -> std::unique_ptr<ISdkBridge> {
    int serial = 0;
    {
      std::lock_guard<std::mutex> lock(log->mutex);
      // A refused creation leaves before the counter is raised, so it uses up no serial.
      if (log->failFactory) return nullptr;
      serial = ++log->made;
    }
    // Built after the lock is released, because the constructor locks the same mutex.
    return std::make_unique<FakeBridge>(log, serial);
  };
}

// Records what reaches the host.
class RecordingCallback : public FleetControlCallback {
public:
  // slot tells which callback fired, 1 to 9 in the order below, and ints holds its integer
  // arguments after the id. key is the phone in slot 5 but the answer text in slot 7; keys is
  // filled only in slot 6.
  struct Event {
    int slot = 0;
    int idcId = 0;
    std::string text;
    std::string key;
    std::vector<std::string> keys;
    std::vector<int> ints;
  };
  void onMultiServerReconnect(int id, std::string_view t, int a, int b, int c) override { add({1, id, std::string(t), {}, {}, {a, b, c}}); }
  void onMultiServerReconnected(int id, std::string_view t, int a) override { add({2, id, std::string(t), {}, {}, {a}}); }
  void onMultiServerDisconnected(int id, std::string_view t, int a, int b) override { add({3, id, std::string(t), {}, {}, {a, b}}); }
  void onMultiServerAllConnected(int id, std::string_view t) override { add({4, id, std::string(t), {}, {}, {}}); }
  void onMultiServerError(int id, std::string_view t, std::string_view k, int c) override { add({5, id, std::string(t), std::string(k), {}, {c}}); }
  void onMultiServerControlSuccess(int id, std::string_view t, int a, const char* const* keys, int count) override {
    Event e{6, id, std::string(t), {}, {}, {a}};
    // Copies each C string, so the event stays valid after the caller's array is gone.
    for (int i = 0; i < count; ++i) e.keys.emplace_back(keys[i]);
    add(std::move(e));
  }
  void onMultiServerQueryResult(int id, std::string_view t, int a, std::string_view r) override { add({7, id, std::string(t), std::string(r), {}, {a}}); }
  void onMultiServerFallback(int id, std::string_view t, int a) override { add({8, id, std::string(t), {}, {}, {a}}); }
  void onMultiServerInputResult(int id, int a, std::string_view t, int b, int c, int d) override { add({9, id, std::string(t), {}, {}, {a, b, c, d}}); }

  // Returns a copy, so a test can poll while events arrive on another thread.
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

private:
  void add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<Event> events_;
};

// The session text is derived from the key, "P2" giving "s-P2", so a test can tell whose session
// it sees.
inline DeviceParams phone(const std::string& key, int w = 720, int h = 1280) {
  DeviceParams p;
  p.padCode = key;
  p.sessionId = "s-" + key;
  p.masterWidth = w;
  p.masterHeight = h;
  p.useKeyboardMode = true;
  p.initOption = 4;
  p.keyboardMode = 1;
  return p;
}

inline FleetControl::DesiredIdc idc(const std::string& key, const std::string& addr,
                                    std::vector<DeviceParams> devices) {
  FleetControl::DesiredIdc d;
  d.key = key;
  d.serverAddr = addr;
  d.devices = std::move(devices);
  return d;
}

}  // namespace fleet_test
