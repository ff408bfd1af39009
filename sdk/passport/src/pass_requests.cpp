// The request operations of CPassControl: each picks its path, key pair and body writer.
#include <json/json.h>

#include <strings.h>

#include "body_builder.h"
#include "pass_control.h"
#include "pass_log.h"
#include "request_sign.h"

namespace passport {

namespace {

// Writer for a body signed with a fixed pair; the owner keeps the request record.
template <typename Req>
RequestWriter SignedWriter(std::string accessKey, std::string secretKey, std::string body, std::shared_ptr<Req> req) {
  // The key pair and body are captured by value, so changing the keys or the record after this
  // point does not alter this request. Only the timestamp and the headers made from it wait until
  // the sender runs the writer.
  return [ak = std::move(accessKey), sk = std::move(secretKey), b = std::move(body), req](
             std::list<std::string>& headers, std::string& out, std::shared_ptr<http_client::HttpReqParam>& owner) {
    const int64_t ts = NowEpochMs();
    // The headers are computed from the same bytes that go out as the body. Changing b between
    // these two steps would leave them describing a different text.
    headers = MakeSignedHeaders(ak, sk, b, ts);
    out = b;
    // With a null record, owner stays as the sender passed it.
    if (req) owner = std::make_shared<ReqParam<Req>>(req);
  };
}

// The result is indented, multi-line JSON. It is signed and sent as it stands, so it must not be
// reformatted in between.
std::string Styled(const Json::Value& v) { return v.toStyledString(); }

}  // namespace

// On false the caller returns -1 and its request is not queued. The caller has to repeat it once a
// pair is known, because the token answer arrives later on the loop thread.
bool CPassControl::StatPairReady() {
  std::string ak, sk;
  if (GetStatKeyPair(ak, sk)) return true;
  PASS_LOG(kLogWarn, "[PASSPORT]MessageAccessKey or MessageAccessSecretKey is empty");
  // One token request at a time: refused calls do not pile up requests while one is under way.
  if (!tokenInFlight_.load()) SendTokenRequest(nullptr, nullptr);
  return false;
}

// Serves two kinds of call, told apart by the arguments: StatPairReady passes null for both, while
// GetStatMessageSecurityToken passes a non-null requestSeq.
int CPassControl::SendTokenRequest(const char* requestSeq, void* user) {
  if (state_.load() != 2) return -1;
  const std::string statUrl = CopyConfig().statBaseUrl;
  // The answer carries the statistics secret: ask for it only over a checked TLS connection.
  if (strncasecmp(statUrl.c_str(), "https://", 8) != 0) {
    PASS_LOG(kLogError, "[PASSPORT]security token refused: statistics address is not https");
    return -1;
  }
  // The exchange sets the flag and reads its old value in one step, so when two automatic calls
  // both got past the check in StatPairReady, only one goes on. An explicit call is sent even if
  // the old value was true, since its requestSeq is not null.
  if (tokenInFlight_.exchange(true) && !requestSeq && !user) return -1;  // an automatic one is under way
  int rc = SendRequest(statUrl, SECURITY_TOKEN,
                       [](std::list<std::string>& headers, std::string&, std::shared_ptr<http_client::HttpReqParam>&) {
                         // This request is not signed: it is the one that asks for the statistics
                         // pair. Body and owner are left untouched because there is no request
                         // record.
                         headers = {"Content-Type: application/json"};
                       },
                       requestSeq, user);
  // A failed send brings no answer, so the flag is cleared here. Left set, it would keep
  // StatPairReady from asking again.
  if (rc != 0) tokenInFlight_.store(false);
  return rc;
}

int CPassControl::GetPhoneConnect(std::shared_ptr<PhoneConnectReq> req, const char* requestSeq, void* user) {
  if (state_.load() != 2 || !req) return -1;
  Config cfg = CopyConfig();
  // SignedWriter does not fit here because the body itself contains a time-based ticket. The body
  // is therefore built inside the writer, from a copy of the settings.
  RequestWriter writer = [cfg, req](std::list<std::string>& headers, std::string& body,
                                    std::shared_ptr<http_client::HttpReqParam>& owner) {
    // One timestamp serves both the ticket and the signed headers, so the two agree.
    const int64_t ts = NowEpochMs();
    Json::Value v(Json::objectValue);
    v["userId"] = cfg.userId;
    v["instanceNo"] = req->instanceNo;
    v["clientTicket"] = MakeClientTicket(cfg.userId, cfg.sdkVersion, ts);
    // An empty level is left out of the body instead of being sent as an empty string.
    if (!req->sdkStreamLevel.empty()) v["sdkStreamLevel"] = req->sdkStreamLevel;
    body = Styled(v);
    headers = MakeSignedHeaders(cfg.accessKey, cfg.secretKey, body, ts);
    owner = std::make_shared<PhoneConnectReqParam>(req);
  };
  return SendRequest(cfg.apiBaseUrl, PHONE_CONNECT, writer, requestSeq, user);
}

int CPassControl::RefreshSession(std::shared_ptr<RefreshSessionReq> req, const char* requestSeq, void* user) {
  if (state_.load() != 2 || !req) return -1;
  Config cfg = CopyConfig();
  Json::Value v(Json::objectValue);
  v["sessionId"] = req->sessionId;
  // Nothing in this body depends on the time, so it can be built before the writer runs.
  return SendRequest(cfg.apiBaseUrl, REFRESH_SESSION, SignedWriter(cfg.accessKey, cfg.secretKey, Styled(v), req),
                     requestSeq, user);
}

int CPassControl::GetStatMessageSecurityToken(std::shared_ptr<BaseReq> req, const char* requestSeq, void* user) {
  req.reset();  // not used
  if (state_.load() != 2) return -1;
  std::string ak, sk;
  // Already known: nothing is sent and no answer will come; the caller has what it asked for.
  if (GetStatKeyPair(ak, sk)) return 0;
  // Null becomes "" so that SendTokenRequest treats this as an explicit call and does not drop it
  // while an automatic one is under way.
  return SendTokenRequest(requestSeq ? requestSeq : "", user);
}

int CPassControl::StatMessageCollect(std::shared_ptr<MessageCollectReq> req, const char* requestSeq, void* user) {
  if (state_.load() != 2 || !req) return -1;
  if (!StatPairReady()) return -1;
  std::string ak, sk;
  // StatPairReady keeps its copy of the pair to itself, so it is fetched again here.
  GetStatKeyPair(ak, sk);
  return SendRequest(CopyConfig().statBaseUrl, MESSAGE_COLLECT,
                     SignedWriter(ak, sk, BuildMessageCollectBody(*req), req), requestSeq, user);
}

int CPassControl::PhoneGroupControlConnect(std::shared_ptr<PhoneGroupControlConnectReq> req, const char* requestSeq,
                                           void* user) {
  if (state_.load() != 2 || !req) return -1;
  Config cfg = CopyConfig();
  RequestWriter writer = [cfg, req](std::list<std::string>& headers, std::string& body,
                                    std::shared_ptr<http_client::HttpReqParam>& owner) {
    const int64_t ts = NowEpochMs();
    // As in GetPhoneConnect, the ticket needs the writer's timestamp, so the body is built here
    // and the headers after it.
    body = BuildPhoneGroupControlConnectBody(cfg.userId, MakeClientTicket(cfg.userId, cfg.sdkVersion, ts),
                                             req->instanceNos);
    headers = MakeSignedHeaders(cfg.accessKey, cfg.secretKey, body, ts);
    owner = std::make_shared<PhoneGroupControlConnectReqParam>(req);
  };
  return SendRequest(cfg.apiBaseUrl, PHONE_GROUP_CONTROL_CONNECT, writer, requestSeq, user);
}

int CPassControl::Screenshot(std::shared_ptr<ScreenshotReq> req, const char* requestSeq, void* user) {
  if (state_.load() != 2 || !req) return -1;
  Config cfg = CopyConfig();
  return SendRequest(cfg.apiBaseUrl, SCREENSHOT,
                     SignedWriter(cfg.accessKey, cfg.secretKey, BuildScreenshotBody(*req), req), requestSeq, user);
}

int CPassControl::HttpGet(const char* url, const char* requestSeq, void* user) {
  if (!url || state_.load() != 2) return -1;
  // The address is used whole and nothing is signed, so the transfer is filled in directly. Fields
  // not set here keep their defaults, including -1 for the client's time-out.
  Transfer t;
  t.url = url;
  t.type = HTTP_GET;
  t.method = http_client::kHttpGet;
  t.requestSeq = requestSeq ? requestSeq : "";
  t.data = std::make_shared<HttpReqData>(HttpReqData{HTTP_GET, user, 0});
  return Submit(t);
}

int CPassControl::GetLocation(const char* requestSeq, void* user) {
  if (state_.load() != 2) return -1;
  return SendRequest(CopyConfig().apiBaseUrl, GET_LOCATION,
                     [](std::list<std::string>& headers, std::string&, std::shared_ptr<http_client::HttpReqParam>&) {
                       headers = {"Content-Type: application/json"};
                     },
                     requestSeq, user);
}

int CPassControl::GetLogReportConfig(std::shared_ptr<GetLogUploadConfigReq> req, const char* requestSeq, void* user) {
  if (state_.load() != 2 || !req) return -1;
  if (!StatPairReady()) return -1;
  std::string ak, sk;
  GetStatKeyPair(ak, sk);
  Json::Value v(Json::objectValue);
  v["instanceNo"] = req->instanceNo;
  // The type is fixed here, whereas GetPlayQosReportConfig takes it from the request.
  v["sdkType"] = "WINDOWS_SDK";
  return SendRequest(CopyConfig().statBaseUrl, LOG_REPORT_CONFIG, SignedWriter(ak, sk, Styled(v), req), requestSeq,
                     user);
}

int CPassControl::GetPlayQosReportConfig(std::shared_ptr<GetPlayQosReportConfigReq> req, const char* requestSeq,
                                         void* user) {
  if (state_.load() != 2 || !req) return -1;
  if (!StatPairReady()) return -1;
  std::string ak, sk;
  GetStatKeyPair(ak, sk);
  return SendRequest(CopyConfig().statBaseUrl, PLAY_QOS_REPORT_CONFIG,
                     SignedWriter(ak, sk, BuildGetPlayQosReportConfigBody(req->instanceNos, req->sdkType), req),
                     requestSeq, user);
}

int CPassControl::PlayQosReport(const char* reportUrl, std::shared_ptr<PlayQosReportReq> req, const char* requestSeq,
                                void* user) {
  if (state_.load() != 2) return -1;
  if (!reportUrl || !*reportUrl || !req) return -1;
  if (!StatPairReady()) return -1;
  std::string ak, sk;
  GetStatKeyPair(ak, sk);
  // The report goes to the caller's full address instead of the statistics base address, but is
  // still signed with the statistics pair.
  return SendRequestToUrl(reportUrl, SignedWriter(ak, sk, BuildPlayQosReportBody(*req), req), requestSeq, user);
}

int CPassControl::UploadFile(const char* url, int timeoutMs, const std::list<std::string>& headers, int64_t size,
                             const char* requestSeq, void* user) {
  if (!url || state_.load() != 2) return -1;
  Transfer t;
  t.url = url;
  t.type = UPLOAD_FILE;
  t.method = http_client::kHttpUpload;
  t.headers = headers;  // the caller's lines, as given
  t.requestSeq = requestSeq ? requestSeq : "";
  // A value of -1 selects the client's time-out for this upload.
  t.totalTimeoutMs = timeoutMs;
  t.uploadSize = size;
  t.data = std::make_shared<HttpReqData>(HttpReqData{UPLOAD_FILE, user, 0});
  return Submit(t);
}

int CPassControl::GetLinkCheckInfo(std::shared_ptr<GetLinkCheckInfoReq> req, const char* requestSeq, void* user) {
  if (state_.load() != 2 || !req) return -1;
  // Sent also before a statistics pair is known (with an empty key), as the service expects.
  std::string ak, sk;
  GetStatKeyPair(ak, sk);
  Json::Value v(Json::objectValue);
  v["instanceNos"] = Json::Value(Json::arrayValue);
  // The field is a list even for one instance: instanceNo "A1" gives {"instanceNos": ["A1"]}.
  v["instanceNos"].append(req->instanceNo);
  return SendRequest(CopyConfig().statBaseUrl, LINK_CHECK_INFO, SignedWriter(ak, sk, Styled(v), req), requestSeq,
                     user);
}

}  // namespace passport
