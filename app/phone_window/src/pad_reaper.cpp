#include "pad_reaper.h"

#include <base/process_util.h>

#include <cstdlib>

PadReaper& PadReaper::Instance() {
  // Never destroyed, as the delayed-sync scheduler: a session object that goes at exit with the
  // store's statics still finds it (after the exit's Shutdown it runs teardown on the caller).
  static PadReaper* reaper = [] {
    auto* r = new PadReaper();
    std::atexit([] { Instance().Shutdown(); });
    return r;
  }();
  return *reaper;
}

PadReaper::~PadReaper() { Shutdown(); }

void PadReaper::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      if (!thread_.joinable()) {
        thread_ = std::thread([this] { Loop(); });
        id_ = thread_.get_id();
      }
      tasks_.push_back(std::move(fn));
      cv_.notify_all();
      return;
    }
  }
  fn();
}

void PadReaper::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (OnThreadLocked()) return;
  cv_.wait(lock, [&] { return tasks_.empty() && !busy_; });
}

bool PadReaper::OnThreadLocked() const { return id_ == std::this_thread::get_id(); }

bool PadReaper::OnThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return OnThreadLocked();
}

void PadReaper::Shutdown() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    t = std::move(thread_);
  }
  cv_.notify_all();
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void PadReaper::Loop() {
  base::SetThreadName("PadReaper");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping with nothing left
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}
