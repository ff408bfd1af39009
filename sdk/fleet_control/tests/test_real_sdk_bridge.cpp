// The bridge over the player library's multi-device manager, without a data centre: the records
// it hands over, its own refusals, and detaching while the manager raises events.
#include <gtest/gtest.h>

#include <fleet_control/real_sdk_bridge.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstring>
#include <thread>

#include "fake_bridge.h"

using namespace fleet_test;
using namespace std::chrono_literals;

namespace {

// Polls every 2 ms on the calling thread. The last call after the deadline counts a condition that
// came true during the final sleep, and a timeout is reported as false rather than failing the
// test.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return pred();
}

// Counts query results; any thread.
struct CountingListener : ISdkListener {
  std::atomic<int> queries{0};
  void onMultiServerReconnect(int, std::string_view, int, int, int) override {}
  void onMultiServerReconnected(int, std::string_view, int) override {}
  void onMultiServerAllConnected(int, std::string_view) override {}
  void onMultiServerDisconnected(int, std::string_view, int, int) override {}
  void onMultiServerError(int, std::string_view, std::string_view, int) override {}
  void onMultiServerControlSuccess(int, std::string_view, int, std::span<const std::string>) override {}
  void onMultiServerQueryResult(int, std::string_view, int, std::string_view) override { queries++; }
  void onMultiServerFallback(int, std::string_view, int) override {}
  void onMultiServerInputResult(int, int, std::string_view, int, int, int) override {}
};

}  // namespace

TEST(RealSdkBridge, SharedEmptyTextIsNeverCopiedOrFreed) {
  const char* a = s_dup_str(nullptr);
  const char* b = s_dup_str("");
  // Compares addresses, not text: null and "" both give the one shared empty string. Releasing
  // that string or null must do nothing, while "abc" is a real copy that has to be released.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "");
  const char* c = s_dup_str("abc");
  EXPECT_STREQ(c, "abc");
  s_release_str(a);
  s_release_str(nullptr);
  s_release_str(c);
}

TEST(RealSdkBridge, RecordsCarryThePhoneAndTheFourLevels) {
  RealSdkBridge bridge;
  DeviceParams p = phone("PAD-1", 720, 1280);
  p.keyboardMode = 0;
  DeviceParams noKeyboard = phone("");
  noKeyboard.useKeyboardMode = false;
  // Both phones have keyboardMode 0 and differ in useKeyboardMode. The first record therefore
  // carries 0 and the second falls back to 1, which shows that the flag decides and not the value.
  noKeyboard.keyboardMode = 0;
  noKeyboard.connCtrlType = static_cast<ConnCtrlType>(3);
  SWManageParams* records = nullptr;
  // Returns the number of records and hands the array to the caller, who must give it back to
  // destroySdkParams with the same count.
  ASSERT_EQ(bridge.buildSdkParams({p, noKeyboard}, &records), 2);
  ASSERT_NE(records, nullptr);

  const SWManageParams& r = records[0];
  EXPECT_STREQ(r.padCode, "PAD-1");
  EXPECT_EQ(r.masterWidth, 720);
  EXPECT_EQ(r.masterHeight, 1280);
  EXPECT_EQ(r.connCtrlType, 0);
  const InitParams& in = r.init;
  EXPECT_EQ((std::vector<int>{in.value1, in.value2, in.value3, in.value4, in.levelCount}),
            (std::vector<int>{1, 2, 0, 4, 4}));
  EXPECT_TRUE(in.flag1);
  EXPECT_FALSE(in.flag2);
  EXPECT_FALSE(in.flag3);
  EXPECT_TRUE(in.flag4);
  // The single videoLevel matches the last entry of the levels array: 64 kbps, level 4.
  EXPECT_EQ(in.videoLevel.bitrateKbps, 64);
  EXPECT_EQ(in.videoLevel.level, 4);
  ASSERT_NE(in.levels, nullptr);
  // Expected bitrates in array order. Levels count from 1, so index 0 is level 1 with 4096 kbps
  // and index 3 is level 4 with 64 kbps; width and height come from the phone in all four.
  const int kbps[4] = {4096, 2048, 1024, 64};
  for (int i = 0; i < 4; ++i) {
    const VideoLevel& l = in.levels[i];
    EXPECT_EQ((std::vector<int>{l.kind, l.width, l.height, l.frameRate, l.minFrameRate, l.bitrateKbps, l.gop,
                                l.level, l.profile, l.reserved1, l.reserved2}),
              (std::vector<int>{2, 720, 1280, 1, 15, kbps[i], 45, i + 1, 3, 0, 0}))
        << "level " << i;
  }
  EXPECT_NE(in.listener, nullptr);
  EXPECT_EQ(in.keyboardMode, 0);
  EXPECT_EQ(in.initOption, 4);
  EXPECT_EQ(in.value5, 0);
  const CoreControlInfo& c = in.control;
  EXPECT_EQ(c.controlType, 1);
  EXPECT_STREQ(c.controlToken, "");
  EXPECT_STREQ(c.keyOrder, "6,1,4,2,5");
  EXPECT_EQ((std::vector<int>{c.option1, c.option2, c.option3, c.option4}), (std::vector<int>{0, 0, 0, 1}));
  EXPECT_STREQ(c.serverToken.token, "");
  EXPECT_STREQ(c.serverToken.extra, "");
  EXPECT_STREQ(c.custom.padCode, "PAD-1");
  EXPECT_STREQ(c.custom.sessionId, "s-PAD-1");
  EXPECT_STREQ(c.custom.text5, "");
  EXPECT_EQ(c.custom.value5, 0);
  EXPECT_STREQ(c.track.platform, "pc");
  EXPECT_STREQ(c.track.system, "android");
  EXPECT_STREQ(c.track.business, "VideoStreaming");
  EXPECT_STREQ(c.track.extra4, "");
  // The private copies are not the caller's strings.
  EXPECT_NE(static_cast<const void*>(r.padCode), static_cast<const void*>(p.padCode.c_str()));

  // An empty key still gives a record, with "" as key texts; keyboard mode 1 unless used.
  const SWManageParams& e = records[1];
  EXPECT_STREQ(e.padCode, "");
  EXPECT_STREQ(e.init.control.custom.padCode, "");
  EXPECT_EQ(e.init.keyboardMode, 1);
  EXPECT_EQ(e.connCtrlType, 3);
  RealSdkBridge::destroySdkParams(records, 2);

  // An empty list gives 0 and sets the pointer to null, so the address of the array just destroyed
  // doesn't stay in it.
  EXPECT_EQ(bridge.buildSdkParams({}, &records), 0);
  EXPECT_EQ(records, nullptr);
}

TEST(RealSdkBridge, RefusalsOfItsOwn) {
  RealSdkBridge bridge;
  const char data[2] = {1, 2};
  const std::vector<std::string> keys = {"k1", "k2"};
  const std::vector<std::string> oneText = {"t"};
  // An empty phone list has its own code, -1000, apart from the -1 of the refusals below.
  EXPECT_EQ(bridge.addDevices({}), -1000);
  EXPECT_EQ(bridge.sendVideo(4, data, 2), -1);
  EXPECT_EQ(bridge.sendVideo(3, nullptr, 2), -1);
  EXPECT_EQ(bridge.sendPicture(data, 0), -1);
  // Keys and texts are paired by position, so two keys with one text are refused, and so are two
  // empty lists.
  EXPECT_EQ(bridge.sendClipperSequence(keys, oneText), -1);
  EXPECT_EQ(bridge.sendClipperSequence({}, {}), -1);
  // No per-phone object for the keys.
  EXPECT_EQ(bridge.configureKeyboard(keys, 4, 0), -1);
  EXPECT_EQ(bridge.configureKeyboard({}, 4, 0), 0);
  // A manager without an address adds nothing.
  EXPECT_NE(bridge.addDevices({phone("P1")}), 0);
  EXPECT_EQ(bridge.setMultiServerAddr("not an address"), -1);
  // The address has to be JSON whose list entry carries an IP and a port as well as a code; this
  // entry has the code alone.
  EXPECT_EQ(bridge.setMultiServerAddr(R"({"multiControlList":[{"multiControlCode":"m1"}]})"), -1);
  EXPECT_EQ(bridge.setMultiServerAddr(
                R"({"multiControlList":[{"multiControlCode":"m1","multiControlIp":"127.0.0.1","multiControlPort":9}]})"),
            0);
  // Kind 3 reaches the manager (no phone under control: nothing fails).
  EXPECT_EQ(bridge.sendVideo(3, data, 2), 0);
}

TEST(RealSdkBridge, NoEventReachesADetachedListener) {
  RealSdkBridge bridge;
  CountingListener l;
  bridge.setListener(&l);
  bridge.setIdcId(42);
  ASSERT_EQ(bridge.queryDevices(), 0);
  // One delivered result proves that the listener is wired up. Without it, the unchanged count at
  // the end would prove nothing.
  ASSERT_TRUE(waitFor([&] { return l.queries.load() == 1; }));
  bridge.setListener(nullptr);
  for (int i = 0; i < 20; ++i) bridge.queryDevices();
  // An event that must not come can't be waited for, so the manager's thread gets 50 ms to raise
  // whatever the 20 queries cause.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(l.queries.load(), 1);
}

TEST(RealSdkBridge, EmptyFactoryMeansTheDefaultBridge) {
  // Passes an empty std::function on purpose, to take the constructor with a factory rather than
  // the default one tested below.
  FleetControl fc{std::function<std::unique_ptr<ISdkBridge>()>()};
  ASSERT_EQ(fc.addIdc(3), 0);
  // dynamic_cast on a pointer gives null for another type, so this checks the bridge's class as
  // well as its presence.
  EXPECT_NE(dynamic_cast<RealSdkBridge*>(fc.sdkBridge(3).get()), nullptr);
  FleetControl plain;
  ASSERT_EQ(plain.addIdc(3), 0);
  EXPECT_NE(dynamic_cast<RealSdkBridge*>(plain.sdkBridge(3).get()), nullptr);
}

// Events raised on the manager's thread while the IDC is dropped: the drop waits for a delivery
// under way, and nothing reaches the session once it is gone (checked by the sanitizers).
TEST(RealSdkBridge, RemovingAnIdcWhileItsEventsAreDelivered) {
  // inside counts the deliveries running at this moment. The 300 microsecond sleep keeps each one
  // open long enough for a removal to run into it.
  struct SlowReceiver : FleetControlCallback {
    std::atomic<int> inside{0};
    std::atomic<int> seen{0};
    void onMultiServerQueryResult(int, std::string_view text, int, std::string_view result) override {
      inside++;
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      // The sum is formed before the comparison, so seen grows by 1 if either text is non-empty
      // and by 0 if both are empty.
      seen += static_cast<int>(text.size() + result.size() > 0);
      inside--;
    }
  };
  FleetControl fc;
  auto receiver = std::make_shared<SlowReceiver>();
  fc.setCallback(receiver);
  for (int round = 0; round < 30; ++round) {
    ASSERT_EQ(fc.addIdc(round), 0);
    auto bridge = fc.sdkBridge(round);
    for (int i = 0; i < 20; ++i) bridge->queryDevices();
    // Gives up the test's own hold on the bridge. Otherwise the session would outlive removeIdc
    // and the race would not be tested.
    bridge.reset();
    // The result is ignored: the wait tries to catch a delivery in progress, and a round that
    // catches none within 200 ms still goes on.
    waitFor([&] { return receiver->inside.load() > 0; }, 200ms);
    // Its result isn't checked, since the query may run before or after the IDC is gone.
    std::thread other([&] { fc.queryDevices(); });
    ASSERT_EQ(fc.removeIdc(round), 0);
    other.join();
  }
  EXPECT_GT(receiver->seen.load(), 0);
  EXPECT_EQ(receiver->inside.load(), 0);
}

// The adapter's guard itself: a detach waits for a delivery running on another thread, and a
// detach made from inside a delivery does not wait for itself.
TEST(RealSdkBridge, DetachWaitsForADeliveryUnderWay) {
  // Works in two ways: with detachFromInside set, the delivery detaches its own adapter and
  // returns; otherwise it reports that it has entered and stays inside until release is set.
  struct Blocking : CountingListener {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    SdkListenerAdapter* detachFromInside = nullptr;
    void onMultiServerError(int, std::string_view, std::string_view, int) override {
      if (detachFromInside != nullptr) {
        detachFromInside->setForward(nullptr);
        return;
      }
      std::unique_lock<std::mutex> lock(m);
      entered = true;
      cv.notify_all();
      // Waiting gives up the mutex, so the test can see entered and set release while the delivery
      // is still under way.
      cv.wait(lock, [&] { return release; });
    }
  };
  SdkListenerAdapter adapter;
  Blocking l;
  adapter.setForward(&l);
  std::thread delivery([&] { adapter.onMultiServerError(1, "e", "k", 2); });
  {
    std::unique_lock<std::mutex> lock(l.m);
    // The detach may start only once the delivery is inside the listener. If it ran first, the
    // event would reach nobody and the test would have nothing to wait for.
    ASSERT_TRUE(l.cv.wait_for(lock, 5s, [&] { return l.entered; }));
  }
  std::atomic<bool> detached{false};
  std::thread detach([&] {
    adapter.setForward(nullptr);
    detached = true;
  });
  std::this_thread::sleep_for(50ms);
  // After 50 ms the detach must still be blocked, because the delivery hasn't been released. The
  // joins below then show that it finishes once the delivery does.
  EXPECT_FALSE(detached.load());
  {
    std::lock_guard<std::mutex> lock(l.m);
    l.release = true;
  }
  l.cv.notify_all();
  detach.join();
  delivery.join();
  EXPECT_TRUE(detached.load());
  adapter.onMultiServerQueryResult(1, "q", 0, "r");
  EXPECT_EQ(l.queries.load(), 0);

  Blocking inside;
  inside.detachFromInside = &adapter;
  // An adapter that was detached can be given a new listener. This one calls setForward(nullptr)
  // on the delivering thread, where waiting for the delivery to end would never finish.
  adapter.setForward(&inside);
  adapter.onMultiServerError(1, "e", "k", 2);  // returns: no wait for its own delivery
  adapter.onMultiServerQueryResult(1, "q", 0, "r");
  EXPECT_EQ(inside.queries.load(), 0);
}
