// Files added to the upload window and taken to the phones, on the headless backend against the
// sim's client-API face and object storage over loopback HTTPS (both in this process):
//   BM_UploadFileMd5Alone    the MD5 of a 64 MiB file alone (the core's helper), bytes per second
//   BM_UploadFileAdded       the same file's whole record as the window reads it when it is added
//                            (size, MD5, the package dump that every file gets, name and kind)
//   BM_UploadTwentyFiles     20 files of 64 MiB each (once):
//     added_vs_hash          hashing the 20 alone, against the window's reading them from the
//                            dialog's answer to the last row ready (1 = as fast as hashing alone)
//     add_turn_max_ms        the longest UI turn meanwhile
//     put_alone_MBps         the storage client's PUT of the 20, one after another, alone
//     queue_MBps             "开始上传" to the last install answered (MD5 asked, PUT, install)
//     queue_vs_put           the ratio of the two
//     queue_turn_max_ms      the longest UI turn meanwhile (the click's own included), and how many
//                            turns took over 16 ms; the most processor time of one turn (a turn
//                            longer than that waited for a processor)
//     rss_growth_MB          resident growth from before the queue started to its end
//     events, ui_ms_per_event  the queue's announcements (EVENT_UPLOAD_STATE) and the UI thread's
//                            processor time over the whole queue per announcement
//     idle_wakeups           then 10 s with the upload window open and the queue idle: the
//                            client's threads' context switches (the sim's threads left out)
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "batch/task_manager.h"
#include "batch_bench_env.h"
#include "batch/upload_form.h"
#include "batch/upload_rules.h"
#include "controls/class_table.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/oss_client.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "process_use.h"
#include "ui_bench_kit.h"
#include "ui_turns.h"
#include "scratch_dir.h"

namespace {

constexpr size_t kFileBytes = size_t{64} << 20;
constexpr int kFiles = 20;

std::string g_root;

std::string Root() {
  if (g_root.empty()) {
    g_root = bench_util::ScratchDir("bench-upload-");
  }
  return g_root;
}

// File i: 64 MiB, its first bytes telling it from the others.
std::string MakeFile(int i) {
  const std::string p = Root() + "/payload" + std::to_string(i) + ".bin";
  std::ofstream out(p, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (size_t k = 0; k < block.size(); ++k) block[k] = static_cast<char>(k * 131 + 7);
  for (size_t written = 0; written < kFileBytes; written += block.size()) {
    memcpy(block.data(), &written, sizeof written);
    memcpy(block.data() + sizeof written, &i, sizeof i);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return p;
}

const std::string& File() {
  static std::string path = MakeFile(0);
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

// Announcements of the queue, counted on the thread that makes them (the UI thread).
struct Announcements {
  std::atomic<int> count{0};
  Announcements() {
    auto reg = std::make_shared<Event>();
    reg->window = this;
    reg->callback = [this](void*) { ++count; };
    EventManager::GetInstance().registerEvent(EVENT_UPLOAD_STATE, reg);
  }
  ~Announcements() { EventManager::GetInstance().unregisterEvent(EVENT_UPLOAD_STATE, this); }
};

void BM_UploadTwentyFiles(benchmark::State& state) {
  batch_bench::Service service(4);
  if (!service.ok) return state.SkipWithError("the sim did not start");
  bench_use::NameClientThreads("MainThread");
  batch_bench::ClientThreads threads;
  ui_bench::StartKit();
  controls::InstallClientClassTable();
  HttpManager::GetInstance().setClock([] { return time(nullptr) + 100000; });  // past the refresh age
  HttpManager::GetInstance().reqOssConfig();
  bench_turns::RunUntil([] { return HttpManager::GetInstance().writeCredentials().bucket == "upload"; }, 10000);
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i) paths.push_back(MakeFile(i + 1));

  for (auto _ : state) {
    // Hashing alone, one file after another as the window's reader takes them.
    int64_t t0 = bench_use::SteadyNs();
    for (const auto& p : paths) benchmark::DoNotOptimize(file_md5_hex(p));
    const double hashS = (bench_use::SteadyNs() - t0) / 1e9;

    // The dialog's answer: every file chosen at once; then until the last row is ready.
    UploadForm* form = UploadForm::OpenForPhone(nullptr, "AC00001");
    if (!form) return state.SkipWithError("no upload window");
    bench_turns::TurnClock turns;
    bench_turns::RunUntil([] { return false; }, 200);
    turns.Reset();
    t0 = bench_use::SteadyNs();
    for (const auto& p : paths) form->addFile(1, utf8_to_wide(p));
    const bool read = bench_turns::RunUntil([form] { return form->reading() == 0; }, 120000);
    const double addS = (bench_use::SteadyNs() - t0) / 1e9;
    const double addTurn = turns.LongestMs();
    const int64_t addOver16 = turns.Over16Ms();
    if (!read || form->chosen().size() != paths.size()) return state.SkipWithError("the files were not all read");

    // "开始上传" to the last install answered.
    Announcements seen;
    const size_t installs = service.face.Batch().Installs().size();
    const int64_t rss0 = bench_use::RssKb();
    const double ui0 = bench_use::CallingThreadCpu();
    turns.Reset();
    t0 = bench_use::SteadyNs();
    form->onUploadClicked();
    const double clickMs = (bench_use::SteadyNs() - t0) / 1e6;
    const bool done = bench_turns::RunUntil(
        [&] {
          return !TaskManager::GetInstance().isRunning() &&
                 service.face.Batch().Installs().size() >= installs + paths.size();
        },
        300000);
    const double queueS = (bench_use::SteadyNs() - t0) / 1e9;
    const double queueTurn = std::max(turns.LongestMs(), clickMs);
    const int64_t queueOver16 = turns.Over16Ms() + (clickMs > 16);
    const double queueTurnCpu = turns.LongestCpuMs();
    const double uiS = bench_use::CallingThreadCpu() - ui0;
    const int64_t rss1 = bench_use::RssKb();
    int failed = 0;
    for (const auto& t : TaskManager::GetInstance().getTasks()) failed += t->state != kUploadDone;
    if (!done || failed) return state.SkipWithError("the queue did not take every file");

    // The storage client alone: the same files put one after another on a thread of its own (after
    // the queue, so that the service does not know them yet when the queue asks).
    const OssCredentials creds = HttpManager::GetInstance().writeCredentials();
    t0 = bench_use::SteadyNs();
    bool putOk = true;
    std::thread alone([&] {
      OssTransfer transfer(creds);
      for (size_t i = 0; i < paths.size(); ++i)
        putOk = transfer.putObject("bench/alone-" + std::to_string(i), paths[i], nullptr) && putOk;
    });
    alone.join();
    const double putS = (bench_use::SteadyNs() - t0) / 1e9;
    if (!putOk) return state.SkipWithError("a PUT alone failed");

    // The window left open over an idle queue.
    bench_turns::RunUntil([] { return false; }, 500);
    const auto before = bench_use::TakeUse();
    bench_use::RunUiFor(10000);
    const auto idle = bench_use::ClientUse(before, bench_use::TakeUse());

    const double mb = static_cast<double>(kFileBytes) * kFiles / 1e6;
    state.counters["added_vs_hash"] = hashS / addS;
    state.counters["add_turn_max_ms"] = addTurn;
    state.counters["add_turns_over_16ms"] = static_cast<double>(addOver16);
    state.counters["put_alone_MBps"] = mb / putS;
    state.counters["queue_MBps"] = mb / queueS;
    state.counters["queue_vs_put"] = putS / queueS;
    state.counters["queue_turn_max_ms"] = queueTurn;
    state.counters["queue_turns_over_16ms"] = static_cast<double>(queueOver16);
    state.counters["click_ms"] = clickMs;
    state.counters["queue_turn_cpu_max_ms"] = queueTurnCpu;
    state.counters["rss_growth_MB"] = (rss1 - rss0) / 1024.0;
    state.counters["events"] = seen.count.load();
    state.counters["ui_ms_per_event"] = seen.count ? uiS * 1000 / seen.count : 0;
    state.counters["idle_wakeups"] = static_cast<double>(idle.wakeups);
    state.SetLabel("hash " + std::to_string(hashS).substr(0, 5) + " s, added " + std::to_string(addS).substr(0, 5) +
                   " s, PUT alone " + std::to_string(putS).substr(0, 5) + " s, queue " +
                   std::to_string(queueS).substr(0, 5) + " s");
    form->Close();
    bench_turns::RunUntil([] { return false; }, 100);
  }
  for (const auto& p : paths) unlink(p.c_str());
}
BENCHMARK(BM_UploadTwentyFiles)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_UploadTwentyFiles", "added_vs_hash", "0.9");
BENCH_TARGET("BM_UploadTwentyFiles", "add_turn_max_ms", "16 ms");
BENCH_TARGET("BM_UploadTwentyFiles", "queue_vs_put", "0.8");
BENCH_TARGET("BM_UploadTwentyFiles", "queue_turn_max_ms", "16 ms");
BENCH_TARGET("BM_UploadTwentyFiles", "rss_growth_MB", "64 MB");
BENCH_TARGET("BM_UploadTwentyFiles", "ui_ms_per_event", "0.5 ms");
BENCH_TARGET("BM_UploadTwentyFiles", "idle_wakeups", "1 (the measure's own end)");

int main(int argc, char** argv) {
  const int rc = ui_bench::RunOnUiThread(argc, argv, THREAD_UI);
  if (!g_root.empty()) {
    std::string cmd = "rm -rf '" + g_root + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  return rc;
}
