// The UI kit on its headless backend with the tree's resources, started once per benchmark program.
#pragma once

#include <benchmark/benchmark.h>

#include <string>

#include "bench_figures.h"
#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "ui/global_manager.h"

namespace ui_bench {

inline void StartKit() {
  static bool started = [] {
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    std::string res = UI_BENCH_RES;
    ui::GlobalManager::Startup(std::wstring(res.begin(), res.end()), nullptr, false);
    return true;
  }();
  (void)started;
}

// A benchmark program's main for benchmarks that run on the UI thread inside its loop (the kit's
// windows need it): the calling thread becomes the UI thread, registered as uiThreadId.
inline int RunOnUiThread(int argc, char** argv, int uiThreadId) {
  benchmark::Initialize(&argc, argv);
  class UiThread : public nbase::FrameworkThread {
   public:
    explicit UiThread(int id) : FrameworkThread("MainThread"), id_(id) {}

   protected:
    void Init() override {
      nbase::ThreadManager::RegisterThread(id_);
      bench_fig::RunSpecified();
      StopSoon();
    }
    void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }

   private:
    int id_;
  } ui(uiThreadId);
  ui.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
  benchmark::Shutdown();
  return 0;
}

}  // namespace ui_bench
