// Every signalling type packed (by the client, or as the cloud would pack it) and read back
// through the receiving framing and the unpackers.

#include "signal_frame.h"
#include "signal_generated.h"
#include "signal_pack.h"
#include "signal_unpack.h"
#include "signal_verify.h"
#include "wire_test_util.h"

#include <stream_session/signal_header.h>
#include <stream_session/ws_proto_interface.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

using namespace stream_session;
using wire_test::Bytes;
using wire_test::Frame;
using wire_test::Pack;
using wire_test::PresentFieldIds;

namespace {

using P = IWSProtoInterface;
namespace fbs = flatbuffers;

// About 1.77e12, far above the 32-bit limit of roughly 4.29e9, so a timestamp squeezed into 32
// bits anywhere between packer and reader fails the comparison. The odd 123 ms also exposes
// rounding to whole seconds.
constexpr int64_t kTs = 1767225600123;  // 2026-01-01 00:00:00.123 UTC

// Reads a client-sent table the way the cloud would: verified first.
template <typename Table>
const Table* Read(VerifiedBody& vb) {
  // The check here is EXPECT rather than ASSERT because gtest's ASSERT macros return without a
  // value and so cannot be used in a function that returns a pointer. A failed verification
  // therefore comes back as null, and each caller must ASSERT_NE on the result before it reads a
  // field. Keep vb alive for as long as the returned table is in use.
  const Table* t = vb.Verify<Table>();
  EXPECT_NE(t, nullptr) << "body failed verification";
  return t;
}

// A string field left out of a FlatBuffers table reads as null, while one written as "" reads as a
// real, empty string. Mapping null to a marker text keeps the two apart: a check against "" passes
// when the packer wrote the field and fails when it skipped it.
std::string Str(const fbs::String* s) {
  return s == nullptr ? std::string("<absent>") : s->str();
}

// One row of the round trip. make runs once per test pass and its message is then framed at
// several memory offsets, with check called on the body each time, so check must keep no state
// between calls. An ASSERT inside check leaves just that lambda; the test loop carries on with the
// next offset.
struct TypeCase {
  uint32_t type;
  // Must equal SignalMsgTypeName(type) exactly, since the round-trip test compares the two; it
  // also labels failures through SCOPED_TRACE.
  const char* name;
  std::function<Bytes()> make;                                // the whole message
  // body may be null when length is 0, as in the USE_DATA_CHANNEL row, so a check has to assert
  // the length or the unpacker's result before it dereferences.
  std::function<void(const uint8_t* body, int length)> check; // reads the body back
};

// Builds a fresh table on each call, so the tests share no state. Rows for messages the client
// sends use the client's packer and mostly read the verified table directly; rows for messages it
// receives mostly build the table with the generated code and read it with the client's unpacker.
// A new signal type needs exactly one row here, in any order, plus a new count in
// TableCoversEveryNamedType.
std::vector<TypeCase> AllTypeCases() {
  std::vector<TypeCase> cases;

  // ---- session negotiation ----
  cases.push_back({AUTH, "AUTH",
                   [] { return Pack([](char* o, int c) { return pack_auth_req(o, c, "sid-1", "inst-7", "1.26.0", 3, 9, "", 2, kTs); }); },
                   [](const uint8_t* b, int n) {
                     // The pattern for requests: vb is a named local because the table pointer
                     // from Read is used until the end of the lambda. Neighbouring fields of the
                     // same kind get different values, here 3 and 9, so that two swapped arguments
                     // in the packer cannot cancel out.
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::AuthReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(Str(t->instanceNo()), "inst-7");
                     EXPECT_EQ(Str(t->sdkVersion()), "1.26.0");
                     EXPECT_EQ(t->clientType(), 3);
                     EXPECT_EQ(t->bizType(), 9);
                     // Passed as "" and expected back as "", not as the absent marker, so the
                     // packer has to write the field even when it has no text.
                     EXPECT_EQ(Str(t->extInfo()), "");
                     EXPECT_EQ(t->streamMode(), 2);
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({AUTH_R, "AUTH_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // Built straight from the schema, in field order, to stand for the cloud's
                     // side. The client's unpacker is then tested against the generated code
                     // rather than against a packer that could share its mistakes.
                     return Frame(AUTH_R, wire_test::Finish(fbb, wire::CreateAuthResDirect(fbb, 60309012, "denied", "e1", "e2", "hub-3", "264,265", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     AuthRes r;
                     // Success is 0. It is asserted before the fields are compared, as values in r
                     // mean nothing after a failed unpack.
                     ASSERT_EQ(unpack_auth_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 60309012);
                     EXPECT_EQ(r.msg, "denied");
                     EXPECT_EQ(r.extra1, "e1");
                     EXPECT_EQ(r.extra2, "e2");
                     EXPECT_EQ(r.hubVersion, "hub-3");
                     EXPECT_EQ(r.codecs, "264,265");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({PLAY, "PLAY",
                   [] { return Pack([](char* o, int c) { return pack_play_req(o, c, 265, 4000000, 60, 720, 1280, 7, 48000, 2, "x1", "x2", "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::PlayReq>(vb);
                     ASSERT_NE(t, nullptr);
                     // The packer takes format, bitrate, fps, width, height in that order, so
                     // 4000000 must land in bitrate and 60 in fps. AV_CONF below takes fps before
                     // bitrate, which is easy to mix up when editing either call.
                     EXPECT_EQ(t->videoFormat(), 265);
                     EXPECT_EQ(t->bitrate(), 4000000);
                     EXPECT_EQ(t->fps(), 60);
                     EXPECT_EQ(t->width(), 720);
                     EXPECT_EQ(t->height(), 1280);
                     EXPECT_EQ(t->audioCodec(), 7);
                     EXPECT_EQ(t->sampleRate(), 48000);
                     EXPECT_EQ(t->channels(), 2);
                     EXPECT_EQ(Str(t->videoExtra1()), "x1");
                     EXPECT_EQ(Str(t->videoExtra2()), "x2");
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({PLAY_R, "PLAY_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(PLAY_R, wire_test::Finish(fbb, wire::CreatePlayResDirect(fbb, 1, "m", 264, 3000, 30, 720, 1280, 5, 44100, 2, "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     PlayRes r;
                     ASSERT_EQ(unpack_play_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 1);
                     EXPECT_EQ(r.msg, "m");
                     EXPECT_EQ(r.vCodec, 264);
                     EXPECT_EQ(r.bitrate, 3000);
                     EXPECT_EQ(r.fps, 30);
                     EXPECT_EQ(r.w, 720);
                     EXPECT_EQ(r.h, 1280);
                     EXPECT_EQ(r.aCodec, 5);
                     // 44100 is above 32767, so a sample rate passed through a signed 16-bit value
                     // would come back negative and fail here.
                     EXPECT_EQ(r.samplerate, 44100);
                     EXPECT_EQ(r.channel, 2);
                     EXPECT_EQ(r.extra, "ex");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({OFFER, "OFFER",
                   [] { return Pack([](char* o, int c) { return pack_offer_req(o, c, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::OfferReq>(vb);
                     ASSERT_NE(t, nullptr);
                     // The packer has no parameter for extra, yet the field must be present and
                     // empty: an omitted one would read as the absent marker from Str.
                     EXPECT_EQ(Str(t->extra()), "");
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({OFFER_R, "OFFER_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(OFFER_R, wire_test::Finish(fbb, wire::CreateOfferResDirect(fbb, 0, "ok", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n", "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     OfferRes r;
                     ASSERT_EQ(unpack_offer_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 0);
                     EXPECT_EQ(r.msg, "ok");
                     // Session descriptions use CRLF line ends, and the text must come back byte
                     // for byte, including the final line break; trimming or newline conversion on
                     // the way would fail this comparison.
                     EXPECT_EQ(r.offer, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n");
                     EXPECT_EQ(r.extra, "ex");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({ANSWER, "ANSWER",
                   [] { return Pack([](char* o, int c) { return pack_answer_req(o, c, "v=0\r\n", "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::AnswerReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(Str(t->answer()), "v=0\r\n");
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({ANSWER_R, "ANSWER_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(ANSWER_R, wire_test::Finish(fbb, wire::CreateAnswerResDirect(fbb, 4, "bad sdp", "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     AnswerRes r;
                     ASSERT_EQ(unpack_answer_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 4);
                     EXPECT_EQ(r.msg, "bad sdp");
                     EXPECT_EQ(r.extra, "ex");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  // Both directions: the client's packer against the client's unpacker.
  cases.push_back({CANDIDATE, "CANDIDATE",
                   [] { return Pack([](char* o, int c) { return pack_candidate_req(o, c, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host", "0", 1, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     CandidateReq r;
                     ASSERT_EQ(unpack_candidate_req(r, b, n), 0);
                     EXPECT_EQ(r.candidate, "candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host");
                     EXPECT_EQ(r.mid, "0");
                     EXPECT_EQ(r.mlineindex, 1);
                     // Not a packer argument; a candidate sent by this client must read back with
                     // extra as 0.
                     EXPECT_EQ(r.extra, 0);
                     EXPECT_EQ(r.sessionId, "sid-1");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({CANDIDATE_R, "CANDIDATE_R",
                   [] { return Pack([](char* o, int c) { return pack_candidate_res(o, c, kResultAddCandidateFailed, ResultText(kResultAddCandidateFailed), "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     CandidateRes r;
                     ASSERT_EQ(unpack_candidate_res(r, b, n), 0);
                     EXPECT_EQ(r.code, kResultAddCandidateFailed);
                     EXPECT_EQ(r.msg, "add candidate failed");
                   }});
  cases.push_back({USE_DATA_CHANNEL, "USE_DATA_CHANNEL",
                   [] { return Pack([](char* o, int c) { return pack_empty(o, c, USE_DATA_CHANNEL); }); },
                   [](const uint8_t* b, int n) {
                     // A message made of the header alone. The framing has to report such a body
                     // as length 0 with a null pointer, at each memory offset, and not as a
                     // pointer just past the header.
                     EXPECT_EQ(n, 0);
                     EXPECT_EQ(b, nullptr);
                   }});
  cases.push_back({USE_DATA_CHANNEL_R, "USE_DATA_CHANNEL_R",
                   [] { return Frame(USE_DATA_CHANNEL_R, Bytes{0xDE, 0xAD}); },
                   [](const uint8_t* b, int n) { EXPECT_EQ(n, 2); }});  // body not read
  cases.push_back({FATAL, "FATAL",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // Same argument order as the other results: code, message, extra, timestamp.
                     // Just the code and message are compared on the way back.
                     return Frame(FATAL, wire_test::Finish(fbb, wire::CreateErrorResDirect(fbb, 60309014, "kicked", "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     ErrorRes r;
                     ASSERT_EQ(unpack_error(r, b, n), 0);
                     EXPECT_EQ(r.code, 60309014);
                     EXPECT_EQ(r.msg, "kicked");
                   }});

  // ---- stream control ----
  cases.push_back({APP_R, "APP_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(APP_R, wire_test::Finish(fbb, wire::CreateAppResDirect(fbb, 2, "not found", "com.example.app", "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     AppRes r;
                     ASSERT_EQ(unpack_app_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 2);
                     EXPECT_EQ(r.msg, "not found");
                     EXPECT_EQ(r.appName, "com.example.app");
                   }});
  cases.push_back({AV_CONF, "AV_CONF",
                   [] { return Pack([](char* o, int c) { return pack_avconf_req(o, c, 25, 2000, 540, 960, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     // Read through the verified table because this row tests the request packer.
                     // The reply, AV_CONF_R, carries the same four numbers and goes through the
                     // client's unpacker instead.
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::AvConfReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->fps(), 25);
                     EXPECT_EQ(t->bitrate(), 2000);
                     EXPECT_EQ(t->width(), 540);
                     EXPECT_EQ(t->height(), 960);
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({AV_CONF_R, "AV_CONF_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(AV_CONF_R, wire_test::Finish(fbb, wire::CreateAvConfResDirect(fbb, 0, "applied", 25, 2000, 540, 960, "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     AvConfRes r;
                     ASSERT_EQ(unpack_avconf_res(r, b, n), 0);
                     EXPECT_EQ(r.msg, "applied");
                     EXPECT_EQ(r.fps, 25);
                     EXPECT_EQ(r.bitrate, 2000);
                     EXPECT_EQ(r.width, 540);
                     EXPECT_EQ(r.height, 960);
                     EXPECT_EQ(r.extra, "ex");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({AV_PLAY, "AV_PLAY",
                   [] { return Pack([](char* o, int c) { return pack_avplay_req(o, c, false, true, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::AvPlayReq>(vb);
                     ASSERT_NE(t, nullptr);
                     // Audio and video get opposite values, since two equal flags would hide a
                     // swap of the arguments.
                     EXPECT_FALSE(t->playAudio());
                     EXPECT_TRUE(t->playVideo());
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({AV_PLAY_R, "AV_PLAY_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // This reply reuses the AnswerRes table and its unpacker, so a change to
                     // either also affects AV_PLAY_R. The null extra makes the generated code
                     // leave the field out, and the unpacker must turn that absence into an empty
                     // string.
                     return Frame(AV_PLAY_R, wire_test::Finish(fbb, wire::CreateAnswerResDirect(fbb, 0, "playing", nullptr, kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     AnswerRes r;
                     ASSERT_EQ(unpack_answer_res(r, b, n), 0);
                     EXPECT_EQ(r.msg, "playing");
                     EXPECT_EQ(r.extra, "");
                   }});
  cases.push_back({I_FRAME, "I_FRAME",
                   [] { return Pack([](char* o, int c) { return pack_iframe_req(o, c, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::IFrameReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({MSG_TRANS, "MSG_TRANS",
                   [] { return Pack([](char* o, int c) { return pack_msgtrans_req(o, c, "{\"k\":1}", "svc.clip", "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     MsgTransReq r;
                     ASSERT_EQ(unpack_msgtrans_req(r, b, n), 0);
                     EXPECT_EQ(r.msg, "{\"k\":1}");
                     EXPECT_EQ(r.service, "svc.clip");
                     EXPECT_EQ(r.sessionId, "sid-1");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({MSG_TRANS_R, "MSG_TRANS_R",
                   [] { return Pack([](char* o, int c) { return pack_msgtrans_res(o, c, 3, "svc.clip", "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     MsgTransRes r;
                     // The response packer takes no message text, so the unpacker has nothing to
                     // copy. Filling msg beforehand proves that it clears the field: if it skipped
                     // absent ones, "stale" would survive and a reused struct would show the text
                     // of an earlier response.
                     r.msg = "stale";
                     ASSERT_EQ(unpack_msgtrans_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 3);
                     EXPECT_EQ(r.service, "svc.clip");
                     EXPECT_EQ(r.msg, "");
                     EXPECT_EQ(r.sessionId, "sid-1");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({DELAY, "DELAY",
                   [] { return Pack([](char* o, int c) { return pack_delay_req(o, c, kTs, "sid-1"); }); },
                   [](const uint8_t* b, int n) {
                     DelayReq r;
                     ASSERT_EQ(unpack_delay_req(r, b, n), 0);
                     EXPECT_EQ(r.sendTime, kTs);
                   }});
  cases.push_back({DELAY_R, "DELAY_R",
                   [] { return Pack([](char* o, int c) { return pack_delay_res(o, c, 42, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     DelayRes r;
                     ASSERT_EQ(unpack_delay_res(r, b, n), 0);
                     // The packer is given a delay of 42 and no code; the code must read back as
                     // 0, so the delay cannot have landed in the wrong field.
                     EXPECT_EQ(r.code, 0);
                     EXPECT_EQ(r.delay, 42);
                   }});
  cases.push_back({SET_ROTATION, "SET_ROTATION",
                   [] { return Pack([](char* o, int c) { return P::PackSetRotation(o, c, 90, 1, kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::SetRotationReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->rotation(), 90);
                     EXPECT_EQ(t->option(), 1);
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});
  cases.push_back({SET_ROTATION_R, "SET_ROTATION_R",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // The table holds no string or vector, so the generated code is called in its
                     // plain form, without the Direct variant that creates strings from C text.
                     return Frame(SET_ROTATION_R, wire_test::Finish(fbb, wire::CreateSetRotationRes(fbb, 7, kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     SetRotationRes r;
                     ASSERT_EQ(unpack_set_rotation_res(r, b, n), 0);
                     EXPECT_EQ(r.code, 7);
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({INPUT_MODE, "INPUT_MODE",
                   [] { return Pack([](char* o, int c) { return P::PackInputChange(o, c, 2, "sid-1", kTs); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::InputModeReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->inputMode(), 2);
                     EXPECT_EQ(Str(t->sessionId()), "sid-1");
                     EXPECT_EQ(t->timestamp(), kTs);
                   }});

  // ---- input and device data ----
  cases.push_back({IN_STRING, "IN_STRING",
                   [] { return Pack([](char* o, int c) { return P::PackInStringReq(o, c, "héllo 你好"); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::TextReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(Str(t->text()), "héllo 你好");
                     // This packer takes no timestamp, so the field must read as 0 rather than as
                     // the time of packing.
                     EXPECT_EQ(t->timestamp(), 0);
                   }});
  cases.push_back({IN_COPY, "IN_COPY",
                   [] { return Pack([](char* o, int c) { return P::PackInCopyReq(o, c, "clip"); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::TextReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(Str(t->text()), "clip");
                   }});
  cases.push_back({IN_KEY, "IN_KEY",
                   [] { return Pack([](char* o, int c) { return P::PackInKeyboardReq(o, c, -3, false); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::KeyReq>(vb);
                     ASSERT_NE(t, nullptr);
                     // A negative key code must keep its sign; stored in an unsigned 16-bit field,
                     // -3 would read back as 65533.
                     EXPECT_EQ(t->keyCode(), -3);
                     EXPECT_FALSE(t->down());
                   }});
  cases.push_back({IN_MOUSE, "IN_MOUSE",
                   [] { return Pack([](char* o, int c) { return P::PackInMouseReq(o, c, 2, false); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::MouseReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->button(), 2);
                     EXPECT_FALSE(t->down());
                   }});
  cases.push_back({IN_MOUSE_WHEEL, "IN_MOUSE_WHEEL",
                   [] { return Pack([](char* o, int c) { return P::PackInMouseWheelReq(o, c, -120); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::MouseWheelReq>(vb);
                     ASSERT_NE(t, nullptr);
                     // Wheel movement is signed. Losing the sign would turn a scroll in one
                     // direction into one in the other.
                     EXPECT_EQ(t->delta(), -120);
                   }});
  cases.push_back({IN_MOUSE_MOVE, "IN_MOUSE_MOVE",
                   [] { return Pack([](char* o, int c) { return P::PackInMouseMoveReq(o, c, -32768, 32767); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::MouseMoveReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->dx(), -32768);
                     EXPECT_EQ(t->dy(), 32767);
                   }});
  cases.push_back({IN_TOUCH, "IN_TOUCH",
                   [] {
                     int xs[] = {10, 20, 30};
                     int ys[] = {-1, 2000, 3};
                     // The count, 3, comes before the action, 2. Capturing the arrays by reference
                     // works because Pack finishes with the lambda before this function returns
                     // and the arrays go out of scope.
                     return Pack([&](char* o, int c) { return P::PackInTouchReq(o, c, 3, 2, xs, ys); });
                   },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::TouchReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->action(), 2);
                     ASSERT_NE(t->points(), nullptr);
                     // Asserted before Get is used, because FlatBuffers does not return null for
                     // an index past the end.
                     ASSERT_EQ(t->points()->size(), 3u);
                     // The packer pairs xs[i] with ys[i], so point 1 is (20, 2000). Point 0 adds a
                     // negative coordinate, which must not be clamped to 0.
                     EXPECT_EQ(t->points()->Get(1)->x(), 20);
                     EXPECT_EQ(t->points()->Get(1)->y(), 2000);
                     EXPECT_EQ(t->points()->Get(0)->y(), -1);
                   }});
  cases.push_back({IN_SENSOR, "IN_SENSOR",
                   [] { return Pack([](char* o, int c) { return P::PackInSensorReq(o, c, 1, 0.5f, -9.81f, 3.25f); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::SensorReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->sensorType(), 1);
                     // The comparison tolerates a few units in the last place. Three different
                     // values, one negative, show up any mix-up between the axes.
                     EXPECT_FLOAT_EQ(t->x(), 0.5f);
                     EXPECT_FLOAT_EQ(t->y(), -9.81f);
                     EXPECT_FLOAT_EQ(t->z(), 3.25f);
                   }});
  cases.push_back({IN_LOCATION, "IN_LOCATION",
                   [] { return Pack([](char* o, int c) { return P::PackInLocationReq(o, c, 1, 2, 3, 4, 5, 6, 7, 8); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::LocationReq>(vb);
                     ASSERT_NE(t, nullptr);
                     const float got[] = {t->locationValue1(), t->locationValue2(), t->locationValue3(), t->locationValue4(),
                                          t->locationValue5(), t->locationValue6(), t->locationValue7(), t->locationValue8()};
                     for (int i = 0; i < 8; ++i) {
                       // Argument i + 1 was packed as the number i + 1, so got[2], read from
                       // locationValue3, must be 3. A value in the wrong slot fails at its own
                       // index.
                       EXPECT_FLOAT_EQ(got[i], static_cast<float>(i + 1));
                     }
                   }});
  cases.push_back({IN_MIC_PARAM, "IN_MIC_PARAM",
                   [] { return Pack([](char* o, int c) { return P::PackInMicHeadReq(o, c, 1, 16000, 1); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::MicParamReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->audioFormat(), 1);
                     EXPECT_EQ(t->sampleRate(), 16000);
                     EXPECT_EQ(t->channels(), 1);
                   }});
  cases.push_back({IN_MIC_DATA, "IN_MIC_DATA",
                   [] { return Pack([](char* o, int c) { return P::PackInMicData(o, c, "\x01\x00\x02", 3); }); },
                   [](const uint8_t* b, int n) {
                     ASSERT_EQ(n, 3);
                     EXPECT_EQ(Bytes(b, b + n), (Bytes{0x01, 0x00, 0x02}));
                   }});
  cases.push_back({IN_CAMERA_PARAM, "IN_CAMERA_PARAM",
                   [] { return Pack([](char* o, int c) { return P::PackInCameraHeadReq(o, c, 264, 640, 480, "\x00\x00\x00\x01\x67", 5); }); },
                   [](const uint8_t* b, int n) {
                     VerifiedBody vb(b, n);
                     const auto* t = Read<wire::CameraParamReq>(vb);
                     ASSERT_NE(t, nullptr);
                     EXPECT_EQ(t->videoFormat(), 264);
                     EXPECT_EQ(t->width(), 640);
                     EXPECT_EQ(t->height(), 480);
                     ASSERT_NE(t->codecHeader(), nullptr);
                     EXPECT_EQ(Bytes(t->codecHeader()->begin(), t->codecHeader()->end()), (Bytes{0, 0, 0, 1, 0x67}));
                   }});
  cases.push_back({IN_CAMERA_DATA, "IN_CAMERA_DATA",
                   [] { return Pack([](char* o, int c) { return P::PackInCameraData(o, c, "frame", 5); }); },
                   [](const uint8_t* b, int n) {
                     // Must be an ASSERT, as the memcmp on the next line reads five bytes whatever
                     // the body's real length is.
                     ASSERT_EQ(n, 5);
                     EXPECT_EQ(std::memcmp(b, "frame", 5), 0);
                   }});
  cases.push_back({DUMMY, "DUMMY",
                   [] { return Pack([](char* o, int c) { return P::PackDummy(o, c); }); },
                   [](const uint8_t* b, int n) {
                     ASSERT_EQ(n, 1);
                     // The single body byte is the character '1', that is 0x31, not the number 1.
                     EXPECT_EQ(b[0], '1');
                   }});

  // ---- cloud events ----
  cases.push_back({OUT_SCREEN, "OUT_SCREEN",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // Width comes before height, and with 1280 by 720 a swap of the two would
                     // show.
                     return Frame(OUT_SCREEN, wire_test::Finish(fbb, wire::CreateOutScreenDirect(fbb, 1, 30, 2500, 1280, 720, "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     OutScreen r;
                     ASSERT_EQ(unpack_out_screen(r, b, n), 0);
                     EXPECT_EQ(r.rotation, 1);
                     EXPECT_EQ(r.fps, 30);
                     EXPECT_EQ(r.bitrate, 2500);
                     EXPECT_EQ(r.width, 1280);
                     EXPECT_EQ(r.height, 720);
                   }});
  cases.push_back({OUT_COPY, "OUT_COPY",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(OUT_COPY, wire_test::Finish(fbb, wire::CreateOutCopyDirect(fbb, "copied on phone", "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     OutCopy r;
                     ASSERT_EQ(unpack_out_copy(r, b, n), 0);
                     EXPECT_EQ(r.data, "copied on phone");
                   }});
  cases.push_back({OUT_CLOUD_NOTIFY, "OUT_CLOUD_NOTIFY",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(OUT_CLOUD_NOTIFY, wire_test::Finish(fbb, wire::CreateCloudNotifyDirect(fbb, 6, "low battery", "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     CloudNotify r;
                     ASSERT_EQ(unpack_out_cloud_notify(r, b, n), 0);
                     EXPECT_EQ(r.type, 6);
                     // msg is a C string here, not a std::string, so the text has to be compared
                     // with STREQ; EXPECT_EQ would compare addresses. FlatBuffers stores a zero
                     // after each string, which makes such a pointer usable as it is.
                     EXPECT_STREQ(r.msg, "low battery");
                     EXPECT_STREQ(r.extra, "ex");
                     EXPECT_EQ(r.timestamp, kTs);
                     // Borrowed: the texts lie inside the received body.
                     EXPECT_GE(reinterpret_cast<const uint8_t*>(r.msg), b);
                     // The range check runs for shifted copies too, so the unpacker may not return
                     // pointers into a temporary aligned copy of the body. Whoever keeps a
                     // CloudNotify must keep the received body as long, or copy the texts.
                     EXPECT_LT(reinterpret_cast<const uint8_t*>(r.msg), b + n);
                   }});
  cases.push_back({APP_EVENT, "APP_EVENT",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(APP_EVENT, wire_test::Finish(fbb, wire::CreateStateEventDirect(fbb, 3, 1, "com.example", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     AppEvent r;
                     ASSERT_EQ(unpack_appevent(r, b, n), 0);
                     EXPECT_EQ(r.type, 3);
                     EXPECT_EQ(r.state, 1);
                     EXPECT_STREQ(r.extra, "com.example");
                     EXPECT_EQ(r.timestamp, kTs);
                     // As with CloudNotify, extra must point into the received bytes, so it lives
                     // no longer than they do.
                     EXPECT_GE(reinterpret_cast<const uint8_t*>(r.extra), b);
                     EXPECT_LT(reinterpret_cast<const uint8_t*>(r.extra), b + n);
                   }});
  cases.push_back({SENSOR, "SENSOR",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // Built from the same StateEvent table as APP_EVENT, but read by another
                     // unpacker, which puts the second number into status rather than state. A
                     // change to the table's layout touches both rows.
                     return Frame(SENSOR, wire_test::Finish(fbb, wire::CreateStateEventDirect(fbb, 4, 1, "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     SensorEvent r;
                     ASSERT_EQ(unpack_out_sensor(r, b, n), 0);
                     EXPECT_EQ(r.type, 4);
                     EXPECT_EQ(r.status, 1);
                   }});
  cases.push_back({SENSOR_MIC, "SENSOR_MIC",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     // Type and status are both 1, so this row tells them apart from samples but
                     // not from each other.
                     return Frame(SENSOR_MIC, wire_test::Finish(fbb, wire::CreateMicRequestDirect(fbb, 1, 1, 48000, "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     MicRequest r;
                     ASSERT_EQ(unpack_out_mic(r, b, n), 0);
                     EXPECT_EQ(r.type, 1);
                     EXPECT_EQ(r.status, 1);
                     EXPECT_EQ(r.samples, 48000);
                   }});
  cases.push_back({SENSOR_CAMERA, "SENSOR_CAMERA",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(SENSOR_CAMERA, wire_test::Finish(fbb, wire::CreateCameraRequestDirect(fbb, 1, 1, 65535, 1080, "ex", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     CameraRequest r;
                     ASSERT_EQ(unpack_out_camera(r, b, n), 0);
                     EXPECT_EQ(r.type, 1);
                     EXPECT_EQ(r.status, 1);
                     // 65535 is the largest unsigned 16-bit value. Read through a signed 16-bit
                     // type it would come back as -1.
                     EXPECT_EQ(r.width, 65535);
                     EXPECT_EQ(r.height, 1080);
                   }});
  cases.push_back({CURSOR, "CURSOR",
                   [] {
                     fbs::FlatBufferBuilder fbb;
                     return Frame(CURSOR, wire_test::Finish(fbb, wire::CreateCursorStateDirect(fbb, 2, "arrow", kTs)));
                   },
                   [](const uint8_t* b, int n) {
                     CursorState r;
                     ASSERT_EQ(unpack_cursor(r, b, n), 0);
                     EXPECT_EQ(r.state, 2);
                     EXPECT_STREQ(r.extra, "arrow");
                     EXPECT_EQ(r.timestamp, kTs);
                   }});
  cases.push_back({OUT_VIDEO, "OUT_VIDEO",
                   [] {
                     // The body starts with a 16-byte prefix: pts in bytes 0 to 7 and the extra
                     // value in bytes 8 to 15, both in the byte order of the machine running the
                     // test. Six frame bytes follow, 22 in all. No two bytes of pts are alike, so
                     // a wrong byte order or a partial copy changes the value.
                     Bytes body(16);
                     const uint64_t pts = 0x1122334455667788ULL, extra = 7;
                     std::memcpy(body.data(), &pts, 8);
                     std::memcpy(body.data() + 8, &extra, 8);
                     for (uint8_t v : {0, 0, 0, 1, 0x65, 0x88}) body.push_back(v);
                     return Frame(OUT_VIDEO, body);
                   },
                   [](const uint8_t* b, int n) {
                     MediaHeader h;
                     const uint8_t* frame = nullptr;
                     size_t frameLength = 0;
                     ASSERT_EQ(ReadVideoBody(b, static_cast<size_t>(n), h, frame, frameLength), 0);
                     EXPECT_EQ(h.pts, 0x1122334455667788ULL);
                     EXPECT_EQ(h.mediaExtra, 7u);
                     ASSERT_EQ(frameLength, 6u);
                     // The frame must be a pointer into the received body, right behind the
                     // prefix, and not a copy. It is valid only while that body is, and its length
                     // is 22 - 16 = 6.
                     EXPECT_EQ(frame, b + 16);
                     EXPECT_EQ(frame[4], 0x65);
                   }});
  cases.push_back({OUT_AUDIO, "OUT_AUDIO",
                   [] { return Frame(OUT_AUDIO, Bytes{0xFF, 0xF1, 0x50}); },
                   [](const uint8_t* b, int n) { EXPECT_TRUE(IsAudioBodyUsable(static_cast<size_t>(n))); }});
  return cases;
}

} // namespace

// Every type travels through its packer (or the cloud's builder), the receiving framing and its
// reader, also from bodies that do not start on an 8-byte boundary.
TEST(SignalRoundTrip, EveryTypeSurvivesPackFrameAndUnpack) {
  // Each message is built once and then read at every offset, so a failure at a single shift
  // points to alignment, not to the packer.
  for (const auto& tc : AllTypeCases()) {
    SCOPED_TRACE(tc.name);
    const Bytes message = tc.make();
    // Guards the subtraction below: sizes are unsigned, and a message shorter than the header
    // would wrap to a huge expected length.
    ASSERT_GE(message.size(), kSignalHeaderSize);
    EXPECT_STREQ(SignalMsgTypeName(tc.type), tc.name);
    // The four shifts differ modulo 8, so from the same base address at most one of them can put
    // the body on an 8-byte boundary. The others make sure that the 64-bit fields are read
    // correctly from unaligned memory.
    for (size_t shift : {0u, 1u, 3u, 4u}) {
      SCOPED_TRACE(shift);
      // Must stay in scope until tc.check has run, since the frame reader is handed just a pointer
      // to these bytes.
      wire_test::ShiftedCopy copy(message, shift);
      SignalMessage msg;
      ASSERT_TRUE(ReadSignalFrame(copy.data(), message.size(), kFrameBinary, msg));
      EXPECT_EQ(msg.type, tc.type);
      // The length in the header counts the body alone, without the header. For OUT_VIDEO it is
      // 22, for USE_DATA_CHANNEL 0.
      EXPECT_EQ(msg.headerLength, message.size() - kSignalHeaderSize);
      // This also ties IsTableType to the rows: types sent without a body, such as
      // USE_DATA_CHANNEL, must not be classed as tables.
      EXPECT_EQ(IsTableType(tc.type) && msg.bodyLength == 0, false) << "a table body is never empty";
      tc.check(msg.body, static_cast<int>(msg.bodyLength));
    }
  }
}

// Keeps AllTypeCases complete by comparing its types with those that SignalMsgTypeName has a name
// for. A type that is named but has no row, or has a row but no name, makes the two sets differ.
TEST(SignalRoundTrip, TableCoversEveryNamedType) {
  std::set<uint32_t> covered;
  for (const auto& tc : AllTypeCases()) {
    // insert reports false in second when the type is already there. Without this check a
    // duplicate row would vanish silently in the set.
    EXPECT_TRUE(covered.insert(tc.type).second) << tc.name << " twice";
  }
  std::set<uint32_t> named;
  // Finds the named types by trying each number and dropping those that yield the fallback text
  // "UNKNOWN". A type numbered outside 900 to 4100 needs a wider range to be seen here.
  for (uint32_t v = 900; v <= 4100; ++v) {
    if (std::strcmp(SignalMsgTypeName(v), "UNKNOWN") != 0) {
      named.insert(v);
    }
  }
  EXPECT_EQ(covered, named);
  // Catches what the set comparison cannot: a type removed from both the name function and the
  // table leaves the sets equal but the count at 49. Change it together with the list of types.
  EXPECT_EQ(named.size(), 50u);
}
