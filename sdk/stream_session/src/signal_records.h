#pragma once
// Records filled by the unpack operations of signal_unpack.h, one per received table.
// Strings are owned copies, except where a field is marked "borrowed": those point into the
// received body and are valid only while that message is being handled; an absent borrowed
// text reads as "" (never null). Absent fields keep the defaults below.

#include <cstdint>
#include <string>

namespace stream_session {

// ---- session negotiation ----

struct AuthRes {
  int32_t code = 0;
  std::string msg;
  std::string extra1;
  std::string extra2;
  std::string hubVersion;
  std::string codecs;
  int64_t timestamp = 0;
};

struct PlayRes {
  int32_t code = 0;
  std::string msg;
  int32_t vCodec = 0;
  int32_t bitrate = 0;
  int32_t fps = 0;
  int32_t w = 0;
  int32_t h = 0;
  int32_t aCodec = 0;
  int32_t samplerate = 0;
  int32_t channel = 0;
  std::string extra;
  int64_t timestamp = 0;
};

struct OfferRes {
  int32_t code = 0;
  std::string msg;
  std::string offer;
  std::string extra;
  int64_t timestamp = 0;
};

// ANSWER_R and AV_PLAY_R.
struct AnswerRes {
  int32_t code = 0;
  std::string msg;
  std::string extra;
  int64_t timestamp = 0;
};

struct CandidateReq {
  std::string candidate;
  std::string mid;
  int32_t mlineindex = 0;
  int32_t extra = 0;
  std::string sessionId;
  int64_t timestamp = 0;
};

struct CandidateRes {
  int32_t code = 0;
  std::string msg;
};

struct ErrorRes {
  int32_t code = 0;
  std::string msg;
};

// ---- stream control ----

struct AppRes {
  int32_t code = 0;
  std::string msg;
  std::string appName;
};

struct AvConfRes {
  int32_t code = 0;
  std::string msg;
  int32_t fps = 0;
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string extra;
  int64_t timestamp = 0;
};

struct MsgTransReq {
  std::string msg;
  std::string service;
  std::string sessionId;
  int64_t timestamp = 0;
};

struct MsgTransRes {
  int32_t code = 0;
  std::string service;
  std::string msg;
  std::string sessionId;
  int64_t timestamp = 0;
};

// DELAY: only the sender's clock is read.
struct DelayReq {
  int64_t sendTime = 0;
};

// DELAY_R: read, not used by the session.
struct DelayRes {
  int32_t code = 0;
  int32_t delay = 0;
};

struct SetRotationRes {
  int32_t code = 0;
  int64_t timestamp = 0;
};

// ---- cloud events ----

struct OutScreen {
  int32_t rotation = 0;
  int32_t fps = 0;
  int32_t bitrate = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct OutCopy {
  std::string data;
};

struct CloudNotify {
  int32_t type = 0;
  const char* msg = "";   // borrowed
  const char* extra = ""; // borrowed
  int64_t timestamp = 0;
};

struct AppEvent {
  int32_t type = 0;
  int32_t state = 0;
  const char* extra = ""; // borrowed
  int64_t timestamp = 0;
};

struct SensorEvent {
  int32_t type = 0;
  int32_t status = 0;
};

struct MicRequest {
  int32_t type = 0;
  int32_t status = 0;
  int32_t samples = 0;
};

struct CameraRequest {
  int32_t type = 0;
  int32_t status = 0;
  uint16_t width = 0;
  uint16_t height = 0;
};

struct CursorState {
  int32_t state = 0;
  const char* extra = ""; // borrowed
  int64_t timestamp = 0;
};

} // namespace stream_session
