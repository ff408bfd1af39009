// The delayed-sync scheduler with an injected steady clock: due times, order, removal,
// re-registration, refused events, and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "fakes.h"
#include "phone_window/delay_sync_scheduler.h"
#include "phone_window/pad_control.h"

namespace {

// Drives the scheduler with a clock that moves when a test says so, while its worker thread plays
// events on a recording session object. A test registers the object, adds events, schedules them,
// advances the clock, then waits for an expected count or settles to show that nothing more comes.
// Log lines carry the injected time, so both order and timing can be compared exactly. The last
// test goes through the session object's own methods and the process scheduler instead. The clock
// counts nanoseconds, and this is one millisecond of it.
constexpr int64_t kMs = 1000000;

// A session object that records what the scheduler plays on it, with the injected clock's time.
class RecordingPad : public PadControl {
 public:
  RecordingPad(std::shared_ptr<PadInfo> pad, std::atomic<int64_t>* clock) : PadControl(std::move(pad)), clock_(clock) {}
  // Reads two slots whatever the count is, so the caller must pass arrays of at least two. That
  // shows whether anything beyond the point count leaks through: with one point the second pair
  // must read 0,0.
  void sendTouchEvent(int action, int count, int* x, int* y, float* p) override {
    add("touch " + std::to_string(action) + " " + std::to_string(count) + " " + std::to_string(x[0]) + "," +
        std::to_string(y[0]) + " " + std::to_string(x[1]) + "," + std::to_string(y[1]));
    // Sleeps after add has released the mutex, so WaitFor can return while this call is still
    // running on the worker.
    if (blockMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
  }
  void sendKeyEvent(int action, int code, uint8_t key) override {
    add("key " + std::to_string(action) + " " + std::to_string(code) + " " + std::to_string(key));
  }
  std::vector<std::string> Played() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return played_.size();
  }
  // The timeout runs in real time, not on the injected clock.
  bool WaitFor(size_t n, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return played_.size() >= n; });
  }
  int blockMs = 0;

 private:
  // Stamps the moment of playing, not the due time: an event due at 1130 but played after a jump
  // to 1150 is logged as "@1150".
  void add(std::string s) {
    std::lock_guard<std::mutex> lock(mutex_);
    played_.push_back("@" + std::to_string(clock_->load() / kMs) + " " + s);
    cv_.notify_all();
  }
  std::atomic<int64_t>* clock_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> played_;
};

// The two coordinate pairs are made to differ so the log tells which one was passed on: Touch(0,
// 0, 10) has 10,11 as its normal pair and -5,-5 as its plain one.
SyncEvent Touch(uint32_t delay, int action, int x, int px = -5) {
  SyncEvent e;
  e.type = 1;
  e.delay = delay;
  e.touchAction = action;
  e.pointCount = 1;
  e.x[0] = x;
  e.y[0] = x + 1;
  e.plainX[0] = px;
  e.plainY[0] = px;
  e.x[1] = 99;  // beyond the point count: never passed on
  return e;
}

SyncEvent Key(uint32_t delay, int action, int code, int key) {
  SyncEvent e;
  e.type = 2;
  e.delay = delay;
  e.keyAction = action;
  e.keyCode = code;
  e.key = key;
  return e;
}

class DelaySyncTest : public ::testing::Test {
 protected:
  DelaySyncTest() : sched([this] { return clock.load(); }) {}
  std::shared_ptr<RecordingPad> MakePad(int supplier = 1) {
    auto info = std::make_shared<PadInfo>();
    info->supplierType = supplier;
    return std::make_shared<RecordingPad>(info, &clock);
  }
  // Moves the clock on and lets the worker look again.
  void Advance(int64_t ms) {
    // The clock must move before the wake-up; the other way round the worker could look at the old
    // time and go back to sleep.
    clock += ms * kMs;
    sched.Wake();
  }
  // Gives the worker time to play what is due (nothing more becomes due meanwhile).
  void Settle() {
    // Twenty rounds of 2 ms give the worker at least 40 ms of real time, since a test cannot wait
    // for something that must not happen.
    for (int i = 0; i < 20; ++i) {
      sched.Wake();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Declared before sched so that it exists before the scheduler can read it and outlives the
  // scheduler's worker on destruction.
  std::atomic<int64_t> clock{1000 * kMs};
  DelaySyncScheduler sched;
};

// Each delay is a gap after the event before it, and a second batch counts from the last due time
// of the first, not from now. The clock stops at 1099 and at 1194, one millisecond early each
// time, to show that nothing plays ahead of its due time.
TEST_F(DelaySyncTest, BatchesPlayWithTheirGapsAndASecondBatchFollowsTheFirst) {
  auto pad = MakePad();
  sched.registerControl(pad);
  sched.add(pad.get(), {Touch(0, 0, 10), Touch(30, 2, 11), Touch(20, 1, 12)});
  sched.schedule(pad.get(), 100);  // due at 1100, 1130, 1150
  sched.add(pad.get(), {Key(5, 3, 4, 27)});
  sched.schedule(pad.get(), 40);  // 1150 + 40 + 5 = 1195
  EXPECT_TRUE(sched.has(pad.get()));
  Advance(99);
  Settle();
  EXPECT_EQ(pad->Count(), 0u);
  Advance(1);
  ASSERT_TRUE(pad->WaitFor(1));
  Advance(50);
  ASSERT_TRUE(pad->WaitFor(3));
  EXPECT_TRUE(sched.has(pad.get())) << "true until the last event has been played";
  Advance(44);
  Settle();
  EXPECT_EQ(pad->Count(), 3u);
  Advance(1);
  ASSERT_TRUE(pad->WaitFor(4));
  EXPECT_EQ(pad->Played(), (std::vector<std::string>{"@1100 touch 0 1 10,11 0,0", "@1150 touch 2 1 11,12 0,0",
                                                     "@1150 touch 1 1 12,13 0,0", "@1195 key 3 4 27"}));
  // WaitFor returns once the call is logged, which can be before the scheduler has finished with
  // the event; settling first keeps the has() check from racing it.
  Settle();
  EXPECT_FALSE(sched.has(pad.get()));
}

// The two touches of a come from separate add calls but share one schedule call and zero gaps, so
// all are due at 1010 and must keep the order in which they were added.
TEST_F(DelaySyncTest, EqualDueTimesPlayInTheOrderScheduled) {
  auto a = MakePad(), b = MakePad(4);
  sched.registerControl(a);
  sched.registerControl(b);
  sched.add(a.get(), {Touch(0, 0, 1)});
  sched.add(b.get(), {Touch(0, 0, 2, 20)});
  sched.add(a.get(), {Touch(0, 2, 3)});
  sched.schedule(b.get(), 10);
  sched.schedule(a.get(), 10);
  Advance(10);
  ASSERT_TRUE(b->WaitFor(1));
  ASSERT_TRUE(a->WaitFor(2));
  EXPECT_EQ(a->Played(), (std::vector<std::string>{"@1010 touch 0 1 1,2 0,0", "@1010 touch 2 1 3,4 0,0"}));
  EXPECT_EQ(b->Played(), std::vector<std::string>{"@1010 touch 0 1 20,20 0,0"}) << "platform 4 takes the plain pair";
}

TEST_F(DelaySyncTest, EdgeCasesOfAddScheduleAndHas) {
  auto pad = MakePad();
  EXPECT_FALSE(sched.has(pad.get())) << "never registered";
  sched.add(pad.get(), {Touch(0, 0, 1)});  // before registering: ignored
  sched.registerControl(pad);
  EXPECT_FALSE(sched.has(pad.get()));
  // If this empty schedule moved the last due time to 1500, the touch below would be due at 1510
  // and not play at 1010.
  sched.schedule(pad.get(), 500);  // nothing pending: last due stays
  sched.add(pad.get(), {Touch(0, 0, 1)});
  EXPECT_TRUE(sched.has(pad.get()));
  sched.schedule(pad.get(), 10);
  Advance(10);
  ASSERT_TRUE(pad->WaitFor(1));
  EXPECT_EQ(pad->Played(), std::vector<std::string>{"@1010 touch 0 1 1,2 0,0"});
}

TEST_F(DelaySyncTest, EventsOutOfRangeAreRefused) {
  auto pad = MakePad();
  sched.registerControl(pad);
  SyncEvent three = Touch(0, 0, 1);
  three.pointCount = 3;
  SyncEvent none = Touch(0, 0, 1);
  none.pointCount = 0;
  SyncEvent badAction = Touch(0, 5, 1);
  SyncEvent badKey = Key(0, 0, 4, 27);
  SyncEvent other;
  other.type = 7;
  // add returns the number of refused events: five of the six here. The valid one is still
  // accepted although it comes after them.
  EXPECT_EQ(sched.add(pad.get(), {three, none, badAction, badKey, other, Key(0, 3, 4, 27)}), 5u);
  // Due at 1000, which is already now, so it must play without the clock moving.
  sched.schedule(pad.get(), 0);
  ASSERT_TRUE(pad->WaitFor(1));
  Settle();
  EXPECT_EQ(pad->Played(), std::vector<std::string>{"@1000 key 3 4 27"}) << "a tool button's press stays action 3";
}

TEST_F(DelaySyncTest, RemoveWhileEventsAreDueAndBeingPlayed) {
  auto pad = MakePad();
  // Keeps the first touch in progress for 50 ms, so the removal arrives while the other three are
  // due and waiting.
  pad->blockMs = 50;
  sched.registerControl(pad);
  sched.add(pad.get(), {Touch(0, 0, 1), Touch(0, 2, 2), Touch(0, 2, 3), Touch(0, 1, 4)});
  sched.schedule(pad.get(), 0);
  ASSERT_TRUE(pad->WaitFor(1));
  sched.remove(pad.get());
  Settle();
  // Together with Settle this waits at least 160 ms, long enough for the remaining touches to
  // start at 50 ms apart if they had survived.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  EXPECT_EQ(pad->Count(), 1u) << "nothing of the object is played after the removal";
  EXPECT_FALSE(sched.has(pad.get()));
}

TEST_F(DelaySyncTest, ARegistrationAfterARemovalNeverReplaysEarlierEvents) {
  auto pad = MakePad();
  sched.registerControl(pad);
  sched.add(pad.get(), {Touch(0, 0, 1), Touch(0, 1, 2)});
  sched.schedule(pad.get(), 100);
  sched.remove(pad.get());
  sched.registerControl(pad);
  sched.add(pad.get(), {Key(0, 1, 66, 13)});
  // Due at 1000 + 200 = 1200. Had the removed batch's last due time of 1100 been kept, the key
  // would wait until 1300.
  sched.schedule(pad.get(), 200);
  Advance(100);
  Settle();
  EXPECT_EQ(pad->Count(), 0u);
  Advance(100);
  ASSERT_TRUE(pad->WaitFor(1));
  Settle();
  EXPECT_EQ(pad->Played(), std::vector<std::string>{"@1200 key 1 66 13"});
}

TEST_F(DelaySyncTest, ADestroyedObjectIsDroppedSilently) {
  auto pad = MakePad();
  sched.registerControl(pad);
  sched.add(pad.get(), {Touch(0, 0, 1)});
  sched.schedule(pad.get(), 10);
  pad.reset();  // the destructor removes it from the process scheduler; this one only holds a weak one
  Advance(10);
  Settle();
  // The object's own log went with it, so the scheduler's counter is checked instead.
  EXPECT_EQ(sched.played(), 0u);
}

TEST_F(DelaySyncTest, ShutdownJoinsTheWorkerAndLaterSchedulesAreIgnored) {
  auto pad = MakePad();
  sched.registerControl(pad);
  sched.add(pad.get(), {Touch(0, 0, 1)});
  sched.schedule(pad.get(), 1000);
  sched.Shutdown();
  // A second shutdown must be harmless.
  sched.Shutdown();
  sched.add(pad.get(), {Touch(0, 0, 1)});
  sched.schedule(pad.get(), 0);
  // Moves to 3000, past the due times of both schedule calls. No settling is needed, as the joined
  // worker can play nothing later.
  Advance(2000);
  EXPECT_EQ(pad->Count(), 0u);
}

TEST_F(DelaySyncTest, TheWorkerSleepsUntilTheEarliestDueTime) {
  auto pad = MakePad();
  sched.registerControl(pad);
  sched.add(pad.get(), {Touch(0, 0, 1)});
  sched.schedule(pad.get(), 0);
  ASSERT_TRUE(pad->WaitFor(1));
  Settle();
  // Settle's last wake-ups may still be on their way to a worker the machine has not run yet:
  // the count must first stand still for 50 ms (within 10 s).
  uint64_t before = sched.wakeups();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t now = sched.wakeups();
    if (now == before) break;
    before = now;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Nothing is pending, so a worker that polled would have raised the count during the 100 ms.
  EXPECT_EQ(sched.wakeups(), before) << "an idle worker does not wake";
}

TEST(DelaySyncProcess, SessionObjectsUseTheProcessSchedulerAndNeedASharedOwner) {
  // Lives on the stack with no shared_ptr owning it, so a weak reference to it cannot be made and
  // registering throws.
  PadControl loose(std::make_shared<PadInfo>());
  EXPECT_THROW(loose.registerDelaySync(), std::bad_weak_ptr);
  auto info = std::make_shared<PadInfo>();
  // Used just for the log stamps; the process scheduler does not read it, so the 3 ms gap below
  // passes without this clock moving.
  std::atomic<int64_t> clock{0};
  auto pad = std::make_shared<RecordingPad>(info, &clock);
  pad->registerDelaySync();
  pad->addDelaySyncEvents({Touch(0, 0, 7), Touch(3, 1, 8)});
  // Events count as pending once added, before startDelaySync gives them due times.
  EXPECT_TRUE(pad->hasDelaySync());
  pad->startDelaySync(0);
  ASSERT_TRUE(pad->WaitFor(2));
  pad->stop(1);  // stop drops delayed sync
  EXPECT_FALSE(pad->hasDelaySync());
}

}  // namespace
