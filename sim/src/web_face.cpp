#include "sim/web_face.h"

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

std::string ChatPage(const std::string& name) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>在线客服</title></head>"
         "<body style=\"margin:0;background:#FFFFFF;font-family:sans-serif\">"
         "<div style=\"height:64px;background:#1677FF\"></div>"
         "<p id=\"hello\" style=\"margin:16px;font-size:20px;color:#222222\">您好，" +
         HtmlEscape(name) + "</p></body></html>";
}

}  // namespace

void WebFace::Attach(HttpServer& server) {
  server.Get(R"(/web/.*)", [this](const httplib::Request& req, httplib::Response& res) { Serve(req, res); });
}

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
      page = it->second;
      found = true;
    }
  }
  if (!found && req.path == "/web/chat") {
    page.html = ChatPage(req.has_param("c_name") ? req.get_param_value("c_name") : "访客");
    found = true;
  }
  if (!found) page = Page{"<!DOCTYPE html><html><head><title>404</title></head><body>not found</body></html>", 404};
  res.status = page.status;
  res.set_content(page.html, "text/html; charset=utf-8");
}

}  // namespace sim
