#pragma once
// Synthetic cameras and microphones, for machines without capture devices and for tests.
//
// A host that calls UseSyntheticDevices before the first ICacpInterface::GetCaptureDevices gets
// these devices in place of the machine's V4L2 cameras and ALSA microphones. A synthetic camera
// delivers colour bars with the frame number in a strip along the bottom (sixteen cells, most
// significant bit on the left, white for 1), at the format's frame interval, as YUY2, NV12, RGB24,
// MJPEG or H.264 (Annex B, SPS and PPS before every key frame, one key frame a second). A synthetic
// microphone delivers a sine tone (channel c at 440 x (c + 1) Hz, half of full scale) in 8-, 16- or
// 32-bit integer PCM at the pace of its sample rate, samplesPerBuffer frames a buffer (20 ms when 0).

#include <capture/capture_interface.h>

#include <string>
#include <vector>

namespace capture {

struct SyntheticVideoFormat {
  int32_t width;           // even; a negative value stands for a bottom-up picture
  int32_t height;
  int64_t avgTimePerFrame; // 100-ns units (333,333 is 30 frames a second)
  GUID subtype;
};

struct SyntheticAudioFormat {
  int32_t channels;
  int32_t samplesPerSec;
  int32_t bitsPerSample; // 8, 16 or 32
  GUID subtype;
};

struct SyntheticCamera {
  std::string displayName;
  std::string friendlyName;
  std::vector<SyntheticVideoFormat> formats; // in the device's own order (capsIndex)
  // H.264 only: encoded frames left out after each start, so the stream begins inside a group of
  // pictures (P slices before the next key frame).
  int h264SkipFrames = 0;
};

struct SyntheticMicrophone {
  std::string displayName;
  std::string friendlyName;
  std::vector<SyntheticAudioFormat> formats;
};

struct SyntheticDeviceSet {
  std::vector<SyntheticCamera> cameras;
  std::vector<SyntheticMicrophone> microphones;
};

// One camera ("Synthetic Camera") with every capture kind at 640x480 and 1280x720, 30 frames a
// second, and one microphone ("Synthetic Microphone") with 16-bit PCM, mono and stereo, at 16000,
// 44100 and 48000 Hz.
CAPTURE_EXPORT SyntheticDeviceSet DefaultSyntheticDevices();

// Chooses the synthetic devices for this process. 0, or -1 when the device lists were already built.
CAPTURE_EXPORT int UseSyntheticDevices(const SyntheticDeviceSet& devices);

} // namespace capture
