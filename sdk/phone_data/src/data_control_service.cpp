// Connection set-up with the service: Start, the four service answers, fresh key pairs from the
// caller, the play-quality configuration and the change of carrier link.
#include "data_control.h"

#include "pd_log.h"
#include "result_codes.h"
#include "session_cache.h"

#include <local_store/local_store_interface.h>
#include <telemetry/telemetry_interface.h>

#include <cstring>

namespace phone_data {

namespace {
// Gets a phone's connection data from the local cache or from the service and starts a stream
// session with it. Start feeds HandlePhoneConnect directly from a cached row, or sends a request
// whose answer reaches it through OnGetPhoneConnectRsp. Answers bring back an epoch in their user
// pointer, and the answer handlers drop one that is no longer current. Connection, refresh and
// screenshot requests refused for an invalid key pair are sent again with a new pair from the
// caller, up to a limit. lineMutex_ is taken before sessionMutex_ and keeps the choice of a line
// and the start of its session together.
constexpr int64_t kCacheMarginMs = 600000;
// Counts key pairs accepted in a row; an answer with a code other than kSvcAkSkInvalid starts the
// count at 0 again.
constexpr int32_t kMaxAkSkRequests = 3;
// Includes the closing zero, so a key text can have at most 255 characters.
constexpr int32_t kKeyBufferSize = 256;
}  // namespace

// Returns 0 once a cached answer has been used or a request is on its way; how the connection
// fares is told later through the notices. Returns -1 if state_ is not 2, if there is no passport
// object, if another Start holds the claim, or if the request could not be sent.
int32_t CZRDataControl::Start() {
  // Read before anything else, so that a change of epoch during this method makes the work below
  // count as outdated.
  const uint32_t epoch = epoch_.load();
  if (state_.load() != 2) return -1;
  const std::string instance = Text(instanceNo_);
  PD_LOG(kLogDebug, "[PHONE_DATA][TimeConsumingFlag][%s] start; Begin GetPhoneConnect", instance.c_str());
  auto pass = Passport();
  if (!pass) return -1;
  bool expected = false;
  // Claimed here so that two concurrent Starts cannot both go on.
  if (!started_.compare_exchange_strong(expected, true)) return -1;
  MarkTimePoint("startGetInstanceInfo", NowMs());

  const std::string key = CacheKey();
  if (!key.empty()) {
    auto store = local_store::ILocalStore::GetDbInstance();
    std::string value;
    // The time passed lies ten minutes ahead of now, so that a session close to its end is not
    // taken from the cache: at 1000000 ms the store is asked with 1600000.
    if (store && store->SelectSessionCache(key.c_str(), NowMs() + kCacheMarginMs, value) == 1) {
      passport::PhoneConnectRsp cached;
      const std::string plain = CacheDecrypt(value);
      if (!plain.empty() && ReadCacheText(plain, cached) == 0) {
        PD_LOG(kLogInfo, "[PHONE_DATA][%s] Hit session cache", instance.c_str());
        // A stored answer whose stream session is refused would be refused again at every start:
        // it goes, so that the next start asks the service.
        if (HandlePhoneConnect(cached, epoch) != 0) DeleteCacheRow();
        return 0;
      }
      // A row that does not decrypt or read stays; the request's answer replaces it.
    }
  }
  auto req = std::make_shared<passport::PhoneConnectReq>();
  req->instanceNo = instance;
  // The epoch number itself travels as the user pointer, so there is no memory to own or free. The
  // answer handler turns it back with EpochOf.
  if (pass->GetPhoneConnect(req, "", reinterpret_cast<void*>(static_cast<uintptr_t>(epoch))) != 0) {
    PD_LOG(kLogError, "[PHONE_DATA]GetPhoneConnect failed");
    // No answer will come for a request that was not sent, so the claim is given back and Start
    // can be called again.
    started_.store(false);
    return -1;
  }
  return 0;
}

// Does nothing when there is no cache key. Used when a stored answer has proved to be of no more
// use.
void CZRDataControl::DeleteCacheRow() {
  const std::string key = CacheKey();
  if (key.empty()) return;
  if (auto store = local_store::ILocalStore::GetDbInstance()) store->DeleteSessionCacheWithKey(key.c_str());
}

// Separates a request that did not get through from one answered with an HTTP code other than 200,
// each with its own error code for the caller and the report.
void CZRDataControl::ReportFailedAnswer(const AnswerFailure& failure, passport::HttpReqResult result, int httpCode,
                                        const std::string& requestUrl) {
  const std::string instance = Text(instanceNo_);
  int32_t code;
  if (result != passport::HTTP_REQ_SUCCESS) {
    code = failure.failedCode;
    PD_LOG(kLogError, "[PHONE_DATA][%s]%s failed; Error code [%d]", instance.c_str(), failure.operation, code);
  } else {
    code = failure.not200Code;
    // The format comes from the caller's AnswerFailure and must take a string and two integers in
    // this order: instance, HTTP code, error code.
    PD_LOG(kLogError, failure.not200Format, instance.c_str(), httpCode, code);
  }
  if (auto notice = Notice()) notice->OnStatusNotic(code, CodeText(code));
  ReportStatus(0, 0, code, requestUrl.c_str(), "");
}

// Returns true only if the request has been sent again; the calling handler must then stop,
// because a new answer will follow. On false it goes on to ServiceFailureEnd. With a limit of
// three, three invalid-key answers in a row can each lead to a resend, and the fourth returns
// false.
bool CZRDataControl::HandleRefusedAnswer(const char* operation, const char* resendName,
                                         const passport::BaseRsp& rsp,
                                         const std::function<int(passport::IPassport&)>& resend) {
  PD_LOG(kLogError, "[PHONE_DATA][%s]%s get http code [%d][%s]", Text(instanceNo_).c_str(), operation, rsp.code,
         rsp.msg.c_str());
  if (rsp.code == kSvcSessionGone) {
    // The stored answer names a session the service no longer has, so the row would lead the next
    // Start back to it. The refusal itself still stands and is reported.
    DeleteCacheRow();
  } else if (rsp.code == kSvcAkSkInvalid && RequestAkSk() == 0) {
    PD_LOG(kLogInfo, "[PHONE_DATA]Update Ak Sk for [%d] times; %s again", akSkRequestCount_.load(), resendName);
    auto pass = Passport();
    // If the resend cannot be started, no further answer will come, so the refusal is reported
    // like any other.
    if (pass && resend(*pass) == 0) return true;
  }
  return false;
}

// Closes a refused request: the caller gets the service's own code and text first, then the stream
// session is dropped, then the failure is reported.
void CZRDataControl::ServiceFailureEnd(int32_t code, const std::string& msg, const std::string& requestUrl) {
  if (auto notice = Notice()) notice->OnStatusNotic(code, msg.c_str());
  DropStreamSession();
  ReportStatus(0, 5, code, requestUrl.c_str(), "");
}

void CZRDataControl::OnGetPhoneConnectRsp(passport::HttpReqResult result, int httpCode,
                                          std::shared_ptr<passport::PhoneConnectReq> req,
                                          std::shared_ptr<passport::PhoneConnectRsp> rsp, const char* requestSeq,
                                          void* user) {
  // A late answer for an object that has been stopped (or re-initialised) changes nothing.
  if (!AnswerCurrent(user)) return;
  static constexpr AnswerFailure kFailure{"GetPhoneConnect", kCodePhoneConnectFailed, kCodePhoneConnectNot200,
                                          "[PHONE_DATA][%s]GetPhoneConnect get http code [%d]; Error code[%d]"};
  if (result != passport::HTTP_REQ_SUCCESS || httpCode != 200) {
    ReportFailedAnswer(kFailure, result, httpCode, rsp ? rsp->requestPath : std::string());
    return;
  }
  if (!rsp) return;
  // An answer with another code shows that the key pair was accepted, so a later refusal gets the
  // full number of attempts again.
  if (rsp->code != kSvcAkSkInvalid) akSkRequestCount_.store(0);
  if (rsp->code == 0) {
    // Only an answer whose stream session could be made is kept for the next start.
    const int32_t started = HandlePhoneConnect(*rsp, EpochOf(user));
    const std::string key = CacheKey();
    if (started == 0 && !key.empty()) {
      const std::string value = CacheEncrypt(WriteCacheText(*rsp));
      auto store = local_store::ILocalStore::GetDbInstance();
      // Stored with the expiry time of the session signature. An empty value means there is no
      // encrypted text to keep, and nothing is written.
      if (!value.empty() && store) store->InsertSessionCache(key.c_str(), value.c_str(), rsp->sessionSignExpireTime);
    }
    return;
  }
  // The resend uses the same request, sequence and user pointer, so its answer is checked against
  // the original epoch. The lambda captures by reference, which holds because HandleRefusedAnswer
  // calls it before returning.
  if (HandleRefusedAnswer(kFailure.operation, "GetPhoneConnect", *rsp, [&](passport::IPassport& pass) {
        return pass.GetPhoneConnect(req, requestSeq, user);
      }))
    return;
  // started_ stays set: a new attempt goes through UnInit and Init.
  ServiceFailureEnd(rsp->code, rsp->msg, rsp->requestPath);
}

// Takes an answer into use, whether from the cache or the service. The result is that of starting
// the stream session, and both callers go by it: on 0 the row is kept or written, otherwise it is
// deleted or not written.
int32_t CZRDataControl::HandlePhoneConnect(const passport::PhoneConnectRsp& rsp, uint32_t epoch) {
  if (!EpochCurrent(epoch)) return -1;  // not tried: nothing of it is kept
  std::string instance;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    sessionId_ = rsp.sessionId;
    instance = instanceNo_;
  }
  PD_LOG(kLogDebug, "[PHONE_DATA][TimeConsumingFlag][%s] HandlePhoneConnect; Begin connect ws", instance.c_str());
  const int64_t now = NowMs();
  MarkTimePoint("endGetInstanceInfo", now);
  MarkTimePoint("startConnect", now);
  // Taken into use before the session starts, so that a disconnect of the new session already
  // sees this answer's carrier links.
  int32_t started = -1;
  {
    // Held across both steps, so that ChangeIsp cannot choose a line from the new answer before
    // its session has started. sessionMutex_ is released before the start, since the session's
    // disconnect handling locks it too.
    std::lock_guard<std::mutex> line(lineMutex_);
    {
      std::lock_guard<std::mutex> lock(sessionMutex_);
      session_ = rsp;
      // 0 stands for the default line, the addresses in streamInfo, and that is the line started
      // below.
      currentIspCode_ = 0;
    }
    started = StartStreamSession(rsp.streamInfo, epoch);
  }
  // An UnInit meanwhile has reported the end of play and let the instance record go; a refused
  // answer stays refused, so that it is not kept for the next start.
  if (!EpochCurrent(epoch)) return started;
  // There is nobody to apply the configuration to if no session came about.
  if (Session()) RequestPlayQosReportConfig();
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (auto* rec = RecordLocked()) {
      rec->sessionId = rsp.sessionId;
      rec->controlIp = rsp.streamInfo.webSocketDomain;
      rec->port = std::to_string(rsp.streamInfo.webSocketPort);
    }
  }
  if (auto collector = telemetry::ITelemetry::GetCollectInstance()) {
    const int32_t id = instanceRecordId_.load();
    // 0 means that telemetry has no row for this instance yet. The first answer inserts one and
    // keeps its id; later answers only update the session id in that row.
    if (id != 0) {
      if (collector->UpdataInstanceSessionId(id, rsp.sessionId.c_str(), static_cast<int>(rsp.sessionId.size())) == -1)
        PD_LOG(kLogError, "[PHONE_DATA]UpdataInstanceSessionId failed");
    } else {
      int newId = 0;
      if (collector->InsertInstanceInfo(&newId, instance.c_str(), rsp.sessionId.c_str(), playMode_.load() == 0 ? 1 : 0,
                                        protocolType_.load() == 1 ? "webrtc" : "websocket") == -1) {
        PD_LOG(kLogError, "[PHONE_DATA]InsertInstanceInfo failed");
      } else {
        instanceRecordId_.store(newId);
      }
    }
  }
  std::vector<IspEntry> entries;
  entries.reserve(rsp.subStreamInfoList.size());
  for (const auto& sub : rsp.subStreamInfoList) entries.push_back({sub.ispCode, sub.label.c_str()});
  if (auto notice = Notice()) {
    // The array lives only until this method returns, so the caller may use it only during the
    // notice. An empty list is passed as a null pointer with count 0.
    notice->OnIspListNotic(entries.empty() ? nullptr : entries.data(), static_cast<int32_t>(entries.size()));
    notice->OnIspChangeNotic(0);
  }
  return started;
}

// Asks the caller for a new key pair and puts it into use. Returns 0 only if UpdateAccessKey
// accepted the pair, and only then does the attempt count.
int32_t CZRDataControl::RequestAkSk() {
  if (akSkRequestCount_.load() >= kMaxAkSkRequests) return -1;
  // Zeroed, so that a missing notice or a caller that writes nothing leaves empty texts, which are
  // refused below.
  char ak[kKeyBufferSize] = {};
  char sk[kKeyBufferSize] = {};
  if (auto notice = Notice()) notice->OnRequestAkSkNotic(ak, kKeyBufferSize, sk, kKeyBufferSize);
  // The caller's texts are read only within the buffers, whatever it wrote.
  ak[kKeyBufferSize - 1] = '\0';
  sk[kKeyBufferSize - 1] = '\0';
  if (!ak[0] || !sk[0]) return -1;
  const int32_t rc = UpdateAccessKey(ak, sk);
  if (rc == 0) akSkRequestCount_.fetch_add(1);
  return rc;
}

// Brings a refreshed session id to the three places that use it: this object, the running stream
// session and the instance record. The session is not restarted here.
void CZRDataControl::OnRefreshSessionRsp(passport::HttpReqResult result, int httpCode,
                                         std::shared_ptr<passport::RefreshSessionReq> req,
                                         std::shared_ptr<passport::RefreshSessionRsp> rsp, const char* requestSeq,
                                         void* user) {
  if (!AnswerCurrent(user)) return;
  static constexpr AnswerFailure kFailure{"OnRefreshSessionRsp", kCodeRefreshFailed, kCodeRefreshNot200,
                                          "[PHONE_DATA][%s]OnRefreshSessionRsp get http code [%d]; Error code [%d]"};
  if (result != passport::HTTP_REQ_SUCCESS || httpCode != 200) {
    ReportFailedAnswer(kFailure, result, httpCode, rsp ? rsp->requestPath : std::string());
    return;
  }
  if (!rsp) return;
  if (rsp->code != kSvcAkSkInvalid) akSkRequestCount_.store(0);
  if (rsp->code == 0) {
    {
      // Kept to this block, so that refMutex_ is free again before the stream session is called.
      std::lock_guard<std::mutex> lock(refMutex_);
      sessionId_ = rsp->sessionId;
    }
    if (auto session = Session()) session->UpdateSessionId(rsp->sessionId.c_str());
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (auto* rec = RecordLocked()) rec->sessionId = rsp->sessionId;
    return;
  }
  if (HandleRefusedAnswer(kFailure.operation, "RefreshSession", *rsp, [&](passport::IPassport& pass) {
        return pass.RefreshSession(req, requestSeq, user);
      }))
    return;
  ServiceFailureEnd(rsp->code, rsp->msg, rsp->requestPath);
}

// Reports through the screenshot notice alone: a failure here neither changes the connection
// status nor drops the stream session.
void CZRDataControl::OnScreenshotRsp(passport::HttpReqResult result, int httpCode,
                                     std::shared_ptr<passport::ScreenshotReq> req,
                                     std::shared_ptr<passport::ScreenshotRsp> rsp, const char* requestSeq,
                                     void* user) {
  if (!AnswerCurrent(user)) return;
  auto notice = Notice();
  // A 200 answer without a body counts as a failed request. Together with the next check this
  // ensures that rsp is not null from there on.
  if (result != passport::HTTP_REQ_SUCCESS || (httpCode == 200 && !rsp)) {
    if (notice) notice->OnScreenshotNotic(kCodeScreenshotFailed, CodeText(kCodeScreenshotFailed), nullptr, 0);
    return;
  }
  if (httpCode != 200) {
    if (notice) notice->OnScreenshotNotic(kCodeScreenshotNot200, CodeText(kCodeScreenshotNot200), nullptr, 0);
    return;
  }
  if (rsp->code != kSvcAkSkInvalid) {
    akSkRequestCount_.store(0);
  } else if (req && RequestAkSk() == 0) {
    PD_LOG(kLogInfo, "[PHONE_DATA]Update Ak Sk  for [%d] times; Screenshot again", akSkRequestCount_.load());
    auto pass = Passport();
    if (pass && pass->Screenshot(req, requestSeq, user) == 0) return;
  }
  // Checked only now, so that the count and the resend above do not depend on the caller's notice.
  if (!notice) return;
  std::vector<ScreenshotEntry> entries;
  // Pictures are passed on only with code 0; otherwise the caller gets the service's code and text
  // with a null pointer and count 0.
  if (rsp->code == 0) {
    entries.resize(rsp->data.size());
    for (size_t i = 0; i < rsp->data.size(); ++i) {
      // The length is that of the destination, so the source arrays must be at least as large. The
      // last byte of each copy is set to zero below, so the texts end even if the source fills its
      // array.
      std::memcpy(entries[i].instanceNo, rsp->data[i].instanceNo, sizeof(entries[i].instanceNo));
      std::memcpy(entries[i].picUrl, rsp->data[i].picUrl, sizeof(entries[i].picUrl));
      entries[i].instanceNo[sizeof(entries[i].instanceNo) - 1] = '\0';
      entries[i].picUrl[sizeof(entries[i].picUrl) - 1] = '\0';
    }
  }
  notice->OnScreenshotNotic(rsp->code, rsp->msg.c_str(), entries.empty() ? nullptr : entries.data(),
                            static_cast<int32_t>(entries.size()));
}

// Asks for the reporting settings of this one instance. Called after a session has started and
// again from OnDelay while no usable answer has come.
int32_t CZRDataControl::RequestPlayQosReportConfig() {
  const std::string instance = Text(instanceNo_);
  if (state_.load() != 2 || instance.empty()) return -1;
  // The time and the flag are set before sending. A failure is thus retried by OnDelay after
  // 300000 ms, and an answer that arrives quickly can clear the flag without it being set again
  // after a successful send.
  qosConfigRequestMs_.store(SteadyMs());
  qosConfigRequested_.store(true);
  auto pass = Passport();
  if (!pass) return -1;
  auto req = std::make_shared<passport::GetPlayQosReportConfigReq>();
  req->sdkType = 2;
  req->instanceNos.push_back(instance);
  const int rc = pass->GetPlayQosReportConfig(req, nullptr, EpochTag());
  if (rc != 0) {
    PD_LOG(kLogError, "[PHONE_DATA][%s]GetPlayQosReportConfig failed, nRet = %d", instance.c_str(), rc);
    qosConfigRequested_.store(true);
  }
  return rc;
}

// Stores the settings for later sessions, applies them to the running one and tells the notice
// object when reporting goes on or off.
void CZRDataControl::OnGetPlayQosReportConfigRsp(passport::HttpReqResult result, int httpCode,
                                                 std::shared_ptr<passport::GetPlayQosReportConfigReq>,
                                                 std::shared_ptr<passport::PlayQosReportConfigRsp> rsp,
                                                 const char*, void* user) {
  if (!AnswerCurrent(user)) return;
  const std::string instance = Text(instanceNo_);
  // Points into rsp->data, which stays alive because this method holds rsp by shared pointer.
  const passport::PlayQosReportConfig* entry = nullptr;
  if (result == passport::HTTP_REQ_SUCCESS && httpCode == 200 && rsp && rsp->code == 0) {
    for (const auto& e : rsp->data) {
      if (e.instanceNo == instance) {
        entry = &e;
        break;
      }
    }
  }
  if (!entry) {
    PD_LOG(kLogWarn,
           "[PHONE_DATA][%s]GetPlayQosReportConfig failed or config not found, httpResult[%d], httpCode[%d], code[%d]",
           instance.c_str(), static_cast<int>(result), httpCode, rsp ? rsp->code : -1);
    // Keeps OnDelay asking: the next attempt comes once 300000 ms have passed since the last
    // request.
    qosConfigRequested_.store(true);
    return;
  }
  // Reporting counts as on only if it is open, has a positive cycle and has a target. An open
  // entry with cycle 0 is therefore off.
  const bool on = entry->openReport && entry->reportCycle > 0 && !entry->reportUrl.empty();
  // The exchange gives the previous value, so the notice object hears only of real changes: off
  // followed by off is silent, off followed by on is told once.
  if (qosReportEnabled_.exchange(on) != on) {
    std::shared_ptr<IZRPlayQosReportConfigNotic> qosNotice;
    {
      std::lock_guard<std::mutex> lock(refMutex_);
      qosNotice = qosConfigNotice_.lock();
    }
    if (qosNotice) qosNotice->OnPlayQosReportSwitch(on);
  }
  stream_session::WSPlayQosParam param;
  param.open = entry->openReport;
  param.cycle = entry->reportCycle;
  param.reportUrl = entry->reportUrl;
  param.sdkType = 2;
  {
    std::lock_guard<std::mutex> lock(qosMutex_);
    // Kept because each new stream session has to be given the settings again; ApplyPlayQosParam
    // reads them after a change of line.
    qosParam_ = param;
    qosConfigReceived_ = true;
  }
  if (auto session = Session()) session->SetPlayQosParam(param);
  // A usable configuration has come, so OnDelay stops repeating the request.
  qosConfigRequested_.store(false);
}

// Returns false if there is no session or no configuration has been received yet, which tells
// ChangeIsp to request one. The settings are copied under the lock and applied outside it.
bool CZRDataControl::ApplyPlayQosParam(const std::shared_ptr<stream_session::IStreamSession>& session) {
  if (!session) return false;
  stream_session::WSPlayQosParam param;
  {
    std::lock_guard<std::mutex> lock(qosMutex_);
    if (!qosConfigReceived_) return false;
    param = qosParam_;
  }
  session->SetPlayQosParam(param);
  return true;
}

// Moves the connection to another line by dropping the stream session and starting a new one on
// the chosen addresses. Called by OnConnectState after a disconnect as well as from outside.
// Returns 0 at once if the line is already in use, and -1 if there is no connection or the code is
// unknown.
int32_t CZRDataControl::ChangeIsp(int32_t ispCode) {
  const uint32_t epoch = epoch_.load();
  if (!Connected()) return -1;
  // One change at a time, from the choice of the line until the session runs on it. Nothing
  // below waits for the stream session's thread, so the relay's change (made on that thread)
  // only waits for the host's to finish.
  std::lock_guard<std::mutex> line(lineMutex_);
  StreamAddressSet target;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (ispCode == currentIspCode_) return 0;
    bool found = false;
    if (ispCode == 0) {
      target = session_.streamInfo;
      found = true;
      PD_LOG(kLogInfo, "[PHONE_DATA]Change Isp [%d][DEFAULT]", 0);
    } else {
      for (const auto& sub : session_.subStreamInfoList) {
        if (sub.ispCode != ispCode) continue;
        // Filled by position, so the order must match the members of StreamAddressSet: TCP, UDP,
        // then WebSocket, each as domain and port.
        target = StreamAddressSet{sub.tcpDomain, sub.tcpPort, sub.udpDomain, sub.udpPort, sub.webSocketDomain,
                                  sub.webSocketPort};
        found = true;
        PD_LOG(kLogInfo, "[PHONE_DATA]Change Isp [%d][%s]", ispCode, sub.label.c_str());
      }
    }
    // Left before anything is changed: the running session and the current code stay as they are.
    if (!found) {
      PD_LOG(kLogError, "[PHONE_DATA]Can not find ispInfo with IspCode[%d]", ispCode);
      return -1;
    }
    currentIspCode_ = ispCode;
  }
  // From here on, calls still coming from the old session fail the FromCurrentSession check in the
  // connection handlers, so its close does not set off another change.
  DropStreamSession();
  if (auto notice = Notice()) notice->OnIspChangeNotic(ispCode);
  // Uses the epoch read at the top, so that an UnInit during the change can be told apart from the
  // object's present state.
  const int32_t rc = StartStreamSession(target, epoch);
  // The settings were given to the old session, so the new one needs them too. If none have been
  // received, they are requested from the service.
  if (rc == 0 && !ApplyPlayQosParam(Session())) RequestPlayQosReportConfig();
  return rc;
}

}  // namespace phone_data
