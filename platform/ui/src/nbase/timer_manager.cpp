/*
 * Turns timers into repeated tasks on a thread's message loop, each tied to its owner's weak flag
 * so that it ends with the owner.
 */
#include "ui/timer_manager.h"

#include "nbase/thread_manager.h"

namespace ui {

TimerManager* TimerManager::GetInstance() {
  static TimerManager manager;
  return &manager;
}

bool TimerManager::AddCancelableTimer(const std::weak_ptr<nbase::WeakFlag>& flag, const nbase::StdClosure& callback,
                                      uint32_t elapse_ms, int repeat_time) {
  if (flag.expired() || repeat_time == 0) return false;
  // Any negative count means forever: -5 becomes kForever, while 3 stays three runs.
  return nbase::ThreadManager::PostRepeatedTask(nbase::WeakCallback<nbase::StdClosure>(flag, callback),
                                                nbase::TimeDelta::FromMilliseconds(elapse_ms),
                                                repeat_time < 0 ? nbase::ThreadManager::kForever : repeat_time);
}

}  // namespace ui
