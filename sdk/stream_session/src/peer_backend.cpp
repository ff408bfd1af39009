/*
 * Routes each peer-connection request to an installed function if there is one, else to the
 * library when STREAM_SESSION_WITH_PEER_LINK is defined, else to a fallback of null, false or no
 * action. One mutex guards the installed backend, and it is released before the chosen function
 * runs.
 */
#include "peer_backend.h"

#include <mutex>

namespace stream_session {

namespace {

std::mutex& BackendMutex() {
  static std::mutex m;
  return m;
}

PeerBackend& Backend() {
  static PeerBackend backend;  // guarded by BackendMutex()
  return backend;
}

template <typename Fn>
Fn Entry(Fn PeerBackend::*member) {
  std::lock_guard<std::mutex> lock(BackendMutex());
  // Returns a copy, which stays callable even if SetPeerBackendForTest replaces the backend after
  // the lock is released.
  return Backend().*member;
}

}  // namespace

std::shared_ptr<peer_link::IPeerConnectInterface> CreatePeerConnect() {
  if (auto fn = Entry(&PeerBackend::create)) {
    return fn();
  }
#ifdef STREAM_SESSION_WITH_PEER_LINK
  return peer_link::IPeerConnectInterface::Create();
#else
  return nullptr;
#endif
}

bool PeerConnectSupported() {
  if (auto fn = Entry(&PeerBackend::support)) {
    return fn();
  }
#ifdef STREAM_SESSION_WITH_PEER_LINK
  return peer_link::IPeerConnectInterface::Support();
#else
  return false;
#endif
}

void LoadPeerConnectLibrary() {
  if (auto fn = Entry(&PeerBackend::loadDll)) {
    fn();
    return;
  }
#ifdef STREAM_SESSION_WITH_PEER_LINK
  peer_link::IPeerConnectInterface::LoadDll();
#endif
}

void SetPeerFactoryCount(int count, bool createNow) {
  if (auto fn = Entry(&PeerBackend::setFactoryCount)) {
    fn(count, createNow);
    return;
  }
#ifdef STREAM_SESSION_WITH_PEER_LINK
  peer_link::IPeerConnectInterface::SetFactoryCount(count, createNow);
#endif
}

void SetPeerBackendForTest(PeerBackend backend) {
  std::lock_guard<std::mutex> lock(BackendMutex());
  Backend() = std::move(backend);
}

}  // namespace stream_session
