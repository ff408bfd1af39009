// Requests of the layer above, the negotiation senders and the one send path (SendData).

#include "ws_control.h"

#include "peer_backend.h"
#include "qos_sink.h"
#include "signal_pack.h"
#include "ss_log.h"

#include <stream_session/signal_header.h>
#include <stream_session/ws_proto_interface.h>

#include <cstring>

namespace stream_session {

namespace {

// Room for the fixed part of a message. The head room comes out of it too, since packers are given
// buffer size minus HeadRoom(). Strings of variable length have to be added on top.
constexpr size_t kControlBufferSize = 256;
// The limit is inclusive: a text of exactly 1048576 bytes is still sent.
constexpr size_t kMaxTextBytes = 1048576;
constexpr int32_t kMaxTouchPoints = 8;
// UpdateSessionId writes the terminator at index 255 at most, so the sessionId field of the record
// must hold at least 256 bytes.
constexpr size_t kSessionIdKept = 255;

}  // namespace

// The guard of the requests below. It is a snapshot and holds no lock, so the connection can still
// go away between this check and the send; SendData reports that case by its own return value. The
// operation name serves only the log.
bool CWSControl::ReadyFor(const char* operation) {
  const int32_t state = m_State.load();
  if (state == 0 || state == 3 || !m_HaveSessionInfo.load() || !m_WsReady.load()) {
    SS_LOGE("%s failed: websocket is not ready", operation);
    return false;
  }
  return true;
}

// Shared ownership lets the WebSocket keep the bytes after the sender has returned. The content
// starts out as zeros.
CWSControl::BufferPtr CWSControl::NewBuffer(size_t size) {
  return std::make_shared<std::vector<char>>(size, 0);
}

// Takes the packer's result as length. Negative means the packing failed and nothing is sent.
// Otherwise the buffer is cut to what was really written: 40 packed bytes leave HeadRoom() + 40,
// and without the cut the unused tail would go out with the message. The message must have been
// packed from HeadRoom() onwards.
int32_t CWSControl::FinishAndSend(const BufferPtr& buffer, int length, bool allowDataChannel) {
  if (length < 0) {
    SS_LOGE("pack message failed: buffer[%zu] too small", buffer->size());
    return -1;
  }
  buffer->resize(HeadRoom() + static_cast<size_t>(length));
  return SendData(buffer, true, allowDataChannel);
}

// The peer's data channel is used only if the caller allows it, its state is 1, the cloud has
// acknowledged it and a peer exists; otherwise the message takes the WebSocket. Once the peer is
// chosen its result is final: a failed send there returns -1 and is not tried again on the
// WebSocket.
int32_t CWSControl::SendData(std::shared_ptr<std::vector<char>> data, bool hasHeadRoom, bool allowDataChannel) {
  if (!data) {
    return -1;
  }
  const size_t offset = hasHeadRoom ? HeadRoom() : 0;
  if (allowDataChannel && m_DataChannelState.load() == 1 && m_DataChannelAcked.load()) {
    if (auto peer = Peer()) {
      // Both sizes are unsigned, so a buffer shorter than the head room would wrap around to a
      // huge length in the subtraction below.
      if (data->size() < offset) {
        return -1;
      }
      // The peer gets the message alone, without the head room. The WebSocket gets the whole
      // buffer and learns of the room through hasHeadRoom.
      return peer->SendData(data->data() + offset, static_cast<int32_t>(data->size() - offset)) ? 0 : -1;
    }
  }
  if (!m_WsHandle) {
    return -1;
  }
  // Read before the move, because data can no longer be used for the log line afterwards.
  const size_t size = data->size();
  if (m_WsHandle->Send(std::move(data), websocket_client::kWsBinary, hasHeadRoom) == 0) {
    return 0;
  }
  SS_LOGE("send data failed[%zu]", size);
  return -1;
}

// Keeps the id twice: cut to fit in the session record, and whole in m_SessionId for the messages.
// Null leaves the current id untouched, whereas an empty string replaces it.
void CWSControl::UpdateSessionId(const char* sessionId) {
  if (sessionId == nullptr) {
    return;
  }
  const size_t length = std::strlen(sessionId);
  if (length > kSessionIdKept) {
    // The record keeps 255 characters; the messages carry the whole id (their buffers grow with it).
    SS_LOGE("[%s]session id too long for the session record[%zu]; messages carry it whole",
            m_SessionInfo.instanceNo, length);
  }
  const size_t kept = length > kSessionIdKept ? kSessionIdKept : length;
  // Built before the lock is taken, so the allocation does not hold it. The text is const and is
  // replaced, not edited, so a holder of the previous one still reads an unchanged string.
  auto text = std::make_shared<const std::string>(sessionId, length);
  std::lock_guard<std::mutex> lock(m_SessionIdMutex);
  std::memcpy(m_SessionInfo.sessionId, sessionId, kept);
  // memcpy copied only the kept characters, so the terminator has to be written by hand.
  m_SessionInfo.sessionId[kept] = '\0';
  m_SessionId = std::move(text);
}

std::string CWSControl::GetStreamAddress() {
  return m_WsHandle ? m_WsHandle->GetResolvedAddress() : std::string();
}

// Stores the parameters, clears the receive counters, takes new base values and then starts or
// stops the report timer. The clearing also happens when reporting is switched off, so nothing is
// carried over into the next start.
void CWSControl::SetPlayQosParam(const WSPlayQosParam& param) {
  SS_LOGD("[%s] send qos param open:[%d] cycle:[%d]", m_SessionInfo.instanceNo, param.open ? 1 : 0,
          static_cast<int>(param.cycle));
  // Open alone is not enough: with a cycle of 0 or an empty report URL the reporting counts as
  // off.
  const bool active = param.open && param.cycle > 0 && !param.reportUrl.empty();
  {
    std::lock_guard<std::mutex> lock(m_QosParamMutex);
    m_QosParam = param;
  }
  // DealOutVideo reads this flag on the receive thread and counts frames only while it is set.
  m_QosActive.exchange(active);
  m_StatsPending.store(false);
  m_StatsRequestTime.store(0);
  // 0 means no window is open; CountRecvFrame opens one at the next frame.
  m_RecvWindowStart.store(0);
  m_RecvWindowFrames.store(0);
  m_RecvWindowBytes.store(0);
  m_RecvTotalBytes.store(0);
  m_LastWindowFrames.store(0);
  m_LastWindowBytes.store(0);
  m_LastWindowMs.store(0);
  ResetPlayQosBase();
  PrimePlayQosBase();
  if (!active) {
    StopPlayQosReportTimer();
    return;
  }
  auto notic = Notic();
  if (m_Mode.load() == kStreamModeWebSocket && notic) {
    // Zeroed first, so a listener that leaves the sample alone gives a base of 0 and not stray
    // memory. It is asked before m_QosSampleMutex is taken, which keeps its callback outside the
    // lock.
    PlayQosSample sample{};
    notic->OnPlayQos(&sample, m_UserData.load());
    std::lock_guard<std::mutex> lock(m_QosSampleMutex);
    m_QosBaseKind = 2;
    m_WsBase.valid = true;
    m_WsBase.time = NowMs();
    m_WsBase.decodedFrames = sample.decodedFrames;
    m_WsBase.renderedFrames = sample.renderedFrames;
    // The total was cleared above, so this base holds only bytes that arrived since then.
    m_WsBase.totalBytes = static_cast<uint64_t>(m_RecvTotalBytes.load());
  }
  if (m_DelayQuiet.load()) {
    return;  // started when picture or sound come back
  }
  // A cycle of 5 gives the timer 5000.
  StartPlayQosReportTimer(param.cycle * 1000);
}

// ---- gated requests ----

int32_t CWSControl::SendIFrameReq() {
  if (!ReadyFor("stream_session::CWSControl::SendIFrameReq")) {
    return -1;
  }
  const int64_t now = SteadyMs();
  std::unique_lock<std::mutex> lock(m_IFrameGate.mutex);
  if (now - m_IFrameGate.lastSendMs >= kGateIntervalMs) {
    m_IFrameGate.pending = false;
    // Set under the lock and before the send, so a second thread arriving now finds the gate
    // closed. A send that fails uses up the interval as well.
    m_IFrameGate.lastSendMs = now;
    // Released before sending, so that the gate is not held during network work.
    lock.unlock();
    return SendIFrameNow();
  }
  m_IFrameGate.pending = true;
  lock.unlock();
  SS_LOGD("[%s]SendIFrameReq too quick; delay send", m_SessionInfo.instanceNo);
  return 0;
}

// Works like the gate of SendIFrameReq but also keeps the wanted values. The last call wins: video
// off followed by video on within the interval leaves only "on" waiting.
int32_t CWSControl::SendPlayControlReq(bool playVideo, bool playAudio) {
  if (!ReadyFor("stream_session::CWSControl::SendPlayControlReq")) {
    return -1;
  }
  const int64_t now = SteadyMs();
  std::unique_lock<std::mutex> lock(m_PlayControlGate.mutex);
  if (now - m_PlayControlGate.lastSendMs >= kGateIntervalMs) {
    // An older waiting request is dropped here; sent later, it would undo the newer one going out
    // now.
    m_PlayControlGate.pending = false;
    m_PlayControlGate.lastSendMs = now;
    lock.unlock();
    return SendPlayControlNow(playVideo, playAudio);
  }
  m_PlayControlGate.pending = true;
  m_PlayControlGate.playVideo = playVideo;
  m_PlayControlGate.playAudio = playAudio;
  lock.unlock();
  SS_LOGD("[%s]SendPlayControlReq [%d][%d] too quick; delay send", m_SessionInfo.instanceNo, playVideo ? 1 : 0,
          playAudio ? 1 : 0);
  return 0;
}

// The same gate with four values. They are replaced together, so a waiting request does not mix
// the numbers of two calls.
int32_t CWSControl::SendSetVideoParamReq(int32_t fps, int32_t bitrate, int32_t width, int32_t height) {
  if (!ReadyFor("stream_session::CWSControl::SendSetVideoParamReq")) {
    return -1;
  }
  const int64_t now = SteadyMs();
  std::unique_lock<std::mutex> lock(m_VideoParamGate.mutex);
  if (now - m_VideoParamGate.lastSendMs >= kGateIntervalMs) {
    m_VideoParamGate.pending = false;
    m_VideoParamGate.lastSendMs = now;
    lock.unlock();
    return SendVideoParamNow(fps, bitrate, width, height);
  }
  m_VideoParamGate.pending = true;
  m_VideoParamGate.fps = fps;
  m_VideoParamGate.bitrate = bitrate;
  m_VideoParamGate.width = width;
  m_VideoParamGate.height = height;
  return 0;
}

bool CWSControl::PlayVideo() {
  std::lock_guard<std::mutex> lock(m_PlayStateMutex);
  return m_PlayVideo;
}

// Sends the play state and records it only after the send succeeded. If it were recorded earlier,
// a retry after a failure would look unchanged and be swallowed by the comparison at the top.
int32_t CWSControl::SendPlayControlNow(bool playVideo, bool playAudio) {
  SS_LOGD("[%s] SendPlayControlReq playVideo[%d] playAudio[%d]", m_SessionInfo.instanceNo, playVideo ? 1 : 0,
          playAudio ? 1 : 0);
  {
    std::lock_guard<std::mutex> lock(m_PlayStateMutex);
    if (m_PlayVideo == playVideo && m_PlayAudio == playAudio) {
      return 0;
    }
  }
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  // The packer takes audio before video, the reverse of this method's parameters; both are bool,
  // so the compiler would not notice a swap.
  const int n = pack_avplay_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                                playAudio, playVideo, sid->c_str(), NowMs());
  if (FinishAndSend(buffer, n, false) != 0) {
    return -1;
  }
  bool videoChanged = false;
  {
    std::lock_guard<std::mutex> lock(m_PlayStateMutex);
    // Compared again, because the lock was free during the send and the recorded state may have
    // changed in between.
    videoChanged = m_PlayVideo != playVideo;
    m_PlayVideo = playVideo;
    m_PlayAudio = playAudio;
  }
  // Quiet means neither picture nor sound; SetPlayQosParam does not start its timer while the
  // session is quiet.
  SetQuiet(!playVideo && !playAudio);
  if (videoChanged) {
    if (!playVideo) {
      // With the video off no key frame is awaited, so the deadline is taken away.
      m_FirstIFrameDeadline.store(0);
    } else if (m_Mode.load() == kStreamModeWebRtc && m_WsReady.load()) {
      int64_t expected = 0;
      // Set only if no deadline is running. Video switched on at 20000 gives 21000, but a deadline
      // of 20500 that is already there stays and is not pushed back.
      m_FirstIFrameDeadline.compare_exchange_strong(expected, SteadyMs() + 1000);
    }
  }
  return 0;
}

// Repeats the recorded state after a play. It packs the message itself because SendPlayControlNow
// would find the state unchanged and send nothing. With both video and audio on there is nothing
// to restrict, so no message goes out.
void CWSControl::ResendPlayControl() {
  bool playVideo = true;
  bool playAudio = true;
  {
    std::lock_guard<std::mutex> lock(m_PlayStateMutex);
    playVideo = m_PlayVideo;
    playAudio = m_PlayAudio;
  }
  if (playVideo && playAudio) return;
  SS_LOGI("[%s] SendPlayControlReq again after play playVideo[%d] playAudio[%d]", m_SessionInfo.instanceNo,
          playVideo ? 1 : 0, playAudio ? 1 : 0);
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = pack_avplay_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                                playAudio, playVideo, sid->c_str(), NowMs());
  if (FinishAndSend(buffer, n, false) != 0) SS_LOGE("send play control again failed");
}

// Does not touch m_VideoParam: that changes only when the cloud answers with AV_CONF_R and code 0.
int32_t CWSControl::SendVideoParamNow(int32_t fps, int32_t bitrate, int32_t width, int32_t height) {
  SS_LOGI("[%s] SetVideoParam fps[%d] Bitrate[%d] size[%d*%d]", m_SessionInfo.instanceNo, fps, bitrate, width,
          height);
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = pack_avconf_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()), fps,
                                bitrate, width, height, sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

// Neither checks ReadyFor nor updates the gate; SendIFrameReq has done both before it calls this.
int32_t CWSControl::SendIFrameNow() {
  SS_LOGI("[%s] Send I Frame req", m_SessionInfo.instanceNo);
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = pack_iframe_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                                sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

// ---- input ----

int32_t CWSControl::SendInKeyReq(bool down, int8_t keyCode) {
  if (!ReadyFor("stream_session::CWSControl::SendInKeyReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackInKeyboardReq(buffer->data() + HeadRoom(),
                                                     static_cast<int>(buffer->size() - HeadRoom()), keyCode, down);
  // The key itself is not logged: keys spell out what the user types.
  SS_LOGD("input key req down[%d]", down ? 1 : 0);
  // Keys stay on the WebSocket, while touch and mouse may take the data channel.
  return FinishAndSend(buffer, n, false);
}

// With points, both arrays are required. Without points, actions 0 and 2 are refused, but another
// action such as 1 passes and may come with null arrays.
int32_t CWSControl::SendInTouchReq(int32_t action, const int32_t* xs, const int32_t* ys, int32_t count) {
  if (!ReadyFor("stream_session::CWSControl::SendInTouchReq")) {
    return -1;
  }
  if (count > 0) {
    if (xs == nullptr || ys == nullptr) {
      return -1;
    }
    if (count > kMaxTouchPoints) {
      // Ten points are sent as the first eight. The cut keeps the message within the fixed buffer
      // and does not count as an error.
      count = kMaxTouchPoints;
    }
  } else if (action == 0 || action == 2) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  // The packer wants count before action, and both are integers. The const_cast is there only
  // because its signature takes non-const pointers.
  const int n = IWSProtoInterface::PackInTouchReq(buffer->data() + HeadRoom(),
                                                  static_cast<int>(buffer->size() - HeadRoom()), count, action,
                                                  const_cast<int*>(xs), const_cast<int*>(ys));
  return FinishAndSend(buffer, n, true);
}

int32_t CWSControl::SendInMouseReq(int32_t button, bool down) {
  if (!ReadyFor("stream_session::CWSControl::SendInMouseReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackInMouseReq(buffer->data() + HeadRoom(),
                                                  static_cast<int>(buffer->size() - HeadRoom()), button, down);
  // The last argument lets mouse input use the data channel; until that is ready SendData puts the
  // same bytes on the WebSocket.
  return FinishAndSend(buffer, n, true);
}

int32_t CWSControl::SendInMouseWheelReq(int32_t delta) {
  if (!ReadyFor("stream_session::CWSControl::SendInMouseWheelReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackInMouseWheelReq(buffer->data() + HeadRoom(),
                                                       static_cast<int>(buffer->size() - HeadRoom()), delta);
  return FinishAndSend(buffer, n, true);
}

// There is no gate and no merging here: each call becomes one message, so the caller sets the
// rate.
int32_t CWSControl::SendInMouseMoveReq(int16_t dx, int16_t dy) {
  if (!ReadyFor("stream_session::CWSControl::SendInMouseMoveReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackInMouseMoveReq(buffer->data() + HeadRoom(),
                                                      static_cast<int>(buffer->size() - HeadRoom()), dx, dy);
  return FinishAndSend(buffer, n, true);
}

int32_t CWSControl::SendInLocationReq(float v1, float v2, float v3, float v4, float v5, float v6, float v7,
                                      float v8) {
  if (!ReadyFor("stream_session::CWSControl::SendInLocationReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  // The eight values reach the packer in the order given, without a range check.
  const int n = IWSProtoInterface::PackInLocationReq(buffer->data() + HeadRoom(),
                                                     static_cast<int>(buffer->size() - HeadRoom()), v1, v2, v3,
                                                     v4, v5, v6, v7, v8);
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendInSensorReq(int32_t sensorType, float x, float y, float z) {
  if (!ReadyFor("stream_session::CWSControl::SendInSensorReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackInSensorReq(buffer->data() + HeadRoom(),
                                                   static_cast<int>(buffer->size() - HeadRoom()), sensorType, x, y, z);
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendMsgTransReq(const char* service, const char* msg) {
  if (!ReadyFor("stream_session::CWSControl::SendMsgTransReq")) {
    return -1;
  }
  // Has to come before the strlen calls below, which must not be given null.
  if (service == nullptr || msg == nullptr) {
    return -1;
  }
  const auto sid = SessionIdText();
  // The length of each string is added, so the message grows with its text and the 256 bytes
  // remain for the fixed part and the head room.
  auto buffer = NewBuffer(std::strlen(msg) + std::strlen(service) + sid->size() + kControlBufferSize);
  // The packer takes msg before service, the reverse of this method; both are char pointers, so a
  // swap would compile.
  const int n = pack_msgtrans_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()), msg,
                                  service, sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

// Answers a MSG_TRANS of the cloud, matched by the service name. The packer takes code first and
// service second.
int32_t CWSControl::SendMsgTransRes(const char* service, int32_t code) {
  if (!ReadyFor("stream_session::CWSControl::SendMsgTransRes")) {
    return -1;
  }
  if (service == nullptr) {
    return -1;
  }
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(std::strlen(service) + sid->size() + kControlBufferSize);
  const int n = pack_msgtrans_res(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()), code,
                                  service, sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

// Shared path of clipboard and typed text. IN_STRING selects the string packer and any other type
// the copy packer, so a new kind of text needs its own branch here.
int32_t CWSControl::SendText(const char* operation, uint32_t type, const char* text, const char* tooLongText) {
  if (!ReadyFor(operation)) {
    return -1;
  }
  if (text == nullptr) {
    return -1;
  }
  const size_t length = std::strlen(text);
  // Checked before the size is cast to int: the largest buffer is 1048576 + 256 = 1048832 bytes,
  // which fits easily.
  if (length > kMaxTextBytes) {
    // Passed as an argument and not as the format, so a percent sign in the text would do no harm.
    SS_LOGE("%s", tooLongText);
    return -1;
  }
  auto buffer = NewBuffer(length + kControlBufferSize);
  char* out = buffer->data() + HeadRoom();
  const int capacity = static_cast<int>(buffer->size() - HeadRoom());
  const int n = type == IN_STRING ? IWSProtoInterface::PackInStringReq(out, capacity, text)
                                  : IWSProtoInterface::PackInCopyReq(out, capacity, text);
  if (type == IN_STRING) {
    // Typed text is the user's own: only its length goes to the log.
    SS_LOGD("input string req len[%zu]", length);
  }
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendCopyStringReq(const char* text) {
  return SendText("stream_session::CWSControl::SendCopyStringReq", IN_COPY, text, "copy string is too long");
}

int32_t CWSControl::SendInputStringReq(const char* text) {
  return SendText("stream_session::CWSControl::SendInputStringReq", IN_STRING, text, "input string is too long");
}

// Describes the sound that SendInMicDataReq carries. Nothing here enforces the order of the two
// calls, so it is up to the caller.
int32_t CWSControl::SendInMicParamReq(int32_t audioFormat, int32_t sampleRate, int32_t channels) {
  if (!ReadyFor("stream_session::CWSControl::SendInMicParamReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackInMicHeadReq(buffer->data() + HeadRoom(),
                                                    static_cast<int>(buffer->size() - HeadRoom()), audioFormat,
                                                    sampleRate, channels);
  return FinishAndSend(buffer, n, false);
}

// For binary payloads, which may contain zero bytes: the size comes from length, not from strlen.
// The header is written here, and because the buffer has the exact size there is nothing to trim,
// so FinishAndSend is skipped.
int32_t CWSControl::SendRaw(const char* operation, uint32_t type, const char* data, uint64_t length) {
  if (!ReadyFor(operation)) {
    return -1;
  }
  // The header stores the length in 32 bits, so anything larger would be cut. Null data is
  // accepted with length 0 and sends the header alone.
  if ((data == nullptr && length > 0) || length > 0xFFFFFFFFull) {
    return -1;
  }
  auto buffer = NewBuffer(HeadRoom() + kSignalHeaderSize + length);
  WriteSignalHeader(buffer->data() + HeadRoom(), type, static_cast<uint32_t>(length));
  if (length > 0) {
    std::memcpy(buffer->data() + HeadRoom() + kSignalHeaderSize, data, length);
  }
  return SendData(buffer, true, false);
}

int32_t CWSControl::SendInMicDataReq(const char* data, uint64_t length) {
  return SendRaw("stream_session::CWSControl::SendInMicDataReq", IN_MIC_DATA, data, length);
}

int32_t CWSControl::SendInCameraDataReq(const char* data, uint64_t length) {
  return SendRaw("stream_session::CWSControl::SendInCameraDataReq", IN_CAMERA_DATA, data, length);
}

int32_t CWSControl::SendInCameraParamReq(int32_t videoFormat, int32_t width, int32_t height,
                                         const char* codecHeader, int32_t headerLength) {
  if (!ReadyFor("stream_session::CWSControl::SendInCameraParamReq")) {
    return -1;
  }
  // A negative headerLength counts as 0; cast to size_t, -1 would ask for an enormous buffer.
  auto buffer = NewBuffer(kControlBufferSize + (headerLength > 0 ? static_cast<size_t>(headerLength) : 0));
  const int n = IWSProtoInterface::PackInCameraHeadReq(buffer->data() + HeadRoom(),
                                                       static_cast<int>(buffer->size() - HeadRoom()), videoFormat,
                                                       width, height, codecHeader, headerLength);
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendSetRotationReq(int32_t rotation, int32_t option) {
  if (!ReadyFor("stream_session::CWSControl::SendSetRotationReq")) {
    return -1;
  }
  auto buffer = NewBuffer(kControlBufferSize);
  const int n = IWSProtoInterface::PackSetRotation(buffer->data() + HeadRoom(),
                                                   static_cast<int>(buffer->size() - HeadRoom()), rotation, option,
                                                   NowMs());
  // 0 says only that the request was sent. The cloud's verdict comes later as SET_ROTATION_R and
  // reaches the listener through OnSetRotationRes.
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendInputModeReq(int32_t inputMode) {
  if (!ReadyFor("stream_session::CWSControl::SendInputModeReq")) {
    return -1;
  }
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = IWSProtoInterface::PackInputChange(buffer->data() + HeadRoom(),
                                                   static_cast<int>(buffer->size() - HeadRoom()), inputMode,
                                                   sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendDummyReq() {
  if (!ReadyFor("stream_session::CWSControl::SendDummyReq")) {
    return -1;
  }
  // The 9 bytes here and the capacity given to the packer below must stay equal, since the packer
  // trusts the number it gets.
  auto buffer = NewBuffer(HeadRoom() + 9);
  const int n = IWSProtoInterface::PackDummy(buffer->data() + HeadRoom(), 9);
  return FinishAndSend(buffer, n, false);
}

// ---- negotiation ----

int32_t CWSControl::SendOfferReq() {
  if (!ReadyFor("stream_session::CWSControl::SendOfferReq")) {
    return -1;
  }
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = pack_offer_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                               sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendWRAnswerReq(const char* sdp) {
  if (!ReadyFor("stream_session::CWSControl::SendWRAnswerReq")) {
    return -1;
  }
  if (sdp == nullptr) {
    return -1;
  }
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(std::strlen(sdp) + sid->size() + kControlBufferSize);
  const int n = pack_answer_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()), sdp,
                                sid->c_str(), NowMs());
  // Negotiation messages do not allow the data channel, so they do not depend on the connection
  // they are setting up.
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendWRCandidateReq(int32_t mlineIndex, const char* mid, const char* candidate) {
  if (!ReadyFor("stream_session::CWSControl::SendWRCandidateReq")) {
    return -1;
  }
  if (candidate == nullptr) {
    return -1;
  }
  const auto sid = SessionIdText();
  // mid is optional: null adds nothing to the size and is passed on as null. The candidate itself
  // is required.
  auto buffer = NewBuffer(std::strlen(candidate) + (mid ? std::strlen(mid) : 0) + sid->size() + kControlBufferSize);
  const int n = pack_candidate_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                                   candidate, mid, mlineIndex, sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendWRCandidateRes(int32_t code, const char* msg) {
  if (!ReadyFor("stream_session::CWSControl::SendWRCandidateRes")) {
    return -1;
  }
  const auto sid = SessionIdText();
  // The length of msg is not added, so the text has to fit into the fixed 256 bytes together with
  // the other fields and the head room.
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = pack_candidate_res(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()), code,
                                   msg, sid->c_str(), NowMs());
  return FinishAndSend(buffer, n, false);
}

// Asks the cloud to accept input over the data channel. The reply USE_DATA_CHANNEL_R sets
// m_DataChannelAcked, and only then can SendData switch over.
int32_t CWSControl::SendUseDataChannelReq() {
  if (!ReadyFor("stream_session::CWSControl::SendUseDataChannelReq")) {
    return -1;
  }
  // This message has only a type and no body, so 64 bytes replace the usual 256.
  auto buffer = NewBuffer(64);
  const int n = pack_empty(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()),
                           USE_DATA_CHANNEL);
  return FinishAndSend(buffer, n, false);
}

int32_t CWSControl::SendDelayReq() {
  if (!ReadyFor("stream_session::CWSControl::SendDelayReq")) {
    return -1;
  }
  const auto sid = SessionIdText();
  auto buffer = NewBuffer(kControlBufferSize + sid->size());
  const int n = pack_delay_req(buffer->data() + HeadRoom(), static_cast<int>(buffer->size() - HeadRoom()), NowMs(),
                               sid->c_str());
  return FinishAndSend(buffer, n, false);
}

// The caller supplies now as well as the delay, so both can come from a single reading of the
// clock.
int32_t CWSControl::SendDelayRes(int32_t delay, int64_t now) {
  if (!ReadyFor("stream_session::CWSControl::SendDelayRes")) {
    return -1;
  }
  const auto sid = SessionIdText();
  const size_t size = kControlBufferSize + sid->size();
  // The answer goes out once a second for as long as the session lives: the buffer of the last
  // one is packed again once the WebSocket has written it (nobody else holds it then; it is only
  // ever released on this thread, after the write).
  if (!m_DelayResBuffer || m_DelayResBuffer.use_count() != 1) {
    m_DelayResBuffer = NewBuffer(size);
  } else {
    // The last send cut the buffer to its message, so it has to grow back to full size before
    // packing; otherwise a slightly longer answer would not fit.
    m_DelayResBuffer->resize(size);
  }
  const int n = pack_delay_res(m_DelayResBuffer->data() + HeadRoom(),
                               static_cast<int>(m_DelayResBuffer->size() - HeadRoom()), delay, sid->c_str(), now);
  // SendData takes its pointer by value, so the move inside it empties a copy and m_DelayResBuffer
  // still holds the buffer for the next answer.
  return FinishAndSend(m_DelayResBuffer, n, false);
}

}  // namespace stream_session
