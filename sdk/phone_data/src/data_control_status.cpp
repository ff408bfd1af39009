// The session status record, its time points and reports, and the start of the stream session.
#include "data_control.h"

#include "pd_log.h"
#include "result_codes.h"
#include "session_cache.h"
#include "test_points.h"

#include <telemetry/telemetry_interface.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace phone_data {

namespace {

// Bounded copy: at most 255 bytes and a terminating zero, the rest of the field zero.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::snprintf(field, N, "%s", text.c_str());
}

std::string ProgramName() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

passport::MessageCollectStatusData* CZRDataControl::RecordLocked() {
  if (!statusMessage_) return nullptr;
  return dynamic_cast<passport::MessageCollectStatusData*>(statusMessage_->data.get());
}

passport::MessageCollectStatusData* CZRDataControl::EnsureRecordLocked() {
  if (!statusMessage_) {
    statusMessage_ = std::make_shared<passport::MessageCollectReq>();
    statusMessage_->data = std::make_shared<passport::MessageCollectStatusData>();
  }
  return RecordLocked();
}

void CZRDataControl::SetSdkVersion(const char* version) {
  if (!version) return;
  std::lock_guard<std::mutex> lock(statusMutex_);
  if (auto* rec = EnsureRecordLocked()) rec->sdkVersion1 = version;
}

void CZRDataControl::MarkTimePoint(const char* name, int64_t ms) {
  if (!name) return;
  std::lock_guard<std::mutex> lock(statusMutex_);
  if (auto* rec = EnsureRecordLocked()) rec->timePoints[name] = ms;
}

void CZRDataControl::FillStatusRecord() {
  std::string instance;
  std::shared_ptr<const ZrVideoParam> video;
  std::shared_ptr<const ZrDataSystemParam> system;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    instance = instanceNo_;
    video = videoParam_;
    system = systemParam_;
  }
  const std::string appName = ProgramName();
  const std::string ticket = base::MakeUniqueSeq();
  std::lock_guard<std::mutex> lock(statusMutex_);
  auto* rec = EnsureRecordLocked();
  if (!rec) return;
  statusMessage_->businessType = playMode_.load() == 0 ? 1 : 0;
  rec->instanceNo = instance;
  rec->clientTicket = ticket;
  statusMessage_->clientTicket = ticket;
  rec->protocolType = protocolType_.load() == 1 ? "webrtc" : "websocket";
  rec->sdkVersion1 = kSdkVersion;
  rec->sdkVersion2 = kSdkVersion;
  if (video && system) rec->initParams = MakePlayParams(playMode_.load(), *video, *system, inputMode_.load());
  if (!appName.empty()) rec->appName = appName;
}

void CZRDataControl::ReportStatus(int32_t metricType, int32_t collectType, int32_t code, const char* requestUrl,
                                  const char* responseBody) {
  auto message = std::make_shared<passport::MessageCollectReq>();
  if (collectType == 10) {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (auto* rec = RecordLocked()) message->clientTicket = rec->clientTicket;
  } else {
    std::shared_ptr<passport::MessageCollectStatusData> data;
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      auto* rec = RecordLocked();
      if (!rec) return;  // no record yet: nothing to report
      *message = *statusMessage_;
      data = std::make_shared<passport::MessageCollectStatusData>(*rec);
    }
    data->errorCode = code == 0 ? std::string() : std::to_string(code);
    data->requestUrl = requestUrl ? requestUrl : "";
    data->responseBody = responseBody ? responseBody : "";
    message->data = data;
  }
  message->metricType = metricType;
  message->collectType = collectType;
  message->collectTime = NowMs();
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    message->instanceNo = instanceNo_;
    message->sessionId = sessionId_;
    message->userId = userId_;
  }
  if (collectType == 10) message->data.reset();
  if (auto collector = telemetry::ITelemetry::GetCollectInstance()) collector->StatMessageCollect(message);
}

int32_t CZRDataControl::StartStreamSession(const StreamAddressSet& addresses, uint32_t epoch) {
  std::string user, session, instance;
  std::shared_ptr<const ZrVideoParam> video;
  std::shared_ptr<const ZrDataSystemParam> system;
  std::shared_ptr<stream_session::IWSManagerInterface> manager;
  bool present = false;
  uintptr_t tag = 0;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    user = userId_;
    session = sessionId_;
    instance = instanceNo_;
    video = videoParam_;
    system = systemParam_;
    manager = wsManager_;
    present = wsSession_ != nullptr;
    if (!present) {
      // Set before the session exists: its first notices may come before AddStreamSession returns.
      tag = ++lastSessionTag_;
      sessionTag_.store(tag);
    }
  }
  if (present) return 0;
  // A start that does not keep its session leaves the relay listening to nobody.
  auto forgetTag = [this, tag] {
    uintptr_t expected = tag;
    sessionTag_.compare_exchange_strong(expected, 0);
  };
  std::shared_ptr<stream_session::IStreamSession> made;
  if (manager && video && system) {
    stream_session::WSSessionInfo info;
    CopyField(info.sessionId, session);
    CopyField(info.instanceNo, instance);
    CopyField(info.sdkVersion, kSdkVersion);
    info.clientType = 3;
    info.playMode = playMode_.load();
    info.protocolPreference = system->networkAntiJitter ? 0 : 2;
    info.authTime = 0;
    stream_session::WSVideoParam wv;
    wv.videoFormat = video->videoFormat;
    wv.width = video->width;
    wv.height = video->height;
    wv.fps = video->fps;
    wv.bitrate = video->bitrate;
    stream_session::WSAudioParam wa;
    wa.audioCodec = 1;
    wa.sampleRate = 48000;
    wa.channels = 2;
    stream_session::WSSystemParam ws;
    ws.autoReconnect = autoReconnect_.load() ? 1 : 0;
    // With reconnecting off the host may leave the interval at any value (Init checks it only
    // when reconnecting is on). The stream session refuses one outside its range, and still arms
    // its reconnect timer with it when the reconnect after a WebRTC fall-back is refused: such a
    // host's session gets the default interval.
    const bool intervalUsable = system->reconnectInterval >= 1000 && system->reconnectInterval <= 60000;
    ws.reconnectInterval = intervalUsable ? system->reconnectInterval : ZrDataSystemParam{}.reconnectInterval;
    ws.useWss = system->useWss;
    stream_session::WSStreamInfo si;
    CopyField(si.host, addresses.udpDomain);
    si.port = addresses.udpPort;
    // TLS unless the host explicitly asked for plain WebSocket.
    const std::string url = std::string(system->useWss ? "wss://" : "ws://") + addresses.webSocketDomain + ":" +
                            std::to_string(addresses.webSocketPort);
    made = manager->AddStreamSession(user.c_str(), url.c_str(), &info, &wv, &wa, &ws, &si,
                                     std::static_pointer_cast<stream_session::IStreamSessionNotic>(shared_from_this()),
                                     reinterpret_cast<void*>(tag));
  }
  if (made) {
    TestPoint("session made");
    bool kept = false;
    bool stale = false;
    {
      // UnInit marks the object stopping before it takes the session out under this lock: a
      // session stored here while the Init runs is ended by that UnInit, and one made after the
      // Init ended (or for an earlier Init) is not stored, where the next Start would take it for
      // a running session and connect nothing.
      std::lock_guard<std::mutex> lock(refMutex_);
      if (!EpochCurrent(epoch)) {
        stale = true;
      } else if (!wsSession_) {
        wsSession_ = made;
        kept = true;
      }
      // else another start won the race; keep its session
    }
    if (!kept) {
      forgetTag();
      manager->DelStreamSession(made);
    }
    return stale ? -1 : 0;
  }
  forgetTag();
  if (!EpochCurrent(epoch)) return -1;  // the manager was stopped by UnInit: no failure of this Init
  PD_LOG(kLogError, "[PHONE_DATA][%s]Init WS failed;Error code [%d]", instance.c_str(), kCodeWsInitFailed);
  if (auto notice = Notice()) notice->OnStatusNotic(kCodeWsInitFailed, CodeText(kCodeWsInitFailed));
  ReportStatus(0, 0, kCodeWsInitFailed, "", "");
  return -1;
}

}  // namespace phone_data
