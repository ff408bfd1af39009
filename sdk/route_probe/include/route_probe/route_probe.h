// ICMP route-and-latency probe: trace-route in cycles with per-hop statistics.
// Stands alone: links no other SDK library and does not log.
#pragma once

#include <cstdint>
#include <memory>

#include "route_probe/route_probe_export.h"

namespace route_probe_interface {

// One hop of a probe, handed to result notices. The hop's time-to-live is its index + 1.
// Layout is fixed (plain C record, natural alignment, no gaps).
struct MtrHopInfo {
  char host[32];      // dotted IPv4 of the last node that answered at this hop; empty when none did
  float loss;         // percent of probes without answer
  uint32_t sent;      // probes sent at this hop
  uint32_t last;      // round-trip time of the latest answer, ms
  float average;      // mean round-trip time, ms; 0 without answers
  uint32_t best;      // shortest round-trip time, ms
  uint32_t worst;     // longest round-trip time, ms
  float deviation;    // population standard deviation, ms; 0 without answers
};
static_assert(sizeof(MtrHopInfo) == 60, "MtrHopInfo layout is part of the C interface");

// Receives the hop table after every cycle of a test.
// Called on the test's worker thread; `hops` lives only for the duration of the call (null when
// `count` is 0). Anything it throws is caught and ignored. Must not wait for anything that the
// caller of InterruptMtrTest/Release holds.
class IMtrResultNotic {
 public:
  virtual void OnMtrResult(int testId, bool finished, const MtrHopInfo* hops, uint32_t count,
                           uint64_t user) = 0;
  virtual ~IMtrResultNotic() = default;
};

class ROUTE_PROBE_EXPORT IRouteProbeInterface {
 public:
  // A new probe object, or empty when it cannot be made.
  static std::shared_ptr<IRouteProbeInterface> CreateRouteProbe();

  // Starts a test of `cycles` cycles (one a second) towards `target` (IPv4 text or host name,
  // resolved to IPv4 only). Returns the new test id (1, 2, ...) or -1. Any thread.
  virtual int StartMtrTest(const char* target, std::shared_ptr<IMtrResultNotic> notice, int cycles,
                           uint64_t user) = 0;
  // Stops one test and waits for its worker (up to about 1.3 s). Unknown ids do nothing.
  // Called from inside that test's own notice it stops the test without waiting.
  virtual void InterruptMtrTest(int testId) = 0;
  // Stops every test and waits for the workers. The object may be used again afterwards.
  virtual void Release() = 0;
  virtual ~IRouteProbeInterface() = default;
};

}  // namespace route_probe_interface

// Plain-function interface over an opaque handle.
extern "C" {

typedef void (*MtrResultCallback)(int testId, bool finished,
                                  const route_probe_interface::MtrHopInfo* hops, uint32_t count,
                                  void* user);

// Opaque handle (a heap cell holding the probe object), or null.
ROUTE_PROBE_EXPORT void* CreateRouteProbe();
// Test id, or -1 for a null handle, a failed start or a failed allocation. A null callback runs
// the test without notices.
ROUTE_PROBE_EXPORT int StartMtrTest(void* handle, const char* target, MtrResultCallback callback,
                                    int cycles, void* user);
ROUTE_PROBE_EXPORT void InterruptMtrTest(void* handle, int testId);
// Stops every test, drops the probe and frees the handle. Null does nothing.
ROUTE_PROBE_EXPORT void ReleaseRouteProbe(void* handle);

}  // extern "C"
