// The proxy routes of the client-API face (AppFace::Proxy()): the user's SOCKS5 proxies, each
// phone's binding to one of them, and the binding command that reaches the phones.
//
//   POST   /api/appUserProxyIp/getAppUserInstanceProxyIpRecordPage?pageNum=<n>&pageSize=<n>
//          body {"instanceCodes":[...]}: top-level "rows" of the bindings of those phones
//          ({"instanceCode","id" (decimal text),"proxyIp","serverPort","account","password"}) and
//          "total"; pages of at most 500 rows.
//   POST   /api/appUserProxyIp/getAppUserProxyIpPage?pageNum=<n>&pageSize=<n>
//          body {"instanceCodes":[...],"userId":<n>}: top-level "rows" of the proxies
//          ({"id" (decimal text),"serverName","ipAddress","serverPort","account","password",
//          "ipProxyCount" (the phones bound to that address and port)}) and "total"; pages of at
//          most 500. Refused unless "userId" is the id of the account the request acts for.
//   POST   /api/appUserProxyIp/batchAddOrUpdateAppUserProxyIp
//          body: an array of {"id"?, "userId", "serverName", "ipAddress", "serverPort", "account",
//          "password"}: an element with "id" replaces that proxy, one without is added with a new
//          id. Refused whole (nothing changes) when the body is no array, an element lacks a text
//          field, names an unknown id, or the proxies would exceed SetMaxProxies (default 500).
//   DELETE /api/appUserProxyIp/deleteAppUserProxyIpById?id=<n>: an unknown id is refused.
//   DELETE /api/appUserProxyIp/deleteAppUserProxyIpByIds, body: an array of ids (empty, no array
//          or an unknown id: refused, nothing deleted).
//   POST   /api/admin/app/op/userProxyIp
//          body {"appUserInstanceProxyIpRecordList":[{...,"instanceCode",...}],"ids":[instance id],
//          "bdScriptContent","intelligentScriptContent","hwScriptContent","operationType"}: every
//          body is recorded as received; refused when the record's phone is not listed, "ids" is
//          not that phone's instance id or "operationType" is neither 0 nor 1. Accepted: the phone
//          receives the three commands, and operation 0 binds it to the record's proxy values (a
//          new binding id), 1 removes its binding.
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

struct SimProxy {
  int32_t id = 0;
  int64_t userId = 0;
  std::string serverName, ipAddress, serverPort, account, password;
};

struct SimProxyBinding {
  int32_t id = 0;
  std::string proxyIp, serverPort, account, password;
};

class AppProxy {
 public:
  static constexpr int kMaxPage = 500;

  // The commands one phone received, in order (one entry per accepted binding request).
  struct PhoneCommands {
    std::string bd, intelligent, hw;
    int operationType = 0;
  };

  // Replaces the proxies (ids 0 take the next free one); bindings stay.
  void SetProxies(std::vector<SimProxy> proxies);
  std::vector<SimProxy> Proxies() const;
  void SetBinding(const std::string& instanceCode, SimProxyBinding binding);
  // The phone's binding; false when it has none.
  bool Binding(const std::string& instanceCode, SimProxyBinding* out) const;
  std::map<std::string, SimProxyBinding> Bindings() const;
  void SetMaxProxies(size_t n);

  // Every binding request body as received (accepted or not), in order of arrival.
  std::vector<Json::Value> BindRequests() const;
  std::vector<PhoneCommands> Commands(const std::string& instanceCode) const;
  // Requests of any proxy route that were refused.
  uint64_t Refused() const;
  // The highest number of binding requests under way at once.
  int PeakBinds() const;
  // The binding requests under way now (a slow one outlives the client that sent it).
  int BindsUnderWay() const;
  // Each binding request waits this long before it is answered (the proxy window's threads then
  // overlap visibly).
  void SetBindDelayMs(int ms);
  // The next n binding requests are recorded and answered {"code":500} without effect.
  void RefuseNextBinds(int n);
  // Clears proxies, bindings, records and switches.
  void Reset();

  // Serves the routes above; false for any other path. phones: the face's phone list; userId: the
  // id of the account the request acts for.
  bool Serve(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones,
             int64_t userId);

 private:
  bool ServeBind(const httplib::Request& req, httplib::Response& res, const std::vector<AppPhone>& phones);
  int CountBound(const SimProxy& p) const;  // mutex_ held

  mutable std::mutex mutex_;
  std::vector<SimProxy> proxies_;                          // guarded by mutex_
  std::map<std::string, SimProxyBinding> bindings_;        // guarded by mutex_
  std::map<std::string, std::vector<PhoneCommands>> commands_;  // guarded by mutex_
  std::vector<Json::Value> bindRequests_;                  // guarded by mutex_
  size_t maxProxies_ = 500;                                // guarded by mutex_
  int32_t nextId_ = 301;                                   // guarded by mutex_
  int32_t nextBindingId_ = 7001;                           // guarded by mutex_
  uint64_t refused_ = 0;                                   // guarded by mutex_
  int bindDelayMs_ = 0;                                    // guarded by mutex_
  int refuseBinds_ = 0;                                    // guarded by mutex_
  int binding_ = 0;                                        // guarded by mutex_
  int peakBinds_ = 0;                                      // guarded by mutex_
};

}  // namespace sim
