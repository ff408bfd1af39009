// Golden bytes of a few messages; the packers' capacity, argument and default-value rules; what
// the unpackers make of absent fields.

#include "signal_frame.h"
#include "signal_generated.h"
#include "signal_pack.h"
#include "signal_unpack.h"
#include "signal_verify.h"
#include "wire_test_util.h"

#include <stream_session/signal_header.h>
#include <stream_session/ws_proto_interface.h>
#include <websocket_client/websocket_handle_interface.h>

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

// Larger than 32 bits can hold and different from 0, so a timestamp field given this value is
// present in the body and would show a cut to 32 bits.
constexpr int64_t kTs = 1767225600123;  // 2026-01-01 00:00:00.123 UTC

} // namespace

// ---- golden bytes ----

TEST(SignalGolden, DummyIsNineFixedBytes) {
  // The header is big-endian, while the FlatBuffers bodies in the following tests are
  // little-endian. This body is a plain character, so no table offsets come after the header.
  const Bytes expected = {
      0x00, 0x00, 0x0F, 0x9F,  // type 3999 DUMMY, big-endian
      0x00, 0x00, 0x00, 0x01,  // body length 1
      0x31,                    // "1"
  };
  EXPECT_EQ(Pack([](char* o, int c) { return P::PackDummy(o, c); }), expected);
}

// Field positions count from the table, not from the body: the table is at 12, so keyCode at table
// + 6 is byte 18. The vtable sits in front of the table, and the table's first four bytes say how
// far back it lies.
TEST(SignalGolden, KeyUpWritesBothFields) {
  const Bytes expected = {
      0x00, 0x00, 0x0B, 0xBB,  // type 3003 IN_KEY
      0x00, 0x00, 0x00, 0x14,  // body length 20
      // body
      0x0C, 0x00, 0x00, 0x00,  //  0: root table at 12
      0x08, 0x00,              //  4: vtable: 8 bytes (two fields)
      0x08, 0x00,              //  6:   table inline size 8
      0x06, 0x00,              //  8:   field 0 keyCode at table + 6
      0x07, 0x00,              // 10:   field 1 down at table + 7
      0x08, 0x00, 0x00, 0x00,  // 12: table: vtable is 8 bytes before (at 4)
      0x00, 0x00,              // 16:   padding
      0x04,                    // 18:   keyCode 4
      0x00,                    // 19:   down false (true is the default and never written)
  };
  EXPECT_EQ(Pack([](char* o, int c) { return P::PackInKeyboardReq(o, c, 4, false); }), expected);
}

// With down left out, the vtable ends after field 0 and shrinks from 8 bytes to 6. Padding takes
// up the difference, so the body is 20 bytes as for a release, and length alone cannot tell the
// two apart. The receiver has to read a missing down as true.
TEST(SignalGolden, KeyDownLeavesTheDefaultOut) {
  const Bytes expected = {
      0x00, 0x00, 0x0B, 0xBB,  // type 3003 IN_KEY
      0x00, 0x00, 0x00, 0x14,  // body length 20
      0x0C, 0x00, 0x00, 0x00,  //  0: root table at 12
      0x00, 0x00,              //  4: padding
      0x06, 0x00,              //  6: vtable: 6 bytes (one field)
      0x08, 0x00,              //  8:   table inline size 8
      0x07, 0x00,              // 10:   field 0 keyCode at table + 7
      0x06, 0x00, 0x00, 0x00,  // 12: table: vtable is 6 bytes before (at 6)
      0x00, 0x00, 0x00,        // 16:   padding
      0x04,                    // 19:   keyCode 4
  };
  EXPECT_EQ(Pack([](char* o, int c) { return P::PackInKeyboardReq(o, c, 4, true); }), expected);
}

// A null session and an empty extra are treated differently: sessionId gets a 0 in its vtable
// slot, while extra points to a real string of length 0. The slot of field 1 cannot be dropped,
// because field 2 after it is present. The eight bytes of the timestamp all differ, so a wrong
// byte order would show.
TEST(SignalGolden, OfferWithoutSessionKeepsEmptyExtra) {
  const Bytes expected = {
      0x00, 0x00, 0x03, 0xEC,  // type 1004 OFFER
      0x00, 0x00, 0x00, 0x28,  // body length 40
      0x10, 0x00, 0x00, 0x00,  //  0: root table at 16
      0x00, 0x00,              //  4: padding
      0x0A, 0x00,              //  6: vtable: 10 bytes (three fields)
      0x10, 0x00,              //  8:   table inline size 16
      0x04, 0x00,              // 10:   field 0 extra at table + 4
      0x00, 0x00,              // 12:   field 1 sessionId absent
      0x08, 0x00,              // 14:   field 2 timestamp at table + 8
      0x0A, 0x00, 0x00, 0x00,  // 16: table: vtable is 10 bytes before (at 6)
      0x0C, 0x00, 0x00, 0x00,  // 20:   extra: string 12 bytes on (at 32)
      0x08, 0x07, 0x06, 0x05,  // 24:   timestamp 0x0102030405060708, little-endian
      0x04, 0x03, 0x02, 0x01,
      0x00, 0x00, 0x00, 0x00,  // 32: string length 0
      0x00, 0x00, 0x00, 0x00,  // 36: terminating zero, padding
  };
  EXPECT_EQ(Pack([](char* o, int c) { return pack_offer_req(o, c, nullptr, 0x0102030405060708LL); }), expected);
}

// Width and height are two bytes each and lie side by side. Read as a 32-bit number, the width
// would swallow the height: 0x04380780, or 70780800, in place of 1920. The unpacker gets the body
// alone, without the 8-byte header.
TEST(SignalGolden, CameraRequestReadsSixteenBitSizes) {
  // As the cloud sends it: type 1, status 1, width 1920, height 1080.
  const Bytes body = {
      0x10, 0x00, 0x00, 0x00,  //  0: root table at 16
      0x0C, 0x00,              //  4: vtable: 12 bytes (four fields)
      0x10, 0x00,              //  6:   table inline size 16
      0x08, 0x00,              //  8:   field 0 type at table + 8
      0x0C, 0x00,              // 10:   field 1 status at table + 12
      0x04, 0x00,              // 12:   field 2 width at table + 4 (2 bytes)
      0x06, 0x00,              // 14:   field 3 height at table + 6 (2 bytes)
      0x0C, 0x00, 0x00, 0x00,  // 16: table: vtable is 12 bytes before (at 4)
      0x80, 0x07,              // 20:   width 1920
      0x38, 0x04,              // 22:   height 1080
      0x01, 0x00, 0x00, 0x00,  // 24:   type 1
      0x01, 0x00, 0x00, 0x00,  // 28:   status 1
  };
  CameraRequest r;
  ASSERT_EQ(unpack_out_camera(r, body.data(), static_cast<int>(body.size())), 0);
  EXPECT_EQ(r.type, 1);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.width, 1920);
  EXPECT_EQ(r.height, 1080);

  // The other direction: the generated builder must give the same bytes as the hand-written body,
  // which ties the field order and widths of the schema to the layout above.
  flatbuffers::FlatBufferBuilder fbb;
  EXPECT_EQ(wire_test::Finish(fbb, wire::CreateCameraRequest(fbb, 1, 1, 1920, 1080)), body);
}

// Points are structs stored inside the vector, 8 bytes each with no offsets of their own. The body
// is therefore 28 bytes up to and including the count, plus 8 for the one point, 36 in all.
TEST(SignalGolden, TouchWithOnePoint) {
  int xs[] = {10};
  int ys[] = {20};
  const Bytes expected = {
      0x00, 0x00, 0x0B, 0xBF,  // type 3007 IN_TOUCH
      0x00, 0x00, 0x00, 0x24,  // body length 36
      0x0C, 0x00, 0x00, 0x00,  //  0: root table at 12
      0x08, 0x00,              //  4: vtable: 8 bytes (two fields)
      0x0C, 0x00,              //  6:   table inline size 12
      0x07, 0x00,              //  8:   field 0 action at table + 7
      0x08, 0x00,              // 10:   field 1 points at table + 8
      0x08, 0x00, 0x00, 0x00,  // 12: table: vtable is 8 bytes before (at 4)
      0x00, 0x00, 0x00,        // 16:   padding
      0x02,                    // 19:   action 2
      0x04, 0x00, 0x00, 0x00,  // 20:   points: vector 4 bytes on (at 24)
      0x01, 0x00, 0x00, 0x00,  // 24: one point
      0x0A, 0x00, 0x00, 0x00,  // 28:   x 10
      0x14, 0x00, 0x00, 0x00,  // 32:   y 20
  };
  EXPECT_EQ(Pack([&](char* o, int c) { return P::PackInTouchReq(o, c, 1, 2, xs, ys); }), expected);
}

// ---- packers: capacity ----

struct PackerCase {
  // Shown through SCOPED_TRACE, so a failure inside the shared loop names the packer it belongs
  // to.
  const char* name;
  std::function<int(char*, int)> pack;
};

// The list that the capacity test walks through. A new packer is covered by that test only once it
// has an entry here.
std::vector<PackerCase> AllPackers() {
  // Static because the returned lambdas use the arrays after this function has ended; it also lets
  // them do so without a capture.
  static int xs[] = {1, 2, 3};
  static int ys[] = {4, 5, 6};
  return {
      {"auth", [](char* o, int c) { return pack_auth_req(o, c, "s", "i", "v", 3, 1, "e", 1, kTs); }},
      {"play", [](char* o, int c) { return pack_play_req(o, c, 264, 1, 2, 3, 4, 5, 6, 7, "a", "b", "s", kTs); }},
      {"offer", [](char* o, int c) { return pack_offer_req(o, c, "s", kTs); }},
      {"answer", [](char* o, int c) { return pack_answer_req(o, c, "sdp", "s", kTs); }},
      {"candidate", [](char* o, int c) { return pack_candidate_req(o, c, "cand", "0", 0, "s", kTs); }},
      {"candidate_res", [](char* o, int c) { return pack_candidate_res(o, c, 0, "success", "s", kTs); }},
      {"use_data_channel", [](char* o, int c) { return pack_empty(o, c, USE_DATA_CHANNEL); }},
      {"avconf", [](char* o, int c) { return pack_avconf_req(o, c, 1, 2, 3, 4, "s", kTs); }},
      {"avplay", [](char* o, int c) { return pack_avplay_req(o, c, true, false, "s", kTs); }},
      {"iframe", [](char* o, int c) { return pack_iframe_req(o, c, "s", kTs); }},
      {"msgtrans", [](char* o, int c) { return pack_msgtrans_req(o, c, "m", "svc", "s", kTs); }},
      {"msgtrans_res", [](char* o, int c) { return pack_msgtrans_res(o, c, 1, "svc", "s", kTs); }},
      {"delay", [](char* o, int c) { return pack_delay_req(o, c, kTs, "s"); }},
      {"delay_res", [](char* o, int c) { return pack_delay_res(o, c, 5, "s", kTs); }},
      {"set_rotation", [](char* o, int c) { return P::PackSetRotation(o, c, 1, 2, kTs); }},
      {"input_mode", [](char* o, int c) { return P::PackInputChange(o, c, 1, "s", kTs); }},
      {"string", [](char* o, int c) { return P::PackInStringReq(o, c, "text"); }},
      {"copy", [](char* o, int c) { return P::PackInCopyReq(o, c, "text"); }},
      {"key", [](char* o, int c) { return P::PackInKeyboardReq(o, c, 4, false); }},
      {"mouse", [](char* o, int c) { return P::PackInMouseReq(o, c, 1, false); }},
      {"wheel", [](char* o, int c) { return P::PackInMouseWheelReq(o, c, 120); }},
      {"move", [](char* o, int c) { return P::PackInMouseMoveReq(o, c, 1, -1); }},
      {"touch", [](char* o, int c) { return P::PackInTouchReq(o, c, 3, 1, xs, ys); }},
      {"sensor", [](char* o, int c) { return P::PackInSensorReq(o, c, 1, 1, 2, 3); }},
      {"location", [](char* o, int c) { return P::PackInLocationReq(o, c, 1, 2, 3, 4, 5, 6, 7, 8); }},
      {"mic_head", [](char* o, int c) { return P::PackInMicHeadReq(o, c, 1, 2, 3); }},
      {"mic_data", [](char* o, int c) { return P::PackInMicData(o, c, "0123456789", 10); }},
      {"camera_head", [](char* o, int c) { return P::PackInCameraHeadReq(o, c, 264, 1, 2, "hdr", 3); }},
      {"camera_data", [](char* o, int c) { return P::PackInCameraData(o, c, "0123456789", 10); }},
      {"dummy", [](char* o, int c) { return P::PackDummy(o, c); }},
  };
}

// Each packer fits exactly its own length, and one byte less (or a negative capacity, or no
// buffer) gives -1 with the buffer untouched.
TEST(SignalPackers, CapacityIsExactAndShortBuffersStayUntouched) {
  for (const auto& pc : AllPackers()) {
    SCOPED_TRACE(pc.name);
    const Bytes whole = Pack(pc.pack);
    // "At least" and not "more than", since a message may be a header with no body, which
    // DefaultsAndNullTextsAreLeftOut does not allow for its tables.
    ASSERT_GE(whole.size(), kSignalHeaderSize);
    const int n = static_cast<int>(whole.size());
    // The length in the header counts the body alone, so the 9-byte dummy message announces 1.
    EXPECT_EQ(ReadSignalHeader(whole.data()).bodyLength, whole.size() - kSignalHeaderSize);

    // Allocated at exactly n bytes, so a memory checker would notice a packer that writes even one
    // byte more than it reports.
    std::vector<char> exact(static_cast<size_t>(n));
    EXPECT_EQ(pc.pack(exact.data(), n), n);
    EXPECT_EQ(Bytes(exact.begin(), exact.end()), whole);

    // The nearest miss, one byte less than a header, nothing, and two negative values. The
    // smallest int is there because subtracting the header size from it, or casting it to an
    // unsigned type, would turn it into a large positive room.
    for (int capacity : {n - 1, 7, 0, -1, std::numeric_limits<int>::min()}) {
      // The real memory is larger than the capacity passed in. A packer that ignores the limit
      // thus writes into the buffer, where the changed fill bytes betray it, and not beyond it.
      std::vector<char> shortBuf(static_cast<size_t>(n) + 8, '\x5A');
      EXPECT_EQ(pc.pack(shortBuf.data(), capacity), -1) << "capacity " << capacity;
      EXPECT_TRUE(std::all_of(shortBuf.begin(), shortBuf.end(), [](char ch) { return ch == '\x5A'; }));
    }
    // The capacity is sufficient here, so the missing buffer is the only reason for the refusal.
    EXPECT_EQ(pc.pack(nullptr, n), -1);
  }
}

TEST(SignalPackers, SendHeadRoomIsTheWebSocketClients) {
  EXPECT_EQ(P::GetSendDataBuffHeadLen(), websocket_client::IWebsocketHandleInterface::GetSendDataBuffHeadLen());
  // Pins the number as well as the forwarding. If the client changes its head room the line above
  // still holds and this one fails.
  EXPECT_EQ(P::GetSendDataBuffHeadLen(), 16u);
}

// The smallest message with a body: 8 bytes of header and 1 of content.
TEST(SignalPackers, DummyNeedsNineBytes) {
  char buf[9];
  EXPECT_EQ(P::PackDummy(buf, 9), 9);
  EXPECT_EQ(P::PackDummy(buf, 8), -1);
}

// ---- packers: arguments ----

TEST(SignalPackers, TouchPointsAreCappedAtEight) {
  // Ten points, two over the limit, with y = 100 + x so that swapped coordinates would be noticed.
  // The last one kept is index 7, at (7, 107).
  int xs[10], ys[10];
  for (int i = 0; i < 10; ++i) {
    xs[i] = i;
    ys[i] = 100 + i;
  }
  // The action 0x1FF needs nine bits, which makes the same call show the cut to the low 8 as well.
  const Bytes msg = Pack([&](char* o, int c) { return P::PackInTouchReq(o, c, 10, 0x1FF, xs, ys); });
  ASSERT_FALSE(msg.empty());
  const Bytes body = wire_test::BodyOf(msg);
  // The table pointer obtained from Verify is a view and owns nothing, so body and vb have to live
  // as long as t is used.
  VerifiedBody vb(body.data(), static_cast<int>(body.size()));
  const auto* t = vb.Verify<wire::TouchReq>();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->points()->size(), 8u);
  EXPECT_EQ(t->points()->Get(7)->x(), 7);
  EXPECT_EQ(t->points()->Get(7)->y(), 107);
  EXPECT_EQ(t->action(), -1);  // low 8 bits of 0x1FF
}

TEST(SignalPackers, TouchArgumentRules) {
  int xs[] = {1};
  int ys[] = {2};
  char buf[256];
  struct Case {
    const char* name;
    int count;
    int* xs;
    int* ys;
    // For the accepted case 0 is only a marker: the real return value is the message length,
    // checked to be above 8.
    int expect;  // -1 or 0 for "succeeds"
  } cases[] = {
      {"negative count", -1, xs, ys, -1},
      {"null xs", 1, nullptr, ys, -1},
      {"null ys", 1, xs, nullptr, -1},
      {"count 0, null arrays", 0, nullptr, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The action is 1 and not 0 on purpose of the last check, since an action of 0 equals the
    // default and would leave the table with no fields at all.
    const int n = P::PackInTouchReq(buf, sizeof(buf), c.count, 1, c.xs, c.ys);
    if (c.expect < 0) {
      EXPECT_EQ(n, -1);
    } else {
      ASSERT_GT(n, 8);
      // Skips the 8 header bytes; the field check works on the body alone.
      const Bytes body(buf + 8, buf + n);
      EXPECT_EQ(PresentFieldIds(body), (std::vector<int>{0}));  // action only, no points
    }
  }
}

TEST(SignalPackers, CameraHeaderArgumentRules) {
  char buf[256];
  EXPECT_EQ(P::PackInCameraHeadReq(buf, sizeof(buf), 264, 1, 1, "x", -1), -1);
  EXPECT_EQ(P::PackInCameraHeadReq(buf, sizeof(buf), 264, 1, 1, nullptr, 4), -1);
  // The text has four bytes with its terminator while the length claims 1000. The packer has to
  // refuse on the length alone, before it reads the data, or it would run past the literal.
  EXPECT_EQ(P::PackInCameraHeadReq(buf, sizeof(buf), 264, 1, 1, "abc", 1000), -1);  // cannot fit

  // No header bytes: the vector is still there, empty.
  const int n = P::PackInCameraHeadReq(buf, sizeof(buf), 264, 1, 1, nullptr, 0);
  ASSERT_GT(n, 8);
  const Bytes body(buf + 8, buf + n);
  VerifiedBody vb(body.data(), static_cast<int>(body.size()));
  const auto* t = vb.Verify<wire::CameraParamReq>();
  ASSERT_NE(t, nullptr);
  // A non-null pointer means that the field is present; an absent vector would read as null and
  // not as size 0.
  ASSERT_NE(t->codecHeader(), nullptr);
  EXPECT_EQ(t->codecHeader()->size(), 0u);
}

TEST(SignalPackers, RawDataRules) {
  // 100 bytes of data and 8 of header need 108. The buffer itself is larger, so it is the capacity
  // argument that decides.
  std::vector<char> data(100, 'd');
  std::vector<char> buf(200, 0);
  EXPECT_EQ(P::PackInMicData(buf.data(), 108, data.data(), 100), 108);
  EXPECT_EQ(ReadSignalHeader(buf.data()).type, IN_MIC_DATA);
  EXPECT_EQ(ReadSignalHeader(buf.data()).bodyLength, 100u);
  EXPECT_EQ(P::PackInMicData(buf.data(), 107, data.data(), 100), -1);
  EXPECT_EQ(P::PackInCameraData(buf.data(), 108, data.data(), 100), 108);
  EXPECT_EQ(ReadSignalHeader(buf.data()).type, IN_CAMERA_DATA);

  // A length that would wrap around when 8 is added, or data that is not there, is refused.
  EXPECT_EQ(P::PackInMicData(buf.data(), 200, data.data(), std::numeric_limits<uint64_t>::max()), -1);
  // Adding 8 to the largest 64-bit value gives 7, and to this one exactly 0. Either sum would seem
  // to fit into 200, so the length must be checked without adding to it first.
  EXPECT_EQ(P::PackInMicData(buf.data(), 200, data.data(), std::numeric_limits<uint64_t>::max() - 7), -1);
  EXPECT_EQ(P::PackInCameraData(buf.data(), 200, nullptr, 10), -1);
  // No data at all is a header with length 0.
  EXPECT_EQ(P::PackInMicData(buf.data(), 200, nullptr, 0), 8);
  EXPECT_EQ(ReadSignalHeader(buf.data()).bodyLength, 0u);
}

// ---- packers: which fields are written ----

struct FieldCase {
  const char* name;
  std::function<int(char*, int)> pack;
  // Positions in the vtable counted from 0, in ascending order. An empty list means a table in
  // which no field was written.
  std::vector<int> fieldIds;
};

TEST(SignalPackers, DefaultsAndNullTextsAreLeftOut) {
  // A local without static storage, so the lambda that needs it has to capture it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each number is a field id, and a gap is a value left out. In the play case ids 5, 8 and 9 are
  // missing: the audio codec is 0 and two texts are null. The default need not be 0: client type 1
  // is left out while 0 is written, and both switches of av_play are absent when on. Changing a
  // default in the schema therefore changes what older receivers understand, even if the packers
  // stay the same.
  const FieldCase cases[] = {
      {"key down holds keyCode only", [](char* o, int c) { return P::PackInKeyboardReq(o, c, 4, true); }, {0}},
      {"key up also holds down=false", [](char* o, int c) { return P::PackInKeyboardReq(o, c, 4, false); }, {0, 1}},
      {"mouse down holds button only", [](char* o, int c) { return P::PackInMouseReq(o, c, 1, true); }, {0}},
      {"null text: no fields", [](char* o, int c) { return P::PackInStringReq(o, c, nullptr); }, {}},
      {"empty text is written", [](char* o, int c) { return P::PackInCopyReq(o, c, ""); }, {0}},
      {"sensor zeros left out", [](char* o, int c) { return P::PackInSensorReq(o, c, 2, 0.0f, 1.5f, -0.0f); }, {0, 2}},
      {"sensor type 0 left out", [](char* o, int c) { return P::PackInSensorReq(o, c, 0, 0.0f, 1.5f, 0.0f); }, {2}},
      {"sensor NaN written", [nan](char* o, int c) { return P::PackInSensorReq(o, c, 0, nan, 0.0f, 0.0f); }, {1}},
      {"location skips id 8 and zeros", [](char* o, int c) { return P::PackInLocationReq(o, c, 1, 0, 0, 0, 0, 0, 0, 8); }, {0, 7}},
      {"touch action 0, no points", [](char* o, int c) { return P::PackInTouchReq(o, c, 0, 0, nullptr, nullptr); }, {}},
      {"av_play both on", [](char* o, int c) { return pack_avplay_req(o, c, true, true, "s", kTs); }, {2, 3}},
      {"av_play video off", [](char* o, int c) { return pack_avplay_req(o, c, true, false, "s", kTs); }, {1, 2, 3}},
      {"play without audio codec", [](char* o, int c) { return pack_play_req(o, c, 264, 1, 30, 720, 1280, 0, 48000, 2, nullptr, nullptr, "s", kTs); }, {0, 1, 2, 3, 4, 6, 7, 10, 11}},
      {"offer without session", [](char* o, int c) { return pack_offer_req(o, c, nullptr, kTs); }, {0, 2}},
      {"auth default client type", [](char* o, int c) { return pack_auth_req(o, c, "s", nullptr, nullptr, 1, 0, nullptr, 0, 0); }, {0}},
      {"auth client type 0 written", [](char* o, int c) { return pack_auth_req(o, c, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0); }, {3}},
      {"candidate extra left out", [](char* o, int c) { return pack_candidate_req(o, c, "c", "0", 0, "s", kTs); }, {0, 1, 4, 5}},
      {"msgtrans_res msg present", [](char* o, int c) { return pack_msgtrans_res(o, c, 0, nullptr, nullptr, 0); }, {2}},
      {"delay_res code out, msg in", [](char* o, int c) { return pack_delay_res(o, c, 0, nullptr, 0); }, {1}},
      {"delay twice the send time", [](char* o, int c) { return pack_delay_req(o, c, kTs, nullptr); }, {0, 2}},
      {"camera head vector always", [](char* o, int c) { return P::PackInCameraHeadReq(o, c, 0, 0, 0, nullptr, 0); }, {3}},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    const Bytes msg = Pack(fc.pack);
    // Even with no fields, a table body still holds its root offset and vtable, so the message
    // must be longer than the header.
    ASSERT_GT(msg.size(), kSignalHeaderSize) << "a table body is never empty";
    const Bytes body = wire_test::BodyOf(msg);
    EXPECT_EQ(PresentFieldIds(body), fc.fieldIds);
  }
}

// The packer takes a single time and puts it into both sendTime and timestamp. Comparing both with
// kTs shows that neither is lost or cut.
TEST(SignalPackers, DelayCarriesTheSendTimeTwice) {
  const Bytes body = wire_test::BodyOf(Pack([](char* o, int c) { return pack_delay_req(o, c, kTs, "sid"); }));
  VerifiedBody vb(body.data(), static_cast<int>(body.size()));
  const auto* t = vb.Verify<wire::DelayReq>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->sendTime(), kTs);
  EXPECT_EQ(t->timestamp(), kTs);
}

// Follows the text the whole way: ResultText supplies it, the packer writes it, and the unpacker
// must give back the same code and text.
TEST(SignalPackers, CandidateAnswerTextsComeFromTheResultTable) {
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {{kResultSuccess, "success"}, {kResultAddCandidateFailed, "add candidate failed"}};
  for (const auto& c : cases) {
    const Bytes body = wire_test::BodyOf(
        Pack([&](char* o, int cap) { return pack_candidate_res(o, cap, c.code, ResultText(c.code), "s", kTs); }));
    CandidateRes r;
    ASSERT_EQ(unpack_candidate_res(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.msg, c.text);
  }
  // An unknown code gives an empty text and not null, so the result can go straight to a packer or
  // a string comparison.
  EXPECT_STREQ(ResultText(12345), "");
}

// ---- unpackers: absent fields ----

TEST(SignalUnpack, AbsentFieldsReadAsZeroAndEmpty) {
  // One builder serves all blocks. Each later block calls Clear first, since a finished builder
  // must be reset before it can build again. The bodies are held in separate Bytes objects, which
  // Clear does not touch.
  fbs::FlatBufferBuilder fbb;
  {
    AuthRes r;
    // A leftover value: the unpacker must overwrite it with the default, because a caller may
    // reuse a record from an earlier message. The other blocks that set a field beforehand check
    // the same.
    r.code = 99;
    const Bytes body = wire_test::Finish(fbb, wire::CreateAuthRes(fbb));
    ASSERT_EQ(unpack_auth_res(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.codecs, "");
  }
  {
    fbb.Clear();
    // The counterpart to the block above: with the code present it is read as sent, so the 0 there
    // really came from the absent field.
    AuthRes r;
    const Bytes body = wire_test::Finish(fbb, wire::CreateAuthRes(fbb, 5));
    ASSERT_EQ(unpack_auth_res(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.code, 5);
  }
  {
    fbb.Clear();
    CandidateReq r;
    // The index is not passed to the builder, so it is absent from the body and the 3 has to
    // become 0.
    r.mlineindex = 3;
    const Bytes body = wire_test::Finish(fbb, wire::CreateCandidateReqDirect(fbb, "c", "0"));
    ASSERT_EQ(unpack_candidate_req(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.mlineindex, 0);
  }
  {
    fbb.Clear();
    OutCopy r;
    // For an owned text, absent must mean cleared. Otherwise the text of the previous message
    // would seem to have arrived again.
    r.data = "old";
    const Bytes body = wire_test::Finish(fbb, wire::CreateOutCopy(fbb));
    ASSERT_EQ(unpack_out_copy(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.data, "");
  }
  {
    fbb.Clear();
    SensorEvent r;
    r.status = 1;
    // Only the type is given. A missing status has to read as 0, or a sensor would appear to keep
    // the state of an earlier event.
    const Bytes body = wire_test::Finish(fbb, wire::CreateStateEvent(fbb, 2));
    ASSERT_EQ(unpack_out_sensor(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.status, 0);
  }
  {
    fbb.Clear();
    CursorState r;
    const Bytes body = wire_test::Finish(fbb, wire::CreateCursorState(fbb, 1));
    ASSERT_EQ(unpack_cursor(r, body.data(), static_cast<int>(body.size())), 0);
    // This text is a plain C string, so an absent field must give a pointer to an empty string.
    // Code that passes it on to a std::string could not take null.
    ASSERT_NE(r.extra, nullptr);
    EXPECT_STREQ(r.extra, "");
  }
  {
    fbb.Clear();
    CloudNotify r;
    const Bytes body = wire_test::Finish(fbb, wire::CreateCloudNotify(fbb, 1));
    ASSERT_EQ(unpack_out_cloud_notify(r, body.data(), static_cast<int>(body.size())), 0);
    // Both texts are absent here, and both must be readable as empty strings without a null test.
    EXPECT_STREQ(r.msg, "");
    EXPECT_STREQ(r.extra, "");
  }
  {
    fbb.Clear();
    AvConfRes r;
    r.msg = "old";
    const Bytes body = wire_test::Finish(fbb, wire::CreateAvConfRes(fbb, 0));
    ASSERT_EQ(unpack_avconf_res(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.msg, "");
  }
  {
    fbb.Clear();
    DelayReq r;
    r.sendTime = 77;
    // The 0 equals the default, so the builder leaves sendTime out even though a value was passed.
    // On the wire, a time of 0 and no time are the same thing.
    const Bytes body = wire_test::Finish(fbb, wire::CreateDelayReqDirect(fbb, 0, "sid"));
    ASSERT_EQ(unpack_delay_req(r, body.data(), static_cast<int>(body.size())), 0);
    EXPECT_EQ(r.sendTime, 0);
  }
}

// Borrowed texts of a body that is not 8-byte aligned still point into the caller's bytes.
TEST(SignalUnpack, BorrowedTextsPointIntoTheCallersBody) {
  fbs::FlatBufferBuilder fbb;
  // Built once and then copied to each offset, so the content stays the same and only the
  // alignment varies.
  const Bytes body = wire_test::Finish(fbb, wire::CreateStateEventDirect(fbb, 1, 2, "extra-text", 3));
  // Covers all eight positions relative to an 8-byte boundary; only shift 0 leaves the body where
  // it was aligned.
  for (size_t shift = 0; shift < 8; ++shift) {
    SCOPED_TRACE(shift);
    // Declared before r is filled and alive until the end of the pass, because r.extra points into
    // it after unpacking.
    wire_test::ShiftedCopy copy(body, shift);
    AppEvent r;
    ASSERT_EQ(unpack_appevent(r, copy.data(), copy.size()), 0);
    EXPECT_STREQ(r.extra, "extra-text");
    // Together with the next line this bounds the pointer to the caller's bytes. If the unpacker
    // realigned the body in a temporary copy and returned a pointer into that, the text could
    // still compare equal, but the address would lie outside this range.
    EXPECT_GE(reinterpret_cast<const uint8_t*>(r.extra), copy.data());
    EXPECT_LT(reinterpret_cast<const uint8_t*>(r.extra), copy.data() + copy.size());
  }
}
