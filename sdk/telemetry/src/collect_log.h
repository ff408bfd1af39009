// telemetry's one way into the process logger. Formats start with "[collect]".
#pragma once

#include <base/base_log_interface.h>
#include <base/process_util.h>

namespace telemetry {

enum CollectLogLevel : int { kLogDebug = 0, kLogInfo = 20, kLogWarn = 40, kLogError = 60 };

// The logger lives as long as the process; fetched once.
inline base::IBaseLogInterface& CollectLogger() {
  static const std::shared_ptr<base::IBaseLogInterface> logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  return *logger;
}

}  // namespace telemetry

#define COLLECT_LOG(level, ...)                                                   \
  do {                                                                            \
    const int collect_log_level_ = (level);                                       \
    const long collect_log_tid_ = base::GetTid();                                 \
    ::telemetry::CollectLogger().Log(&collect_log_level_, &collect_log_tid_, __VA_ARGS__); \
  } while (0)
