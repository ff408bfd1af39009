// The phonedesk program started against the stand-in service on an X server: start-up runs to the
// version check and its reply, the first window is chosen, and a signal closes it cleanly (under
// AddressSanitizer a leak would make its exit status non-zero).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "sim/app_face.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"

extern char** environ;

namespace {

// An Xvfb of the test's own when there is no display (display number chosen by Xvfb).
class XServer {
 public:
  XServer() {
    if (getenv("DISPLAY")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Ends with the test and keeps none of its output open (a dead test must not leave the
      // server holding ctest's pipe).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      dup2(fds[1], 3);
      const int null = open("/dev/null", O_RDWR);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

struct ProgramRun {
  std::string out;
  int status = -1;
};

class PhonedeskStart : public ::testing::Test {
 protected:
  void SetUp() override {
    static XServer x;
    ASSERT_NE(getenv("DISPLAY"), nullptr);
    std::string tmplText = ::testing::TempDir() + "phonedesk-start-XXXXXX";
    char* tmpl = tmplText.data();
    root_ = mkdtemp(tmpl);
    server_ = std::make_unique<sim::HttpServer>(sim::HttpServerOptions{.tls = true});
    face_.Attach(*server_);
    ASSERT_TRUE(server_->Start());
    std::ofstream(root_ + "/config.ini") << "[CONFIG]\nCHANNEL=start-test\nBASE_URL=" << server_->LocalhostUrl()
                                         << "/api\nCA_FILE=" << sim::TestCa::Shared()->CaFile() << "\n";
  }
  void TearDown() override {
    server_->Stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Starts phonedesk, reads its output until it has chosen its first window, then sends SIGTERM.
  ProgramRun StartAndClose() {
    ProgramRun run;
    int out[2];
    EXPECT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + root_ + "/config");
    env.push_back("XDG_DATA_HOME=" + root_ + "/data");
    env.push_back("XDG_CACHE_HOME=" + root_ + "/cache");
    env.push_back("PHONEDESK_CONFIG_INI=" + root_ + "/config.ini");
    env.push_back("UI_BACKEND=gtk");
    env.push_back("NO_AT_BRIDGE=1");  // no accessibility bus outliving the run
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(PHONEDESK_PATH), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, PHONEDESK_PATH, &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool signalled = false;
    char buf[512];
    for (;;) {
      pollfd p{out[0], POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        run.out.append(buf, static_cast<size_t>(n));
      }
      if (!signalled && (run.out.find("window\n") != std::string::npos || std::chrono::steady_clock::now() > deadline)) {
        kill(pid, SIGTERM);
        signalled = true;
      }
    }
    close(out[0]);
    waitpid(pid, &run.status, 0);
    return run;
  }

  std::string root_;
  sim::AppFace face_;
  std::unique_ptr<sim::HttpServer> server_;
};

TEST_F(PhonedeskStart, VersionReplyChoosesTheFirstWindowAndSignalCloses) {
  struct Case {
    const char* name;
    int versionCode;
    int httpStatus;  // non-zero: the check fails with this status
    const char* line;
  };
  const Case cases[] = {
      {"newer build 48", 48, 0, "phonedesk: version 48, opening the update window\n"},
      {"build 47 is offered too", 47, 0, "phonedesk: version 47, opening the update window\n"},
      {"current build", 46, 0, "phonedesk: version 46, opening the sign-in window\n"},
      {"failed check", 0, 502, "phonedesk: version 0, opening the sign-in window\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::AppRelease release;
    release.versionCode = c.versionCode;
    face_.SetRelease(release);
    server_->ClearFaults();
    if (c.httpStatus) server_->SetFault("/api/app/version/check", sim::HttpFault{.status = c.httpStatus});
    uint64_t checks = server_->RequestCount("/api/app/version/check");
    ProgramRun run = StartAndClose();
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("phonedesk: closed\n"), std::string::npos) << run.out;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // A failed check is tried twice; an answered one once.
    EXPECT_EQ(server_->RequestCount("/api/app/version/check") - checks, c.httpStatus ? 2u : 1u);
  }
  auto seen = face_.Received("/api/app/version/check");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().method, "POST");
  EXPECT_EQ(seen.back().body, "{\"versionCode\":46}\n");
  EXPECT_EQ(seen.back().headers.find("channelCode")->second, "start-test");
  EXPECT_GE(face_.Count("/api/app/upload/getSts"), 3u);
  // First start made the folders; the cache and log live where the configuration says.
  for (const char* dir : {"/data/Ombrel/log", "/data/Ombrel/Screenshot", "/cache/Ombrel/cache", "/data/Ombrel/app.db"}) {
    struct stat st {};
    EXPECT_EQ(stat((root_ + dir).c_str(), &st), 0) << dir;
  }
}

}  // namespace
