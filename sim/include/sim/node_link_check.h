// Link-check information face of the statistics service: answers
// POST "/stat/message/get-link-check-info" with the instance's session and node, and the node's
// carrier links (WebSocket and UDP test endpoints), as configured by the test.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

struct LinkCheckIsp {
  std::string ispCode = "DEFAULT";
  std::string label;
  std::string udpDomain;
  int udpPort = 0;
  std::string webSocketDomain;
  int webSocketPort = 0;
};

struct LinkCheckNode {
  std::string idcServerNodeNo;
  std::vector<LinkCheckIsp> ispInfoList;
};

struct LinkCheckInstance {
  std::string instanceNo;
  std::string sessionId;
  std::string idcServerNodeNo;
};

struct LinkCheckAnswer {
  int httpStatus = 200;
  int code = 0;
  std::string msg = "success";
  std::vector<LinkCheckInstance> instanceInfoList;
  std::vector<LinkCheckNode> checkInfoList;
};

class LinkCheckFace {
 public:
  static constexpr const char* kPath = "/stat/message/get-link-check-info";

  // Registers the route on `server` (before its Start()). The face must outlive the server's
  // serving.
  explicit LinkCheckFace(HttpServer& server);

  void SetAnswer(LinkCheckAnswer answer);
  uint64_t RequestCount() const;
  // Bodies of the requests received, in order.
  std::vector<std::string> RequestBodies() const;

  // The JSON text of an answer: {"code":..,"msg":..,"data":{"instanceInfoList":[..],
  // "checkInfoList":[..]}}.
  static std::string ToJson(const LinkCheckAnswer& answer);

 private:
  mutable std::mutex mutex_;
  LinkCheckAnswer answer_;             // guarded by mutex_
  std::vector<std::string> bodies_;    // guarded by mutex_
};

}  // namespace sim
