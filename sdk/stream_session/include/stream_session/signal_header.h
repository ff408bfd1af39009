#pragma once
// Framing of the signalling messages exchanged with the cloud phone's access node.
//
// One binary WebSocket message (or one data-channel message) carries exactly one signalling
// message:
//
//   0        4            8                    8 + bodyLength
//   +--------+------------+--------------------+
//   | type   | bodyLength | body ...           |
//   +--------+------------+--------------------+
//    uint32    uint32       FlatBuffers table, media, raw bytes or nothing (by type)
//    big-endian (network order)
//
// Everything here is header-only and works on the caller's bytes; any thread may use it.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace stream_session {

// Message types. 1000-1099 session negotiation, 2001-2014 stream control, 3000-3999 input and
// device data sent by the client, 4000-4010 events and media sent by the cloud.
enum SignalMsgType : uint32_t {
  AUTH = 1000,
  AUTH_R = 1001,
  PLAY = 1002,
  PLAY_R = 1003,
  OFFER = 1004,
  OFFER_R = 1005,
  ANSWER = 1006,
  ANSWER_R = 1007,
  CANDIDATE = 1008,
  CANDIDATE_R = 1009,
  USE_DATA_CHANNEL = 1010,
  USE_DATA_CHANNEL_R = 1011,
  FATAL = 1099,

  APP_R = 2001,
  AV_CONF = 2002,
  AV_CONF_R = 2003,
  AV_PLAY = 2004,
  AV_PLAY_R = 2005,
  I_FRAME = 2006,
  MSG_TRANS = 2007,
  MSG_TRANS_R = 2008,
  DELAY = 2009,
  DELAY_R = 2010,
  SET_ROTATION = 2012,
  SET_ROTATION_R = 2013,
  INPUT_MODE = 2014,

  IN_STRING = 3000,
  IN_COPY = 3002,
  IN_KEY = 3003,
  IN_MOUSE = 3004,
  IN_MOUSE_WHEEL = 3005,
  IN_MOUSE_MOVE = 3006,
  IN_TOUCH = 3007,
  IN_SENSOR = 3008,
  IN_LOCATION = 3009,
  IN_MIC_PARAM = 3010,
  IN_MIC_DATA = 3011,
  IN_CAMERA_PARAM = 3012,
  IN_CAMERA_DATA = 3013,
  DUMMY = 3999,

  OUT_SCREEN = 4000,
  OUT_COPY = 4001,
  OUT_CLOUD_NOTIFY = 4003,
  APP_EVENT = 4004,
  SENSOR = 4005,
  SENSOR_MIC = 4006,
  SENSOR_CAMERA = 4007,
  CURSOR = 4008,
  OUT_VIDEO = 4009,
  OUT_AUDIO = 4010,
};

// The header in host order. On the wire both fields are big-endian; use WriteSignalHeader and
// ReadSignalHeader rather than copying the struct.
struct SignalHeader {
  uint32_t type = 0;
  uint32_t bodyLength = 0;
};

inline constexpr size_t kSignalHeaderSize = 8;

// Writes type and body length big-endian into the 8 bytes at out.
inline void WriteSignalHeader(void* out, uint32_t type, uint32_t bodyLength) {
  auto* p = static_cast<uint8_t*>(out);
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(type >> (24 - 8 * i));
    p[4 + i] = static_cast<uint8_t>(bodyLength >> (24 - 8 * i));
  }
}

// Reads the 8 bytes at in (the caller has checked that there are 8).
inline SignalHeader ReadSignalHeader(const void* in) {
  const auto* p = static_cast<const uint8_t*>(in);
  SignalHeader h;
  for (int i = 0; i < 4; ++i) {
    h.type = (h.type << 8) | p[i];
    h.bodyLength = (h.bodyLength << 8) | p[4 + i];
  }
  return h;
}

// First 16 bytes of an OUT_VIDEO body, followed by one encoded video frame (Annex-B).
//
//   0       8            16
//   +-------+------------+----------- ...
//   | pts   | mediaExtra | frame
//   +-------+------------+----------- ...
//    both 64-bit, taken as stored (little-endian), handed on unchanged
struct MediaHeader {
  uint64_t pts = 0;
  uint64_t mediaExtra = 0;
};

inline constexpr size_t kMediaHeaderSize = 16;

// Reads the media header at in (the caller has checked that there are 16 bytes).
inline MediaHeader ReadMediaHeader(const void* in) {
  MediaHeader h;
  std::memcpy(&h.pts, in, 8);
  std::memcpy(&h.mediaExtra, static_cast<const uint8_t*>(in) + 8, 8);
  return h;
}

} // namespace stream_session
