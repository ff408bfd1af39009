// Hop statistics and ICMP packet reading, without sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "hop_table.h"
#include "icmp_packet.h"

namespace rp = route_probe_interface;

namespace {

// One answered probe; reached marks the answer as coming from the target itself and not from a
// router on the way.
rp::EchoOutcome Answer(uint32_t rtt, const char* host, bool reached = false) {
  rp::EchoOutcome o;
  o.answered = true;
  o.reached = reached;
  o.rttMs = rtt;
  std::snprintf(o.host, sizeof(o.host), "%s", host);
  return o;
}

// Default outcomes, which the table counts as probes sent but not answered.
std::vector<rp::EchoOutcome> Lost(int n) { return std::vector<rp::EchoOutcome>(n); }

}  // namespace

// Best and worst must read 0 here, not some starting value kept for the comparison.
TEST(HopTable, HopThatNeverAnswersIsAllZeroWithFullLoss) {
  rp::HopTable t;
  t.AddCycle(Lost(30));
  t.AddCycle(Lost(30));
  auto hops = t.Snapshot();
  ASSERT_EQ(hops.size(), 30u);
  for (const auto& h : hops) {
    EXPECT_STREQ(h.host, "");
    EXPECT_FLOAT_EQ(h.loss, 100.0f);
    EXPECT_EQ(h.sent, 2u);
    EXPECT_EQ(h.last, 0u);
    EXPECT_EQ(h.best, 0u);
    EXPECT_EQ(h.worst, 0u);
    EXPECT_FLOAT_EQ(h.average, 0.0f);
    EXPECT_FLOAT_EQ(h.deviation, 0.0f);
  }
}

TEST(HopTable, StatisticsOverCycles) {
  // ttl 1 answers 10, 20, lost, 30 ms: avg 20, population deviation sqrt(200/3)
  struct Case {
    std::vector<int> rtts;  // -1 = lost
    float loss;
    uint32_t last, best, worst;
    float average, deviation;
  };
  // A lost probe counts in sent and loss only. In the first row one of four is lost, so loss is
  // 25, while the other figures come from 10, 20 and 30. In the last row the mean is 2, the
  // squared distances are 1, 1 and 0, and sqrt(2/3) gives 0.8165.
  const Case cases[] = {
      {{10, 20, -1, 30}, 25.0f, 30, 10, 30, 20.0f, 8.1649658f},
      {{5}, 0.0f, 5, 5, 5, 5.0f, 0.0f},
      {{-1, 7}, 50.0f, 7, 7, 7, 7.0f, 0.0f},
      {{3, 1, 2}, 0.0f, 2, 1, 3, 2.0f, 0.8164966f},
  };
  for (const Case& c : cases) {
    rp::HopTable t;
    for (int rtt : c.rtts) {
      auto cycle = Lost(30);
      // Only ttl 1 ever answers; the other 29 hops stay lost and are not looked at.
      if (rtt >= 0) cycle[0] = Answer(static_cast<uint32_t>(rtt), "10.0.0.1");
      t.AddCycle(cycle);
    }
    auto h = t.Snapshot()[0];
    // The rows have 4, 1, 2 and 3 cycles, so the count alone tells which one failed.
    SCOPED_TRACE(c.rtts.size());
    EXPECT_STREQ(h.host, "10.0.0.1");
    EXPECT_FLOAT_EQ(h.loss, c.loss);
    EXPECT_EQ(h.sent, c.rtts.size());
    EXPECT_EQ(h.last, c.last);
    EXPECT_EQ(h.best, c.best);
    EXPECT_EQ(h.worst, c.worst);
    EXPECT_NEAR(h.average, c.average, 1e-4);
    EXPECT_NEAR(h.deviation, c.deviation, 1e-4);
  }
}

TEST(HopTable, TargetReachedLowersTheHopLimit) {
  rp::HopTable t;
  auto cycle = Lost(30);
  cycle[4] = Answer(3, "192.0.2.9", true);
  cycle[9] = Answer(3, "192.0.2.9", true);  // probed beyond the target: still reached at 5
  t.AddCycle(cycle);
  // Index 4 is ttl 5, the lowest ttl that reached the target.
  EXPECT_EQ(t.HopLimit(), 5);
  EXPECT_EQ(t.Snapshot().size(), 5u);
  // A later cycle that reaches it earlier lowers it again; never raised.
  auto second = Lost(5);
  second[2] = Answer(1, "192.0.2.9", true);
  t.AddCycle(second);
  EXPECT_EQ(t.HopLimit(), 3);
  // A cycle in which the target stays silent leaves the limit at 3, so one lost answer does not
  // lengthen the list again.
  t.AddCycle(Lost(3));
  EXPECT_EQ(t.HopLimit(), 3);
}

TEST(HopTable, LaterAnswerKeepsLastKnownHostWhenNewOneIsEmpty) {
  rp::HopTable t;
  auto a = Lost(30);
  a[1] = Answer(4, "10.1.1.1");
  t.AddCycle(a);
  auto b = Lost(30);
  // Answered, but without an address text: the time is taken and the known name is kept.
  b[1] = Answer(6, "");
  t.AddCycle(b);
  EXPECT_STREQ(t.Snapshot()[1].host, "10.1.1.1");
  EXPECT_EQ(t.Snapshot()[1].last, 6u);
}

TEST(IcmpPacket, EchoRequestLayoutAndChecksum) {
  // The two halves of each number differ, so swapped bytes would show.
  auto p = rp::BuildEchoRequest(0x1234, 0x0102);
  ASSERT_EQ(p.size(), 11u);
  EXPECT_EQ(p[0], 8);        // echo request
  EXPECT_EQ(p[1], 0);        // code
  EXPECT_EQ(p[4], 0x12);     // id
  EXPECT_EQ(p[5], 0x34);
  EXPECT_EQ(p[6], 0x01);     // seq
  EXPECT_EQ(p[7], 0x02);
  EXPECT_EQ(std::string(p.begin() + 8, p.end()), "mtr");
  // The other words add up to 0xfaaa and the stored field is 0x0555. Together they make 0xffff,
  // whose complement is 0.
  EXPECT_EQ(rp::IcmpChecksum(p.data(), p.size()), 0);  // a correct checksum sums to zero
}

namespace {

// IPv4 header of 20 bytes from `src`, protocol ICMP.
std::vector<uint8_t> IpHeader(const char* src) {
  // Length and header checksum stay zero, because ParseRawIcmp takes its lengths from the byte
  // count and the ihl field.
  std::vector<uint8_t> h(20, 0);
  h[0] = 0x45;  // version 4, ihl 5
  h[9] = 1;     // ICMP
  in_addr a{};
  inet_pton(AF_INET, src, &a);
  // inet_pton already gives network order, so the bytes are copied as they are.
  std::memcpy(&h[12], &a, 4);
  return h;
}

}  // namespace

TEST(IcmpPacket, RawReplies) {
  auto req = rp::BuildEchoRequest(0xbeef, 7);
  // echo reply from the target: ip | type 0 | code | sum | id | seq
  auto reply = IpHeader("192.0.2.1");
  // The checksum is left at zero, since the parser reads only type, id and seq from an echo reply.
  std::vector<uint8_t> icmp = {0, 0, 0, 0, 0xbe, 0xef, 0, 7};
  reply.insert(reply.end(), icmp.begin(), icmp.end());
  auto r = rp::ParseRawIcmp(reply.data(), reply.size());
  EXPECT_EQ(r.kind, rp::IcmpReply::kEchoReply);
  EXPECT_EQ(r.id, 0xbeef);
  EXPECT_EQ(r.seq, 7);
  in_addr a{};
  // source is in network order, just as in_addr expects, so it needs no conversion.
  a.s_addr = r.source;
  EXPECT_STREQ(inet_ntoa(a), "192.0.2.1");

  // time exceeded from a router: ip | type 11 code 0 | unused(4) | orig ip | orig icmp(8)
  auto te = IpHeader("10.9.8.7");
  std::vector<uint8_t> teHead = {11, 0, 0, 0, 0, 0, 0, 0};
  te.insert(te.end(), teHead.begin(), teHead.end());
  auto inner = IpHeader("10.0.0.2");
  te.insert(te.end(), inner.begin(), inner.end());
  // Routers need to quote only the first 8 bytes of the ICMP message, which is enough for id and
  // seq.
  te.insert(te.end(), req.begin(), req.begin() + 8);
  r = rp::ParseRawIcmp(te.data(), te.size());
  EXPECT_EQ(r.kind, rp::IcmpReply::kTimeExceeded);
  EXPECT_EQ(r.id, 0xbeef);
  EXPECT_EQ(r.seq, 7);

  // Cut-off and foreign packets identify no probe.
  struct Bad {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The quoted header starts at 20 + 8 = 28. Ten bytes of it remain, fewer than the 20 the parser
  // asks for.
  std::vector<uint8_t> teNoInner(te.begin(), te.begin() + 28 + 10);
  std::vector<uint8_t> teUdp = te;
  // Byte 9 of an IPv4 header is the protocol, here in the quoted header.
  teUdp[28 + 9] = 17;  // the quoted packet was UDP
  std::vector<uint8_t> ownRequest = IpHeader("127.0.0.1");
  // A raw socket on loopback can also receive the outgoing request, which has type 8.
  ownRequest.insert(ownRequest.end(), req.begin(), req.end());
  std::vector<uint8_t> v6 = reply;
  // Puts 6 in the version nibble, which the parser checks before anything else in the header.
  v6[0] = 0x65;
  const Bad bad[] = {{"empty", {}},
                     {"ip header only", IpHeader("1.2.3.4")},
                     {"time exceeded without quoted header", teNoInner},
                     {"time exceeded quoting udp", teUdp},
                     {"not ipv4", v6}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    auto x = rp::ParseRawIcmp(b.bytes.data(), b.bytes.size());
    EXPECT_TRUE(x.kind == rp::IcmpReply::kNone || x.kind == rp::IcmpReply::kOther);
  }
  // Our own request looped back is not an answer.
  EXPECT_EQ(rp::ParseRawIcmp(ownRequest.data(), ownRequest.size()).kind, rp::IcmpReply::kOther);
}

TEST(IcmpPacket, DatagramReplies) {
  // There is no IP header in front, so the type is byte 0, the id bytes 4 and 5, and the seq bytes
  // 6 and 7.
  std::vector<uint8_t> reply = {0, 0, 0, 0, 0, 1, 0x01, 0x05};
  auto r = rp::ParseDgramIcmp(reply.data(), reply.size());
  EXPECT_EQ(r.kind, rp::IcmpReply::kEchoReply);
  EXPECT_EQ(r.seq, 0x0105);
  // One byte short of the 8-byte ICMP header, so nothing is read from it.
  EXPECT_EQ(rp::ParseDgramIcmp(reply.data(), 7).kind, rp::IcmpReply::kNone);
  // A type other than 0 is reported as kOther; this parser does not look into quoted packets.
  reply[0] = 3;
  EXPECT_EQ(rp::ParseDgramIcmp(reply.data(), reply.size()).kind, rp::IcmpReply::kOther);
}
