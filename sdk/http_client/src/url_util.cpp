/*
 * Splits URLs with libcurl's parser, builds resolve entries, and produces texts with the sensitive
 * parts cut out. SplitUrl reads each part through GetPart and falls back on DefaultPortOfScheme;
 * RedactHeaderLine passes a request line's target through RedactUrl. The functions share no state
 * and hold libcurl objects only during a call, so they can be called in any order.
 */
#include "url_util.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace http_client {
namespace {

// Memory from libcurl must go back through its own functions, so unique_ptr gets these deleters
// instead of delete.
struct UrlFree { void operator()(CURLU* u) const { curl_url_cleanup(u); } };
struct TextFree { void operator()(char* p) const { curl_free(p); } };

std::string GetPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  // libcurl reports a part the URL lacks as an error, so absent and failed both come back as "".
  if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return {};
  std::unique_ptr<char, TextFree> hold(value);
  return value;
}

}  // namespace

bool SplitUrl(const char* url, UrlParts& out) {
  // Cleared first, so a false return leaves no parts of an earlier URL behind.
  out = UrlParts{};
  if (url == nullptr) return false;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  // The flag lets the parser accept schemes that this libcurl build cannot transfer.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return false;
  out.host = GetPart(u.get(), CURLUPART_HOST);
  if (out.host.empty()) return false;
  if (out.host.size() > 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
    out.ipv6_literal = true;
  }
  out.scheme = GetPart(u.get(), CURLUPART_SCHEME);
  out.port = GetPart(u.get(), CURLUPART_PORT);
  if (out.port.empty()) out.port = DefaultPortOfScheme(out.scheme);
  return true;
}

std::string DefaultPortOfScheme(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  if (scheme == "ssh") return "22";
  if (scheme == "telnet") return "23";
  return {};
}

std::string MakeResolveEntry(const std::string& host, const std::string& port,
                             const std::string& address) {
  if (address.empty()) return {};
  bool v6 = address.find(':') != std::string::npos;
  // The brackets keep the address's colons apart from the separators: h, 443 and ::1 give
  // "h:443:[::1]".
  return host + ":" + port + ":" + (v6 ? "[" + address + "]" : address);
}

std::string RedactUrl(const std::string& url) {
  std::string out = url;
  size_t cut = out.find_first_of("?#");
  if (cut != std::string::npos) out = out.substr(0, cut) + "?...";
  // user information: between "//" and the first "@" of the authority
  size_t auth = out.find("//");
  if (auth != std::string::npos) {
    size_t start = auth + 2;
    size_t end = out.find_first_of("/?", start);
    // The last "@" counts, so a password containing "@" goes whole: "//u:p@q@h/a" becomes "//h/a".
    size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
    if (at != std::string::npos && at >= start) out.erase(start, at + 1 - start);
  }
  return out;
}

std::string RedactHeaderLine(const char* data, size_t size) {
  std::string line(data, size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) return line;
  // Status line of a reply.
  if (line.rfind("HTTP/", 0) == 0) return line;
  // Request line "METHOD target HTTP/x": keep the method and version, redact the target.
  size_t sp1 = line.find(' ');
  size_t colon = line.find(':');
  if (sp1 != std::string::npos && (colon == std::string::npos || sp1 < colon)) {
    size_t sp2 = line.find(' ', sp1 + 1);
    std::string target = line.substr(sp1 + 1, sp2 == std::string::npos ? std::string::npos
                                                                        : sp2 - sp1 - 1);
    std::string rest = sp2 == std::string::npos ? std::string() : line.substr(sp2);
    return line.substr(0, sp1) + " " + RedactUrl(target) + rest;
  }
  if (colon == std::string::npos) {
    // Built by appending: GCC 12 warns (-Wrestrict, wrongly) about "<" + std::string&& here.
    std::string out = "<";
    out += std::to_string(line.size());
    out += " bytes>";
    return out;
  }
  size_t value = line.find_first_not_of(' ', colon + 1);
  // "Host: abc" gives "Host: <3 bytes>"; a blank value counts as 0.
  size_t value_len = value == std::string::npos ? 0 : line.size() - value;
  return line.substr(0, colon) + ": <" + std::to_string(value_len) + " bytes>";
}

}  // namespace http_client
