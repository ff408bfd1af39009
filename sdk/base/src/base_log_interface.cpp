#include "base/base_log_interface.h"

#include "r5_log.h"

#include <climits>
#include <mutex>
#include <unistd.h>

namespace base {
namespace {

// The process logger. Held through a pointer that is never destroyed, so libraries that log
// while the process exits still find it; the guard below pushes buffered lines out at exit.
std::shared_ptr<IBaseLogInterface>* g_instance = nullptr;
std::once_flag g_instanceOnce;

struct ExitFlush {
  ~ExitFlush() {
    if (g_instance != nullptr && *g_instance) (*g_instance)->Flush();
  }
} g_exitFlush;

} // namespace

std::shared_ptr<IBaseLogInterface> IBaseLogInterface::Create() { return {}; }

std::string IBaseLogInterface::GetDefaultLogPath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  std::string folder = path.substr(0, slash + 1);
  // The folder setting holds at most 260 bytes; a longer folder falls back to the working folder.
  if (folder.size() > CR5Log::kMaxSettingBytes) return "./";
  return folder;
}

std::shared_ptr<IBaseLogInterface> IBaseLogInterface::GetLogInstance(std::shared_ptr<IBaseLogInterface> candidate) {
  std::call_once(g_instanceOnce, [&candidate] {
    g_instance = new std::shared_ptr<IBaseLogInterface>(
        candidate ? std::move(candidate) : std::static_pointer_cast<IBaseLogInterface>(std::make_shared<CR5Log>()));
  });
  return *g_instance;
}

} // namespace base
