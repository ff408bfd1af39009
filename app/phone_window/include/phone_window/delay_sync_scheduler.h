// The one process-wide player of delayed mirrored input: a queue of SyncEvent batches per session
// object, each event given a due time on a steady clock, played from one worker thread ("DelaySync")
// on its session object as a touch or a key.
//
// Registration numbers come from one counter for the process, so events scheduled under an earlier
// registration of an object (also one removed and registered again) are never played. Events that
// cannot be played (a touch with a point count outside 1-2 or an action outside 0-2, a key with an
// action outside 1-3) are refused when added. Shutdown() stops and joins the worker; the program
// calls it before it ends, and the process-wide instance does it at exit too (that instance is
// never destroyed: session objects that go with other statics still reach it).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "phone_window/sync_event.h"

class PadControl;

class DelaySyncScheduler {
 public:
  // Nanoseconds of a steady clock.
  using Clock = std::function<int64_t()>;
  // How late the worker's timed waits may end (the kernel's timer slack of its thread).
  static constexpr unsigned long kTimerSlackNs = 500000;

  // An empty clock reads std::chrono::steady_clock.
  explicit DelaySyncScheduler(Clock clock = {});
  ~DelaySyncScheduler();
  DelaySyncScheduler(const DelaySyncScheduler&) = delete;
  DelaySyncScheduler& operator=(const DelaySyncScheduler&) = delete;

  static DelaySyncScheduler& GetInstance();

  // Registers the object (nothing when it is registered already).
  void registerControl(const std::shared_ptr<PadControl>& control);
  // Appends the playable events to the object's pending list; ignored unless registered. Returns
  // how many events were refused.
  size_t add(const PadControl* control, const std::vector<SyncEvent>& events);
  // Schedules the pending list delayMs after now, or after the last event already scheduled.
  void schedule(const PadControl* control, unsigned delayMs);
  // Drops the object with every event it still has.
  void remove(const PadControl* control);
  // Events are pending or scheduled and not yet played.
  bool has(const PadControl* control) const;

  // Stops and joins the worker; later schedules are ignored. Safe twice.
  void Shutdown();
  // Makes the worker read the clock again (for an injected clock that was moved on).
  void Wake();
  // How often the worker woke up, and how many events it played (benchmarks, tests).
  uint64_t wakeups() const;
  uint64_t played() const;

 private:
  struct Entry {
    int64_t due;
    const PadControl* control;
    uint64_t registration;
    uint64_t order;
    SyncEvent event;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
  };
  struct Record {
    bool registered = false;
    uint64_t registration = 0;
    std::weak_ptr<PadControl> control;
    std::vector<SyncEvent> pending;
    uint64_t inFlight = 0;
    int64_t lastDue = 0;
  };

  int64_t now() const;
  void run();
  void playEvent(PadControl& control, const SyncEvent& event, uint64_t registration);
  bool current(const PadControl* control, uint64_t registration) const;  // mutex_ held

  Clock clock_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Entry> heap_;                                   // guarded by mutex_
  std::unordered_map<const PadControl*, Record> records_;     // guarded by mutex_
  uint64_t counter_ = 0;                                      // guarded by mutex_
  uint64_t registrations_ = 0;                                // guarded by mutex_
  bool stopping_ = false;                                     // guarded by mutex_
  uint64_t wakeups_ = 0;                                      // guarded by mutex_
  uint64_t played_ = 0;                                       // guarded by mutex_
  std::thread worker_;                                        // started by the first schedule
};
