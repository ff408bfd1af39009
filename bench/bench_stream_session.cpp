// Stream session against the sim's stream node on loopback, 720x1280 H.264 at 30 fps, in WebSocket
// mode (mode:2) and in WebRTC mode (mode:1, the real peer connection against the node's GStreamer
// sender):
//   BM_InitToFirstVideoFrame/mode:M  time from AddStreamSession (Init) to the first video frame
//                                    (one per repetition; read the median)
//   BM_FrameDelay/mode:M             per-frame delay from the node's send (WebSocket: the message
//                                    leaves the node; WebRTC: the encoded frame enters the RTP
//                                    payloader) to OnVideoFrame (p50, p99, max) and frames lost,
//                                    over --duration_s seconds (default 3)
// Run: bench_stream_session [--duration_s=N] [benchmark flags]

#include <benchmark/benchmark.h>

#include <stream_session/ws_manager_interface.h>

#include <sim/private_network.h>
#include <sim/rtc_sender.h>
#include <sim/stream_node.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"

using namespace stream_session;

namespace {

int g_durationS = 3;
bool g_isolated = false;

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
  void OnVideoFrame(int64_t pts, int64_t extra, const uint8_t* data, int size, bool, int, int, void*) override {
    const int64_t now = SteadyNs();
    // WebRTC frames carry no send time: they are matched with the sender's frames afterwards by
    // their coded-slice bytes.
    const uint64_t slices = pts == 0 && data && size > 0 ? sim::RtcSliceBytes(data, static_cast<size_t>(size), false) : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    if (frames_ == 0) firstFrameNs_ = now;
    ++frames_;
    if (pts > 0) delaysNs_.push_back(now - pts);
    seqs_.push_back(extra);
    if (pts == 0) received_.push_back({now, slices});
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
  struct Arrival {
    int64_t atNs;
    uint64_t slices;
  };
  std::vector<Arrival> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t frames_ = 0;
  int64_t firstFrameNs_ = 0;
  std::vector<int64_t> delaysNs_;
  std::vector<int64_t> seqs_;
  std::vector<Arrival> received_;
};

struct Params {
  WSSessionInfo session{};
  WSVideoParam video{};
  WSAudioParam audio{};
  WSSystemParam system{};
  WSStreamInfo stream{};
  Params(int mode, const sim::StreamNode& node) {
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
    // The node's WebRTC media address, as the service announces it before the offer.
    std::snprintf(stream.host, sizeof(stream.host), "%s", node.Domain().c_str());
    stream.port = node.MediaPort();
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

// WebRTC needs a network namespace of our own (only loopback) and the peer-connection library.
bool WebRtcUsable(benchmark::State& state) {
  if (!g_isolated) {
    state.SkipWithError("no network namespace of our own: WebRTC would see other interfaces");
    return false;
  }
  static std::once_flag once;
  std::call_once(once, [] { IWSManagerInterface::SetRtcFactoryCount(1, true); });
  return true;
}

// Starts a manager for one benchmark; null, with the benchmark marked skipped, when it cannot.
std::shared_ptr<IWSManagerInterface> StartManager(benchmark::State& state) {
  auto manager = IWSManagerInterface::Create();
  if (manager->Start(10, 5000) != 0) {
    state.SkipWithError("manager start failed");
    return nullptr;
  }
  return manager;
}

// Opens one session against the node; its first video frame's arrival (steady ns) goes to *first.
std::shared_ptr<IStreamSession> OpenSession(IWSManagerInterface& manager, sim::StreamNode& node, Params& p,
                                            const std::shared_ptr<BenchNotic>& notic, int64_t* first) {
  auto session = manager.AddStreamSession("bench", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system,
                                          &p.stream, notic, nullptr);
  if (!session || !notic->WaitFirstFrame(std::chrono::seconds(10), first)) return nullptr;
  return session;
}

void BM_InitToFirstVideoFrame(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (mode == 1 && !WebRtcUsable(state)) return;
  sim::StreamNode& node = Node(mode == 1);
  auto manager = StartManager(state);
  if (!manager) return;
  Params p(mode, node);
  for (auto _ : state) {
    auto notic = std::make_shared<BenchNotic>();
    const int64_t start = SteadyNs();
    int64_t first = 0;
    auto session = OpenSession(*manager, node, p, notic, &first);
    if (!session) {
      state.SkipWithError(mode == 1 ? "no video over WebRTC (peer-connection library missing?)" : "no video");
      break;
    }
    state.SetIterationTime(static_cast<double>(first - start) / 1e9);
    manager->DelStreamSession(session);
  }
  manager->Stop();
}

// Matches the WebRTC frames received with the frames the sender encoded (in order, by their
// coded-slice bytes): the delay of each matched frame, and the sent frames missing in between.
void MatchRtcFrames(const std::vector<BenchNotic::Arrival>& received, const std::vector<sim::RtcSentFrame>& sent,
                    std::vector<int64_t>* delays, int64_t* lost) {
  size_t j = 0;
  bool started = false;
  for (const auto& r : received) {
    size_t k = j;
    while (k < sent.size() && sent[k].sliceBytes != r.slices) ++k;
    if (k == sent.size()) {
      ++*lost;  // a frame no sender frame matches is counted as broken
      continue;
    }
    if (started) *lost += static_cast<int64_t>(k - j);
    started = true;
    delays->push_back(r.atNs - sent[k].sentNs);
    j = k + 1;
  }
}

void BM_FrameDelay(benchmark::State& state) {
  const int mode = static_cast<int>(state.range(0));
  if (mode == 1 && !WebRtcUsable(state)) return;
  sim::StreamNode& node = Node(mode == 1);
  auto manager = StartManager(state);
  if (!manager) return;
  Params p(mode, node);
  for (auto _ : state) {
    auto notic = std::make_shared<BenchNotic>();
    int64_t first = 0;
    auto session = OpenSession(*manager, node, p, notic, &first);
    if (!session) {
      state.SkipWithError("no video");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(g_durationS));
    std::vector<int64_t> delays;
    int64_t lost = 0;
    size_t frames = 0;
    if (mode == 1) {
      // What arrived first, then the sender's record while its stream still runs, so that every
      // frame received is in the record; frames still on their way are not counted as lost.
      const auto received = notic->Received();
      const auto sent = node.RtcSentFrames();
      manager->DelStreamSession(session);
      frames = received.size();
      MatchRtcFrames(received, sent, &delays, &lost);
    } else {
      manager->DelStreamSession(session);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      delays = notic->Delays();
      const auto seqs = notic->Seqs();
      frames = seqs.size();
      // Frames are numbered per connection from 0: a gap or a missing tail is a lost frame.
      for (size_t i = 0; i < seqs.size(); ++i) lost += seqs[i] != static_cast<int64_t>(i) ? 1 : 0;
    }
    std::sort(delays.begin(), delays.end());
    auto pct = [&](double q) {
      return delays.empty() ? 0.0 : static_cast<double>(delays[static_cast<size_t>(q * (delays.size() - 1))]) / 1e6;
    };
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["p50_ms"] = pct(0.50);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["max_ms"] = pct(1.0);
    state.counters["out_of_order_or_lost"] = static_cast<double>(lost);
    state.counters["fps"] = static_cast<double>(frames) / g_durationS;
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
BENCHMARK(BM_FrameDelay)->Arg(2)->Arg(1)->ArgName("mode")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_InitToFirstVideoFrame/mode:2", "time", "200 ms");
BENCH_TARGET("BM_InitToFirstVideoFrame/mode:1", "time", "300 ms");
BENCH_TARGET("BM_FrameDelay/mode:1", "p99_ms", "10 ms");

int main(int argc, char** argv) {
  // WebRTC may only see the loopback interface: the WebRTC case runs in a network namespace of
  // the process's own, entered before any thread exists, and is skipped where that is not allowed.
  g_isolated = sim::EnterPrivateNetwork();
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--duration_s=", 13) == 0) {
      g_durationS = std::max(1, std::atoi(argv[i] + 13));
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  bench_fig::RunSpecified();
  benchmark::Shutdown();
  return 0;
}
