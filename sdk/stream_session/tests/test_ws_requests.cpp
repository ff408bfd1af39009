// Each request of a stream session reaches the stream node as the right message with the right
// fields (WebSocket mode; the data-channel choice is covered in test_ws_rtc.cpp).

#include "peer_backend.h"
#include "session_test_util.h"
#include "ws_manager.h"

#include <stream_session/signal_header.h>
#include <stream_session/ws_proto_interface.h>

#include "signal_generated.h"

#include <gtest/gtest.h>

#include <chrono>

#include <sim/stream_node.h>

using namespace stream_session;
using namespace session_test;

namespace {

// Checks a received message body as a flatbuffer with root T and returns its root, or nullptr if
// the body fails the check. The result points into the body, so the string must outlive it:
// callers keep the records in a local first. No file identifier is asked for, hence the nullptr.
template <typename T>
const T* Table(const std::string& body) {
  flatbuffers::Verifier v(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  if (!v.VerifyBuffer<T>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<T>(body.data());
}

// Keeps a field that was left out apart from one sent as an empty text: the first gives
// "<absent>", the second "". The "msg trans res" case depends on that difference.
std::string Str(const flatbuffers::String* s) { return s ? s->str() : "<absent>"; }

// Joins a session in WebSocket mode to a simulated node, so that a test can call a request on one
// side and read the message on the other. The session runs on real sockets, so tests wait for
// counts and notices instead of reading results straight after a call.
class RequestTest : public ::testing::Test {
protected:
  // The backend offers no peer connection and answers that WebRTC is not supported, and it must be
  // in place before the session is added. An ASSERT here leaves SetUp early, so later members may
  // still be null when TearDown runs.
  void SetUp() override {
    PeerBackend backend;
    backend.create = [] { return std::shared_ptr<peer_link::IPeerConnectInterface>(); };
    backend.support = [] { return false; };
    backend.loadDll = [] {};
    SetPeerBackendForTest(backend);
    sim::StreamNodeBehavior b;
    b.streamMedia = false;
    node.SetBehavior(b);
    ASSERT_TRUE(node.Start());
    manager = IWSManagerInterface::Create();
    ASSERT_EQ(manager->Start(10, 5000), 0);
    session = manager->AddStreamSession("user", node.Url().c_str(), &params.session, &params.video, &params.audio,
                                        &params.system, &params.stream, notic, nullptr);
    ASSERT_TRUE(session);
    // Requests fail until the socket is ready, so no test body starts before the session has
    // reported state 2 in mode 2.
    ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 2); }));
  }
  void TearDown() override {
    // SetUp may have given up before the manager was made.
    if (manager) manager->Stop();
    // The node stops after the manager, so the sessions are ended while their server is still
    // there and do not see a lost connection first.
    node.Stop();
    SetPeerBackendForTest(PeerBackend{});
  }

  // Sends one request and returns the body of the one new message of that type.
  std::string SendAndReceive(const std::function<int32_t()>& request, uint32_t type) {
    // Counting from the present total lets one type be used more than once on a connection. The
    // table below sends IN_TOUCH twice: the first call waits for a count of 1, the second for 2.
    const size_t before = node.Count(type);
    EXPECT_EQ(request(), 0);
    EXPECT_TRUE(WaitFor([&] { return node.Count(type) == before + 1; })) << "type " << type;
    auto all = node.Received(type);
    // After a time-out the list may be empty, and back() on an empty vector is undefined, so an
    // empty body is returned instead.
    return all.empty() ? std::string() : all.back().body;
  }

  // Members are destroyed in reverse order, so the session and the manager go before the notice,
  // the parameter records and the node they were given.
  sim::StreamNode node;
  SessionParams params;
  std::shared_ptr<RecordingNotic> notic = std::make_shared<RecordingNotic>();
  std::shared_ptr<IWSManagerInterface> manager;
  std::shared_ptr<IStreamSession> session;
};

// Checks the start-up messages first, then runs a table of requests over the same connection. Each
// row names the message type to wait for, the call that sends it and the check of its body.
TEST_F(RequestTest, EveryRequestArrivesWithItsFields) {
  // The start-up messages carry the session's records.
  const auto authRecords = node.Received(AUTH);
  const auto playRecords = node.Received(PLAY);
  // Table returns a pointer into authRecords, which therefore stays alive for the whole test. If
  // no message came, at(0) throws and the test fails there.
  auto* auth = Table<wire::AuthReq>(authRecords.at(0).body);
  ASSERT_TRUE(auth);
  EXPECT_EQ(Str(auth->sessionId()), "sess-1");
  EXPECT_EQ(Str(auth->instanceNo()), "inst-1");
  EXPECT_EQ(Str(auth->sdkVersion()), "1.26.0");
  EXPECT_EQ(auth->clientType(), 3);
  EXPECT_EQ(auth->bizType(), 1);
  EXPECT_EQ(auth->streamMode(), 2);
  EXPECT_GT(auth->timestamp(), 0);
  auto* play = Table<wire::PlayReq>(playRecords.at(0).body);
  ASSERT_TRUE(play);
  EXPECT_EQ(play->videoFormat(), 264);
  EXPECT_EQ(play->width(), 720);
  EXPECT_EQ(play->height(), 1280);
  EXPECT_EQ(play->fps(), 30);
  EXPECT_EQ(play->bitrate(), 2048);
  EXPECT_EQ(play->sampleRate(), 48000);
  EXPECT_EQ(play->channels(), 2);
  EXPECT_EQ(Str(play->sessionId()), "sess-1");

  // Ten points go in but eight are expected on the wire. Point i is (i + 1, i + 11), so the last
  // one kept, index 7, is (8, 18).
  const int32_t xs[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  const int32_t ys[10] = {11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  struct Case {
    const char* name;
    uint32_t type;
    std::function<int32_t()> request;
    std::function<void(const std::string&)> check;
  };
  const std::vector<Case> cases = {
      {"key", IN_KEY, [&] { return session->SendInKeyReq(false, 4); },
       [](const std::string& b) {
         auto* t = Table<wire::KeyReq>(b);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->keyCode(), 4);
         EXPECT_FALSE(t->down());
       }},
      {"touch 10 points", IN_TOUCH, [&] { return session->SendInTouchReq(1, xs, ys, 10); },
       [](const std::string& b) {
         auto* t = Table<wire::TouchReq>(b);
         ASSERT_TRUE(t && t->points());
         EXPECT_EQ(t->action(), 1);
         ASSERT_EQ(t->points()->size(), 8u);
         EXPECT_EQ(t->points()->Get(7)->x(), 8);
         EXPECT_EQ(t->points()->Get(7)->y(), 18);
       }},
      {"touch without points", IN_TOUCH, [&] { return session->SendInTouchReq(1, nullptr, nullptr, 0); },
       [](const std::string& b) {
         auto* t = Table<wire::TouchReq>(b);
         ASSERT_TRUE(t);
         // With no points the field itself is missing, not an empty vector, so a reader has to
         // test it for null.
         EXPECT_EQ(t->points(), nullptr);
       }},
      {"mouse", IN_MOUSE, [&] { return session->SendInMouseReq(2, true); },
       [](const std::string& b) {
         auto* t = Table<wire::MouseReq>(b);
         ASSERT_TRUE(t);
         EXPECT_EQ(t->button(), 2);
         EXPECT_TRUE(t->down());
       }},
      {"wheel", IN_MOUSE_WHEEL, [&] { return session->SendInMouseWheelReq(-120); },
       [](const std::string& b) { EXPECT_EQ(Table<wire::MouseWheelReq>(b)->delta(), -120); }},
      {"move", IN_MOUSE_MOVE, [&] { return session->SendInMouseMoveReq(-5, 7); },
       [](const std::string& b) {
         auto* t = Table<wire::MouseMoveReq>(b);
         EXPECT_EQ(t->dx(), -5);
         EXPECT_EQ(t->dy(), 7);
       }},
      {"location", IN_LOCATION, [&] { return session->SendInLocationReq(1, 2, 3, 4, 5, 6, 7, 8.5f); },
       [](const std::string& b) {
         auto* t = Table<wire::LocationReq>(b);
         EXPECT_EQ(t->locationValue1(), 1);
         // 8.5 has an exact binary form, so plain equality holds for the float; the sensor values
         // 0.5, 1.5 and 2.5 are chosen alike.
         EXPECT_EQ(t->locationValue8(), 8.5f);
       }},
      {"sensor", IN_SENSOR, [&] { return session->SendInSensorReq(1, 0.5f, 1.5f, 2.5f); },
       [](const std::string& b) {
         auto* t = Table<wire::SensorReq>(b);
         EXPECT_EQ(t->sensorType(), 1);
         EXPECT_EQ(t->x(), 0.5f);
         EXPECT_EQ(t->y(), 1.5f);
         EXPECT_EQ(t->z(), 2.5f);
       }},
      {"msg trans", MSG_TRANS, [&] { return session->SendMsgTransReq("svc", "payload"); },
       [](const std::string& b) {
         auto* t = Table<wire::MsgTransReq>(b);
         EXPECT_EQ(Str(t->service()), "svc");
         EXPECT_EQ(Str(t->msg()), "payload");
         EXPECT_EQ(Str(t->sessionId()), "sess-1");
         // The caller passes neither session id nor time: the session fills in both.
         EXPECT_GT(t->timestamp(), 0);
       }},
      {"copy", IN_COPY, [&] { return session->SendCopyStringReq("clip board"); },
       [](const std::string& b) { EXPECT_EQ(Str(Table<wire::TextReq>(b)->text()), "clip board"); }},
      {"input string", IN_STRING, [&] { return session->SendInputStringReq("typed"); },
       [](const std::string& b) { EXPECT_EQ(Str(Table<wire::TextReq>(b)->text()), "typed"); }},
      {"msg trans res", MSG_TRANS_R, [&] { return session->SendMsgTransRes("svc", 3); },
       [](const std::string& b) {
         auto* t = Table<wire::MsgTransRes>(b);
         EXPECT_EQ(t->code(), 3);
         EXPECT_EQ(Str(t->service()), "svc");
         // The message text is present but empty; had it been left out, Str would give "<absent>".
         EXPECT_EQ(Str(t->msg()), "");
       }},
      {"mic param", IN_MIC_PARAM, [&] { return session->SendInMicParamReq(1, 16000, 1); },
       [](const std::string& b) {
         auto* t = Table<wire::MicParamReq>(b);
         EXPECT_EQ(t->audioFormat(), 1);
         EXPECT_EQ(t->sampleRate(), 16000);
         EXPECT_EQ(t->channels(), 1);
       }},
      {"mic data", IN_MIC_DATA, [&] { return session->SendInMicDataReq("\x01\x02\x03", 3); },
       [](const std::string& b) { EXPECT_EQ(b, std::string("\x01\x02\x03")); }},
      {"camera param", IN_CAMERA_PARAM, [&] { return session->SendInCameraParamReq(264, 640, 480, "\x00\x01", 2); },
       [](const std::string& b) {
         auto* t = Table<wire::CameraParamReq>(b);
         EXPECT_EQ(t->videoFormat(), 264);
         EXPECT_EQ(t->width(), 640);
         EXPECT_EQ(t->height(), 480);
         ASSERT_TRUE(t->codecHeader());
         // The header bytes begin with a zero, so a size of 2 shows that the length argument
         // counts and the data is not cut at the first zero as a C string would be.
         EXPECT_EQ(t->codecHeader()->size(), 2u);
       }},
      {"camera data", IN_CAMERA_DATA, [&] { return session->SendInCameraDataReq("abcd", 4); },
       [](const std::string& b) { EXPECT_EQ(b, "abcd"); }},
      {"rotation", SET_ROTATION, [&] { return session->SendSetRotationReq(90, 1); },
       [](const std::string& b) {
         auto* t = Table<wire::SetRotationReq>(b);
         EXPECT_EQ(t->rotation(), 90);
         EXPECT_EQ(t->option(), 1);
         EXPECT_GT(t->timestamp(), 0);
       }},
      {"input mode", INPUT_MODE, [&] { return session->SendInputModeReq(2); },
       [](const std::string& b) {
         auto* t = Table<wire::InputModeReq>(b);
         EXPECT_EQ(t->inputMode(), 2);
         EXPECT_EQ(Str(t->sessionId()), "sess-1");
       }},
      {"dummy", DUMMY, [&] { return session->SendDummyReq(); }, [](const std::string& b) { EXPECT_EQ(b, "1"); }},
      {"key frame", I_FRAME, [&] { return session->SendIFrameReq(); },
       [](const std::string& b) { EXPECT_EQ(Str(Table<wire::IFrameReq>(b)->sessionId()), "sess-1"); }},
      {"video param", AV_CONF, [&] { return session->SendSetVideoParamReq(25, 1800, 540, 960); },
       [](const std::string& b) {
         auto* t = Table<wire::AvConfReq>(b);
         EXPECT_EQ(t->fps(), 25);
         EXPECT_EQ(t->bitrate(), 1800);
         EXPECT_EQ(t->width(), 540);
         EXPECT_EQ(t->height(), 960);
       }},
      {"play control", AV_PLAY, [&] { return session->SendPlayControlReq(true, false); },
       [](const std::string& b) {
         auto* t = Table<wire::AvPlayReq>(b);
         EXPECT_TRUE(t->playVideo());
         EXPECT_FALSE(t->playAudio());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The returned body is a temporary that lives until check returns, so tables read inside a
    // check stay valid. An ASSERT in a check leaves just that lambda, and the remaining cases
    // still run.
    c.check(SendAndReceive(c.request, c.type));
  }
  EXPECT_EQ(notic->Count("ErrorCode"), 0u);
}

TEST_F(RequestTest, RefusedArgumentsSendNothing) {
  const int32_t xs[1] = {1};
  // Without points, actions 0 and 2 are refused, while action 1 is accepted, as the "touch without
  // points" case shows.
  EXPECT_EQ(session->SendInTouchReq(0, nullptr, nullptr, 0), -1);
  EXPECT_EQ(session->SendInTouchReq(2, nullptr, nullptr, 0), -1);
  // A count of 1 promises a y value too, so a null array is refused; the camera header below, null
  // with a size of 3, is the same kind of mismatch.
  EXPECT_EQ(session->SendInTouchReq(1, xs, nullptr, 1), -1);
  EXPECT_EQ(session->SendInputStringReq(nullptr), -1);
  EXPECT_EQ(session->SendMsgTransReq(nullptr, "x"), -1);
  EXPECT_EQ(session->SendMsgTransRes(nullptr, 0), -1);
  EXPECT_EQ(session->SendInCameraParamReq(264, 1, 1, nullptr, 3), -1);

  // Texts up to 1 MiB go out; one byte more is refused.
  std::string text(1048576, 'a');
  EXPECT_EQ(session->SendInputStringReq(text.c_str()), 0);
  // The accepted text has to arrive before the refused ones are tried, so that the final count of
  // 1 can be put down to it.
  ASSERT_TRUE(WaitFor([&] { return node.Count(IN_STRING) == 1; }));
  text.push_back('a');
  EXPECT_EQ(session->SendInputStringReq(text.c_str()), -1);
  EXPECT_EQ(session->SendCopyStringReq(text.c_str()), -1);
  // That nothing arrives cannot be waited for as a condition, so a wrongly sent message gets 200
  // ms to show up before the counts are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(node.Count(IN_STRING), 1u);
  EXPECT_EQ(node.Count(IN_TOUCH), 0u);
  EXPECT_EQ(node.Count(IN_COPY), 0u);
}

// The id is changed on a live session, and requests made afterwards must carry all 300 characters
// of the new one. The loop waits for a count of exactly 1, so it uses types not yet sent on this
// connection.
TEST_F(RequestTest, LongSessionIdTravelsWhole) {
  const std::string id(300, 'x');
  session->UpdateSessionId(id.c_str());
  for (auto [type, request] : std::vector<std::pair<uint32_t, std::function<int32_t()>>>{
           {I_FRAME, [&] { return session->SendIFrameReq(); }},
           {INPUT_MODE, [&] { return session->SendInputModeReq(1); }},
           {MSG_TRANS, [&] { return session->SendMsgTransReq("s", "m"); }}}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(request(), 0);
    ASSERT_TRUE(WaitFor([&] { return node.Count(type) == 1; }));
  }
  const auto iframe = node.Received(I_FRAME);
  const auto mode = node.Received(INPUT_MODE);
  const auto trans = node.Received(MSG_TRANS);
  EXPECT_EQ(Str(Table<wire::IFrameReq>(iframe[0].body)->sessionId()), id);
  EXPECT_EQ(Str(Table<wire::InputModeReq>(mode[0].body)->sessionId()), id);
  EXPECT_EQ(Str(Table<wire::MsgTransReq>(trans[0].body)->sessionId()), id);
}

// The node's probes sent back to back while a long message is still being written, so that
// answers wait in the session's queue: every probe is answered once, in order, with its own
// delay and the session's id. The answers reuse one buffer while the last answer is no longer
// held, so an answer packed over one still waiting shows here. The probes' send times lie far in
// the past (half a round trip of k x 100 s), apart from the answers to the node's own probes.
TEST_F(RequestTest, EveryDelayProbeIsAnsweredWithItsOwnDelay) {
  constexpr int kProbes = 40;
  // In milliseconds: neighbouring probes differ by 100 s in expected delay, which makes each
  // answer traceable to its probe.
  constexpr int32_t kStep = 100000;
  const unsigned head = IWSProtoInterface::GetSendDataBuffHeadLen();
  constexpr size_t kLong = 32u << 20;
  // The buffer holds the head room the socket layer needs, then the signal header, then 32 MiB of
  // payload. The header is written just behind the head room and its length counts the payload
  // alone.
  auto longMessage = std::make_shared<std::vector<char>>(head + kSignalHeaderSize + kLong, 'x');
  WriteSignalHeader(longMessage->data() + head, MSG_TRANS, static_cast<uint32_t>(kLong));
  // This must be queued before the probes go out; otherwise their answers would leave at once and
  // never wait together.
  ASSERT_EQ(session->SendData(longMessage, true, false), 0);
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  for (int k = 1; k <= kProbes; ++k) {
    flatbuffers::FlatBufferBuilder f(64);
    auto sid = f.CreateString("sess-1");
    // The delay is half the age of the probe. For k = 1 the send time is 200,000 ms ago, giving
    // 100,000; for k = 40 it is 8,000,000 ms ago, giving 4,000,000.
    f.Finish(wire::CreateDelayReq(f, now - int64_t{2} * kStep * k, sid, 0));
    node.SendRaw(DELAY, std::string(reinterpret_cast<const char*>(f.GetBufferPointer()), f.GetSize()));
  }
  std::vector<sim::StreamRecord> records;  // the tables below point into its bodies
  // Each call replaces records, so pointers from an earlier call are dead. That is why the wait
  // uses just the size and the answers are fetched again afterwards.
  auto ours = [&] {
    std::vector<const wire::DelayRes*> out;
    records = node.Received(DELAY_R);
    for (const auto& r : records) {
      const auto* t = Table<wire::DelayRes>(r.body);
      // The smallest delay among the test's probes is 100,000, so a limit of 50,000 keeps them all
      // and drops the quick answers to the node's own probes.
      if (t && t->delay() >= kStep / 2) out.push_back(t);
    }
    return out;
  };
  ASSERT_TRUE(WaitFor([&] { return ours().size() >= static_cast<size_t>(kProbes); }, std::chrono::seconds(60)));
  const auto answers = ours();
  ASSERT_EQ(answers.size(), static_cast<size_t>(kProbes));
  for (int k = 1; k <= kProbes; ++k) {
    SCOPED_TRACE(k);
    const auto* a = answers[k - 1];
    // Probe k must be answered at place k - 1 within 30,000 of its own delay, which allows a
    // minute of real time. The next probe's range starts 100,000 higher, so a swapped or
    // overwritten answer cannot pass.
    EXPECT_GE(a->delay(), kStep * k);
    EXPECT_LT(a->delay(), kStep * k + 30000);  // the time the probe took, halved
    EXPECT_EQ(a->code(), 0);
    EXPECT_EQ(Str(a->sessionId()), "sess-1");
  }
  EXPECT_TRUE(WaitFor([&] { return node.Count(MSG_TRANS) == 1; }, std::chrono::seconds(60))) << "the long message";
}

// A host may pack a message itself with the static pack functions and pass the finished buffer to
// the session, which must deliver it like one of its own requests.
TEST_F(RequestTest, HostPackedMessageGoesThroughSendData) {
  const unsigned head = IWSProtoInterface::GetSendDataBuffHeadLen();
  auto buffer = std::make_shared<std::vector<char>>(head + 64);
  const int n = IWSProtoInterface::PackInMouseWheelReq(buffer->data() + head, 64, 3);
  ASSERT_GT(n, 0);
  // SendData gets no length, so the vector's size has to be the head room plus the bytes packed;
  // without the trim the unused rest of the 64 bytes would count as part of the message.
  buffer->resize(head + n);
  EXPECT_EQ(session->SendData(buffer, true, true), 0);
  ASSERT_TRUE(WaitFor([&] { return node.Count(IN_MOUSE_WHEEL) == 1; }));
  const auto wheel = node.Received(IN_MOUSE_WHEEL);
  EXPECT_EQ(Table<wire::MouseWheelReq>(wheel[0].body)->delta(), 3);
}

TEST_F(RequestTest, RequestsFailWhenTheSocketIsNotReady) {
  node.CloseAll();
  params.system.autoReconnect = 0;
  ASSERT_TRUE(WaitFor([&] { return notic->HasConnectState(2, 0); }));
  // The session reconnects (automatic reconnection is on); until it is back every request fails.
  if (!notic->HasConnectState(2, 1)) {
    EXPECT_EQ(session->SendInKeyReq(true, 4), -1);
  }
  // From here no reconnect can bring the socket back, so failure is certain and needs no
  // condition. The test's own pointer keeps the object alive for these calls.
  manager->DelStreamSession(session);
  EXPECT_EQ(session->SendInKeyReq(true, 4), -1);
  EXPECT_EQ(session->SendDummyReq(), -1);
  // The address can still be read after the session has ended, and it is the bare host without
  // scheme, port or path.
  EXPECT_EQ(session->GetStreamAddress(), "127.0.0.1");
}

}  // namespace
