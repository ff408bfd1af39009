/*
 * Answers the HTTP link check with a canned reply: each POST to kPath has its body stored and gets
 * the answer last handed to SetAnswer, written out as JSON by hand. The request's content has no
 * effect on the reply. Handlers and callers meet at the stored bodies and the answer, both guarded
 * by mutex_, and readers get copies.
 */
#include "sim/node_link_check.h"

#include <cstdio>
#include <sstream>

namespace sim {
namespace {

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof(esc), "\\u%04x", c);
          out += esc;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

LinkCheckFace::LinkCheckFace(HttpServer& server) {
  // The handler keeps a bare this, so the face must outlive the server's use of the route.
  server.Post(kPath, [this](const httplib::Request& req, httplib::Response& res) {
    LinkCheckAnswer answer;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Stored before the reply is filled in, so a client that has its answer already finds its
      // request counted. The answer is copied here so that the JSON is built without the lock.
      bodies_.push_back(req.body);
      answer = answer_;
    }
    res.status = answer.httpStatus;
    res.set_content(ToJson(answer), "application/json");
  });
}

void LinkCheckFace::SetAnswer(LinkCheckAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = std::move(answer);
}

uint64_t LinkCheckFace::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodies_.size();
}

std::vector<std::string> LinkCheckFace::RequestBodies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodies_;
}

std::string LinkCheckFace::ToJson(const LinkCheckAnswer& a) {
  std::ostringstream o;
  o << "{\"code\":" << a.code << ",\"msg\":" << Quote(a.msg) << ",\"data\":{\"instanceInfoList\":[";
  for (size_t i = 0; i < a.instanceInfoList.size(); ++i) {
    const auto& in = a.instanceInfoList[i];
    o << (i ? "," : "") << "{\"instanceNo\":" << Quote(in.instanceNo)
      << ",\"sessionId\":" << Quote(in.sessionId)
      << ",\"idcServerNodeNo\":" << Quote(in.idcServerNodeNo) << "}";
  }
  o << "],\"checkInfoList\":[";
  for (size_t i = 0; i < a.checkInfoList.size(); ++i) {
    const auto& n = a.checkInfoList[i];
    o << (i ? "," : "") << "{\"idcServerNodeNo\":" << Quote(n.idcServerNodeNo)
      << ",\"ispInfoList\":[";
    for (size_t j = 0; j < n.ispInfoList.size(); ++j) {
      const auto& s = n.ispInfoList[j];
      o << (j ? "," : "") << "{\"ispCode\":" << Quote(s.ispCode) << ",\"label\":" << Quote(s.label)
        << ",\"udpDomain\":" << Quote(s.udpDomain) << ",\"udpPort\":" << s.udpPort
        << ",\"webSocketDomain\":" << Quote(s.webSocketDomain)
        << ",\"webSocketPort\":" << s.webSocketPort << "}";
    }
    o << "]}";
  }
  // Closes checkInfoList, then data, then the outer object. An empty list still appears, as [].
  o << "]}}";
  return o.str();
}

}  // namespace sim
