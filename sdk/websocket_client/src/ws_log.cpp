/*
 * Hands printf-style lines to the process logger, dropping them when there is none; libwebsockets'
 * output joins the same path through LwsEmit.
 */
#include "ws_log.h"

#include <libwebsockets.h>

#include <cstdarg>
#include <cstring>
#include <mutex>

#include "base/base_log_interface.h"
#include "base/process_util.h"

namespace websocket_client {

void WsLog(int level, const char* format, ...) {
  auto logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  if (!logger) return;
  long tid = base::GetTid();
  va_list args;
  va_start(args, format);
  logger->LogV(&level, &tid, format, args);
  va_end(args);
}

namespace {

void LwsEmit(int level, const char* line) {
  // Trailing line breaks are cut: "abc\r\n" goes from 5 to 3, and an empty line stops at 0.
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
  WsLog((level & LLL_ERR) ? kLogError : kLogWarn, "[WEBSOCKET_CLIENT][lws]%.*s",
        static_cast<int>(n), line);
}

}  // namespace

void InstallLwsLogBridge() {
  static std::once_flag once;
  // The library's log level and callback are process-wide, so concurrent callers share one
  // registration.
  std::call_once(once, [] { lws_set_log_level(LLL_ERR | LLL_WARN, LwsEmit); });
}

}  // namespace websocket_client
