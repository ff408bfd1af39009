// Life cycle of the session (Init, Start, Uninit), the SDK's statics and the operations that only
// forward to the data layer.
#include "phone_control.h"

#include <codec/codec_interface.h>
#include <video_render/video_play_interface.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "session_tables.h"

namespace phone_session {
namespace {

// Set as soon as any log settings, the host's or the defaults, have gone to the data layer; it
// keeps the defaults from overwriting what a host chose earlier.
std::atomic<bool> g_logParamsSet{false};

const std::map<int, std::string> kErrorText = {
    {0, "success"},
    {60703001, "Video decode init failed"},
    {60703002, "Video format do not support"},
    {60704001, "Start Video play failed"},
    {60705001, "Audio format do not support"},
    {60705002, "Audio decode init failed"},
    {60706001, "Start Audio Play failed"},
    {60710003, "Http Req for screenshot failed"},
    {60710004, "Http Req for screenshot can not get 200"},
};

// A null pointer is handed on as null. Otherwise the settings are copied field by field, because
// the data layer has a parameter struct of its own.
void ApplyLogParam(const ZrLogParam* param) {
  if (param == nullptr) {
    phone_data::IPhoneData::SetLogParam(nullptr);
    return;
  }
  phone_data::ZrLogParam p;
  p.level = param->level;
  // The precision limits how much is read from the source to one byte less than its field, so a
  // text that fills the field without a NUL is not read past its end; snprintf cuts and terminates
  // the copy at the size of the destination.
  std::snprintf(p.logPath, sizeof(p.logPath), "%.*s", static_cast<int>(sizeof(param->logPath) - 1), param->logPath);
  std::snprintf(p.logName, sizeof(p.logName), "%.*s", static_cast<int>(sizeof(param->logName) - 1), param->logName);
  p.bufferSize = param->bufferSize;
  p.consoleOutput = param->consoleOutput;
  p.maxFileCount = param->maxFileCount;
  phone_data::IPhoneData::SetLogParam(&p);
}

// Defaults go out only while nothing has been set. A SetLogParam that comes later still takes
// effect, since it does not look at the flag.
void ApplyDefaultLogParamOnce() {
  if (g_logParamsSet.load()) return;
  ZrLogParam defaults;
  ApplyLogParam(&defaults);
  g_logParamsSet.store(true);
}

// The hardware decoders' probe results, once per process and codec family.
bool HardwareDecodes(int videoFormat) {
  // Each family has its own flag, so a codec is probed only when it is first asked for. Concurrent
  // first callers wait in call_once, which also orders the write of the plain bool before their
  // read of it.
  static std::once_flag h264Once, h265Once;
  static bool h264 = false, h265 = false;
  if (videoFormat == 264) {
    std::call_once(h264Once, [] {
      h264 = codec_interface::ICodecInterface::CheckHardwareDecode(codec_interface::AV_CODEC_TYPE_H264DEC_DXVA2, 0);
    });
    return h264;
  }
  std::call_once(h265Once, [] {
    h265 = codec_interface::ICodecInterface::CheckHardwareDecode(codec_interface::AV_CODEC_TYPE_HEVCDEC_DXVA2, 0);
  });
  return h265;
}

// The destination must hold 256 bytes. At most 255 characters are read, so longer text is cut and
// the source needs no NUL within its first 255; neither pointer may be null.
void CopyText(char* dst, const char* src) { std::snprintf(dst, 256, "%.*s", 255, src); }

}  // namespace

// An unknown code gives an empty text, never null: 60705002 gives "Audio decode init failed",
// 60705003 gives "". The pointer is into the constant table, so the caller neither frees nor
// copies it.
const char* ErrorText(int code) {
  auto it = kErrorText.find(code);
  return it == kErrorText.end() ? "" : it->second.c_str();
}

// ---- statics ----

IPhoneSession::~IPhoneSession() = default;

// A call with null counts as a choice too: the defaults are not applied after it.
void IPhoneSession::SetLogParam(ZrLogParam* param) {
  ApplyLogParam(param);
  g_logParamsSet.store(true);
}

// Only the first call in the process does anything, so its useWebRtc holds from then on and a
// different value later is ignored.
void IPhoneSession::Prepare(bool useWebRtc) {
  static std::once_flag once;
  std::call_once(once, [useWebRtc] {
    ApplyDefaultLogParamOnce();
    phone_data::IZRInternalDataInterface::SetSdkType("phone_layer");
    phone_data::IPhoneData::Prepare(useWebRtc);
    codec_interface::ICodecInterface::Prepare(codec_interface::HW_DECODER_DXVA2, 0);
  });
}

// Repeats the log and SDK-type setup under its own flag, for hosts that never call Prepare. The
// object has to be owned by a shared_ptr, because Init and Uninit use shared_from_this.
std::shared_ptr<IPhoneSession> IPhoneSession::CreateZRPhone() {
  static std::once_flag once;
  std::call_once(once, [] {
    ApplyDefaultLogParamOnce();
    phone_data::IZRInternalDataInterface::SetSdkType("phone_layer");
    PS_LOG(kLogInfo, "[PHONE_SESSION]ZR Phone Interface Version[%s]", kSdkVersion);
  });
  return std::make_shared<CZRPhoneControl>();
}

uint8_t IPhoneSession::GetAndroidKeyCodeWithWinKey(uint8_t virtualKey) { return KeyCodeOfVirtualKey(virtualKey); }

int IPhoneSession::GetMicCaptureSampleCount(int captureType, int sampleRate) {
  return MicSampleCount(captureType, sampleRate);
}

// ---- the object ----

CZRPhoneControl::CZRPhoneControl() = default;

// Stops the decode, audio and microphone threads for a session let go without Uninit; it does not
// look at the state.
CZRPhoneControl::~CZRPhoneControl() {
  // The last reference may be one of the session's own threads letting go as it ends.
  decodeStop_.store(true);
  {
    // decodeStop_ is set without this mutex. Taking it once means a waiter that tested the flag
    // just before the store is already asleep when the notify comes; without this the wake-up
    // could be lost.
    std::lock_guard<std::mutex> lock(videoQueueMu_);
  }
  videoQueueCv_.notify_all();
  startCv_.notify_all();
  JoinOrDetach(decodeThread_);
  std::thread audio;
  {
    std::lock_guard<std::mutex> lock(audioCtlMu_);
    audio = TakeAudioRun();
  }
  JoinOrDetach(audio);
  {
    // The microphone thread tests micStop_ under this mutex before it sleeps, so the change cannot
    // fall between its test and its wait.
    std::lock_guard<std::mutex> lock(ringMu_);
    micStop_ = true;
  }
  ringCv_.notify_all();
  JoinOrDetach(micThread_);
}

// The returned reference keeps the text alive while CheckParam swaps in another one. Callers
// dereference it unchecked, Uninit even before it tests the state, so tag_ must never be null.
std::shared_ptr<const std::string> CZRPhoneControl::Tag() const {
  std::lock_guard<std::mutex> lock(tagMu_);
  return tag_;
}

// Hands out a counted reference, so a caller can use the layer with no lock held and it stays
// alive even if Uninit drops data_ meanwhile. The result is null outside a run and has to be
// tested.
std::shared_ptr<phone_data::IZRInternalDataInterface> CZRPhoneControl::Data() const {
  std::lock_guard<std::mutex> lock(refMu_);
  return data_;
}

std::shared_ptr<IZRPhoneNotic> CZRPhoneControl::Notice() const {
  std::lock_guard<std::mutex> lock(refMu_);
  return notice_;
}

std::shared_ptr<ZROutParam> CZRPhoneControl::Out() const {
  std::lock_guard<std::mutex> lock(refMu_);
  return outParam_;
}

std::shared_ptr<ZrSysParam> CZRPhoneControl::Sys() const {
  std::lock_guard<std::mutex> lock(refMu_);
  return sysParam_;
}

std::shared_ptr<phone_data::ZrVideoParam> CZRPhoneControl::Video() const {
  std::lock_guard<std::mutex> lock(videoParamMu_);
  return videoParam_;
}

// The host is told first and with no lock held, so it may call back into the session. The layer is
// looked up only afterwards: if the host ends the session inside its notice, nothing more is
// reported.
void CZRPhoneControl::RaiseStatus(int code) {
  if (auto n = Notice()) n->OnStatusNotic(code, ErrorText(code));
  if (auto d = Data()) d->ReportStatus(0, 0, code, "", "");
}

// Checks the host's parameters and stores copies of them. The steps are not undone on failure: bad
// video values return -1 when the data parameters, tag and input mode are already replaced, while
// the system and output parameters and the notice are stored only after the last check.
int CZRPhoneControl::CheckParam(std::shared_ptr<IZRPhoneNotic> notice, ZrDataParam* data,
                                phone_data::ZrVideoParam* video, ZrSysParam* sys, ZROutParam* out) {
  if (data == nullptr) return -1;
  auto filled = [](const char* s) { return s[0] != '\0'; };
  if (!filled(data->serviceUrl) || !filled(data->userId) || !filled(data->accessKey) || !filled(data->secretKey) ||
      !filled(data->instanceNo)) {
    PS_LOG(kLogError, "[PHONE_SESSION]Data param have empty value");
    return -1;
  }
  // The session keeps its own copy, so the host may change or free its struct once Init has
  // returned.
  auto copy = std::make_shared<ZrDataParam>();
  CopyText(copy->serviceUrl, data->serviceUrl);
  CopyText(copy->userId, data->userId);
  CopyText(copy->accessKey, data->accessKey);
  CopyText(copy->secretKey, data->secretKey);
  CopyText(copy->instanceNo, data->instanceNo);
  copy->playMode = data->playMode;
  copy->inputMode = data->inputMode;
  {
    std::lock_guard<std::mutex> lock(refMu_);
    dataParam_ = copy;
  }
  {
    auto tag = std::make_shared<const std::string>(copy->instanceNo);
    std::lock_guard<std::mutex> lock(tagMu_);
    tag_ = std::move(tag);
  }
  inputMode_.store(copy->inputMode);

  if (video != nullptr) {
    // Exactly 100 on a side is accepted, 99 is not. The video format is not checked here;
    // DecideDecodeMode treats anything but 264 as 265.
    if (video->width < 100 || video->height < 100 || video->fps == 0 || video->bitrate == 0) {
      PS_LOG(kLogError, "[PHONE_SESSION]Phone param err");
      return -1;
    }
    {
      std::lock_guard<std::mutex> lock(videoParamMu_);
      videoParam_ = std::make_shared<phone_data::ZrVideoParam>(*video);
    }
    UpdateFps(video->fps);
  } else {
    // Without video parameters the session asks for an upright 720*1280 H.264 picture at 30 frames
    // a second.
    auto v = std::make_shared<phone_data::ZrVideoParam>();
    v->videoFormat = 264;
    v->width = 720;
    v->height = 1280;
    v->fps = 30;
    v->bitrate = 2048;
    {
      std::lock_guard<std::mutex> lock(videoParamMu_);
      videoParam_ = v;
    }
    UpdateFps(30);
  }

  auto sysCopy = std::make_shared<ZrSysParam>();
  if (sys != nullptr) {
    if (sys->mouseDpi < 1 || sys->mouseDpi > 20) {
      PS_LOG(kLogError, "[PHONE_SESSION]MouseDpi must in [1, 20]; use 10;");
      // Written into the host's struct before it is copied, so the host sees the corrected value
      // as well: 0 or 21 becomes 10, while 1 and 20 stay.
      sys->mouseDpi = 10;
    }
    *sysCopy = *sys;
  }
  auto outCopy = std::make_shared<ZROutParam>();
  if (out != nullptr) *outCopy = *out;
  {
    std::lock_guard<std::mutex> lock(refMu_);
    sysParam_ = sysCopy;
    outParam_ = outCopy;
    notice_ = std::move(notice);
  }
  audioMuted_.store(outCopy->audioMuted != 0);
  // A working copy: DecideDecodeMode replaces it with the mode actually used, while outParam_
  // keeps what the host asked for.
  decodeMode_.store(outCopy->decodeMode);
  return 0;
}

// Settles decodeMode_ before the decode thread starts. Mode 0 prefers hardware and becomes 1 or,
// without hardware support, 2; mode 1 insists on hardware and fails Init without it; other values
// are kept and nothing is probed.
int CZRPhoneControl::DecideDecodeMode() {
  const int mode = decodeMode_.load();
  if (mode != 0 && mode != 1) return 0;
  int format = 264;
  if (auto v = Video()) format = v->videoFormat;
  const bool hw = HardwareDecodes(format == 264 ? 264 : 265);
  if (!hw) {
    if (mode == 1) {
      PS_LOG(kLogError, "[PHONE_SESSION]Hardware decode not support");
      return -1;
    }
    PS_LOG(kLogWarn, "[PHONE_SESSION]Hardware decode not support, use software decode");
    decodeMode_.store(2);
  } else {
    decodeMode_.store(1);
  }
  return 0;
}

int CZRPhoneControl::Init(std::shared_ptr<IZRPhoneNotic> notice, ZrDataParam* data, phone_data::ZrVideoParam* video,
                          ZrSysParam* sys, ZROutParam* out) {
  int expected = kIdle;
  // Only an idle session can be initialised. A second Init, whether concurrent or on a running
  // session, returns -1 here and changes nothing.
  if (!state_.compare_exchange_strong(expected, kInitialising)) return -1;
  int result = -1;
  std::shared_ptr<phone_data::IZRInternalDataInterface> layer;
  do {
    if (CheckParam(std::move(notice), data, video, sys, out) != 0) {
      PS_LOG(kLogError, "[PHONE_SESSION]CheckParam failed");
      break;
    }
    PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone Init begin", Tag()->c_str(), this);
    layer = Data();
    if (!layer) {
      layer = phone_data::IZRInternalDataInterface::CreateInternalDataInterface();
      // The layer is visible through Data() before its own Init has run, but state_ is still
      // kInitialising, so calls that require kReady keep refusing.
      std::lock_guard<std::mutex> lock(refMu_);
      data_ = layer;
    }
    if (!layer) break;
    layer->MarkTimePoint("startInit", NowMs());
    if (DecideDecodeMode() != 0) break;
    auto s = Sys();
    // Taking the reference under the mutex keeps the texts valid for the whole of the layer's Init
    // below.
    auto d = [this] {
      std::lock_guard<std::mutex> lock(refMu_);
      return dataParam_;
    }();
    phone_data::ZrDataSystemParam ds;
    ds.autoReconnect = s->autoReconnect;
    ds.wsConnectTimeout = s->wsConnectTimeout;
    ds.reconnectInterval = s->reconnectInterval;
    ds.useWss = s->useWss;
    ds.httpConnectTimeOut = s->httpConnectTimeOut;
    ds.httpReqTimeOut = s->httpReqTimeOut;
    ds.autoSwitchIsp = s->autoSwitchIsp;
    ds.networkAntiJitter = s->networkAntiJitter;
    std::shared_ptr<phone_data::IPhoneDataNotic> self = shared_from_this();
    phone_data::ZrVideoParam vp;
    if (auto v = Video()) vp = *v;
    // The layer is given 0 for input mode 2, while inputMode_ keeps the 2; SetInputMode follows
    // the same rule.
    const int mode = d->inputMode == 2 ? 0 : d->inputMode;
    if (layer->Init(d->userId, d->accessKey, d->secretKey, d->instanceNo, d->playMode, self, &vp, &ds, mode,
                    d->serviceUrl) != 0) {
      PS_LOG(kLogError, "[PHONE_SESSION]Init data interface failed");
      break;
    }
    if (StartDecodeThread() != 0) {
      PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]ZR Phone StartDecodeThread failed", Tag()->c_str(), this);
      // The layer's Init has succeeded by now, so it has to be undone before the reference is
      // dropped below.
      layer->UnInit();
      break;
    }
    PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone StartDecodeThread succ", Tag()->c_str(), this);
    layer->SetSdkVersion(kSdkVersion);
    layer->MarkTimePoint("endInit", NowMs());
    result = 0;
  } while (false);
  if (result == 0) {
    // Set last, so that a call which sees kReady finds the layer initialised and the decode thread
    // started.
    state_.store(kReady);
    PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone Init succ", Tag()->c_str(), this);
  } else {
    {
      std::lock_guard<std::mutex> lock(refMu_);
      data_.reset();
    }
    // Only after data_ is cleared: the idle state lets the next Init in, and that one must create
    // a new layer rather than find the failed one.
    state_.store(kIdle);
    PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]ZR Phone Init failed", Tag()->c_str(), this);
  }
  return result;
}

void CZRPhoneControl::Uninit() {
  PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone Begin Uninit", Tag()->c_str(), this);
  int expected = kReady;
  // One caller does the teardown; others return at once without waiting for it, and so does a call
  // during Init. Leaving kReady first also makes SetCameraCapture and SetMicCapture refuse new
  // sources from here on.
  if (!state_.compare_exchange_strong(expected, kUninitialising)) return;
  {
    std::lock_guard<std::mutex> lock(playRunMu_);
    ++playRun_;
  }

  {
    std::lock_guard<std::mutex> lock(pressedMu_);
    // Keys still held are released on the phone while the layer can still send.
    if (auto d = Data()) {
      for (int32_t vk : pressed_) d->SendInKeyReq(false, static_cast<int8_t>(KeyCodeOfVirtualKey(static_cast<uint8_t>(vk))));
    }
    pressed_.clear();
  }
  {
    std::shared_ptr<capture::ICacpInterface> camera;
    {
      // The state has already changed, so a SetCameraCapture running alongside either sees that
      // under this mutex or has stored its camera, which is then taken out here. Unregistering
      // waits until the mutex is free, because a delivery in progress may be waiting for it.
      std::lock_guard<std::mutex> lock(cameraMu_);
      camera = std::move(camera_);
      cameraParamSent_ = false;
    }
    if (camera) camera->DelCaptureNotify(shared_from_this());
  }
  {
    std::shared_ptr<capture::ICacpInterface> mic;
    {
      std::lock_guard<std::mutex> lock(micMu_);
      // This joins the thread while micMu_ is held. It works because DealCaptureAudioThread takes
      // ringMu_ and refMu_ but not micMu_; code added to that thread has to keep to this.
      StopMicThread();
      mic = std::move(mic_);
    }
    if (mic) mic->DelCaptureNotify(shared_from_this());
  }

  // Decode thread: joined, or detached when Uninit runs on it (a notice of the host).
  decodeStop_.store(true);
  {
    std::lock_guard<std::mutex> lock(videoQueueMu_);
  }
  videoQueueCv_.notify_all();
  {
    // As with the queue mutex above, the empty lock keeps a waiter on startCv_ from missing the
    // stop flag.
    std::lock_guard<std::mutex> lock(startMu_);
  }
  startCv_.notify_all();
  JoinOrDetach(decodeThread_);
  decodeTid_.store(0);

  // The exchange gives the window to one caller only, so its platform handle is not released
  // twice.
  const HWND window = window_.exchange(0);
  if (window != 0) video_play_interface::IVideoPlayInterface::ReleasePlatformHandle(window);

  // Audio decode thread: joined with no lock held (another thread muting may be joining the same
  // run, or this may be its own notice: then it is detached).
  {
    std::thread audio;
    {
      std::lock_guard<std::mutex> lock(audioCtlMu_);
      audio = TakeAudioRun();
    }
    JoinOrDetach(audio);
  }

  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    videoParam_.reset();
  }
  std::shared_ptr<phone_data::IZRInternalDataInterface> layer;
  std::shared_ptr<IZRPhoneNotic> notice;
  {
    // The references are moved out under the mutex and used after it. From here Data() and
    // Notice() return null, and the layer's UnInit runs with no session lock held, so a callback
    // it waits for can still take refMu_.
    std::lock_guard<std::mutex> lock(refMu_);
    notice = std::move(notice_);
    dataParam_.reset();
    layer = std::move(data_);
  }
  if (layer) layer->UnInit();
  layer.reset();
  notice.reset();

  // Done after the layer's UnInit, so that pictures queued up to that moment go too.
  ClearVideoQueue();
  playing_.store(false);
  {
    // The camera itself was let go above, but a notice from the phone could still set the open
    // flag and the size until the layer ended, so these are cleared only now.
    std::lock_guard<std::mutex> lock(cameraMu_);
    cameraOpen_ = false;
    DropCameraRun();
  }
  ResetDecodeErrors();
  {
    std::lock_guard<std::mutex> lock(startMu_);
    startFlag_ = false;
  }
  // What one run learnt or was told does not carry over into the next: video on, no text cursor,
  // no touch in progress, the stream's own picture size and rotation, no play-quality sampling.
  videoOn_.store(true);
  textInput_.store(false);
  touchDown_.store(false);
  screenRotation_.store(0);
  {
    std::lock_guard<std::mutex> lock(outSizeMu_);
    outSize_ = codec_interface::DecodeEasyParam{};
  }
  sampling_.store(false);
  firstPicture_.store(true);
  // Has to stay the last change: once the session is idle another thread may start Init, and a
  // reset after this would wipe the new run's values.
  state_.store(kIdle);
  PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone Uninit succ", Tag()->c_str(), this);
}

int CZRPhoneControl::Start() {
  PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone Start", Tag()->c_str(), this);
  auto d = Data();
  // Refused while already playing. playing_ is not set here, so a result of 0 means that the layer
  // took the request, not that pictures are arriving.
  if (state_.load() != kReady || !d || playing_.load()) return -1;
  d->MarkTimePoint("start", NowMs());
  const int r = d->Start();
  if (r == 0) {
    PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone Start succ", Tag()->c_str(), this);
  } else {
    PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]ZR Phone Start failed", Tag()->c_str(), this);
  }
  return r;
}

// ---- forwarders ----

int CZRPhoneControl::UpdateAccessKey(const char* accessKey, const char* secretKey) {
  // The forwarders take their reference before testing the state, so an Uninit in between cannot
  // free the layer under the call.
  auto d = Data();
  if (state_.load() != kReady || !d) return -1;
  return d->UpdateAccessKey(accessKey, secretKey);
}

int CZRPhoneControl::ClearSessionCache() {
  auto d = Data();
  if (state_.load() != kReady || !d) return -1;
  return d->ClearSessionCache();
}

int CZRPhoneControl::Screenshot(int pictureQuality, int pictureScale, int pictureRotate, int intervalTime,
                                int imgType, bool autoDirection, const char** instanceNos, int count) {
  auto d = Data();
  if (state_.load() != kReady || !d) return -1;
  // Negative values are refused before the casts below, which would turn a count of -1 into
  // 4294967295. Unlike most of the forwarders after it, this call needs only an initialised
  // session, not a playing one.
  if (imgType < 0 || count < 0) return -1;
  return d->Screenshot(pictureQuality, pictureScale, pictureRotate, intervalTime, static_cast<uint32_t>(imgType),
                       autoDirection, instanceNos, static_cast<uint32_t>(count));
}

int CZRPhoneControl::SendLocation(float v1, float v2, float v3, float v4, float v5, float v6, float v7, float v8) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendInLocationReq(v1, v2, v3, v4, v5, v6, v7, v8);
}

int CZRPhoneControl::SendSensor(int type, float x, float y, float z) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendInSensorReq(type, x, y, z);
}

int CZRPhoneControl::SendMsgTrans(const char* service, const char* msg) {
  // Null is refused here, but an empty text is passed on to the layer.
  if (service == nullptr || msg == nullptr) return -1;
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendMsgTransReq(service, msg);
}

int CZRPhoneControl::SendCopyString(const char* text) {
  if (text == nullptr) return -1;
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendCopyStringReq(text);
}

int CZRPhoneControl::SendInputString(const char* text) {
  if (text == nullptr) return -1;
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendInputStringReq(text);
}

int CZRPhoneControl::SetVideoParam(int fps, int bitrate, int width, int height) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendSetVideoParamReq(fps, bitrate, width, height);
}

int CZRPhoneControl::SetRotation(int rotation, int option) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->SendSetRotationReq(rotation, option);
}

int CZRPhoneControl::ChangeIsp(int ispCode) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->ChangeIsp(ispCode);
}

int CZRPhoneControl::StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic> notice, int testTime) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  return d->StartMtrTest(std::move(notice), testTime);
}

void CZRPhoneControl::InterruptMtrTest(int testId) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return;
  d->InterruptMtrTest(testId);
}

int CZRPhoneControl::SetInputMode(int mode) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  const int r = d->SendInputModeReq(mode == 2 ? 0 : mode);
  // Stored only when the layer took the request, so a failed change leaves the session in its
  // former mode. SetInputMode(2) sends 0 and stores 2.
  if (r == 0) inputMode_.store(mode);
  return r;
}

// Video is switched by a request to the phone, sound only on this side. With video already on,
// SendPlayControl(true, false) sends nothing and just mutes.
int CZRPhoneControl::SendPlayControl(bool video, bool audio) {
  auto d = Data();
  if (!ReadyAndPlaying() || !d) return -1;
  if (video != videoOn_.load()) {
    // A failed request returns before videoOn_ and the sound are touched, so the same call can
    // simply be repeated.
    if (d->SendPlayControlReq(video, true) != 0) return -1;
    videoOn_.store(video);
    ResetDecodeErrors();
    // Wakes whoever waits on the picture queue, so that the new videoOn_ is noticed without
    // waiting for the next picture.
    videoQueueCv_.notify_all();
  }
  audioMuted_.store(!audio);
  if (Out()) SwitchAudioDecode(audio);
  return 0;
}

}  // namespace phone_session
