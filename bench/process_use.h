// Processor, wake-ups and memory of the client's part of a benchmark process that also runs the
// sim: the sim's threads are made before the benchmark names its own thread, and keep the
// process's first name (NameClientThreads); every other thread is the client's.
#pragma once

#include <dirent.h>
#include <glib.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench_use {

inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// The process's first thread name, kept by every sim thread.
inline std::string& SimThreadName() {
  static std::string name;
  return name;
}

// Call once the sim runs: from here on the calling thread (and what it starts) is the client's.
inline void NameClientThreads(const char* uiName) {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  SimThreadName() = name;
  pthread_setname_np(pthread_self(), uiName);
}

// Processor seconds and voluntary switches (sleeps that a wake-up ended).
struct ThreadUse {
  double cpu = 0;
  uint64_t wakeups = 0;
};

// One thread's use from /proc.
inline ThreadUse TaskUse(const std::string& task) {
  ThreadUse use;
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream stat(task + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return use;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  use.cpu = (utime + stime) / tick;
  // The scheduler's own count, to the nanosecond, where the kernel gives it: the client's share is
  // the process's less its sim threads', and hundreds of sim threads each off by up to a tick
  // would swamp a figure of a few percent.
  std::ifstream schedstat(task + "/schedstat");
  unsigned long long ns = 0;
  if (schedstat >> ns) use.cpu = ns / 1e9;
  std::ifstream status(task + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) use.wakeups = std::stoull(line.substr(24));
  return use;
}

inline double CallingThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Calls fn(task folder, thread name) for every thread of the process.
template <class F>
void ForEachThread(F fn) {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    std::getline(comm, name);
    fn(task, name);
  }
  closedir(dir);
}

// The process's use (threads that have ended included) and that of each sim thread by id.
struct UseSnapshot {
  ThreadUse process;
  std::map<std::string, ThreadUse> sim;
  double scan = 0;  // processor the calling thread spent reading /proc after the process's figure
};

inline UseSnapshot TakeUse() {
  UseSnapshot snap;
  const double scan0 = CallingThreadCpu();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  snap.process.cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  snap.process.wakeups = static_cast<uint64_t>(ru.ru_nvcsw);
  ForEachThread([&](const std::string& task, const std::string& name) {
    if (name == SimThreadName()) snap.sim[task] = TaskUse(task);
  });
  snap.scan = CallingThreadCpu() - scan0;
  return snap;
}

// What the client's threads used between two snapshots: the process's use less that of the sim's
// threads. Summed per thread, client threads that ended in between (a teardown, a pool's idle
// thread) would take their whole past use out of the figure.
inline ThreadUse ClientUse(const UseSnapshot& a, const UseSnapshot& b) {
  ThreadUse use;
  use.cpu = b.process.cpu - a.process.cpu - a.scan;
  int64_t wakeups = static_cast<int64_t>(b.process.wakeups - a.process.wakeups);
  for (const auto& [tid, later] : b.sim) {
    auto it = a.sim.find(tid);
    const ThreadUse before = it == a.sim.end() ? ThreadUse{} : it->second;
    use.cpu -= later.cpu - before.cpu;
    wakeups -= static_cast<int64_t>(later.wakeups - before.wakeups);
  }
  use.cpu = std::max(0.0, use.cpu);
  use.wakeups = static_cast<uint64_t>(std::max<int64_t>(0, wakeups));
  return use;
}

// Each client thread's own count (every thread but the sim's), by thread id. The calling thread
// reads /proc for every thread of the process; its own clock at the start and at the end of that
// scan keeps the scan out of what it is said to have used between two snapshots.
struct ClientThreads {
  std::map<std::string, ThreadUse> threads;
  std::string self;                      // the calling thread's task folder
  double selfStart = 0, selfEnd = 0;     // its processor seconds when the scan began and ended
};

inline ClientThreads TakeClientThreads() {
  ClientThreads snap;
  snap.self = "/proc/self/task/" + std::to_string(gettid());
  snap.selfStart = CallingThreadCpu();
  ForEachThread([&](const std::string& task, const std::string& name) {
    if (name != SimThreadName()) snap.threads[task] = TaskUse(task);
  });
  snap.selfEnd = CallingThreadCpu();
  return snap;
}

// What the client's threads used between two snapshots, thread by thread (the scheduler's
// nanoseconds and each thread's voluntary switches). Exact while no client thread starts or ends
// in between; `started` and `ended` count those that did (a started thread's whole use is in the
// figure, an ended thread's use after the first snapshot is not).
struct ClientThreadUse {
  ThreadUse use;
  int started = 0, ended = 0;
};

inline ClientThreadUse ClientUseByThread(const ClientThreads& a, const ClientThreads& b) {
  ClientThreadUse out;
  for (const auto& [tid, later] : b.threads) {
    auto it = a.threads.find(tid);
    if (it == a.threads.end()) {
      ++out.started;
      out.use.cpu += later.cpu;
      out.use.wakeups += later.wakeups;
      continue;
    }
    const bool self = tid == a.self && tid == b.self;
    out.use.cpu += std::max(0.0, self ? b.selfStart - a.selfEnd : later.cpu - it->second.cpu);
    if (later.wakeups > it->second.wakeups) out.use.wakeups += later.wakeups - it->second.wakeups;
  }
  for (const auto& [tid, before] : a.threads)
    if (!b.threads.count(tid)) ++out.ended;
  return out;
}

// Processor seconds of the threads with this name, to the nanosecond (the scheduler's own count,
// not the kernel's 10 ms ticks).
inline double ThreadCpuSeconds(const std::string& wanted) {
  double cpu = 0;
  ForEachThread([&](const std::string& task, const std::string& name) {
    if (name != wanted) return;
    std::ifstream schedstat(task + "/schedstat");
    unsigned long long ns = 0;
    if (schedstat >> ns) {
      cpu += ns / 1e9;
    } else {
      cpu += TaskUse(task).cpu;
    }
  });
  return cpu;
}

inline int64_t RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  return 0;
}

// Runs the UI loop for ms milliseconds, sleeping while it has nothing to do (a polling wait would
// count its own wake-ups and processor as the client's).
inline void RunUiFor(int ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(static_cast<guint>(ms), [](gpointer l) -> gboolean {
    g_main_loop_quit(static_cast<GMainLoop*>(l));
    return G_SOURCE_REMOVE;
  }, loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

// PW_BENCH_SECONDS, or 10: how long the playing and paused figures are measured.
inline int Seconds() {
  const char* s = getenv("PW_BENCH_SECONDS");
  return s && atoi(s) > 0 ? atoi(s) : 10;
}

}  // namespace bench_use
