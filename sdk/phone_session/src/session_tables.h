// The session's fixed tables and pure rules: key codes, touch mapping, queue limits, microphone
// sizes and the camera filters. No state, no I/O.
#pragma once

#include <phone_session/win_types.h>

#include <cstdint>
#include <string>

namespace phone_session {

constexpr uint8_t kNoKeyCode = 0xF0;

// Linux input key code of a Windows virtual key, kNoKeyCode when it has none.
uint8_t KeyCodeOfVirtualKey(uint8_t virtualKey);
// Keys whose characters reach the phone as text while it shows a text cursor.
bool IsCharacterKey(int virtualKey);

// Android control keys (Linux input codes).
constexpr uint8_t kKeyHome = 172;
constexpr uint8_t kKeyBack = 158;
constexpr uint8_t kKeyMenu = 139;
constexpr uint8_t kKeyVolumeDown = 114;
constexpr uint8_t kKeyVolumeUp = 115;

// Filter text that turns decoded pictures for a display rotation (quarter turns).
const char* RotationFilter(int rotation);

constexpr int kMaxTouchPoints = 8;

// Maps n window points (client coordinates) onto the phone picture W x H shown in rect turned by
// rotation. A down or move keeps the points inside the rectangle; an up writes (-1, -1) for every
// point. Writes into outXs/outYs (room for n) and returns the number written, or -1 for a down or
// move with an empty rectangle or an empty picture.
int MapWindowPoints(int action, const int* xs, const int* ys, int n, const RECT& rect, int rotation, int W, int H,
                    int* outXs, int* outYs);

// value x mouseDpi / 10, truncated towards zero and held within the 16 bits a move carries
// (-32768..32767): a large move goes as far as it can instead of wrapping round.
int ScaleMouseMove(int value, int mouseDpi);

// Video queue: one second of frames (15 until the rate is known).
constexpr uint32_t kInitialFrameLimit = 15;
constexpr int kInitialErrorThreshold = 15;
uint32_t FrameLimitForFps(int fps);
int ErrorThresholdForFps(int fps);
// The frame rate UpdateFps remembers for fps.
int EffectiveFps(int fps);

constexpr size_t kMaxVideoFrameBytes = 16777216;
constexpr size_t kMaxVideoQueueBytes = 16777216;
constexpr size_t kMaxAudioFrameBytes = 262144;
constexpr size_t kMaxAudioQueueBytes = 1048576;
// The output record's audioMaxFrames when it is 0: the audio queue's and the audio output's limit.
constexpr uint16_t kDefaultAudioMaxFrames = 16;
// Audio queue frames for the output record's audioMaxFrames.
uint32_t AudioQueueLimit(uint16_t audioMaxFrames);

// Samples per microphone frame.
int MicSampleCount(int captureType, int sampleRate);
// Bytes per sample of a capture sample-size code.
int BytesPerSample(int sampleSizeCode);
// Size of the microphone ring: the smallest power of two holding ten 20 ms frames; 1024 when that
// cannot be formed.
uint32_t MicRingSize(int sampleRate, int channels, int sampleSizeCode);

struct CropResult {
  std::string text;  // "crop=W:H:X:Y", empty when none is needed
  int width = 0;
  int height = 0;
};
CropResult CropFilter(int sourceWidth, int sourceHeight, int wantedWidth, int wantedHeight);

// Largest side of the camera picture the phone may ask for (an H.264 picture of level 5.2 is at
// most 4096 wide). 0 keeps the captured side.
constexpr int kMaxCameraSide = 4096;
// Whether the session encodes camera pictures at the size the phone asked for.
bool CameraSizeAccepted(int width, int height);

struct CameraFilter {
  std::string text;     // filter text for the camera encoder
  int outWidth = 0;     // size the filter produces
  int outHeight = 0;
  const char* logFormat = "";  // the debug line naming the case (one %s: the text)
};
// The filter that turns and crops camera pictures (captureWidth x captureHeight) to the size the
// phone asked for, by the phone's screen rotation and the camera's facing (0 back).
CameraFilter CameraFilterFor(int screenRotation, int cameraType, int captureWidth, int captureHeight,
                             int wantedWidth, int wantedHeight);

}  // namespace phone_session
