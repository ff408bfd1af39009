// State shared by a WsServer and its sessions, and the entry points of the session code, which
// lives in translation units of its own (one per stream kind and per part of a session's life).
#pragma once

// NB: Boost 1.74 asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/ws_server.h"

namespace sim {

// Shared by the server object and its sessions, so a session never outlives what it reports to.
struct WsServer::Core {
  explicit Core(WsServerOptions o) : options(std::move(o)) {}

  WsServerOptions options;
  boost::asio::io_context* ioc = nullptr;  // owned by the WsServer, outlives every session
  std::unique_ptr<boost::asio::ssl::context> tlsContext;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::thread thread;
  std::atomic<uint16_t> port{0};
  std::atomic<uint64_t> nextId{1};
  std::atomic<bool> started{false};

  mutable std::mutex mutex;
  std::string lastError;                           // guarded by mutex
  WsOpenHandler onOpen;                            // guarded by mutex
  WsMessageHandler onMessage;                      // guarded by mutex
  WsCloseHandler onClose;                          // guarded by mutex
  std::vector<WsMessage> received;                 // guarded by mutex
  std::vector<WsRequestInfo> requests;             // guarded by mutex
  std::vector<WsCloseRecord> closes;               // guarded by mutex
  size_t tcpAccepted = 0;                          // guarded by mutex
  size_t pings = 0;                                // guarded by mutex
  std::map<uint64_t, std::weak_ptr<WsConnection>> open;  // guarded by mutex
  // Sockets held open without an answer (stallHandshake); server thread only.
  std::vector<std::shared_ptr<void>> stalled;
  // Everything that must be closed at Stop; server thread only.
  std::vector<std::function<void()>> closers;
};

// Server thread: serve one accepted TCP connection as ws:// or (TLS first) as wss://.
void StartPlainSession(const std::shared_ptr<WsServer::Core>& core,
                       boost::asio::ip::tcp::socket socket);
void StartTlsSession(const std::shared_ptr<WsServer::Core>& core,
                     boost::asio::ip::tcp::socket socket);

}  // namespace sim
