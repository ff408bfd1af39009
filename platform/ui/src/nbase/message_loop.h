#pragma once
// A thread's task queue over a GLib main context. One GSource per loop carries every task: its
// ready time is the due time of the earliest task, so an idle loop sleeps in poll() with no timer.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "nbase/thread_manager.h"

namespace nbase {

class MessageLoop {
 public:
  // ctx null: a new context of the loop's own; otherwise that context (referenced).
  explicit MessageLoop(GMainContext* ctx);
  ~MessageLoop();

  // Any thread. False once the loop was closed.
  bool Post(ThreadManager::Task task, int64_t delay_us, int times);
  // Loop thread: runs until Quit().
  void Run();
  // Any thread.
  void Quit();
  // Loop thread, after Run(): refuses later posts and drops what is queued.
  void Close();
  GMainContext* context() const { return ctx_; }
  bool quitting() const;

 private:
  struct Entry {
    int64_t due;
    uint64_t seq;
    int64_t delay;
    int remaining;  // -1 forever
    ThreadManager::Task task;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };
  void RunReady();
  void ArmLocked();  // requires lock_

  GMainContext* ctx_;
  GMainLoop* loop_;
  GSource* source_;
  mutable std::mutex lock_;
  std::vector<Entry> heap_;  // guarded by lock_; a heap ordered by Later
  uint64_t next_seq_ = 0;                                        // guarded by lock_
  bool closed_ = false;                                          // guarded by lock_
  bool quit_ = false;                                            // guarded by lock_
};

}  // namespace nbase
