#pragma once
// Weak callbacks: a callable bound to an object's weak flag does nothing once the object (or the
// stand-alone flag) is gone or cancelled. The flag is checked when the call begins and is not held
// during it: the object alone owns its flag, so the flag dies the moment the object is freed, also
// while a callback bound to it runs (on another thread, or one that frees its own object). An
// object's own thread reads "gone" at once after a call that freed it; a held flag would read
// "alive" there over freed memory. A callback that runs on another thread must not read the object
// (the object's thread may free it meanwhile): it hands its work to that thread.

#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "nbase/nbase_export.h"

namespace nbase {

struct WeakFlag {};

using StdClosure = std::function<void()>;

template <typename T>
class WeakCallback {
 public:
  WeakCallback(std::weak_ptr<WeakFlag> flag, T t) : flag_(std::move(flag)), t_(std::move(t)) {}

  template <class... Args>
  auto operator()(Args&&... args) const -> decltype(std::declval<const T&>()(std::forward<Args>(args)...)) {
    using R = decltype(t_(std::forward<Args>(args)...));
    if (!flag_.expired()) return t_(std::forward<Args>(args)...);
    if constexpr (!std::is_void_v<R>) return R();
  }

  bool Expired() const { return flag_.expired(); }
  const std::weak_ptr<WeakFlag>& flag() const { return flag_; }

 private:
  std::weak_ptr<WeakFlag> flag_;
  T t_;
};

template <typename T>
struct IsWeakCallback : std::false_type {};
template <typename T>
struct IsWeakCallback<WeakCallback<T>> : std::true_type {};

// Base of every object whose callbacks must die with it. The flag is made on first use under a
// lock, so binding a callback from a thread other than the owner's is safe. The locks are a small
// shared set picked by the object's address, not one per object: every control is one of these,
// and the flag is taken rarely enough that sharing costs nothing.
class NBASE_EXPORT SupportWeakCallback {
 public:
  SupportWeakCallback();
  virtual ~SupportWeakCallback();
  SupportWeakCallback(const SupportWeakCallback&) = delete;
  SupportWeakCallback& operator=(const SupportWeakCallback&) = delete;

  template <typename CallbackType>
  auto ToWeakCallback(const CallbackType& closure) {
    return WeakCallback<CallbackType>(GetWeakFlag(), closure);
  }

  // Any thread, unless a subclass ties the object to a thread (windows and controls: their
  // window's thread only, see OnTakeWeakFlag).
  std::weak_ptr<WeakFlag> GetWeakFlag();

 protected:
  // Called by GetWeakFlag before it hands the flag out: an object used on one thread only checks
  // the caller here (a flag taken elsewhere may be taken from an object already freed).
  virtual void OnTakeWeakFlag() {}

  // The shared lock that guards this object's flag.
  std::mutex& FlagLock() const;

  std::shared_ptr<WeakFlag> weak_flag_;  // guarded by FlagLock()
};

// A stand-alone flag: Cancel() drops every callback bound so far (and ends timers and repeated
// tasks bound to it); callbacks bound afterwards use a fresh flag.
class NBASE_EXPORT WeakCallbackFlag : public SupportWeakCallback {
 public:
  void Cancel();
  // True when a callback has been bound since construction or the last Cancel().
  bool HasUsed();
};

}  // namespace nbase
