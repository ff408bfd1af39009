/*
 * Formats a printf-style line, logs it at info level under one tag and hands the same text to the
 * watcher, if one is set.
 */
#include "phone_window/pad_log.h"

#include <base/base_log_interface.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace pad_log {
namespace {
std::mutex g_mutex;
std::function<void(const std::string&)> g_watcher;  // guarded by g_mutex
}  // namespace

void Line(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 511 characters plus the terminator.
  std::vsnprintf(buf, sizeof(buf), format, args);
  va_end(args);
  const int level = base::LOG_LEVEL_INFO;
  base::IBaseLogInterface::GetLogInstance(nullptr)->LogWithTag(&level, "PadControl", "%s", buf);
  std::function<void(const std::string&)> watcher;
  {
    // The watcher is copied under the lock and called outside it, so it may itself call Line or
    // SetWatcher without deadlock.
    std::lock_guard<std::mutex> lock(g_mutex);
    watcher = g_watcher;
  }
  if (watcher) watcher(buf);
}

void SetWatcher(std::function<void(const std::string&)> watcher) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_watcher = std::move(watcher);
}

}  // namespace pad_log
