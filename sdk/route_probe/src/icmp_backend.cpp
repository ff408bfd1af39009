/*
 * Sends one echo request per time-to-live and matches what comes back to the probe that caused it.
 * Open picks the socket kind, and that choice decides how answers are read: a raw socket delivers
 * replies and time-exceeded messages through Drain, while a datagram socket delivers the latter
 * through DrainErrors. Both paths turn the sequence number into an index and end in Record, which
 * fills the outcome. RunCycle does the sending, waiting and reading on one thread, so the outcome
 * and send-time arrays need no lock.
 */
#include "icmp_backend.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "icmp_packet.h"

namespace route_probe_interface {
namespace {

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<uint32_t> g_idCounter{0};

int OpenSocket(bool raw) {
  // Non-blocking mode is what ends the drain loops: once the queue is empty the read fails and
  // they return instead of hanging.
  int fd = socket(AF_INET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  IPPROTO_ICMP);
  if (fd < 0) return -1;
  if (!raw) {
    int on = 1;
    // Without this option the kernel queues no ICMP errors for the socket, and intermediate hops
    // would look silent.
    setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof(on));
  }
  return fd;
}

void Record(std::vector<EchoOutcome>& out, const std::vector<int64_t>& sentUs, int index,
            uint32_t source, uint32_t target, bool isEchoReply, int timeoutMs) {
  if (index < 0 || index >= static_cast<int>(out.size())) return;
  EchoOutcome& o = out[index];
  // The first answer wins, so a duplicate can't change the time. A send time of -1 marks a probe
  // that never went out.
  if (o.answered || sentUs[index] < 0) return;
  int64_t rtt = NowUs() - sentUs[index];
  if (rtt > static_cast<int64_t>(timeoutMs) * 1000) return;  // too late: counts as lost
  o.answered = true;
  o.rttMs = static_cast<uint32_t>(rtt / 1000);
  // A time-to-live that runs out normally names a router on the way, but an error sent by the
  // target itself also counts as reaching it.
  o.reached = isEchoReply || source == target;
  in_addr a{};
  a.s_addr = source;
  inet_ntop(AF_INET, &a, o.host, sizeof(o.host));
}

}  // namespace

CIcmpEchoBackend::CIcmpEchoBackend() = default;

CIcmpEchoBackend::~CIcmpEchoBackend() {
  if (fd_ >= 0) close(fd_);
}

const char* CIcmpEchoBackend::Probe(std::string* why) {
  int fd = OpenSocket(false);
  if (fd >= 0) {
    close(fd);
    return "dgram";
  }
  // Saved at once, because the second attempt may overwrite errno.
  int dgramErr = errno;
  fd = OpenSocket(true);
  if (fd >= 0) {
    close(fd);
    return "raw";
  }
  int rawErr = errno;
  if (why) {
    *why = std::string("ICMP datagram socket: ") + strerror(dgramErr) +
           "; raw ICMP socket: " + strerror(rawErr);
  }
  return nullptr;
}

int CIcmpEchoBackend::Open() {
  fd_ = OpenSocket(false);
  raw_ = false;
  if (fd_ < 0) {
    fd_ = OpenSocket(true);
    raw_ = true;
  }
  if (fd_ < 0) return -1;
  // The counter gives back-ends of one process different ids, which raw sockets need because each
  // sees the ICMP traffic of the others.
  id_ = static_cast<uint16_t>((static_cast<uint32_t>(getpid()) * 131u) + g_idCounter.fetch_add(1));
  return 0;
}

void CIcmpEchoBackend::Drain(std::vector<EchoOutcome>& out, const std::vector<int64_t>& sentUs,
                             uint32_t target, uint16_t seqBase, int count, int timeoutMs) {
  uint8_t buf[1500];
  for (;;) {
    sockaddr_in from{};
    socklen_t fromLen = sizeof(from);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    IcmpReply r = raw_ ? ParseRawIcmp(buf, static_cast<size_t>(n))
                       : ParseDgramIcmp(buf, static_cast<size_t>(n));
    if (r.kind != IcmpReply::kEchoReply && r.kind != IcmpReply::kTimeExceeded) continue;
    if (raw_ && r.id != id_) continue;  // a datagram socket only sees its own id
    uint32_t source = raw_ ? r.source : from.sin_addr.s_addr;
    // Undoes the numbering of RunCycle: with base 256, sequence 259 is ttl 3 and index 2. A late
    // sequence 3 from the cycle before wraps to 65283, falls outside count and is dropped.
    int index = static_cast<int>(static_cast<uint16_t>(r.seq - seqBase)) - 1;
    if (index < 0 || index >= count) continue;
    Record(out, sentUs, index, source, target, r.kind == IcmpReply::kEchoReply, timeoutMs);
  }
}

void CIcmpEchoBackend::DrainErrors(std::vector<EchoOutcome>& out,
                                   const std::vector<int64_t>& sentUs, uint32_t target,
                                   uint16_t seqBase, int count, int timeoutMs) {
  // Datagram ICMP sockets report time-exceeded through the error queue: the data is our own
  // echo request, the control message names the node that sent the error.
  for (;;) {
    uint8_t data[576];
    uint8_t control[512];
    sockaddr_in from{};
    iovec iov{data, sizeof(data)};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The sequence number is read from bytes 6 and 7 of the echo header, so shorter data can't be
    // matched.
    if (n < 8) continue;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
      sock_extended_err ee;
      std::memcpy(&ee, CMSG_DATA(c), sizeof(ee));
      if (ee.ee_origin != SO_EE_ORIGIN_ICMP || ee.ee_type != 11) continue;
      sockaddr_in offender;
      // The node's address lies directly behind the error record in the control buffer, so it must
      // be located from there and not from the local copy.
      std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                  sizeof(offender));
      uint16_t seq = static_cast<uint16_t>((data[6] << 8) | data[7]);
      int index = static_cast<int>(static_cast<uint16_t>(seq - seqBase)) - 1;
      if (index < 0 || index >= count) continue;
      Record(out, sentUs, index, offender.sin_addr.s_addr, target, false, timeoutMs);
    }
  }
}

std::vector<EchoOutcome> CIcmpEchoBackend::RunCycle(const EchoCycle& cycle,
                                                    const std::atomic<bool>& interrupted) {
  // At most 255 probes keep every sequence number inside the cycle's own block of 256.
  const int count = std::clamp(cycle.count, 0, 255);
  std::vector<EchoOutcome> out(count);
  std::vector<int64_t> sentUs(count, -1);
  if (fd_ < 0 || count == 0) return out;
  // Sequence numbers move on by 256 per cycle so late answers of an earlier cycle never match.
  const uint16_t seqBase = static_cast<uint16_t>(cycle.cycleIndex * 256);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = cycle.target;

  const int64_t start = NowUs();
  int next = 0;
  for (;;) {
    int64_t now = NowUs();
    // Skipping to the end stops the sending but not the loop: probes already out are still
    // awaited, and skipped ones keep -1 and add no deadline.
    if (next < count && interrupted.load()) next = count;  // the rest stay unsent
    // Slots count from the cycle start, not from the previous send, so a delay doesn't add up: at
    // 10 ms pacing, index 2 is due at 20 ms.
    if (next < count && now >= start + static_cast<int64_t>(next) * cycle.pacingMs * 1000) {
      int ttl = next + 1;
      // The time-to-live belongs to the socket, not the packet, so it must be set before each
      // send.
      setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof(ttl));
      std::vector<uint8_t> pkt = BuildEchoRequest(id_, static_cast<uint16_t>(seqBase + ttl));
      sentUs[next] = NowUs();
      if (sendto(fd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) < 0) {
        sentUs[next] = -1;  // not sent: stays unanswered
      }
      ++next;
      continue;
    }
    int64_t wake = INT64_MAX;
    if (next < count) wake = start + static_cast<int64_t>(next) * cycle.pacingMs * 1000;
    for (int i = 0; i < next; ++i) {
      int64_t deadline = sentUs[i] + static_cast<int64_t>(cycle.timeoutMs) * 1000;
      // A passed deadline no longer counts, so lost probes can't keep the loop alive.
      if (sentUs[i] >= 0 && !out[i].answered && deadline > now) wake = std::min(wake, deadline);
    }
    if (wake == INT64_MAX) break;  // everything sent and answered or timed out
    // Rounded up: with 300 µs left, rounding down would make poll return at once and the loop spin
    // until the time came.
    int waitMs = static_cast<int>(std::max<int64_t>(0, (wake - now + 999) / 1000));
    pollfd p{fd_, POLLIN, 0};
    int pr = poll(&p, 1, waitMs);
    if (pr > 0) {
      if (p.revents & POLLIN) Drain(out, sentUs, cycle.target, seqBase, count, cycle.timeoutMs);
      // poll reports POLLERR without being asked for it, and here it signals a waiting error queue
      // entry. A failed or timed-out poll simply goes round again with fresh times.
      if (!raw_ && (p.revents & POLLERR)) {
        DrainErrors(out, sentUs, cycle.target, seqBase, count, cycle.timeoutMs);
      }
    }
  }
  return out;
}

}  // namespace route_probe_interface
