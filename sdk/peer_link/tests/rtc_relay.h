#pragma once
// Test helper: one cloud-phone stream between the sim's WebRTC sender and a peer_link connection
// driven through its C functions, with an in-test signalling relay between them. Everything that
// peer_link notifies is recorded for the checks.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peer_link/peer_link_c.h"
#include "sim/rtc_sender.h"

namespace rtc_test {

struct ReceivedFrame {
    int64_t arrivalNs = 0;
    uint64_t size = 0;
    uint64_t sliceBytes = 0;
    bool keyFrame = false;
    int32_t width = 0;
    int32_t height = 0;
};

class RtcStream {
public:
    RtcStream(const sim::RtcSenderOptions& options, std::string sessionId);
    ~RtcStream();

    // Offer from the sim, answer from peer_link, candidates both ways. false with error() set
    // when a step fails or times out. offerToFirstFrameMs is measured from SetRemoteDescription.
    bool Connect(int timeoutMs = 10000);
    bool WaitVideoFrames(size_t count, int timeoutMs);
    bool WaitAudioFrames(size_t count, int timeoutMs);
    bool WaitDataChannelOpen(int timeoutMs);
    bool WaitStats(int timeoutMs, peer_link::VideoStats& out);

    std::vector<ReceivedFrame> VideoFrames();
    size_t AudioFrames();
    int32_t IceState() const { return iceState_.load(); }
    int64_t RemoteOfferSetNs() const { return remoteOfferSetNs_; }
    const std::string& error() const { return error_; }
    const std::string& answer() const { return answer_; }
    sim::RtcSender* sender() { return sender_.get(); }
    PeerConnectHandle* handle() { return handle_; }

    // Hands peer_link the sim's offer without its "a=ssrc" lines, as from a sender that does not
    // signal its SSRCs (WebRTC then learns them from the first packets). Call before Connect.
    void SetOfferWithoutSsrcs(bool on) { offerWithoutSsrcs_ = on; }

    // Stops relaying, closes and releases the peer connection.
    void Close();

private:
    static void CbInit(int32_t result, void* user);
    static void CbOffer(const char* sdp, void* user);
    static void CbAnswer(const char* sdp, void* user);
    static void CbRemote(int32_t result, void* user);
    static void CbSetCandidate(int32_t result, void* user);
    static void CbCandidate(const char* mid, int32_t mline, const char* candidate, bool empty, void* user);
    static void CbIce(int32_t state, void* user);
    static void CbChannel(int32_t state, void* user);
    static void CbVideo(const uint8_t* data, uint64_t size, bool key, int32_t w, int32_t h, void* user);
    static void CbAudio(const uint8_t* data, uint64_t size, void* user);
    static void CbStats(peer_link::VideoStats stats, void* user);

    template <typename Pred>
    bool WaitFor(int timeoutMs, Pred pred);
    void RelayLoop();

    sim::RtcSenderOptions options_;
    std::string sessionId_;
    std::unique_ptr<sim::RtcSender> sender_;
    PeerConnectHandle* handle_ = nullptr;
    PeerConnectCallbacks callbacks_{};
    std::string error_;
    std::string answer_;
    std::vector<std::string> mids_;
    int64_t remoteOfferSetNs_ = 0;
    bool offerWithoutSsrcs_ = false;

    std::mutex mutex_;
    std::condition_variable cv_;
    int initResult_ = 1;              // guarded by mutex_; 1 = not yet
    int remoteResult_ = 1;            // guarded by mutex_
    bool answerArrived_ = false;      // guarded by mutex_
    bool answerApplied_ = false;      // guarded by mutex_
    std::deque<std::pair<int, std::string>> toPeer_;    // guarded by mutex_: sim candidates
    std::deque<std::pair<int, std::string>> toSender_;  // guarded by mutex_: peer_link candidates
    std::vector<std::string> senderCandidates_;         // guarded by mutex_
    std::vector<ReceivedFrame> frames_;                 // guarded by mutex_
    size_t audioFrames_ = 0;                            // guarded by mutex_
    int channelState_ = -1;                             // guarded by mutex_
    std::vector<peer_link::VideoStats> stats_;          // guarded by mutex_
    std::atomic<int32_t> iceState_{-1};

    std::atomic<bool> stop_{false};
    std::thread relay_;
};

int64_t NowNs();

}  // namespace rtc_test
