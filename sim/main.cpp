// The `sim` program: starts the faces of the local stand-in service on loopback and prints one
// line per face ("<name> <address>"), then runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "sim/api_face.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/phone_nodes.h"
#include "sim/stream_node.h"
#include "sim/test_ca.h"
#include "sim/udp_echo.h"
#include "sim/ws_server.h"

// Under AddressSanitizer: GLib's type system (the stream node's GStreamer media) keeps blocks for the
// life of the process; they are not leaks of the sim.
extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

namespace {

void Usage() {
  std::printf("usage: sim [--ipv6] [--phones N (0-1000)]\n  serves the stand-in faces on loopback until SIGINT/SIGTERM;\n"
              "  the client API lists N phones (default 4), each on a wss:// stream node of its own\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int phoneCount = 4;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--ipv6") == 0) {
      host = "::1";
    } else if (std::strcmp(argv[i], "--phones") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) >= 0 &&
               std::atoi(argv[i + 1]) <= 1000) {
      phoneCount = std::atoi(argv[++i]);
    } else {
      Usage();
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }

  // Block the stop signals before any face starts a thread, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto ca = sim::TestCa::Shared();
  if (!ca || ca->CaFile().empty()) {
    std::fprintf(stderr, "sim: cannot make the test CA\n");
    return 1;
  }
  std::printf("ca-file %s\n", ca->CaFile().c_str());

  sim::HttpServer http({.host = host});
  sim::HttpServer https({.host = host, .tls = true});
  // Service API ("/sdk/instance/", "/sdk/analysis/ip") and statistics ("/stat/") on both.
  sim::ApiFace api;
  api.Attach(http);
  api.Attach(https);
  sim::AppFace app;
  app.Attach(http);
  app.Attach(https);
  for (sim::HttpServer* server : {&http, &https}) {
    server->Get("/health", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("ok", "text/plain");
    });
  }
  sim::UdpEcho udp(host);
  if (!http.Start() || !https.Start() || !udp.Start()) {
    std::fprintf(stderr, "sim: cannot start the HTTP/HTTPS/UDP faces on %s\n", host.c_str());
    return 1;
  }
  std::printf("http %s\n", http.BaseUrl().c_str());
  std::printf("https %s\n", https.BaseUrl().c_str());
  std::printf("api %s/sdk/instance/ (account user-1, key ak-user-1/sk-user-1, phones phone-1 phone-2)\n",
              http.BaseUrl().c_str());
  std::printf("app %s/api/app/ (the desktop client's API: version check, storage credentials, sign-in; accounts "
              "13800000001 password pass1234, 13800000002 without password, 13800000003 frozen; SMS codes at "
              "/sim/sms/<mobile>)\n",
              https.BaseUrl().c_str());
  std::printf("stat %s/stat/ (security token, collect, report configs, qos report, log upload)\n",
              https.BaseUrl().c_str());
  std::printf("udp-echo %s:%d\n", host.find(':') != std::string::npos ? ("[" + host + "]").c_str()
                                                                        : host.c_str(),
              udp.Port());
  // WebSocket echo on ws:// and wss:// (the test CA's server certificate).
  sim::WsServer ws({.bindAddress = host});
  sim::WsServer wss({.bindAddress = host,
                     .tls = true,
                     .certChainPem = ca->Server().cert_pem,
                     .privateKeyPem = ca->Server().key_pem});
  if (!ws.Start() || !wss.Start()) {
    std::fprintf(stderr, "sim: cannot start the WebSocket faces on %s\n", host.c_str());
    return 1;
  }
  std::printf("ws-echo %s\n", ws.Url("/ws").c_str());
  std::printf("wss-echo %s\n", wss.Url("/ws").c_str());
  // The cloud phone's stream node on ws:// and wss:// (always on 127.0.0.1): media over the
  // WebSocket, or real WebRTC media from the given UDP media address.
  sim::StreamNode stream;
  sim::StreamNode streams(true);
  for (sim::StreamNode* node : {&stream, &streams}) {
    sim::StreamNodeBehavior behavior;
    behavior.rtc = sim::StreamNodeBehavior::Rtc::kReal;
    node->SetBehavior(behavior);
    if (!node->Start()) {
      std::fprintf(stderr, "sim: cannot start the stream node: %s\n", node->LastError().c_str());
      return 1;
    }
  }
  std::printf("stream %s (media udp %s:%d)\n", stream.Url().c_str(), stream.Domain().c_str(), stream.MediaPort());
  std::printf("stream-tls %s (media udp %s:%d)\n", streams.Url().c_str(), streams.Domain().c_str(),
              streams.MediaPort());
  // The account's phones: odd ones through the player library, even ones through the SDK (its
  // account user-1), each on a wss:// node of its own (its own pictures and input record).
  sim::ApiStreamNode sdkNode;
  sdkNode.webSocketPort = streams.WsPort();
  sdkNode.udpPort = streams.MediaPort();
  api.SetStreamNode(sdkNode);
  auto phones = sim::AppFace::MakePhones(phoneCount, streams.Domain(), streams.WsPort());
  sim::PhoneNodes phoneNodes(true);
  sim::StreamNodeBehavior phoneBehavior;
  phoneBehavior.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  if (!phoneNodes.Start(phones, phoneBehavior, &api)) {
    std::fprintf(stderr, "sim: %s\n", phoneNodes.LastError().c_str());
    return 1;
  }
  app.SetPhones(phones);
  // Every phone lists the same three apps (its app list answers through its task after one poll).
  app.Batch().SetPendingPolls(1);
  for (const auto& p : phones)
    app.Batch().SetApps(p.instanceCode, {{"", "com.fakeco.chatter", "畅聊", ""},
                                         {"12", "com.fakeco.clips", "短片秀", ""},
                                         {"13", "com.fakeco.market", "集市", ""}});
  for (const auto& p : phones) {
    std::printf("phone %s kind %d id %lld session %s node wss://%s:%d/ws\n", p.instanceCode.c_str(), p.kind,
                static_cast<long long>(p.id), p.sessionId.c_str(), p.streamHost.c_str(), p.streamPort);
  }
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  std::printf("sim: stopping on signal %d\n", sig);
  phoneNodes.Stop();
  streams.Stop();
  stream.Stop();
  wss.Stop();
  ws.Stop();
  udp.Stop();
  https.Stop();
  http.Stop();
  return 0;
}
