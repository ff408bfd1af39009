// The sign-in window of phonedesk against the stand-in service on loopback (HTTPS, its test CA):
//   BM_StartupToSignInWindow  the program started until its sign-in window is mapped on the X server
//                             (version check, theme, layout and first paint included)
//   BM_SignInClickToSignedIn  a click on 登录 with a typed number and password until the main window
//                             is mapped: the request, the reply, the account stored (database, settings,
//                             lock) and the main window made
// Times are taken from the X server's map notices, the click sent with XTest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench_figures.h"
#include "phonedesk_run.h"
#include "scratch_dir.h"
// Xlib's macros (Success, None, ...) after the service's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace phonedesk_run;

namespace {

std::unique_ptr<XServer> g_x;
std::unique_ptr<Service> g_service;
Display* g_display = nullptr;

using Clock = std::chrono::steady_clock;

// Waits for a top-level window of that size to be mapped; the time it was seen, or none.
bool WaitForMap(int width, int height, Clock::time_point& when, int ms = 30000) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    while (XPending(g_display)) {
      XEvent ev;
      XNextEvent(g_display, &ev);
      if (ev.type != MapNotify) continue;
      XWindowAttributes a;
      if (XGetWindowAttributes(g_display, ev.xmap.window, &a) && a.width == width && a.height == height) {
        when = Clock::now();
        return true;
      }
    }
    usleep(200);
  }
  return false;
}

void Drain() {
  XSync(g_display, False);
  while (XPending(g_display)) {
    XEvent ev;
    XNextEvent(g_display, &ev);
  }
}

void BM_StartupToSignInWindow(benchmark::State& state) {
  for (auto _ : state) {
    Drain();
    auto t0 = Clock::now();
    Program p(PHONEDESK_PATH, g_service->Environment());
    Clock::time_point shown;
    if (!WaitForMap(SignInLayout::kWidth, SignInLayout::kHeight, shown)) return state.SkipWithError("no sign-in window");
    state.SetIterationTime(std::chrono::duration<double>(shown - t0).count());
    p.Stop();
  }
}
BENCHMARK(BM_StartupToSignInWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SignInClickToSignedIn(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Drain();
    Program p(PHONEDESK_PATH, g_service->Environment());
    WindowInfo w;
    Clock::time_point t;
    if (!WaitForMap(SignInLayout::kWidth, SignInLayout::kHeight, t) ||
        !p.WaitForWindow(SignInLayout::kWidth, SignInLayout::kHeight, w))
      return state.SkipWithError("no sign-in window");
    usleep(300000);
    ClickAt(w, SignInLayout::kPasswordWayX, SignInLayout::kWayY);
    ClickAt(w, SignInLayout::kNumberX, SignInLayout::kNumberY);
    PressKey("ctrl+a");
    TypeText(sim::AppFace::kPasswordPhone);
    ClickAt(w, SignInLayout::kCodeX, SignInLayout::kSecondY);
    PressKey("ctrl+a");
    TypeText(sim::AppFace::kTestPassword);
    XWarpPointer(g_display, None, DefaultRootWindow(g_display), 0, 0, 0, 0, w.x + SignInLayout::kLoginX,
                 w.y + SignInLayout::kLoginY);
    Drain();
    usleep(100000);
    state.ResumeTiming();
    auto t0 = Clock::now();
    XTestFakeButtonEvent(g_display, 1, True, CurrentTime);
    XTestFakeButtonEvent(g_display, 1, False, CurrentTime);
    XFlush(g_display);
    Clock::time_point shown;
    bool ok = WaitForMap(kMainWidth, kMainHeight, shown);
    state.PauseTiming();
    p.Stop();
    if (!ok) return state.SkipWithError("no main window");
    state.SetIterationTime(std::chrono::duration<double>(shown - t0).count());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SignInClickToSignedIn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  g_x = std::make_unique<XServer>();
  g_display = XOpenDisplay(nullptr);
  if (!g_display) return 1;
  XSelectInput(g_display, DefaultRootWindow(g_display), SubstructureNotifyMask);
  g_service = std::make_unique<Service>(bench_util::ScratchDir("bench-account-"));
  if (!g_service->ok()) return 1;
  benchmark::Initialize(&argc, argv);
  bench_fig::RunSpecified();
  benchmark::Shutdown();
  g_service.reset();
  XCloseDisplay(g_display);
  g_x.reset();
  return 0;
}
