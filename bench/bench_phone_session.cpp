// phone_session against the in-process sim on loopback, pictures read back from a real X11 window
// (Xvfb when there is no display):
//   BM_StartToPicture/<webrtc>: Start to the first picture in the window, 20 sessions one after the
//     other; counters p50_ms and max_ms.
//   BM_SendToPicture/<webrtc>: the delay from the sim's send of a picture to that picture in the
//     window, over PS_BENCH_SECONDS (default 10; 60 for the long form) seconds; counters p50_ms, p99_ms, fps.
//   BM_Sessions/<n>: n sessions at once decoding 720 x 1280 at 30 fps into BGRA at preview size
//     (198 x 352) for 10 s; counters: pictures per second per session, processor per session (% of
//     one core) and resident memory per session.
#include <phone_session/phone_session_interface.h>

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "support/sim_fixture.h"
#include "support/window_watch.h"
#include "support/x_window.h"

namespace {

// Set during static initialisation, before main runs and so before the first TheSim() call. When
// it is false the WebRTC cases skip themselves, while the others still run.
const bool kIsolated = pd_test::EnterPrivateNetwork();

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The display is checked first, and && leaves the sim unstarted without one. When either step
// fails, ok stays false and nothing after it is set up, so each case must test ok before using
// api, node or http. The 128 phones cover the names used below: bench-0 to bench-63, and
// bench-100.
struct Sim : pd_test::SimStack {
  bool ok = false;
  Sim() {
    if (!getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    ok = ps_test::EnsureDisplay() && Start("bench_phone_session", 40, kIsolated);
    if (!ok) return;
    phone_session::ZrLogParam log;
    log.level = 40;
    std::snprintf(log.logPath, sizeof(log.logPath), "%s", dir.c_str());
    phone_session::IPhoneSession::SetLogParam(&log);
    phone_session::IPhoneSession::Prepare(kIsolated);
    for (int i = 0; i < 128; ++i) api.AddPhone("bench-" + std::to_string(i), "user-1");
  }
};
// Built on the first call and shared by all cases. It is never deleted, so no destructor runs at
// process exit.
Sim& TheSim() {
  static Sim* s = new Sim;
  return *s;
}

class Host : public phone_session::IZRPhoneNotic {
 public:
  void OnStatusNotic(int, const char*) override {}
  void OnRequestAkSkNotic(char*, int, char*, int) override {}
  int OnChooseVideoFormatNotic(const int*, int) override { return 264; }
  // Follows the latest notice: a videoResult of 0 sets it, anything else clears it again. A failed
  // play is therefore seen by Play() only as its timeout.
  void OnPlayNotic(int, int videoResult, int, int, int, int, int, int, int) override { played = videoResult == 0; }
  void OnScreenNotic(int, int, int, int, int) override {}
  void OnVideoFrameNotic(int, int, const uint8_t*, int) override { frames.fetch_add(1); }
  std::atomic<bool> played{false};
  std::atomic<int64_t> frames{0};
};

// Polls about once a millisecond. The check after the deadline catches a condition that came true
// during the last sleep, and gives a zero timeout one try.
template <typename F>
bool WaitFor(F pred, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Members are destroyed in reverse order, so this object lets go of the session before the host
// that receives its callbacks.
struct Session {
  std::shared_ptr<Host> host = std::make_shared<Host>();
  std::shared_ptr<phone_session::IPhoneSession> s = phone_session::IPhoneSession::CreateZRPhone();

  bool Init(Sim& sim, const std::string& phone, bool webrtc, bool window) {
    phone_session::ZrDataParam d;
    std::snprintf(d.serviceUrl, sizeof(d.serviceUrl), "%s", sim.http.BaseUrl().c_str());
    std::snprintf(d.userId, sizeof(d.userId), "user-1");
    std::snprintf(d.accessKey, sizeof(d.accessKey), "ak-user-1");
    std::snprintf(d.secretKey, sizeof(d.secretKey), "sk-user-1");
    std::snprintf(d.instanceNo, sizeof(d.instanceNo), "%s", phone.c_str());
    phone_session::ZrSysParam sys;
    sys.useWss = 0;
    sys.networkAntiJitter = webrtc ? 1 : 0;
    phone_session::ZROutParam out;
    out.showInWindow = window ? 1 : 0;
    out.decodeMode = 2;
    out.outPixelFormat = 1;  // BGRA
    out.renderType = 1;
    return s->Init(host, &d, nullptr, &sys, &out) == 0;
  }
  // Blocks until the host hears that video plays, for at most 30 s; a Start that fails returns at
  // once.
  bool Play() {
    return s->Start() == 0 && WaitFor([&] { return host->played.load(); }, std::chrono::seconds(30));
  }
};

// Replaces the whole behaviour of the node the cases share. Each case calls it before opening
// sessions, or it would run with the transport the previous case left.
void SetRtc(Sim& sim, bool webrtc) {
  sim::StreamNodeBehavior b;
  if (webrtc) b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  sim.node.SetBehavior(b);
}

// 360 x 640, half of the 720 x 1280 video in each direction, so the aspect is kept and the area
// fits inside the 400 x 700 window.
const phone_session::RECT kRect{20, 30, 380, 670};

void BM_StartToPicture(benchmark::State& state) {
  Sim& sim = TheSim();
  const bool webrtc = state.range(0) != 0;
  if (!sim.ok || (webrtc && !kIsolated)) {
    state.SkipWithError("no sim, display or network namespace");
    return;
  }
  SetRtc(sim, webrtc);
  ps_test::XWindow window(400, 700);
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    Session session;
    // The 20 iterations of a run use bench-0 to bench-19, so no phone comes up twice within it.
    const std::string phone = "bench-" + std::to_string(n++ % 64);
    ps_test::WindowWatch watch(window, kRect, 720, 1280);
    if (!session.Init(sim, phone, webrtc, true)) {
      state.SkipWithError("Init failed");
      break;
    }
    // The last session's picture goes: only a picture of this session counts.
    window.Clear();
    watch.Start();
    const int64_t t0 = SteadyNs();
    const size_t before = 0;
    // The order matters: the window is attached only once play is reported, so the measured time
    // holds the connection, the wait for play, StartShow and the first picture. Init ran before t0
    // and is not counted.
    if (!session.Play() || session.s->StartShow(window.Handle(), &kRect, 0) != 0 ||
        !WaitFor([&] {
          auto seen = watch.Seen();
          for (size_t i = before; i < seen.size(); ++i) {
            if (seen[i].seenNs > t0) return true;
          }
          return false;
        }, std::chrono::seconds(30))) {
      state.SkipWithError("no picture");
      break;
    }
    // Takes the watcher's own stamp of the picture, not the moment WaitFor returned, so the
    // polling interval adds nothing to the figure.
    int64_t first = 0;
    for (const auto& s : watch.Seen()) {
      if (s.seenNs > t0) {
        first = s.seenNs;
        break;
      }
    }
    state.SetIterationTime((first - t0) / 1e9);
    ms.push_back((first - t0) / 1e6);
    watch.Stop();
    session.s->Uninit();
  }
  state.counters["p50_ms"] = ps_test::Percentile(ms, 50);
  state.counters["max_ms"] = ps_test::Percentile(ms, 100);
}
BENCHMARK(BM_StartToPicture)->Arg(0)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SendToPicture(benchmark::State& state) {
  Sim& sim = TheSim();
  const bool webrtc = state.range(0) != 0;
  if (!sim.ok || (webrtc && !kIsolated)) {
    state.SkipWithError("no sim, display or network namespace");
    return;
  }
  const int seconds = getenv("PS_BENCH_SECONDS") ? std::atoi(getenv("PS_BENCH_SECONDS")) : 10;
  SetRtc(sim, webrtc);
  ps_test::XWindow window(400, 700);
  for (auto _ : state) {
    Session session;
    ps_test::WindowWatch watch(window, kRect, 720, 1280);
    // bench-100 lies outside the names the other two cases use, so their sessions never touched
    // this phone.
    if (!session.Init(sim, "bench-100", webrtc, true) || !session.Play() ||
        session.s->StartShow(window.Handle(), &kRect, 0) != 0) {
      state.SkipWithError("no play");
      break;
    }
    // The steady state: the first second's pictures (queued during the hand-over) are left out.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    watch.Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    watch.Stop();
    const auto seen = watch.Seen();
    // Pairs of picture number and send time. Each transport has its own record in the node, so the
    // list must come from the one in use.
    std::vector<std::pair<uint32_t, int64_t>> sends;
    if (webrtc) {
      for (const auto& f : sim.node.RtcSentFrames()) sends.emplace_back(f.picture, f.sentNs);
    } else {
      for (const auto& f : sim.node.SentFrames()) sends.emplace_back(f.picture, f.sentNs);
    }
    const auto delays = ps_test::SendToSeenMs(seen, sends);
    state.SetIterationTime(seconds);
    state.counters["p50_ms"] = ps_test::Percentile(delays, 50);
    state.counters["p99_ms"] = ps_test::Percentile(delays, 99);
    state.counters["pictures"] = static_cast<double>(delays.size());
    // Pictures bound one gap fewer than their count: 301 pictures spanning 10 s give 300 / 10 =
    // 30. With fewer than two there is no span to divide by, hence 0.
    state.counters["fps"] = seen.size() > 1 ? (seen.size() - 1) * 1e9 / (seen.back().seenNs - seen.front().seenNs) : 0;
    session.s->Uninit();
  }
}
BENCHMARK(BM_SendToPicture)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// Skips the six characters of the label; atoll then passes the blanks and stops at the unit, so
// "VmRSS:  51200 kB" gives 51200. Returns 0 if the line is not found.
int64_t RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

// User and system time of all threads in the process, so the in-process sim's work is part of the
// figure.
double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Sessions start one by one, each playing before the next is opened, and all stay alive through
// the measurement. It needs no network namespace, as WebRTC is off.
void BM_Sessions(benchmark::State& state) {
  Sim& sim = TheSim();
  if (!sim.ok) {
    state.SkipWithError("no sim");
    return;
  }
  SetRtc(sim, false);
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    const int64_t rss0 = RssKb();
    std::vector<std::unique_ptr<Session>> sessions;
    for (int i = 0; i < n; ++i) {
      auto s = std::make_unique<Session>();
      if (!s->Init(sim, "bench-" + std::to_string(i), false, false) || !s->Play() || s->s->StartOut() != 0 ||
          s->s->SetDecodeOutSize(198, 352) != 0) {
        state.SkipWithError("a session did not play");
        return;
      }
      sessions.push_back(std::move(s));
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The host's counters run from the start of each session, so these readings are subtracted to
    // leave only the pictures of the measured stretch.
    std::vector<int64_t> frames0;
    for (auto& s : sessions) frames0.push_back(s->host->frames.load());
    const double cpu0 = CpuSeconds();
    const int64_t t0 = SteadyNs();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    // Measured, not assumed to be 10 s, because a sleep can overrun on a loaded machine and would
    // inflate the rates.
    const double wall = (SteadyNs() - t0) / 1e9;
    const double cpu = CpuSeconds() - cpu0;
    int64_t frames = 0;
    double slowest = 1e9;
    for (size_t i = 0; i < sessions.size(); ++i) {
      const int64_t f = sessions[i]->host->frames.load() - frames0[i];
      frames += f;
      slowest = std::min(slowest, f / wall);
    }
    // Read before Uninit, while the sessions still hold their memory.
    const int64_t rss = RssKb();
    state.SetIterationTime(wall);
    state.counters["fps_per_session"] = frames / wall / n;
    state.counters["fps_slowest"] = slowest;
    // For example, 16 s of processor time over 10 s with 32 sessions is 16 / 10 / 32 * 100 = 5 %
    // of one core each.
    state.counters["cpu_pct_per_session"] = cpu / wall / n * 100.0;
    state.counters["rss_kb_per_session"] = static_cast<double>(rss - rss0) / n;
    for (auto& s : sessions) s->s->Uninit();
  }
}
BENCHMARK(BM_Sessions)->Arg(1)->Arg(8)->Arg(16)->Arg(32)->Arg(48)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_StartToPicture/1", "p50_ms", "300 ms");
BENCH_TARGET("BM_Sessions", "fps_per_session", "30");
BENCH_TARGET("BM_Sessions", "cpu_pct_per_session", "5 %");

BENCH_FIGURES_MAIN()
