// The phone window's session objects and video views against the in-process sim on loopback
// (720 x 1280 at 30 fps, every phone on a wss:// node of its own), views on the headless kit:
//   BM_StartToPicture/<kind>: start to the first picture in a view, 20 sessions one after the
//     other (kind 1 player library, 2 SDK; both over the WebSocket); counters p50_ms, max_ms.
//   BM_HandOff/<case>: one picture handed to a view (0: 720 x 1280 copied, 1: 720 x 1280 turned
//     90 degrees, 2: 198 x 352 copied, 3: a decoded 720 x 1280 picture in 4:2:0 scaled to 198 x 352
//     and converted to BGRA, as the player library hands it over); time per picture.
//   BM_Sessions/<kind>/<n>: n sessions at once playing into 198 x 352 views for PW_BENCH_SECONDS
//     (default 10) s; counters: pictures per second per session (in the view, and as the phones'
//     nodes sent them), processor of the client's threads per session (% of one core) and resident
//     memory per session (the sim's share of the process included).
//   BM_Paused/<kind>/<n>: n paused sessions (connected, no picture, no sound) for the same time;
//     counters: processor of the client's threads for all of them (% of one core), wake-ups a second.
//   BM_Scheduler: 100 session objects x 100 delayed events each on the delayed-sync worker;
//     counters: lateness p50/p99 (ms), worker processor per event (us, the scheduler's own count of
//     the thread's running time), the worker's wake-ups while it played them, idle wake-ups in 1 s.
//
// The client's processor time and wake-ups are the process's less those of the sim's threads: the
// sim's threads are made before the benchmark names its own thread, and keep the process's first
// name. While measuring, the UI thread sleeps in its loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "core/static_tables.h"
#include "process_use.h"
#include "pad_form.h"
#include "pad_sim_run.h"
#include "phone_window/delay_sync_scheduler.h"
#include "ui/global_manager.h"

namespace {

using namespace bench_use;

// The sim (service API and one node per phone) and the headless kit, made once.
struct World {
  pad_sim::Stack stack;
  std::vector<sim::AppPhone> phones;
  sim::PhoneNodes nodes{true};
  bool ok = false;
  std::string error;

  World() {
    if (!stack.Start("bench_pad_sessions")) {
      error = stack.error;
      return;
    }
    // 200 phones of each kind: kinds alternate, so phone 2i+1 is of the player library, 2i+2 the SDK's.
    phones = sim::AppFace::MakePhones(400, "127.0.0.1", 1);
    if (!nodes.Start(phones, {}, &stack.sim.api)) {
      error = nodes.LastError();
      return;
    }
    // From here on the threads are the client's.
    NameClientThreads("PadBenchUi");
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(L"" UI_BENCH_RES, nullptr, false);
    ok = true;
  }
  // The i-th phone (0-based) of a kind.
  const sim::AppPhone& Phone(int kind, int i) const { return phones[2 * i + (kind == 2 ? 1 : 0)]; }
  // Pictures the phone's node has sent so far.
  uint64_t SentFrames(int kind, int i) const {
    sim::StreamNode* node = nodes.Node(Phone(kind, i).instanceCode);
    return node ? node->SentFrames().size() : 0;
  }
};

World& TheWorld() {
  static World* w = new World;
  return *w;
}

std::shared_ptr<PadControl> MakePad(World& w, int kind, int i) {
  auto info = w.stack.PadOf(w.Phone(kind, i));
  return kind == 2 ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(info))
                   : std::make_shared<PadControl>(info);
}

// A window of views on the UI thread, each shown by a session object as its tile.
struct Playing {
  std::shared_ptr<PadControl> pad;
  ui::DuiVideoView* view = nullptr;
  std::unique_ptr<pad_sim::Tile> tile;
};

struct Grid {
  pad_sim::ViewForm* form = nullptr;
  HWND hwnd = nullptr;
  std::vector<Playing> playing;

  Grid() {
    form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    hwnd = form->Create(nullptr, L"pads", 0, 0);
    form->ShowWindow();
  }
  Playing& Add(World& w, int kind, int i, int width, int height) {
    Playing p;
    p.view = form->AddView(width, height);
    p.pad = MakePad(w, kind, i);
    p.view->SetPadControl(p.pad);
    p.tile = std::make_unique<pad_sim::Tile>(p.view);
    p.pad->setItem(p.tile.get());
    playing.push_back(std::move(p));
    return playing.back();
  }
  void StopAll() {
    for (auto& p : playing) {
      p.pad->stop(0x21);
      p.pad->setItem(nullptr);
      p.view->SetPadControl(nullptr);
    }
    PadControl::WaitTeardown();
    playing.clear();
    PadControl::WaitTeardown();
  }
  ~Grid() {
    StopAll();
    DestroyWindow(hwnd);
  }
};

// Processor seconds of the client's threads by thread name (the scheduler's count), the calling
// thread left out (its own share is taken apart from its scans of /proc, see UiThreadOwn); printed
// beside a figure so that it says where the time went.
std::map<std::string, double> ClientCpuByName() {
  std::map<std::string, double> byName;
  const std::string self = "/proc/self/task/" + std::to_string(gettid());
  ForEachThread([&](const std::string& task, const std::string& name) {
    if (name == SimThreadName() || task == self) return;
    std::ifstream schedstat(task + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) byName[name] += ns / 1e9;
  });
  return byName;
}

// The calling (UI) thread's own processor between two points of its clock, less the scans of
// /proc that the two use snapshots in between made.
double UiThreadOwn(double self0, double self1, const UseSnapshot& use0, const UseSnapshot& use1) {
  return std::max(0.0, self1 - self0 - use0.scan - use1.scan);
}

void PrintCpuByName(const char* what, const std::map<std::string, double>& a, const std::map<std::string, double>& b,
                    double uiOwn, double wall) {
  std::fprintf(stderr, "%s, %% of a core by thread name: UI thread %.2f", what, uiOwn / wall * 100.0);
  for (const auto& [name, later] : b) {
    auto it = a.find(name);
    const double pct = (later - (it == a.end() ? 0 : it->second)) / wall * 100.0;
    if (pct >= 0.01) std::fprintf(stderr, " %s %.2f", name.c_str(), pct);
  }
  std::fprintf(stderr, "\n");
}

void BM_StartToPicture(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  std::vector<double> ms;
  pad_sim::RunOnUi([&] {
    int n = 0;
    for (auto _ : state) {
      Grid grid;
      Playing& p = grid.Add(w, kind, n++ % 50, 198, 352);
      const int64_t t0 = SteadyNs();
      p.pad->start(false);
      if (!pad_sim::WaitPumping([&] { return p.view->FramesTaken() > 0; }, 15000)) {
        state.SkipWithError("no picture");
        break;
      }
      const double took = (SteadyNs() - t0) / 1e6;
      ms.push_back(took);
      state.SetIterationTime(took / 1000.0);
    }
  });
  state.counters["p50_ms"] = Percentile(ms, 0.5);
  state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(BM_StartToPicture)->Arg(1)->Arg(2)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HandOff(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int which = static_cast<int>(state.range(0));
  if (which == 3) {
    // The player library's hand-off: a decoded 720 x 1280 picture in 4:2:0 scaled to the view's
    // 198 x 352 and converted to BGRA there, then taken by the view.
    std::vector<uint8_t> y(720 * 1280, 0x80), u(360 * 640, 0x60), v(360 * 640, 0xA0);
    pad_sim::RunOnUi([&] {
      Grid grid;
      ui::DuiVideoView* view = grid.form->AddView(198, 352);
      view->setDstFormat(-1, 198, 352, 0);
      for (auto _ : state) view->renderI420(y.data(), 720, u.data(), 360, v.data(), 360, 720, 1280, false);
      pad_sim::WaitPumping([] { return false; }, 20);
    });
    state.SetItemsProcessed(state.iterations());
    return;
  }
  const int width = which == 2 ? 198 : 720, height = which == 2 ? 352 : 1280;
  std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 4, 0x80);
  pad_sim::RunOnUi([&] {
    Grid grid;
    // The control has the size the picture is painted at (the output size follows the control).
    ui::DuiVideoView* view = grid.form->AddView(which == 1 ? height : width, which == 1 ? width : height);
    view->SetRotation(1);
    // A landscape picture in a portrait view is turned 90 degrees; otherwise copied.
    const int orientation = which == 1 ? 0 : 1;
    for (auto _ : state) {
      view->onFrame(width, height, picture.data(), static_cast<int>(picture.size()), orientation);
    }
    pad_sim::WaitPumping([] { return false; }, 20);
  });
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandOff)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_Sessions(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  pad_sim::RunOnUi([&] {
    for (auto _ : state) {
      const int64_t rss0 = RssKb();
      Grid grid;
      for (int i = 0; i < n; ++i) grid.Add(w, kind, i, 198, 352).pad->start(false);
      if (!pad_sim::WaitPumping(
              [&] {
                for (auto& p : grid.playing)
                  if (p.view->FramesTaken() < 10) return false;
                return true;
              },
              60000)) {
        state.SkipWithError("not every session shows pictures");
        break;
      }
      std::vector<uint64_t> frames0, sent0;
      for (auto& p : grid.playing) frames0.push_back(p.view->FramesTaken());
      for (int i = 0; i < n; ++i) sent0.push_back(w.SentFrames(kind, i));
      const auto byName0 = ClientCpuByName();
      const double self0 = CallingThreadCpu();
      const UseSnapshot use0 = TakeUse();
      const int64_t t0 = SteadyNs();
      RunUiFor(Seconds() * 1000);
      const double wall = (SteadyNs() - t0) / 1e9;
      const UseSnapshot use1 = TakeUse();
      const double self1 = CallingThreadCpu();
      const ThreadUse use = ClientUse(use0, use1);
      PrintCpuByName(kind == 2 ? "sessions, SDK kind" : "sessions, player kind", byName0, ClientCpuByName(),
                     UiThreadOwn(self0, self1, use0, use1), wall);
      const int64_t rss = RssKb();
      double total = 0, slowest = 1e9, sent = 0;
      for (size_t i = 0; i < grid.playing.size(); ++i) {
        const double fps = (grid.playing[i].view->FramesTaken() - frames0[i]) / wall;
        total += fps;
        slowest = std::min(slowest, fps);
        sent += (w.SentFrames(kind, static_cast<int>(i)) - sent0[i]) / wall;
      }
      state.counters["fps_per_session"] = total / n;
      state.counters["sent_fps_per_session"] = sent / n;
      state.counters["fps_slowest"] = slowest;
      state.counters["cpu_pct_per_session"] = use.cpu / wall / n * 100.0;
      state.counters["rss_mb_per_session"] = static_cast<double>(rss - rss0) / 1024.0 / n;
    }
  });
}
BENCHMARK(BM_Sessions)->Args({1, 32})->Args({2, 32})->Iterations(1)->Unit(benchmark::kSecond);

void BM_Paused(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.ok) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int kind = static_cast<int>(state.range(0));
  const int n = static_cast<int>(state.range(1));
  pad_sim::RunOnUi([&] {
    for (auto _ : state) {
      Grid grid;
      for (int i = 0; i < n; ++i) {
        Playing& p = grid.Add(w, kind, i, 198, 352);
        p.pad->pauseScreenCast();
        p.pad->start(true);
      }
      if (!pad_sim::WaitPumping(
              [&] {
                for (auto& p : grid.playing)
                  if (!(p.pad->state() & pad_state::kConnected)) return false;
                return true;
              },
              120000)) {
        state.SkipWithError("not every session connected");
        break;
      }
      // Pictures sent before the pause reached the phones are decoded first: measuring starts once
      // a whole second brings none.
      auto taken = [&] {
        uint64_t t = 0;
        for (auto& p : grid.playing) t += p.view->FramesTaken();
        return t;
      };
      for (int i = 0; i < 60; ++i) {
        const uint64_t before = taken();
        RunUiFor(1000);
        if (taken() == before) break;
      }
      const auto byName0 = ClientCpuByName();
      const double self0 = CallingThreadCpu();
      const UseSnapshot use0 = TakeUse();
      const int64_t t0 = SteadyNs();
      RunUiFor(Seconds() * 1000);
      const double wall = (SteadyNs() - t0) / 1e9;
      const UseSnapshot use1 = TakeUse();
      const double self1 = CallingThreadCpu();
      const ThreadUse use = ClientUse(use0, use1);
      PrintCpuByName("paused", byName0, ClientCpuByName(), UiThreadOwn(self0, self1, use0, use1), wall);
      state.counters["cpu_pct_all"] = use.cpu / wall * 100.0;
      state.counters["wakeups_per_s_per_session"] = use.wakeups / wall / n;
    }
  });
}
BENCHMARK(BM_Paused)->Args({1, 200})->Iterations(1)->Unit(benchmark::kSecond);

// A session object that notes when each delayed touch is played.
class TimedPad : public PadControl {
 public:
  explicit TimedPad(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}
  void sendTouchEvent(int, int, int* x, int*, float*) override {
    const int64_t now = SteadyNs();
    std::lock_guard<std::mutex> lock(mutex);
    played.emplace_back(x[0], now);
  }
  std::mutex mutex;
  std::vector<std::pair<int, int64_t>> played;  // event index, when played
};

void BM_Scheduler(benchmark::State& state) {
  constexpr int kObjects = 100, kEvents = 100;
  DelaySyncScheduler& scheduler = DelaySyncScheduler::GetInstance();
  std::vector<double> lateMs;
  double usPerEvent = 0;
  uint64_t idleWakeups = 0, busyWakeups = 0;
  for (auto _ : state) {
    std::vector<std::shared_ptr<TimedPad>> pads;
    for (int i = 0; i < kObjects; ++i) {
      pads.push_back(std::make_shared<TimedPad>(std::make_shared<PadInfo>()));
      pads.back()->registerDelaySync();
    }
    // Each object's batch: 100 touches 10 ms apart, the objects 1 ms apart: 10,000 events in ~1.1 s.
    std::vector<int64_t> start(kObjects);
    for (int i = 0; i < kObjects; ++i) {
      std::vector<SyncEvent> batch(kEvents);
      for (int e = 0; e < kEvents; ++e) {
        batch[e].type = sync_event::kTouch;
        batch[e].delay = e == 0 ? 0 : 10;
        batch[e].touchAction = 2;
        batch[e].pointCount = 1;
        batch[e].x[0] = e;
      }
      pads[i]->addDelaySyncEvents(batch);
    }
    const uint64_t played0 = scheduler.played();
    const uint64_t busyWake0 = scheduler.wakeups();
    const double cpu0 = ThreadCpuSeconds("DelaySync");
    for (int i = 0; i < kObjects; ++i) {
      start[i] = SteadyNs() + (100 + i) * 1000000LL;
      pads[i]->startDelaySync(100 + i);
    }
    while (scheduler.played() < played0 + kObjects * kEvents) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    usPerEvent = (ThreadCpuSeconds("DelaySync") - cpu0) * 1e6 / (kObjects * kEvents);
    busyWakeups = scheduler.wakeups() - busyWake0;
    for (int i = 0; i < kObjects; ++i) {
      std::lock_guard<std::mutex> lock(pads[i]->mutex);
      for (auto& [e, when] : pads[i]->played) lateMs.push_back((when - (start[i] + e * 10000000LL)) / 1e6);
    }
    const uint64_t wake0 = scheduler.wakeups();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    idleWakeups = scheduler.wakeups() - wake0;
    for (auto& p : pads) p->removeDelaySync();
  }
  state.counters["late_p50_ms"] = Percentile(lateMs, 0.5);
  state.counters["late_p99_ms"] = Percentile(lateMs, 0.99);
  state.counters["late_max_ms"] = lateMs.empty() ? 0 : *std::max_element(lateMs.begin(), lateMs.end());
  state.counters["us_per_event"] = usPerEvent;
  state.counters["idle_wakeups"] = static_cast<double>(idleWakeups);
  state.counters["wakeups"] = static_cast<double>(busyWakeups);
}
BENCHMARK(BM_Scheduler)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_StartToPicture", "p50_ms", "100 ms");
BENCH_TARGET("BM_HandOff/0", "time", "1 ms");
BENCH_TARGET("BM_HandOff/1", "time", "3 ms");
BENCH_TARGET("BM_HandOff/2", "time", "0.2 ms");
BENCH_TARGET("BM_HandOff/3", "time", "0.2 ms");
BENCH_TARGET("BM_Sessions", "fps_per_session", "30");
BENCH_TARGET("BM_Sessions", "cpu_pct_per_session", "5 %");
BENCH_TARGET("BM_Sessions", "rss_mb_per_session", "8 MB");
BENCH_TARGET("BM_Paused", "cpu_pct_all", "1 %");
BENCH_TARGET("BM_Scheduler", "late_p99_ms", "2 ms");
BENCH_TARGET("BM_Scheduler", "us_per_event", "5 us");

BENCH_FIGURES_MAIN()
