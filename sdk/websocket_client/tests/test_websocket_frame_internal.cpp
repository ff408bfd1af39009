// Frame internals that the public interface does not show: the start time-out with a late
// service thread, the connection table after refused and finished connections, and the
// descriptors a stop closes.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/ws_server.h"
#include "websocket_frame.h"
#include "websocket_handle.h"

namespace websocket_client {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Open descriptors of this process.
int OpenDescriptors() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++n;
    closedir(dir);
  }
  return n;
}

// The first frame of a process also sets up what all frames share (and keeps it open).
void StartAndStopOneFrame() {
  auto frame = std::make_shared<CWebsocketFrame>(64, 5000, nullptr, nullptr);
  frame->SetStartWaitMsForTest(10000);  // not about the start: allow for a loaded machine
  ASSERT_EQ(frame->Init(), 0);
  ASSERT_EQ(frame->StopAndUninit(), 0);
}

class ExitCounter : public IWebsocketNotic {
 public:
  void OnFrameThreadExit(std::shared_ptr<IWebsocketClient>, void*) override { ++exits; }
  std::atomic<int> exits{0};
};

class StateLog : public IWebsocketHandleNotic {
 public:
  void OnWSRecv(std::shared_ptr<IWebsocketHandleInterface>, const char*, uint64_t, int,
                void*) override {}
  void OnWSState(std::shared_ptr<IWebsocketHandleInterface>, int state, void*) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back(state);
  }
  bool Has(int s) {
    std::lock_guard<std::mutex> lock(mutex);
    return std::find(states.begin(), states.end(), s) != states.end();
  }
  std::mutex mutex;
  std::vector<int> states;
};

TEST(WebsocketFrameInternal, LateServiceThreadEndsAndInitFails) {
  auto notice = std::make_shared<ExitCounter>();
  auto frame = std::make_shared<CWebsocketFrame>(64, 5000, notice, nullptr);
  // No wait at all: the thread cannot have made its context yet.
  frame->SetStartWaitMsForTest(0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(frame->Init(), -1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(CWebsocketFrame::kLateThreadWaitMs + 1000));
  // The late thread has ended (joined by Init, or ends on its own shortly after).
  EXPECT_TRUE(WaitFor([&] { return !frame->ThreadAlive(); }, 5s));
  EXPECT_EQ(notice->exits.load(), 0);
  // A failed start leaves the frame unusable, and nothing runs on it.
  EXPECT_EQ(frame->State(), 1);
  EXPECT_EQ(frame->StopAndUninit(), -1);
  EXPECT_EQ(frame->Init(), -1);
  std::weak_ptr<CWebsocketFrame> weak = frame;
  frame.reset();
  EXPECT_TRUE(WaitFor([&] { return weak.expired(); }, 5s));
}

TEST(WebsocketFrameInternal, FinishedAndRefusedConnectionsLeaveTheTable) {
  sim::WsServer server;
  ASSERT_TRUE(server.Start());
  auto frame = std::make_shared<CWebsocketFrame>(64, 5000, nullptr, nullptr);
  frame->SetStartWaitMsForTest(10000);  // not about the start: allow for a loaded machine
  ASSERT_EQ(frame->Init(), 0);

  auto log = std::make_shared<StateLog>();
  auto h = std::make_shared<CWebsocketHandle>();
  ASSERT_EQ(h->Init(server.Url("/ws").c_str(), log, nullptr), 0);
  ASSERT_EQ(frame->AddWebsocket(h), 0);
  ASSERT_TRUE(WaitFor([&] { return log->Has(kWsConnected); }));
  EXPECT_EQ(frame->ConnectionCount(), 1u);
  ASSERT_EQ(h->Disconnect(), 0);
  ASSERT_TRUE(WaitFor([&] { return log->Has(kWsDestroyed); }));
  EXPECT_TRUE(WaitFor([&] { return frame->ConnectionCount() == 0; }));

  // A connection whose start the handle refuses (not initialised) never enters the table.
  auto idle = std::make_shared<CWebsocketHandle>();
  ASSERT_EQ(idle->Init("ws://127.0.0.1:1/", log, nullptr), 0);
  ASSERT_EQ(frame->AddWebsocket(idle), 0);
  ASSERT_EQ(idle->Disconnect(), 0);  // back to idle before the start runs, most likely
  EXPECT_TRUE(WaitFor([&] { return frame->ConnectionCount() == 0; }));

  // Stop: the table is emptied and the frame can be started again.
  ASSERT_EQ(frame->StopAndUninit(), 0);
  EXPECT_EQ(frame->ConnectionCount(), 0u);
  EXPECT_EQ(frame->TimerCount(), 0u);
}


// A frame with room for few sockets: the library refuses further connections outright. Each
// refused one reports error and end, and none of them stays in the frame's table.
TEST(WebsocketFrameInternal, ConnectionsRefusedByTheLibraryLeaveTheTable) {
  StartAndStopOneFrame();
  const int descriptorsBefore = OpenDescriptors();
  auto server = std::make_unique<sim::WsServer>();
  ASSERT_TRUE(server->Start());
  auto frame = std::make_shared<CWebsocketFrame>(4, 5000, nullptr, nullptr);
  frame->SetStartWaitMsForTest(10000);  // not about the start: allow for a loaded machine
  ASSERT_EQ(frame->Init(), 0);
  std::vector<std::shared_ptr<StateLog>> logs;
  std::vector<std::shared_ptr<CWebsocketHandle>> handles;
  // One at a time, each until it is connected or refused. (The library's refusal touches the
  // loop's epoll set with the number of the socket it has just closed, which is harmless, but
  // ThreadSanitizer reports it when the server is being given that number at the same moment.)
  for (int i = 0; i < 8; ++i) {
    logs.push_back(std::make_shared<StateLog>());
    handles.push_back(std::make_shared<CWebsocketHandle>());
    ASSERT_EQ(handles.back()->Init(server->Url("/ws").c_str(), logs.back(), nullptr), 0);
    ASSERT_EQ(frame->AddWebsocket(handles.back()), 0);
    auto& log = logs.back();
    ASSERT_TRUE(WaitFor([&] { return log->Has(kWsConnected) || log->Has(kWsDestroyed); }));
  }
  size_t connected = 0, refused = 0;
  for (auto& log : logs) {
    if (log->Has(kWsConnected)) {
      ++connected;
    } else {
      ++refused;
      EXPECT_TRUE(log->Has(kWsError));
    }
  }
  EXPECT_GT(refused, 0u) << "the socket limit did not bite";
  EXPECT_TRUE(WaitFor([&] { return frame->ConnectionCount() == connected; }));
  ASSERT_EQ(frame->StopAndUninit(), 0);
  // What the library left of the refused connections goes with the frame: nothing stays open.
  server.reset();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// The library closes the descriptor of its event pipe twice when a frame stops: once in the
// context's destroy call, once more a loop turn later. A descriptor that another part of the
// process is given in between under that number must survive the stop.
TEST(WebsocketFrameInternal, DescriptorGivenOutDuringTheStopStaysOpen) {
  StartAndStopOneFrame();
  const int descriptorsBefore = OpenDescriptors();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  auto frame = std::make_shared<CWebsocketFrame>(64, 5000, nullptr, nullptr);
  frame->SetStartWaitMsForTest(10000);  // not about the start: allow for a loaded machine
  CWebsocketFrame* raw = frame.get();
  std::atomic<int> given{-1};
  frame->SetAfterDestroyHookForTest([&] {
    const int number = raw->EventPipeFdForTest();
    if (number >= 0 && fcntl(number, F_GETFD) == -1) {
      given = fcntl(ends[0], F_DUPFD_CLOEXEC, number);
    }
  });
  ASSERT_EQ(frame->Init(), 0);
  ASSERT_EQ(frame->StopAndUninit(), 0);
  const int number = given.load();
  ASSERT_GE(number, 0) << "the pipe was not closed in the destroy call";
  ASSERT_EQ(write(ends[1], "k", 1), 1);
  char c = 0;
  EXPECT_EQ(read(number, &c, 1), 1) << "the descriptor was closed by the stop";
  EXPECT_EQ(c, 'k');
  EXPECT_EQ(fcntl(number, F_GETFD), FD_CLOEXEC);  // put back as it was
  close(number);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Plain starts and stops keep no descriptor: the spares and the placeholder of the guard around
// the pipe's double close are all closed again.
TEST(WebsocketFrameInternal, StoppedFramesLeaveNoDescriptorBehind) {
  StartAndStopOneFrame();
  const int descriptorsBefore = OpenDescriptors();
  for (int i = 0; i < 3; ++i) StartAndStopOneFrame();
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

}  // namespace
}  // namespace websocket_client
