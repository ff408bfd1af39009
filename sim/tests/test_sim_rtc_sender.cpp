// The sim's WebRTC sender by itself: what its offer carries, where it gathers, and the slice-byte
// signature that identifies a frame on both sides of a connection.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "sim/rtc_sender.h"

namespace {

TEST(RtcSliceBytes, CountsOnlyCodedSlices) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool h265;
        uint64_t want;
    } cases[] = {
        // SPS (4 bytes) + PPS (2) + IDR slice (3): only the slice counts.
        {"h264 key", {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 1, 0x68, 9, 0, 0, 0, 1, 0x65, 7, 7}, false, 3},
        // Two non-IDR slices, 3- and 4-byte start codes.
        {"h264 two slices", {0, 0, 1, 0x41, 1, 0, 0, 0, 1, 0x01, 2, 3}, false, 5},
        // Zero bytes in front of the next start code belong to it.
        {"trailing zeros", {0, 0, 1, 0x41, 5, 0, 0, 0, 0, 1, 0x41, 6}, false, 4},
        // H.265: VPS (32) is skipped, a TRAIL_R slice (type 1: header 0x02 0x01) counts.
        {"h265", {0, 0, 0, 1, 0x40, 0x01, 9, 0, 0, 0, 1, 0x02, 0x01, 4, 4}, true, 4},
        {"no start code", {0x65, 1, 2}, false, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(sim::RtcSliceBytes(c.data.data(), c.data.size(), c.h265), c.want) << c.name;
}

TEST(RtcSender, OfferCarriesSendOnlyMediaAndADataChannelAndGathersOnTheGivenAddressOnly) {
    std::mutex mutex;
    std::vector<std::string> candidates;
    sim::RtcSenderOptions options;
    options.width = 320;
    options.height = 240;
    auto sender = sim::RtcSender::Create(options, [&](int, const std::string& c) {
        std::lock_guard<std::mutex> lock(mutex);
        candidates.push_back(c);
    });
    ASSERT_NE(sender, nullptr);
    std::string offer = sender->CreateOffer();
    ASSERT_FALSE(offer.empty()) << sender->LastError();
    EXPECT_NE(offer.find("m=video"), std::string::npos);
    EXPECT_NE(offer.find("H264/90000"), std::string::npos);
    EXPECT_NE(offer.find("packetization-mode=1"), std::string::npos) << "the offer must wait for the video caps";
    EXPECT_NE(offer.find("m=audio"), std::string::npos);
    EXPECT_NE(offer.find("OPUS/48000/2"), std::string::npos);
    EXPECT_NE(offer.find("m=application"), std::string::npos);
    EXPECT_NE(offer.find("a=sendonly"), std::string::npos);
    EXPECT_EQ(offer.find("a=sendrecv"), std::string::npos);
    EXPECT_FALSE(sender->SentFrames().empty());

    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(candidates.empty());
    for (const std::string& c : candidates) {
        EXPECT_NE(c.find(" 127.0.0.1 "), std::string::npos) << c;
        EXPECT_EQ(c.find("tcp"), std::string::npos) << c;
        EXPECT_EQ(c.find("TCP"), std::string::npos) << c;
    }
}

// The video payloader's first caps do not yet carry the H.264 parameters (packetization mode,
// parameter sets); those come with its next caps, once it has read the first encoded frame. The
// offer waits for them however late they come, within its bound, and past the bound it fails
// with a reason instead of offering a stream it cannot describe.
TEST(RtcSender, OfferWaitsForTheCapsThatDescribeTheVideo) {
    struct Case {
        const char* name;
        int holdMs;     // how long the payloader's later caps are held
        int timeoutMs;  // the offer's bound
        bool offered;
    } cases[] = {
        {"caps held for 1.5 s", 1500, 20000, true},
        {"caps held past the bound", 60000, 1500, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::RtcSenderOptions options;
        options.width = 320;
        options.height = 240;
        options.holdLaterVideoCapsMs = c.holdMs;
        auto sender = sim::RtcSender::Create(options, nullptr);
        ASSERT_NE(sender, nullptr);
        std::string offer = sender->CreateOffer(c.timeoutMs);
        if (c.offered) {
            ASSERT_FALSE(offer.empty()) << sender->LastError();
            EXPECT_NE(offer.find("packetization-mode=1"), std::string::npos) << offer;
            EXPECT_NE(offer.find("sprop-parameter-sets="), std::string::npos) << offer;
            EXPECT_NE(offer.find("a=ssrc:"), std::string::npos) << offer;
        } else {
            EXPECT_TRUE(offer.empty()) << offer;
            EXPECT_FALSE(sender->LastError().empty());
        }
    }
}

TEST(RtcSender, RefusesAnAnswerThatIsNotSdp) {
    auto sender = sim::RtcSender::Create(sim::RtcSenderOptions{}, nullptr);
    ASSERT_NE(sender, nullptr);
    ASSERT_FALSE(sender->CreateOffer().empty());
    EXPECT_EQ(sender->SetRemoteAnswer("this is no sdp", 2000), -1);
    EXPECT_EQ(sender->AddRemoteCandidate(0, ""), -1);
}

}  // namespace
