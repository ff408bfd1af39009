// Session: the outgoing queue, data messages and fragments, and dropping the socket (pings and
// the close are in ws_session_control.h). Included only by the translation units that instantiate
// it (ws_session_*_write.cpp).
#pragma once

#include <algorithm>

#include "ws_session.h"

namespace sim {
namespace ws_detail {

template <class Stream>
void Session<Stream>::Send(WsMessage msg) {
  OutItem item;
  item.msg = std::move(msg);
  Queue(std::move(item));
}

template <class Stream>
void Session<Stream>::SendFragmented(WsMessage msg, size_t fragmentBytes) {
  OutItem item;
  item.kind = OutItem::kFragmented;
  item.msg = std::move(msg);
  item.fragment = fragmentBytes ? fragmentBytes : 1;
  Queue(std::move(item));
}

template <class Stream>
void Session<Stream>::Ping(std::string payload) {
  OutItem item;
  item.kind = OutItem::kPing;
  item.msg.data = std::move(payload);
  Queue(std::move(item));
}

template <class Stream>
void Session<Stream>::Close(int code, std::string reason) {
  OutItem item;
  item.kind = OutItem::kClose;
  item.code = code;
  item.reason = std::move(reason);
  Queue(std::move(item));
}

template <class Stream>
void Session<Stream>::Drop() {
  auto self = this->shared_from_this();
  net::post(*core_->ioc, [self] { self->CloseSocket(); });
}

template <class Stream>
void Session<Stream>::Queue(OutItem item) {
  auto self = this->shared_from_this();
  net::post(*core_->ioc, [self, item = std::move(item)]() mutable {
    if (!self->open_) return;
    self->out_.push_back(std::move(item));
    if (!self->writing_) self->WriteNext();
  });
}

template <class Stream>
void Session<Stream>::WriteNext() {
  if (out_.empty() || !open_) {
    writing_ = false;
    return;
  }
  writing_ = true;
  switch (out_.front().kind) {
    case OutItem::kMessage:
    case OutItem::kFragmented:
      WriteData();
      break;
    case OutItem::kPing:
    case OutItem::kClose:
      WriteControl();  // ws_session_control.h
      break;
  }
}

template <class Stream>
void Session<Stream>::OnWritten(beast::error_code ec) {
  if (ec) {
    writing_ = false;
    out_.clear();
    return;
  }
  WriteNext();
}

// Every data frame goes out through async_write_some with one handler type, so Beast's write
// operation is compiled once per stream kind rather than once per call site.
template <class Stream>
void Session<Stream>::WriteData() {
  auto self = this->shared_from_this();
  OutItem& item = out_.front();
  if (item.kind == OutItem::kMessage) {
    auto msg = std::make_shared<WsMessage>(std::move(item.msg));
    out_.pop_front();
    ws_.binary(msg->binary);
    // One whole message in one final frame (auto-fragmenting is off).
    ws_.async_write_some(true, net::buffer(msg->data), Written{self, msg});
    return;
  }
  ws_.binary(item.msg.binary);
  size_t n = std::min(item.fragment, item.msg.data.size() - item.offset);
  bool fin = item.offset + n >= item.msg.data.size();
  const char* p = item.msg.data.data() + item.offset;
  item.offset += n;
  std::shared_ptr<void> keep;
  if (fin) {
    auto last = std::make_shared<OutItem>(std::move(item));
    out_.pop_front();
    keep = last;
  }
  // Until its final frame the item stays at the front of the queue (its data does not move).
  ws_.async_write_some(fin, net::buffer(p, n), Written{self, std::move(keep)});
}

template <class Stream>
void Session<Stream>::CloseSocket() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace ws_detail
}  // namespace sim

// Instantiates the write part for one stream kind.
#define SIM_WS_SESSION_WRITE(S)                                                       \
  template void sim::ws_detail::Session<S>::Send(sim::WsMessage);                     \
  template void sim::ws_detail::Session<S>::SendFragmented(sim::WsMessage, size_t);   \
  template void sim::ws_detail::Session<S>::Ping(std::string);                        \
  template void sim::ws_detail::Session<S>::Close(int, std::string);                  \
  template void sim::ws_detail::Session<S>::Drop();                                   \
  template void sim::ws_detail::Session<S>::Queue(sim::ws_detail::OutItem);           \
  template void sim::ws_detail::Session<S>::WriteNext();                              \
  template void sim::ws_detail::Session<S>::OnWritten(boost::beast::error_code);      \
  template void sim::ws_detail::Session<S>::WriteData();                              \
  template void sim::ws_detail::Session<S>::CloseSocket()
