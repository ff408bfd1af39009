// Benchmarks of http_client (not tests; never run by ctest):
//  - requests per second through one frame with multiplexing and sharing on, against the
//    stand-in HTTP server on loopback;
//  - what an idle frame costs: CPU time of its loop thread and resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "http_client/http_client.h"
#include "sim/http_server.h"

namespace {

using http_client::IHttpClient;
using http_client::IHttpHandleInterface;

class CountingNotice : public http_client::IHttpHandleNotic {
 public:
  void OnHttpFinish(std::shared_ptr<IHttpHandleInterface>, int result, void*) override {
    std::lock_guard<std::mutex> lock(m_);
    ++finished_;
    if (result != 0) ++failed_;
    cv_.notify_all();
  }
  void Wait(int count) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [&] { return finished_ >= count; });
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_);
    finished_ = 0;
  }
  int failed() {
    std::lock_guard<std::mutex> lock(m_);
    return failed_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int finished_ = 0;
  int failed_ = 0;
};

// One batch = `batch` GET requests added at once from this thread; the frame multiplexes them
// over its connections. Items are requests.
void BM_RequestsThroughOneFrame(benchmark::State& state) {
  const int batch = static_cast<int>(state.range(0));
  sim::HttpServer server;
  server.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("hello", "text/plain");
  });
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  auto frame = IHttpClient::Create();
  frame->Init(nullptr, true, true, 0);
  frame->Start(true);
  auto notice = std::make_shared<CountingNotice>();
  const std::string url = server.BaseUrl() + "/hello";
  std::vector<std::shared_ptr<IHttpHandleInterface>> handles(batch);
  for (auto _ : state) {
    notice->Reset();
    for (auto& h : handles) {
      h = IHttpHandleInterface::Create();
      h->Init(url.c_str(), nullptr, http_client::kHttpGet, notice, 2000, 10000, nullptr);
      frame->AddHttpReq(h, true, nullptr, nullptr);
    }
    notice->Wait(batch);
    for (auto& h : handles) frame->DelHttpReq(h, true, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.counters["failed"] = notice->failed();
  frame->Stop(false);
}
BENCHMARK(BM_RequestsThroughOneFrame)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

double ProcessCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// An idle frame for one second: CPU time used meanwhile (the process does nothing else) and
// the resident memory it added.
void BM_IdleFrame(benchmark::State& state) {
  for (auto _ : state) {
    // Warm libcurl's global state first, so only the frame is measured.
    IHttpClient::Create();
    long rss_before = ResidentKb();
    auto frame = IHttpClient::Create();
    frame->Init(nullptr, true, true, 0);
    frame->Start(true);
    double cpu_before = ProcessCpuMs();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu_ms = ProcessCpuMs() - cpu_before;
    long rss_kb = ResidentKb() - rss_before;
    frame->Stop(false);
    state.counters["idle_cpu_ms_per_s"] = cpu_ms;
    state.counters["frame_rss_kb"] = static_cast<double>(rss_kb);
  }
}
BENCHMARK(BM_IdleFrame)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
