// A stack overflow on a frame's "Http" thread still reaches the crash writer: the thread runs on an
// alternate signal stack of its own, so the handler writes the dump and the host's callback runs.
// The overflow happens in a forked child; the parent reads what it left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/base_log_interface.h"
#include "base/mini_jump.h"
#include "base/process_util.h"
#include "http_client/http_client.h"

// AddressSanitizer would give every thread an alternate stack of its own and hide a thread that
// lacks ours; this program turns that off.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) < 0) _exit(91);
  close(fd);
}

volatile bool g_deeper = true;

// Recurses until the thread's stack runs out; the padding makes each frame large.
__attribute__((noinline)) int Deeper(int depth) {
  volatile char pad[512];
  pad[0] = static_cast<char>(depth);
  if (!g_deeper) return pad[0];
  return Deeper(depth + 1) + pad[0];
}

TEST(HttpThreadCrash, StackOverflowWritesTheDumpAndRunsTheCallback) {
  std::string tmplText = ::testing::TempDir() + "http_crash_XXXXXX";
  char* tmpl = tmplText.data();
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl, dumps = dir + "/dumps", marker = dir + "/marker", tidFile = dir + "/tid";

  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath((dir + "/logs").c_str());
    base::IMiniJump::GenerateMiniDump(dumps.c_str(), [marker](const char* path) {
      WriteText(marker, std::string(path) + "\n");
    });
    auto frame = http_client::IHttpClient::Create();
    if (frame->Init(nullptr, false, false, 0) != 0 || frame->Start(true) != 0) _exit(92);
    auto timer = http_client::ITimerHandleInterface::Create(
        [tidFile](std::shared_ptr<http_client::ITimerHandleInterface>, void*) {
          WriteText(tidFile, std::to_string(base::GetTid()));
          Deeper(0);
        },
        nullptr, 1, 0, nullptr);
    if (frame->AddTimerReq(timer, true, nullptr, nullptr) != 0) _exit(93);
    sleep(60);
    _exit(0);
  }
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 60000 && !ended; waited += 10) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) usleep(10000);
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the child did not end";
  }
  // Killed by SIGSEGV, or ended with an error by a sanitizer's report after ours (not one of the
  // child's own codes 91-93).
  EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) ||
              (WIFEXITED(status) && WEXITSTATUS(status) != 0 && (WEXITSTATUS(status) < 91 || WEXITSTATUS(status) > 93)))
      << std::hex << status;

  std::string tid = ReadText(tidFile);
  ASSERT_FALSE(tid.empty()) << "the timer never ran on the Http thread";
  std::vector<std::string> names;
  if (fs::exists(dumps))
    for (const auto& e : fs::directory_iterator(dumps)) names.push_back(e.path().filename().string());
  ASSERT_EQ(names.size(), 1u) << "no dump was written";
  std::string dump = ReadText(dumps + "/" + names[0]);
  EXPECT_NE(dump.find("SIGSEGV"), std::string::npos);
  EXPECT_NE(dump.find("\ntid: " + tid + "\n"), std::string::npos) << "the dump is not of the Http thread";
  EXPECT_EQ(ReadText(marker), dumps + "/" + names[0] + "\n");
  fs::remove_all(dir);
}

}  // namespace
