#pragma once
// A copy of an SDP text fit for a log: the value of every "a=ice-pwd:" line is cut to its first
// two characters and "***", so no ICE password is ever logged whole. Header-only, so that the
// stream session can log offers the same way without linking peer_link.

#include <string>

namespace peer_link {

inline std::string RedactSdp(const std::string& sdp) {
    static const std::string kKey = "a=ice-pwd:";
    std::string out;
    out.reserve(sdp.size());
    size_t pos = 0;
    while (pos < sdp.size()) {
        size_t eol = sdp.find('\n', pos);
        size_t end = (eol == std::string::npos) ? sdp.size() : eol + 1;
        std::string line = sdp.substr(pos, end - pos);
        if (line.compare(0, kKey.size(), kKey) == 0) {
            size_t valueEnd = line.find_first_of("\r\n", kKey.size());
            std::string value = line.substr(kKey.size(), valueEnd == std::string::npos ? std::string::npos
                                                                                       : valueEnd - kKey.size());
            std::string tail = valueEnd == std::string::npos ? std::string() : line.substr(valueEnd);
            line = kKey + value.substr(0, value.size() > 2 ? 2 : 0) + "***" + tail;
        }
        out += line;
        pos = end;
    }
    return out;
}

}  // namespace peer_link
