#pragma once
// Works out the picture size of received encoded video frames. Kept apart from WebRTC so that it
// can be tested with byte fixtures.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace peer_link {

// Codec numbers as WebRTC's VideoCodecType gives them.
enum FrameCodec : int { kCodecGeneric = 0, kCodecVP8 = 1, kCodecVP9 = 2, kCodecAV1 = 3, kCodecH264 = 4, kCodecH265 = 5 };

// Name of a codec number for logs: "Generic", "VP8", "VP9", "AV1", "H264", "H265" or "Unknown".
const char* FrameCodecName(int codec);

// Finds the first H.264 (or H.265) sequence parameter set in an Annex-B buffer and parses its
// picture size. False when there is none, it does not parse, or a dimension is 0.
bool FindH264SpsSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);
bool FindH265SpsSize(const uint8_t* data, size_t size, int32_t& width, int32_t& height);

// The size in force for a stream: the initial size, then the size of the last frame that had one.
// Written by the receive thread and by SetInitialVideoSize; read and written as one 64-bit value.
class FrameSizer {
public:
    void SetSize(int32_t width, int32_t height);
    void GetSize(int32_t& width, int32_t& height) const;

    // Size for one frame: the frame's own resolution (values above 2^31-1 count as 0), replaced by
    // the parameter set's size for a key frame, adopted when both are above 2; otherwise the stored
    // size. Returns the size to report.
    void Resolve(const uint8_t* data, size_t size, bool keyFrame, int codec, uint32_t resWidth,
                 uint32_t resHeight, int32_t& width, int32_t& height);

private:
    std::atomic<uint64_t> packed_{0};  // width in the upper half, height in the lower half
};

}  // namespace peer_link
