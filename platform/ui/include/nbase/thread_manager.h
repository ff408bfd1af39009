#pragma once
// The registry of framework threads by number, and the only way to hand work to another thread.
// Tasks posted to one thread run there one after another in posting order (delayed ones by their
// due time, then in posting order). A post to a number that no running thread holds is dropped and
// reports false. A task bound to a weak flag (WeakCallback) is dropped when the flag dies; a
// repeated task so bound stops repeating.

#include <functional>

#include "nbase/framework_thread.h"
#include "nbase/nbase_export.h"
#include "nbase/time_delta.h"
#include "nbase/weak_callback.h"

namespace nbase {

class NBASE_EXPORT ThreadManager {
 public:
  static constexpr int kForever = -1;

  // Called on a framework thread's own thread (usually from its Init): registers it under the
  // number. False when the number is taken by another running thread or the caller is not a
  // framework thread.
  static bool RegisterThread(int self_identifier);
  // Removes the calling thread's registration (from Cleanup).
  static bool UnregisterThread();
  // The number of the calling thread, or -1.
  static int CurrentThreadId();
  static int QueryThreadId(const FrameworkThread* thread);
  static FrameworkThread* CurrentThread();

  // Any thread.
  template <class F>
  static bool PostTask(int identifier, F&& task) {
    return Post(identifier, Wrap(std::forward<F>(task)), TimeDelta(), 1);
  }
  template <class F>
  static bool PostDelayedTask(int identifier, F&& task, TimeDelta delay) {
    return Post(identifier, Wrap(std::forward<F>(task)), delay, 1);
  }
  // Runs the task every `delay`, `times` times in all (kForever: until its flag dies).
  template <class F>
  static bool PostRepeatedTask(int identifier, F&& task, TimeDelta delay, int times = kForever) {
    if (times == 0) return false;
    return Post(identifier, Wrap(std::forward<F>(task)), delay, times);
  }
  // The same on the calling thread's own loop (which need not be registered).
  template <class F>
  static bool PostTask(F&& task) {
    return PostToCurrent(Wrap(std::forward<F>(task)), TimeDelta(), 1);
  }
  template <class F>
  static bool PostDelayedTask(F&& task, TimeDelta delay) {
    return PostToCurrent(Wrap(std::forward<F>(task)), delay, 1);
  }
  template <class F>
  static bool PostRepeatedTask(F&& task, TimeDelta delay, int times = kForever) {
    if (times == 0) return false;
    return PostToCurrent(Wrap(std::forward<F>(task)), delay, times);
  }

  struct Task {
    StdClosure run;
    std::weak_ptr<WeakFlag> flag;  // empty and never set: not bound
    bool bound = false;
  };

 private:
  template <class F>
  static Task Wrap(F&& f) {
    using D = std::decay_t<F>;
    Task t;
    if constexpr (IsWeakCallback<D>::value) {
      t.flag = f.flag();
      t.bound = true;
    }
    t.run = StdClosure(std::forward<F>(f));
    return t;
  }
  static bool Post(int identifier, Task task, TimeDelta delay, int times);
  static bool PostToCurrent(Task task, TimeDelta delay, int times);
};

}  // namespace nbase
