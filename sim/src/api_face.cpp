#include "sim/api_face.h"

#include "api_util.h"

namespace sim {

namespace {

constexpr int kCodeBadRequest = 100400;
constexpr int kCodeUnauthorized = 100401;
constexpr int kCodeUserMismatch = 100403;
constexpr int kCodeNoInstance = 200404;
constexpr int kCodeNoSession = 200410;

// Filler the statistics service wraps around the real secret (kStatSecretLead/Trail long).
constexpr char kSecretLead[] = "f1LL3r";
constexpr char kSecretTrail[] = "p4dZ";
static_assert(sizeof(kSecretLead) - 1 == ApiFace::kStatSecretLead);
static_assert(sizeof(kSecretTrail) - 1 == ApiFace::kStatSecretTrail);

std::string Header(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

Json::Value StreamJson(const ApiStreamNode& n) {
  Json::Value s(Json::objectValue);
  s["tcpDomain"] = n.tcpDomain;
  s["tcpPort"] = n.tcpPort;
  s["udpDomain"] = n.udpDomain;
  s["udpPort"] = n.udpPort;
  s["webSocketDomain"] = n.webSocketDomain;
  s["webSocketPort"] = n.webSocketPort;
  return s;
}

std::vector<std::string> Texts(const Json::Value& arr) {
  std::vector<std::string> out;
  if (!arr.isArray()) return out;
  for (const auto& v : arr)
    if (v.isString()) out.push_back(v.asString());
  return out;
}

}  // namespace

ApiFace::ApiFace() {
  AddAccount({"user-1", "ak-user-1", "sk-user-1"});
  AddPhone("phone-1", "user-1");
  AddPhone("phone-2", "user-1");
  SetStatKeyPair("stat-ak", "stat-secret");
}

void ApiFace::Attach(HttpServer& server) {
  servers_.push_back(&server);
  struct Entry {
    const char* path;
    Route route;
    bool account;
    bool stat;
  };
  static const Entry kPosts[] = {
      {"/sdk/instance/phone-connect", &ApiFace::PhoneConnect, true, false},
      {"/sdk/instance/refresh-session", &ApiFace::RefreshSession, true, false},
      {"/sdk/instance/phone-group-control-connect", &ApiFace::GroupControlConnect, true, false},
      {"/sdk/instance/screenshot", &ApiFace::Screenshot, true, false},
      {"/sdk/analysis/ip", &ApiFace::Location, false, false},
      {"/stat/message/security-token", &ApiFace::SecurityToken, false, false},
      {"/stat/message/collect", &ApiFace::Collect, false, true},
      {"/stat/system/log-report-config", &ApiFace::LogReportConfig, false, true},
      {"/stat/system/play-qos-report-config", &ApiFace::PlayQosReportConfig, false, true},
      {"/stat/qos/report", &ApiFace::PlayQosReport, false, true},
  };
  for (const auto& e : kPosts) {
    server.Post(e.path, [this, &server, e](const httplib::Request& req, httplib::Response& res) {
      Serve(req, res, server, e.route, e.account, e.stat);
    });
  }
  server.Put(R"(/stat/log/upload/([A-Za-z0-9_-]+))", [this, &server](const httplib::Request& req, httplib::Response& res) {
    Serve(req, res, server, &ApiFace::LogUpload, false, false);
  });
}

void ApiFace::AddAccount(const ApiAccount& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  accounts_[account.accessKey] = account;
}

void ApiFace::AddPhone(const std::string& instanceNo, const std::string& userId) {
  std::lock_guard<std::mutex> lock(mutex_);
  phones_[instanceNo] = userId;
}

void ApiFace::SetStatKeyPair(const std::string& accessKey, const std::string& secretKey) {
  std::lock_guard<std::mutex> lock(mutex_);
  statAccessKey_ = accessKey;
  statSecretKey_ = secretKey;
}

void ApiFace::SetStreamNode(const ApiStreamNode& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  node_ = node;
}

void ApiFace::SetPhoneStreamNode(const std::string& instanceNo, const ApiStreamNode& node) {
  std::lock_guard<std::mutex> lock(mutex_);
  phoneNodes_[instanceNo] = node;
}

void ApiFace::SetIspLines(const std::vector<ApiIspLine>& lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  ispLines_ = lines;
}

void ApiFace::SetSessionTtlMs(int64_t ttlMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessionTtlMs_ = ttlMs;
}

std::vector<ApiSession> ApiFace::Sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ApiSession> out;
  for (const auto& [id, s] : sessions_) out.push_back(s);
  return out;
}

void ApiFace::SetBodyFault(const std::string& path, const ApiBodyFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  bodyFaults_[path] = fault;
}

void ApiFace::SetTransportFault(const std::string& path, const HttpFault& fault) {
  for (HttpServer* s : servers_) s->SetFault(path, fault);
}

void ApiFace::ClearFaults() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bodyFaults_.clear();
  }
  for (HttpServer* s : servers_) s->ClearFaults();
}

uint64_t ApiFace::Attempts(const std::string& path) const {
  uint64_t n = 0;
  for (const HttpServer* s : servers_) n += s->RequestCount(path);
  return n;
}

std::vector<ApiReceived> ApiFace::Received(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = received_.find(path);
  return it == received_.end() ? std::vector<ApiReceived>() : it->second;
}

bool ApiFace::CheckSignature(const httplib::Request& req, bool statPair, std::string* userId) const {
  const std::string key = Header(req, "Platform-Access-Key");
  const std::string time = Header(req, "Platform-Request-DateTime");
  const std::string sig = Header(req, "Platform-Request-Signature");
  if (time.empty() || sig.size() != 64 || time.find_first_not_of("0123456789") != std::string::npos) return false;
  int64_t ts = std::strtoll(time.c_str(), nullptr, 10);
  int64_t skew = api::NowMs() - ts;
  if (skew > kMaxSkewMs || skew < -kMaxSkewMs) return false;

  std::string secret;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (statPair) {
      if (key.empty() || key != statAccessKey_) return false;
      secret = statSecretKey_;
    } else {
      auto it = accounts_.find(key);
      if (it == accounts_.end()) return false;
      secret = it->second.secretKey;
      if (userId) *userId = it->second.userId;
    }
  }
  std::string expect = api::HmacSha256Hex(secret, time + "#" + api::Sha256Hex(req.body));
  return api::SameText(expect, sig);
}

void ApiFace::Serve(const httplib::Request& req, httplib::Response& res, HttpServer& server, Route route,
                    bool signedByAccount, bool signedByStat) {
  ApiReceived rec{req.method, req.path, {req.headers.begin(), req.headers.end()}, req.body, false};
  if (signedByAccount || signedByStat) rec.signatureOk = CheckSignature(req, signedByStat, nullptr);
  ApiBodyFault fault;
  bool hasFault = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_[req.path].push_back(rec);
    auto it = bodyFaults_.find(req.path);
    if (it != bodyFaults_.end()) {
      fault = it->second;
      hasFault = true;
    }
  }
  if ((signedByAccount || signedByStat) && !rec.signatureOk) {
    res.status = 401;
    res.set_content(api::Envelope(kCodeUnauthorized, "invalid signature"), "application/json");
    return;
  }
  if (hasFault && fault.emptyBody) {
    res.status = 200;
    res.set_content("", "application/json");
    return;
  }
  if (hasFault && fault.nonJson) {
    res.status = 200;
    res.set_content("<html><body>service unavailable</body></html>", "text/html");
    return;
  }
  if (hasFault && fault.code != 0) {
    res.status = 200;
    res.set_content(api::Envelope(fault.code, "simulated failure"), "application/json");
    return;
  }
  Answer a = (this->*route)(req, server, rec);
  if (hasFault && !fault.dropKeys.empty()) {
    Json::Value v;
    if (api::ParseJson(a.body, v)) {
      for (const auto& k : fault.dropKeys) api::RemovePath(v, k);
      a.body = api::WriteJson(v);
    }
  }
  res.status = a.status;
  res.set_content(a.body, "application/json");
}

// ---- routes ----

ApiFace::Answer ApiFace::PhoneConnect(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["instanceNo"].isString() ||
      !body["userId"].isString() || !body["clientTicket"].isString())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  std::string signer;
  CheckSignature(req, false, &signer);
  const std::string user = body["userId"].asString();
  if (user != signer) return {200, api::Envelope(kCodeUserMismatch, "user does not match the key")};
  // Ticket: Base64 of "<userId>,3,<sdkVersion>,<request time>".
  std::string ticket;
  const std::string time = Header(req, "Platform-Request-DateTime");
  if (!api::Base64Decode(body["clientTicket"].asString(), ticket) || ticket.rfind(user + ",3,", 0) != 0 ||
      ticket.size() < time.size() + 1 || ticket.compare(ticket.size() - time.size() - 1, std::string::npos, "," + time) != 0)
    return {200, api::Envelope(kCodeBadRequest, "bad client ticket")};

  const std::string instanceNo = body["instanceNo"].asString();
  std::lock_guard<std::mutex> lock(mutex_);
  auto ph = phones_.find(instanceNo);
  if (ph == phones_.end() || ph->second != user) return {200, api::Envelope(kCodeNoInstance, "instance not found")};
  ApiSession s{"sess-" + std::to_string(nextSession_++), instanceNo, user, api::NowMs() + sessionTtlMs_};
  sessions_[s.sessionId] = s;

  Json::Value d(Json::objectValue);
  d["sessionId"] = s.sessionId;
  d["instanceNo"] = instanceNo;
  d["userId"] = user;
  d["appPackage"] = "com.example.launcher";
  d["sessionSignExpireTime"] = std::to_string(s.expireMs);
  d["sessionExpireTime"] = std::to_string(s.expireMs);
  auto own = phoneNodes_.find(instanceNo);
  const ApiStreamNode& node = own != phoneNodes_.end() ? own->second : node_;
  d["streamInfo"] = StreamJson(node);
  d["subStreamInfoList"] = Json::Value(Json::arrayValue);
  for (const auto& line : ispLines_) {
    Json::Value sub = StreamJson(line.node ? *line.node : node);
    sub["ispCode"] = line.ispCode;
    sub["label"] = line.label;
    d["subStreamInfoList"].append(sub);
  }
  d["streamStrategyList"].append(1);
  d["streamStrategyList"].append(2);
  d["gCtrlNodeNo"] = node.idcServerNodeNo;
  d["preemption"] = true;
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::RefreshSession(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["sessionId"].isString())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  std::string signer;
  CheckSignature(req, false, &signer);
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(body["sessionId"].asString());
  int64_t now = api::NowMs();
  if (it == sessions_.end() || it->second.userId != signer || it->second.expireMs <= now)
    return {200, api::Envelope(kCodeNoSession, "session unknown or expired")};
  it->second.expireMs = now + sessionTtlMs_;
  Json::Value d(Json::objectValue);
  d["sessionId"] = it->second.sessionId;
  d["sessionSignExpireTime"] = std::to_string(it->second.expireMs);
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::GroupControlConnect(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["instanceNos"].isArray())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  std::string signer;
  CheckSignature(req, false, &signer);
  if (!body["userId"].isString() || body["userId"].asString() != signer)
    return {200, api::Envelope(kCodeUserMismatch, "user does not match the key")};
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value d(Json::objectValue);
  d["successList"] = Json::Value(Json::arrayValue);
  d["failList"] = Json::Value(Json::arrayValue);
  for (const auto& no : Texts(body["instanceNos"])) {
    auto ph = phones_.find(no);
    if (ph == phones_.end() || ph->second != signer) {
      Json::Value f(Json::objectValue);
      f["instanceNo"] = no;
      f["errorCode"] = kCodeNoInstance;
      f["errorMsg"] = "instance not found";
      d["failList"].append(f);
      continue;
    }
    ApiSession s{"sess-" + std::to_string(nextSession_++), no, signer, api::NowMs() + sessionTtlMs_};
    sessions_[s.sessionId] = s;
    Json::Value e(Json::objectValue);
    e["sessionId"] = s.sessionId;
    e["instanceNo"] = no;
    e["userId"] = signer;
    e["sessionSignExpireTime"] = std::to_string(s.expireMs);
    e["sessionExpireTime"] = std::to_string(s.expireMs);
    e["gCtrlNodeNo"] = node_.idcServerNodeNo;
    e["streamInfo"] = StreamJson(node_);
    d["successList"].append(e);
  }
  Json::Value n(Json::objectValue);
  n["idcServerNodeNo"] = node_.idcServerNodeNo;
  n["nodeIp"] = node_.tcpDomain;
  n["nodePort"] = node_.tcpPort;
  Json::Value sub(Json::objectValue);
  sub["ispCode"] = "DEFAULT";
  sub["label"] = "default";
  sub["nodeIp"] = node_.tcpDomain;
  sub["nodePort"] = node_.tcpPort;
  n["subServerNodeList"].append(sub);
  d["idcServerNodeList"].append(n);
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::Screenshot(const httplib::Request& req, HttpServer& server, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["instanceNos"].isArray())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  std::string signer;
  CheckSignature(req, false, &signer);
  const std::string ext = body["imgType"].asString() == "WEBP" ? ".webp" : ".jpg";
  Json::Value d(Json::arrayValue);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& no : Texts(body["instanceNos"])) {
    auto ph = phones_.find(no);
    if (ph == phones_.end() || ph->second != signer) continue;
    Json::Value e(Json::objectValue);
    e["instanceNo"] = no;
    e["picUrl"] = server.BaseUrl() + "/sdk/screenshot/" + no + ext;
    d.append(e);
  }
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::Location(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  Json::Value d(Json::objectValue);
  d["clientIp"] = req.remote_addr;
  d["country"] = "Loopback";
  d["province"] = "";
  d["city"] = "";
  d["district"] = "";
  d["operator"] = "DEFAULT";
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::SecurityToken(const httplib::Request&, HttpServer&, const ApiReceived&) {
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value d(Json::objectValue);
  d["accessKey"] = statAccessKey_;
  d["accessSecretKey"] = std::string(kSecretLead) + statSecretKey_ + kSecretTrail;
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::Collect(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["collectType"].isString())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  return {200, api::Envelope(0, "success")};
}

ApiFace::Answer ApiFace::LogReportConfig(const httplib::Request& req, HttpServer& server, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["instanceNo"].isString())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  std::string id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = "logcfg-" + std::to_string(nextSession_++);
  }
  Json::Value up(Json::objectValue);
  up["url"] = server.BaseUrl() + "/stat/log/upload/" + id;
  up["method"] = "PUT";
  Json::Value h1(Json::objectValue), h2(Json::objectValue);
  h1["key"] = "Content-Type";
  h1["value"] = "text/plain";
  h2["key"] = "X-Log-Token";
  h2["value"] = "token-" + id;
  up["headers"].append(h1);
  up["headers"].append(h2);
  Json::Value d(Json::objectValue);
  d["logReportConfigId"] = id;
  d["uploadConfig"] = up;
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::PlayQosReportConfig(const httplib::Request& req, HttpServer& server, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["instanceNos"].isArray())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  Json::Value d(Json::arrayValue);
  for (const auto& no : Texts(body["instanceNos"])) {
    Json::Value e(Json::objectValue);
    e["instanceNo"] = no;
    e["openReport"] = true;
    e["reportCycle"] = "30000";
    e["reportUrl"] = server.BaseUrl() + "/stat/qos/report";
    d.append(e);
  }
  return {200, api::Envelope(0, "success", d)};
}

ApiFace::Answer ApiFace::PlayQosReport(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  Json::Value body;
  if (!api::ParseJson(req.body, body) || !body.isObject() || !body["data"].isArray())
    return {400, api::Envelope(kCodeBadRequest, "bad request body")};
  return {200, api::Envelope(0, "success")};
}

ApiFace::Answer ApiFace::LogUpload(const httplib::Request& req, HttpServer&, const ApiReceived&) {
  const std::string id = req.matches.size() > 1 ? req.matches[1].str() : std::string();
  if (Header(req, "X-Log-Token") != "token-" + id) return {403, api::Envelope(kCodeUnauthorized, "bad upload token")};
  return {200, api::Envelope(0, "success")};
}

}  // namespace sim
