// phone_data's one way into the process logger. Messages start with "[PHONE_DATA]" in the format.
#pragma once

#include <base/base_log_interface.h>
#include <base/process_util.h>

#include <chrono>
#include <cstdint>

namespace phone_data {

enum PdLogLevel : int { kLogDebug = 0, kLogInfo = 20, kLogWarn = 40, kLogError = 60 };

inline base::IBaseLogInterface& PdLogger() {
  static const std::shared_ptr<base::IBaseLogInterface> logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  return *logger;
}

// Wall-clock milliseconds since 1970-01-01 UTC.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Milliseconds of a clock that never steps (arbitrary start), for intervals: a system clock set
// back or forward must not hold a throttle for the size of the step, or end it early.
inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline constexpr const char* kSdkVersion = "1.26.0";

}  // namespace phone_data

#define PD_LOG(level, ...)                                                        \
  do {                                                                            \
    const int pd_log_level_ = (level);                                            \
    const long pd_log_tid_ = base::GetTid();                                      \
    ::phone_data::PdLogger().Log(&pd_log_level_, &pd_log_tid_, __VA_ARGS__);      \
  } while (0)
