// ws:// sessions: the upgrade handshake, and the start of a session on an accepted socket.
#include "ws_session_accept.h"

SIM_WS_SESSION_ACCEPT(sim::ws_detail::PlainStream);

namespace sim {

void StartPlainSession(const std::shared_ptr<WsServer::Core>& core,
                       boost::asio::ip::tcp::socket socket) {
  using ws_detail::PlainStream;
  std::make_shared<ws_detail::Session<PlainStream>>(core, PlainStream(std::move(socket)))->Run();
}

}  // namespace sim
