// The batch tools:
//   BM_DesiredList              the synchronised-control manager's desired list for 500 target
//                               phones in 10 data centres (UI thread, on every change of targets)
//   BM_CommandPlan              what a click on "启动" costs the UI thread for 450 ticked phones: the
//                               targets from the store, requests of 200 and their bodies
//   BM_IdleWorkerWakeups        the manager's worker after its first list, left alone for 10 s: the
//                               context switches of every thread but the benchmark's own (counter
//                               "wakeups"; the worker waits on a condition without a time-out)
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "batch/batch_rules.h"
#include "bench_figures.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"

namespace {

// A bridge that accepts everything.
class QuietBridge : public fleet_control::ISdkBridge {
 public:
  void setListener(fleet_control::ISdkListener*) override {}
  void setIdcId(int) override {}
  int setMultiServerAddr(std::string_view) override { return 0; }
  int stopAllDevices() override { return 0; }
  int addDevices(const std::vector<fleet_control::DeviceParams>&) override { return 0; }
  int removeDevices(std::span<const std::string>, fleet_control::ConnCtrlType) override { return 0; }
  int queryDevices() override { return 0; }
  void setDelayControl(int) override {}
  int sendTouchEvent(fleet_control::TouchAction, std::span<const fleet_control::TouchPoint>, int, int, int) override {
    return 0;
  }
  int sendKeyEvent(int, int) override { return 0; }
  int sendInputString(std::string_view) override { return 0; }
  int sendClipperEvent(std::string_view, bool) override { return 0; }
  int sendClipperSequence(std::span<const std::string>, std::span<const std::string>) override { return 0; }
  int configureKeyboard(std::span<const std::string>, int, int) override { return 0; }
  int sendInputLocation(float, float, float, float, float, float, float, float, std::string_view) override { return 0; }
  int sendAccelerometer(float, float, float) override { return 0; }
  int sendPicture(const char*, int) override { return 0; }
  int sendVideo(int, const char*, int) override { return 0; }
  int controlPlay(std::span<const std::string>, fleet_control::PlayType) override { return 0; }
  int setDevicesVideoLevel(std::span<const std::string>, int) override { return 0; }
};

std::string Code(int i) {
  char code[16];
  snprintf(code, sizeof code, "AC%05d", i);
  return code;
}

// 500 phones in 10 data centres of 5 multi-control groups each.
std::unordered_set<std::string> FillGroups(DataManager& store) {
  std::unordered_set<std::string> codes;
  auto lock = store.lock();
  for (int i = 1; i <= 500; ++i) {
    MultiControlGroup& g = store.multiControlMap(lock)["idc-" + std::to_string(i % 10)]["g" + std::to_string(i % 50)];
    if (g.multiControlList.empty()) {
      Json::Value r(Json::objectValue);
      r["multiControlCode"] = "g" + std::to_string(i % 50);
      r["host"] = "10.0.0." + std::to_string(i % 50);
      g.multiControlList.append(r);
    }
    g.pads.emplace_back(Code(i), "session-" + std::to_string(i));
    codes.insert(Code(i));
  }
  return codes;
}

void BM_DesiredList(benchmark::State& state) {
  DataManager store;
  auto codes = FillGroups(store);
  FleetControlManager manager(store, [] { return std::make_unique<QuietBridge>(); }, nullptr);
  manager.updateControlledDevices(codes);
  size_t devices = 0;
  for (auto _ : state) {
    auto list = manager.buildDesiredIdcList();
    devices = 0;
    for (const auto& d : list) devices += d.devices.size();
    benchmark::DoNotOptimize(list);
  }
  state.SetLabel(std::to_string(devices) + " devices in 10 data centres");
}
BENCHMARK(BM_DesiredList)->Unit(benchmark::kMicrosecond);

void BM_CommandPlan(benchmark::State& state) {
  DataManager& store = DataManager::GetInstance();
  {
    auto lock = store.lock();
    for (int i = 1; i <= 450; ++i) {
      auto pad = std::make_shared<PadInfo>();
      pad->instanceCode = Code(i);
      pad->listTicked = true;
      store.padMap(lock)[Code(i)] = pad;
      store.padCodeList(lock).push_back(Code(i));
    }
  }
  batch::PodAppInfo app{"13", "com.fakeco.market", "集市", ""};
  size_t requests = 0;
  for (auto _ : state) {
    auto listed = store.currentPadCodes();
    auto targets = batch::command_targets("AC00001", listed, [&store](const std::string& code) {
      auto pad = store.findPad(code);
      auto lock = store.lock();
      return pad && pad->listTicked;
    });
    auto chunks = batch::command_chunks(targets);
    requests = chunks.size();
    for (const auto& c : chunks) benchmark::DoNotOptimize(batch::command_body(app, c));
  }
  state.SetLabel(std::to_string(requests) + " requests for 450 phones");
}
BENCHMARK(BM_CommandPlan)->Unit(benchmark::kMicrosecond);

// Voluntary and involuntary context switches of every thread of the process but the caller.
long OtherThreadSwitches() {
  const long self = syscall(SYS_gettid);
  long total = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.' || atol(e->d_name) == self) continue;
    std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        total += atol(line.substr(line.find(':') + 1).c_str());
  }
  closedir(dir);
  return total;
}

void BM_IdleWorkerWakeups(benchmark::State& state) {
  DataManager store;
  auto codes = FillGroups(store);
  FleetControlManager manager(store, [] { return std::make_unique<QuietBridge>(); }, nullptr);
  manager.updateControlledDevices(codes);
  while (manager.passesDone() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long wakeups = 0;
  for (auto _ : state) {
    const long before = OtherThreadSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    wakeups = OtherThreadSwitches() - before;
  }
  state.counters["wakeups"] = static_cast<double>(wakeups);
  state.counters["passes"] = static_cast<double>(manager.passesDone());
}
BENCHMARK(BM_IdleWorkerWakeups)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_IdleWorkerWakeups", "wakeups", "0");

BENCH_FIGURES_MAIN()
