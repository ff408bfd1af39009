// The phonedesk program started against the stand-in service on an X server: start-up runs to the
// version check and its reply, the first window is chosen, and a signal closes it cleanly (under
// AddressSanitizer a leak would make its exit status non-zero).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "phonedesk_run.h"

namespace {

using phonedesk_run::Program;
using phonedesk_run::Service;
using phonedesk_run::XServer;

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
    root_ = mkdtemp(tmplText.data());
    service_ = std::make_unique<Service>(root_);
    ASSERT_TRUE(service_->ok());
    std::ofstream(root_ + "/config.ini", std::ios::app) << "CHANNEL=start-test\n";
  }
  void TearDown() override {
    service_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Starts phonedesk, reads its output until it has chosen its first window, then sends SIGTERM.
  ProgramRun StartAndClose() {
    ProgramRun run;
    Program program(PHONEDESK_PATH, service_->Environment());
    program.WaitForOutput("window\n", 60000);
    run.status = program.Stop();
    program.WaitForOutput("phonedesk: closed\n", 5000);  // what it wrote before it ended
    run.out = program.Output();
    return run;
  }

  sim::HttpServer& server() { return service_->server(); }
  sim::AppFace& face() { return service_->face(); }

  std::string root_;
  std::unique_ptr<Service> service_;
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
      {"build 47 counts as current", 47, 0, "phonedesk: version 47, opening the sign-in window\n"},
      {"current build", 46, 0, "phonedesk: version 46, opening the sign-in window\n"},
      {"failed check", 0, 502, "phonedesk: version 0, opening the sign-in window\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::AppRelease release;
    release.versionCode = c.versionCode;
    face().SetRelease(release);
    server().ClearFaults();
    if (c.httpStatus) server().SetFault("/api/app/version/check", sim::HttpFault{.status = c.httpStatus});
    uint64_t checks = server().RequestCount("/api/app/version/check");
    ProgramRun run = StartAndClose();
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("phonedesk: closed\n"), std::string::npos) << run.out;
    ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // A failed check is tried twice; an answered one once.
    EXPECT_EQ(server().RequestCount("/api/app/version/check") - checks, c.httpStatus ? 2u : 1u);
  }
  auto seen = face().Received("/api/app/version/check");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().method, "POST");
  EXPECT_EQ(seen.back().body, "{\"versionCode\":46}\n");
  EXPECT_EQ(seen.back().headers.find("channelCode")->second, "start-test");
  EXPECT_GE(face().Count("/api/app/upload/getSts"), 3u);
  // First start made the folders; the cache and log live where the configuration says.
  for (const char* dir : {"/data/Ombrel/log", "/data/Ombrel/Screenshot", "/cache/Ombrel/cache", "/data/Ombrel/app.db"}) {
    struct stat st {};
    EXPECT_EQ(stat((root_ + dir).c_str(), &st), 0) << dir;
  }
}

// A version reply whose numbers no integer of ours holds reads them as 0: the program goes on to
// the sign-in window instead of ending at every start.
TEST_F(PhonedeskStart, VersionNumbersOutOfRangeReadAsZero) {
  sim::AppBodyFault fault;
  fault.rawBody =
      "{\"code\":200,\"msg\":\"\",\"data\":{\"id\":9223372036854775808,\"versionCode\":1e19,"
      "\"forceUpdate\":-1e19,\"version\":\"9.9\"}}";
  face().SetBodyFault("/api/app/version/check", fault);
  ProgramRun run = StartAndClose();
  EXPECT_NE(run.out.find("phonedesk: version 0, opening the sign-in window\n"), std::string::npos) << run.out;
  ASSERT_TRUE(WIFEXITED(run.status)) << run.out;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

}  // namespace
