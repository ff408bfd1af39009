#include "nbase/weak_callback.h"

#include <cstdint>

namespace nbase {

namespace {
constexpr size_t kFlagLocks = 64;
std::mutex g_flag_locks[kFlagLocks];
}  // namespace

std::mutex& SupportWeakCallback::FlagLock() const {
  // Objects are at least 16 bytes apart; the bits above those spread neighbours over the set.
  const auto at = reinterpret_cast<uintptr_t>(this);
  return g_flag_locks[(at >> 4 ^ at >> 10) % kFlagLocks];
}

SupportWeakCallback::SupportWeakCallback() = default;

SupportWeakCallback::~SupportWeakCallback() = default;

std::weak_ptr<WeakFlag> SupportWeakCallback::GetWeakFlag() {
  OnTakeWeakFlag();
  std::lock_guard<std::mutex> lock(FlagLock());
  if (!weak_flag_) weak_flag_ = std::make_shared<WeakFlag>();
  return weak_flag_;
}

void WeakCallbackFlag::Cancel() {
  std::shared_ptr<WeakFlag> old;
  {
    std::lock_guard<std::mutex> lock(FlagLock());
    old.swap(weak_flag_);
  }
  // `old` dies here, outside the lock, and with it every callback bound so far (one running on
  // another thread meanwhile was checked when it began).
}

bool WeakCallbackFlag::HasUsed() {
  std::lock_guard<std::mutex> lock(FlagLock());
  return weak_flag_ != nullptr;
}

}  // namespace nbase
