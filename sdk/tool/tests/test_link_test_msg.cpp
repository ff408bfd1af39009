// Link-test messages: packing, frame header, and the receiver's body checks.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "link_test_generated.h"
#include "tool/link_test_msg.h"

namespace ti = tool_interface;

namespace {

// Checks the link-test messages in both directions. The Pack functions write caller-owned head
// room, an 8-byte header and a FlatBuffers body into one vector; the helpers here step over the
// first two parts, verify the body and read it through the generated tables. For the receiving
// side, bodies are built with the generated code, copied out and given to the Unpack functions,
// first intact and then damaged. The last test covers the header check, which compares the
// announced body length with the bytes that arrived.
uint32_t Be32(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return ntohl(v);
}

// The 8 skips the header: four bytes of type, then four of body length. With a head room of 16 the
// body starts at byte 24.
const uint8_t* Body(const std::vector<char>& buf, uint32_t headRoom) {
  return reinterpret_cast<const uint8_t*>(buf.data()) + headRoom + 8;
}

// Tells a stored field from one that merely reads as its default, which the generated getters
// cannot show for scalars. The cast is needed because generated tables inherit privately from
// flatbuffers::Table.
template <typename T>
bool Has(const T* table, flatbuffers::voffset_t field) {
  return reinterpret_cast<const flatbuffers::Table*>(table)->CheckField(field);
}

// The result points into buf, so it is valid only until buf is packed again or changed; the tests
// fetch a new pointer after each pack.
template <typename T>
const T* Verified(const std::vector<char>& buf, uint32_t headRoom) {
  const uint8_t* body = Body(buf, headRoom);
  // Unsigned arithmetic: buf must hold at least headRoom + 8 bytes, or the length wraps to a huge
  // value.
  size_t len = buf.size() - headRoom - 8;
  flatbuffers::Verifier v(body, len);
  // The null argument means that no file identifier is expected in the body.
  if (!v.VerifyBuffer<T>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<T>(body);
}

// Copies the bytes out, because the builder's memory is reused after Clear and the tests build
// several messages with one builder.
std::vector<uint8_t> Finished(flatbuffers::FlatBufferBuilder& b) {
  return std::vector<uint8_t>(b.GetBufferPointer(), b.GetBufferPointer() + b.GetSize());
}

}  // namespace

TEST(LinkTestPack, HeaderAfterHeadRoomAndHeadRoomUntouched) {
  struct Case {
    const char* what;
    uint32_t headRoom;
    uint32_t type;
    std::function<uint32_t(std::vector<char>&, uint32_t)> pack;
  };
  const Case cases[] = {
      {"auth ws", 16, ti::AUTH,
       [](auto& b, uint32_t h) { return ti::PackLinkAuth(b, h, "s", "i", "u", 1); }},
      {"auth udp", 0, ti::AUTH,
       [](auto& b, uint32_t h) { return ti::PackLinkAuth(b, h, "s", "i", "u", 1); }},
      {"delay", 16, ti::DELAY,
       [](auto& b, uint32_t h) { return ti::PackLinkDelay(b, h, 3, 4, "s", 5); }},
      {"mtr", 16, ti::MTR,
       [](auto& b, uint32_t h) { return ti::PackLinkMtr(b, h, "m", 2, "s", 5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The head room is filled with a known letter so that any write into it shows up in the
    // comparison below.
    std::vector<char> buf(c.headRoom, 'H');
    uint32_t n = c.pack(buf, c.headRoom);
    // The returned count covers header and body but not the head room, so a buffer with 16 bytes
    // of head room must end at 16 + n.
    ASSERT_EQ(buf.size(), c.headRoom + n);
    EXPECT_EQ(std::string(buf.data(), c.headRoom), std::string(c.headRoom, 'H'));
    EXPECT_EQ(Be32(buf.data() + c.headRoom), c.type);          // type, big-endian
    EXPECT_EQ(Be32(buf.data() + c.headRoom + 4), n - 8);       // body length, big-endian
    ti::LinkTestHeader h;
    // The receiver's own check must accept what the packer wrote, given the position after the
    // head room and the same n.
    EXPECT_EQ(ti::ReadLinkTestHeader(reinterpret_cast<const uint8_t*>(buf.data()) + c.headRoom,
                                     n, &h), 0);
  }
}

TEST(LinkTestPack, AuthFieldsAndEmptyOrMissingTexts) {
  std::vector<char> buf;
  ti::PackLinkAuth(buf, 16, "sess-1", "inst-9", "", 1700000000123ULL);
  const auto* a = Verified<linktest::LinkAuth>(buf, 16);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->session_id()->str(), "sess-1");
  EXPECT_EQ(a->instance_no()->str(), "inst-9");
  EXPECT_EQ(a->time(), 1700000000123ULL);
  ASSERT_TRUE(Has(a, linktest::LinkAuth::VT_USER_ID));  // empty user id: present, length 0
  EXPECT_EQ(a->user_id()->size(), 0u);

  // Null differs from empty: a null text leaves the field out, while "" above is stored with
  // length 0. A time of 0 is left out too, as it equals the scalar default.
  ti::PackLinkAuth(buf, 0, nullptr, "inst", nullptr, 0);
  a = Verified<linktest::LinkAuth>(buf, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(Has(a, linktest::LinkAuth::VT_SESSION_ID));
  EXPECT_FALSE(Has(a, linktest::LinkAuth::VT_USER_ID));
  EXPECT_FALSE(Has(a, linktest::LinkAuth::VT_TIME));
}

TEST(LinkTestPack, DelayZeroScalarsAreLeftOutAndMtrKeepsIspMinusOne) {
  std::vector<char> buf;
  // Sequence 0 and last delay 0 equal the defaults, so neither takes space in the body, yet the
  // getter still reads 0.
  ti::PackLinkDelay(buf, 0, 0, 0, "s", 99);
  const auto* d = Verified<linktest::LinkDelay>(buf, 0);
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(Has(d, linktest::LinkDelay::VT_SEQ));
  EXPECT_FALSE(Has(d, linktest::LinkDelay::VT_LAST_DELAY));
  EXPECT_EQ(d->seq(), 0);
  EXPECT_EQ(d->time(), 99u);

  ti::PackLinkDelay(buf, 16, 499, -7, "s", 1);
  d = Verified<linktest::LinkDelay>(buf, 16);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->seq(), 499);
  EXPECT_EQ(d->last_delay(), -7);

  // A link of -1 must travel as a stored value; if it were dropped, the reader would see the
  // default instead.
  ti::PackLinkMtr(buf, 16, "mtr-seq", -1, "sid", 5);
  const auto* m = Verified<linktest::LinkMtr>(buf, 16);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->mtr_seq()->str(), "mtr-seq");
  EXPECT_TRUE(Has(m, linktest::LinkMtr::VT_ISP));
  EXPECT_EQ(m->isp(), -1);
  EXPECT_EQ(m->session_id()->str(), "sid");
}

TEST(LinkTestUnpack, AnswersRoundTrip) {
  flatbuffers::FlatBufferBuilder b;
  b.Finish(linktest::CreateLinkAuthRDirect(b, 5, "e1", "e2", "203.0.113.7", "Shenzhen", "ipc-3",
                                           -42));
  auto auth = Finished(b);
  ti::AuthR a;
  ASSERT_EQ(ti::UnpackLinkAuthR(a, auth.data(), static_cast<int32_t>(auth.size())), 0);
  EXPECT_EQ(a.code, 5);
  EXPECT_EQ(a.extra1, "e1");
  EXPECT_EQ(a.extra2, "e2");
  EXPECT_EQ(a.externalIp, "203.0.113.7");
  EXPECT_EQ(a.location, "Shenzhen");
  EXPECT_EQ(a.ipcName, "ipc-3");
  EXPECT_EQ(a.extraValue, -42);

  // Clear must come before the next message, since a finished builder cannot be built into again.
  b.Clear();
  b.Finish(linktest::CreateLinkDelayRDirect(b, 17, "t", 1700000000999LL, 3));
  auto delay = Finished(b);
  ti::LinkDelayR d;
  ASSERT_EQ(ti::UnpackLinkDelayR(d, delay.data(), static_cast<int32_t>(delay.size())), 0);
  EXPECT_EQ(d.seq, 17);
  EXPECT_EQ(d.text, "t");
  EXPECT_EQ(d.time, 1700000000999LL);
  EXPECT_EQ(d.correction, 3);

  b.Clear();
  b.Finish(linktest::CreateLinkMtrRDirect(b, "seq-1", 7, "failed", "x", 9));
  auto mtr = Finished(b);
  ti::LinkMtrR m;
  ASSERT_EQ(ti::UnpackLinkMtrR(m, mtr.data(), static_cast<int32_t>(mtr.size())), 0);
  EXPECT_EQ(m.mtrSeq, "seq-1");
  EXPECT_EQ(m.code, 7);
  EXPECT_EQ(m.msg, "failed");
  EXPECT_EQ(m.extra1, "x");
  EXPECT_EQ(m.extraValue, 9);

  // An AUTH_R without any field reads as code 0 (authenticated) with empty texts.
  b.Clear();
  linktest::LinkAuthRBuilder empty(b);
  b.Finish(empty.Finish());
  auto bare = Finished(b);
  ti::AuthR e;
  // Old values are put in first to prove that unpacking overwrites fields missing from the body
  // instead of leaving them as they were.
  e.code = 77;
  e.location = "stale";
  ASSERT_EQ(ti::UnpackLinkAuthR(e, bare.data(), static_cast<int32_t>(bare.size())), 0);
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.location, "");
}

TEST(LinkTestUnpack, MalformedBodiesAreRefused) {
  flatbuffers::FlatBufferBuilder b;
  // The null texts create no strings, which leaves "abc" as the only one to search for and damage.
  b.Finish(linktest::CreateLinkAuthRDirect(b, 0, nullptr, nullptr, "abc"));
  const auto good = Finished(b);
  // The only string was created first, so it lies at the end: "abc\0" then padding.
  size_t zero = 0;
  // The bound i + 3 < size keeps both the three compared bytes and the following zero inside the
  // body. If "abc" began at byte 40, zero would be 43.
  for (size_t i = 0; i + 3 < good.size(); ++i) {
    if (std::memcmp(&good[i], "abc", 3) == 0) zero = i + 3;
  }
  ASSERT_GT(zero, 0u);
  ASSERT_EQ(good[zero], 0);

  // A finished body starts with a four-byte offset to its root table, so overwriting those bytes
  // sends the reader to a chosen place.
  auto withRoot = [&](uint32_t root) {
    auto v = good;
    std::memcpy(v.data(), &root, 4);  // little-endian host
    return v;
  };
  auto unterminated = good;
  unterminated[zero] = 'x';
  // Ends right after the 'c', so the string's announced length still fits but its terminator does
  // not.
  std::vector<uint8_t> cutBeforeZero(good.begin(), good.begin() + zero);
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t length;      // -1: the vector's size
    bool stringOnly = false;  // the fault lies in AUTH_R's string field, which other tables lack
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"negative length", good, -5},
      {"exactly four bytes", std::vector<uint8_t>(good.begin(), good.begin() + 4), -1},
      {"root offset 0", withRoot(0), -1},
      {"root offset at the end", withRoot(static_cast<uint32_t>(good.size())), -1},
      {"root offset past the end", withRoot(static_cast<uint32_t>(good.size() + 40)), -1},
      {"string without terminating zero", unterminated, -1, true},
      {"string runs to the end of the body", cutBeforeZero, -1, true},
      {"truncated body", truncated, -1},
      {"random bytes", std::vector<uint8_t>(32, 0xff), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int32_t len = c.length == -1 ? static_cast<int32_t>(c.bytes.size()) : c.length;
    // An empty vector may give a null data pointer. Using the good body's address makes that case
    // test the zero length and not the null check.
    const uint8_t* p = c.bytes.empty() ? good.data() : c.bytes.data();
    ti::AuthR a;
    // A refused body must leave the output as it was, so a caller never sees a half-filled answer.
    a.externalIp = "kept";
    EXPECT_EQ(ti::UnpackLinkAuthR(a, p, len), -1);
    EXPECT_EQ(a.externalIp, "kept");
    if (c.stringOnly) continue;
    // These bodies came from an AUTH_R, but a broken root or a cut table must be refused whichever
    // type is read.
    ti::LinkDelayR d;
    EXPECT_EQ(ti::UnpackLinkDelayR(d, p, len), -1);
    ti::LinkMtrR m;
    EXPECT_EQ(ti::UnpackLinkMtrR(m, p, len), -1);
  }
  ti::AuthR a;
  EXPECT_EQ(ti::UnpackLinkAuthR(a, nullptr, 16), -1);
  // The undamaged body is accepted, so the refusals above come from the damage and not from the
  // sample itself.
  EXPECT_EQ(ti::UnpackLinkAuthR(a, good.data(), static_cast<int32_t>(good.size())), 0);
}

TEST(LinkTestHeaderCheck, LengthMustMatchWhatArrived) {
  std::vector<char> buf;
  // With no head room, n is the whole message, and its header announces n - 8 body bytes.
  uint32_t n = ti::PackLinkDelay(buf, 0, 1, 2, "s", 3);
  const auto* p = reinterpret_cast<const uint8_t*>(buf.data());
  ti::LinkTestHeader h;
  struct Case {
    const char* what;
    uint64_t size;
    int expect;
  };
  // Fewer than 8 bytes give -1, as no header can be read; a readable header whose length disagrees
  // gives -2. Size 8 falls in the second group: the header is whole but its body is absent.
  const Case cases[] = {
      {"exact", n, 0},
      {"one byte more arrived", n + 1, -2},
      {"one byte less arrived", n - 1, -2},
      {"header only", 8, -2},
      {"shorter than a header", 7, -1},
      {"nothing", 0, -1},
  };
  // One spare byte backs the n + 1 case, so the size passed never exceeds the memory behind the
  // pointer.
  std::vector<char> padded = buf;
  padded.push_back(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t* data = c.size > n ? reinterpret_cast<const uint8_t*>(padded.data()) : p;
    EXPECT_EQ(ti::ReadLinkTestHeader(data, c.size, &h), c.expect);
  }
  // A size of 20 would be enough for a header, so the -1 here comes from the null pointer alone.
  EXPECT_EQ(ti::ReadLinkTestHeader(nullptr, 20, &h), -1);
}
