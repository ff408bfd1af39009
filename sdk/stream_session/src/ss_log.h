/*
 * Sends each message to the process logger as a single Log call; the four level macros below fix
 * the level and pass their arguments on to SS_LOG.
 */
#pragma once
// Logging of the stream-session library through the process logger. Every line starts with the
// library's tag.

#include <base/base_log_interface.h>
#include <base/process_util.h>

// Level and thread id are locals because Log takes their addresses. The tag joins fmt by literal
// concatenation, so fmt must be a string literal. The do/while keeps the macro one statement in an
// unbraced if/else.
#define SS_LOG(levelValue, fmt, ...)                                                         \
  do {                                                                                       \
    const int ssLogLevel_ = (levelValue);                                                    \
    const long ssLogTid_ = base::GetTid();                                                   \
    base::IBaseLogInterface::GetLogInstance(nullptr)->Log(&ssLogLevel_, &ssLogTid_,          \
                                                          "[STREAM_SESSION]" fmt __VA_OPT__(,) __VA_ARGS__); \
  } while (0)

#define SS_LOGD(fmt, ...) SS_LOG(base::LOG_LEVEL_DEBUG, fmt __VA_OPT__(,) __VA_ARGS__)
#define SS_LOGI(fmt, ...) SS_LOG(base::LOG_LEVEL_INFO, fmt __VA_OPT__(,) __VA_ARGS__)
#define SS_LOGW(fmt, ...) SS_LOG(base::LOG_LEVEL_WARNING, fmt __VA_OPT__(,) __VA_ARGS__)
#define SS_LOGE(fmt, ...) SS_LOG(base::LOG_LEVEL_ERROR, fmt __VA_OPT__(,) __VA_ARGS__)
