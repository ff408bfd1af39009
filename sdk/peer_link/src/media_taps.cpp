/*
 * Passes received media to its owner before WebRTC decodes it. Video frames are counted, sized
 * through the frame sizer and handed on; the decoded-frame watch reads that count and asks for a
 * new sink registration while it stays at zero. Audio frames pass a timestamp check, go to the
 * owner and then on to WebRTC through the registered callback, which mutex_ guards because
 * registration and delivery may run on different threads.
 */
#include "media_taps.h"

#include <limits>

#include "peer_link_log.h"
#include "sdp_text.h"

namespace peer_link {

void CEncodedVideoFrameSink::OnFrame(const webrtc::RecordableEncodedFrame& frame) {
    rtc::scoped_refptr<const webrtc::EncodedImageBufferInterface> buffer = frame.encoded_buffer();
    // A frame without bytes is not counted either, so the decoded-frame watch still sees a sink
    // that has received nothing.
    if (!buffer || !buffer->data() || buffer->size() == 0) return;
    frames_.fetch_add(1, std::memory_order_relaxed);
    const uint8_t* data = buffer->data();
    size_t size = buffer->size();
    bool keyFrame = frame.is_key_frame();
    int codec = static_cast<int>(frame.codec());
    webrtc::RecordableEncodedFrame::EncodedResolution res = frame.resolution();

    int32_t width = 0, height = 0;
    sizer_.Resolve(data, size, keyFrame, codec, res.width, res.height, width, height);
    if (keyFrame) {
        PL_LOG(kLogDebug, "[PEER_LINK]receive [%s][%d][%d*%d]", FrameCodecName(codec), 1, width, height);
    }
    std::shared_ptr<IEncodedVideoFrameNotic> owner = owner_.lock();
    // Frames that arrive before any size is known are counted but not delivered. The same holds
    // once the owner is gone, as only a weak pointer to it is kept.
    if (owner && width > 0 && height > 0) {
        owner->OnEncodedVideoFrame(data, size, keyFrame, width, height);
    }
}

void CDecodedFrameWatch::OnFrame(const webrtc::VideoFrame&) {
    if (sink_->FramesSeen() > 0) return;
    uint64_t n = unmatched_.fetch_add(1, std::memory_order_relaxed) + 1;
    // With an empty sink the request goes out at decoded frames 3, 30, 60, 90 and so on.
    if ((n == 3 || n % 30 == 0) && reattach_) reattach_();
}

CAudioFrameTransformer::~CAudioFrameTransformer() {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

void CAudioFrameTransformer::Transform(std::unique_ptr<webrtc::TransformableFrameInterface> frame) {
    if (!frame) return;
    uint32_t ts = frame->GetTimestamp();
    rtc::ArrayView<const uint8_t> data = frame->GetData();
    // Both values are read before Accept sees the new timestamp, so that the messages and the
    // restart check compare with the previous frame.
    const bool hadLast = order_.HasLast();
    const uint32_t last = order_.Last();
    if (!order_.Accept(ts)) {
        PL_LOG(kLogWarning, "[PEER_LINK]Stale audio frame dropped ts[%u not ahead of %u] size[%d]", ts, last,
               static_cast<int>(data.size()));
        return;
    }
    // An accepted timestamp that is not ahead of the last one means the order check took it as a
    // new start of the stream.
    if (hadLast && !IsRtpTimestampAhead(ts, last)) {
        PL_LOG(kLogWarning, "[PEER_LINK]Audio timestamps started again ts[%u after %u]", ts, last);
    }
    // The view points into the frame, so the owner must be served before the frame is moved on
    // below.
    if (owner_) owner_->OnAudioFrame(data.data(), data.size());
    // The callback is copied under the lock and called outside it, so WebRTC may register or
    // unregister from within the call without a deadlock.
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callback = callback_;
    }
    if (callback) callback->OnTransformedFrame(std::move(frame));
}

void CAudioFrameTransformer::RegisterTransformedFrameCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

// The SSRC is ignored: both kinds of registration share one slot, and the latest one wins.
void CAudioFrameTransformer::RegisterTransformedFrameSinkCallback(
    rtc::scoped_refptr<webrtc::TransformedFrameCallback> callback, uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = std::move(callback);
}

void CAudioFrameTransformer::UnregisterTransformedFrameCallback() {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

void CAudioFrameTransformer::UnregisterTransformedFrameSinkCallback(uint32_t) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = nullptr;
}

}  // namespace peer_link
