// Web pages of the stand-in service, for the client's browser control: GET under "/web/".
//
//   /web/chat    the customer-service chat page: title "在线客服", a blue band (#1677FF) 64 pixels
//                high across the top over a white page, and the line "您好，<c_name>" with the
//                query's c_name (HTML-escaped; "访客" without one)
//                and, when a chat key is set, the line "签名有效" (green) or "签名无效" (red): the
//                query's signature checked as the chat vendor checks it (upper-case hex SHA-1 of
//                "nonce=<n>&timestamp=<t>&web_token=<w>&" and the key)
//   /web/<path>  a page a test set with SetPage, else 404 with a small HTML page
//   /app/disclaimer.html, /app/user_agreement.html, /app/privacy_policy.html  the legal pages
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
  // The chat plug-in's signing key (empty: signatures are not checked).
  void SetChatKey(const std::string& key);
  // Chat pages served with a valid and with an invalid signature.
  int ValidChatSignatures() const;
  int InvalidChatSignatures() const;

 private:
  void Serve(const httplib::Request& req, httplib::Response& res);

  struct Page {
    std::string html;
    int status = 200;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;  // guarded by mutex_
  std::vector<std::string> received_;  // guarded by mutex_
  std::string chatKey_;                // guarded by mutex_
  int validSignatures_ = 0;            // guarded by mutex_
  int invalidSignatures_ = 0;          // guarded by mutex_
};

}  // namespace sim
