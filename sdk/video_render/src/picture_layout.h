// What each picture layout needs of the plane arrays handed to Render.
#pragma once

#include <video_render/video_play_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

// Whether the layout reads the line sizes (rows of each plane |lineSizes[k]| bytes apart).
inline bool NeedsLineSizes(int format) {
  return format == VIDEO_PLAY_FORMAT_FFMPEG_YUV420P || format == VIDEO_PLAY_FORMAT_FFMPEG_NV21;
}

// The message logged when such a layout comes without line sizes.
inline const char* MissingLineSizesMessage(int format) {
  return format == VIDEO_PLAY_FORMAT_FFMPEG_NV21 ? "[VIDEORENDER]ffmpeg NV21 must have line sizes"
                                                 : "[VIDEORENDER]ffmpeg YUV420P must have line sizes";
}

// Chroma planes. Both renderers draw 4:2:0 chroma from planes of ((width + 1) / 2) x
// ((height + 1) / 2) samples. The decoder's layouts (3, 4) carry them so; an I420 picture in one
// buffer (0) carries (width / 2) x (height / 2) samples, and for an odd width or height its last
// chroma column or row is the one before it repeated.
inline int ChromaWidth(int width) { return (width + 1) / 2; }
inline int ChromaHeight(int height) { return (height + 1) / 2; }
inline int I420ChromaWidth(int width) { return width / 2; }
inline int I420ChromaHeight(int height) { return height / 2; }

// Copies a plane of |srcRows| rows of |srcBytes| bytes (|srcStride| apart) into |dstRows| rows of
// |dstBytes| bytes (|dstStride| apart). A row's bytes past the source's repeat its last |unit|
// bytes, rows past the source's repeat the last row, and where the source has nothing at all
// (no bytes or no rows) the plane is |fill|. Reads nothing outside the source rectangle.
inline void ExpandPlane(const uint8_t* src, int srcStride, int srcBytes, int srcRows, uint8_t* dst, int dstStride,
                        int dstBytes, int dstRows, int unit, uint8_t fill) {
  if (dstBytes <= 0) return;
  for (int row = 0; row < dstRows; ++row) {
    uint8_t* d = dst + static_cast<size_t>(row) * dstStride;
    if (row >= srcRows) {
      if (row == 0) {
        std::memset(d, fill, static_cast<size_t>(dstBytes));
      } else {
        std::memcpy(d, d - dstStride, static_cast<size_t>(dstBytes));
      }
      continue;
    }
    const uint8_t* s = src + static_cast<size_t>(row) * srcStride;
    const int n = std::max(0, std::min(srcBytes, dstBytes));
    if (n > 0) std::memcpy(d, s, static_cast<size_t>(n));
    if (n < unit) {
      std::memset(d + n, fill, static_cast<size_t>(dstBytes - n));
      continue;
    }
    int x = n;
    for (; x + unit <= dstBytes; x += unit) std::memcpy(d + x, s + n - unit, static_cast<size_t>(unit));
    if (x < dstBytes) std::memcpy(d + x, s + n - unit, static_cast<size_t>(dstBytes - x));
  }
}

// True when the first |count| planes are all there.
inline bool PlanesPresent(uint8_t** planes, int count) {
  for (int k = 0; k < count; ++k)
    if (!planes[k]) return false;
  return true;
}

}  // namespace video_play_interface
