#pragma once
// The stand-in cloud phone's WebRTC sending peer, on GStreamer's webrtcbin: a send-only video
// track (H.264 or H.265) of a moving test pattern with a frame counter drawn into it (digits for
// people, and the frame mark of sim/stream_frame_mark.h for programs), an Opus
// track, and a data channel that records the messages it receives. The sender makes the offer;
// candidates are gathered on the given local address only (no STUN, no TURN, no UPnP).
//
// Threads: every method may be called from any thread that is not one of GStreamer's; the local
// candidate callback runs on a webrtcbin thread and must only copy or queue.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class RtcVideoCodec { kH264, kH265 };

struct RtcSenderOptions {
    RtcVideoCodec codec = RtcVideoCodec::kH264;
    int width = 720;
    int height = 1280;
    int fps = 30;
    int bitrateKbps = 2000;
    int keyIntMax = 60;
    int encoderThreads = 0;  // 0: the encoder decides
    bool audio = true;
    bool dataChannel = true;
    // The only address ICE gathers on.
    std::string localAddress = "127.0.0.1";
    // The only UDP port ICE gathers on (max-bundle: one socket); 0 lets the system choose.
    int localPort = 0;
    // Asks the receiver to show each video frame as soon as it is complete (the playout-delay RTP
    // header extension with minimum and maximum 0 on every video packet), as the cloud does for
    // interactive video. Off: the receiver's own jitter-buffer timing decides.
    bool zeroPlayoutDelay = true;
    // For tests of loss: the first this many key frames are dropped before they are packetised,
    // as if every packet of them had been lost on the way; the delta frames after them still go.
    int dropKeyFrames = 0;
    // For tests of the offer: every caps event of the video payloader after its first one is held
    // this long before it goes on towards webrtcbin, as a busy machine may hold the streaming
    // thread between the payloader's first caps and those that describe the stream in full.
    int holdLaterVideoCapsMs = 0;
};

// One encoded access unit as it was handed to the RTP payloader.
struct RtcSentFrame {
    uint64_t index = 0;       // 0, 1, 2, ... in encoding order
    int64_t sentNs = 0;       // steady clock
    size_t size = 0;          // bytes of the access unit
    uint64_t sliceBytes = 0;  // bytes of its coded-slice NAL units (see RtcSliceBytes)
    bool keyFrame = false;
    uint32_t picture = 0;     // the number drawn into its pixels (sim/stream_frame_mark.h)
};

// Sum of the sizes of the coded-slice (VCL) NAL units of an Annex-B access unit, start codes
// excluded. The same for the sent and the received copy of a frame, whatever parameter sets or
// start-code lengths the transport added, so it identifies a frame on both sides.
uint64_t RtcSliceBytes(const uint8_t* data, size_t size, bool h265);

class RtcSender {
public:
    using CandidateFn = std::function<void(int mlineIndex, const std::string& candidate)>;

    // Initialises GStreamer once and generates the DTLS certificate ahead of the first
    // connection (that takes up to a second); safe to call more than once.
    static void Prepare();

    // Builds and starts the pipeline; null with a message in *error when it cannot.
    static std::unique_ptr<RtcSender> Create(const RtcSenderOptions& options, CandidateFn onCandidate,
                                             std::string* error = nullptr);
    ~RtcSender();

    // Creates the offer, applies it locally and returns its SDP text; empty on failure.
    std::string CreateOffer(int timeoutMs = 5000);
    // Applies the remote answer; 0 or -1.
    int SetRemoteAnswer(const std::string& sdp, int timeoutMs = 5000);
    // Adds one remote candidate line ("candidate:..."); 0 or -1 for an empty line.
    int AddRemoteCandidate(int mlineIndex, const std::string& candidate);
    // Waits until ICE is connected or completed.
    bool WaitConnected(int timeoutMs);

    // Messages received on the data channel, in arrival order (binary and text alike).
    std::vector<std::string> ReceivedMessages();
    bool WaitMessages(size_t count, int timeoutMs);

    // Every access unit handed to the payloader so far.
    std::vector<RtcSentFrame> SentFrames();
    // Key frames dropped so far by RtcSenderOptions::dropKeyFrames (not in SentFrames).
    int DroppedKeyFrames();
    // Number of RTCP sender reports sent so far (video and audio).
    uint64_t SenderReports();

    // One line for diagnostics: ICE and connection state, and per outbound stream the packets
    // sent and the key-frame requests (PLI, FIR) and NACKs received from the peer.
    std::string DescribeState(int timeoutMs = 2000);

    // The last pipeline error, empty when none.
    std::string LastError();

    struct Impl;

private:
    explicit RtcSender(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
