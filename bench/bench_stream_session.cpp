// Stream session against the sim's stream node on loopback, 720x1280 at 30 fps:
//   BM_InitToFirstVideoFrame/<mode>  time from AddStreamSession (Init) to the first video frame
//                                    (one per repetition; read the median)
//   BM_FrameDelay                    per-frame delay from the node's send to the notice (p50, p99)
//                                    and frames lost, over --duration_s seconds (default 3)
// Run: bench_stream_session [--duration_s=N] [--webrtc] [benchmark flags]

#include <benchmark/benchmark.h>

#include <stream_session/ws_manager_interface.h>

#include <sim/stream_node.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace stream_session;

namespace {

int g_durationS = 3;
bool g_isolated = false;
bool g_webrtc = false;  // --webrtc: also time the WebRTC start (needs the node's fixed media address)

// WebRTC may only see the loopback interface: the WebRTC case runs in a network namespace of the
// process's own, entered before any thread exists, and is skipped where that is not allowed.
bool EnterPrivateNetwork() {
  setenv("PEER_LINK_ALLOW_LOOPBACK", "1", 1);
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = false;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return up;
}

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Counts frames and keeps the delay of each; everything else is ignored.
class BenchNotic : public IStreamSessionNotic {
public:
  void OnConnectState(int, int, void*) override {}
  void OnConnectStep(int, void*) override {}
  int32_t OnAuthRes(const char*, const char*, const char*, const char*, void*) override { return 264; }
  void OnPlayRes(int, const char*, int, int, int, int, int, int, int, int, void*) override {}
  void OnMsgTransRes(int, const char*, const char*, void*) override {}
  void OnMsgTrans(const char*, const char*, void*) override {}
  void OnSensor(int, bool, void*) override {}
  void OnOutCopy(const char*, void*) override {}
  void OnOutScreen(int, int, int, int, int, void*) override {}
  void OnAvPlayRes(int, const char*, void*) override {}
  void OnAvConfRes(int, const char*, int, int, int, int, void*) override {}
  void OnSensorMic(bool, int, void*) override {}
  void OnSensorCamera(int, bool, int, int, void*) override {}
  void OnDelay(int, void*) override {}
  void OnAppEvent(int, bool, void*) override {}
  void OnCloudNotify(int, const char*, void*) override {}
  void OnErrorCode(int, const char*, void*) override {}
  void OnVideoFrame(int64_t pts, int64_t extra, const uint8_t*, int, bool, int, int, void*) override {
    const int64_t now = SteadyNs();
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_ == 0) firstFrameNs_ = now;
    ++frames_;
    if (pts > 0) delaysNs_.push_back(now - pts);
    seqs_.push_back(extra);
    cv_.notify_all();
  }
  void OnAudioFrame(const uint8_t*, int, void*) override {}
  void OnCursor(bool, void*) override {}
  void OnSetRotationRes(int, void*) override {}
  int OnPlayQos(PlayQosSample*, void*) override { return 0; }

  bool WaitFirstFrame(std::chrono::milliseconds timeout, int64_t* atNs) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return frames_ > 0; })) return false;
    *atNs = firstFrameNs_;
    return true;
  }
  std::vector<int64_t> Delays() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delaysNs_;
  }
  std::vector<int64_t> Seqs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seqs_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t frames_ = 0;
  int64_t firstFrameNs_ = 0;
  std::vector<int64_t> delaysNs_;
  std::vector<int64_t> seqs_;
};

struct Params {
  WSSessionInfo session{};
  WSVideoParam video{};
  WSAudioParam audio{};
  WSSystemParam system{};
  WSStreamInfo stream{};
  explicit Params(int mode) {
    std::strcpy(session.sessionId, "bench-session");
    std::strcpy(session.instanceNo, "bench-instance");
    std::strcpy(session.sdkVersion, "1.26.0");
    session.clientType = 3;
    session.protocolPreference = mode;
    video.videoFormat = 264;
    video.width = 720;
    video.height = 1280;
    video.fps = 30;
    video.bitrate = 2048;
    audio.audioCodec = 1;
    audio.sampleRate = 48000;
    audio.channels = 2;
    system.autoReconnect = 0;
    system.reconnectInterval = 1000;
    std::strcpy(stream.host, "127.0.0.1");
    stream.port = 9;
  }
};

sim::StreamNode& Node(bool rtc) {
  static sim::StreamNode wsNode;
  static sim::StreamNode rtcNode;
  static std::once_flag wsOnce, rtcOnce;
  sim::StreamNode& node = rtc ? rtcNode : wsNode;
  std::call_once(rtc ? rtcOnce : wsOnce, [&] {
    sim::StreamNodeBehavior b;
    b.rtc = rtc ? sim::StreamNodeBehavior::Rtc::kReal : sim::StreamNodeBehavior::Rtc::kCanned;
    node.SetBehavior(b);
    node.Start();
  });
  return node;
}

void BM_InitToFirstVideoFrame(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (mode == 1 && !g_webrtc) {
    state.SkipWithError("WebRTC start not timed without --webrtc");
    return;
  }
  if (mode == 1 && !g_isolated) {
    state.SkipWithError("no network namespace of our own: WebRTC would see other interfaces");
    return;
  }
  if (mode == 1) IWSManagerInterface::SetRtcFactoryCount(1, true);
  sim::StreamNode& node = Node(mode == 1);
  auto manager = IWSManagerInterface::Create();
  if (manager->Start(10, 5000) != 0) {
    state.SkipWithError("manager start failed");
    return;
  }
  Params p(mode);
  for (auto _ : state) {
    auto notic = std::make_shared<BenchNotic>();
    const int64_t start = SteadyNs();
    auto session = manager->AddStreamSession("bench", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system,
                                             &p.stream, notic, nullptr);
    int64_t first = 0;
    if (!session || !notic->WaitFirstFrame(std::chrono::seconds(10), &first)) {
      state.SkipWithError(mode == 1 ? "no video over WebRTC (peer-connection library missing?)" : "no video");
      break;
    }
    state.SetIterationTime(static_cast<double>(first - start) / 1e9);
    manager->DelStreamSession(session);
  }
  manager->Stop();
}

void BM_FrameDelay(benchmark::State& state) {
  sim::StreamNode& node = Node(false);
  auto manager = IWSManagerInterface::Create();
  if (manager->Start(10, 5000) != 0) {
    state.SkipWithError("manager start failed");
    return;
  }
  Params p(2);
  for (auto _ : state) {
    auto notic = std::make_shared<BenchNotic>();
    auto session = manager->AddStreamSession("bench", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system,
                                             &p.stream, notic, nullptr);
    int64_t first = 0;
    if (!session || !notic->WaitFirstFrame(std::chrono::seconds(10), &first)) {
      state.SkipWithError("no video");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(g_durationS));
    // The node's count of frames sent to this connection, read after the session is ended.
    manager->DelStreamSession(session);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto delays = notic->Delays();
    const auto seqs = notic->Seqs();
    std::sort(delays.begin(), delays.end());
    auto pct = [&](double q) {
      return delays.empty() ? 0.0 : static_cast<double>(delays[static_cast<size_t>(q * (delays.size() - 1))]) / 1e6;
    };
    // Frames are numbered per connection from 0: a gap or a missing tail is a lost frame.
    int64_t lost = 0;
    for (size_t i = 0; i < seqs.size(); ++i) lost += seqs[i] != static_cast<int64_t>(i) ? 1 : 0;
    state.counters["frames"] = static_cast<double>(seqs.size());
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = pct(1.0);
    state.counters["out_of_order_or_lost"] = static_cast<double>(lost);
    state.counters["fps"] = static_cast<double>(seqs.size()) / g_durationS;
  }
  manager->Stop();
}

BENCHMARK(BM_InitToFirstVideoFrame)
    ->Arg(2)
    ->Arg(1)
    ->ArgName("mode")
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  g_isolated = EnterPrivateNetwork();
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--webrtc") == 0) {
      g_webrtc = true;
    } else if (std::strncmp(argv[i], "--duration_s=", 13) == 0) {
      g_durationS = std::max(1, std::atoi(argv[i] + 13));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
