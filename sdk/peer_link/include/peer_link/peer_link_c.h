#pragma once
// The flat interface of peer_link: twelve undecorated functions over an opaque handle, with the
// notifications of IPeerConnectNotic delivered through a table of function pointers. This is what
// peer_link_loader binds by name at run time.
//
// The callbacks record belongs to the caller and must stay valid from InitPeerConnect until
// UnInitPeer has returned and the handle is released; peer_link keeps only its address and reads
// userData at every call. A null function pointer means the notification is not wanted.

#include <cstdint>

#include "peer_link/peer_connect_interface.h"

extern "C" {

struct PeerConnectCallbacks {
    void* userData;
    void (*OnInitResult)(int32_t result, void* userData);
    void (*OnCreateOfferNotic)(const char* sdp, void* userData);
    void (*OnCreateAnswerNotic)(const char* sdp, void* userData);
    void (*OnSetRemoteDescriptionNotic)(int32_t result, void* userData);
    void (*OnSetIceCandidateNotic)(int32_t result, void* userData);
    void (*OnIceCandidateNotic)(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate,
                                bool candidateEmpty, void* userData);
    void (*OnIceConnectionChangeNotic)(int32_t state, void* userData);
    void (*OnDataChannelStateNotic)(int32_t state, void* userData);
    void (*OnEncodedVideoFrameNotic)(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                     int32_t height, void* userData);
    void (*OnAudioFrameNotic)(const uint8_t* data, uint64_t size, void* userData);
    void (*OnVideoStats)(peer_link::VideoStats stats, void* userData);
};

// Opaque to users.
struct PeerConnectHandle;

PEER_LINK_API void SetFactoryCount(int32_t count, bool createNow);
PEER_LINK_API PeerConnectHandle* CreatePeerConnect();
PEER_LINK_API void ReleasePeerConnect(PeerConnectHandle* handle);
PEER_LINK_API void InitPeerConnect(PeerConnectHandle* handle, PeerConnectCallbacks* callbacks,
                                   const char* sessionId, const char* host, int32_t port);
PEER_LINK_API void UnInitPeer(PeerConnectHandle* handle);
PEER_LINK_API void SetInitialVideoSize(PeerConnectHandle* handle, int32_t width, int32_t height);
PEER_LINK_API int32_t CreateOffer(PeerConnectHandle* handle);
PEER_LINK_API int32_t CreateAnswer(PeerConnectHandle* handle);
PEER_LINK_API int32_t SetRemoteDescription(PeerConnectHandle* handle, const char* sdp);
PEER_LINK_API int32_t SetIceCandidate(PeerConnectHandle* handle, const char* sdpMid, int32_t sdpMLineIndex,
                                      const char* candidate);
PEER_LINK_API bool SendData(PeerConnectHandle* handle, const void* data, int32_t size);
PEER_LINK_API void GetStats(PeerConnectHandle* handle);

}  // extern "C"

namespace peer_link {
// Types of the twelve functions, for binding them by name.
using PfnSetFactoryCount = void (*)(int32_t, bool);
using PfnCreatePeerConnect = PeerConnectHandle* (*)();
using PfnReleasePeerConnect = void (*)(PeerConnectHandle*);
using PfnInitPeerConnect = void (*)(PeerConnectHandle*, PeerConnectCallbacks*, const char*, const char*, int32_t);
using PfnUnInitPeer = void (*)(PeerConnectHandle*);
using PfnSetInitialVideoSize = void (*)(PeerConnectHandle*, int32_t, int32_t);
using PfnCreateOffer = int32_t (*)(PeerConnectHandle*);
using PfnCreateAnswer = int32_t (*)(PeerConnectHandle*);
using PfnSetRemoteDescription = int32_t (*)(PeerConnectHandle*, const char*);
using PfnSetIceCandidate = int32_t (*)(PeerConnectHandle*, const char*, int32_t, const char*);
using PfnSendData = bool (*)(PeerConnectHandle*, const void*, int32_t);
using PfnGetStats = void (*)(PeerConnectHandle*);
}  // namespace peer_link
