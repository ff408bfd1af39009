// The phone window in a real window (GTK on X11; an Xvfb of its own when DISPLAY is unset) against
// the sim's wss:// stream node (720x1280, 30 fps):
//   BM_SendToPixels/<sdk>  the delay from the node's send of a picture to that picture's number on
//                          the screen in the window's video view, over PW_BENCH_SECONDS (default 10; 60 for the long form)
//                          seconds of live video; a thread of its own reads the mark's row from the
//                          screen (the root window) once a millisecond. /0 the player
//                          library's kind, /1 the SDK's. Counters p50_ms, p99_ms, pictures, fps.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "own_display.h"
#include "controls/class_table.h"
#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/main_thread.h"
#include "core/window_messages.h"
#include "nim_comp/windows_manager.h"
#include "pad_sim_run.h"
#include "phone_window_bench_env.h"
#include "phone_window/pad_form.h"
#include "sim/stream_frame_mark.h"
#include "ui/window_impl_base.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

using bench_x::EnsureDisplay;

using pw_bench::Host;

pad_sim::Stack* Stack() {
  return pw_bench::StartStack("bench_phone_window_x", ui::BackendType::kNative, [] {
    if (!EnsureDisplay()) std::fprintf(stderr, "no X display and no Xvfb\n");
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
  });
}

struct Seen {
  int number;
  int64_t ns;
};

// Reads the frame mark of a picture shown in a rectangle of the screen from the root window, on a
// connection and thread of its own, noting each new number with the time it was first seen.
class ScreenWatch {
 public:
  ScreenWatch(int x, int y, int w, int h) : x_(x), y_(y), w_(w), h_(h) {}
  ~ScreenWatch() { Stop(); }
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Seen> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  void Run() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    // Only the rows of the mark: its cells' band, scaled into the rectangle.
    const sim::FrameMarkLayout l = sim::FrameMarkPlace(720, 1280);
    const int top = y_ + l.y * h_ / 1280 - 1, bottom = y_ + (l.y + l.cell) * h_ / 1280 + 1;
    int last = -1;
    while (!stop_) {
      XImage* image = XGetImage(d, DefaultRootWindow(d), x_, top, w_, bottom - top, AllPlanes, ZPixmap);
      const int64_t now = SteadyNs();
      if (image) {
        if (image->bits_per_pixel == 32) {
          sim::BgraImage bgra{reinterpret_cast<const uint8_t*>(image->data), image->width, image->height,
                              image->bytes_per_line};
          const int n = sim::ReadFrameMark(bgra, 0, y_ - top, w_, h_, 720, 1280);
          if (n >= 0 && n != last) {
            last = n;
            std::lock_guard<std::mutex> lock(mu_);
            seen_.push_back({n, now});
          }
        }
        XDestroyImage(image);
      }
      // A look a millisecond: reading back to back kept the X server (which also shows the
      // window's pictures) and a core busy, and delayed the very pictures being timed.
      std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now)) +
                                    std::chrono::milliseconds(1));
    }
    XCloseDisplay(d);
  }
  const int x_, y_, w_, h_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mu_;
  std::vector<Seen> seen_;  // guarded by mu_
};

// A listed phone of the kind with its session object.
void ListPhone(bool sdk, const std::string& code) {
  std::shared_ptr<PadInfo> pad = sdk ? Stack()->SdkPad(code) : Stack()->PlayerPad(code);
  pad->instanceName = "bench";
  pad->instanceId = "1";
  std::shared_ptr<PadControl> session =
      sdk ? std::shared_ptr<PadControl>(std::make_shared<PadControlIC>(pad)) : std::make_shared<PadControl>(pad);
  DataManager& store = DataManager::GetInstance();
  auto lock = store.lock();
  store.padMap(lock)[code] = pad;
  store.padCodeList(lock).push_back(code);
  store.sessionMap(lock)[code] = session;
}

void BM_SendToPixels(benchmark::State& state) {
  Stack();
  const bool sdk = state.range(0) != 0;
  const int seconds = getenv("PW_BENCH_SECONDS") ? std::atoi(getenv("PW_BENCH_SECONDS")) : 10;
  const std::string code = sdk ? "BENCH-PIX-SDK" : "BENCH-PIX-PL";
  std::vector<double> delays;
  double fps = 0;
  size_t seenCount = 0;
  for (auto _ : state) {
    pad_sim::RunOnUi([&] {
      auto* host = new Host();
      host->Create(nullptr, L"host", 0, 0);
      ListPhone(sdk, code);
      PadForm* form = open_pad_window(host, code);
      if (!form) {
        state.SkipWithError("the window did not open");
        return;
      }
      HWND hwnd = form->GetHWND();
      pad_sim::WaitPumping([&] { return form->GetVideoView()->FramesTaken() > 30; }, 20000);
      // Where the view lies on the screen, once the window has settled.
      pad_sim::WaitPumping([] { return false; }, 1000);
      RECT w{0, 0, 0, 0};
      ::GetWindowRect(hwnd, &w);
      const ui::UiRect v = form->GetVideoView()->GetPos();
      ScreenWatch watch(w.left + v.left, w.top + v.top, v.GetWidth(), v.GetHeight());
      watch.Start();
      pad_sim::WaitPumping([] { return false; }, seconds * 1000);
      watch.Stop();
      const auto seen = watch.Take();
      seenCount = seen.size();
      std::vector<std::pair<uint32_t, int64_t>> sends;
      for (const auto& f : Stack()->node.SentFrames()) sends.emplace_back(f.picture, f.sentNs);
      for (const auto& s : seen) {
        int64_t sent = 0;
        for (const auto& [number, ns] : sends)
          if (number == static_cast<uint32_t>(s.number) && ns <= s.ns) sent = std::max(sent, ns);
        if (sent) delays.push_back((s.ns - sent) / 1e6);
      }
      if (seen.size() > 1) fps = (seen.size() - 1) * 1e9 / (seen.back().ns - seen.front().ns);
      form->Close(1);
      pad_sim::WaitPumping([&] { return !::IsWindow(hwnd); }, 5000);
      if (auto session = DataManager::GetInstance().findSession(code)) session->stop(0x21);
      PadControl::WaitTeardown();
      ::DestroyWindow(host->GetHWND());
    });
  }
  state.counters["p50_ms"] = Percentile(delays, 50);
  state.counters["p99_ms"] = Percentile(delays, 99);
  state.counters["pictures"] = static_cast<double>(delays.size());
  state.counters["seen"] = static_cast<double>(seenCount);
  state.counters["fps"] = fps;
}
BENCHMARK(BM_SendToPixels)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The targets the figures are held to (scripts/bench.sh prints them beside the figures).
BENCH_TARGET("BM_SendToPixels", "p50_ms", "15 ms");
BENCH_TARGET("BM_SendToPixels", "p99_ms", "30 ms");

BENCH_FIGURES_MAIN()
