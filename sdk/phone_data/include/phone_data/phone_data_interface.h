// The phone data layer: one object per cloud-phone session. It fetches the phone's connection
// answer from the service (or from its encrypted cache), starts the stream session for it,
// forwards input and control requests to that session and relays every event of the session
// to the caller's notice interface.
//
// Threads: operations may be called from any thread. Notices arrive on the service client's
// HTTP thread (service answers) and on the stream session's threads (everything else); texts
// and buffers handed to a notice are valid only during the call.
#pragma once

#include <phone_data/phone_data_export.h>

#include <cstdint>
#include <memory>

namespace stream_session {
struct PlayQosSample;
}
namespace tool_interface {
class IMtrTestNotic;
}

namespace phone_data {

struct ZrVideoParam {
  int32_t videoFormat = 264;  // 264 H.264, 265 H.265
  uint16_t width = 720;       // 100..4096
  uint16_t height = 1280;     // 100..4096
  uint16_t fps = 30;          // at most 60
  int32_t bitrate = 2048;
};

struct ZrDataSystemParam {
  uint8_t autoReconnect = 1;
  int32_t wsConnectTimeout = 5000;     // ms, 1000..30000
  int32_t reconnectInterval = 3000;    // ms, 1000..60000 when autoReconnect is set
  uint8_t useWss = 1;                  // 0 only when the host asks for plain "ws://"
  int32_t httpConnectTimeOut = 5000;   // ms, 1000..30000
  int32_t httpReqTimeOut = 5000;       // ms, 1000..60000
  uint8_t autoSwitchIsp = 1;           // next carrier link after a lost WebSocket connection
  uint8_t networkAntiJitter = 1;       // 1 media over WebRTC, 0 media over the WebSocket
};

struct ZrLogParam {
  int32_t level = 20;
  char logPath[256] = "./ZRLog";
  char logName[256] = "ZR_DATA";
  int32_t bufferSize = 1024;
  int32_t consoleOutput = 0;  // only the low byte is read
  int32_t maxFileCount = 5;
};

// One carrier link; label is owned by the object and valid only during the notice.
struct IspEntry {
  int32_t ispCode = 0;
  const char* label = nullptr;
};

struct ScreenshotEntry {
  char instanceNo[256] = {};
  char picUrl[256] = {};
};

class PHONE_DATA_EXPORT IPhoneDataNotic {
 public:
  // 0 connected, 60701003 connecting, 60701002 disconnected, service and layer error codes.
  virtual void OnStatusNotic(int32_t code, const char* text) = 0;
  // The service refused the signature: write a fresh NUL-terminated pair into the buffers
  // (each of the given size, terminator included).
  virtual void OnRequestAkSkNotic(char* accessKey, int32_t accessKeySize, char* secretKey,
                                  int32_t secretKeySize) = 0;
  // Returns the video format to play from the offered ones.
  virtual int32_t OnChooseVideoFormatNotic(const int32_t* formats, int32_t count) = 0;
  virtual void OnPlayNotic(int32_t code, const char* message, int32_t videoCodec, int32_t bitrate, int32_t fps,
                           int32_t width, int32_t height, int32_t audioCodec, int32_t sampleRate,
                           int32_t channels) = 0;
  virtual void OnVideoNotic(int64_t pts, int64_t mediaExtra, const char* data, int32_t length, bool keyFrame,
                            int32_t width, int32_t height) = 0;
  virtual void OnAudioNotic(const char* data, int32_t length) = 0;
  virtual void OnMsgTransResNotic(int32_t code, const char* service, const char* message) = 0;
  virtual void OnMsgTransNotic(const char* service, const char* message) = 0;
  virtual void OnSensorNotic(int32_t type, bool status) = 0;
  virtual void OnCopyNotic(const char* text) = 0;
  virtual void OnCursorNotic(bool shown) = 0;
  virtual void OnScreenNotic(int32_t rotation, int32_t fps, int32_t bitrate, int32_t width, int32_t height) = 0;
  // entries is null when count is 0.
  virtual void OnScreenshotNotic(int32_t code, const char* message, const ScreenshotEntry* entries,
                                 int32_t count) = 0;
  virtual void OnAvPlayNotic(int32_t code, const char* message) = 0;
  virtual void OnAvConfNotic(int32_t code, const char* message, int32_t fps, int32_t bitrate, int32_t width,
                             int32_t height) = 0;
  virtual void OnMicNotic(bool status, int32_t samples) = 0;
  virtual void OnCameraNotic(int32_t type, bool status, int32_t width, int32_t height) = 0;
  virtual void OnSetRotationNotic(int32_t code) = 0;
  virtual void OnIspListNotic(const IspEntry* entries, int32_t count) = 0;
  virtual void OnIspChangeNotic(int32_t ispCode) = 0;
  virtual void OnDelayNotic(int32_t milliseconds) = 0;
  virtual ~IPhoneDataNotic() = default;
};

// Optional second interface of the caller's notice object (found by a run-time type check).
class PHONE_DATA_EXPORT IZRPlayQosReportConfigNotic {
 public:
  virtual void OnPlayQosReportSwitch(bool on) = 0;
  // Adds the caller's playback measurements to the sample.
  virtual int32_t GetPlayQosData(stream_session::PlayQosSample* sample) = 0;
  virtual ~IZRPlayQosReportConfigNotic() = default;
};

// Results: 0 success, -1 (or the callee's result) when refused or failed.
class PHONE_DATA_EXPORT IPhoneData {
 public:
  IPhoneData() = default;
  IPhoneData(const IPhoneData&) = default;
  IPhoneData& operator=(const IPhoneData&) = default;

  // Configures the process logger and the crash-dump handler; param may be null (defaults).
  static void SetLogParam(const ZrLogParam* param);
  // Process preparation, once per process; useWebRtc loads the peer-connection library.
  static void Prepare(bool useWebRtc);
  static std::shared_ptr<IPhoneData> Create();

  // serviceUrl null: the built-in service address. system null: the defaults of ZrDataSystemParam.
  virtual int32_t Init(const char* userId, const char* accessKey, const char* secretKey, const char* instanceNo,
                       int32_t playMode, std::shared_ptr<IPhoneDataNotic> notice, const ZrVideoParam* video,
                       const ZrDataSystemParam* system, int32_t inputMode, const char* serviceUrl) = 0;
  virtual void UnInit() = 0;
  virtual int32_t UpdateAccessKey(const char* accessKey, const char* secretKey) = 0;
  // Takes the cached connection answer or asks the service; once per Init.
  virtual int32_t Start() = 0;
  virtual int32_t ClearSessionCache() = 0;
  virtual int32_t Screenshot(int32_t pictureQuality, int32_t pictureScale, int32_t pictureRotate,
                             int32_t intervalTime, uint32_t imgType, bool autoDirection, const char** instanceNos,
                             uint32_t count) = 0;
  virtual int32_t SendInTouchReq(int32_t action, const int32_t* xs, const int32_t* ys, int32_t count) = 0;
  virtual int32_t SendInMouseReq(int32_t button, bool down) = 0;
  virtual int32_t SendInMouseWheelReq(int32_t delta) = 0;
  virtual int32_t SendInMouseMoveReq(int16_t dx, int16_t dy) = 0;
  virtual int32_t SendInKeyReq(bool down, int8_t keyCode) = 0;
  virtual int32_t SendInLocationReq(float v1, float v2, float v3, float v4, float v5, float v6, float v7,
                                    float v8) = 0;
  virtual int32_t SendInSensorReq(int32_t sensorType, float x, float y, float z) = 0;
  virtual int32_t SendMsgTransReq(const char* service, const char* message) = 0;
  virtual int32_t SendCopyStringReq(const char* text) = 0;
  virtual int32_t SendInputStringReq(const char* text) = 0;
  virtual int32_t SendPlayControlReq(bool playVideo, bool playAudio) = 0;
  virtual int32_t SendSetVideoParamReq(int32_t fps, int32_t bitrate, int32_t width, int32_t height) = 0;
  virtual int32_t SendInMicParamReq(int32_t audioFormat, int32_t sampleRate, int32_t channels) = 0;
  virtual int32_t SendInMicDataReq(const char* data, uint64_t length) = 0;
  virtual int32_t SendInCameraParamReq(int32_t videoFormat, int32_t width, int32_t height, const char* data,
                                       int32_t length) = 0;
  virtual int32_t SendInCameraDataReq(const char* data, uint64_t length) = 0;
  virtual int32_t SendSetRotationReq(int32_t rotation, int32_t option) = 0;
  virtual int32_t SendInputModeReq(int32_t inputMode) = 0;
  virtual int32_t SendIFrameReq() = 0;
  virtual int32_t ChangeIsp(int32_t ispCode) = 0;
  // Route test towards the stream address; the test id or -1.
  virtual int32_t StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic> notice, int32_t testTime) = 0;
  virtual void InterruptMtrTest(int32_t testId) = 0;
  virtual ~IPhoneData();
};

class PHONE_DATA_EXPORT IZRInternalDataInterface : public virtual IPhoneData {
 public:
  IZRInternalDataInterface() = default;
  IZRInternalDataInterface(const IZRInternalDataInterface&) = default;
  IZRInternalDataInterface& operator=(const IZRInternalDataInterface&) = default;

  static void SetSdkType(const char* type);
  static std::shared_ptr<IZRInternalDataInterface> CreateInternalDataInterface();

  // One statistics message built from the session status record; the texts must not be null.
  virtual void ReportStatus(int32_t metricType, int32_t collectType, int32_t code, const char* requestUrl,
                            const char* responseBody) = 0;
  virtual void SetSdkVersion(const char* version) = 0;
  virtual void MarkTimePoint(const char* name, int64_t ms) = 0;
  ~IZRInternalDataInterface() override;
};

class PHONE_DATA_EXPORT IZRDataDummyReqInterface : public virtual IPhoneData {
 public:
  IZRDataDummyReqInterface() = default;
  IZRDataDummyReqInterface(const IZRDataDummyReqInterface&) = default;
  IZRDataDummyReqInterface(IZRDataDummyReqInterface&&) = default;
  IZRDataDummyReqInterface& operator=(const IZRDataDummyReqInterface&) = default;
  IZRDataDummyReqInterface& operator=(IZRDataDummyReqInterface&&) = default;
  virtual int32_t SendDummyReq() = 0;
  ~IZRDataDummyReqInterface() override;
};

}  // namespace phone_data
