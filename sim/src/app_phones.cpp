// The phone routes of the client-API face: the phone list, the connection refresh
// ("serverToken") and the screenshot task with its "-info" poll.
#include <chrono>
#include <cstdio>
#include <thread>

#include "api_util.h"
#include "sim/app_face.h"

namespace sim {

namespace {

// A 2x2 opaque PNG: what every screenshot url shows.
const char kShotPng[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\x50\x68\x78\x00\x44\x0c\x10\x0a\x00\x27\x0e\x06\x01\x7e\x6f\x21\x96\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

// Both callers pass the same stream address and change just the key names, so control and screen
// share one endpoint. The result is an array with one record, and the port goes out as text.
Json::Value LineList(const AppPhone& p, const char* ipKey, const char* portKey) {
  Json::Value rec(Json::objectValue);
  rec[ipKey] = p.streamHost;
  rec[portKey] = std::to_string(p.streamPort);
  rec["ctLine"] = p.ctLine;
  rec["cuLine"] = p.cuLine;
  rec["cmccLine"] = p.cmccLine;
  Json::Value list(Json::arrayValue);
  list.append(rec);
  return list;
}

// Returns JSON as text, not as a nested value: PhoneJson and the serverToken reply store it in a
// string member, so the client has to parse it a second time.
std::string ConnectJson(const AppPhone& p) {
  Json::Value c(Json::objectValue);
  c["controlInfoList"] = LineList(p, "controlIp", "controlPort");
  c["screenInfoList"] = LineList(p, "screenIp", "screenPort");
  return api::WriteJson(c);
}

// Builds one row of the phone list. The kind decides how the client is told to connect: kind 2
// gets uuid, ak and sk, all other kinds get connectJson.
Json::Value PhoneJson(const AppPhone& p) {
  Json::Value v(Json::objectValue);
  v["id"] = Json::Int64(p.id);
  v["userId"] = Json::Int64(7);
  v["groupId"] = Json::Int64(p.groupId);
  v["instanceCode"] = p.instanceCode;
  v["instanceId"] = p.instanceId;
  v["instanceName"] = p.instanceName;
  v["sessionId"] = p.sessionId;
  // Kind 1 and any kind not named here fall through to "baidu".
  v["channelCode"] = p.kind == 2 ? "intelligent" : p.kind == 4 ? "huoshan" : p.kind == 8 ? "huawei" : "baidu";
  v["controlIp"] = p.streamHost;
  v["controlPort"] = std::to_string(p.streamPort);
  v["screenIp"] = p.streamHost;
  v["screenPort"] = std::to_string(p.streamPort);
  v["expireSeconds"] = Json::Int64(p.expireSeconds);
  v["skuId"] = Json::Int64(p.skuId);
  v["vipCode"] = p.vipCode;
  v["vipName"] = "标准型";
  v["alias"] = p.alias;
  v["deviceVersionCode"] = p.deviceVersionCode;
  v["deviceVersionName"] = p.deviceVersionName;
  v["idcCode"] = "idc-1";
  v["maintenanceStatus"] = p.maintenanceStatus;
  // An unset time is left out of the row instead of being sent as an empty text; replaceResult and
  // strSort below follow the same rule.
  if (!p.maintenanceStartTime.empty()) v["maintenanceStartTime"] = p.maintenanceStartTime;
  if (!p.maintenanceEndTime.empty()) v["maintenanceEndTime"] = p.maintenanceEndTime;
  v["overSoldDevice"] = p.overSoldDevice;
  v["isAuthorized"] = p.isAuthorized;
  v["replaceFlag"] = std::to_string(p.replaceFlag);
  if (!p.replaceResult.empty()) v["replaceResult"] = p.replaceResult;
  if (!p.strSort.empty()) v["strSort"] = p.strSort;
  // The three group-renew members travel together: without isGroupRenew the row has none of them.
  if (p.isGroupRenew) {
    v["isGroupRenew"] = true;
    v["isDisplay"] = p.isDisplay;
    v["groupRenewActivityTime"] = p.groupRenewActivityTime;
  }
  if (p.kind == 2) {
    v["uuid"] = p.uuid;
    v["ak"] = p.ak;
    v["sk"] = p.sk;
  } else {
    v["connectJson"] = ConnectJson(p);
  }
  return v;
}

// Milliseconds on the steady clock, which changes to the system time do not move. Just the
// difference of two readings means anything, which is how the screenshot delay uses it.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void AppFace::SetPhones(std::vector<AppPhone> phones) {
  std::lock_guard<std::mutex> lock(mutex_);
  phones_ = std::move(phones);
}

// Appends one phone numbered from trialSerial_, which is raised under the lock so that two calls
// cannot share a number. The first call gives id 70001, code TR00001 and instanceId 970001, apart
// from the 50000 and 900000 ranges that MakePhones counts from.
void AppFace::AddTrialPhone() {
  std::lock_guard<std::mutex> lock(mutex_);
  AppPhone p;
  const int n = static_cast<int>(++trialSerial_);
  p.id = 70000 + n;
  char code[16];
  std::snprintf(code, sizeof(code), "TR%05d", n);
  p.instanceCode = code;
  p.instanceId = std::to_string(970000 + n);
  p.instanceName = "体验云手机" + std::to_string(n);
  p.kind = 1;
  p.sessionId = "trial-" + std::to_string(n);
  p.expireSeconds = 86400;
  // The new phone borrows the stream address of the first phone in the list; with an empty list it
  // keeps the defaults of AppPhone.
  if (!phones_.empty()) {
    p.streamHost = phones_.front().streamHost;
    p.streamPort = phones_.front().streamPort;
  }
  phones_.push_back(std::move(p));
}

// Returns a copy, so the caller can read it without the lock but does not see later changes such
// as a replaced instanceId.
std::vector<AppPhone> AppFace::Phones() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phones_;
}

// Builds a list without touching the state or the lock; SetPhones has to install it. Odd numbers
// become kind 1 and even ones kind 2, so n = 3 gives AC00001 (1), AC00002 (2) and AC00003 (1).
// Zero or a negative n gives an empty list.
std::vector<AppPhone> AppFace::MakePhones(int n, const std::string& host, int port, const std::string& uuid,
                                          const std::string& ak, const std::string& sk) {
  std::vector<AppPhone> out;
  for (int i = 1; i <= n; ++i) {
    AppPhone p;
    p.id = 50000 + i;
    char code[16];
    std::snprintf(code, sizeof(code), "AC%05d", i);
    p.instanceCode = code;
    p.instanceId = std::to_string(900000 + i);
    p.instanceName = "云手机" + std::to_string(i);
    p.kind = i % 2 == 1 ? 1 : 2;
    p.sessionId = "session-" + std::to_string(i);
    p.streamHost = host;
    p.streamPort = port;
    if (p.kind == 2) {
      p.uuid = uuid;
      p.ak = ak;
      p.sk = sk;
    }
    out.push_back(std::move(p));
  }
  return out;
}

void AppFace::SetServerTokenSwitches(const AppServerTokenSwitches& switches) {
  std::lock_guard<std::mutex> lock(mutex_);
  tokenSwitches_ = switches;
}

void AppFace::SetScreenshotSwitches(const AppScreenshotSwitches& switches) {
  std::lock_guard<std::mutex> lock(mutex_);
  shotSwitches_ = switches;
}

// Returns true once a reply is set, errors included, and false with res untouched when the path is
// none of its routes.
bool AppFace::ServePhones(const httplib::Request& req, httplib::Response& res) {
  auto send = [&](const std::string& body) { res.set_content(body, "application/json"); };
  if (req.path == "/api/app/instance/list") {
    Json::Value data(Json::arrayValue);
    const std::string account = RequesterOf(req);
    std::vector<AppPhone> listed;
    {
      // The phones are copied out under the lock and turned into JSON after it is released, so a
      // long list does not hold up other requests.
      std::lock_guard<std::mutex> lock(mutex_);
      listed = PhonesOfLocked(account);
    }
    for (const auto& p : listed) data.append(PhoneJson(p));
    send(api::Envelope(200, "", std::move(data)));
    return true;
  }
  if (req.path == "/api/app/instance/serverToken") {
    Json::Value body;
    // A body that does not parse or is not an object gives an empty code, which ends in the "not
    // found" reply unless a phone has an empty code itself.
    const std::string code = api::ParseJson(req.body, body) && body.isObject() ? body["instanceCode"].asString() : "";
    AppServerTokenSwitches sw;
    AppPhone phone;
    bool found = false;
    {
      // Switches and phone are read in one locked step, so the reply matches a single state even
      // if a setter runs during the delay below.
      std::lock_guard<std::mutex> lock(mutex_);
      sw = tokenSwitches_;
      // The loop does not stop at the first hit: with duplicate codes every match is changed and
      // the last one is reported.
      for (auto& p : phones_) {
        if (p.instanceCode != code) continue;
        if (sw.isReplace) {
          // The replacement is written back to phones_, so later lists show it and every further
          // refresh moves it on: 900001, 900002, 900003. The id has to be decimal text, because
          // stoll throws on anything else.
          p.instanceId = std::to_string(std::stoll(p.instanceId) + 1);
          // Kind 2 also gets changed keys, "-new" being added once per refresh.
          if (p.kind == 2) p.ak += "-new", p.sk += "-new";
        }
        phone = p;
        found = true;
      }
    }
    // Sleeps without the lock, so other routes keep answering, and before the error checks, so
    // refusals are delayed as well.
    if (sw.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sw.delayMs));
    // A configured error wins over "not found". A replacement made in the loop above stays in
    // place even though the client is told of a failure.
    if (sw.errorCode != 0) {
      send(api::Envelope(sw.errorCode, "云手机连接信息获取失败"));
      return true;
    }
    if (!found) {
      send(api::Envelope(500, "云手机不存在"));
      return true;
    }
    Json::Value data(Json::objectValue);
    // otherId changes just the id in this reply, not the stored phone.
    data["id"] = Json::Int64(sw.otherId != 0 ? sw.otherId : phone.id);
    data["instanceId"] = phone.instanceId;
    data["instanceCode"] = phone.instanceCode;
    data["sessionId"] = phone.sessionId;
    data["controlIp"] = phone.streamHost;
    data["controlPort"] = std::to_string(phone.streamPort);
    data["isReplace"] = sw.isReplace;
    // Kind 1 receives the connection as JSON text. Other kinds receive ak and sk when a
    // replacement is switched on, and otherwise a null hsServerTokenVo, so the key is still
    // present.
    if (phone.kind == 1) {
      data["serverToken"] = ConnectJson(phone);
    } else if (sw.isReplace) {
      Json::Value keys(Json::objectValue);
      keys["ak"] = phone.ak;
      keys["sk"] = phone.sk;
      data["hsServerTokenVo"] = keys;
    } else {
      data["hsServerTokenVo"] = Json::Value();
    }
    send(api::Envelope(200, "", data));
    return true;
  }
  const bool first = req.path == "/api/admin/app/instance/hsOrBdScreenshot";
  const bool info = req.path == "/api/admin/app/instance/hsOrBdScreenshot-info";
  if (!first && !info) return false;
  Json::Value body;
  api::ParseJson(req.body, body);
  std::string code;
  std::string taskId;
  // Takes the first code of the list and ignores the rest. Without a usable list the code stays
  // empty, yet a task is still created.
  if (first && body.isObject() && body["instanceCodes"].isArray() && body["instanceCodes"].size() > 0)
    code = body["instanceCodes"][0].asString();
  if (info && body.isObject()) {
    code = body["instanceCode"].asString();
    taskId = body["taskId"].asString();
  }
  AppScreenshotSwitches sw;
  int64_t askedMs = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sw = shotSwitches_;
    // The first request stores its start time under a new task id, then both routes share the
    // lookup below. A poll thus fails on an id that was not handed out, while a first request
    // finds its own entry.
    if (first) {
      taskId = "task-" + std::to_string(++shotSerial_);
      shotTasks_[taskId] = SteadyMs();
    }
    auto it = shotTasks_.find(taskId);
    if (it == shotTasks_.end()) {
      send(api::Envelope(500, "任务不存在"));
      return true;
    }
    askedMs = it->second;
  }
  bool known = false;
  if (sw.url == AppScreenshotSwitches::Url::kAtOnce) known = true;
  // With kAfter the first reply has no url; a poll gets it once the time has passed. With afterMs
  // 3000, a poll after 2900 ms sees status 1 and an empty url, one after 3000 ms sees status 3.
  if (sw.url == AppScreenshotSwitches::Url::kAfter) known = info && SteadyMs() - askedMs >= sw.afterMs;
  // The picture lies on the server that was asked.
  bool tls = false;
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  // The ssl member of the request exists just in builds with OpenSSL support, hence the guard.
  tls = req.ssl != nullptr;
#endif
  const std::string origin = std::string(tls ? "https://" : "http://") + req.get_header_value("Host");
  Json::Value rec(Json::objectValue);
  rec["instanceCode"] = code;
  rec["taskId"] = taskId;
  rec["taskStatus"] = known ? 3 : 1;
  // The "missing-" prefix is the signal to ServeShot to answer 404, so the task looks finished
  // while its picture cannot be fetched.
  rec["url"] = known ? origin + "/sim/shot/" + (sw.missing ? std::string("missing-") : std::string()) + taskId + ".png" : "";
  Json::Value data(Json::arrayValue);
  data.append(rec);
  send(api::Envelope(200, "", data));
  return true;
}

// matches[1] is the first capture group of the pattern this handler is registered with. The task
// id is not looked up: a name without the prefix gets the same picture.
void AppFace::ServeShot(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.matches[1];
  if (name.rfind("missing-", 0) == 0) {
    res.status = 404;
    return;
  }
  // The size is passed explicitly because the data contains zero bytes, at which a plain C string
  // would end; the -1 drops the literal's own terminator.
  res.set_content(std::string(kShotPng, sizeof(kShotPng) - 1), "image/png");
}

}  // namespace sim
