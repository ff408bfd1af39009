#pragma once
// A send gate holds back a control request that comes less than 1000 ms after the last one of its
// kind (on the steady clock, SteadyMs); the DELAY handling flushes it later. Each gate has its own
// mutex.

#include <cstdint>
#include <mutex>

namespace stream_session {

inline constexpr int64_t kGateIntervalMs = 1000;

struct PlayControlGate {
  std::mutex mutex;
  bool pending = false;      // guarded by mutex
  bool playVideo = true;     // guarded by mutex
  bool playAudio = true;     // guarded by mutex
  int64_t lastSendMs = 0;    // guarded by mutex
};

struct VideoParamGate {
  std::mutex mutex;
  bool pending = false;      // guarded by mutex
  int32_t fps = 30;          // guarded by mutex
  int32_t bitrate = 2048;    // guarded by mutex
  int32_t width = 720;       // guarded by mutex
  int32_t height = 1280;     // guarded by mutex
  int64_t lastSendMs = 0;    // guarded by mutex
};

struct IFrameGate {
  std::mutex mutex;
  bool pending = false;      // guarded by mutex
  int64_t lastSendMs = 0;    // guarded by mutex
};

}  // namespace stream_session
