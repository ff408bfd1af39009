/*
 * Copies the needed parts of a WebRTC report into plain StatsEntry records, has the distiller
 * reduce them to one VideoStats and passes that to the owner. The member names written here are
 * the keys that StatsDistiller looks up, so a name changed on one side only makes the value
 * silently count as absent.
 */
#include "stats_observer.h"

#include <api/stats/rtcstats_objects.h>

#include <chrono>

namespace peer_link {

namespace {

// An undefined member leaves no key at all, so the distiller can tell it from zero.
template <typename T>
void PutNum(StatsEntry& e, const char* name, const webrtc::RTCStatsMember<T>& member) {
    if (member.is_defined()) e.num[name] = static_cast<double>(*member);
}

void PutText(StatsEntry& e, const char* name, const webrtc::RTCStatsMember<std::string>& member) {
    if (member.is_defined()) e.text[name] = *member;
}

// Booleans go into the text map, where the distiller compares them with "true".
void PutBool(StatsEntry& e, const char* name, const webrtc::RTCStatsMember<bool>& member) {
    if (member.is_defined()) e.text[name] = *member ? "true" : "false";
}

// Only the types and members the distiller reads.
std::vector<StatsEntry> ToEntries(const webrtc::RTCStatsReport& report) {
    std::vector<StatsEntry> entries;
    for (const webrtc::RTCStats& stats : report) {
        StatsEntry e;
        e.id = stats.id();
        e.type = stats.type();
        // The type must be tested before each cast_to, which does not convert: it merely views the
        // object as the type named.
        if (e.type == webrtc::RTCInboundRTPStreamStats::kType) {
            const auto& s = stats.cast_to<webrtc::RTCInboundRTPStreamStats>();
            PutText(e, "kind", s.kind);
            PutNum(e, "packetsReceived", s.packets_received);
            PutNum(e, "packetsLost", s.packets_lost);
            PutNum(e, "jitter", s.jitter);
            PutNum(e, "framesDecoded", s.frames_decoded);
            PutNum(e, "framesDropped", s.frames_dropped);
            PutNum(e, "framesPerSecond", s.frames_per_second);
            PutNum(e, "bytesReceived", s.bytes_received);
            PutNum(e, "jitterBufferDelay", s.jitter_buffer_delay);
            PutNum(e, "jitterBufferTargetDelay", s.jitter_buffer_target_delay);
            PutNum(e, "jitterBufferEmittedCount", s.jitter_buffer_emitted_count);
        } else if (e.type == webrtc::RTCTransportStats::kType) {
            PutText(e, "selectedCandidatePairId", stats.cast_to<webrtc::RTCTransportStats>().selected_candidate_pair_id);
        } else if (e.type == webrtc::RTCRemoteOutboundRtpStreamStats::kType) {
            const auto& s = stats.cast_to<webrtc::RTCRemoteOutboundRtpStreamStats>();
            PutText(e, "kind", s.kind);
            PutText(e, "localId", s.local_id);
            PutNum(e, "roundTripTime", s.round_trip_time);
        } else if (e.type == webrtc::RTCIceCandidatePairStats::kType) {
            const auto& s = stats.cast_to<webrtc::RTCIceCandidatePairStats>();
            PutBool(e, "nominated", s.nominated);
            PutText(e, "state", s.state);
            PutNum(e, "currentRoundTripTime", s.current_round_trip_time);
        } else {
            continue;
        }
        // Entries keep the report's order, which matters where the distiller lets a later entry
        // overwrite an earlier one.
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace

// The steady clock ignores changes of the system time, which would distort the bit rate interval.
// The startNs given to the constructor must come from this same clock.
int64_t CStatsObserver::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CStatsObserver::OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
    if (!report) return;
    // The time is taken on delivery, not from the report's own timestamp. Distilling happens even
    // without an owner, so the baselines keep advancing; each delivery makes a new VideoStats, so
    // an owner that keeps one will not see it overwritten by the next.
    auto stats = std::make_shared<VideoStats>(distiller_.Distill(ToEntries(*report), NowNs()));
    if (m_StatsNotic) m_StatsNotic->OnStats(stats);
}

}  // namespace peer_link
