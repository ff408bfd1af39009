/*
 * Judges an encoded frame by its first NAL unit and reads the picture size from its parameter
 * sets. The H.265 branches of both entry points share one helper for the first header byte, and
 * base::CSpsParse does the actual decoding of the sets. Width and height are written only after
 * the last check has passed, so the caller's old values survive a false result.
 */
#include "key_frame.h"

#include <base/sps_parse.h>

#include <climits>

namespace stream_session {

namespace {

bool HasStartCode4(const uint8_t* p, size_t n) {
  return n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1;
}

bool HasStartCode3(const uint8_t* p, size_t n) {
  return n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1;
}

// NAL header byte of the first unit of an H.265 frame, or -1.
int H265FirstHeader(const uint8_t* p, size_t n) {
  // The minimum sizes are the start code plus the two-byte H.265 NAL header, 4 + 2 and 3 + 2,
  // though only the first header byte is returned.
  if (n >= 6 && HasStartCode4(p, n)) {
    return p[4];
  }
  if (n >= 5 && HasStartCode3(p, n)) {
    return p[3];
  }
  return -1;
}

}  // namespace

bool IsKeyFrame(int32_t codec, const uint8_t* frame, size_t size) {
  if (frame == nullptr) {
    return false;
  }
  if (codec == 264) {
    if (size < 4) {
      return false;
    }
    if (size >= 5 && HasStartCode4(frame, size)) {
      // The low five bits hold the H.264 type: 0x67 & 0x1F = 7.
      return (frame[4] & 0x1F) == 7;
    }
    if (HasStartCode3(frame, size)) {
      return (frame[3] & 0x1F) == 7;
    }
    return false;
  }
  if (codec == 265) {
    const int header = H265FirstHeader(frame, size);
    // H.265 keeps the type in bits 1 to 6: 0x40 >> 1 = 32.
    return header >= 0 && ((header >> 1) & 0x3F) == 32;
  }
  return false;
}

bool ParseKeyFrameSize(int32_t codec, const uint8_t* frame, size_t size, int32_t& width, int32_t& height) {
  // The upper limit keeps the later casts to int and uint32_t lossless.
  if (frame == nullptr || size == 0 || size > static_cast<size_t>(INT_MAX)) {
    return false;
  }
  if (codec == 264) {
    base::h264_sps_data sps;
    if (!base::CSpsParse::H264DecodeSeqParameterSet(frame, static_cast<uint32_t>(size), sps)) {
      return false;
    }
    if (sps.width <= 0 || sps.height <= 0) {
      return false;
    }
    width = sps.width;
    height = sps.height;
    return true;
  }
  if (codec == 265) {
    const int header = H265FirstHeader(frame, size);
    if (header < 0 || ((header >> 1) & 0x3F) != 32) {
      return false;
    }
    int offset = 0;
    const int length = base::CSpsParse::GetH265Sps(reinterpret_cast<const char*>(frame),
                                                   static_cast<int>(size), offset);
    // Checked before the pointer is formed; adding as size_t avoids int overflow.
    if (length <= 0 || offset < 0 || static_cast<size_t>(offset) + static_cast<size_t>(length) > size) {
      return false;
    }
    const uint8_t* unit = frame + offset;
    const size_t unitSize = static_cast<size_t>(length);
    int spsHeader = -1;
    if (unitSize >= 5 && HasStartCode4(unit, unitSize)) {
      spsHeader = unit[4];
    } else if (unitSize >= 4 && HasStartCode3(unit, unitSize)) {
      spsHeader = unit[3];
    }
    if (spsHeader < 0 || ((spsHeader >> 1) & 0x3F) != 33) {
      return false;
    }
    base::h265_sps_data_t sps{};
    if (!base::CSpsParse::H265DecodeSeqParameterSet(unit, static_cast<uint32_t>(unitSize), sps)) {
      return false;
    }
    if (sps.width <= 0 || sps.height <= 0) {
      return false;
    }
    width = sps.width;
    height = sps.height;
    return true;
  }
  return false;
}

}  // namespace stream_session
