/*
 * Reports facts about the running process and its threads, makes identifier strings and holds a
 * few process-wide values. MakeUniqueSeq formats 16 random bytes as a UUID; when the system yields
 * none, it falls back to a string built from clock, process id and a counter. The CA file path is
 * shared state, read and written under its own mutex.
 */
#include "base/process_util.h"

#include "base/unicode.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base {
namespace {

// Linux keeps at most 15 bytes of a thread name (plus the terminator).
constexpr size_t kMaxThreadNameBytes = 15;

std::atomic<uint64_t> g_fallbackCounter{0};

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop carries
// on from done until the whole length is filled.
int SystemRandom(uint8_t* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

} // namespace

long GetTid() {
  thread_local long tid = static_cast<long>(syscall(SYS_gettid));
  return tid;
}

int GetCpuCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

int64_t GetClockTimeMs() {
  // CLOCK_BOOTTIME counts from boot and keeps counting through suspend.
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Linux lists one numeric entry per thread in this folder, and the dot test skips "." and "..". A
// result of 0 means the folder could not be opened.
uint32_t GetThreadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  uint32_t count = 0;
  while (struct dirent* ent = readdir(dir)) {
    if (ent->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

bool SetThreadName(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  std::wstring wide = CUnicode::UTF8ToWString(name);  // drops a leading byte-order mark
  if (wide.empty()) return false;
  std::string utf8 = CUnicode::ws2utf8(wide.c_str());
  // With 14 ASCII bytes followed by a two-byte character, byte 15 is a continuation byte, so the
  // cut moves from 15 to 14 and that character goes as a whole.
  if (utf8.size() > kMaxThreadNameBytes) {
    // Cut at a character boundary so the kernel keeps valid UTF-8.
    size_t cut = kMaxThreadNameBytes;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;
    utf8.resize(cut);
  }
  if (utf8.empty()) return false;
  return pthread_setname_np(pthread_self(), utf8.c_str()) == 0;
}

std::string MakeUniqueSeq() {
  uint8_t bytes[16];
  if (SystemRandom(bytes, sizeof(bytes)) == 0) return detail::FormatUuidV4(bytes);
  return detail::MakeFallbackSeq(&SystemRandom);
}

namespace detail {

std::string FormatUuidV4(const uint8_t in[16]) {
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = in[i];
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  char text[37];
  snprintf(text, sizeof(text),
           "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
           b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

std::string MakeFallbackSeq(RandomFill fill) {
  // The atomic add gives concurrent callers different numbers, so two results within one process
  // differ even in the same millisecond and without random bytes.
  uint64_t counter = g_fallbackCounter.fetch_add(1, std::memory_order_relaxed) + 1;
  char head[64];
  snprintf(head, sizeof(head), "%llx-%x-%llx-", static_cast<unsigned long long>(GetClockTimeMs()),
           static_cast<unsigned>(getpid()), static_cast<unsigned long long>(counter));
  std::string out = head;
  uint8_t rnd[16];
  if (fill == nullptr || fill(rnd, sizeof(rnd)) != 0) return out + "random-unavailable";
  char hex[3];
  for (uint8_t v : rnd) {
    snprintf(hex, sizeof(hex), "%02x", v);
    out += hex;
  }
  return out;
}

} // namespace detail
namespace {
std::mutex g_ca_mutex;
std::string g_ca_file;  // guarded by g_ca_mutex
}  // namespace

void SetProcessCaFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  g_ca_file = path;
}

std::string GetProcessCaFile() {
  std::lock_guard<std::mutex> lock(g_ca_mutex);
  return g_ca_file;
}

// The function-local static is built on first use, so static initialisers elsewhere can call this
// too.
std::mutex& MediaLibraryStartLock() {
  static std::mutex lock;
  return lock;
}

} // namespace base
