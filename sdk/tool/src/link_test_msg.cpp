/*
 * Builds outgoing link-test frames and takes incoming ones apart. A pack call builds a FlatBuffers
 * table and hands it to one shared framing step, which puts the big-endian header and the body
 * behind the caller's head room. On the way in, the caller checks the frame with the header reader
 * and passes the body to the matching unpack call, which verifies it before reading a field. No
 * state is kept between calls.
 */
#include "tool/link_test_msg.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>

#include "link_test_generated.h"

namespace tool_interface {
namespace {

constexpr flatbuffers::uoffset_t kMaxDepth = 64;
constexpr flatbuffers::uoffset_t kMaxTables = 1000000;

flatbuffers::Offset<flatbuffers::String> MaybeString(flatbuffers::FlatBufferBuilder& b,
                                                     const char* text) {
  // A null offset marks a field to leave out, which the pack functions test with IsNull; "" yields
  // a real offset and is therefore written.
  return text != nullptr ? b.CreateString(text) : flatbuffers::Offset<flatbuffers::String>();
}

// Writes header and body behind `headRoom` bytes that belong to the transport.
uint32_t Frame(std::vector<char>& buffer, uint32_t headRoom, uint32_t type,
               const flatbuffers::FlatBufferBuilder& b) {
  const uint32_t bodyLen = b.GetSize();
  // Sizes the buffer for all three parts before any pointer into it is taken, since resize may
  // move the storage. With headRoom 16 and a 40-byte body it becomes 64 bytes, and 48 is returned.
  buffer.resize(static_cast<size_t>(headRoom) + kLinkTestHeaderLen + bodyLen);
  uint32_t beType = htonl(type);
  uint32_t beLen = htonl(bodyLen);
  std::memcpy(buffer.data() + headRoom, &beType, 4);
  std::memcpy(buffer.data() + headRoom + 4, &beLen, 4);
  std::memcpy(buffer.data() + headRoom + kLinkTestHeaderLen, b.GetBufferPointer(), bodyLen);
  return kLinkTestHeaderLen + bodyLen;
}

std::string Text(const flatbuffers::String* s) { return s != nullptr ? s->str() : std::string(); }

// The common body checks; on success the root table of type T.
template <typename T>
const T* VerifiedRoot(const uint8_t* body, int32_t length) {
  // The first four bytes hold the root offset, so a body of four bytes or fewer has no room for a
  // table. This also turns away negative lengths before the casts to unsigned below.
  if (body == nullptr || length <= 4) return nullptr;
  uint32_t rootOffset;
  // Copied instead of read through a cast pointer, because the body may start at any address;
  // FlatBuffers stores the offset little-endian, unlike the frame header.
  std::memcpy(&rootOffset, body, 4);
  rootOffset = flatbuffers::EndianScalar(rootOffset);
  if (rootOffset == 0 || rootOffset >= static_cast<uint32_t>(length)) return nullptr;
  flatbuffers::Verifier verifier(body, static_cast<size_t>(length), kMaxDepth, kMaxTables, true);
  // The null argument means no file identifier is asked for. The returned table points into the
  // body, so it is valid only as long as the body is.
  if (!verifier.VerifyBuffer<T>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<T>(body);
}

}  // namespace

uint64_t LinkTestNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

uint32_t PackLinkAuth(std::vector<char>& buffer, uint32_t headRoom, const char* sessionId,
                      const char* instanceNo, const char* userId, uint64_t time) {
  flatbuffers::FlatBufferBuilder b(1024);
  // Strings have to be created before the table builder starts, as FlatBuffers does not allow
  // building one object inside another.
  auto sid = MaybeString(b, sessionId);
  auto ino = MaybeString(b, instanceNo);
  auto uid = MaybeString(b, userId);
  linktest::LinkAuthBuilder t(b);
  if (!sid.IsNull()) t.add_session_id(sid);
  if (!ino.IsNull()) t.add_instance_no(ino);
  t.add_time(time);
  if (!uid.IsNull()) t.add_user_id(uid);
  b.Finish(t.Finish());
  return Frame(buffer, headRoom, AUTH, b);
}

uint32_t PackLinkDelay(std::vector<char>& buffer, uint32_t headRoom, int32_t seq,
                       int32_t lastDelay, const char* sessionId, uint64_t time) {
  flatbuffers::FlatBufferBuilder b(1024);
  auto sid = MaybeString(b, sessionId);
  linktest::LinkDelayBuilder t(b);
  t.add_seq(seq);
  if (!sid.IsNull()) t.add_session_id(sid);
  t.add_last_delay(lastDelay);
  t.add_time(time);
  b.Finish(t.Finish());
  return Frame(buffer, headRoom, DELAY, b);
}

uint32_t PackLinkMtr(std::vector<char>& buffer, uint32_t headRoom, const char* mtrSeq,
                     int32_t isp, const char* sessionId, uint64_t time) {
  flatbuffers::FlatBufferBuilder b(1024);
  auto seq = MaybeString(b, mtrSeq);
  auto sid = MaybeString(b, sessionId);
  linktest::LinkMtrBuilder t(b);
  if (!seq.IsNull()) t.add_mtr_seq(seq);
  t.add_isp(isp);
  if (!sid.IsNull()) t.add_session_id(sid);
  t.add_time(time);
  b.Finish(t.Finish());
  return Frame(buffer, headRoom, MTR, b);
}

int UnpackLinkAuthR(AuthR& out, const uint8_t* body, int32_t length) {
  const auto* t = VerifiedRoot<linktest::LinkAuthR>(body, length);
  if (t == nullptr) return -1;
  // Fields are assigned only after verification, which is why a refused body leaves the record
  // untouched. Text copies each string, so the record does not depend on the body afterwards.
  out.code = t->code();
  out.extra1 = Text(t->extra1());
  out.extra2 = Text(t->extra2());
  out.externalIp = Text(t->external_ip());
  out.location = Text(t->location());
  out.ipcName = Text(t->ipc_name());
  out.extraValue = t->extra_value();
  return 0;
}

int UnpackLinkDelayR(LinkDelayR& out, const uint8_t* body, int32_t length) {
  const auto* t = VerifiedRoot<linktest::LinkDelayR>(body, length);
  if (t == nullptr) return -1;
  out.seq = t->seq();
  out.text = Text(t->text());
  out.time = t->time();
  out.correction = t->correction();
  return 0;
}

int UnpackLinkMtrR(LinkMtrR& out, const uint8_t* body, int32_t length) {
  const auto* t = VerifiedRoot<linktest::LinkMtrR>(body, length);
  if (t == nullptr) return -1;
  out.mtrSeq = Text(t->mtr_seq());
  out.code = t->code();
  out.msg = Text(t->msg());
  out.extra1 = Text(t->extra1());
  out.extraValue = t->extra_value();
  return 0;
}

int ReadLinkTestHeader(const uint8_t* data, uint64_t size, LinkTestHeader* header) {
  if (data == nullptr || size < kLinkTestHeaderLen) return -1;
  uint32_t beType, beLen;
  std::memcpy(&beType, data, 4);
  std::memcpy(&beLen, data + 4, 4);
  header->type = ntohl(beType);
  header->length = ntohl(beLen);
  // The size check above keeps this subtraction from wrapping. A 20-byte message must announce 12;
  // announcing 13 gives -2 with the header still readable.
  return static_cast<uint64_t>(header->length) == size - kLinkTestHeaderLen ? 0 : -2;
}

}  // namespace tool_interface
