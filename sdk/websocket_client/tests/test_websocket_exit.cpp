// A process that exits while a service thread its frame let go still runs.
//
// The host may leave the process right after a failed Init, or right after it stopped a frame
// from the frame's own notice. The service thread then still works in the library and in OpenSSL,
// whose exit handler frees the process-wide tables that work uses. Each case runs in a child
// process that holds the service thread in the middle of that work until the exit has begun; the
// thread then goes on, and the exit must wait for it before OpenSSL is cleaned up.
//
// A program of its own: the child registers an exit handler before anything has set OpenSSL up,
// so that the handler runs after OpenSSL's own, and nothing in this program may set OpenSSL up
// while it loads (a library that does so registers OpenSSL's handler before main).
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "websocket_client/timer_handle_interface.h"
#include "websocket_frame.h"

namespace websocket_client {
namespace {

using namespace std::chrono_literals;

std::mutex mutex;
std::condition_variable changed;
bool threadHeld = false;        // guarded by mutex
bool exitBegun = false;         // guarded by mutex
bool openSslCleanedUp = false;  // guarded by mutex
// The child's frame, never let go: the child leaves the process with it.
std::shared_ptr<CWebsocketFrame>* keptFrame = nullptr;
CWebsocketFrame* heldFrame = nullptr;

template <class Pred>
bool Wait(Pred pred, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mutex);
  return changed.wait_for(lock, bound, pred);
}

void Set(bool& flag) {
  std::lock_guard<std::mutex> lock(mutex);
  flag = true;
  changed.notify_all();
}

// On the service thread: holds it until the exit has begun, then until OpenSSL has been cleaned
// up (an exit that waits for the thread holds that back: then a second is given instead).
void HoldTheServiceThread() {
  Set(threadHeld);
  Wait([] { return exitBegun; }, 30s);
  Wait([] { return openSslCleanedUp; }, 1s);
}

// Registered last, so run first at the exit.
void OnExitBegun() { Set(exitBegun); }

// Registered before anything in the child set OpenSSL up, so run after OpenSSL's exit handler.
// The service thread must have ended by then. If not, it is let go on across the clean-up, as
// it would be, and the child is kept until it has done its work (or crashed on it).
void AfterOpenSslCleanUp() {
  // Once cleaned up, OpenSSL refuses to start again.
  if (OPENSSL_init_crypto(0, nullptr) == 1) {
    fprintf(stderr, "OpenSSL was set up before the test registered its exit handler\n");
    _exit(4);
  }
  const bool ranOn = heldFrame->ThreadAlive();
  Set(openSslCleanedUp);
  for (int i = 0; i < 1000 && heldFrame->ThreadAlive(); ++i) std::this_thread::sleep_for(10ms);
  if (ranOn) {
    fprintf(stderr, "the service thread still ran when OpenSSL was cleaned up\n");
    _exit(6);
  }
}

std::shared_ptr<CWebsocketFrame> MakeFrame() {
  keptFrame = new std::shared_ptr<CWebsocketFrame>(std::make_shared<CWebsocketFrame>(64, 5000, nullptr, nullptr));
  heldFrame = keptFrame->get();
  return *keptFrame;
}

// A timer notice that stops the frame it runs on, then holds its thread.
class StopFromTheNotice : public ITimerHandleNotic {
 public:
  void OnTimer(std::shared_ptr<ITimerHandleInterface>, void*) override {
    if (heldFrame->StopAndUninit() != 0) _exit(5);
    HoldTheServiceThread();
  }
  void OnTimerClosed(std::shared_ptr<ITimerHandleInterface>, void*) override {}
};

// Init gives up at once on a thread held while the library makes its TLS context.
TEST(WebsocketFrameExitDeathTest, ExitRightAfterAStartThatWasGivenUpOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(&AfterOpenSslCleanUp);
        auto frame = MakeFrame();
        frame->SetStartWaitMsForTest(0);
        frame->SetLateThreadWaitMsForTest(0);
        frame->SetTlsSetUpHookForTest(&HoldTheServiceThread);
        if (frame->Init() != -1) _exit(2);
        if (!Wait([] { return threadHeld; }, 30s)) _exit(3);
        std::atexit(&OnExitBegun);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A timer's notice stops the frame and is held before the thread destroys the context.
TEST(WebsocketFrameExitDeathTest, ExitRightAfterAStopFromTheFramesOwnNotice) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(&AfterOpenSslCleanUp);
        auto frame = MakeFrame();
        frame->SetStartWaitMsForTest(30000);  // not about the start: allow for a loaded machine
        if (frame->Init() != 0) _exit(2);
        auto notice = std::make_shared<StopFromTheNotice>();  // held weakly by the timer
        auto timer = ITimerHandleInterface::Create(notice, 1, 0, nullptr);
        if (frame->AddTimer(timer) != 0) _exit(2);
        if (!Wait([] { return threadHeld; }, 30s)) _exit(3);
        std::atexit(&OnExitBegun);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace websocket_client
