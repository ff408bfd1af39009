#include "url_util.h"

#include <gtest/gtest.h>

namespace http_client {
namespace {

struct SplitCase {
  const char* url;
  bool ok;
  const char* host;
  const char* port;
  bool v6;
};

TEST(HttpUrlUtil, SplitUrlGivesHostAndPortWithSchemeDefaults) {
  const SplitCase cases[] = {
      {"https://api.example.test/sdk/x", true, "api.example.test", "443", false},
      {"http://api.example.test/", true, "api.example.test", "80", false},
      {"http://api.example.test:8080/a?b=c", true, "api.example.test", "8080", false},
      {"wss://node.test/ws", true, "node.test", "443", false},
      {"ws://node.test/ws", true, "node.test", "80", false},
      {"ftp://files.test/x", true, "files.test", "21", false},
      {"https://[::1]:8443/x", true, "::1", "8443", true},
      {"http://[::1]/x", true, "::1", "80", true},
      {"http://127.0.0.1:1/", true, "127.0.0.1", "1", false},
      {"not a url", false, "", "", false},
      {"", false, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts parts;
    EXPECT_EQ(SplitUrl(c.url, parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.ipv6_literal, c.v6);
  }
  UrlParts parts;
  EXPECT_FALSE(SplitUrl(nullptr, parts));
}

TEST(HttpUrlUtil, DefaultPortsOfSchemes) {
  EXPECT_EQ(DefaultPortOfScheme("ssh"), "22");
  EXPECT_EQ(DefaultPortOfScheme("telnet"), "23");
  EXPECT_EQ(DefaultPortOfScheme("gopher"), "");
}

TEST(HttpUrlUtil, ResolveEntriesBracketIpv6AndNeedAnAddress) {
  EXPECT_EQ(MakeResolveEntry("api.test", "443", "10.1.2.3"), "api.test:443:10.1.2.3");
  EXPECT_EQ(MakeResolveEntry("api.test", "443", "::1"), "api.test:443:[::1]");
  EXPECT_EQ(MakeResolveEntry("api.test", "443", ""), "");
}

TEST(HttpUrlUtil, RedactedUrlsKeepNoQueryOrCredentials) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.test/a/b", "https://h.test/a/b"},
      {"https://h.test/up?Signature=abc&Expires=1", "https://h.test/up?..."},
      {"https://user:secret@h.test/x", "https://h.test/x"},
      {"https://user:secret@h.test/x?token=1#frag", "https://h.test/x?..."},
      {"https://h.test/x#frag", "https://h.test/x?..."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(RedactUrl(in), out) << in;
}

TEST(HttpUrlUtil, RedactedHeaderLinesKeepNamesAndSizesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"Platform-Request-Signature: 0123abcd\r\n", "Platform-Request-Signature: <8 bytes>"},
      {"Authorization: Bearer xyz\r\n", "Authorization: <10 bytes>"},
      {"HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK"},
      {"POST /sdk/x?sig=1 HTTP/1.1\r\n", "POST /sdk/x?... HTTP/1.1"},
      {"\r\n", ""},
      {"Empty:\r\n", "Empty: <0 bytes>"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(RedactHeaderLine(in, strlen(in)), out) << in;
  }
}

}  // namespace
}  // namespace http_client
