// Files added to the upload window, read aside on the reader's worker:
//   BM_UploadFileMd5Alone   the MD5 of a 64 MiB file alone (the core's helper), bytes per second
//   BM_UploadFileAdded      the same file's whole record as the window reads it when it is added
//                           (size, MD5, the package dump that every file gets, name and kind)
// The ratio of the two is what adding costs beyond hashing (the dump's child process, mostly).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "batch/upload_rules.h"
#include "core/static_tables.h"
#include "core/utils.h"

namespace {

constexpr size_t kFileBytes = size_t{64} << 20;

const std::string& File() {
  static std::string path = [] {
    char tmpl[] = "/tmp/bench-upload-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    std::string p = dir + "/payload.bin";
    std::ofstream out(p, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (size_t written = 0; written < kFileBytes; written += block.size()) out.write(block.data(), block.size());
    return p;
  }();
  return path;
}

void BM_UploadFileMd5Alone(benchmark::State& state) {
  const std::string& path = File();
  for (auto _ : state) benchmark::DoNotOptimize(file_md5_hex(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_UploadFileMd5Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadFileAdded(benchmark::State& state) {
  const std::wstring path = utf8_to_wide(File());
  std::string refusal;
  for (auto _ : state) benchmark::DoNotOptimize(batch::read_upload_file(path, "AC00001", &refusal));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.SetLabel(refusal.empty() ? "read" : refusal);
}
BENCHMARK(BM_UploadFileAdded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
