/*
 * Serves HTML pages for a simulated web front end over an HttpServer and records what clients
 * asked for. Attach routes paths under /web/ to Serve, which answers with a page stored by
 * SetPage, else with the built-in chat page, else with a 404; the legal pages have handlers of
 * their own. Once SetChatKey has given a key, the chat page also checks the request's signature,
 * shows the verdict and counts it. Handlers and accessors share this state under mutex_, which is
 * released before a response is filled in.
 */
#include "sim/web_face.h"

#include <openssl/sha.h>

#include <cstdio>

namespace sim {
namespace {

std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// verdict: 0 not checked, 1 valid, -1 invalid.
std::string ChatPage(const std::string& name, int verdict) {
  // Stays empty for verdict 0, so an unchecked page has no signature element at all.
  std::string line;
  if (verdict != 0)
    line = std::string("<p id=\"signature\" style=\"margin:16px;font-size:20px;color:") +
           (verdict > 0 ? "#1E9E3A\">签名有效" : "#E02020\">签名无效") + "</p>";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>在线客服</title></head>"
         "<body style=\"margin:0;background:#FFFFFF;font-family:sans-serif\">"
         "<div style=\"height:64px;background:#1677FF\"></div>"
         "<p id=\"hello\" style=\"margin:16px;font-size:20px;color:#222222\">您好，" +
         HtmlEscape(name) + "</p>" + line + "</body></html>";
}

// Two digits per byte give 40 characters. Upper case matters, because Serve compares the result
// with the request's signature character by character.
std::string Sha1UpperHex(const std::string& text) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  std::string out;
  char buf[3];
  for (unsigned char b : md) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

std::string LegalPage(const char* title) {
  return std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title +
         "</title></head><body><h1>" + title + "</h1></body></html>";
}

}  // namespace

void WebFace::Attach(HttpServer& server) {
  // The handlers capture this, so the WebFace must live for as long as the server can call them.
  server.Get(R"(/web/.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
  static const std::pair<const char*, const char*> kLegal[] = {{"/app/disclaimer.html", "免责声明"},
                                                               {"/app/user_agreement.html", "用户协议"},
                                                               {"/app/privacy_policy.html", "隐私政策"}};
  for (const auto& [path, title] : kLegal) {
    server.Get(path, [this, title = title](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The raw target keeps the query string; the bare path is recorded only when the target is
        // empty.
        received_.push_back(req.target.empty() ? req.path : req.target);
      }
      res.set_content(LegalPage(title), "text/html; charset=utf-8");
    });
  }
}

// An empty key turns checking off: the verdict stays 0 and neither counter moves.
void WebFace::SetChatKey(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  chatKey_ = key;
}

int WebFace::ValidChatSignatures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return validSignatures_;
}

int WebFace::InvalidChatSignatures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalidSignatures_;
}

// Replaces an earlier page for the same path. A page stored for /web/chat wins over the built-in
// one, and then no signature is checked.
void WebFace::SetPage(const std::string& path, const std::string& html, int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  pages_[path] = Page{html, status};
}

std::vector<std::string> WebFace::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

void WebFace::Serve(const httplib::Request& req, httplib::Response& res) {
  Page page;
  bool found = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(req.target.empty() ? req.path : req.target);
    auto it = pages_.find(req.path);
    if (it != pages_.end()) {
      // Copied, so the page can be sent after the lock is gone even if SetPage replaces it
      // meanwhile.
      page = it->second;
      found = true;
    }
  }
  if (!found && req.path == "/web/chat") {
    auto param = [&req](const char* key) { return req.has_param(key) ? req.get_param_value(key) : std::string(); };
    int verdict = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!chatKey_.empty()) {
        // The order of the fields is part of the signature. With nonce 1, timestamp 2, web_token 3
        // and key k the hashed text is nonce=1&timestamp=2&web_token=3&k; an absent parameter
        // counts as empty.
        std::string text = "nonce=" + param("nonce") + "&timestamp=" + param("timestamp") +
                           "&web_token=" + param("web_token") + "&" + chatKey_;
        verdict = Sha1UpperHex(text) == param("signature") ? 1 : -1;
        ++(verdict > 0 ? validSignatures_ : invalidSignatures_);
      }
    }
    page.html = ChatPage(req.has_param("c_name") ? param("c_name") : "访客", verdict);
    found = true;
  }
  if (!found) page = Page{"<!DOCTYPE html><html><head><title>404</title></head><body>not found</body></html>", 404};
  res.status = page.status;
  res.set_content(page.html, "text/html; charset=utf-8");
}

}  // namespace sim
