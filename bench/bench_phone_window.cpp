// The phone window on the headless kit against the sim's wss:// stream node (720x1280, 30 fps):
//   BM_OpenToPicture    20 opens of a previewing phone (the SDK kind) from a main window on the
//                       screen with its text drawn: the open call to the window shown, and to its
//                       first picture in the window's video view; counters shown_p50_ms,
//                       shown_p99_ms, first_shown_ms (the first open), picture_p50_ms,
//                       picture_max_ms.
//   BM_EdgeDragStep     100 steps of a drag of the window's right edge while pictures arrive: one
//                       pointer step (sizing at the video's aspect, layout and repaint); counters
//                       p50_ms, p99_ms.
//   BM_MasterTouchToPhones/<fleet>  32 phones, one of them (the SDK kind) the master of
//                       synchronised control with its window open: 500 touches (press and release)
//                       on the master's video view, each timed from the press on the view to the
//                       node's arrival stamp of the last of the 32 phones' copies; counters p50_ms,
//                       p99_ms, and first_p99_ms for the first copy to arrive. /0 per-window mode:
//                       the 31 others are SDK session objects (each its own connection), the
//                       window's targets; /1 fleet mode: the 31 others are phones of the player
//                       library's fleet, fed by the bench with one data centre of the sim's
//                       multi-control face.
//   BM_OpenWindowCost   a previewing phone, then its window open with live pictures for 10 s: the
//                       process's processor time (client and the in-process sim together) as a share
//                       of one core without and with the window, and the resident memory the window
//                       adds; counters cpu_preview_pct, cpu_window_pct, window_mb.
//   BM_SettingsSliderStep8Windows  8 phones' windows open with live pictures beside the settings
//                       window; its window-size slider dragged by the pointer from its left end to
//                       its right in 40 steps: each step's dispatch (the slider's value, the setting
//                       written, the 8 windows resized) with the settings window's and the 8 phone
//                       windows' repaint; counters p50_ms, max_ms, the dispatch alone (before the
//                       repaints) dispatch_p50_ms, dispatch_max_ms, and resized (steps that changed
//                       the windows' size), and the UI thread's processor time of a step,
//                       cpu_p50_ms and cpu_max_ms (what the kit spent, apart from the time other
//                       threads and programs held the processor).
//   BM_SlideSteps       20 holds of W over the direction pad: the gaps between the slide's moves as
//                       the node stamped their arrival; counters gap_min_ms, gap_p50_ms, gap_max_ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_figures.h"
#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/fleet_control_manager.h"
#include "core/key_mapping.h"
#include "core/main_thread.h"
#include "core/window_messages.h"
#include "misc/setting_form.h"
#include "nim_comp/windows_manager.h"
#include "pad_sim_run.h"
#include "phone_window_bench_env.h"
#include "phone_window/pad_form.h"
#include "phone_window/pad_key_mapping.h"
#include "sim/multi_control.h"
#include "sim/stream_input.h"
#include "ui/headless.h"
#include "ui/label.h"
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

using pw_bench::Host;

pad_sim::Stack* Stack() { return pw_bench::StartStack("bench_phone_window", ui::BackendType::kHeadless); }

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
      // The phone is clicked in a main window on the screen, whose text has been drawn (the
      // process's first text, which starts the font machinery, is not the phone window's).
      auto* text = new ui::Label();
      text->SetText(L"云手机 1/17");
      host->GetRoot()->Add(text);
      host->ShowWindow(true, true);
      pad_sim::WaitPumping([] { return false; }, 300);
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
  state.counters["first_shown_ms"] = shown.empty() ? 0 : shown.front();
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

// The fleet of the program's manager fed with `phones` phones of one data centre of the sim's
// multi-control face (as the manager's own list would name them), all connected; false after 30 s.
bool FeedFleet(sim::MultiControlFace& face, int phones) {
  if (!face.AddIdc("bench-dc")) return false;
  fleet_control::FleetControl::DesiredIdc idc;
  idc.key = "bench-dc";
  idc.serverAddr = face.ServerList("bench-dc");
  for (int i = 0; i < phones; ++i) {
    fleet_control::DeviceParams p;
    p.padCode = "BENCH-FLEET-" + std::to_string(i);
    p.sessionId = "session-" + p.padCode;
    p.masterWidth = 720;
    p.masterHeight = 1280;
    p.useKeyboardMode = true;
    p.initOption = 4;
    p.keyboardMode = 1;
    idc.devices.push_back(p);
  }
  fleet_control::FleetControl& fleet = FleetControlManager::GetInstance().fleet();
  if (fleet.syncState({idc}, nullptr) != 0) return false;
  return pad_sim::WaitPumping(
      [&] {
        auto devices = fleet.getDevices();
        return devices.size() == static_cast<size_t>(phones) &&
               std::all_of(devices.begin(), devices.end(), [](fleet_control::Device& d) { return d.isConnected(); });
      },
      30000);
}

// Arg 0: per-window mode (the 31 others are session objects the main window names as targets);
// arg 1: fleet mode (the 31 others are phones of the player library's fleet, the targets none).
void BM_MasterTouchToPhones(benchmark::State& state) {
  Stack();
  const bool fleetMode = state.range(0) != 0;
  constexpr int kPhones = 32, kTouches = 500;
  std::vector<double> lags, firstLags;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      // The targets connect without pictures (their windows are not the measure); the master's
      // window plays.
      std::vector<std::shared_ptr<PadControl>> sessions;
      sim::MultiControlFace face;
      sim::StreamNode* fleetNode = nullptr;
      sessions.push_back(ListPhone("BENCH-SYNC-0"));
      if (fleetMode) {
        if (!FeedFleet(face, kPhones - 1)) {
          state.SkipWithError("the fleet's phones did not connect");
          return;
        }
        fleetNode = face.Node("bench-dc");
      } else {
        for (int i = 1; i < kPhones; ++i) sessions.push_back(ListPhone("BENCH-SYNC-" + std::to_string(i)));
        for (int i = 1; i < kPhones; ++i) sessions[i]->start(true);
        for (int i = 1; i < kPhones; ++i)
          pad_sim::WaitPumping([&] { return sessions[i]->isStarted(); }, 20000);
        host->syncTargets.assign(sessions.begin() + 1, sessions.end());
      }
      update_user_settings([fleetMode](UserSettings& s) {
        s.pull_stream_mode = !fleetMode;
        s.enable_sync_delay = false;
      });
      PadForm* form = open_pad_window(host, "BENCH-SYNC-0");
      if (!form) return;
      HWND hwnd = form->GetHWND();
      pad_sim::WaitPumping([&] { return form->GetVideoView()->FramesTaken() > 3; }, 15000);
      DataManager::GetInstance().setSyncMode(true);
      DataManager::GetInstance().setSyncMasterCode("BENCH-SYNC-0");
      const ui::UiRect v = form->GetVideoView()->GetPos();
      const int x = (v.left + v.right) / 2, y = (v.top + v.bottom) / 2;
      sim::StreamNode& node = Stack()->node;
      // The master's own phone and the others: on the stack's node in per-window mode; the master's
      // there and the fleet's on the data centre's node in fleet mode.
      const size_t ownCopies = fleetMode ? 1 : kPhones, fleetCopies = fleetMode ? kPhones - 1 : 0;
      // The latest and the earliest arrival of the copies after index `from`.
      auto arrivals = [](sim::StreamNode* n, size_t from, int64_t* first) {
        int64_t last = 0;
        if (!n) return last;
        const auto touches = n->Received(sim::kInTouch);
        for (size_t k = from; k < touches.size(); ++k) {
          last = std::max(last, touches[k].arrivalNs);
          *first = std::min(*first, touches[k].arrivalNs);
        }
        return last;
      };
      for (int i = 0; i < kTouches; ++i) {
        const size_t before = node.Count(sim::kInTouch);
        const size_t fleetBefore = fleetNode ? fleetNode->Count(sim::kInTouch) : 0;
        const int64_t t0 =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count();
        if (i % 2 == 0) ui::headless::ButtonDown(hwnd, x, y);
        else ui::headless::ButtonUp(hwnd, x, y);
        if (!pad_sim::WaitPumping(
                [&] {
                  return node.Count(sim::kInTouch) >= before + ownCopies &&
                         (!fleetNode || fleetNode->Count(sim::kInTouch) >= fleetBefore + fleetCopies);
                },
                5000))
          break;
        int64_t first = INT64_MAX;
        const int64_t last = std::max(arrivals(&node, before, &first), arrivals(fleetNode, fleetBefore, &first));
        lags.push_back((last - t0) / 1e6);
        firstLags.push_back((first - t0) / 1e6);
      }
      DataManager::GetInstance().setSyncMode(false);
      DataManager::GetInstance().setSyncMasterCode("");
      form->Close(1);
      pad_sim::WaitPumping([&] { return !::IsWindow(hwnd); }, 5000);
      if (fleetMode) FleetControlManager::GetInstance().fleet().syncState({}, nullptr);
      for (auto& s : sessions) s->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  state.counters["p50_ms"] = Percentile(lags, 50);
  state.counters["p99_ms"] = Percentile(lags, 99);
  state.counters["first_p99_ms"] = Percentile(firstLags, 99);
  state.counters["touches"] = static_cast<double>(lags.size());
}
BENCHMARK(BM_MasterTouchToPhones)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Processor time of the calling thread in milliseconds.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Processor time of the whole process (user and system) in seconds.
double ProcessCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory in MB.
double ResidentMb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1048576.0);
}

// The share of a core the process used while the UI loop ran for `ms`.
double CpuShareOver(int ms) {
  const double c0 = ProcessCpuSeconds(), t0 = NowMs();
  pad_sim::WaitPumping([] { return false; }, ms);
  return 100.0 * (ProcessCpuSeconds() - c0) / ((NowMs() - t0) / 1000.0);
}

void BM_OpenWindowCost(benchmark::State& state) {
  Stack();
  double previewCpu = 0, windowCpu = 0, windowMb = 0;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      auto session = ListPhone("BENCH-COST");
      session->start(false);
      pad_sim::WaitPumping([&] { return session->isStarted(); }, 10000);
      pad_sim::WaitPumping([] { return false; }, 2000);
      previewCpu = CpuShareOver(10000);
      const double before = ResidentMb();
      PadForm* form = open_pad_window(host, "BENCH-COST");
      if (!form) return;
      HWND hwnd = form->GetHWND();
      pad_sim::WaitPumping([&] { return form->GetVideoView()->FramesTaken() > 30; }, 15000);
      windowCpu = CpuShareOver(10000);
      windowMb = ResidentMb() - before;
      form->Close(1);
      pad_sim::WaitPumping([&] { return !::IsWindow(hwnd); }, 5000);
      session->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  state.counters["cpu_preview_pct"] = previewCpu;
  state.counters["cpu_window_pct"] = windowCpu;
  state.counters["window_mb"] = windowMb;
}
BENCHMARK(BM_OpenWindowCost)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SettingsSliderStep8Windows(benchmark::State& state) {
  Stack();
  constexpr int kWindows = 8, kSteps = 40;
  std::vector<double> steps, stepsCpu, dispatch;
  int resized = 0;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      std::vector<std::shared_ptr<PadControl>> sessions;
      std::vector<PadForm*> forms;
      for (int i = 0; i < kWindows; ++i) {
        const std::string code = "BENCH-SLIDER-" + std::to_string(i);
        sessions.push_back(ListPhone(code));
        if (PadForm* f = open_pad_window(host, code)) forms.push_back(f);
      }
      for (PadForm* f : forms) pad_sim::WaitPumping([f] { return f->GetVideoView()->FramesTaken() > 3; }, 20000);
      auto* settings = new SettingForm(nullptr);
      settings->Create(nullptr, L"设置", 0xCE0000, 0);
      settings->ShowWindow(true, true);
      HWND sh = settings->GetHWND();
      ui::headless::Flush(sh);
      ui::Control* slider = settings->FindControl(L"pad_window_adjust");
      if (!slider || forms.size() != kWindows) return;
      const ui::UiRect r = slider->GetPos();
      const int y = (r.top + r.bottom) / 2;
      ui::headless::MouseMove(sh, r.left + 1, y);
      ui::headless::ButtonDown(sh, r.left + 1, y);
      pad_sim::WaitPumping([] { return false; }, 50);
      for (int i = 1; i <= kSteps; ++i) {
        RECT before{0, 0, 0, 0};
        ::GetWindowRect(forms.back()->GetHWND(), &before);
        const double t0 = NowMs(), c0 = ThreadCpuMs();
        ui::headless::MouseMove(sh, r.left + 1 + (r.GetWidth() - 2) * i / kSteps, y);
        dispatch.push_back(NowMs() - t0);
        ui::headless::Flush(sh);
        for (PadForm* f : forms) ui::headless::Flush(f->GetHWND());
        steps.push_back(NowMs() - t0);
        stepsCpu.push_back(ThreadCpuMs() - c0);
        RECT after{0, 0, 0, 0};
        ::GetWindowRect(forms.back()->GetHWND(), &after);
        resized += (after.right - after.left) != (before.right - before.left);
        // Pictures arrive between the steps, as they do between a person's pointer moves.
        pad_sim::WaitPumping([] { return false; }, 16);
      }
      ui::headless::ButtonUp(sh, r.right - 1, y);
      settings->Close(1);
      for (PadForm* f : forms) f->Close(1);
      pad_sim::WaitPumping([] { return false; }, 500);
      for (auto& s : sessions) s->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  state.counters["p50_ms"] = Percentile(steps, 50);
  state.counters["max_ms"] = Percentile(steps, 100);
  state.counters["dispatch_p50_ms"] = Percentile(dispatch, 50);
  state.counters["dispatch_max_ms"] = Percentile(dispatch, 100);
  state.counters["cpu_p50_ms"] = Percentile(stepsCpu, 50);
  state.counters["cpu_max_ms"] = Percentile(stepsCpu, 100);
  state.counters["resized"] = resized;
}
BENCHMARK(BM_SettingsSliderStep8Windows)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SlideSteps(benchmark::State& state) {
  Stack();
  std::vector<double> gaps;
  KeyMappingLayout& layout = key_mapping_layout();
  const KeyMappingLayout saved = layout;
  layout = KeyMappingLayout();
  layout.enabled = true;
  layout.showBoxes = true;
  layout.cross.VALID = true;
  layout.cross.X = 0.5f;
  layout.cross.Y = 0.7f;
  layout.cross.WIDTH = 120;
  layout.cross.HEIGHT = 120;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      auto session = ListPhone("BENCH-SLIDE");
      PadForm* form = open_pad_window(host, "BENCH-SLIDE");
      if (!form) return;
      HWND hwnd = form->GetHWND();
      pad_sim::WaitPumping([&] { return form->GetVideoView()->FramesTaken() > 3; }, 15000);
      sim::StreamNode& node = Stack()->node;
      for (int hold = 0; hold < 20; ++hold) {
        const size_t before = node.Inputs("BENCH-SLIDE").size();
        std::vector<sim::StreamInput> moves;
        auto slide = [&] {
          moves.clear();
          const auto in = node.Inputs("BENCH-SLIDE");
          for (size_t k = before; k < in.size(); ++k)
            if (in[k].type == sim::kInTouch && in[k].action == 2) moves.push_back(in[k]);
          return moves.size() >= static_cast<size_t>(key_map::kSlideSteps);
        };
        ::SendMessage(hwnd, WM_KEYDOWN, 'W', 0);
        const bool whole = pad_sim::WaitInLoop(slide, 5000);
        ::SendMessage(hwnd, WM_KEYUP, 'W', 0);
        pad_sim::WaitPumping([&] { return node.Inputs("BENCH-SLIDE").size() > before + moves.size() + 1; }, 2000);
        if (!whole) break;
        for (size_t k = 1; k < moves.size(); ++k) gaps.push_back((moves[k].arrivalNs - moves[k - 1].arrivalNs) / 1e6);
      }
      form->Close(1);
      pad_sim::WaitPumping([&] { return !::IsWindow(hwnd); }, 5000);
      session->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  layout = saved;
  state.counters["gap_min_ms"] = Percentile(gaps, 0);
  state.counters["gap_p50_ms"] = Percentile(gaps, 50);
  state.counters["gap_max_ms"] = Percentile(gaps, 100);
  state.counters["gaps"] = static_cast<double>(gaps.size());
}
BENCHMARK(BM_SlideSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_OpenToPicture", "shown_p50_ms", "80 ms");
BENCH_TARGET("BM_OpenToPicture", "shown_p99_ms", "150 ms");
BENCH_TARGET("BM_OpenToPicture", "picture_p50_ms", "150 ms");
BENCH_TARGET("BM_EdgeDragStep", "p99_ms", "8 ms");
BENCH_TARGET("BM_MasterTouchToPhones", "p99_ms", "10 ms");
BENCH_TARGET("BM_SettingsSliderStep8Windows", "p50_ms", "16 ms");
BENCH_TARGET("BM_SettingsSliderStep8Windows", "max_ms", "16 ms");
BENCH_TARGET("BM_SlideSteps", "gap_min_ms", "45 ms");
BENCH_TARGET("BM_SlideSteps", "gap_p50_ms", "50 ms");
BENCH_TARGET("BM_SlideSteps", "gap_max_ms", "55 ms");

BENCH_FIGURES_MAIN()
