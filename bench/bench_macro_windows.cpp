// The macro plan window on the headless backend over 1,000 stored plans (private folders):
//   BM_PlanWindowOpen      from the opener's call (what the main window's 脚本计划 runs) to the
//                          window built with its 1,000 rows, laid out and painted
//   BM_PlanStatusAllRows   the scripts' status of every plan (all running, then all completed, by
//                          turns) from the notification (parsed as on the macro command thread) to
//                          the rows refreshed and the window painted
#include <benchmark/benchmark.h>
#include <glib.h>
#include <stdlib.h>

#include <string>

#include "account/main_window_opener.h"
#include "controls/class_table.h"
#include "core/event_manager.h"
#include "core/user_db.h"
#include "core/window_messages.h"
#include "macro/macro_openers.h"
#include "macro/macro_plan_form.h"
#include "macro/macro_records.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "ui/headless.h"
#include "ui_bench_kit.h"
#include "scratch_dir.h"

namespace {

constexpr int kPlans = 1000;

void Pump() {
  for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

// Folders of its own, the kit, and 1,000 plans of every mode stored and loaded as at start-up.
bool Prepare() {
  static bool ready = [] {
    std::string root = bench_util::ScratchDir("bench-macro-windows-");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
    ui_bench::StartKit();
    controls::InstallClientClassTable();
    macro::register_macro_openers();
    const std::string steps = macro::write_steps({{macro::MCT_HOME, L"回到桌面", 5, macro::TUT_SECOND, 0},
                                                  {macro::MCT_BACK, L"返回上步", 0, macro::TUT_SECOND, 0}});
    for (int i = 0; i < kPlans; ++i) {
      auto p = std::make_shared<MacroPlanInfo>();
      p->planName = L"方案" + std::to_wstring(i + 1);
      p->executeMode = i % 3;
      p->beginTime = 8 * 256 + 30;
      p->endTime = 9 * 256 + 5;
      p->executeNum = 1 + i % 7;
      p->intervalTime = i % 2 ? 3 * 256 + 5 : 0;
      p->unitType = macro::TUT_MINUTE;
      p->stepData = steps;
      if (!UserDB::GetInstance().saveMacroPlan(p)) return false;
    }
    macro::reload_macro_data(true, true);
    return macro::macro_plans().size() == kPlans;
  }();
  return ready;
}

MacroPlanForm* OpenForm() {
  account::open_form(MacroPlanForm::kClassName, nullptr);
  auto* form = dynamic_cast<MacroPlanForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(MacroPlanForm::kClassName, MacroPlanForm::kClassName));
  if (form) ui::headless::Flush(form->GetHWND());
  return form;
}

void BM_PlanWindowOpen(benchmark::State& state) {
  if (!Prepare()) return state.SkipWithError("the plans were not stored");
  for (auto _ : state) {
    MacroPlanForm* form = OpenForm();
    if (!form || !form->list() || form->list()->GetCount() != kPlans) {
      state.SkipWithError("no plan window with every row");
      break;
    }
    state.PauseTiming();
    form->Destroy();
    Pump();
    state.ResumeTiming();
  }
  state.counters["rows"] = kPlans;
}
BENCHMARK(BM_PlanWindowOpen)->Unit(benchmark::kMillisecond);

void BM_PlanStatusAllRows(benchmark::State& state) {
  if (!Prepare()) return state.SkipWithError("the plans were not stored");
  MacroPlanForm* form = OpenForm();
  if (!form || !form->list() || form->list()->GetCount() != kPlans) return state.SkipWithError("no plan window");
  std::string texts[2];
  for (int t = 0; t < 2; ++t) {
    texts[t] = "[";
    for (int i = 0; i < kPlans; ++i) {
      const auto& p = macro::macro_plans()[i];
      texts[t] += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(p->id) + ",\"planName\":\"方案\",\"status\":\"" +
                  (t == 0 ? "running" : "completed") + "\"}";
    }
    texts[t] += "]";
  }
  ui::Control* lastStart =
      dynamic_cast<ui::Box*>(form->list()->GetItemAt(kPlans - 1))->FindSubControl(L"btn_start");
  int turn = 0;
  for (auto _ : state) {
    EventManager::GetInstance().notifyEvent(EVENT_MACRO_STATUS, texts[turn].data());
    const bool running = turn == 0;
    for (int i = 0; i < 100000 && lastStart->IsEnabled() == running; ++i) Pump();
    ui::headless::Flush(form->GetHWND());
    if (lastStart->IsEnabled() == running) {
      state.SkipWithError("the status did not reach the rows");
      break;
    }
    turn = 1 - turn;
  }
  state.counters["rows"] = kPlans;
  form->Destroy();
  Pump();
}
BENCHMARK(BM_PlanStatusAllRows)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_PlanWindowOpen", "time", "150 ms");
BENCH_TARGET("BM_PlanStatusAllRows", "time", "16 ms");

int main(int argc, char** argv) { return ui_bench::RunOnUiThread(argc, argv, 0); }
