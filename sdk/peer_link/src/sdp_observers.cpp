/*
 * Reports the outcome of WebRTC's description calls, and the events of a data channel, to the
 * peer_link notices. A created description is first turned into text and applied by a second
 * observer, DummySetLocalDescriptionObserver, which passes the text on once WebRTC has accepted
 * it. A failure at either step reaches the same callback as an empty string. The notice is looked
 * up when a result arrives, not when the call is made, so a run that has ended hears nothing.
 */
#include "sdp_observers.h"

#include <mutex>

#include "peer_link/peer_link_test_hooks.h"
#include "peer_link_log.h"
#include "sdp_text.h"

namespace peer_link {
namespace {

std::mutex g_localDescriptionHookMutex;
std::function<void()> g_localDescriptionHook;  // guarded by g_localDescriptionHookMutex

// Copies the hook under the lock but calls it after the lock is released: a hook that calls
// SetLocalDescriptionHookForTest would otherwise deadlock on this non-recursive mutex.
void RunLocalDescriptionHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(g_localDescriptionHookMutex);
        hook = g_localDescriptionHook;
    }
    if (hook) hook();
}

}  // namespace

void SetLocalDescriptionHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(g_localDescriptionHookMutex);
    g_localDescriptionHook = std::move(hook);
}

void DummyCreateSessionDescriptionObserver::OnSuccess(webrtc::SessionDescriptionInterface* desc) {
    // WebRTC hands over ownership of desc here; the unique_ptr also frees it on the early return
    // below.
    std::unique_ptr<webrtc::SessionDescriptionInterface> owned(desc);
    std::string sdp;
    // Text and type must be read before SetLocalDescription, because the move there leaves owned
    // null.
    owned->ToString(&sdp);
    webrtc::SdpType type = owned->GetType();
    if (type != webrtc::SdpType::kOffer && type != webrtc::SdpType::kAnswer) return;
    auto observer = rtc::make_ref_counted<DummySetLocalDescriptionObserver>(notic_, sessionId_, sdp, type);
    connection_->SetLocalDescription(std::move(owned), observer);
}

void DummyCreateSessionDescriptionObserver::OnFailure(webrtc::RTCError error) {
    PL_LOG(kLogError, "[PEER_LINK][%s] Create sdp  failed :%s:%s", sessionId_.c_str(), webrtc::ToString(error.type()),
           error.message());
    std::shared_ptr<IPeerConnectNotic> notic = notic_ ? notic_() : nullptr;
    if (!notic) return;
    // The stream session falls back on a failed answer, so it must hear of it as an answer.
    if (type_ == webrtc::SdpType::kAnswer) {
        notic->OnCreateAnswerNotic("");
    } else {
        notic->OnCreateOfferNotic("");
    }
}

void DummySetLocalDescriptionObserver::OnSetLocalDescriptionComplete(webrtc::RTCError error) {
    // Runs before the notice is looked up, so a run that ends inside the hook already counts as
    // ended and the result is dropped.
    RunLocalDescriptionHook();
    std::shared_ptr<IPeerConnectNotic> notic = notic_ ? notic_() : nullptr;
    if (!notic) return;
    bool ok = error.ok();
    const char* what = type_ == webrtc::SdpType::kAnswer ? "CreateAnswer" : "CreateOffer";
    // Only the log gets the redacted text; the notice receives sdp_ unchanged.
    PL_LOG(kLogDebug, "[PEER_LINK][%s] %s [%s]", sessionId_.c_str(), what, RedactSdp(sdp_).c_str());
    PL_LOG(kLogInfo, "[PEER_LINK][%s] %s [%s]", sessionId_.c_str(), what, ok ? "succ" : "failed");
    const char* text = ok ? sdp_.c_str() : "";
    if (type_ == webrtc::SdpType::kAnswer) {
        notic->OnCreateAnswerNotic(text);
    } else {
        notic->OnCreateOfferNotic(text);
    }
}

void DummySetRemoteDescriptionObserver::OnSetRemoteDescriptionComplete(webrtc::RTCError error) {
    if (notic_) notic_->OnSetRemoteDescriptionResult(error.ok() ? 0 : -1);
}

CDataChannelObserver::CDataChannelObserver(std::string sessionId,
                                           rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                                           std::shared_ptr<IDataChannelNotic> notic)
    : sessionId_(std::move(sessionId)), channel_(std::move(channel)), notic_(std::move(notic)) {
    channel_->RegisterObserver(this);
}

void CDataChannelObserver::Unregister() {
    channel_->UnregisterObserver();
}

void CDataChannelObserver::OnStateChange() {
    static const char* kNames[] = {"connecting", "open", "closing", "closed"};
    int state = static_cast<int>(channel_->state());
    // Values outside 0 to 2 become 3 (closed), which keeps the index inside kNames; the notice
    // gets this same value.
    if (state < 0 || state > 2) state = 3;
    PL_LOG(kLogInfo, "[PEER_LINK][%s]DataChannel state change: %s", sessionId_.c_str(), kNames[state]);
    if (notic_) notic_->OnDataChannelState(state);
}

void CDataChannelObserver::OnMessage(const webrtc::DataBuffer& buffer) {
    if (notic_) notic_->OnDataChannelMessage(buffer.data.data(), buffer.data.size());
}

bool CDataChannelObserver::Send(const void* data, int32_t size) {
    if (channel_->state() != webrtc::DataChannelInterface::kOpen) return false;
    // Size 0 with null data passes and sends an empty message. A negative size must stop here, as
    // the cast to size_t would make it huge.
    if (size < 0 || (size > 0 && !data)) return false;
    // The buffer copies the bytes, so the caller may reuse data once Send returns; the true below
    // marks the message as binary.
    rtc::CopyOnWriteBuffer bytes(static_cast<const uint8_t*>(data), static_cast<size_t>(size));
    // This WebRTC has no asynchronous send; Send() queues the message on the channel's buffer and
    // reports a refusal (closed channel, full buffer) at once.
    if (!channel_->Send(webrtc::DataBuffer(bytes, true))) {
        PL_LOG(kLogError, "[PEER_LINK][%s]Send Data with datachannel error: %s", sessionId_.c_str(), "send refused");
        return false;
    }
    return true;
}

}  // namespace peer_link
