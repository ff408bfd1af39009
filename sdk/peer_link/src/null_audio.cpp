#include "null_audio.h"

#include <cstring>

namespace peer_link {

std::vector<webrtc::AudioCodecSpec> CNullAudioEncodeFactory::GetSupportedEncoders() {
    auto spec = [](const char* name, int rate, size_t channels, int bitrate) {
        return webrtc::AudioCodecSpec{webrtc::SdpAudioFormat(name, rate, channels),
                                      webrtc::AudioCodecInfo(rate, channels, bitrate)};
    };
    // Each entry gives name, clock rate, channels and default bitrate. G722 stands at 8000 because
    // its RTP clock rate is 8000 by standard, although it samples at 16 kHz.
    return {spec("opus", 48000, 2, 32000), spec("ISAC", 16000, 1, 32000), spec("ISAC", 32000, 1, 32000),
            spec("G722", 8000, 1, 64000),  spec("ILBC", 8000, 1, 15200),  spec("PCMU", 8000, 1, 64000),
            spec("PCMA", 8000, 1, 64000)};
}

absl::optional<webrtc::AudioCodecInfo> CNullAudioEncodeFactory::QueryAudioEncoder(
    const webrtc::SdpAudioFormat& format) {
    // A name not matched below keeps 32000, so the query always yields an answer and never an
    // empty optional.
    int bitrate = 32000;
    const std::string& n = format.name;
    if (n == "opus") bitrate = 32000;
    else if (n == "PCMU" || n == "PCMA" || n == "G722") bitrate = 64000;
    else if (n == "ILBC") bitrate = 15200;
    else if (n == "CN" || n == "telephone-event" || n == "red") bitrate = 0;
    return webrtc::AudioCodecInfo(format.clockrate_hz, format.num_channels, bitrate);
}

std::unique_ptr<webrtc::AudioEncoder> CNullAudioEncodeFactory::MakeAudioEncoder(
    int, const webrtc::SdpAudioFormat& format, absl::optional<webrtc::AudioCodecPairId>) {
    return std::make_unique<CNullAudioEncoder>(format.clockrate_hz, format.num_channels);
}

int CNullAudioDecode::DecodeInternal(const uint8_t*, size_t, int, int16_t* decoded, SpeechType* speechType) {
    *speechType = kSpeech;
    // The length follows the decoder's own rate, not the packet: 48000 * 20 / 1000 gives 960
    // samples for each channel, so a stereo decoder clears 1920 values.
    int samples = sampleRate_ * 20 / 1000;
    std::memset(decoded, 0, sizeof(int16_t) * static_cast<size_t>(samples) * channels_);
    return samples;
}

std::vector<webrtc::AudioCodecSpec> CNullAudioDecodeFactory::GetSupportedDecoders() {
    return {webrtc::AudioCodecSpec{webrtc::SdpAudioFormat("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}}),
                                   webrtc::AudioCodecInfo(48000, 2, 32000)}};
}

std::unique_ptr<webrtc::AudioDecoder> CNullAudioDecodeFactory::MakeAudioDecoder(
    const webrtc::SdpAudioFormat& format, absl::optional<webrtc::AudioCodecPairId>) {
    // A format without a usable rate or channel count becomes 48000 Hz or mono, because a zero in
    // either would make every decoded block empty.
    int rate = format.clockrate_hz > 0 ? format.clockrate_hz : 48000;
    size_t channels = format.num_channels == 0 ? 1 : format.num_channels;
    return std::make_unique<CNullAudioDecode>(rate, channels);
}

namespace {
int32_t WriteNullName(char* name, char* guid) {
    std::strncpy(name, "NullDevice", webrtc::kAdmMaxDeviceNameSize - 1);
    // strncpy writes no terminator when the source fills the space, so the last byte is set by
    // hand, here and for the guid.
    name[webrtc::kAdmMaxDeviceNameSize - 1] = 0;
    std::strncpy(guid, "null-guid", webrtc::kAdmMaxGuidSize - 1);
    guid[webrtc::kAdmMaxGuidSize - 1] = 0;
    return 0;
}
}  // namespace

int32_t CNullAudioDeviceModule::PlayoutDeviceName(uint16_t, char name[webrtc::kAdmMaxDeviceNameSize],
                                                  char guid[webrtc::kAdmMaxGuidSize]) {
    return WriteNullName(name, guid);
}

int32_t CNullAudioDeviceModule::RecordingDeviceName(uint16_t, char name[webrtc::kAdmMaxDeviceNameSize],
                                                    char guid[webrtc::kAdmMaxGuidSize]) {
    return WriteNullName(name, guid);
}

}  // namespace peer_link
