// ws:// sessions of the WebSocket face: the control part (see ws_session.h).
#include "ws_session_control.h"

SIM_WS_SESSION_CONTROL(sim::ws_detail::PlainStream);
