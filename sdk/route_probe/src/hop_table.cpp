/*
 * Accumulates the echo outcomes of each cycle into running totals per hop and turns them into
 * result records on request. Only sums are kept, not single times, so memory stays constant
 * however many cycles run.
 */
#include "hop_table.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace route_probe_interface {

HopTable::HopTable() : hops_(kMaxHops) {}

void HopTable::AddCycle(const std::vector<EchoOutcome>& outcomes) {
  int n = std::min<int>(static_cast<int>(outcomes.size()), kMaxHops);
  int reachedAt = 0;
  for (int i = 0; i < n; ++i) {
    const EchoOutcome& o = outcomes[i];
    HopStats& h = hops_[i];
    h.sent += 1;
    if (!o.answered) continue;
    h.received += 1;
    h.last = o.rttMs;
    h.best = (h.received == 1) ? o.rttMs : std::min(h.best, o.rttMs);
    h.worst = std::max(h.worst, o.rttMs);
    h.sum += o.rttMs;
    h.sumSquares += static_cast<double>(o.rttMs) * o.rttMs;
    if (o.host[0] != '\0') h.host.assign(o.host, strnlen(o.host, sizeof(o.host)));
    if (o.reached && reachedAt == 0) reachedAt = i + 1;
  }
  // The limit only ever falls; hops beyond it keep their totals but leave the snapshot.
  if (reachedAt > 0 && reachedAt < hopLimit_) hopLimit_ = reachedAt;
}

std::vector<MtrHopInfo> HopTable::Snapshot() const {
  std::vector<MtrHopInfo> out(hopLimit_);
  for (int i = 0; i < hopLimit_; ++i) {
    const HopStats& h = hops_[i];
    MtrHopInfo& m = out[i];
    std::memset(&m, 0, sizeof(m));
    std::snprintf(m.host, sizeof(m.host), "%s", h.host.c_str());
    m.sent = h.sent;
    m.loss = h.sent == 0 ? 0.0f
                         : static_cast<float>((static_cast<double>(h.sent) - h.received) * 100.0 / h.sent);
    m.last = h.last;
    m.best = h.best;
    m.worst = h.worst;
    if (h.received > 0) {
      m.average = static_cast<float>(h.sum / h.received);
      double avg = m.average;
      // Variance is the mean square minus the squared mean: 10 and 20 ms give 250 - 225 = 25, so a
      // deviation of 5. Rounding can push it slightly below zero, hence the clamp before the root.
      double var = h.sumSquares / h.received - avg * avg;
      m.deviation = static_cast<float>(std::sqrt(std::max(0.0, var)));
    }
  }
  return out;
}

}  // namespace route_probe_interface
