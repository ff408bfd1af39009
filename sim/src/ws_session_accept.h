// Session: the TLS and upgrade handshakes up to the open connection. Included only by the
// translation units that instantiate it (ws_session_*_accept.cpp).
#pragma once

#include <openssl/ssl.h>

#include "ws_session.h"

namespace sim {
namespace ws_detail {

template <class Stream>
Session<Stream>::Session(std::shared_ptr<WsServer::Core> core, Stream stream)
    : core_(std::move(core)), ws_(std::move(stream)), id_(core_->nextId++) {}

// The session must already be owned by a shared_ptr, as shared_from_this requires. From here on
// the pending operation's handler keeps it alive; when a handshake step fails and nothing new is
// started, the session goes away.
template <class Stream>
void Session<Stream>::Run() {
  auto self = this->shared_from_this();
  RegisterCloser();
  beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
  // The request is read here rather than by the websocket stream, so its target and headers can be
  // recorded before deciding how to answer.
  http::async_read(ws_.next_layer(), buffer_, upgrade_,
                   [self](beast::error_code ec, size_t) { self->OnUpgradeRead(ec); });
}

template <class Stream>
void Session<Stream>::RunTls() {
  auto self = this->shared_from_this();
  RegisterCloser();
  beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
  // The macro below instantiates this function for plain streams too, which have no TLS handshake;
  // the branch is discarded for them.
  if constexpr (kTls) {
    ws_.next_layer().async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
      if (ec) return;  // e.g. the client refused our certificate
      // Available only once the handshake is done, and null if the client sent no server name. Run
      // then starts a fresh timeout for the upgrade request.
      const char* sni =
          SSL_get_servername(self->ws_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
      self->sni_ = sni ? sni : "";
      self->Run();
    });
  }
}

template <class Stream>
void Session<Stream>::RegisterCloser() {
  // A TLS session gets here twice, from RunTls and from Run, but needs one closer. The closer
  // holds a weak pointer, so the list does not keep ended sessions alive.
  if (closerRegistered_) return;
  closerRegistered_ = true;
  std::weak_ptr<Session> weak = this->shared_from_this();
  core_->closers.push_back([weak] {
    if (auto s = weak.lock()) s->CloseSocket();
  });
}

template <class Stream>
void Session<Stream>::OnUpgradeRead(beast::error_code ec) {
  if (ec) return;
  WsRequestInfo info;
  info.target = std::string(upgrade_.target());
  info.host = std::string(upgrade_[http::field::host]);
  info.subprotocol = std::string(upgrade_[http::field::sec_websocket_protocol]);
  info.sni = sni_;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    request_ = info;
    // Recorded before the checks below, so requests that are stalled or are no upgrade are listed
    // too.
    core_->requests.push_back(info);
  }
  if (core_->options.stallHandshake) {
    // With no operation pending, this list is what keeps the session and its open socket alive
    // until Stop.
    core_->stalled.push_back(this->shared_from_this());
    beast::get_lowest_layer(ws_).expires_never();
    return;
  }
  if (!websocket::is_upgrade(upgrade_)) {
    CloseSocket();
    return;
  }
  // The websocket stream brings its own timeouts, so the timer of the TCP layer must be off before
  // it takes over.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(core_->options.maxMessageBytes);
  // WriteData relies on this: each write it starts must go out as exactly one frame.
  ws_.auto_fragment(false);
  const bool wantsWs = info.subprotocol.find("ws") != std::string::npos;
  ws_.set_option(websocket::stream_base::decorator([wantsWs](websocket::response_type& res) {
    res.set(http::field::server, "sim-ws");
    if (wantsWs) res.set(http::field::sec_websocket_protocol, "ws");
  }));
  auto self = this->shared_from_this();
  // The callback is stored inside ws_, a member of the session, so a shared pointer here would be
  // a cycle and the session would never be freed.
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

template <class Stream>
void Session<Stream>::OnAccepted(beast::error_code ec) {
  if (ec) return;
  // Queue discards items while this is false, so it is set before the open handler can send
  // anything.
  open_ = true;
  WsOpenHandler onOpen;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->open[id_] = this->shared_from_this();
    onOpen = core_->onOpen;
  }
  // Called without the mutex, which the handler may need through Request or the server's
  // accessors. Reading starts afterwards, so the open handler has returned before the first
  // message is delivered.
  if (onOpen) onOpen(this->shared_from_this());
  ReadNext();
}

}  // namespace ws_detail
}  // namespace sim

// Instantiates the accept part for one stream kind.
#define SIM_WS_SESSION_ACCEPT(S)                                        \
  template sim::ws_detail::Session<S>::Session(                         \
      std::shared_ptr<sim::WsServer::Core>, S);                         \
  template void sim::ws_detail::Session<S>::Run();                      \
  template void sim::ws_detail::Session<S>::RunTls();                   \
  template void sim::ws_detail::Session<S>::RegisterCloser();           \
  template void sim::ws_detail::Session<S>::OnUpgradeRead(boost::beast::error_code); \
  template void sim::ws_detail::Session<S>::OnAccepted(boost::beast::error_code)
