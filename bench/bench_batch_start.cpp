// The batch app-command window on the headless backend against the sim's client-API face over
// loopback HTTPS, with 450 phones ticked in the main list:
//   BM_StartTo450Phones   a click on "启动" for the chosen app to the third command request (200,
//                         200 and 50 phones, a second apart) answered at the service (counter
//                         answered_s: 2 s of it are the pauses between the requests); the longest
//                         UI turn from the click on (turn_max_ms) and the most processor time of
//                         one (turn_cpu_max_ms), turns over 16 ms; the worst of three clicks
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "batch/batch_start_form.h"
#include "batch_bench_env.h"
#include "controls/class_table.h"
#include "core/data_manager.h"
#include "nim_comp/windows_manager.h"
#include "process_use.h"
#include "ui/headless.h"
#include "ui/list_box.h"
#include "ui_bench_kit.h"
#include "ui_turns.h"

namespace {

constexpr int kPhones = 450;

void TickAll(const std::vector<sim::AppPhone>& phones) {
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  for (const auto& p : phones) {
    auto pad = std::make_shared<PadInfo>();
    pad->instanceCode = p.instanceCode;
    pad->listTicked = true;
    store.padMap(lock)[p.instanceCode] = pad;
    store.padCodeList(lock).push_back(p.instanceCode);
    store.padCodeSet(lock).insert(p.instanceCode);
  }
}

void ClickControl(ui::Window* w, ui::Control* c) {
  ui::headless::Flush(w->GetHWND());
  const ui::UiRect& r = c->GetPos();
  ui::headless::Click(w->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

void BM_StartTo450Phones(benchmark::State& state) {
  batch_bench::Service service(kPhones);
  if (!service.ok) return state.SkipWithError("the sim did not start");
  batch_bench::ClientThreads threads;
  ui_bench::StartKit();
  controls::InstallClientClassTable();
  TickAll(sim::AppFace::MakePhones(kPhones, "127.0.0.1", 1));
  sim::AppBatch& batch = service.face.Batch();
  batch.SetApps("AC00001", {{"", "com.fakeco.chatter", "畅聊", ""}, {"13", "com.fakeco.market", "集市", ""}});
  batch.SetDirectList(true);
  HWND h = BatchStartForm::Open("AC00001");
  auto* form = dynamic_cast<BatchStartForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(BatchStartForm::kClassName, BatchStartForm::kClassName));
  if (!h || !form) return state.SkipWithError("no batch window");
  if (!bench_turns::RunUntil([form] { return form->apps().size() == 2; }, 10000))
    return state.SkipWithError("no app list");
  auto* list = dynamic_cast<ui::ListBox*>(form->FindControl(L"apps_list_box"));
  ClickControl(form, list->GetItemAt(1));
  bench_turns::RunUntil([] { return false; }, 200);
  ui::Control* start = form->FindControl(L"btn_start");

  double answered = 0, turnMax = 0, turnCpuMax = 0;
  int64_t over16 = 0;
  for (auto _ : state) {
    const size_t before = batch.Requests().size();
    bench_turns::TurnClock turns;
    bench_turns::RunUntil([] { return false; }, 50);
    ui::headless::Flush(form->GetHWND());
    turns.Reset();
    const int64_t t0 = bench_use::SteadyNs();
    ClickControl(form, start);
    // The third request's answer is written as soon as the service has read it.
    bench_turns::RunUntil([&] { return batch.Requests().size() >= before + 3; }, 10000);
    answered = std::max(answered, (bench_use::SteadyNs() - t0) / 1e9);
    turnMax = std::max(turnMax, turns.LongestMs());
    turnCpuMax = std::max(turnCpuMax, turns.LongestCpuMs());
    over16 += turns.Over16Ms();
    // The overlay's 3 s pass before the next click.
    bench_turns::RunUntil([form] { return !form->IsLoadingVisible(); }, 5000);
  }
  state.counters["answered_s"] = answered;
  state.counters["turn_max_ms"] = turnMax;
  state.counters["turn_cpu_max_ms"] = turnCpuMax;
  state.counters["turns_over_16ms"] = static_cast<double>(over16);
  state.counters["refused"] = static_cast<double>(batch.Refused());
  form->Close();
  bench_turns::RunUntil([] { return false; }, 100);
}
BENCHMARK(BM_StartTo450Phones)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_StartTo450Phones", "answered_s", "2.2 s");
BENCH_TARGET("BM_StartTo450Phones", "turn_max_ms", "16 ms");

int main(int argc, char** argv) { return ui_bench::RunOnUiThread(argc, argv, THREAD_UI); }
