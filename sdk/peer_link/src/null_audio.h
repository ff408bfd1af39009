/*
 * Gives WebRTC a complete set of audio parts that do no audio work. The factories create encoders
 * and decoders that carry only a sample rate and a channel count, which they report back to
 * WebRTC. The device module answers every readiness question with yes and merely remembers whether
 * playout and recording were started. No samples pass between the codecs and the device.
 */
#pragma once
// Audio components for a receive-only connection whose audio is taken out before decoding: an
// encoder factory whose encoders produce nothing, a decoder factory whose decoders produce
// silence, and an audio device that plays and records nothing.

#include <api/audio_codecs/audio_decoder.h>
#include <api/audio_codecs/audio_decoder_factory.h>
#include <api/audio_codecs/audio_encoder.h>
#include <api/audio_codecs/audio_encoder_factory.h>
#include <modules/audio_device/include/audio_device_default.h>

#include <atomic>

namespace peer_link {

// Reports the format it was created with and encodes every block to nothing.
class CNullAudioEncoder : public webrtc::AudioEncoder {
public:
    CNullAudioEncoder(int sampleRate, size_t channels) : sampleRate_(sampleRate), channels_(channels) {}
    int SampleRateHz() const override { return sampleRate_; }
    size_t NumChannels() const override { return channels_; }
    // One packet stands for one 10 ms block, both as the next size and as the maximum, so WebRTC
    // never has to gather several blocks for this encoder.
    size_t Num10MsFramesInNextPacket() const override { return 1; }
    size_t Max10MsFramesInAPacket() const override { return 1; }
    // A fixed figure, independent of the bitrate that the factory quotes for the codec: a PCMU
    // encoder also reports 32000 here, though its query answer is 64000.
    int GetTargetBitrate() const override { return 32000; }
    void Reset() override {}
    absl::optional<std::pair<webrtc::TimeDelta, webrtc::TimeDelta>> GetFrameLengthRange() const override {
        // An empty optional tells WebRTC that no range of frame lengths is known.
        return absl::nullopt;
    }

protected:
    EncodedInfo EncodeImpl(uint32_t rtpTimestamp, rtc::ArrayView<const int16_t> audio,
                           rtc::Buffer* encoded) override {
        // A default EncodedInfo has zero encoded bytes, and the output buffer is left untouched.
        return EncodedInfo();
    }

private:
    int sampleRate_;
    size_t channels_;
};

// Offers codecs by description only; whichever format is chosen, the encoder made for it is a
// CNullAudioEncoder with that format's rate and channels.
class CNullAudioEncodeFactory : public webrtc::AudioEncoderFactory {
public:
    std::vector<webrtc::AudioCodecSpec> GetSupportedEncoders() override;
    absl::optional<webrtc::AudioCodecInfo> QueryAudioEncoder(const webrtc::SdpAudioFormat& format) override;
    std::unique_ptr<webrtc::AudioEncoder> MakeAudioEncoder(
        int payloadType, const webrtc::SdpAudioFormat& format,
        absl::optional<webrtc::AudioCodecPairId> codecPairId) override;
};

// Ignores packet contents. The rate and channel count fixed at creation decide how much silence
// one packet yields.
class CNullAudioDecode : public webrtc::AudioDecoder {
public:
    CNullAudioDecode(int sampleRate, size_t channels) : sampleRate_(sampleRate), channels_(channels) {}
    void Reset() override {}
    int SampleRateHz() const override { return sampleRate_; }
    size_t Channels() const override { return channels_; }

protected:
    // 20 ms of silence for every packet.
    int DecodeInternal(const uint8_t* encoded, size_t encodedLen, int sampleRateHz, int16_t* decoded,
                       SpeechType* speechType) override;

private:
    // Must be above 0, since the length of the silence is computed from it; the factory replaces
    // other values before it creates a decoder.
    int sampleRate_;
    size_t channels_;
};

class CNullAudioDecodeFactory : public webrtc::AudioDecoderFactory {
public:
    std::vector<webrtc::AudioCodecSpec> GetSupportedDecoders() override;
    // Accepts formats beyond the Opus entry listed above. This matches MakeAudioDecoder, which
    // creates a decoder for whatever format it is given.
    bool IsSupportedDecoder(const webrtc::SdpAudioFormat& format) override { return true; }
    std::unique_ptr<webrtc::AudioDecoder> MakeAudioDecoder(
        const webrtc::SdpAudioFormat& format, absl::optional<webrtc::AudioCodecPairId> codecPairId) override;
};

// An audio device that is always ready and never moves a sample.
class CNullAudioDeviceModule : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
public:
    // Stores a plain pointer without taking ownership; as it is never called, no audio is
    // requested or delivered through it.
    int32_t RegisterAudioCallback(webrtc::AudioTransport* callback) override {
        callback_ = callback;
        return 0;
    }
    // These five answers do not depend on an earlier Init call, so WebRTC finds the device ready
    // at any time.
    bool Initialized() const override { return true; }
    bool PlayoutIsInitialized() const override { return true; }
    bool RecordingIsInitialized() const override { return true; }
    bool SpeakerIsInitialized() const override { return true; }
    bool MicrophoneIsInitialized() const override { return true; }
    // One device is reported in each direction. The name methods ignore the index, so any index
    // gets the same name.
    int16_t PlayoutDevices() override { return 1; }
    int16_t RecordingDevices() override { return 1; }
    int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                char guid[webrtc::kAdmMaxGuidSize]) override;
    // Starting and stopping only flip a flag that Playing() reads back; no thread or timer is
    // started. Recording works the same way.
    int32_t StartPlayout() override {
        playing_ = true;
        return 0;
    }
    int32_t StopPlayout() override {
        playing_ = false;
        return 0;
    }
    bool Playing() const override { return playing_; }
    int32_t StartRecording() override {
        recording_ = true;
        return 0;
    }
    int32_t StopRecording() override {
        recording_ = false;
        return 0;
    }
    bool Recording() const override { return recording_; }
    // The return value 0 says that the question was answered; the answer itself, no volume
    // control, is in the out parameter.
    int32_t SpeakerVolumeIsAvailable(bool* available) override {
        *available = false;
        return 0;
    }
    int32_t StereoPlayoutIsAvailable(bool* available) const override {
        *available = true;
        return 0;
    }
    bool BuiltInAECIsAvailable() const override { return false; }
    bool BuiltInAGCIsAvailable() const override { return false; }
    bool BuiltInNSIsAvailable() const override { return false; }
    // Enabling an effect fails with -1, in line with the availability answers above, which leave
    // WebRTC to its own software processing.
    int32_t EnableBuiltInAEC(bool) override { return -1; }
    int32_t EnableBuiltInAGC(bool) override { return -1; }
    int32_t EnableBuiltInNS(bool) override { return -1; }
    int32_t GetPlayoutUnderrunCount() const override { return -1; }

private:
    webrtc::AudioTransport* callback_ = nullptr;  // kept, never called
    // Atomic, so the state can be read on one thread while another starts or stops the device.
    std::atomic<bool> playing_{false};
    std::atomic<bool> recording_{false};
};

}  // namespace peer_link
