#include "nbase/weak_callback.h"

namespace nbase {

SupportWeakCallback::SupportWeakCallback() = default;

SupportWeakCallback::~SupportWeakCallback() = default;

std::weak_ptr<WeakFlag> SupportWeakCallback::GetWeakFlag() {
  OnTakeWeakFlag();
  std::lock_guard<std::mutex> lock(flag_lock_);
  if (!weak_flag_) weak_flag_ = std::make_shared<WeakFlag>();
  return weak_flag_;
}

void WeakCallbackFlag::Cancel() {
  std::shared_ptr<WeakFlag> old;
  {
    std::lock_guard<std::mutex> lock(flag_lock_);
    old.swap(weak_flag_);
  }
  // `old` dies here, outside the lock; a callback running on another thread keeps its own
  // reference until it returns.
}

bool WeakCallbackFlag::HasUsed() {
  std::lock_guard<std::mutex> lock(flag_lock_);
  return weak_flag_ != nullptr;
}

}  // namespace nbase
