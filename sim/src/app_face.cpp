/*
 * Receives the client API's HTTP requests and decides who answers them. Attach binds the URL
 * patterns to Serve, which records the request, applies a fault staged for its path, checks
 * headers and token, and gives a staged reply if there is one. Otherwise it offers the request to
 * each group of routes in turn until one returns true, then answers a few paths itself and ends
 * with a 404 envelope. The setters may be called while requests run, since they and Serve share
 * state only under mutex_.
 */
#include "sim/app_face.h"

#include <chrono>
#include <thread>

#include "api_util.h"

namespace sim {

namespace {

// Checked in this order, and the reply names the first that is absent or empty.
const char* const kRequiredHeaders[] = {"appVersion", "appSource", "channelCode", "appDeviceId", "Content-Type"};

// Signing in, asking for a code, resetting a password and the version check have to work before a
// client holds a token.
bool TokenExempt(const std::string& path) {
  return path == "/api/app/version/check" || path == "/api/app/sendCode" || path == "/api/app/mobileLogin" ||
         path == "/api/app/account/login" || path == "/api/app/reset/password";
}

}  // namespace

void AppFace::Attach(HttpServer& server) {
  const std::string pattern = R"(/api/(app|admin/app|appUserProxyIp|common)/.*)";
  // The handlers keep a bare this, so the AppFace must outlive the server's use of them.
  auto h = [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); };
  server.Get(pattern, h);
  server.Post(pattern, h);
  server.Put(pattern, h);
  server.Delete(pattern, h);
  // Screenshot pictures the screenshot routes name (a small PNG).
  server.Get(R"(/sim/shot/([A-Za-z0-9-]+)\.png)", [this](const httplib::Request& req, httplib::Response& res) {
    ServeShot(req, res);
  });
  // The test side's view of the SMS codes sent: never part of the client's API.
  server.Get(R"(/sim/sms/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
    std::string code = LastSmsCode(req.matches[1]);
    if (code.empty()) {
      res.status = 404;
      return;
    }
    res.set_content(code, "text/plain");
  });
}

void AppFace::SetRelease(const AppRelease& release) {
  std::lock_guard<std::mutex> lock(mutex_);
  release_ = release;
}

void AppFace::SetStorageCredentials(const AppStorageCredentials& creds) {
  std::lock_guard<std::mutex> lock(mutex_);
  creds_ = creds;
}

// An empty token switches the check in Serve off.
void AppFace::RequireToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  token_ = token;
}

// The envelope is built once here and sent unchanged for each request to the path, in place of the
// normal route. Empty dataJson leaves data null. Header and token checks still come first.
void AppFace::SetReply(const std::string& path, int code, const std::string& msg, const std::string& dataJson) {
  Json::Value data;
  if (!dataJson.empty()) api::ParseJson(dataJson, data);
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[path] = api::Envelope(code, msg, data);
}

void AppFace::ClearReply(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_.erase(path);
}

// Storing a fault turns it on, whatever active says in the argument.
void AppFace::SetBodyFault(const std::string& path, const AppBodyFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[path] = fault;
  faults_[path].active = true;
}

void AppFace::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.clear();
}

std::vector<AppReceived> AppFace::Received(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = received_.find(path);
  return it == received_.end() ? std::vector<AppReceived>{} : it->second;
}

// Counts requests that were refused or met a fault as well, because Serve records before it checks
// anything.
uint64_t AppFace::Count(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = received_.find(path);
  return it == received_.end() ? 0 : it->second.size();
}

void AppFace::Serve(const httplib::Request& req, httplib::Response& res) {
  AppReceived rec{req.method, req.path, {req.headers.begin(), req.headers.end()}, req.body, req.target};
  AppBodyFault fault;
  std::string reply;
  std::string token;
  AppRelease release;
  AppStorageCredentials creds;
  std::vector<AppMessage> messages;
  {
    // Everything needed later is copied in this block so that the lock is gone before the delay
    // and the route calls. Holding it would stall other requests during the sleep and deadlock in
    // routes that lock mutex_ themselves, such as ServeAdmin.
    std::lock_guard<std::mutex> lock(mutex_);
    if (req.path == "/api/app/message/list") messages = messages_;
    received_[req.path].push_back(rec);
    if (auto it = faults_.find(req.path); it != faults_.end()) fault = it->second;
    if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
    token = token_;
    release = release_;
    creds = creds_;
  }
  // A fault with only a delay set slows the request and then lets it go on to its normal answer.
  if (fault.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));

  auto send = [&](const std::string& body) { res.set_content(body, "application/json"); };
  // When several faults are set, the first in this order wins. They come before the header checks,
  // so even a request without the required headers gets the faulty body.
  if (fault.active && fault.emptyBody) return send("");
  if (fault.active && fault.nonJson) return send("<html>gateway</html>");
  if (fault.active && !fault.rawBody.empty()) return send(fault.rawBody);
  if (fault.active && fault.replaceEnvelope) return send(api::Envelope(fault.code, fault.msg));

  for (const char* name : kRequiredHeaders) {
    if (!req.has_header(name) || req.get_header_value(name).empty())
      return send(api::Envelope(400, std::string("missing header: ") + name));
  }
  // Only the start is compared, so "application/json; charset=utf-8" passes. GET requests need the
  // header too.
  if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0)
    return send(api::Envelope(400, "Content-Type must be application/json"));
  if (!token.empty() && !TokenExempt(req.path) && req.get_header_value("Authorization") != token)
    return send(api::Envelope(401, "登录已失效，请重新登录"));

  if (!reply.empty()) return send(reply);
  // Each call returns true once it has written an answer, refusals included. A new route must
  // therefore not share a path with a group earlier in this chain, or it is not reached.
  if (ServeSignIn(req, res)) return;
  if (ServeAccount(req, res)) return;
  if (ServePhones(req, res)) return;
  if (ServeAdmin(req, res)) return;
  if (shop_->Serve(req, res, Phones())) return;
  if (batch_->Serve(req, res, Phones())) return;
  if (req.path.rfind("/api/appUserProxyIp/", 0) == 0 || req.path == "/api/admin/app/op/userProxyIp") {
    AppAccount me;
    // A requester with no account is passed on as user id 0.
    const int64_t userId = GetAccount(RequesterOf(req), me) ? me.id : 0;
    if (proxy_->Serve(req, res, Phones(), userId)) return;
  }
  if (ServeGroups(req, res)) return;
  if (req.path == "/api/app/version/check") {
    Json::Value data(Json::objectValue);
    data["id"] = Json::Int64(release.id);
    data["version"] = release.version;
    data["versionCode"] = release.versionCode;
    data["channelCode"] = release.channelCode;
    data["fileUrl"] = release.fileUrl;
    data["content"] = release.content;
    data["forceUpdate"] = release.forceUpdate;
    return send(api::Envelope(200, "", data));
  }
  if (req.path == "/api/app/upload/getSts" || req.path == "/api/app/upload/getTokenAcquisitionViolent") {
    Json::Value data(Json::objectValue);
    data["accessKeyId"] = creds.accessKeyId;
    data["accessKeySecret"] = creds.accessKeySecret;
    data["securityToken"] = creds.securityToken;
    data["expiration"] = creds.expiration;
    data["host"] = creds.host;
    // The two routes differ only in the key under which the same bucket name is given.
    data[req.path == "/api/app/upload/getSts" ? "bucket" : "readBucket"] = creds.bucket;
    return send(api::Envelope(200, "", data));
  }
  if (req.path == "/api/app/message/list") {
    Json::Value data(Json::objectValue), rows(Json::arrayValue);
    for (const auto& m : messages) {
      Json::Value row(Json::objectValue);
      row["title"] = m.title;
      row["content"] = m.content;
      row["createTime"] = m.createTime;
      rows.append(row);
    }
    data["rows"] = rows;
    data["total"] = Json::UInt64(messages.size());
    return send(api::Envelope(200, "", data));
  }
  // The miss is told by the code in the JSON envelope; the HTTP status is not set here.
  send(api::Envelope(404, "接口不存在"));
}

void AppFace::SetMessages(std::vector<AppMessage> messages) {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_ = std::move(messages);
}

}  // namespace sim
