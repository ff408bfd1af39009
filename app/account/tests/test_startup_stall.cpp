// The phonedesk program started again and again beside one busy process per core, against the
// stand-in service: every start reaches its first request to the service. A start may be slow on a
// busy machine, but it keeps using the processor until then; a start that uses none for 5 s before
// its first request waits for something that does not come (a missed wake-up), and the test then
// prints each of its threads with its state and the kernel function it waits in. A start that ends
// is closed with SIGTERM, as a session's end does, and must end cleanly (status 0).
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <fstream>

#include "phonedesk_run.h"

using namespace phonedesk_run;

namespace {

constexpr int kStarts = 10;
// No processor time for this long before the first request marks a stall.
constexpr int64_t kIdleLimitMs = 5000;
// A start still working after this long is reported as too slow (the machine, not a stall).
constexpr int64_t kStartLimitMs = 45000;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
  return text;
}

// The fields of a /proc stat line after the command name (field 3, the state, first).
std::vector<std::string> StatFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream in(line.substr(close + 2));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// Processor time of the whole process in clock ticks (user and system), -1 when it is gone.
long long CpuTicks(pid_t pid) {
  auto f = StatFields(ReadText("/proc/" + std::to_string(pid) + "/stat"));
  if (f.size() < 13) return -1;
  return std::stoll(f[11]) + std::stoll(f[12]);
}

// Every thread of the process: id, name, state, processor ticks, kernel wait and system call.
std::string ThreadReport(pid_t pid) {
  std::string report;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (!dir) return "process gone\n";
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = base + "/" + e->d_name;
    const std::string stat = ReadText(task + "/stat");
    auto f = StatFields(stat);
    std::string state = f.empty() ? "?" : f[0];
    std::string ticks = f.size() >= 13 ? std::to_string(std::stoll(f[11]) + std::stoll(f[12])) : "?";
    report += std::string("  ") + e->d_name + " [" + ReadText(task + "/comm") + "] state " + state + " ticks " +
              ticks + " wchan " + ReadText(task + "/wchan") + " syscall " + ReadText(task + "/syscall") + "\n";
  }
  closedir(dir);
  return report;
}

TEST(PhonedeskStartup, EveryStartReachesItsFirstRequestBesideBusyProcesses) {
  static XServer x;
  ASSERT_NE(getenv("DISPLAY"), nullptr);
  char tmpl[] = "/tmp/phonedesk-stall-XXXXXX";
  Service service(mkdtemp(tmpl));
  ASSERT_TRUE(service.ok());
  BusyProcesses busy;
  ASSERT_GT(busy.count(), 0u);

  std::vector<int64_t> times;
  for (int start = 0; start < kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start + 1));
    const uint64_t before = service.server().RequestCount();
    Program p(PHONEDESK_PATH, service.Environment());
    ASSERT_GT(p.pid(), 0);
    long long lastTicks = -1;
    int64_t lastMoved = NowMs();
    bool reached = false;
    std::string stall;
    while (!reached) {
      usleep(50000);
      if (service.server().RequestCount() > before) {
        reached = true;
        break;
      }
      const long long ticks = CpuTicks(p.pid());
      ASSERT_GE(ticks, 0) << "the program ended before its first request:\n" << p.Output();
      const int64_t now = NowMs();
      if (ticks != lastTicks) {
        lastTicks = ticks;
        lastMoved = now;
      } else if (now - lastMoved >= kIdleLimitMs) {
        stall = "no processor time for " + std::to_string(now - lastMoved) + " ms, " +
                std::to_string(now - p.startedMs()) + " ms after the start:\n" + ThreadReport(p.pid());
        break;
      }
      if (now - p.startedMs() >= kStartLimitMs) {
        stall = "still no request after " + std::to_string(now - p.startedMs()) + " ms:\n" + ThreadReport(p.pid());
        break;
      }
    }
    ASSERT_TRUE(reached) << stall << p.Output();
    times.push_back(NowMs() - p.startedMs());
    const int status = p.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << " after SIGTERM\n" << p.Output();
  }
  std::string line;
  for (int64_t t : times) line += std::to_string(t) + " ";
  std::printf("first request after (ms), %zu busy processes beside: %s\n", busy.count(), line.c_str());
  std::string cmd = "rm -rf '" + service.root() + "'";
  if (system(cmd.c_str()) != 0) {
  }
}

}  // namespace
