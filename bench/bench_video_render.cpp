// Renderer benchmarks: the time to upload one decoded 720x1280 picture (planar YUV with the
// decoder's padded rows) and present it into an X11 window, for the OpenGL (0) and SDL (1)
// renderer, at 1:1 and scaled to 396x704; the processor time one 30 fps stream costs, in
// this process and in the X server (an Xvfb the benchmark starts; OpenGL runs on Mesa's
// llvmpipe there, on the processor); and the pictures a second that several renderers, each on
// its own thread into its own window, present together (OpenGL frames of one process take turns).

#include <video_render/video_play_interface.h>

#include "bench_figures.h"
#include "support/test_frame.h"
#include "support/x_test_display.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

using video_play_interface::IVideoPlayInterface;
using video_play_interface::RECT;

namespace {

constexpr int kW = 720, kH = 1280;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// User and system time of another process, in seconds; 0 when it cannot be read.
double OtherProcessCpuSeconds(int pid) {
  if (pid <= 0) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  unsigned long utime = 0, stime = 0;
  // Fields 14 and 15 follow the command in parentheses.
  const int n = std::fscanf(f, "%*d (%*[^)]) %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
  std::fclose(f);
  return n == 2 ? static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK) : 0;
}

struct Setup {
  std::shared_ptr<IVideoPlayInterface> renderer;
  std::unique_ptr<vr_test::TestWindow> window;
  RECT dest{};
};

bool Open(benchmark::State& state, Setup& s) {
  if (!vr_test::TestDisplay()) {
    state.SkipWithError("no X server");
    return false;
  }
  const int type = static_cast<int>(state.range(0));
  const bool scaled = state.range(1) != 0;
  const int w = scaled ? 396 : kW, h = scaled ? 704 : kH;
  s.window = std::make_unique<vr_test::TestWindow>(w, h);
  s.dest = RECT{0, 0, w, h};
  s.renderer = IVideoPlayInterface::CreateVideoRender(static_cast<video_play_interface::ENUM_VIDEO_RENDER_TYPE>(type));
  if (s.renderer->Start(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, s.window->Id(), kW, kH) != 0) {
    state.SkipWithError(type == 0 ? "no OpenGL here" : "Start failed");
    return false;
  }
  return true;
}

void BM_UploadAndPresent(benchmark::State& state) {
  Setup s;
  if (!Open(state, s)) return;
  vr_test::TestFrame frame(kW, kH, 1);
  auto layout = frame.Make(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, 768);
  for (auto _ : state) {
    if (s.renderer->Render(layout.planes, layout.lineSizes, 4, kW, kH, &s.dest, 0) != 0) {
      state.SkipWithError("Render failed");
      break;
    }
  }
  s.renderer->Stop();
}

// One stream at 30 pictures a second for two seconds per iteration; the counters give the
// processor time as a share of one core.
void BM_Stream30Fps(benchmark::State& state) {
  Setup s;
  if (!Open(state, s)) return;
  vr_test::TestFrame frame(kW, kH, 1);
  auto layout = frame.Make(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, 768);
  const int server = vr_test::FirstServerPid();
  double cpu = 0, serverCpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds(), server0 = OtherProcessCpuSeconds(server);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
      s.renderer->Render(layout.planes, layout.lineSizes, 4, kW, kH, &s.dest, 0);
      std::this_thread::sleep_until(start + std::chrono::microseconds(33333) * (i + 1));
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += ProcessCpuSeconds() - cpu0;
    serverCpu += OtherProcessCpuSeconds(server) - server0;
  }
  s.renderer->Stop();
  state.counters["cpu_pct"] = 100.0 * cpu / wall;
  if (server > 0) state.counters["xserver_cpu_pct"] = 100.0 * serverCpu / wall;
}

// Several windows of 360x640, each with a renderer on a thread of its own presenting 30 pictures
// as fast as it can; the counter gives the pictures a second of all of them together.
void BM_SeveralWindows(benchmark::State& state) {
  if (!vr_test::TestDisplay()) {
    state.SkipWithError("no X server");
    return;
  }
  const int type = static_cast<int>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  constexpr int kFrames = 30, kSmallW = 360, kSmallH = 640;
  std::vector<std::unique_ptr<vr_test::TestWindow>> windows;
  std::vector<std::shared_ptr<IVideoPlayInterface>> renderers;
  for (int i = 0; i < count; ++i) {
    windows.push_back(std::make_unique<vr_test::TestWindow>(kSmallW, kSmallH, 0x404040, (i % 5) * (kSmallW + 10),
                                                            (i / 5) * (kSmallH + 10)));
    renderers.push_back(
        IVideoPlayInterface::CreateVideoRender(static_cast<video_play_interface::ENUM_VIDEO_RENDER_TYPE>(type)));
    if (renderers.back()->Start(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, windows.back()->Id(), kW,
                                kH) != 0) {
      state.SkipWithError(type == 0 ? "no OpenGL here" : "Start failed");
      for (auto& r : renderers) r->Stop();
      return;
    }
  }
  vr_test::TestFrame frame(kW, kH, 1);
  auto layout = frame.Make(video_play_interface::VIDEO_PLAY_FORMAT_FFMPEG_YUV420P, 768);
  const RECT dest{0, 0, kSmallW, kSmallH};
  double wall = 0;
  int64_t pictures = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < kFrames; ++n) renderers[i]->Render(layout.planes, layout.lineSizes, 4, kW, kH, &dest, 0);
      });
    }
    for (auto& t : threads) t.join();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    pictures += static_cast<int64_t>(count) * kFrames;
  }
  for (auto& r : renderers) r->Stop();
  state.counters["pictures_per_s"] = wall > 0 ? pictures / wall : 0;
}

void Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"type", "scaled"});
  for (int type : {0, 1})
    for (int scaled : {0, 1}) b->Args({type, scaled});
}

}  // namespace

BENCHMARK(BM_UploadAndPresent)->Apply(Args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Stream30Fps)->Apply(Args)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SeveralWindows)
    ->ArgNames({"type", "windows"})
    ->ArgsProduct({{0, 1}, {1, 3, 6}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCH_FIGURES_MAIN()
