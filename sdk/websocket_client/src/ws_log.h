// Logging of this library through the process logger; every line starts with its tag.
// Never pass payloads, header values or secrets: log lengths and names.
#pragma once

namespace websocket_client {

enum LogLevel : int { kLogDebug = 0, kLogInfo = 20, kLogWarn = 40, kLogError = 60 };

void WsLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Routes libwebsockets' own warnings and errors into the process log (once per process).
void InstallLwsLogBridge();

}  // namespace websocket_client

#define WS_LOG(level, fmt, ...) \
  ::websocket_client::WsLog((level), "[WEBSOCKET_CLIENT]" fmt, ##__VA_ARGS__)
