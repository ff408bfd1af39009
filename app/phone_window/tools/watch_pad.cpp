// watch_pad: plays one simulated phone of each kind (the player library's and the phone-session
// SDK's) into headless video views as the desktop client does, and prints what it saw: the time
// from start to the first picture, pictures per second, and whether a tap, a key and a text reached
// that phone's record at the stream node.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pad_form.h"
#include "pad_sim_run.h"

namespace {

// Steady clock: a change of the system time cannot distort an interval, and only differences
// between two values mean anything.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Watched {
  const char* kind;
  std::shared_ptr<PadControl> pad;
  std::unique_ptr<pad_sim::Tile> tile;
  ui::DuiVideoView* view = nullptr;
  int64_t startMs = 0;
  int64_t firstMs = -1;
};

}  // namespace

// Exits with 0 when both phones showed a picture and all input arrived, 1 when the simulated
// service did not start or a picture or input is missing, 2 on wrong arguments.
int main(int argc, char** argv) {
  int seconds = 3;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    // A count that is missing, zero or not a number falls through to the usage text: "--seconds 0"
    // ends with 2.
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      seconds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else {
      std::printf("usage: watch_pad [--seconds N] [--png file]\n");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  pad_sim::Stack stack;
  if (!stack.Start("watch_pad")) {
    std::fprintf(stderr, "watch_pad: %s\n", stack.error.c_str());
    return 1;
  }
  ui::GlobalManager::SetBackend(ui::BackendType::kHeadless);
  ui::GlobalManager::Startup(L"" WATCH_PAD_RES, nullptr, false);
  int rc = 0;
  // RunOnUi returns only after the body has run, so the body may use stack and rc by reference.
  pad_sim::RunOnUi([&] {
    auto* form = new pad_sim::ViewForm(L"" WATCH_PAD_DATA, L"watch_pad.xml");
    HWND hwnd = form->Create(nullptr, L"watch_pad", 0, 0);
    form->ShowWindow();
    Watched phones[2] = {{"player library", nullptr, nullptr}, {"phone-session SDK", nullptr, nullptr}};
    phones[0].pad = std::make_shared<PadControl>(stack.PlayerPad("AC00001"));
    phones[1].pad = std::make_shared<PadControlIC>(stack.SdkPad("AC00002"));
    for (auto& w : phones) {
      w.view = form->AddView(180, 320);
      w.view->SetPadControl(w.pad);
      w.tile = std::make_unique<pad_sim::Tile>(w.view);
      w.pad->setItem(w.tile.get());
      w.pad->setOrientation(1);
      // Read last before start, so building the view is not part of the time to the first picture.
      w.startMs = NowMs();
      w.pad->start(false);
    }
    pad_sim::WaitPumping(
        [&] {
          // Both phones are stamped before the result is worked out, so a slow one does not hide
          // the other's time. After 15 s the run goes on, and a phone without a picture keeps -1.
          for (auto& w : phones)
            if (w.firstMs < 0 && w.view->FramesTaken() > 0) w.firstMs = NowMs();
          return phones[0].firstMs >= 0 && phones[1].firstMs >= 0;
        },
        15000);
    uint64_t before[2] = {phones[0].view->FramesTaken(), phones[1].view->FramesTaken()};
    const int64_t t0 = NowMs();
    // The predicate never holds: this keeps the UI loop running for the whole measuring time,
    // where a plain sleep would stall it.
    pad_sim::WaitPumping([] { return false; }, seconds * 1000);
    const double spent = (NowMs() - t0) / 1000.0;
    for (int i = 0; i < 2; ++i) {
      Watched& w = phones[i];
      const std::string code = w.pad->padCopy().instanceCode;
      int x[1] = {360}, y[1] = {640};
      float p[1] = {0};
      w.pad->sendTouchEvent(0, 1, x, y, p);
      w.pad->sendTouchEvent(1, 1, x, y, p);
      w.pad->sendKeyEvent(3, 29, 'A');
      w.pad->sendInputString("hello");
      const bool arrived = pad_sim::WaitPumping(
          [&] {
            // The two touch calls must leave two messages, the single key call also two, the text
            // one. Counts are per phone code, so the other phone's input does not help.
            return stack.Inputs(code, sim::kInTouch) >= 2 && stack.Inputs(code, sim::kInKey) >= 2 &&
                   stack.Inputs(code, sim::kInString) >= 1;
          },
          5000);
      if (w.firstMs < 0) {
        std::printf("watch_pad: %s phone %s: no picture within 15 s\n", w.kind, code.c_str());
        rc = 1;
      } else {
        std::printf("watch_pad: %s phone %s: first picture %lld ms after start, %.1f pictures/s, picture #%d\n",
                    w.kind, code.c_str(), static_cast<long long>(w.firstMs - w.startMs),
                    (w.view->FramesTaken() - before[i]) / spent, pad_sim::FrameNumber(*w.view));
      }
      std::printf("watch_pad: %s phone %s: tap %zu, key %zu, text %zu message(s) at the node%s\n", w.kind,
                  code.c_str(), stack.Inputs(code, sim::kInTouch), stack.Inputs(code, sim::kInKey),
                  stack.Inputs(code, sim::kInString), arrived ? "" : " (missing)");
      if (!arrived) rc = 1;
    }
    ui::headless::Flush(hwnd);
    if (!png.empty()) ui::headless::SavePng(hwnd, png);
    for (auto& w : phones) {
      w.pad->stop(0x21);
      // The pad holds a plain pointer to the tile, which dies with phones at the end of this body,
      // so it must let go first.
      w.pad->setItem(nullptr);
      w.view->SetPadControl(nullptr);
    }
    // The window owns the views, so teardown is waited for before the window is destroyed.
    PadControl::WaitTeardown();
    DestroyWindow(hwnd);
  });
  PadControl::ShutdownReaper();
  ui::GlobalManager::Shutdown();
  return rc;
}
