#include "pass_control.h"

#include <chrono>
#include <thread>

#include "pass_log.h"
#include "request_sign.h"
#include "rsp_parser.h"

namespace passport {

namespace {

// Statistics service used when Init is given no address.
// The service's own address is agreed per deployment; a reserved name until one is given.
constexpr char kDefaultStatBaseUrl[] = "https://stat.cloudphone.invalid";

struct PathInfo {
  const char* path;
  const char* parseName;
  bool retried;
};

const PathInfo& Info(int type) {
  static const PathInfo kTable[] = {
      {"/sdk/instance/phone-connect", "PhoneConnectRsp", true},
      {"/sdk/instance/refresh-session", "RefreshSessionRsp", true},
      {"/stat/message/security-token", "SecurityTokenRsp", false},
      {"/stat/message/collect", "MessageCollectRsp", false},
      {"/sdk/instance/phone-group-control-connect", "PhoneGroupControlConnectRsp", true},
      {"/sdk/instance/screenshot", "ScreenshotRsp", false},
      {"", "", false},
      {"/sdk/analysis/ip", "", false},
      {"/stat/system/log-report-config", "LogReportConfig", false},
      {"/stat/system/play-qos-report-config", "PlayQosReportConfig", false},
      {"", "PlayQosReport", false},
      {"", "", false},
      {"/stat/message/get-link-check-info", "GetLinkCheckInfoRes", false},
  };
  return kTable[type];
}

// Forwards the frame's and the transfers' notices to the client while it lives; releases
// transfers on its own once the client is gone, so nothing stays behind after the last release.
class CPassNoticeProxy : public http_client::IHttpNotic, public http_client::IHttpHandleNotic {
 public:
  explicit CPassNoticeProxy(std::shared_ptr<PassCore> core) : core_(std::move(core)) {}
  ~CPassNoticeProxy() override = default;

  size_t OnHttpRead(std::shared_ptr<http_client::IHttpHandleInterface> handle, char* buffer, size_t size,
                    size_t count, void* user) override {
    if (auto owner = core_->owner.lock()) return owner->OnHttpRead(std::move(handle), buffer, size, count, user);
    return 0;
  }
  void OnHttpFinish(std::shared_ptr<http_client::IHttpHandleInterface> handle, int result, void* user) override {
    if (auto owner = core_->owner.lock()) {
      owner->OnHttpFinish(std::move(handle), result, user);
      return;
    }
    // The client is being destroyed: drop the answer and release the transfer.
    if (auto frame = core_->Take(handle)) frame->DelHttpReq(handle, false, nullptr, nullptr);
  }
  void OnHttpFrameStop(std::shared_ptr<http_client::IHttpClient> frame, uint64_t user) override {
    core_->ClearPending(frame);
  }

 private:
  std::shared_ptr<PassCore> core_;
};

}  // namespace

// ---- PassCore ----

void PassCore::ClearPending(const std::shared_ptr<http_client::IHttpClient>& frame) {
  PendingTable dropped;
  {
    std::lock_guard<std::mutex> lock(pendingMutex);
    PASS_LOG(kLogDebug, "[PASSPORT]clear http req");
    for (auto it = pending.begin(); it != pending.end();) {
      auto owner = it->second.frame.lock();
      if (owner && owner != frame) {
        ++it;  // a transfer of a frame made after this one
        continue;
      }
      dropped.insert(pending.extract(it++));
    }
  }
  // Outside the lock: a delete runs at once on the loop thread and must not re-enter us.
  if (frame) {
    for (auto& [handle, data] : dropped) frame->DelHttpReq(handle, false, nullptr, nullptr);
  }
}

std::shared_ptr<http_client::IHttpClient> PassCore::Frame() {
  std::lock_guard<std::mutex> lock(pendingMutex);
  return frame.lock();
}

bool PassCore::Erase(const std::shared_ptr<http_client::IHttpHandleInterface>& handle) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  return pending.erase(handle) > 0;
}

std::shared_ptr<http_client::IHttpClient> PassCore::Take(const std::shared_ptr<http_client::IHttpHandleInterface>& handle) {
  std::lock_guard<std::mutex> lock(pendingMutex);
  auto it = pending.find(handle);
  if (it == pending.end()) return nullptr;
  auto owner = it->second.frame.lock();
  pending.erase(it);
  return owner;
}

// ---- IPassport statics ----

std::shared_ptr<IPassport> IPassport::Create() { return std::make_shared<CPassControl>(); }

void IPassport::SetStatMessageSecurityToken(const char* accessKey, const char* secretKey) {
  SetStatKeyPairOnce(accessKey, secretKey);
}

// ---- life cycle ----

CPassControl::CPassControl() : core_(std::make_shared<PassCore>()) {
  auto proxy = std::make_shared<CPassNoticeProxy>(core_);
  frameNotice_ = proxy;
  handleNotice_ = proxy;
}

CPassControl::~CPassControl() {
  Stop();
  // A frame kept from a failed Init was never started; nothing is pending on it.
}

int CPassControl::Init(const char* apiBaseUrl, const char* userId, const char* accessKey, const char* secretKey,
                       const char* sdkVersion, std::shared_ptr<IPassportNotic> notice, const char* statBaseUrl,
                       int connectTimeoutMs, int timeoutMs, bool waitRunning) {
  if (!apiBaseUrl || !userId || !accessKey || !secretKey || !sdkVersion) return -1;
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return -1;
  core_->owner = weak_from_this();

  std::shared_ptr<http_client::IHttpClient> frame;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    if (!frame_) frame_ = http_client::IHttpClient::Create();
    frame = frame_;
  }
  {
    std::lock_guard<std::mutex> lock(core_->pendingMutex);
    core_->frame = frame;
  }
  int result = frame->Init(frameNotice_, true, true, 0);
  if (result != 0) {
    PASS_LOG(kLogError, "[PASSPORT]Init http client failed");
  } else {
    result = frame->Start(waitRunning);
    if (result != 0) {
      PASS_LOG(kLogError, "[PASSPORT]Start http client failed");
      std::lock_guard<std::mutex> lock(refMutex_);
      frame_.reset();
    }
  }
  {
    std::lock_guard<std::mutex> lock(configMutex_);
    config_.apiBaseUrl = apiBaseUrl;
    config_.statBaseUrl = (statBaseUrl && *statBaseUrl) ? statBaseUrl : kDefaultStatBaseUrl;
    config_.userId = userId;
    config_.accessKey = accessKey;
    config_.secretKey = secretKey;
    config_.sdkVersion = sdkVersion;
    config_.connectTimeoutMs = connectTimeoutMs;
    config_.timeoutMs = timeoutMs;
  }
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    notice_ = std::move(notice);
  }
  state_.store(result == 0 ? 2 : 0);
  return result;
}

bool CPassControl::WaitRunning(int ms) {
  auto frame = Frame();
  return frame ? frame->WaitRunning(ms) : false;
}

void CPassControl::Stop() {
  {
    // Waits for submissions under way: each has then queued its transfer on the frame, where the
    // frame's stop finds it (a queued add is dropped, and OnHttpFrameStop releases the transfer).
    std::unique_lock<std::shared_mutex> gate(submitGate_);
    int expected = 2;
    if (!state_.compare_exchange_strong(expected, 3)) return;
  }
  std::shared_ptr<http_client::IHttpClient> frame;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    frame.swap(frame_);
  }
  // From another thread this joins the loop; its last act is OnHttpFrameStop, which drops the
  // pending transfers. On the loop thread itself the stop completes after the current notice.
  if (frame) frame->Stop(true);
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    notice_.reset();
  }
  tokenInFlight_.store(false);
  state_.store(0);
}

int CPassControl::UpdateAccessKey(const char* accessKey, const char* secretKey) {
  if (!accessKey || !secretKey) return -1;
  std::lock_guard<std::mutex> lock(configMutex_);
  config_.accessKey = accessKey;
  config_.secretKey = secretKey;
  return 0;
}

std::shared_ptr<http_client::IHttpClient> CPassControl::Frame() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return frame_;
}

std::shared_ptr<IPassportNotic> CPassControl::Notice() const {
  std::lock_guard<std::mutex> lock(refMutex_);
  return notice_;
}

CPassControl::Config CPassControl::CopyConfig() const {
  std::lock_guard<std::mutex> lock(configMutex_);
  return config_;
}

// ---- sending ----

int CPassControl::Submit(const Transfer& t) {
  // Held until the transfer is handed to the frame, so a Stop cannot slip in between.
  std::shared_lock<std::shared_mutex> gate(submitGate_);
  auto frame = Frame();
  if (state_.load() != 2 || !frame) return -1;
  auto handle = http_client::IHttpHandleInterface::Create();
  if (!handle) return -1;
  Config cfg = CopyConfig();
  int total = t.totalTimeoutMs >= 0 ? t.totalTimeoutMs : cfg.timeoutMs;
  if (handle->Init(t.url.c_str(), t.requestSeq.c_str(), t.method, handleNotice_, cfg.connectTimeoutMs, total,
                   nullptr) != 0) {
    PASS_LOG(kLogError, "[PASSPORT]Http handle init failed");
    return -1;
  }
  // Certificates are checked on every transfer (the frame's default); no switch-off here.
  bool ok = true;
  if (!t.headers.empty()) ok = handle->SetHeaders(t.headers) == 0;
  if (ok && t.method == http_client::kHttpPost) ok = handle->SetPostFields(t.body.c_str()) == 0;
  if (ok && t.method == http_client::kHttpUpload) ok = handle->SetUploadData(t.uploadSize) == 0;
  if (t.owner) handle->SetOwner(t.owner);
  if (!ok) {
    PASS_LOG(kLogError, "[PASSPORT]Http handle init failed");
    frame->DelHttpReq(handle, true, nullptr, nullptr);
    return -1;
  }
  // Enter the transfer before it can finish: the answer may arrive before AddHttpReq returns.
  {
    std::lock_guard<std::mutex> lock(core_->pendingMutex);
    core_->pending[handle] = PendingEntry{t.data, frame};
  }
  if (frame->AddHttpReq(handle, false, nullptr, nullptr) != 0) {
    PASS_LOG(kLogError, "[PASSPORT]Add http req failed");
    // Never added: release it through the frame. The handle holds a reference to itself until
    // released, so a refused delete (the frame not running yet) keeps it among the pending
    // transfers, which the frame's stop releases; it is never reported, as it never ran.
    if (frame->DelHttpReq(handle, true, nullptr, nullptr) == 0) core_->Erase(handle);
    return -1;
  }
  return 0;
}

int CPassControl::SendRequest(const std::string& baseUrl, HttpReqType type, const RequestWriter& writer,
                              const char* requestSeq, void* user) {
  if (state_.load() != 2) return -1;
  Transfer t;
  t.url = baseUrl + Info(type).path;
  t.type = type;
  t.method = http_client::kHttpPost;
  t.requestSeq = requestSeq ? requestSeq : "";
  t.data = std::make_shared<HttpReqData>(HttpReqData{type, user, 0});
  writer(t.headers, t.body, t.owner);
  return Submit(t);
}

int CPassControl::SendRequestToUrl(const char* url, const RequestWriter& writer, const char* requestSeq, void* user) {
  if (!url || state_.load() != 2) return -1;
  Transfer t;
  t.url = url;
  t.type = PLAY_QOS_REPORT;
  t.method = http_client::kHttpPost;
  t.requestSeq = requestSeq ? requestSeq : "";
  t.data = std::make_shared<HttpReqData>(HttpReqData{PLAY_QOS_REPORT, user, 0});
  writer(t.headers, t.body, t.owner);
  return Submit(t);
}

int CPassControl::ResendRequest(const std::string& url, const std::list<std::string>& headers,
                                const std::string& body, std::shared_ptr<http_client::HttpReqParam> owner,
                                std::shared_ptr<HttpReqData> data, const std::string& requestSeq) {
  Transfer t;
  t.url = url;
  t.type = static_cast<HttpReqType>(data->type);
  t.method = http_client::kHttpPost;
  t.headers = headers;  // the first attempt's time and signature
  t.body = body;
  t.owner = std::move(owner);
  t.data = std::move(data);
  t.requestSeq = requestSeq;
  return Submit(t);
}

// ---- answers ----

size_t CPassControl::OnHttpRead(std::shared_ptr<http_client::IHttpHandleInterface> handle, char* buffer, size_t size,
                                size_t count, void* user) {
  auto notice = Notice();
  if (!notice) return 0;  // ends the body: nothing was put into the buffer
  std::shared_ptr<HttpReqData> data;
  {
    std::lock_guard<std::mutex> lock(core_->pendingMutex);
    auto it = core_->pending.find(handle);
    if (it == core_->pending.end()) return 0;
    data = it->second.data;
  }
  size_t n = notice->OnUploadFileRead(handle->GetRequestSeq().c_str(), buffer, size, count, data->user);
  return n > size * count ? size * count : n;
}

void CPassControl::OnHttpFrameStop(std::shared_ptr<http_client::IHttpClient> frame, uint64_t user) {
  core_->ClearPending(frame);
}

template <typename Rsp, typename Req, typename Deliver>
void CPassControl::FinishRecord(const std::shared_ptr<http_client::IHttpHandleInterface>& handle, int result,
                                int httpCode, const std::shared_ptr<HttpReqData>& data, const char* path,
                                const char* parseName, bool retried, Deliver deliver) {
  auto rsp = std::make_shared<Rsp>();
  const std::string& url = handle->GetUrl();
  bool resend = false;
  int parsed = -1;
  if (result != 0) {
    PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] failed", url.c_str());
    resend = retried && data->count < 3;
  } else if (httpCode == 200) {
    const std::string& body = handle->GetResponseData();
    parsed = ParseRsp(*rsp, body);
    // The body is not logged: it may hold session ids or the statistics secret.
    if (parsed != 0) {
      PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] Parse [%s] failed, body length[%zu]", url.c_str(), parseName,
               body.size());
      // A half-read answer must not pass the receiver's "code 0" test.
      rsp->code = -1;
    }
  } else {
    PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] get rescode[%d]", url.c_str(), httpCode);
    resend = retried && data->count < 3 && httpCode < 200;
  }
  if (resend) {
    PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] Error; Retey[%d]", url.c_str(), data->count);
    std::list<std::string> headers;
    std::string body;
    handle->GetStoredList(headers);
    handle->GetStoredText(body);
    if (ResendRequest(url, headers, body, handle->GetOwner(), data, handle->GetRequestSeq()) == 0) return;
  }
  rsp->requestPath = *path ? path : url;
  std::shared_ptr<Req> req;
  if (auto owner = std::dynamic_pointer_cast<ReqParam<Req>>(handle->GetOwner())) req = owner->req;
  deliver(req, rsp, parsed);
}

void CPassControl::OnHttpFinish(std::shared_ptr<http_client::IHttpHandleInterface> handle, int result, void* user) {
  const int httpCode = handle->GetResponseCode();
  auto notice = Notice();
  std::shared_ptr<HttpReqData> data;
  std::shared_ptr<http_client::IHttpClient> frame;
  {
    std::lock_guard<std::mutex> lock(core_->pendingMutex);
    auto it = core_->pending.find(handle);
    if (it == core_->pending.end()) return;
    data = it->second.data;
    // The frame outlives its own callbacks, also while Stop() has already let go of it.
    frame = it->second.frame.lock();
  }
  if (frame != core_->Frame()) {
    // A transfer of a run that was stopped, ended after the client was started again: it
    // belongs to neither the new run's notice nor its frame, and is not sent again.
    if (core_->Erase(handle) && frame) frame->DelHttpReq(handle, false, nullptr, nullptr);
    return;
  }
  data->count += 1;

  // While Stop runs (state 3) the loop still turns until the frame's stop: an answer that arrives
  // then is still delivered. Transfers that fail meanwhile, among them those the frame's stop ends,
  // are dropped without a notice, as are the ones still pending when the loop ends.
  const int state = state_.load();
  if (state == 2 || (state == 3 && result == 0)) {
    const HttpReqResult res = static_cast<HttpReqResult>(result);
    const std::string seq = handle->GetRequestSeq();
    const char* s = seq.c_str();
    void* u = data->user;
    const int type = data->type;
    const PathInfo& info = Info(type >= 0 && type <= 12 ? type : 6);
    switch (type) {
      case PHONE_CONNECT:
        FinishRecord<PhoneConnectRsp, PhoneConnectReq>(handle, result, httpCode, data, info.path, info.parseName,
                                                       info.retried, [&](auto req, auto rsp, int) {
                                                         if (notice) notice->OnGetPhoneConnectRsp(res, httpCode, req, rsp, s, u);
                                                       });
        break;
      case REFRESH_SESSION:
        FinishRecord<RefreshSessionRsp, RefreshSessionReq>(handle, result, httpCode, data, info.path, info.parseName,
                                                           info.retried, [&](auto req, auto rsp, int) {
                                                             if (notice) notice->OnRefreshSessionRsp(res, httpCode, req, rsp, s, u);
                                                           });
        break;
      case SECURITY_TOKEN:
        FinishRecord<SecurityTokenRsp, BaseReq>(handle, result, httpCode, data, info.path, info.parseName, false,
                                                [&](auto, auto rsp, int parsed) {
                                                  if (notice)
                                                    notice->OnGetStatMessageSecurityTokenRsp(res, httpCode, nullptr, rsp, s, u);
                                                  // After the notice: a pair the receiver installed from
                                                  // within it stays (the first pair is kept).
                                                  if (parsed == 0 && rsp->code == 0)
                                                    SetStatKeyPairOnce(rsp->accessKey.c_str(), rsp->accessSecretKey.c_str());
                                                });
        tokenInFlight_.store(false);
        break;
      case MESSAGE_COLLECT:
        FinishRecord<MessageCollectRsp, MessageCollectReq>(handle, result, httpCode, data, info.path, info.parseName,
                                                           false, [&](auto req, auto rsp, int) {
                                                             if (notice) notice->OnStatMessageCollectRsp(res, httpCode, req, rsp, s, u);
                                                           });
        break;
      case PHONE_GROUP_CONTROL_CONNECT:
        FinishRecord<PhoneGroupControlConnectRsp, PhoneGroupControlConnectReq>(
            handle, result, httpCode, data, info.path, info.parseName, info.retried, [&](auto req, auto rsp, int) {
              if (notice) notice->OnPhoneGroupControlConnectRsp(res, httpCode, req, rsp, s, u);
            });
        break;
      case SCREENSHOT:
        FinishRecord<ScreenshotRsp, ScreenshotReq>(handle, result, httpCode, data, info.path, info.parseName, false,
                                                   [&](auto req, auto rsp, int) {
                                                     if (notice) notice->OnScreenshotRsp(res, httpCode, req, rsp, s, u);
                                                   });
        break;
      case LOG_REPORT_CONFIG:
        FinishRecord<LogReportConfigRsp, GetLogUploadConfigReq>(
            handle, result, httpCode, data, info.path, info.parseName, false, [&](auto req, auto rsp, int) {
              if (notice) notice->OnGetLogReportConfigRsp(res, httpCode, req, rsp, s, u);
            });
        break;
      case PLAY_QOS_REPORT_CONFIG:
        FinishRecord<PlayQosReportConfigRsp, GetPlayQosReportConfigReq>(
            handle, result, httpCode, data, info.path, info.parseName, false, [&](auto req, auto rsp, int) {
              if (notice) notice->OnGetPlayQosReportConfigRsp(res, httpCode, req, rsp, s, u);
            });
        break;
      case PLAY_QOS_REPORT:
        FinishRecord<PlayQosReportRsp, PlayQosReportReq>(handle, result, httpCode, data, info.path, info.parseName,
                                                         false, [&](auto req, auto rsp, int) {
                                                           if (notice) notice->OnPlayQosReportRsp(res, httpCode, req, rsp, s, u);
                                                         });
        break;
      case LINK_CHECK_INFO:
        FinishRecord<GetLinkCheckInfoRsp, GetLinkCheckInfoReq>(
            handle, result, httpCode, data, info.path, info.parseName, false, [&](auto req, auto rsp, int) {
              if (notice) notice->OnGetLinkCheckInfoRsp(res, httpCode, req, rsp, s, u);
            });
        break;
      case GET_LOCATION: {
        auto rsp = std::make_shared<GetLocationRsp>();
        if (result != 0) {
          PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] failed", handle->GetUrl().c_str());
        } else if (httpCode == 200) {
          ParseRsp(*rsp, handle->GetResponseData());
        } else {
          PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] get rescode[%d]", handle->GetUrl().c_str(), httpCode);
        }
        if (notice) notice->OnGetLocationRsp(res, httpCode, rsp, s, u);
        break;
      }
      case HTTP_GET:
      case UPLOAD_FILE: {
        if (result != 0) {
          PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] failed", handle->GetUrl().c_str());
        } else if (httpCode != 200) {
          PASS_LOG(kLogError, "[PASSPORT]Http Req [%s] get rescode[%d]", handle->GetUrl().c_str(), httpCode);
        }
        if (!notice) break;
        if (type == HTTP_GET) {
          const std::string& body = handle->GetResponseData();
          notice->OnHttpGetRsp(res, httpCode, body.data(), static_cast<int>(body.size()), s, u);
        } else {
          notice->OnUploadFile(res, httpCode, s, u);
        }
        break;
      }
      default:
        PASS_LOG(kLogError, "[PASSPORT]Http result unknown reqtype[%d]", type);
        break;
    }
  } else if (data->type == SECURITY_TOKEN) {
    tokenInFlight_.store(false);
  }

  // Runs at once on the loop thread. A transfer no longer in the table was released by the
  // stop handling already.
  if (core_->Erase(handle) && frame) frame->DelHttpReq(handle, false, nullptr, nullptr);
}

}  // namespace passport
