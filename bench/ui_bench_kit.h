// The UI kit on its headless backend with the tree's resources, started once per benchmark program.
#pragma once

#include <string>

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

}  // namespace ui_bench
