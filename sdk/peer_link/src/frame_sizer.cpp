/*
 * Works out the picture size that goes with an encoded video frame. For key frames it scans the
 * Annex-B bytes for the sequence parameter set and lets the base parser read the size from it;
 * other frames rely on the size passed in with them. A usable result is remembered in one atomic
 * word, and a frame without a usable size gets the remembered one instead.
 */
#include "frame_sizer.h"

#include <base/sps_parse.h>

#include <cstring>

namespace peer_link {

namespace {

// Length of the start code at i (4 for 00 00 00 01, 3 for 00 00 01), or 0.
size_t StartCodeAt(const uint8_t* data, size_t size, size_t i) {
    // The longer form is tested first so that a unit begins at its leading zero byte and the unit
    // before it ends ahead of that byte.
    if (i + 4 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 0 && data[i + 3] == 1) return 4;
    if (i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return 3;
    return 0;
}

// Finds the parameter-set unit (start code included). minRemain: bytes needed from the offset.
bool FindUnit(const uint8_t* data, size_t size, size_t minRemain, bool h265, size_t& begin, size_t& length) {
    // A minRemain of 4 covers a three-byte start code and the one-byte H.264 header; 5 covers the
    // two-byte H.265 header.
    if (size < 4) return false;
    for (size_t i = 0; i + minRemain <= size; ++i) {
        size_t sc = StartCodeAt(data, size, i);
        if (sc == 0 || i + sc >= size) continue;
        uint8_t header = data[i + sc];
        // The masks keep only the unit type: H.264 0x67 & 0x1F gives 7, and H.265 0x42 & 0x7E
        // stays 0x42, which is type 33 shifted left by one.
        bool match = h265 ? ((header & 0x7E) == 0x42) : ((header & 0x1F) == 7);
        if (!match) continue;
        size_t end = size;
        for (size_t j = i + sc + 1; j < size; ++j) {
            if (StartCodeAt(data, size, j)) {
                end = j;
                break;
            }
        }
        // The callers cast the length to 32 bits for the parser.
        if (end - i > 0xFFFFFFFFull) return false;
        begin = i;
        length = end - i;
        return true;
    }
    return false;
}

}  // namespace

const char* FrameCodecName(int codec) {
    switch (codec) {
        case kCodecGeneric: return "Generic";
        case kCodecVP8: return "VP8";
        case kCodecVP9: return "VP9";
        case kCodecAV1: return "AV1";
        case kCodecH264: return "H264";
        case kCodecH265: return "H265";
        default: return "Unknown";
    }
}

bool FindH264SpsSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    size_t begin = 0, length = 0;
    if (!data || !FindUnit(data, size, 4, false, begin, length)) return false;
    base::h264_sps_data sps{};
    if (!base::CSpsParse::H264DecodeSeqParameterSet(data + begin, static_cast<uint32_t>(length), sps)) return false;
    // A zero dimension counts as not found, and the outputs are written only on success.
    if (sps.width == 0 || sps.height == 0) return false;
    width = sps.width;
    height = sps.height;
    return true;
}

bool FindH265SpsSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height) {
    size_t begin = 0, length = 0;
    if (!data || !FindUnit(data, size, 5, true, begin, length)) return false;
    base::h265_sps_data_t sps{};  // zeroed, as the parser expects
    if (!base::CSpsParse::H265DecodeSeqParameterSet(data + begin, static_cast<uint32_t>(length), sps)) return false;
    if (sps.width == 0 || sps.height == 0) return false;
    width = sps.width;
    height = sps.height;
    return true;
}

void FrameSizer::SetSize(int32_t width, int32_t height) {
    // Casting through uint32_t keeps a negative height from sign-extending into the width half.
    // 1280x720 packs as 0x00000500000002D0, and a single store means a reader never sees a width
    // and height from different calls.
    uint64_t v = (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
    packed_.store(v, std::memory_order_relaxed);
}

void FrameSizer::GetSize(int32_t& width, int32_t& height) const {
    uint64_t v = packed_.load(std::memory_order_relaxed);
    width = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
    height = static_cast<int32_t>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
}

void FrameSizer::Resolve(const uint8_t* data, size_t size, bool keyFrame, int codec, uint32_t resWidth,
                         uint32_t resHeight, int32_t& width, int32_t& height) {
    // A value that does not fit int32_t becomes 0 and so counts as unknown below.
    width = resWidth > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(resWidth);
    height = resHeight > 0x7FFFFFFFu ? 0 : static_cast<int32_t>(resHeight);
    if (keyFrame && size >= 1 && size <= 0x7FFFFFFFu) {
        int32_t w = 0, h = 0;
        bool found = false;
        if (codec == kCodecH264) {
            found = FindH264SpsSize(data, size, w, h);
        } else if (codec == kCodecH265) {
            found = FindH265SpsSize(data, size, w, h);
        } else if (codec == kCodecGeneric) {
            // The codec is not known here, so H.265 is tried once no usable H.264 set is found.
            found = FindH264SpsSize(data, size, w, h) || FindH265SpsSize(data, size, w, h);
        }
        if (found) {
            width = w;
            height = h;
        }
    }
    // Both sides must exceed 2 to replace the remembered size; a 0x0 delta frame after a 1280x720
    // key frame yields 1280x720.
    if (width > 2 && height > 2) {
        SetSize(width, height);
    } else {
        GetSize(width, height);
    }
}

}  // namespace peer_link
