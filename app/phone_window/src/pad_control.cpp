#include "phone_window/pad_control.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <strings.h>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/json_fields.h"
#include "core/static_tables.h"
#include "core/thread_ids.h"
#include "core/utils.h"
#include "nbase/thread_manager.h"
#include "pad_reaper.h"
#include "phone_window/delay_sync_scheduler.h"
#include "phone_window/pad_log.h"
#include "ui/clipboard.h"
#include "ui/timer_manager.h"

#include <base/json_util.h>

#include <chrono>

namespace {

std::mutex g_factoryMutex;
PadControl::SourceFactory g_sourceFactory;      // guarded by g_factoryMutex
std::function<uint32_t()> g_tick;               // guarded by g_factoryMutex
std::function<void()> g_runChangeHook;          // guarded by g_factoryMutex

thread_local int t_noticeDepth = 0;

bool OnUiThread() { return nbase::ThreadManager::CurrentThreadId() == THREAD_UI; }

// Runs fn on the UI thread: at once when already there, else posted (dropped without a UI thread).
void OnUi(std::function<void()> fn) {
  if (OnUiThread()) {
    fn();
  } else {
    nbase::ThreadManager::PostTask(THREAD_UI, std::move(fn));
  }
}

bool ParseObject(const char* text, Json::Value& out) {
  if (text == nullptr) return false;
  return base::ParseJson(text, out) && out.isObject();
}

}  // namespace

void set_clipboard_text(const std::string& text) {
  if (text.empty()) return;
  OnUi([text] { ui::Clipboard::SetUTF8Text(text); });
}

// ---- process-wide hooks ----

void PadControl::SetSourceFactory(SourceFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_sourceFactory = std::move(factory);
}

void PadControl::SetTickSource(std::function<uint32_t()> tick) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_tick = std::move(tick);
}

void PadControl::SetRunChangeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_runChangeHook = std::move(hook);
}

void PadControl::runChanging() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    hook = g_runChangeHook;
  }
  if (hook) hook();
}

uint32_t PadControl::Tick() {
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    if (g_tick) return g_tick();
  }
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void PadControl::ShutdownReaper() { PadReaper::Instance().Shutdown(); }

void PadControl::WaitTeardown() { PadReaper::Instance().Drain(); }

PadControl::InNotice::InNotice() { ++t_noticeDepth; }
PadControl::InNotice::~InNotice() { --t_noticeDepth; }

bool PadControl::onLibraryThread() { return t_noticeDepth > 0; }

void PadControl::runTeardown(std::function<void()> fn) {
  if (onLibraryThread()) {
    PadReaper::Instance().Post(std::move(fn));
  } else {
    fn();
  }
}

void PadControl::releaseOffThread(std::shared_ptr<PadControl> self) {
  if (self && self.use_count() == 1 && onLibraryThread()) {
    PadReaper::Instance().Post([gone = std::move(self)]() mutable { gone.reset(); });
  }
}

void PadControl::noticeFailed(const char* what) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) pad_log::Line("%s: failed on a library thread; its data was dropped", what);
}

// ---- construction ----

PadControl::PadControl(std::shared_ptr<PadInfo> pad) : pad_(pad ? std::move(pad) : std::make_shared<PadInfo>()) {}

void PadControl::cancelWeakCallbacks() {
  std::lock_guard<std::mutex> lock(FlagLock());
  weak_flag_.reset();
}

PadControl::~PadControl() {
  cancelWeakCallbacks();
  {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    tile_ = nullptr;
  }
  state_ = pad_state::kIdle;
  DelaySyncScheduler::GetInstance().remove(this);
  teardownPlayer(true);
}

PadInfo PadControl::padCopy() const {
  auto lock = DataManager::GetInstance().lock();
  return *pad_;
}

int PadControl::platformType() const {
  auto lock = DataManager::GetInstance().lock();
  return pad_->supplierType;
}

std::shared_ptr<SWDataSource> PadControl::source() const {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  return source_;
}

std::shared_ptr<SWDataSource> PadControl::getDataSource() const { return source(); }

// ---- start and stop (player library) ----

void PadControl::start(bool keepPaused) {
  std::lock_guard<std::recursive_mutex> run(runMutex_);
  const PadInfo pad = padCopy();
  if (pad.sessionId.empty() || latch_ || isStarted()) return;
  if (latch_.exchange(true)) return;
  {
    std::lock_guard<std::mutex> mark(runMarkMutex_);
    ++runNumber_;
    ownerRunChange();
    state_ |= pad_state::kStarting;
    state_ &= ~(pad_state::kIdle | pad_state::kReconnected);
    if (!keepPaused) state_ &= ~pad_state::kPaused;
  }
  startPlayer(keepPaused);
}

void PadControl::startPlayer(bool) {
  const PadInfo pad = padCopy();
  auto player = std::make_shared<SWPlayer>();
  SourceFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    factory = g_sourceFactory;
  }
  std::shared_ptr<SWDataSource> source =
      factory ? factory(player->getId(), this) : std::make_shared<SWDataSourceWebrtc>(player->getId(), this);

  const UserSettings settings = user_settings();
  const bool pull = settings.pull_stream_mode;
  const int level = videoLevel_;
  const int line = line_;
  std::string host;
  int port = 0;
  if (!pull && level == 5) {
    host = pad.screenIp;
    port = pad.screenPort;
    const std::string* lines[] = {&pad.screenCtLine, &pad.screenCuLine, &pad.screenCmccLine};
    if (line >= 1 && line <= 3 && !lines[line - 1]->empty()) host = *lines[line - 1];
  } else {
    host = pad.controlIp;
    port = pad.controlPort;
    const std::string* lines[] = {&pad.controlCtLine, &pad.controlCuLine, &pad.controlCmccLine};
    if (line >= 1 && line <= 3 && !lines[line - 1]->empty()) host = *lines[line - 1];
  }
  const VideoLevelPreset row = video_level_preset_copy(level);
  source->setLoginParams(host.c_str(), static_cast<uint16_t>(port), static_cast<int>(pad.userId & 0xffffffff),
                         pad.sessionId.c_str(), pad.instanceCode.c_str(), 0);
  source->setPlayParams("", -1, 0, 0, 0, 0, 0, 0, -1, -1, 0, 2, 0);
  source->setVideoLevel(row.levelMode, 0, row.width, row.height, 0, row.maxKbps, pull ? row.fps : 10);
  source->setBusinessType(0);
  source->setReconnectable(true);
  if (settings.quality_level != 0) source->setAutoControlVideoQuality(0);
  if (settings.hide_keyboard) source->setKeyboardParams(4, 0);

  std::shared_ptr<SWPlayer> oldPlayer;
  std::shared_ptr<SWDataSource> oldSource;
  {
    // The display is read and the new player published in one step under the state lock: a tile
    // or window that changes or goes meanwhile (under the same lock) is either seen here or finds
    // the new player and takes its display from it.
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    player->setDisplay(getDisplay());
    {
      std::lock_guard<std::mutex> lock(lifeMutex_);
      oldPlayer = std::move(player_);
      oldSource = std::move(source_);
      player_ = player;
      source_ = source;
    }
    // The old player lets go of the display now: its teardown below may run later (on the teardown
    // thread), after a tile or window taken away meanwhile has freed the display. Not under the
    // life lock: a picture it is drawing reads the session object's rotation.
    if (oldPlayer) oldPlayer->changeDisplay(nullptr);
  }
  if (oldPlayer || oldSource) {
    runTeardown([oldPlayer, oldSource]() mutable {
      if (oldSource) oldSource->stop();
      if (oldPlayer) oldPlayer->stop();
      oldSource.reset();
      oldPlayer.reset();
    });
  }
  player->setDataSource(source);
  player->start();
  state_ &= ~pad_state::kStarting;
  pad_log::Line("start %s: level %d, line %d", pad.instanceCode.c_str(), level, line);
}

void PadControl::stop(uint32_t newState) {
  std::lock_guard<std::recursive_mutex> run(runMutex_);
  {
    std::lock_guard<std::mutex> mark(runMarkMutex_);
    ++runNumber_;
    ownerRunChange();
    runChanging();
    state_ = newState & ~(pad_state::kConnected | pad_state::kReconnected);
  }
  removeDelaySync();
  teardownPlayer(false);
  latch_ = false;
}

void PadControl::teardownPlayer(bool destroying) {
  std::shared_ptr<SWDataSource> src;
  std::shared_ptr<SWPlayer> player;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    src = std::move(source_);
    player = destroying ? std::move(player_) : player_;
  }
  if (!src && !player) return;
  auto work = [src, player]() mutable {
    if (src) src->stop();
    if (player) player->stop();
    src.reset();
    player.reset();
  };
  if (destroying) {
    work();  // the destructor never runs on a library thread (releaseOffThread)
  } else {
    runTeardown(std::move(work));
  }
}

// ---- rules shared by both kinds ----

bool PadControl::handleConnected(uint64_t run) {
  {
    // Read and marked in one step against the owner's stop (the mark lock): a notice that comes
    // after a stop (a closing one too), or after a newer start or stop than the run it belongs to, is left out; a
    // stop's state stands and the next start goes ahead.
    std::lock_guard<std::mutex> mark(runMarkMutex_);
    if (state_.load() & pad_state::kIdle) return false;  // every stop leaves bit 1
    if (run != 0 && runNumber_.load() != run) return false;
    state_ |= pad_state::kConnected;
  }
  restartsInARow_ = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (window_) window_->onConnected();
  }
  if (state_ & pad_state::kPaused) {
    switchStream(0);
  } else {
    switchStream(audio_ ? 3 : 1);
  }
  return true;
}

void PadControl::handleDisconnected(int code) {
  // The first report of a run marks the object idle; reports that come after it (the library may
  // raise one failure on several threads at once) belong to a run already stopped. A stop or start
  // of the owner changes the run number and the state in one step (the mark lock), and the report
  // reads and marks them in one step too: a report read before the owner's stop leaves the restart
  // to a run that is no longer current; one read after it finds the stop's state.
  uint64_t run = 0;
  {
    std::lock_guard<std::mutex> mark(runMarkMutex_);
    if (state_.load() & (pad_state::kClosing | pad_state::kIdle)) return;
    state_ |= pad_state::kIdle;
    run = runNumber_.load();
  }
  if (onLibraryThread()) {
    // The stop joins library threads and the restart may wait on them: both run on the teardown
    // thread, in order after any teardown already handed on.
    std::weak_ptr<PadControl> weak = weak_from_this();
    PadReaper::Instance().Post([weak, code, run] {
      if (auto self = weak.lock()) self->finishDisconnected(code, run);
    });
  } else {
    finishDisconnected(code, run);
  }
}

void PadControl::finishDisconnected(int code, uint64_t run) {
  std::lock_guard<std::recursive_mutex> lock(runMutex_);
  const std::string name = padCopy().instanceCode;
  if (runNumber_.load() != run) {
    // The owner stopped or started the object after the report: that decision stands.
    pad_log::Line("%s: disconnected, code %d, after a newer start or stop; left as it is", name.c_str(), code);
    return;
  }
  bool hasWin = false;
  {
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    hasWin = window_ != nullptr;
  }
  const bool tell = hasWin && reportsToWindow(code);
  restarting_ = true;
  // The state as it is now: a pause or resume made since the report is kept.
  stop((state_.load() | pad_state::kIdle) & ~pad_state::kStarting);
  pad_log::Line("%s: disconnected, code %d", name.c_str(), code);
  if (tell) {
    restarting_ = false;
    std::lock_guard<std::recursive_mutex> state(stateLock_);
    if (window_) window_->onErrorCb(code);
  } else if (isRestartCode(code)) {
    const uint32_t pause = RestartPauseMs(restartsInARow_.fetch_add(1));
    if (pause == 0) {
      start(true);
    } else {
      // A phone that fails again before it plays (its node refuses at once) waits before each new
      // session; the owner's start, stop or close meanwhile changes the run and drops it.
      pad_log::Line("%s: starts again in %u ms", name.c_str(), pause);
      std::weak_ptr<PadControl> weak = weak_from_this();
      const uint64_t after = runNumber_.load();
      PadReaper::Instance().PostAfter(pause, [weak, after] {
        if (auto self = weak.lock()) self->delayedRestart(after);
      });
    }
  }
  restarting_ = false;
}

uint32_t PadControl::RestartPauseMs(int restartsInARow) {
  if (restartsInARow <= 0) return 0;
  if (restartsInARow > 5) return 30000;
  return std::min<uint32_t>(1000u << (restartsInARow - 1), 30000);
}

void PadControl::delayedRestart(uint64_t run) {
  std::lock_guard<std::recursive_mutex> lock(runMutex_);
  if (runNumber_.load() != run) return;  // the owner started, stopped or closed it meanwhile
  restarting_ = true;
  start(true);
  restarting_ = false;
}

void PadControl::switchStream(int mode) {
  if (auto s = source()) s->screenCast(mode);
}

void PadControl::reportStartFailure(int code, const std::wstring& text) {
  {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (window_) {
      window_->onErrorCb(code);
      return;
    }
  }
  // The status text is written under the store's lock; the state lock is not needed for it and is
  // let go first.
  setStatusText(true, text);
}

void PadControl::takeRemoteClipboard(const std::string& text) {
  if (text.empty()) return;
  const uint32_t since = Tick() - lastCopyTick_.load();
  if (since <= 3000) return;  // our own copy coming back
  setClipboardText(text);
  if (hasWindow()) set_clipboard_text(text);
}

// ---- notices ----

void PadControl::onReconnected() {
  notice("onReconnected", [&] { state_ |= pad_state::kReconnected; });
}

void PadControl::onConnected() {
  notice("onConnected", [&] { handleConnected(); });
}

void PadControl::onDisconnected(int code) {
  notice("onDisconnected", [&] { handleDisconnected(code); });
}

void PadControl::onConnectFailed(int code) {
  notice("onConnectFailed", [&] { handleDisconnected(code); });
}

void PadControl::onScreenRotation(int rotation) {
  notice("onScreenRotation", [&] {
    setScreenRotation(rotation);
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (window_) window_->onScreenRotation(rotation);
  });
}

void PadControl::onPlayInfo(const char* json) {
  notice("onPlayInfo", [&] {
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (!window_) return;
    Json::Value root;
    if (!ParseObject(json, root)) return;
    const Json::Value& v = root["delayTime"];
    window_->SetVideoDelayStatus(v.isNumeric() ? json_fields::Int<int>(v).value_or(0) : 0);
  });
}

void PadControl::onControlVideo() {
  notice("onControlVideo", [&] {
    auto s = source();
    if (!s) return;
    VideoLevel result;
    if (s->getVideoLevelResult(&result) != 0) return;
    std::lock_guard<std::recursive_mutex> lock(stateLock_);
    if (VideoFrameRender* d = getDisplay()) d->setPhoneSize(result.width, result.height);
  });
}

void PadControl::onCopyFromRemote(const char* json) {
  notice("onCopyFromRemote", [&] {
    if (static_cast<uint32_t>(Tick() - lastCopyTick_.load()) <= 3000) return;
    Json::Value root;
    if (!ParseObject(json, root)) return;
    const Json::Value& op = root["opType"];
    const Json::Value& content = root["content"];
    if (!op.isString() || strcasecmp(op.asCString(), "clipboardChanged") != 0) return;
    if (!content.isString() || content.asString().empty()) return;
    takeRemoteClipboard(content.asString());
  });
}

// ---- operations ----

void PadControl::pauseScreenCast() {
  if (hasWindow() || isScreenCastPaused()) return;
  state_ |= pad_state::kPaused;
  if (state_ & pad_state::kConnected) switchStream(0);
}

void PadControl::resumeScreenCast(bool keepPaused) {
  if (!isScreenCastPaused()) return;
  state_ &= ~pad_state::kPaused;
  if (isStarted()) {
    switchStream(audio_ ? 3 : 1);
  } else {
    start(keepPaused);
  }
}

void PadControl::setAudioEnabled(bool on) {
  audio_.exchange(on);
  if (isStarted()) switchStream(on ? 3 : 1);
}

bool PadControl::hasWindow() const {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  return window_ != nullptr;
}

void PadControl::sendKeyEvent(int action, int keyCode, uint8_t) {
  if (action < 1 || action > 3) return;
  if (keyCode == 114 || keyCode == 115) {
    // One press per stroke: on the key going down (or a whole press), never again on its release.
    if (action == 2) return;
    keyCode == 114 ? volumeDown() : volumeUp();
    return;
  }
  if (auto s = source()) s->sendKeyEvent(action, keyCode);
}

void PadControl::volumeDown() {
  if (auto s = source()) {
    s->sendKeyEvent(3, 114);
    s->sendKeyEvent(3, 58);
  }
}

void PadControl::volumeUp() {
  if (auto s = source()) {
    s->sendKeyEvent(3, 115);
    s->sendKeyEvent(3, 97);
  }
}

void PadControl::sendInputString(const std::string& text) {
  if (auto s = source()) s->sendInputString(text.c_str(), static_cast<int>(text.size()));
}

void PadControl::copyToRemote(const std::string& text) {
  lastCopyTick_ = Tick();
  if (auto s = source()) s->copyToRemote(text.c_str(), static_cast<int>(text.size()), true);
}

void PadControl::sendTouchEvent(int action, int count, int* x, int* y, float* pressure) {
  if (action < 0 || action > 2 || count < 1 || count > 8 || x == nullptr || y == nullptr) return;
  auto s = source();
  if (!s) return;
  int xs[8], ys[8];
  float ps[8];
  for (int i = 0; i < count; ++i) {
    xs[i] = action == 1 ? -1 : x[i];
    ys[i] = action == 1 ? -1 : y[i];
    ps[i] = pressure ? pressure[i] : 0.0f;
  }
  s->sendTouchEvent(action, count, xs, ys, ps);
}

void PadControl::setVideoLevel(int index) {
  if (index < 1 || index > 5) return;
  videoLevel_ = index;
  if (!isStarted()) return;
  if (auto s = source()) {
    const VideoLevelPreset row = video_level_preset_copy(index);
    s->setVideoLevel(row.levelMode, 0, row.width, row.height, 0, row.maxKbps,
                     user_settings().pull_stream_mode ? row.fps : 10);
  }
}

void PadControl::setOrientation(int orientation) {
  orientation_ = orientation;
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (tile_) tile_->setOrientation(orientation);
}

int PadControl::getOrientation() const {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (window_) return window_->getOrientation();
  return orientation_;
}

int PadControl::getScreenRotation() {
  if (auto s = source()) rotation_ = s->getScreenRotation();
  return rotation_;
}

void PadControl::setDelayTime(int ms) {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (window_) window_->SetVideoDelayStatus(ms);
}

void PadControl::setStatusText(bool flag, const std::wstring& text) {
  statusFlag_ = flag;
  {
    auto lock = DataManager::GetInstance().lock();
    pad_->statusText = text;
  }
  std::weak_ptr<nbase::WeakFlag> alive = GetWeakFlag();
  OnUi([this, alive] {
    if (alive.lock()) updateTileStatus();
  });
}

bool PadControl::hasLine(int line) {
  const PadInfo pad = padCopy();
  switch (line) {
    case 1: return !pad.controlCtLine.empty();
    case 2: return !pad.controlCuLine.empty();
    case 3: return !pad.controlCmccLine.empty();
    case 4: return !pad.controlCtLine.empty() || !pad.controlCuLine.empty() || !pad.controlCmccLine.empty();
    default: return true;
  }
}

void PadControl::setClipboardText(const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(clipboardLock_);
  clipboardText_ = text;
}

std::string PadControl::getClipboardText() const {
  std::lock_guard<std::recursive_mutex> lock(clipboardLock_);
  return clipboardText_;
}

void PadControl::displayChanged(VideoFrameRender* from) {
  VideoFrameRender* to = getDisplay();
  if (to != nullptr && to != from) {
    // The phone's size reaches the display of the moment once a stream (the player's video answer,
    // the SDK's start and its video answers): a display that takes over a playing phone takes it
    // from the one before, so that its touches land on the phone's screen and not on the view's
    // pixels. And it asks for pictures at its own size at its first one: the SDK decodes at one
    // size for the session, which the display before may have changed.
    int w = 0, h = 0;
    if (from != nullptr) from->getPhoneSize(&w, &h);
    if (w > 0 && h > 0) to->setPhoneSize(w, h);
    to->setTargetSize(0, 0);
  }
  changeDisplay(to);
}

void PadControl::attachWindow(IPadWindow* window) {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  VideoFrameRender* from = getDisplay();
  window_ = window;
  displayChanged(from);
}

IPadWindow* PadControl::getWindow() const {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  return window_;
}

HWND PadControl::getWindowHandle() const {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  return window_ ? window_->windowHandle() : nullptr;
}

bool PadControl::isWindowStillOpen() const {
  std::shared_ptr<WindowEvent> event;
  {
    auto lock = DataManager::GetInstance().lock();
    event = pad_->windowEvent;
  }
  return event && !event->IsSignaled();
}

void PadControl::setItem(IPadTile* tile) {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  VideoFrameRender* from = getDisplay();
  tile_ = tile;
  // Without a window the player draws into the tile: it follows the tile, and lets go of a tile
  // taken away (which may be freed next).
  displayChanged(from);
}

void PadControl::releaseItem(IPadTile* tile) {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (tile == nullptr || tile_ != tile) return;
  VideoFrameRender* from = getDisplay();
  tile_ = nullptr;
  displayChanged(from);
}

IPadTile* PadControl::getItem() const {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  return tile_;
}

VideoFrameRender* PadControl::getDisplay() const {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (window_) return window_->videoDisplay();
  return tile_ ? tile_->videoDisplay() : nullptr;
}

void PadControl::changeDisplay(VideoFrameRender* display) {
  std::shared_ptr<SWPlayer> player;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    player = player_;
  }
  if (player) player->changeDisplay(display);
}

void PadControl::resizeTile(int width, int height, int mode) {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (tile_) tile_->resizeTile(width, height, mode);
}

void PadControl::updateTileInfo() {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (tile_) tile_->updateDeviceInfo();
}

void PadControl::updateTileStatus() {
  std::lock_guard<std::recursive_mutex> lock(stateLock_);
  if (tile_) tile_->updatePlayingStatus();
}

void PadControl::registerDelaySync() { DelaySyncScheduler::GetInstance().registerControl(shared_from_this()); }
void PadControl::removeDelaySync() { DelaySyncScheduler::GetInstance().remove(this); }
void PadControl::startDelaySync(unsigned delayMs) { DelaySyncScheduler::GetInstance().schedule(this, delayMs); }
void PadControl::addDelaySyncEvents(const std::vector<SyncEvent>& events) {
  DelaySyncScheduler::GetInstance().add(this, events);
}
bool PadControl::hasDelaySync() const { return DelaySyncScheduler::GetInstance().has(this); }

void PadControl::sendAccelerometer(float x, float y, float z) {
  if (auto s = source()) s->sendInputAccelerometer(x, y, z);
}

void PadControl::sendGyro(float x, float y, float z) {
  if (auto s = source()) s->sendInputGyro(x, y, z);
}

void PadControl::sendGravity(float x, float y, float z) {
  if (auto s = source()) s->sendInputGravity(x, y, z);
}

void PadControl::sendShakeEvent() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  const int amplitude = static_cast<int>(rng() % 21) + 10;
  auto total = std::make_shared<int>(0);
  auto step = ToWeakCallback([this, amplitude, total] { shakeStep(amplitude, total); });
  if (!ui::TimerManager::GetInstance()->AddCancelableTimer(step.flag(), [step] { step(); }, 100, 3)) {
    nbase::ThreadManager::PostRepeatedTask(THREAD_UI, step, nbase::TimeDelta::FromMilliseconds(100), 3);
  }
}

void PadControl::shakeStep(int amplitude, std::shared_ptr<int> total) {
  *total += amplitude;
  const float v = static_cast<float>(*total);
  sendGyro(v, 0, 0);
  sendAccelerometer(v, 0, 0);
}

void PadControl::setKeyboardMode(bool on) {
  if (auto s = source()) s->setKeyboardParams(4, on ? 0 : 1);
}
