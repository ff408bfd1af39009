// The twelve C functions of peer_link and the static members of IPeerConnectInterface.
// No exception may leave a C function: each body is wrapped and a failure logged.

#include <exception>
#include <memory>

#include "factory_manager.h"
#include "peer_connect_notic.h"
#include "peer_connection_control.h"
#include "peer_link/peer_link_c.h"
#include "peer_link_log.h"

// Exposes peer connections to C callers through an opaque handle that pairs a connection object
// with the bridge passing its notifications to the caller's callbacks table. A handle is created
// first, gets its bridge at initialisation, then forwards requests to the instance until it is
// released. Calls taking a handle check it before use, and the work runs inside a wrapper that
// turns a C++ exception into a log line and a fixed error value.
struct PeerConnectHandle {
    std::shared_ptr<peer_link::IPeerConnectInterface> instance;
    std::shared_ptr<CPeerConnectNotic> bridge;
};

namespace {

// Returns the body's result, or onError once an exception has been logged. R is named explicitly
// by callers because a plain nullptr would otherwise be deduced as std::nullptr_t rather than a
// handle pointer.
template <typename R, typename F>
R Guarded(const char* what, R onError, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        PL_LOG(peer_link::kLogError, "[PEER_LINK]%s failed: %s", what, e.what());
    } catch (...) {
        PL_LOG(peer_link::kLogError, "[PEER_LINK]%s failed", what);
    }
    return onError;
}

template <typename F>
void GuardedVoid(const char* what, F&& body) {
    // The dummy 0 gives Guarded a value to return; it is discarded, so callers of void functions
    // learn of a failure only from the log.
    Guarded<int>(what, 0, [&] {
        body();
        return 0;
    });
}

bool Live(PeerConnectHandle* h) {
    return h && h->instance;
}

}  // namespace

namespace peer_link {

IPeerConnectInterface::~IPeerConnectInterface() = default;

std::shared_ptr<IPeerConnectInterface> IPeerConnectInterface::Create() {
    // The class derives from enable_shared_from_this, so it has to be owned by a shared_ptr before
    // it can hand out references to itself.
    return std::make_shared<CPeerConnectionControl>();
}

void IPeerConnectInterface::SetFactoryCount(int32_t count, bool createNow) {
    // The count is stored before GetInstance can run, so a manager created by that call already
    // finds it.
    FactoryManager::SetWantedCount(count);
    if (createNow) FactoryManager::GetInstance();
}

bool IPeerConnectInterface::Support() {
    return true;
}

void IPeerConnectInterface::LoadDll() {}

}  // namespace peer_link

extern "C" {

void SetFactoryCount(int32_t count, bool createNow) {
    GuardedVoid("SetFactoryCount", [&] { peer_link::IPeerConnectInterface::SetFactoryCount(count, createNow); });
}

PeerConnectHandle* CreatePeerConnect() {
    return Guarded<PeerConnectHandle*>("CreatePeerConnect", nullptr, [] {
        // Until release() the unique_ptr owns the handle, so a throw in Create() frees it and the
        // caller gets null.
        auto handle = std::make_unique<PeerConnectHandle>();
        handle->instance = peer_link::IPeerConnectInterface::Create();
        return handle.release();
    });
}

void ReleasePeerConnect(PeerConnectHandle* handle) {
    if (!handle) return;
    GuardedVoid("ReleasePeerConnect", [&] {
        // Ownership is taken first, so the handle is deleted even if a later step throws.
        std::unique_ptr<PeerConnectHandle> owned(handle);
        // A connection still open would live on in the factory pool and keep calling the
        // caller's callbacks table, which the caller frees after this returns: close it first.
        if (owned->instance && owned->bridge) owned->instance->UnInit();
        // Notifications already under way may still be using the table: wait for them.
        if (owned->bridge) owned->bridge->Close();
        owned->bridge.reset();
        owned->instance.reset();
    });
}

void InitPeerConnect(PeerConnectHandle* handle, PeerConnectCallbacks* callbacks, const char* sessionId,
                     const char* host, int32_t port) {
    if (!Live(handle)) return;
    GuardedVoid("InitPeerConnect", [&] {
        auto bridge = std::make_shared<CPeerConnectNotic>(callbacks);
        // Stored before Init runs, so that if Init throws, ReleasePeerConnect still finds the
        // bridge and closes it.
        handle->bridge = bridge;
        handle->instance->Init(bridge, sessionId, host, port);
    });
}

void UnInitPeer(PeerConnectHandle* handle) {
    if (!Live(handle)) return;
    GuardedVoid("UnInitPeer", [&] { handle->instance->UnInit(); });
}

void SetInitialVideoSize(PeerConnectHandle* handle, int32_t width, int32_t height) {
    if (!Live(handle)) return;
    GuardedVoid("SetInitialVideoSize", [&] { handle->instance->SetInitialVideoSize(width, height); });
}

int32_t CreateOffer(PeerConnectHandle* handle) {
    if (!Live(handle)) return -1;
    // A null handle and an exception both give -1.
    return Guarded<int32_t>("CreateOffer", -1, [&] { return handle->instance->CreateOffer(); });
}

int32_t CreateAnswer(PeerConnectHandle* handle) {
    if (!Live(handle)) return -1;
    return Guarded<int32_t>("CreateAnswer", -1, [&] { return handle->instance->CreateAnswer(); });
}

int32_t SetRemoteDescription(PeerConnectHandle* handle, const char* sdp) {
    if (!Live(handle)) return -1;
    return Guarded<int32_t>("SetRemoteDescription", -1, [&] { return handle->instance->SetRemoteDescription(sdp); });
}

int32_t SetIceCandidate(PeerConnectHandle* handle, const char* sdpMid, int32_t sdpMLineIndex, const char* candidate) {
    if (!Live(handle)) return -1;
    return Guarded<int32_t>("SetIceCandidate", -1,
                            [&] { return handle->instance->SetIceCandidate(sdpMid, sdpMLineIndex, candidate); });
}

bool SendData(PeerConnectHandle* handle, const void* data, int32_t size) {
    if (!Live(handle)) return false;
    return Guarded<bool>("SendData", false, [&] { return handle->instance->SendData(data, size); });
}

void GetStats(PeerConnectHandle* handle) {
    if (!Live(handle)) return;
    GuardedVoid("GetStats", [&] { handle->instance->GetStats(); });
}

}  // extern "C"
