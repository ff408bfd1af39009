#pragma once
// Where the session gets its peer connections: the peer-connection library through its run-time
// loader when this build has it, else nothing (every session then carries its media over the
// WebSocket). Tests install a backend of their own.

#include <peer_link/peer_connect_interface.h>

#include <functional>
#include <memory>

namespace stream_session {

struct PeerBackend {
  std::function<std::shared_ptr<peer_link::IPeerConnectInterface>()> create;
  std::function<bool()> support;
  std::function<void()> loadDll;
  std::function<void(int, bool)> setFactoryCount;
};

std::shared_ptr<peer_link::IPeerConnectInterface> CreatePeerConnect();
bool PeerConnectSupported();
void LoadPeerConnectLibrary();
void SetPeerFactoryCount(int count, bool createNow);

// Replaces the backend (tests); an empty function keeps the built-in behaviour of that entry.
// Passing a default-constructed backend restores the built-in one.
void SetPeerBackendForTest(PeerBackend backend);

}  // namespace stream_session
