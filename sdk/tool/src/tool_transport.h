// The transport interfaces the diagnostics use.
#pragma once

#include "http_client/http_client.h"
#include "websocket_client/timer_handle_interface.h"
#include "websocket_client/websocket_client_interface.h"
#include "websocket_client/websocket_handle_interface.h"
