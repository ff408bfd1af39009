// What the phone window's benches share: the sim's stack started once per process with the kit on
// the chosen backend, user folders kept under the temporary folder, and a main window that answers
// the phone window's questions (integer settings with their defaults, the sync targets from a list).
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/main_thread.h"
#include "core/window_messages.h"
#include "pad_sim_run.h"
#include "phone_window/pad_form.h"
#include "scratch_dir.h"
#include "ui/window_impl_base.h"

namespace pw_bench {

class Host : public ui::WindowImplBase, public IPadFormHost {
 public:
  std::wstring GetSkinFolder() override { return L"" WATCH_PAD_DATA; }
  std::wstring GetSkinFile() override { return L"watch_pad.xml"; }
  std::wstring GetWindowClassName() const override { return L"BenchHost"; }
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override {}
  void UpdateSyncTargets() override {}
  HWND GetBatchStartWindow() const override { return nullptr; }
  // The phones a master mirrors to (the main window's answer to the window's question).
  std::vector<std::shared_ptr<PadControl>> syncTargets;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_MAINFORM_GET_SETTING_INT) return lparam;
    if (msg == WM_MAINFORM_GET_SYNC_TARGETS) {
      if (auto* out = reinterpret_cast<std::vector<std::shared_ptr<PadControl>>*>(lparam)) *out = syncTargets;
      return 0;
    }
    if (msg > WM_USER + 2024 && msg < WM_USER + 2085) return 0;
    return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
  }
};

// The sim's stack and the kit, started on first use: the user folders in a fresh $TMPDIR/<name>_XXXXXX
// (removed when the process ends), then `beforeKit` (a display for the native backend), the
// service and node, the kit on `backend`.
inline pad_sim::Stack* StartStack(const char* name, ui::BackendType backend,
                                  const std::function<void()>& beforeKit = nullptr) {
  static pad_sim::Stack* stack = [&] {
    const std::string root = bench_util::ScratchDir((std::string(name) + "_home_").c_str());
    if (root.empty()) std::fprintf(stderr, "cannot make the %s home folder\n", name);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    if (beforeKit) beforeKit();
    ConfigManager::GetInstance();
    auto* s = new pad_sim::Stack();
    if (!s->Start(name)) std::fprintf(stderr, "sim: %s\n", s->error.c_str());
    register_video_views();
    ui::GlobalManager::SetBackend(backend);
    ui::GlobalManager::Startup(L"" UI_TEST_RES, create_program_control, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
    return s;
  }();
  return stack;
}

}  // namespace pw_bench
