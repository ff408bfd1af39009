// The ICMP side of a probe, behind an interface so that a test can stand in for the network.
// The default back-end uses an ICMP datagram socket, else a raw socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "route_probe/route_probe_export.h"

namespace route_probe_interface {

// Outcome of one echo request of a cycle.
struct EchoOutcome {
  bool answered = false;   // an echo reply or a time-exceeded came back within the time-out
  bool reached = false;    // the target itself answered
  uint32_t rttMs = 0;
  char host[32] = {};      // dotted IPv4 of the node that answered
};

// One cycle: probes for ttl 1..count towards `target` (network byte order).
struct EchoCycle {
  uint32_t target = 0;
  int count = 0;
  int cycleIndex = 0;
  int pacingMs = 10;       // probe k goes out at cycle start + (k - 1) * pacingMs
  int timeoutMs = 1000;    // per probe
};

class IEchoBackend {
 public:
  virtual ~IEchoBackend() = default;
  // Opens the socket(s); 0, or -1 when the process cannot send ICMP echo requests.
  virtual int Open() = 0;
  // Runs one cycle on the worker thread and returns one outcome per ttl (index ttl - 1).
  // Stops sending (the rest stay unanswered) once `interrupted` is set; still waits for the
  // probes already sent.
  virtual std::vector<EchoOutcome> RunCycle(const EchoCycle& cycle,
                                            const std::atomic<bool>& interrupted) = 0;
};

using EchoBackendFactory = std::function<std::unique_ptr<IEchoBackend>()>;

// Replaces the back-end for tests started afterwards, process-wide; an empty factory restores the
// ICMP socket back-end. Meant for tests.
ROUTE_PROBE_EXPORT void SetEchoBackendFactory(EchoBackendFactory factory);

// The ICMP socket back-end; `why` receives a short reason when Open fails.
ROUTE_PROBE_EXPORT std::unique_ptr<IEchoBackend> CreateIcmpEchoBackend();
// Which socket kind can be opened here: "dgram", "raw", or empty with `why` filled.
ROUTE_PROBE_EXPORT const char* ProbeSocketKind(char* why, size_t whyLen);

}  // namespace route_probe_interface
