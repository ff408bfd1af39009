/*
 * Computes the values that input, playback, microphone and camera code work with: key codes, touch
 * points, queue limits, buffer sizes and filter texts. Results depend on the arguments and on a
 * key table that is filled once at program start and then just read, so no locks or order of calls
 * are needed after that. The frame-rate limits share one rule for a missing rate, and the camera
 * filter builds on the crop calculation, which decides both its text and its output size.
 */
#include "session_tables.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace phone_session {
namespace {

std::array<uint8_t, 256> BuildKeyTable() {
  std::array<uint8_t, 256> t{};
  t.fill(kNoKeyCode);
  // Writes the codes to consecutive keys from vk on: put(0x41, {30, 48, ...}) gives 0x41 the code
  // 30 and 0x42 the code 48. A code added or left out shifts all that follow it in its list. Keys
  // not listed keep kNoKeyCode.
  auto put = [&t](int vk, std::initializer_list<int> codes) {
    for (int c : codes) t[vk++] = static_cast<uint8_t>(c);
  };
  put(0x08, {14, 15});
  put(0x0D, {28});
  put(0x10, {42, 29, 56});
  put(0x14, {58});
  put(0x1B, {1});
  put(0x20, {57, 104, 109, 107, 102, 105, 103, 106, 108});
  put(0x2D, {110, 111});
  put(0x30, {11, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  put(0x41, {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50, 49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44});
  put(0x60, {11, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  put(0x6E, {52});
  put(0x70, {59, 60, 61, 62, 63, 64, 65, 66, 67, 68});
  put(0xBA, {39, 13, 51, 12, 52, 53, 41});
  put(0xDB, {26, 43, 27, 40});
  return t;
}

const std::array<uint8_t, 256> kKeyTable = BuildKeyTable();

int RoundHalfAway(float v) { return static_cast<int>(std::round(v)); }

}  // namespace

// The 8-bit argument cannot go past the table's 256 entries, so no range check is needed.
uint8_t KeyCodeOfVirtualKey(uint8_t virtualKey) { return kKeyTable[virtualKey]; }

bool IsCharacterKey(int vk) {
  return (vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x6F) ||
         (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF) || vk == VK_SHIFT;
}

// FFmpeg filter texts for quarter turns: transpose=2 turns counterclockwise and transpose=1
// clockwise, so 1 and 3 turn opposite ways. An unknown rotation gives an empty text.
const char* RotationFilter(int rotation) {
  switch (rotation) {
    case 1:
      return "transpose=2";
    case 2:
      return "transpose=2,transpose=2";
    case 3:
      return "transpose=1";
    default:
      return "";
  }
}

// Points outside the rectangle are left out and the rest close up, so the result may be shorter
// than n and its positions need not match the input's. Action 1 writes -1, -1 for each point
// without reading the input or needing a valid size. The output arrays must have room for n
// entries.
int MapWindowPoints(int action, const int* xs, const int* ys, int n, const RECT& rect, int rotation, int W, int H,
                    int* outXs, int* outYs) {
  const int L = rect.left, T = rect.top, R = rect.right, B = rect.bottom;
  if (action != 1 && (R - L <= 0 || B - T <= 0 || W <= 0 || H <= 0)) return -1;
  int written = 0;
  for (int i = 0; i < n; ++i) {
    if (action == 1) {
      outXs[written] = -1;
      outYs[written] = -1;
      ++written;
      continue;
    }
    const int x = xs[i], y = ys[i];
    if (x < L || x > R || y < T || y > B) continue;
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    const int e = RoundHalfAway(fw / static_cast<float>(R - L) * static_cast<float>(x - L));
    const int c = RoundHalfAway(fh / static_cast<float>(B - T) * static_cast<float>(y - T));
    int px, py;
    switch (rotation) {
      case 1:
        // With W 1080, H 1920 and a window of 540x960 at the origin, the point (135, 240) first
        // scales to e 270 and c 480. The turn then gives px = 1080 - 480 * 1080 / 1920 = 810 and
        // py = 270 * 1920 / 1080 = 480.
        px = RoundHalfAway(fw - static_cast<float>(c) * fw / fh);
        py = RoundHalfAway(static_cast<float>(e) * fh / fw);
        break;
      case 2:
        px = W - e;
        py = H - c;
        break;
      case 3:
        px = RoundHalfAway(static_cast<float>(c) * fw / fh);
        py = RoundHalfAway(fh - static_cast<float>(e) * fh / fw);
        break;
      default:
        px = e;
        py = c;
        break;
    }
    outXs[written] = px;
    outYs[written] = py;
    ++written;
  }
  return written;
}

int ScaleMouseMove(int value, int mouseDpi) {
  // Multiplied in 64 bits, and the division cuts toward zero: 25 at 15 gives 37. 30000 at 20 gives
  // 60000, which is clamped to 32767.
  const int64_t scaled = static_cast<int64_t>(value) * mouseDpi / 10;
  return static_cast<int>(std::clamp<int64_t>(scaled, INT16_MIN, INT16_MAX));
}

int EffectiveFps(int fps) { return fps <= 0 ? 30 : fps; }

uint32_t FrameLimitForFps(int fps) {
  const int f = EffectiveFps(fps);
  return static_cast<uint32_t>(f < 2 ? 2 : (f > 60 ? 60 : f));
}

int ErrorThresholdForFps(int fps) {
  const int f = EffectiveFps(fps);
  // Half a second's worth of frames but at least 2: a rate of 30 gives 15, a rate of 3 gives 2.
  return f >= 4 ? f / 2 : 2;
}

uint32_t AudioQueueLimit(uint16_t audioMaxFrames) {
  if (audioMaxFrames == 0) return kDefaultAudioMaxFrames;
  return audioMaxFrames > 100 ? 100 : audioMaxFrames;
}

// Apart from capture type 8, a block is 20 ms of sound: 960 samples at 48000 Hz.
int MicSampleCount(int captureType, int sampleRate) { return captureType == 8 ? 1024 : sampleRate / 50; }

int BytesPerSample(int sampleSizeCode) {
  switch (sampleSizeCode) {
    case 0:
      return 1;
    case 2:
      return 4;
    default:
      return 2;
  }
}

// Room for ten 20 ms blocks, rounded up to a power of two. At 48000 Hz with 2 channels of 2 bytes
// a block is 3840 bytes, ten are 38400, and the ring gets 65536. Unusable input, or a size above
// 2^31, falls back to 1024.
uint32_t MicRingSize(int sampleRate, int channels, int sampleSizeCode) {
  const int64_t frame = static_cast<int64_t>(sampleRate / 50) * channels * BytesPerSample(sampleSizeCode);
  if (frame <= 0) return 1024;
  const int64_t want = frame * 10;
  uint64_t size = 1;
  while (size < static_cast<uint64_t>(want)) size <<= 1;
  if (size > 0x80000000ull) return 1024;
  return static_cast<uint32_t>(size);
}

// Finds the largest centred part of the source that has the wanted shape; nothing is scaled, so
// the result's size may differ from dw x dh. Cropping 1280x720 to a square gives
// "crop=720:720:280:0". The text stays empty for equal sizes and for sizes of zero or less.
CropResult CropFilter(int sw, int sh, int dw, int dh) {
  CropResult r;
  if (sw == dw && sh == dh) {
    r.width = sw;
    r.height = sh;
    return r;
  }
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) {
    r.width = sw;
    r.height = sh;
    return r;
  }
  // The wanted size is the phone's: products are taken in 64 bits (two sizes of 50,000 overflow
  // 32), and a crop keeps at least one row and one column however narrow the wanted shape is.
  int64_t W, H, X, Y;
  if (static_cast<float>(dw) / static_cast<float>(dh) > static_cast<float>(sw) / static_cast<float>(sh)) {
    W = sw;
    H = std::max<int64_t>(1, int64_t{sw} * dh / dw);
    X = 0;
    Y = (sh - H) / 2;
  } else {
    W = std::max<int64_t>(1, int64_t{sh} * dw / dh);
    H = sh;
    X = (sw - W) / 2;
    Y = 0;
  }
  char text[96];
  std::snprintf(text, sizeof(text), "crop=%lld:%lld:%lld:%lld", static_cast<long long>(W), static_cast<long long>(H),
                static_cast<long long>(X), static_cast<long long>(Y));
  r.text = text;
  r.width = static_cast<int>(W);
  r.height = static_cast<int>(H);
  return r;
}

bool CameraSizeAccepted(int width, int height) {
  return width >= 0 && height >= 0 && width <= kMaxCameraSide && height <= kMaxCameraSide;
}

// The crop comes after the turn in the filter text, so it has to be worked out on the turned
// picture. At rotation 0 or 2 a single transpose swaps the sides, hence ch before cw; otherwise
// the sides end up as they were. A 640x480 back camera wanted at 480x640 needs no crop and gives
// just "transpose=2".
CameraFilter CameraFilterFor(int screenRotation, int cameraType, int cw, int ch, int dw, int dh) {
  CameraFilter f;
  char text[256];
  const bool upright = screenRotation == 0 || screenRotation == 2;
  if (!upright) {
    const CropResult crop = CropFilter(cw, ch, dw, dh);
    if (cameraType == 0) {
      if (crop.text.empty()) {
        std::snprintf(text, sizeof(text), "transpose=%d,transpose=%d", 0, 0);
      } else {
        std::snprintf(text, sizeof(text), "transpose=%d,transpose=%d,%s", 0, 0, crop.text.c_str());
      }
      f.logFormat = "[PHONE_SESSION]camera back ; phone 90-270: AVFilterStr:%s";
    } else {
      std::snprintf(text, sizeof(text), "%s", crop.text.c_str());
      f.logFormat = "[PHONE_SESSION]camera front ; phone 90-270: AVFilterStr:%s";
    }
    f.outWidth = crop.width;
    f.outHeight = crop.height;
  } else {
    const CropResult crop = CropFilter(ch, cw, dw, dh);
    const int turn = cameraType == 0 ? 2 : 3;
    if (crop.text.empty()) {
      std::snprintf(text, sizeof(text), "transpose=%d", turn);
    } else {
      std::snprintf(text, sizeof(text), "transpose=%d,%s", turn, crop.text.c_str());
    }
    // Each log format holds one %s, meant for the filter text returned beside it.
    f.logFormat = cameraType == 0 ? "[PHONE_SESSION]camera back ; phone 0-180; AVFilterStr:%s"
                                  : "[PHONE_SESSION]camera front ; phone 0-180: AVFilterStr:%s";
    f.outWidth = crop.width;
    f.outHeight = crop.height;
  }
  f.text = text;
  return f;
}

}  // namespace phone_session
