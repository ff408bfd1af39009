// The WebSocket face's server object: listening, accepting and the records. The sessions are in
// ws_session*.h / ws_session_*.cpp.
#include "sim/ws_server.h"

#include <arpa/inet.h>

#include <boost/asio/post.hpp>
#include <cstring>

#include "ws_server_core.h"

namespace sim {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using error_code = boost::system::error_code;

namespace {

// Keeps one accept pending: each accepted socket is handed to a session, then the function arms
// itself again. The handler holds the Core, so it stays valid while the accept is pending.
void DoAccept(const std::shared_ptr<WsServer::Core>& core) {
  core->acceptor->async_accept([core](error_code ec, tcp::socket socket) {
    if (ec) return;  // acceptor closed
    // Small frames go out at once (no Nagle delay against the peer's delayed acks).
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      ++core->tcpAccepted;
    }
    if (core->options.tls) {
      StartTlsSession(core, std::move(socket));
    } else {
      StartPlainSession(core, std::move(socket));
    }
    DoAccept(core);
  });
}

}  // namespace

// Kept out of Core on purpose of ownership: pending handlers own sessions and sessions own the
// Core, so a context inside Core would be kept alive by its own handlers.
struct WsServer::Io {
  net::io_context ioc;
};

WsServer::WsServer(WsServerOptions options)
    : core_(std::make_shared<Core>(std::move(options))), io_(std::make_unique<Io>()) {
  core_->ioc = &io_->ioc;
}

WsServer::~WsServer() { Stop(); }

// Works once per object. The started flag is never cleared, so a second call returns false, even
// after a failed Start or a Stop.
bool WsServer::Start() {
  if (core_->started.exchange(true)) return false;
  auto fail = [this](const std::string& why) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->lastError = why;
    return false;
  };
  error_code ec;
  auto addr = net::ip::make_address(core_->options.bindAddress, ec);
  if (ec) return fail("bad bind address");
  if (!addr.is_loopback()) return fail("bind address must be a loopback address");
  if (core_->options.tls) {
    core_->tlsContext = std::make_unique<ssl::context>(ssl::context::tls_server);
    core_->tlsContext->use_certificate_chain(net::buffer(core_->options.certChainPem), ec);
    if (ec) return fail("certificate refused: " + ec.message());
    core_->tlsContext->use_private_key(net::buffer(core_->options.privateKeyPem),
                                       ssl::context::pem, ec);
    if (ec) return fail("private key refused: " + ec.message());
  }
  core_->acceptor = std::make_unique<tcp::acceptor>(*core_->ioc);
  // Port 0 lets the system pick a free port; the number is read back below once the socket is
  // bound.
  tcp::endpoint ep(addr, 0);
  core_->acceptor->open(ep.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is reported.
  if (!ec) core_->acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) core_->acceptor->bind(ep, ec);
  if (!ec) core_->acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen failed: " + ec.message());
  core_->port = core_->acceptor->local_endpoint().port();
  // The accept must be pending before the thread starts, since run() returns at once when the
  // context has no work.
  DoAccept(core_);
  core_->thread = std::thread([core = core_] { core->ioc->run(); });
  return true;
}

// The thread is joinable only after a successful Start and before the first Stop, so other calls
// do nothing. Call it from outside the server thread, because it joins that thread.
void WsServer::Stop() {
  if (!core_->thread.joinable()) return;
  auto core = core_;
  // The acceptor, closers and stalled sessions belong to the server thread, so they are torn down
  // there. Stopping the context comes last; handlers aborted by these closes no longer run, so
  // connections cut here leave no close record.
  net::post(*core->ioc, [core] {
    error_code ignored;
    core->acceptor->close(ignored);
    for (auto& closeOne : core->closers) closeOne();
    core->closers.clear();
    core->stalled.clear();
    core->ioc->stop();
  });
  core->thread.join();
  core->acceptor.reset();
  std::lock_guard<std::mutex> lock(core->mutex);
  core->open.clear();
}

uint16_t WsServer::Port() const { return core_->port; }

std::string WsServer::Url(const std::string& path) const {
  std::string host = core_->options.bindAddress;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return std::string(core_->options.tls ? "wss://" : "ws://") + host + ":" +
         std::to_string(Port()) + path;
}

std::string WsServer::LastError() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->lastError;
}

void WsServer::SetOnOpen(WsOpenHandler handler) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->onOpen = std::move(handler);
}

// Sessions copy the handler under the lock and call it on the server thread after releasing it.
// With an empty handler they echo each message back.
void WsServer::SetOnMessage(WsMessageHandler handler) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->onMessage = std::move(handler);
}

void WsServer::SetOnClose(WsCloseHandler handler) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->onClose = std::move(handler);
}

std::vector<WsMessage> WsServer::Received() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->received;
}

std::vector<WsRequestInfo> WsServer::Requests() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->requests;
}

std::vector<WsCloseRecord> WsServer::Closes() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->closes;
}

size_t WsServer::TcpAccepted() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->tcpAccepted;
}

size_t WsServer::PingsReceived() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->pings;
}

// The map holds weak pointers, so sessions already destroyed are skipped. The returned pointers
// keep their sessions alive, though the connection itself may end at any moment.
std::vector<WsConnectionPtr> WsServer::OpenConnections() const {
  std::vector<WsConnectionPtr> out;
  std::lock_guard<std::mutex> lock(core_->mutex);
  for (auto& [id, weak] : core_->open) {
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

// Polls every 5 ms on the caller's thread with no lock held, so pred may use the accessors above.
// It is tried once more at the deadline, to catch a change during the last sleep.
bool WsServer::WaitUntil(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Prefixes the body with two big-endian 32-bit numbers, the type and the body length. Type 1 with
// body abc gives 00 00 00 01 00 00 00 03 and then abc, 11 bytes in all.
std::string PackHeaderMessage(uint32_t type, const std::string& body) {
  std::string out(8, '\0');
  uint32_t t = htonl(type);
  uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  std::memcpy(out.data(), &t, 4);
  std::memcpy(out.data() + 4, &n, 4);
  out += body;
  return out;
}

// The stated length must equal the rest of the data exactly, so both a cut-off body and trailing
// bytes are refused. The outputs are written only on success, and either pointer may be null.
bool ParseHeaderMessage(const std::string& data, uint32_t* type, std::string* body) {
  if (data.size() < 8) return false;
  uint32_t t, n;
  std::memcpy(&t, data.data(), 4);
  std::memcpy(&n, data.data() + 4, 4);
  if (ntohl(n) != data.size() - 8) return false;
  if (type) *type = ntohl(t);
  if (body) body->assign(data, 8, std::string::npos);
  return true;
}

}  // namespace sim
