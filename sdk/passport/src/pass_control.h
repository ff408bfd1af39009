// passport::CPassControl: the service client behind IPassport.
//
// Threads: request operations run on the callers' threads and hand one transfer each to the
// client's own frame; everything the frame reports (OnHttpFinish, OnHttpRead, OnHttpFrameStop)
// and every answer notice runs on the frame's loop thread "Http".
//
// Lifetime: the frame and the transfers hold a small proxy, not the client itself, so the last
// release of the client runs its destructor (which stops the frame). The pending table lives in
// a core record shared with the proxy, so transfers ended during a stop are still released.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include <http_client/http_client.h>
#include <http_client/http_handle_interface.h>

#include <passport/passport_interface.h>

namespace passport {

// One request, shared by all attempts of it.
struct HttpReqData {
  int32_t type = 0;    // HttpReqType
  void* user = nullptr;
  int32_t count = 0;   // finished attempts; loop thread only
};

// Transfer owner: keeps the caller's request record until its answer has been delivered.
template <typename Req>
struct ReqParam : http_client::HttpReqParam {
  explicit ReqParam(std::shared_ptr<Req> r) : req(std::move(r)) {}
  std::shared_ptr<Req> req;
};
using PhoneConnectReqParam = ReqParam<PhoneConnectReq>;
using RefreshSessionReqParam = ReqParam<RefreshSessionReq>;
using MessageCollectReqParam = ReqParam<MessageCollectReq>;
using PhoneGroupControlConnectReqParam = ReqParam<PhoneGroupControlConnectReq>;
using ScreenshotReqParam = ReqParam<ScreenshotReq>;
using GetLogUploadConfigReqParam = ReqParam<GetLogUploadConfigReq>;
using GetPlayQosReportConfigReqParam = ReqParam<GetPlayQosReportConfigReq>;
using PlayQosReportReqParam = ReqParam<PlayQosReportReq>;
using GetLinkCheckInfoReqParam = ReqParam<GetLinkCheckInfoReq>;

// Fills the header lines, the body and (for requests with a record) the owner. Runs once, on
// the caller's thread, inside the sender.
using RequestWriter =
    std::function<void(std::list<std::string>& headers, std::string& body, std::shared_ptr<http_client::HttpReqParam>& owner)>;

// A transfer handed to a frame, with that frame: a client started again has a new frame while
// the old one may still be ending, and each frame's end and answers concern its own transfers.
struct PendingEntry {
  std::shared_ptr<HttpReqData> data;
  std::weak_ptr<http_client::IHttpClient> frame;
};
using PendingTable = std::map<std::shared_ptr<http_client::IHttpHandleInterface>, PendingEntry>;

class CPassControl;

// State shared by the client and its proxy.
struct PassCore {
  std::weak_ptr<CPassControl> owner;  // set by Init
  std::mutex pendingMutex;
  PendingTable pending;                           // guarded by pendingMutex
  std::weak_ptr<http_client::IHttpClient> frame;  // guarded by pendingMutex (written by Init)

  // Deletes every pending transfer of frame (on its loop thread) and forgets it; the transfers
  // of a later frame stay.
  void ClearPending(const std::shared_ptr<http_client::IHttpClient>& frame);
  std::shared_ptr<http_client::IHttpClient> Frame();
  // Forgets one transfer; true when it was pending.
  bool Erase(const std::shared_ptr<http_client::IHttpHandleInterface>& handle);
  // Forgets one transfer and gives the frame it was handed to (empty when it was not pending or
  // that frame is gone).
  std::shared_ptr<http_client::IHttpClient> Take(const std::shared_ptr<http_client::IHttpHandleInterface>& handle);
};

class CPassControl : public IPassport,
                     public http_client::IHttpHandleNotic,
                     public http_client::IHttpNotic,
                     public std::enable_shared_from_this<CPassControl> {
 public:
  CPassControl();
  ~CPassControl() override;

  // IPassport
  int Init(const char* apiBaseUrl, const char* userId, const char* accessKey, const char* secretKey,
           const char* sdkVersion, std::shared_ptr<IPassportNotic> notice, const char* statBaseUrl,
           int connectTimeoutMs, int timeoutMs, bool waitRunning) override;
  bool WaitRunning(int ms) override;
  void Stop() override;
  int UpdateAccessKey(const char* accessKey, const char* secretKey) override;
  int GetPhoneConnect(std::shared_ptr<PhoneConnectReq> req, const char* requestSeq, void* user) override;
  int RefreshSession(std::shared_ptr<RefreshSessionReq> req, const char* requestSeq, void* user) override;
  int GetStatMessageSecurityToken(std::shared_ptr<BaseReq> req, const char* requestSeq, void* user) override;
  int StatMessageCollect(std::shared_ptr<MessageCollectReq> req, const char* requestSeq, void* user) override;
  int PhoneGroupControlConnect(std::shared_ptr<PhoneGroupControlConnectReq> req, const char* requestSeq,
                               void* user) override;
  int Screenshot(std::shared_ptr<ScreenshotReq> req, const char* requestSeq, void* user) override;
  int HttpGet(const char* url, const char* requestSeq, void* user) override;
  int GetLocation(const char* requestSeq, void* user) override;
  int GetLogReportConfig(std::shared_ptr<GetLogUploadConfigReq> req, const char* requestSeq, void* user) override;
  int GetPlayQosReportConfig(std::shared_ptr<GetPlayQosReportConfigReq> req, const char* requestSeq,
                             void* user) override;
  int PlayQosReport(const char* reportUrl, std::shared_ptr<PlayQosReportReq> req, const char* requestSeq,
                    void* user) override;
  int UploadFile(const char* url, int timeoutMs, const std::list<std::string>& headers, int64_t size,
                 const char* requestSeq, void* user) override;
  int GetLinkCheckInfo(std::shared_ptr<GetLinkCheckInfoReq> req, const char* requestSeq, void* user) override;

  // http_client notices (loop thread), reached through the proxy.
  size_t OnHttpRead(std::shared_ptr<http_client::IHttpHandleInterface> handle, char* buffer, size_t size,
                    size_t count, void* user) override;
  void OnHttpFinish(std::shared_ptr<http_client::IHttpHandleInterface> handle, int result, void* user) override;
  void OnHttpFrameStop(std::shared_ptr<http_client::IHttpClient> frame, uint64_t user) override;

  // Senders; 0 when the transfer was handed to the frame, -1 otherwise (nothing kept).
  int SendRequest(const std::string& baseUrl, HttpReqType type, const RequestWriter& writer, const char* requestSeq,
                  void* user);
  int SendRequestToUrl(const char* url, const RequestWriter& writer, const char* requestSeq, void* user);
  int ResendRequest(const std::string& url, const std::list<std::string>& headers, const std::string& body,
                    std::shared_ptr<http_client::HttpReqParam> owner, std::shared_ptr<HttpReqData> data,
                    const std::string& requestSeq);

 private:
  struct Config {
    std::string apiBaseUrl, statBaseUrl, userId, accessKey, secretKey, sdkVersion;
    int connectTimeoutMs = 0;
    int timeoutMs = 0;
  };
  struct Transfer {
    std::string url;
    int method = 1;
    HttpReqType type = PHONE_CONNECT;
    std::list<std::string> headers;
    std::string body;
    std::shared_ptr<http_client::HttpReqParam> owner;
    std::shared_ptr<HttpReqData> data;
    std::string requestSeq;
    int totalTimeoutMs = -1;  // -1: the client's time-out
    int64_t uploadSize = -1;  // upload only
  };

  int Submit(const Transfer& t);
  std::shared_ptr<http_client::IHttpClient> Frame() const;
  std::shared_ptr<IPassportNotic> Notice() const;
  Config CopyConfig() const;
  // Statistics pair test of the statistics requests; asks for a token when it is unset.
  bool StatPairReady();
  int SendTokenRequest(const char* requestSeq, void* user);
  template <typename Rsp, typename Req, typename Deliver>
  void FinishRecord(const std::shared_ptr<http_client::IHttpHandleInterface>& handle, int result, int httpCode,
                    const std::shared_ptr<HttpReqData>& data, const char* path, const char* parseName, bool retried,
                    Deliver deliver);

  std::shared_ptr<PassCore> core_;
  std::shared_ptr<http_client::IHttpNotic> frameNotice_;        // the proxy, as frame notice
  std::shared_ptr<http_client::IHttpHandleNotic> handleNotice_; // the proxy, as transfer notice

  mutable std::mutex refMutex_;
  std::shared_ptr<http_client::IHttpClient> frame_;  // guarded by refMutex_
  std::shared_ptr<IPassportNotic> notice_;           // guarded by refMutex_
  std::atomic<int> state_{0};                        // 0 idle, 1 initialising, 2 running, 3 stopping
  // Shared by submissions from the state check until the frame has their transfer; Stop takes
  // it alone to leave the running state.
  std::shared_mutex submitGate_;
  std::atomic<bool> tokenInFlight_{false};           // a security-token request is under way

  mutable std::mutex configMutex_;
  Config config_;  // guarded by configMutex_
};

}  // namespace passport
