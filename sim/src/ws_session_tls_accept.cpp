// wss:// sessions: the TLS and upgrade handshakes, and the start of a session on an accepted
// socket.
#include "ws_session_accept.h"

SIM_WS_SESSION_ACCEPT(sim::ws_detail::TlsStream);

namespace sim {

void StartTlsSession(const std::shared_ptr<WsServer::Core>& core,
                     boost::asio::ip::tcp::socket socket) {
  using ws_detail::TlsStream;
  auto s = std::make_shared<ws_detail::Session<TlsStream>>(
      core, TlsStream(boost::beast::tcp_stream(std::move(socket)), *core->tlsContext));
  s->RunTls();
}

}  // namespace sim
