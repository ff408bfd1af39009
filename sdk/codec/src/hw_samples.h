#pragma once
// The hardware probe's built-in key pictures (144x256, Annex B, 4-byte start codes).

#include <cstdint>
#include <vector>

namespace codec_interface {

const std::vector<uint8_t>& H264Sample();
const std::vector<uint8_t>& H265Sample();

} // namespace codec_interface
