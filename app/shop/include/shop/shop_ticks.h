// The once-a-second tick of the shop's countdowns: a task repeated every second on the timer
// thread that only posts one step to the UI thread, both bound to a cancellable flag, so that a
// cancelled flag (or a closed window) stops the ticks and drops the steps already posted.
#pragma once

#include <functional>

#include "nbase/weak_callback.h"

namespace shop {

// Cancels what flag ran before and starts the tick; step runs on the UI thread once a second.
void start_second_ticks(nbase::WeakCallbackFlag& flag, std::function<void()> step);

}  // namespace shop
