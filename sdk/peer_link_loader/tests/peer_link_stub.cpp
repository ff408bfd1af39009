// A stand-in for peer_link with the same twelve C functions, for the loader's tests. It records
// calls and answers InitPeerConnect by calling back at once. Built three times: complete, without
// GetStats, without CreatePeerConnect.

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "peer_link/peer_link_c.h"

// Plays the library side of the C interface: each call is counted by name, and the table given to
// InitPeerConnect is kept both in the handle and in one global. Tests then read the counts, or
// fire the kept table to drive the loader's trampolines from the library's end. Callbacks run on
// the calling thread, before the stub function returns.
struct PeerConnectHandle {
    PeerConnectCallbacks* callbacks = nullptr;
};

namespace {
std::mutex g_mutex;
std::map<std::string, int> g_calls;  // guarded by g_mutex
// Holds the table of the latest InitPeerConnect on a non-null handle. It is not owned and not
// cleared on release, so use it only while the loader object behind it is alive.
PeerConnectCallbacks* g_lastCallbacks = nullptr;

void Count(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_calls[name];
}
}  // namespace

extern "C" {

// Test hooks.
PEER_LINK_API int StubCalls(const char* name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Uses find, so asking about a function that was never called adds no entry.
    auto it = g_calls.find(name);
    return it == g_calls.end() ? 0 : it->second;
}

// Calls every notification of the last table once, with the given user data.
PEER_LINK_API void StubFireAll(void* userData) {
    // OnInitResult is left out, as InitPeerConnect has already sent it. The order matters: a test
    // compares the whole event list.
    PeerConnectCallbacks* t = g_lastCallbacks;
    if (!t) return;
    static const uint8_t kFrame[] = {0, 0, 0, 1, 0x65, 1, 2, 3};
    t->OnCreateOfferNotic("offer-sdp", userData);
    t->OnCreateAnswerNotic("answer-sdp", userData);
    t->OnSetRemoteDescriptionNotic(0, userData);
    // Differs from the 0 above, so two swapped trampolines would show up.
    t->OnSetIceCandidateNotic(-1, userData);
    t->OnIceCandidateNotic("0", 0, "candidate:1 1 udp 1 127.0.0.1 9 typ host", false, userData);
    t->OnIceConnectionChangeNotic(2, userData);
    t->OnDataChannelStateNotic(1, userData);
    t->OnEncodedVideoFrameNotic(kFrame, sizeof(kFrame), true, 720, 1280, userData);
    // Passes 3 where the video call passes sizeof(kFrame), which is 8, so the test can tell the
    // two sizes apart.
    t->OnAudioFrameNotic(kFrame, 3, userData);
    peer_link::VideoStats stats;
    stats.packetsReceived = 42;
    stats.bitratekbps = 1024;
    t->OnVideoStats(stats, userData);
    stats.packetsReceived = 0;  // the receiver had its own copy
}

PEER_LINK_API void SetFactoryCount(int32_t count, bool createNow) {
    Count("SetFactoryCount");
}

#ifndef STUB_WITHOUT_CREATE
PEER_LINK_API PeerConnectHandle* CreatePeerConnect() {
    Count("CreatePeerConnect");
    return new PeerConnectHandle();
}
#endif

PEER_LINK_API void ReleasePeerConnect(PeerConnectHandle* handle) {
    Count("ReleasePeerConnect");
    delete handle;
}

PEER_LINK_API void InitPeerConnect(PeerConnectHandle* handle, PeerConnectCallbacks* callbacks, const char* sessionId,
                                   const char* host, int32_t port) {
    Count("InitPeerConnect");
    // A null handle is still counted, but no table is kept and no answer is sent.
    if (!handle) return;
    handle->callbacks = callbacks;
    g_lastCallbacks = callbacks;
    if (callbacks && callbacks->OnInitResult) callbacks->OnInitResult(0, callbacks->userData);
}

PEER_LINK_API void UnInitPeer(PeerConnectHandle* handle) { Count("UnInitPeer"); }
PEER_LINK_API void SetInitialVideoSize(PeerConnectHandle* handle, int32_t width, int32_t height) {
    Count("SetInitialVideoSize");
}
PEER_LINK_API int32_t CreateOffer(PeerConnectHandle* handle) {
    Count("CreateOffer");
    return 0;
}
PEER_LINK_API int32_t CreateAnswer(PeerConnectHandle* handle) {
    Count("CreateAnswer");
    return 0;
}
PEER_LINK_API int32_t SetRemoteDescription(PeerConnectHandle* handle, const char* sdp) {
    Count("SetRemoteDescription");
    // Null or empty text gives -1; "v=0" gives 0.
    return sdp && std::strlen(sdp) ? 0 : -1;
}
PEER_LINK_API int32_t SetIceCandidate(PeerConnectHandle* handle, const char* mid, int32_t mline, const char* c) {
    Count("SetIceCandidate");
    return 0;
}
PEER_LINK_API bool SendData(PeerConnectHandle* handle, const void* data, int32_t size) {
    Count("SendData");
    // Judges the size alone: 2 gives true, 0 gives false.
    return size > 0;
}
#ifndef STUB_WITHOUT_GETSTATS
PEER_LINK_API void GetStats(PeerConnectHandle* handle) {
    Count("GetStats");
    // Before InitPeerConnect the handle has no table, so the call is only counted.
    if (handle && handle->callbacks && handle->callbacks->OnVideoStats) {
        peer_link::VideoStats stats;
        stats.framesDecoded = 7;
        handle->callbacks->OnVideoStats(stats, handle->callbacks->userData);
    }
}
#endif

}  // extern "C"

// Lets a test pass the loader's real user data to StubFireAll; null until a table has been kept.
extern "C" PEER_LINK_API void* StubLastUserData() {
    return g_lastCallbacks ? g_lastCallbacks->userData : nullptr;
}
