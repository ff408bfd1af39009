// The crash filter, and the alternate signal stack each thread gets for it.
#include "crash_filter.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

namespace crash_filter {
namespace {

constexpr size_t kAltStackSize = 64 * 1024;
std::atomic<bool> g_installed{false};

// Civil date from days since 1970 (async-signal-safe; no time-zone or locale).
void CivilFromDays(long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  long era = (z >= 0 ? z : z - 146096) / 146097;
  unsigned doe = static_cast<unsigned>(z - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int>(yoe) + static_cast<int>(era) * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

void PutNumber(char*& p, long v, int width) {
  char tmp[24];
  int n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0 || n < width);
  while (n > 0) *p++ = tmp[--n];
}

// Writes "<UTC YYYYMMDDhhmmss>.dmp" in the current folder: the signal, the thread and a backtrace;
// then the signal takes its default course.
void CrashFilter(int sig) {
  time_t t = time(nullptr);
  long days = static_cast<long>(t / 86400), secs = static_cast<long>(t % 86400);
  int y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  char name[32];
  char* p = name;
  PutNumber(p, y, 4);
  PutNumber(p, m, 2);
  PutNumber(p, d, 2);
  PutNumber(p, secs / 3600, 2);
  PutNumber(p, secs / 60 % 60, 2);
  PutNumber(p, secs % 60, 2);
  memcpy(p, ".dmp", 5);
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    char line[64];
    char* q = line;
    memcpy(q, "signal ", 7);
    q += 7;
    PutNumber(q, sig, 1);
    memcpy(q, " thread ", 8);
    q += 8;
    PutNumber(q, gettid(), 1);
    *q++ = '\n';
    if (write(fd, line, static_cast<size_t>(q - line)) < 0) {
    }
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    close(fd);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// The calling thread's alternate stack for the filter, unless it has one already (the main
// thread's, or one a sanitizer's runtime gave it); given back when the thread ends.
class ThreadAltStack {
 public:
  ThreadAltStack() {
    stack_t old{};
    if (sigaltstack(nullptr, &old) != 0 || !(old.ss_flags & SS_DISABLE)) return;
    void* p = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = p;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
      munmap(p, kAltStackSize);
      return;
    }
    mem_ = p;
  }
  ~ThreadAltStack() {
    if (!mem_) return;
    stack_t ss{};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    munmap(mem_, kAltStackSize);
  }
  ThreadAltStack(const ThreadAltStack&) = delete;
  ThreadAltStack& operator=(const ThreadAltStack&) = delete;

 private:
  void* mem_ = nullptr;
};

struct Start {
  void* (*fn)(void*);
  void* arg;
};

void* StartWithAltStack(void* p) {
  Start start = *static_cast<Start*>(p);
  delete static_cast<Start*>(p);
  ThreadAltStack stack;  // also given back when the thread is cancelled or calls pthread_exit
  return start.fn(start.arg);
}

}  // namespace

void Install() {
  static char altStack[kAltStackSize];
  stack_t ss{};
  ss.ss_sp = altStack;
  ss.ss_size = sizeof altStack;
  sigaltstack(&ss, nullptr);
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder before any crash
  struct sigaction sa {};
  sa.sa_handler = CrashFilter;
  sa.sa_flags = SA_ONSTACK | SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  g_installed.store(true);
}

}  // namespace crash_filter

// Every thread of the process is started here (the program's, the standard library's and other
// libraries' threads alike): once the filter is installed, each starts on its alternate stack.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*fn)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (!real) return EAGAIN;
  if (!crash_filter::g_installed.load()) return real(thread, attr, fn, arg);
  auto* start = new (std::nothrow) crash_filter::Start{fn, arg};
  if (!start) return real(thread, attr, fn, arg);
  int rc = real(thread, attr, crash_filter::StartWithAltStack, start);
  if (rc != 0) delete start;
  return rc;
}
