/*
 * Reads packets from a socket bound to the loopback interface on a thread of its own and keeps
 * those that parse as RTP. Start prepares the socket and the clock offset before the thread
 * exists, Loop receives, parses and time-stamps, and Stop joins the thread before closing the
 * socket. The packet list is the state shared with callers and is guarded by mutex_; the parsing
 * functions keep no state and can be used alone.
 */
#include "rtp_wire_tap.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace rtc_test {

namespace {

uint16_t Be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t Be32(const uint8_t* p) {
    // Each byte is widened before its shift: as a plain int, a first byte of 0x80 or more would
    // overflow when shifted by 24.
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

int64_t ClockNs(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool OnlyLoopback() {
    struct if_nameindex* names = if_nameindex();
    // A list that cannot be read counts as not alone, so Start refuses.
    if (!names) return false;
    bool only = true;
    // The array ends with an entry whose index is 0. The loop runs to that end without an early
    // return, so the list is freed in one place.
    for (struct if_nameindex* n = names; n->if_index != 0; ++n) {
        if (std::strcmp(n->if_name, "lo") != 0) only = false;
    }
    if_freenameindex(names);
    return only;
}

}  // namespace

bool ParseIpv4Rtp(const uint8_t* data, size_t size, WireRtpPacket& out) {
    if (size < 20 || (data[0] >> 4) != 4) return false;
    // The low four bits count 32-bit words: a first byte of 0x45 means 5 * 4 = 20 bytes, the
    // smallest header allowed.
    size_t ipHeader = static_cast<size_t>(data[0] & 0x0F) * 4;
    size_t total = Be16(data + 2);
    // Bytes beyond the IP total length are tolerated and ignored; 17 is UDP's protocol number.
    if (ipHeader < 20 || total < ipHeader || total > size || data[9] != 17) return false;
    const uint8_t* udp = data + ipHeader;
    size_t udpSize = total - ipHeader;
    if (udpSize < 8) return false;
    size_t udpLength = Be16(udp + 4);
    if (udpLength < 8 || udpLength > udpSize) return false;
    const uint8_t* rtp = udp + 8;
    size_t rtpSize = udpLength - 8;
    if (rtpSize < 12 || (rtp[0] >> 6) != 2) return false;
    uint8_t pt = rtp[1] & 0x7F;
    // An RTCP sender report has type 200 (0xC8), which without the top bit reads as 72 and is
    // refused here.
    if (pt >= 64 && pt <= 95) return false;  // RTCP (RFC 5761)
    // From here on a false return can leave out partly filled, so callers must use it only on
    // true.
    out = WireRtpPacket{};
    out.sourcePort = Be16(udp);
    out.destinationPort = Be16(udp + 2);
    out.udpPayloadSize = rtpSize;
    out.payloadType = pt;
    out.marker = (rtp[1] & 0x80) != 0;
    out.sequence = Be16(rtp + 2);
    out.timestamp = Be32(rtp + 4);
    out.ssrc = Be32(rtp + 8);
    // The fixed header is followed by 4 bytes for each contributing source: with two of them, at
    // is 12 + 8 = 20.
    size_t at = 12 + static_cast<size_t>(rtp[0] & 0x0F) * 4;
    if (at > rtpSize) return false;
    if (rtp[0] & 0x10) {
        if (at + 4 > rtpSize) return false;
        uint16_t profile = Be16(rtp + at);
        size_t words = Be16(rtp + at + 2);
        size_t begin = at + 4, end = begin + words * 4;
        if (end > rtpSize) return false;
        // A packet with another extension profile is still accepted, only without extension
        // elements.
        if (profile == 0xBEDE) {
            size_t i = begin;
            while (i < end) {
                uint8_t id = rtp[i] >> 4;
                if (id == 0) {  // padding
                    ++i;
                    continue;
                }
                if (id == 15) break;
                // The length field holds one less than the data size: 0x32 is id 3 with 3 bytes of
                // data, and i moves on by 4.
                size_t len = static_cast<size_t>(rtp[i] & 0x0F) + 1;
                if (i + 1 + len > end) return false;
                out.extensions.emplace_back(id, std::vector<uint8_t>(rtp + i + 1, rtp + i + 1 + len));
                i += 1 + len;
            }
        }
    }
    return true;
}

bool ParsePlayoutDelay(const std::vector<uint8_t>& e, int& minTenMs, int& maxTenMs) {
    if (e.size() != 3) return false;
    // Two 12-bit numbers share the three bytes: 00 A0 14 gives a minimum of 10 and a maximum of
    // 20, that is 100 ms and 200 ms.
    minTenMs = (e[0] << 4) | (e[1] >> 4);
    maxTenMs = ((e[1] & 0x0F) << 8) | e[2];
    return true;
}

RtpWireTap::~RtpWireTap() {
    Stop();
}

bool RtpWireTap::Start() {
    if (fd_ >= 0) return true;
    if (!OnlyLoopback()) return false;
    // SOCK_DGRAM removes the link-layer header, so the data starts at the IP header as
    // ParseIpv4Rtp expects. ETH_P_ALL is needed to see outgoing packets as well as arriving ones.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd < 0) return false;
    sockaddr_ll addr{};
    addr.sll_family = AF_PACKET;
    addr.sll_protocol = htons(ETH_P_ALL);
    addr.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    int on = 1, buffer = 16 << 20;
    if (addr.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on)) != 0) {
        close(fd);
        return false;
    }
    // The result is ignored because the tap also works with a smaller buffer, though bursts may
    // then lose packets.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    // Kernel stamps are in wall-clock time; adding this difference moves them to the steady clock.
    realToSteadyNs_ = ClockNs(CLOCK_MONOTONIC) - ClockNs(CLOCK_REALTIME);
    fd_ = fd;
    stop_ = false;
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void RtpWireTap::Stop() {
    stop_ = true;
    // Joined before the close, so that Loop cannot poll a closed descriptor. Recorded packets stay
    // readable afterwards.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::vector<WireRtpPacket> RtpWireTap::Packets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

void RtpWireTap::Loop() {
    std::vector<uint8_t> buffer(65536);
    alignas(cmsghdr) char control[256];
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        // The 20 ms limit bounds how long Stop waits for the loop to see stop_.
        if (poll(&p, 1, 20) <= 0) continue;
        sockaddr_ll from{};
        iovec iov{buffer.data(), buffer.size()};
        // Built anew for each packet, since recvmsg overwrites the name and control lengths.
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof(from);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
        if (n <= 0 || from.sll_protocol != htons(ETH_P_IP)) continue;
        WireRtpPacket packet;
        if (!ParseIpv4Rtp(buffer.data(), static_cast<size_t>(n), packet)) continue;
        int64_t realNs = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof(ts));
                realNs = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            }
        }
        // Without a kernel stamp, the time of reading stands in.
        packet.ns = realNs ? realNs + realToSteadyNs_ : ClockNs(CLOCK_MONOTONIC);
        // A packet on loopback is seen twice, leaving and arriving; this flag lets a caller count
        // it once.
        packet.outgoing = from.sll_pkttype == PACKET_OUTGOING;
        std::lock_guard<std::mutex> lock(mutex_);
        packets_.push_back(std::move(packet));
    }
}

}  // namespace rtc_test
