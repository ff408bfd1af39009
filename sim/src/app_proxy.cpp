/*
 * Simulates the proxy store of an account: paged lists, batch add or update, deletion, and binding
 * a proxy to a phone. Serve splits the requests; binds go to ServeBind, which checks them against
 * the phones passed in, logs the scripts and updates the bindings, while the other routes run
 * under one lock in Serve. Bindings refer to a proxy by address and port text, and the list
 * derives its usage count from them. Refused requests, bind bodies and the number of simultaneous
 * binds are recorded for the getters to read.
 */
#include "sim/app_proxy.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "api_util.h"
#include "sim/app_face.h"

namespace sim {

namespace {

const std::string kPrefix = "/api/appUserProxyIp/";
const char kBindPath[] = "/api/admin/app/op/userProxyIp";

// A list reply: rows and total at the top level, beside code and msg.
std::string RowsReply(const Json::Value& rows, size_t total) {
  Json::Value v(Json::objectValue);
  v["code"] = 200;
  v["msg"] = "";
  v["rows"] = rows;
  v["total"] = Json::UInt64(total);
  return api::WriteJson(v);
}

// pageNum from 1, pageSize 1..500 (the service's cap).
void PageOf(const httplib::Request& req, size_t& first, size_t& size) {
  // Text that is not a number reads as 0 and is lifted to 1 below. pageNum 3 with pageSize 20
  // gives first = 40 and size = 20; without parameters it is the first ten rows.
  long num = req.has_param("pageNum") ? strtol(req.get_param_value("pageNum").c_str(), nullptr, 10) : 1;
  long sz = req.has_param("pageSize") ? strtol(req.get_param_value("pageSize").c_str(), nullptr, 10) : 10;
  num = std::max(1L, num);
  sz = std::clamp(sz, 1L, static_cast<long>(AppProxy::kMaxPage));
  size = static_cast<size_t>(sz);
  first = static_cast<size_t>(num - 1) * size;
}

// Expects an object; both callers check that before asking.
bool TextField(const Json::Value& o, const char* key) { return o.isMember(key) && o[key].isString(); }

}  // namespace

// Replaces the list. Entries with id 0 are numbered from nextId_; other ids are kept and do not
// advance the counter, so the caller should keep them clear of the numbers it will hand out.
void AppProxy::SetProxies(std::vector<SimProxy> proxies) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& p : proxies)
    if (p.id == 0) p.id = nextId_++;
  proxies_ = std::move(proxies);
}

std::vector<SimProxy> AppProxy::Proxies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return proxies_;
}

// Replaces any binding the phone already has and does not check that the phone or the proxy
// exists. Id 0 asks for a fresh number.
void AppProxy::SetBinding(const std::string& instanceCode, SimProxyBinding binding) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (binding.id == 0) binding.id = nextBindingId_++;
  bindings_[instanceCode] = std::move(binding);
}

// out may be null to ask just whether a binding exists; it is not written when the result is
// false.
bool AppProxy::Binding(const std::string& instanceCode, SimProxyBinding* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = bindings_.find(instanceCode);
  if (it == bindings_.end()) return false;
  if (out) *out = it->second;
  return true;
}

std::map<std::string, SimProxyBinding> AppProxy::Bindings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindings_;
}

void AppProxy::SetMaxProxies(size_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxProxies_ = n;
}

// Holds every bind request received since the last Reset, refused ones included. A body that was
// not a JSON object is kept as its raw text.
std::vector<Json::Value> AppProxy::BindRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bindRequests_;
}

std::vector<AppProxy::PhoneCommands> AppProxy::Commands(const std::string& instanceCode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = commands_.find(instanceCode);
  return it == commands_.end() ? std::vector<PhoneCommands>{} : it->second;
}

uint64_t AppProxy::Refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

int AppProxy::PeakBinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peakBinds_;
}

// A bind counts from its arrival until its delay is over, so with a delay set this shows how many
// are waiting at the moment.
int AppProxy::BindsUnderWay() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return binding_;
}

void AppProxy::SetBindDelayMs(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  bindDelayMs_ = ms;
}

// Sets the number of refusals still to come; a second call replaces the rest of the first instead
// of adding to it.
void AppProxy::RefuseNextBinds(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuseBinds_ = n;
}

// binding_ is left alone because requests still sleeping in ServeBind will count it down later;
// zeroing it here would make it negative. The id counters also run on, so ids from before a reset
// are not handed out again.
void AppProxy::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  proxies_.clear();
  bindings_.clear();
  commands_.clear();
  bindRequests_.clear();
  maxProxies_ = 500;
  refused_ = 0;
  bindDelayMs_ = 0;
  refuseBinds_ = 0;
  peakBinds_ = 0;
}

// The caller must hold mutex_: taking it again here would deadlock, as std::mutex is not
// recursive. Two proxies with the same address and port report the same count.
int AppProxy::CountBound(const SimProxy& p) const {
  int n = 0;
  for (const auto& [code, b] : bindings_)
    if (b.proxyIp == p.ipAddress && b.serverPort == p.serverPort) ++n;
  return n;
}

// Works in two locked steps with the delay between them: the first records the request, the second
// decides it. Sleeping unlocked is what lets several binds overlap and peakBinds_ rise above 1.
bool AppProxy::ServeBind(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones) {
  Json::Value body;
  const bool parsed = api::ParseJson(req.body, body) && body.isObject();
  int delay = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any check, so that refused requests can be examined too.
    bindRequests_.push_back(parsed ? body : Json::Value(req.body));
    delay = bindDelayMs_;
    peakBinds_ = std::max(peakBinds_, ++binding_);
  }
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted down ahead of the checks, so each return path below leaves the counter right.
  --binding_;
  auto refuse = [&](const char* msg) {
    ++refused_;
    res.set_content(api::Envelope(500, msg), "application/json");
    return true;
  };
  // Forced refusals come before the body is judged, so a malformed request uses one up as well.
  if (refuseBinds_ > 0) {
    --refuseBinds_;
    return refuse("服务繁忙");
  }
  if (!parsed) return refuse("参数错误");
  const Json::Value& list = body["appUserInstanceProxyIpRecordList"];
  const Json::Value& ids = body["ids"];
  // One record and one id per request, the id as text. A batch of two phones is refused as a
  // whole.
  if (!list.isArray() || list.size() != 1 || !list[0].isObject() || !ids.isArray() || ids.size() != 1 ||
      !ids[0].isString())
    return refuse("参数错误");
  const Json::Value& record = list[0];
  const std::string code = record["instanceCode"].isString() ? record["instanceCode"].asString() : "";
  const AppPhone* phone = nullptr;
  for (const auto& p : phones)
    if (p.instanceCode == code) phone = &p;
  // The id has to match the phone that the code names, so a code paired with another phone's id is
  // refused.
  if (!phone || phone->instanceId != ids[0].asString()) return refuse("实例不存在");
  const Json::Value& op = body["operationType"];
  if (!op.isIntegral() || (op.asInt() != 0 && op.asInt() != 1)) return refuse("参数错误");
  // All three scripts must be present as text whatever the kind of the phone; an empty text is
  // accepted.
  for (const char* key : {"bdScriptContent", "intelligentScriptContent", "hwScriptContent"})
    if (!TextField(body, key)) return refuse("参数错误");
  PhoneCommands cmd{body["bdScriptContent"].asString(), body["intelligentScriptContent"].asString(),
                    body["hwScriptContent"].asString(), op.asInt()};
  // Logged after the last check, so Commands lists accepted requests in order of arrival.
  commands_[code].push_back(cmd);
  // Operation 0 binds and 1 unbinds. A new binding takes a new id and overwrites the old one;
  // unbinding a phone that has none still succeeds.
  if (op.asInt() == 0) {
    SimProxyBinding b;
    auto text = [&](const char* k) { return record[k].isString() ? record[k].asString() : std::string(); };
    b.id = nextBindingId_++;
    b.proxyIp = text("proxyIp");
    b.serverPort = text("serverPort");
    b.account = text("account");
    b.password = text("password");
    bindings_[code] = b;
  } else {
    bindings_.erase(code);
  }
  res.set_content(api::Envelope(200, ""), "application/json");
  return true;
}

bool AppProxy::Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones,
                     int64_t userId) {
  // Must come before the lock below, because ServeBind takes the same mutex itself and sleeps
  // between its two locked steps.
  if (req.path == kBindPath) return ServeBind(req, res, phones);
  if (req.path.rfind(kPrefix, 0) != 0) return false;
  const std::string route = req.path.substr(kPrefix.size());
  auto send = [&](const std::string& body) {
    res.set_content(body, "application/json");
    return true;
  };
  Json::Value body;
  const bool parsed = api::ParseJson(req.body, body);
  std::lock_guard<std::mutex> lock(mutex_);
  auto refuse = [&](const char* msg) {
    ++refused_;
    return send(api::Envelope(500, msg));
  };

  if (route == "getAppUserInstanceProxyIpRecordPage") {
    if (!parsed || !body.isObject() || !body["instanceCodes"].isArray()) return refuse("参数错误");
    size_t first = 0, size = 0;
    PageOf(req, first, size);
    Json::Value rows(Json::arrayValue);
    size_t total = 0;
    for (const auto& c : body["instanceCodes"]) {
      if (!c.isString()) continue;
      auto it = bindings_.find(c.asString());
      if (it == bindings_.end()) continue;
      // total counts every bound phone asked for, while rows takes just the page. With first = 2,
      // size = 2 and five bound phones, the third and fourth become rows and total is 5.
      if (total++ < first || rows.size() >= size) continue;
      Json::Value r(Json::objectValue);
      r["instanceCode"] = it->first;
      r["id"] = std::to_string(it->second.id);
      r["proxyIp"] = it->second.proxyIp;
      r["serverPort"] = it->second.serverPort;
      r["account"] = it->second.account;
      r["password"] = it->second.password;
      rows.append(r);
    }
    return send(RowsReply(rows, total));
  }
  if (route == "getAppUserProxyIpPage") {
    if (!parsed || !body.isObject()) return refuse("参数错误");
    const Json::Value& asked = body["userId"];
    // The userId in the body must be the one the caller passed in for this request.
    if (!asked.isInt64() || asked.asInt64() != userId) return refuse("用户信息不匹配");
    size_t first = 0, size = 0;
    PageOf(req, first, size);
    Json::Value rows(Json::arrayValue);
    // A page past the end gives no rows but still the full total.
    for (size_t i = first; i < proxies_.size() && rows.size() < size; ++i) {
      const SimProxy& p = proxies_[i];
      Json::Value r(Json::objectValue);
      r["id"] = std::to_string(p.id);
      r["serverName"] = p.serverName;
      r["ipAddress"] = p.ipAddress;
      r["serverPort"] = p.serverPort;
      r["account"] = p.account;
      r["password"] = p.password;
      r["ipProxyCount"] = CountBound(p);
      rows.append(r);
    }
    return send(RowsReply(rows, proxies_.size()));
  }
  if (route == "batchAddOrUpdateAppUserProxyIp") {
    if (!parsed || !body.isArray() || body.empty()) return refuse("参数错误");
    // The batch is applied to copies of the list and the counter, which replace the originals at
    // the end. A refusal at any entry therefore leaves nothing half done.
    std::vector<SimProxy> next = proxies_;
    int32_t nextId = nextId_;
    for (const auto& e : body) {
      if (!e.isObject()) return refuse("参数错误");
      for (const char* key : {"serverName", "ipAddress", "serverPort", "account", "password"})
        if (!TextField(e, key)) return refuse("参数错误");
      SimProxy p;
      p.userId = e["userId"].isIntegral() ? e["userId"].asInt64() : 0;
      p.serverName = e["serverName"].asString();
      p.ipAddress = e["ipAddress"].asString();
      p.serverPort = e["serverPort"].asString();
      p.account = e["account"].asString();
      p.password = e["password"].asString();
      // With an id the entry overwrites all fields of that proxy but keeps the id; without one it
      // is appended. The search runs over the copy, so an entry can also update one added earlier
      // in the batch.
      if (e.isMember("id")) {
        if (!e["id"].isIntegral()) return refuse("参数错误");
        auto it = std::find_if(next.begin(), next.end(), [&](const SimProxy& q) { return q.id == e["id"].asInt(); });
        if (it == next.end()) return refuse("代理不存在");
        p.id = it->id;
        *it = p;
      } else {
        p.id = nextId++;
        next.push_back(p);
      }
    }
    // The resulting size is checked, not the number of entries, so updates still pass when the
    // list is exactly full.
    if (next.size() > maxProxies_) return refuse("代理数量超过上限");
    proxies_ = std::move(next);
    nextId_ = nextId;
    return send(api::Envelope(200, ""));
  }
  // Checks all ids before erasing, so one unknown id leaves the list whole. An id given twice does
  // no harm. It relies on the lock already held by Serve.
  auto eraseIds = [&](const std::vector<int32_t>& ids) {
    for (int32_t id : ids)
      if (std::none_of(proxies_.begin(), proxies_.end(), [id](const SimProxy& p) { return p.id == id; }))
        return false;
    proxies_.erase(std::remove_if(proxies_.begin(), proxies_.end(),
                                  [&](const SimProxy& p) {
                                    return std::find(ids.begin(), ids.end(), p.id) != ids.end();
                                  }),
                   proxies_.end());
    return true;
  };
  if (route == "deleteAppUserProxyIpById") {
    if (req.method != "DELETE" || !req.has_param("id")) return refuse("参数错误");
    char* end = nullptr;
    const std::string text = req.get_param_value("id");
    const long id = strtol(text.c_str(), &end, 10);
    // *end refuses trailing characters such as "12x". The empty text needs its own test, because
    // strtol would read it as 0 with end on the terminator.
    if (text.empty() || *end != '\0' || !eraseIds({static_cast<int32_t>(id)})) return refuse("代理不存在");
    return send(api::Envelope(200, ""));
  }
  if (route == "deleteAppUserProxyIpByIds") {
    if (req.method != "DELETE" || !parsed || !body.isArray() || body.empty()) return refuse("参数错误");
    std::vector<int32_t> ids;
    for (const auto& v : body) {
      if (!v.isIntegral()) return refuse("参数错误");
      ids.push_back(v.asInt());
    }
    if (!eraseIds(ids)) return refuse("代理不存在");
    return send(api::Envelope(200, ""));
  }
  return false;
}

}  // namespace sim
