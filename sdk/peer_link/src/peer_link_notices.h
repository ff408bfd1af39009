#pragma once
// Internal notice interfaces between the parts of peer_link. Each is implemented by
// CPeerConnectionControl; the comment says who calls it and on which thread.

#include <api/peer_connection_interface.h>

#include <cstdint>
#include <memory>

#include "peer_link/peer_connect_interface.h"

namespace peer_link {

// Called by the factory pool on the serving factory's signalling thread.
class IFactoryManagerNotic {
public:
    virtual ~IFactoryManagerNotic() = default;
    // The connection asked for, or null when WebRTC refused it.
    virtual void OnPeerConnectionCreated(rtc::scoped_refptr<webrtc::PeerConnectionInterface> connection) = 0;
    // The connection handed back has been closed.
    virtual void OnPeerConnectionReleased() = 0;
};

// Called by the encoded-frame sink on a WebRTC receive thread; data valid during the call.
class IEncodedVideoFrameNotic {
public:
    virtual ~IEncodedVideoFrameNotic() = default;
    virtual void OnEncodedVideoFrame(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                     int32_t height) = 0;
};

// Called by the audio frame transformer on a WebRTC receive thread; data valid during the call.
class IAudioNotic {
public:
    virtual ~IAudioNotic() = default;
    virtual void OnAudioFrame(const uint8_t* data, uint64_t size) = 0;
};

// Called by the remote-description observer on the signalling thread: 0 applied, -1 refused.
class IPeerConnectionSdpNotic {
public:
    virtual ~IPeerConnectionSdpNotic() = default;
    virtual void OnSetRemoteDescriptionResult(int32_t result) = 0;
};

// Called by the data-channel observer on the signalling thread.
class IDataChannelNotic {
public:
    virtual ~IDataChannelNotic() = default;
    virtual void OnDataChannelMessage(const uint8_t* data, uint64_t size) = 0;
    // 0 connecting, 1 open, 2 closing, 3 closed.
    virtual void OnDataChannelState(int32_t state) = 0;
};

// Called by the statistics observer on the signalling thread.
class IStatsNotic {
public:
    virtual ~IStatsNotic() = default;
    virtual void OnStats(std::shared_ptr<VideoStats> stats) = 0;
};

}  // namespace peer_link
