#include "null_video_codecs.h"

#include <api/video/i420_buffer.h>
#include <api/video/video_frame.h>

#include <cstring>

namespace peer_link {

std::vector<webrtc::SdpVideoFormat> CNullVideoDecodeFactory::GetSupportedFormats() const {
    // WebRTC only pairs an offered H.264 codec with a local one of the same profile and
    // packetization mode, so the name alone would accept nothing but constrained baseline in
    // mode 0. The cloud's encoders use mode 1 with any of these profiles.
    std::vector<webrtc::SdpVideoFormat> formats;
    static const char* kProfiles[] = {"42e01f", "42001f", "4d001f", "640c1f", "64001f", "f4001f"};
    for (const char* mode : {"1", "0"}) {
        for (const char* profile : kProfiles) {
            formats.emplace_back("H264", webrtc::SdpVideoFormat::Parameters{{"level-asymmetry-allowed", "1"},
                                                                            {"packetization-mode", mode},
                                                                            {"profile-level-id", profile}});
        }
    }
    formats.emplace_back("H265");
    return formats;
}

std::unique_ptr<webrtc::VideoDecoder> CNullVideoDecodeFactory::CreateVideoDecoder(const webrtc::SdpVideoFormat&) {
    return std::make_unique<CNullVideoDecoder>();
}

int32_t CNullVideoDecoder::Decode(const webrtc::EncodedImage& image, bool, int64_t) {
    if (!callback_) return 0;
    rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::I420Buffer::Create(2, 2);
    // Placeholder pixels: every byte 0.
    memset(buffer->MutableDataY(), 0, buffer->StrideY() * 2);
    memset(buffer->MutableDataU(), 0, buffer->StrideU());
    memset(buffer->MutableDataV(), 0, buffer->StrideV());
    webrtc::VideoFrame frame = webrtc::VideoFrame::Builder()
                                   .set_video_frame_buffer(buffer)
                                   .set_timestamp_rtp(image.Timestamp())
                                   .set_timestamp_us(image.capture_time_ms_ * 1000)
                                   .build();
    callback_->Decoded(frame);
    return 0;
}

}  // namespace peer_link
