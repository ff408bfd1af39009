#include "base/mini_jump.h"

#include "base/base_log_interface.h"
#include "base/process_util.h"
#include "r5_log.h"
#include "signal_safe_text.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <ucontext.h>
#include <unistd.h>
#include <vector>

namespace base {
namespace {

using CrashCallback = std::function<void(const char*)>;

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
constexpr size_t kMaxFolderBytes = 2048;
constexpr size_t kMaxPathBytes = kMaxFolderBytes + 128;
constexpr int kCallbackWaitMs = 5000;
constexpr int kMaxFrames = 64;
constexpr size_t kAltStackBytes = 128 * 1024;

// Process-wide state. The folder lives in two fixed slots so the handler never reads a text that
// is being replaced; callbacks are kept for the life of the process for the same reason.
char g_folders[2][kMaxFolderBytes];
std::atomic<int> g_folderSlot{-1};
std::atomic<CrashCallback*> g_callback{nullptr};
std::mutex g_setupMutex;                             // start-up side only, never in the handler
std::vector<std::unique_ptr<CrashCallback>> g_callbacks;  // guarded by g_setupMutex
std::atomic<long> g_utcOffset{0};
std::atomic<CR5Log*> g_logger{nullptr};
struct sigaction g_previous[kSignalCount];
std::once_flag g_installOnce;

// Hand-off to the callback thread: the handler fills the one request slot, writes one byte into
// g_requestPipe and waits for one byte on g_replyPipe. One crash at a time holds the slot; the
// callback thread frees it once the callback has returned, so a handler that gave up waiting never
// leaves the thread reading a slot that another crash is filling.
struct CallbackRequest {
  CrashCallback* callback;
  char path[kMaxPathBytes];
};
CallbackRequest g_request;                 // owned by whoever set g_handoffBusy
int g_requestPipe[2] = {-1, -1};
int g_replyPipe[2] = {-1, -1};
std::atomic<long> g_callbackThreadTid{0};
std::atomic<bool> g_handoffBusy{false};

long CurrentTid() { return static_cast<long>(syscall(SYS_gettid)); }

void WriteAll(int fd, const char* data, size_t len) {
  while (len > 0) {
    ssize_t n = write(fd, data, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    len -= static_cast<size_t>(n);
  }
}

void WriteText(int fd, const SignalSafeText& t) { WriteAll(fd, t.c_str(), t.size()); }

// True when a tracer (debugger) is attached, read from /proc/self/status.
bool DebuggerAttached() {
  int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  const char* key = strstr(buf, "TracerPid:");
  if (key == nullptr) return false;
  key += 10;
  while (*key == ' ' || *key == '\t') ++key;
  return *key >= '1' && *key <= '9';
}

uint32_t ExceptionCode(int sig, int code) {
  switch (sig) {
    case SIGSEGV: return 0xC0000005;  // access violation
    case SIGBUS: return 0xC0000006;   // in-page error
    case SIGILL: return 0xC000001D;   // illegal instruction
    case SIGABRT: return 0x40000015;  // fatal application exit
    case SIGFPE:
      switch (code) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        default: return 0xC0000092;
      }
    default: return 0;
  }
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
  }
}

// "[YYYY-MM-DD HH:MM:SS.mmm][F][tid]core dump:0x%X\n" through the process logger.
void LogCrashLine(uint32_t code) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  CivilTime c = CivilFromEpoch(ts.tv_sec, g_utcOffset.load());
  char buf[160];
  SignalSafeText t(buf, sizeof(buf));
  t.Char('[').Dec(c.year, 4).Char('-').Dec(c.month, 2).Char('-').Dec(c.day, 2).Char(' ');
  t.Dec(c.hour, 2).Char(':').Dec(c.minute, 2).Char(':').Dec(c.second, 2).Char('.');
  t.Dec(ts.tv_nsec / 1000000, 3).Str("][F][").Dec(CurrentTid()).Str("]core dump:0x").Hex(code, true).Char('\n');
  CR5Log* log = g_logger.load();
  if (log != nullptr)
    log->WriteCrashLine(t.c_str(), t.size());
  else
    WriteAll(STDERR_FILENO, t.c_str(), t.size());
}

// mkdir -p with system calls only; false when a folder cannot be made.
bool MakeFolders(const char* folder) {
  char path[kMaxFolderBytes];
  size_t len = strnlen(folder, sizeof(path) - 1);
  memcpy(path, folder, len);
  path[len] = '\0';
  for (size_t i = 1; i <= len; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    char saved = path[i];
    path[i] = '\0';
    if (path[i - 1] != '/' && mkdir(path, 0755) != 0 && errno != EEXIST) return false;
    path[i] = saved;
  }
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a new dump file in |folder|; never replaces an earlier dump.
int CreateDumpFile(const char* folder, char* path, size_t size) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  CivilTime c = CivilFromEpoch(ts.tv_sec, g_utcOffset.load());
  size_t folderLen = strlen(folder);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    SignalSafeText t(path, size);
    t.Str(folder);
    if (folderLen > 0 && folder[folderLen - 1] != '/' && folder[folderLen - 1] != '\\') t.Char('/');
    t.Str("DumpFile-").Dec(getpid()).Char('-');
    t.Dec(c.year, 4).Dec(c.month, 2).Dec(c.day, 2).Char('-').Dec(c.hour, 2).Dec(c.minute, 2).Dec(c.second, 2);
    if (attempt > 0) t.Char('-').Dec(attempt);
    t.Str(".dmp");
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void WriteRegisters(int fd, const ucontext_t* uc) {
  char buf[128];
  SignalSafeText t(buf, sizeof(buf));
#if defined(__x86_64__)
  static const struct {
    const char* name;
    int index;
  } kRegs[] = {{"rax", REG_RAX}, {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
               {"rdi", REG_RDI}, {"rbp", REG_RBP}, {"rsp", REG_RSP}, {"r8", REG_R8},   {"r9", REG_R9},
               {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
               {"r15", REG_R15}, {"rip", REG_RIP}, {"eflags", REG_EFL}};
  for (const auto& r : kRegs) {
    t.Clear();
    t.Str(r.name).Str(": 0x").Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[r.index]), false, 16).Char('\n');
    WriteText(fd, t);
  }
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    t.Clear();
    t.Char('x').Dec(i).Str(": 0x").Hex(uc->uc_mcontext.regs[i], false, 16).Char('\n');
    WriteText(fd, t);
  }
  t.Clear();
  t.Str("sp: 0x").Hex(uc->uc_mcontext.sp, false, 16).Str("\npc: 0x").Hex(uc->uc_mcontext.pc, false, 16).Char('\n');
  WriteText(fd, t);
#else
  (void)uc;
  t.Str("(not recorded on this architecture)\n");
  WriteText(fd, t);
#endif
}

void WriteDump(int fd, int sig, const siginfo_t* info, const ucontext_t* uc, uint32_t code) {
  char buf[256];
  SignalSafeText t(buf, sizeof(buf));
  t.Str("crash dump 1\nsignal: ").Dec(sig).Char(' ').Str(SignalName(sig));
  t.Str("\nsignal code: ").Dec(info ? info->si_code : 0);
  t.Str("\nfault address: 0x").Hex(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr));
  t.Str("\nexception code: 0x").Hex(code, true);
  t.Str("\npid: ").Dec(getpid()).Str("\ntid: ").Dec(CurrentTid()).Str("\n\nregisters:\n");
  WriteText(fd, t);
  if (uc != nullptr) WriteRegisters(fd, uc);

  WriteAll(fd, "\nbacktrace:\n", 12);
  void* frames[kMaxFrames];
  int n = backtrace(frames, kMaxFrames);
  backtrace_symbols_fd(frames, n, fd);

  WriteAll(fd, "\nmaps:\n", 7);
  int maps = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (maps >= 0) {
    char chunk[4096];
    ssize_t r;
    while ((r = read(maps, chunk, sizeof(chunk))) > 0) WriteAll(fd, chunk, static_cast<size_t>(r));
    close(maps);
  }
}

// Takes the hand-off slot, waiting at most |waitMs| for a crash that holds it; false on time-out.
bool AcquireHandoff(int waitMs) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    bool expected = false;
    if (g_handoffBusy.compare_exchange_strong(expected, true)) return true;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= waitMs) return false;
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// Runs the host's callback on the callback thread and waits for it, bounded: the whole wait,
// for the slot and for the callback, stays within about twice kCallbackWaitMs.
void RunCallback(CrashCallback* callback, const char* path) {
  if (callback == nullptr || g_requestPipe[1] < 0) return;
  // A crash inside the callback itself must not wait for its own thread.
  if (CurrentTid() == g_callbackThreadTid.load()) return;
  if (!AcquireHandoff(kCallbackWaitMs)) return;  // another crash kept the hand-off too long
  char drain[16];
  while (read(g_replyPipe[0], drain, sizeof(drain)) > 0) {
  }
  g_request.callback = callback;
  size_t len = strnlen(path, sizeof(g_request.path) - 1);
  memcpy(g_request.path, path, len);
  g_request.path[len] = '\0';
  char go = 1;
  WriteAll(g_requestPipe[1], &go, 1);
  pollfd pfd{g_replyPipe[0], POLLIN, 0};
  while (poll(&pfd, 1, kCallbackWaitMs) < 0 && errno == EINTR) {
  }
}

void CallbackThread() {
  IMiniJump::PrepareThread();
  g_callbackThreadTid.store(CurrentTid());
  for (;;) {
    char go = 0;
    ssize_t n = read(g_requestPipe[0], &go, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    (*g_request.callback)(g_request.path);
    char done = 1;
    WriteAll(g_replyPipe[1], &done, 1);
    g_handoffBusy.store(false);  // after the reply, so the next holder drains it
  }
}

// Lets the signal go on to the handler installed before ours.
void ChainToPrevious(int sig, siginfo_t* info, void* context) {
  size_t i = 0;
  while (i < kSignalCount && kSignals[i] != sig) ++i;
  if (i == kSignalCount) return;
  const struct sigaction& prev = g_previous[i];
  if (prev.sa_flags & SA_SIGINFO) {
    if (prev.sa_sigaction != nullptr) {
      prev.sa_sigaction(sig, info, context);
      return;
    }
  } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Default action: restore it and deliver the signal again once this handler returns (a faulting
  // instruction also faults again).
  signal(sig, SIG_DFL);
  raise(sig);
}

void CrashHandler(int sig, siginfo_t* info, void* context) {
  int savedErrno = errno;
  if (!DebuggerAttached()) {
    uint32_t code = ExceptionCode(sig, info ? info->si_code : 0);
    LogCrashLine(code);
    int slot = g_folderSlot.load();
    char path[kMaxPathBytes];
    if (slot >= 0 && g_folders[slot][0] != '\0' && MakeFolders(g_folders[slot])) {
      int fd = CreateDumpFile(g_folders[slot], path, sizeof(path));
      if (fd >= 0) {
        WriteDump(fd, sig, info, static_cast<const ucontext_t*>(context), code);
        close(fd);
        RunCallback(g_callback.load(), path);
      }
    }
  }
  errno = savedErrno;
  ChainToPrevious(sig, info, context);
}

// The alternate signal stack of one thread: mapped with a guard page below it, removed and
// unmapped when the thread ends.
struct ThreadAltStack {
  void* mapping = nullptr;
  size_t mappingBytes = 0;

  ~ThreadAltStack() {
    if (mapping == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == Usable() && !(current.ss_flags & SS_ONSTACK)) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(mapping, mappingBytes);
  }
  void* Usable() const { return static_cast<char*>(mapping) + mappingBytes - kAltStackBytes; }
};

thread_local ThreadAltStack t_altStack;

int InstallAltStack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return 0;  // has one
  if (t_altStack.mapping == nullptr) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t bytes = kAltStackBytes + page;
    void* m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) return -1;
    mprotect(m, page, PROT_NONE);  // guard page: an overflow of the handler faults, never corrupts
    t_altStack.mapping = m;
    t_altStack.mappingBytes = bytes;
  }
  stack_t ss{};
  ss.ss_sp = t_altStack.Usable();
  ss.ss_size = kAltStackBytes;
  return sigaltstack(&ss, nullptr) == 0 ? 0 : -1;
}

void Install() {
  // backtrace() loads its unwinder on first use; do that now, not inside the handler.
  void* warm[2];
  backtrace(warm, 2);

  if (pipe2(g_requestPipe, O_CLOEXEC) == 0 && pipe2(g_replyPipe, O_CLOEXEC) == 0) {
    fcntl(g_replyPipe[0], F_SETFL, O_NONBLOCK);
    try {
      std::thread(CallbackThread).detach();
    } catch (const std::exception&) {
      // No callback thread: dumps are still written, the callback is not run.
      close(g_requestPipe[1]);
      g_requestPipe[1] = -1;
    }
  }

  InstallAltStack();
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = &CrashHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
}

} // namespace

int IMiniJump::PrepareThread() { return InstallAltStack(); }

void IMiniJump::GenerateMiniDump(const char* folder, std::function<void(const char*)> callback) {
  if (folder == nullptr) return;
  std::lock_guard<std::mutex> lock(g_setupMutex);
  auto logger = IBaseLogInterface::GetLogInstance(nullptr);  // the process keeps it alive
  size_t len = strlen(folder);
  if (len >= kMaxFolderBytes) {
    int level = LOG_LEVEL_ERROR;
    long tid = GetTid();
    logger->Log(&level, &tid, "GenerateMiniDump() failed: dump folder of %zu bytes is too long", len);
    return;
  }

  time_t now = time(nullptr);
  tm local{};
  if (localtime_r(&now, &local) != nullptr) g_utcOffset.store(local.tm_gmtoff);
  g_logger.store(dynamic_cast<CR5Log*>(logger.get()));

  int slot = g_folderSlot.load() == 0 ? 1 : 0;
  memcpy(g_folders[slot], folder, len);
  g_folders[slot][len] = '\0';
  g_folderSlot.store(slot);

  if (callback) {
    g_callbacks.push_back(std::make_unique<CrashCallback>(std::move(callback)));
    g_callback.store(g_callbacks.back().get());
  }
  std::call_once(g_installOnce, Install);
}

} // namespace base
