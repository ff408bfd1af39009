#pragma once
// Packers for the input messages a host may build itself and hand to a stream session's
// SendData.
//
// Use: n = GetSendDataBuffHeadLen(); allocate n + capacity bytes; pack at buffer + n with that
// capacity; pass the buffer and n + the packer's result to SendData.
//
// Every packer writes one whole message (8-byte header, then the body) at `out` and returns its
// length, or returns -1 and writes nothing when `capacity` is too small (a negative capacity counts
// as too small), `out` is null, or an argument is invalid. Packers keep no state, never log, and
// any number of threads may call them at once.

#include <stream_session/stream_session_export.h>

#include <cstdint>

namespace stream_session {

class STREAM_SESSION_EXPORT IWSProtoInterface {
public:
  // The class holds nothing; assignment only returns the object.
  IWSProtoInterface& operator=(const IWSProtoInterface& other);
  IWSProtoInterface& operator=(IWSProtoInterface&& other);

  // Free bytes a send buffer needs in front of the message (16).
  static unsigned int GetSendDataBuffHeadLen();

  // 3000 IN_STRING: text typed into the phone's input field (UTF-8); null leaves the field out.
  static int PackInStringReq(char* out, int capacity, const char* text);
  // 3002 IN_COPY: text for the phone's clipboard (UTF-8); null leaves the field out.
  static int PackInCopyReq(char* out, int capacity, const char* text);
  // 3003 IN_KEY: Android key code, key down (true) or up (false).
  static int PackInKeyboardReq(char* out, int capacity, signed char keyCode, bool down);
  // 3004 IN_MOUSE: button pressed (true) or released (false).
  static int PackInMouseReq(char* out, int capacity, int button, bool down);
  // 3005 IN_MOUSE_WHEEL
  static int PackInMouseWheelReq(char* out, int capacity, int delta);
  // 3006 IN_MOUSE_MOVE
  static int PackInMouseMoveReq(char* out, int capacity, short dx, short dy);
  // 3007 IN_TOUCH: the points (xs[i], ys[i]) for i < min(count, 8); further points are dropped.
  // -1 for a negative count or a positive count with a null array. Only the low 8 bits of
  // action are sent.
  static int PackInTouchReq(char* out, int capacity, int count, int action, int* const xs, int* const ys);
  // 3008 IN_SENSOR
  static int PackInSensorReq(char* out, int capacity, int sensorType, float x, float y, float z);
  // 3009 IN_LOCATION: eight location values in the order given.
  static int PackInLocationReq(char* out, int capacity, float v1, float v2, float v3, float v4, float v5,
                               float v6, float v7, float v8);
  // 3010 IN_MIC_PARAM: format of the microphone data that follows.
  static int PackInMicHeadReq(char* out, int capacity, int audioFormat, int sampleRate, int channels);
  // 3011 IN_MIC_DATA: the bytes unchanged; needs capacity >= length + 8. -1 for null data with a
  // positive length.
  static int PackInMicData(char* out, int capacity, const char* data, uint64_t length);
  // 3012 IN_CAMERA_PARAM: header bytes copied unchanged (an empty vector when there are none).
  // -1 for a negative headerLength or a null header with a positive length.
  static int PackInCameraHeadReq(char* out, int capacity, int videoFormat, int width, int height,
                                 const char* header, int headerLength);
  // 3013 IN_CAMERA_DATA: as PackInMicData.
  static int PackInCameraData(char* out, int capacity, const char* data, uint64_t length);
  // 2012 SET_ROTATION: the timestamp is written as given.
  static int PackSetRotation(char* out, int capacity, int rotation, int option, int64_t timestamp);
  // 2014 INPUT_MODE: text goes into the session-id field; the timestamp is written as given.
  static int PackInputChange(char* out, int capacity, int inputMode, const char* text, int64_t timestamp);
  // 3999 DUMMY: the 9 bytes 00 00 0F 9F 00 00 00 01 31; needs capacity >= 9.
  static int PackDummy(char* out, int capacity);
};

} // namespace stream_session
