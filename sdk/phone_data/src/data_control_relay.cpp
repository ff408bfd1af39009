// The stream session's notices: bookkeeping of the phone data layer, then the caller's notice.
#include "data_control.h"

#include "pd_log.h"
#include "result_codes.h"
#include "test_points.h"

#include <local_store/local_store_interface.h>
#include <telemetry/telemetry_interface.h>

#include <cstring>

namespace phone_data {

namespace {
// Turns the calls of a stream session into record entries, time points and status reports, and
// hands them on through the object Notice() returns, if there is one. The connection and error
// handlers first check that userData belongs to the current session. OnErrorCode prepares what
// OnConnectState does next: it leaves a tag for an expired session or clears autoReconnect_, and a
// later close reads both to decide on a change of carrier link. statusMutex_ guards the instance
// record and refMutex_ the shared references; both are released before the caller is called.
constexpr int64_t kQosConfigRefreshMs = 300000;
// Linux input key codes released whenever the phone shows its cursor.
constexpr int8_t kReleasedKeys[] = {15, 28, 14, 56, 100, 42, 54, 29, 97};
}  // namespace

// The connection's state, its steps, PLAY_R and error codes speak of one connection: those of a
// stream session the object has dropped (ended by a change of line or UnInit while the session was
// inside the notice) are dropped here, or its close would report a disconnect after the change,
// or switch the line of the session that replaced it.
void CZRDataControl::OnConnectState(int mode, int state, void* userData) {
  if (state == 0) TestPoint("relay disconnected");
  // The test point above also fires for a session that has been dropped; everything below is for
  // the current one.
  if (!FromCurrentSession(userData)) return;
  const std::string instance = Text(instanceNo_);
  // The protocol is written to the record and to telemetry only when it differs from the last one
  // seen, so repeated states on the same protocol cost nothing here.
  if (mode != protocolType_.load()) {
    const char* text = mode == 1 ? "webrtc" : "websocket";
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      if (auto* rec = RecordLocked()) rec->protocolType = text;
    }
    if (auto collector = telemetry::ITelemetry::GetCollectInstance()) {
      if (collector->UpdataInstanceProtocolType(instanceRecordId_.load(), text, static_cast<int>(std::strlen(text))) ==
          -1)
        PD_LOG(kLogError, "[PHONE_DATA]UpdataInstanceProtocolType failed");
    }
    protocolType_.store(mode);
  }
  // Held as a strong reference to the end of the method, so the caller's object outlives the
  // change of link made below.
  auto notice = Notice();
  if (state == 1) {
    // Remembers under the lock whether there was a record to count the attempt in; the report
    // below is sent only then, and only after the lock is released.
    bool haveRecord = false;
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      if (auto* rec = RecordLocked()) {
        rec->reconnectCount += 1;
        rec->reconnectStartTime = NowMs();
        haveRecord = true;
      }
    }
    PD_LOG(kLogInfo, "[PHONE_DATA][%s] Connect connecting;Error code [%d]", instance.c_str(), kCodeWsConnecting);
    if (notice) notice->OnStatusNotic(kCodeWsConnecting, CodeText(kCodeWsConnecting));
    if (haveRecord) ReportStatus(0, 3, kCodeWsConnecting, "", "");
  } else if (state == 2) {
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      if (auto* rec = RecordLocked()) {
        rec->reconnectSuccessTime = NowMs();
        rec->reconnectResult = 1;
      }
    }
    // The input mode is kept in this object and sent at each connected state, so a reconnected
    // session gets the mode last stored.
    SendInputModeReq(inputMode_.load());
    PD_LOG(kLogInfo, "[PHONE_DATA][%s] Connect connected;Error code [%d]", instance.c_str(), kCodeSuccess);
    if (notice) notice->OnStatusNotic(kCodeSuccess, CodeText(kCodeSuccess));
    ReportStatus(1, 3, 0, "", "");
  } else if (state == 0) {
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      if (auto* rec = RecordLocked()) {
        rec->reconnectFailTime = NowMs();
        rec->reconnectResult = 0;
      }
    }
    // Lets OnVideoFrame treat the first frame after the next connect as a first frame again, with
    // its own time and report.
    firstFrameSeen_.store(false);
    PD_LOG(kLogInfo, "[PHONE_DATA][%s] Connect disconnected;Error code [%d]", instance.c_str(), kCodeWsDisconnect);
    // The session itself reconnects on its line after an expired session: moving it to another line
    // would end that reconnect, and the new session would still carry the expired id.
    const bool refreshClose = refreshCloseTag_.exchange(0) == reinterpret_cast<uintptr_t>(userData);
    auto sys = System();
    // The link changes only if the system settings ask for it, no final error has cleared
    // autoReconnect_, the mode is 2 and the close is not part of a session refresh.
    if (sys && sys->autoSwitchIsp && autoReconnect_.load() && mode == 2 && !refreshClose) {
      int32_t next = 0;
      {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        const int32_t sought = currentIspCode_ == 0 ? 2 : currentIspCode_;
        const auto& links = session_.subStreamInfoList;
        for (size_t i = 0; i < links.size(); ++i) {
          if (links[i].ispCode == sought) {
            next = links[(i + 1) % links.size()].ispCode;
            break;
          }
        }
      }
      // Called after sessionMutex_ is released, because ChangeIsp locks that mutex itself. It
      // returns without a new session if the chosen code is already in use.
      ChangeIsp(next);
    }
    if (notice) notice->OnStatusNotic(kCodeWsDisconnect, CodeText(kCodeWsDisconnect));
    ReportStatus(0, 6, kCodeWsDisconnect, "", "");
  }
}

// Only steps 0 and 5 leave time points. Step 0 leaves two, since the end of connecting is also the
// start of authentication.
void CZRDataControl::OnConnectStep(int webSocketState, void* userData) {
  if (!FromCurrentSession(userData)) return;
  if (webSocketState == 0) {
    MarkTimePoint("connectSucc", NowMs());
    MarkTimePoint("startAuth", NowMs());
  } else if (webSocketState == 5) {
    MarkTimePoint("dnsParseSucc", NowMs());
  }
}

// Answers the session with the video format to play. The codec text is a comma-separated list, of
// which only 264 and 265 are taken up.
int32_t CZRDataControl::OnAuthRes(const char*, const char*, const char*, const char* codecs, void*) {
  MarkTimePoint("onAuthR", NowMs());
  std::vector<int32_t> offered;
  {
    std::lock_guard<std::mutex> lock(formatsMutex_);
    if (codecs && *codecs) {
      std::string list(codecs);
      size_t start = 0;
      // The bound includes list.size(), so the text after a trailing comma is read as an empty
      // piece, which matches nothing. For "264,265" the pieces start at 0 and 4, and start then
      // becomes 8, past the size of 7. Pieces are compared exactly, so one with a space in it is
      // passed over.
      while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string piece = list.substr(start, comma - start);
        if (piece == "264") offeredVideoFormats_.push_back(264);
        if (piece == "265") offeredVideoFormats_.push_back(265);
        start = comma + 1;
      }
    }
    // The caller is thus given at least one format to choose from, even when the text is null or
    // empty.
    if (offeredVideoFormats_.empty()) offeredVideoFormats_.push_back(264);
    // A copy, so that the caller can take its time over the choice without formatsMutex_ being
    // held.
    offered = offeredVideoFormats_;
  }
  // The caller's notice decides if there is one. Without it the format from the video parameters
  // is used, provided it was offered; otherwise 264 stands.
  int32_t format = 264;
  if (auto notice = Notice()) {
    format = notice->OnChooseVideoFormatNotic(offered.data(), static_cast<int32_t>(offered.size()));
  } else if (auto video = Video()) {
    for (int32_t f : offered) {
      if (f == video->videoFormat) format = f;
    }
  }
  PD_LOG(kLogInfo, "[PHONE_DATA][%s]Choose video format[%d]", Text(instanceNo_).c_str(), format);
  MarkTimePoint("sendPlay", NowMs());
  return format;
}

// Notes the start of play in the record and reports it before the caller is told, so the caller's
// own work does not shift the recorded times.
void CZRDataControl::OnPlayRes(int code, const char* msg, int vCodec, int bitrate, int fps, int width, int height,
                               int aCodec, int sampleRate, int channels, void* userData) {
  if (!FromCurrentSession(userData)) return;
  MarkTimePoint("onPlayR", NowMs());
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (auto* rec = RecordLocked()) rec->startPlayTime = NowMs();
  }
  ReportStatus(1, 10, 0, "", "");
  ReportStatus(1, 1, 0, "", "");
  if (auto notice = Notice())
    notice->OnPlayNotic(code, msg, vCodec, bitrate, fps, width, height, aCodec, sampleRate, channels);
}

void CZRDataControl::OnMsgTransRes(int code, const char* service, const char* msg, void*) {
  if (auto notice = Notice()) notice->OnMsgTransResNotic(code, service, msg);
}

// The session is answered with 0 after the caller's notice has returned, and also when there is no
// notice to call.
void CZRDataControl::OnMsgTrans(const char* service, const char* msg, void*) {
  if (auto notice = Notice()) notice->OnMsgTransNotic(service, msg);
  if (auto session = Session()) session->SendMsgTransRes(service, 0);
}

void CZRDataControl::OnSensor(int type, bool status, void*) {
  if (auto notice = Notice()) notice->OnSensorNotic(type, status);
}
void CZRDataControl::OnOutCopy(const char* data, void*) {
  if (auto notice = Notice()) notice->OnCopyNotic(data);
}
void CZRDataControl::OnOutScreen(int rotation, int fps, int bitrate, int width, int height, void*) {
  if (auto notice = Notice()) notice->OnScreenNotic(rotation, fps, bitrate, width, height);
}
void CZRDataControl::OnAvPlayRes(int code, const char* msg, void*) {
  if (auto notice = Notice()) notice->OnAvPlayNotic(code, msg);
}

void CZRDataControl::OnAvConfRes(int code, const char* msg, int fps, int bitrate, int width, int height, void*) {
  if (code == 0) {
    std::lock_guard<std::mutex> lock(refMutex_);
    if (videoParam_) {
      // The parameters are replaced by a changed copy, not written in place: whoever already holds
      // the old shared pointer goes on reading a consistent set of values. A code other than 0
      // leaves them as they were.
      auto updated = std::make_shared<ZrVideoParam>(*videoParam_);
      updated->fps = static_cast<uint16_t>(fps);
      updated->bitrate = bitrate;
      updated->width = static_cast<uint16_t>(width);
      updated->height = static_cast<uint16_t>(height);
      videoParam_ = std::move(updated);
    }
  }
  if (auto notice = Notice()) notice->OnAvConfNotic(code, msg, fps, bitrate, width, height);
}

void CZRDataControl::OnSensorMic(bool status, int samples, void*) {
  if (auto notice = Notice()) notice->OnMicNotic(status, samples);
}
void CZRDataControl::OnSensorCamera(int type, bool status, int width, int height, void*) {
  if (auto notice = Notice()) notice->OnCameraNotic(type, status, width, height);
}

// The delay notices serve as the clock for asking again for the play-quality configuration. While
// qosConfigRequested_ is set, a request made at 10000 ms is repeated by the first delay notice at
// 310000 ms or later.
void CZRDataControl::OnDelay(int delayMs, void*) {
  if (qosConfigRequested_.load() && SteadyMs() - qosConfigRequestMs_.load() >= kQosConfigRefreshMs)
    RequestPlayQosReportConfig();
  if (auto notice = Notice()) notice->OnDelayNotic(delayMs);
}

// These two notices end here; the caller is not told of them.
void CZRDataControl::OnAppEvent(int, bool, void*) {}
void CZRDataControl::OnCloudNotify(int, const char*, void*) {}

// An expired session is repaired without telling the caller: a refresh is requested, and
// OnRefreshSessionRsp hands the new id to the running session. Other codes are final for automatic
// link changes and go to the caller.
void CZRDataControl::OnErrorCode(int code, const char* msg, void* userData) {
  if (!FromCurrentSession(userData)) return;
  if (code == kSvcSessionExpired) {
    refreshCloseTag_.store(reinterpret_cast<uintptr_t>(userData));  // the session closes to reconnect
    if (auto pass = Passport()) {
      auto req = std::make_shared<passport::RefreshSessionReq>();
      req->sessionId = Text(sessionId_);
      pass->RefreshSession(req, "", EpochTag());
    }
    return;
  }
  // Read by OnConnectState, which then leaves the link alone when the session closes after this
  // error.
  autoReconnect_.store(false);
  if (auto notice = Notice()) {
    // For these codes the stored connection answer is deleted, so that the next Start finds no row
    // and asks the service.
    if (code == 60309012 || code == 60309013 || code == 60103014) {
      const std::string key = CacheKey();
      auto store = local_store::ILocalStore::GetDbInstance();
      if (store && !key.empty()) store->DeleteSessionCacheWithKey(key.c_str());
    }
    PD_LOG(kLogError, "[PHONE_DATA][%s] Get error code [%d]", Text(instanceNo_).c_str(), code);
    notice->OnStatusNotic(code, msg ? msg : "");
  }
  ReportStatus(0, 5, code, "", "");
}

// Frames go to the caller as they come; the first one after a connect is also timed and reported.
void CZRDataControl::OnVideoFrame(int64_t pts, int64_t mediaExtra, const uint8_t* data, int size, bool keyFrame,
                                  int width, int height, void*) {
  // Checked once without the lock, so later frames do not pay for it, and again under the lock, so
  // that only one thread marks the first frame. Without a record the flag stays clear and the next
  // frame tries again.
  if (!firstFrameSeen_.load()) {
    bool marked = false;
    {
      std::lock_guard<std::mutex> lock(statusMutex_);
      if (!firstFrameSeen_.load()) {
        if (auto* rec = RecordLocked()) {
          firstFrameSeen_.store(true);
          rec->firstFrameTime = NowMs();
          marked = true;
        }
      }
    }
    // The time point and the report are made after statusMutex_ is released.
    if (marked) {
      PD_LOG(kLogDebug, "[PHONE_DATA][TimeConsumingFlag][%s]Recv First Frame; SendMessageCollect",
             Text(instanceNo_).c_str());
      MarkTimePoint("recvFirstFrame", NowMs());
      if (mode_ == 0) ReportStatus(1, 2, 0, "", "");
    }
  }
  if (auto notice = Notice())
    notice->OnVideoNotic(pts, mediaExtra, reinterpret_cast<const char*>(data), size, keyFrame, width, height);
}

void CZRDataControl::OnAudioFrame(const uint8_t* data, int size, void*) {
  if (auto notice = Notice()) notice->OnAudioNotic(reinterpret_cast<const char*>(data), size);
}

void CZRDataControl::OnCursor(bool visible, void*) {
  // The keys are released before the caller hears that the cursor is visible.
  if (visible) {
    for (int8_t key : kReleasedKeys) SendInKeyReq(false, key);
  }
  if (auto notice = Notice()) notice->OnCursorNotic(visible);
}

void CZRDataControl::OnSetRotationRes(int code, void*) {
  if (auto notice = Notice()) notice->OnSetRotationNotic(code);
}

// Fills the sample in place: the reconnect count is written first, so that GetPlayQosData already
// finds it there. Returns 0 for a null sample or when the notice object is gone.
int CZRDataControl::OnPlayQos(stream_session::PlayQosSample* sample, void*) {
  if (!sample) return 0;
  {
    std::lock_guard<std::mutex> lock(statusMutex_);
    if (auto* rec = RecordLocked()) sample->reconnectCount = rec->reconnectCount;
  }
  std::shared_ptr<IZRPlayQosReportConfigNotic> qosNotice;
  {
    std::lock_guard<std::mutex> lock(refMutex_);
    // The object is held only weakly between calls. The strong reference taken here keeps it alive
    // for the call below, which runs without refMutex_.
    qosNotice = qosConfigNotice_.lock();
  }
  return qosNotice ? qosNotice->GetPlayQosData(sample) : 0;
}

}  // namespace phone_data
