#pragma once
// One receive-only WebRTC peer connection towards the media server of one cloud phone: the
// implementation of IPeerConnectInterface. See peer_connect_interface.h for the contract.
//
// Threads: requests on the user's threads; name lookups answer on a resolver worker thread;
// everything that touches negotiation runs on the serving factory's signalling thread, in the
// order it was queued; media arrives on WebRTC's receive threads.

#include <api/media_stream_interface.h>
#include <api/peer_connection_interface.h>

#include <async_resolver/async_resolver_interface.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "media_taps.h"
#include "peer_link/peer_connect_interface.h"
#include "peer_link_notices.h"
#include "sdp_observers.h"
#include "stats_observer.h"

namespace peer_link {

class CPeerConnectionControl : public IFactoryManagerNotic,
                               public webrtc::PeerConnectionObserver,
                               public IEncodedVideoFrameNotic,
                               public IAudioNotic,
                               public IPeerConnectInterface,
                               public IPeerConnectionSdpNotic,
                               public IDataChannelNotic,
                               public IStatsNotic,
                               public async_resolver_interface::IAsyncResolverResultNotic,
                               public std::enable_shared_from_this<CPeerConnectionControl> {
public:
    CPeerConnectionControl() = default;
    ~CPeerConnectionControl() override;

    // IPeerConnectInterface
    void Init(std::shared_ptr<IPeerConnectNotic> notic, const char* sessionId, const char* host, int32_t port) override;
    void UnInit() override;
    int32_t CreateOffer() override;
    int32_t CreateAnswer() override;
    int32_t SetRemoteDescription(const char* sdp) override;
    int32_t SetIceCandidate(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate) override;
    void SetInitialVideoSize(int32_t width, int32_t height) override;
    bool SendData(const void* data, int32_t size) override;
    void GetStats() override;

    // IFactoryManagerNotic (signalling thread)
    void OnPeerConnectionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection) override;
    void OnPeerConnectionReleased() override;

    // webrtc::PeerConnectionObserver (signalling thread)
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
    void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
    void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
    void OnIceCandidatesRemoved(const std::vector<cricket::Candidate>& candidates) override;
    void OnIceConnectionReceivingChange(bool receiving) override;
    void OnTrack(rtc::scoped_refptr<webrtc::RtpTransceiverInterface> transceiver) override;

    // Media taps (receive threads)
    void OnEncodedVideoFrame(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                             int32_t height) override;
    void OnAudioFrame(const uint8_t* data, uint64_t size) override;

    // Observers (signalling thread)
    void OnSetRemoteDescriptionResult(int32_t result) override;
    void OnDataChannelMessage(const uint8_t* data, uint64_t size) override;
    void OnDataChannelState(int32_t state) override;
    void OnStats(std::shared_ptr<VideoStats> stats) override;

    // Resolver worker thread
    void OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                              const std::string& dnsServers, void* user) override;

private:
    class CConnectionRequest;
    void CreateConnection();
    // A connection asked for by the Init of `generation`, made by factory `index` (or null).
    void OnConnectionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection, uint64_t generation,
                             uint32_t index);
    // Copy of the live connection; null when there is none or the object is closed.
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> LiveConnection();
    int32_t QueueSessionDescription(webrtc::SdpType type);
    // The notice of the current run (Init to UnInit) for a reply that may come after it ended.
    NoticeOfRun NoticeOfThisRun();
    // Removes the sink from its source on the calling thread; both must be set.
    static void DetachSink(rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> source,
                           const std::shared_ptr<CEncodedVideoFrameSink>& sink);
    // Removes the decoded-frame watch from its track on the calling thread; both must be set.
    static void DetachWatch(rtc::scoped_refptr<webrtc::VideoTrackInterface> track,
                            const std::shared_ptr<CDecodedFrameWatch>& watch);
    // Any thread: has the signalling thread register the encoded sink again (see CDecodedFrameWatch).
    void QueueSinkReattach();
    // Signalling thread: registers the sink again while it has seen no frame.
    void ReattachEncodedSink();
    std::string SessionId() const;

    mutable std::mutex m_PeerMutex;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> m_PeerConnection;  // guarded by m_PeerMutex
    bool m_Closed = false;                                                // guarded by m_PeerMutex
    uint64_t m_Generation = 0;  // counts Init calls; guarded by m_PeerMutex
    std::string m_SessionId;                                              // guarded by m_PeerMutex
    std::string m_StreamAddress;                                          // guarded by m_PeerMutex
    int32_t m_StreamPort = 0;                                             // guarded by m_PeerMutex

    rtc::scoped_refptr<DummyCreateSessionDescriptionObserver> m_LastSdpObserver;  // signalling thread
    std::atomic<std::shared_ptr<rtc::scoped_refptr<CStatsObserver>>> m_StatsObserver;
    std::atomic<std::shared_ptr<CDataChannelObserver>> m_DataChannelObserver;

    std::mutex m_SinkMutex;
    rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> m_VideoSource;  // guarded by m_SinkMutex
    std::shared_ptr<CEncodedVideoFrameSink> m_EncodedSink;                // guarded by m_SinkMutex
    rtc::scoped_refptr<webrtc::VideoTrackInterface> m_VideoTrack;         // guarded by m_SinkMutex
    std::shared_ptr<CDecodedFrameWatch> m_DecodedWatch;                   // guarded by m_SinkMutex
    int32_t m_InitialWidth = 0;                                           // guarded by m_SinkMutex
    int32_t m_InitialHeight = 0;                                          // guarded by m_SinkMutex

    std::atomic<uint32_t> m_FactoryIndex{0};
    std::atomic<std::shared_ptr<IPeerConnectNotic>> m_Notic;
    std::atomic<bool> m_FirstCandidateDone{false};
};

}  // namespace peer_link
