// The desktop client's one client of the service's HTTP API.
//
// Requests are queued on a worker thread (by ThreadId) and performed there one at a time. Every
// request carries six header lines in this order: "Authorization: <token>", "appVersion: 1.0.46",
// "appSource: <source>", "channelCode: <channel>", "appDeviceId: <device id>",
// "Content-Type: application/json". A reply {code, msg, data} succeeds when "code" is 200 or
// 10002, or 0 with "msg" empty or exactly "OK"; a missing "code" reads as 0 and a missing "msg"
// as empty (so an empty object succeeds). Before sign-in the token is empty and the
// "Authorization" line goes out with an empty value. Failure
// texts are published as EVENT_SHOW_MESSAGE; code 401 or 405 ends the session (once until the
// user closed its message).
#pragma once

#include <json/json.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/thread_ids.h"
#include "nbase/weak_callback.h"

class HTTPRequest;
class OssTransfer;

enum emSourceType : int { SOURCE_PC = 1 };

// The HTTP status when it is not 200; else 200 for a success reply, -1 otherwise.
int parse_service_reply_status(HTTPRequest* request);

// Judges a parsed reply object: true for a success envelope; msg gets its "msg".
bool service_reply_succeeded(const Json::Value& reply, std::string* msg);

struct OssCredentials {
  std::string accessKeyId, securityToken, accessKeySecret, host, bucket;
};

class HttpManager : public nbase::SupportWeakCallback {
 public:
  static constexpr char kNetworkError[] = "网络错误或请求超时，请检查网络重试";
  static constexpr int kOssRefreshSeconds = 9000;

  static HttpManager& GetInstance();

  void createRequest(const std::string& url, const std::function<void(const Json::Value&)>& onReply,
                     const std::string& method, const std::string& body, ThreadId thread, bool showError,
                     std::vector<std::string>* headers, emSourceType source, const std::function<void(bool)>& onDone,
                     const char* loginAccount, int retries, bool verifiedPeerOnly = false);
  // With verifiedPeerOnly the request goes over https to a peer whose certificate and name check
  // out, whatever VERIFY_TLS says (what leads to a program being run is never taken from an
  // unverified connection). Inside createRequest's onDone, on the request's worker thread: whether
  // this attempt failed because the peer could not be verified.
  static bool peerUnverified();
  // Inside createRequest's onDone, on the request's worker thread: whether the client already
  // showed this attempt's failure to the user (the network error, the service's message or the end
  // of the session). A reply that is not a usable envelope is a silent failure: false.
  static bool failureShown();
  // Inside createRequest's onDone, on the request's worker thread: whether this attempt is the
  // request's last (a success, a reply of the service, or a failed transfer with no retry left).
  static bool lastAttempt();
  // onDone is called after every attempt; a caller that counts requests, or holds an overlay or a
  // flag until the request is over, wraps its completion in this: f runs once per request, with
  // the outcome of the last attempt.
  static std::function<void(bool)> onLastAttempt(std::function<void(bool)> f);

  // Synchronous on the calling thread; true when the handler returns 200. A transfer under way
  // ends as failed once *abort turns true (the flag outlives the call).
  bool httpRequest(const std::string& url, const std::function<int(HTTPRequest*)>& handler, const std::string& method,
                   const std::string& body, emSourceType source, std::vector<std::string>* headers,
                   const std::atomic<bool>* abort = nullptr);

  // GET of url on THREAD_HTTP into localPath; onDone(true, path) when the body was written,
  // onDone(false, path) when the status was not 200 or the file could not be written.
  void createDownloadFile(const std::string& url, const std::string& localPath,
                          const std::function<void(bool, const std::string&)>& onDone);

  // Write credentials from "/app/upload/getSts", unless the last success is under 9000 s old and
  // was asked for by the signed-in session (the same token): a sign-in or a switch of account
  // fetches them at once (the main window asks at sign-in).
  void reqOssConfig();
  // Read credentials from "/app/upload/getTokenAcquisitionViolent", always; they lead to the
  // self-update's installer, so they are asked over a verified connection only (see createRequest).
  // onDone once, with the request's final outcome.
  void reqOssReadBucketConfig(const std::function<void(bool)>& onDone);
  // Upload of a whole file as object key with the write credentials, on THREAD_HTTP; onDone gets
  // the outcome and the object's public URL.
  void createUploadOssFile(const std::string& key, const std::string& localPath,
                           const std::function<void(bool, const std::string&)>& onDone,
                           const std::function<void(uint64_t, uint64_t, void*)>& onProgress);
  // Download of object key into localPath with the read credentials, on THREAD_HTTP; onDone gets
  // the outcome and the path.
  void createDownloadOssFile(const std::string& key, const std::string& localPath,
                             const std::function<void(bool, const std::string&)>& onDone,
                             const std::function<void(uint64_t, uint64_t, void*)>& onProgress);
  // Ends the running upload and download, if any, and those queued behind them: a transfer asked
  // for before this call and not yet started ends as failed without a request.
  void disableOssRequests();
  // The write credentials; empty when they were fetched for another session than the signed-in one.
  OssCredentials writeCredentials() const;
  OssCredentials readCredentials() const;

  // What ends the session on the UI thread: shows msg (and signs out when a main window is
  // there); it calls closed() when the user has closed the message. Without a handler the
  // session end is only published as EVENT_SHOW_MESSAGE.
  using SessionEndHandler =
      std::function<void(const std::wstring& msg, const std::string& loginAccount, std::function<void()> closed)>;
  void setSessionEndHandler(SessionEndHandler handler);
  bool sessionEnding() const;

  // The clock of the credential refresh (tests move it).
  void setClock(std::function<time_t()> clock);

  // The six common header lines for the current user.
  std::vector<std::string> commonHeaders(emSourceType source) const;

 private:
  HttpManager() = default;
  // Whether the request belongs to a session that is no longer the signed-in user's: it carried
  // a token that is not the current one, or it was queued under one that has gone since (its
  // header lines, made when it runs, then carry the token of whatever came after).
  static bool sentForAnEndedSession(const HTTPRequest& request, const std::string& queuedToken);
  // lastTry: no attempt follows a failed transfer of this one, so its network error is shown.
  // queuedToken: the signed-in user's token when the request was queued.
  int handleReply(HTTPRequest* request, bool showError, bool lastTry, const std::string& loginAccount,
                  const std::string& queuedToken, const std::function<void(const Json::Value&)>& onReply,
                  bool* success);
  void endSession(const std::wstring& msg, const std::string& loginAccount);
  time_t now() const;
  uint64_t ossRound() const;

  mutable std::mutex mutex_;
  bool sessionEnding_ = false;                 // guarded by mutex_
  SessionEndHandler sessionEndHandler_;        // guarded by mutex_
  std::function<time_t()> clock_;              // guarded by mutex_
  OssCredentials write_, read_;                // guarded by mutex_
  time_t writeTime_ = 0;                       // guarded by mutex_
  std::string writeSession_;                   // guarded by mutex_; the token write_ was fetched with
  std::weak_ptr<OssTransfer> upload_, download_;  // guarded by mutex_
  uint64_t ossRound_ = 0;  // guarded by mutex_; moved on by disableOssRequests
};
