/*
 * Sets up and tears down one phone connection object and passes the host's input on to its stream
 * session. state_ gates it all: 0 idle, 1 Init running, 2 ready, 3 UnInit running, and the send
 * calls also need started_ and a session, else they return -1. Init checks the parameters, stores
 * copies, then starts the service client and the session manager; UnInit undoes this and lets Init
 * run again. Shared pointers are copied or swapped out under refMutex_ and called after it is
 * released. Touch and mouse moves share one throttle, and mouse movement it holds back is summed
 * for later.
 */
#include "data_control.h"

#include "pd_log.h"
#include "result_codes.h"
#include "session_cache.h"
#include "test_points.h"

#include <local_store/local_store_interface.h>
#include <phone_data/phone_data_test_hooks.h>
#include <telemetry/telemetry_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace phone_data {

namespace {
// Built-in service address; hosts normally pass their own.
constexpr char kDefaultServiceUrl[] = "https://sdk-api.cloudphone-service.com";
// Least time between two throttled moves, which allows at most 50 a second through the throttle;
// touch and mouse moves count against the same clock.
constexpr int64_t kMoveIntervalMs = 20;
constexpr int32_t kTouchUp = 1;
constexpr int32_t kTouchMove = 2;

bool Empty(const char* s) { return !s || !*s; }

std::mutex g_testPointLock;
std::function<void(const char*)> g_testPointHook;  // guarded by g_testPointLock
}  // namespace

void SetTestPointHookForTest(std::function<void(const char* point)> hook) {
  std::lock_guard<std::mutex> lock(g_testPointLock);
  g_testPointHook = std::move(hook);
}

// The hook is copied and then run without the lock, so it can block its thread for long, or
// replace itself through SetTestPointHookForTest, without a deadlock.
void TestPoint(const char* point) {
  std::function<void(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(g_testPointLock);
    hook = g_testPointHook;
  }
  if (hook) hook(point);
}

CZRDataControl::CZRDataControl(int32_t mode) : mode_(mode) {}

// UnInit does nothing unless state_ is 2, so an earlier UnInit or a failed Init leaves no work
// here. No shared_ptr owns the object any more at this point, so nothing reached from here may
// call shared_from_this().
CZRDataControl::~CZRDataControl() { UnInit(); }

// Like the getters below, hands out a copy that keeps its target alive through a call even if
// UnInit swaps the member out meanwhile. The result is null before Init and after UnInit, so
// callers must check it.
std::shared_ptr<IPhoneDataNotic> CZRDataControl::Notice() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return notice_;
}
std::shared_ptr<passport::IPassport> CZRDataControl::Passport() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return passport_;
}
std::shared_ptr<stream_session::IWSManagerInterface> CZRDataControl::Manager() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return wsManager_;
}
std::shared_ptr<stream_session::IStreamSession> CZRDataControl::Session() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return wsSession_;
}
std::shared_ptr<const ZrVideoParam> CZRDataControl::Video() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return videoParam_;
}
std::shared_ptr<const ZrDataSystemParam> CZRDataControl::System() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return systemParam_;
}
// The argument must be one of the members guarded by refMutex_: only the reference is passed
// without the lock, the text is read under it. The mutex is not recursive, so a caller must not
// hold it already.
std::string CZRDataControl::Text(const std::string& s) const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return s;
}
// Readers share this lock; Init and UpdateAccessKey take it exclusively to replace the key.
std::string CZRDataControl::CacheKey() const {
  std::shared_lock<std::shared_mutex> lock(cacheKeyLock_);
  return sessionCacheKey_;
}
int32_t CZRDataControl::CurrentIsp() const {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  return currentIspCode_;
}

void CZRDataControl::DropStreamSession() {
  std::shared_ptr<stream_session::IStreamSession> session;
  std::shared_ptr<stream_session::IWSManagerInterface> manager;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    manager = wsManager_;
    if (manager) {
      // Swapping under the lock means that of two callers at once only one gets the session, so it
      // is ended once. The tag is cleared in the same step, before DelStreamSession, so that
      // notices raised while the session ends no longer match FromCurrentSession.
      session.swap(wsSession_);
      sessionTag_.store(0);
    }
  }
  if (session && manager) manager->DelStreamSession(session);
}

int32_t CZRDataControl::Init(const char* userId, const char* accessKey, const char* secretKey,
                             const char* instanceNo, int32_t playMode, std::shared_ptr<IPhoneDataNotic> notice,
                             const ZrVideoParam* video, const ZrDataSystemParam* system, int32_t inputMode,
                             const char* serviceUrl) {
  if (Empty(userId) || Empty(accessKey) || Empty(secretKey) || Empty(instanceNo) || !notice || !video) return -1;
  int32_t expected = 0;
  // Claims the object: of two Inits at once one moves 0 to 1 and the other gets -1, as does an
  // Init on an object that is ready or being torn down. From here on each failing path has to put
  // state_ back to 0.
  if (!state_.compare_exchange_strong(expected, 1)) return -1;

  auto fail = [this](int32_t rc) {
    state_.store(0);
    return rc;
  };
  // The bounds themselves are allowed: 100x4096 at 60 fps passes, while a side of 99 or 4097, or
  // 61 fps, is refused. Nothing has been stored yet, so a refusal leaves the members as they were.
  if (video->width < 100 || video->width > 4096 || video->height < 100 || video->height > 4096 || video->fps > 60) {
    PD_LOG(kLogError, "[PHONE_DATA]video param is illegal");
    return fail(-1);
  }
  if (video->videoFormat != 264 && video->videoFormat != 265) {
    PD_LOG(kLogError, "[PHONE_DATA]video format only support ZR_VIDEO_FORMAT_H264/ZR_VIDEO_FORMAT_H265");
    return fail(-1);
  }
  // A null system skips these checks and takes the struct's defaults below. reconnectInterval
  // counts only with autoReconnect on; with it off, even 0 is accepted.
  if (system && (system->wsConnectTimeout < 1000 || system->wsConnectTimeout > 30000 ||
                 system->httpConnectTimeOut < 1000 || system->httpConnectTimeOut > 30000 ||
                 system->httpReqTimeOut < 1000 || system->httpReqTimeOut > 60000 ||
                 (system->autoReconnect && (system->reconnectInterval < 1000 || system->reconnectInterval > 60000)))) {
    PD_LOG(kLogError, "[PHONE_DATA]system param is illegal");
    return fail(-1);
  }
  auto sys = std::make_shared<ZrDataSystemParam>(system ? *system : ZrDataSystemParam{});
  std::shared_ptr<passport::IPassport> pass;
  std::shared_ptr<stream_session::IWSManagerInterface> manager;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    videoParam_ = std::make_shared<ZrVideoParam>(*video);
    systemParam_ = sys;
    serviceUrl_ = serviceUrl ? serviceUrl : kDefaultServiceUrl;
    userId_ = userId;
    accessKey_ = accessKey;
    secretKey_ = secretKey;
    instanceNo_ = instanceNo;
    // A client and manager kept from a failed Init are used again; after UnInit both are null and
    // are made anew.
    if (!passport_) passport_ = passport::IPassport::Create();
    if (!wsManager_) wsManager_ = stream_session::IWSManagerInterface::Create();
    pass = passport_;
    manager = wsManager_;
  }
  playMode_.store(playMode);
  // A session error may have cleared this flag, so each Init sets it again from the parameters.
  autoReconnect_.store(sys->autoReconnect != 0);
  protocolType_.store(sys->networkAntiJitter ? 1 : 2);
  {
    std::string key;
    MakeCacheKey(userId, accessKey, instanceNo, key);
    std::unique_lock<std::shared_mutex> lock(cacheKeyLock_);
    sessionCacheKey_ = key;
  }
  // Must come before the service client starts, so that requests carry the new epoch and answers
  // to an earlier Init fail AnswerCurrent.
  epoch_.fetch_add(1);

  int32_t rc = -1;
  if (pass) {
    const std::string url = Text(serviceUrl_);
    // shared_from_this() requires that a shared_ptr already owns this object; on one made on the
    // stack it throws.
    rc = pass->Init(url.c_str(), userId, accessKey, secretKey, kSdkVersion,
                    std::static_pointer_cast<passport::IPassportNotic>(shared_from_this()), nullptr,
                    sys->httpConnectTimeOut, sys->httpReqTimeOut, true);
  }
  // The manager is started only once the service client has accepted its parameters; a missing
  // client or manager leaves rc at -1.
  if (rc == 0) rc = manager ? manager->Start(10, sys->wsConnectTimeout) : -1;

  inputMode_.store(inputMode);
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    // The cast has to come before the move on the next line, which empties notice. A notice
    // without this interface leaves the weak pointer empty.
    qosConfigNotice_ = std::dynamic_pointer_cast<IZRPlayQosReportConfigNotic>(notice);
    notice_ = std::move(notice);
  }
  akSkRequestCount_.store(0);
  FillStatusRecord();
  if (rc != 0) {
    // The members stay for the next Init, but nothing keeps running behind a failed one: a
    // service client left started would hold this object for good and refuse the next Init.
    if (manager) manager->Stop();
    if (pass) pass->Stop();
  }
  // Set last: until state_ is 2, Connected() and AnswerCurrent() are false, so sends are refused
  // and service answers ignored while Init is still at work.
  state_.store(rc == 0 ? 2 : 0);
  return rc;
}

void CZRDataControl::UnInit() {
  int32_t expected = 2;
  // Only the caller that moves 2 to 3 does the teardown; a second call, or one after a failed
  // Init, returns at once. State 3 also makes sends fail and late service answers be ignored from
  // here on.
  if (!state_.compare_exchange_strong(expected, 3)) return;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (auto* rec = RecordLocked()) {
      rec->endPlayTime = NowMs();
      firstFrameSeen_.store(false);
    }
  }
  // Called after statusMutex_ is released, since that lock is a leaf, and before the client,
  // manager and notice are taken out below.
  ReportStatus(1, 4, 0, "", "");
  // Has to run before wsManager_ is swapped out: without a manager DropStreamSession leaves the
  // session in place.
  DropStreamSession();
  std::shared_ptr<stream_session::IWSManagerInterface> manager;
  std::shared_ptr<passport::IPassport> pass;
  std::shared_ptr<IPhoneDataNotic> notice;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    manager.swap(wsManager_);
    pass.swap(passport_);
    notice.swap(notice_);
  }
  if (manager) manager->Stop();
  if (pass) pass->Stop();
  notice.reset();
  started_.store(false);
  qosConfigRequested_.store(false);
  {
    std::lock_guard<std::mutex> lock(moveMutex_);
    // Movement left from this connection must not be added to the first mouse move of the next
    // one.
    pendingDx_ = 0;
    pendingDy_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(qosMutex_);
    qosParam_ = stream_session::WSPlayQosParam{};
    qosConfigReceived_ = false;
  }
  // The exchange hands the id out once, so the telemetry record is not deleted twice.
  const int32_t recordId = instanceRecordId_.exchange(0);
  if (recordId > 0) {
    if (auto collector = telemetry::ITelemetry::GetCollectInstance()) {
      if (collector->DeleteInstanceInfo(recordId) == -1) PD_LOG(kLogError, "[PHONE_DATA]DeleteInstanceInfo failed");
    }
  }
  // Comes last, so that a new Init is refused until the whole teardown is done.
  state_.store(0);
}

int32_t CZRDataControl::UpdateAccessKey(const char* accessKey, const char* secretKey) {
  if (state_.load() != 2 || Empty(accessKey) || Empty(secretKey)) return -1;
  std::string user, instance;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    // Both values must differ from the ones held; if either is unchanged the call returns -1 and
    // nothing is altered.
    if (accessKey_ == accessKey || secretKey_ == secretKey) return -1;
    user = userId_;
    instance = instanceNo_;
  }
  // The cache row is found through the current key, so it must be deleted before the key is
  // rebuilt from the new access key below. The result is ignored: having no row to delete does not
  // stop the update.
  ClearSessionCache();
  std::shared_ptr<passport::IPassport> pass;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    accessKey_ = accessKey;
    secretKey_ = secretKey;
    pass = passport_;
  }
  std::string key;
  MakeCacheKey(user, accessKey, instance, key);
  {
    std::unique_lock<std::shared_mutex> lock(cacheKeyLock_);
    sessionCacheKey_ = key;
  }
  if (pass) pass->UpdateAccessKey(accessKey, secretKey);
  return 0;
}

// Returns -1 as long as no Init has set a key, or when there is no store.
int32_t CZRDataControl::ClearSessionCache() {
  const std::string key = CacheKey();
  if (key.empty()) return -1;
  auto store = local_store::ILocalStore::GetDbInstance();
  return store ? store->DeleteSessionCacheWithKey(key.c_str()) : -1;
}

int32_t CZRDataControl::Screenshot(int32_t pictureQuality, int32_t pictureScale, int32_t pictureRotate,
                                   int32_t intervalTime, uint32_t imgType, bool autoDirection,
                                   const char** instanceNos, uint32_t count) {
  if (state_.load() != 2) return -1;
  if (pictureQuality < 1 || pictureQuality > 100 || pictureScale < 1 || pictureScale > 5) return -1;
  if (pictureRotate != 0 && pictureRotate != 90 && pictureRotate != 180 && pictureRotate != 270) return -1;
  if (intervalTime < 200 || imgType > 1 || !instanceNos || count == 0) return -1;
  auto req = std::make_shared<passport::ScreenshotReq>();
  for (uint32_t i = 0; i < count; ++i) {
    const char* no = instanceNos[i];
    // An instance number may have up to 255 characters; strnlen stops at 256, so a longer text is
    // not read to its end. One bad entry refuses the whole request before anything is sent.
    if (Empty(no) || strnlen(no, 256) >= 256) return -1;
    req->instanceNos.emplace_back(no);
  }
  req->pictureQuality = pictureQuality;
  req->pictureScale = pictureScale;
  req->pictureRotate = pictureRotate;
  req->intervalTime = intervalTime;
  req->imgType = static_cast<int32_t>(imgType);
  req->autoDirection = autoDirection;
  auto pass = Passport();
  // The epoch travels as the user value, which lets the answer be ignored if the Init it belongs
  // to has ended.
  return pass ? pass->Screenshot(req, nullptr, EpochTag()) : -1;
}

bool CZRDataControl::MoveThrottled(int64_t now) {
  int64_t last = lastMoveSentMs_.load();
  do {
    // With the last move at 1000, one at 1019 is throttled and one at 1020 passes and becomes the
    // new last. If another thread stores its time first, the exchange fails, reloads last and the
    // check runs again, so two threads at the same moment do not both pass.
    if (now - last < kMoveIntervalMs) return true;
  } while (!lastMoveSentMs_.compare_exchange_weak(last, now));
  return false;
}

// Body of a plain forwarder. The local copy keeps the session alive through the call even if
// another thread drops it; without a connection or session the result is -1.
#define PD_FORWARD(call)                       \
  do {                                         \
    if (!Connected()) return -1;               \
    auto session = Session();                  \
    return session ? session->call : -1;       \
  } while (0)

// A throttled move returns 0, so the caller sees no error. The throttle is asked last, so a call
// refused for lack of a session does not use up the interval.
int32_t CZRDataControl::SendInTouchReq(int32_t action, const int32_t* xs, const int32_t* ys, int32_t count) {
  if (!Connected()) return -1;
  auto session = Session();
  if (!session) return -1;
  // A touch move within the throttle's interval is dropped; other touch actions always go.
  if (action == kTouchMove && MoveThrottled(SteadyMs())) return 0;
  return session->SendInTouchReq(action, xs, ys, count);
}
std::pair<int16_t, int16_t> CZRDataControl::TakePendingMoveLocked() {
  const auto take = [](int64_t& pending) {
    // One move carries 16 bits per axis: of 40000 pending, 32767 is taken and 7233 stays; of
    // -40000, -32768 is taken and -7232 stays.
    const int64_t v = std::clamp<int64_t>(pending, INT16_MIN, INT16_MAX);
    pending -= v;
    return static_cast<int16_t>(v);
  };
  const int16_t dx = take(pendingDx_);
  const int16_t dy = take(pendingDy_);
  return {dx, dy};
}

void CZRDataControl::FlushPendingMove(stream_session::IStreamSession& session) {
  // Repeats until nothing is pending: 40000 goes out as 32767 and then 7233, and the third pass
  // returns. The lock is held only while taking, not while sending.
  for (;;) {
    std::pair<int16_t, int16_t> held;
    {
      std::lock_guard<std::mutex> lock(moveMutex_);
      held = TakePendingMoveLocked();
    }
    if (held.first == 0 && held.second == 0) return;
    // These sends bypass the throttle but still reset its clock, so an ordinary move right after
    // them waits the full interval.
    lastMoveSentMs_.store(SteadyMs());
    if (session.SendInMouseMoveReq(held.first, held.second) != 0) return;
  }
}

int32_t CZRDataControl::SendInMouseReq(int32_t button, bool down) {
  if (!Connected()) return -1;
  auto session = Session();
  if (!session) return -1;
  FlushPendingMove(*session);
  return session->SendInMouseReq(button, down);
}
int32_t CZRDataControl::SendInMouseWheelReq(int32_t delta) {
  if (!Connected()) return -1;
  auto session = Session();
  if (!session) return -1;
  FlushPendingMove(*session);
  return session->SendInMouseWheelReq(delta);
}
int32_t CZRDataControl::SendInMouseMoveReq(int16_t dx, int16_t dy) {
  if (!Connected()) return -1;
  std::pair<int16_t, int16_t> move;
  {
    // Relative moves add up: one the throttle drops is not lost but carried by the next one sent.
    std::lock_guard<std::mutex> lock(moveMutex_);
    pendingDx_ += dx;
    pendingDy_ += dy;
    // Adding, asking and taking happen under one lock, so movement from several threads is counted
    // once. For example 3 sent at 1000, then 4 at 1010 returns 0 and is held, and 5 at 1020 sends
    // 9.
    if (MoveThrottled(SteadyMs())) return 0;
    move = TakePendingMoveLocked();
  }
  auto session = Session();
  return session ? session->SendInMouseMoveReq(move.first, move.second) : -1;
}
int32_t CZRDataControl::SendInKeyReq(bool down, int8_t keyCode) { PD_FORWARD(SendInKeyReq(down, keyCode)); }
int32_t CZRDataControl::SendInLocationReq(float v1, float v2, float v3, float v4, float v5, float v6, float v7,
                                          float v8) {
  PD_FORWARD(SendInLocationReq(v1, v2, v3, v4, v5, v6, v7, v8));
}
int32_t CZRDataControl::SendInSensorReq(int32_t sensorType, float x, float y, float z) {
  PD_FORWARD(SendInSensorReq(sensorType, x, y, z));
}
int32_t CZRDataControl::SendMsgTransReq(const char* service, const char* message) {
  if (!service || !message) return -1;
  PD_FORWARD(SendMsgTransReq(service, message));
}
int32_t CZRDataControl::SendCopyStringReq(const char* text) {
  // Only null is refused here; an empty text is passed on.
  if (!text) return -1;
  PD_FORWARD(SendCopyStringReq(text));
}
int32_t CZRDataControl::SendInputStringReq(const char* text) {
  if (!text) return -1;
  PD_FORWARD(SendInputStringReq(text));
}
int32_t CZRDataControl::SendPlayControlReq(bool playVideo, bool playAudio) {
  PD_FORWARD(SendPlayControlReq(playVideo, playAudio));
}
int32_t CZRDataControl::SendSetVideoParamReq(int32_t fps, int32_t bitrate, int32_t width, int32_t height) {
  PD_FORWARD(SendSetVideoParamReq(fps, bitrate, width, height));
}
int32_t CZRDataControl::SendInMicParamReq(int32_t audioFormat, int32_t sampleRate, int32_t channels) {
  PD_LOG(kLogDebug, "[PHONE_DATA]SendInMicParamReq[%d] [%d] [%d]", audioFormat, sampleRate, channels);
  PD_FORWARD(SendInMicParamReq(audioFormat, sampleRate, channels));
}
int32_t CZRDataControl::SendInMicDataReq(const char* data, uint64_t length) {
  PD_FORWARD(SendInMicDataReq(data, length));
}
int32_t CZRDataControl::SendInCameraParamReq(int32_t videoFormat, int32_t width, int32_t height, const char* data,
                                             int32_t length) {
  // Checked before the connection, so H265 is refused with -1 in any state.
  if (videoFormat == 265) {
    PD_LOG(kLogError, "[PHONE_DATA]Camera do not support H265");
    return -1;
  }
  PD_LOG(kLogDebug, "[PHONE_DATA]SendInCameraParamReq[%d] [%d] [%d]", videoFormat, width, height);
  PD_FORWARD(SendInCameraParamReq(videoFormat, width, height, data, length));
}
int32_t CZRDataControl::SendInCameraDataReq(const char* data, uint64_t length) {
  PD_FORWARD(SendInCameraDataReq(data, length));
}
int32_t CZRDataControl::SendSetRotationReq(int32_t rotation, int32_t option) {
  PD_FORWARD(SendSetRotationReq(rotation, option));
}
int32_t CZRDataControl::SendInputModeReq(int32_t inputMode) { PD_FORWARD(SendInputModeReq(inputMode)); }
int32_t CZRDataControl::SendIFrameReq() { PD_FORWARD(SendIFrameReq()); }
int32_t CZRDataControl::SendDummyReq() { PD_FORWARD(SendDummyReq()); }

#undef PD_FORWARD

int32_t CZRDataControl::StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic> notice, int32_t testTime) {
  auto collector = telemetry::ITelemetry::GetCollectInstance();
  // Needs a session with a stream address but does not ask Connected().
  auto session = Session();
  if (!collector || !session) return -1;
  const std::string address = session->GetStreamAddress();
  if (address.empty()) return -1;
  std::string instance, user;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    instance = instanceNo_;
    user = userId_;
  }
  // CurrentIsp() takes sessionMutex_, so it is called after the block above has released
  // refMutex_; neither lock may be held while taking the other.
  return collector->StartMtrTest(instance.c_str(), CurrentIsp(), address.c_str(), std::move(notice), user.c_str(),
                                 testTime, 0);
}

void CZRDataControl::InterruptMtrTest(int32_t testId) {
  if (auto collector = telemetry::ITelemetry::GetCollectInstance()) collector->InterruptMtrTest(testId);
}

}  // namespace phone_data
