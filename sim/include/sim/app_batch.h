// The batch app-command routes of the client-API face (AppFace::Batch()): each phone's installed
// apps, the app-list task, and the start, stop and uninstall commands.
//
//   GET  /api/app/command/getPodAppByInstanceCode?instanceCode=<code>
//        task mode (the default): data [{"taskId": <n>}]; direct mode: data = the phone's apps.
//        A code the phone list does not hold: {"code":500,"msg":"实例不存在"}.
//   GET  /api/app/command/getBdPodAppByTaskId?taskId=<n>
//        {"code":10002,"msg":"处理中"} for the first SetPendingPolls(n) asks of each task, then
//        data = the phone's apps; an unknown task: {"code":500,...}.
//   POST /api/app/command/startInstanceCodeApp, .../stopInstanceCodeApp, .../uninstallInstanceCodeApp
//        body {"appId","instanceCodes":[...],"packageName"}: more than 200 codes, a code the phone
//        list does not hold, or a body that is not that object is refused ({"code":500,...}) and
//        changes nothing; otherwise each phone records the command, and an uninstall removes the
//        package from the phone's apps.
//
//   POST /api/app/upload/getFileMd5 (the client's GET with a body)
//        body {"fileMd5"}: data {"fileMd5", "fileUrl", "hwFileUrl"}, each address naming an object of
//        that MD5 in the storage face's main or second bucket, or empty.
//   POST /api/app/instance/file
//        the install request: refused when "instanceCodes" is not a non-empty array of listed
//        phones, or when a "fileUrl"/"hwFileUrl" names no stored object; each accepted body is kept
//        and adds one history row per phone (status 2).
//   POST /api/app/instance/file/list
//        body {"instanceCodes":[...] or null,"pageNum","pageSize"}: data {"rows": the history rows of
//        those phones (null: every phone), newest first, at most pageSize (100 at most), "total"}.
//
// Service errors, HTTP 500, slow answers and dropped connections of one path come from
// AppFace::SetBodyFault and HttpServer::SetFault.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

struct AppPhone;
class StorageFace;

struct PodApp {
  std::string appId;  // empty: sent as null
  std::string packageName;
  std::string appName;
  std::string iconUrl;  // empty: sent as null
};

class AppBatch {
 public:
  static constexpr size_t kMaxCodes = 200;

  // One accepted command request, in the order they arrived.
  struct CommandRequest {
    std::string command;  // "start", "stop" or "uninstall"
    std::string appId, packageName;
    std::vector<std::string> codes;
    int64_t atMs = 0;  // steady clock of the face
  };
  // One command as a phone received it.
  struct PhoneCommand {
    std::string command, packageName;
  };

  void SetApps(const std::string& instanceCode, std::vector<PodApp> apps);
  std::vector<PodApp> Apps(const std::string& instanceCode) const;
  // true: the list request answers with the apps at once.
  void SetDirectList(bool direct);
  // How many task-result asks of each task answer 10002 before the apps.
  void SetPendingPolls(int n);
  std::vector<CommandRequest> Requests() const;
  std::vector<PhoneCommand> Commands(const std::string& instanceCode) const;
  // Command requests refused (too many or foreign codes, bad bodies).
  uint64_t Refused() const;

  // Where stored files are looked up: the storage face, its main and second bucket, and the
  // endpoint host ("localhost:<port>") of the addresses.
  void SetStorage(const StorageFace* storage, std::string bucket, std::string hwBucket, std::string host);
  // Install requests accepted, as their JSON bodies, in order.
  std::vector<Json::Value> Installs() const;
  // A history row of its own ("id", "instanceCode", "instanceName", "fileName", "status", ...).
  void AddHistory(Json::Value row);
  std::vector<Json::Value> HistoryRequests() const;

  // Serves the routes above; false for any other path. phones: the face's phone list.
  bool Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones);

 private:
  Json::Value AppsJson(const std::string& code) const;  // mutex_ held
  bool ServeFiles(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones);

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<PodApp>> apps_;                 // guarded by mutex_
  bool direct_ = false;                                             // guarded by mutex_
  int pendingPolls_ = 0;                                            // guarded by mutex_
  std::map<int64_t, std::pair<std::string, int>> tasks_;            // id -> (code, asks); guarded by mutex_
  int64_t nextTask_ = 9001;                                         // guarded by mutex_
  std::vector<CommandRequest> requests_;                            // guarded by mutex_
  std::map<std::string, std::vector<PhoneCommand>> commands_;       // guarded by mutex_
  uint64_t refused_ = 0;                                            // guarded by mutex_
  const StorageFace* storage_ = nullptr;                            // guarded by mutex_
  std::string bucket_, hwBucket_, host_;                            // guarded by mutex_
  std::vector<Json::Value> installs_;                               // guarded by mutex_
  std::vector<Json::Value> history_;                                // oldest first; guarded by mutex_
  std::vector<Json::Value> historyRequests_;                        // guarded by mutex_
};

}  // namespace sim
