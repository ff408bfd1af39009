#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "sim/http_server.h"
#include "sim/test_ca.h"
#include "sim/udp_echo.h"

// The server runs in Debian's prebuilt cpp-httplib, which ThreadSanitizer cannot see into.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libcpp-httplib.so\nrace:libcpp-httplib.so\n";
}

namespace {

void AddEchoRoute(sim::HttpServer& server) {
  server.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body, "text/plain");
  });
}

TEST(SimHttpServer, ServesRoutesAndCountsRequests) {
  sim::HttpServer server;
  AddEchoRoute(server);
  ASSERT_TRUE(server.Start());
  ASSERT_GT(server.Port(), 0);
  httplib::Client client("127.0.0.1", server.Port());
  auto res = client.Post("/echo", "hello", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "hello");
  res = client.Get("/missing");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(server.RequestCount(), 2u);
  EXPECT_EQ(server.RequestCount("/echo"), 1u);
  EXPECT_EQ(server.LastRequest().path, "/missing");
}

// Answers are compressed with a quick encoding only: brotli (cpp-httplib's at its slowest
// setting) and zstd are not offered, whatever the client accepts; the recorded head keeps what the
// client sent.
TEST(SimHttpServer, AnswersWithQuickEncodingsOnly) {
  sim::HttpServer server;
  const std::string body(64 * 1024, 'x');
  server.Get("/list", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"data\":\"" + body + "\"}", "application/json");
  });
  ASSERT_TRUE(server.Start());
  const struct {
    const char* accepts;
    const char* encoding;  // of the answer ("" none)
  } cases[] = {
      {"deflate, gzip, br, zstd", "gzip"},
      {"br;q=1.0, gzip;q=0.5", "gzip"},
      {"BR", ""},
      {"br, zstd", ""},
      {"gzip", "gzip"},
      {"identity", ""},
  };
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", server.Port());
    client.set_decompress(false);
    auto res = client.Get("/list", {{"Accept-Encoding", c.accepts}});
    ASSERT_TRUE(res) << c.accepts;
    EXPECT_EQ(res->status, 200) << c.accepts;
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.encoding) << c.accepts;
    if (*c.encoding == 0) {
      EXPECT_EQ(res->body.size(), body.size() + 11) << c.accepts;
    }
    const auto head = server.LastRequest().headers;
    auto it = std::find_if(head.begin(), head.end(), [](const auto& h) { return h.first == "Accept-Encoding"; });
    ASSERT_NE(it, head.end());
    EXPECT_EQ(it->second, c.accepts);
  }
}

TEST(SimHttpServer, FaultsReplaceTheRoute) {
  sim::HttpServer server;
  AddEchoRoute(server);
  ASSERT_TRUE(server.Start());
  httplib::Client client("127.0.0.1", server.Port());

  server.SetFault({.status = 503});
  auto res = client.Post("/echo", "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);

  server.ClearFaults();
  server.SetFault("/echo", {.drop = true});
  EXPECT_FALSE(client.Post("/echo", "x", "text/plain"));

  server.SetFault("/echo", {.delay_ms = 300});
  auto start = std::chrono::steady_clock::now();
  res = client.Post("/echo", "late", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(280));
}

// Connects to the server on 127.0.0.1, sends `request` whole and reads until the server closes
// the connection or 3 s pass; returns what came back.
std::string RawExchange(int port, const std::string& request, bool* closed_by_server) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  std::string answer;
  *closed_by_server = false;
  const auto whole = static_cast<ssize_t>(request.size());
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) == whole) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (poll(&pfd, 1, 100) != 1) continue;
      char buf[4096];
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) {
        *closed_by_server = n == 0;
        break;
      }
      answer.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  return answer;
}

// A status fault answers before the request body is read. The unread body must not spoil the next
// request on a kept-alive connection, nor be taken for a request of its own.
TEST(SimHttpServer, StatusFaultLeavesNoUnreadBodyBehind) {
  sim::HttpServer server;
  AddEchoRoute(server);
  server.Post("/other", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("fine", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  server.SetFault("/echo", {.status = 503});

  // A client that keeps its connection: the faulted POST, then more requests.
  httplib::Client client("127.0.0.1", server.Port());
  client.set_keep_alive(true);
  for (int round = 0; round < 2; ++round) {
    // Larger than the server's read buffer: most of it is still in the socket after the answer.
    auto res = client.Post("/echo", std::string(100000, 'b'), "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
    res = client.Post("/other", "x", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "fine");
  }
  EXPECT_EQ(server.RequestCount("/other"), 2u);

  // A body that reads like a request of its own is not served as one. The padding fills the
  // server's 4 KiB read buffer exactly, so the inner request is what it would read next.
  const std::string inner = "POST /other HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n";
  const std::string head = "POST /echo HTTP/1.1\r\nHost: a\r\nContent-Length: NNNN\r\n\r\n";
  const std::string padding(4096 - head.size(), 'p');
  std::string outer = head + padding + inner;
  outer.replace(outer.find("NNNN"), 4, std::to_string(padding.size() + inner.size()));
  bool closed = false;
  std::string answer = RawExchange(server.Port(), outer, &closed);
  EXPECT_EQ(answer.rfind("HTTP/1.1 503", 0), 0u) << answer;
  EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;  // one answer only
  EXPECT_TRUE(closed);
  EXPECT_EQ(server.RequestCount("/other"), 2u);
}

// A reply delay runs the route at once and holds its answer back: a client that gives up first
// leaves the request carried out. Faults cleared meanwhile do not shorten an answer under way, and
// the next request is answered at once.
TEST(SimHttpServer, AReplyDelayRunsTheRouteBeforeTheAnswerWaits) {
  sim::HttpServer server;
  std::atomic<int> ran{0};
  server.Post("/work", [&ran](const httplib::Request&, httplib::Response& res) {
    ++ran;
    res.set_content("done", "text/plain");
  });
  ASSERT_TRUE(server.Start());
  server.SetFault("/work", {.reply_delay_ms = 1500});
  httplib::Client impatient("127.0.0.1", server.Port());
  impatient.set_read_timeout(0, 300000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(impatient.Post("/work", "x", "text/plain"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  EXPECT_EQ(ran.load(), 1) << "the route waited for the delay";

  httplib::Client patient("127.0.0.1", server.Port());
  std::thread caller([&] {
    auto res = patient.Post("/work", "x", "text/plain");
    EXPECT_TRUE(res && res->body == "done");
  });
  while (ran.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  start = std::chrono::steady_clock::now();
  server.ClearFaults();
  caller.join();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000)) << "the answer's wait was cut";
  start = std::chrono::steady_clock::now();
  auto res = patient.Post("/work", "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(SimHttpServer, StopCutsDelayedAnswersShort) {
  sim::HttpServer server;
  AddEchoRoute(server);
  server.SetFault({.delay_ms = 60000});
  ASSERT_TRUE(server.Start());
  std::thread caller([&] {
    httplib::Client client("127.0.0.1", server.Port());
    client.Post("/echo", "x", "text/plain");
  });
  while (server.RequestCount() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto start = std::chrono::steady_clock::now();
  server.Stop();
  caller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(SimHttpServer, HttpsIsTrustedThroughTheTestCa) {
  sim::HttpServer server({.tls = true});
  AddEchoRoute(server);
  ASSERT_TRUE(server.Start());
  httplib::SSLClient trusting("localhost", server.Port());
  trusting.set_ca_cert_path(sim::TestCa::Shared()->CaFile().c_str());
  trusting.enable_server_certificate_verification(true);
  auto res = trusting.Post("/echo", "secure", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "secure");

  httplib::SSLClient stranger("localhost", server.Port());
  stranger.set_ca_cert_path(sim::TestCa::Create()->CaFile().c_str());
  stranger.enable_server_certificate_verification(true);
  EXPECT_FALSE(stranger.Post("/echo", "secure", "text/plain"));
}

TEST(SimHttpServer, ServesIpv6Loopback) {
  sim::HttpServer server({.host = "::1"});
  AddEchoRoute(server);
  if (!server.Start()) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(server.BaseUrl().rfind("http://[::1]:", 0), 0u);
  httplib::Client client("::1", server.Port());
  auto res = client.Post("/echo", "six", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, "six");
}

// Sends one datagram to the peer and waits up to 2 s for one answer.
std::string RoundTrip(int port, const std::string& data) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  pollfd pfd{fd, POLLIN, 0};
  std::string answer = "<none>";
  if (poll(&pfd, 1, 2000) == 1) {
    char buf[2048];
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n >= 0) answer.assign(buf, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

TEST(SimUdpEcho, EchoesRespondsAndStaysSilentOnRequest) {
  sim::UdpEcho echo;
  ASSERT_TRUE(echo.Start());
  EXPECT_EQ(RoundTrip(echo.Port(), "ping"), "ping");
  EXPECT_EQ(echo.LastSender(), "127.0.0.1");

  echo.SetResponder([](const std::string& data, const std::string&) {
    return std::vector<std::string>{"re:" + data};
  });
  EXPECT_EQ(RoundTrip(echo.Port(), "x"), "re:x");

  echo.SetSilent(true);
  EXPECT_EQ(RoundTrip(echo.Port(), "y"), "<none>");
  EXPECT_EQ(echo.ReceivedCount(), 3u);
  echo.Stop();
  echo.Stop();
}

}  // namespace
