#include "http_log.h"

#include <cstdarg>
#include <memory>

#include "base/base_log_interface.h"
#include "base/process_util.h"

namespace http_client {

void LogLine(int level, const char* format, ...) {
  // Kept for the life of the process: loop threads may still log while statics are destroyed.
  static auto* logger = new std::shared_ptr<base::IBaseLogInterface>(
      base::IBaseLogInterface::GetLogInstance(nullptr));
  if (!*logger) return;
  long tid = base::GetTid();
  va_list args;
  va_start(args, format);
  (*logger)->LogV(&level, &tid, format, args);
  va_end(args);
}

}  // namespace http_client
