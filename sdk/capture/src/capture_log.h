#pragma once
// Messages of the capture library go to the process logger with the calling thread's id.

#include "base/base_log_interface.h"
#include "base/process_util.h"

namespace capture::detail {

template <typename... Args>
void Log(int level, const char* format, Args... args) {
  long tid = base::GetTid();
  base::IBaseLogInterface::GetLogInstance(nullptr)->Log(&level, &tid, format, args...);
}

} // namespace capture::detail
