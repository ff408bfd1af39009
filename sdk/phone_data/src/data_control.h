// CZRDataControl: the phone data object. Its operations are split by concern:
//   data_control.cpp          lifecycle, parameters, forwarders, move throttle, screenshots
//   data_control_service.cpp  connection set-up with the service, session cache, ISP change
//   data_control_relay.cpp    the stream session's notices
//   data_control_status.cpp   status record, time points, stream-session start
//
// Locks: refMutex_ (the shared pointers), sessionMutex_, statusMutex_, qosMutex_, moveMutex_ and
// cacheKeyLock_ are leaves: none is held while another is taken or while a notice, the stream
// session, the service client or telemetry is called. lineMutex_ is taken first, around a choice of
// carrier line and the stream session started on it (ISP change, a connection answer).
#pragma once

#include <phone_data/phone_data_interface.h>

#include <passport/passport_interface.h>
#include <stream_session/stream_session_interface.h>
#include <stream_session/ws_manager_interface.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace phone_data {

class CZRDataControl final : public IZRInternalDataInterface,
                             public IZRDataDummyReqInterface,
                             public stream_session::IStreamSessionNotic,
                             public passport::IPassportNotic,
                             public std::enable_shared_from_this<CZRDataControl> {
 public:
  explicit CZRDataControl(int32_t mode);
  ~CZRDataControl() override;

  // ---- IPhoneData ----
  int32_t Init(const char* userId, const char* accessKey, const char* secretKey, const char* instanceNo,
               int32_t playMode, std::shared_ptr<IPhoneDataNotic> notice, const ZrVideoParam* video,
               const ZrDataSystemParam* system, int32_t inputMode, const char* serviceUrl) override;
  void UnInit() override;
  int32_t UpdateAccessKey(const char* accessKey, const char* secretKey) override;
  int32_t Start() override;
  int32_t ClearSessionCache() override;
  int32_t Screenshot(int32_t pictureQuality, int32_t pictureScale, int32_t pictureRotate, int32_t intervalTime,
                     uint32_t imgType, bool autoDirection, const char** instanceNos, uint32_t count) override;
  int32_t SendInTouchReq(int32_t action, const int32_t* xs, const int32_t* ys, int32_t count) override;
  int32_t SendInMouseReq(int32_t button, bool down) override;
  int32_t SendInMouseWheelReq(int32_t delta) override;
  int32_t SendInMouseMoveReq(int16_t dx, int16_t dy) override;
  int32_t SendInKeyReq(bool down, int8_t keyCode) override;
  int32_t SendInLocationReq(float v1, float v2, float v3, float v4, float v5, float v6, float v7,
                            float v8) override;
  int32_t SendInSensorReq(int32_t sensorType, float x, float y, float z) override;
  int32_t SendMsgTransReq(const char* service, const char* message) override;
  int32_t SendCopyStringReq(const char* text) override;
  int32_t SendInputStringReq(const char* text) override;
  int32_t SendPlayControlReq(bool playVideo, bool playAudio) override;
  int32_t SendSetVideoParamReq(int32_t fps, int32_t bitrate, int32_t width, int32_t height) override;
  int32_t SendInMicParamReq(int32_t audioFormat, int32_t sampleRate, int32_t channels) override;
  int32_t SendInMicDataReq(const char* data, uint64_t length) override;
  int32_t SendInCameraParamReq(int32_t videoFormat, int32_t width, int32_t height, const char* data,
                               int32_t length) override;
  int32_t SendInCameraDataReq(const char* data, uint64_t length) override;
  int32_t SendSetRotationReq(int32_t rotation, int32_t option) override;
  int32_t SendInputModeReq(int32_t inputMode) override;
  int32_t SendIFrameReq() override;
  int32_t ChangeIsp(int32_t ispCode) override;
  int32_t StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic> notice, int32_t testTime) override;
  void InterruptMtrTest(int32_t testId) override;

  // ---- IZRInternalDataInterface ----
  void ReportStatus(int32_t metricType, int32_t collectType, int32_t code, const char* requestUrl,
                    const char* responseBody) override;
  void SetSdkVersion(const char* version) override;
  void MarkTimePoint(const char* name, int64_t ms) override;

  // ---- IZRDataDummyReqInterface ----
  int32_t SendDummyReq() override;

  // ---- stream_session::IStreamSessionNotic (the relay) ----
  void OnConnectState(int mode, int state, void* userData) override;
  void OnConnectStep(int webSocketState, void* userData) override;
  int32_t OnAuthRes(const char* extra1, const char* extra2, const char* hubVersion, const char* codecs,
                    void* userData) override;
  void OnPlayRes(int code, const char* msg, int vCodec, int bitrate, int fps, int width, int height, int aCodec,
                 int sampleRate, int channels, void* userData) override;
  void OnMsgTransRes(int code, const char* service, const char* msg, void* userData) override;
  void OnMsgTrans(const char* service, const char* msg, void* userData) override;
  void OnSensor(int type, bool status, void* userData) override;
  void OnOutCopy(const char* data, void* userData) override;
  void OnOutScreen(int rotation, int fps, int bitrate, int width, int height, void* userData) override;
  void OnAvPlayRes(int code, const char* msg, void* userData) override;
  void OnAvConfRes(int code, const char* msg, int fps, int bitrate, int width, int height, void* userData) override;
  void OnSensorMic(bool status, int samples, void* userData) override;
  void OnSensorCamera(int type, bool status, int width, int height, void* userData) override;
  void OnDelay(int delayMs, void* userData) override;
  void OnAppEvent(int type, bool state, void* userData) override;
  void OnCloudNotify(int type, const char* msg, void* userData) override;
  void OnErrorCode(int code, const char* msg, void* userData) override;
  void OnVideoFrame(int64_t pts, int64_t mediaExtra, const uint8_t* data, int size, bool keyFrame, int width,
                    int height, void* userData) override;
  void OnAudioFrame(const uint8_t* data, int size, void* userData) override;
  void OnCursor(bool visible, void* userData) override;
  void OnSetRotationRes(int code, void* userData) override;
  int OnPlayQos(stream_session::PlayQosSample* sample, void* userData) override;

  // ---- passport::IPassportNotic (service answers) ----
  void OnGetPhoneConnectRsp(passport::HttpReqResult result, int httpCode, std::shared_ptr<passport::PhoneConnectReq> req,
                            std::shared_ptr<passport::PhoneConnectRsp> rsp, const char* requestSeq,
                            void* user) override;
  void OnRefreshSessionRsp(passport::HttpReqResult result, int httpCode, std::shared_ptr<passport::RefreshSessionReq> req,
                           std::shared_ptr<passport::RefreshSessionRsp> rsp, const char* requestSeq,
                           void* user) override;
  void OnScreenshotRsp(passport::HttpReqResult result, int httpCode, std::shared_ptr<passport::ScreenshotReq> req,
                       std::shared_ptr<passport::ScreenshotRsp> rsp, const char* requestSeq, void* user) override;
  void OnGetPlayQosReportConfigRsp(passport::HttpReqResult result, int httpCode,
                                   std::shared_ptr<passport::GetPlayQosReportConfigReq> req,
                                   std::shared_ptr<passport::PlayQosReportConfigRsp> rsp, const char* requestSeq,
                                   void* user) override;

  // Seen by tests.
  std::string CacheKey() const;
  int32_t CurrentIsp() const;

 private:
  using StreamAddressSet = passport::StreamInfo;

  // Copies of the shared pointers (refMutex_).
  std::shared_ptr<IPhoneDataNotic> Notice() const;
  std::shared_ptr<passport::IPassport> Passport() const;
  std::shared_ptr<stream_session::IWSManagerInterface> Manager() const;
  std::shared_ptr<stream_session::IStreamSession> Session() const;
  std::shared_ptr<const ZrVideoParam> Video() const;
  std::shared_ptr<const ZrDataSystemParam> System() const;
  // Takes the stream session out and ends it (no lock held while ending). The relay no longer
  // listens to it from here on.
  void DropStreamSession();
  // Whether a notice comes from the stream session the object holds (or is starting): its user
  // value is that session's tag. A session that was dropped may still be inside a notice on its
  // own thread; what it says then is about a connection the object has left.
  bool FromCurrentSession(void* userData) const {
    return userData != nullptr && reinterpret_cast<uintptr_t>(userData) == sessionTag_.load();
  }
  bool Connected() const { return state_.load() == 2 && started_.load(); }
  // Epoch of the current Init, handed to the service client as the user value: answers of an
  // earlier Init, or arriving after UnInit, are ignored.
  void* EpochTag() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(epoch_.load())); }
  bool AnswerCurrent(void* user) const { return state_.load() == 2 && user == EpochTag(); }
  static uint32_t EpochOf(void* user) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(user)); }
  // Whether the Init of that epoch still runs: work begun for it (a connection answer, a change of
  // line) may still take its result into the object.
  bool EpochCurrent(uint32_t epoch) const { return state_.load() == 2 && epoch_.load() == epoch; }
  std::string Text(const std::string& s) const;  // copy of a text member under refMutex_

  // Service (data_control_service.cpp).
  // How one kind of service answer fails before it is read: the operation's name in the log, the
  // code for a failed transfer, and the code and log format for a status other than 200.
  struct AnswerFailure {
    const char* operation;
    int32_t failedCode;
    int32_t not200Code;
    const char* not200Format;  // instance, HTTP status, code
  };
  // A failed transfer or a status other than 200: log, the caller's status notice, one report.
  void ReportFailedAnswer(const AnswerFailure& failure, passport::HttpReqResult result, int httpCode,
                          const std::string& requestUrl);
  // An answer whose code is not 0: logged; a session the service no longer knows removes the cache
  // row; refused keys are replaced by the caller's and the request sent again through resend.
  // True when it was sent again (the next answer comes back to the same handler).
  bool HandleRefusedAnswer(const char* operation, const char* resendName, const passport::BaseRsp& rsp,
                           const std::function<int(passport::IPassport&)>& resend);
  // Takes a connection answer into use for the Init of epoch (nothing once that Init has ended);
  // the result is that of starting its stream session (0 started, -1 refused or not tried).
  int32_t HandlePhoneConnect(const passport::PhoneConnectRsp& rsp, uint32_t epoch);
  int32_t RequestAkSk();
  int32_t RequestPlayQosReportConfig();
  bool ApplyPlayQosParam(const std::shared_ptr<stream_session::IStreamSession>& session);
  void ServiceFailureEnd(int32_t code, const std::string& msg, const std::string& requestUrl);
  void DeleteCacheRow();

  // Status and stream-session start (data_control_status.cpp).
  void FillStatusRecord();
  // The status record, or null when none was made yet / made when missing; statusMutex_ held.
  passport::MessageCollectStatusData* RecordLocked();
  passport::MessageCollectStatusData* EnsureRecordLocked();
  // Starts the stream session for the Init of epoch; a session made after that Init ended is ended
  // again instead of being kept.
  int32_t StartStreamSession(const StreamAddressSet& addresses, uint32_t epoch);

  // Throttled move forwarder shared by touch and mouse moves.
  bool MoveThrottled(int64_t now);
  // The relative mouse movement the throttle held back, as much of it as one move carries; the
  // rest stays pending. Under moveMutex_.
  std::pair<int16_t, int16_t> TakePendingMoveLocked();
  // A button or wheel event acts where the pointer is: movement the throttle held back goes first.
  void FlushPendingMove(stream_session::IStreamSession& session);

  const int32_t mode_;

  mutable std::mutex refMutex_;
  std::shared_ptr<const ZrVideoParam> videoParam_;       // guarded by refMutex_ (replaced, never changed)
  std::shared_ptr<const ZrDataSystemParam> systemParam_; // guarded by refMutex_
  std::string serviceUrl_, userId_, accessKey_, secretKey_, sessionId_, instanceNo_;  // guarded by refMutex_
  std::shared_ptr<IPhoneDataNotic> notice_;              // guarded by refMutex_
  std::weak_ptr<IZRPlayQosReportConfigNotic> qosConfigNotice_;  // guarded by refMutex_
  std::shared_ptr<passport::IPassport> passport_;        // guarded by refMutex_
  std::shared_ptr<stream_session::IWSManagerInterface> wsManager_;  // guarded by refMutex_
  std::shared_ptr<stream_session::IStreamSession> wsSession_;       // guarded by refMutex_
  // Each stream session gets a tag of its own as its user value, so that the relay tells its
  // notices from those of a session dropped before. Starts run one at a time (lineMutex_).
  uintptr_t lastSessionTag_ = 0;          // guarded by refMutex_
  std::atomic<uintptr_t> sessionTag_{0};  // the tag of wsSession_ (or of the one being started); 0: none
  // The tag of a session that closes its connection to reconnect with a refreshed session id (error
  // 60103013): that close is no lost line.
  std::atomic<uintptr_t> refreshCloseTag_{0};

  mutable std::shared_mutex cacheKeyLock_;
  std::string sessionCacheKey_;  // guarded by cacheKeyLock_

  std::atomic<int32_t> playMode_{0};
  std::atomic<int32_t> inputMode_{1};
  std::atomic<int32_t> akSkRequestCount_{0};
  std::atomic<bool> autoReconnect_{true};  // cleared for good by a session error

  std::mutex formatsMutex_;
  std::vector<int32_t> offeredVideoFormats_;  // guarded by formatsMutex_

  // Held from the choice of a carrier line until the stream session runs on it, so that two
  // changes at once (the host's and the relay's) end on the line currentIspCode_ names.
  std::mutex lineMutex_;
  mutable std::mutex sessionMutex_;
  passport::PhoneConnectRsp session_;  // guarded by sessionMutex_
  int32_t currentIspCode_ = 0;         // guarded by sessionMutex_

  std::mutex statusMutex_;
  std::shared_ptr<passport::MessageCollectReq> statusMessage_;  // guarded by statusMutex_
  std::atomic<int32_t> instanceRecordId_{0};

  std::mutex qosMutex_;
  stream_session::WSPlayQosParam qosParam_;  // guarded by qosMutex_
  bool qosConfigReceived_ = false;           // guarded by qosMutex_
  std::atomic<bool> qosReportEnabled_{false};
  std::atomic<bool> qosConfigRequested_{false};
  std::atomic<int64_t> qosConfigRequestMs_{0};  // SteadyMs()

  std::atomic<int32_t> state_{0};
  std::atomic<bool> started_{false};
  std::atomic<bool> firstFrameSeen_{false};
  std::atomic<int64_t> lastMoveSentMs_{0};  // SteadyMs()
  // Mouse moves the throttle dropped are summed here and go with the next move sent (or before the
  // next button or wheel event), so the pointer on the phone ends where the host's pointer is.
  std::mutex moveMutex_;
  int64_t pendingDx_ = 0;  // guarded by moveMutex_
  int64_t pendingDy_ = 0;  // guarded by moveMutex_
  std::atomic<int32_t> protocolType_{2};
  std::atomic<uint32_t> epoch_{1};
};

}  // namespace phone_data
