#pragma once
// Taps that take the received media out of WebRTC before decoding: the encoded-frame sink of the
// video source and the frame transformer of the audio receiver.

#include <api/frame_transformer_interface.h>
#include <api/video/recordable_encoded_frame.h>
#include <api/video/video_frame.h>
#include <api/video/video_sink_interface.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "frame_sizer.h"
#include "peer_link_notices.h"
#include "sdp_text.h"

namespace peer_link {

// Receives every encoded video frame on a WebRTC receive thread and hands it to its owner with
// the picture size in force. The data pointer handed on is the frame's own buffer.
class CEncodedVideoFrameSink : public rtc::VideoSinkInterface<webrtc::RecordableEncodedFrame> {
public:
    explicit CEncodedVideoFrameSink(std::weak_ptr<IEncodedVideoFrameNotic> owner) : owner_(std::move(owner)) {}
    void OnFrame(const webrtc::RecordableEncodedFrame& frame) override;
    // Any thread: the size used until a key frame supplies one.
    void SetVideoSize(int32_t width, int32_t height) { sizer_.SetSize(width, height); }
    // Any thread: the number of frames WebRTC has handed to this sink.
    uint64_t FramesSeen() const { return frames_.load(std::memory_order_relaxed); }

private:
    std::weak_ptr<IEncodedVideoFrameNotic> owner_;
    FrameSizer sizer_;
    std::atomic<uint64_t> frames_{0};
};

// Watches the decoded (placeholder) frames of the video track for one failure: WebRTC receives and
// decodes the video, but its encoded output never reaches the sink. That happens when the offer
// signals no SSRC for the video: WebRTC makes the receive stream only from the first packet, and
// an encoded sink registered before that (at the track's arrival) is dropped. While the sink has
// seen nothing, the watch asks its owner to register the sink again after the 3rd decoded frame
// and then after every 30th (WebRTC hands encoded frames on before it decodes them).
class CDecodedFrameWatch : public rtc::VideoSinkInterface<webrtc::VideoFrame> {
public:
    CDecodedFrameWatch(std::shared_ptr<CEncodedVideoFrameSink> sink, std::function<void()> reattach)
        : sink_(std::move(sink)), reattach_(std::move(reattach)) {}
    void OnFrame(const webrtc::VideoFrame& frame) override;

private:
    std::shared_ptr<CEncodedVideoFrameSink> sink_;
    std::function<void()> reattach_;
    std::atomic<uint64_t> unmatched_{0};
};

// Sits in the audio receiver's transformer slot: hands every new audio frame to its owner and on
// to WebRTC unchanged; frames not newer than the last one are dropped.
class CAudioFrameTransformer : public webrtc::FrameTransformerInterface {
public:
    explicit CAudioFrameTransformer(std::shared_ptr<IAudioNotic> owner) : owner_(std::move(owner)) {}
    ~CAudioFrameTransformer() override;

    void Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) override;
    void RegisterTransformedFrameCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) override;
    void RegisterTransformedFrameSinkCallback(rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback,
                                              uint32_t ssrc) override;
    void UnregisterTransformedFrameCallback() override;
    void UnregisterTransformedFrameSinkCallback(uint32_t ssrc) override;

private:
    std::shared_ptr<IAudioNotic> owner_;
    std::mutex mutex_;
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback_;  // guarded by mutex_
    AudioTimestampOrder order_;  // receive thread only
};

}  // namespace peer_link
