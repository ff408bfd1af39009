#pragma once
// Distils a WebRTC statistics report into one VideoStats record about the received video. The
// report arrives here as plain entries (see StatsEntry) so that the arithmetic can be tested
// without WebRTC. Rates are computed against the previous report, which the distiller keeps.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peer_link/peer_connect_interface.h"

namespace peer_link {

// One statistics object: its id, its type text ("inbound-rtp", "transport", ...) and the members
// that were present, by their W3C names. Numbers in num (seconds as WebRTC gives them); texts and
// booleans ("true"/"false") in text.
struct StatsEntry {
    std::string id;
    std::string type;
    std::map<std::string, double> num;
    std::map<std::string, std::string> text;
};

class StatsDistiller {
public:
    // startNs: monotonic time of the baseline (the connection's Init).
    explicit StatsDistiller(int64_t startNs) : lastSampleTime_(startNs) {}

    // One report, in its order, taken at monotonic time nowNs.
    VideoStats Distill(const std::vector<StatsEntry>& report, int64_t nowNs);

private:
    int64_t lastSampleTime_;
    uint64_t lastBytesReceived_ = 0;
    double lastJitterBufferDelay_ = 0;
    uint64_t lastJitterBufferEmitted_ = 0;
    bool hasJitterBufferDelay_ = false;
    double lastJitterBufferTargetDelay_ = 0;
    uint64_t lastJitterBufferTargetEmitted_ = 0;
    bool hasJitterBufferTargetDelay_ = false;
};

}  // namespace peer_link
