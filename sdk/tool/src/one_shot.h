// A value handed from one thread to another once: the first Set wins, later ones are ignored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace tool_interface {

template <typename T>
class OneShot {
 public:
  // False when a value was already set (the first one stays).
  bool Set(T value) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      if (value_) return false;
      value_ = std::move(value);
    }
    cv_.notify_all();
    return true;
  }
  // The value, or nothing when none came within `ms` (0: only what is already there).
  std::optional<T> WaitFor(int ms) {
    std::unique_lock<std::mutex> l(mutex_);
    cv_.wait_for(l, std::chrono::milliseconds(ms < 0 ? 0 : ms), [&] { return value_.has_value(); });
    return value_;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> g(mutex_);
    return value_.has_value();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<T> value_;  // guarded by mutex_
};

}  // namespace tool_interface
