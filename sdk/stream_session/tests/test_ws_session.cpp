// A stream session in WebSocket mode, end to end against the sim's stream node on loopback:
// start-up, media, cloud events, malformed input, refusals, reconnects, the watchdog, the send
// gates and the play-quality samples.

#include "peer_backend.h"
#include "qos_sink.h"
#include "session_test_util.h"
#include "ws_control.h"
#include "ws_manager.h"

#include <stream_session/signal_header.h>

#include "signal_generated.h"

#include <gtest/gtest.h>

#include <sim/stream_node.h>
#include <sim/test_ca.h>

#include <limits>
#include <map>

using namespace stream_session;
using namespace session_test;

namespace {

class WsSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    node = std::make_unique<sim::StreamNode>();
    PeerBackend backend;
    backend.create = [] { return std::shared_ptr<peer_link::IPeerConnectInterface>(); };
    backend.support = [] { return false; };
    backend.loadDll = [] {};
    SetPeerBackendForTest(backend);
    SetPlayQosSinkForTest([this](const std::string& url, const passport::PlayQosReportData& d) {
      std::lock_guard<std::mutex> lock(qosMutex);
      qos.emplace_back(url, d);
    });
  }

  void TearDown() override {
    SetNowForTest(0);
    SetSteadyForTest(0);
    if (manager) manager->Stop();
    manager.reset();
    session.reset();
    node.reset();
    SetPlayQosSinkForTest(nullptr);
    SetPeerBackendForTest(PeerBackend{});
  }

  void StartAll(sim::StreamNodeBehavior behavior = {}) {
    node->SetBehavior(behavior);
    ASSERT_TRUE(node->Start()) << node->LastError();
    manager = IWSManagerInterface::Create();
    ASSERT_EQ(manager->Start(10, 5000), 0);
    session = manager->AddStreamSession("user-1", node->Url().c_str(), &params.session, &params.video, &params.audio,
                                        &params.system, &params.stream, notic, nullptr);
    ASSERT_TRUE(session);
  }

  void WaitPlaying() {
    ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); })) << "PLAY_R never arrived";
  }

  std::vector<std::pair<std::string, passport::PlayQosReportData>> Qos() {
    std::lock_guard<std::mutex> lock(qosMutex);
    return qos;
  }

  std::unique_ptr<sim::StreamNode> node;
  SessionParams params;
  std::shared_ptr<RecordingNotic> notic = std::make_shared<RecordingNotic>();
  std::shared_ptr<IWSManagerInterface> manager;
  std::shared_ptr<IStreamSession> session;
  std::mutex qosMutex;
  std::vector<std::pair<std::string, passport::PlayQosReportData>> qos;
};

TEST_F(WsSessionTest, AuthPlayThenFramesArriveWithTheirSizesAndKeyFlags) {
  StartAll();
  WaitPlaying();
  ASSERT_TRUE(WaitFor([&] { return notic->Video().size() >= 70 && notic->Audio().size() >= 10; }));

  auto auth = node->Received(AUTH);
  ASSERT_EQ(auth.size(), 1u);
  ASSERT_EQ(node->Count(PLAY), 1u);
  auto authRes = notic->Events("AuthRes");
  ASSERT_EQ(authRes.size(), 1u);
  EXPECT_EQ(authRes[0].text, "sim-hub-1|264,265|extra-1|extra-2");
  auto play = notic->Events("PlayRes");
  ASSERT_EQ(play.size(), 1u);
  EXPECT_EQ(play[0].a, 264);
  EXPECT_EQ(play[0].b, 720 * 10000 + 1280);

  // Every frame the notice saw is the frame the node sent under that sequence number.
  std::map<uint64_t, sim::StreamSentFrame> sent;
  for (const auto& f : node->SentFrames()) sent[f.seq] = f;
  const auto video = notic->Video();
  ASSERT_TRUE(video.front().key) << "the stream starts with a key frame";
  int keys = 0;
  for (size_t i = 0; i < video.size(); ++i) {
    const auto& v = video[i];
    ASSERT_EQ(v.extra, static_cast<int64_t>(i)) << "frames arrive in order, none lost";
    ASSERT_TRUE(sent.count(static_cast<uint64_t>(v.extra)));
    const auto& s = sent[static_cast<uint64_t>(v.extra)];
    EXPECT_EQ(static_cast<size_t>(v.size), s.size);
    EXPECT_EQ(v.key, s.keyFrame);
    EXPECT_EQ(v.pts, s.sentNs);
    EXPECT_EQ(v.width, 720);
    EXPECT_EQ(v.height, 1280);
    keys += v.key ? 1 : 0;
  }
  EXPECT_GE(keys, 2) << "key frames every 60 frames";
  // Audio: the node's Opus frames, whole and in order.
  const auto opus = sim::EncodeStreamAudio(48000, 2, sim::kStreamAudioFrames);
  ASSERT_FALSE(opus.empty());
  const auto audio = notic->Audio();
  for (size_t i = 0; i < audio.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(audio[i]), opus[i % opus.size()].size()) << "audio frame " << i;
  }
  // The node probes once a second and the session answers each probe with DELAY_R.
  ASSERT_TRUE(WaitFor([&] { return node->Count(DELAY_R) >= 1 && node->Count(DELAY) >= 1; }));
  EXPECT_GE(notic->Count("Delay"), 1u);
}

TEST_F(WsSessionTest, H265StreamIsSizedFromItsParameterSets) {
  notic->authAnswer = 265;
  StartAll();
  // The node encodes its H.265 stream when the PLAY asks for it, before it answers: slow on a
  // loaded machine.
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); }, std::chrono::seconds(30)))
      << "PLAY_R never arrived";
  ASSERT_TRUE(WaitFor([&] { return notic->Video().size() >= 5; }, std::chrono::seconds(20)));
  const auto video = notic->Video();
  EXPECT_TRUE(video.front().key);
  EXPECT_EQ(video.front().width, 720);
  EXPECT_EQ(video.front().height, 1280);
  EXPECT_EQ(notic->Events("PlayRes").at(0).a, 265);
}

// The cloud's DELAY send time goes into (now - sendTime) / 2. Found by fuzzing: one changed byte
// of a valid DELAY puts it far in the past, and the difference overflowed. It is clamped now,
// and the probe is still answered.
TEST_F(WsSessionTest, DelaySendTimeFarFromNowIsClamped) {
  const int64_t now = NowMs();
  const struct {
    int64_t sendTime;
    int32_t delay;
  } table[] = {
      {now - 40, 20},
      {std::numeric_limits<int64_t>::min(), std::numeric_limits<int32_t>::max()},
      {now - (INT64_C(1) << 56), std::numeric_limits<int32_t>::max()},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : table) {
    const int32_t d = HalfRoundTrip(now, c.sendTime);
    EXPECT_EQ(d, c.delay) << c.sendTime;
  }
  StartAll();
  WaitPlaying();
  const size_t answered = node->Count(DELAY_R);
  flatbuffers::FlatBufferBuilder f(64);
  auto sid = f.CreateString("s");
  f.Finish(wire::CreateDelayReq(f, std::numeric_limits<int64_t>::min(), sid, 0));
  node->SendRaw(DELAY, std::string(reinterpret_cast<const char*>(f.GetBufferPointer()), f.GetSize()));
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : notic->Events("Delay"))
      if (e.a == std::numeric_limits<int32_t>::max()) return true;
    return false;
  }));
  EXPECT_TRUE(WaitFor([&] { return node->Count(DELAY_R) > answered; }));
}

TEST_F(WsSessionTest, CloudEventsReachTheirNotices) {
  StartAll();
  WaitPlaying();
  struct Case {
    uint32_t type;
    const char* event;
    int a;
    int b;
    const char* text;
  };
  const Case cases[] = {
      {OUT_SCREEN, "OutScreen", 1, 720 * 10000 + 1280, ""},
      {OUT_COPY, "OutCopy", 0, 0, "sim clipboard"},
      {OUT_CLOUD_NOTIFY, "CloudNotify", 7, 0, "sim notify"},
      {APP_EVENT, "AppEvent", 3, 1, ""},
      {SENSOR, "Sensor", 2, 1, ""},
      {SENSOR_MIC, "SensorMic", 1, 48000, ""},
      {SENSOR_CAMERA, "SensorCamera", 1, 1920 * 10000 + 1080, "on"},
      {CURSOR, "Cursor", 1, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    node->SendCloudEvent(c.type);
    ASSERT_TRUE(WaitFor([&] { return notic->Count(c.event) == 1; }));
    const auto e = notic->Events(c.event).at(0);
    EXPECT_EQ(e.a, c.a);
    EXPECT_EQ(e.b, c.b);
    EXPECT_EQ(e.text, c.text);
  }
  node->SendMsgTrans("svc.app", "hello phone");
  ASSERT_TRUE(WaitFor([&] { return notic->Count("MsgTrans") == 1; }));
  EXPECT_EQ(notic->Events("MsgTrans")[0].text, "svc.app|hello phone");
}

TEST_F(WsSessionTest, MalformedShortTextAndMislengthedMessagesAreDropped) {
  StartAll();
  WaitPlaying();
  node->SendMalformed(OUT_SCREEN);
  node->SendMalformed(FATAL);
  node->SendText("hello");
  node->SendShort();
  node->SendBadLength();
  node->SendRaw(4002, "x");  // unknown type
  node->SendCloudEvent(CURSOR);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("Cursor") == 1; }));
  EXPECT_EQ(notic->Count("OutScreen"), 0u);
  EXPECT_EQ(notic->Count("ErrorCode"), 0u);
  EXPECT_EQ(node->Connections(), 1u) << "none of these ends the connection";
  // A malformed negotiation answer does: the session closes and reconnects.
  node->SendMalformed(PLAY_R);
  ASSERT_TRUE(WaitFor([&] { return node->Connections() == 2 && node->Count(AUTH) == 2; }));
  EXPECT_TRUE(notic->HasConnectState(2, 0));
  EXPECT_TRUE(notic->HasConnectState(2, 1));
}

TEST_F(WsSessionTest, RefusedAuthOrPlayIsReportedAndEndsReconnecting) {
  struct Case {
    const char* name;
    bool auth;
    int32_t code;
  };
  for (const Case& c : {Case{"auth", true, 60309012}, Case{"play", false, 60309014}}) {
    SCOPED_TRACE(c.name);
    sim::StreamNodeBehavior b;
    (c.auth ? b.authCode : b.playCode) = c.code;
    StartAll(b);
    ASSERT_TRUE(WaitFor([&] { return notic->Count("ErrorCode") == 1 && notic->HasConnectState(2, 0); }));
    EXPECT_EQ(notic->Events("ErrorCode")[0].a, c.code);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(node->Connections(), 1u) << "no reconnect after a refusal";
    EXPECT_FALSE(notic->HasConnectState(2, 1));
    TearDown();
    notic = std::make_shared<RecordingNotic>();
    SetUp();
  }
}

// A refusal with the expired-session code is no end: the layer above refreshes the session id and
// the session reconnects with it, as after FATAL with that code.
TEST_F(WsSessionTest, AuthOrPlayRefusedForAnExpiredSessionReconnects) {
  for (const bool auth : {true, false}) {
    SCOPED_TRACE(auth ? "auth" : "play");
    sim::StreamNodeBehavior b;
    (auth ? b.authCode : b.playCode) = 60103013;
    StartAll(b);
    ASSERT_TRUE(WaitFor([&] { return notic->Count("ErrorCode") == 1 && notic->HasConnectState(2, 0); }));
    EXPECT_EQ(notic->Events("ErrorCode")[0].a, 60103013);
    node->SetBehavior({});  // the next connection carries the refreshed id
    EXPECT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); }, std::chrono::seconds(10)))
        << "the session did not reconnect";
    EXPECT_GE(node->Connections(), 2u);
    TearDown();
    notic = std::make_shared<RecordingNotic>();
    SetUp();
  }
}

TEST_F(WsSessionTest, FatalReconnectsOnlyForItsReconnectCode) {
  struct Case {
    int32_t code;
    size_t connections;
  };
  for (const Case& c : {Case{60103013, 2}, Case{60309009, 1}}) {
    SCOPED_TRACE(c.code);
    StartAll();
    WaitPlaying();
    node->SendFatal(c.code, "fatal from sim");
    ASSERT_TRUE(WaitFor([&] { return notic->Count("ErrorCode") == 1 && notic->HasConnectState(2, 0); }));
    EXPECT_EQ(notic->Events("ErrorCode")[0].a, c.code);
    EXPECT_EQ(notic->Events("ErrorCode")[0].text, "fatal from sim");
    WaitFor([&] { return node->Connections() == c.connections && node->Count(PLAY) == c.connections; },
            std::chrono::milliseconds(2500));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(node->Connections(), c.connections);
    TearDown();
    notic = std::make_shared<RecordingNotic>();
    SetUp();
  }
}

TEST_F(WsSessionTest, ServerCloseReconnectsAndMediaFlowsAgain) {
  StartAll();
  WaitPlaying();
  node->CloseAll();
  ASSERT_TRUE(WaitFor([&] { return notic->ConnectStateCount(2, 2) == 2; }));
  EXPECT_EQ(node->Connections(), 2u);
  EXPECT_EQ(notic->ConnectStateCount(2, 1), 1u);
  const size_t before = notic->Video().size();
  ASSERT_TRUE(WaitFor([&] { return notic->Video().size() > before + 5; }));
}

// wss://: the session trusts the sim's test CA through the WebSocket client's CA-file setting, with
// the certificate checks left on; a client that does not trust that CA never gets to AUTH.
TEST_F(WsSessionTest, WssPlaysWithTheTrustedTestCaAndRefusesAnUntrustedCertificate) {
  node = std::make_unique<sim::StreamNode>(true);
  ASSERT_TRUE(node->Start()) << node->LastError();
  ASSERT_EQ(node->Url().rfind("wss://127.0.0.1:", 0), 0u) << node->Url();
  auto ca = sim::TestCa::Shared();
  ASSERT_TRUE(ca && !ca->CaFile().empty());

  {
    auto untrusting = IWSManagerInterface::Create();
    ASSERT_EQ(untrusting->Start(10, 5000), 0);
    auto refused = std::make_shared<RecordingNotic>();
    auto s = untrusting->AddStreamSession("user-1", node->Url().c_str(), &params.session, &params.video,
                                          &params.audio, &params.system, &params.stream, refused, nullptr);
    ASSERT_TRUE(s);
    // Long enough for the first attempt and one reconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    untrusting->Stop();
    EXPECT_EQ(node->Count(AUTH), 0u) << "a certificate of an unknown CA was accepted";
    EXPECT_EQ(refused->Count("PlayRes"), 0u);
    EXPECT_TRUE(refused->Video().empty());
  }

  // The settings apply while the client is idle: start once to make it, stop, set, start again.
  auto concrete = std::make_shared<CWSManager>();
  ASSERT_EQ(concrete->Start(10, 5000), 0);
  concrete->Stop();
  websocket_client::TlsSettings tls;
  tls.caFile = ca->CaFile();
  ASSERT_TRUE(concrete->Client());
  ASSERT_EQ(concrete->Client()->SetTlsSettings(tls), 0);
  ASSERT_EQ(concrete->Start(10, 5000), 0);
  manager = concrete;
  session = manager->AddStreamSession("user-1", node->Url().c_str(), &params.session, &params.video, &params.audio,
                                      &params.system, &params.stream, notic, nullptr);
  ASSERT_TRUE(session);
  WaitPlaying();
  ASSERT_TRUE(WaitFor([&] { return notic->Video().size() >= 10 && !notic->Audio().empty(); }));
  EXPECT_TRUE(notic->Video().front().key);
  ASSERT_EQ(session->SendInKeyReq(true, 4), 0);
  EXPECT_TRUE(WaitFor([&] { return node->Count(IN_KEY) == 1; }));
}

TEST_F(WsSessionTest, WatchdogClosesAfterTenSecondsOfSilenceAndTheTimerReconnects) {
  sim::StreamNodeBehavior b;
  b.silent = true;
  StartAll(b);
  WaitPlaying();
  const auto playing = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 0); }, std::chrono::seconds(14)));
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_GE(closed - playing, std::chrono::milliseconds(9900));
  EXPECT_GE(node->Count(DELAY), 9u) << "the probe goes on during the silence";
  ASSERT_TRUE(WaitFor([&] { return node->Connections() == 2 && node->Count(PLAY) == 2; }));
  EXPECT_TRUE(notic->HasConnectState(2, 1));
}

// A service that accepts the connection and then never answers AUTH or PLAY does not hold the
// session "connecting" for ever: within the manager's connect time-out of the open the connection
// is closed like a failed one (state 0 to the host) and the reconnect rule takes over.
TEST_F(WsSessionTest, AConnectionWithoutAPlayAnswerIsClosedAfterTheConnectTimeOut) {
  struct Case {
    const char* name;
    bool answerAuth;
  };
  for (const Case& c : {Case{"no AUTH_R", false}, Case{"no PLAY_R", true}}) {
    SCOPED_TRACE(c.name);
    sim::StreamNodeBehavior b;
    b.answerAuth = c.answerAuth;
    b.answerPlay = false;
    node->SetBehavior(b);
    ASSERT_TRUE(node->Start()) << node->LastError();
    manager = IWSManagerInterface::Create();
    ASSERT_EQ(manager->Start(10, 1000), 0);
    session = manager->AddStreamSession("user-1", node->Url().c_str(), &params.session, &params.video,
                                        &params.audio, &params.system, &params.stream, notic, nullptr);
    ASSERT_TRUE(session);
    ASSERT_TRUE(node->WaitUntil([&] { return node->Count(c.answerAuth ? PLAY : AUTH) == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 0); }, std::chrono::seconds(10)))
        << "the session waits for ever";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(900));
    EXPECT_FALSE(notic->HasConnectState(2, 2));
    ASSERT_TRUE(WaitFor([&] { return node->Connections() >= 2; }, std::chrono::seconds(10)))
        << "the reconnect timer tries again";
    TearDown();
    notic = std::make_shared<RecordingNotic>();
    SetUp();
  }
}

TEST_F(WsSessionTest, SendGatesHoldBackAndTheNextDelayFlushesTheLatest) {
  StartAll();
  WaitPlaying();
  // The play state is already video and audio on: nothing to send.
  EXPECT_EQ(session->SendPlayControlReq(true, true), 0);
  EXPECT_EQ(session->SendIFrameReq(), 0);
  EXPECT_EQ(session->SendIFrameReq(), 0);
  EXPECT_EQ(session->SendSetVideoParamReq(30, 2000, 720, 1280), 0);
  EXPECT_EQ(session->SendSetVideoParamReq(24, 1500, 540, 960), 0);
  EXPECT_EQ(session->SendSetVideoParamReq(20, 1000, 360, 640), 0);
  ASSERT_TRUE(WaitFor([&] { return node->Count(I_FRAME) == 1 && node->Count(AV_CONF) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(node->Count(I_FRAME), 1u) << "second key-frame request held back";
  EXPECT_EQ(node->Count(AV_PLAY), 0u);
  // The node's next DELAY (once a second) flushes both held-back requests.
  ASSERT_TRUE(WaitFor([&] { return node->Count(I_FRAME) == 2 && node->Count(AV_CONF) == 2; }, std::chrono::seconds(4)));
  const auto conf = node->Received(AV_CONF);
  auto* last = flatbuffers::GetRoot<wire::AvConfReq>(conf[1].body.data());
  EXPECT_EQ(last->fps(), 20);
  EXPECT_EQ(last->bitrate(), 1000);
  EXPECT_EQ(last->width(), 360);
  EXPECT_EQ(last->height(), 640);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("AvConfRes") == 2; }));
  // Video off goes out at once after a quiet second, and the node stops the video.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(session->SendPlayControlReq(false, true), 0);
  ASSERT_TRUE(WaitFor([&] { return node->Count(AV_PLAY) == 1 && notic->Count("AvPlayRes") == 1; }));
  const auto avplayRecords = node->Received(AV_PLAY);
  auto* avplay = flatbuffers::GetRoot<wire::AvPlayReq>(avplayRecords[0].body.data());
  EXPECT_FALSE(avplay->playVideo());
  EXPECT_TRUE(avplay->playAudio());
}

// A request held back by its gate goes out with the node's next DELAY only when more than a
// second has passed since the last one of its kind: at 1000 ms it stays held, at 1001 ms it leaves.
TEST_F(WsSessionTest, AHeldRequestIsFlushedOnlyMoreThanASecondAfterTheLastSend) {
  StartAll();
  WaitPlaying();
  const int64_t t0 = SteadyMs();
  SetSteadyForTest(t0);
  ASSERT_EQ(session->SendPlayControlReq(false, true), 0);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("AvPlayRes") >= 1; }));
  const size_t sent = node->Count(AV_PLAY);
  ASSERT_EQ(session->SendPlayControlReq(true, true), 0);
  struct Step {
    int64_t after;
    size_t flushed;
  };
  for (const Step& step : {Step{999, 0}, Step{1000, 0}, Step{1001, 1}}) {
    SetSteadyForTest(t0 + step.after);
    // The answer to a DELAY leaves before its flush: once two more answers went out, a DELAY was
    // handled wholly at the new time.
    const size_t answered = node->Count(DELAY_R);
    ASSERT_TRUE(WaitFor([&] { return node->Count(DELAY_R) >= answered + 2; }, std::chrono::seconds(4)));
    EXPECT_EQ(node->Count(AV_PLAY) - sent, step.flushed) << step.after << " ms after the last send";
  }
  const auto plays = node->Received(AV_PLAY);
  auto* flushed = flatbuffers::GetRoot<wire::AvPlayReq>(plays.back().body.data());
  EXPECT_TRUE(flushed->playVideo());
  EXPECT_TRUE(flushed->playAudio());
}

// A play or pause held back by its gate is what the user asked for last; when the connection drops
// before a DELAY flushes it, the reconnected session sends it with the first DELAY that finds more
// than a second passed. The session's steady clock is held so that nothing is flushed before the
// drop.
TEST_F(WsSessionTest, APlayRequestHeldBackWhenTheSocketDropsGoesOutOnTheNextConnection) {
  StartAll();
  WaitPlaying();
  const int64_t t0 = SteadyMs();
  SetSteadyForTest(t0);
  ASSERT_EQ(session->SendPlayControlReq(false, true), 0);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("AvPlayRes") == 1; }));
  ASSERT_EQ(session->SendPlayControlReq(false, false), 0);  // held back: same millisecond
  ASSERT_EQ(node->Count(AV_PLAY), 1u);

  node->CloseAll();
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 0); }));
  ASSERT_TRUE(WaitFor([&] { return node->Connections() == 2 && notic->ConnectStateCount(2, 2) == 2; },
                      std::chrono::seconds(10)))
      << "the session reconnects";
  // The new connection is told the play state it accepted last (picture off, sound on) ...
  auto plays = [&] {
    std::vector<std::pair<bool, bool>> out;
    for (const auto& r : node->Received(AV_PLAY)) {
      auto* t = flatbuffers::GetRoot<wire::AvPlayReq>(r.body.data());
      out.emplace_back(t->playVideo(), t->playAudio());
    }
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return plays().size() >= 2; }));
  EXPECT_EQ(plays()[1], std::make_pair(false, true));
  // ... and the held pause goes out with the first DELAY a second after the last send.
  SetSteadyForTest(t0 + 1500);
  const size_t answered = node->Count(DELAY_R);
  ASSERT_TRUE(WaitFor([&] { return node->Count(DELAY_R) >= answered + 2; }, std::chrono::seconds(4)));
  ASSERT_TRUE(WaitFor([&] { return plays().size() == 3; })) << "the held pause was lost with the connection";
  EXPECT_EQ(plays()[2], std::make_pair(false, false));
  ASSERT_TRUE(WaitFor([&] { return notic->Count("AvPlayRes") == 3; }));
  // Sent once: later DELAYs find nothing held.
  const size_t later = node->Count(DELAY_R);
  ASSERT_TRUE(WaitFor([&] { return node->Count(DELAY_R) >= later + 2; }, std::chrono::seconds(4)));
  EXPECT_EQ(plays().size(), 3u);
}

// The same for a video setting held back by its gate; a held key-frame request is not carried
// over, since the new connection's stream starts with a key frame.
TEST_F(WsSessionTest, AVideoSettingHeldBackWhenTheSocketDropsGoesOutOnTheNextConnection) {
  StartAll();
  WaitPlaying();
  const int64_t t0 = SteadyMs();
  SetSteadyForTest(t0);
  ASSERT_EQ(session->SendSetVideoParamReq(24, 1500, 540, 960), 0);
  ASSERT_EQ(session->SendIFrameReq(), 0);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("AvConfRes") == 1 && node->Count(I_FRAME) == 1; }));
  ASSERT_EQ(session->SendSetVideoParamReq(20, 1000, 360, 640), 0);  // held back: same millisecond
  ASSERT_EQ(session->SendIFrameReq(), 0);                           // held back too
  ASSERT_EQ(node->Count(AV_CONF), 1u);

  node->CloseAll();
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 0); }));
  ASSERT_TRUE(WaitFor([&] { return node->Connections() == 2 && notic->ConnectStateCount(2, 2) == 2; },
                      std::chrono::seconds(10)))
      << "the session reconnects";
  SetSteadyForTest(t0 + 1500);
  const size_t answered = node->Count(DELAY_R);
  ASSERT_TRUE(WaitFor([&] { return node->Count(DELAY_R) >= answered + 2; }, std::chrono::seconds(4)));
  ASSERT_TRUE(WaitFor([&] { return node->Count(AV_CONF) == 2; })) << "the held setting was lost with the connection";
  const auto conf = node->Received(AV_CONF);
  auto* last = flatbuffers::GetRoot<wire::AvConfReq>(conf.back().body.data());
  EXPECT_EQ(last->fps(), 20);
  EXPECT_EQ(last->bitrate(), 1000);
  EXPECT_EQ(last->width(), 360);
  EXPECT_EQ(last->height(), 640);
  EXPECT_EQ(node->Count(I_FRAME), 1u) << "a key-frame request of the old connection went out on the new one";
}

// With picture and sound both off the session still sends its own DELAY each second (the cloud
// may take a client that stops probing for gone); switched on again, it goes on the same way.
TEST_F(WsSessionTest, APausedSessionGoesOnProbingEachSecond) {
  StartAll();
  WaitPlaying();
  ASSERT_EQ(session->SendPlayControlReq(false, false), 0);
  ASSERT_TRUE(WaitFor([&] { return notic->Count("AvPlayRes") >= 1; }));
  for (const bool paused : {true, false}) {
    const size_t probes = node->Count(DELAY);
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    EXPECT_GE(node->Count(DELAY) - probes, 3u) << (paused ? "paused" : "playing");
    EXPECT_LE(node->Count(DELAY) - probes, 5u) << (paused ? "paused" : "playing");
    if (paused) {
      ASSERT_EQ(session->SendPlayControlReq(true, true), 0);
    }
  }
  const auto probes = node->Received(DELAY);
  auto* last = flatbuffers::GetRoot<wire::DelayReq>(probes.back().body.data());
  EXPECT_NEAR(static_cast<double>(last->sendTime()), static_cast<double>(NowMs()), 3000.0);
  EXPECT_FALSE(notic->HasConnectState(2, 0)) << "the link stayed up";
}

// In WebSocket mode the reconnect leaves no baseline: the first quality tick on the new link only
// sets one, so the first sample after it starts after the reconnect, never before it.
TEST_F(WsSessionTest, TheFirstQualityTickAfterAReconnectOnlySetsTheBaseline) {
  StartAll();
  WaitPlaying();
  notic->SetDecoded(10);
  WSPlayQosParam param;
  param.open = true;
  param.cycle = 1;
  param.reportUrl = "http://127.0.0.1:1/qos";
  session->SetPlayQosParam(param);
  ASSERT_TRUE(WaitFor([&] { return Qos().size() >= 1; }, std::chrono::seconds(4)));
  const int64_t beforeClose = NowMs();
  node->CloseAll();
  ASSERT_TRUE(WaitFor([&] { return notic->ConnectStateCount(2, 2) == 2; }));
  const int64_t replayed = NowMs();
  const size_t before = Qos().size();
  ASSERT_TRUE(WaitFor([&] { return Qos().size() > before; }, std::chrono::seconds(5)));
  const passport::PlayQosReportData first = Qos()[before].second;
  EXPECT_GE(first.sampleStartTimeMs, beforeClose) << "a sample spanning the reconnect";
  // The first tick on the new link (one cycle after its PLAY_R) is the baseline.
  EXPECT_GE(first.sampleStartTimeMs, replayed + 700);
  EXPECT_NEAR(static_cast<double>(first.sampleDurationMs), 1000, 300);
}

TEST_F(WsSessionTest, QualitySamplesReachTelemetryInWebSocketMode) {
  StartAll();
  WaitPlaying();
  notic->SetDecoded(10);
  WSPlayQosParam param;
  param.open = true;
  param.cycle = 1;
  param.reportUrl = "http://127.0.0.1:1/qos";
  param.sdkType = 2;
  session->SetPlayQosParam(param);
  std::thread decoder([&] {
    for (int i = 0; i < 40; ++i) {
      notic->SetDecoded(10 + i * 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  const bool got = WaitFor([&] { return Qos().size() >= 2; }, std::chrono::seconds(5));
  decoder.join();
  ASSERT_TRUE(got);
  const auto samples = Qos();
  const auto& [url, d] = samples.back();
  EXPECT_EQ(url, "http://127.0.0.1:1/qos");
  EXPECT_EQ(d.instanceNo, "inst-1");
  EXPECT_EQ(d.sdkType, 2);
  EXPECT_EQ(d.width, 720);
  EXPECT_EQ(d.height, 1280);
  EXPECT_NEAR(d.fps, 30, 4);
  EXPECT_GT(d.bitrate, 100);
  EXPECT_GT(d.decodeFps, 10);
  EXPECT_EQ(d.renderedFrameRate, 30);
  EXPECT_EQ(d.reconnectCount, 2);
  EXPECT_DOUBLE_EQ(d.frameDecodeTime, 4.25);  // fractions of a millisecond are kept
  EXPECT_DOUBLE_EQ(d.frameDecodeDelay, 0.75);
  EXPECT_NEAR(static_cast<double>(d.sampleDurationMs), 1000, 300);
  EXPECT_EQ(d.sampleEndTimeMs - d.sampleStartTimeMs, d.sampleDurationMs);
  EXPECT_EQ(d.pushServerIp, "127.0.0.1");

  // Reporting off stops the samples.
  param.cycle = 0;
  session->SetPlayQosParam(param);
  const size_t count = Qos().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(Qos().size(), count);
}

// The session's intervals run on a clock that does not step: a system clock set back an hour holds
// no request at its send gate, and set forward an hour does not make the watchdog take the hour
// for silence. The node sends no DELAY, so a held request would stay held and the watchdog counts
// from the PLAY_R.
TEST_F(WsSessionTest, ASystemClockSetBackOrForwardMovesNoneOfTheIntervals) {
  sim::StreamNodeBehavior b;
  b.silent = true;
  StartAll(b);
  WaitPlaying();
  constexpr int64_t kHour = 3600 * 1000;
  ASSERT_EQ(session->SendPlayControlReq(false, true), 0);
  ASSERT_TRUE(WaitFor([&] { return node->Count(AV_PLAY) == 1; }));
  SetNowForTest(NowMs() - kHour);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(session->SendPlayControlReq(true, true), 0);
  EXPECT_TRUE(WaitFor([&] { return node->Count(AV_PLAY) == 2; }, std::chrono::seconds(2)))
      << "a second after the last, the request was held back";

  SetNowForTest(0);
  SetNowForTest(NowMs() + kHour);
  const size_t probes = node->Count(DELAY);
  ASSERT_TRUE(WaitFor([&] { return node->Count(DELAY) >= probes + 2; }, std::chrono::seconds(5)))
      << "the probe stopped";
  EXPECT_FALSE(notic->HasConnectState(2, 0)) << "the watchdog closed the connection";
  EXPECT_EQ(node->Connections(), 1u);
}

// The manager's client, but the first connection it is given fails before AddWebsocket returns,
// as it does when the resolver refuses the name at once.
class FirstConnectFailsClient : public websocket_client::IWebsocketClient {
public:
  explicit FirstConnectFailsClient(std::shared_ptr<websocket_client::IWebsocketClient> client)
      : client_(std::move(client)) {}
  int Init() override { return client_->Init(); }
  int StopAndUninit() override { return client_->StopAndUninit(); }
  int AddWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> handle) override {
    if (first_.exchange(false)) {
      if (auto s = session.lock()) s->OnWSState(handle, websocket_client::kWsResolveFailed, nullptr);
      return 0;
    }
    return client_->AddWebsocket(handle);
  }
  int DelWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> handle) override {
    return client_->DelWebsocket(handle);
  }
  int AddTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> timer) override {
    return client_->AddTimer(timer);
  }
  int DelTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> timer) override {
    return client_->DelTimer(timer);
  }
  int SetTlsSettings(const websocket_client::TlsSettings& settings) override {
    return client_->SetTlsSettings(settings);
  }

  std::weak_ptr<CWSControl> session;  // set before the session's Init

private:
  std::shared_ptr<websocket_client::IWebsocketClient> client_;
  std::atomic<bool> first_{true};
};

// A first connection that fails while Init is still running counts like any other: the session
// reconnects after its interval and plays.
TEST_F(WsSessionTest, AFirstConnectionThatFailsBeforeInitReturnsIsRetried) {
  ASSERT_TRUE(node->Start()) << node->LastError();
  manager = IWSManagerInterface::Create();
  ASSERT_EQ(manager->Start(10, 5000), 0);
  auto client = std::make_shared<FirstConnectFailsClient>(static_cast<CWSManager*>(manager.get())->Client());
  auto control = std::make_shared<CWSControl>(client);
  client->session = control;
  ASSERT_EQ(control->Init("user-1", node->Url().c_str(), &params.session, &params.video, &params.audio,
                          &params.system, &params.stream, notic, nullptr),
            0);
  EXPECT_TRUE(notic->HasConnectState(2, 0)) << "the failure was not reported before Init returned";
  EXPECT_TRUE(control->HasReconnectTimer()) << "the failure left the session without a reconnect";
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); }, std::chrono::seconds(10)));
  EXPECT_TRUE(notic->HasConnectState(2, 1));
  EXPECT_EQ(node->Connections(), 1u);
  control->UnInit();
}

TEST_F(WsSessionTest, RefusedParametersAndAFailedInitLeaveNothingRunning) {
  ASSERT_TRUE(node->Start());
  manager = IWSManagerInterface::Create();
  ASSERT_EQ(manager->Start(10, 5000), 0);
  struct Case {
    const char* name;
    std::function<void(SessionParams&)> change;
    bool accepted;
  };
  const Case cases[] = {
      {"fps 0", [](SessionParams& p) { p.video.fps = 0; }, true},
      {"fps 61", [](SessionParams& p) { p.video.fps = 61; }, false},
      {"width 99", [](SessionParams& p) { p.video.width = 99; }, false},
      {"height 4097", [](SessionParams& p) { p.video.height = 4097; }, false},
      {"rate 8000", [](SessionParams& p) { p.audio.sampleRate = 8000; }, true},
      {"rate 384000", [](SessionParams& p) { p.audio.sampleRate = 384000; }, true},
      {"rate 7999", [](SessionParams& p) { p.audio.sampleRate = 7999; }, false},
      {"channels 0", [](SessionParams& p) { p.audio.channels = 0; }, false},
      {"channels 17", [](SessionParams& p) { p.audio.channels = 17; }, false},
      {"interval 999", [](SessionParams& p) { p.system.reconnectInterval = 999; }, false},
      {"interval 60000", [](SessionParams& p) { p.system.reconnectInterval = 60000; }, true},
      {"interval 60001", [](SessionParams& p) { p.system.reconnectInterval = 60001; }, false},
      {"no instance", [](SessionParams& p) { p.session.instanceNo[0] = 0; }, false},
      {"no session id", [](SessionParams& p) { p.session.sessionId[0] = 0; }, false},
      {"no host", [](SessionParams& p) { p.stream.host[0] = 0; }, false},
      {"port 0", [](SessionParams& p) { p.stream.port = 0; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionParams p;
    c.change(p);
    auto s = manager->AddStreamSession("u", node->Url().c_str(), &p.session, &p.video, &p.audio, &p.system, &p.stream,
                                       notic, nullptr);
    EXPECT_EQ(s != nullptr, c.accepted);
    if (s) manager->DelStreamSession(s);
  }
  EXPECT_EQ(manager->GetStreamSessionCount(), 0u);
  EXPECT_EQ(manager->AddStreamSession(nullptr, node->Url().c_str(), &params.session, &params.video, &params.audio,
                                      &params.system, &params.stream, notic, nullptr),
            nullptr);

  // An empty URL, which the handle refuses: Init fails, and no reconnect timer is left behind even with
  // automatic reconnection on.
  auto* mgr = static_cast<CWSManager*>(manager.get());
  auto control = std::make_shared<CWSControl>(mgr->Client());
  EXPECT_NE(control->Init("u", "", &params.session, &params.video, &params.audio, &params.system,
                          &params.stream, notic, nullptr),
            0);
  EXPECT_FALSE(control->HasReconnectTimer());
  EXPECT_EQ(control->State(), 0);
  // A second Init while running is refused.
  auto running = std::make_shared<CWSControl>(mgr->Client());
  ASSERT_EQ(running->Init("u", node->Url().c_str(), &params.session, &params.video, &params.audio, &params.system,
                          &params.stream, notic, nullptr),
            0);
  EXPECT_EQ(running->Init("u", node->Url().c_str(), &params.session, &params.video, &params.audio, &params.system,
                          &params.stream, notic, nullptr),
            -1);
  running->UnInit();
}

}  // namespace
