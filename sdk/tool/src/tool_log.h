// Log lines of the diagnostics, all with the "[TOOL_INTERFACE]" tag in the format.
#pragma once

#include "base/base_log_interface.h"
#include "base/process_util.h"

// Sends a log line with its level and the calling thread's id, both passed by address and so held
// in named variables. The level is static, set once per call site, so pass a constant there; the
// thread id is read on each call.
#define TOOL_LOG(level, ...)                                                           \
  do {                                                                                 \
    static const int kToolLogLevel = (level);                                          \
    long toolLogTid = base::GetTid();                                                  \
    base::IBaseLogInterface::GetLogInstance(nullptr)->Log(&kToolLogLevel, &toolLogTid, \
                                                          __VA_ARGS__);                \
  } while (0)

#define TOOL_LOG_D(...) TOOL_LOG(0, __VA_ARGS__)
#define TOOL_LOG_I(...) TOOL_LOG(20, __VA_ARGS__)
#define TOOL_LOG_W(...) TOOL_LOG(40, __VA_ARGS__)
#define TOOL_LOG_E(...) TOOL_LOG(60, __VA_ARGS__)
