// WebSocket face of the local stand-in service: a ws:// or wss:// server on an ephemeral
// loopback port, run by one Boost.Asio thread of its own.
//
// By default every message is echoed back as it came (text as text, binary as binary, one
// frame each). A test or a later face (stream node, link-test node) plugs its own handlers in;
// everything the server receives is recorded so tests can look at it afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct WsMessage {
  bool binary = true;
  std::string data;
};

// What a client asked for in its upgrade request.
struct WsRequestInfo {
  std::string target;       // request path and query, e.g. "/ws?x=1"
  std::string host;         // the Host header as sent
  std::string subprotocol;  // the Sec-WebSocket-Protocol header as sent (may be empty)
  std::string sni;          // TLS server name the client presented (wss only)
};

// A close as the server saw it: the code and reason of the client's close frame, or
// code 1006 (abnormal) when the connection ended without one.
struct WsCloseRecord {
  uint64_t connectionId = 0;
  int code = 0;
  std::string reason;
};

// One accepted client. Every method may be called from any thread; the work runs on the
// server's own thread in call order.
class WsConnection {
 public:
  virtual ~WsConnection() = default;
  virtual uint64_t Id() const = 0;
  virtual WsRequestInfo Request() const = 0;
  // One message in one frame.
  virtual void Send(WsMessage msg) = 0;
  // One message cut into frames of at most fragmentBytes bytes each (0 is taken as 1).
  virtual void SendFragmented(WsMessage msg, size_t fragmentBytes) = 0;
  virtual void Ping(std::string payload) = 0;
  // Starts the closing handshake with the given status code and reason.
  virtual void Close(int code, std::string reason) = 0;
  // Drops the TCP connection without a closing handshake.
  virtual void Drop() = 0;
};

using WsConnectionPtr = std::shared_ptr<WsConnection>;
using WsOpenHandler = std::function<void(const WsConnectionPtr&)>;
// Called on the server thread for each complete message; the default handler echoes it.
using WsMessageHandler = std::function<void(const WsConnectionPtr&, const WsMessage&)>;
using WsCloseHandler = std::function<void(const WsConnectionPtr&, const WsCloseRecord&)>;

struct WsServerOptions {
  std::string bindAddress = "127.0.0.1";  // loopback only: "127.0.0.1" or "::1"
  bool tls = false;
  std::string certChainPem;   // server certificate (and chain) for tls
  std::string privateKeyPem;  // its key
  // Accept TCP (and TLS), then never answer the upgrade request.
  bool stallHandshake = false;
  // Largest message the server reads; larger ones close the connection with 1009.
  uint64_t maxMessageBytes = 64ull << 20;
  // Keep a copy of every received message for Received(). Benchmarks turn it off: the copies
  // cost the server thread time and the process memory without bound.
  bool recordReceived = true;
};

class WsServer {
 public:
  explicit WsServer(WsServerOptions options = {});
  ~WsServer();  // Stop()
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Binds an ephemeral port on the bind address and starts the server thread.
  // False (with the reason in LastError()) when the address, certificate or key is refused.
  bool Start();
  // Closes every connection and joins the server thread; safe twice.
  void Stop();

  uint16_t Port() const;
  // "ws://127.0.0.1:<port><path>" (or wss, or [::1] for an IPv6 bind address).
  std::string Url(const std::string& path = "/ws") const;
  std::string LastError() const;

  // Handlers may be replaced at any time; each runs on the server thread.
  void SetOnOpen(WsOpenHandler handler);
  void SetOnMessage(WsMessageHandler handler);
  void SetOnClose(WsCloseHandler handler);

  // Recorded since Start (Received() only with recordReceived).
  std::vector<WsMessage> Received() const;
  std::vector<WsRequestInfo> Requests() const;
  std::vector<WsCloseRecord> Closes() const;
  size_t TcpAccepted() const;
  size_t PingsReceived() const;
  std::vector<WsConnectionPtr> OpenConnections() const;

  // Polls pred every 5 ms until it holds or the timeout passes; returns the last result.
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct Core;
  struct Io;

 private:
  std::shared_ptr<Core> core_;
  // Destroyed first: its pending handlers hold the sessions, which hold core_.
  // Connections must not be used once their server is destroyed.
  std::unique_ptr<Io> io_;
};

// Binary messages of the stream and link-test nodes: an 8-byte header (type, body length,
// both uint32 in network byte order) and the body.
std::string PackHeaderMessage(uint32_t type, const std::string& body);
// False when the data is shorter than 8 bytes or the length field differs from the body size.
bool ParseHeaderMessage(const std::string& data, uint32_t* type, std::string* body);

}  // namespace sim
