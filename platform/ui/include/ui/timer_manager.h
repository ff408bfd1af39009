#pragma once
// Timers of the calling thread's loop (the UI thread's, for controls), bound to a weak flag: a timer
// ends when its flag is cancelled or its owner is gone.

#include <cstdint>
#include <memory>

#include "nbase/nbase_export.h"
#include "nbase/weak_callback.h"

namespace ui {

class NBASE_EXPORT TimerManager {
 public:
  static constexpr int REPEAT_FOREVER = -1;
  static TimerManager* GetInstance();

  // Calls `callback` every `elapse_ms` milliseconds, `repeat_time` times (REPEAT_FOREVER: until
  // the flag dies). Runs on the calling framework thread; false when it has no loop.
  bool AddCancelableTimer(const std::weak_ptr<nbase::WeakFlag>& flag, const nbase::StdClosure& callback,
                          uint32_t elapse_ms, int repeat_time);
};

}  // namespace ui
