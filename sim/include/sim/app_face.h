// Client-API face of the stand-in service: the desktop client's routes under "/api/".
//
// Serves GET, POST, PUT and DELETE for every path under /api/app/, /api/admin/app/,
// /api/appUserProxyIp/ and /api/common/ on each HttpServer it is attached to. Answers are
// {"code","msg","data"} envelopes. Every request must carry the client's header lines
// "appVersion", "appSource", "channelCode", "appDeviceId" and "Content-Type: application/json"
// (else {"code":400,"msg":"missing header: <name>"}); when a session token is required, a request
// whose "Authorization" differs from it is answered {"code":401,...} (the version check and the
// sign-in paths are exempt). Everything the face receives is recorded with its headers.
//
// Built-in routes: /api/app/version/check (the latest release, settable), /api/app/upload/getSts
// and /api/app/upload/getTokenAcquisitionViolent (temporary storage credentials, settable).
// Any other path answers with the reply a test set for it, else {"code":404,...}.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

struct AppRelease {
  int64_t id = 7;
  std::string version = "1.0.46";
  int versionCode = 46;
  std::string channelCode = "ombrel";
  std::string fileUrl;
  std::string content;
  int forceUpdate = 0;
};

struct AppStorageCredentials {
  std::string accessKeyId = "sts-ak";
  std::string accessKeySecret = "sts-secret";
  std::string securityToken = "sts-token";
  std::string expiration = "2099-01-01T00:00:00Z";
  std::string bucket = "bucket";  // "bucket" of the write set, "readBucket" of the read set
  std::string host;               // storage endpoint, e.g. "http://127.0.0.1:port"
};

// A body fault of one path (transport faults: HttpServer::SetFault).
struct AppBodyFault {
  bool active = false;
  int code = 0;               // with replaceEnvelope: the envelope's code
  std::string msg;            // ... and its msg
  bool replaceEnvelope = false;
  bool emptyBody = false;     // HTTP 200 with an empty body
  bool nonJson = false;       // HTTP 200 with a body that is not JSON
  std::string rawBody;        // non-empty: sent as it stands
  int delayMs = 0;            // wait before answering (cut short only by the client giving up)
};

struct AppReceived {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // as httplib keeps them
  std::string body;
};

class AppFace {
 public:
  AppFace() = default;
  AppFace(const AppFace&) = delete;
  AppFace& operator=(const AppFace&) = delete;

  // Registers the routes on server (before its Start()). The face must outlive its serving.
  void Attach(HttpServer& server);

  void SetRelease(const AppRelease& release);
  void SetStorageCredentials(const AppStorageCredentials& creds);
  // Empty: no token is checked.
  void RequireToken(const std::string& token);
  // The reply of one path: {"code":code,"msg":msg,"data":<dataJson>} (dataJson empty: no data).
  void SetReply(const std::string& path, int code, const std::string& msg, const std::string& dataJson = {});
  void SetBodyFault(const std::string& path, const AppBodyFault& fault);
  void ClearFaults();

  std::vector<AppReceived> Received(const std::string& path) const;
  uint64_t Count(const std::string& path) const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mutex_;
  AppRelease release_;                                   // guarded by mutex_
  AppStorageCredentials creds_;                          // guarded by mutex_
  std::string token_;                                    // guarded by mutex_
  std::map<std::string, std::string> replies_;          // guarded by mutex_
  std::map<std::string, AppBodyFault> faults_;          // guarded by mutex_
  std::map<std::string, std::vector<AppReceived>> received_;  // guarded by mutex_
};

}  // namespace sim
