// Refusal of malformed input: the receiving framing (short, mismatched and text messages), the
// body rules before the verifier, corrupted and truncated tables, nesting depth, media bodies,
// and randomised bodies fed to every unpacker (run under ASan/UBSan in CI).

#include "signal_frame.h"
#include "signal_generated.h"
#include "signal_pack.h"
#include "signal_unpack.h"
#include "signal_verify.h"
#include "wire_test_util.h"

#include "nested_generated.h"

#include <stream_session/ws_proto_interface.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

using namespace stream_session;
using wire_test::Bytes;
using wire_test::Frame;
using wire_test::LoggedText;

namespace {

namespace fbs = flatbuffers;

// Too large for 32 bits, so it fills a 64-bit timestamp field with a realistic width.
constexpr int64_t kTs = 1767225600123;

// Every unpacker, behind one signature; each returns its result and whether a rejected call left
// its record untouched.
struct Unpacker {
  // Only labels failures through SCOPED_TRACE. A body does not name its own table, so any unpacker
  // may be given any body.
  uint32_t type;
  // Arguments are the body, its length, and an output that is set on every call, whether the body
  // was accepted or refused.
  std::function<int(const uint8_t*, int, bool& untouched)> run;
};

// Record cannot be deduced from lambdas passed as std::function, so callers name it and let Fn be
// deduced.
template <typename Record, typename Fn>
Unpacker MakeUnpacker(uint32_t type, Fn fn, std::function<void(Record&)> mark,
                      std::function<bool(const Record&)> isMarked) {
  // Captures by value, because the returned Unpacker outlives this call and its parameters.
  return {type, [=](const uint8_t* b, int n, bool& untouched) {
            Record r;
            // The mark goes in before the unpacker runs and is looked for afterwards. Each call
            // starts with a new record, so no earlier result can show through. Only the marked
            // field is compared.
            mark(r);
            const int rc = fn(r, b, n);
            untouched = isMarked(r);
            return rc;
          }};
}

// For records with a code field. The valid bodies below use small non-negative codes, so -77
// cannot be mistaken for an unpacked value.
template <typename Record, typename Fn>
Unpacker CodeUnpacker(uint32_t type, Fn fn) {
  return MakeUnpacker<Record>(
      type, fn, [](Record& r) { r.code = -77; }, [](const Record& r) { return r.code == -77; });
}

// The same scheme for records that are marked through their type field.
template <typename Record, typename Fn>
Unpacker TypeUnpacker(uint32_t type, Fn fn) {
  return MakeUnpacker<Record>(
      type, fn, [](Record& r) { r.type = -77; }, [](const Record& r) { return r.type == -77; });
}

// An unpacker added here is picked up by the bad-body, truncation and random tests. Its mark must
// be a value that no test body carries, or a successful write would look like an untouched record.
// unpack_answer_res is listed twice because it serves both ANSWER_R and AV_PLAY_R.
std::vector<Unpacker> AllUnpackers() {
  return {
      CodeUnpacker<AuthRes>(AUTH_R, unpack_auth_res),
      CodeUnpacker<PlayRes>(PLAY_R, unpack_play_res),
      CodeUnpacker<OfferRes>(OFFER_R, unpack_offer_res),
      CodeUnpacker<AnswerRes>(ANSWER_R, unpack_answer_res),
      MakeUnpacker<CandidateReq>(
          CANDIDATE, unpack_candidate_req, [](CandidateReq& r) { r.mlineindex = -77; },
          [](const CandidateReq& r) { return r.mlineindex == -77; }),
      CodeUnpacker<CandidateRes>(CANDIDATE_R, unpack_candidate_res),
      CodeUnpacker<ErrorRes>(FATAL, unpack_error),
      CodeUnpacker<AppRes>(APP_R, unpack_app_res),
      CodeUnpacker<AvConfRes>(AV_CONF_R, unpack_avconf_res),
      CodeUnpacker<AnswerRes>(AV_PLAY_R, unpack_answer_res),
      MakeUnpacker<MsgTransReq>(
          MSG_TRANS, unpack_msgtrans_req, [](MsgTransReq& r) { r.timestamp = -77; },
          [](const MsgTransReq& r) { return r.timestamp == -77; }),
      CodeUnpacker<MsgTransRes>(MSG_TRANS_R, unpack_msgtrans_res),
      MakeUnpacker<DelayReq>(
          DELAY, unpack_delay_req, [](DelayReq& r) { r.sendTime = -77; },
          [](const DelayReq& r) { return r.sendTime == -77; }),
      CodeUnpacker<DelayRes>(DELAY_R, unpack_delay_res),
      CodeUnpacker<SetRotationRes>(SET_ROTATION_R, unpack_set_rotation_res),
      MakeUnpacker<OutScreen>(
          OUT_SCREEN, unpack_out_screen, [](OutScreen& r) { r.rotation = -77; },
          [](const OutScreen& r) { return r.rotation == -77; }),
      MakeUnpacker<OutCopy>(
          OUT_COPY, unpack_out_copy, [](OutCopy& r) { r.data = "mark"; },
          [](const OutCopy& r) { return r.data == "mark"; }),
      TypeUnpacker<CloudNotify>(OUT_CLOUD_NOTIFY, unpack_out_cloud_notify),
      TypeUnpacker<AppEvent>(APP_EVENT, unpack_appevent),
      TypeUnpacker<SensorEvent>(SENSOR, unpack_out_sensor),
      TypeUnpacker<MicRequest>(SENSOR_MIC, unpack_out_mic),
      TypeUnpacker<CameraRequest>(SENSOR_CAMERA, unpack_out_camera),
      MakeUnpacker<CursorState>(
          CURSOR, unpack_cursor, [](CursorState& r) { r.state = -77; },
          [](const CursorState& r) { return r.state == -77; }),
  };
}

// Well-formed bodies of the received table types, with every string field filled.
std::vector<Bytes> ValidBodies() {
  std::vector<Bytes> out;
  // Gives each body its own builder. FlatBuffers offsets mean something only inside the builder
  // that made them, so the table must be created and finished with the same fbb.
  auto add = [&](auto build) {
    fbs::FlatBufferBuilder fbb(1024);
    out.push_back(wire_test::Finish(fbb, build(fbb)));
  };
  add([](auto& f) { return wire::CreateAuthResDirect(f, 1, "msg", "e1", "e2", "hub", "264", kTs); });
  add([](auto& f) { return wire::CreatePlayResDirect(f, 1, "m", 264, 1, 2, 3, 4, 5, 6, 7, "x", kTs); });
  add([](auto& f) { return wire::CreateOfferResDirect(f, 0, "m", "v=0", "x", kTs); });
  add([](auto& f) { return wire::CreateAnswerResDirect(f, 0, "m", "x", kTs); });
  add([](auto& f) { return wire::CreateCandidateReqDirect(f, "cand", "0", 1, 2, "sid", kTs); });
  add([](auto& f) { return wire::CreateCandidateResDirect(f, 1, "m", "sid", kTs); });
  add([](auto& f) { return wire::CreateErrorResDirect(f, 1, "m", "x", kTs); });
  add([](auto& f) { return wire::CreateAppResDirect(f, 1, "m", "app", "x", kTs); });
  add([](auto& f) { return wire::CreateAvConfResDirect(f, 1, "m", 1, 2, 3, 4, "x", kTs); });
  add([](auto& f) { return wire::CreateMsgTransReqDirect(f, "m", "svc", "sid", kTs); });
  add([](auto& f) { return wire::CreateMsgTransResDirect(f, 1, "svc", "m", "sid", kTs); });
  add([](auto& f) { return wire::CreateDelayReqDirect(f, kTs, "sid", kTs); });
  add([](auto& f) { return wire::CreateDelayResDirect(f, 1, "m", 5, "sid", kTs); });
  // No Direct variant here: FlatBuffers generates one only for tables with strings or vectors, and
  // this table has just numbers.
  add([](auto& f) { return wire::CreateSetRotationRes(f, 1, kTs); });
  add([](auto& f) { return wire::CreateOutScreenDirect(f, 1, 2, 3, 4, 5, "x", kTs); });
  add([](auto& f) { return wire::CreateOutCopyDirect(f, "data", "x", kTs); });
  add([](auto& f) { return wire::CreateCloudNotifyDirect(f, 1, "m", "x", kTs); });
  add([](auto& f) { return wire::CreateStateEventDirect(f, 1, 2, "x", kTs); });
  add([](auto& f) { return wire::CreateMicRequestDirect(f, 1, 2, 3, "x", kTs); });
  add([](auto& f) { return wire::CreateCameraRequestDirect(f, 1, 2, 3, 4, "x", kTs); });
  add([](auto& f) { return wire::CreateCursorStateDirect(f, 1, "x", kTs); });
  return out;
}

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++n;
  }
  return n;
}

// CorruptedTableStructureIsRefused relies on the message being exactly the 12 characters of
// "failure text" when it looks for the terminating zero. Change both together.
Bytes AuthResBody() {
  fbs::FlatBufferBuilder fbb(1024);
  return wire_test::Finish(fbb, wire::CreateAuthResDirect(fbb, 7, "failure text", "e1", "e2", "hub", "264", kTs));
}

} // namespace

// ---- receiving framing ----

TEST(SignalFraming, ReceivedMessagesAreSplitOrRefused) {
  Bytes shortBody = Frame(AUTH_R, Bytes(99, 0));
  // The header is eight bytes, with the body length in bytes 4 to 7, high byte first. Byte 7 is
  // the low byte, so changing it alone is enough for lengths below 256.
  shortBody[7] = 100;  // header claims 100 body bytes, 99 follow
  Bytes longBody = Frame(AUTH_R, Bytes(6, 0));
  longBody[7] = 5;     // header claims 5, 6 follow
  // One byte less than a full header, so there is no complete length field to compare with.
  const Bytes sevenBytes = {0x00, 0x00, 0x03, 0xE9, 0x00, 0x00, 0x00};
  const Bytes headerOnly = Frame(USE_DATA_CHANNEL, {});
  const std::string text = "hello";
  const Bytes textBytes(text.begin(), text.end());

  // The rows hold raw pointers so that null can be paired with a length. The byte vectors above
  // must therefore stay alive and unchanged while the table is in use.
  struct Case {
    const char* name;
    const uint8_t* data;
    size_t length;
    int kind;
    FrameStatus expect;
  } cases[] = {
      {"7-byte binary", sevenBytes.data(), sevenBytes.size(), kFrameBinary, FrameStatus::kTooShort},
      {"empty binary", nullptr, 0, kFrameBinary, FrameStatus::kTooShort},
      {"null data with a length", nullptr, 16, kFrameBinary, FrameStatus::kTooShort},
      {"body shorter than header says", shortBody.data(), shortBody.size(), kFrameBinary, FrameStatus::kLengthMismatch},
      {"body longer than header says", longBody.data(), longBody.size(), kFrameBinary, FrameStatus::kLengthMismatch},
      {"header alone, length 0", headerOnly.data(), headerOnly.size(), kFrameBinary, FrameStatus::kOk},
      {"text frame", textBytes.data(), textBytes.size(), kFrameText, FrameStatus::kTextFrame},
      {"text frame that looks binary", headerOnly.data(), headerOnly.size(), kFrameText, FrameStatus::kTextFrame},
      {"unknown frame kind", headerOnly.data(), headerOnly.size(), 9, FrameStatus::kUnknownFrame},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignalMessage msg;
    // Runs both entry points on the same input: the parser must name the exact reason, while the
    // reader must return true for kOk and false for every other status.
    EXPECT_EQ(ParseSignalFrame(c.data, c.length, c.kind, msg), c.expect);
    SignalMessage out;
    // A value set beforehand shows whether a refused read wrote to the caller's message.
    out.type = 12345;
    EXPECT_EQ(ReadSignalFrame(c.data, c.length, c.kind, out), c.expect == FrameStatus::kOk);
    if (c.expect != FrameStatus::kOk) {
      EXPECT_EQ(out.type, 12345u) << "nothing is handed on";
    }
  }
}

// The log belongs to the whole process and may already hold lines from other tests, so this
// searches for the expected text instead of comparing the full log.
TEST(SignalFraming, RefusalsAreLoggedAsSpecified) {
  Bytes shortBody = Frame(AUTH_R, Bytes(99, 0));
  shortBody[7] = 100;
  SignalMessage msg;
  EXPECT_FALSE(ReadSignalFrame(shortBody.data(), shortBody.size(), kFrameBinary, msg));
  const std::string text = "ping from node";
  EXPECT_FALSE(ReadSignalFrame(reinterpret_cast<const uint8_t*>(text.data()), text.size(), kFrameText, msg));

  const std::string log = LoggedText();
  // Both numbers leave out the header: 107 bytes arrive, 8 are header, so 99 is logged against the
  // claimed 100.
  EXPECT_NE(log.find("[STREAM_SESSION]Get incomplete package header len[100] package len[99]"), std::string::npos) << log;
  EXPECT_NE(log.find("[STREAM_SESSION]OnWSRecv Text :ping from node"), std::string::npos) << log;
}

TEST(SignalFraming, ShortBinaryMessageIsDroppedSilently) {
  const std::string before = LoggedText();
  const Bytes sevenBytes = {0x00, 0x00, 0x03, 0xE9, 0x00, 0x00, 0x00};
  SignalMessage msg;
  EXPECT_FALSE(ReadSignalFrame(sevenBytes.data(), sevenBytes.size(), kFrameBinary, msg));
  // Compares the whole log before and after, so a line of any wording would fail the test.
  EXPECT_EQ(LoggedText(), before);
}

// ---- media bodies ----

TEST(SignalMedia, VideoBodyNeedsItsSixteenByteHeader) {
  // The frame is whatever follows the 16 header bytes: 17 gives 1 and 1000 gives 984. A length of
  // exactly 16 is accepted with an empty frame, while 15 is refused.
  struct Case {
    size_t length;
    int expect;
    size_t frameLength;
  } cases[] = {{0, -1, 0}, {15, -1, 0}, {16, 0, 0}, {17, 0, 1}, {1000, 0, 984}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    // Exact-size heap block so that any read past the end is caught.
    std::unique_ptr<uint8_t[]> body(new uint8_t[c.length == 0 ? 1 : c.length]());
    MediaHeader h;
    const uint8_t* frame = nullptr;
    // No row expects 99, so a match proves that the call wrote the length.
    size_t frameLength = 99;
    EXPECT_EQ(ReadVideoBody(c.length == 0 ? nullptr : body.get(), c.length, h, frame, frameLength), c.expect);
    if (c.expect == 0) {
      EXPECT_EQ(frameLength, c.frameLength);
      // The frame points into the caller's body and is not a copy, so it is valid only as long as
      // the body. For length 16 it points one past the end and must not be read.
      EXPECT_EQ(frame, body.get() + 16);
    }
  }
  EXPECT_NE(LoggedText().find("[STREAM_SESSION]Discard malformed OUT_VIDEO message, body length[15]"), std::string::npos);
}

// Pins the boundary between 1 and 2: a single byte still counts as no audio.
TEST(SignalMedia, AudioBodyOfOneByteOrLessIsIgnored) {
  EXPECT_FALSE(IsAudioBodyUsable(0));
  EXPECT_FALSE(IsAudioBodyUsable(1));
  EXPECT_TRUE(IsAudioBodyUsable(2));
}

// ---- body rules before the verifier ----

TEST(SignalVerify, BodyPreludeRules) {
  const Bytes valid = AuthResBody();
  // Replaces the root offset, the first four bytes of a FlatBuffers body, in a copy of a valid
  // one. memcpy writes host byte order, so the values are as intended on a little-endian machine.
  auto withRoot = [&](uint32_t root) {
    Bytes b = valid;
    std::memcpy(b.data(), &root, 4);
    return b;
  };
  const Bytes fourBytes = {0x04, 0x00, 0x00, 0x00};
  const Bytes rootZero = withRoot(0);
  const Bytes rootTopBit = withRoot(0x80000010u);
  // The prelude requires the offset to be below the length. This value is the first one too large;
  // the next, one less, gets through but leaves no room for a table.
  const Bytes rootAtEnd = withRoot(static_cast<uint32_t>(valid.size()));
  const Bytes rootLastByte = withRoot(static_cast<uint32_t>(valid.size() - 1));
  // 6 lies inside the body but is not a multiple of 4, as a table start must be. The prelude does
  // not look at alignment, so the refusal has to come later.
  const Bytes rootMisaligned = withRoot(6);

  // Rows with prelude true and accepted false show that the prelude alone is not enough. An
  // accepted body must also pass the prelude.
  struct Case {
    const char* name;
    const uint8_t* data;
    int length;
    bool prelude;   // passes the checks before the verifier
    bool accepted;  // passes everything
  } cases[] = {
      {"null body", nullptr, 40, false, false},
      {"length 0", valid.data(), 0, false, false},
      {"negative length", valid.data(), -5, false, false},
      {"exactly 4 bytes", fourBytes.data(), 4, false, false},
      {"root offset 0", rootZero.data(), static_cast<int>(rootZero.size()), false, false},
      {"root offset top bit", rootTopBit.data(), static_cast<int>(rootTopBit.size()), false, false},
      {"root offset = length", rootAtEnd.data(), static_cast<int>(rootAtEnd.size()), false, false},
      {"root offset = length - 1", rootLastByte.data(), static_cast<int>(rootLastByte.size()), true, false},
      {"root offset misaligned", rootMisaligned.data(), static_cast<int>(rootMisaligned.size()), true, false},
      {"valid", valid.data(), static_cast<int>(valid.size()), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckBodyPrelude(c.data, c.length), c.prelude);
    AuthRes r;
    // Prepares a number and a string, so a partial write to either kind of field is noticed on
    // refusal.
    r.code = -77;
    r.msg = "prepared";
    EXPECT_EQ(unpack_auth_res(r, c.data, c.length), c.accepted ? 0 : -1);
    if (!c.accepted) {
      EXPECT_EQ(r.code, -77);
      EXPECT_EQ(r.msg, "prepared");
    }
  }
}

// Every unpacker refuses the same bad inputs and leaves its record as the caller prepared it.
TEST(SignalVerify, EveryUnpackerRefusesBadBodies) {
  const Bytes fourBytes = {0x04, 0x00, 0x00, 0x00};
  // Zeros give a root offset of 0, and the ones below give 0xFFFFFFFF with its top bit set. Both
  // fail the prelude, so the outcome does not depend on the table type.
  const Bytes zeros(64, 0);
  const Bytes ones(64, 0xFF);
  for (const auto& u : AllUnpackers()) {
    SCOPED_TRACE(SignalMsgTypeName(u.type));
    bool untouched = false;
    // The length is positive, so the null pointer is the only ground for refusal.
    EXPECT_EQ(u.run(nullptr, 10, untouched), -1);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(u.run(fourBytes.data(), 4, untouched), -1);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(u.run(zeros.data(), static_cast<int>(zeros.size()), untouched), -1);
    EXPECT_TRUE(untouched);
    EXPECT_EQ(u.run(ones.data(), static_cast<int>(ones.size()), untouched), -1);
    EXPECT_TRUE(untouched);
  }
}

// ---- corrupted tables ----

TEST(SignalVerify, TruncatedBodiesAreRefusedAtEveryLength) {
  for (const Bytes& valid : ValidBodies()) {
    // Stops before the full size, so every body tried here lacks at least its last byte.
    for (size_t len = 0; len < valid.size(); ++len) {
      // Exact-size heap copy: ASan reports any read past its end.
      std::unique_ptr<uint8_t[]> cut(new uint8_t[len == 0 ? 1 : len]);
      std::memcpy(cut.get(), valid.data(), len);
      for (const auto& u : AllUnpackers()) {
        bool untouched = false;
        const int rc = u.run(cut.get(), static_cast<int>(len), untouched);
        // Other unpackers are not required to refuse here, since a cut table of one type may still
        // pass as another. The rule checked is that a refusal leaves the record alone.
        if (rc != 0) {
          EXPECT_TRUE(untouched);
        }
      }
      AuthRes r;
      // unpack_auth_res is held to more: it must refuse every cut of every body, including those
      // of other tables.
      EXPECT_EQ(unpack_auth_res(r, cut.get(), static_cast<int>(len)), -1) << "length " << len;
    }
  }
}

// Follows the FlatBuffers layout by hand to find the bytes to damage: root offset, table, vtable,
// then the slot and text of msg. Each case then changes one spot in an otherwise valid body.
TEST(SignalVerify, CorruptedTableStructureIsRefused) {
  const Bytes valid = AuthResBody();
  uint32_t root = 0;
  std::memcpy(&root, valid.data(), 4);
  int32_t soffset = 0;
  std::memcpy(&soffset, valid.data() + root, 4);
  // A table begins with a signed distance that is subtracted from the table's own position to
  // reach its vtable.
  const size_t vtable = root - soffset;
  uint16_t msgFieldOffset = 0;  // field 1 (msg): vtable entry at vtable + 6
  // A vtable starts with two 16-bit sizes, so field 0 is at +4 and field 1 at +6.
  std::memcpy(&msgFieldOffset, valid.data() + vtable + 6, 2);
  // An entry of 0 means the field is absent, and the positions below would then be meaningless.
  ASSERT_NE(msgFieldOffset, 0);
  const size_t msgSlot = root + msgFieldOffset;
  uint32_t rel = 0;
  std::memcpy(&rel, valid.data() + msgSlot, 4);
  // String offsets count from the slot that holds them, not from the start of the body.
  const size_t msgString = msgSlot + rel;  // length word, then "failure text\0"

  // Starts from the valid body each time, so damage never adds up between cases.
  auto patch = [&](size_t at, const void* value, size_t n) {
    Bytes b = valid;
    std::memcpy(b.data() + at, value, n);
    return b;
  };
  const uint32_t huge = 0x7FFFFFF0u;
  // The distance is subtracted, so a negative value puts the vtable 100000 bytes after the table,
  // far beyond this small body.
  const int32_t farSoffset = -100000;
  const uint16_t oddVtableSize = 0x7FFF;
  const uint16_t fieldPastTable = 0x7FF0;
  // The offset counts from the slot, so even this value, equal to the body size, lands msgSlot
  // bytes past the end.
  const uint32_t slotPastEnd = static_cast<uint32_t>(valid.size());
  // Goes to msgString + 4 + 12: past the four-byte length word and the 12 characters, right on the
  // terminating zero.
  const char notZero = 'X';

  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"string length past the end", patch(msgString, &huge, 4)},
      {"string without terminating zero", patch(msgString + 4 + 12, &notZero, 1)},
      {"string offset past the end", patch(msgSlot, &slotPastEnd, 4)},
      {"vtable outside the buffer", patch(root, &farSoffset, 4)},
      {"vtable larger than the buffer", patch(vtable, &oddVtableSize, 2)},
      {"field offset outside the table", patch(vtable + 6, &fieldPastTable, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AuthRes r;
    EXPECT_EQ(unpack_auth_res(r, c.body.data(), static_cast<int>(c.body.size())), -1);
  }
}

TEST(SignalVerify, MisalignedScalarIsRefused) {
  fbs::FlatBufferBuilder fbb;
  const Bytes valid = wire_test::Finish(fbb, wire::CreateSetRotationRes(fbb, 1, kTs));
  uint32_t root = 0;
  std::memcpy(&root, valid.data(), 4);
  int32_t soffset = 0;
  std::memcpy(&soffset, valid.data() + root, 4);
  const size_t vtable = root - soffset;
  uint16_t tsOffset = 0;  // field 1 (timestamp): vtable entry at vtable + 6
  std::memcpy(&tsOffset, valid.data() + vtable + 6, 2);
  // Confirms the starting point: the 64-bit timestamp lies on an 8-byte boundary, so moving it
  // back by 4 must break that alignment.
  ASSERT_EQ((root + tsOffset) % 8, 0u);

  Bytes bad = valid;
  const uint16_t shifted = static_cast<uint16_t>(tsOffset - 4);  // still inside the table, 4-aligned only
  std::memcpy(bad.data() + vtable + 6, &shifted, 2);
  SetRotationRes r;
  // The unchanged body must pass first, so the refusal below can only come from the moved field.
  EXPECT_EQ(unpack_set_rotation_res(r, valid.data(), static_cast<int>(valid.size())), 0);
  EXPECT_EQ(unpack_set_rotation_res(r, bad.data(), static_cast<int>(bad.size())), -1);
}

// ---- nesting depth ----

namespace {

// Builds from the innermost node outwards, because FlatBuffers needs a child finished before its
// parent refers to it. Depth counts tables: 1 skips the loop and gives a single node without a
// child, while 3 wraps that node twice.
Bytes NestedChain(int depth) {
  fbs::FlatBufferBuilder fbb;
  fbs::Offset<nested_test::Node> node = nested_test::CreateNode(fbb, 0, 1);
  for (int i = 1; i < depth; ++i) {
    node = nested_test::CreateNode(fbb, node, i + 1);
  }
  return wire_test::Finish(fbb, node);
}

} // namespace

// The signalling tables are flat, so depth is guarded for any table the schema may grow: a
// chain of 64 tables passes, 65 does not.
TEST(SignalVerify, NestingDeeperThanSixtyFourIsRefused) {
  // Pins the limit itself; if it changes, the depths in both loops must move with it.
  EXPECT_EQ(kVerifyMaxDepth, 64u);
  for (int depth : {1, 63, 64}) {
    const Bytes body = NestedChain(depth);
    VerifiedBody vb(body.data(), static_cast<int>(body.size()));
    EXPECT_NE(vb.Verify<nested_test::Node>(), nullptr) << "depth " << depth;
  }
  // 65 is the first depth over the limit, and 200 is well beyond it.
  for (int depth : {65, 200}) {
    const Bytes body = NestedChain(depth);
    VerifiedBody vb(body.data(), static_cast<int>(body.size()));
    EXPECT_EQ(vb.Verify<nested_test::Node>(), nullptr) << "depth " << depth;
  }
}

// ---- what a refused body means for the session ----

TEST(SignalMalformed, NegotiationAnswersDisconnectOthersCarryOn) {
  // The log is the process's: lines are counted from what this test added, so that it holds
  // when it runs again in the same process.
  const auto added = [before = LoggedText()](const std::string& line) {
    // The earlier log was captured when the lambda was made, so that must happen before the first
    // report. The difference is the number of matching lines added since then.
    return Occurrences(LoggedText(), line) - Occurrences(before, line);
  };
  const uint32_t linkFlow[] = {AUTH_R, PLAY_R, OFFER_R, ANSWER_R, CANDIDATE, CANDIDATE_R};
  for (uint32_t t : linkFlow) {
    SCOPED_TRACE(SignalMsgTypeName(t));
    // True tells the caller to disconnect, which applies to the types listed in linkFlow.
    EXPECT_TRUE(ReportMalformedBody(t));
    // The closing bracket ends the type name, so a type whose name begins another's is not counted
    // for it. The words "link flow" keep these lines apart from the ones checked below.
    EXPECT_EQ(added(std::string("[STREAM_SESSION]Discard malformed FlatBuffers link flow message type[") +
                    SignalMsgTypeName(t) + "]; Disconnect!"),
              1u);
  }
  const uint32_t carryOn[] = {FATAL, APP_R, AV_CONF_R, AV_PLAY_R, MSG_TRANS, MSG_TRANS_R, DELAY, DELAY_R,
                              SET_ROTATION_R, OUT_SCREEN, OUT_COPY, OUT_CLOUD_NOTIFY, APP_EVENT, SENSOR,
                              SENSOR_MIC, SENSOR_CAMERA, CURSOR};
  for (uint32_t t : carryOn) {
    SCOPED_TRACE(SignalMsgTypeName(t));
    // These types do carry tables, so a malformed body is a real case for them even though the
    // session carries on.
    EXPECT_TRUE(IsTableType(t));
    EXPECT_FALSE(ReportMalformedBody(t));
    EXPECT_EQ(added(std::string("[STREAM_SESSION]Discard malformed FlatBuffers message type[") +
                    SignalMsgTypeName(t) + "]"),
              1u);
  }
  ReportUnknownType(4002);
  // Matched letter for letter, so the spelling here has to follow the logged text.
  EXPECT_EQ(added("[STREAM_SESSION]unknow type:4002"), 1u);
}

TEST(SignalMalformed, BodyKindsByType) {
  // Covers named types whose bodies are not tables as well as bare numbers, which must also give
  // false.
  const uint32_t notTables[] = {IN_MIC_DATA, IN_CAMERA_DATA, DUMMY, OUT_VIDEO, OUT_AUDIO, USE_DATA_CHANNEL,
                                USE_DATA_CHANNEL_R, 2011u, 3001u, 4002u};
  for (uint32_t t : notTables) {
    EXPECT_FALSE(IsTableType(t)) << t;
  }
  const uint32_t tables[] = {AUTH, CANDIDATE_R, FATAL, APP_R, INPUT_MODE, IN_STRING, IN_COPY, IN_MIC_PARAM,
                             IN_CAMERA_PARAM, OUT_SCREEN, OUT_COPY, OUT_CLOUD_NOTIFY, CURSOR};
  for (uint32_t t : tables) {
    EXPECT_TRUE(IsTableType(t)) << t;
  }
}

// ---- randomised input ----

// Mutated copies of well-formed bodies, at every alignment, through every unpacker and the
// framing. The assertions are light; the point is that ASan and UBSan see no bad access.
TEST(SignalFuzz, RandomisedBodiesNeverReadOutOfBounds) {
  // The fixed seed makes each run produce the same inputs, so a failure can be repeated. Adding or
  // removing a call to rng changes every input after it.
  std::mt19937 rng(20261214);
  const std::vector<Bytes> corpus = ValidBodies();
  const std::vector<Unpacker> unpackers = AllUnpackers();
  int accepted = 0;
  for (int iter = 0; iter < 6000; ++iter) {
    Bytes b = corpus[rng() % corpus.size()];
    switch (rng() % 5) {
    case 0:  // flip a few bytes
      for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k) {
        // The XOR value is between 1 and 255, never 0, so each step really changes the byte it
        // picks.
        b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      }
      break;
    case 1:  // truncate
      // The new size is between 0 and one less than the old, so the body always shrinks and may
      // become empty.
      b.resize(rng() % b.size());
      break;
    case 2:  // grow with noise
      for (int k = 1 + static_cast<int>(rng() % 16); k > 0; --k) {
        // Noise goes after the original bytes, so the offsets inside still lead to the same
        // places.
        b.push_back(static_cast<uint8_t>(rng()));
      }
      break;
    case 3: {  // random root offset
      // Reaches up to 7 past the size: a 100-byte body gets offsets 0 to 107, covering zero,
      // valid, misaligned and out-of-range roots.
      const uint32_t root = rng() % (b.size() + 8);
      std::memcpy(b.data(), &root, 4);
      break;
    }
    default:  // pure noise
      for (auto& v : b) {
        v = static_cast<uint8_t>(rng());
      }
      break;
    }
    // Exact-size block at a random alignment.
    const size_t shift = rng() % 8;
    std::unique_ptr<uint8_t[]> block(new uint8_t[b.size() + shift + 1]);
    uint8_t* data = block.get() + shift;
    if (!b.empty()) {
      std::memcpy(data, b.data(), b.size());
    }
    const int len = static_cast<int>(b.size());
    for (const auto& u : unpackers) {
      bool untouched = false;
      // An empty body goes in as null here, while the cloud notify call below passes a real
      // pointer with length 0, so both forms are tried.
      if (u.run(b.empty() ? nullptr : data, len, untouched) == 0) {
        ++accepted;
      } else {
        ASSERT_TRUE(untouched);
      }
    }
    CloudNotify cn;
    // The text is read only after a result of 0. An empty text is left out, as it is not required
    // to lie inside the body.
    if (unpack_out_cloud_notify(cn, data, len) == 0 && *cn.msg != '\0') {
      // A borrowed text lies inside the body, its terminating zero included.
      const auto* begin = reinterpret_cast<const uint8_t*>(cn.msg);
      EXPECT_GE(begin, data);
      // The strict comparison includes the terminating zero: three characters starting at data +
      // 10 end with a zero at data + 13, which needs a length of at least 14.
      EXPECT_LT(begin + std::strlen(cn.msg), data + len);
    }
    // The same bytes as a received message.
    Bytes framed = Frame(static_cast<uint32_t>(rng() % 5000), b);
    // In about a quarter of the rounds, one byte of the header's length field is disturbed so that
    // it may disagree with the body.
    if (rng() % 4 == 0) {
      framed[4 + rng() % 4] ^= static_cast<uint8_t>(rng());
    }
    SignalMessage msg;
    // The status is ignored on purpose, since any result is acceptable for random bytes; this call
    // is there for the sanitizers.
    ParseSignalFrame(framed.data(), framed.size(), kFrameBinary, msg);
  }
  EXPECT_GT(accepted, 0);  // some mutations stay valid, so both paths ran
}
