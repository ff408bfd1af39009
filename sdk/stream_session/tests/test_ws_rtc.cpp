// WebRTC mode against the sim's stream node, with a scripted peer connection of the test's own
// standing in for the peer-connection library: negotiation, the data channel, media from the
// peer, every fall-back trigger, the first-key-frame rules and the quality samples.

#include "peer_backend.h"
#include "qos_sink.h"
#include "session_test_util.h"
#include "ws_control.h"
#include "ws_manager.h"

#include <stream_session/signal_header.h>

#include "signal_generated.h"

#include <gtest/gtest.h>

#include <sim/stream_node.h>

#include <base/base_log_interface.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace stream_session;
using namespace session_test;

namespace {

struct FakeScript {
  int32_t initResult = 0;
  int32_t setRemoteReturn = 0;
  int32_t setRemoteNotice = 0;
  int32_t createAnswerReturn = 0;
  std::string answerSdp = "v=0\r\ns=fake-answer\r\n";
  std::string candidate = "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host";
  int32_t iceState = 2;
  bool openDataChannel = true;
  int32_t addCandidateResult = 0;
  int statsDelayMs = 0;  // the statistics answer takes this long on the peer's thread
};

// A peer connection that answers on a thread of its own, as the real one does.
class FakePeer : public peer_link::IPeerConnectInterface {
public:
  explicit FakePeer(FakeScript script) : script_(std::move(script)), worker_([this] { Run(); }) {}
  ~FakePeer() override {
    Stop();
    if (worker_.joinable()) {
      if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
      else worker_.join();
    }
  }

  void Init(std::shared_ptr<peer_link::IPeerConnectNotic> notic, const char* sessionId, const char* host,
            int32_t port) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notic_ = notic;
      given_ = notic;
      initArgs_ = std::string(sessionId) + "|" + host + "|" + std::to_string(port);
    }
    Post([this](peer_link::IPeerConnectNotic& n) { n.OnInitResult(script_.initResult); });
  }
  void UnInit() override {
    std::lock_guard<std::mutex> lock(mutex_);
    notic_.reset();
    uninit_ = true;
  }
  int32_t CreateOffer() override { return -1; }
  int32_t CreateAnswer() override {
    if (script_.createAnswerReturn != 0) return script_.createAnswerReturn;
    Post([this](peer_link::IPeerConnectNotic& n) { n.OnCreateAnswerNotic(script_.answerSdp.c_str()); });
    if (script_.answerSdp.empty()) return 0;
    Post([this](peer_link::IPeerConnectNotic& n) {
      n.OnIceCandidateNotic("0", 0, script_.candidate.c_str(), script_.candidate.empty());
    });
    Post([this](peer_link::IPeerConnectNotic& n) { n.OnIceConnectionChangeNotic(script_.iceState); });
    if (script_.iceState == 2 && script_.openDataChannel) {
      Post([](peer_link::IPeerConnectNotic& n) { n.OnDataChannelStateNotic(1); });
    }
    return 0;
  }
  int32_t SetRemoteDescription(const char* sdp) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      remoteSdp_ = sdp;
    }
    if (script_.setRemoteReturn != 0) return script_.setRemoteReturn;
    Post([this](peer_link::IPeerConnectNotic& n) { n.OnSetRemoteDescriptionNotic(script_.setRemoteNotice); });
    return 0;
  }
  int32_t SetIceCandidate(const char* mid, int32_t index, const char* candidate) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      remoteCandidates_.push_back(candidate);
    }
    Post([this](peer_link::IPeerConnectNotic& n) { n.OnSetIceCandidateNotic(script_.addCandidateResult); });
    return 0;
  }
  void SetInitialVideoSize(int32_t w, int32_t h) override {
    std::lock_guard<std::mutex> lock(mutex_);
    initialSize_ = w * 10000 + h;
  }
  bool SendData(const void* data, int32_t size) override {
    std::lock_guard<std::mutex> lock(mutex_);
    channel_.emplace_back(static_cast<const char*>(data), static_cast<size_t>(size));
    return true;
  }
  void GetStats() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      statsAsked_++;
    }
    Post([this](peer_link::IPeerConnectNotic& n) {
      if (script_.statsDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(script_.statsDelayMs));
      peer_link::VideoStats s;
      std::lock_guard<std::mutex> lock(mutex_);
      statsCalls_++;
      s.packetsReceived = 1000 * statsCalls_;
      s.packetsLost = 10 * statsCalls_;
      s.framesDecoded = 30 * statsCalls_;
      s.framesDropped = statsCalls_;
      s.framesPerSecond = 29.7;
      s.bitratekbps = 1999.6;
      s.roundTripTimeMs = 3;
      n.OnVideoStats(s);
    });
  }

  // Media as the receive threads would deliver it.
  void EmitVideo(bool key, size_t size) {
    Post([key, size](peer_link::IPeerConnectNotic& n) {
      std::vector<uint8_t> frame(size, 0x41);
      n.OnEncodedVideoFrameNotic(frame.data(), frame.size(), key, 720, 1280);
    });
  }
  void EmitAudio(size_t size) {
    Post([size](peer_link::IPeerConnectNotic& n) {
      std::vector<uint8_t> frame(size, 1);
      n.OnAudioFrameNotic(frame.data(), frame.size());
    });
  }

  std::vector<std::string> Channel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channel_;
  }
  std::string RemoteSdp() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remoteSdp_;
  }
  std::vector<std::string> RemoteCandidates() {
    std::lock_guard<std::mutex> lock(mutex_);
    return remoteCandidates_;
  }
  // The notice Init was given, kept after UnInit: a notice of this peer connection that was under
  // way when it was released can still be delivered through it.
  std::shared_ptr<peer_link::IPeerConnectNotic> GivenNotic() {
    std::lock_guard<std::mutex> lock(mutex_);
    return given_;
  }
  std::string InitArgs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initArgs_;
  }
  int InitialSize() {
    std::lock_guard<std::mutex> lock(mutex_);
    return initialSize_;
  }
  uint32_t StatsAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statsAsked_;
  }
  // Once this reads n, the n-th answer has been handed to the session (it is handed over under
  // the same lock).
  uint32_t StatsAnswered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statsCalls_;
  }

private:
  using Task = std::function<void(peer_link::IPeerConnectNotic&)>;

  void Post(Task task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    cv_.notify_all();
  }
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cv_.notify_all();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return stop_ || !tasks_.empty(); });
      if (stop_) return;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      auto notic = notic_;
      lock.unlock();
      if (notic) task(*notic);
      lock.lock();
    }
  }

  FakeScript script_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> tasks_;
  bool stop_ = false;
  bool uninit_ = false;
  std::shared_ptr<peer_link::IPeerConnectNotic> notic_;
  std::shared_ptr<peer_link::IPeerConnectNotic> given_;
  std::string initArgs_;
  std::string remoteSdp_;
  std::vector<std::string> remoteCandidates_;
  std::vector<std::string> channel_;
  int initialSize_ = 0;
  uint32_t statsAsked_ = 0;
  uint32_t statsCalls_ = 0;  // answers given; each is handed over under mutex_
  std::thread worker_;
};

class RtcSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    SetPlayQosSinkForTest([this](const std::string&, const passport::PlayQosReportData& d) {
      std::lock_guard<std::mutex> lock(mutex);
      qos.push_back(d);
    });
  }
  void TearDown() override {
    if (manager) manager->Stop();
    SetSteadyForTest(0);
    session.reset();
    manager.reset();
    node.reset();
    SetPlayQosSinkForTest(nullptr);
    SetPeerBackendForTest(PeerBackend{});
  }

  void StartAll(FakeScript script, sim::StreamNodeBehavior behavior = {}, bool peerAvailable = true) {
    PeerBackend backend;
    backend.support = [] { return true; };
    backend.loadDll = [] {};
    backend.create = [this, script, peerAvailable]() -> std::shared_ptr<peer_link::IPeerConnectInterface> {
      if (!peerAvailable) return nullptr;
      auto peer = std::make_shared<FakePeer>(script);
      std::lock_guard<std::mutex> lock(mutex);
      peers.push_back(peer);
      return peer;
    };
    SetPeerBackendForTest(backend);
    node->SetBehavior(behavior);
    ASSERT_TRUE(node->Start()) << node->LastError();
    manager = IWSManagerInterface::Create();
    ASSERT_EQ(manager->Start(10, 5000), 0);
    params.session.protocolPreference = 0;
    session = manager->AddStreamSession("user", node->Url().c_str(), &params.session, &params.video, &params.audio,
                                        &params.system, &params.stream, notic, nullptr);
    ASSERT_TRUE(session);
  }

  // Waits for the negotiated data channel, then asks for a quality report every second.
  void StartQualityReports() {
    ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(1, 2) && node->Count(USE_DATA_CHANNEL) == 1; }));
    WSPlayQosParam param;
    param.open = true;
    param.cycle = 1;
    param.reportUrl = "http://127.0.0.1:1/qos";
    session->SetPlayQosParam(param);
  }

  std::shared_ptr<FakePeer> Peer(size_t i = 0) {
    std::lock_guard<std::mutex> lock(mutex);
    return i < peers.size() ? peers[i] : nullptr;
  }
  size_t PeerCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return peers.size();
  }
  std::vector<passport::PlayQosReportData> Qos() {
    std::lock_guard<std::mutex> lock(mutex);
    return qos;
  }

  std::unique_ptr<sim::StreamNode> node = std::make_unique<sim::StreamNode>();
  SessionParams params;
  std::shared_ptr<RecordingNotic> notic = std::make_shared<RecordingNotic>();
  std::shared_ptr<IWSManagerInterface> manager;
  std::shared_ptr<IStreamSession> session;
  std::mutex mutex;
  std::vector<std::shared_ptr<FakePeer>> peers;  // guarded by mutex
  std::vector<passport::PlayQosReportData> qos;  // guarded by mutex
};

int32_t StreamModeOf(const sim::StreamRecord& auth) {
  return flatbuffers::GetRoot<wire::AuthReq>(auth.body.data())->streamMode();
}

TEST_F(RtcSessionTest, NegotiatesThenMediaComesOverThePeerAndPointerInputOverTheChannel) {
  StartAll(FakeScript{});
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(1, 2); })) << "ICE never connected";
  auto peer = Peer();
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->InitArgs(), "inst-1|127.0.0.1|9");
  EXPECT_EQ(StreamModeOf(node->Received(AUTH).at(0)), 1);
  EXPECT_EQ(node->Count(OFFER), 1u);
  EXPECT_EQ(peer->RemoteSdp(), node->Behavior().cannedOffer);
  EXPECT_EQ(peer->InitialSize(), 720 * 10000 + 1280);
  ASSERT_TRUE(WaitFor([&] { return node->Count(ANSWER) == 1 && node->Count(CANDIDATE) == 1; }));
  const auto answers = node->Received(ANSWER);
  const auto candidates = node->Received(CANDIDATE);
  auto* answer = flatbuffers::GetRoot<wire::AnswerReq>(answers[0].body.data());
  EXPECT_EQ(answer->answer()->str(), "v=0\r\ns=fake-answer\r\n");
  auto* cand = flatbuffers::GetRoot<wire::CandidateReq>(candidates[0].body.data());
  EXPECT_EQ(cand->candidate()->str(), FakeScript{}.candidate);
  EXPECT_EQ(cand->mid()->str(), "0");

  // The cloud's candidate goes to the peer and is acknowledged with "success".
  node->SendCandidate("0", 0, "candidate:9 1 udp 1 127.0.0.1 40000 typ host");
  ASSERT_TRUE(WaitFor([&] { return node->Count(CANDIDATE_R) == 1; }));
  const auto candidateRes = node->Received(CANDIDATE_R);
  auto* cres = flatbuffers::GetRoot<wire::CandidateRes>(candidateRes[0].body.data());
  EXPECT_EQ(cres->code(), 0);
  EXPECT_EQ(cres->msg()->str(), "success");
  EXPECT_EQ(peer->RemoteCandidates().size(), 1u);

  // Data channel open and acknowledged: pointer input takes it, keys and text stay on the socket.
  ASSERT_TRUE(WaitFor([&] { return node->Count(USE_DATA_CHANNEL) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // USE_DATA_CHANNEL_R on its way back
  const size_t wsMoves = node->Count(IN_MOUSE_MOVE);
  EXPECT_EQ(session->SendInMouseMoveReq(3, 4), 0);
  EXPECT_EQ(session->SendInMouseReq(1, true), 0);
  EXPECT_EQ(session->SendInKeyReq(true, 4), 0);
  EXPECT_EQ(session->SendInputStringReq("abc"), 0);
  ASSERT_TRUE(WaitFor([&] { return node->Count(IN_KEY) == 1 && node->Count(IN_STRING) == 1; }));
  const auto channel = peer->Channel();
  ASSERT_EQ(channel.size(), 2u);
  EXPECT_EQ(ReadSignalHeader(channel[0].data()).type, IN_MOUSE_MOVE) << "no head room on the channel";
  EXPECT_EQ(ReadSignalHeader(channel[1].data()).type, IN_MOUSE);
  EXPECT_EQ(node->Count(IN_MOUSE_MOVE), wsMoves);
  EXPECT_EQ(node->Count(IN_MOUSE), 0u);

  // Media from the peer reaches the notice; none comes over the socket.
  peer->EmitVideo(true, 5000);
  peer->EmitVideo(false, 1200);
  peer->EmitAudio(90);
  ASSERT_TRUE(WaitFor([&] { return notic->Video().size() == 2 && notic->Audio().size() == 1; }));
  const auto video = notic->Video();
  EXPECT_EQ(video[0].size, 5000);
  EXPECT_TRUE(video[0].key);
  EXPECT_EQ(video[0].pts, 0);
  EXPECT_EQ(video[1].size, 1200);
  EXPECT_FALSE(video[1].key);
  EXPECT_EQ(notic->Audio()[0], 90);
  EXPECT_TRUE(node->SentFrames().empty());
}

// The cloud's offer is logged at debug level without its ICE password.
TEST_F(RtcSessionTest, OfferIsLoggedWithTheIcePasswordCut) {
  std::string dir = ::testing::TempDir() + "ss_offer_log_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
  std::string before;
  log->GetLogPath(before);
  // The process's log goes back where it was and the case's folder goes, also when a check fails.
  struct Restore {
    base::IBaseLogInterface* log;
    std::string before, dir;
    ~Restore() {
      log->Close();
      log->SetLogPath(before.c_str());
      log->SetLogName("");
      log->SetLevel(20);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } restore{log.get(), before, dir};
  log->SetLogPath(dir.c_str());
  log->SetLogName("offer");
  log->Close();  // the next line opens a file in the case's folder
  log->SetLevel(0);
  sim::StreamNodeBehavior behavior;
  behavior.cannedOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=sim\r\nt=0 0\r\na=ice-ufrag:Uf1x\r\n"
                         "a=ice-pwd:Pw9sEcretOfTheCloudPhone0123\r\n";
  StartAll(FakeScript{}, behavior);
  ASSERT_TRUE(WaitFor([&] { return Peer() && !Peer()->RemoteSdp().empty(); }));
  EXPECT_EQ(Peer()->RemoteSdp(), behavior.cannedOffer) << "the peer gets the offer whole";
  log->Flush();
  std::string path;
  log->GetLogFilePath(path);
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("a=ice-ufrag:Uf1x"), std::string::npos) << "the offer is logged";
  EXPECT_NE(text.find("a=ice-pwd:Pw***"), std::string::npos);
  EXPECT_EQ(text.find("sEcretOfTheCloudPhone"), std::string::npos);
}

TEST_F(RtcSessionTest, EveryFallBackTriggerSwitchesToWebSocketMedia) {
  struct Case {
    const char* name;
    std::function<void(FakeScript&, sim::StreamNodeBehavior&)> set;
    bool peerAvailable = true;
  };
  const std::vector<Case> cases = {
      {"init failed", [](FakeScript& s, sim::StreamNodeBehavior&) { s.initResult = -1; }},
      {"offer refused", [](FakeScript&, sim::StreamNodeBehavior& b) { b.offerCode = 60300001; }},
      {"remote description failed", [](FakeScript& s, sim::StreamNodeBehavior&) { s.setRemoteNotice = -1; }},
      {"answer not made", [](FakeScript& s, sim::StreamNodeBehavior&) { s.answerSdp.clear(); }},
      {"answer refused", [](FakeScript&, sim::StreamNodeBehavior& b) { b.answerCode = 60300003; }},
      {"empty local candidate", [](FakeScript& s, sim::StreamNodeBehavior&) { s.candidate.clear(); }},
      {"candidate refused", [](FakeScript&, sim::StreamNodeBehavior& b) { b.candidateResCode = 60300004; }},
      {"ice failed", [](FakeScript& s, sim::StreamNodeBehavior&) { s.iceState = 4; }},
      {"no peer connection", [](FakeScript&, sim::StreamNodeBehavior&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScript script;
    sim::StreamNodeBehavior behavior;
    c.set(script, behavior);
    StartAll(script, behavior, c.peerAvailable);
    ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); }, std::chrono::seconds(8)));
    ASSERT_TRUE(WaitFor([&] { return notic->Video().size() >= 3; }));
    EXPECT_FALSE(notic->HasConnectState(1, 2) && c.peerAvailable && std::string(c.name) != "candidate refused" &&
                 std::string(c.name) != "answer refused");
    const auto auths = node->Received(AUTH);
    ASSERT_GE(auths.size(), 1u);
    EXPECT_EQ(StreamModeOf(auths.back()), 2) << "the new connection plays in WebSocket mode";
    EXPECT_TRUE(notic->HasConnectState(1, 0)) << "the WebRTC connection was closed";
    const size_t peersMade = PeerCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(PeerCount(), peersMade) << "no peer connection in WebSocket mode";
    TearDown();
    node = std::make_unique<sim::StreamNode>();
    notic = std::make_shared<RecordingNotic>();
    {
      std::lock_guard<std::mutex> lock(mutex);
      peers.clear();
    }
    SetUp();
  }
}

// Notices of the peer connection of an earlier WebSocket connection, delivered late (they were
// under way when it was released), act on nothing: the new connection's data channel stays in
// use, no frame of the old one reaches the host, and its ICE failure does not switch the session
// to WebSocket media.
TEST_F(RtcSessionTest, LateNoticesOfAnEarlierPeerConnectionActOnNothing) {
  StartAll(FakeScript{});
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(1, 2) && node->Count(USE_DATA_CHANNEL) == 1; }));
  const auto stale = Peer(0)->GivenNotic();
  ASSERT_TRUE(stale);
  node->CloseAll();
  ASSERT_TRUE(WaitFor([&] { return PeerCount() == 2 && notic->ConnectStateCount(1, 2) == 2; },
                      std::chrono::seconds(10)))
      << "the session reconnects with a new peer connection";
  auto current = Peer(1);
  // Until the cloud has acknowledged the channel, moves go over the socket.
  ASSERT_TRUE(WaitFor([&] {
    session->SendInMouseMoveReq(1, 1);
    return !current->Channel().empty();
  }));
  auto control = std::dynamic_pointer_cast<CWSControl>(session);
  ASSERT_TRUE(control);

  stale->OnDataChannelStateNotic(3);
  const size_t onChannel = current->Channel().size();
  EXPECT_EQ(session->SendInMouseMoveReq(2, 2), 0);
  EXPECT_EQ(current->Channel().size(), onChannel + 1) << "the old channel's close moved input off the new one";

  const size_t frames = notic->Video().size();
  std::vector<uint8_t> frame(100, 0x41);
  stale->OnEncodedVideoFrameNotic(frame.data(), frame.size(), true, 720, 1280);
  EXPECT_EQ(notic->Video().size(), frames) << "a frame of the old peer connection reached the host";

  stale->OnIceConnectionChangeNotic(4);
  stale->OnIceCandidateNotic("0", 0, "", true);
  EXPECT_EQ(control->Mode(), 1) << "the old peer connection's failure switched the session to WebSocket media";
  EXPECT_FALSE(WaitFor([&] { return node->Connections() > 2; }, std::chrono::milliseconds(1500)));
}

// Two WebRTC failures of one connection, both before its close (here delivered on the socket's
// thread, where the close is handled next): the close still sees the fall-back and reconnects at
// once in WebSocket mode, even with automatic reconnection off.
TEST_F(RtcSessionTest, TwoFailuresOfOneConnectionStillReconnectAtOnceOverTheWebSocket) {
  // Shared with the hook: the socket's thread may still call it after this body has returned.
  auto delays = std::make_shared<std::atomic<int>>(0);
  notic->onDelay = [this, delays] {
    if ((*delays)++ != 0) return;
    auto peer = Peer(0);
    auto n = peer ? peer->GivenNotic() : nullptr;
    if (!n) return;
    n->OnIceCandidateNotic("0", 0, "", true);
    n->OnIceConnectionChangeNotic(4);
  };
  params.system.autoReconnect = 0;
  StartAll(FakeScript{});
  ASSERT_TRUE(WaitFor([&] { return delays->load() > 0; })) << "no DELAY from the node";
  ASSERT_TRUE(WaitFor([&] { return node->Count(AUTH) == 2; }, std::chrono::seconds(5)))
      << "the fall-back did not reconnect";
  EXPECT_EQ(StreamModeOf(node->Received(AUTH).at(1)), 2);
  EXPECT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); })) << "media over the WebSocket";
}

// The delay watchdog measures each connection from the start of its own probe. Here ICE never
// reports connected (as when it takes longer than the probe's first tick) and nothing was heard
// for twenty seconds when the connection comes back: its first ticks probe, they do not close it.
TEST_F(RtcSessionTest, AConnectionAfterALongSilenceIsNotClosedByItsFirstProbeTicks) {
  FakeScript script;
  script.iceState = 1;  // checking
  sim::StreamNodeBehavior behavior;
  behavior.silent = true;
  StartAll(script, behavior);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("PlayRes") == 1; }));
  const int64_t t0 = SteadyMs();
  SetSteadyForTest(t0);
  node->CloseAll();
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(1, 0); }));
  SetSteadyForTest(t0 + 20000);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("PlayRes") == 2; }, std::chrono::seconds(10)))
      << "no reconnect";
  const size_t probes = node->Count(DELAY);
  EXPECT_TRUE(WaitFor([&] { return node->Count(DELAY) >= probes + 2; }, std::chrono::seconds(5)))
      << "the new connection did not probe";
  EXPECT_EQ(notic->ConnectStateCount(1, 0), 1u) << "the new connection was closed";
  EXPECT_EQ(node->Connections(), 2u);
}

// An offer the peer connection refuses at once, or an answer it refuses to start, only closes
// the connection: the reconnect negotiates WebRTC again (a new peer connection each time) and the
// session never switches to WebSocket media for it.
TEST_F(RtcSessionTest, RefusedOfferOrAnswerDisconnectsAndStaysInWebRtcMode) {
  struct Case {
    const char* name;
    std::function<void(FakeScript&)> set;
  };
  const std::vector<Case> cases = {
      {"offer refused by the peer connection", [](FakeScript& s) { s.setRemoteReturn = -1; }},
      {"answer refused by the peer connection", [](FakeScript& s) { s.createAnswerReturn = -1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScript script;
    c.set(script);
    ASSERT_NO_FATAL_FAILURE(StartAll(script));
    ASSERT_TRUE(WaitFor([&] { return node->Count(AUTH) >= 3 && PeerCount() >= 3; }, std::chrono::seconds(15)));
    for (const auto& auth : node->Received(AUTH)) {
      EXPECT_EQ(StreamModeOf(auth), 1) << "every connection negotiates WebRTC";
    }
    EXPECT_EQ(node->Count(ANSWER), 0u);
    EXPECT_FALSE(notic->HasConnectState(2, 2)) << "fell back to WebSocket media";
    EXPECT_TRUE(notic->HasConnectState(1, 0));
    TearDown();
    node = std::make_unique<sim::StreamNode>();
    notic = std::make_shared<RecordingNotic>();
    {
      std::lock_guard<std::mutex> lock(mutex);
      peers.clear();
    }
    SetUp();
  }
}

TEST_F(RtcSessionTest, FirstKeyFrameRules) {
  struct Case {
    const char* name;
    std::vector<bool> frames;  // key flags emitted after ICE connected
    size_t requests;
    const char* why;
  };
  const Case cases[] = {
      {"key frame first", {true, false}, 0, "no request when the first frame is a key frame"},
      {"non-key frame first", {false, false, true}, 1, "one request, none when the deadline later passes"},
      {"no frame", {}, 1, "the delay tick asks once the deadline passed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeScript script;
    script.openDataChannel = false;
    StartAll(script);
    ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(1, 2); }));
    for (bool key : c.frames) Peer()->EmitVideo(key, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));  // deadline plus two delay ticks
    EXPECT_EQ(node->Count(I_FRAME), c.requests) << c.why;
    TearDown();
    node = std::make_unique<sim::StreamNode>();
    notic = std::make_shared<RecordingNotic>();
    {
      std::lock_guard<std::mutex> lock(mutex);
      peers.clear();
    }
    SetUp();
  }
}

TEST_F(RtcSessionTest, QualitySamplesComeFromThePeerStatistics) {
  StartAll(FakeScript{});
  ASSERT_NO_FATAL_FAILURE(StartQualityReports());
  notic->SetDecoded(100);
  ASSERT_TRUE(WaitFor([&] { return Qos().size() >= 2; }, std::chrono::seconds(5)));
  const auto samples = Qos();
  const auto& d = samples[1];
  EXPECT_EQ(d.fps, 30);
  EXPECT_EQ(d.bitrate, 2000);
  EXPECT_NEAR(d.packetLossPercent, 10.0 * 100 / 1010, 0.01);
  EXPECT_EQ(d.droppedFrames, 1);
  EXPECT_NEAR(d.droppedFramePercent, 100.0 / 31, 0.01);
  EXPECT_EQ(d.rtt, 3);
  EXPECT_EQ(d.instanceNo, "inst-1");
}

// Preview tiles pause their picture when they scroll out of view: a statistics answer that comes
// while the picture is paused is dropped, and the reports go on once the picture is back.
TEST_F(RtcSessionTest, AStatisticsAnswerThatComesWhileThePictureIsPausedLeavesTheReportsGoing) {
  FakeScript script;
  script.statsDelayMs = 1500;
  StartAll(script);
  ASSERT_NO_FATAL_FAILURE(StartQualityReports());
  auto peer = Peer();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(WaitFor([&] { return peer->StatsAsked() >= 1; }, std::chrono::seconds(5)));
  ASSERT_EQ(session->SendPlayControlReq(false, true), 0);
  ASSERT_TRUE(WaitFor([&] { return peer->StatsAnswered() >= 1; }, std::chrono::seconds(5)));
  const auto samplesWhilePaused = Qos().size();
  ASSERT_EQ(session->SendPlayControlReq(true, true), 0);
  EXPECT_TRUE(WaitFor([&] { return peer->StatsAsked() >= 2; }, std::chrono::seconds(5)))
      << "no statistics asked for after the picture came back";
  EXPECT_TRUE(WaitFor([&] { return Qos().size() > samplesWhilePaused; }, std::chrono::seconds(8)));
}

// The cloud changes the video parameters (AV_CONF_R, on the WebSocket thread) while a quality
// report is being made from the peer's statistics on the peer's thread: the report reads them
// safely (ThreadSanitizer runs this) and takes the new size.
TEST_F(RtcSessionTest, VideoParametersChangedDuringAQualityReportAreReadSafely) {
  // Nothing else may order the two threads for ThreadSanitizer: no log lines (the logger's lock)
  // and a notice that counts AV_CONF_R without the recorder's lock.
  base::IBaseLogInterface::GetLogInstance(nullptr)->SetLevel(60);
  struct CountingNotic : RecordingNotic {
    std::atomic<size_t> avConf{0};
    void OnAvConfRes(int, const char*, int, int, int, int, void*) override { avConf.fetch_add(1, std::memory_order_relaxed); }
  };
  auto counting = std::make_shared<CountingNotic>();
  notic = counting;
  FakeScript script;
  script.statsDelayMs = 300;
  StartAll(script);
  ASSERT_NO_FATAL_FAILURE(StartQualityReports());
  auto avConf = [](int width, int height) {
    flatbuffers::FlatBufferBuilder f(128);
    auto msg = f.CreateString("");
    f.Finish(wire::CreateAvConfRes(f, 0, msg, 30, 2048, width, height, 0, 0));
    return std::string(reinterpret_cast<const char*>(f.GetBufferPointer()), f.GetSize());
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  size_t sent = 0;
  for (; std::chrono::steady_clock::now() < until; ++sent) {
    node->SendRaw(AV_CONF_R, sent % 2 ? avConf(720, 1280) : avConf(1080, 1920));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  node->SendRaw(AV_CONF_R, avConf(1080, 1920));
  ++sent;
  ASSERT_TRUE(WaitFor([&] { return counting->avConf.load(std::memory_order_relaxed) == sent; }));
  const size_t before = Qos().size();
  ASSERT_GE(before, 1u);
  ASSERT_TRUE(WaitFor([&] { return Qos().size() >= before + 2; }, std::chrono::seconds(5)));
  const auto last = Qos().back();
  EXPECT_EQ(last.width, 1080);
  EXPECT_EQ(last.height, 1920);
}

}  // namespace
