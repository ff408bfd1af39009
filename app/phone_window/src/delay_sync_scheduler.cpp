/*
 * Plays mirrored touches and keys on phone sessions at their due times, from one worker thread.
 * Events wait in a session's pending list after add; schedule gives them absolute due times in
 * nanoseconds and moves them to a heap shared by the sessions, from which run takes the earliest
 * and sends it through playEvent. A session must be registered before add or schedule has an
 * effect, and remove or Shutdown discards what is still queued. One mutex guards the records, heap
 * and counters, and is not held while an event is being sent.
 */
#include "phone_window/delay_sync_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <sys/prctl.h>

#include "phone_window/pad_control.h"
#include "phone_window/pad_log.h"

#include <base/process_util.h>

DelaySyncScheduler::DelaySyncScheduler(Clock clock) : clock_(std::move(clock)) {}

DelaySyncScheduler::~DelaySyncScheduler() { Shutdown(); }

DelaySyncScheduler& DelaySyncScheduler::GetInstance() {
  // Never destroyed: session objects held by longer-lived statics (the store's) go at exit after
  // this one would have, and each removes itself from it on its way. The worker ends at exit.
  static DelaySyncScheduler* scheduler = [] {
    auto* s = new DelaySyncScheduler();
    std::atexit([] { GetInstance().Shutdown(); });
    return s;
  }();
  return *scheduler;
}

int64_t DelaySyncScheduler::now() const {
  // A supplied clock must count nanoseconds too, since due times are built from it.
  if (clock_) return clock_();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DelaySyncScheduler::registerControl(const std::shared_ptr<PadControl>& control) {
  if (!control) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Creates the record when there is none; registering a registered control again leaves its
  // number and queued events untouched.
  Record& rec = records_[control.get()];
  if (rec.registered) return;
  // One counter for the process: a record made again after a removal never reuses a number.
  rec.registration = ++registrations_;
  rec.registered = true;
  rec.control = control;
  rec.pending.clear();
  rec.inFlight = 0;
  rec.lastDue = 0;
}

size_t DelaySyncScheduler::add(const PadControl* control, const std::vector<SyncEvent>& events) {
  size_t refused = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(control);
  // The events of an unregistered control are dropped without being counted as refused.
  if (it == records_.end() || !it->second.registered) return 0;
  for (const SyncEvent& e : events) {
    if (!sync_event::IsPlayable(e)) {
      ++refused;
      continue;
    }
    it->second.pending.push_back(e);
  }
  if (refused > 0) pad_log::Line("delay sync: %zu event(s) refused (point count or action out of range)", refused);
  return refused;
}

void DelaySyncScheduler::schedule(const PadControl* control, unsigned delayMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    auto it = records_.find(control);
    if (it == records_.end() || !it->second.registered || it->second.pending.empty()) return;
    Record& rec = it->second;
    // Starting from the later of now and the last due time keeps a new batch behind the one before
    // it. With lastDue 50 ms ahead, delayMs 100 and event delays 0 and 20, the events fall due 150
    // and 170 ms from now.
    int64_t t = std::max(now(), rec.lastDue) + int64_t(delayMs) * 1000000;
    for (const SyncEvent& e : rec.pending) {
      t += int64_t(e.delay) * 1000000;
      heap_.push_back(Entry{t, control, rec.registration, ++counter_, e});
      std::push_heap(heap_.begin(), heap_.end(), Later());
      ++rec.inFlight;
    }
    rec.lastDue = t;
    rec.pending.clear();
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  cv_.notify_one();
}

void DelaySyncScheduler::remove(const PadControl* control) {
  std::weak_ptr<PadControl> gone;  // released outside the mutex
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(control);
    if (it == records_.end()) return;
    gone = std::move(it->second.control);
    records_.erase(it);
    // Erasing from the middle breaks the heap order, so the heap is rebuilt before the worker
    // looks at its front again.
    heap_.erase(std::remove_if(heap_.begin(), heap_.end(), [&](const Entry& e) { return e.control == control; }),
                heap_.end());
    std::make_heap(heap_.begin(), heap_.end(), Later());
  }
  cv_.notify_one();
}

bool DelaySyncScheduler::has(const PadControl* control) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = records_.find(control);
  // An event counts as in flight until its playing has returned, so this stays true during the
  // last one.
  return it != records_.end() && (it->second.inFlight != 0 || !it->second.pending.empty());
}

void DelaySyncScheduler::Shutdown() {
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    heap_.clear();
    // Moving the thread out under the lock leaves a second call nothing to join. The join waits
    // until the mutex is free, because the worker needs it to see stopping_.
    worker = std::move(worker_);
  }
  cv_.notify_all();
  if (worker.joinable()) worker.join();
}

void DelaySyncScheduler::Wake() {
  { std::lock_guard<std::mutex> lock(mutex_); }
  cv_.notify_one();
}

uint64_t DelaySyncScheduler::wakeups() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakeups_;
}

uint64_t DelaySyncScheduler::played() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return played_;
}

// The caller holds mutex_. Comparing the number rejects entries from an earlier registration, even
// when a new object has the same address.
bool DelaySyncScheduler::current(const PadControl* control, uint64_t registration) const {
  auto it = records_.find(control);
  return it != records_.end() && it->second.registered && it->second.registration == registration;
}

void DelaySyncScheduler::run() {
  base::SetThreadName("DelaySync");
  // Timed waits of this thread may end up to half a millisecond after their due time, so that the
  // kernel wakes it once for events due within that much of each other (the sessions' batches
  // are scheduled a few microseconds apart): far fewer wake-ups, and no event is played early.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
  std::unique_lock<std::mutex> lock(mutex_);
  std::vector<Entry> due;
  for (;;) {
    if (stopping_) return;
    if (heap_.empty()) {
      cv_.wait(lock);
      ++wakeups_;
      continue;
    }
    const int64_t t = now();
    if (heap_.front().due > t) {
      // No predicate is needed: after any wake-up, spurious ones included, the loop checks
      // stopping, heap and clock afresh.
      cv_.wait_for(lock, std::chrono::nanoseconds(heap_.front().due - t));
      ++wakeups_;
      continue;
    }
    due.clear();
    while (!heap_.empty() && heap_.front().due <= t) {
      std::pop_heap(heap_.begin(), heap_.end(), Later());
      Entry e = heap_.back();
      heap_.pop_back();
      if (current(e.control, e.registration)) due.push_back(e);
    }
    lock.unlock();
    for (const Entry& e : due) {
      std::shared_ptr<PadControl> strong;
      {
        std::lock_guard<std::mutex> check(mutex_);
        if (stopping_) break;
        // Checked again for each event, as the control may have been removed while earlier ones
        // played. A session already destroyed gives null, and its event is skipped but still
        // counted down below.
        if (current(e.control, e.registration)) strong = records_[e.control].control.lock();
      }
      if (strong) {
        try {
          playEvent(*strong, e.event, e.registration);
        } catch (...) {
          pad_log::Line("delay sync: an event failed while playing");
        }
      }
      {
        std::lock_guard<std::mutex> check(mutex_);
        auto it = records_.find(e.control);
        // The record may have been removed or made anew during playing; the number keeps a newer
        // record's count from being lowered.
        if (it != records_.end() && it->second.registration == e.registration && it->second.inFlight > 0)
          --it->second.inFlight;
        if (strong) ++played_;
      }
      strong.reset();  // outside the mutex: the object's destructor takes it
    }
    lock.lock();
  }
}

void DelaySyncScheduler::playEvent(PadControl& control, const SyncEvent& e, uint64_t registration) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!current(&control, registration)) return;
  }
  if (e.type == sync_event::kTouch) {
    // Kind 4 takes the plain coordinates, other kinds the rotated ones.
    const bool plain = control.platformType() == 4;
    const int n = std::clamp(e.pointCount, 1, 2);
    int x[2] = {0, 0};
    int y[2] = {0, 0};
    float p[2] = {0.0f, 0.0f};
    for (int i = 0; i < n; ++i) {
      x[i] = plain ? e.plainX[i] : e.x[i];
      y[i] = plain ? e.plainY[i] : e.y[i];
      p[i] = e.pressure[i];
    }
    control.sendTouchEvent(e.touchAction, n, x, y, p);
  } else if (e.type == sync_event::kKey) {
    control.sendKeyEvent(e.keyAction, e.keyCode, static_cast<uint8_t>(e.key));
  }
}
