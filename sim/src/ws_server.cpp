#include "sim/ws_server.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>

// NB: Boost 1.74 asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

// Shared by the server object and its sessions, so a session never outlives what it reports to.
struct WsServer::Core {
  explicit Core(WsServerOptions o) : options(std::move(o)) {}

  WsServerOptions options;
  net::io_context* ioc = nullptr;  // owned by the WsServer, outlives every session
  std::unique_ptr<ssl::context> tlsContext;
  std::unique_ptr<tcp::acceptor> acceptor;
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

namespace {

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
  Session(std::shared_ptr<WsServer::Core> core, Stream stream)
      : core_(std::move(core)), ws_(std::move(stream)), id_(core_->nextId++) {}

  uint64_t Id() const override { return id_; }

  WsRequestInfo Request() const override {
    std::lock_guard<std::mutex> lock(core_->mutex);
    return request_;
  }

  void Send(WsMessage msg) override {
    OutItem item;
    item.msg = std::move(msg);
    Queue(std::move(item));
  }

  void SendFragmented(WsMessage msg, size_t fragmentBytes) override {
    OutItem item;
    item.kind = OutItem::kFragmented;
    item.msg = std::move(msg);
    item.fragment = fragmentBytes ? fragmentBytes : 1;
    Queue(std::move(item));
  }

  void Ping(std::string payload) override {
    OutItem item;
    item.kind = OutItem::kPing;
    item.msg.data = std::move(payload);
    Queue(std::move(item));
  }

  void Close(int code, std::string reason) override {
    OutItem item;
    item.kind = OutItem::kClose;
    item.code = code;
    item.reason = std::move(reason);
    Queue(std::move(item));
  }

  void Drop() override {
    auto self = this->shared_from_this();
    net::post(*core_->ioc, [self] { self->CloseSocket(); });
  }

  // Server thread: read the upgrade request, then accept (or stall).
  void Run() {
    auto self = this->shared_from_this();
    RegisterCloser();
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    http::async_read(ws_.next_layer(), buffer_, upgrade_,
                     [self](beast::error_code ec, size_t) { self->OnUpgradeRead(ec); });
  }

  // Server thread, before Run for TLS sessions.
  void RunTls() {
    auto self = this->shared_from_this();
    RegisterCloser();
    beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
    if constexpr (kTls) {
      ws_.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
        if (ec) return;  // e.g. the client refused our certificate
        const char* sni =
            SSL_get_servername(self->ws_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
        self->sni_ = sni ? sni : "";
        self->Run();
      });
    }
  }

 private:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  void RegisterCloser() {
    if (closerRegistered_) return;
    closerRegistered_ = true;
    std::weak_ptr<Session> weak = this->shared_from_this();
    core_->closers.push_back([weak] {
      if (auto s = weak.lock()) s->CloseSocket();
    });
  }

  void Queue(OutItem item) {
    auto self = this->shared_from_this();
    net::post(*core_->ioc, [self, item = std::move(item)]() mutable {
      if (!self->open_) return;
      self->out_.push_back(std::move(item));
      if (!self->writing_) self->WriteNext();
    });
  }

  void OnUpgradeRead(beast::error_code ec) {
    if (ec) return;
    WsRequestInfo info;
    info.target = std::string(upgrade_.target());
    info.host = std::string(upgrade_[http::field::host]);
    info.subprotocol = std::string(upgrade_[http::field::sec_websocket_protocol]);
    info.sni = sni_;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      request_ = info;
      core_->requests.push_back(info);
    }
    if (core_->options.stallHandshake) {
      core_->stalled.push_back(this->shared_from_this());
      beast::get_lowest_layer(ws_).expires_never();
      return;
    }
    if (!websocket::is_upgrade(upgrade_)) {
      CloseSocket();
      return;
    }
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(core_->options.maxMessageBytes);
    ws_.auto_fragment(false);
    const bool wantsWs = info.subprotocol.find("ws") != std::string::npos;
    ws_.set_option(websocket::stream_base::decorator([wantsWs](websocket::response_type& res) {
      res.set(http::field::server, "sim-ws");
      if (wantsWs) res.set(http::field::sec_websocket_protocol, "ws");
    }));
    auto self = this->shared_from_this();
    ws_.control_callback([weak = std::weak_ptr<Session>(self)](websocket::frame_type kind,
                                                                beast::string_view) {
      auto s = weak.lock();
      if (s && kind == websocket::frame_type::ping) {
        std::lock_guard<std::mutex> lock(s->core_->mutex);
        ++s->core_->pings;
      }
    });
    ws_.async_accept(upgrade_, [self](beast::error_code ec) { self->OnAccepted(ec); });
  }

  void OnAccepted(beast::error_code ec) {
    if (ec) return;
    open_ = true;
    WsOpenHandler onOpen;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->open[id_] = this->shared_from_this();
      onOpen = core_->onOpen;
    }
    if (onOpen) onOpen(this->shared_from_this());
    ReadNext();
  }

  void ReadNext() {
    // Room for large messages up front, so frames are read in big pieces rather than small ones.
    if (readBuffer_.capacity() < (1u << 20)) readBuffer_.reserve(1u << 20);
    auto self = this->shared_from_this();
    ws_.async_read(readBuffer_, [self](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      Finish(ec);
      return;
    }
    WsMessage msg;
    msg.binary = ws_.got_binary();
    msg.data = beast::buffers_to_string(readBuffer_.data());
    readBuffer_.consume(readBuffer_.size());
    WsMessageHandler handler;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->received.push_back(msg);
      handler = core_->onMessage;
    }
    auto self = this->shared_from_this();
    if (handler) {
      handler(self, msg);
    } else {
      Send(std::move(msg));
    }
    ReadNext();
  }

  // Server thread: the connection has ended (close frame, error or drop).
  void Finish(beast::error_code ec) {
    if (!open_) return;
    open_ = false;
    WsCloseRecord rec;
    rec.connectionId = id_;
    if (ec == websocket::error::closed) {
      rec.code = ws_.reason().code;
      rec.reason = std::string(ws_.reason().reason.data(), ws_.reason().reason.size());
    } else if (ec == websocket::error::message_too_big) {
      rec.code = 1009;
    } else if (closeSent_) {
      rec.code = closeCode_;
    } else {
      rec.code = 1006;
    }
    WsCloseHandler onClose;
    {
      std::lock_guard<std::mutex> lock(core_->mutex);
      core_->closes.push_back(rec);
      core_->open.erase(id_);
      onClose = core_->onClose;
    }
    out_.clear();
    if (onClose) onClose(this->shared_from_this(), rec);
  }

  void WriteNext() {
    if (out_.empty() || !open_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto self = this->shared_from_this();
    OutItem& item = out_.front();
    auto done = [self](beast::error_code ec, size_t = 0) {
      if (ec) {
        self->writing_ = false;
        self->out_.clear();
        return;
      }
      self->WriteNext();
    };
    switch (item.kind) {
      case OutItem::kMessage: {
        auto msg = std::make_shared<WsMessage>(std::move(item.msg));
        out_.pop_front();
        ws_.binary(msg->binary);
        ws_.async_write(net::buffer(msg->data),
                        [done, msg](beast::error_code ec, size_t n) { done(ec, n); });
        break;
      }
      case OutItem::kFragmented: {
        ws_.binary(item.msg.binary);
        size_t n = std::min(item.fragment, item.msg.data.size() - item.offset);
        bool fin = item.offset + n >= item.msg.data.size();
        const char* p = item.msg.data.data() + item.offset;
        item.offset += n;
        if (fin) {
          auto msg = std::make_shared<OutItem>(std::move(item));
          out_.pop_front();
          ws_.async_write_some(true, net::buffer(p, n),
                               [done, msg](beast::error_code ec, size_t k) { done(ec, k); });
        } else {
          // The item stays at the front (its data does not move) until its final frame.
          ws_.async_write_some(false, net::buffer(p, n), done);
        }
        break;
      }
      case OutItem::kPing: {
        auto payload = std::make_shared<std::string>(std::move(item.msg.data));
        out_.pop_front();
        ws_.async_ping(websocket::ping_data(payload->c_str()),
                       [done, payload](beast::error_code ec) { done(ec); });
        break;
      }
      case OutItem::kClose: {
        websocket::close_reason reason(static_cast<uint16_t>(item.code));
        reason.reason = item.reason;
        closeSent_ = true;
        closeCode_ = item.code;
        out_.pop_front();
        // The pending read completes with websocket::error::closed once the peer answers.
        ws_.async_close(reason, [self](beast::error_code) {
          self->writing_ = false;
          self->out_.clear();
        });
        break;
      }
    }
  }

  void CloseSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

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

using PlainSession = Session<beast::tcp_stream>;
using TlsSession = Session<beast::ssl_stream<beast::tcp_stream>>;

void DoAccept(const std::shared_ptr<WsServer::Core>& core) {
  core->acceptor->async_accept([core](beast::error_code ec, tcp::socket socket) {
    if (ec) return;  // acceptor closed
    // Small frames go out at once (no Nagle delay against the peer's delayed acks).
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    {
      std::lock_guard<std::mutex> lock(core->mutex);
      ++core->tcpAccepted;
    }
    if (core->options.tls) {
      auto s = std::make_shared<TlsSession>(
          core, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)),
                                                     *core->tlsContext));
      s->RunTls();
    } else {
      std::make_shared<PlainSession>(core, beast::tcp_stream(std::move(socket)))->Run();
    }
    DoAccept(core);
  });
}

}  // namespace

struct WsServer::Io {
  net::io_context ioc;
};

WsServer::WsServer(WsServerOptions options)
    : core_(std::make_shared<Core>(std::move(options))), io_(std::make_unique<Io>()) {
  core_->ioc = &io_->ioc;
}

WsServer::~WsServer() { Stop(); }

bool WsServer::Start() {
  if (core_->started.exchange(true)) return false;
  auto fail = [this](const std::string& why) {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->lastError = why;
    return false;
  };
  beast::error_code ec;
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
  tcp::endpoint ep(addr, 0);
  core_->acceptor->open(ep.protocol(), ec);
  if (!ec) core_->acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) core_->acceptor->bind(ep, ec);
  if (!ec) core_->acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) return fail("listen failed: " + ec.message());
  core_->port = core_->acceptor->local_endpoint().port();
  DoAccept(core_);
  core_->thread = std::thread([core = core_] { core->ioc->run(); });
  return true;
}

void WsServer::Stop() {
  if (!core_->thread.joinable()) return;
  auto core = core_;
  net::post(*core->ioc, [core] {
    beast::error_code ignored;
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

std::vector<WsConnectionPtr> WsServer::OpenConnections() const {
  std::vector<WsConnectionPtr> out;
  std::lock_guard<std::mutex> lock(core_->mutex);
  for (auto& [id, weak] : core_->open) {
    if (auto c = weak.lock()) out.push_back(std::move(c));
  }
  return out;
}

bool WsServer::WaitUntil(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string PackHeaderMessage(uint32_t type, const std::string& body) {
  std::string out(8, '\0');
  uint32_t t = htonl(type);
  uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  std::memcpy(out.data(), &t, 4);
  std::memcpy(out.data() + 4, &n, 4);
  out += body;
  return out;
}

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
