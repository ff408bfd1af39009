// Builds without the peer-connection loader still need the interface's destructor for the
// tests' own peer connections.
#include <peer_link/peer_connect_interface.h>

peer_link::IPeerConnectInterface::~IPeerConnectInterface() = default;
