/*
 * Hands printf-style error messages to the process logger, passing a fixed level and the calling
 * thread's id by address.
 */
#include "store_log.h"

#include <cstdarg>

#include "base/base_log_interface.h"
#include "base/process_util.h"

namespace local_store {

void StoreLogError(const char* format, ...) {
    static const int kLevelError = 60;
    long tid = base::GetTid();
    va_list args;
    va_start(args, format);
    base::IBaseLogInterface::GetLogInstance(nullptr)->LogV(&kLevelError, &tid, format, args);
    va_end(args);
}

}  // namespace local_store
