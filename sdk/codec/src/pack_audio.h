#pragma once
// The stream description each packer file type starts with.

#include <codec/media_file_interface.h>

#include <cstdint>
#include <vector>

namespace codec_interface {

// OpusHead (Ogg) or the "dOps" box (MP4) for Opus, the AudioSpecificConfig and a zero byte for MP4 AAC, else empty.
std::vector<uint8_t> PackExtradata(AudioFilePackType type, int sampleRate, int channels);

} // namespace codec_interface
