// The probe object and its C interface, over a stand-in echo back-end; and one real run to
// 127.0.0.1 where this process may open an ICMP socket.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "route_probe/echo_backend.h"
#include "route_probe/route_probe.h"

namespace rp = route_probe_interface;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Answers every ttl from router 10.0.0.<ttl> and reaches the target at `reachAt` (0: never).
class FakeBackend : public rp::IEchoBackend {
 public:
  // reachFromCycle delays success: with reachAt 4 and reachFromCycle 1, cycle 0 sees routers only
  // and cycle 1 reaches the target at ttl 4.
  FakeBackend(int reachAt, int reachFromCycle, bool openFails)
      : reachAt_(reachAt), reachFromCycle_(reachFromCycle), openFails_(openFails) {}
  int Open() override { return openFails_ ? -1 : 0; }
  std::vector<rp::EchoOutcome> RunCycle(const rp::EchoCycle& c,
                                        const std::atomic<bool>& interrupted) override {
    // Sized for the whole cycle at once; entries after an interrupt keep their default values.
    std::vector<rp::EchoOutcome> out(c.count);
    for (int ttl = 1; ttl <= c.count; ++ttl) {
      if (interrupted.load()) break;
      rp::EchoOutcome& o = out[ttl - 1];
      o.answered = true;
      // The round trip equals the ttl, so a test can tell from the time which hop a result belongs
      // to.
      o.rttMs = static_cast<uint32_t>(ttl);
      bool reached = reachAt_ > 0 && ttl >= reachAt_ && c.cycleIndex >= reachFromCycle_;
      o.reached = reached;
      // The target's text has no conversion, so the extra ttl argument is ignored there.
      std::snprintf(o.host, sizeof(o.host), reached ? "192.0.2.1" : "10.0.0.%d", ttl);
    }
    return out;
  }

 private:
  int reachAt_, reachFromCycle_;
  bool openFails_;
};

// One recorded call of OnMtrResult. The hops are copied, so they stay readable after the call has
// returned, and the arrival time lets a test measure the gap between cycles.
struct Notice {
  int testId;
  bool finished;
  std::vector<rp::MtrHopInfo> hops;
  uint64_t user;
  Clock::time_point at;
};

// Listener that stores what the worker thread reports and lets the test thread wait for it. mutex_
// guards notices_; onNotice_ and throws_ are set before a test starts and not changed while it
// runs.
class Recorder : public rp::IMtrResultNotic {
 public:
  void OnMtrResult(int testId, bool finished, const rp::MtrHopInfo* hops, uint32_t count,
                   uint64_t user) override {
    std::function<void(int)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notices_.push_back({testId, finished, std::vector<rp::MtrHopInfo>(hops, hops + count), user,
                          Clock::now()});
      // Copied under the lock but called after it is released, so the hook may use this recorder
      // or stop the test without blocking on mutex_.
      hook = onNotice_;
    }
    cv_.notify_all();
    if (hook) hook(testId);
    // Thrown last, after the notice is stored and the waiters are woken, so a throwing recorder
    // still counts its notices.
    if (throws_) throw std::runtime_error("host failure");
  }
  // True once at least finishedCount final notices are stored, false if the limit passes first.
  // Notices that came before the call count too, so starting to wait late loses nothing.
  bool WaitFinished(size_t finishedCount, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (auto& x : notices_) n += x.finished ? 1 : 0;
      return n >= finishedCount;
    });
  }
  std::vector<Notice> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  std::function<void(int)> onNotice_;  // set before the test starts
  bool throws_ = false;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Notice> notices_;
};

// Replaces the echo back-end for the tests that call UseFake. The factory is global to the
// process, so TearDown has to clear it or the real-socket tests would run on the fake.
class RouteProbeTest : public ::testing::Test {
 protected:
  void UseFake(int reachAt, int reachFromCycle = 0, bool openFails = false) {
    // Captures by value, because the worker thread calls the factory after UseFake has returned.
    rp::SetEchoBackendFactory([=] {
      return std::make_unique<FakeBackend>(reachAt, reachFromCycle, openFails);
    });
  }
  void TearDown() override { rp::SetEchoBackendFactory(nullptr); }
};

}  // namespace

TEST_F(RouteProbeTest, RefusesBadArgumentsAndUnresolvableTargets) {
  UseFake(1);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  ASSERT_TRUE(probe);
  auto rec = std::make_shared<Recorder>();
  EXPECT_EQ(probe->StartMtrTest(nullptr, rec, 1, 0), -1);
  EXPECT_EQ(probe->StartMtrTest("", rec, 1, 0), -1);
  EXPECT_EQ(probe->StartMtrTest("127.0.0.1", rec, 0, 0), -1);
  // The .invalid domain is reserved and never resolves, so the outcome does not depend on the
  // network.
  EXPECT_EQ(probe->StartMtrTest("no-such-host.invalid", rec, 1, 0), -1);
  EXPECT_EQ(probe->StartMtrTest("::1", rec, 1, 0), -1);  // IPv6 only
  // A refused start reports only through its return value; no notice is sent.
  EXPECT_TRUE(rec->Notices().empty());
  probe->Release();
}

// The fake answers at once, so the one-second grid alone sets the timing: the three notices arrive
// at about 0, 1 and 2 seconds.
TEST_F(RouteProbeTest, ThreeCyclesAboutOneSecondApartWithTargetAtHopFive) {
  UseFake(5);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto rec = std::make_shared<Recorder>();
  int id = probe->StartMtrTest("192.0.2.1", rec, 3, 77);
  ASSERT_EQ(id, 1);
  ASSERT_TRUE(rec->WaitFinished(1, 10s));
  auto n = rec->Notices();
  ASSERT_EQ(n.size(), 3u);
  for (size_t i = 0; i < n.size(); ++i) {
    EXPECT_EQ(n[i].testId, id);
    EXPECT_EQ(n[i].user, 77u);
    EXPECT_EQ(n[i].finished, i == 2);
    // The first cycle probed ttl 1..30 but every report lists hops up to the target only.
    ASSERT_EQ(n[i].hops.size(), 5u);
    // Each cycle adds one probe per hop, so sent reads 1, 2 and 3 in the three reports.
    EXPECT_EQ(n[i].hops[0].sent, i + 1);
    EXPECT_STREQ(n[i].hops[4].host, "192.0.2.1");
    // Index 2 is ttl 3, and the fake's time for it is 3 ms.
    EXPECT_EQ(n[i].hops[2].last, 3u);
  }
  auto gap = n[2].at - n[1].at;
  // Wide bounds around the expected 1000 ms leave room for a busy machine.
  EXPECT_GT(gap, 700ms);
  EXPECT_LT(gap, 1500ms);
  probe->Release();
}

TEST_F(RouteProbeTest, TargetFirstReachedInLaterCycleGivesThirtyHopsUntilThen) {
  // Cycle 0 never reaches the target, so its report keeps all 30 hops; cycle 1 reaches it at ttl
  // 4, which cuts the list to 4.
  UseFake(4, /*reachFromCycle=*/1);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto rec = std::make_shared<Recorder>();
  probe->StartMtrTest("192.0.2.1", rec, 2, 0);
  ASSERT_TRUE(rec->WaitFinished(1, 10s));
  auto n = rec->Notices();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[0].hops.size(), 30u);
  EXPECT_EQ(n[1].hops.size(), 4u);
  probe->Release();
}

TEST_F(RouteProbeTest, InterruptDuringPauseEndsQuicklyWithOneFinishedNotice) {
  UseFake(2);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto rec = std::make_shared<Recorder>();
  // With 100 cycles the test would last over a minute and a half, so a quick end can only come
  // from the interrupt.
  int id = probe->StartMtrTest("192.0.2.1", rec, 100, 0);
  std::this_thread::sleep_for(300ms);  // first cycle done, worker pausing
  auto t0 = Clock::now();
  probe->InterruptMtrTest(id);
  // The pause is checked about every 20 ms, so joining the worker takes far less than the rest of
  // the second.
  EXPECT_LT(Clock::now() - t0, 500ms);
  // No wait is needed: InterruptMtrTest has joined the worker, so the final notice is already
  // stored.
  auto n = rec->Notices();
  ASSERT_EQ(n.size(), 2u);
  // The first notice is the report of cycle 0. The second is the closing one sent after the pause
  // was cut short, and it repeats the same table.
  EXPECT_FALSE(n[0].finished);
  EXPECT_TRUE(n[1].finished);
  // A second interrupt and an unknown id do nothing.
  probe->InterruptMtrTest(id);
  // Neither id is in the session table, since the first interrupt removed its entry, so both calls
  // return at once.
  probe->InterruptMtrTest(999);
  EXPECT_EQ(rec->Notices().size(), 2u);
}

// Two cycles take about one second because only one pause lies between them. One after the other
// the two tests would need about two seconds, which the 1900 ms limit rules out.
TEST_F(RouteProbeTest, TwoTestsRunTogetherWithIdsOneAndTwo) {
  UseFake(3);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  auto t0 = Clock::now();
  EXPECT_EQ(probe->StartMtrTest("192.0.2.1", a, 2, 1), 1);
  EXPECT_EQ(probe->StartMtrTest("192.0.2.1", b, 2, 2), 2);
  ASSERT_TRUE(a->WaitFinished(1, 10s));
  ASSERT_TRUE(b->WaitFinished(1, 10s));
  EXPECT_LT(Clock::now() - t0, 1900ms);  // side by side, not one after the other
  EXPECT_EQ(a->Notices().back().testId, 1);
  EXPECT_EQ(b->Notices().back().testId, 2);
  probe->Release();
  // The object may be used again after Release; ids go on.
  EXPECT_EQ(probe->StartMtrTest("192.0.2.1", a, 1, 1), 3);
  // Nobody waits for test 3 to finish; Release interrupts it and joins its worker.
  probe->Release();
}

TEST_F(RouteProbeTest, NoIcmpSocketGivesOneFinishedNoticeWithEmptyHops) {
  UseFake(1, 0, /*openFails=*/true);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto rec = std::make_shared<Recorder>();
  // Five cycles are asked for, but a failed Open ends the worker before the first one.
  probe->StartMtrTest("192.0.2.1", rec, 5, 0);
  ASSERT_TRUE(rec->WaitFinished(1, 5s));
  auto n = rec->Notices();
  ASSERT_EQ(n.size(), 1u);
  // The empty table still lists 30 hops, because no target has lowered the limit. They are rows
  // without a probe: sent is 0, and so is loss, which is 100 only for probes that went unanswered.
  ASSERT_EQ(n[0].hops.size(), 30u);
  EXPECT_EQ(n[0].hops[0].sent, 0u);
  EXPECT_FLOAT_EQ(n[0].hops[0].loss, 0.0f);
  probe->Release();
}

TEST_F(RouteProbeTest, NoticeMayThrowOrInterruptItsOwnTest) {
  UseFake(1);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto thrower = std::make_shared<Recorder>();
  thrower->throws_ = true;
  probe->StartMtrTest("192.0.2.1", thrower, 2, 0);
  ASSERT_TRUE(thrower->WaitFinished(1, 10s));
  // Both notices throw: the report of cycle 0 and the final one after cycle 1.
  EXPECT_EQ(thrower->Notices().size(), 2u);  // the test went on after the first throw

  auto self = std::make_shared<Recorder>();
  // A strong pointer here would close a ring of owners: the probe holds the session, the session
  // the notice, the notice its hook and the hook the probe.
  std::weak_ptr<rp::IRouteProbeInterface> weak = probe;
  self->onNotice_ = [weak](int id) {
    if (auto p = weak.lock()) p->InterruptMtrTest(id);  // on the worker: must not wait for itself
  };
  // The hook stops the test in its first notice. The worker is detached, leaves the loop after
  // that notice returns and sends the final one, whose own interrupt no longer finds the id.
  probe->StartMtrTest("192.0.2.1", self, 50, 0);
  ASSERT_TRUE(self->WaitFinished(1, 5s));
  probe->Release();
}

namespace {

// Shared between the worker, which calls CCallback, and the waiting test; m guards the other
// fields. It lives on the test's stack, so the probe must be released before it goes out of scope.
struct CState {
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  bool finished = false;
  uint32_t lastCount = 0;
};

void CCallback(int, bool finished, const rp::MtrHopInfo*, uint32_t count, void* user) {
  auto* s = static_cast<CState*>(user);
  std::lock_guard<std::mutex> lock(s->m);
  ++s->calls;
  s->lastCount = count;
  // Once true it stays true, whatever a later call reports.
  s->finished = s->finished || finished;
  s->cv.notify_all();
}

}  // namespace

TEST_F(RouteProbeTest, CInterface) {
  UseFake(2);
  // The three calls that take a handle accept null: starting returns -1, the other two do nothing.
  EXPECT_EQ(StartMtrTest(nullptr, "192.0.2.1", CCallback, 1, nullptr), -1);
  InterruptMtrTest(nullptr, 1);
  ReleaseRouteProbe(nullptr);

  void* h = CreateRouteProbe();
  ASSERT_NE(h, nullptr);
  CState s;
  // The address of s passes through the adapter unchanged and comes back as CCallback's user
  // argument.
  int id = StartMtrTest(h, "192.0.2.1", CCallback, 1, &s);
  EXPECT_EQ(id, 1);
  {
    std::unique_lock<std::mutex> lock(s.m);
    ASSERT_TRUE(s.cv.wait_for(lock, 5s, [&] { return s.finished; }));
    EXPECT_EQ(s.calls, 1);
    // The fake reaches the target at ttl 2, so the report holds two hops.
    EXPECT_EQ(s.lastCount, 2u);
  }
  // Without a callback the test still runs (the id is taken, Interrupt finds and joins it).
  EXPECT_EQ(StartMtrTest(h, "192.0.2.1", nullptr, 1, nullptr), 2);
  // Refused before an id is taken, so the counter stays at 2.
  EXPECT_EQ(StartMtrTest(h, "", CCallback, 1, &s), -1);
  // Stops and joins test 2, whether or not its only cycle has already finished.
  InterruptMtrTest(h, 2);
  ReleaseRouteProbe(h);
}

TEST(RouteProbeReal, LoopbackAnswersAtFirstHop) {
  char why[256];
  // Null means that no kind of ICMP socket could be opened, and why then holds the reason shown in
  // the skip message.
  const char* kind = rp::ProbeSocketKind(why, sizeof(why));
  if (kind == nullptr) {
    GTEST_SKIP() << "no ICMP socket can be opened here: " << why;
  }
  std::printf("probing 127.0.0.1 over a %s ICMP socket\n", kind);
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto rec = std::make_shared<Recorder>();
  // A new probe object counts its own ids from 1, whatever other tests did before.
  ASSERT_EQ(probe->StartMtrTest("127.0.0.1", rec, 2, 5), 1);
  ASSERT_TRUE(rec->WaitFinished(1, 10s));
  auto n = rec->Notices();
  ASSERT_EQ(n.size(), 2u);
  ASSERT_EQ(n[1].hops.size(), 1u);  // the target answers at ttl 1
  EXPECT_STREQ(n[1].hops[0].host, "127.0.0.1");
  EXPECT_EQ(n[1].hops[0].sent, 2u);
  EXPECT_FLOAT_EQ(n[1].hops[0].loss, 0.0f);
  // Times are whole milliseconds. Loopback normally answers in far less than one, so 100 only
  // catches a wrong unit or a stalled read.
  EXPECT_LT(n[1].hops[0].worst, 100u);
  probe->Release();
}

namespace {

// In a fresh network namespace: loopback up, and ICMP datagram sockets allowed for every group.
// Returns an empty text, or why it cannot be had.
std::string EnterPingNamespace() {
  // Needs privileges that an ordinary user often lacks, so the caller turns the returned text into
  // a skip.
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
  std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
  // The setting is an inclusive range of group ids, and it belongs to the current network
  // namespace, so the host's own value stays as it was.
  range << "0 2147483647\n";
  // Writes are buffered, so a refusal by the kernel may show only on close; the stream is checked
  // after it.
  range.close();
  if (!range) return "cannot write ping_group_range";
  // This socket only serves as a handle for the interface ioctl calls; nothing is sent on it.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof(ifr.ifr_name), "lo");
  // Reads the current flags first and adds IFF_UP to them, so the others are kept. The && chain
  // stops at the first failure, and the comma sets the flag just before it is written back.
  bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
            (ifr.ifr_flags |= IFF_UP, ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) close(fd);
  return up ? "" : "cannot bring loopback up";

}  // namespace

// Runs `body` in a forked child and returns what it reported: "ok", "skip:<why>" or
// "fail:<what>". The child may change its namespaces without touching this process.
std::string InChild(const std::function<std::string()>& body) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "fail:pipe";
  pid_t pid = fork();
  if (pid < 0) return "fail:fork";
  if (pid == 0) {
    // The child only writes and the parent only reads, so each closes the end it does not use.
    close(pipefd[0]);
    std::string text = body();
    (void)!write(pipefd[1], text.data(), text.size());
    // _exit skips exit handlers and does not flush the stdio buffers copied from the parent, so
    // the child cannot print the parent's pending output again or go on with other tests.
    _exit(0);
  }
  // Without this the parent would itself keep the write end open, and the read loop would never
  // see the end of the data.
  close(pipefd[1]);
  std::string out;
  char buf[256];
  ssize_t r;
  while ((r = read(pipefd[0], buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(r));
  close(pipefd[0]);
  int status = 0;
  // Collects the child only after its report is read; waiting first could block both sides if the
  // report filled the pipe.
  waitpid(pid, &status, 0);
  // A child that crashes before writing leaves the pipe empty, which counts as a failure and not
  // as a skip.
  return out.empty() ? "fail:child ended without a report" : out;
}

// One probe cycle towards `target`; "ok" when the hops are exactly `expected`.
std::string ProbeHops(const char* target, const std::vector<std::string>& expected) {
  auto probe = rp::IRouteProbeInterface::CreateRouteProbe();
  auto rec = std::make_shared<Recorder>();
  // The probe is new, so its first test must get id 1; -1 or any other value is an error.
  if (probe->StartMtrTest(target, rec, 1, 0) != 1) return "fail:start";
  if (!rec->WaitFinished(1, 10s)) return "fail:no notice";
  // Joins the worker, so no further notice can arrive before they are counted.
  probe->Release();
  auto n = rec->Notices();
  if (n.size() != 1) return "fail:notice count";
  std::string got;
  // A hop that did not answer has an empty name and adds only a space, so it shows up as a
  // mismatch too.
  for (auto& h : n[0].hops) got += std::string(h.host) + " ";
  std::string want;
  for (auto& h : expected) want += h + " ";
  if (got != want) return "fail:hops [" + got + "] expected [" + want + "]";
  for (auto& h : n[0].hops) {
    // After a single cycle, one missing answer already means a loss of 100.
    if (h.loss != 0.0f) return "fail:loss";
  }
  return "ok";
}

}  // namespace

TEST(RouteProbeReal, DatagramSocketInOwnNetworkNamespace) {
  std::string out = InChild([]() -> std::string {
    // Must come before the probe starts: the worker thread inherits the network namespace of the
    // thread that creates it.
    std::string why = EnterPingNamespace();
    if (!why.empty()) return "skip:" + why;
    char reason[256];
    const char* kind = rp::ProbeSocketKind(reason, sizeof(reason));
    // Where only a raw socket opens, this test would not exercise the datagram path, so it is
    // skipped.
    if (kind == nullptr || std::string(kind) != "dgram") return "skip:no datagram ICMP socket";
    return ProbeHops("127.0.0.1", {"127.0.0.1"});
  });
  // rfind with position 0 matches only at the start, so it is a prefix test; substr(5) then drops
  // "skip:".
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out.substr(5);
  EXPECT_EQ(out, "ok");
}

namespace {

// Returns 0 only when the command succeeded. Its output is discarded, so the exit status is all a
// caller learns.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// probe namespace 10.77.1.1 -- router 10.77.1.2 / 10.77.2.1 -- target 10.77.2.2
// The router and the target are named namespaces that exist for the child's lifetime.
std::string BuildTwoHopPath(const std::string& r, const std::string& t) {
  // Only the network namespace is new. The names made by "ip netns add" live in the file system
  // shared with the parent, which is why the parent can delete them afterwards.
  if (unshare(CLONE_NEWNET) != 0) return std::string("skip:unshare: ") + strerror(errno);
  // The order matters: namespaces before the links placed in them, links before their addresses,
  // and addresses before the routes that use them. The router must forward, and the target needs a
  // route back, or ttl 2 would get no answer. With the ICMP rate limit off, the router does not
  // hold back time-exceeded messages.
  const char* cmds[] = {
      "ip link set lo up",
      "ip netns add R", "ip netns add T",
      "ip link add vp type veth peer name vr netns R",
      "ip -n R link add vr2 type veth peer name vt netns T",
      "ip addr add 10.77.1.1/24 dev vp", "ip link set vp up",
      "ip route add default via 10.77.1.2",
      "ip -n R addr add 10.77.1.2/24 dev vr", "ip -n R addr add 10.77.2.1/24 dev vr2",
      "ip -n R link set vr up", "ip -n R link set vr2 up", "ip -n R link set lo up",
      "ip netns exec R sysctl -w net.ipv4.ip_forward=1",
      "ip netns exec R sysctl -w net.ipv4.icmp_ratelimit=0",
      "ip -n T addr add 10.77.2.2/24 dev vt", "ip -n T link set vt up",
      "ip -n T link set lo up", "ip -n T route add default via 10.77.2.1",
  };
  for (const char* c : cmds) {
    std::string cmd = c;
    // R and T stand for the real names: with r = "rpR42", "ip -n R link set lo up" becomes "ip -n
    // rpR42 link set lo up".
    for (auto [name, real] : {std::pair{std::string(" R"), " " + r}, std::pair{std::string(" T"), " " + t}}) {
      for (size_t at = cmd.find(name); at != std::string::npos; at = cmd.find(name, at + 1)) {
        // Replaces whole words only; a longer word that merely starts with the letter is left
        // alone.
        if (at + name.size() == cmd.size() || cmd[at + name.size()] == ' ') {
          cmd.replace(at, name.size(), real);
        }
      }
    }
    // Stops at the first command that fails, since the later ones build on it. A machine that does
    // not allow this setup leads to a skip.
    if (Sh(cmd) != 0) return "skip:cannot build the test network (" + cmd + ")";
  }
  return "";
}

}  // namespace

TEST(RouteProbeReal, RouterHopAnswersWithTimeExceeded) {
  if (Sh("ip -V") != 0) GTEST_SKIP() << "ip (iproute2) is not installed";
  // The process id keeps parallel runs apart. The names are made before the fork, so the parent
  // knows them for the clean-up even if the child dies.
  const std::string r = "rpR" + std::to_string(getpid());
  const std::string t = "rpT" + std::to_string(getpid());
  std::string out = InChild([&]() -> std::string {
    std::string why = BuildTwoHopPath(r, t);
    if (!why.empty()) return why;
    // Raw socket first (datagram ICMP sockets are off in a new namespace), then datagram.
    char reason[256];
    const char* kind = rp::ProbeSocketKind(reason, sizeof(reason));
    if (kind == nullptr) return std::string("skip:") + reason;
    std::string first = ProbeHops("10.77.2.2", {"10.77.1.2", "10.77.2.2"});
    if (first != "ok") return first + " (" + kind + ")";
    // Opens datagram ICMP sockets to all groups in this namespace, so that the same path can be
    // probed again over the other socket kind.
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 2147483647\n";
    range.close();
    kind = rp::ProbeSocketKind(reason, sizeof(reason));
    // The first run has already passed, so a machine that still offers no datagram socket counts
    // as a success.
    if (kind == nullptr || std::string(kind) != "dgram") return "ok";
    std::string second = ProbeHops("10.77.2.2", {"10.77.1.2", "10.77.2.2"});
    return second == "ok" ? "ok" : second + " (dgram)";
  });
  // Runs after a skip or a failure as well. If a name was never created the command just fails,
  // and its status is ignored.
  Sh("ip netns del " + r);
  Sh("ip netns del " + t);
  if (out.rfind("skip:", 0) == 0) GTEST_SKIP() << out.substr(5);
  EXPECT_EQ(out, "ok");
}
