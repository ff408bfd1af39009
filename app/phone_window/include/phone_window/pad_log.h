// The phone window area's log lines (the process logger, tag "PadControl"). Credentials never go
// in: callers log keys and texts as counts. Tests may watch the lines.
#pragma once

#include <functional>
#include <string>

namespace pad_log {
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Every line is also handed to the watcher (empty: none). Tests only.
void SetWatcher(std::function<void(const std::string&)> watcher);
}  // namespace pad_log
