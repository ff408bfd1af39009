/*
 * Answers the per-phone app routes and the file routes of the client API, and keeps what was asked
 * for later inspection. Serve hands the file paths to ServeFiles and handles the command paths
 * itself, returning false for a path that is not its own so the caller can go on. A phone's app
 * list comes either at once or through a task id that the client then polls. Commands and installs
 * are checked in full before anything is recorded, and an uninstall also changes the list later
 * replies give. One mutex guards all state, and both serving methods take it, so Serve must
 * delegate before it locks.
 */
#include "sim/app_batch.h"

#include <algorithm>

#include "api_util.h"
#include "sim/app_face.h"
#include "sim/storage_face.h"

namespace sim {

namespace {

// An empty text goes out as JSON null, not as "".
Json::Value TextOrNull(const std::string& s) { return s.empty() ? Json::Value() : Json::Value(s); }

bool Listed(const std::vector<AppPhone>& phones, const std::string& code) {
  for (const auto& p : phones)
    if (p.instanceCode == code) return true;
  return false;
}

}  // namespace

void AppBatch::SetApps(const std::string& instanceCode, std::vector<PodApp> apps) {
  std::lock_guard<std::mutex> lock(mutex_);
  apps_[instanceCode] = std::move(apps);
}

std::vector<PodApp> AppBatch::Apps(const std::string& instanceCode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = apps_.find(instanceCode);
  return it == apps_.end() ? std::vector<PodApp>{} : it->second;
}

// Chooses how getPodAppByInstanceCode answers: true gives the app list in the reply, false gives a
// task id to poll.
void AppBatch::SetDirectList(bool direct) {
  std::lock_guard<std::mutex> lock(mutex_);
  direct_ = direct;
}

// The number of "in progress" replies each task gives before its list. Zero or less gives the list
// on the first poll.
void AppBatch::SetPendingPolls(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  pendingPolls_ = n;
}

std::vector<AppBatch::CommandRequest> AppBatch::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<AppBatch::PhoneCommand> AppBatch::Commands(const std::string& instanceCode) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = commands_.find(instanceCode);
  return it == commands_.end() ? std::vector<PhoneCommand>{} : it->second;
}

uint64_t AppBatch::Refused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

// Reads apps_ without locking, so the caller must hold mutex_. A phone with no entry gives an
// empty array, not null.
Json::Value AppBatch::AppsJson(const std::string& code) const {
  Json::Value list(Json::arrayValue);
  auto it = apps_.find(code);
  if (it == apps_.end()) return list;
  for (const auto& a : it->second) {
    Json::Value v(Json::objectValue);
    v["appId"] = TextOrNull(a.appId);
    v["packageName"] = a.packageName;
    v["appName"] = a.appName;
    v["iconUrl"] = TextOrNull(a.iconUrl);
    list.append(v);
  }
  return list;
}

// Only the pointer is kept, so the storage face must outlive its use here. With null, MD5 lookups
// reply with empty addresses and no file address counts as stored.
void AppBatch::SetStorage(const StorageFace* storage, std::string bucket, std::string hwBucket, std::string host) {
  std::lock_guard<std::mutex> lock(mutex_);
  storage_ = storage;
  bucket_ = std::move(bucket);
  hwBucket_ = std::move(hwBucket);
  host_ = std::move(host);
}

std::vector<Json::Value> AppBatch::Installs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return installs_;
}

void AppBatch::AddHistory(Json::Value row) {
  std::lock_guard<std::mutex> lock(mutex_);
  history_.push_back(std::move(row));
}

std::vector<Json::Value> AppBatch::HistoryRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return historyRequests_;
}

bool AppBatch::ServeFiles(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones) {
  auto send = [&](const std::string& body) {
    res.set_content(body, "application/json");
    return true;
  };
  Json::Value body;
  // Being an object is part of parsed, so the branches below can read members once it holds.
  const bool parsed = api::ParseJson(req.body, body) && body.isObject();
  std::lock_guard<std::mutex> lock(mutex_);
  auto address = [this](const std::string& bucket, const std::string& key) {
    return key.empty() ? std::string() : "https://" + bucket + "." + host_ + "/" + key;
  };
  // An address of the storage face names a stored object.
  auto stored = [this](const std::string& url) {
    if (!storage_ || url.rfind("https://", 0) != 0) return false;
    const std::string rest = url.substr(8);
    const size_t dot = rest.find('.'), slash = rest.find('/');
    if (dot == std::string::npos || slash == std::string::npos || dot > slash) return false;
    return storage_->GetObject(rest.substr(0, dot), rest.substr(slash + 1), nullptr);
  };
  if (req.path == "/api/app/upload/getFileMd5") {
    const std::string md5 = parsed && body["fileMd5"].isString() ? body["fileMd5"].asString() : "";
    if (md5.size() != 32) return send(api::Envelope(500, "参数错误"));
    Json::Value data(Json::objectValue);
    data["fileMd5"] = md5;
    data["fileUrl"] = storage_ ? address(bucket_, storage_->FindByMd5(bucket_, md5)) : "";
    data["hwFileUrl"] = storage_ && !hwBucket_.empty() ? address(hwBucket_, storage_->FindByMd5(hwBucket_, md5)) : "";
    return send(api::Envelope(200, "", data));
  }
  if (req.path == "/api/app/instance/file/list") {
    if (!parsed) return send(api::Envelope(500, "参数错误"));
    historyRequests_.push_back(body);
    const Json::Value& codes = body["instanceCodes"];
    // A page size of 500 becomes 100 and 0 becomes 1; a missing one becomes 10. No page number is
    // read, so the reply holds the newest rows.
    const int size = body["pageSize"].isIntegral() ? std::clamp(body["pageSize"].asInt(), 1, 100) : 10;
    auto wanted = [&](const std::string& code) {
      // Without an array of codes every phone's rows match, while an empty array matches none.
      if (!codes.isArray()) return true;
      for (const auto& c : codes)
        if (c.isString() && c.asString() == code) return true;
      return false;
    };
    Json::Value rows(Json::arrayValue);
    int total = 0;
    // Walks backwards because new rows are appended at the end. total goes on counting after the
    // page is full: 12 matches with size 10 give 10 rows and a total of 12.
    for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
      if (!wanted((*it)["instanceCode"].asString())) continue;
      ++total;
      if (static_cast<int>(rows.size()) < size) rows.append(*it);
    }
    Json::Value data(Json::objectValue);
    data["rows"] = rows;
    data["total"] = total;
    return send(api::Envelope(200, "", data));
  }
  // "/api/app/instance/file"
  bool ok = parsed && body["instanceCodes"].isArray() && !body["instanceCodes"].empty();
  if (ok)
    for (const auto& c : body["instanceCodes"])
      if (!c.isString() || !Listed(phones, c.asString())) ok = false;
  // An address that is present must name a stored object, so an empty hwFileUrl beside a valid
  // fileUrl still refuses the request. Leaving one of the two out is accepted.
  for (const char* key : {"fileUrl", "hwFileUrl"})
    if (ok && body.isMember(key) && !(body[key].isString() && stored(body[key].asString()))) ok = false;
  if (ok && !body.isMember("fileUrl") && !body.isMember("hwFileUrl")) ok = false;
  if (!ok) {
    ++refused_;
    return send(api::Envelope(500, "文件地址无效"));
  }
  // The request is kept once, whereas the history gets one row per phone named.
  installs_.push_back(body);
  for (const auto& c : body["instanceCodes"]) {
    Json::Value row(Json::objectValue);
    // Both numbers follow from the history size before the row is added: the first row gets id 1
    // and task 7000, the next 2 and 7001. Rows put in by AddHistory count too.
    row["id"] = Json::Int64(history_.size() + 1);
    row["instanceCode"] = c.asString();
    // The phone's code serves as its name when it has none.
    std::string name = c.asString();
    for (const auto& p : phones)
      if (p.instanceCode == name && !p.instanceName.empty()) name = p.instanceName;
    row["instanceName"] = name;
    row["taskId"] = Json::Int64(7000 + history_.size());
    row["fileName"] = body["fileName"];
    row["status"] = 2;
    row["createTime"] = "2026-12-15 08:00:00";
    history_.push_back(row);
  }
  return send(api::Envelope(200, ""));
}

bool AppBatch::Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones) {
  static const std::string kPrefix = "/api/app/command/";
  const std::string& path = req.path;
  // Has to stay above the lock below, as ServeFiles locks the same mutex.
  if (path == "/api/app/upload/getFileMd5" || path == "/api/app/instance/file" || path == "/api/app/instance/file/list")
    return ServeFiles(req, res, phones);
  if (path.rfind(kPrefix, 0) != 0) return false;
  const std::string route = path.substr(kPrefix.size());
  auto send = [&](const std::string& body) {
    res.set_content(body, "application/json");
    return true;
  };
  std::lock_guard<std::mutex> lock(mutex_);

  if (route == "getPodAppByInstanceCode") {
    const std::string code = req.get_param_value("instanceCode");
    if (!Listed(phones, code)) return send(api::Envelope(500, "实例不存在"));
    if (direct_) return send(api::Envelope(200, "", AppsJson(code)));
    const int64_t id = nextTask_++;
    // Keeps the phone's code and the polls so far, not the list. AppsJson runs at poll time, so an
    // uninstall in between shows in the result.
    tasks_[id] = {code, 0};
    Json::Value data(Json::arrayValue), task(Json::objectValue);
    task["taskId"] = Json::Int64(id);
    data.append(task);
    return send(api::Envelope(200, "", data));
  }
  if (route == "getBdPodAppByTaskId") {
    int64_t id = 0;
    // stoll throws on text without a leading number and on overflow; such a request goes on with
    // id 0 instead of ending in an exception.
    try {
      id = std::stoll(req.get_param_value("taskId"));
    } catch (...) {
      id = 0;
    }
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return send(api::Envelope(500, "任务不存在"));
    // The count is compared before it is raised: with pendingPolls_ at 2, the first two polls get
    // 10002 and the third the list.
    if (it->second.second++ < pendingPolls_) return send(api::Envelope(10002, "处理中"));
    return send(api::Envelope(200, "", AppsJson(it->second.first)));
  }

  const std::map<std::string, std::string> commands = {{"startInstanceCodeApp", "start"},
                                                       {"stopInstanceCodeApp", "stop"},
                                                       {"uninstallInstanceCodeApp", "uninstall"}};
  auto command = commands.find(route);
  if (command == commands.end()) return false;
  Json::Value body;
  CommandRequest rec;
  rec.command = command->second;
  rec.atMs = api::NowMs();
  // appId may be null or left out and is then recorded as empty text.
  bool ok = api::ParseJson(req.body, body) && body.isObject() && body["instanceCodes"].isArray() &&
            body["packageName"].isString() && (body["appId"].isString() || body["appId"].isNull());
  if (ok) {
    rec.appId = body["appId"].isString() ? body["appId"].asString() : "";
    rec.packageName = body["packageName"].asString();
    for (const auto& c : body["instanceCodes"]) {
      if (!c.isString() || !Listed(phones, c.asString())) ok = false;
      else rec.codes.push_back(c.asString());
    }
  }
  // One unknown code refuses the whole command, even if others were already collected in rec.
  if (!ok || rec.codes.empty()) {
    ++refused_;
    return send(api::Envelope(500, "参数错误"));
  }
  if (rec.codes.size() > kMaxCodes) {
    ++refused_;
    return send(api::Envelope(500, "单次最多操作200台设备"));
  }
  // Must finish before rec is moved into requests_ below.
  for (const auto& code : rec.codes) {
    commands_[code].push_back({rec.command, rec.packageName});
    // Only an uninstall changes the phone's apps; start and stop are just recorded. erase returns
    // the next element, so the iterator is stepped only when nothing was removed.
    if (rec.command == "uninstall") {
      auto& apps = apps_[code];
      for (auto a = apps.begin(); a != apps.end();) a = a->packageName == rec.packageName ? apps.erase(a) : a + 1;
    }
  }
  requests_.push_back(std::move(rec));
  return send(api::Envelope(200, ""));
}

}  // namespace sim
