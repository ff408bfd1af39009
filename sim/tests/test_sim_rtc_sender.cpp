// The sim's WebRTC sender by itself: what its offer carries, where it gathers, and the slice-byte
// signature that identifies a frame on both sides of a connection.

#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "sim/rtc_sender.h"

namespace {

// The change of a pipeline to this state is made and then reported as refused, once (void
// pending: none), as a pipeline whose element fails late in the change would leave it.
std::atomic<int> g_refuseState{GST_STATE_VOID_PENDING};
std::atomic<GstElement*> g_refusedPipeline{nullptr};  // with a reference of the test's own

}  // namespace

// This program stands in front of GStreamer's gst_element_set_state to refuse a change on request.
extern "C" GstStateChangeReturn gst_element_set_state(GstElement* element, GstState state) {
    static const auto real = reinterpret_cast<GstStateChangeReturn (*)(GstElement*, GstState)>(
        dlsym(RTLD_NEXT, "gst_element_set_state"));
    const GstStateChangeReturn result = real(element, state);
    int refused = state;
    if (GST_IS_PIPELINE(element) && g_refuseState.compare_exchange_strong(refused, GST_STATE_VOID_PENDING)) {
        g_refusedPipeline = GST_ELEMENT(gst_object_ref(element));
        return GST_STATE_CHANGE_FAILURE;
    }
    return result;
}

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

// A pipeline that refuses a state change fails Create, and takes the sender's handlers and probes
// with it: nothing of the failed sender runs on afterwards, and the pipeline itself is let go.
// A refused PLAYING has the media flowing already, through the probes that the failed sender set.
TEST(RtcSender, RefusedStateChangeFailsCreateAndLeavesNothingRunning) {
    struct Case {
        GstState refused;
        const char* error;
    } cases[] = {
        {GST_STATE_READY, "pipeline refused READY"},
        {GST_STATE_PLAYING, "pipeline refused PLAYING"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        sim::RtcSenderOptions options;
        options.width = 320;
        options.height = 240;
        options.holdLaterVideoCapsMs = 60000;  // the caps probe too
        std::atomic<int> candidates{0};
        g_refuseState = c.refused;
        std::string error;
        auto sender = sim::RtcSender::Create(options, [&](int, const std::string&) { ++candidates; }, &error);
        g_refuseState = GST_STATE_VOID_PENDING;
        EXPECT_EQ(sender, nullptr);
        EXPECT_EQ(error, c.error);
        GstElement* pipeline = g_refusedPipeline.exchange(nullptr);
        ASSERT_NE(pipeline, nullptr);
        GstState state = GST_STATE_VOID_PENDING;
        EXPECT_EQ(gst_element_get_state(pipeline, &state, nullptr, 0), GST_STATE_CHANGE_SUCCESS);
        EXPECT_EQ(state, GST_STATE_NULL) << "the failed sender's pipeline still runs";
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gpointer alive = pipeline;
        g_object_add_weak_pointer(G_OBJECT(pipeline), &alive);
        gst_object_unref(pipeline);
        EXPECT_EQ(alive, nullptr) << "the failed sender kept its pipeline";
        if (alive) g_object_remove_weak_pointer(G_OBJECT(alive), &alive);
        EXPECT_EQ(candidates.load(), 0);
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
