#pragma once
// Receives WebRTC's statistics report on the signalling thread and hands the distilled VideoStats
// to its owner.

#include <api/stats/rtc_stats_collector_callback.h>

#include <memory>

#include "peer_link_notices.h"
#include "stats_distiller.h"

namespace peer_link {

class CStatsObserver : public webrtc::RTCStatsCollectorCallback {
public:
    // startNs: monotonic baseline of the first bit rate (the connection's Init).
    CStatsObserver(std::shared_ptr<IStatsNotic> owner, int64_t startNs)
        : m_StatsNotic(std::move(owner)), distiller_(startNs) {}
    void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override;

    // Monotonic clock in nanoseconds.
    static int64_t NowNs();

private:
    std::shared_ptr<IStatsNotic> m_StatsNotic;
    StatsDistiller distiller_;  // signalling thread only
};

}  // namespace peer_link
