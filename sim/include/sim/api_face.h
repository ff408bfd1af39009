// Service-API and statistics faces of the stand-in service.
//
// Serves, over every HttpServer it is attached to (HTTP and HTTPS alike, sharing one model):
//   POST /sdk/instance/phone-connect, refresh-session, phone-group-control-connect, screenshot
//   POST /sdk/analysis/ip
//   POST /stat/message/security-token, /stat/message/collect
//   POST /stat/system/log-report-config, /stat/system/play-qos-report-config
//   POST /stat/qos/report       (the play-quality report address the configuration names)
//   PUT  /stat/log/upload/<id>  (the log-upload address the configuration names)
// Signed requests carry "Platform-Access-Key", "Platform-Request-DateTime" (ms since 1970) and
// "Platform-Request-Signature" = hex HMAC-SHA256(secret, time "#" hex SHA-256(body)); a missing
// or wrong signature, an unknown key or a time outside the allowed window is refused with
// HTTP 401 and {"code":100401,...}. Answers are {"code","msg","data"} envelopes.
//
// The model is small and in memory: accounts (user id and key pair), phones owned by accounts,
// sessions with an expiry, one stream node whose addresses other faces serve. Tests change it
// and set faults at any time from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

struct ApiAccount {
  std::string userId;
  std::string accessKey;
  std::string secretKey;
};

// Where the phones' streams are served (by the WebSocket / UDP node faces).
struct ApiStreamNode {
  std::string idcServerNodeNo = "node-1";
  std::string tcpDomain = "127.0.0.1";
  int tcpPort = 0;
  std::string udpDomain = "127.0.0.1";
  int udpPort = 0;
  std::string webSocketDomain = "127.0.0.1";
  int webSocketPort = 0;
};

// One carrier line of the phone-connect answer; it points at the stream node's addresses.
struct ApiIspLine {
  std::string ispCode = "CHINA_MOBILE";  // the service's text
  std::string label = "cm";
  std::optional<ApiStreamNode> node;     // a node of its own; the main node when empty
};

struct ApiSession {
  std::string sessionId;
  std::string instanceNo;
  std::string userId;
  int64_t expireMs = 0;  // ms since 1970
};

// Faults in the answer body of one path (transport faults: ApiFace::SetTransportFault).
struct ApiBodyFault {
  int code = 0;                       // nonzero: envelope with this code and no data
  bool emptyBody = false;             // 200 with an empty body
  bool nonJson = false;               // 200 with a body that is not JSON
  std::vector<std::string> dropKeys;  // dotted paths removed from the answer, e.g. "data.streamInfo"
};

// One request as the face saw it (after the transport faults).
struct ApiReceived {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  bool signatureOk = false;  // meaningful for signed paths only
};

class ApiFace {
 public:
  // Filler around the statistics secret in the token answer: the SDK strips these counts.
  static constexpr size_t kStatSecretLead = 6;
  static constexpr size_t kStatSecretTrail = 4;
  // Allowed distance between a request's time and the face's clock.
  static constexpr int64_t kMaxSkewMs = 5 * 60 * 1000;

  // Default model: account {"user-1", "ak-user-1", "sk-user-1"} with phones "phone-1" and
  // "phone-2"; statistics pair {"stat-ak", "stat-secret"}; sessions live 10 minutes.
  ApiFace();
  ApiFace(const ApiFace&) = delete;
  ApiFace& operator=(const ApiFace&) = delete;

  // Registers the routes on server (before its Start()). The face must outlive its serving.
  void Attach(HttpServer& server);

  // ---- model ----
  void AddAccount(const ApiAccount& account);
  void AddPhone(const std::string& instanceNo, const std::string& userId);
  void SetStatKeyPair(const std::string& accessKey, const std::string& secretKey);
  void SetStreamNode(const ApiStreamNode& node);
  // A node of the phone's own in place of the main node (its stream and the lines without a node).
  void SetPhoneStreamNode(const std::string& instanceNo, const ApiStreamNode& node);
  void SetSessionTtlMs(int64_t ttlMs);
  // Carrier lines of the phone-connect answer, in order (default: one CHINA_MOBILE line).
  void SetIspLines(const std::vector<ApiIspLine>& lines);
  std::vector<ApiSession> Sessions() const;

  // ---- faults and observation ----
  void SetBodyFault(const std::string& path, const ApiBodyFault& fault);
  // Status, delay or dropped connection on every attached server for one path.
  void SetTransportFault(const std::string& path, const HttpFault& fault);
  void ClearFaults();
  // Requests that reached the servers for path (faulted ones included), over all servers.
  uint64_t Attempts(const std::string& path) const;
  // Requests that reached the face's route for path, in order.
  std::vector<ApiReceived> Received(const std::string& path) const;

 private:
  struct Answer {
    int status = 200;
    std::string body;  // JSON text of the envelope
  };
  using Route = Answer (ApiFace::*)(const httplib::Request&, HttpServer&, const ApiReceived&);

  void Serve(const httplib::Request& req, httplib::Response& res, HttpServer& server, Route route, bool signedByAccount,
             bool signedByStat);
  bool CheckSignature(const httplib::Request& req, bool statPair, std::string* userId) const;

  Answer PhoneConnect(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer RefreshSession(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer GroupControlConnect(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer Screenshot(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer Location(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer SecurityToken(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer Collect(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer LogReportConfig(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer PlayQosReportConfig(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer PlayQosReport(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);
  Answer LogUpload(const httplib::Request& req, HttpServer& server, const ApiReceived& rec);

  mutable std::mutex mutex_;
  std::map<std::string, ApiAccount> accounts_;        // by access key; guarded by mutex_
  std::map<std::string, std::string> phones_;         // instanceNo -> userId; guarded by mutex_
  std::map<std::string, ApiSession> sessions_;        // by session id; guarded by mutex_
  std::string statAccessKey_, statSecretKey_;         // guarded by mutex_
  ApiStreamNode node_;                                // guarded by mutex_
  std::map<std::string, ApiStreamNode> phoneNodes_;   // instanceNo -> its own node; guarded by mutex_
  int64_t sessionTtlMs_ = 10 * 60 * 1000;             // guarded by mutex_
  std::vector<ApiIspLine> ispLines_{ApiIspLine{}};    // guarded by mutex_
  uint64_t nextSession_ = 1;                          // guarded by mutex_
  std::map<std::string, ApiBodyFault> bodyFaults_;    // guarded by mutex_
  std::map<std::string, std::vector<ApiReceived>> received_;  // guarded by mutex_
  std::vector<HttpServer*> servers_;                  // set before serving
};

}  // namespace sim
