// The session object of phones played through the SDK's phone session (platform type 2): pictures
// are decoded without a window of their own and handed to the current video view; the view hands
// touches back through SWTouchEvent.
//
// Credentials (access key, secret key, session texts) never reach a log; a credential longer than
// the SDK's 255-byte fields refuses the start instead of being cut. A failed Init leaves the object
// idle and unlatched, reported to the window (or the tile's status), so the next start tries again.
#pragma once

#include <phone_session/phone_session_interface.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/static_tables.h"
#include "phone_window/pad_control.h"

class PadControlIC;

// The notices of one phone session, handed to the session object while it lives.
class IPhoneListener : public phone_session::IZRPhoneNotic {
 public:
  // The owner and the run of the owner's that started this session; a null owner (the session being
  // torn down) drops every later notice.
  void setOwner(const std::shared_ptr<PadControlIC>& owner, uint64_t run = 0);

  void OnStatusNotic(int code, const char* msg) override;
  void OnRequestAkSkNotic(char* accessKey, int accessKeySize, char* secretKey, int secretKeySize) override;
  int OnChooseVideoFormatNotic(const int* formats, int count) override;
  void OnPlayNotic(int audioResult, int videoResult, int sampleRate, int channels, int width, int height, int bitrate,
                   int fps, int rotation) override;
  void OnScreenNotic(int width, int height, int bitrate, int fps, int rotation) override;
  void OnCopyNotic(const char* text) override;
  void OnVideoFrameNotic(int width, int height, const uint8_t* data, int size) override;
  void OnAvConfNotic(int code, const char* msg, int fps, int bitrate, int width, int height) override;
  void OnIspListNotic(const phone_session::ZrIspInfo* list, int count) override;
  void OnDelayNotic(int ms) override;

 private:
  std::shared_ptr<PadControlIC> owner(uint64_t* run = nullptr) const;
  // Calls f (owner, run) when the owner lives, holding it for the call.
  template <class F>
  void toOwner(F&& f) const;
  mutable std::mutex mutex_;
  std::weak_ptr<PadControlIC> owner_;  // guarded by mutex_
  uint64_t run_ = 0;                   // guarded by mutex_
};

class PadControlIC : public PadControl, public SWTouchEvent {
 public:
  using SessionFactory = std::function<std::shared_ptr<phone_session::IPhoneSession>()>;
  // The SDK's session maker (tests give a fake one); empty: CreateZRPhone.
  static void SetSessionFactory(SessionFactory factory);
  // The SDK service's address; empty: config.ini's SDK_BASE_URL.
  static void SetServiceUrl(const std::string& url);

  explicit PadControlIC(std::shared_ptr<PadInfo> pad);
  // Lets go of a reference a notice of the SDK's took; the last one goes on the teardown thread.
  static void ReleaseFromNotice(std::shared_ptr<PadControlIC> owner);
  ~PadControlIC() override;

  void start(bool keepPaused) override;
  void stop(uint32_t newState) override;
  void sendKeyEvent(int action, int keyCode, uint8_t key) override;
  void sendInputString(const std::string& text) override;
  void copyToRemote(const std::string& text) override;
  void sendTouchEvent(int action, int count, int* x, int* y, float* pressure) override;
  void setVideoLevel(int index) override;
  int getScreenRotation() override { return rotation_; }
  void volumeDown() override;
  void volumeUp() override;
  void setDecodeOutSize(int, int width, int height) override;
  void setLine(int line) override;
  bool hasLine(int line) override;
  void changeDisplay(VideoFrameRender* display) override;
  void sendAccelerometer(float x, float y, float z) override;
  void sendGyro(float x, float y, float z) override;
  void sendGravity(float x, float y, float z) override;
  void setKeyboardMode(bool on) override;

  void sendAndroidControlKey(int key);
  void sendKeyFlags(int flags, uint8_t key);
  int getVideoLevelPreset(VideoLevelPreset& out) const;

  // SWTouchEvent: touches from the video view.
  void OnTouchEvent(int action, int count, int* x, int* y, float* pressure) override;

  // ---- what the listener hands on (SDK threads) ----
  void onStatus(int code);
  // `run`: the start the answer belongs to (0: the current one). Only the first successful answer
  // of the current run counts; one of a run stopped since is dropped.
  void onPlay(bool ok, uint64_t run = 0);
  void onScreen(int rotation);
  void onCopy(const char* text);
  void onVideoFrame(int width, int height, const uint8_t* data, int size);
  void onAvConf(int width, int height);
  void onIspList(const phone_session::ZrIspInfo* list, int count);
  void onDelay(int ms);

  std::shared_ptr<phone_session::IPhoneSession> session() const;

 protected:
  bool isRestartCode(int code) const override;
  bool reportsToWindow(int code) const override { return code != 60701002; }
  void switchStream(int mode) override;

 private:
  void teardownSession(bool destroying);
  void failStart(int code, const char* why);

  std::shared_ptr<IPhoneListener> listener_;                 // guarded by lifeMutex_
  std::shared_ptr<phone_session::IPhoneSession> session_;    // guarded by lifeMutex_
  std::atomic<bool> neverStarted_{true};
  std::atomic<uint64_t> playedRun_{0};  // the run whose play answer was taken (under runMarkMutex_)
  mutable std::mutex ispMutex_;
  std::vector<int> ispTypes_;  // guarded by ispMutex_
  std::atomic<bool> ispReceived_{false};
  // The display whose touches come to this object: the current one (changeDisplay), which lives
  // while it is current. Guarded by stateLock_.
  VideoFrameRender* touchDisplay_ = nullptr;
};
