#include "tls_settings.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "http_client/http_client.h"
#include "http_log.h"

namespace http_client {
namespace {

std::mutex g_mutex;
std::string g_ca_file;  // guarded by g_mutex
std::atomic<bool> g_insecure_allowed{false};

}  // namespace

int SetTlsCaFile(const char* path) {
  if (path == nullptr || *path == '\0') {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ca_file.clear();
    return 0;
  }
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    HTTP_LOG(kLogError, "CA file[%s] cannot be read", path);
    return -1;
  }
  fclose(f);
  std::lock_guard<std::mutex> lock(g_mutex);
  g_ca_file = path;
  return 0;
}

void AllowInsecureTls(bool allow) {
  g_insecure_allowed = allow;
  if (allow) HTTP_LOG(kLogWarning, "certificate checking may now be switched off per transfer");
}

std::string TlsCaFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_ca_file;
}

std::string GetTlsCaFile() { return TlsCaFile(); }

bool InsecureTlsAllowed() { return g_insecure_allowed.load(); }

}  // namespace http_client
