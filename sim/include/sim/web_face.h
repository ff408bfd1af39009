// Web pages of the stand-in service, for the client's browser control: GET under "/web/".
//
//   /web/chat    the customer-service chat page: title "在线客服", a blue band (#1677FF) 64 pixels
//                high across the top over a white page, and the line "您好，<c_name>" with the
//                query's c_name (HTML-escaped; "访客" without one)
//   /web/<path>  a page a test set with SetPage, else 404 with a small HTML page
//
// Pages are UTF-8 HTML. Every request is recorded with its raw target (path and query).
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/http_server.h"

namespace sim {

class WebFace {
 public:
  WebFace() = default;
  WebFace(const WebFace&) = delete;
  WebFace& operator=(const WebFace&) = delete;

  // Registers the routes on server (before its Start()). The face must outlive its serving.
  void Attach(HttpServer& server);

  // Serves `html` at `path` (starting "/web/"), with `status`.
  void SetPage(const std::string& path, const std::string& html, int status = 200);
  // Raw targets ("/web/chat?c_name=...") of the requests received, in order.
  std::vector<std::string> Received() const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);

  struct Page {
    std::string html;
    int status = 200;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;  // guarded by mutex_
  std::vector<std::string> received_;  // guarded by mutex_
};

}  // namespace sim
