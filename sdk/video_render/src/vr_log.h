// video_render's one way into the process logger. Messages start with "[VIDEORENDER]".
#pragma once

#include <base/base_log_interface.h>
#include <base/process_util.h>

namespace video_play_interface {

enum VrLogLevel : int { kVrDebug = 0, kVrInfo = 20, kVrWarn = 40, kVrError = 60 };

inline base::IBaseLogInterface& VrLogger() {
  // Fetched on first use and held until static destruction, so the returned reference stays valid
  // between calls.
  static const std::shared_ptr<base::IBaseLogInterface> logger =
      base::IBaseLogInterface::GetLogInstance(nullptr);
  return *logger;
}

}  // namespace video_play_interface

// Log takes the level and thread id by address, so both are put in locals first; the do-while
// makes the macro one statement under an unbraced if.
#define VR_LOG(level, ...)                                                          \
  do {                                                                              \
    const int vr_log_level_ = (level);                                              \
    const long vr_log_tid_ = base::GetTid();                                        \
    ::video_play_interface::VrLogger().Log(&vr_log_level_, &vr_log_tid_, __VA_ARGS__); \
  } while (0)
