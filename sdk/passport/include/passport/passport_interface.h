// The SDK's client of the service API and the statistics service.
//
// Each user makes its own client with IPassport::Create(), calls Init() once and then issues
// requests from any thread. Every accepted request (result 0) is answered exactly once through
// the IPassportNotic given to Init(), on the client's own "Http" loop thread; a refused request
// (nonzero result) gets no answer. Answers still pending when the client stops are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <passport/passport_export.h>
#include <passport/passport_req.h>
#include <passport/passport_rsp.h>

namespace passport {

enum HttpReqResult : int32_t {
  HTTP_REQ_SUCCESS = 0,           // an HTTP answer arrived (its status may still be an error)
  HTTP_REQ_TRANSFER_FAILED = -2,  // no answer: connect, time-out, TLS failure and the like
};

enum HttpReqType : int32_t {
  PHONE_CONNECT = 0,
  REFRESH_SESSION = 1,
  SECURITY_TOKEN = 2,
  MESSAGE_COLLECT = 3,
  PHONE_GROUP_CONTROL_CONNECT = 4,
  SCREENSHOT = 5,
  HTTP_GET = 6,
  GET_LOCATION = 7,
  LOG_REPORT_CONFIG = 8,
  PLAY_QOS_REPORT_CONFIG = 9,
  PLAY_QOS_REPORT = 10,
  UPLOAD_FILE = 11,
  LINK_CHECK_INFO = 12,
};

// Answer notice. All calls arrive on the client's loop thread. An answer is good only when
// result is 0, httpCode is 200 and the record's code is 0, tested in that order. requestSeq,
// body and the buffer are valid during the call only; records may be kept.
class IPassportNotic {
 public:
  virtual void OnGetPhoneConnectRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<PhoneConnectReq> /*req*/,
                                    std::shared_ptr<PhoneConnectRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnRefreshSessionRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<RefreshSessionReq> /*req*/,
                                   std::shared_ptr<RefreshSessionRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  // req is always empty: the token request keeps no record.
  virtual void OnGetStatMessageSecurityTokenRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<BaseReq> /*req*/,
                                                std::shared_ptr<SecurityTokenRsp> /*rsp*/, const char* /*requestSeq*/,
                                                void* /*user*/) {}
  virtual void OnStatMessageCollectRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<MessageCollectReq> /*req*/,
                                       std::shared_ptr<MessageCollectRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnPhoneGroupControlConnectRsp(HttpReqResult /*result*/, int /*httpCode*/,
                                             std::shared_ptr<PhoneGroupControlConnectReq> /*req*/,
                                             std::shared_ptr<PhoneGroupControlConnectRsp> /*rsp*/, const char* /*requestSeq*/,
                                             void* /*user*/) {}
  virtual void OnScreenshotRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<ScreenshotReq> /*req*/,
                               std::shared_ptr<ScreenshotRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnHttpGetRsp(HttpReqResult /*result*/, int /*httpCode*/, const char* /*body*/, int /*bodyLength*/,
                            const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnGetLocationRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<GetLocationRsp> /*rsp*/,
                                const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnGetLogReportConfigRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<GetLogUploadConfigReq> /*req*/,
                                       std::shared_ptr<LogReportConfigRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnGetPlayQosReportConfigRsp(HttpReqResult /*result*/, int /*httpCode*/,
                                           std::shared_ptr<GetPlayQosReportConfigReq> /*req*/,
                                           std::shared_ptr<PlayQosReportConfigRsp> /*rsp*/, const char* /*requestSeq*/,
                                           void* /*user*/) {}
  virtual void OnPlayQosReportRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<PlayQosReportReq> /*req*/,
                                  std::shared_ptr<PlayQosReportRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  // Supplies upload bytes: at most size * count into buffer; returning 0 ends the body.
  virtual size_t OnUploadFileRead(const char* /*requestSeq*/, char* /*buffer*/, size_t /*size*/, size_t /*count*/, void* /*user*/) {
    return 0;
  }
  virtual void OnUploadFile(HttpReqResult /*result*/, int /*httpCode*/, const char* /*requestSeq*/, void* /*user*/) {}
  virtual void OnGetLinkCheckInfoRsp(HttpReqResult /*result*/, int /*httpCode*/, std::shared_ptr<GetLinkCheckInfoReq> /*req*/,
                                     std::shared_ptr<GetLinkCheckInfoRsp> /*rsp*/, const char* /*requestSeq*/, void* /*user*/) {}
  virtual ~IPassportNotic() = default;
};

class PASSPORT_EXPORT IPassport {
 public:
  IPassport() = default;
  IPassport(const IPassport&) = default;
  IPassport& operator=(const IPassport&) = default;
  virtual ~IPassport() = default;

  // A new idle client. Never fails.
  static std::shared_ptr<IPassport> Create();
  // Sets the process-wide statistics key pair once; later calls (and later token answers)
  // change nothing. Null texts do nothing. Any thread, with or without a client.
  static void SetStatMessageSecurityToken(const char* accessKey, const char* secretKey);

  // Starts the client. Texts must not be null (may be empty); a null or empty statBaseUrl
  // means the statistics service's default address. 0 when running; -1 for a null text or
  // when not idle; otherwise the failing frame operation's result.
  virtual int Init(const char* apiBaseUrl, const char* userId, const char* accessKey, const char* secretKey,
                   const char* sdkVersion, std::shared_ptr<IPassportNotic> notice, const char* statBaseUrl,
                   int connectTimeoutMs, int timeoutMs, bool waitRunning) = 0;
  // True once the loop thread runs (checked every 10 ms for up to ms); false without a frame.
  virtual bool WaitRunning(int ms) = 0;
  // Stops the loop thread (joined unless called on it) and drops pending requests silently.
  // Safe to call twice.
  virtual void Stop() = 0;
  // New service key pair for requests made after this returns. 0.
  virtual int UpdateAccessKey(const char* accessKey, const char* secretKey) = 0;

  // Requests: 0 accepted (one answer will come), nonzero refused (no answer).
  // requestSeq may be null (answered as ""); user is handed back unchanged.
  virtual int GetPhoneConnect(std::shared_ptr<PhoneConnectReq> req, const char* requestSeq, void* user) = 0;
  virtual int RefreshSession(std::shared_ptr<RefreshSessionReq> req, const char* requestSeq, void* user) = 0;
  virtual int GetStatMessageSecurityToken(std::shared_ptr<BaseReq> req, const char* requestSeq, void* user) = 0;
  virtual int StatMessageCollect(std::shared_ptr<MessageCollectReq> req, const char* requestSeq, void* user) = 0;
  virtual int PhoneGroupControlConnect(std::shared_ptr<PhoneGroupControlConnectReq> req, const char* requestSeq,
                                       void* user) = 0;
  virtual int Screenshot(std::shared_ptr<ScreenshotReq> req, const char* requestSeq, void* user) = 0;
  virtual int HttpGet(const char* url, const char* requestSeq, void* user) = 0;
  virtual int GetLocation(const char* requestSeq, void* user) = 0;
  virtual int GetLogReportConfig(std::shared_ptr<GetLogUploadConfigReq> req, const char* requestSeq,
                                 void* user) = 0;
  virtual int GetPlayQosReportConfig(std::shared_ptr<GetPlayQosReportConfigReq> req, const char* requestSeq,
                                     void* user) = 0;
  virtual int PlayQosReport(const char* reportUrl, std::shared_ptr<PlayQosReportReq> req, const char* requestSeq,
                            void* user) = 0;
  // PUT of size bytes pulled through IPassportNotic::OnUploadFileRead; headers are sent as given.
  virtual int UploadFile(const char* url, int timeoutMs, const std::list<std::string>& headers, int64_t size,
                         const char* requestSeq, void* user) = 0;
  virtual int GetLinkCheckInfo(std::shared_ptr<GetLinkCheckInfoReq> req, const char* requestSeq, void* user) = 0;
};

}  // namespace passport
