// The crash filter in a child process: a fatal signal on the main thread or on a thread the
// process started, also a thread that ran out of its stack, writes its file and the child dies of
// that signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "crash_filter.h"

namespace {

volatile bool g_never = false;

// Recurses until the stack runs out (the volatile frame keeps every call's own room).
__attribute__((noinline)) int Deep(int n) {
  volatile char frame[512];
  frame[0] = static_cast<char>(n);
  if (g_never) return frame[0];
  return Deep(n + 1) + frame[0];
}

struct Crash {
  const char* name;
  void (*body)();
  int signal;
  bool other_thread;
};

// A write to a page the process may not touch.
void BadWrite() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) _exit(91);
  *static_cast<volatile int*>(page) = 1;
}
void Overflow() { g_never = Deep(0) != 0; }
void OnThread(void (*fn)()) {
  std::thread t(fn);
  t.join();
}

// Runs `c` in a child whose current folder is `dir`; returns the child's wait status.
int RunChild(const Crash& c, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(90);
    crash_filter::Install();
    if (c.other_thread) OnThread(c.body);
    else c.body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(CrashFilter, EveryThreadLeavesItsFileAlsoWhenItsStackRanOut) {
  const Crash crashes[] = {
      {"bad write on the main thread", BadWrite, SIGSEGV, false},
      {"bad write on a started thread", BadWrite, SIGSEGV, true},
      {"stack overflow on a started thread", Overflow, SIGSEGV, true},
      {"abort on a started thread", [] { abort(); }, SIGABRT, true},
  };
  for (const Crash& c : crashes) {
    SCOPED_TRACE(c.name);
    std::string tmpl = ::testing::TempDir() + "crash-filter-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    int status = RunChild(c, dir);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    std::string text;
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() != ".dmp") continue;
      ++files;
      EXPECT_EQ(e.path().stem().string().size(), 14u) << e.path();
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      text = ss.str();
    }
    EXPECT_EQ(files, 1);
    EXPECT_EQ(text.rfind("signal " + std::to_string(c.signal) + " thread ", 0), 0u) << text;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

// Threads that end give their stacks back: hundreds of short threads leave the process's address
// space about as large as it was (kept stacks would add 64 KiB each).
TEST(CrashFilter, ThreadsThatEndGiveTheirStackBack) {
  pid_t pid = fork();
  if (pid == 0) {
    crash_filter::Install();
    auto vm_kib = [] {
      std::ifstream in("/proc/self/status");
      for (std::string line; std::getline(in, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
      return -1L;
    };
    for (int i = 0; i < 50; ++i) OnThread([] {});
    const long before = vm_kib();
    for (int i = 0; i < 400; ++i) OnThread([] {});
    const long grown = vm_kib() - before;
    _exit(before > 0 && grown < 400 * 64 / 4 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
