// wss:// sessions of the WebSocket face: the read part (see ws_session.h).
#include "ws_session_read.h"

SIM_WS_SESSION_READ(sim::ws_detail::TlsStream);
