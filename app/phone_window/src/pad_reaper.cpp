#include "pad_reaper.h"

#include <base/process_util.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "phone_window/pad_control.h"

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

void PadReaper::PostAfter(uint32_t delayMs, std::function<void()> fn) {
  const uint32_t now = PadControl::Tick();
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopping_) return;  // the program is ending: nothing starts again
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Loop(); });
    id_ = thread_.get_id();
  }
  delayed_.push_back(Delayed{now, delayMs, std::move(fn)});
  cv_.notify_all();
}

bool PadReaper::AnyDue(uint32_t now) const {
  // Unsigned differences of the 32-bit tick, as the clipboard guard reads it.
  return std::any_of(delayed_.begin(), delayed_.end(),
                     [&](const Delayed& d) { return static_cast<uint32_t>(now - d.posted) >= d.delay; });
}

bool PadReaper::TakeDue(uint32_t now) {
  bool moved = false;
  for (auto it = delayed_.begin(); it != delayed_.end();) {
    if (static_cast<uint32_t>(now - it->posted) >= it->delay) {
      tasks_.push_back(std::move(it->fn));
      it = delayed_.erase(it);
      moved = true;
    } else {
      ++it;
    }
  }
  return moved;
}

void PadReaper::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (OnThreadLocked()) return;
  cv_.notify_all();  // the thread reads the tick again
  cv_.wait(lock, [&] { return tasks_.empty() && !busy_ && !AnyDue(PadControl::Tick()); });
}

bool PadReaper::OnThreadLocked() const { return id_ == std::this_thread::get_id(); }

bool PadReaper::OnThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return OnThreadLocked();
}

void PadReaper::Shutdown() {
  std::thread t;
  std::deque<Delayed> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    t = std::move(thread_);
    dropped.swap(delayed_);
  }
  cv_.notify_all();
  dropped.clear();
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

void PadReaper::Loop() {
  base::SetThreadName("PadReaper");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    TakeDue(PadControl::Tick());
    if (tasks_.empty()) {
      if (stopping_) return;  // stopping with nothing left
      if (delayed_.empty()) {
        cv_.wait(lock);
      } else {
        // Woken by a post or a drain; else the tick is read again now and then (the nearest task
        // may be due sooner than the longest pause, and a test's tick moves without a wake).
        uint32_t wait = 1000;
        const uint32_t now = PadControl::Tick();
        for (const Delayed& d : delayed_) {
          const uint32_t passed = now - d.posted;
          wait = std::min(wait, passed >= d.delay ? 0u : d.delay - passed);
        }
        cv_.wait_for(lock, std::chrono::milliseconds(wait));
      }
      continue;
    }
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
