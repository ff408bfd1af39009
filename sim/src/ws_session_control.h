// Session: the control frames of the outgoing queue, pings and the close. Included only by the
// translation units that instantiate it (ws_session_*_control.cpp).
#pragma once

#include "ws_session.h"

namespace sim {
namespace ws_detail {

template <class Stream>
void Session<Stream>::WriteControl() {
  auto self = this->shared_from_this();
  OutItem& item = out_.front();
  if (item.kind == OutItem::kPing) {
    auto payload = std::make_shared<std::string>(std::move(item.msg.data));
    out_.pop_front();
    ws_.async_ping(websocket::ping_data(payload->c_str()),
                   [self, payload](beast::error_code ec) { self->OnWritten(ec); });
    return;
  }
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
}

}  // namespace ws_detail
}  // namespace sim

// Instantiates the control part for one stream kind.
#define SIM_WS_SESSION_CONTROL(S) template void sim::ws_detail::Session<S>::WriteControl()
