// CPU of the audio output: one 48 kHz stereo 16-bit stream in 20 ms blocks, pushed at the pace of
// playing, as a session's audio decode thread does, and played by SDL's dummy driver. Reports the
// process's CPU time (our pushes, SDL's audio thread and our callback) as a share of one core.

#include <audio_render/audio_play_interface.h>
#include <codec/codec_interface.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include "bench_figures.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_Stream48kStereo(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  const int frames = 960; // 20 ms
  std::vector<int16_t> block(frames * 2);
  for (int i = 0; i < frames; ++i) block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(i * 0.0576));
  codec_interface::CAudioDecodeOutParam pcm;
  pcm.count = 1;
  pcm.outData[0].data = reinterpret_cast<uint8_t*>(block.data());
  pcm.outData[0].size = frames * 4;

  const int seconds = 5;
  for (auto _ : state) {
    auto play = audio_play_interface::IAudioPlayInterface::CreateAudioRender();
    if (play->Init(2, 1920, 48000, 3, 4, 2) != 0) {
      state.SkipWithError("no audio device");
      return;
    }
    play->Play();
    int refused = 0;
    const double cpu0 = CpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    auto next = wall0;
    for (int b = 0; b < seconds * 50; ++b) {
      if (play->PushData(&pcm) != 0) ++refused;
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const double cpu = CpuSeconds() - cpu0;
    play->Stop();
    state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
    state.counters["refused_blocks"] = refused;
  }
}
BENCHMARK(BM_Stream48kStereo)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCH_FIGURES_MAIN()
