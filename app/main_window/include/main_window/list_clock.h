#pragma once

#include <cstdint>
#include <functional>

namespace main_window {

// The millisecond clock that times how long a phone-list refresh waits for its removal step: a
// steady one (tests give their own; empty: the steady one again).
void set_list_clock(std::function<int64_t()> now);

}  // namespace main_window
