// Builds without the peer-connection loader: the interface's key function (its destructor) lives
// here, so that its type information exists for this library and for peer connections made by
// an installed backend.
#include <peer_link/peer_connect_interface.h>

peer_link::IPeerConnectInterface::~IPeerConnectInterface() = default;
