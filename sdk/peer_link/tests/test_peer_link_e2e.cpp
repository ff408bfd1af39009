// End-to-end tests of peer_link against the sim's WebRTC sender (GStreamer webrtcbin), inside a
// network namespace of the test's own with only a loopback interface.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>
#include <atomic>
#include <chrono>
#include <thread>

#include "in_own_process.h"
#include "peer_link/peer_link_test_hooks.h"
#include "rtc_relay.h"
#include "sim/private_network.h"
#include "rtp_wire_tap.h"

// WebRTC is an uninstrumented static library: its std::vector internals are not annotated, so the
// container-overflow check would misfire on vectors that cross into it.
extern "C" const char* __asan_default_options() {
    return "detect_container_overflow=0";
}

namespace {

struct PrivateNetwork {
    PrivateNetwork() { sim::EnterPrivateNetwork(); }
} g_privateNetwork;

using rtc_test::RtcStream;

// The received frames, matched to the sent ones by slice bytes and key flag. They must come in
// sending order, each intact. WebRTC may skip frames only up to a key frame (packets that arrive
// before the receiver's SRTP keys are in place are dropped, and a key frame is asked for), so a
// gap is allowed only in front of a key frame; a delta frame must follow its predecessor.
void ExpectInOrderAndIntact(const std::vector<sim::RtcSentFrame>& sent, const std::vector<rtc_test::ReceivedFrame>& got) {
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got.front().keyFrame) << "the first access unit delivered must be a key frame";
    size_t next = 0;  // first sent index the next received frame may match
    for (size_t i = 0; i < got.size(); ++i) {
        size_t j = next;
        if (got[i].keyFrame) {
            while (j < sent.size() && !(sent[j].keyFrame && sent[j].sliceBytes == got[i].sliceBytes)) ++j;
        }
        ASSERT_LT(j, sent.size()) << "received frame " << i << " (" << got[i].sliceBytes << " slice bytes) was not sent";
        ASSERT_EQ(got[i].sliceBytes, sent[j].sliceBytes) << "frame " << i << " is damaged or out of order";
        ASSERT_EQ(got[i].keyFrame, sent[j].keyFrame) << "frame " << i;
        next = j + 1;
    }
}

class PeerLinkE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() { sim::RtcSender::Prepare(); }
};

TEST_F(PeerLinkE2E, H264StreamCarriesVideoAudioDataAndStats) {
    sim::RtcSenderOptions options;
    RtcStream stream(options, "sess-h264");
    ASSERT_TRUE(stream.Connect()) << stream.error();

    ASSERT_TRUE(stream.WaitVideoFrames(45, 10000));
    std::vector<rtc_test::ReceivedFrame> frames = stream.VideoFrames();
    EXPECT_TRUE(frames.front().keyFrame) << "the first access unit delivered must be a key frame";
    for (const auto& f : frames) {
        EXPECT_EQ(f.width, 720);
        EXPECT_EQ(f.height, 1280);
        EXPECT_GT(f.size, 0u);
    }
    ExpectInOrderAndIntact(stream.sender()->SentFrames(), frames);

    EXPECT_TRUE(stream.WaitAudioFrames(20, 5000)) << "Opus frames: " << stream.AudioFrames();

    ASSERT_TRUE(stream.WaitDataChannelOpen(5000));
    const std::string message("\x01\x02touch\x00\xff", 9);
    ASSERT_TRUE(SendData(stream.handle(), message.data(), static_cast<int32_t>(message.size())));
    ASSERT_TRUE(stream.sender()->WaitMessages(1, 5000));
    EXPECT_EQ(stream.sender()->ReceivedMessages().front(), message);

    peer_link::VideoStats stats;
    ASSERT_TRUE(stream.WaitStats(5000, stats));
    EXPECT_GT(stats.packetsReceived, 0u);
    EXPECT_GT(stats.framesDecoded, 0u);
    EXPECT_GT(stats.bitratekbps, 0.0);
    EXPECT_GE(stats.packetsLostRate, 0.0);
    EXPECT_GT(stream.sender()->SenderReports(), 0u) << "the sender must send RTCP sender reports";
    EXPECT_TRUE(stream.IceState() == 2 || stream.IceState() == 3) << stream.IceState();
}

TEST_F(PeerLinkE2E, H265StreamIsSizedFromItsParameterSet) {
    sim::RtcSenderOptions options;
    options.codec = sim::RtcVideoCodec::kH265;
    options.audio = false;
    options.width = 640;
    options.height = 368;
    // A key frame every 8 pictures: the frames checked span several, and each must reach the
    // receiver as a key frame (a phone's encoder starts every group of pictures afresh).
    options.keyIntMax = 8;
    RtcStream stream(options, "sess-h265");
    ASSERT_TRUE(stream.Connect()) << stream.error();
    ASSERT_TRUE(stream.WaitVideoFrames(20, 15000));
    std::vector<rtc_test::ReceivedFrame> frames = stream.VideoFrames();
    EXPECT_TRUE(frames.front().keyFrame);
    for (const auto& f : frames) {
        EXPECT_EQ(f.width, 640);
        EXPECT_EQ(f.height, 368);
    }
    ExpectInOrderAndIntact(stream.sender()->SentFrames(), frames);
    EXPECT_GE(std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.keyFrame; }), 2)
        << "the later key frames must arrive as key frames too";
}

TEST_F(PeerLinkE2E, SeveralConnectionsAtOnce) {
    SetFactoryCount(2, false);
    sim::RtcSenderOptions options;
    options.width = 320;
    options.height = 240;
    options.audio = false;
    std::vector<std::unique_ptr<RtcStream>> streams;
    for (int i = 0; i < 4; ++i) {
        streams.push_back(std::make_unique<RtcStream>(options, "sess-multi-" + std::to_string(i)));
    }
    std::vector<std::thread> connectors;
    std::vector<int> ok(streams.size(), 0);
    for (size_t i = 0; i < streams.size(); ++i) {
        connectors.emplace_back([&, i] { ok[i] = streams[i]->Connect(30000) ? 1 : 0; });
    }
    for (auto& t : connectors) t.join();
    for (size_t i = 0; i < streams.size(); ++i) {
        ASSERT_TRUE(ok[i]) << i << ": " << streams[i]->error();
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        ASSERT_TRUE(streams[i]->WaitVideoFrames(20, 30000)) << i;
        ExpectInOrderAndIntact(streams[i]->sender()->SentFrames(), streams[i]->VideoFrames());
    }
    // Closing one leaves the others running.
    streams[0]->Close();
    size_t before = streams[1]->VideoFrames().size();
    EXPECT_TRUE(streams[1]->WaitVideoFrames(before + 10, 30000));
}

// The sender asks for a zero playout delay (interactive video) through the playout-delay RTP header
// extension: peer_link's answer must accept the extension, so that WebRTC reads it from the video
// packets and hands each frame on once it is complete. Without it the answer leaves it out.
TEST_F(PeerLinkE2E, ZeroPlayoutDelayIsNegotiatedAndCarriedOnEveryVideoPacket) {
    const std::string uri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
    for (bool zeroDelay : {true, false}) {
        SCOPED_TRACE(zeroDelay ? "zero playout delay" : "no playout delay");
        rtc_test::RtpWireTap tap;
        if (!tap.Start()) GTEST_SKIP() << "no packet socket here, or no network namespace of the test's own";
        sim::RtcSenderOptions options;
        options.width = 320;
        options.height = 240;
        options.zeroPlayoutDelay = zeroDelay;
        RtcStream stream(options, zeroDelay ? "sess-delay-0" : "sess-delay-default");
        ASSERT_TRUE(stream.Connect()) << stream.error();
        ASSERT_TRUE(stream.WaitVideoFrames(15, 10000));
        tap.Stop();

        // The extension's id in the answer ("a=extmap:<id> <uri>").
        int id = 0;
        size_t at = stream.answer().find(" " + uri);
        if (at != std::string::npos) {
            size_t line = stream.answer().rfind("a=extmap:", at);
            ASSERT_NE(line, std::string::npos);
            id = std::atoi(stream.answer().c_str() + line + 9);
        }
        if (!zeroDelay) {
            EXPECT_EQ(id, 0) << "an answer may only take up an extension that was offered";
            continue;
        }
        ASSERT_GT(id, 0) << "the answer does not take up the playout-delay extension:\n" << stream.answer();

        size_t video = 0, carrying = 0;
        for (const auto& p : tap.Packets()) {
            if (!p.outgoing || p.payloadType != 96) continue;
            ++video;
            for (const auto& [extId, data] : p.extensions) {
                int minDelay = -1, maxDelay = -1;
                if (extId != id) continue;
                ASSERT_TRUE(rtc_test::ParsePlayoutDelay(data, minDelay, maxDelay)) << data.size() << " bytes";
                EXPECT_EQ(minDelay, 0);
                EXPECT_EQ(maxDelay, 0);
                ++carrying;
            }
        }
        EXPECT_GT(video, 15u);
        EXPECT_EQ(carrying, video) << "every video packet carries the playout delay";
    }
}

// A sender need not signal its SSRCs: WebRTC then makes the video's receive stream only when the
// first packet arrives, after the track (and with it the encoded sink) was set up. The stream must
// reach the sink all the same, starting at a key frame, and soon: here every frame is decoded, so
// the key frame asked for arrives at once (the sender's own interval is 20 s).
TEST_F(PeerLinkE2E, VideoReachesTheSinkWhenTheOfferSignalsNoSsrc) {
    sim::RtcSenderOptions options;
    options.width = 320;
    options.height = 240;
    options.keyIntMax = 600;
    RtcStream stream(options, "sess-no-ssrc");
    stream.SetOfferWithoutSsrcs(true);
    ASSERT_TRUE(stream.Connect()) << stream.error();
    ASSERT_TRUE(stream.WaitVideoFrames(30, 8000)) << "frames at the sink: " << stream.VideoFrames().size();
    std::vector<rtc_test::ReceivedFrame> frames = stream.VideoFrames();
    for (const auto& f : frames) {
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
    }
    ExpectInOrderAndIntact(stream.sender()->SentFrames(), frames);
    peer_link::VideoStats stats;
    ASSERT_TRUE(stream.WaitStats(5000, stats));
    EXPECT_GT(stats.framesDecoded, 0u);
}

// Lost key frames: the receiver asks for another (PLI) and the sender's encoder answers with one,
// long before its own interval (20 s) would bring it.
TEST_F(PeerLinkE2E, LostKeyFramesAreAskedForAgain) {
    for (int lost : {1, 2}) {
        SCOPED_TRACE(std::to_string(lost) + " key frames lost");
        sim::RtcSenderOptions options;
        options.width = 320;
        options.height = 240;
        options.audio = false;
        options.keyIntMax = 600;
        options.dropKeyFrames = lost;
        RtcStream stream(options, "sess-key-lost");
        ASSERT_TRUE(stream.Connect()) << stream.error();
        ASSERT_TRUE(stream.WaitVideoFrames(15, 8000)) << "frames at the sink: " << stream.VideoFrames().size();
        EXPECT_EQ(stream.sender()->DroppedKeyFrames(), lost);
        ExpectInOrderAndIntact(stream.sender()->SentFrames(), stream.VideoFrames());
    }
}

// ---- requests without a connection and bad input ----

struct Recorder {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> initResults;
    static void OnInit(int32_t result, void* user) {
        auto* self = static_cast<Recorder*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->initResults.push_back(result);
        self->cv.notify_all();
    }
    bool WaitInit(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !initResults.empty(); });
    }
};

// An answer whose connection is closed while it is applied reaches nobody. The test's hook runs
// UnInit on the signalling thread between the answer being applied and its notice, as a stop on
// another thread may; the caller's callbacks hear nothing more of that run.
TEST_F(PeerLinkE2E, AnAnswerThatMeetsUnInitTellsNobody) {
    std::string error;
    auto sender = sim::RtcSender::Create(sim::RtcSenderOptions{}, [](int, const std::string&) {}, &error);
    ASSERT_TRUE(sender) << error;
    const std::string offer = sender->CreateOffer(5000);
    ASSERT_FALSE(offer.empty()) << sender->LastError();

    struct Host : Recorder {
        int remote = 1;  // guarded by mutex; 1 = not yet
        int hookRuns = 0;
        std::vector<std::string> answers;
        static void OnRemote(int32_t result, void* user) {
            auto* self = static_cast<Host*>(user);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->remote = result;
            self->cv.notify_all();
        }
        static void OnAnswer(const char* sdp, void* user) {
            auto* self = static_cast<Host*>(user);
            std::lock_guard<std::mutex> lock(self->mutex);
            self->answers.emplace_back(sdp ? sdp : "");
            self->cv.notify_all();
        }
        bool Wait(int timeoutMs, const std::function<bool()>& pred) {
            std::unique_lock<std::mutex> lock(mutex);
            return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
        }
    };
    Host host;
    PeerConnectCallbacks cb{};
    cb.userData = &host;
    cb.OnInitResult = Recorder::OnInit;
    cb.OnSetRemoteDescriptionNotic = Host::OnRemote;
    cb.OnCreateAnswerNotic = Host::OnAnswer;
    PeerConnectHandle* h = CreatePeerConnect();
    ASSERT_NE(h, nullptr);
    // However the case ends: no hook left behind, the handle released (which waits for the
    // notices under way) before the host goes.
    struct Cleanup {
        PeerConnectHandle* h;
        ~Cleanup() {
            peer_link::SetLocalDescriptionHookForTest(nullptr);
            ReleasePeerConnect(h);
        }
    } cleanup{h};
    InitPeerConnect(h, &cb, "sess-stop", "127.0.0.1", 9000);
    ASSERT_TRUE(host.WaitInit(5000));
    ASSERT_EQ(host.initResults[0], 0);
    ASSERT_EQ(SetRemoteDescription(h, offer.c_str()), 0);
    ASSERT_TRUE(host.Wait(5000, [&] { return host.remote != 1; }));
    ASSERT_EQ(host.remote, 0);

    peer_link::SetLocalDescriptionHookForTest([&] {
        {
            std::lock_guard<std::mutex> lock(host.mutex);
            if (host.hookRuns++ != 0) return;
        }
        UnInitPeer(h);
        std::lock_guard<std::mutex> lock(host.mutex);
        host.cv.notify_all();
    });
    ASSERT_EQ(CreateAnswer(h), 0);
    ASSERT_TRUE(host.Wait(5000, [&] { return host.hookRuns > 0; })) << "the answer was never applied";
    // A notice sent anyway follows at once on the signalling thread.
    EXPECT_FALSE(host.Wait(1000, [&] { return !host.answers.empty(); })) << "the closed run was told its answer";
}

TEST(PeerLinkRequests, NullHandlesAreRefused) {
    EXPECT_EQ(CreateOffer(nullptr), -1);
    EXPECT_EQ(CreateAnswer(nullptr), -1);
    EXPECT_EQ(SetRemoteDescription(nullptr, "v=0"), -1);
    EXPECT_EQ(SetIceCandidate(nullptr, "0", 0, "candidate:1 1 udp 1 127.0.0.1 1 typ host"), -1);
    EXPECT_FALSE(SendData(nullptr, "x", 1));
    UnInitPeer(nullptr);
    ReleasePeerConnect(nullptr);
    GetStats(nullptr);
    SetInitialVideoSize(nullptr, 720, 1280);
}

TEST(PeerLinkRequests, RequestsBeforeTheConnectionExistFail) {
    PeerConnectHandle* h = CreatePeerConnect();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(CreateOffer(h), -1);
    EXPECT_EQ(CreateAnswer(h), -1);
    EXPECT_EQ(SetRemoteDescription(h, "v=0\r\n"), -1);
    EXPECT_FALSE(SendData(h, "x", 1));
    ReleasePeerConnect(h);
}

TEST(PeerLinkRequests, BadOfferAndCandidatesAreRefusedAndTheFirstCandidateIsCounted) {
    Recorder rec;
    PeerConnectCallbacks cb{};
    cb.userData = &rec;
    cb.OnInitResult = Recorder::OnInit;
    PeerConnectHandle* h = CreatePeerConnect();
    InitPeerConnect(h, &cb, "sess-bad", "127.0.0.1", 9000);
    ASSERT_TRUE(rec.WaitInit(5000));
    EXPECT_EQ(rec.initResults.front(), 0);

    EXPECT_EQ(SetRemoteDescription(h, "this is not sdp"), -1);
    // Seven tokens: the rewrite fails, and it still counts as the first candidate.
    EXPECT_EQ(SetIceCandidate(h, "0", 0, "candidate:1 1 udp 100 192.168.1.5 50000 typ"), -1);
    // The next one is parsed unchanged (and queued, though no description is set yet).
    EXPECT_EQ(SetIceCandidate(h, "0", 0, "candidate:1 1 udp 100 127.0.0.1 50000 typ host"), 0);
    EXPECT_EQ(SetIceCandidate(h, "0", 0, "garbage"), -1);
    UnInitPeer(h);
    // After UnInit every request fails as without a connection.
    EXPECT_EQ(CreateAnswer(h), -1);
    ReleasePeerConnect(h);
}

TEST(PeerLinkRequests, UnresolvableHostReportsInitFailure) {
    Recorder rec;
    PeerConnectCallbacks cb{};
    cb.userData = &rec;
    cb.OnInitResult = Recorder::OnInit;
    PeerConnectHandle* h = CreatePeerConnect();
    InitPeerConnect(h, &cb, "sess-dns", "no-such-host.invalid", 443);
    ASSERT_TRUE(rec.WaitInit(15000));
    EXPECT_EQ(rec.initResults.front(), -1);
    UnInitPeer(h);
    ReleasePeerConnect(h);
}

TEST(PeerLinkRequests, UnInitBeforeTheConnectionArrivesSilencesInit) {
    Recorder rec;
    PeerConnectCallbacks cb{};
    cb.userData = &rec;
    cb.OnInitResult = Recorder::OnInit;
    for (int i = 0; i < 5; ++i) {
        PeerConnectHandle* h = CreatePeerConnect();
        InitPeerConnect(h, &cb, "sess-early", "127.0.0.1", 9000);
        UnInitPeer(h);
        ReleasePeerConnect(h);
    }
    // Any OnInitResult that slipped out before UnInit returned is allowed; none may come after.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t seen;
    {
        std::lock_guard<std::mutex> lock(rec.mutex);
        seen = rec.initResults.size();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(rec.mutex);
    EXPECT_EQ(rec.initResults.size(), seen);
}

TEST(PeerLinkRequests, ReleaseWithoutUnInitThrowsNothingAcrossTheBoundary) {
    Recorder rec;
    PeerConnectCallbacks cb{};
    cb.userData = &rec;
    cb.OnInitResult = Recorder::OnInit;
    PeerConnectHandle* h = CreatePeerConnect();
    InitPeerConnect(h, &cb, "sess-release", "127.0.0.1", 9000);
    ASSERT_TRUE(rec.WaitInit(5000));
    UnInitPeer(h);
    ReleasePeerConnect(h);
    // A second handle still works after the first was released.
    PeerConnectHandle* h2 = CreatePeerConnect();
    InitPeerConnect(h2, &cb, "sess-release-2", "127.0.0.1", 9000);
    std::unique_lock<std::mutex> lock(rec.mutex);
    EXPECT_TRUE(rec.cv.wait_for(lock, std::chrono::seconds(5), [&] { return rec.initResults.size() >= 2; }));
    lock.unlock();
    UnInitPeer(h2);
    ReleasePeerConnect(h2);
}


// With two factories, a connection that arrives after its handle was closed and opened again
// is neither taken for the new Init nor handed back to the new connection's factory. The first
// factory's signalling thread is held (a host notice blocks on it), so the first request of the
// reopened handle is answered only after the second Init's connection came from the other one.
TEST(PeerLinkRequests, LateConnectionAfterASecondInitGoesBackToItsOwnFactory) {
    // The pool is sized once per process: the case runs in a fresh one, so that an earlier case
    // of the same run has not made it with one factory.
    test_support::InOwnProcess([] {
        SetFactoryCount(2, true);
        struct Host : Recorder {
            std::atomic<bool> hold{false};
            std::mutex gateMutex;
            std::condition_variable gate;
            bool open = false;
            std::thread::id thread;
            static void OnInit(int32_t result, void* user) {
                auto* self = static_cast<Host*>(user);
                {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    self->thread = std::this_thread::get_id();
                }
                Recorder::OnInit(result, user);
                if (!self->hold.load()) return;
                std::unique_lock<std::mutex> lock(self->gateMutex);
                self->gate.wait(lock, [&] { return self->open; });
            }
            void Open() {
                {
                    std::lock_guard<std::mutex> lock(gateMutex);
                    open = true;
                }
                gate.notify_all();
            }
            std::thread::id Thread() {
                std::lock_guard<std::mutex> lock(mutex);
                return thread;
            }
            size_t Results() {
                std::lock_guard<std::mutex> lock(mutex);
                return initResults.size();
            }
        };
        // Closes the handles however the test ends: a failed assertion returns at once, while a
        // signalling thread may still be held in a's notice. The gate is opened first, then each
        // release waits for the notices under way; only then may the hosts go.
        struct Handles {
            Host& held;
            std::vector<PeerConnectHandle*> open;
            PeerConnectHandle* Make() {
                open.push_back(CreatePeerConnect());
                return open.back();
            }
            void CloseAll() {
                held.Open();
                for (PeerConnectHandle* h : open) {
                    UnInitPeer(h);
                    ReleasePeerConnect(h);
                }
                open.clear();
            }
            ~Handles() { CloseAll(); }
        };
        auto callbacks = [](Host& h) {
            PeerConnectCallbacks cb{};
            cb.userData = &h;
            cb.OnInitResult = Host::OnInit;
            return cb;
        };
        Host a, b, c, d, e;
        a.hold = true;
        PeerConnectCallbacks cbA = callbacks(a), cbB = callbacks(b), cbC = callbacks(c);
        PeerConnectCallbacks cbD = callbacks(d), cbE = callbacks(e);
        Handles handles{a, {}};
        PeerConnectHandle* ha = handles.Make();
        InitPeerConnect(ha, &cbA, "sess-a", "127.0.0.1", 9000);  // factory 0, whose thread a then holds
        ASSERT_TRUE(a.WaitInit(5000));
        PeerConnectHandle* hc = handles.Make();
        InitPeerConnect(hc, &cbC, "sess-c", "127.0.0.1", 9000);  // factory 1
        ASSERT_TRUE(c.WaitInit(5000)) << "is the pool of this process one factory only?";
        ASSERT_NE(a.Thread(), c.Thread()) << "two factories, two signalling threads";

        PeerConnectHandle* hb = handles.Make();
        InitPeerConnect(hb, &cbB, "sess-b1", "127.0.0.1", 9000);  // factory 0: waits behind a
        UnInitPeer(hb);
        InitPeerConnect(hb, &cbB, "sess-b2", "127.0.0.1", 9000);  // factory 1
        ASSERT_TRUE(b.WaitInit(5000));
        EXPECT_EQ(b.Thread(), c.Thread());
        a.Open();
        // The first request is answered now, on factory 0; it must stay unannounced.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_EQ(b.Results(), 1u) << "the late connection was taken for the second Init";

        handles.CloseAll();
        // Every count is back to zero, so two new connections are spread over both factories again.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the releases run on the signalling threads
        PeerConnectHandle* hd = handles.Make();
        PeerConnectHandle* he = handles.Make();
        InitPeerConnect(hd, &cbD, "sess-d", "127.0.0.1", 9000);
        InitPeerConnect(he, &cbE, "sess-e", "127.0.0.1", 9000);
        ASSERT_TRUE(d.WaitInit(5000));
        ASSERT_TRUE(e.WaitInit(5000));
        EXPECT_NE(d.Thread(), e.Thread()) << "a factory's count was left wrong by a release to the other one";
    });
}

// The child's part. It runs in a fresh process of this program: forked from a process whose
// WebRTC threads already run (an earlier case of the same run made the pool), it would share their
// wake-up descriptors and wake the parent's threads with its own.
[[noreturn]] void RunExitChild(int fd) {
    static int out = fd;
    static std::atomic<bool> exiting{false};
    static Recorder rec;
    static PeerConnectCallbacks cb{};
    cb.userData = &rec;
    cb.OnInitResult = Recorder::OnInit;
    cb.OnIceConnectionChangeNotic = [](int32_t, void*) {
        if (!exiting.load()) return;
        (void)!write(out, "b", 1);
        for (;;) pause();  // a host that never returns from its notice
    };
    std::atexit([] { (void)!write(out, "d", 1); });
    SetFactoryCount(2, true);
    for (int i = 0; i < 2; ++i) {
        PeerConnectHandle* h = CreatePeerConnect();
        InitPeerConnect(h, &cb, "sess-exit", "127.0.0.1", 9000);
    }
    {
        std::unique_lock<std::mutex> lock(rec.mutex);
        if (!rec.cv.wait_for(lock, std::chrono::seconds(10), [&] { return rec.initResults.size() == 2; })) _exit(3);
    }
    exiting = true;
    (void)!write(out, "x", 1);
    exit(0);  // the handles stay open
}

// A process that ends with connections still open does not hang in the pool's teardown, even
// when a host notice called while the connections close never returns. The child tells the parent
// when exit began ('x'), when the notice blocked ('b') and when the pool's teardown was over ('d',
// from an exit handler registered before the pool, so run after it); the sanitizer's own work at
// exit (the leak check) comes after that and is not timed.
TEST(PeerLinkRequests, ExitWithLiveConnectionsDoesNotBlock) {
    constexpr char kChildFd[] = "PEER_LINK_EXIT_CHILD_FD";
    if (const char* fdText = getenv(kChildFd)) RunExitChild(atoi(fdText));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
    // This program again, with this case alone and the pipe's writing end.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (strncmp(*e, kChildFd, sizeof(kChildFd) - 1) != 0) env.emplace_back(*e);
    }
    env.push_back(std::string(kChildFd) + "=" + std::to_string(fds[1]));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=PeerLinkRequests.ExitWithLiveConnectionsDoesNotBlock";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    close(fds[1]);
    char first = 0;
    ASSERT_EQ(read(fds[0], &first, 1), 1) << "the child did not get its connections";
    ASSERT_EQ(first, 'x');
    const auto exitCalled = std::chrono::steady_clock::now();
    // What the child writes after 'x', as it comes; the pipe reaches its end when the child is gone.
    std::string after;
    std::chrono::milliseconds teardown{-1};
    std::thread reader([&] {
        char c = 0;
        while (read(fds[0], &c, 1) == 1) {
            after.push_back(c);
            if (c == 'd') {
                teardown = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 exitCalled);
            }
        }
    });
    // A hang is an exit that does not end at all: a minute, far beyond what a loaded machine needs.
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - exitCalled < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    reader.join();
    close(fds[0]);
    ASSERT_EQ(done, pid) << "the process hung at exit";
    EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_NE(after.find('b'), std::string::npos) << "the host notice ran (and blocked) while the connections closed";
    EXPECT_NE(after.find('d'), std::string::npos) << "the exit handlers ran";
    // The pool waits 0.5 s at most for the blocked notice; a teardown that waited for it would
    // never end. Ten times that wait is what a loaded machine needs to stop the other threads.
    ASSERT_GE(teardown.count(), 0) << "the pool's teardown did not end";
    EXPECT_LT(teardown.count(), 5000) << "the pool's teardown took " << teardown.count() << " ms";
}

}  // namespace
