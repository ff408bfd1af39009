// Moves the calling process into a network namespace of its own whose only interface is the
// loopback, brought up. Programs that run WebRTC against the stand-in service call it before any
// thread exists, so that neither side can gather or send on another interface; it also tells
// the SDK's peer link that loopback candidates are the ones to use here. X servers started from
// in here get a socket folder of their own (/tmp/.X11-unix, in a mount namespace of the
// process's own), so that their display numbers never take a socket file of a server outside;
// the local display $DISPLAY names stays reachable.
#pragma once

namespace sim {

// True when the namespace was entered and its loopback is up; false where the system does not
// allow it (the process then stays in the network it had).
bool EnterPrivateNetwork();

}  // namespace sim
