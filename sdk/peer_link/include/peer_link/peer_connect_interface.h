#pragma once
// The receive-only WebRTC peer connection towards one cloud phone, as the stream session sees it.
//
// The same class is exported by two libraries: peer_link (the real connection) and
// peer_link_loader (a thin front that loads peer_link at run time and forwards to its C functions,
// see peer_link_c.h). Both mark it with PEER_LINK_API so that the class, its virtual table and its
// type information are visible from either library.
//
// Threads: requests may come from any thread. Notifications arrive on the WebRTC threads of the
// factory that serves the connection (signalling thread for negotiation and state, receive threads
// for media) and, for a failed name lookup, on a resolver worker thread. Texts and buffers handed to
// a notification are valid only during the call.

#include <cstdint>
#include <memory>

#define PEER_LINK_API __attribute__((visibility("default")))

namespace peer_link {

// Receive statistics of the video stream; a value the WebRTC report did not contain stays 0.
struct VideoStats {
    double packetsLostRate = 0;            // lost / (lost + received), negative lost counted as 0
    int32_t packetsLost = 0;               // cumulative, may be negative as RTP reports it
    uint32_t packetsReceived = 0;          // cumulative
    double jitterMs = 0;                   // interarrival jitter
    double roundTripTimeMs = 0;
    uint32_t framesDecoded = 0;
    uint32_t framesDropped = 0;
    double framesPerSecond = 0;
    double bitratekbps = 0;                // over the last interval, 1 kbps = 1024 bit/s
    double jitterBufferDelayMs = 0;        // per emitted frame over the last interval
    double jitterBufferTargetDelayMs = 0;  // per emitted frame over the last interval
};

// Implemented by the user of a connection; see the header comment for threads.
class PEER_LINK_API IPeerConnectNotic {
public:
    // 0: the peer connection exists; -1: the host did not resolve or WebRTC refused the connection.
    virtual void OnInitResult(int32_t result) = 0;
    // The local offer was applied (its SDP); empty when creating or applying it failed.
    virtual void OnCreateOfferNotic(const char* sdp) = 0;
    // The local answer was applied (its SDP); empty when creating or applying it failed.
    virtual void OnCreateAnswerNotic(const char* sdp) = 0;
    // The remote offer was applied (0) or refused (-1).
    virtual void OnSetRemoteDescriptionNotic(int32_t result) = 0;
    // A remote candidate was added (0) or refused (-1).
    virtual void OnSetIceCandidateNotic(int32_t result) = 0;
    // A local candidate was gathered: its SDP line; candidateEmpty when that line is empty.
    virtual void OnIceCandidateNotic(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate,
                                     bool candidateEmpty) = 0;
    // WebRTC's ICE connection state: 0 new, 1 checking, 2 connected, 3 completed, 4 failed,
    // 5 disconnected, 6 closed.
    virtual void OnIceConnectionChangeNotic(int32_t state) = 0;
    // The remote-opened data channel: 0 connecting, 1 open, 2 closing, 3 closed.
    virtual void OnDataChannelStateNotic(int32_t state) = 0;
    // One encoded video access unit (Annex-B for H.264/H.265) with the picture size in force.
    virtual void OnEncodedVideoFrameNotic(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                          int32_t height) = 0;
    // One encoded audio frame (RTP payload), newer than the previous one.
    virtual void OnAudioFrameNotic(const uint8_t* data, uint64_t size) = 0;
    // The statistics asked for by GetStats.
    virtual void OnVideoStats(VideoStats stats) = 0;
    virtual ~IPeerConnectNotic() = default;
};

class PEER_LINK_API IPeerConnectInterface {
public:
    IPeerConnectInterface() = default;
    IPeerConnectInterface(const IPeerConnectInterface&) = default;
    IPeerConnectInterface& operator=(const IPeerConnectInterface&) = default;

    // A new connection object; empty when none can be made (loader: library not loaded).
    static std::shared_ptr<IPeerConnectInterface> Create();
    // Sizes the process's pool of WebRTC factories (1..8, anything else is 1); createNow builds
    // the pool at once. Has no effect once the pool exists.
    static void SetFactoryCount(int32_t count, bool createNow);
    // Whether WebRTC can be used on this system.
    static bool Support();
    // Loads the peer-connection library (loader only; once per process).
    static void LoadDll();

    // Resolves host and creates the connection; the outcome arrives as OnInitResult. The stream
    // address host:port replaces the address of the first remote candidate.
    virtual void Init(std::shared_ptr<IPeerConnectNotic> notic, const char* sessionId, const char* host,
                      int32_t port) = 0;
    // Closes the connection without waiting; no notification follows once it returns.
    virtual void UnInit() = 0;
    // 0 queued (answered by OnCreateOfferNotic), -1 no live connection.
    virtual int32_t CreateOffer() = 0;
    // 0 queued (answered by OnCreateAnswerNotic), -1 no live connection.
    virtual int32_t CreateAnswer() = 0;
    // The remote offer; 0 queued, -1 no live connection or the text does not parse.
    virtual int32_t SetRemoteDescription(const char* sdp) = 0;
    // One remote candidate; 0 queued, -1 no live connection or the candidate does not parse.
    virtual int32_t SetIceCandidate(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate) = 0;
    // Picture size used until a key frame carries one; ignored unless both are above 0.
    virtual void SetInitialVideoSize(int32_t width, int32_t height) = 0;
    // Queues binary data on the open data channel; false when there is none or it is not open.
    virtual bool SendData(const void* data, int32_t size) = 0;
    // Asks for statistics; the result arrives as OnVideoStats.
    virtual void GetStats() = 0;
    virtual ~IPeerConnectInterface();
};

}  // namespace peer_link
