#pragma once
// Test and benchmark helper: records the RTP packets that cross the loopback interface of the
// process's network namespace, with the kernel's time of each packet, once as they leave the
// sending socket and once as they reach the receiving one. SRTP leaves the RTP header in the
// clear, so payload type, marker, timestamp and header extensions can be read from the wire.
// Needs CAP_NET_RAW (a packet socket); Start() fails without it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace rtc_test {

struct WireRtpPacket {
    int64_t ns = 0;         // steady clock (converted from the kernel's time stamp)
    bool outgoing = false;  // true: seen leaving a socket; false: seen arriving at one
    uint8_t payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint16_t sourcePort = 0;
    uint16_t destinationPort = 0;
    size_t udpPayloadSize = 0;
    // One-byte (RFC 8285) header extension elements: (id, data).
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> extensions;
};

// Parses one IPv4 datagram (IP header first) carrying UDP with an RTP packet of version 2 whose
// payload type is below 64 or above 95 (so RTCP, STUN and DTLS are left out). false otherwise or
// when a length does not fit. Only the one-byte extension profile (0xBEDE) is read.
bool ParseIpv4Rtp(const uint8_t* data, size_t size, WireRtpPacket& out);

// The playout delay extension's value: minimum and maximum in units of 10 ms; false unless the
// element is 3 bytes.
bool ParsePlayoutDelay(const std::vector<uint8_t>& element, int& minTenMs, int& maxTenMs);

class RtpWireTap {
public:
    RtpWireTap() = default;
    ~RtpWireTap();
    RtpWireTap(const RtpWireTap&) = delete;
    RtpWireTap& operator=(const RtpWireTap&) = delete;

    // Opens a packet socket on "lo" and starts the reading thread; false when it cannot, and also
    // when the network namespace has any interface but "lo" (then the traffic on "lo" may not be
    // this process's alone; see sim::EnterPrivateNetwork).
    bool Start();
    void Stop();
    std::vector<WireRtpPacket> Packets();

private:
    void Loop();

    int fd_ = -1;
    int64_t realToSteadyNs_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<WireRtpPacket> packets_;  // guarded by mutex_
};

}  // namespace rtc_test
