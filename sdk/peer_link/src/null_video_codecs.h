#pragma once
// Video codec factories for a receive-only connection whose frames are taken out before decoding:
// no encoders at all, and a decoder that only feeds WebRTC's receive pipeline (and its frame
// statistics) with tiny black placeholder frames.

#include <api/video_codecs/video_decoder.h>
#include <api/video_codecs/video_decoder_factory.h>
#include <api/video_codecs/video_encoder.h>
#include <api/video_codecs/video_encoder_factory.h>

namespace peer_link {

class CNullVideoEncodeFactory : public webrtc::VideoEncoderFactory {
public:
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return {}; }
    std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(const webrtc::SdpVideoFormat& format) override {
        return nullptr;
    }
};

class CNullVideoDecodeFactory : public webrtc::VideoDecoderFactory {
public:
    // H.264 (the common profiles, both packetization modes) and H.265.
    std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override;
    std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat& format) override;
};

class CNullVideoDecoder : public webrtc::VideoDecoder {
public:
    bool Configure(const Settings& settings) override { return true; }
    // Hands a 2x2 black I420 frame with the image's timestamps to the registered callback.
    int32_t Decode(const webrtc::EncodedImage& image, bool missingFrames, int64_t renderTimeMs) override;
    int32_t RegisterDecodeCompleteCallback(webrtc::DecodedImageCallback* callback) override {
        callback_ = callback;
        return 0;
    }
    int32_t Release() override { return 0; }
    const char* ImplementationName() const override { return "NullVideoDecoder"; }

private:
    webrtc::DecodedImageCallback* callback_ = nullptr;  // decode thread only
};

}  // namespace peer_link
