#pragma once
// Key-frame test and picture size of the Annex-B video frames that arrive as OUT_VIDEO. Pure
// functions over the caller's bytes; any thread.

#include <cstddef>
#include <cstdint>

namespace stream_session {

// 264: the frame starts with a sequence parameter set (00 00 00 01 or 00 00 01, then NAL type 7).
// 265: it starts with a video parameter set (NAL type 32). Other codecs: never.
bool IsKeyFrame(int32_t codec, const uint8_t* frame, size_t size);

// Picture size from the parameter sets at the start of a key frame; false when it cannot be read
// or is zero.
bool ParseKeyFrameSize(int32_t codec, const uint8_t* frame, size_t size, int32_t& width, int32_t& height);

}  // namespace stream_session
