#pragma once

#include <cstdint>
#include <functional>

namespace main_window {

// The millisecond clock that times how long a phone-list refresh waits for its removal step and
// how long ago the list's group-renewal offer was read: a steady one (tests give their own; empty:
// the steady one again).
void set_list_clock(std::function<int64_t()> now);
// Now on that clock (ms).
int64_t list_now_ms();

}  // namespace main_window
