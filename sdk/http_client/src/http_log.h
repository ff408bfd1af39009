// Logging of http_client: every line goes to the process logger with the writer's thread id.
#pragma once

namespace http_client {

enum LogLevel : int { kLogDebug = 0, kLogInfo = 20, kLogWarning = 40, kLogError = 60 };

// printf-style; the format already carries the "[HTTP_CLIENT]" tag.
void LogLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace http_client

#define HTTP_LOG(level, fmt, ...) ::http_client::LogLine((level), "[HTTP_CLIENT]" fmt, ##__VA_ARGS__)
