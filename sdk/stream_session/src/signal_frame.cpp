/*
 * Turns received bytes into a typed message and answers questions about message types.
 * ParseSignalFrame classifies a frame and fills a SignalMessage; ReadSignalFrame wraps it, logs
 * and reduces the status to yes or no. Video bodies use the same split between a parsing and a
 * logging function. The type tests and names need only the type number, and ReportMalformedBody
 * combines them to word its log and choose its result.
 */
#include "signal_frame.h"

#include "ss_log.h"

#include <climits>
#include <map>

namespace stream_session {

// The frame kind is tested before the pointer, so a text frame with null data still gives
// kTextFrame. The three early returns leave out untouched.
FrameStatus ParseSignalFrame(const uint8_t* data, size_t length, int frameKind, SignalMessage& out) {
  if (frameKind == kFrameText) {
    return FrameStatus::kTextFrame;
  }
  if (frameKind != kFrameBinary) {
    return FrameStatus::kUnknownFrame;
  }
  if (data == nullptr || length < kSignalHeaderSize) {
    return FrameStatus::kTooShort;
  }
  const SignalHeader header = ReadSignalHeader(data);
  const size_t received = length - kSignalHeaderSize;
  // Filled before the length check so that the caller can log both lengths on a mismatch. A
  // 20-byte message leaves 12 bytes after the header: an announced 12 gives kOk, an announced 16
  // gives kLengthMismatch.
  out.type = header.type;
  out.headerLength = header.bodyLength;
  out.bodyLength = received;
  out.body = received > 0 ? data + kSignalHeaderSize : nullptr;
  if (static_cast<size_t>(header.bodyLength) != received) {
    return FrameStatus::kLengthMismatch;
  }
  return FrameStatus::kOk;
}

bool ReadSignalFrame(const uint8_t* data, size_t length, int frameKind, SignalMessage& out) {
  // A mismatch also fills msg, so parsing into a local keeps out unchanged unless the status is
  // kOk.
  SignalMessage msg;
  switch (ParseSignalFrame(data, length, frameKind, msg)) {
  case FrameStatus::kOk:
    out = msg;
    return true;
  case FrameStatus::kTooShort:
    return false;
  case FrameStatus::kLengthMismatch:
    SS_LOGE("Get incomplete package header len[%u] package len[%zu]", msg.headerLength,
            msg.bodyLength);
    return false;
  case FrameStatus::kTextFrame: {
    // The precision of %.*s is an int, hence the cap at INT_MAX before the cast. It also bounds
    // the read, since the text need not end in a zero byte.
    const int shown = data == nullptr ? 0 : static_cast<int>(length > INT_MAX ? INT_MAX : length);
    SS_LOGW("OnWSRecv Text :%.*s", shown, data == nullptr ? "" : reinterpret_cast<const char*>(data));
    return false;
  }
  case FrameStatus::kUnknownFrame:
    SS_LOGW("OnWSRecv unknown frame kind[%d] len[%zu]", frameKind, length);
    return false;
  }
  return false;
}

int ParseVideoBody(const uint8_t* body, size_t bodyLength, MediaHeader& header, const uint8_t*& frame,
                   size_t& frameLength) {
  if (body == nullptr || bodyLength < kMediaHeaderSize) {
    return -1;
  }
  header = ReadMediaHeader(body);
  frameLength = bodyLength - kMediaHeaderSize;
  // Points into body, nothing is copied. A 1016-byte body gives a 1000-byte frame; a 16-byte body
  // gives length 0 and a pointer just past its end, which must not be read.
  frame = body + kMediaHeaderSize;
  return 0;
}

int ReadVideoBody(const uint8_t* body, size_t bodyLength, MediaHeader& header, const uint8_t*& frame,
                  size_t& frameLength) {
  if (ParseVideoBody(body, bodyLength, header, frame, frameLength) != 0) {
    SS_LOGE("Discard malformed OUT_VIDEO message, body length[%zu]", bodyLength);
    return -1;
  }
  return 0;
}

bool IsAudioBodyUsable(size_t bodyLength) {
  return bodyLength > 1;
}

const char* SignalMsgTypeName(uint32_t type) {
  switch (type) {
  case AUTH: return "AUTH";
  case AUTH_R: return "AUTH_R";
  case PLAY: return "PLAY";
  case PLAY_R: return "PLAY_R";
  case OFFER: return "OFFER";
  case OFFER_R: return "OFFER_R";
  case ANSWER: return "ANSWER";
  case ANSWER_R: return "ANSWER_R";
  case CANDIDATE: return "CANDIDATE";
  case CANDIDATE_R: return "CANDIDATE_R";
  case USE_DATA_CHANNEL: return "USE_DATA_CHANNEL";
  case USE_DATA_CHANNEL_R: return "USE_DATA_CHANNEL_R";
  case FATAL: return "FATAL";
  case APP_R: return "APP_R";
  case AV_CONF: return "AV_CONF";
  case AV_CONF_R: return "AV_CONF_R";
  case AV_PLAY: return "AV_PLAY";
  case AV_PLAY_R: return "AV_PLAY_R";
  case I_FRAME: return "I_FRAME";
  case MSG_TRANS: return "MSG_TRANS";
  case MSG_TRANS_R: return "MSG_TRANS_R";
  case DELAY: return "DELAY";
  case DELAY_R: return "DELAY_R";
  case SET_ROTATION: return "SET_ROTATION";
  case SET_ROTATION_R: return "SET_ROTATION_R";
  case INPUT_MODE: return "INPUT_MODE";
  case IN_STRING: return "IN_STRING";
  case IN_COPY: return "IN_COPY";
  case IN_KEY: return "IN_KEY";
  case IN_MOUSE: return "IN_MOUSE";
  case IN_MOUSE_WHEEL: return "IN_MOUSE_WHEEL";
  case IN_MOUSE_MOVE: return "IN_MOUSE_MOVE";
  case IN_TOUCH: return "IN_TOUCH";
  case IN_SENSOR: return "IN_SENSOR";
  case IN_LOCATION: return "IN_LOCATION";
  case IN_MIC_PARAM: return "IN_MIC_PARAM";
  case IN_MIC_DATA: return "IN_MIC_DATA";
  case IN_CAMERA_PARAM: return "IN_CAMERA_PARAM";
  case IN_CAMERA_DATA: return "IN_CAMERA_DATA";
  case DUMMY: return "DUMMY";
  case OUT_SCREEN: return "OUT_SCREEN";
  case OUT_COPY: return "OUT_COPY";
  case OUT_CLOUD_NOTIFY: return "OUT_CLOUD_NOTIFY";
  case APP_EVENT: return "APP_EVENT";
  case SENSOR: return "SENSOR";
  case SENSOR_MIC: return "SENSOR_MIC";
  case SENSOR_CAMERA: return "SENSOR_CAMERA";
  case CURSOR: return "CURSOR";
  case OUT_VIDEO: return "OUT_VIDEO";
  case OUT_AUDIO: return "OUT_AUDIO";
  default: return "UNKNOWN";
  }
}

// The ranges compare numbers, so they depend on the order of the type constants: renumbering a
// type can change its answer here.
bool IsTableType(uint32_t type) {
  if ((type >= AUTH && type <= CANDIDATE_R) || type == FATAL) {
    return true;
  }
  if (type >= APP_R && type <= INPUT_MODE) {
    return type != 2011;
  }
  if (type == IN_STRING || (type >= IN_COPY && type <= IN_MIC_PARAM) || type == IN_CAMERA_PARAM) {
    return true;
  }
  return type == OUT_SCREEN || type == OUT_COPY || (type >= OUT_CLOUD_NOTIFY && type <= CURSOR);
}

bool IsLinkFlowType(uint32_t type) {
  switch (type) {
  case AUTH_R:
  case PLAY_R:
  case OFFER_R:
  case ANSWER_R:
  // Unlike the other entries this is a request, which the peer can send too.
  case CANDIDATE:
  case CANDIDATE_R:
    return true;
  default:
    return false;
  }
}

// Only logs and returns the verdict; true means that the caller has to disconnect.
bool ReportMalformedBody(uint32_t type) {
  if (IsLinkFlowType(type)) {
    SS_LOGE("Discard malformed FlatBuffers link flow message type[%s]; Disconnect!",
            SignalMsgTypeName(type));
    return true;
  }
  SS_LOGE("Discard malformed FlatBuffers message type[%s]", SignalMsgTypeName(type));
  return false;
}

void ReportUnknownType(uint32_t type) {
  // The cast matches %d, so a type above INT_MAX shows as negative: 4294967295 prints as -1.
  SS_LOGW("unknow type:%d", static_cast<int>(type));
}

const char* ResultText(int32_t code) {
  // Built once on first use, read-only afterwards.
  static const std::map<int32_t, const char*> kTexts = {
      {kResultSuccess, "success"},
      {kResultAddCandidateFailed, "add candidate failed"},
  };
  // find adds no entry for an unknown code, so the shared map stays unchanged and concurrent
  // lookups need no lock.
  const auto it = kTexts.find(code);
  return it == kTexts.end() ? "" : it->second;
}

} // namespace stream_session
