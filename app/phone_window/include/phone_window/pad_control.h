// The session object of one cloud phone: its live connection, state bits, input and the display
// its pictures go to. PadControl plays the phone through the player library; PadControlIC
// (pad_control_ic.h) through the SDK's phone session.
//
// State bits: 1 idle, 2 starting, 4 connected, 8 reconnected (player library), 0x10 preview paused,
// 0x20 closing (disconnects are ignored).
//
// Threads. Most operations come from the UI thread, input also from the delayed-sync worker and
// the macro thread; notices arrive on the library's threads. The library objects (player, data
// source, SDK session) are kept as shared snapshots under a lifecycle mutex: an input call takes a
// snapshot and calls without any lock. The state lock (recursive) serialises display changes and
// frame hand-off; nothing is stopped or torn down under it. Teardown that a notice causes (a stop
// or a restart after a lost link) is handed to the session objects' own "PadReaper" thread, so a
// library thread never joins itself or drops the last reference to its own objects. Starts and
// stops run one at a time (the run lock); a restart handed to the teardown thread is dropped when
// the owner started or stopped the object after the failure was reported.
//
// The window and the tile are reached through IPadWindow and IPadTile (the phone window and the
// preview tile implement them); callbacks into them run on the calling thread, and the window
// decides what it posts to the UI thread. Clipboard text from the phone and tile refreshes are
// posted to the UI thread.
#pragma once

#include <swplay/sw_player.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/data_records.h"
#include "nbase/weak_callback.h"
#include "phone_window/sync_event.h"
#include "phone_window/video_frame_render.h"

// The phone window as the session object sees it.
class IPadWindow {
 public:
  virtual ~IPadWindow() = default;
  virtual void onConnected() = 0;
  virtual void onErrorCb(int code) = 0;
  virtual void onScreenRotation(int rotation) = 0;
  virtual void SetVideoDelayStatus(int ms) = 0;
  // The display inside the window's video view; null when it has none.
  virtual VideoFrameRender* videoDisplay() = 0;
  virtual HWND windowHandle() = 0;
  virtual int getOrientation() = 0;
};

// The preview tile as the session object sees it.
class IPadTile {
 public:
  virtual ~IPadTile() = default;
  // The display inside the tile's video view; null when it has none.
  virtual VideoFrameRender* videoDisplay() = 0;
  // Passed on to the tile's video view.
  virtual void setOrientation(int orientation) = 0;
  virtual void resizeTile(int width, int height, int mode) = 0;
  virtual void updateDeviceInfo() = 0;
  virtual void updatePlayingStatus() = 0;
};

namespace pad_state {
inline constexpr uint32_t kIdle = 1, kStarting = 2, kConnected = 4, kReconnected = 8, kPaused = 0x10, kClosing = 0x20;
}

// Puts UTF-8 text on the system clipboard; posted to the UI thread from any thread.
void set_clipboard_text(const std::string& text);

class PadControl : public SWDataSourceListener,
                   public nbase::SupportWeakCallback,
                   public std::enable_shared_from_this<PadControl> {
 public:
  // The player library's data source (tests give a fake one).
  using SourceFactory = std::function<std::shared_ptr<SWDataSource>(unsigned playerId, SWDataSourceListener*)>;
  static void SetSourceFactory(SourceFactory factory);
  // The 32-bit millisecond tick of the clipboard echo guard (tests give their own).
  static void SetTickSource(std::function<uint32_t()> tick);
  static uint32_t Tick();
  // Ends the teardown thread (program shutdown); later teardown runs on the caller.
  static void ShutdownReaper();
  // Waits until the teardown handed on so far has run (tests).
  static void WaitTeardown();
  // Runs inside every stop, where a new run begins, beside a library's report (tests: it widens the
  // moment a report may meet the stop).
  static void SetRunChangeHook(std::function<void()> hook);

  explicit PadControl(std::shared_ptr<PadInfo> pad);
  ~PadControl() override;
  PadControl(const PadControl&) = delete;
  PadControl& operator=(const PadControl&) = delete;

  // ---- listener notices (player library) ----
  void onReconnected() override;
  void onConnected() override;
  void onDisconnected(int code) override;
  void onConnectFailed(int code) override;
  void onScreenRotation(int rotation) override;
  void onPlayInfo(const char* json) override;
  void onControlVideo() override;
  void onCopyFromRemote(const char* json) override;

  // ---- session object ----
  virtual void start(bool keepPaused);
  virtual void stop(uint32_t newState);
  virtual void pauseScreenCast();
  virtual void resumeScreenCast(bool keepPaused);
  bool hasWindow() const;
  virtual void sendKeyEvent(int action, int keyCode, uint8_t key);
  virtual void sendInputString(const std::string& text);
  virtual void copyToRemote(const std::string& text);
  virtual void sendTouchEvent(int action, int count, int* x, int* y, float* pressure);
  virtual void setVideoLevel(int index);
  int getVideoLevel() const { return videoLevel_; }
  void setOrientation(int orientation);
  int getOrientation() const;
  void setScreenRotation(int rotation) { rotation_ = rotation; }
  virtual int getScreenRotation();
  virtual void volumeDown();
  virtual void volumeUp();
  virtual void setAudioEnabled(bool on);
  void setDelayTime(int ms);
  bool hasStatusText() const { return statusFlag_; }
  void setStatusText(bool flag, const std::wstring& text);
  virtual void setDecodeOutSize(int, int /*width*/, int /*height*/) {}
  virtual void setLine(int line) { line_ = line; }
  int getLine() const { return line_; }
  virtual bool hasLine(int line);
  void setClipboardText(const std::string& text);
  std::string getClipboardText() const;
  std::shared_ptr<PadInfo> getPadInfo() const { return pad_; }
  std::shared_ptr<SWDataSource> getDataSource() const;
  bool isStarted() const { return (state_ & (pad_state::kStarting | pad_state::kConnected)) != 0; }
  bool isScreenCastPaused() const { return (state_ & pad_state::kPaused) != 0; }
  uint32_t state() const { return state_; }
  bool startLatched() const { return latch_; }
  void attachWindow(IPadWindow* window);
  IPadWindow* getWindow() const;
  HWND getWindowHandle() const;
  bool isWindowStillOpen() const;
  void setItem(IPadTile* tile);
  // Lets go of `tile` when it is still the one attached (a tile being destroyed: its window may go
  // without detaching it first, while a teardown or restart on another thread reads the display).
  void releaseItem(IPadTile* tile);
  IPadTile* getItem() const;
  VideoFrameRender* getDisplay() const;
  virtual void changeDisplay(VideoFrameRender* display);
  bool isOpenInWindow() const { return openInWindow_; }
  void setOpenInWindow(bool open) { openInWindow_ = open; }
  void resizeTile(int width, int height, int mode);
  void updateTileInfo();
  void updateTileStatus();
  void registerDelaySync();
  void removeDelaySync();
  void startDelaySync(unsigned delayMs);
  void addDelaySyncEvents(const std::vector<SyncEvent>& events);
  bool hasDelaySync() const;
  virtual void sendAccelerometer(float x, float y, float z);
  virtual void sendGyro(float x, float y, float z);
  virtual void sendGravity(float x, float y, float z);
  void sendShakeEvent();
  virtual void setKeyboardMode(bool on);

  // The phone's kind (PadInfo's supplier type: 1, 2, 4, 8 or 16), read under the store's lock.
  int platformType() const;
  // A copy of the phone record taken under the store's lock.
  PadInfo padCopy() const;

 protected:
  // Marks the calling thread as a library thread for the notice's duration.
  class InNotice {
   public:
    InNotice();
    ~InNotice();
  };
  static bool onLibraryThread();
  // Runs fn now, or on the teardown thread when called from a library thread.
  static void runTeardown(std::function<void()> fn);
  // Hands the last reference of an object taken on a library thread to the teardown thread.
  static void releaseOffThread(std::shared_ptr<PadControl> self);

  // Runs a notice's body: the calling thread counts as a library thread, the object is kept alive
  // (its last reference never dropped here) and an exception is logged once, never passed on.
  template <class F>
  void notice(const char* what, F&& body) {
    InNotice mark;
    std::shared_ptr<PadControl> self = weak_from_this().lock();
    if (!self) return;
    try {
      body();
    } catch (...) {
      noticeFailed(what);
    }
    releaseOffThread(std::move(self));
  }
  static void noticeFailed(const char* what);
  // Drops the weak flag: a posted task or timer bound to it (a tile refresh, a shake step) no
  // longer runs. The first step of each destructor, before any member is gone.
  void cancelWeakCallbacks();
  // The run-change hook, if any (SetRunChangeHook).
  static void runChanging();

  // Rule 2 (connected) with the stream switch of the kind. False, and nothing done, when the object
  // was stopped meanwhile or, with a `run`, when that run is no longer the current one.
  bool handleConnected(uint64_t run = 0);
  // Rule 3 (disconnected): stop, then the window is told or the stream restarts. From a library
  // thread the stop and what follows run on the teardown thread.
  void handleDisconnected(int code);
  // The part of rule 3 after the report: runs only while no start or stop came after the report
  // (run number `run` still current).
  void finishDisconnected(int code, uint64_t run);
  // The pause before a failure's restart, by the restarts made since a session last played (or the
  // owner last started or stopped the object): the first goes at once, then 1 s, doubling to 30 s.
  static uint32_t RestartPauseMs(int restartsInARow);
  // A start or stop of the owner's (not one of a failure's restart): the next restart goes at once.
  // Run lock held.
  void ownerRunChange() {
    if (!restarting_) restartsInARow_ = 0;
  }
  virtual bool isRestartCode(int code) const { return code == 0x30006; }
  virtual bool reportsToWindow(int /*code*/) const { return true; }
  // Switches the stream: 0 off, 1 video, 3 video and sound.
  virtual void switchStream(int mode);
  // Tells the window, or the tile's status, that a start failed.
  void reportStartFailure(int code, const std::wstring& text);
  // Rule 7: clipboard text from the phone.
  void takeRemoteClipboard(const std::string& text);

  std::shared_ptr<PadInfo> pad_;
  std::atomic<uint32_t> state_{pad_state::kIdle};
  std::atomic<bool> latch_{false};
  std::atomic<bool> statusFlag_{false};
  std::atomic<bool> openInWindow_{false};
  std::atomic<int> videoLevel_{5};
  std::atomic<int> line_{0};
  std::atomic<int> rotation_{0};
  std::atomic<int> orientation_{1};
  std::atomic<bool> audio_{false};
  std::atomic<uint32_t> lastCopyTick_{0};

  mutable std::recursive_mutex stateLock_;
  IPadWindow* window_ = nullptr;  // guarded by stateLock_
  IPadTile* tile_ = nullptr;      // guarded by stateLock_

  // One start or stop at a time (recursive: a window told of a failure inside a start may stop).
  // Never taken on a library thread, so a start that waits on a library call cannot deadlock.
  std::recursive_mutex runMutex_;
  // Grows with every start that goes ahead and every stop: a failure's restart, handed to the
  // teardown thread, runs only when nothing of the owner's came between.
  std::atomic<uint64_t> runNumber_{0};
  // Makes a new run number and its state one step, as a library's report reads them: a report
  // either comes before a stop (which then stands over its restart) or finds the stop's state.
  // Held only for those few writes, also on library threads; nothing but the tests' run-change
  // hook is called under it.
  std::mutex runMarkMutex_;
  // Restarts after failures since a session last played (rule 3's restarts wait a growing pause, so
  // a phone whose node refuses at once is not made and torn down without end).
  std::atomic<int> restartsInARow_{0};
  bool restarting_ = false;  // a failure's stop and restart run; guarded by runMutex_

  mutable std::mutex lifeMutex_;
  std::shared_ptr<SWPlayer> player_;      // guarded by lifeMutex_
  std::shared_ptr<SWDataSource> source_;  // guarded by lifeMutex_

  mutable std::recursive_mutex clipboardLock_;
  std::string clipboardText_;  // guarded by clipboardLock_

 private:
  std::shared_ptr<SWDataSource> source() const;
  // Moves the pictures from the display of the moment to the one that getDisplay now gives (the
  // state lock held).
  void displayChanged(VideoFrameRender* from);
  void shakeStep(int amplitude, std::shared_ptr<int> total);
  void startPlayer(bool keepPaused);
  // A failure's restart after its pause: only while nothing of the owner's (start, stop, close)
  // came since the failure's stop made run `run`.
  void delayedRestart(uint64_t run);
  void teardownPlayer(bool destroying);
};
