// wss:// sessions of the WebSocket face: the write part (see ws_session.h).
#include "ws_session_write.h"

SIM_WS_SESSION_WRITE(sim::ws_detail::TlsStream);
