// The browser control's memory: the resident size of this process and of every process it started
// (WebKit's network and web processes, their sandbox) with the stand-in's customer-service chat
// page loaded in a 732 x 582 window, against the same window without a browser. GTK on X11 (an Xvfb
// of its own when DISPLAY is unset); the page over HTTPS from the in-process sim (its test CA).
//   rss_tree_MB   resident set of the whole process tree (pages shared between processes count once
//                 per process, as `ps` shows them)
//   pss_tree_MB   proportional set: shared pages divided among their processes (the tree's share of
//                 the machine's memory)
//   *_base_MB     the same before the browser control exists (kit window only, engine not started)
//   processes     processes in the tree

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_figures.h"
#include "nbase/framework_thread.h"
#include "nbase/thread_manager.h"
#include "nim_comp/cef_control.h"
#include "nim_comp/cef_manager.h"
#include "own_display.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"
#include "sim/web_face.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/win32_shim.h"
#include "ui/window.h"

namespace {

// kB of a "Name:   123 kB" line of a /proc file, 0 when missing.
long ProcKb(const std::string& path, const char* name) {
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return 0;
  char line[256];
  long kb = 0;
  size_t n = strlen(name);
  while (fgets(line, sizeof line, f))
    if (strncmp(line, name, n) == 0) kb = atol(line + n);
  fclose(f);
  return kb;
}

struct TreeMemory {
  double rss_mb = 0, pss_mb = 0;
  int processes = 0;
};

// This process and its descendants.
TreeMemory MeasureTree() {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      std::string stat_path = std::string("/proc/") + e->d_name + "/stat";
      FILE* f = fopen(stat_path.c_str(), "re");
      if (!f) continue;
      char buf[512];
      size_t n = fread(buf, 1, sizeof buf - 1, f);
      fclose(f);
      buf[n] = 0;
      const char* close_paren = strrchr(buf, ')');
      char state = 0;
      int ppid = 0;
      if (close_paren && sscanf(close_paren + 1, " %c %d", &state, &ppid) == 2 && state != 'Z')
        children[ppid].push_back(atoi(e->d_name));
    }
    closedir(proc);
  }
  TreeMemory m;
  std::vector<pid_t> todo{getpid()};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    std::string base = "/proc/" + std::to_string(p);
    m.rss_mb += ProcKb(base + "/status", "VmRSS:") / 1024.0;
    m.pss_mb += ProcKb(base + "/smaps_rollup", "Pss:") / 1024.0;
    ++m.processes;
    for (pid_t c : children[p]) todo.push_back(c);
  }
  return m;
}

void PumpFor(int ms) {
  gint64 end = g_get_monotonic_time() + ms * 1000;
  while (g_get_monotonic_time() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(2000);
  }
}

template <class P>
bool PumpUntil(P pred, int ms) {
  for (int waited = 0; waited < ms && !pred(); waited += 10) PumpFor(10);
  return pred();
}

// The UI thread of the run: `body` runs inside its loop.
class UiThread : public nbase::FrameworkThread {
 public:
  UiThread() : FrameworkThread("MainThread") {}
  std::function<void()> body;

 protected:
  void Init() override {
    nbase::ThreadManager::RegisterThread(0);
    body();
    StopSoon();
  }
  void Cleanup() override { nbase::ThreadManager::UnregisterThread(); }
};

void BM_BrowserPageMemory(benchmark::State& state) {
  if (!bench_x::EnsureDisplay()) return state.SkipWithError("no X display, and no Xvfb could be started");
  sim::HttpServer server({.tls = true});
  sim::WebFace web;
  web.Attach(server);
  if (!server.Start()) return state.SkipWithError("sim did not start");
  std::string data = (std::filesystem::temp_directory_path() / ("bench_ui_browser_" + std::to_string(getpid()))).string();
  auto* manager = nim_comp::CefManager::GetInstance();
  manager->Initialize(std::wstring(data.begin(), data.end()), {sim::TestCa::Shared()->CaFile()}, false);
  ui::GlobalManager::SetBackend(ui::BackendType::kNative);
  std::string res = UI_BENCH_RES;
  ui::GlobalManager::Startup(std::wstring(res.begin(), res.end()), nullptr, false);
  if (ui::GlobalManager::IsHeadless()) return state.SkipWithError("GTK could not open the display");

  for (auto _ : state) {
    TreeMemory base, loaded;
    std::string error;
    UiThread ui;
    ui.body = [&] {
      auto* w = new ui::Window();
      HWND hwnd = w->Create(nullptr, L"客服", 0, 0, false, ui::UiRect(60, 40, 60 + 732, 40 + 582));
      auto* root = new ui::VBox();
      root->SetBkColor(0xFFFFFFFF);
      w->AttachDialog(root);
      w->ShowWindow();
      PumpFor(1500);
      base = MeasureTree();
      auto* browser = new nim_comp::CefNativeControl();
      int status = -1;
      bool failed = false;
      browser->AttachLoadEnd([&](int s) { status = s; });
      browser->AttachLoadError([&](nim_comp::BrowserError, const std::wstring&, const std::wstring&) { failed = true; });
      root->Add(browser);
      browser->LoadURL(L"https://127.0.0.1:" + std::to_wstring(server.Port()) + L"/web/chat?c_name=bench");
      if (!PumpUntil([&] { return status >= 0 || failed; }, 60000) || status != 200) {
        error = "the page did not load";
      } else {
        PumpFor(3000);  // the engine settles (caches filled, first paints done)
        loaded = MeasureTree();
      }
      DestroyWindow(hwnd);
    };
    ui.RunOnCurrentThreadWithLoop(nbase::MessageLoopType::kUI);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.counters["rss_tree_MB"] = loaded.rss_mb;
    state.counters["pss_tree_MB"] = loaded.pss_mb;
    state.counters["rss_base_MB"] = base.rss_mb;
    state.counters["pss_base_MB"] = base.pss_mb;
    state.counters["processes"] = loaded.processes;
  }
  ui::GlobalManager::Shutdown();
  manager->Shutdown();
  server.Stop();
  std::error_code ec;
  std::filesystem::remove_all(data, ec);
}
BENCHMARK(BM_BrowserPageMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCH_FIGURES_MAIN()
