// Macros, on the real scripts, bindings and macro command thread with the steady clock:
//   BM_Replay          a recording of N commands (gaps drawn from 0-G ms; MACRO_BENCH_COMMANDS and
//                      MACRO_BENCH_GAP_MS, default 200 and 500, about 50 s; the long form is 1,000
//                      commands) replayed on 32 phones whose session objects stamp each touch
//                      with the steady clock: send time minus
//                      (timeline start + recorded offset) as p50, p99 and max in ms, the mean of
//                      the first and of the last tenth (drift), and the macro thread's processor
//                      time as a share of the replay's wall time
//   BM_WaitingPlan     a plan waiting two hours: the macro thread's share of a core over 10 s
//   BM_LoadScripts     json.lua, macro_task.lua and main.lua into a fresh engine
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "bench_figures.h"
#include "core/lua_engine.h"
#include "macro/phone_bindings.h"
#include "main_window/macro_task.h"
#include "phone_window/pad_control.h"

namespace {

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Processor time of one thread of this process, ns (the scheduler's own count, not clock ticks:
// a waiting plan uses less than one tick a second).
int64_t ThreadCpuNs(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns;
}

// Times one thread of this process went to sleep of its own accord (its wake-ups).
int64_t ThreadWakeups(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atoll(line.c_str() + 24);
  return 0;
}

class StampPhone : public PadControl {
 public:
  StampPhone(std::shared_ptr<PadInfo> pad, std::vector<int64_t>* stamps, std::atomic<pid_t>* tid)
      : PadControl(std::move(pad)), stamps_(stamps), tid_(tid) {}
  void sendTouchEvent(int, int, int*, int*, float*) override {
    stamps_->push_back(NowNs());
    tid_->store(static_cast<pid_t>(syscall(SYS_gettid)));
  }
  void stop(uint32_t) override {}
  void start(bool) override {}

 private:
  std::vector<int64_t>* stamps_;
  std::atomic<pid_t>* tid_;
};

// The main window's members and its macro command thread over a fresh engine with the bindings.
struct Host {
  Host() {
    LuaEngine& engine = state->engine;
    macro::register_phone_library(engine.state());
    macro::LuaPhoneRegistry::GetInstance().RegisterBindings(engine.state(), nullptr);
    engine.SetErrorSink([](const std::string& e) { fprintf(stderr, "%s\n", e.c_str()); });
    engine.RegisterTextFunction("日志", [](const std::string&) {});
  }
  bool Start() { return runner.Start(MACRO_SCRIPT_DIR); }
  std::shared_ptr<MacroTaskState> state = std::make_shared<MacroTaskState>();
  std::thread thread;
  MacroTaskRunner runner{state, thread};
};

int EnvInt(const char* name, int def) {
  const char* v = getenv(name);
  return v && *v ? atoi(v) : def;
}

std::string Plan(int64_t id, int64_t recordId, int intvHours = 0) {
  std::string steps = "[{\"stepName\":\"录\",\"type\":9,\"record_id\":" + std::to_string(recordId) +
                      ",\"intvTime\":" + std::to_string(intvHours) + ",\"unitType\":0}";
  if (intvHours) steps += ",{\"stepName\":\"回到桌面\",\"type\":8}";
  steps += "]";
  return "{\"id\":" + std::to_string(id) +
         ",\"planName\":\"bench\",\"executeMode\":0,\"executeNum\":1,\"intervalTime\":0,\"unitType\":2,"
         "\"beginTime\":0,\"endTime\":0,\"stepData\":" + steps + "}";
}

void BM_Replay(benchmark::State& state) {
  const int commands = EnvInt("MACRO_BENCH_COMMANDS", 200);
  const int maxGap = EnvInt("MACRO_BENCH_GAP_MS", 500);
  constexpr int kPhones = 32;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> gap(0, maxGap);
  std::vector<int64_t> offsets;
  std::string rec = "{\"commands\":[";
  int64_t at = 0;
  for (int i = 0; i < commands; ++i) {
    if (i > 0) {
      const int g = gap(rng);
      at += g;
      rec += ",{\"action\":\"延时\",\"params\":[" + std::to_string(g) + "]},";
    }
    offsets.push_back(at);
    rec += "{\"action\":\"触控事件\",\"params\":[0,1,100,200,100,200,0.0]}";
  }
  rec += "]}";
  for (auto _ : state) {
    Host host;
    std::vector<std::vector<int64_t>> stamps(kPhones);
    std::atomic<pid_t> tid{0};
    std::vector<std::shared_ptr<PadControl>> phones;
    std::string devices = "{";
    for (int i = 0; i < kPhones; ++i) {
      auto pad = std::make_shared<PadInfo>();
      pad->instanceCode = "BENCH" + std::to_string(i);
      phones.push_back(std::make_shared<StampPhone>(pad, &stamps[i], &tid));
      devices += std::string(i ? "," : "") + "\"" + pad->instanceCode + "\"";
    }
    devices += "}";
    auto& registry = macro::LuaPhoneRegistry::GetInstance();
    registry.SetSessionSource([&](const std::string& id) -> std::shared_ptr<PadControl> {
      for (auto& p : phones)
        if (p->getPadInfo()->instanceCode == id) return p;
      return nullptr;
    });
    registry.SetRecordSource([&](int64_t, std::string& out) {
      out = rec;
      return true;
    });
    if (!host.Start()) {
      state.SkipWithError("scripts did not load");
      return;
    }
    host.runner.Push(MacroTaskCommand{MTC_ADD_PLAN, 1, Plan(1, 1), devices});
    const int64_t deadline = NowNs() + (at + 30000) * 1000000LL;
    while (stamps[kPhones - 1].size() < static_cast<size_t>(commands) && NowNs() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int64_t cpu = tid.load() ? ThreadCpuNs(tid.load()) : 0;
    host.runner.Stop();
    registry.SetSessionSource(nullptr);
    registry.SetRecordSource(nullptr);
    if (stamps[0].size() != static_cast<size_t>(commands)) {
      state.SkipWithError("replay did not finish");
      return;
    }
    // The timeline's start is the script's first reading of the clock in whole ms, which the
    // first command (offset 0) follows at once: its stamp on phone 0 cut to the ms.
    const int64_t start = stamps[0][0] / 1000000 * 1000000;
    std::vector<double> late;
    double firstTenth = 0, lastTenth = 0;
    const int tenth = std::max(1, commands / 10);
    for (int p = 0; p < kPhones; ++p)
      for (int i = 0; i < commands; ++i) {
        const double ms = (stamps[p][i] - (start + offsets[i] * 1000000LL)) / 1e6;
        late.push_back(ms);
        if (i < tenth) firstTenth += ms;
        if (i >= commands - tenth) lastTenth += ms;
      }
    std::sort(late.begin(), late.end());
    state.counters["p50_ms"] = late[late.size() / 2];
    state.counters["p99_ms"] = late[late.size() * 99 / 100];
    state.counters["max_ms"] = late.back();
    state.counters["first_tenth_mean_ms"] = firstTenth / (tenth * kPhones);
    state.counters["last_tenth_mean_ms"] = lastTenth / (tenth * kPhones);
    state.counters["macro_thread_cpu_pct"] = 100.0 * cpu / std::max<int64_t>(1, (at + 1) * 1000000LL);
    state.counters["commands"] = commands;
  }
}
BENCHMARK(BM_Replay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WaitingPlan(benchmark::State& state) {
  for (auto _ : state) {
    Host host;
    std::atomic<pid_t> tid{0};
    std::vector<int64_t> stamps;
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = "WAIT";
    std::shared_ptr<PadControl> phone = std::make_shared<StampPhone>(pad, &stamps, &tid);
    auto& registry = macro::LuaPhoneRegistry::GetInstance();
    registry.SetSessionSource([&](const std::string&) { return phone; });
    registry.SetRecordSource([](int64_t, std::string& out) {
      out = "{\"commands\":[{\"action\":\"触控事件\",\"params\":[0,1,1,1,1,1,0.0]}]}";
      return true;
    });
    if (!host.Start()) {
      state.SkipWithError("scripts did not load");
      return;
    }
    host.runner.Push(MacroTaskCommand{MTC_ADD_PLAN, 2, Plan(2, 1, 2), "{\"WAIT\"}"});
    while (tid.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int64_t cpu0 = ThreadCpuNs(tid.load()), wake0 = ThreadWakeups(tid.load()), t0 = NowNs();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const int64_t cpu1 = ThreadCpuNs(tid.load()), wake1 = ThreadWakeups(tid.load()), t1 = NowNs();
    host.runner.Stop();
    registry.SetSessionSource(nullptr);
    registry.SetRecordSource(nullptr);
    state.counters["macro_thread_cpu_pct"] = 100.0 * (cpu1 - cpu0) / (t1 - t0);
    state.counters["wakeups_per_s"] = (wake1 - wake0) * 1e9 / (t1 - t0);
    state.counters["cpu_us_per_wakeup"] = (cpu1 - cpu0) / 1e3 / std::max<int64_t>(1, wake1 - wake0);
  }
}
BENCHMARK(BM_WaitingPlan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadScripts(benchmark::State& state) {
  std::string dir = MACRO_SCRIPT_DIR;
  for (auto _ : state) {
    LuaEngine engine;
    macro::register_phone_library(engine.state());
    macro::LuaPhoneRegistry::GetInstance().RegisterBindings(engine.state(), nullptr);
    bool ok = engine.RegisterModule("json", dir + "json.lua") && engine.DoFile(dir + "macro_task.lua") &&
              engine.DoFile(dir + "main.lua");
    if (!ok) state.SkipWithError("scripts did not load");
  }
}
BENCHMARK(BM_LoadScripts)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_Replay", "p99_ms", "5 ms");
BENCH_TARGET("BM_Replay", "max_ms", "15 ms");
BENCH_TARGET("BM_WaitingPlan", "macro_thread_cpu_pct", "0.2 %");

BENCH_FIGURES_MAIN()
