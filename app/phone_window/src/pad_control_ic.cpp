/*
 * Runs one remote phone's SDK session: it opens the session, passes the user's input to it and
 * turns the SDK's notices into state, picture and clipboard updates. start() takes a new run
 * number, fills the parameter blocks, then calls Init and Start on a session; stop() takes another
 * number and hands the session over to be torn down. Notices arrive at the listener, which looks
 * up its owner and forwards them with the run they belong to. Input methods take the current
 * session and do nothing when there is none. Session and listener, run number, display and line
 * list are each guarded by their own mutex.
 */
#include "phone_window/pad_control_ic.h"

#include <algorithm>
#include <cstring>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "phone_window/pad_log.h"
#include "pad_reaper.h"

namespace {

// Held just long enough to store or copy the two settings; start() runs the factory after letting
// go of it.
std::mutex g_icMutex;
PadControlIC::SessionFactory g_sessionFactory;  // guarded by g_icMutex
std::string g_serviceUrl;                       // guarded by g_icMutex

// Copies text into a 256-byte field; false (field emptied) when it does not fit whole.
bool PutText(char (&field)[256], const std::string& text) {
  std::memset(field, 0, sizeof(field));
  // 255 bytes still fit, because the zeroed last byte ends the text; 256 are refused and the field
  // stays all zero.
  if (text.size() > sizeof(field) - 1) return false;
  std::memcpy(field, text.data(), text.size());
  return true;
}

}  // namespace

// ---- IPhoneListener ----

void IPhoneListener::setOwner(const std::shared_ptr<PadControlIC>& owner, uint64_t run) {
  // Owner and run change under one lock, so a notice can't pair an owner with the number of a
  // different run.
  std::lock_guard<std::mutex> lock(mutex_);
  owner_ = owner;
  run_ = run;
}

// The listener holds its owner weakly and doesn't keep it alive; null means the owner is gone or
// was detached by teardownSession().
std::shared_ptr<PadControlIC> IPhoneListener::owner(uint64_t* run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (run) *run = run_;
  return owner_.lock();
}

// Calls f with the owner held by a strong reference but with the listener's mutex already
// released, so setOwner() isn't blocked while a notice is being handled. Without an owner the
// notice is dropped.
template <class F>
void IPhoneListener::toOwner(F&& f) const {
  uint64_t run = 0;
  std::shared_ptr<PadControlIC> o = owner(&run);
  if (!o) return;
  f(*o, run);
  // The owners may have let go meanwhile: the last reference goes on the teardown thread, since
  // the object's teardown (Uninit) waits for this very thread.
  PadControlIC::ReleaseFromNotice(std::move(o));
}

void IPhoneListener::OnStatusNotic(int code, const char*) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onStatus(code); });
}

void IPhoneListener::OnRequestAkSkNotic(char*, int, char*, int) {
  // No keys are written to the buffers. The request becomes a status code that onStatus() doesn't
  // filter out, so it is handled as a disconnect.
  toOwner([&](PadControlIC& o, uint64_t) { o.onStatus(60102029); });
}

// The offered formats are not looked at; the answer is the same 264 that start() puts in
// videoFormat.
int IPhoneListener::OnChooseVideoFormatNotic(const int*, int) { return 264; }

void IPhoneListener::OnPlayNotic(int, int videoResult, int, int, int, int, int, int, int) {
  // A video result of 0 counts as success. The run goes along so that onPlay() can reject an
  // answer belonging to an earlier run.
  toOwner([&](PadControlIC& o, uint64_t run) { o.onPlay(videoResult == 0, run); });
}

void IPhoneListener::OnScreenNotic(int, int, int, int, int rotation) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onScreen(rotation); });
}

void IPhoneListener::OnCopyNotic(const char* text) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onCopy(text); });
}

void IPhoneListener::OnVideoFrameNotic(int width, int height, const uint8_t* data, int size) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onVideoFrame(width, height, data, size); });
}

void IPhoneListener::OnAvConfNotic(int, const char*, int, int, int width, int height) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onAvConf(width, height); });
}

void IPhoneListener::OnIspListNotic(const phone_session::ZrIspInfo* list, int count) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onIspList(list, count); });
}

void IPhoneListener::OnDelayNotic(int ms) {
  toOwner([&](PadControlIC& o, uint64_t) { o.onDelay(ms); });
}

// ---- PadControlIC ----

void PadControlIC::SetSessionFactory(SessionFactory factory) {
  // Affects sessions created after this call; one that already exists is kept.
  std::lock_guard<std::mutex> lock(g_icMutex);
  g_sessionFactory = std::move(factory);
}

void PadControlIC::SetServiceUrl(const std::string& url) {
  // A non-empty URL takes precedence over the configured SDK base URL, and setting an empty one
  // brings the configured one back.
  std::lock_guard<std::mutex> lock(g_icMutex);
  g_serviceUrl = url;
}

PadControlIC::PadControlIC(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)) {}

void PadControlIC::ReleaseFromNotice(std::shared_ptr<PadControlIC> owner) {
  InNotice mark;
  releaseOffThread(std::move(owner));
}

// The listener's weak reference has already expired here, so a notice raised during the teardown
// below finds no owner and never reaches this half-destroyed object.
PadControlIC::~PadControlIC() {
  cancelWeakCallbacks();
  {
    // The current display (the tile's or the window's) outlives this object: it must not keep
    // handing touches to it.
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (touchDisplay_) touchDisplay_->clearTouchEvent(this);
    touchDisplay_ = nullptr;
  }
  state_ = pad_state::kIdle;
  PadControl::removeDelaySync();
  teardownSession(true);
}

// Returns a counted copy, so the session stays alive through the caller's call even if stop()
// removes it meanwhile. Callers must expect null.
std::shared_ptr<phone_session::IPhoneSession> PadControlIC::session() const {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  return session_;
}

// Ends a start() that got no running session: code -1 for a text that is too long or a session
// that could not be created, otherwise the result of Init. The latch is released before the
// report, so it won't turn away a start made in response.
void PadControlIC::failStart(int code, const char* why) {
  const std::string code_text = padCopy().instanceCode;
  pad_log::Line("%s: start refused (%s), code %d", code_text.c_str(), why, code);
  // Idle and unlatched, so that the next start tries again.
  state_ = (state_ & ~pad_state::kStarting) | pad_state::kIdle;
  latch_ = false;
  wchar_t text[64];
  std::swprintf(text, 64, L"连接失败(%d)", code);
  reportStartFailure(code, text);
}

void PadControlIC::start(bool keepPaused) {
  std::lock_guard<std::recursive_mutex> run(runMutex_);
  if (latch_ || isStarted()) return;
  // Once set, the latch stays set until stop() or failStart() clears it, so repeated calls during
  // a run return without effect.
  if (latch_.exchange(true)) return;
  uint64_t thisRun = 0;
  {
    std::lock_guard<std::mutex> mark(runMarkMutex_);
    // Number and state bits change under the mutex that onPlay() compares run numbers under, so
    // from here on an answer to an earlier run no longer matches.
    thisRun = ++runNumber_;
    ownerRunChange();
    state_ |= pad_state::kStarting;
    state_ &= ~pad_state::kIdle;
    if (!keepPaused) state_ &= ~pad_state::kPaused;
  }

  const PadInfo pad = padCopy();
  std::string uuid = pad.uuid;
  // A pad without its own uuid uses the one from the stored user info.
  if (uuid.empty()) {
    UserInfo user;
    ConfigManager::GetInstance().getUserInfo(user);
    uuid = user.uuid;
  }
  std::string serviceUrl;
  SessionFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_icMutex);
    serviceUrl = g_serviceUrl;
    factory = g_sessionFactory;
  }
  if (serviceUrl.empty()) serviceUrl = ConfigManager::GetInstance().getSdkBaseUrl();

  phone_session::ZrDataParam data;
  const bool fits = PutText(data.serviceUrl, serviceUrl) && PutText(data.userId, uuid) &&
                    PutText(data.accessKey, pad.ak) && PutText(data.secretKey, pad.sk) &&
                    PutText(data.instanceNo, pad.instanceCode);
  if (!fits) {
    // A cut credential would be sent as if it were whole.
    failStart(-1, "a text is longer than 255 bytes");
    return;
  }
  data.playMode = 0;
  // The same two values that setKeyboardMode() sends later to a running session.
  data.inputMode = user_settings().hide_keyboard ? 1 : 2;
  const VideoLevelPreset row = video_level_preset_copy(videoLevel_);
  phone_data::ZrVideoParam video;
  video.videoFormat = 264;
  video.width = row.width;
  video.height = row.height;
  video.fps = row.fps;
  video.bitrate = row.maxKbps;
  phone_session::ZrSysParam sys;
  sys.autoReconnect = 1;
  sys.wsConnectTimeout = 12000;
  sys.reconnectInterval = 3000;
  sys.useWss = 1;
  sys.httpConnectTimeOut = 12000;
  sys.httpReqTimeOut = 12000;
  sys.autoSwitchIsp = 1;
  sys.networkAntiJitter = 0;
  sys.mouseDpi = 10;
  phone_session::ZROutParam out;
  out.showInWindow = 0;
  out.decodeMode = 2;
  out.renderType = 0;
  out.outPixelFormat = 1;
  out.playAudio = 1;
  out.audioMaxFrames = 16;
  out.audioMinFrames = 8;
  out.audioMuted = 1;
  // Cleared before Init and Start, since onPlay() ignores every answer while it is set.
  neverStarted_ = false;

  std::shared_ptr<IPhoneListener> listener;
  std::shared_ptr<phone_session::IPhoneSession> session;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Teardown takes the listener away with its session, so a start after a stop gets a new one,
    // and late notices of the old session end at the old, ownerless listener.
    if (!listener_) listener_ = std::make_shared<IPhoneListener>();
    listener = listener_;
    session = session_;
  }
  // Must come before Init and Start: a notice raised from within either call already needs the
  // owner and this run's number.
  listener->setOwner(std::static_pointer_cast<PadControlIC>(shared_from_this()), thisRun);
  if (!session) {
    session = factory ? factory() : phone_session::IPhoneSession::CreateZRPhone();
    const int rc = session ? session->Init(listener, &data, &video, &sys, &out) : -1;
    std::memset(data.accessKey, 0, sizeof(data.accessKey));
    std::memset(data.secretKey, 0, sizeof(data.secretKey));
    if (rc != 0) {
      if (session) runTeardown([session]() mutable { session.reset(); });
      failStart(rc, "Init failed");
      return;
    }
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Published only after Init has succeeded, so input methods can't reach a session that isn't
    // initialised.
    session_ = session;
  }
  {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    // The display is prepared before Start. Its phone size is taken from the chosen level until
    // onAvConf() reports the stream's own, and changeDisplay() routes its touches here.
    if (VideoFrameRender* display = getDisplay()) {
      display->setPhoneSize(row.width, row.height);
      display->setTargetSize(0, 0);
      changeDisplay(display);
    }
  }
  session->Start();
  // Start has merely been called at this point; the connection is established in onPlay().
  state_ &= ~pad_state::kStarting;
  pad_log::Line("start %s (SDK): level %d, keys of %zu and %zu bytes", pad.instanceCode.c_str(),
                static_cast<int>(videoLevel_), pad.ak.size(), pad.sk.size());
}

void PadControlIC::stop(uint32_t newState) {
  std::lock_guard<std::recursive_mutex> run(runMutex_);
  {
    std::lock_guard<std::mutex> mark(runMarkMutex_);
    // Invalidates the run being stopped. If that was run 4 the number becomes 5, so a late play
    // answer carrying 4 is refused, and the next start gets 6.
    ++runNumber_;
    ownerRunChange();
    runChanging();
    // The caller picks the resting state, but the connected bit is stripped whatever was passed.
    state_ = newState & ~pad_state::kConnected;
  }
  removeDelaySync();
  teardownSession(false);
  latch_ = false;
}

void PadControlIC::teardownSession(bool destroying) {
  std::shared_ptr<phone_session::IPhoneSession> session;
  std::shared_ptr<IPhoneListener> listener;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // Moving both out under the lock lets just one caller do the teardown; a second finds nothing
    // and returns. From here session() gives null, so new input is dropped.
    session = std::move(session_);
    listener = std::move(listener_);
  }
  // Notices the session raises from here on (Uninit may still hand on a play answer or a status)
  // belong to no run of the owner's.
  if (listener) listener->setOwner(nullptr);
  if (!session && !listener) return;
  auto work = [session, listener]() mutable {
    if (session) session->Uninit();
    session.reset();
    listener.reset();
  };
  // Never on the SDK's own thread (Uninit joins it) and never under the state lock.
  if (destroying) {
    work();
  } else {
    runTeardown(std::move(work));
  }
}

bool PadControlIC::isRestartCode(int code) const {
  return code == 60309014 || code == 60701002 || code == 60702001;
}

void PadControlIC::switchStream(int mode) {
  // Mode 0 sends (false, false), mode 3 sends (true, true), and any other mode, such as 1, sends
  // (true, false).
  if (auto s = session()) s->SendPlayControl(mode != 0, mode == 3);
}

// ---- notices ----

void PadControlIC::onStatus(int code) {
  notice("OnStatusNotic", [&] {
    // These three codes don't end the connection; every other one is treated as a disconnect.
    if (code == 0 || code == 60701003 || code == 60706001) return;
    handleDisconnected(code);
  });
}

void PadControlIC::onPlay(bool ok, uint64_t run) {
  notice("OnPlayNotic", [&] {
    if (neverStarted_) return;
    if (!ok) {
      // Not connected: the failure arrives as a status notice.
      pad_log::Line("%s: play answer without video", padCopy().instanceCode.c_str());
      return;
    }
    {
      // The first answer of the current run only (run numbers are never reused, so a stop needs
      // not clear this).
      std::lock_guard<std::mutex> mark(runMarkMutex_);
      // A run of 0 stands for the current run.
      if (run == 0) run = runNumber_.load();
      // With run 7 current and 6 played last, the first answer for 7 passes and is recorded; a
      // second one for 7 is dropped here, as is a late one for 6.
      if (run != runNumber_.load() || playedRun_.load() == run) return;
      playedRun_ = run;
    }
    if (!handleConnected(run)) return;
    const int line = getLine();
    // Requests the chosen line again for this connection, but only if the received list contains
    // it. Before a list has arrived, hasLine() is false for every line except 0, so nothing is
    // sent.
    if (line != 0 && hasLine(line)) setLine(line);
    if (auto s = session()) {
      // The output size is asked before decoding starts, so that even the first pictures come
      // at the view's size rather than the stream's.
      int shortSide = 0, longSide = 0;
      bool sized = false;
      {
        std::lock_guard<std::recursive_mutex> lock(stateLock_);
        if (VideoFrameRender* d = getDisplay()) sized = d->controlSides(&shortSide, &longSide);
      }
      // The state lock is not held across the SDK call. If the size is refused, the display keeps
      // its target size and output starts anyway.
      if (sized && s->SetDecodeOutSize(shortSide, longSide) == 0) {
        std::lock_guard<std::recursive_mutex> lock(stateLock_);
        // Fetched again rather than kept from above, because the display may have been swapped
        // while the lock was free.
        if (VideoFrameRender* d = getDisplay()) d->setTargetSize(shortSide, longSide);
      }
      s->StartOut();
    }
  });
}

void PadControlIC::onScreen(int rotation) {
  notice("OnScreenNotic", [&] {
    // Stored whether or not a window is open; the window, if there is one, is told afterwards.
    setScreenRotation(rotation);
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (window_) window_->onScreenRotation(rotation);
  });
}

void PadControlIC::onCopy(const char* text) {
  notice("OnCopyNotic", [&] {
    // An empty text is ignored and so doesn't replace the local clipboard.
    if (text == nullptr || *text == '\0') return;
    takeRemoteClipboard(text);
  });
}

void PadControlIC::onVideoFrame(int width, int height, const uint8_t* data, int size) {
  notice("OnVideoFrameNotic", [&] {
    if (data == nullptr || width < 1 || height < 1) return;
    // Four bytes per pixel: 720 x 1280 needs at least 3,686,400 bytes. The product is computed in
    // 64 bits so that large dimensions can't overflow an int.
    if (static_cast<int64_t>(size) < static_cast<int64_t>(width) * height * 4) return;  // short picture
    // Held while the frame is delivered, so changeDisplay() can't switch displays in the middle of
    // a picture.
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (VideoFrameRender* d = getDisplay()) d->onFrame(width, height, data, size, getOrientation());
  });
}

void PadControlIC::onAvConf(int width, int height) {
  notice("OnAvConfNotic", [&] {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    // Replaces the size that start() assumed from the video level.
    if (VideoFrameRender* d = getDisplay()) d->setPhoneSize(width, height);
  });
}

void PadControlIC::onIspList(const phone_session::ZrIspInfo* list, int count) {
  notice("OnIspListNotic", [&] {
    // The first list with at least one line counts; an empty one (the lines not known yet) would
    // leave every line unknown for the object's life.
    if (list == nullptr || count < 1) return;
    if (ispReceived_.exchange(true)) return;
    std::lock_guard<std::mutex> lock(ispMutex_);
    for (int i = 0; i < count; ++i) ispTypes_.push_back(list[i].ispCode);
  });
}

void PadControlIC::onDelay(int ms) {
  notice("OnDelayNotic", [&] { setDelayTime(ms); });
}

// ---- operations ----

void PadControlIC::sendKeyEvent(int action, int keyCode, uint8_t key) {
  // The action is a pair of bits: 1 is down, 2 is up, and 3 is a whole press. sendKeyFlags() tests
  // them separately.
  if (action < 1 || action > 3) return;
  int control = -1;
  switch (keyCode) {
    case 114:
    case 115:
      // One press per stroke: on the key going down (or a whole press), never again on its release.
      if (action != 2) keyCode == 114 ? volumeDown() : volumeUp();
      return;
    case 139: control = 2; break;
    case 158: control = 1; break;
    case 172: control = 0; break;
    default: break;
  }
  if (control >= 0) {
    // As with volume, the command goes out once per stroke, and the release is swallowed.
    if (action != 2) sendAndroidControlKey(control);
    return;
  }
  // Key codes without a special meaning above are sent as the plain key byte, with down and up as
  // given.
  sendKeyFlags(action, key);
}

void PadControlIC::sendKeyFlags(int flags, uint8_t key) {
  // One session serves both halves, so a press and its release can't be split between two
  // sessions.
  auto s = session();
  if (!s) return;
  if (flags & 1) s->SendKey(true, key);
  if (flags & 2) s->SendKey(false, key);
}

void PadControlIC::volumeDown() {
  if (auto s = session()) s->SendVolumeKey(false);
  // Flags 3 send down and then up, so no key is left held.
  sendKeyFlags(3, 58);
}

void PadControlIC::volumeUp() {
  if (auto s = session()) s->SendVolumeKey(true);
  sendKeyFlags(3, 97);
}

void PadControlIC::sendAndroidControlKey(int key) {
  if (auto s = session()) s->SendAndroidKey(key);
}

void PadControlIC::sendTouchEvent(int action, int count, int* x, int* y, float*) {
  // Takes one to eight points and actions 0 to 2; anything else is dropped whole, not trimmed.
  // Pressure is not passed on.
  if (action < 0 || action > 2 || count < 1 || count > 8 || x == nullptr || y == nullptr) return;
  if (auto s = session()) s->SendTouchInWindow(action, x, y, count);
}

void PadControlIC::OnTouchEvent(int action, int count, int* x, int* y, float* pressure) {
  // Entry point for the display that changeDisplay() registered this object with.
  sendTouchEvent(action, count, x, y, pressure);
}

void PadControlIC::sendInputString(const std::string& text) {
  if (auto s = session()) s->SendInputString(text.c_str());
}

void PadControlIC::copyToRemote(const std::string& text) {
  lastCopyTick_ = Tick();
  if (auto s = session()) s->SendCopyString(text.c_str());
}

void PadControlIC::sendAccelerometer(float x, float y, float z) {
  if (auto s = session()) s->SendSensor(1, x, y, z);
}

void PadControlIC::sendGyro(float x, float y, float z) {
  if (auto s = session()) s->SendSensor(7, x, y, z);
}

void PadControlIC::sendGravity(float x, float y, float z) {
  if (auto s = session()) s->SendSensor(4, x, y, z);
}

void PadControlIC::setKeyboardMode(bool on) {
  if (auto s = session()) s->SetInputMode(on ? 1 : 2);
}

void PadControlIC::setVideoLevel(int index) {
  if (index < 1 || index > 5) return;
  // Kept even when nothing is running, so the next start() uses it; a running session is changed
  // at once. An index outside 1 to 5 leaves the old level in place.
  videoLevel_ = index;
  if (!isStarted()) return;
  const VideoLevelPreset row = video_level_preset_copy(index);
  if (auto s = session()) s->SetVideoParam(row.fps, row.maxKbps, row.width, row.height);
}

void PadControlIC::setDecodeOutSize(int, int width, int height) {
  if (auto s = session()) s->SetDecodeOutSize(width, height);
}

void PadControlIC::setLine(int line) {
  // Remembered even without a session, so that onPlay() can apply it once connected.
  line_ = line;
  const int isp = line == 1 ? 2 : line == 2 ? 3 : line == 3 ? 1 : 0;
  if (auto s = session()) s->ChangeIsp(isp);
}

bool PadControlIC::hasLine(int line) {
  std::lock_guard<std::mutex> lock(ispMutex_);
  auto has = [&](int t) { return std::find(ispTypes_.begin(), ispTypes_.end(), t) != ispTypes_.end(); };
  switch (line) {
    case 0: return true;
    case 1: return has(2);
    case 2: return has(3);
    case 3: return has(1);
    case 4: return !ispTypes_.empty();
    default: return has(0);
  }
}

void PadControlIC::changeDisplay(VideoFrameRender* display) {
  // The lock is recursive because start() calls this while already holding it.
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  // The display left behind (a window closing, the tile while a window shows the phone) no longer
  // hands on its touches.
  if (touchDisplay_ && touchDisplay_ != display) touchDisplay_->clearTouchEvent(this);
  // Remembered so that the next change, or the destructor, can unhook exactly the display that was
  // hooked.
  touchDisplay_ = display;
  if (display) display->setTouchEvent(this);
}

int PadControlIC::getVideoLevelPreset(VideoLevelPreset& out) const {
  out = video_level_preset_copy(videoLevel_);
  return videoLevel_;
}
