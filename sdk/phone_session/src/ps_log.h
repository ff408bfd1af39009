// phone_session's one way into the process logger. Messages start with "[PHONE_SESSION]" in the
// format. Keys and typed text never go into a line: only counts and lengths.
#pragma once

#include <base/base_log_interface.h>
#include <base/process_util.h>

#include <chrono>
#include <cstdint>

namespace phone_session {

enum PsLogLevel : int { kLogDebug = 0, kLogInfo = 20, kLogWarn = 40, kLogError = 60 };

inline base::IBaseLogInterface& PsLogger() {
  static const std::shared_ptr<base::IBaseLogInterface> logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  return *logger;
}

// Wall-clock milliseconds (time points and rate windows).
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline constexpr const char* kSdkVersion = "1.26.0";

}  // namespace phone_session

#define PS_LOG(level, ...)                                                    \
  do {                                                                        \
    const int ps_log_level_ = (level);                                        \
    const long ps_log_tid_ = base::GetTid();                                  \
    ::phone_session::PsLogger().Log(&ps_log_level_, &ps_log_tid_, __VA_ARGS__); \
  } while (0)
