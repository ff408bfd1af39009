// The settings window on the headless backend, in private folders: from the opener's call (what the
// main window's "设置" runs) to the window built, laid out and painted; one option clicked with its
// setting written (the click's dispatch, the settings' lock, the repaint); and Save, which writes the
// 49 keys to the per-user file and the tool lists to basicCfg.ini (one rewrite each; the window is
// not closed between runs).

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "account/main_window_opener.h"
#include "bench_figures.h"
#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/storage_manager.h"
#include "misc/setting_form.h"
#include "nbase/thread_manager.h"
#include "nim_comp/windows_manager.h"
#include "ui/headless.h"
#include "ui_bench_kit.h"
#include "scratch_dir.h"

namespace {

void Prepare() {
  static bool ready = [] {
    std::string root = bench_util::ScratchDir("bench-settings-");
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    setenv("PHONEDESK_CONFIG_INI", (root + "/config.ini").c_str(), 1);
    nbase::ThreadManager::RegisterThread(0);
    ui_bench::StartKit();
    controls::InstallClientClassTable();
    StorageManager::GetInstance().open(ConfigManager::GetInstance().getConfigDir() + "/user_bench.xml");
    misc::register_main_window_forms();
    return true;
  }();
  (void)ready;
}

SettingForm* OpenForm() {
  account::open_form(SettingForm::kClassName, nullptr);
  auto* form = dynamic_cast<SettingForm*>(
      nim_comp::WindowsManager::GetInstance()->GetWindow(SettingForm::kClassName, SettingForm::kClassName));
  if (form) ui::headless::Flush(form->GetHWND());
  return form;
}

void BM_SettingsOpen(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    SettingForm* form = OpenForm();
    if (!form) {
      state.SkipWithError("no settings window");
      break;
    }
    state.PauseTiming();
    form->Destroy();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SettingsOpen)->Unit(benchmark::kMillisecond);

void BM_SettingsChangeApplied(benchmark::State& state) {
  Prepare();
  SettingForm* form = OpenForm();
  if (!form) return state.SkipWithError("no settings window");
  ui::Control* a = form->FindControl(L"opt_quality_1");
  ui::Control* b = form->FindControl(L"opt_quality_3");
  ui::UiRect ra = a->GetPos(), rb = b->GetPos();
  bool first = true;
  for (auto _ : state) {
    const ui::UiRect& r = first ? ra : rb;
    ui::headless::Click(form->GetHWND(), (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ui::headless::Flush(form->GetHWND());
    first = !first;
  }
  state.counters["quality_level"] = user_settings().quality_level;
  form->Destroy();
}
BENCHMARK(BM_SettingsChangeApplied)->Unit(benchmark::kMicrosecond);

void BM_SettingsSave(benchmark::State& state) {
  Prepare();
  for (auto _ : state) {
    if (!save_user_settings()) {
      state.SkipWithError("the settings could not be written");
      break;
    }
  }
}
BENCHMARK(BM_SettingsSave)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_SettingsOpen", "time", "100 ms");
BENCH_TARGET("BM_SettingsChangeApplied", "time", "1 ms");
BENCH_TARGET("BM_SettingsSave", "time", "10 ms");

BENCH_FIGURES_MAIN()
