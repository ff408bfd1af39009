// One accepted client of the WebSocket face, for a plain or a TLS stream.
//
// The member functions are defined in four headers by the part of a session's life they serve
// (ws_session_accept.h: TLS and upgrade handshakes; ws_session_read.h: incoming messages and the
// end; ws_session_write.h: the outgoing queue and data; ws_session_control.h: ping and close)
// and instantiated for each stream kind in a translation unit of its own: Boost.Beast's websocket
// operations are heavy to compile, and one unit holding all of them took several gigabytes under
// the sanitizers.
#pragma once

// NB: Boost 1.74 asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>

#include "ws_server_core.h"

namespace sim {
namespace ws_detail {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

constexpr auto kHandshakeTimeout = std::chrono::seconds(30);

// One queued outgoing item of a session.
struct OutItem {
  enum Kind { kMessage, kFragmented, kPing, kClose } kind = kMessage;
  WsMessage msg;
  size_t fragment = 0;
  size_t offset = 0;
  int code = 1000;
  std::string reason;
};

template <class Stream>
class Session : public WsConnection, public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(std::shared_ptr<WsServer::Core> core, Stream stream);  // accept part

  uint64_t Id() const override { return id_; }
  WsRequestInfo Request() const override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return request_;
  }

  // Write part.
  void Send(WsMessage msg) override;
  void SendFragmented(WsMessage msg, size_t fragmentBytes) override;
  void Ping(std::string payload) override;
  void Close(int code, std::string reason) override;
  void Drop() override;

  // Accept part, server thread: read the upgrade request, then accept (or stall).
  void Run();
  // Accept part, server thread, before Run for TLS sessions.
  void RunTls();

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, PlainStream>;

  // Completion of a data frame's write; keeps what the frame's buffer points into.
  struct Written {
    std::shared_ptr<Session> self;
    std::shared_ptr<void> keep;
    void operator()(beast::error_code ec, size_t) const { self->OnWritten(ec); }
  };

  // Accept part.
  void RegisterCloser();
  void OnUpgradeRead(beast::error_code ec);
  void OnAccepted(beast::error_code ec);
  // Read part.
  void ReadNext();
  void OnRead(beast::error_code ec);
  void Finish(beast::error_code ec);
  // Write part.
  void Queue(OutItem item);
  void WriteNext();
  void OnWritten(beast::error_code ec);
  void WriteData();
  void CloseSocket();
  // Control part: the ping or close at the front of the queue.
  void WriteControl();

  std::shared_ptr<WsServer::Core> core_;
  websocket::stream<Stream> ws_;
  const uint64_t id_;
  beast::flat_buffer buffer_;
  beast::flat_buffer readBuffer_;
  http::request<http::string_body> upgrade_;
  WsRequestInfo request_;  // guarded by core_->mutex
  std::string sni_;
  // Server thread only:
  std::deque<OutItem> out_;
  bool writing_ = false;
  bool open_ = false;
  bool closeSent_ = false;
  bool closerRegistered_ = false;
  int closeCode_ = 0;
};

}  // namespace ws_detail
}  // namespace sim
