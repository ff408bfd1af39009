// Crash-dump writer: every case runs in a forked child that really faults; the parent checks the
// dump file, the fatal log line and the callback.

// GCC 12 with AddressSanitizer warns that std::function inside <regex> may be used uninitialized:
// a known false positive of that compiler, silenced for this file only.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "base/base_log_interface.h"
#include "base/mini_jump.h"
#include "base/process_util.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csetjmp>
#include <csignal>
#include <fcntl.h>
#include <regex>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using base_test::FileNames;
using base_test::ReadFile;
using base_test::ReadLines;
using base_test::TempDir;

// AddressSanitizer would give every thread an alternate stack of its own and hide a thread that
// lacks ours; this program turns that off.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace {

__attribute__((no_sanitize("undefined"))) void CrashSegv() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

__attribute__((no_sanitize("undefined"))) void CrashFpe() {
  volatile int zero = 0;
  volatile int numerator = 7;  // an unknown dividend keeps the compiler's real division
  volatile int r = numerator / zero;
  (void)r;
}

// The same fault for threads that fault together (ThreadSanitizer would report their writes to
// one address as a race).
__attribute__((no_sanitize("undefined", "thread"))) void CrashSegvOnThread() {
  volatile int* volatile p = nullptr;
  *p = 1;
}

void CrashAbort() { abort(); }

void CrashIll() { __builtin_trap(); }

void CrashBus() {
  char path[] = "/tmp/base_bus_XXXXXX";
  int fd = mkstemp(path);
  unlink(path);
  if (ftruncate(fd, 0) != 0) _exit(3);
  void* m = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  volatile char c = static_cast<volatile char*>(m)[0];  // beyond the end of the file
  (void)c;
}

// Forks; the child runs |body| and exits 0 if it returns. Waits at most |timeoutMs| for the child.
int RunChild(const std::function<void()>& body, int timeoutMs = 30000) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "child did not end in time";
  return status;
}

bool Crashed(int status, int sig) {
  // Under a sanitizer the signal may go on to its handler, which reports and exits with an error.
  return (WIFSIGNALED(status) && WTERMSIG(status) == sig) || (WIFEXITED(status) && WEXITSTATUS(status) != 0);
}

void SetUpLogger(const std::string& folder, uint32_t buffer) {
  auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
  log->SetLogPath(folder.c_str());
  log->SetBufferSize(buffer);
  int level = base::LOG_LEVEL_INFO;
  long tid = base::GetTid();
  log->Log(&level, &tid, "[TEST]before crash");
}

// The callback appends the path it receives to |marker|, one per line.
std::function<void(const char*)> MarkerCallback(const std::string& marker) {
  return [marker](const char* path) {
    int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::string line = std::string(path) + "\n";
    if (write(fd, line.data(), line.size()) < 0) _exit(4);
    close(fd);
  };
}

std::string OnlyFile(const std::string& dir) {
  auto names = FileNames(dir);
  return names.size() == 1 ? dir + "/" + names[0] : "";
}

struct CrashCase {
  const char* name;
  void (*crash)();
  int sig;
  const char* sigName;
  const char* code;
};

class CrashTest : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashTest, WritesDumpLogLineAndCallsBack) {
  const CrashCase& c = GetParam();
  TempDir dir;
  std::string logs = dir / "logs", dumps = dir / "dumps/nested", marker = dir / "marker";
  int status = RunChild([&] {
    SetUpLogger(logs, 64 * 1024);  // the line before the crash sits in the buffer
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), MarkerCallback(marker));
    c.crash();
  });
  ASSERT_TRUE(Crashed(status, c.sig)) << std::hex << status;

  auto names = FileNames(dumps);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(DumpFile-\d+-\d{8}-\d{6}\.dmp)"))) << names[0];
  std::string dump = ReadFile(dumps + "/" + names[0]);
  EXPECT_NE(dump.find("signal: " + std::to_string(c.sig) + " " + c.sigName + "\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find(std::string("exception code: ") + c.code + "\n"), std::string::npos);
  for (const char* section : {"registers:\n", "backtrace:\n", "maps:\n"})
    EXPECT_NE(dump.find(section), std::string::npos) << section;
  EXPECT_NE(dump.find("[stack]"), std::string::npos);  // from /proc/self/maps

  auto lines = ReadLines(OnlyFile(logs));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[I]"), std::string::npos);
  EXPECT_NE(lines[0].find("[TEST]before crash"), std::string::npos);  // flushed before the crash line
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(std::string(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\]\[F\]\[\d+\]core dump:)") + c.code)))
      << lines[1];

  EXPECT_EQ(ReadFile(marker), dumps + "/" + names[0] + "\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashTest,
                         testing::Values(CrashCase{"Segv", CrashSegv, SIGSEGV, "SIGSEGV", "0xC0000005"},
                                         CrashCase{"Fpe", CrashFpe, SIGFPE, "SIGFPE", "0xC0000094"},
                                         CrashCase{"Abort", CrashAbort, SIGABRT, "SIGABRT", "0x40000015"},
                                         CrashCase{"Ill", CrashIll, SIGILL, "SIGILL", "0xC000001D"},
                                         CrashCase{"Bus", CrashBus, SIGBUS, "SIGBUS", "0xC0000006"}),
                         [](const testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.name); });

sigjmp_buf g_recover;
void RecoverHandler(int) { siglongjmp(g_recover, 1); }

std::string DumpName(time_t t, int suffix) {
  tm local{};
  localtime_r(&t, &local);
  char buf[96];
  snprintf(buf, sizeof(buf), "DumpFile-%d-%04d%02d%02d-%02d%02d%02d%s.dmp", static_cast<int>(getpid()),
           local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
           suffix ? ("-" + std::to_string(suffix)).c_str() : "");
  return buf;
}

// The handler installed before ours still runs (here it recovers), every fault makes a new dump,
// dumps of one second never replace each other, and a later call changes the folder but keeps
// the callback.
TEST(CrashChain, PreviousHandlerRunsAndDumpsNeverReplaceEachOther) {
  TempDir dir;
  std::string first = dir / "first", second = dir / "second/", marker = dir / "marker";
  int status = RunChild([&] {
    SetUpLogger(dir / "logs", 0);
    struct sigaction sa {};
    sa.sa_handler = RecoverHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    base::IMiniJump::GenerateMiniDump(first.c_str(), MarkerCallback(marker));
    // Dumps of this second and the next already exist: they must survive.
    std::filesystem::create_directories(first);
    time_t now = time(nullptr);
    for (time_t t : {now, now + 1}) base_test::WriteFile(first + "/" + DumpName(t, 0), "old");
    for (int i = 0; i < 2; ++i)
      if (sigsetjmp(g_recover, 1) == 0) CrashSegv();
    base::IMiniJump::GenerateMiniDump(second.c_str(), nullptr);
    if (sigsetjmp(g_recover, 1) == 0) CrashSegv();
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;

  auto names = FileNames(first);
  int olds = 0, fresh = 0;
  for (const auto& n : names) {
    std::string text = ReadFile(first + "/" + n);
    if (text == "old") {
      ++olds;
    } else {
      ++fresh;
      EXPECT_TRUE(std::regex_match(n, std::regex(R"(DumpFile-\d+-\d{8}-\d{6}(-\d+)?\.dmp)"))) << n;
      EXPECT_NE(text.find("SIGSEGV"), std::string::npos);
    }
  }
  EXPECT_EQ(olds, 2);
  EXPECT_EQ(fresh, 2);
  auto secondNames = FileNames(dir / "second");
  ASSERT_EQ(secondNames.size(), 1u);

  auto calls = ReadLines(marker);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2], second + secondNames[0]);  // no extra "/" after a folder ending in one
  int crashLines = 0;
  for (const auto& l : ReadLines(OnlyFile(dir / "logs"))) crashLines += l.find("core dump:0xC0000005") != std::string::npos;
  EXPECT_EQ(crashLines, 3);
}

TEST(CrashChain, HangingCallbackDoesNotHoldTheProcess) {
  TempDir dir;
  std::string dumps = dir / "dumps";
  auto start = std::chrono::steady_clock::now();
  int status = RunChild([&] {
    SetUpLogger(dir / "logs", 0);
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), [](const char*) { sleep(600); });
    CrashSegv();
  });
  EXPECT_TRUE(Crashed(status, SIGSEGV));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(FileNames(dumps).size(), 1u);
}

thread_local sigjmp_buf t_recover;
void RecoverThreadHandler(int) { siglongjmp(t_recover, 1); }

// Two threads fault at once while the callback of the first hangs. The second waits for the
// hand-off at most its time-out and then goes on without a callback; it never takes over the
// hand-off the first still holds (which kept it waiting for a reply that was not its own).
TEST(CrashChain, HandOffBetweenTwoCrashingThreadsHonoursItsTimeOut) {
  TempDir dir;
  std::string dumps = dir / "dumps", marker = dir / "marker", times = dir / "times";
  auto start = std::chrono::steady_clock::now();
  int status = RunChild([&] {
    SetUpLogger(dir / "logs", 0);
    struct sigaction sa {};
    sa.sa_handler = RecoverThreadHandler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    auto mark = MarkerCallback(marker);
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), [mark](const char* path) {
      mark(path);
      sleep(60);  // the first callback hangs; the child ends long before
    });
    std::atomic<int> ready{0};
    auto crasher = [&] {
      base::IMiniJump::PrepareThread();
      ready++;
      while (ready.load() < 2) {
      }
      auto t0 = std::chrono::steady_clock::now();
      if (sigsetjmp(t_recover, 1) == 0) CrashSegvOnThread();
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
      MarkerCallback(times)(std::to_string(ms.count()).c_str());
    };
    std::thread a(crasher), b(crasher);
    a.join();
    b.join();
  }, 60000);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
  // Each handler waits about 5 s (for the reply, or for the hand-off); taking over the hand-off
  // after the time-out made the second wait another 5 s.
  auto handlerMs = ReadLines(times);
  ASSERT_EQ(handlerMs.size(), 2u);
  for (const auto& ms : handlerMs) {
    EXPECT_GE(std::stoi(ms), 4500);
    EXPECT_LT(std::stoi(ms), 8500);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(FileNames(dumps).size(), 2u);
  EXPECT_EQ(ReadLines(marker).size(), 1u);  // the second crash never reached the hung callback thread
}

// A host thread that asked for an alternate stack overflows its own stack: the handler still
// runs, writes the dump and calls back.
__attribute__((noinline, no_sanitize("address"))) int Deeper(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (depth < 0) return pad[0];
  return Deeper(depth + 1) + pad[0];
}

TEST(CrashChain, StackOverflowOnAPreparedHostThread) {
  TempDir dir;
  std::string dumps = dir / "dumps", marker = dir / "marker";
  int status = RunChild([&] {
    SetUpLogger(dir / "logs", 0);
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), MarkerCallback(marker));
    std::thread t([] {
      if (base::IMiniJump::PrepareThread() != 0) _exit(5);
      stack_t ss{};
      if (sigaltstack(nullptr, &ss) != 0 || (ss.ss_flags & SS_DISABLE)) _exit(6);
      Deeper(0);
    });
    t.join();
  });
  EXPECT_TRUE(Crashed(status, SIGSEGV)) << std::hex << status;
  ASSERT_EQ(FileNames(dumps).size(), 1u);
  EXPECT_EQ(ReadLines(marker).size(), 1u);
}

TEST(CrashChain, FaultInsideTheLoggersOwnWrite) {
  TempDir dir;
  std::string dumps = dir / "dumps", logs = dir / "logs";
  int status = RunChild([&] {
    SetUpLogger(logs, 0);
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), nullptr);
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    int level = base::LOG_LEVEL_INFO;
    long tid = base::GetTid();
    // The bad text pointer faults while the logger holds its lock.
    log->Log(&level, &tid, "[TEST]%s", reinterpret_cast<const char*>(16));
  });
  EXPECT_TRUE(Crashed(status, SIGSEGV));
  EXPECT_EQ(FileNames(dumps).size(), 1u);
  EXPECT_NE(ReadFile(OnlyFile(logs)).find("core dump:0xC0000005\n"), std::string::npos);
}

TEST(CrashChain, NothingWrittenUnderADebugger) {
  TempDir dir;
  std::string dumps = dir / "dumps", logs = dir / "logs";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(42);
    raise(SIGSTOP);
    SetUpLogger(logs, 0);
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), nullptr);
    CrashSegv();
    _exit(0);
  }
  int status = 0;
  // Act as the debugger: pass every signal on to the child.
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int sig = WSTOPSIG(status);
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig == SIGSTOP ? 0 : sig)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 42) GTEST_SKIP() << "ptrace is not allowed here";
  EXPECT_TRUE(Crashed(status, SIGSEGV));
  EXPECT_TRUE(FileNames(dumps).empty());
  EXPECT_EQ(ReadFile(OnlyFile(logs)).find("core dump"), std::string::npos);
}

} // namespace
