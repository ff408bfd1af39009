// Building ICMP echo requests and reading what comes back. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace route_probe_interface {

// What a received ICMP message says about one of our probes.
struct IcmpReply {
  enum Kind { kNone, kEchoReply, kTimeExceeded, kOther } kind = kNone;
  uint16_t id = 0;    // identifier of the echo request it answers (host order)
  uint16_t seq = 0;   // sequence of the echo request it answers (host order)
  uint32_t source = 0;  // answering node, network order (raw form: from the IP header)
};

// Echo request: type 8, code 0, checksum, id, seq, then the payload "mtr".
std::vector<uint8_t> BuildEchoRequest(uint16_t id, uint16_t seq);
uint16_t IcmpChecksum(const uint8_t* data, size_t len);

// A packet read from a raw socket: IPv4 header, then ICMP. Echo replies name our id/seq directly;
// time-exceeded messages carry our request's IP header and first 8 ICMP bytes.
IcmpReply ParseRawIcmp(const uint8_t* data, size_t len);
// An ICMP message read from a datagram ICMP socket (no IP header; the kernel has matched the id).
IcmpReply ParseDgramIcmp(const uint8_t* data, size_t len);

}  // namespace route_probe_interface
