// Pure text helpers of the transfer handle: URL parts, resolve entries and log-safe texts.
#pragma once

#include <string>

namespace http_client {

struct UrlParts {
  std::string scheme;  // lower case, as libcurl's URL parser gives it
  std::string host;    // IPv6 literals without brackets
  std::string port;    // explicit port, else the scheme's default, else ""
  bool ipv6_literal = false;
};

// Splits url with libcurl's URL parser; false when it cannot be parsed or has no host.
bool SplitUrl(const char* url, UrlParts& out);

// Default port of a scheme ("http"/"ws" 80, "https"/"wss" 443, "ftp" 21, "ssh" 22,
// "telnet" 23), else "".
std::string DefaultPortOfScheme(const std::string& scheme);

// CURLOPT_RESOLVE entry "host:port:address"; an IPv6 address is put in brackets. "" when
// address is empty.
std::string MakeResolveEntry(const std::string& host, const std::string& port,
                             const std::string& address);

// The URL as it may appear in a log: user information dropped, query and fragment replaced by
// "?..." so that tokens and signatures carried there never reach a log file.
std::string RedactUrl(const std::string& url);

// One header line as it may appear in a log. Request and status lines are kept (with a redacted
// target); other lines become "Name: <n bytes>".
std::string RedactHeaderLine(const char* data, size_t size);

}  // namespace http_client
