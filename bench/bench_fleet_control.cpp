// Fleet control through the player library's multi-device manager against the sim's
// multi-control face on loopback, 32 phones in one data centre:
//   BM_TouchFanOut32   time from sendTouchEvent to the moment the node holds the touch of the
//                      last of the 32 phones (p50, p99, max over the iterations)
//   BM_IdleManager32   CPU time of the manager's threads ("WS" and "SWManage") per second with
//                      the 32 phones under control and nothing sent (--idle_s seconds, default 5)
// Run: bench_fleet_control [--idle_s=N] [benchmark flags]

#include <benchmark/benchmark.h>

#include <fleet_control/fleet_control.h>

#include <sim/multi_control.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"

using namespace fleet_control;

namespace {

constexpr int kPhones = 32;
constexpr uint32_t kInTouch = 3007;
int g_idleS = 5;

// 32 phones of data centre "dc" under control.
struct Fleet {
  sim::MultiControlFace face;
  FleetControl fc;
  bool ready = false;

  Fleet() {
    if (!face.AddIdc("dc")) return;
    FleetControl::DesiredIdc d;
    d.key = "dc";
    d.serverAddr = face.ServerList("dc");
    for (int i = 0; i < kPhones; ++i) {
      DeviceParams p;
      p.padCode = "PAD-" + std::to_string(i);
      p.sessionId = "session-" + std::to_string(i);
      p.masterWidth = 720;
      p.masterHeight = 1280;
      p.useKeyboardMode = true;
      p.initOption = 4;
      p.keyboardMode = 1;
      d.devices.push_back(p);
    }
    const int r = fc.syncState({d}, nullptr);
    if (r != 0) {
      std::fprintf(stderr, "syncState: %d\n", r);
      return;
    }
    ready = face.WaitUntil(
        [&] {
          auto devices = fc.getDevices();
          return devices.size() == kPhones &&
                 std::all_of(devices.begin(), devices.end(), [](Device& x) { return x.isConnected(); });
        },
        std::chrono::seconds(30));
    if (!ready) {
      int connected = 0;
      for (auto& x : fc.getDevices()) connected += x.isConnected() ? 1 : 0;
      sim::StreamNode* node = face.Node("dc");
      std::fprintf(stderr, "%d of %d phones under control (node: %zu connections, %zu AUTH, %zu PLAY)\n",
                   connected, kPhones, node->Connections(), node->Count(1000), node->Count(1002));
    }
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void BM_TouchFanOut32(benchmark::State& state) {
  Fleet fleet;
  if (!fleet.ready) {
    state.SkipWithError("phones not under control");
    return;
  }
  sim::StreamNode* node = fleet.face.Node("dc");
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    const size_t before = node->Count(kInTouch);
    const auto t0 = std::chrono::steady_clock::now();
    fleet.fc.sendTouchEvent(TouchAction::Down, {{100 + i % 500, 200, 1.0f}}, 720, 1280, 0);
    while (node->Count(kInTouch) < before + kPhones) {
      if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(5)) {
        state.SkipWithError("touch did not arrive");
        return;
      }
      std::this_thread::yield();
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    ++i;
    state.PauseTiming();
    // The stream session lets a touch through at once; keep a master's pace (about 100 per second).
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state.ResumeTiming();
  }
  state.counters["p50_us"] = percentile(us, 0.5);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = percentile(us, 1.0);
}
BENCHMARK(BM_TouchFanOut32)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Nanoseconds on the CPU (schedstat) of this process's threads with the given names.
int64_t threadCpuNs(const std::vector<std::string>& names, int* threads = nullptr) {
  int64_t total = 0;
  if (threads) *threads = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream commFile(base + "/comm");
    std::string comm;
    std::getline(commFile, comm);
    if (std::find(names.begin(), names.end(), comm) == names.end()) continue;
    std::ifstream sched(base + "/schedstat");
    int64_t ns = 0;
    sched >> ns;
    total += ns;
    if (threads) ++*threads;
  }
  closedir(dir);
  return total;
}

void BM_IdleManager32(benchmark::State& state) {
  Fleet fleet;
  if (!fleet.ready) {
    state.SkipWithError("phones not under control");
    return;
  }
  const std::vector<std::string> names = {"WS", "SWManage"};
  for (auto _ : state) {
    const int64_t before = threadCpuNs(names);
    std::this_thread::sleep_for(std::chrono::seconds(g_idleS));
    int threads = 0;
    const int64_t after = threadCpuNs(names, &threads);
    state.counters["cpu_us_per_s"] = static_cast<double>(after - before) / 1000.0 / g_idleS;
    state.counters["threads"] = threads;
  }
}
BENCHMARK(BM_IdleManager32)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--idle_s=", 9) == 0) {
      g_idleS = std::max(1, std::atoi(argv[i] + 9));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(rest.size());
  benchmark::Initialize(&n, rest.data());
  bench_fig::RunSpecified();
  benchmark::Shutdown();
  return 0;
}
