// The main window's macro command thread on real LuaJIT with a small scheduler script:
//   BM_MacroIdleCpu      CPU time of the idle thread (one timed wait and one scheduler step per
//                        100 ms) as a share of one core ("core_pct")
//   BM_MacroPushToStart  from a command's push on the producer to its call reaching the script,
//                        while the thread sits in its idle wait ("us" per command, "max_us")
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench_figures.h"
#include "main_window/macro_task.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kMain[] = R"(
g_task_mgr = { tasks = {} }
function g_task_mgr:pause(id) 到达(id) end
function g_task_mgr:tick() for _, t in pairs(self.tasks) do t() end end
g_scheduler_co = coroutine.create(function() while true do g_task_mgr:tick() coroutine.yield() end end)
)";

struct Host {
  Host() {
    dir = std::filesystem::temp_directory_path() / ("bench-macro-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The script files are read whole: an empty one does not load.
    std::ofstream(dir / "json.lua") << "return {}";
    std::ofstream(dir / "macro_task.lua") << "g_macro_task_loaded = true";
    std::ofstream(dir / "main.lua") << kMain;
    engine.RegisterTextFunction("到达", [this](const std::string&) {
      arrived.store(Clock::now().time_since_epoch().count());
    });
    started = runner.Start(dir.string());
  }
  ~Host() {
    runner.Stop();
    std::filesystem::remove_all(dir);
  }
  double ThreadCpuSeconds() {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return ts.tv_sec + ts.tv_nsec / 1e9;
  }

  std::filesystem::path dir;
  bool started = false;
  std::atomic<Clock::rep> arrived{0};
  std::shared_ptr<MacroTaskState> state = std::make_shared<MacroTaskState>();
  LuaEngine& engine = state->engine;
  std::thread thread;
  MacroTaskRunner runner{state, thread};
};

void BM_MacroIdleCpu(benchmark::State& state) {
  Host host;
  if (!host.started) {
    state.SkipWithError("the scripts did not start the macro thread");
    return;
  }
  double share = 0;
  for (auto _ : state) {
    const double cpu0 = host.ThreadCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    share = (host.ThreadCpuSeconds() - cpu0) / wall;
    state.SetIterationTime(wall);
  }
  state.counters["core_pct"] = share * 100;
}
BENCHMARK(BM_MacroIdleCpu)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void BM_MacroPushToStart(benchmark::State& state) {
  Host host;
  if (!host.started) {
    state.SkipWithError("the scripts did not start the macro thread");
    return;
  }
  double total = 0, worst = 0;
  int64_t n = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the thread is in its idle wait
    host.arrived.store(0);
    const auto pushed = Clock::now();
    host.runner.Push(MacroTaskCommand{MTC_PAUSE, n, "", ""});
    while (host.arrived.load() == 0) {
      if (Clock::now() - pushed > std::chrono::seconds(5)) {
        state.SkipWithError("a command did not reach the script within 5 s");
        return;
      }
      std::this_thread::yield();
    }
    const double us =
        std::chrono::duration<double, std::micro>(Clock::duration(host.arrived.load()) - pushed.time_since_epoch())
            .count();
    state.SetIterationTime(us / 1e6);
    total += us;
    worst = std::max(worst, us);
    ++n;
  }
  state.counters["us"] = n ? total / n : 0;
  state.counters["max_us"] = worst;
}
BENCHMARK(BM_MacroPushToStart)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_MacroIdleCpu", "core_pct", "0.2 %");
BENCH_TARGET("BM_MacroPushToStart", "us", "1 ms");

BENCH_FIGURES_MAIN()
