// phonedesk benchmarks against the stand-in service on loopback (HTTPS with its test CA):
//   BM_StartupToFirstWindow  the program started until it has chosen its first window (the version
//                            reply handled), on the X server of $DISPLAY (an Xvfb of its own when unset)
//   BM_ApiRequests           service requests queued on the net thread and answered, per second
//   BM_DbSaveUser / BM_DbGetUser / BM_DbSaveRecordPlan   the encrypted database, per call
//   BM_PhoneListRead         a phone-list reply of n phones read into the global data store, and
//                            the longest a UI-thread reader meanwhile waits for the store's lock
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "bench_figures.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/http_manager.h"
#include "core/main_thread.h"
#include "core/user_db.h"
#include "nbase/thread_manager.h"
#include "sim/app_face.h"
#include "sim/http_server.h"
#include "own_display.h"
#include "sim/test_ca.h"
#include "scratch_dir.h"

extern char** environ;

namespace {

// Set by main before the benchmarks run; Db() reads it once, on its first call.
std::string g_root;
// Points at an object on main's stack, so it is valid only while main runs the benchmarks.
sim::AppFace* g_face = nullptr;
sim::HttpServer* g_server = nullptr;

// Runs the program with its standard output on a pipe and takes the time when a line ending in
// "window" arrives. The time is set by hand so that stopping the child is not counted.
void BM_StartupToFirstWindow(benchmark::State& state) {
  for (auto _ : state) {
    int out[2];
    if (pipe(out) != 0) return state.SkipWithError("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(PHONEDESK_PATH), nullptr};
    // Taken before the spawn, so that creating and loading the process counts as start-up.
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = -1;
    posix_spawn(&pid, PHONEDESK_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its copy of the write end: while it stays open, read never reports end
    // of file and the draining loop below would not finish.
    close(out[1]);
    std::string text;
    char buf[256];
    // Negative means no window yet. A timeout, a read error or an early exit leaves it so, and the
    // run is skipped once the child has been reaped.
    double seconds = -1;
    while (seconds < 0) {
      pollfd p{out[0], POLLIN, 0};
      // The 30 seconds limit each wait for output, not the whole start.
      if (poll(&p, 1, 30000) <= 0) break;
      ssize_t n = read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      // Output is gathered because one read may end in the middle of the word: "win" and then
      // "dow\n" match only when joined.
      text.append(buf, static_cast<size_t>(n));
      if (text.find("window\n") != std::string::npos)
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    // After the signal the pipe is drained to its end, so the child cannot block on a full pipe
    // while shutting down; waitpid then reaps it.
    kill(pid, SIGTERM);
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    if (seconds < 0) return state.SkipWithError("no first window");
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_StartupToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ApiRequests(benchmark::State& state) {
  MiscThread net(THREAD_NET, "net thread");
  net.Start();
  g_face->SetReply("/api/app/bench", 200, "", "{\"ok\":1}");
  // The base URL from main's config file ends in /api, so this address meets the reply set for
  // /api/app/bench.
  const std::string url = ConfigManager::GetInstance().getBaseUrl() + "/app/bench";
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // The callbacks hold this counter by reference, and it lives for one iteration only.
    std::atomic<int> replies{0};
    for (int i = 0; i < batch; ++i)
      HttpManager::GetInstance().createRequest(url, [&](const Json::Value&) { ++replies; }, "POST", "{}\n",
                                               THREAD_NET, true, nullptr, SOURCE_PC, nullptr, "", 1);
    std::promise<void> done;
    // Queued behind the batch on the same thread, this task ends the wait; the count after it
    // shows whether every request had called back by then.
    nbase::ThreadManager::PostTask(THREAD_NET, [&] { done.set_value(); });
    done.get_future().wait();
    if (replies != batch) state.SkipWithError("a request failed");
  }
  state.SetItemsProcessed(state.iterations() * batch);
  net.Stop();
}
// Real time, because the work is done on the net thread and this thread's CPU time would miss it.
BENCHMARK(BM_ApiRequests)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The database is opened once, within the first call, and stays open for the rest of the run.
UserDB& Db() {
  static UserDB db(g_root + "/bench.db", "bench-key");
  return db;
}

void BM_DbSaveUser(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    UserInfo u;
    u.id = ++i;
    // The numbers repeat after 1000 calls while the id keeps growing: i = 1 and i = 1001 both give
    // 13810000001.
    u.phoneNumber = "138" + std::to_string(10000000 + i % 1000);
    u.nickName = "user";
    u.loginTime = "2026-12-14 12:00:00";
    u.password = "pa55word";
    u.md5Password = "0123456789abcdef0123456789abcdef";
    benchmark::DoNotOptimize(Db().saveUser(u));
  }
}
BENCHMARK(BM_DbSaveUser)->Unit(benchmark::kMicrosecond);

void BM_DbGetUser(benchmark::State& state) {
  int64_t i = 0;
  UserInfo u;
  // Asks for the same 1000 numbers that BM_DbSaveUser writes; that benchmark is registered first,
  // so a full run has rows to find.
  for (auto _ : state) benchmark::DoNotOptimize(Db().getUserByPhone("138" + std::to_string(10000000 + ++i % 1000), u));
}
BENCHMARK(BM_DbGetUser)->Unit(benchmark::kMicrosecond);

void BM_DbSaveRecordPlan(benchmark::State& state) {
  for (auto _ : state) {
    auto r = std::make_shared<RecordPlanInfo>();
    r->planName = L"bench";
    r->recordData = std::string(2000, 'x');
    benchmark::DoNotOptimize(Db().saveRecordPlan(r));
  }
}
BENCHMARK(BM_DbSaveRecordPlan)->Unit(benchmark::kMicrosecond);

// A reply as the service sends it: every field of a phone, with the connection text of supplier 1.
Json::Value PhoneList(int n, int generation) {
  Json::Value data(Json::arrayValue);
  for (int i = 0; i < n; ++i) {
    Json::Value e;
    std::string code = "AC" + std::to_string(100000 + i);
    e["id"] = 5000 + i;
    e["userId"] = 42;
    e["groupId"] = i % 8;
    e["instanceCode"] = code;
    // Only the name depends on the generation: phone 3 is 云手机-3-0 in one list and 云手机-3-1 in the
    // other, under the same code AC100003.
    e["instanceName"] = "云手机-" + std::to_string(i) + "-" + std::to_string(generation);
    e["instanceId"] = std::to_string(i);
    e["uuid"] = "uuid-" + code;
    e["ak"] = "ak-0123456789abcdef";
    e["sk"] = "sk-0123456789abcdef";
    e["token"] = "token-0123456789abcdef";
    e["customize"] = i % 10 == 0 ? "2" : "0";
    e["vipCode"] = "V" + std::to_string(i % 4);
    e["vipName"] = i % 3 ? "GOLD" : "旗舰型";
    e["deviceVersionCode"] = "A" + std::to_string(10 + i % 4);
    e["deviceVersionName"] = "Android";
    e["channelCode"] = i % 2 ? "baidu" : "huawei";
    e["idcCode"] = "idc" + std::to_string(i % 3);
    e["sessionId"] = "session-" + code;
    e["expireSeconds"] = 100000 + i * 1000;
    e["iconUrl"] = "https://cdn.example/icons/" + code + ".png";
    e["startTime"] = e["endTime"] = e["expireTime"] = "2026-12-14 12:00:00";
    e["controlIp"] = e["screenIp"] = "10.0.0.1";
    e["controlPort"] = e["screenPort"] = "9000";
    // This field is a string that itself holds JSON, hence the escaped quotes. The multi-control
    // codes run from M0 to M4, so phones share them.
    e["connectJson"] =
        "{\"resultInfo\":{\"controlInfoList\":[{\"ctLine\":\"1.1.1.1\",\"cuLine\":\"2.2.2.2\",\"cmccLine\":"
        "\"3.3.3.3\",\"controlPort\":\"9001\"}],\"screenInfoList\":[{\"screenIp\":\"4.4.4.4\",\"screenPort\":"
        "\"9002\"}],\"multiControlList\":[{\"multiControlCode\":\"M" + std::to_string(i % 5) + "\"}]}}";
    data.append(e);
  }
  return data;
}

void BM_PhoneListRead(benchmark::State& state) {
  DataManager store;
  // Both lists are built before timing starts and are read in turn, so each read brings names that
  // differ from the last.
  Json::Value lists[2] = {PhoneList(static_cast<int>(state.range(0)), 0), PhoneList(static_cast<int>(state.range(0)), 1)};
  // A UI-thread stand-in takes the store's lock over and over and notes its longest wait.
  std::atomic<bool> done{false};
  std::atomic<int64_t> longestWaitUs{0};
  std::thread ui([&] {
    while (!done) {
      auto start = std::chrono::steady_clock::now();
      {
        // The inner block releases the lock before the clock is read again, so the figure covers
        // the wait and the brief hold.
        auto lock = store.lock();
        benchmark::DoNotOptimize(store.padCodeList(lock).size());
      }
      int64_t waited =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
      if (waited > longestWaitUs) longestWaitUs = waited;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  int generation = 0;
  // The first read passes generation 1 with lists[1], the second generation 2 with lists[0], so
  // the number rises on every read.
  for (auto _ : state) store.readPadList(lists[++generation % 2], false, generation);
  // The thread uses the store and these locals by reference, so it must be joined before they go
  // out of scope.
  done = true;
  ui.join();
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["ui_wait_max_ms"] = static_cast<double>(longestWaitUs.load()) / 1000.0;
}
BENCHMARK(BM_PhoneListRead)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!bench_x::EnsureDisplay()) {
    fprintf(stderr, "no X display, and no Xvfb could be started\n");
    return 1;
  }
  g_root = bench_util::ScratchDir("bench-phonedesk-");
  sim::HttpServer server({.tls = true});
  sim::AppFace face;
  face.Attach(server);
  if (!server.Start()) return 1;
  g_face = &face;
  g_server = &server;
  std::string ini = g_root + "/config.ini";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before anything opens it.
  std::ofstream(ini) << "[CONFIG]\nBASE_URL=" << server.LocalhostUrl() << "/api\nCA_FILE="
                     << sim::TestCa::Shared()->CaFile() << "\n";
  // Each variable gets a folder of its own below the scratch root, which keeps the run away from
  // the user's own files.
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, (g_root + "/" + v).c_str(), 1);
  setenv("PHONEDESK_CONFIG_INI", ini.c_str(), 1);
  benchmark::Initialize(&argc, argv);
  bench_fig::RunSpecified();
  benchmark::Shutdown();
  server.Stop();
  return 0;
}
