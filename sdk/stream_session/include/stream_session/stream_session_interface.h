#pragma once
// One stream session with a cloud phone (IStreamSession) and its notifications to the layer above
// (IStreamSessionNotic).
//
// Threads: requests may come from any thread. Notifications arrive on the manager's WebSocket
// thread (messages, connection states, timers) or on the peer connection's threads (media and
// negotiation in WebRTC mode); no lock of the session is held while one is raised. Texts and
// buffers handed to a notification are valid only during the call.

#include <stream_session/stream_session_export.h>
#include <stream_session/ws_session_types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace stream_session {

class STREAM_SESSION_EXPORT IStreamSessionNotic {
public:
  // state: 0 disconnected, 1 connecting (a reconnect attempt started), 2 media path up.
  virtual void OnConnectState(int mode, int state, void* userData) = 0;
  // Every WebSocket state change, unchanged (0 connected ... 6 address lookup failed).
  virtual void OnConnectStep(int webSocketState, void* userData) = 0;
  // AUTH_R with code 0; returns the video format to play (264 or 265).
  virtual int32_t OnAuthRes(const char* extra1, const char* extra2, const char* hubVersion,
                            const char* codecs, void* userData) = 0;
  virtual void OnPlayRes(int code, const char* msg, int vCodec, int bitrate, int fps, int width,
                         int height, int aCodec, int sampleRate, int channels, void* userData) = 0;
  virtual void OnMsgTransRes(int code, const char* service, const char* msg, void* userData) = 0;
  virtual void OnMsgTrans(const char* service, const char* msg, void* userData) = 0;
  virtual void OnSensor(int type, bool status, void* userData) = 0;
  virtual void OnOutCopy(const char* data, void* userData) = 0;
  virtual void OnOutScreen(int rotation, int fps, int bitrate, int width, int height,
                           void* userData) = 0;
  virtual void OnAvPlayRes(int code, const char* msg, void* userData) = 0;
  virtual void OnAvConfRes(int code, const char* msg, int fps, int bitrate, int width, int height,
                           void* userData) = 0;
  virtual void OnSensorMic(bool status, int samples, void* userData) = 0;
  virtual void OnSensorCamera(int type, bool status, int width, int height, void* userData) = 0;
  virtual void OnDelay(int delayMs, void* userData) = 0;
  virtual void OnAppEvent(int type, bool state, void* userData) = 0;
  virtual void OnCloudNotify(int type, const char* msg, void* userData) = 0;
  // AUTH_R or PLAY_R refused, or FATAL: the cloud's code and text, unchanged.
  virtual void OnErrorCode(int code, const char* msg, void* userData) = 0;
  // One encoded frame (Annex-B); pts and mediaExtra are 0 for frames from the peer connection.
  virtual void OnVideoFrame(int64_t pts, int64_t mediaExtra, const uint8_t* data, int size,
                            bool keyFrame, int width, int height, void* userData) = 0;
  virtual void OnAudioFrame(const uint8_t* data, int size, void* userData) = 0;
  virtual void OnCursor(bool visible, void* userData) = 0;
  virtual void OnSetRotationRes(int code, void* userData) = 0;
  // Fill the sample (zeroed by the session); the result is ignored.
  virtual int OnPlayQos(PlayQosSample* sample, void* userData) = 0;
  virtual ~IStreamSessionNotic() = default;
};

// Results: 0 when the message was handed to a channel (or held back by a send gate), -1 otherwise.
class STREAM_SESSION_EXPORT IStreamSession {
public:
  IStreamSession() = default;
  IStreamSession(const IStreamSession&) = default;
  IStreamSession& operator=(const IStreamSession&) = default;

  // Replaces the session id carried by every later message (any length).
  virtual void UpdateSessionId(const char* sessionId) = 0;
  virtual void SetPlayQosParam(const WSPlayQosParam& param) = 0;
  // The address the WebSocket host resolved to; empty before.
  virtual std::string GetStreamAddress() = 0;
  virtual int32_t SendIFrameReq() = 0;
  virtual int32_t SendInKeyReq(bool down, int8_t keyCode) = 0;
  virtual int32_t SendInTouchReq(int32_t action, const int32_t* xs, const int32_t* ys, int32_t count) = 0;
  virtual int32_t SendInMouseReq(int32_t button, bool down) = 0;
  virtual int32_t SendInMouseWheelReq(int32_t delta) = 0;
  virtual int32_t SendInMouseMoveReq(int16_t dx, int16_t dy) = 0;
  virtual int32_t SendInLocationReq(float v1, float v2, float v3, float v4, float v5, float v6,
                                    float v7, float v8) = 0;
  virtual int32_t SendInSensorReq(int32_t sensorType, float x, float y, float z) = 0;
  virtual int32_t SendMsgTransReq(const char* service, const char* msg) = 0;
  virtual int32_t SendCopyStringReq(const char* text) = 0;
  virtual int32_t SendInputStringReq(const char* text) = 0;
  virtual int32_t SendMsgTransRes(const char* service, int32_t code) = 0;
  virtual int32_t SendPlayControlReq(bool playVideo, bool playAudio) = 0;
  virtual int32_t SendSetVideoParamReq(int32_t fps, int32_t bitrate, int32_t width, int32_t height) = 0;
  virtual int32_t SendInMicParamReq(int32_t audioFormat, int32_t sampleRate, int32_t channels) = 0;
  virtual int32_t SendInMicDataReq(const char* data, uint64_t length) = 0;
  virtual int32_t SendInCameraParamReq(int32_t videoFormat, int32_t width, int32_t height,
                                       const char* codecHeader, int32_t headerLength) = 0;
  virtual int32_t SendInCameraDataReq(const char* data, uint64_t length) = 0;
  virtual int32_t SendSetRotationReq(int32_t rotation, int32_t option) = 0;
  virtual int32_t SendInputModeReq(int32_t inputMode) = 0;
  virtual int32_t SendDummyReq() = 0;
  // A message packed by the caller (IWSProtoInterface); with hasHeadRoom the buffer begins with
  // IWSProtoInterface::GetSendDataBuffHeadLen() free bytes. allowDataChannel lets it go over the
  // open data channel.
  virtual int32_t SendData(std::shared_ptr<std::vector<char>> data, bool hasHeadRoom,
                           bool allowDataChannel) = 0;
  virtual ~IStreamSession() = default;
};

}  // namespace stream_session
