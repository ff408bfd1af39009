#pragma once
// Seams for peer_link's own tests.

#include <functional>

#include "peer_link/peer_connect_interface.h"

namespace peer_link {

// Runs hook on the signalling thread each time a local offer or answer has been applied, before its
// notice goes out; empty restores the default (nothing). Process-wide.
PEER_LINK_API void SetLocalDescriptionHookForTest(std::function<void()> hook);

}  // namespace peer_link
