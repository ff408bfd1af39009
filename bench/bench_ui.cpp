// UI kit benchmarks on the headless backend: a 1000x800 window of 200 controls (labels with Chinese
// and Latin text on rounded tiles), laid out and repainted; one button repainted; two distant tiles
// repainted; one step of an edge drag (the size box dragged 3 pixels, the window sized, laid out
// and repainted: median and 99th percentile); the first paint of the process (font loading included); the CPU an idle UI loop uses;
// the memory of a window.

#include <benchmark/benchmark.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/window.h"
#include "ui_bench_kit.h"

namespace {

using ui_bench::StartKit;

// 200 controls: a caption row and 199 tiles, each a button on a box with a label inside.
ui::Window* MakeWindow(ui::Control** one_button = nullptr) {
  StartKit();
  auto* w = new ui::Window();
  w->Create(nullptr, L"bench", 0, 0, false, ui::UiRect(0, 0, 1000, 800));
  auto* root = new ui::VBox();
  root->SetBkColor(0xFFFFFFFF);
  auto* caption = new ui::Label();
  caption->SetFixedHeight(36);
  caption->SetBkColor(0xFF2E6FFA);
  caption->SetText(L"云手机 Cloud Phone — 200 controls");
  caption->SetFont(L"system_bold_14");
  root->Add(caption);
  auto* tiles = new ui::TileBox();
  tiles->SetAttribute(L"itemsize", L"94,36");
  tiles->SetAttribute(L"childmargin", L"4");
  tiles->SetAttribute(L"padding", L"8,8,8,8");
  root->Add(tiles);
  for (int i = 0; i < 199; ++i) {
    auto* b = new ui::ButtonBox();
    b->SetBkColor(i % 7 ? 0xFF3C4147 : 0xFF8800FC);
    b->SetBorderRound(ui::UiSize{6, 6});
    wchar_t text[32];
    swprintf(text, 32, i % 2 ? L"设备 %03d" : L"Phone %03d", i);
    b->SetText(text);
    b->SetTextColor(L"#FFFFFFFF");
    tiles->Add(b);
    if (one_button && i == 42) *one_button = b;
  }
  w->AttachDialog(root);
  w->Paint();
  return w;
}

long RssKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, rss = 0;
  statm >> pages >> rss;
  return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Runs first: fonts and the text stack are cold.
void BM_FirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    ui::Window* w = MakeWindow();
    benchmark::DoNotOptimize(w->GetRenderContext());
    state.PauseTiming();
    DestroyWindow(w->GetHWND());
    delete w;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LayoutAndFullRedraw(benchmark::State& state) {
  ui::Window* w = MakeWindow();
  for (auto _ : state) {
    w->NeedUpdate();
    w->Paint();
  }
  DestroyWindow(w->GetHWND());
  delete w;
}
BENCHMARK(BM_LayoutAndFullRedraw)->Unit(benchmark::kMillisecond);

void BM_LayoutOnly(benchmark::State& state) {
  ui::Window* w = MakeWindow();
  int flip = 0;
  for (auto _ : state) w->GetRoot()->SetPos(ui::UiRect(0, 0, 1000, 800 - (flip ^= 1)));
  DestroyWindow(w->GetHWND());
  delete w;
}
BENCHMARK(BM_LayoutOnly)->Unit(benchmark::kMillisecond);

void BM_FullRedraw(benchmark::State& state) {
  ui::Window* w = MakeWindow();
  for (auto _ : state) {
    w->Invalidate(ui::UiRect(0, 0, 1000, 800));
    w->Paint();
  }
  DestroyWindow(w->GetHWND());
  delete w;
}
BENCHMARK(BM_FullRedraw)->Unit(benchmark::kMillisecond);

void BM_OneButtonRedraw(benchmark::State& state) {
  ui::Control* button = nullptr;
  ui::Window* w = MakeWindow(&button);
  for (auto _ : state) {
    button->Invalidate();
    w->Paint();
  }
  DestroyWindow(w->GetHWND());
  delete w;
}
BENCHMARK(BM_OneButtonRedraw)->Unit(benchmark::kMicrosecond);

// The first tile and the far tile of the last row in view change colour: the paint covers those two
// tiles, not the rows between.
void BM_TwoDistantTilesRepaint(benchmark::State& state) {
  ui::Window* w = MakeWindow();
  auto* tiles = static_cast<ui::Box*>(w->GetRoot()->GetItemAt(1));
  ui::Control* first = tiles->GetItemAt(0);
  ui::Control* last = tiles->GetItemAt(179);  // the last column of the last row in view
  uint32_t flip = 0;
  int64_t painted = 0;
  for (auto _ : state) {
    flip ^= 0x00101010;
    first->SetBkColor(0xFF3C4147 ^ flip);
    last->SetBkColor(0xFF3C4147 ^ flip);
    w->Paint();
    painted = 0;
    for (const ui::UiRect& r : w->GetLastPaintRects()) painted += static_cast<int64_t>(r.GetWidth()) * r.GetHeight();
  }
  state.counters["painted_px"] = static_cast<double>(painted);
  state.counters["tile_px"] = static_cast<double>(first->GetPos().GetWidth()) * first->GetPos().GetHeight();
  DestroyWindow(w->GetHWND());
  delete w;
}
BENCHMARK(BM_TwoDistantTilesRepaint)->Unit(benchmark::kMicrosecond);

// One step of an edge drag as the user makes it: the right edge of the size box held and the
// pointer moved 3 pixels (out for 60 steps, then back), the window sized through WM_SIZING, laid
// out and repainted. Reports the median and the 99th percentile of the steps' wall times, the CPU
// per step, the pixels the last step painted, and the steps where the tile grid changed its column
// count (tiles that only move are copied, not painted again): their number, median and slowest.
void BM_EdgeDragStep(benchmark::State& state) {
  ui::Window* w = MakeWindow();
  w->SetSizeBox(ui::UiRect(4, 4, 4, 4));
  HWND h = w->GetHWND();
  const int y = 400;
  int x = 1000 - 2, dir = 3, steps = 0;
  ui::headless::MouseMove(h, x, y);
  ui::headless::ButtonDown(h, x, y);
  std::vector<double> wall, reflow;
  const double cpu0 = ThreadCpuMs();
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    x += dir;
    if (++steps % 60 == 0) dir = -dir;
    ui::headless::MouseMove(h, x, y);
    w->Paint();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    wall.push_back(ms);
    if (!w->GetLastMovedRects().empty()) reflow.push_back(ms);  // the grid changed its column count
  }
  const double cpu = ThreadCpuMs() - cpu0;
  ui::headless::ButtonUp(h, x, y);
  int64_t painted = 0;
  for (const ui::UiRect& r : w->GetLastPaintRects()) painted += static_cast<int64_t>(r.GetWidth()) * r.GetHeight();
  std::sort(wall.begin(), wall.end());
  if (!wall.empty()) {
    state.counters["p50_ms"] = wall[wall.size() / 2];
    state.counters["p99_ms"] = wall[std::min(wall.size() - 1, wall.size() * 99 / 100)];
    state.counters["cpu_ms"] = cpu / static_cast<double>(wall.size());
  }
  std::sort(reflow.begin(), reflow.end());
  if (!reflow.empty()) {
    state.counters["reflows"] = static_cast<double>(reflow.size());
    state.counters["reflow_p50_ms"] = reflow[reflow.size() / 2];
    state.counters["reflow_max_ms"] = reflow.back();
  }
  state.counters["painted_px"] = static_cast<double>(painted);
  state.counters["width"] = w->GetPos().GetWidth();
  DestroyWindow(h);
  delete w;
}
BENCHMARK(BM_EdgeDragStep)->Unit(benchmark::kMillisecond)->Iterations(600);

// CPU used by the UI loop over one idle second with a window open and a 1-second window timer.
void BM_IdleLoopCpu(benchmark::State& state) {
  for (auto _ : state) {
    double cpu_ms = 0;
    class Ui : public nbase::FrameworkThread {
     public:
      Ui() : FrameworkThread("MainThread") {}
      double* cpu = nullptr;

     protected:
      void Init() override {
        ui::Window* w = MakeWindow();
        SetTimer(w->GetHWND(), 1, 1000, nullptr);
        double start = ThreadCpuMs();
        gint64 end = g_get_monotonic_time() + 1000 * 1000;
        while (g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
        *cpu = ThreadCpuMs() - start;
        DestroyWindow(w->GetHWND());
        delete w;
        StopSoon();
      }
    } ui_thread;
    ui_thread.cpu = &cpu_ms;
    ui_thread.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
    state.counters["cpu_ms_per_idle_s"] = cpu_ms;
  }
}
BENCHMARK(BM_IdleLoopCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_WindowMemory(benchmark::State& state) {
  for (auto _ : state) {
    ui::Window* warm = MakeWindow();  // warm caches first: the second window shows what one costs
    long before = RssKiB();
    ui::Window* w = MakeWindow();
    long after = RssKiB();
    state.counters["window_KiB"] = static_cast<double>(after - before);
    DestroyWindow(w->GetHWND());
    delete w;
    DestroyWindow(warm->GetHWND());
    delete warm;
  }
}
BENCHMARK(BM_WindowMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_LayoutAndFullRedraw", "time", "8 ms");
BENCH_TARGET("BM_EdgeDragStep", "p99_ms", "8 ms");

BENCH_FIGURES_MAIN()
