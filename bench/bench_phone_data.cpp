// phone_data against the in-process sim on loopback:
//   BM_FirstFrame/<webrtc>/<warm>: Start to the first video frame (manual time, one Init per
//     iteration; warm: the session cache holds the phone's answer, cold: it is cleared first).
//   BM_WatchMany/<phones>: phones watched at once for 3 s; counters: fps per phone, heap in use
//     per phone (the heap with them against the heap once they are gone and it has settled) and
//     resident memory per phone.
#include "bench_figures.h"
#include "pd_test_notice.h"
#include "support/sim_fixture.h"

#include <local_store/local_store_interface.h>
#include <phone_data/phone_data_interface.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace {

const bool kIsolated = pd_test::EnterPrivateNetwork();

struct Sim : pd_test::SimStack {
  bool ok = false;
  Sim() {
    ok = Start("bench_phone_data", 20, kIsolated);
    for (int i = 0; i < 64; ++i) api.AddPhone("bench-" + std::to_string(i), "user-1");
  }
};
Sim& TheSim() {
  static Sim* s = new Sim;
  return *s;
}

int64_t HeapBytes() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// The heap in use once it has stopped moving (readings 300 ms apart within 64 KB; at most 10 s).
int64_t SettledHeapBytes() {
  int64_t last = HeapBytes();
  for (int i = 0; i < 33; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int64_t now = HeapBytes();
    if (now - last < 65536 && last - now < 65536) return now;
    last = now;
  }
  return last;
}

int64_t RssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

struct Watch {
  std::shared_ptr<phone_data::IPhoneData> data = phone_data::IPhoneData::Create();
  std::shared_ptr<pd_test::RecordingNotice> notice = std::make_shared<pd_test::RecordingNotice>();
  int Init(const std::string& phone, bool webrtc) {
    phone_data::ZrVideoParam video;
    phone_data::ZrDataSystemParam sys;
    sys.useWss = 0;
    sys.networkAntiJitter = webrtc ? 1 : 0;
    return data->Init("user-1", "ak-user-1", "sk-user-1", phone.c_str(), 0, notice, &video, &sys, 1,
                      TheSim().http.BaseUrl().c_str());
  }
};

void BM_FirstFrame(benchmark::State& state) {
  const bool webrtc = state.range(0) != 0;
  const bool warm = state.range(1) != 0;
  Sim& sim = TheSim();
  if (!sim.ok) return state.SkipWithError("sim did not start");
  if (webrtc && !kIsolated) return state.SkipWithError("no network namespace for WebRTC");
  sim::StreamNodeBehavior b;
  if (webrtc) b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  sim.node.SetBehavior(b);
  const std::string phone = std::string("bench-") + (webrtc ? "1" : "0");
  {
    // Fills the cache once.
    Watch w;
    w.Init(phone, webrtc);
    w.data->Start();
    pd_test::WaitFor([&] { return w.notice->Frames() > 0; }, std::chrono::seconds(30));
    w.data->UnInit();
  }
  for (auto _ : state) {
    Watch w;
    if (w.Init(phone, webrtc) != 0) return state.SkipWithError("Init failed");
    if (!warm) w.data->ClearSessionCache();
    const auto t0 = std::chrono::steady_clock::now();
    w.data->Start();
    if (!pd_test::WaitFor([&] { return w.notice->Frames() > 0; }, std::chrono::seconds(30)))
      return state.SkipWithError("no first frame");
    state.SetIterationTime(std::chrono::duration<double>(w.notice->FirstFrameAt() - t0).count());
    w.data->UnInit();
  }
}
BENCHMARK(BM_FirstFrame)
    ->ArgNames({"webrtc", "warm"})
    ->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->UseManualTime()->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_WatchMany(benchmark::State& state) {
  const int phones = static_cast<int>(state.range(0));
  Sim& sim = TheSim();
  if (!sim.ok) return state.SkipWithError("sim did not start");
  sim.node.SetBehavior(sim::StreamNodeBehavior{});
  for (auto _ : state) {
    const int64_t rss0 = RssKb();
    std::vector<std::unique_ptr<Watch>> watches;
    for (int i = 0; i < phones; ++i) {
      watches.push_back(std::make_unique<Watch>());
      watches.back()->Init("bench-" + std::to_string(10 + i), false);
      watches.back()->data->Start();
    }
    for (auto& w : watches) pd_test::WaitFor([&] { return w->notice->Frames() > 0; }, std::chrono::seconds(30));
    std::vector<uint64_t> f0;
    for (auto& w : watches) f0.push_back(w->notice->Frames());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    double minFps = 1e9, sumFps = 0;
    for (size_t i = 0; i < watches.size(); ++i) {
      const double fps = (watches[i]->notice->Frames() - f0[i]) / 3.0;
      minFps = std::min(minFps, fps);
      sumFps += fps;
    }
    state.counters["fps_min"] = minFps;
    state.counters["fps_avg"] = sumFps / phones;
    // Heap in use is what the watched phones hold (the sim's side of each connection included):
    // the heap with them against the heap once they are gone and it has settled, so that what
    // earlier cases still give back meanwhile (their sessions' teardown) does not count against
    // them. Resident memory also moves with pages the allocator hands back from earlier cases.
    const int64_t heapWith = HeapBytes();
    state.counters["rss_MB_per_phone"] = (RssKb() - rss0) / 1024.0 / phones;
    for (auto& w : watches) w->data->UnInit();
    watches.clear();
    const int64_t heapAfter = SettledHeapBytes();
    state.counters["heap_MB_per_phone"] = (heapWith - heapAfter) / 1048576.0 / phones;
  }
}
BENCHMARK(BM_WatchMany)->Arg(1)->Arg(32)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_FirstFrame/webrtc:0/warm:1", "time", "250 ms");
BENCH_TARGET("BM_FirstFrame/webrtc:0/warm:0", "time", "350 ms");
BENCH_TARGET("BM_FirstFrame/webrtc:1/warm:1", "time", "350 ms");
BENCH_TARGET("BM_FirstFrame/webrtc:1/warm:0", "time", "450 ms");
BENCH_TARGET("BM_WatchMany", "heap_MB_per_phone", "30 MB");
BENCH_TARGET("BM_WatchMany", "fps_min", "30");

BENCH_FIGURES_MAIN()
