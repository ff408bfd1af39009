/*
 * Builds the echo request a probe sends and turns received bytes into an IcmpReply. Both parsers
 * start from an empty reply of kind kNone and give that back for short or malformed input, so a
 * caller tests kind before using id and seq. Numbers are put together byte by byte as big-endian,
 * so host byte order and buffer alignment do not matter.
 */
#include "icmp_packet.h"

#include <cstring>

namespace route_probe_interface {
namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;

uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// Adds big-endian 16-bit words, folds the carries back in and inverts: ff ff 00 02 sums to
// 0x10001, folds to 0x0002 and gives 0xfffd.
uint16_t IcmpChecksum(const uint8_t* data, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += Read16(data + i);
  // An odd last byte is the high half of a word padded with zero, as happens with the 11-byte
  // request.
  if (len & 1) sum += static_cast<uint32_t>(data[len - 1]) << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> BuildEchoRequest(uint16_t id, uint16_t seq) {
  // +------+------+----------+------+------+---------+
  // | type | code | checksum |  id  | seq  | "mtr"   |
  // |  1   |  1   |    2     |  2   |  2   |   3     |
  // +------+------+----------+------+------+---------+   all big-endian
  std::vector<uint8_t> p = {kEchoRequest, 0, 0, 0,
                            static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id),
                            static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq),
                            'm', 't', 'r'};
  // Bytes 2 and 3 must still be zero here, because the sum covers the checksum field too.
  uint16_t c = IcmpChecksum(p.data(), p.size());
  p[2] = static_cast<uint8_t>(c >> 8);
  p[3] = static_cast<uint8_t>(c);
  return p;
}

IcmpReply ParseDgramIcmp(const uint8_t* data, size_t len) {
  IcmpReply r;
  if (data == nullptr || len < 8) return r;
  if (data[0] == kEchoReply) {
    r.kind = IcmpReply::kEchoReply;
    r.id = Read16(data + 4);
    r.seq = Read16(data + 6);
  } else {
    r.kind = IcmpReply::kOther;
  }
  return r;
}

IcmpReply ParseRawIcmp(const uint8_t* data, size_t len) {
  IcmpReply r;
  if (data == nullptr || len < 20 || (data[0] >> 4) != 4) return r;
  // The low nibble counts 4-byte words: 0x45 gives 5 * 4 = 20 bytes.
  size_t ihl = static_cast<size_t>(data[0] & 0x0f) * 4;
  // Leaves at least eight ICMP bytes after the header, so the fixed reads stay in bounds and
  // icmpLen - 8 cannot wrap.
  if (ihl < 20 || len < ihl + 8) return r;
  std::memcpy(&r.source, data + 12, 4);
  const uint8_t* icmp = data + ihl;
  size_t icmpLen = len - ihl;
  if (icmp[0] == kEchoReply) {
    r.kind = IcmpReply::kEchoReply;
    r.id = Read16(icmp + 4);
    r.seq = Read16(icmp + 6);
    return r;
  }
  if (icmp[0] == kTimeExceeded) {
    // ICMP header (8) | original IP header (ihl2) | original ICMP header (8)
    const uint8_t* inner = icmp + 8;
    size_t innerLen = icmpLen - 8;
    // A failed check returns a fresh IcmpReply, which drops the source copied above.
    if (innerLen < 20 || (inner[0] >> 4) != 4) return IcmpReply{};
    size_t ihl2 = static_cast<size_t>(inner[0] & 0x0f) * 4;
    if (ihl2 < 20 || innerLen < ihl2 + 8 || inner[9] != 1 /* ICMP */) return IcmpReply{};
    const uint8_t* orig = inner + ihl2;
    if (orig[0] != kEchoRequest) return IcmpReply{};
    r.kind = IcmpReply::kTimeExceeded;
    r.id = Read16(orig + 4);
    r.seq = Read16(orig + 6);
    return r;
  }
  r.kind = IcmpReply::kOther;
  return r;
}

}  // namespace route_probe_interface
