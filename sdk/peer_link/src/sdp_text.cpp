/*
 * Patches address and port into candidate lines, and decides by wrapping timestamp arithmetic
 * which audio frames go on.
 */
#include "sdp_text.h"

#include <vector>

#include "peer_link_log.h"

namespace peer_link {

std::string ResetStreamIpAndPort(const std::string& candidate, const std::string& address, int32_t port) {
    // Fields: foundation component transport priority address port "typ" type [name value]...
    std::vector<std::string> tokens;
    size_t start = 0;
    while (true) {
        size_t pos = candidate.find(' ', start);
        if (pos == std::string::npos) {
            tokens.push_back(candidate.substr(start));
            break;
        }
        // Two adjacent spaces give an empty token, so joining with single spaces restores the
        // other fields exactly.
        tokens.push_back(candidate.substr(start, pos - start));
        start = pos + 1;
    }
    if (tokens.size() < 8) {
        PL_LOG(kLogError, "[PEER_LINK]Invalid candidate format");
        return std::string();
    }
    tokens[4] = address;
    tokens[5] = std::to_string(port);
    std::string out;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (i) out += ' ';
        out += tokens[i];
    }
    return out;
}

bool IsRtpTimestampAhead(uint32_t ts, uint32_t last) {
    // Unsigned subtraction survives the wrap: ts 5 after last 0xFFFFFFFB gives 10, hence ahead.
    uint32_t diff = ts - last;
    if (diff == 0) return false;
    if (diff < 0x80000000u) return true;
    return diff == 0x80000000u && ts > last;
}

bool AudioTimestampOrder::Accept(uint32_t ts) {
    // With a limit of 50, frames 1 to 50 of a stale run are dropped and the 51st is accepted as
    // the new reference.
    if (accepted_ && !IsRtpTimestampAhead(ts, last_) && staleRun_ < kStaleRunLimit) {
        ++staleRun_;
        return false;
    }
    last_ = ts;
    accepted_ = true;
    staleRun_ = 0;
    return true;
}

}  // namespace peer_link
