// Benchmarks of http_client (not tests; never run by ctest):
//  - requests per second through one frame with multiplexing and sharing on, against the
//    stand-in HTTP server on loopback;
//  - what an idle frame costs: CPU time of its loop thread and resident memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_figures.h"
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

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// Ids of this process's threads named "Http" (the frames' loop threads).
std::vector<std::string> HttpThreads() {
  std::vector<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "Http") ids.push_back(entry.path().filename().string());
  }
  return ids;
}

// CPU time of one thread in ns (first field of schedstat) and its voluntary context switches.
void ThreadCost(const std::string& tid, double& cpu_ns, double& wakeups) {
  std::ifstream sched("/proc/self/task/" + tid + "/schedstat");
  sched >> cpu_ns;
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) wakeups = std::stod(line.substr(24));
  }
}

// Ten idle frames for one second: CPU time and wake-ups of their loop threads meanwhile, and
// the resident memory each frame added. Registered first, before any transfer has warmed the heap.
void BM_IdleFrame(benchmark::State& state) {
  constexpr int kFrames = 10;
  for (auto _ : state) {
    IHttpClient::Create();  // libcurl's global state is not the frame's
    long rss_before = ResidentKb();
    std::vector<std::shared_ptr<IHttpClient>> frames;
    for (int i = 0; i < kFrames; ++i) {
      frames.push_back(IHttpClient::Create());
      frames.back()->Init(nullptr, true, true, 0);
      frames.back()->Start(true);
    }
    long rss_kb = ResidentKb() - rss_before;
    auto threads = HttpThreads();
    std::vector<double> cpu0(threads.size()), wake0(threads.size());
    for (size_t i = 0; i < threads.size(); ++i) ThreadCost(threads[i], cpu0[i], wake0[i]);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double cpu_ns = 0, wakeups = 0;
    for (size_t i = 0; i < threads.size(); ++i) {
      double c = 0, w = 0;
      ThreadCost(threads[i], c, w);
      cpu_ns += c - cpu0[i];
      wakeups += w - wake0[i];
    }
    for (auto& f : frames) f->Stop(false);
    state.counters["loop_threads"] = static_cast<double>(threads.size());
    state.counters["idle_cpu_us_per_frame_s"] = cpu_ns / 1e3 / kFrames;
    state.counters["idle_wakeups_per_frame_s"] = wakeups / kFrames;
    state.counters["rss_kb_per_frame"] = static_cast<double>(rss_kb) / kFrames;
  }
}
BENCHMARK(BM_IdleFrame)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RequestsThroughOneFrame)->Arg(100)->Arg(1000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_FIGURES_MAIN()
