// The phone window on the headless kit against the sim's wss:// stream node (720x1280, 30 fps):
//   BM_OpenToPicture    20 opens of a previewing phone (the SDK kind): the open call to the window
//                       shown, and to its first picture in the window's video view; counters
//                       shown_p50_ms, shown_p99_ms, picture_p50_ms, picture_max_ms.
//   BM_EdgeDragStep     100 steps of a drag of the window's right edge while pictures arrive: one
//                       pointer step (sizing at the video's aspect, layout and repaint); counters
//                       p50_ms, p99_ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "core/window_messages.h"
#include "nim_comp/windows_manager.h"
#include "pad_sim_run.h"
#include "phone_window/pad_form.h"
#include "ui/headless.h"
#include "ui/window_impl_base.h"

namespace {

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

class Host : public ui::WindowImplBase, public IPadFormHost {
 public:
  std::wstring GetSkinFolder() override { return L"" WATCH_PAD_DATA; }
  std::wstring GetSkinFile() override { return L"watch_pad.xml"; }
  std::wstring GetWindowClassName() const override { return L"BenchHost"; }
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override {}
  void UpdateSyncTargets() override {}
  HWND GetBatchStartWindow() const override { return nullptr; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (msg == WM_MAINFORM_GET_SETTING_INT) return lparam;
    if (msg > WM_USER + 2024 && msg < WM_USER + 2085) return 0;
    return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
  }
};

pad_sim::Stack* Stack() {
  static pad_sim::Stack* stack = [] {
    std::string root = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/bench_phone_window";
    mkdir(root.c_str(), 0700);
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) setenv(v, root.c_str(), 1);
    ConfigManager::GetInstance();
    auto* s = new pad_sim::Stack();
    if (!s->Start("bench_phone_window")) std::fprintf(stderr, "sim: %s\n", s->error.c_str());
    register_video_views();
    ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
    ui::GlobalManager::Startup(L"" UI_TEST_RES, create_program_control, false, L"themes\\default", L"lang\\zh_CN");
    controls::InstallClientClassTable();
    return s;
  }();
  return stack;
}

// A listed SDK phone with its session object started (previewing).
std::shared_ptr<PadControl> ListPhone(const std::string& code) {
  auto pad = Stack()->SdkPad(code);
  pad->instanceName = "bench";
  pad->instanceId = "1";
  auto session = std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(pad));
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock)[code] = pad;
  store.padCodeList(lock).push_back(code);
  store.sessionMap(lock)[code] = session;
  return session;
}

void BM_OpenToPicture(benchmark::State& state) {
  Stack();
  std::vector<double> shown, picture;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      auto session = ListPhone("BENCH-OPEN");
      session->start(false);
      pad_sim::WaitPumping([&] { return session->isStarted(); }, 10000);
      for (int i = 0; i < 20; ++i) {
        const double t0 = NowMs();
        PadForm* form = open_pad_window(host, "BENCH-OPEN");
        if (!form) break;
        shown.push_back(NowMs() - t0);
        HWND hwnd = form->GetHWND();
        pad_sim::WaitPumping([&] { return form->GetVideoView()->FramesTaken() > 0; }, 15000);
        picture.push_back(NowMs() - t0);
        form->Close(1);
        pad_sim::WaitPumping([&] { return !::IsWindow(hwnd); }, 5000);
      }
      session->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  state.counters["shown_p50_ms"] = Percentile(shown, 50);
  state.counters["shown_p99_ms"] = Percentile(shown, 99);
  state.counters["picture_p50_ms"] = Percentile(picture, 50);
  state.counters["picture_max_ms"] = Percentile(picture, 100);
  state.counters["opens"] = static_cast<double>(picture.size());
}
BENCHMARK(BM_OpenToPicture)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EdgeDragStep(benchmark::State& state) {
  Stack();
  std::vector<double> steps;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      auto session = ListPhone("BENCH-DRAG");
      PadForm* form = open_pad_window(host, "BENCH-DRAG");
      if (!form) return;
      HWND hwnd = form->GetHWND();
      pad_sim::WaitPumping([&] { return form->GetVideoView()->FramesTaken() > 3; }, 15000);
      ui::headless::Flush(hwnd);
      RECT r{0, 0, 0, 0};
      ::GetWindowRect(hwnd, &r);
      const int w = r.right - r.left, y = (r.bottom - r.top) / 2;
      ui::headless::MouseMove(hwnd, w - 2, y);
      ui::headless::ButtonDown(hwnd, w - 2, y);
      for (int i = 1; i <= 100; ++i) {
        const double t0 = NowMs();
        ui::headless::MouseMove(hwnd, w - 2 + i, y);
        ui::headless::Flush(hwnd);
        steps.push_back(NowMs() - t0);
        pad_sim::WaitPumping([] { return false; }, 2);
      }
      ui::headless::ButtonUp(hwnd, w - 2 + 100, y);
      form->Close(1);
      pad_sim::WaitPumping([&] { return !::IsWindow(hwnd); }, 5000);
      session->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  state.counters["p50_ms"] = Percentile(steps, 50);
  state.counters["p99_ms"] = Percentile(steps, 99);
  state.counters["steps"] = static_cast<double>(steps.size());
}
BENCHMARK(BM_EdgeDragStep)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
