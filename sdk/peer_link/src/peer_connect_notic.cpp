/*
 * Forwards each notification to a C callback table and lets Close() wait until the table is no
 * longer in use. Every notification goes through Call, which refuses work after closing and
 * otherwise counts it in inFlight_ for as long as the callback runs. A thread-local pointer marks
 * the bridge a thread is currently inside, so Close() can tell its own caller's notification from
 * those of other threads.
 */
#include "peer_connect_notic.h"

namespace {
// The bridge whose notification the calling thread is running, if any.
thread_local const CPeerConnectNotic* t_insideBridge = nullptr;
}  // namespace

template <typename Fn>
void CPeerConnectNotic::Call(Fn&& fn) {
    {
        // The closed check and the count change under one lock, so Close() either stops this call
        // or sees it and waits. The lock is released before fn runs, so that a callback may call
        // Close() itself.
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        ++inFlight_;
    }
    // The previous value is restored afterwards, because a callback of one bridge may trigger a
    // notification of another on the same thread.
    const CPeerConnectNotic* outer = t_insideBridge;
    t_insideBridge = this;
    fn();
    t_insideBridge = outer;
    std::lock_guard<std::mutex> lock(mutex_);
    --inFlight_;
    // Notified with the mutex still held, so a waiting Close() cannot go on before this thread has
    // finished with idle_.
    idle_.notify_all();
}

void CPeerConnectNotic::Close() {
    std::unique_lock<std::mutex> lock(mutex_);
    closed_ = true;
    // A Close() from inside one of our own notifications must not wait for itself.
    const int own = t_insideBridge == this ? 1 : 0;
    // Called from outside, this waits for a count of 0; called from within a notification, a count
    // of 1 is enough, as that one is the caller.
    idle_.wait(lock, [&] { return inFlight_ <= own; });
}

// The table and its function pointer are read inside Call, so neither is touched once Close() has
// taken effect. userData goes last in every callback.
#define PL_FORWARD(name, ...)                                                \
    Call([&] {                                                               \
        if (callbacks_ && callbacks_->name) {                                \
            callbacks_->name(__VA_ARGS__, callbacks_->userData);             \
        }                                                                    \
    })

void CPeerConnectNotic::OnInitResult(int32_t result) { PL_FORWARD(OnInitResult, result); }
void CPeerConnectNotic::OnCreateOfferNotic(const char* sdp) { PL_FORWARD(OnCreateOfferNotic, sdp); }
void CPeerConnectNotic::OnCreateAnswerNotic(const char* sdp) { PL_FORWARD(OnCreateAnswerNotic, sdp); }
void CPeerConnectNotic::OnSetRemoteDescriptionNotic(int32_t result) { PL_FORWARD(OnSetRemoteDescriptionNotic, result); }
void CPeerConnectNotic::OnSetIceCandidateNotic(int32_t result) { PL_FORWARD(OnSetIceCandidateNotic, result); }
void CPeerConnectNotic::OnIceCandidateNotic(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate,
                                            bool candidateEmpty) {
    PL_FORWARD(OnIceCandidateNotic, sdpMid, sdpMLineIndex, candidate, candidateEmpty);
}
void CPeerConnectNotic::OnIceConnectionChangeNotic(int32_t state) { PL_FORWARD(OnIceConnectionChangeNotic, state); }
void CPeerConnectNotic::OnDataChannelStateNotic(int32_t state) { PL_FORWARD(OnDataChannelStateNotic, state); }
void CPeerConnectNotic::OnEncodedVideoFrameNotic(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                                 int32_t height) {
    PL_FORWARD(OnEncodedVideoFrameNotic, data, size, keyFrame, width, height);
}
void CPeerConnectNotic::OnAudioFrameNotic(const uint8_t* data, uint64_t size) { PL_FORWARD(OnAudioFrameNotic, data, size); }
void CPeerConnectNotic::OnVideoStats(peer_link::VideoStats stats) {
    peer_link::VideoStats copy = stats;
    PL_FORWARD(OnVideoStats, copy);
}
