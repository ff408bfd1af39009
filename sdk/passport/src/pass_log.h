// passport's one way into the process logger. Messages start with "[PASSPORT]" in the format.
#pragma once

#include <base/base_log_interface.h>
#include <base/process_util.h>

namespace passport {

enum PassLogLevel : int { kLogDebug = 0, kLogInfo = 20, kLogWarn = 40, kLogError = 60 };

// The logger lives as long as the process; fetch it once per library.
inline base::IBaseLogInterface& PassLogger() {
  static const std::shared_ptr<base::IBaseLogInterface> logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  return *logger;
}

}  // namespace passport

#define PASS_LOG(level, ...)                                  \
  do {                                                        \
    const int pass_log_level_ = (level);                      \
    const long pass_log_tid_ = base::GetTid();                \
    ::passport::PassLogger().Log(&pass_log_level_, &pass_log_tid_, __VA_ARGS__); \
  } while (0)
