// Timers and UDP sockets of a frame, end to end against the stand-in UDP peer on loopback.
#include <atomic>
#include <condition_variable>
#include <vector>

#include <uv.h>

#include "../src/http_frame.h"
#include "async_resolver/async_resolver_interface.h"
#include "sim/udp_echo.h"
#include "test_helpers.h"

namespace {

// The frame's loop, for a test that works on it from the loop thread. The frame's type is internal
// to the library (its type information is not exported), so the cast is not checked at run time.
__attribute__((no_sanitize("vptr"))) uv_loop_t* LoopOf(http_client::IHttpClient* frame) {
  return static_cast<http_client::CHttpFrame*>(frame)->loop();
}

using namespace http_client_test;
using http_client::ITimerHandleInterface;
using http_client::IUdpHandleInterface;

class TimerNotice : public http_client::ITimerHandleNotic {
 public:
  void OnTimer(std::shared_ptr<ITimerHandleInterface> timer, void* user) override {
    fired++;
    tid = base::GetTid();
    if (hook) hook(timer);
  }
  void OnTimerClosed(std::shared_ptr<ITimerHandleInterface>, void*) override { closed++; }
  std::function<void(std::shared_ptr<ITimerHandleInterface>)> hook;  // set before use
  std::atomic<int> fired{0};
  std::atomic<int> closed{0};
  std::atomic<long> tid{0};
};

class TimerTest : public FrameTest {
 protected:
  void SetUp() override { StartFrame(); }
  void Delete(const std::shared_ptr<ITimerHandleInterface>& t) {
    Latch<int> done;
    ASSERT_EQ(frame_->DelTimerReq(t, true, [&](auto, void*, int r) { done.Set(r); }, nullptr), 0);
    int r = -5;
    ASSERT_TRUE(done.Wait(r));
    EXPECT_EQ(r, 0);
  }
};

TEST_F(TimerTest, OneShotFiresOnceAndStaysOpenUntilDeleted) {
  auto notice = std::make_shared<TimerNotice>();
  auto timer = ITimerHandleInterface::Create(notice, 10, 0, nullptr);
  Latch<int> added;
  ASSERT_EQ(frame_->AddTimerReq(timer, true, [&](auto, void*, int r) { added.Set(r); }, nullptr), 0);
  int r = -5;
  ASSERT_TRUE(added.Wait(r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(WaitFor([&] { return notice->fired == 1; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(notice->fired.load(), 1);
  EXPECT_NE(notice->tid.load(), base::GetTid());
  EXPECT_EQ(notice->closed.load(), 0);
  Delete(timer);
  ASSERT_TRUE(WaitFor([&] { return notice->closed == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(notice->closed.load(), 1);
}

// A handle something else left open on the frame's loop is closed when the frame ends, before the
// loop is freed: nothing is left pointing into freed memory.
TEST_F(TimerTest, AHandleLeftOpenOnTheLoopIsClosedBeforeTheLoopGoes) {
  static uv_idle_t idle;  // outlives the frame
  auto notice = std::make_shared<TimerNotice>();
  Latch<int> made;
  notice->hook = [&](std::shared_ptr<ITimerHandleInterface>) {
    // On the loop thread, as every use of the loop is.
    made.Set(uv_idle_init(LoopOf(frame_.get()), &idle));
  };
  auto timer = ITimerHandleInterface::Create(notice, 1, 0, nullptr);
  ASSERT_EQ(frame_->AddTimerReq(timer, true, nullptr, nullptr), 0);
  int r = -5;
  ASSERT_TRUE(made.Wait(r));
  ASSERT_EQ(r, 0);
  ASSERT_EQ(frame_->Stop(false), 0);  // joins the loop thread, which releases the loop
  EXPECT_NE(uv_is_closing(reinterpret_cast<uv_handle_t*>(&idle)), 0) << "left open on a freed loop";
}

TEST_F(TimerTest, RepeatingTimerStopsAndRestartsFromItsOwnCallback) {
  auto notice = std::make_shared<TimerNotice>();
  std::atomic<int> stop_rc{-5}, done_before_return{0};
  notice->hook = [&](std::shared_ptr<ITimerHandleInterface> t) {
    if (notice->fired == 3) {
      int seen = 0;
      // on the loop thread: acts at once and calls done before returning
      stop_rc = t->StopTimer([&](auto, void*, int r) { seen = r == 0 ? 1 : -1; }, nullptr);
      done_before_return = seen;
    }
  };
  auto timer = ITimerHandleInterface::Create(notice, 5, 5, nullptr);
  ASSERT_EQ(frame_->AddTimerReq(timer, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return notice->fired >= 3; }));
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(notice->fired.load(), 3);  // stopped
  EXPECT_EQ(stop_rc.load(), 0);
  EXPECT_EQ(done_before_return.load(), 1);

  // restart from another thread: queued, outcome through done
  Latch<int> again;
  EXPECT_EQ(timer->AgainTimer([&](auto, void*, int r) { again.Set(r); }, nullptr), 0);
  int r = -5;
  ASSERT_TRUE(again.Wait(r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(WaitFor([&] { return notice->fired >= 5; }));

  // restart from its own callback: the period begins anew each time
  std::atomic<int> again_rc{-5};
  notice->fired = 0;
  Latch<int> stopped;
  timer->StopTimer([&](auto, void*, int r) { stopped.Set(r); }, nullptr);
  ASSERT_TRUE(stopped.Wait(r));
  Delete(timer);
  ASSERT_TRUE(WaitFor([&] { return notice->closed == 1; }));

  auto notice2 = std::make_shared<TimerNotice>();
  notice2->hook = [&](std::shared_ptr<ITimerHandleInterface> t) {
    if (notice2->fired == 2) again_rc = t->AgainTimer(nullptr, nullptr);
  };
  auto timer2 = ITimerHandleInterface::Create(notice2, 5, 5, nullptr);
  ASSERT_EQ(frame_->AddTimerReq(timer2, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return notice2->fired >= 4; }));
  EXPECT_EQ(again_rc.load(), 0);
  Delete(timer2);
}

TEST_F(TimerTest, FunctionTimerWithoutClosedFunctionClosesSilently) {
  std::atomic<int> fired{0};
  auto timer = ITimerHandleInterface::Create(
      [&](std::shared_ptr<ITimerHandleInterface>, void* user) {
        EXPECT_EQ(user, reinterpret_cast<void*>(0x5));
        fired++;
      },
      nullptr, 1, 0, reinterpret_cast<void*>(0x5));
  ASSERT_EQ(frame_->AddTimerReq(timer, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return fired == 1; }));
  Delete(timer);
}

TEST_F(TimerTest, OperationsOutsideTheirPhaseAreRefused) {
  auto notice = std::make_shared<TimerNotice>();
  auto timer = ITimerHandleInterface::Create(notice, 1000, 1000, nullptr);
  EXPECT_EQ(timer->StopTimer(nullptr, nullptr), -1);   // never added
  EXPECT_EQ(timer->AgainTimer(nullptr, nullptr), -1);
  Latch<int> added, again_added;
  ASSERT_EQ(frame_->AddTimerReq(timer, true, [&](auto, void*, int r) { added.Set(r); }, nullptr), 0);
  int r = -5;
  ASSERT_TRUE(added.Wait(r));
  ASSERT_EQ(r, 0);
  // a timer is started once
  ASSERT_EQ(frame_->AddTimerReq(timer, true, [&](auto, void*, int r2) { again_added.Set(r2); }, nullptr), 0);
  ASSERT_TRUE(again_added.Wait(r));
  EXPECT_EQ(r, -1);
  Delete(timer);
  ASSERT_TRUE(WaitFor([&] { return notice->closed == 1; }));
  EXPECT_EQ(frame_->Stop(false), 0);
  EXPECT_EQ(timer->AgainTimer(nullptr, nullptr), -1);  // frame stopped
  EXPECT_EQ(frame_->AddTimerReq(timer, false, nullptr, nullptr), -1);
  frame_.reset();
}

TEST_F(TimerTest, TimersLeftOpenAreClosedByTheStop) {
  auto notice = std::make_shared<TimerNotice>();
  auto timer = ITimerHandleInterface::Create(notice, 5, 5, nullptr);
  ASSERT_EQ(frame_->AddTimerReq(timer, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return notice->fired >= 1; }));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(frame_->Stop(false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(notice->closed.load(), 1);
  frame_.reset();
}

// ---- UDP ---------------------------------------------------------------------------------------

class UdpNotice : public http_client::IUdpHandleNotic {
 public:
  void OnUdpState(std::shared_ptr<IUdpHandleInterface>, int state, void*) override {
    std::lock_guard<std::mutex> lock(m);
    states.push_back(state);
    state_tids.push_back(base::GetTid());
  }
  void OnUdpRecv(const char* data, int64_t length, const char* sender, void*) override {
    std::lock_guard<std::mutex> lock(m);
    received.emplace_back(data, static_cast<size_t>(length));
    last_sender = sender;
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(m);
    return states;
  }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(m);
    return received;
  }
  std::mutex m;
  std::vector<int> states;
  std::vector<long> state_tids;
  std::vector<std::string> received;
  std::string last_sender;
};

std::shared_ptr<std::vector<char>> Bytes(const std::string& s) {
  return std::make_shared<std::vector<char>>(s.begin(), s.end());
}

class UdpTest : public FrameTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(echo_.Start());
    StartFrame();
  }
  // Adds the socket and waits for its add's done callback.
  int Add(const std::shared_ptr<IUdpHandleInterface>& s) {
    Latch<int> done;
    if (frame_->AddUdpReq(s, true, [&](auto, void*, int r) { done.Set(r); }, nullptr) != 0) return -98;
    int r = -99;
    done.Wait(r);
    return r;
  }
  void Delete(const std::shared_ptr<IUdpHandleInterface>& s) {
    Latch<int> done;
    ASSERT_EQ(frame_->DelUdpReq(s, true, [&](auto, void*, int r) { done.Set(r); }, nullptr), 0);
    int r = -5;
    ASSERT_TRUE(done.Wait(r));
    EXPECT_EQ(r, 0);
  }
  // Sends text and waits until the notice has received n datagrams.
  void RoundTrip(const std::shared_ptr<IUdpHandleInterface>& s, UdpNotice& n, const std::string& text,
                 size_t count) {
    EXPECT_EQ(s->Send(Bytes(text)), 0);
    ASSERT_TRUE(WaitFor([&] { return n.Received().size() >= count; }));
    EXPECT_EQ(n.Received().back(), text);
  }
  sim::UdpEcho echo_;
};

TEST_F(UdpTest, NumericAddressRoundTripsAndClosesWithMinusTwo) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "127.0.0.1", echo_.Port(), nullptr);
  EXPECT_EQ(s->Send(Bytes("early")), -1);  // not open yet
  ASSERT_EQ(Add(s), 0);
  EXPECT_EQ(notice->States(), std::vector<int>{0});
  RoundTrip(s, *notice, "ping", 1);
  RoundTrip(s, *notice, std::string(1400, 'z'), 2);
  EXPECT_EQ(notice->last_sender, "127.0.0.1");
  Delete(s);
  ASSERT_TRUE(WaitFor([&] { return notice->States().size() == 2; }));
  EXPECT_EQ(notice->States(), (std::vector<int>{0, -2}));
  EXPECT_EQ(s->Send(Bytes("late")), -1);
}

TEST_F(UdpTest, HostNameIsResolvedBeforeTheOpen) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "localhost", echo_.Port(), nullptr);
  ASSERT_EQ(Add(s), 0);  // done reported after the lookup and the second add
  EXPECT_EQ(notice->States(), std::vector<int>{0});
  RoundTrip(s, *notice, "named", 1);
  Delete(s);
}

TEST_F(UdpTest, UnresolvableNameFailsOnTheResolverThreadWithoutClose) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "", echo_.Port(), nullptr);  // no lookup leaves the host
  EXPECT_EQ(Add(s), -1);
  ASSERT_TRUE(WaitFor([&] { return !notice->States().empty(); }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(notice->States(), std::vector<int>{-1});
  Delete(s);  // never opened: done 0, nothing reported
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(notice->States(), std::vector<int>{-1});
}

// Holds every lookup worker of the process resolver inside a notice until released, so that a
// lookup asked for meanwhile stays pending.
class ResolverBlocker : public async_resolver_interface::IAsyncResolverResultNotic {
 public:
  void OnAsyncResolverNotic(const char*, const std::shared_ptr<addrinfo>&, const std::string&, void*) override {
    std::unique_lock<std::mutex> lock(m_);
    entered_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  // Occupies |workers| workers with lookups of hosts no one has asked for; true once all wait.
  // |run| keeps the hosts of each run apart: the resolver's cache is process-wide and keeps them.
  bool Block(int workers, int run) {
    auto resolver = async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    for (int i = 0; i < workers; ++i) {
      std::string host = "127.0." + std::to_string(run) + "." + std::to_string(10 + i);
      std::shared_ptr<addrinfo> result;
      if (resolver->Resolve(host.c_str(), &hints, self_.lock(), nullptr, result, nullptr) != 0 || result) return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ == workers; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  std::weak_ptr<ResolverBlocker> self_;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

// A delete while the name lookup is pending gives the add up: when the answer comes, the socket
// does not open, the add's done reports -1 and the notice hears nothing.
TEST_F(UdpTest, DeleteWhileTheLookupIsPendingNeverOpensTheSocket) {
  auto blocker = std::make_shared<ResolverBlocker>();
  blocker->self_ = blocker;
  struct ReleaseAtEnd {
    ResolverBlocker* b;
    ~ReleaseAtEnd() { b->Release(); }  // also when a check below ends the case early
  } releaseAtEnd{blocker.get()};
  // Each run of the case asks for names of its own: the resolver's cache is process-wide and
  // would answer a name again at once.
  static int run = 0;
  ++run;
  ASSERT_LT(run, 256);
  ASSERT_TRUE(blocker->Block(3, run));

  auto notice = std::make_shared<UdpNotice>();
  // A name no other case asks for, and that needs no DNS: 127.0.1, 127.0.01, ... all name
  // 127.0.0.1 yet are no address literal.
  const std::string host = "127.0." + std::string(run - 1, '0') + "1";
  auto s = IUdpHandleInterface::Create(notice, host.c_str(), echo_.Port(), nullptr);
  Latch<int> added;
  ASSERT_EQ(frame_->AddUdpReq(s, true, [&](auto, void*, int r) { added.Set(r); }, nullptr), 0);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(added.IsSet());  // waiting for the lookup
  Delete(s);
  int r = 0;
  ASSERT_TRUE(added.Wait(r, 1s));
  EXPECT_EQ(r, -1);

  blocker->Release();
  std::this_thread::sleep_for(300ms);  // the lookup ends and nothing follows from it
  EXPECT_TRUE(notice->States().empty());
  EXPECT_EQ(s->Send(Bytes("after")), -1);

  // The socket can still be added again, and then opens.
  ASSERT_EQ(Add(s), 0);
  EXPECT_EQ(notice->States(), std::vector<int>{0});
  RoundTrip(s, *notice, "again", 1);
  Delete(s);
}

// A second add made while the first waits for its lookup: the first gives way (its done gets -1)
// also when the lookup has answered and the first add's resumption is still queued behind the
// second one; the socket opens once, for the second add.
TEST_F(UdpTest, ASecondAddMadeWhileTheFirstWaitsForItsLookupTakesItsPlace) {
  static int run = 0;
  ++run;
  ASSERT_LT(run, 100);
  auto blocker = std::make_shared<ResolverBlocker>();
  blocker->self_ = blocker;
  struct ReleaseAtEnd {
    ResolverBlocker* b;
    ~ReleaseAtEnd() { b->Release(); }
  } releaseAtEnd{blocker.get()};
  ASSERT_TRUE(blocker->Block(3, 100 + run));

  auto notice = std::make_shared<UdpNotice>();
  // 127.00.1, 127.00.01, ...: 127.0.0.1, no address literal, a name of this case's own per run.
  const std::string host = "127.00." + std::string(run - 1, '0') + "1";
  auto s = IUdpHandleInterface::Create(notice, host.c_str(), echo_.Port(), nullptr);
  Latch<int> first, second;
  ASSERT_EQ(frame_->AddUdpReq(s, true, [&](auto, void*, int r) { first.Set(r); }, nullptr), 0);

  // Hold the loop (the first add has run by then: records run in order) while the second add is
  // queued and the lookup answers behind it.
  Latch<int> in_callback, release;
  auto timer = ITimerHandleInterface::Create(
      [&](std::shared_ptr<ITimerHandleInterface>, void*) {
        in_callback.Set(1);
        int unused;
        release.Wait(unused);
      },
      nullptr, 1, 0, nullptr);
  struct ReleaseLoop {
    Latch<int>* l;
    ~ReleaseLoop() {
      if (!l->IsSet()) l->Set(1);
    }
  } releaseLoop{&release};
  ASSERT_EQ(frame_->AddTimerReq(timer, true, nullptr, nullptr), 0);
  int unused;
  ASSERT_TRUE(in_callback.Wait(unused));
  ASSERT_EQ(frame_->AddUdpReq(s, true, [&](auto, void*, int r) { second.Set(r); }, nullptr), 0);
  blocker->Release();
  auto resolver = async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::shared_ptr<addrinfo> result;
    resolver->Resolve(host.c_str(), nullptr, nullptr, nullptr, result, nullptr);
    return result != nullptr;
  }));
  std::this_thread::sleep_for(200ms);  // the answer's notice queues the first add's resumption
  release.Set(1);

  int r = 5;
  ASSERT_TRUE(second.Wait(r));
  EXPECT_EQ(r, 0);
  ASSERT_TRUE(first.Wait(r, 2s)) << "the first add's done was never called";
  EXPECT_EQ(r, -1);
  ASSERT_TRUE(WaitFor([&] { return !notice->States().empty(); }));
  EXPECT_EQ(notice->States(), std::vector<int>{0});
  RoundTrip(s, *notice, "once", 1);
  Delete(s);
  ASSERT_EQ(frame_->DelTimerReq(timer, true, nullptr, nullptr), 0);
}

TEST_F(UdpTest, EmptyDatagramsDoNotReachTheNotice) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "127.0.0.1", echo_.Port(), nullptr);
  ASSERT_EQ(Add(s), 0);
  echo_.SetSilent(true);
  EXPECT_EQ(s->Send(Bytes("hello")), 0);
  ASSERT_TRUE(WaitFor([&] { return echo_.ReceivedCount() == 1; }));
  ASSERT_TRUE(echo_.SendToLastPeer(""));
  ASSERT_TRUE(echo_.SendToLastPeer("after"));
  ASSERT_TRUE(WaitFor([&] { return !notice->Received().empty(); }));
  EXPECT_EQ(notice->Received(), std::vector<std::string>{"after"});
  Delete(s);
}

TEST_F(UdpTest, SendFromTheLoopThreadReportsTheSendResult) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "127.0.0.1", echo_.Port(), nullptr);
  ASSERT_EQ(Add(s), 0);
  std::atomic<int> ok_rc{-5}, empty_payload_rc{-5};
  auto timer = ITimerHandleInterface::Create(
      [&](std::shared_ptr<ITimerHandleInterface> t, void*) {
        ok_rc = s->Send(Bytes("from-loop"));
        empty_payload_rc = s->Send(nullptr);
        frame_->DelTimerReq(t, false, nullptr, nullptr);
      },
      nullptr, 1, 0, nullptr);
  ASSERT_EQ(frame_->AddTimerReq(timer, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return !notice->Received().empty(); }));
  EXPECT_EQ(ok_rc.load(), 0);
  EXPECT_EQ(empty_payload_rc.load(), -1);
  Delete(s);
}

TEST_F(UdpTest, SocketCanBeOpenedAgainAfterItsClose) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "127.0.0.1", echo_.Port(), nullptr);
  ASSERT_EQ(Add(s), 0);
  Delete(s);
  ASSERT_TRUE(WaitFor([&] { return notice->States().size() == 2; }));
  // the notice is dropped at the close; the socket opens again and still carries datagrams
  ASSERT_EQ(Add(s), 0);
  EXPECT_EQ(s->Send(Bytes("again")), 0);
  ASSERT_TRUE(WaitFor([&] { return echo_.ReceivedCount() == 1; }));
  Delete(s);
}

TEST_F(UdpTest, OpenSocketsAreClosedByTheStop) {
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "127.0.0.1", echo_.Port(), nullptr);
  ASSERT_EQ(Add(s), 0);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(frame_->Stop(false), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(notice->States(), (std::vector<int>{0, -2}));
  EXPECT_EQ(frame_->AddUdpReq(s, true, nullptr, nullptr), -1);
  frame_.reset();
}

TEST(UdpIpv6, Ipv6TargetsGetASocketOfTheirFamily) {
  sim::UdpEcho echo("::1");
  if (!echo.Start()) GTEST_SKIP() << "no IPv6 loopback here";
  auto frame = http_client::IHttpClient::Create();
  ASSERT_EQ(frame->Init(nullptr, false, false, 0), 0);
  ASSERT_EQ(frame->Start(true), 0);
  auto notice = std::make_shared<UdpNotice>();
  auto s = IUdpHandleInterface::Create(notice, "::1", echo.Port(), nullptr);
  ASSERT_EQ(frame->AddUdpReq(s, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return !notice->States().empty(); }));
  EXPECT_EQ(notice->States(), std::vector<int>{0});
  EXPECT_EQ(s->Send(Bytes("six")), 0);
  ASSERT_TRUE(WaitFor([&] { return !notice->Received().empty(); }));
  EXPECT_EQ(notice->Received()[0], "six");
  EXPECT_EQ(notice->last_sender, "::1");
  ASSERT_EQ(frame->DelUdpReq(s, true, nullptr, nullptr), 0);
  ASSERT_TRUE(WaitFor([&] { return notice->States().size() == 2; }));
  frame->Stop(false);
}

}  // namespace
