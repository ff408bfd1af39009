// WebRTC negotiation (the cloud offers, the session answers), the data channel, the media of the
// peer connection and the fall-back to media over the WebSocket.

#include "ws_control.h"

#include "peer_backend.h"
#include "signal_frame.h"
#include "ss_log.h"

namespace stream_session {

namespace {

// The peer connection holds its notice for as long as it lives; this forwarder holds the session
// weakly, so a peer connection never keeps its session alive. A notice already under way when its
// peer connection was released (the WebSocket closed) can still arrive, even after the next
// connection made a new peer connection; it is dropped, so that an old peer connection's ICE
// failure or closed data channel never acts on the new one.
class PeerNoticForwarder : public peer_link::IPeerConnectNotic {
public:
  PeerNoticForwarder(std::weak_ptr<CWSControl> session, uint64_t peerNumber)
      : m_Session(std::move(session)), m_PeerNumber(peerNumber) {}

  void OnInitResult(int32_t result) override {
    if (auto s = Current()) s->OnInitResult(result);
  }
  void OnCreateOfferNotic(const char* sdp) override {
    if (auto s = Current()) s->OnCreateOfferNotic(sdp);
  }
  void OnCreateAnswerNotic(const char* sdp) override {
    if (auto s = Current()) s->OnCreateAnswerNotic(sdp);
  }
  void OnSetRemoteDescriptionNotic(int32_t result) override {
    if (auto s = Current()) s->OnSetRemoteDescriptionNotic(result);
  }
  void OnSetIceCandidateNotic(int32_t result) override {
    if (auto s = Current()) s->OnSetIceCandidateNotic(result);
  }
  void OnIceCandidateNotic(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate,
                           bool candidateEmpty) override {
    if (auto s = Current()) s->OnIceCandidateNotic(sdpMid, sdpMLineIndex, candidate, candidateEmpty);
  }
  void OnIceConnectionChangeNotic(int32_t state) override {
    if (auto s = Current()) s->OnIceConnectionChangeNotic(state);
  }
  void OnDataChannelStateNotic(int32_t state) override {
    if (auto s = Current()) s->OnDataChannelStateNotic(state);
  }
  void OnEncodedVideoFrameNotic(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                int32_t height) override {
    if (auto s = Current()) s->OnEncodedVideoFrameNotic(data, size, keyFrame, width, height);
  }
  void OnAudioFrameNotic(const uint8_t* data, uint64_t size) override {
    if (auto s = Current()) s->OnAudioFrameNotic(data, size);
  }
  void OnVideoStats(peer_link::VideoStats stats) override {
    if (auto s = Current()) s->OnVideoStats(stats);
  }

private:
  std::shared_ptr<CWSControl> Current() {
    auto s = m_Session.lock();
    return s && s->IsCurrentPeer(m_PeerNumber) ? s : nullptr;
  }

  std::weak_ptr<CWSControl> m_Session;
  const uint64_t m_PeerNumber;
};

}  // namespace

bool CWSControl::IsCurrentPeer(uint64_t peerNumber) {
  std::lock_guard<std::mutex> lock(m_PeerMutex);
  return m_Peer && m_PeerNumber == peerNumber;
}

void CWSControl::CreatePeer() {
  auto peer = CreatePeerConnect();
  uint64_t number = 0;
  {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    m_Peer = peer;
    number = ++m_PeerNumber;
  }
  if (!peer) {
    // No peer connection can be made here: the media must come over the WebSocket.
    SS_LOGE("create peer connection failed; Change to tcp stream!");
    FallBackToWebSocket();
    return;
  }
  peer->Init(std::make_shared<PeerNoticForwarder>(weak_from_this(), number), m_SessionInfo.instanceNo,
             m_StreamInfo.host, m_StreamInfo.port);
}

void CWSControl::FallBackToWebSocket() {
  // A second failure of the same connection (two refused candidates, an ICE failure after a
  // refused answer) arrives before the close: it must not overwrite the mode the connection had,
  // or the close would no longer see the fall-back and would not reconnect at once.
  const int32_t before = m_Mode.exchange(kStreamModeWebSocket);
  if (before != kStreamModeWebSocket) {
    m_LastMode.store(before);
  }
  Disconnect();
}

void CWSControl::OnInitResult(int32_t result) {
  if (result == -1) {
    SS_LOGE("peer connection init failed[%d]; Change to tcp stream!", result);
    FallBackToWebSocket();
    return;
  }
  bool sendOffer = false;
  {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    m_PeerReady = result == 0;
    sendOffer = m_PlayReady && m_PeerReady;
  }
  if (sendOffer && SendOfferReq() != 0) {
    // The send fails only when the WebSocket is not ready: its close is then under way and the
    // reconnect that follows negotiates again.
    SS_LOGE("send offer req failed in OnInitResult");
  }
}

void CWSControl::OnCreateOfferNotic(const char* sdp) {
  // The offer always comes from the cloud. The peer connection reports a failed answer here too;
  // then no answer will follow, so the media must come over the WebSocket.
  if (sdp == nullptr || sdp[0] == '\0') {
    SS_LOGE("CreateAnswer failed (offer notice); Change to tcp stream!");
    FallBackToWebSocket();
  }
}

void CWSControl::DealOfferRes(int32_t code, const std::string& msg, const std::string& offer) {
  if (code != 0) {
    SS_LOGE("Offer failed, code[%d], msg[%s]; Change to tcp stream!", code, msg.c_str());
    FallBackToWebSocket();
    return;
  }
  auto peer = Peer();
  if (!peer) {
    SS_LOGE("PeerConnect is nullptr while DealOfferRes; Disconnect!");
    Disconnect();
    return;
  }
  if (peer->SetRemoteDescription(offer.c_str()) != 0) {
    Disconnect();
  }
}

void CWSControl::OnSetRemoteDescriptionNotic(int32_t result) {
  if (result != 0) {
    SS_LOGE("Set remote description failed; Change to tcp stream!");
    FallBackToWebSocket();
    return;
  }
  auto peer = Peer();
  if (!peer) {
    SS_LOGE("PeerConnect is nullptr while CreateAnswer; Disconnect();");
    Disconnect();
    return;
  }
  if (peer->CreateAnswer() != 0) {
    Disconnect();
  }
}

void CWSControl::OnCreateAnswerNotic(const char* sdp) {
  if (sdp == nullptr || sdp[0] == '\0') {
    SS_LOGE("CreateAnswer failed; Change to tcp stream!");
    FallBackToWebSocket();
    return;
  }
  if (SendWRAnswerReq(sdp) != 0) {
    SS_LOGE("Send webrtc answer req failed in OnCreateAnswerNotic; Disconnect();");
    Disconnect();
  }
}

void CWSControl::DealAnswerRes(int32_t code, const std::string& msg) {
  if (code != 0) {
    SS_LOGE("Answer failed, code[%d], msg[%s]; Change to tcp stream!", code, msg.c_str());
    FallBackToWebSocket();
  }
}

void CWSControl::OnIceCandidateNotic(const char* sdpMid, int32_t sdpMLineIndex, const char* candidate,
                                     bool candidateEmpty) {
  if (candidateEmpty || candidate == nullptr || candidate[0] == '\0') {
    SS_LOGE("Get empty Condidate str; Change to tcp stream!");
    FallBackToWebSocket();
    return;
  }
  if (SendWRCandidateReq(sdpMLineIndex, sdpMid, candidate) != 0) {
    SS_LOGE("SendWRCandidateReq failed; Disconnect!");
    Disconnect();
  }
}

void CWSControl::DealCandidateRes(int32_t code, const std::string& msg) {
  if (code != 0) {
    SS_LOGE("Candidate req get error res, code[%d], msg[%s]; Change to tcp stream!", code, msg.c_str());
    FallBackToWebSocket();
  }
}

void CWSControl::DealCandidateReq(const std::string& candidate, const std::string& mid, int32_t mlineIndex) {
  auto peer = Peer();
  if (peer) {
    if (peer->SetIceCandidate(mid.c_str(), mlineIndex, candidate.c_str()) == 0) {
      return;
    }
    SS_LOGE("SetIceCandidate[%d][%s][%s] failed; Disconnect!", mlineIndex, mid.c_str(), candidate.c_str());
  } else {
    SS_LOGE("PeerConnect is nullptr while DealCandidateReq; Disconnect!");
  }
  SendWRCandidateRes(kResultAddCandidateFailed, ResultText(kResultAddCandidateFailed));
  Disconnect();
}

void CWSControl::OnSetIceCandidateNotic(int32_t result) {
  const int32_t code = result != 0 ? kResultAddCandidateFailed : kResultSuccess;
  SendWRCandidateRes(code, ResultText(code));
  if (result != 0) {
    SS_LOGE("Set ice candidate failed; Disconnect!");
    Disconnect();
  }
}

void CWSControl::OnIceConnectionChangeNotic(int32_t state) {
  if (state == 2) {
    const int64_t now = SteadyMs();
    m_LastDelayRecvTime.store(now);
    if (m_Mode.load() == kStreamModeWebRtc && m_WsReady.load() && PlayVideo()) {
      int64_t expected = 0;
      m_FirstIFrameDeadline.compare_exchange_strong(expected, now + 1000);
    }
    if (auto notic = Notic()) {
      notic->OnConnectState(m_Mode.load(), 2, m_UserData.load());
    }
  } else if (state == 4) {
    SS_LOGE("IceConnectionState::kIceConnectionFailed; Change to tcp stream!!");
    FallBackToWebSocket();
  }
}

void CWSControl::OnDataChannelStateNotic(int32_t state) {
  m_DataChannelState.store(state);
  if (state == 1 && SendUseDataChannelReq() != 0) {
    SS_LOGE("send USE_DATA_CHANNEL failed");
  }
}

void CWSControl::OnEncodedVideoFrameNotic(const uint8_t* data, uint64_t size, bool keyFrame, int32_t width,
                                          int32_t height) {
  if (auto notic = Notic()) {
    notic->OnVideoFrame(0, 0, data, static_cast<int>(size), keyFrame, width, height, m_UserData.load());
  }
  if (keyFrame) {
    {
      std::lock_guard<std::mutex> lock(m_IFrameGate.mutex);
      m_IFrameGate.pending = false;
    }
    m_VideoWidth.store(width);
    m_VideoHeight.store(height);
  }
  HandleFirstVideoFrameState(keyFrame);
}

void CWSControl::OnAudioFrameNotic(const uint8_t* data, uint64_t size) {
  if (auto notic = Notic()) {
    notic->OnAudioFrame(data, static_cast<int>(size), m_UserData.load());
  }
}

}  // namespace stream_session
