// Timers of a session (reconnect, delay probe with its watchdog, play quality), the DELAY
// handling with the flush of held-back requests, and the play-quality samples.

#include "ws_control.h"

#include "qos_sink.h"
#include "ss_log.h"

#include <cmath>
#include <limits>

namespace stream_session {

namespace {

// Both the first delay and the repeat of the probe timer. OnDelayTimer also checks the
// first-key-frame deadline, so this period sets how finely that deadline is noticed.
constexpr int64_t kDelayPeriodMs = 1000;
// Compared with a strict greater-than on the steady clock: 10000 ms of silence still passes and
// 10001 ms disconnects. As the check runs once per probe tick, the disconnect can come up to about
// a second after the limit is crossed.
constexpr int64_t kDelayWatchdogMs = 10000;
constexpr int64_t kFirstIFrameWaitMs = 1000;
// Rounds to the nearest integer with halves away from zero, so 29.5 gives 30 and -0.5 gives -1.
int32_t Round(double v) {
  return static_cast<int32_t>(std::lround(v));
}

}  // namespace

// One callback serves the four timers of the session, told apart by comparing the pointer with the
// fields. A timer that was stopped or replaced while its tick was under way matches no field and
// the tick falls through to the default case, so clearing a field is enough to silence its timer.
void CWSControl::OnTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> timer, void* user) {
  int which = 0;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    if (timer == m_ReconnectTimer) {
      which = 1;
    } else if (timer == m_DelayTimer) {
      which = 2;
    } else if (timer == m_PlayQosTimer) {
      which = 3;
    } else if (timer == m_AnswerTimer) {
      which = 4;
    }
  }
  // The handlers run after the lock is released because they take m_TimerMutex themselves, for
  // example OnAnswerTimer through StopAnswerTimer. The mutex is not recursive, so calling them
  // under it would deadlock.
  switch (which) {
  case 1:
    OnReconnectTimer();
    break;
  case 2:
    OnDelayTimer();
    break;
  case 3:
    OnPlayQosTimer();
    break;
  case 4:
    OnAnswerTimer();
    break;
  default:
    break;
  }
}

// ---- reconnect ----

int32_t CWSControl::ConnectWebsocket() {
  // The client is copied under the lock and used outside it; the shared pointer keeps it alive for
  // the call even if the field is cleared meanwhile.
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    client = m_WsClient;
  }
  // The -1 counts as a failed attempt: StartReconnect then goes on to the timer, and
  // OnReconnectTimer arms its timer again.
  if (!m_WsHandle || !client) {
    return -1;
  }
  SS_LOGI("Begin connect websocket");
  return client->AddWebsocket(m_WsHandle);
}

// With immediate set, one attempt is made on the spot and the timer is used only if that attempt
// fails; otherwise the first attempt waits for reconnectInterval.
void CWSControl::StartReconnect(bool immediate) {
  if (immediate) {
    if (ConnectWebsocket() == 0) {
      // Order matters: the reset drops the samples of the old connection, then the priming may set
      // a fresh WebRTC base, which a later reset would wipe out. Clearing the pending flag makes
      // OnVideoStats drop an answer still owed by the old connection and lets the next quality
      // tick ask again.
      ResetPlayQosBase();
      PrimePlayQosBase();
      m_StatsPending.store(false);
      m_StatsRequestTime.store(0);
      if (auto notic = Notic()) {
        notic->OnConnectState(m_Mode.load(), 1, m_UserData.load());
      }
      return;
    }
    SS_LOGE("reConnect failed; Start Reconnect Timer");
  }
  std::shared_ptr<websocket_client::ITimerHandleInterface> existing;
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    existing = m_ReconnectTimer;
    client = m_WsClient;
  }
  // A timer left from an earlier round is armed again instead of being created anew, so a session
  // keeps a single reconnect timer.
  if (existing) {
    existing->AgainTimer();
  } else if (client) {
    // The repeat argument is 0, unlike the probe timer, which passes its period twice. Further
    // attempts come from OnReconnectTimer calling AgainTimer after each failure, so a new attempt
    // is not scheduled before the last one has returned.
    auto timer = websocket_client::ITimerHandleInterface::Create(
        shared_from_this(), static_cast<uint64_t>(m_SystemParam.reconnectInterval), 0, nullptr);
    {
      std::lock_guard<std::mutex> lock(m_TimerMutex);
      // The field is set before AddTimer, since OnTimer recognises a tick by this pointer and
      // would ignore one that arrived before the field was filled.
      m_ReconnectTimer = timer;
    }
    if (!timer || client->AddTimer(timer) != 0) {
      SS_LOGE("[%s]Add timer failed", "stream_session::CWSControl::StartReconnect");
      std::lock_guard<std::mutex> lock(m_TimerMutex);
      // A timer that could not be added is forgotten, or the next call would take the AgainTimer
      // path on it instead of creating a new one. The comparison leaves alone a timer that another
      // thread may have stored since the lock was released.
      if (m_ReconnectTimer == timer) {
        m_ReconnectTimer.reset();
      }
    }
  }
  SS_LOGI("Start reconnect websocket timer");
}

// Does the same work as the immediate path of StartReconnect after a successful connect; a change
// to what a new connection must reset belongs in both places.
void CWSControl::OnReconnectTimer() {
  if (ConnectWebsocket() == 0) {
    ResetPlayQosBase();
    PrimePlayQosBase();
    m_StatsPending.store(false);
    m_StatsRequestTime.store(0);
    if (auto notic = Notic()) {
      notic->OnConnectState(m_Mode.load(), 1, m_UserData.load());
    }
    return;
  }
  SS_LOGE("reConnect failed");
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    timer = m_ReconnectTimer;
  }
  if (timer) {
    timer->AgainTimer();
  }
}

// ---- delay probe and watchdogs ----

void CWSControl::StartDelayTimer() {
  // The probe runs each second from the first PLAY_R of a connection until the WebSocket closes,
  // whether picture and sound play or not: the cloud hears the session's DELAY all along.
  std::lock_guard<std::mutex> lock(m_TimerMutex);
  // An existing timer makes a repeated call harmless: it neither adds a second probe nor moves the
  // start of the watchdog's measurement.
  if (m_DelayTimer || !m_WsClient) {
    return;
  }
  // The watchdog measures each connection's silence from the start of its own probe: the DELAY
  // last heard (or the ICE connection) may be one of an earlier connection, seconds before a
  // reconnect, and in WebRTC mode ICE may take longer than the first tick.
  m_LastDelayRecvTime.store(SteadyMs());
  m_DelayTimer = websocket_client::ITimerHandleInterface::Create(shared_from_this(), kDelayPeriodMs, kDelayPeriodMs,
                                                                 nullptr);
  if (!m_DelayTimer || m_WsClient->AddTimer(m_DelayTimer) != 0) {
    SS_LOGE("[%s]Add Delay timer failed", "stream_session::CWSControl::DealPlayRes");
    m_DelayTimer.reset();
  }
}

// Starting again replaces the running timer, so the timeout counts from the latest call. The old
// timer is swapped out under the lock, which already makes OnTimer ignore its tick, and is deleted
// from the client after the lock is released.
void CWSControl::StartAnswerTimer() {
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  std::shared_ptr<websocket_client::ITimerHandleInterface> old;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    if (!m_WsClient) {
      return;
    }
    client = m_WsClient;
    timer = websocket_client::ITimerHandleInterface::Create(shared_from_this(),
                                                            static_cast<uint64_t>(m_AnswerTimeoutMs), 0, nullptr);
    old.swap(m_AnswerTimer);
    m_AnswerTimer = timer;
  }
  if (old) {
    client->DelTimer(old);
  }
  if (!timer || client->AddTimer(timer) != 0) {
    SS_LOGE("[%s]Add answer timer failed", "stream_session::CWSControl::StartAnswerTimer");
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    if (m_AnswerTimer == timer) {
      m_AnswerTimer.reset();
    }
  }
}

// The swap takes the timer out of the field in one step, so of two concurrent callers just one
// gets it to delete, and a call with no timer running does nothing.
void CWSControl::StopAnswerTimer() {
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    timer.swap(m_AnswerTimer);
    client = m_WsClient;
  }
  if (timer && client) {
    client->DelTimer(timer);
  }
}

// Reaching this handler means StopAnswerTimer did not clear the timer in time. The field is
// emptied before the disconnect, so no spent timer is left in it.
void CWSControl::OnAnswerTimer() {
  StopAnswerTimer();
  SS_LOGE("no PLAY answer within [%d] ms of the connection; reconnect ws", static_cast<int>(m_AnswerTimeoutMs));
  Disconnect();
}

void CWSControl::SetQuiet(bool quiet) {
  // The exchange returns the former value, so only a real change of state goes on and repeated
  // calls with the same value leave the report timer alone.
  if (m_DelayQuiet.exchange(quiet) == quiet) {
    return;
  }
  if (quiet) {
    StopPlayQosReportTimer();
  } else if (m_QosActive.load()) {
    int64_t cycle = 0;
    {
      std::lock_guard<std::mutex> lock(m_QosParamMutex);
      cycle = m_QosParam.cycle;
    }
    bool running = false;
    {
      // A timer that already runs is kept, because StartPlayQosReportTimer stops and recreates it,
      // which would restart the cycle. The cycle is in seconds and the timer takes milliseconds: a
      // cycle of 5 gives 5000.
      std::lock_guard<std::mutex> lock(m_TimerMutex);
      running = m_PlayQosTimer != nullptr;
    }
    if (!running) {
      StartPlayQosReportTimer(cycle * 1000);
    }
  }
}

void CWSControl::OnDelayTimer() {
  const int64_t now = SteadyMs();
  const int64_t silence = now - m_LastDelayRecvTime.load();
  if (silence > kDelayWatchdogMs) {
    SS_LOGE("delay for[%lld] greater than [%d]; reconnect ws", static_cast<long long>(silence),
            static_cast<int>(kDelayWatchdogMs));
    Disconnect();
    return;
  }
  // Runs on each tick that passes the watchdog, ahead of the probe, so a failed probe does not
  // hold back the key-frame request.
  HandleFirstIFrameReqTimeout();
  if (SendDelayReq() != 0) {
    SS_LOGE("send delay req failed");
  }
}

int32_t HalfRoundTrip(int64_t now, int64_t sendTime) {
  // The send time is the cloud's: any value may come, so the difference is taken in 128 bits and
  // the result clamped to the reported range.
  const __int128 half = (static_cast<__int128>(now) - sendTime) / 2;
  if (half > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (half < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(half);
}

void CWSControl::OnDelayMessage(int64_t timestamp) {
  const int64_t now = NowMs();
  const int32_t delay = HalfRoundTrip(now, timestamp);
  m_LastDelayTime.store(now);
  m_LastDelay.store(delay);
  // The answer goes out before the notice and the held-back requests, so their work does not add
  // to the time the cloud waits for it.
  if (SendDelayRes(delay, now) != 0) {
    SS_LOGE("send delay res failed");
  }
  if (auto notic = Notic()) {
    notic->OnDelay(delay, m_UserData.load());
  }
  // The gates measure their intervals on the steady clock (the delay above is the wall clock's).
  const int64_t steadyNow = SteadyMs();
  {
    // Requests held back by the interval limit are sent from here, so an incoming DELAY is what
    // drives the flush. Each gate holds one set of values, not a queue. The lock stays held from
    // the check to the clearing of pending, so code taking the same lock cannot change the values
    // between the send and the clearing.
    std::lock_guard<std::mutex> lock(m_VideoParamGate.mutex);
    if (m_VideoParamGate.pending && steadyNow - m_VideoParamGate.lastSendMs > kGateIntervalMs) {
      SendVideoParamNow(m_VideoParamGate.fps, m_VideoParamGate.bitrate, m_VideoParamGate.width,
                        m_VideoParamGate.height);
      m_VideoParamGate.pending = false;
      m_VideoParamGate.lastSendMs = steadyNow;
      SS_LOGI("[%s]Delay SendSetVideoParamReq [%d][%d][%d][%d]", m_SessionInfo.instanceNo, m_VideoParamGate.fps,
              m_VideoParamGate.bitrate, m_VideoParamGate.width, m_VideoParamGate.height);
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_PlayControlGate.mutex);
    if (m_PlayControlGate.pending && steadyNow - m_PlayControlGate.lastSendMs > kGateIntervalMs) {
      SendPlayControlNow(m_PlayControlGate.playVideo, m_PlayControlGate.playAudio);
      m_PlayControlGate.pending = false;
      m_PlayControlGate.lastSendMs = steadyNow;
      SS_LOGI("[%s]Delay SendPlayControlReq [%d][%d]", m_SessionInfo.instanceNo, m_PlayControlGate.playVideo ? 1 : 0,
              m_PlayControlGate.playAudio ? 1 : 0);
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_IFrameGate.mutex);
    // A key frame that arrives meanwhile clears pending in OnEncodedVideoFrameNotic, so a request
    // it has already satisfied is not sent.
    if (m_IFrameGate.pending && steadyNow - m_IFrameGate.lastSendMs > kGateIntervalMs) {
      SendIFrameNow();
      m_IFrameGate.pending = false;
      m_IFrameGate.lastSendMs = steadyNow;
      SS_LOGI("[%s]Delay SendIFrameReq", m_SessionInfo.instanceNo);
    }
  }
}

// ---- first key frame (WebRTC mode) ----

int32_t CWSControl::SendFirstIFrameReq(const char* reason) {
  // Returns 0 when no request is needed, so the callers log a failure only when a wanted request
  // could not be sent.
  if (m_Mode.load() != kStreamModeWebRtc || !PlayVideo()) {
    return 0;
  }
  if (!ReadyFor("stream_session::CWSControl::SendFirstIFrameReq")) {
    return -1;
  }
  SS_LOGI("[%s] First I frame request triggered reason[%s]", m_SessionInfo.instanceNo, reason ? reason : "");
  return SendIFrameNow();
}

// m_FirstIFrameDeadline holds the state: 0 is unarmed, a positive value is the steady-clock time
// by which a key frame is due, and -1 means the request was made. OnIceConnectionChangeNotic arms
// it from 0. A key frame in time disarms it; a non-key frame first shows that decoding cannot
// start, so the request goes out without waiting for the deadline.
void CWSControl::HandleFirstVideoFrameState(bool keyFrame) {
  int64_t deadline = m_FirstIFrameDeadline.load();
  if (deadline <= 0 || m_Mode.load() != kStreamModeWebRtc) {
    return;
  }
  if (keyFrame) {
    m_FirstIFrameDeadline.compare_exchange_strong(deadline, 0);
    return;
  }
  // Video notices and the delay timer can race for the same deadline. Only the one whose exchange
  // from the positive value to -1 succeeds sends, so one arming leads to one request.
  if (m_FirstIFrameDeadline.compare_exchange_strong(deadline, -1) &&
      SendFirstIFrameReq("first non-key frame") != 0) {
    SS_LOGE("%s failed", "stream_session::CWSControl::HandleFirstVideoFrameState");
  }
}

// Covers the case in which no video frame arrives at all, so HandleFirstVideoFrameState is not
// called. With ICE connected at 5000 the deadline is 6000; ticks at 5900 and 6900 mean the request
// leaves at 6900.
void CWSControl::HandleFirstIFrameReqTimeout() {
  if (m_Mode.load() != kStreamModeWebRtc || !PlayVideo()) {
    return;
  }
  int64_t deadline = m_FirstIFrameDeadline.load();
  if (deadline <= 0 || deadline > SteadyMs()) {
    return;
  }
  if (m_FirstIFrameDeadline.compare_exchange_strong(deadline, -1) && SendFirstIFrameReq("watchdog timeout") != 0) {
    SS_LOGE("%s failed", "stream_session::CWSControl::HandleFirstIFrameReqTimeout");
  }
}

// ---- play quality ----

void CWSControl::StartPlayQosReportTimer(int64_t periodMs) {
  // The stop comes before the checks, so a call with a period of 0 or less, or with the WebSocket
  // not ready, leaves no report timer running.
  StopPlayQosReportTimer();
  if (periodMs <= 0 || !m_WsReady.load()) {
    return;
  }
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    if (!m_WsClient) {
      return;
    }
    client = m_WsClient;
    timer = websocket_client::ITimerHandleInterface::Create(shared_from_this(), static_cast<uint64_t>(periodMs),
                                                            static_cast<uint64_t>(periodMs), nullptr);
    m_PlayQosTimer = timer;
  }
  if (!timer || client->AddTimer(timer) != 0) {
    SS_LOGE("[%s]Add PlayQosReport timer failed", "stream_session::CWSControl::StartPlayQosReportTimer");
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    if (m_PlayQosTimer == timer) {
      m_PlayQosTimer.reset();
    }
  }
}

void CWSControl::StopPlayQosReportTimer() {
  std::shared_ptr<websocket_client::IWebsocketClient> client;
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  {
    std::lock_guard<std::mutex> lock(m_TimerMutex);
    timer.swap(m_PlayQosTimer);
    client = m_WsClient;
  }
  if (timer && client) {
    client->DelTimer(timer);
  }
}

void CWSControl::OnPlayQosTimer() {
  if (!PlayVideo()) {
    return;
  }
  // In WebRTC mode the figures come from the peer connection asynchronously: this tick just asks,
  // and OnVideoStats makes the report. The pending flag allows one request at a time, so a slow
  // answer makes later ticks skip instead of piling up.
  if (m_Mode.load() == kStreamModeWebRtc && m_DataChannelState.load() == 1) {
    bool expected = false;
    if (m_StatsPending.compare_exchange_strong(expected, true)) {
      if (auto peer = Peer()) {
        // Stored before GetStats, so that an answer arriving during the call already finds its
        // time. It becomes the end time of the sample.
        m_StatsRequestTime.store(NowMs());
        peer->GetStats();
      } else {
        m_StatsPending.store(false);
        m_StatsRequestTime.store(0);
      }
    }
    return;
  }
  // Serves WebSocket mode, whose figures are the session's own counters. In WebRTC mode without an
  // open data channel the null stats make ReportPlayQos return without a report and without
  // touching the base.
  ReportPlayQos(nullptr, 0);
}

void CWSControl::OnVideoStats(peer_link::VideoStats stats) {
  // The answer ends the request whether or not it is used: one dropped while the picture is
  // paused must not leave the next ticks waiting for it.
  const bool pending = m_StatsPending.exchange(false);
  const int64_t requestTime = m_StatsRequestTime.exchange(0);
  if (!pending || !PlayVideo()) {
    return;
  }
  SS_LOGD("[%s]OnVideoStats:packetsLostRate[%f][%d/%u]; jitterMs[%f]; roundTripTimeMs[%f]; framesDecoded[%u]; "
          "framesDropped[%u], framesPerSecond[%f]; bitratekbps[%f]; jitterBufferDelayMs[%f]; "
          "jitterBufferTargetDelayMs[%f];",
          m_SessionInfo.instanceNo, stats.packetsLostRate, stats.packetsLost, stats.packetsReceived, stats.jitterMs,
          stats.roundTripTimeMs, stats.framesDecoded, stats.framesDropped, stats.framesPerSecond, stats.bitratekbps,
          stats.jitterBufferDelayMs, stats.jitterBufferTargetDelayMs);
  ReportPlayQos(&stats, requestTime);
}

void CWSControl::ResetPlayQosBase() {
  std::lock_guard<std::mutex> lock(m_QosSampleMutex);
  // The kind is -1 for no base, 1 for WebRTC and 2 for WebSocket. With no valid base, the next
  // report call only records its counters and submits nothing.
  m_QosBaseKind = -1;
  m_PeerBase = PeerBase{};
  m_WsBase = WsBase{};
  m_WsBase.totalBytes = static_cast<uint64_t>(m_RecvTotalBytes.load());
}

// A new peer connection counts from zero, so zeroed stats taken now are a true base and the first
// answer can already be reported. The decoded and rendered counts come from the application and
// may run on across connections, so their present values are taken instead of zero.
void CWSControl::PrimePlayQosBase() {
  if (!m_QosActive.load() || m_Mode.load() != kStreamModeWebRtc) {
    return;
  }
  PlayQosSample sample{};
  if (auto notic = Notic()) {
    notic->OnPlayQos(&sample, m_UserData.load());
  }
  std::lock_guard<std::mutex> lock(m_QosSampleMutex);
  m_QosBaseKind = 1;
  m_PeerBase.valid = true;
  m_PeerBase.stats = peer_link::VideoStats{};
  m_PeerBase.time = NowMs();
  m_PeerBase.decodedFrames = sample.decodedFrames;
  m_PeerBase.renderedFrames = sample.renderedFrames;
  m_WsBase.valid = false;
}

// Counters only grow, so a report is the difference between two samples: the stored base and the
// present one. The present sample then becomes the base, whether or not the two could be compared,
// which is why the first call after a change of mode submits nothing.
void CWSControl::ReportPlayQos(const peer_link::VideoStats* stats, int64_t requestTime) {
  if (!PlayVideo()) {
    return;
  }
  WSPlayQosParam param;
  {
    std::lock_guard<std::mutex> lock(m_QosParamMutex);
    param = m_QosParam;
  }
  if (!param.open || param.cycle <= 0 || param.reportUrl.empty()) {
    return;
  }
  if (!m_HaveSessionInfo.load() || !m_WsReady.load()) {
    return;
  }
  PlayQosSample sample{};
  if (auto notic = Notic()) {
    notic->OnPlayQos(&sample, m_UserData.load());
  }
  const int64_t lastDelayTime = m_LastDelayTime.load();
  const int32_t lastDelay = m_LastDelay.load();
  // Read once, so that the choice of base and the filling of the report below agree even if a
  // fall-back changes the mode in between.
  const int32_t mode = m_Mode.load();
  const int64_t now = NowMs();
  if (mode == kStreamModeWebSocket) {
    const int64_t steadyNow = SteadyMs();
    // Closes a window that has lasted at least 1000 ms before its figures are read below, so the
    // frame rate does not rest on an older window when frames have stopped coming.
    const int64_t start = m_RecvWindowStart.load();
    if (start > 0 && steadyNow - start > 999) {
      CloseRecvWindow(steadyNow);
    }
  }
  const int64_t windowFrames = m_LastWindowFrames.load();
  const int64_t windowMs = m_LastWindowMs.load();
  const uint64_t totalBytes = static_cast<uint64_t>(m_RecvTotalBytes.load());

  passport::PlayQosReportData data;
  bool comparable = false;
  int64_t dt = 0;
  uint64_t bytes = 0;
  {
    std::lock_guard<std::mutex> lock(m_QosSampleMutex);
    if (mode == kStreamModeWebRtc) {
      if (stats == nullptr) {
        return;
      }
      const int64_t t = requestTime > 0 ? requestTime : now;
      // A receiver's lost count can be negative, since duplicates count as received; it is taken
      // as 0 so that the unsigned differences below cannot wrap.
      const auto lost = [](int32_t v) { return static_cast<uint64_t>(v < 0 ? 0 : v); };
      const PeerBase& b = m_PeerBase;
      // Any counter lower than in the base means that it was restarted, and the sample then only
      // serves as the new base. The strict time comparison also keeps dt above 0 for the
      // divisions.
      comparable = b.valid && m_QosBaseKind == 1 && t > b.time &&
                   stats->packetsReceived >= b.stats.packetsReceived &&
                   lost(stats->packetsLost) >= lost(b.stats.packetsLost) &&
                   stats->framesDecoded >= b.stats.framesDecoded && stats->framesDropped >= b.stats.framesDropped &&
                   sample.decodedFrames >= b.decodedFrames && sample.renderedFrames >= b.renderedFrames;
      if (comparable) {
        dt = t - b.time;
        const double dLost = static_cast<double>(lost(stats->packetsLost) - lost(b.stats.packetsLost));
        const double dRecv = static_cast<double>(stats->packetsReceived - b.stats.packetsReceived);
        const double dDropped = static_cast<double>(stats->framesDropped - b.stats.framesDropped);
        const double dDecoded = static_cast<double>(stats->framesDecoded - b.stats.framesDecoded);
        // Share of the packets expected in this interval: 5 lost and 95 received give 5 percent.
        // With no packets at all it is 0 instead of a division by zero.
        data.packetLossPercent = (dRecv + dLost) > 0 ? dLost * 100.0 / (dRecv + dLost) : 0;
        data.droppedFrames = static_cast<int64_t>(dDropped);
        data.droppedFramePercent = (dDecoded + dDropped) > 0 ? dDropped * 100.0 / (dDecoded + dDropped) : 0;
        data.rtt = stats->roundTripTimeMs < 0 ? 0 : stats->roundTripTimeMs;
        // Frames per second over the interval: 150 more decoded frames in 5000 ms give 30.
        data.decodeFps = static_cast<double>(sample.decodedFrames - b.decodedFrames) * 1000.0 / static_cast<double>(dt);
        data.renderFps = static_cast<double>(sample.renderedFrames - b.renderedFrames) * 1000.0 / static_cast<double>(dt);
        data.sampleStartTimeMs = b.time;
        data.sampleEndTimeMs = t;
        data.sampleDurationMs = dt;
      }
      m_QosBaseKind = 1;
      m_PeerBase.valid = true;
      m_PeerBase.stats = *stats;
      m_PeerBase.time = t;
      m_PeerBase.decodedFrames = sample.decodedFrames;
      m_PeerBase.renderedFrames = sample.renderedFrames;
      // Each mode invalidates the other's base, so an interval never spans a change of mode.
      m_WsBase.valid = false;
    } else {
      const WsBase& b = m_WsBase;
      comparable = b.valid && m_QosBaseKind == 2 && now > b.time && totalBytes >= b.totalBytes &&
                   sample.decodedFrames >= b.decodedFrames && sample.renderedFrames >= b.renderedFrames;
      if (comparable) {
        dt = now - b.time;
        bytes = totalBytes - b.totalBytes;
        data.decodeFps = static_cast<double>(sample.decodedFrames - b.decodedFrames) * 1000.0 / static_cast<double>(dt);
        data.renderFps = static_cast<double>(sample.renderedFrames - b.renderedFrames) * 1000.0 / static_cast<double>(dt);
        data.sampleStartTimeMs = b.time;
        data.sampleEndTimeMs = now;
        data.sampleDurationMs = dt;
      }
      m_QosBaseKind = 2;
      m_WsBase.valid = true;
      m_WsBase.time = now;
      m_WsBase.decodedFrames = sample.decodedFrames;
      m_WsBase.renderedFrames = sample.renderedFrames;
      m_WsBase.totalBytes = totalBytes;
      m_PeerBase.valid = false;
    }
  }
  if (!comparable) {
    return;
  }

  data.sdkType = param.sdkType;
  data.instanceNo = m_SessionInfo.instanceNo;
  data.reportTime = now;
  const int32_t width = m_VideoWidth.load();
  const int32_t height = m_VideoHeight.load();
  const WSVideoParam video = VideoParamCopy();
  // The size of the last key frame wins; until one is known, the size in the video parameters is
  // reported.
  data.width = width > 0 ? width : video.width;
  data.height = height > 0 ? height : video.height;
  if (mode == kStreamModeWebRtc) {
    // stats cannot be null here: in WebRTC mode a null pointer has already returned under the
    // sample lock.
    data.fps = Round(stats->framesPerSecond);
    data.bitrate = Round(stats->bitratekbps);
    data.jitterBufferDelay = stats->jitterBufferDelayMs;
    data.jitter = stats->jitterMs;
    data.packetLossRate = stats->packetsLostRate;
    data.packetsLost = stats->packetsLost;
  } else {
    // The frame rate comes from the last receive window, the bitrate from the whole interval
    // between samples. 30 frames in 1001 ms give 30; 125000 bytes in 1000 ms are 1000000 bits, and
    // divided by 1024 they give 977.
    data.fps = windowMs > 0 ? Round(static_cast<double>(windowFrames) / (static_cast<double>(windowMs) / 1000.0)) : 0;
    data.bitrate = dt > 0 ? Round(static_cast<double>(bytes) * 8.0 / (static_cast<double>(dt) / 1000.0) / 1024.0) : 0;
  }
  data.netDelay = lastDelay;
  data.lastDelayTime = lastDelayTime;
  data.renderedFrameRate = Round(sample.renderedFrameRate);
  data.frameDecodeTime = sample.frameDecodeTime;
  data.frameDecodeDelay = sample.frameDecodeDelay;
  data.reconnectCount = sample.reconnectCount;
  if (m_WsHandle) {
    data.pushServerIp = m_WsHandle->GetResolvedAddress();
    data.dnsSuccess = m_WsHandle->IsAddressResolved();
    data.dnsServers = m_WsHandle->GetDnsServers();
  }
  SubmitPlayQosSample(param.reportUrl, data);
}

}  // namespace stream_session
