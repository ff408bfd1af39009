// Session: incoming messages and the end of the connection. Included only by the translation
// units that instantiate it (ws_session_*_read.cpp).
#pragma once

#include "ws_session.h"

namespace sim {
namespace ws_detail {

template <class Stream>
void Session<Stream>::ReadNext() {
  // Room for large messages up front, so frames are read in big pieces rather than small ones.
  if (readBuffer_.capacity() < (1u << 20)) readBuffer_.reserve(1u << 20);
  auto self = this->shared_from_this();
  ws_.async_read(readBuffer_, [self](beast::error_code ec, size_t) { self->OnRead(ec); });
}

template <class Stream>
void Session<Stream>::OnRead(beast::error_code ec) {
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
    if (core_->options.recordReceived) core_->received.push_back(msg);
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
template <class Stream>
void Session<Stream>::Finish(beast::error_code ec) {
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

}  // namespace ws_detail
}  // namespace sim

// Instantiates the read part for one stream kind.
#define SIM_WS_SESSION_READ(S)                                                  \
  template void sim::ws_detail::Session<S>::ReadNext();                         \
  template void sim::ws_detail::Session<S>::OnRead(boost::beast::error_code);   \
  template void sim::ws_detail::Session<S>::Finish(boost::beast::error_code)
