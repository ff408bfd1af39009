// The session objects' teardown thread ("PadReaper"): stops and releases library objects that a
// notice on a library thread asked to go, in the order they were handed on.
#pragma once

#include <condition_variable>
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
  // Waits until everything posted before the call has run.
  void Drain();
  // Runs what is queued, then ends and joins the thread. Safe twice.
  void Shutdown();
  bool OnThread() const;

 private:
  void Loop();
  bool OnThreadLocked() const;  // mutex_ held

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  bool busy_ = false;                        // guarded by mutex_
  std::thread thread_;
  std::thread::id id_;  // guarded by mutex_
};
