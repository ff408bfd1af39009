#pragma once
// One stream session with one cloud phone: the signalling WebSocket, the start-up exchange (AUTH,
// PLAY), the choice between media over a WebRTC peer connection and media over the WebSocket, the
// keep-alive timers and the play-quality samples.
//
// The implementation is split by responsibility:
//   ws_control.cpp          life cycle, connection states, AUTH and PLAY
//   ws_control_requests.cpp requests of the layer above and the send path
//   ws_control_recv.cpp     receive dispatch
//   ws_control_rtc.cpp      WebRTC negotiation, data channel, fall-back
//   ws_control_timers.cpp   reconnect, delay and play-quality timers
//
// Threads: OnWSRecv, OnWSState (but states 5 and 6) and OnTimer run on the WebSocket client's
// thread; states 5 and 6 on a resolver thread; peer notices on the peer connection's threads;
// requests on callers' threads; Init and UnInit on the manager's caller thread. No notification
// is raised while a mutex of the session is held.

#include "send_gate.h"

#include <peer_link/peer_connect_interface.h>
#include <stream_session/stream_session_interface.h>
#include <stream_session/ws_session_types.h>
#include <websocket_client/timer_handle_interface.h>
#include <websocket_client/websocket_client_interface.h>
#include <websocket_client/websocket_handle_interface.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace stream_session {

// The connect time-out of a manager's client when none is given.
constexpr int32_t kDefaultAnswerTimeoutMs = 5000;

class CWSControl : public websocket_client::IWebsocketHandleNotic,
                   public websocket_client::ITimerHandleNotic,
                   public peer_link::IPeerConnectNotic,
                   public IStreamSession,
                   public std::enable_shared_from_this<CWSControl> {
public:
  // answerTimeoutMs: how long an open connection may go without the answer to its PLAY before it
  // is closed (and, as with any close, reconnected when the session reconnects).
  explicit CWSControl(std::shared_ptr<websocket_client::IWebsocketClient> client,
                      int32_t answerTimeoutMs = kDefaultAnswerTimeoutMs);
  ~CWSControl() override;

  // ---- life cycle (ws_control.cpp) ----
  int32_t Init(const char* user, const char* wsUrl, const WSSessionInfo* sessionInfo,
               const WSVideoParam* videoParam, const WSAudioParam* audioParam,
               const WSSystemParam* systemParam, const WSStreamInfo* streamInfo,
               std::shared_ptr<IStreamSessionNotic> notic, void* userData);
  int32_t UnInit();

  // ---- IWebsocketHandleNotic ----
  void OnWSRecv(std::shared_ptr<websocket_client::IWebsocketHandleInterface> handle, const char* data,
                uint64_t len, int type, void* user) override;
  void OnWSState(std::shared_ptr<websocket_client::IWebsocketHandleInterface> handle, int state,
                 void* user) override;

  // ---- ITimerHandleNotic (ws_control_timers.cpp) ----
  void OnTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> timer, void* user) override;
  void OnTimerClosed(std::shared_ptr<websocket_client::ITimerHandleInterface> timer, void* user) override {}

  // ---- IPeerConnectNotic (ws_control_rtc.cpp) ----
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

  // ---- IStreamSession (ws_control_requests.cpp) ----
  void UpdateSessionId(const char* sessionId) override;
  void SetPlayQosParam(const WSPlayQosParam& param) override;
  std::string GetStreamAddress() override;
  int32_t SendIFrameReq() override;
  int32_t SendInKeyReq(bool down, int8_t keyCode) override;
  int32_t SendInTouchReq(int32_t action, const int32_t* xs, const int32_t* ys, int32_t count) override;
  int32_t SendInMouseReq(int32_t button, bool down) override;
  int32_t SendInMouseWheelReq(int32_t delta) override;
  int32_t SendInMouseMoveReq(int16_t dx, int16_t dy) override;
  int32_t SendInLocationReq(float v1, float v2, float v3, float v4, float v5, float v6, float v7,
                            float v8) override;
  int32_t SendInSensorReq(int32_t sensorType, float x, float y, float z) override;
  int32_t SendMsgTransReq(const char* service, const char* msg) override;
  int32_t SendCopyStringReq(const char* text) override;
  int32_t SendInputStringReq(const char* text) override;
  int32_t SendMsgTransRes(const char* service, int32_t code) override;
  int32_t SendPlayControlReq(bool playVideo, bool playAudio) override;
  int32_t SendSetVideoParamReq(int32_t fps, int32_t bitrate, int32_t width, int32_t height) override;
  int32_t SendInMicParamReq(int32_t audioFormat, int32_t sampleRate, int32_t channels) override;
  int32_t SendInMicDataReq(const char* data, uint64_t length) override;
  int32_t SendInCameraParamReq(int32_t videoFormat, int32_t width, int32_t height,
                               const char* codecHeader, int32_t headerLength) override;
  int32_t SendInCameraDataReq(const char* data, uint64_t length) override;
  int32_t SendSetRotationReq(int32_t rotation, int32_t option) override;
  int32_t SendInputModeReq(int32_t inputMode) override;
  int32_t SendDummyReq() override;
  int32_t SendData(std::shared_ptr<std::vector<char>> data, bool hasHeadRoom, bool allowDataChannel) override;

  // Negotiation senders (WebSocket only).
  int32_t SendWRAnswerReq(const char* sdp);
  int32_t SendWRCandidateReq(int32_t mlineIndex, const char* mid, const char* candidate);
  int32_t SendWRCandidateRes(int32_t code, const char* msg);
  int32_t SendUseDataChannelReq();

  // Whether a peer notice comes from the peer connection of the current WebSocket connection: the
  // number is the one CreatePeer gave that peer connection.
  bool IsCurrentPeer(uint64_t peerNumber);

  // Read-only views for tests and the manager.
  int32_t Mode() const { return m_Mode.load(); }
  int32_t State() const { return m_State.load(); }
  bool WsReady() const { return m_WsReady.load(); }
  bool HasReconnectTimer() {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    return m_ReconnectTimer != nullptr;
  }

private:
  using BufferPtr = std::shared_ptr<std::vector<char>>;

  // ---- ws_control.cpp ----
  int32_t CheckParam(const char* user, const char* wsUrl, const WSSessionInfo* sessionInfo,
                     const WSVideoParam* videoParam, const WSAudioParam* audioParam,
                     const WSSystemParam* systemParam, const WSStreamInfo* streamInfo,
                     const std::shared_ptr<IStreamSessionNotic>& notic);
  int32_t BeginWSConnect(const std::string& url);
  void Disconnect();
  int32_t SendAuthReq();
  int32_t SendPlayReq();
  void DealAuthRes(int32_t code, const std::string& msg, const std::string& extra1,
                   const std::string& extra2, const std::string& hubVersion, const std::string& codecs);
  void DealPlayRes(int32_t code, const std::string& msg, int32_t vCodec, int32_t bitrate, int32_t fps,
                   int32_t width, int32_t height, int32_t aCodec, int32_t sampleRate, int32_t channels);
  void HandleWsClosed();
  std::shared_ptr<IStreamSessionNotic> Notic();
  std::shared_ptr<peer_link::IPeerConnectInterface> Peer();
  std::shared_ptr<const std::string> SessionIdText();
  std::string InstanceNo() const { return m_SessionInfo.instanceNo; }

  // ---- ws_control_requests.cpp ----
  bool ReadyFor(const char* operation);
  // New zero-filled buffer of `size` bytes; the message goes at HeadRoom().
  static BufferPtr NewBuffer(size_t size);
  // Cuts the buffer to head room + length and sends it; -1 when length < 0 (does not fit).
  int32_t FinishAndSend(const BufferPtr& buffer, int length, bool allowDataChannel);
  int32_t SendPlayControlNow(bool playVideo, bool playAudio);
  // After a PLAY: a picture or sound switched off before (a paused session that reconnected) is
  // switched off again at the cloud, where every PLAY starts both.
  void ResendPlayControl();
  int32_t SendVideoParamNow(int32_t fps, int32_t bitrate, int32_t width, int32_t height);
  int32_t SendIFrameNow();
  int32_t SendText(const char* operation, uint32_t type, const char* text, const char* tooLongText);
  int32_t SendRaw(const char* operation, uint32_t type, const char* data, uint64_t length);
  int32_t SendOfferReq();
  int32_t SendDelayReq();
  int32_t SendDelayRes(int32_t delay, int64_t now);

  // ---- ws_control_recv.cpp ----
  void OnRecvMessage(uint32_t type, const uint8_t* body, size_t bodyLength);
  void DealError(int32_t code, const std::string& msg);
  void DealOutVideo(const uint8_t* body, size_t bodyLength, const std::shared_ptr<IStreamSessionNotic>& notic);
  void CountRecvFrame(size_t bytes, int64_t now);
  void CloseRecvWindow(int64_t now);

  // ---- ws_control_rtc.cpp ----
  void FallBackToWebSocket();
  void DealOfferRes(int32_t code, const std::string& msg, const std::string& offer);
  void DealAnswerRes(int32_t code, const std::string& msg);
  void DealCandidateReq(const std::string& candidate, const std::string& mid, int32_t mlineIndex);
  void DealCandidateRes(int32_t code, const std::string& msg);
  void CreatePeer();

  // ---- ws_control_timers.cpp ----
  void StartReconnect(bool immediate);
  int32_t ConnectWebsocket();
  void OnReconnectTimer();
  void OnDelayTimer();
  void OnDelayMessage(int64_t timestamp);
  void StartDelayTimer();
  // From the connection's open to the PLAY_R: a service that accepts the connection and never
  // answers would otherwise hold the session "connecting" for ever.
  void StartAnswerTimer();
  void StopAnswerTimer();
  void OnAnswerTimer();
  // Without picture and sound the quality timer, whose ticks report nothing then, is stopped;
  // with either on again it resumes. The delay probe goes on each second either way.
  void SetQuiet(bool quiet);
  int32_t SendFirstIFrameReq(const char* reason);
  void HandleFirstVideoFrameState(bool keyFrame);
  void HandleFirstIFrameReqTimeout();
  void StartPlayQosReportTimer(int64_t periodMs);
  void StopPlayQosReportTimer();
  void OnPlayQosTimer();
  void ResetPlayQosBase();
  void PrimePlayQosBase();
  void ReportPlayQos(const peer_link::VideoStats* stats, int64_t requestTime);
  void ClearGates(bool keepUserRequests);
  bool PlayVideo();

  // ---- members ----
  std::shared_ptr<websocket_client::IWebsocketClient> m_WsClient;      // guarded by m_TimerMutex after Init
  std::shared_ptr<websocket_client::IWebsocketHandleInterface> m_WsHandle;  // set by Init

  std::mutex m_TimerMutex;
  std::shared_ptr<websocket_client::ITimerHandleInterface> m_ReconnectTimer;  // guarded by m_TimerMutex
  std::shared_ptr<websocket_client::ITimerHandleInterface> m_DelayTimer;      // guarded by m_TimerMutex
  std::shared_ptr<websocket_client::ITimerHandleInterface> m_PlayQosTimer;    // guarded by m_TimerMutex
  std::shared_ptr<websocket_client::ITimerHandleInterface> m_AnswerTimer;     // guarded by m_TimerMutex
  const int32_t m_AnswerTimeoutMs;

  std::string m_User;
  std::string m_WsUrl;
  WSSessionInfo m_SessionInfo{};
  // Written by Init and on the WebSocket thread; the quality report reads it on the peer
  // connection's thread too.
  mutable std::mutex m_VideoParamMutex;
  WSVideoParam m_VideoParam{};  // guarded by m_VideoParamMutex
  WSVideoParam VideoParamCopy() const;
  WSAudioParam m_AudioParam{};
  WSSystemParam m_SystemParam{};
  WSStreamInfo m_StreamInfo{};
  std::atomic<bool> m_HaveSessionInfo{false};
  std::atomic<bool> m_AutoReconnect{false};

  std::mutex m_SessionIdMutex;
  std::shared_ptr<const std::string> m_SessionId;  // guarded by m_SessionIdMutex

  std::mutex m_NoticMutex;
  std::shared_ptr<IStreamSessionNotic> m_Notic;  // guarded by m_NoticMutex
  std::atomic<void*> m_UserData{nullptr};

  std::mutex m_PlayStateMutex;
  bool m_PlayVideo = true;  // guarded by m_PlayStateMutex
  bool m_PlayAudio = true;  // guarded by m_PlayStateMutex

  std::mutex m_QosParamMutex;
  WSPlayQosParam m_QosParam;  // guarded by m_QosParamMutex
  std::atomic<bool> m_QosActive{false};
  std::atomic<bool> m_DelayQuiet{false};  // picture and sound off: see SetQuiet
  std::atomic<bool> m_StatsPending{false};
  std::atomic<int64_t> m_StatsRequestTime{0};
  std::atomic<int64_t> m_LastDelayTime{0};
  std::atomic<int32_t> m_LastDelay{0};

  // WebSocket receive counting (mode 2).
  std::atomic<int64_t> m_RecvWindowStart{0};  // SteadyMs()
  std::atomic<int64_t> m_RecvWindowFrames{0};
  std::atomic<int64_t> m_RecvWindowBytes{0};
  std::atomic<int64_t> m_RecvTotalBytes{0};
  std::atomic<int64_t> m_LastWindowFrames{0};
  std::atomic<int64_t> m_LastWindowBytes{0};
  std::atomic<int64_t> m_LastWindowMs{0};

  struct PeerBase {
    bool valid = false;
    peer_link::VideoStats stats;
    int64_t time = 0;
    uint64_t decodedFrames = 0;
    uint64_t renderedFrames = 0;
  };
  struct WsBase {
    bool valid = false;
    int64_t time = 0;
    uint64_t decodedFrames = 0;
    uint64_t renderedFrames = 0;
    uint64_t totalBytes = 0;
  };
  std::mutex m_QosSampleMutex;
  int32_t m_QosBaseKind = -1;  // guarded by m_QosSampleMutex
  PeerBase m_PeerBase;         // guarded by m_QosSampleMutex
  WsBase m_WsBase;             // guarded by m_QosSampleMutex

  std::atomic<bool> m_WsReady{false};
  std::atomic<int32_t> m_State{0};
  std::atomic<int64_t> m_LastDelayRecvTime{0};  // SteadyMs()
  // The last DELAY_R's buffer, packed again for the next one (WebSocket thread only).
  BufferPtr m_DelayResBuffer;

  PlayControlGate m_PlayControlGate;
  VideoParamGate m_VideoParamGate;
  IFrameGate m_IFrameGate;

  std::atomic<int64_t> m_FirstIFrameDeadline{0};  // SteadyMs() when positive
  std::atomic<int32_t> m_Mode{1};
  std::atomic<int32_t> m_LastMode{1};

  std::mutex m_PeerMutex;
  std::shared_ptr<peer_link::IPeerConnectInterface> m_Peer;  // guarded by m_PeerMutex
  uint64_t m_PeerNumber = 0;  // guarded by m_PeerMutex: counts the peer connections made
  bool m_PeerReady = false;  // guarded by m_PeerMutex
  bool m_PlayReady = false;  // guarded by m_PeerMutex

  std::atomic<int32_t> m_VideoCodec{264};
  std::atomic<int32_t> m_VideoWidth{0};
  std::atomic<int32_t> m_VideoHeight{0};
  std::atomic<int32_t> m_DataChannelState{3};
  std::atomic<bool> m_DataChannelAcked{false};
};

// The cloud's code for an expired session id: the layer above refreshes the id, and the session
// closes its connection and reconnects with the new one (FATAL, and a refused AUTH or PLAY alike).
inline constexpr int32_t kSessionExpiredCode = 60103013;

// Milliseconds since the Unix epoch from the system clock: times that go on the wire or into
// reports.
int64_t NowMs();
// Milliseconds of a clock that never steps (its start is arbitrary): the session's intervals,
// so that a system clock set forward or back neither fires nor holds them.
int64_t SteadyMs();
// Tests: NowMs / SteadyMs return ms from now on (0: the real clock again).
void SetNowForTest(int64_t ms);
void SetSteadyForTest(int64_t ms);
// (now - sendTime) / 2 of a DELAY, clamped to the int32 range whatever the cloud sent.
int32_t HalfRoundTrip(int64_t now, int64_t sendTime);
// Head room of every send buffer (the WebSocket client's value, read once).
size_t HeadRoom();

}  // namespace stream_session
