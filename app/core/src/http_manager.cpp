/*
 * Sends the app's HTTP requests, judges the service's JSON replies and moves files to and from
 * object storage. createRequest posts a task that runs one or more attempts; handleReply judges
 * each, and onDone hears the outcome. A reply with code 401 or 405 leads to endSession, which
 * passes the sign-out to the UI thread, one at a time. Storage transfers use credentials that
 * earlier requests fetched and stored. mutex_ guards the handler, clock, credentials and transfer
 * state, while thread-local flags tell callbacks about the attempt made on their own thread.
 */
#include "core/http_manager.h"

#include <memory>

#include "core/config_manager.h"
#include "core/event_manager.h"
#include "core/http_request.h"
#include "core/oss_client.h"
#include "core/utils.h"
#include "core/json_fields.h"
#include "nbase/thread_manager.h"

namespace {

// Valid JSON that is not an object counts as unreadable too.
bool ParseObject(const std::string& text, Json::Value& out) { return json_fields::Parse(text, out) && out.isObject(); }

// What the last handleReply of this thread showed (worker threads run one request at a time).
thread_local bool t_failureShown = false;
// Whether the last transfer of this thread failed because its peer could not be verified.
thread_local bool t_peerUnverified = false;
// Whether the attempt whose onDone runs on this thread is its request's last.
thread_local bool t_lastAttempt = true;

void Publish(const std::string& utf8) {
  t_failureShown = true;
  std::wstring text = utf8_to_wide(utf8);
  // Receivers get a pointer to a local string, valid only during this call; one that shows the
  // text later must copy it.
  EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &text);
}

}  // namespace

bool service_reply_succeeded(const Json::Value& reply, std::string* msg) {
  if (!reply.isObject()) return false;
  const Json::Value& code = reply["code"];
  const Json::Value& m = reply["msg"];
  // Filled before the checks below, so a refused reply still gives its message; a reply that is no
  // object leaves *msg untouched.
  if (msg) *msg = m.isString() ? m.asString() : std::string();
  // A missing "code" reads as 0 and a missing "msg" as empty, so an object without both (an empty
  // one too) is a success; a member of the wrong kind, or a code no 64-bit integer holds, is not.
  if ((!code.isNull() && !code.isInt64()) || (!m.isNull() && !m.isString())) return false;
  int64_t c = code.isNull() ? 0 : json_fields::ToInt64(code);
  std::string text = m.isString() ? m.asString() : std::string();
  // Code 0 with "OK" succeeds and code 0 with "busy" fails, while 200 or 10002 succeeds with any
  // message.
  return c == 200 || c == 10002 || (c == 0 && (text.empty() || text == "OK"));
}

// Gives the HTTP status if it is not 200, and -1 for a body that is unreadable or reports a
// failure. Since only success gives 200, it can serve as an httpRequest handler.
int parse_service_reply_status(HTTPRequest* request) {
  if (request->getStatusCode() != 200) return request->getStatusCode();
  Json::Value reply;
  if (!ParseObject(request->getResponseBody(), reply)) return -1;
  return service_reply_succeeded(reply, nullptr) ? 200 : -1;
}

HttpManager& HttpManager::GetInstance() {
  static HttpManager instance;
  return instance;
}

void HttpManager::setSessionEndHandler(SessionEndHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionEndHandler_ = std::move(handler);
}

bool HttpManager::sessionEnding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionEnding_;
}

void HttpManager::setClock(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

time_t HttpManager::now() const {
  std::function<time_t()> clock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock = clock_;
  }
  // The copied clock runs unlocked. now() itself takes mutex_, so it must not be called with that
  // mutex held.
  return clock ? clock() : time(nullptr);
}

std::vector<std::string> HttpManager::commonHeaders(emSourceType source) const {
  auto& cfg = ConfigManager::GetInstance();
  UserInfo user;
  cfg.getUserInfo(user);
  return {"Authorization: " + user.token,
          "appVersion: " + cfg.getAppVersion(),
          "appSource: " + std::to_string(static_cast<int>(source)),
          "channelCode: " + cfg.getChannelCode(),
          "appDeviceId: " + cfg.getDeviceId(),
          "Content-Type: application/json"};
}

// Returns -1 only when the transfer did not end in status 200, which is what createRequest
// retries. A refusal by the service returns 200 with *success false, so it is not sent again.
int HttpManager::handleReply(HTTPRequest* request, bool showError, bool lastTry, const std::string& loginAccount,
                             const std::string& queuedToken, const std::function<void(const Json::Value&)>& onReply,
                             bool* success) {
  *success = false;
  t_failureShown = false;
  t_peerUnverified = request->peerUnverified();
  if (request->getStatusCode() != 200) {
    // A failed transfer that is tried again is not the request's failure: the person sees one box,
    // and none when the retry goes through.
    if (showError && lastTry) Publish(kNetworkError);
    return -1;
  }
  Json::Value reply;
  // An unreadable body fails without a message and without a retry.
  if (!ParseObject(request->getResponseBody(), reply)) return 200;
  std::string msg;
  if (service_reply_succeeded(reply, &msg)) {
    *success = true;
    if (onReply) onReply(reply);
    return 200;
  }
  const Json::Value& code = reply["code"];
  // A code of another kind reads as 0 and so cannot cause a sign-out.
  int64_t c = code.isInt64() ? json_fields::ToInt64(code) : 0;
  if ((c == 401 || c == 405) && sentForAnEndedSession(*request, queuedToken)) {
    // The answer of a request of the ended session (sent or queued before its sign-out, answered
    // after its message was closed): it fails like the others of that session, with no second
    // sign-out.
  } else if (c == 401 || c == 405) {
    // Set here because the sign-out message appears from the UI thread, not through Publish on
    // this one.
    t_failureShown = true;
    endSession(utf8_to_wide(msg), loginAccount);
  } else if (showError && !msg.empty()) {
    Publish(msg);
  }
  return 200;
}

bool HttpManager::sentForAnEndedSession(const HTTPRequest& request, const std::string& queuedToken) {
  static const std::string kAuthorization = "Authorization: ";
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  // The headers may have been built after a new sign-in. A request queued under token A and run
  // under token B carries B, and only queuedToken shows that it belongs to A.
  if (!queuedToken.empty() && queuedToken != user.token) return true;
  for (const auto& line : request.headerLines()) {
    if (line.compare(0, kAuthorization.size(), kAuthorization) != 0) continue;
    const std::string sent = line.substr(kAuthorization.size());
    // The first Authorization line decides; an empty token belongs to no session and so to no
    // ended one.
    return !sent.empty() && sent != user.token;
  }
  return false;
}

// Tells of the calling thread's latest handleReply, so it is meant for callbacks that run on the
// request's own thread.
bool HttpManager::failureShown() { return t_failureShown; }

bool HttpManager::peerUnverified() { return t_peerUnverified; }

bool HttpManager::lastAttempt() { return t_lastAttempt; }

std::function<void(bool)> HttpManager::onLastAttempt(std::function<void(bool)> f) {
  if (!f) return nullptr;
  // The flag is read when the wrapper runs, so it has to be called as onDone on the request's
  // thread. Results of attempts that will be retried are dropped.
  return [f = std::move(f)](bool ok) {
    if (t_lastAttempt) f(ok);
  };
}

void HttpManager::endSession(const std::wstring& msg, const std::string& loginAccount) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Several requests can be refused at once; the first starts the sign-out and the others return
    // here until closed has run.
    if (sessionEnding_) return;
    sessionEnding_ = true;
  }
  // The handler must call this once its message is done: until then, later 401 and 405 replies
  // start no sign-out.
  auto closed = ToWeakCallback([this] {
    std::lock_guard<std::mutex> lock(mutex_);
    sessionEnding_ = false;
  });
  bool posted = nbase::ThreadManager::PostTask(THREAD_UI, ToWeakCallback([this, msg, loginAccount, closed] {
    SessionEndHandler handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied so that it runs without mutex_, which closed locks and the handler may call at
      // once.
      handler = sessionEndHandler_;
    }
    if (handler) {
      handler(msg, loginAccount, closed);
    } else {
      std::wstring text = msg;
      EventManager::GetInstance().notifyEvent(EVENT_SHOW_MESSAGE, &text);
      closed();
    }
  }));
  // With no task to do it, the flag is cleared here, so that a later refusal can start a sign-out.
  if (!posted) closed();
}

void HttpManager::createRequest(const std::string& url, const std::function<void(const Json::Value&)>& onReply,
                                const std::string& method, const std::string& body, ThreadId thread, bool showError,
                                std::vector<std::string>* headers, emSourceType source,
                                const std::function<void(bool)>& onDone, const char* loginAccount, int retries,
                                bool verifiedPeerOnly) {
  // headers and loginAccount are copied now because the task may run after the caller's objects
  // are gone.
  std::vector<std::string> lines = headers ? *headers : std::vector<std::string>();
  std::string account = loginAccount ? loginAccount : "";
  // retries counts the extra attempts: 1 gives two in all, 0 or less gives one.
  int attempts = retries < 1 ? 1 : retries + 1;
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  // The token at queueing time, which sentForAnEndedSession later compares with the current one.
  std::string queuedToken = user.token;
  nbase::ThreadManager::PostTask(
      thread, ToWeakCallback([this, url, onReply, method, body, showError, lines, source, onDone, account, attempts,
                              verifiedPeerOnly, queuedToken] {
        for (int i = 0; i < attempts; ++i) {
          bool success = false;
          std::unique_ptr<HTTPRequest> req(HTTPRequest::create(nullptr, url, method));
          if (verifiedPeerOnly) req->requireVerifiedPeer();
          // Common headers are built anew for each attempt, so a retry carries the token of that
          // moment. An empty list counts as none given.
          for (const auto& h : lines.empty() ? commonHeaders(source) : lines) req->addHeader(h.c_str());
          if (!body.empty()) req->setBody(body.data(), body.size());
          req->perform();
          int result = handleReply(req.get(), showError, i + 1 == attempts, account, queuedToken, onReply, &success);
          req.reset();
          // With two attempts, a failed first transfer gives false and leads to the second; any
          // reply with status 200 ends the loop.
          const bool last = result != -1 || i + 1 == attempts;
          t_lastAttempt = last;
          // Runs after each attempt, not once per request; a caller that wants a single call wraps
          // its function in onLastAttempt. onReply has already run by now if the attempt
          // succeeded.
          if (onDone) onDone(success);
          // Back to the default, so that code run later on this thread outside an attempt reads
          // true.
          t_lastAttempt = true;
          if (last) break;
        }
      }));
}

// Blocks the calling thread until the transfer ends. The result is the handler's verdict: without
// a handler it is false even after a good transfer.
bool HttpManager::httpRequest(const std::string& url, const std::function<int(HTTPRequest*)>& handler,
                              const std::string& method, const std::string& body, emSourceType source,
                              std::vector<std::string>* headers, const std::atomic<bool>* abort) {
  if (abort && abort->load()) return false;
  std::unique_ptr<HTTPRequest> req(HTTPRequest::create(nullptr, url, method));
  // The request reads the flag while it transfers, so the flag must outlive this call.
  req->setAbortFlag(abort);
  std::vector<std::string> lines = headers && !headers->empty() ? *headers : commonHeaders(source);
  for (const auto& h : lines) req->addHeader(h.c_str());
  if (!body.empty()) req->setBody(body.data(), body.size());
  req->perform();
  return handler && handler(req.get()) == 200;
}

void HttpManager::createDownloadFile(const std::string& url, const std::string& localPath,
                                     const std::function<void(bool, const std::string&)>& onDone) {
  nbase::ThreadManager::PostTask(THREAD_HTTP, ToWeakCallback([url, localPath, onDone] {
    std::unique_ptr<HTTPRequest> req(HTTPRequest::create(nullptr, url, "GET"));
    req->perform();
    // An empty body saves 0 bytes and is a success; only -1 means that the file could not be
    // written.
    bool ok = req->getStatusCode() == 200 && req->saveBodyToFile(localPath) >= 0;
    if (onDone) onDone(ok, localPath);
  }));
}

namespace {

OssCredentials ReadCredentials(const Json::Value& data, const char* bucketKey) {
  OssCredentials c;
  // Reading a member by name from an array or a string makes jsoncpp throw, so such data gives
  // empty credentials instead.
  if (!data.isObject()) return c;
  auto text = [&](const char* k) { return data[k].isString() ? data[k].asString() : std::string(); };
  c.accessKeyId = text("accessKeyId");
  c.securityToken = text("securityToken");
  c.accessKeySecret = text("accessKeySecret");
  c.host = text("host");
  c.bucket = text(bucketKey);
  return c;
}

}  // namespace

namespace {

// The session the write credentials are asked for: the signed-in user's token (empty before
// sign-in).
std::string CurrentSession() {
  UserInfo user;
  ConfigManager::GetInstance().getUserInfo(user);
  return user.token;
}

}  // namespace

void HttpManager::reqOssConfig() {
  const std::string session = CurrentSession();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Fresh enough unless the clock now reads before the last fetch (set back since): then the
    // credentials' age is unknown and they are fetched again. Credentials fetched for another
    // session (before sign-in, or for the account signed in before) are never fresh.
    const time_t age = (clock_ ? clock_() : time(nullptr)) - writeTime_;
    // writeTime_ 0 means nothing has been fetched yet. The age above is taken from clock_ directly
    // because now() would lock mutex_ a second time.
    if (writeTime_ != 0 && age >= 0 && age < kOssRefreshSeconds && writeSession_ == session) return;
  }
  // The reply is kept as the credentials of the session that asked for them.
  auto sent = std::make_shared<std::string>(session);
  createRequest(ConfigManager::GetInstance().getBaseUrl() + "/app/upload/getSts",
                ToWeakCallback([this, sent](const Json::Value& reply) {
                  OssCredentials c = ReadCredentials(reply["data"], "bucket");
                  // Taken before the lock, since now() locks mutex_ itself.
                  time_t t = now();
                  std::lock_guard<std::mutex> lock(mutex_);
                  writeTime_ = t;
                  write_ = c;
                  // If the user changed while the request was under way, this no longer matches
                  // the current session and writeCredentials withholds the result.
                  writeSession_ = *sent;
                }),
                "GET", "", THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
}

// Fetches on each call, with no check of age, and only from a verified peer. On success read_ is
// stored before onDone runs, so onDone can start a download straight away; a first attempt that is
// retried does not reach it.
void HttpManager::reqOssReadBucketConfig(const std::function<void(bool)>& onDone) {
  createRequest(ConfigManager::GetInstance().getBaseUrl() + "/app/upload/getTokenAcquisitionViolent",
                ToWeakCallback([this](const Json::Value& reply) {
                  OssCredentials c = ReadCredentials(reply["data"], "readBucket");
                  std::lock_guard<std::mutex> lock(mutex_);
                  read_ = c;
                }),
                "GET", "", THREAD_NET, true, nullptr, SOURCE_PC, onLastAttempt(onDone), "", 1, true);
}

OssCredentials HttpManager::writeCredentials() const {
  // Read before locking, so mutex_ is not held during the call into ConfigManager.
  const std::string session = CurrentSession();
  std::lock_guard<std::mutex> lock(mutex_);
  // Another account's credentials (or those of no account) are not this account's to use.
  if (writeSession_ != session) return OssCredentials{};
  return write_;
}

OssCredentials HttpManager::readCredentials() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return read_;
}

void HttpManager::createUploadOssFile(const std::string& key, const std::string& localPath,
                                      const std::function<void(bool, const std::string&)>& onDone,
                                      const std::function<void(uint64_t, uint64_t, void*)>& onProgress) {
  // Taken when the upload is asked for, not when it runs, so a stop in between can be noticed.
  const uint64_t round = ossRound();
  nbase::ThreadManager::PostTask(THREAD_HTTP, ToWeakCallback([this, key, localPath, onDone, onProgress, round] {
    // Read when the task runs, so a queued upload uses the credentials stored by then.
    OssCredentials c = writeCredentials();
    std::string url = OssTransfer::publicUrl(c.bucket, c.host, key);
    auto transfer = std::make_shared<OssTransfer>(c);
    {
      // Comparing the round and storing the transfer under one lock leaves no gap:
      // disableOssRequests either came first and changed the round, or comes later and finds
      // upload_. Queued in round 3 and run in round 4, the transfer starts disabled.
      std::lock_guard<std::mutex> lock(mutex_);
      // Asked for before the transfers were stopped: it ends with them.
      if (round != ossRound_) transfer->disable();
      upload_ = transfer;
    }
    bool ok = transfer->putObject(key, localPath, [&](uint64_t done, uint64_t total) {
      if (onProgress) onProgress(done, total, nullptr);
    });
    // The address is passed on failure too, so the first argument has to be checked.
    if (onDone) onDone(ok, url);
  }));
}

void HttpManager::createDownloadOssFile(const std::string& key, const std::string& localPath,
                                        const std::function<void(bool, const std::string&)>& onDone,
                                        const std::function<void(uint64_t, uint64_t, void*)>& onProgress) {
  const uint64_t round = ossRound();
  nbase::ThreadManager::PostTask(THREAD_HTTP, ToWeakCallback([this, key, localPath, onDone, onProgress, round] {
    // Works like the upload, but with the read credentials and with the local path as the result.
    auto transfer = std::make_shared<OssTransfer>(readCredentials());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (round != ossRound_) transfer->disable();
      download_ = transfer;
    }
    bool ok = transfer->getObjectToFile(key, localPath, [&](uint64_t done, uint64_t total) {
      if (onProgress) onProgress(done, total, nullptr);
    });
    if (onDone) onDone(ok, localPath);
  }));
}

uint64_t HttpManager::ossRound() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ossRound_;
}

void HttpManager::disableOssRequests() {
  std::shared_ptr<OssTransfer> up, down;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops the transfers still queued, which compare this number when they start; the running
    // ones are disabled below.
    ++ossRound_;
    // The manager does not keep transfers alive: lock() gives null once the task that owned one
    // has ended.
    up = upload_.lock();
    down = download_.lock();
  }
  // Called after mutex_ is released, on pointers that keep the transfers alive meanwhile.
  if (up) up->disable();
  if (down) down->disable();
}
