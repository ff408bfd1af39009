// Per-hop statistics of one test: updated once per cycle by the worker, turned into the notice
// array. Worker thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "route_probe/echo_backend.h"
#include "route_probe/route_probe.h"

namespace route_probe_interface {

constexpr int kMaxHops = 30;

struct HopStats {
  std::string host;
  uint32_t sent = 0;
  uint32_t received = 0;
  double sum = 0;
  double sumSquares = 0;
  uint32_t last = 0;
  uint32_t best = 0;
  uint32_t worst = 0;
};

class HopTable {
 public:
  HopTable();
  // Adds one cycle's outcomes for ttl 1..outcomes.size(); lowers the hop limit to the ttl at
  // which the target answered.
  void AddCycle(const std::vector<EchoOutcome>& outcomes);
  // The first `HopLimit()` entries in notice form.
  std::vector<MtrHopInfo> Snapshot() const;
  int HopLimit() const { return hopLimit_; }
  const HopStats& Hop(int index) const { return hops_[index]; }

 private:
  std::vector<HopStats> hops_;
  int hopLimit_ = kMaxHops;
};

}  // namespace route_probe_interface
