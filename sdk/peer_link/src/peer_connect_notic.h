#pragma once
// Turns a PeerConnectCallbacks table back into an IPeerConnectNotic. Each notification calls the
// table's function of the same name with userData read from the table at call time; a null table
// or a null function pointer makes it do nothing. Runs on the notifying thread.
//
// Close() stops further calls and waits for the ones under way, so that the caller may free the
// table once ReleasePeerConnect has returned (a notification from a WebRTC thread can still be
// running when UnInit returns). Close() from inside a notification does not wait for that one.

#include <condition_variable>
#include <mutex>

#include "peer_link/peer_link_c.h"

class CPeerConnectNotic : public peer_link::IPeerConnectNotic {
public:
    explicit CPeerConnectNotic(PeerConnectCallbacks* callbacks) : callbacks_(callbacks) {}

    void OnInitResult(int32_t result) override;
    void OnCreateOfferNotic(const char* sdp) override;
    void OnCreateAnswerNotic(const char* sdp) override;
    void OnSetRemoteDescriptionNotic(int32_t result) override;
    void OnSetIceCandidateNotic(int32_t result) override;
    void OnIceCandidateNotic(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate,
                             bool candidateEmpty) override;
    void OnIceConnectionChangeNotic(int32_t state) override;
    void OnDataChannelStateNotic(int32_t state) override;
    void OnEncodedVideoFrameNotic(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                  int32_t height) override;
    void OnAudioFrameNotic(const uint8_t* data, uint64_t size) override;
    void OnVideoStats(peer_link::VideoStats stats) override;

    // Any thread; see the header comment.
    void Close();

private:
    // Runs fn unless closed, counting it as under way.
    template <typename Fn>
    void Call(Fn&& fn);

    PeerConnectCallbacks* callbacks_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool closed_ = false;  // guarded by mutex_
    int inFlight_ = 0;     // guarded by mutex_
};
