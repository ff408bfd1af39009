// Logger benchmarks: the cost of a line below the threshold, and the rate of buffered lines
// written from several threads at once.

#include <base/base_log_interface.h>
#include <base/process_util.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "bench_figures.h"

namespace {

// Empty until Logger() has run, which tells main whether there is a folder to remove.
std::string g_folder;

// Benchmark threads may call this at the same moment; call_once makes one of them create the
// folder and settings while the others wait.
std::shared_ptr<base::IBaseLogInterface> Logger() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "bench_base_XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so tmpl must be a writable string.
    g_folder = mkdtemp(tmpl.data());
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(g_folder.c_str());
    log->SetLogName("bench");
    log->SetBufferSize(64 * 1024);
  });
  return base::IBaseLogInterface::GetLogInstance(nullptr);
}

void BM_LogBelowThreshold(benchmark::State& state) {
  auto log = Logger();
  log->SetLevel(base::LOG_LEVEL_ERROR);
  int level = base::LOG_LEVEL_DEBUG;
  long tid = base::GetTid();
  for (auto _ : state) {
    int r = log->Log(&level, &tid, "[BENCH]dropped %d %s", 42, "text");
    benchmark::DoNotOptimize(r);
  }
  // The logger is shared: left at the error level, it would drop the info lines of
  // BM_LogWrittenBuffered.
  log->SetLevel(base::LOG_LEVEL_DEBUG);
}
BENCHMARK(BM_LogBelowThreshold);

void BM_LogWrittenBuffered(benchmark::State& state) {
  auto log = Logger();
  int level = base::LOG_LEVEL_INFO;
  long tid = base::GetTid();
  int64_t i = 0;
  for (auto _ : state) {
    log->Log(&level, &tid, "[BENCH]frame %lld decoded in %d us size %dx%d", static_cast<long long>(i++), 1234, 1920,
             1080);
  }
  state.SetItemsProcessed(state.iterations());
  // One thread flushes for all, after the timed loop, so this last write is not measured.
  if (state.thread_index() == 0) log->Flush();
}
BENCHMARK(BM_LogWrittenBuffered)->Threads(1)->Threads(4)->UseRealTime();

} // namespace

// Written out here because the log folder has to be removed after the last benchmark.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_fig::RunSpecified();
  benchmark::Shutdown();
  if (!g_folder.empty()) {
    // The log is closed before its folder is deleted.
    base::IBaseLogInterface::GetLogInstance(nullptr)->Close();
    std::error_code ec;
    // With an error code passed, a failed removal does not throw and the exit code stays 0.
    std::filesystem::remove_all(g_folder, ec);
  }
  return 0;
}
