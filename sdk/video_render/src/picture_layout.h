// What each picture layout needs of the plane arrays handed to Render.
#pragma once

#include <video_render/video_play_interface.h>

namespace video_play_interface {

// Number of leading planes the layout reads; 0 for a value that is no layout a renderer uploads.
inline int RequiredPlanes(int format) {
  switch (format) {
    case VIDEO_PLAY_FORMAT_YUV420P:
    case VIDEO_PLAY_FORMAT_RGB24:
    case VIDEO_PLAY_FORMAT_BGRA:
    case 5:
      return 1;
    case VIDEO_PLAY_FORMAT_FFMPEG_YUV420P:
      return 3;
    case VIDEO_PLAY_FORMAT_FFMPEG_NV21:
      return 2;
    default:
      return 0;
  }
}

// The message logged when the layout's planes are missing.
inline const char* MissingPlanesMessage(int format) {
  switch (format) {
    case VIDEO_PLAY_FORMAT_YUV420P:
      return "[VIDEORENDER]YUV420P must in array[0]";
    case VIDEO_PLAY_FORMAT_RGB24:
    case 5:
      return "[VIDEORENDER]RGB24 must in array[0]";
    case VIDEO_PLAY_FORMAT_BGRA:
      return "[VIDEORENDER]BGRA must in array[0]";
    case VIDEO_PLAY_FORMAT_FFMPEG_YUV420P:
      return "[VIDEORENDER]ffmpeg YUV420P must in array[0]-[2]";
    case VIDEO_PLAY_FORMAT_FFMPEG_NV21:
      return "[VIDEORENDER]ffmpeg NV21 must in array[0]-[1]";
    default:
      return "[VIDEORENDER]UNknown play Type";
  }
}

// True when the first |count| planes are all there.
inline bool PlanesPresent(uint8_t** planes, int count) {
  for (int k = 0; k < count; ++k)
    if (!planes[k]) return false;
  return true;
}

}  // namespace video_play_interface
