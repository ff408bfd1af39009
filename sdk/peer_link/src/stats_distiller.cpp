/*
 * Turns one statistics report into a VideoStats in two passes: the first collects the ids that the
 * second needs to match entries with each other, since entries may come in any order. Most values
 * are copied or scaled from the current report. Bit rate and jitter buffer delays are differences
 * against the totals of the previous report, so each call also moves those baselines and calls
 * must come in time order on one distiller.
 */
#include "stats_distiller.h"

#include <set>

namespace peer_link {

namespace {

// Returns a pointer so that an absent member (null) differs from a present zero; it points into
// the entry and lives as long as that does.
const double* Num(const StatsEntry& e, const char* name) {
    auto it = e.num.find(name);
    return it == e.num.end() ? nullptr : &it->second;
}

const std::string* Text(const StatsEntry& e, const char* name) {
    auto it = e.text.find(name);
    return it == e.text.end() ? nullptr : &it->second;
}

bool IsVideoInbound(const StatsEntry& e) {
    if (e.type != "inbound-rtp") return false;
    const std::string* kind = Text(e, "kind");
    return kind && *kind == "video";
}

}  // namespace

VideoStats StatsDistiller::Distill(const std::vector<StatsEntry>& report, int64_t nowNs) {
    VideoStats stats;

    // First pass: ids of the video inbound streams and the selected candidate pair.
    std::set<std::string> videoIds;
    std::string selectedPair;
    bool haveSelectedPair = false;
    for (const StatsEntry& e : report) {
        if (IsVideoInbound(e)) videoIds.insert(e.id);
        // The first transport that names a pair wins; later ones are ignored.
        if (e.type == "transport" && !haveSelectedPair) {
            if (const std::string* pair = Text(e, "selectedCandidatePairId")) {
                selectedPair = *pair;
                haveSelectedPair = true;
            }
        }
    }

    uint64_t bytes = 0;
    double jbDelay = 0, jbTarget = 0, jbEmitted = 0;
    bool hasJbDelay = false, hasJbTarget = false, hasJbEmitted = false;
    double remoteRtt = 0, pairRtt = 0;

    for (const StatsEntry& e : report) {
        if (IsVideoInbound(e)) {
            if (const double* v = Num(e, "packetsReceived")) stats.packetsReceived = static_cast<uint32_t>(*v);
            if (const double* v = Num(e, "packetsLost")) stats.packetsLost = static_cast<int32_t>(*v);
            if (const double* v = Num(e, "framesDecoded")) stats.framesDecoded = static_cast<uint32_t>(*v);
            if (const double* v = Num(e, "framesDropped")) stats.framesDropped = static_cast<uint32_t>(*v);
            if (const double* v = Num(e, "framesPerSecond")) stats.framesPerSecond = *v;
            if (const double* v = Num(e, "jitter")) stats.jitterMs = *v * 1000.0;
            // The loss count can be negative, as duplicates count as received; it is then taken as
            // 0 for the rate. With 5 lost and 95 received the rate is 5 / 100 = 0.05.
            double lost = stats.packetsLost < 0 ? 0.0 : static_cast<double>(stats.packetsLost);
            double sum = lost + static_cast<double>(stats.packetsReceived);
            stats.packetsLostRate = sum > 0 ? lost / sum : 0.0;
            if (const double* v = Num(e, "bytesReceived")) bytes = static_cast<uint64_t>(*v);
            if (const double* v = Num(e, "jitterBufferDelay")) { jbDelay = *v; hasJbDelay = true; }
            if (const double* v = Num(e, "jitterBufferTargetDelay")) { jbTarget = *v; hasJbTarget = true; }
            if (const double* v = Num(e, "jitterBufferEmittedCount")) { jbEmitted = *v; hasJbEmitted = true; }
        } else if (e.type == "remote-outbound-rtp") {
            const std::string* kind = Text(e, "kind");
            const std::string* localId = Text(e, "localId");
            const double* rtt = Num(e, "roundTripTime");
            // Only a remote report whose localId is one of the video streams counts, which keeps
            // the round trip of other streams out.
            if (kind && *kind == "video" && localId && videoIds.count(*localId) && rtt && *rtt > 0) {
                remoteRtt = *rtt * 1000.0;
            }
        } else if (e.type == "candidate-pair") {
            bool counted;
            // A transport's selected pair decides alone; the nominated and succeeded test serves
            // only reports in which no transport names one.
            if (haveSelectedPair) {
                counted = e.id == selectedPair;
            } else {
                const std::string* nominated = Text(e, "nominated");
                const std::string* state = Text(e, "state");
                counted = nominated && *nominated == "true" && state && *state == "succeeded";
            }
            const double* rtt = Num(e, "currentRoundTripTime");
            if (counted && rtt && *rtt > 0) pairRtt = *rtt * 1000.0;
        }
    }

    // The video stream's own round trip goes before that of the network path; 0 means neither gave
    // a positive value.
    stats.roundTripTimeMs = remoteRtt > 0 ? remoteRtt : (pairRtt > 0 ? pairRtt : 0);

    double interval = static_cast<double>(nowNs - lastSampleTime_) / 1e9;
    lastSampleTime_ = nowNs;
    // The first report is measured from startNs and 0 bytes. 128000 new bytes in 1 s give 128000 *
    // 8 / 1024 = 1000. If the byte total fell, no rate is set, but the baseline still moves to the
    // new total, so the next report can be compared again.
    if (interval > 0 && bytes >= lastBytesReceived_) {
        stats.bitratekbps = static_cast<double>(bytes - lastBytesReceived_) * 8.0 / interval / 1024.0;
    }
    lastBytesReceived_ = bytes;

    if (hasJbDelay && hasJbEmitted) {
        uint64_t count = static_cast<uint64_t>(jbEmitted);
        // Both members are running totals, so the mean delay per emitted frame is the growth of
        // one over the growth of the other: 2.0 to 2.6 s over 100 to 130 frames gives 0.6 / 30 =
        // 20 ms. The first report only sets the baseline, and the count test prevents a division
        // by zero.
        if (hasJitterBufferDelay_ && count > lastJitterBufferEmitted_ && jbDelay >= lastJitterBufferDelay_) {
            stats.jitterBufferDelayMs = (jbDelay - lastJitterBufferDelay_) /
                                        static_cast<double>(count - lastJitterBufferEmitted_) * 1000.0;
        }
        lastJitterBufferDelay_ = jbDelay;
        lastJitterBufferEmitted_ = count;
        hasJitterBufferDelay_ = true;
    }
    // Keeps its own emitted count, because a report may carry only one of the two delays and each
    // difference must span the same reports as its count.
    if (hasJbTarget && hasJbEmitted) {
        uint64_t count = static_cast<uint64_t>(jbEmitted);
        if (hasJitterBufferTargetDelay_ && count > lastJitterBufferTargetEmitted_ &&
            jbTarget >= lastJitterBufferTargetDelay_) {
            stats.jitterBufferTargetDelayMs = (jbTarget - lastJitterBufferTargetDelay_) /
                                              static_cast<double>(count - lastJitterBufferTargetEmitted_) * 1000.0;
        }
        lastJitterBufferTargetDelay_ = jbTarget;
        lastJitterBufferTargetEmitted_ = count;
        hasJitterBufferTargetDelay_ = true;
    }
    return stats;
}

}  // namespace peer_link
