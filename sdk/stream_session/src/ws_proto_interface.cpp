/*
 * Turns input events, device data and session settings into complete signalling messages, each
 * written into a buffer the caller owns: an 8-byte header with type and body length, then the
 * body. Structured messages build a FlatBuffers table in a local builder and hand its root to
 * FinishMessage; raw media and the dummy message skip the builder and go straight to WriteMessage.
 * Both ways give the full message length, or -1 when it exceeds the capacity. The packers share no
 * state, so no call depends on an earlier one.
 */
#include <stream_session/ws_proto_interface.h>
#include <websocket_client/websocket_handle_interface.h>

#include "signal_builder.h"
#include "signal_generated.h"

#include <algorithm>
#include <vector>

namespace stream_session {

namespace fb = flatbuffers;

namespace {

// Points beyond this are dropped without an error: a call with 10 sends the first 8 and still
// succeeds.
constexpr int kMaxTouchPoints = 8;

// The string goes into the builder before the table is begun, because FlatBuffers cannot build one
// object inside another. A null text leaves the field out, while an empty text is written as a
// string of length 0, so the receiver can tell the two apart.
int PackText(char* out, int capacity, uint32_t type, const char* text) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto str = MakeString(fbb, text);
  auto root = wire::CreateTextReq(fbb, str);
  return FinishMessage(fbb, root, type, out, capacity);
}

// Media bytes travel as they are, with no table around them: 100 bytes of data make a message of
// 108. Null data with length 0 is accepted and gives a header alone.
int PackRaw(char* out, int capacity, uint32_t type, const char* data, uint64_t length) {
  if (data == nullptr && length > 0) {
    return -1;
  }
  return WriteMessage(out, capacity, type, data, length);
}

} // namespace

// Nothing is copied; the left side stays as it was.
IWSProtoInterface& IWSProtoInterface::operator=(const IWSProtoInterface&) {
  return *this;
}

IWSProtoInterface& IWSProtoInterface::operator=(IWSProtoInterface&&) {
  return *this;
}

unsigned int IWSProtoInterface::GetSendDataBuffHeadLen() {
  // Asked each time: the head room is the WebSocket client's to decide.
  return websocket_client::IWebsocketHandleInterface::GetSendDataBuffHeadLen();
}

int IWSProtoInterface::PackInStringReq(char* out, int capacity, const char* text) {
  return PackText(out, capacity, IN_STRING, text);
}

int IWSProtoInterface::PackInCopyReq(char* out, int capacity, const char* text) {
  return PackText(out, capacity, IN_COPY, text);
}

// The schema's default for down is true, and defaults are not written. A press therefore carries
// keyCode without down, and only a release has both fields.
int IWSProtoInterface::PackInKeyboardReq(char* out, int capacity, signed char keyCode, bool down) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateKeyReq(fbb, keyCode, down);
  return FinishMessage(fbb, root, IN_KEY, out, capacity);
}

int IWSProtoInterface::PackInMouseReq(char* out, int capacity, int button, bool down) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateMouseReq(fbb, button, down);
  return FinishMessage(fbb, root, IN_MOUSE, out, capacity);
}

int IWSProtoInterface::PackInMouseWheelReq(char* out, int capacity, int delta) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateMouseWheelReq(fbb, delta);
  return FinishMessage(fbb, root, IN_MOUSE_WHEEL, out, capacity);
}

int IWSProtoInterface::PackInMouseMoveReq(char* out, int capacity, short dx, short dy) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateMouseMoveReq(fbb, dx, dy);
  return FinishMessage(fbb, root, IN_MOUSE_MOVE, out, capacity);
}

// Both arrays must hold at least min(count, 8) entries. With count 0 they may be null.
int IWSProtoInterface::PackInTouchReq(char* out, int capacity, int count, int action, int* const xs,
                                      int* const ys) {
  if (count < 0 || (count > 0 && (xs == nullptr || ys == nullptr))) {
    return -1;
  }
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  // Stays a null offset when there are no points, which makes CreateTouchReq leave the field out
  // instead of writing an empty vector.
  fb::Offset<fb::Vector<const wire::TouchPoint*>> points;
  const int used = std::min(count, kMaxTouchPoints);
  if (used > 0) {
    std::vector<wire::TouchPoint> pts;
    pts.reserve(static_cast<size_t>(used));
    for (int i = 0; i < used; ++i) {
      pts.emplace_back(xs[i], ys[i]);
    }
    // Copies the points into the builder, so pts may go out of scope before the message is
    // finished.
    points = fbb.CreateVectorOfStructs(pts);
  }
  // Only the low 8 bits of action survive, read as signed: 0x1FF becomes 0xFF and is sent as -1.
  auto root = wire::CreateTouchReq(fbb, static_cast<int8_t>(action & 0xFF), points);
  return FinishMessage(fbb, root, IN_TOUCH, out, capacity);
}

// Axes equal to 0, -0.0 included, are left out and read back as 0. NaN differs from the default
// and is written.
int IWSProtoInterface::PackInSensorReq(char* out, int capacity, int sensorType, float x, float y, float z) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateSensorReq(fbb, sensorType, x, y, z);
  return FinishMessage(fbb, root, IN_SENSOR, out, capacity);
}

int IWSProtoInterface::PackInLocationReq(char* out, int capacity, float v1, float v2, float v3, float v4,
                                         float v5, float v6, float v7, float v8) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateLocationReq(fbb, v1, v2, v3, v4, v5, v6, v7, v8);
  return FinishMessage(fbb, root, IN_LOCATION, out, capacity);
}

int IWSProtoInterface::PackInMicHeadReq(char* out, int capacity, int audioFormat, int sampleRate,
                                        int channels) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateMicParamReq(fbb, audioFormat, sampleRate, channels);
  return FinishMessage(fbb, root, IN_MIC_PARAM, out, capacity);
}

int IWSProtoInterface::PackInMicData(char* out, int capacity, const char* data, uint64_t length) {
  return PackRaw(out, capacity, IN_MIC_DATA, data, length);
}

int IWSProtoInterface::PackInCameraHeadReq(char* out, int capacity, int videoFormat, int width, int height,
                                           const char* header, int headerLength) {
  // The sign is tested first, since the cast to size_t below would turn a negative length into a
  // huge one.
  if (headerLength < 0 || (header == nullptr && headerLength > 0)) {
    return -1;
  }
  // The message is longer than its header bytes; no need to build what cannot fit.
  if (headerLength > capacity) {
    return -1;
  }
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  // Made even for 0 bytes, so the receiver finds an empty vector and not an absent field.
  auto bytes = fbb.CreateVector(reinterpret_cast<const uint8_t*>(header), static_cast<size_t>(headerLength));
  auto root = wire::CreateCameraParamReq(fbb, videoFormat, width, height, bytes);
  return FinishMessage(fbb, root, IN_CAMERA_PARAM, out, capacity);
}

int IWSProtoInterface::PackInCameraData(char* out, int capacity, const char* data, uint64_t length) {
  return PackRaw(out, capacity, IN_CAMERA_DATA, data, length);
}

int IWSProtoInterface::PackSetRotation(char* out, int capacity, int rotation, int option, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto root = wire::CreateSetRotationReq(fbb, rotation, option, timestamp);
  return FinishMessage(fbb, root, SET_ROTATION, out, capacity);
}

int IWSProtoInterface::PackInputChange(char* out, int capacity, int inputMode, const char* text,
                                       int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto str = MakeString(fbb, text);
  auto root = wire::CreateInputModeReq(fbb, inputMode, str, timestamp);
  return FinishMessage(fbb, root, INPUT_MODE, out, capacity);
}

// The body is the single character '1' and not a table, so the message is 9 bytes long and must
// not be read as FlatBuffers.
int IWSProtoInterface::PackDummy(char* out, int capacity) {
  static const char kBody = '1';
  return WriteMessage(out, capacity, DUMMY, &kBody, 1);
}

} // namespace stream_session
