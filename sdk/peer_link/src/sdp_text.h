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

}  // namespace peer_link
