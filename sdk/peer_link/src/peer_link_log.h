#pragma once
// Log helper of peer_link: every line goes to the process logger with the calling thread's id.
// Formats start with "[PEER_LINK]".

#include <base/base_log_interface.h>
#include <base/process_util.h>

namespace peer_link {

enum : int { kLogDebug = 0, kLogInfo = 20, kLogWarning = 40, kLogError = 60 };

}  // namespace peer_link

#define PL_LOG(level, ...)                                                                  \
    do {                                                                                    \
        const int pl_level_ = (level);                                                      \
        const long pl_tid_ = base::GetTid();                                                \
        base::IBaseLogInterface::GetLogInstance(nullptr)->Log(&pl_level_, &pl_tid_, __VA_ARGS__); \
    } while (0)
