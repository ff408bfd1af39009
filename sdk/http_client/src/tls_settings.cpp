/*
 * Holds the TLS choices shared by the whole process: a CA file path, stored in base, and an atomic
 * switch that tells whether certificate checking may be turned off.
 */
#include "tls_settings.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/process_util.h"
#include "http_client/http_client.h"
#include "http_log.h"

namespace http_client {
namespace {

std::atomic<bool> g_insecure_allowed{false};

}  // namespace

int SetTlsCaFile(const char* path) {
  if (path == nullptr || *path == '\0') {
    base::SetProcessCaFile("");
    return 0;
  }
  // Opened only to prove it is readable; the content is not parsed, and a failure leaves the
  // previous path in place.
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    HTTP_LOG(kLogError, "CA file[%s] cannot be read", path);
    return -1;
  }
  fclose(f);
  // Kept in base, where the process's WebSocket clients find it too.
  base::SetProcessCaFile(path);
  return 0;
}

void AllowInsecureTls(bool allow) {
  g_insecure_allowed = allow;
  if (allow) HTTP_LOG(kLogWarning, "certificate checking may now be switched off per transfer");
}

std::string TlsCaFile() { return base::GetProcessCaFile(); }

std::string GetTlsCaFile() { return TlsCaFile(); }

bool InsecureTlsAllowed() { return g_insecure_allowed.load(); }

}  // namespace http_client
