#pragma once
// Text helpers for SDP and candidate lines; no WebRTC and no I/O here.

#include <cstdint>
#include <string>

#include "peer_link/sdp_redact.h"

namespace peer_link {

// Rewrites the connection address and port of a candidate line (tokens 4 and 5 when the text is
// split at every single space) to address and port. Empty when the line has fewer than 8 tokens.
std::string ResetStreamIpAndPort(const std::string& candidate, const std::string& address, int32_t port);

// True when RTP timestamp ts is ahead of last (serial-number order modulo 2^32); a difference of
// exactly 2^31 counts as ahead when ts is the larger number.
bool IsRtpTimestampAhead(uint32_t ts, uint32_t last);

// Which audio frames go on, by RTP timestamp: the first, then each one ahead of the last that went
// on; duplicates and late frames are dropped. A sender that starts its timestamps afresh (a
// restart) puts every later frame behind the last one for hours; so once kStaleRunLimit frames in
// a row have been dropped, the next frame starts the order again. One receive thread only.
class AudioTimestampOrder {
public:
    static constexpr uint32_t kStaleRunLimit = 50;  // one second of 20 ms frames

    // True when the frame goes on (it becomes the last); false when it is dropped.
    bool Accept(uint32_t ts);
    bool HasLast() const { return accepted_; }
    uint32_t Last() const { return last_; }

private:
    uint32_t last_ = 0;
    bool accepted_ = false;
    uint32_t staleRun_ = 0;  // frames dropped in a row
};

}  // namespace peer_link
