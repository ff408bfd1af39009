// Receive dispatch: every message of the cloud on the signalling WebSocket becomes a notification,
// a reply or a step of the session. Runs on the WebSocket client's thread, one message at a time.

#include "ws_control.h"

#include "key_frame.h"
#include "signal_frame.h"
#include "signal_unpack.h"
#include "ss_log.h"

#include <peer_link/sdp_redact.h>

namespace stream_session {

// Frames enter here, and anything that is not marked binary is read as text. If ReadSignalFrame
// returns false the frame goes no further, so OnRecvMessage only sees a message whose type and
// body length have already been read out. A body that later fails to unpack is a separate case,
// handled by malformed() there.
void CWSControl::OnWSRecv(std::shared_ptr<websocket_client::IWebsocketHandleInterface> handle, const char* data,
                          uint64_t len, int type, void* user) {
  SignalMessage msg;
  if (!ReadSignalFrame(reinterpret_cast<const uint8_t*>(data), static_cast<size_t>(len),
                       type == websocket_client::kWsBinary ? kFrameBinary : kFrameText, msg)) {
    return;
  }
  OnRecvMessage(msg.type, msg.body, msg.bodyLength);
}

// fmt has to be a string literal, because it is glued to the prefix at compile time. __VA_OPT__
// drops the comma when there are no further arguments. The macro reads members of CWSControl, so
// it is undefined again after its one user.
#define SS_RECV_LOG(fmt, ...) \
  SS_LOGI("User[%s] instanceNO[%s]: " fmt, m_User.c_str(), m_SessionInfo.instanceNo __VA_OPT__(,) __VA_ARGS__)

// Each case that reads a body unpacks it into a local struct. The strings handed to the listener
// through c_str() point into that struct, so they are valid only until the callback returns, and a
// listener that needs them longer must copy them.
void CWSControl::OnRecvMessage(uint32_t type, const uint8_t* body, size_t bodyLength) {
  // One snapshot serves the whole message: the shared pointer keeps the listener alive through the
  // callback even if another one is set meanwhile. It may be null, hence the test before each use.
  const auto notic = Notic();
  void* const userData = m_UserData.load();
  // The unpackers take an int. A body of 2147483648 bytes becomes -1 here instead of a wrapped
  // length that could look plausible.
  const int length = bodyLength > static_cast<size_t>(INT32_MAX) ? -1 : static_cast<int>(bodyLength);

  // ReportMalformedBody decides whether a bad body costs the connection; on false the message is
  // merely skipped. The lambda returns void, which lets each case write "return malformed();".
  auto malformed = [this, type]() {
    if (ReportMalformedBody(type)) {
      Disconnect();
    }
  };

  switch (type) {
  case AUTH_R: {
    AuthRes r;
    if (unpack_auth_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_auth_res, code[%d], hubVersion[%s], codecs[%s]", r.code, r.hubVersion.c_str(),
                r.codecs.c_str());
    // The code is passed on untested, here and for the play, offer, answer and candidate replies,
    // so a refusal also reaches the Deal method.
    DealAuthRes(r.code, r.msg, r.extra1, r.extra2, r.hubVersion, r.codecs);
    return;
  }
  case PLAY_R: {
    PlayRes r;
    if (unpack_play_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_play_res, code:[%d], vCodec:[%d], bitrate:[%d], fps:[%d], w:[%d], h:[%d], aCodec:[%d], "
                "samplerate:[%d], channel:[%d]",
                r.code, r.vCodec, r.bitrate, r.fps, r.w, r.h, r.aCodec, r.samplerate, r.channel);
    DealPlayRes(r.code, r.msg, r.vCodec, r.bitrate, r.fps, r.w, r.h, r.aCodec, r.samplerate, r.channel);
    return;
  }
  case OFFER_R: {
    OfferRes r;
    if (unpack_offer_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_offer_res, code:[%d], ", r.code);
    SS_LOGD("offer[%s], ", peer_link::RedactSdp(r.offer).c_str());  // no ICE password in the log
    DealOfferRes(r.code, r.msg, r.offer);
    return;
  }
  case ANSWER_R: {
    AnswerRes r;
    if (unpack_answer_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_answer_res, code:[%d], message:[%s]", r.code, r.msg.c_str());
    DealAnswerRes(r.code, r.msg);
    return;
  }
  case CANDIDATE: {
    CandidateReq r;
    if (unpack_candidate_req(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_candidate_req mlineindex:[%d] mid:[%s] candidate:[%s]", r.mlineindex, r.mid.c_str(),
                r.candidate.c_str());
    DealCandidateReq(r.candidate, r.mid, r.mlineindex);
    return;
  }
  case CANDIDATE_R: {
    CandidateRes r;
    if (unpack_candidate_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_candidate_res, code:[%d], message:[%s]", r.code, r.msg.c_str());
    DealCandidateRes(r.code, r.msg);
    return;
  }
  case USE_DATA_CHANNEL_R:
    // The body is not read: the type alone is the acknowledgement. SendData needs this flag as
    // well as m_DataChannelState == 1 before it uses the peer, so input stays on the WebSocket
    // until both hold.
    m_DataChannelAcked.store(true);
    return;
  case FATAL: {
    ErrorRes r;
    if (unpack_error(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_error, code[%d] msg[%s]; disconnect!", r.code, r.msg.c_str());
    DealError(r.code, r.msg);
    return;
  }
  // This answer ends in the log; the listener is not told of it.
  case APP_R: {
    AppRes r;
    if (unpack_app_res(r, body, length) != 0) return malformed();
    SS_LOGI("User[%s] instanceNO[%s]:unpack_app_res, code[%d], msg[%s] appName[%s]", m_User.c_str(),
            m_SessionInfo.instanceNo, r.code, r.msg.c_str(), r.appName.c_str());
    return;
  }
  case AV_CONF_R: {
    AvConfRes r;
    if (unpack_avconf_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_avconf_res, code[%d], msg[%s] fps[%d] bitrate[%d] width[%d] height[%d]", r.code,
                r.msg.c_str(), r.fps, r.bitrate, r.width, r.height);
    // Only an accepted change replaces the stored parameters; after a refusal the earlier ones
    // stay in force. The lock makes the four values change together for anyone who reads them
    // under the same mutex.
    if (r.code == 0) {
      std::lock_guard<std::mutex> lock(m_VideoParamMutex);
      m_VideoParam.fps = static_cast<uint16_t>(r.fps);
      m_VideoParam.bitrate = r.bitrate;
      m_VideoParam.width = static_cast<uint16_t>(r.width);
      m_VideoParam.height = static_cast<uint16_t>(r.height);
    }
    // Called for refusals too, and after the lock is released, so a listener that calls back into
    // the session does not meet m_VideoParamMutex held by its own thread.
    if (notic) notic->OnAvConfRes(r.code, r.msg.c_str(), r.fps, r.bitrate, r.width, r.height, userData);
    return;
  }
  case AV_PLAY_R: {
    // This reply is read with the unpacker of ANSWER_R, since only a code and a text are needed
    // from it.
    AnswerRes r;
    if (unpack_answer_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_avplay_res, code[%d], msg[%s]", r.code, r.msg.c_str());
    if (notic) notic->OnAvPlayRes(r.code, r.msg.c_str(), userData);
    return;
  }
  case MSG_TRANS: {
    MsgTransReq r;
    if (unpack_msgtrans_req(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_msgtrans_req, service[%s], msg[%s]", r.service.c_str(), r.msg.c_str());
    // No reply is sent from here; SendMsgTransRes is a separate call.
    if (notic) notic->OnMsgTrans(r.service.c_str(), r.msg.c_str(), userData);
    return;
  }
  case MSG_TRANS_R: {
    MsgTransRes r;
    if (unpack_msgtrans_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_msgtrans_res, code[%d], service[%s], msg[%s]", r.code, r.service.c_str(), r.msg.c_str());
    if (notic) notic->OnMsgTransRes(r.code, r.service.c_str(), r.msg.c_str(), userData);
    return;
  }
  case DELAY: {
    DelayReq r;
    if (unpack_delay_req(r, body, length) != 0) return malformed();
    OnDelayMessage(r.sendTime);
    // Stored only for a body that unpacked, and after OnDelayMessage has run, so during that call
    // the member still holds the time of the previous DELAY message.
    m_LastDelayRecvTime.store(SteadyMs());
    return;
  }
  case DELAY_R: {
    DelayRes r;
    // Unpacked only to check the body; the values are not used.
    if (unpack_delay_res(r, body, length) != 0) return malformed();
    return;
  }
  case SET_ROTATION_R: {
    SetRotationRes r;
    if (unpack_set_rotation_res(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_set_rotation_res, code[%d]", r.code);
    if (notic) notic->OnSetRotationRes(r.code, userData);
    return;
  }
  case OUT_SCREEN: {
    OutScreen r;
    if (unpack_out_screen(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_out_screen, rotation[%d], fps[%d], bitrate[%d], width[%d], height[%d]", r.rotation, r.fps,
                r.bitrate, r.width, r.height);
    if (notic) notic->OnOutScreen(r.rotation, r.fps, r.bitrate, r.width, r.height, userData);
    return;
  }
  case OUT_COPY: {
    OutCopy r;
    if (unpack_out_copy(r, body, length) != 0) return malformed();
    // Clipboard contents stay out of the log; only their length is shown.
    SS_RECV_LOG("unpack_out_copy, data len[%zu]", r.data.size());
    if (notic) notic->OnOutCopy(r.data.c_str(), userData);
    return;
  }
  case OUT_CLOUD_NOTIFY: {
    CloudNotify r;
    if (unpack_out_cloud_notify(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_out_cloud_notify, type[%d], msg[%s]", r.type, r.msg);
    if (notic) notic->OnCloudNotify(r.type, r.msg, userData);
    return;
  }
  case APP_EVENT: {
    AppEvent r;
    if (unpack_appevent(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_appevent, type[%d], state[%d]", r.type, r.state);
    if (notic) notic->OnAppEvent(r.type, r.state != 0, userData);
    return;
  }
  case SENSOR: {
    SensorEvent r;
    if (unpack_out_sensor(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_out_sensor, type[%d], status[%d]", r.type, r.status);
    if (notic) notic->OnSensor(r.type, r.status != 0, userData);
    return;
  }
  case SENSOR_MIC: {
    MicRequest r;
    if (unpack_out_mic(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_out_mic, type[%d], status[%d], samples[%d]", r.type, r.status, r.samples);
    // The type is logged but not handed on, whereas the camera request below passes its type to
    // the listener.
    if (notic) notic->OnSensorMic(r.status != 0, r.samples, userData);
    return;
  }
  case SENSOR_CAMERA: {
    CameraRequest r;
    if (unpack_out_camera(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_out_camera, type[%d], status[%d], width[%d], height[%d]", r.type, r.status, r.width,
                r.height);
    if (notic) notic->OnSensorCamera(r.type, r.status != 0, r.width, r.height, userData);
    return;
  }
  case CURSOR: {
    CursorState r;
    if (unpack_cursor(r, body, length) != 0) return malformed();
    SS_RECV_LOG("unpack_cursor, state[%d]", r.state);
    // Only state 1 counts as true. The sensor cases above accept any non-zero status, so a 2 is
    // true there and false here.
    if (notic) notic->OnCursor(r.state == 1, userData);
    return;
  }
  case OUT_VIDEO:
    DealOutVideo(body, bodyLength, notic);
    return;
  case OUT_AUDIO:
    if (IsAudioBodyUsable(bodyLength) && notic) {
      // The body goes out as received, with nothing stripped from its front, unlike video, where
      // ReadVideoBody separates the header from the frame.
      notic->OnAudioFrame(body, length, userData);
    }
    return;
  default:
    ReportUnknownType(type);
    return;
  }
}

#undef SS_RECV_LOG

// The listener hears of the error first, while the connection is still up. m_AutoReconnect must be
// cleared before Disconnect, or the closing could still be answered by a reconnect. For
// kSessionExpiredCode the flag is left as it was, not switched on.
void CWSControl::DealError(int32_t code, const std::string& msg) {
  const bool reconnect = code == kSessionExpiredCode;
  SS_LOGE("Recv Error [%d][%s] %s", code, msg.c_str(), reconnect ? "Disconnect And Reconnect ws" : "Disconnect ws");
  if (auto notic = Notic()) {
    notic->OnErrorCode(code, msg.c_str(), m_UserData.load());
  }
  if (!reconnect) {
    m_AutoReconnect.store(false);
  }
  Disconnect();
}

// Publishes the finished window and starts the next one at now. With a start of 5000 and 60
// frames, closing at 6100 publishes 60 frames over 1100 ms. Closing at 7500 means 2500 ms have
// passed, too long for a fair average, so the result is 0 frames and 0 bytes over 1000 ms.
void CWSControl::CloseRecvWindow(int64_t now) {
  const int64_t start = m_RecvWindowStart.load();
  const int64_t elapsed = now - start;
  if (elapsed <= 2000) {
    // exchange reads and clears in one step, so an increment from another thread falls into one
    // window or the other and is not lost between a load and a store.
    m_LastWindowFrames.store(m_RecvWindowFrames.exchange(0));
    m_LastWindowBytes.store(m_RecvWindowBytes.exchange(0));
    m_LastWindowMs.store(elapsed);
  } else {
    m_RecvWindowFrames.store(0);
    m_RecvWindowBytes.store(0);
    m_LastWindowFrames.store(0);
    m_LastWindowBytes.store(0);
    // A non-zero length goes with the zero counts, so a rate worked out from them is 0 and not a
    // division by zero.
    m_LastWindowMs.store(1000);
  }
  m_RecvWindowStart.store(now);
}

void CWSControl::CountRecvFrame(size_t bytes, int64_t now) {
  int64_t start = m_RecvWindowStart.load();
  // SetPlayQosParam resets the start to 0, and the first frame after that opens the window. If
  // another thread opened it first, the exchange fails and the reload picks up that thread's
  // start.
  if (start <= 0) {
    m_RecvWindowStart.compare_exchange_strong(start, now);
    start = m_RecvWindowStart.load();
  }
  // With a start of 5000, a frame at 5999 still belongs to the window and one at 6000 closes it.
  // The closing comes before the counting, so that frame is the first of the new window.
  if (now - start > 999) {
    CloseRecvWindow(now);
  }
  m_RecvWindowFrames.fetch_add(1);
  m_RecvWindowBytes.fetch_add(static_cast<int64_t>(bytes));
  // The running total survives the change of window; SetPlayQosParam sets it back to 0.
  m_RecvTotalBytes.fetch_add(static_cast<int64_t>(bytes));
}

void CWSControl::DealOutVideo(const uint8_t* body, size_t bodyLength,
                              const std::shared_ptr<IStreamSessionNotic>& notic) {
  MediaHeader header;
  const uint8_t* frame = nullptr;
  size_t size = 0;
  if (ReadVideoBody(body, bodyLength, header, frame, size) != 0) {
    return;
  }
  // Counting comes before the listener and size checks, so the statistics include frames that
  // arrived but were not delivered.
  if (m_QosActive.load() && size > 0) {
    CountRecvFrame(size, SteadyMs());
  }
  if (!notic) {
    return;
  }
  const int32_t codec = m_VideoCodec.load();
  const bool keyFrame = IsKeyFrame(codec, frame, size);
  if (keyFrame) {
    int32_t width = 0;
    int32_t height = 0;
    // A key frame whose size cannot be read is dropped, and the size stored earlier stays valid
    // for the frames after it.
    if (!ParseKeyFrameSize(codec, frame, size, width, height)) {
      return;
    }
    m_VideoWidth.store(width);
    m_VideoHeight.store(height);
  }
  const int32_t width = m_VideoWidth.load();
  const int32_t height = m_VideoHeight.load();
  // Other frames take the size stored last. While none is known they are dropped, not queued.
  if (width > 0 && height > 0) {
    notic->OnVideoFrame(static_cast<int64_t>(header.pts), static_cast<int64_t>(header.mediaExtra), frame,
                        static_cast<int>(size), keyFrame, width, height, m_UserData.load());
  }
}

}  // namespace stream_session
