// Parsers and arithmetic of peer_link that need no WebRTC: candidate rewriting, SDP redaction,
// RTP timestamp order, picture sizing of encoded frames and the statistics distiller.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame_sizer.h"
#include "sdp_text.h"
#include "stats_distiller.h"

namespace peer_link {
namespace {

// ---- candidate rewrite ----

TEST(ResetStreamIpAndPort, RewritesAddressAndPortOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"candidate:1 1 udp 100 192.168.1.5 50000 typ host", "candidate:1 1 udp 100 203.0.113.7 8443 typ host"},
        {"candidate:1 1 udp 100 192.168.1.5 50000 typ host generation 0 ufrag ab",
         "candidate:1 1 udp 100 203.0.113.7 8443 typ host generation 0 ufrag ab"},
        // Adjacent spaces make empty tokens, which count: the address slot is the empty token.
        {"candidate:1  1 udp 100 10.0.0.1 5 typ host", "candidate:1  1 udp 203.0.113.7 8443 5 typ host"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ResetStreamIpAndPort(c.in, "203.0.113.7", 8443), c.out) << c.in;
    }
}

TEST(ResetStreamIpAndPort, FewerThanEightTokensGiveEmpty) {
    EXPECT_EQ(ResetStreamIpAndPort("candidate:1 1 udp 100 192.168.1.5 50000 typ", "1.2.3.4", 1), "");
    EXPECT_EQ(ResetStreamIpAndPort("", "1.2.3.4", 1), "");
}

// ---- SDP redaction ----

TEST(RedactSdp, IcePasswordNeverAppearsWhole) {
    const std::string sdp =
        "v=0\r\na=ice-ufrag:abcd\r\na=ice-pwd:s3cretPassw0rdValue123\r\na=fingerprint:sha-256 AA:BB\r\n"
        "m=video 9 UDP/TLS/RTP/SAVPF 96\r\na=ice-pwd:otherSecretValue\n";
    std::string out = RedactSdp(sdp);
    EXPECT_EQ(out.find("s3cretPassw0rdValue123"), std::string::npos);
    EXPECT_EQ(out.find("otherSecretValue"), std::string::npos);
    EXPECT_NE(out.find("a=ice-pwd:s3***\r\n"), std::string::npos);
    EXPECT_NE(out.find("a=ice-pwd:ot***\n"), std::string::npos);
    EXPECT_NE(out.find("a=ice-ufrag:abcd\r\n"), std::string::npos);  // the rest is unchanged
    EXPECT_NE(out.find("m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"), std::string::npos);
    EXPECT_EQ(RedactSdp("a=ice-pwd:ab"), "a=ice-pwd:***");
}

// ---- RTP timestamp order ----

TEST(RtpTimestamp, AheadInSerialOrder) {
    struct Case {
        uint32_t ts, last;
        bool ahead;
    } cases[] = {
        {1960, 1000, true},  {1960, 1960, false}, {1000, 1960, false},
        {400, 0xFFFFFFFFu - 1000 + 1, true},          // wrap
        {0x80000000u, 0, true},                       // exactly 2^31, larger number
        {0, 0x80000000u, false},                      // exactly 2^31, smaller number
    };
    for (const Case& c : cases) EXPECT_EQ(IsRtpTimestampAhead(c.ts, c.last), c.ahead) << c.ts << " vs " << c.last;
}

// Which audio frames go on. Every frame of a case is one RTP timestamp; the expected text holds
// one letter per frame: d delivered, x dropped.
TEST(AudioTimestampOrder, DropsDuplicatesAndLateFramesAndFollowsASenderThatStartsAgain) {
    const uint32_t limit = AudioTimestampOrder::kStaleRunLimit;
    struct Case {
        const char* what;
        std::vector<uint32_t> ts;
        std::string expect;
    };
    std::vector<Case> cases = {
        {"duplicate and late", {1000, 1960, 1960, 1000}, "ddxx"},
        {"wrap", {0xFFFFFFFFu - 999, 400}, "dd"},
        {"every frame twice", {1000, 1000, 1960, 1960, 2920, 2920}, "dxdxdx"},
    };
    // A sender that starts again at 0 after 3,000,000 (about a minute at 48 kHz): the frames of
    // the new run are dropped for a second at most, then followed (the first in order with them
    // is taken, and the rest go on in order).
    {
        Case restart{"timestamps start again", {3000000}, "d"};
        for (uint32_t k = 0; k <= limit + 3; ++k) restart.ts.push_back(k * 960);
        restart.expect += std::string(limit, 'x') + "dddd";
        cases.push_back(restart);
    }
    // A late run shorter than the limit is still dropped, and the count starts again after a
    // frame that goes on.
    {
        Case shortRun{"late runs below the limit", {100000}, "d"};
        for (uint32_t k = 0; k + 1 < limit; ++k) shortRun.ts.push_back(1000 + k);
        shortRun.expect += std::string(limit - 1, 'x');
        shortRun.ts.push_back(100960);
        shortRun.expect += "d";
        for (uint32_t k = 0; k + 1 < limit; ++k) shortRun.ts.push_back(2000 + k);
        shortRun.expect += std::string(limit - 1, 'x');
        cases.push_back(shortRun);
    }
    for (const Case& c : cases) {
        AudioTimestampOrder order;
        std::string got;
        for (uint32_t ts : c.ts) got += order.Accept(ts) ? 'd' : 'x';
        EXPECT_EQ(got, c.expect) << c.what;
    }
}

// ---- picture size of encoded frames ----

// SPS for 1280x720: profile 66, level 31, 80x45 macroblocks, frame_mbs_only, no cropping, no VUI.
const std::vector<uint8_t> kSps720p = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0xc0, 0x1f, 0xda, 0x01, 0x40, 0x16, 0xe4};
const std::vector<uint8_t> kPps = {0x00, 0x00, 0x00, 0x01, 0x68, 0xce, 0x3c, 0x80};
const std::vector<uint8_t> kIdr = {0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x00, 0x33};
const std::vector<uint8_t> kSlice = {0x00, 0x00, 0x00, 0x01, 0x41, 0x9a, 0x22};

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(FrameSizer, KeyFrameSizeComesFromItsSpsAndIsKept) {
    FrameSizer sizer;
    auto key = Cat({kSps720p, kPps, kIdr});
    int32_t w = 0, h = 0;
    sizer.Resolve(key.data(), key.size(), true, kCodecH264, 0, 0, w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    // A following delta frame with an empty resolution reports the stored size.
    sizer.Resolve(kSlice.data(), kSlice.size(), false, kCodecH264, 0, 0, w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
}

TEST(FrameSizer, TableOfFrames) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool key;
        int codec;
        uint32_t resW, resH;
        int32_t initW, initH;  // stored size before the frame (0: none)
        int32_t wantW, wantH;
    } cases[] = {
        {"no size yet, empty resolution", kSlice, false, kCodecH264, 0, 0, 0, 0, 0, 0},
        {"2x2 key frame without SPS keeps stored", Cat({kPps, kIdr}), true, kCodecH264, 2, 2, 640, 480, 640, 480},
        {"resolution of the frame wins over stored", kSlice, false, kCodecH264, 800, 600, 640, 480, 800, 600},
        {"generic codec searched as H.264", Cat({kSps720p, kIdr}), true, kCodecGeneric, 0, 0, 0, 0, 1280, 720},
        {"VP8 is not searched", Cat({kSps720p, kIdr}), true, kCodecVP8, 0, 0, 320, 240, 320, 240},
        {"oversized resolution counts as 0", kSlice, false, kCodecH264, 0x80000000u, 100, 320, 240, 320, 240},
        {"SPS of a delta frame is not parsed", Cat({kSps720p, kSlice}), false, kCodecH264, 0, 0, 320, 240, 320, 240},
    };
    for (const Case& c : cases) {
        FrameSizer sizer;
        if (c.initW) sizer.SetSize(c.initW, c.initH);
        int32_t w = -1, h = -1;
        sizer.Resolve(c.data.data(), c.data.size(), c.key, c.codec, c.resW, c.resH, w, h);
        EXPECT_EQ(w, c.wantW) << c.name;
        EXPECT_EQ(h, c.wantH) << c.name;
    }
}

TEST(FrameSizer, SearchNeedsAStartCodeAndEnoughBytes) {
    int32_t w = 0, h = 0;
    const uint8_t shortBuf[] = {0, 0, 1};
    EXPECT_FALSE(FindH264SpsSize(shortBuf, sizeof(shortBuf), w, h));
    std::vector<uint8_t> noStart(kSps720p.begin() + 4, kSps720p.end());
    EXPECT_FALSE(FindH264SpsSize(noStart.data(), noStart.size(), w, h));
    EXPECT_FALSE(FindH265SpsSize(kSps720p.data(), kSps720p.size(), w, h));  // no H.265 unit there
    EXPECT_TRUE(FindH264SpsSize(kSps720p.data(), kSps720p.size(), w, h));
}

// ---- statistics ----

StatsEntry Inbound(double bytes, std::map<std::string, double> more = {}) {
    StatsEntry e{"IT01V", "inbound-rtp", more, {{"kind", "video"}}};
    e.num["bytesReceived"] = bytes;
    return e;
}

constexpr int64_t kSec = 1000000000;

TEST(StatsDistiller, CountersAndLossRate) {
    StatsDistiller d(0);
    VideoStats s = d.Distill({Inbound(0, {{"packetsLost", -3}, {"packetsReceived", 500}, {"jitter", 0.004},
                                          {"framesDecoded", 90}, {"framesDropped", 2}, {"framesPerSecond", 30}})},
                             kSec);
    EXPECT_EQ(s.packetsLost, -3);
    EXPECT_EQ(s.packetsReceived, 500u);
    EXPECT_DOUBLE_EQ(s.packetsLostRate, 0.0);
    EXPECT_DOUBLE_EQ(s.jitterMs, 4.0);
    EXPECT_EQ(s.framesDecoded, 90u);
    EXPECT_EQ(s.framesDropped, 2u);
    EXPECT_DOUBLE_EQ(s.framesPerSecond, 30.0);

    s = d.Distill({Inbound(0, {{"packetsLost", 25}, {"packetsReceived", 75}})}, 2 * kSec);
    EXPECT_DOUBLE_EQ(s.packetsLostRate, 0.25);
}

TEST(StatsDistiller, BitRateAgainstThePreviousReport) {
    StatsDistiller d(0);
    d.Distill({Inbound(1000)}, kSec);
    VideoStats s = d.Distill({Inbound(1000 + 131072)}, 2 * kSec);
    EXPECT_DOUBLE_EQ(s.bitratekbps, 1024.0);
    // A report without video resets the byte baseline: the next one counts all its bytes.
    s = d.Distill({}, 3 * kSec);
    EXPECT_DOUBLE_EQ(s.bitratekbps, 0.0);
    s = d.Distill({Inbound(131072)}, 4 * kSec);
    EXPECT_DOUBLE_EQ(s.bitratekbps, 1024.0);
}

TEST(StatsDistiller, JitterBufferDelaysPerEmittedFrame) {
    StatsDistiller d(0);
    VideoStats s = d.Distill({Inbound(0, {{"jitterBufferDelay", 10.0}, {"jitterBufferTargetDelay", 5.0},
                                          {"jitterBufferEmittedCount", 1000}})},
                             kSec);
    EXPECT_DOUBLE_EQ(s.jitterBufferDelayMs, 0.0);  // no previous sample yet
    s = d.Distill({Inbound(0, {{"jitterBufferDelay", 10.5}, {"jitterBufferTargetDelay", 5.25},
                               {"jitterBufferEmittedCount", 1025}})},
                  2 * kSec);
    EXPECT_DOUBLE_EQ(s.jitterBufferDelayMs, 20.0);
    EXPECT_DOUBLE_EQ(s.jitterBufferTargetDelayMs, 10.0);
    s = d.Distill({Inbound(0, {{"jitterBufferDelay", 10.6}, {"jitterBufferEmittedCount", 1025}})}, 3 * kSec);
    EXPECT_DOUBLE_EQ(s.jitterBufferDelayMs, 0.0);  // the emitted count did not grow
}

TEST(StatsDistiller, RoundTripTimeSources) {
    StatsEntry remote{"RO1", "remote-outbound-rtp", {{"roundTripTime", 0.0}}, {{"kind", "video"}, {"localId", "IT01V"}}};
    StatsEntry transport{"T1", "transport", {}, {{"selectedCandidatePairId", "CP2"}}};
    StatsEntry pair1{"CP1", "candidate-pair", {{"currentRoundTripTime", 0.050}}, {{"nominated", "true"}, {"state", "succeeded"}}};
    StatsEntry pair2{"CP2", "candidate-pair", {{"currentRoundTripTime", 0.012}}, {{"nominated", "false"}, {"state", "in-progress"}}};
    {
        StatsDistiller d(0);
        EXPECT_DOUBLE_EQ(d.Distill({Inbound(0), remote, transport, pair1, pair2}, kSec).roundTripTimeMs, 12.0);
    }
    {
        // Without a transport naming a pair, the nominated succeeded pair supplies it.
        StatsDistiller d(0);
        EXPECT_DOUBLE_EQ(d.Distill({Inbound(0), remote, pair1, pair2}, kSec).roundTripTimeMs, 50.0);
    }
    {
        // A remote round-trip time above 0 wins over the pair's.
        StatsEntry remote2 = remote;
        remote2.num["roundTripTime"] = 0.030;
        StatsDistiller d(0);
        EXPECT_DOUBLE_EQ(d.Distill({Inbound(0), remote2, transport, pair2}, kSec).roundTripTimeMs, 30.0);
    }
    {
        // A report with no video inbound object: everything 0 but the pair's round-trip time.
        StatsDistiller d(0);
        VideoStats s = d.Distill({transport, pair2}, kSec);
        EXPECT_DOUBLE_EQ(s.roundTripTimeMs, 12.0);
        EXPECT_EQ(s.packetsReceived, 0u);
        EXPECT_DOUBLE_EQ(s.bitratekbps, 0.0);
    }
}

}  // namespace
}  // namespace peer_link

// ---- the callbacks bridge (no WebRTC involved) ----

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "peer_connect_notic.h"

namespace peer_link {
namespace {

struct Seen {
    std::atomic<int> init{0};
    std::atomic<void*> lastUser{nullptr};
};

TEST(PeerConnectNoticBridge, NullPointersAreSkippedAndUserDataIsReadAtCallTime) {
    Seen a, b;
    PeerConnectCallbacks cb{};
    cb.userData = &a;
    cb.OnInitResult = [](int32_t r, void* u) {
        static_cast<Seen*>(u)->init += r;
        static_cast<Seen*>(u)->lastUser = u;
    };
    CPeerConnectNotic bridge(&cb);
    bridge.OnInitResult(1);
    cb.userData = &b;  // changed between two notifications: the second one sees it
    bridge.OnInitResult(2);
    EXPECT_EQ(a.init.load(), 1);
    EXPECT_EQ(b.init.load(), 2);
    bridge.OnVideoStats(VideoStats{});  // null pointer: nothing
    CPeerConnectNotic none(nullptr);
    none.OnInitResult(5);  // null table: nothing
}

TEST(PeerConnectNoticBridge, CloseWaitsForANotificationUnderWayAndStopsLaterOnes) {
    static std::promise<void> entered;
    static std::promise<void> release;
    entered = {};
    release = {};
    std::shared_future<void> go = release.get_future().share();
    static std::shared_future<void> s_go;
    s_go = go;
    std::atomic<int> calls{0};
    PeerConnectCallbacks cb{};
    cb.userData = &calls;
    cb.OnInitResult = [](int32_t, void* u) {
        ++*static_cast<std::atomic<int>*>(u);
        entered.set_value();
        s_go.wait();
    };
    CPeerConnectNotic bridge(&cb);
    std::thread notifier([&] { bridge.OnInitResult(0); });
    entered.get_future().wait();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        bridge.Close();
        closed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(closed.load()) << "Close returned while a notification was still running";
    release.set_value();
    closer.join();
    notifier.join();
    EXPECT_TRUE(closed.load());
    bridge.OnInitResult(0);  // after Close: not delivered
    EXPECT_EQ(calls.load(), 1);
}

TEST(PeerConnectNoticBridge, CloseFromInsideANotificationDoesNotWaitForItself) {
    struct Ctx {
        CPeerConnectNotic* bridge;
        bool done = false;
    } ctx{nullptr};
    PeerConnectCallbacks cb{};
    cb.userData = &ctx;
    cb.OnInitResult = [](int32_t, void* u) {
        auto* c = static_cast<Ctx*>(u);
        c->bridge->Close();
        c->done = true;
    };
    CPeerConnectNotic bridge(&cb);
    ctx.bridge = &bridge;
    bridge.OnInitResult(0);
    EXPECT_TRUE(ctx.done);
}

}  // namespace
}  // namespace peer_link
