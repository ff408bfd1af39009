// The stream-session manager: its states, the connect time-out check, the session map and the
// reuse of its WebSocket client across Stop and Start.

#include "peer_backend.h"
#include "session_test_util.h"
#include "ws_manager.h"

#include <gtest/gtest.h>

#include <sim/stream_node.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace stream_session;
using namespace session_test;

namespace {

class ManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    PeerBackend backend;
    backend.create = [] { return std::shared_ptr<peer_link::IPeerConnectInterface>(); };
    backend.support = [] { return false; };
    backend.loadDll = [] { };
    SetPeerBackendForTest(backend);
  }
  void TearDown() override { SetPeerBackendForTest(PeerBackend{}); }
};

TEST_F(ManagerTest, ConnectTimeOutMustLieInRange) {
  struct Case {
    int32_t ms;
    int32_t result;
  };
  for (const Case& c : {Case{999, -1}, Case{30001, -1}, Case{1000, 0}, Case{30000, 0}}) {
    SCOPED_TRACE(c.ms);
    auto m = IWSManagerInterface::Create();
    EXPECT_EQ(m->Start(10, c.ms), c.result);
    if (c.result != 0) {
      EXPECT_EQ(m->Start(10, 5000), 0) << "a refused Start leaves the manager startable";
    }
    m->Stop();
  }
}

TEST_F(ManagerTest, StartTwiceAndStopWithoutStart) {
  auto m = IWSManagerInterface::Create();
  m->Stop();  // never started: nothing happens
  ASSERT_EQ(m->Start(10, 5000), 0);
  EXPECT_EQ(m->Start(10, 5000), -1);
  m->Stop();
  m->Stop();
}

TEST_F(ManagerTest, SessionsNeedAStartedManager) {
  SessionParams p;
  auto notic = std::make_shared<RecordingNotic>();
  auto m = IWSManagerInterface::Create();
  EXPECT_EQ(m->AddStreamSession("u", "ws://127.0.0.1:9/ws", &p.session, &p.video, &p.audio, &p.system, &p.stream,
                                notic, nullptr),
            nullptr);
  EXPECT_EQ(m->GetStreamSessionCount(), 0u);
}

TEST_F(ManagerTest, StopEndsEverySessionAndStartReusesTheClient) {
  sim::StreamNode node;
  ASSERT_TRUE(node.Start());
  auto manager = std::make_shared<CWSManager>();
  ASSERT_EQ(manager->Start(10, 5000), 0);
  const auto client = manager->Client();
  SessionParams p;
  auto notic = std::make_shared<RecordingNotic>();
  auto a = manager->AddStreamSession("u", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system, &p.stream,
                                     notic, nullptr);
  auto b = manager->AddStreamSession("u", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system, &p.stream,
                                     notic, nullptr);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(manager->GetStreamSessionCount(), 2u);
  ASSERT_TRUE(WaitFor([&] { return node.Count(1002) == 2; }));

  // A session that is not in the map is still ended; the count does not change.
  auto stray = std::make_shared<CWSControl>(client);
  ASSERT_EQ(stray->Init("u", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system, &p.stream, notic,
                        nullptr),
            0);
  manager->DelStreamSession(stray);
  EXPECT_EQ(stray->State(), 0);
  EXPECT_EQ(manager->GetStreamSessionCount(), 2u);

  manager->DelStreamSession(a);
  EXPECT_EQ(manager->GetStreamSessionCount(), 1u);
  EXPECT_EQ(static_cast<CWSControl*>(a.get())->State(), 0);

  manager->Stop();
  EXPECT_EQ(manager->GetStreamSessionCount(), 0u);
  EXPECT_EQ(static_cast<CWSControl*>(b.get())->State(), 0);
  EXPECT_EQ(b->SendDummyReq(), -1) << "an ended session sends nothing";

  ASSERT_EQ(manager->Start(10, 5000), 0);
  EXPECT_EQ(manager->Client(), client) << "the same client is initialised again";
  auto c = manager->AddStreamSession("u", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system, &p.stream,
                                     notic, nullptr);
  ASSERT_TRUE(c);
  ASSERT_TRUE(WaitFor([&] { return node.Count(1002) >= 3; }));
  manager->Stop();
  node.Stop();
}

// A Stop that runs while a session is being added ends that session too: the add returns nothing
// and the stopped manager keeps no session that nobody would end or release.
TEST_F(ManagerTest, ASessionAddedWhileTheManagerStopsIsEndedNotKept) {
  sim::StreamNode node;
  ASSERT_TRUE(node.Start());
  auto manager = std::make_shared<CWSManager>();
  ASSERT_EQ(manager->Start(10, 5000), 0);
  // The adding thread is held once its session has been made and has begun connecting, until
  // Stop has finished.
  std::mutex mutex;
  std::condition_variable cv;
  bool made = false;
  bool release = false;
  manager->SetSessionInitHookForTest([&] {
    std::unique_lock<std::mutex> lock(mutex);
    made = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  SessionParams p;
  auto notic = std::make_shared<RecordingNotic>();
  std::shared_ptr<IStreamSession> added;
  std::thread adder([&] {
    added = manager->AddStreamSession("u", node.Url().c_str(), &p.session, &p.video, &p.audio, &p.system,
                                      &p.stream, notic, nullptr);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return made; });
  }
  manager->Stop();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  adder.join();
  EXPECT_EQ(added, nullptr);
  EXPECT_EQ(manager->GetStreamSessionCount(), 0u) << "a stopped manager keeps no session";
  node.Stop();
}

}  // namespace
