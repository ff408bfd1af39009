// Benchmarks of websocket_client against the sim's echo server on loopback:
//   RoundTrip/1024        one 1 KiB binary message out and its echo back, one at a time (latency)
//   Pipelined/1024        1 KiB messages with up to 16 in flight, echoed (message rate)
//   Throughput/262144     256 KiB messages with up to 16 in flight, echoed (bytes counted one way)
//   IdleFrame             CPU and memory of a started frame with one idle connection
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "sim/ws_server.h"
#include "websocket_client/websocket_client_interface.h"
#include "websocket_client/websocket_handle_interface.h"

namespace {

using namespace websocket_client;

class Counter : public IWebsocketHandleNotic {
 public:
  void OnWSRecv(std::shared_ptr<IWebsocketHandleInterface>, const char*, uint64_t len, int,
                void*) override {
    receivedCount.fetch_add(1, std::memory_order_release);
  }
  void OnWSState(std::shared_ptr<IWebsocketHandleInterface>, int state, void*) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (state == kWsConnected) connected = true;
    cv.notify_all();
  }
  // Spins (yielding) rather than sleeping on the condition variable: the figure is the
  // library's round trip, not the wake-up of the benchmark thread.
  bool WaitReceived(uint64_t n) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (receivedCount.load(std::memory_order_acquire) < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }
  bool WaitConnected() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return connected; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<uint64_t> receivedCount{0};
  bool connected = false;
};

// A running echo server, frame and connection for one benchmark.
struct Session {
  sim::WsServer server;
  std::shared_ptr<IWebsocketClient> frame;
  std::shared_ptr<IWebsocketHandleInterface> handle;
  std::shared_ptr<Counter> counter = std::make_shared<Counter>();

  Session() : server(Options()) {}
  static sim::WsServerOptions Options() {
    sim::WsServerOptions options;
    options.recordReceived = false;  // the server only echoes
    return options;
  }

  bool Open() {
    if (!server.Start()) return false;
    frame = IWebsocketClient::Create(64, 5000, nullptr, nullptr);
    if (frame->Init() != 0) return false;
    handle = IWebsocketHandleInterface::Create();
    if (handle->Init(server.Url("/bench").c_str(), counter, nullptr) != 0) return false;
    if (frame->AddWebsocket(handle) != 0) return false;
    return counter->WaitConnected();
  }
  ~Session() {
    if (frame) frame->StopAndUninit();
    server.Stop();
  }
};

std::shared_ptr<std::vector<char>> Message(size_t payload) {
  return std::make_shared<std::vector<char>>(
      IWebsocketHandleInterface::GetSendDataBuffHeadLen() + payload, 'b');
}

void BM_RoundTrip(benchmark::State& state) {
  Session s;
  if (!s.Open()) {
    state.SkipWithError("session did not open");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  uint64_t sent = 0;
  for (auto _ : state) {
    // Each Send takes its own buffer: the queue keeps it until written.
    if (s.handle->Send(Message(size), kWsBinary, true) != 0 || !s.counter->WaitReceived(++sent)) {
      state.SkipWithError("echo lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}
BENCHMARK(BM_RoundTrip)->Arg(1024)->UseRealTime();

// Keeps up to kInFlight messages of state.range(0) bytes on the way: each iteration sends one
// message once fewer than kInFlight echoes are outstanding.
void Pipelined(benchmark::State& state) {
  Session s;
  if (!s.Open()) {
    state.SkipWithError("session did not open");
    return;
  }
  const size_t size = static_cast<size_t>(state.range(0));
  constexpr uint64_t kInFlight = 16;
  uint64_t sent = 0;
  for (auto _ : state) {
    if (sent >= kInFlight && !s.counter->WaitReceived(sent - kInFlight + 1)) {
      state.SkipWithError("echo lost");
      return;
    }
    if (s.handle->Send(Message(size), kWsBinary, true) != 0) {
      state.SkipWithError("send refused");
      return;
    }
    ++sent;
  }
  // The last few echoes come after the timed loop; over many iterations they do not count.
  if (!s.counter->WaitReceived(sent)) {
    state.SkipWithError("echo lost");
    return;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_Pipelined(benchmark::State& state) { Pipelined(state); }
BENCHMARK(BM_Pipelined)->Arg(1024)->UseRealTime();

void BM_Throughput(benchmark::State& state) { Pipelined(state); }
BENCHMARK(BM_Throughput)->Arg(256 * 1024)->UseRealTime();

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Each iteration: one second of a started frame with one open, silent connection. The counters
// give the process CPU used meanwhile (the echo server idles too) and the memory the frame added.
void BM_IdleFrame(benchmark::State& state) {
  {
    // Once-per-process costs (TLS and library set-up, the first thread stacks) are paid by a
    // session of their own, so the figure is the same whether or not other cases ran first.
    Session warmUp;
    if (!warmUp.Open()) {
      state.SkipWithError("session did not open");
      return;
    }
  }
  const long rssBefore = RssKiB();
  Session s;
  if (!s.Open()) {
    state.SkipWithError("session did not open");
    return;
  }
  const long rssAfter = RssKiB();
  double cpu = 0;
  for (auto _ : state) {
    double c0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    cpu += ProcessCpuSeconds() - c0;
  }
  state.counters["cpu_ms_per_s"] = cpu * 1000.0 / static_cast<double>(state.iterations());
  state.counters["rss_added_KiB"] = static_cast<double>(rssAfter - rssBefore);
}
BENCHMARK(BM_IdleFrame)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_RoundTrip", "items_per_second", "20000 /s");
BENCH_TARGET("BM_Pipelined", "items_per_second", "20000 /s");
BENCH_TARGET("BM_Throughput", "bytes_per_second", "500 MB/s");
BENCH_TARGET("BM_IdleFrame", "cpu_ms_per_s", "0 ms/s");
BENCH_TARGET("BM_IdleFrame", "rss_added_KiB", "2048 KiB");

BENCH_FIGURES_MAIN()
