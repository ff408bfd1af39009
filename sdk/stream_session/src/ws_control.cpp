// Life cycle of a stream session: parameters, connection states, AUTH and PLAY.

#include "ws_control.h"

#include "peer_backend.h"
#include "signal_pack.h"
#include "ss_log.h"

#include <chrono>
#include <cstring>

namespace stream_session {

namespace {

// One less than the 256-byte arrays, which leaves the last byte for the terminator.
constexpr size_t kTextMax = 255;

// Copies at most 255 characters of a zero-terminated array into another.
void CopyText(char (&dst)[256], const char (&src)[256]) {
  // The search stops at the end of the array, so an unterminated source gives 256, is cut to 255
  // and ends with dst[255] = 0. A text of 3 characters copies 3 bytes and sets dst[3].
  const size_t n = strnlen(src, sizeof(src));
  const size_t kept = n > kTextMax ? kTextMax : n;
  std::memcpy(dst, src, kept);
  dst[kept] = '\0';
}

}  // namespace

namespace {
// Zero stands for "use the real clock", so a test cannot fix either clock at 0 ms.
std::atomic<int64_t> g_FixedNowMs{0};
std::atomic<int64_t> g_FixedSteadyMs{0};
}  // namespace

void SetNowForTest(int64_t ms) {
  g_FixedNowMs.store(ms);
}

void SetSteadyForTest(int64_t ms) {
  g_FixedSteadyMs.store(ms);
}

int64_t NowMs() {
  if (const int64_t fixed = g_FixedNowMs.load(std::memory_order_relaxed)) {
    return fixed;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

int64_t SteadyMs() {
  if (const int64_t fixed = g_FixedSteadyMs.load(std::memory_order_relaxed)) {
    return fixed;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The function-local static is initialised once, on the first call, even when several threads
// arrive together.
size_t HeadRoom() {
  static const size_t headRoom = websocket_client::IWebsocketHandleInterface::GetSendDataBuffHeadLen();
  return headRoom;
}

// A null client is only logged here, since a constructor has no result to return; CheckParam
// refuses it later and Init then returns -1.
CWSControl::CWSControl(std::shared_ptr<websocket_client::IWebsocketClient> client, int32_t answerTimeoutMs)
    : m_WsClient(std::move(client)), m_AnswerTimeoutMs(answerTimeoutMs) {
  if (!m_WsClient) {
    SS_LOGE("ws control structure get null websocket client");
  }
}

// UnInit leaves the peer connection alone, so it is released here. It is moved out under the mutex
// and shut down after the unlock, so a peer thread that needs m_PeerMutex meanwhile is not blocked
// by the shutdown.
CWSControl::~CWSControl() {
  UnInit();
  std::shared_ptr<peer_link::IPeerConnectInterface> peer;
  {
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    peer.swap(m_Peer);
  }
  if (peer) {
    peer->UnInit();
  }
}

// The caller gets its own reference, so the receiver stays alive through a notification even if
// UnInit resets m_Notic meanwhile, and the mutex is already free when the notification is raised.
std::shared_ptr<IStreamSessionNotic> CWSControl::Notic() {
  std::lock_guard<std::mutex> lock(m_NoticMutex);
  return m_Notic;
}

std::shared_ptr<peer_link::IPeerConnectInterface> CWSControl::Peer() {
  std::lock_guard<std::mutex> lock(m_PeerMutex);
  return m_Peer;
}

// The string is immutable and shared: a caller keeps the text it got even if m_SessionId is
// replaced while a message is packed. The result is never null, so callers use it unchecked.
std::shared_ptr<const std::string> CWSControl::SessionIdText() {
  std::lock_guard<std::mutex> lock(m_SessionIdMutex);
  if (!m_SessionId) {
    static const auto empty = std::make_shared<const std::string>();
    return empty;
  }
  return m_SessionId;
}

int32_t CWSControl::Init(const char* user, const char* wsUrl, const WSSessionInfo* sessionInfo,
                         const WSVideoParam* videoParam, const WSAudioParam* audioParam,
                         const WSSystemParam* systemParam, const WSStreamInfo* streamInfo,
                         std::shared_ptr<IStreamSessionNotic> notic, void* userData) {
  // States are 0 idle, 1 initialising, 2 running, 3 shutting down. Only the step from 0 to 1 lets
  // a caller in, so a second Init on a running session returns -1 and changes nothing.
  int32_t expected = 0;
  if (!m_State.compare_exchange_strong(expected, 1)) {
    return -1;
  }
  if (CheckParam(user, wsUrl, sessionInfo, videoParam, audioParam, systemParam, streamInfo, notic) != 0) {
    SS_LOGE("check param failed");
    m_State.store(0);
    return -1;
  }
  m_UserData.store(userData);
  // Running before the connection is queued: its failure may be reported before Init returns (a
  // name the resolver refuses at once, a refused port), and only a running session reconnects.
  m_State.store(2);
  const int32_t result = BeginWSConnect(m_WsUrl);
  if (result != 0) {
    // The manager drops a session whose Init failed, so no reconnect timer is armed for it: the
    // timer would keep a dead session reconnecting on the client's thread.
    SS_LOGE("Begin WSConnect failed; ");
    {
      std::lock_guard<std::mutex> lock(m_NoticMutex);
      m_Notic.reset();
    }
    m_UserData.store(nullptr);
    m_State.store(0);
  } else {
    SS_LOGI("Begin WSConnect succ!");
  }
  return result;
}

// Checks everything first and stores afterwards, so refused parameters leave the session's fields
// as they were. Init calls it in state 1, which keeps a second Init from writing the same fields.
int32_t CWSControl::CheckParam(const char* user, const char* wsUrl, const WSSessionInfo* sessionInfo,
                               const WSVideoParam* videoParam, const WSAudioParam* audioParam,
                               const WSSystemParam* systemParam, const WSStreamInfo* streamInfo,
                               const std::shared_ptr<IStreamSessionNotic>& notic) {
  if (user == nullptr || wsUrl == nullptr || !notic || sessionInfo == nullptr || videoParam == nullptr ||
      audioParam == nullptr || systemParam == nullptr || streamInfo == nullptr) {
    return -1;
  }
  if (!m_WsClient) {
    SS_LOGE("HttpClient is empty");
    return -1;
  }
  if (sessionInfo->instanceNo[0] == '\0' || sessionInfo->sessionId[0] == '\0') {
    SS_LOGE("instanceNo or sessionId is empty");
    return -1;
  }
  // Both sizes must lie in 100 to 4096 inclusive: 1920x1080 at 60 fps passes, a width of 99 or 61
  // fps does not.
  if (videoParam->width < 100 || videoParam->width > 4096 || videoParam->height < 100 ||
      videoParam->height > 4096 || videoParam->fps > 60) {
    SS_LOGE("video param is illegal");
    return -1;
  }
  if (audioParam->sampleRate < 8000 || audioParam->sampleRate > 384000 || audioParam->channels < 1 ||
      audioParam->channels > 16) {
    SS_LOGE("audio param is illegal");
    return -1;
  }
  // The interval is checked even when autoReconnect is 0, so 999 fails Init in either case.
  if (systemParam->reconnectInterval < 1000 || systemParam->reconnectInterval > 60000) {
    SS_LOGE("ws system param is illegal");
    return -1;
  }
  if (streamInfo->host[0] == '\0' || streamInfo->port <= 0) {
    // The precision of 255 bounds the read, since the caller's host array has not yet been copied
    // and may lack a terminator.
    SS_LOGE("ws stream info is illegal[%.*s:%d]", static_cast<int>(kTextMax), streamInfo->host,
            streamInfo->port);
    return -1;
  }

  // Texts are copied one by one rather than with the whole struct, so that each stored array is
  // terminated and later code can treat it as a C string.
  CopyText(m_SessionInfo.sessionId, sessionInfo->sessionId);
  CopyText(m_SessionInfo.instanceNo, sessionInfo->instanceNo);
  CopyText(m_SessionInfo.sdkVersion, sessionInfo->sdkVersion);
  CopyText(m_SessionInfo.extraInfo, sessionInfo->extraInfo);
  m_SessionInfo.clientType = sessionInfo->clientType;
  m_SessionInfo.playMode = sessionInfo->playMode;
  m_SessionInfo.protocolPreference = sessionInfo->protocolPreference;
  m_SessionInfo.authTime = sessionInfo->authTime;

  {
    std::lock_guard<std::mutex> lock(m_VideoParamMutex);
    m_VideoParam.videoFormat = videoParam->videoFormat;
    m_VideoParam.width = videoParam->width;
    m_VideoParam.height = videoParam->height;
    m_VideoParam.fps = videoParam->fps;
    m_VideoParam.bitrate = videoParam->bitrate;
    CopyText(m_VideoParam.videoExtra1, videoParam->videoExtra1);
    CopyText(m_VideoParam.videoExtra2, videoParam->videoExtra2);
  }
  m_AudioParam = *audioParam;
  m_SystemParam = *systemParam;
  m_AutoReconnect.store(systemParam->autoReconnect != 0);
  CopyText(m_StreamInfo.host, streamInfo->host);
  m_StreamInfo.port = streamInfo->port;
  m_HaveSessionInfo.store(true);

  m_WsHandle = websocket_client::IWebsocketHandleInterface::Create();
  {
    std::lock_guard<std::mutex> lock(m_SessionIdMutex);
    m_SessionId = std::make_shared<const std::string>(m_SessionInfo.sessionId);
  }
  m_User = user;
  {
    std::lock_guard<std::mutex> lock(m_NoticMutex);
    m_Notic = notic;
  }
  m_WsUrl = wsUrl;
  m_LastDelayRecvTime.store(SteadyMs());

  // Without peer connection support the mode is WebSocket whatever the preference says; otherwise
  // a non-zero preference replaces the WebRTC default. Both mode fields start equal, because
  // HandleWsClosed reads a difference between them as a fall-back.
  int32_t mode = kStreamModeWebRtc;
  if (!PeerConnectSupported()) {
    mode = kStreamModeWebSocket;
  } else if (m_SessionInfo.protocolPreference != 0) {
    mode = m_SessionInfo.protocolPreference;
  }
  m_Mode.store(mode);
  m_LastMode.store(mode);
  return 0;
}

// A result of 0 means only that the connection was handed to the client; its outcome arrives in
// OnWSState, which sets m_WsReady again. shared_from_this needs the session to be owned by a
// shared_ptr already.
int32_t CWSControl::BeginWSConnect(const std::string& url) {
  m_WsReady.store(false);
  if (!m_WsHandle || m_WsHandle->Init(url.c_str(), shared_from_this(), nullptr) != 0) {
    SS_LOGE("init ws handle failed");
    return -1;
  }
  if (m_WsClient->AddWebsocket(m_WsHandle) != 0) {
    SS_LOGE("AddWebsocket failed");
    return -1;
  }
  return 0;
}

void CWSControl::OnWSState(std::shared_ptr<websocket_client::IWebsocketHandleInterface> handle, int state,
                           void* user) {
  if (auto notic = Notic()) {
    notic->OnConnectStep(state, m_UserData.load());
  }
  if (state == websocket_client::kWsConnected) {
    if (m_Mode.load() == kStreamModeWebRtc) {
      // The peer is made before AUTH because creating it can change m_Mode, and AUTH tells the
      // cloud the mode.
      CreatePeer();
      if (m_Mode.load() != kStreamModeWebRtc) {
        return;  // fell back: this connection closes and the next one carries the media
      }
    }
    m_WsReady.store(true);
    StartAnswerTimer();
    // A failed send is only logged: the answer timer is already running and bounds how long the
    // connection may stay without its PLAY answer.
    if (SendAuthReq() != 0) {
      SS_LOGE("send auth req failed");
    }
  } else if (state == websocket_client::kWsDestroyed || state == websocket_client::kWsResolveFailed) {
    HandleWsClosed();
  }
}

// Common end of a connection, whether it was closed or its host name was not resolved. It undoes
// what the connection set up, then decides on a reconnect; the order matters because m_LastMode
// must keep the closed connection's mode until that decision is made.
void CWSControl::HandleWsClosed() {
  m_WsReady.store(false);
  m_StatsPending.store(false);
  m_StatsRequestTime.store(0);
  if (auto notic = Notic()) {
    // Reports m_LastMode because a fall-back may already have switched m_Mode to the mode of the
    // next connection.
    notic->OnConnectState(m_LastMode.load(), 0, m_UserData.load());
  }
  std::shared_ptr<websocket_client::ITimerHandleInterface> delayTimer;
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    delayTimer.swap(m_DelayTimer);
    client = m_WsClient;
  }
  // The client is null once UnInit has taken it; UnInit then deletes the timers itself.
  if (delayTimer && client) {
    client->DelTimer(delayTimer);
  }
  StopPlayQosReportTimer();
  StopAnswerTimer();
  m_FirstIFrameDeadline.store(0);

  std::shared_ptr<peer_link::IPeerConnectInterface> peer;
  {
    // Flags and peer are reset in one locked step, so readiness left from this connection cannot
    // trigger an offer on the next one.
    std::lock_guard<std::mutex> lock(m_PeerMutex);
    m_PeerReady = false;
    m_PlayReady = false;
    peer.swap(m_Peer);
  }
  if (peer) {
    peer->UnInit();
  }

  bool reconnects = false;
  // UnInit has left state 2 before it deletes the connection, so its close does not reconnect. A
  // fall-back from WebRTC to WebSocket reconnects at once, even with automatic reconnecting off;
  // other closes follow m_AutoReconnect.
  if (m_State.load() == 2) {
    if (m_LastMode.load() == kStreamModeWebRtc && m_Mode.load() == kStreamModeWebSocket) {
      StartReconnect(true);
      reconnects = true;
    } else if (m_AutoReconnect.load()) {
      StartReconnect(false);
      reconnects = true;
    }
  }
  // Must follow the comparison above: updated earlier, it would hide the fall-back; left out, the
  // next close would count as a fall-back again.
  m_LastMode.store(m_Mode.load());
  m_DataChannelAcked.store(false);
  m_DataChannelState.store(3);
  ClearGates(reconnects);
}

void CWSControl::ClearGates(bool keepUserRequests) {
  // A play, pause or video setting held back by its gate is the last one the user asked for; its
  // request returned 0, so nobody asks again. A session that reconnects keeps them for the first
  // DELAY of the new connection. A held key-frame request is not needed there: the new stream
  // starts with a key frame.
  if (!keepUserRequests) {
    {
      std::lock_guard<std::mutex> lock(m_PlayControlGate.mutex);
      m_PlayControlGate.pending = false;
    }
    {
      std::lock_guard<std::mutex> lock(m_VideoParamGate.mutex);
      m_VideoParamGate.pending = false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_IFrameGate.mutex);
    m_IFrameGate.pending = false;
  }
}

int32_t CWSControl::SendAuthReq() {
  if (!ReadyFor("stream_session::CWSControl::SendAuthReq")) {
    return -1;
  }
  const int64_t now = NowMs();
  m_SessionInfo.authTime = now;
  const auto sid = SessionIdText();
  // The size covers the session id plus three texts of up to 255 characters; the 256 covers the
  // head room and fixed fields. A 36-character id gives 256 + 36 + 765 = 1057 bytes. If packing
  // fails with a negative length, FinishAndSend returns -1.
  auto buffer = NewBuffer(256 + sid->size() + 3 * kTextMax);
  const int n = pack_auth_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                              sid->c_str(), m_SessionInfo.instanceNo, m_SessionInfo.sdkVersion,
                              m_SessionInfo.clientType, m_SessionInfo.playMode, m_SessionInfo.extraInfo,
                              m_Mode.load(), now);
  return FinishAndSend(buffer, n, false);
}

// Copies the whole struct under the lock, so size, rate and format in one message belong to the
// same setting.
WSVideoParam CWSControl::VideoParamCopy() const {
  std::lock_guard<std::mutex> lock(m_VideoParamMutex);
  return m_VideoParam;
}

int32_t CWSControl::SendPlayReq() {
  if (!ReadyFor("stream_session::CWSControl::SendPlayReq")) {
    return -1;
  }
  const auto sid = SessionIdText();
  const WSVideoParam video = VideoParamCopy();
  // The extra texts are measured on the local copy, so their lengths cannot change between sizing
  // the buffer and packing it.
  auto buffer = NewBuffer(256 + sid->size() + strnlen(video.videoExtra1, sizeof(video.videoExtra1)) +
                          strnlen(video.videoExtra2, sizeof(video.videoExtra2)));
  const int n = pack_play_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                              video.videoFormat, video.bitrate, video.fps, video.width, video.height,
                              m_AudioParam.audioCodec, static_cast<int32_t>(m_AudioParam.sampleRate),
                              m_AudioParam.channels, video.videoExtra1, video.videoExtra2, sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

// Handles the answer to AUTH: a refusal is reported and closes the connection, a success lets the
// layer above pick the video format and goes on to PLAY.
void CWSControl::DealAuthRes(int32_t code, const std::string& msg, const std::string& extra1,
                             const std::string& extra2, const std::string& hubVersion,
                             const std::string& codecs) {
  auto notic = Notic();
  if (code != 0) {
    SS_LOGE("auth failed, code[%d], msg[%s]", code, msg.c_str());
    if (notic) {
      notic->OnErrorCode(code, msg.c_str(), m_UserData.load());
    }
    // An expired session id is refreshed above (the code reaches the host no further): ending the
    // reconnects here would leave the phone dark with nothing said.
    if (code != kSessionExpiredCode) {
      // Cleared before Disconnect, because HandleWsClosed reads it to decide whether to reconnect.
      m_AutoReconnect.store(false);
    }
    Disconnect();
    return;
  }
  if (notic) {
    // The notification runs before the lock is taken. The lock ends with this block, since
    // SendPlayReq locks the same mutex in VideoParamCopy and would deadlock otherwise; it then
    // sends the format stored here.
    const int32_t format =
        notic->OnAuthRes(extra1.c_str(), extra2.c_str(), hubVersion.c_str(), codecs.c_str(), m_UserData.load());
    std::lock_guard<std::mutex> lock(m_VideoParamMutex);
    m_VideoParam.videoFormat = format;
  }
  if (SendPlayReq() != 0) {
    SS_LOGE("send play req failed");
  }
}

void CWSControl::DealPlayRes(int32_t code, const std::string& msg, int32_t vCodec, int32_t bitrate,
                             int32_t fps, int32_t width, int32_t height, int32_t aCodec,
                             int32_t sampleRate, int32_t channels) {
  // Stopped for a refusal too: any PLAY answer ends the wait.
  StopAnswerTimer();
  auto notic = Notic();
  if (code != 0) {
    SS_LOGE("play failed, code[%d], msg[%s]", code, msg.c_str());
    if (notic) {
      notic->OnErrorCode(code, msg.c_str(), m_UserData.load());
    }
    if (code != kSessionExpiredCode) {
      m_AutoReconnect.store(false);
    }
    Disconnect();
    return;
  }
  ResendPlayControl();
  if (m_Mode.load() == kStreamModeWebRtc) {
    bool sendOffer = false;
    {
      // Setting m_PlayReady and reading m_PeerReady happen under one lock, so a peer that becomes
      // ready at this moment falls clearly before or after. The offer is sent after the unlock; if
      // the peer is not ready yet, none is sent here.
      std::lock_guard<std::mutex> lock(m_PeerMutex);
      m_PlayReady = true;
      sendOffer = m_PeerReady;
    }
    if (sendOffer && SendOfferReq() != 0) {
      SS_LOGE("send offer req failed in DealPlayRes; Disconnect!");
      Disconnect();
      return;
    }
  } else {
    // Over the WebSocket the open connection already carries the media, so state 2 is reported
    // now; in WebRTC mode this method reports no connection state.
    m_LastDelayRecvTime.store(SteadyMs());
    if (notic) {
      notic->OnConnectState(m_Mode.load(), 2, m_UserData.load());
    }
  }
  StartDelayTimer();
  if (m_QosActive.load() && !m_DelayQuiet.load()) {
    int64_t cycle = 0;
    {
      std::lock_guard<std::mutex> lock(m_QosParamMutex);
      cycle = m_QosParam.cycle;
    }
    // The cycle becomes milliseconds in 64-bit arithmetic: 5 gives a period of 5000.
    StartPlayQosReportTimer(cycle * 1000);
  }
  m_VideoCodec.store(vCodec);
  if (width > 0 && height > 0) {
    if (auto peer = Peer()) {
      peer->SetInitialVideoSize(width, height);
    }
  }
  if (notic) {
    notic->OnPlayRes(code, msg.c_str(), vCodec, bitrate, fps, width, height, aCodec, sampleRate, channels,
                     m_UserData.load());
  }
}

// Only asks the client to drop the connection. Timers, peer and reconnect are dealt with in
// HandleWsClosed once OnWSState reports the end.
void CWSControl::Disconnect() {
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    client = m_WsClient;
  }
  if (m_WsHandle && client && client->DelWebsocket(m_WsHandle) != 0) {
    SS_LOGE("[%s]DelWebsocket failed", "stream_session::CWSControl::Disconnect");
  }
}

int32_t CWSControl::UnInit() {
  int32_t expected = 2;
  if (!m_State.compare_exchange_strong(expected, 3)) {
    // On failure expected holds the state found: 0 for a session that is not running, 1 during
    // Init, 3 while another UnInit is at work.
    return expected;
  }
  m_AutoReconnect.store(false);
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  std::shared_ptr<websocket_client::ITimerHandleInterface> timers[4];
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    // Taking the client away is final: a later Init on this object fails in CheckParam, so a new
    // session needs a new object. Deletions follow after the unlock, on the local references.
    client.swap(m_WsClient);
    timers[0].swap(m_ReconnectTimer);
    timers[1].swap(m_DelayTimer);
    timers[2].swap(m_PlayQosTimer);
    timers[3].swap(m_AnswerTimer);
  }
  if (client) {
    if (m_WsHandle) {
      client->DelWebsocket(m_WsHandle);
    }
    for (auto& timer : timers) {
      if (timer) {
        client->DelTimer(timer);
      }
    }
  }
  // The receiver is dropped only after the deletions, so notifications raised during them can
  // still reach it; later ones find null and are skipped.
  m_FirstIFrameDeadline.store(0);
  {
    std::lock_guard<std::mutex> lock(m_NoticMutex);
    m_Notic.reset();
  }
  m_UserData.store(nullptr);
  m_State.store(0);
  SS_LOGI("ws control UnInit");
  return 0;
}

}  // namespace stream_session
