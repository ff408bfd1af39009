// The session objects' teardown thread ("PadReaper"): stops and releases library objects that a
// notice on a library thread asked to go, in the order they were handed on, and runs the restarts
// that wait a pause after a failure.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class PadReaper {
 public:
  static PadReaper& Instance();
  ~PadReaper();  // Shutdown()

  // Runs fn on the thread (started on first use); after Shutdown it runs on the caller.
  void Post(std::function<void()> fn);
  // Runs fn on the thread once delayMs have passed on the session objects' tick
  // (PadControl::Tick); dropped by Shutdown.
  void PostAfter(uint32_t delayMs, std::function<void()> fn);
  // Waits until everything posted before the call has run, and every PostAfter task that is due by
  // the tick of now (a moved test tick is read again).
  void Drain();
  // Runs what is queued, then ends and joins the thread. Safe twice.
  void Shutdown();
  bool OnThread() const;

 private:
  void Loop();
  bool OnThreadLocked() const;  // mutex_ held
  // Moves the delayed tasks that are due at `now` to tasks_; mutex_ held. True when any moved.
  bool TakeDue(uint32_t now);
  bool AnyDue(uint32_t now) const;  // mutex_ held

  struct Delayed {
    uint32_t posted;  // the tick of the post
    uint32_t delay;
    std::function<void()> fn;
  };

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  std::deque<Delayed> delayed_;               // guarded by mutex_, in posting order
  bool stopping_ = false;                    // guarded by mutex_
  bool busy_ = false;                        // guarded by mutex_
  std::thread thread_;
  std::thread::id id_;  // guarded by mutex_
};
