#pragma once
// peer_link_loader: the stream session's way to the WebRTC peer connection. It exports
// peer_link::IPeerConnectInterface (Create, LoadDll, Support, SetFactoryCount) and loads the
// peer_link library at run time, once per process, from the folder this library lies in (never
// through the library search path). Where peer_link or one of its functions is missing, the
// operations that need it give their fall-back results (empty Create, -1, false, nothing).
//
// Call LoadDll (or Support) before Create and SetFactoryCount: they do not load by themselves.

#include "peer_link/peer_connect_interface.h"
