/*
 * Runs a step on the UI thread every second, paced by the timer thread.
 */
#include "shop/shop_ticks.h"

#include "core/thread_ids.h"
#include "nbase/thread_manager.h"

namespace shop {

void start_second_ticks(nbase::WeakCallbackFlag& flag, std::function<void()> step) {
  // Ends earlier ticks first, so a restart never doubles them.
  flag.Cancel();
  std::weak_ptr<nbase::WeakFlag> alive = flag.GetWeakFlag();
  nbase::ThreadManager::PostRepeatedTask(
      THREAD_TIMER, nbase::WeakCallback(alive, [alive, step] {
        nbase::ThreadManager::PostTask(THREAD_UI, nbase::WeakCallback(alive, step));
      }),
      nbase::TimeDelta::FromSeconds(1));
}

}  // namespace shop
