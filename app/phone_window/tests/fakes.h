// Fakes of the library objects a session object drives: the player library's data source, the
// SDK's phone session, the phone window and the tile. Each records its calls as text lines.
#pragma once

#include <phone_session/phone_session_interface.h>
#include <swplay/sw_player.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "phone_window/pad_control.h"

// Milliseconds a fake data source's stop or a fake session's Uninit takes (a slow teardown).
inline std::atomic<int> g_fakeTeardownMs{0};

// Runs inside a fake data source's stop or a fake session's Uninit, where a library may still hand on
// a notice it had queued (tests set it, and clear it before the fakes go).
inline std::mutex g_fakeTeardownHookLock;
inline std::function<void()> g_fakeTeardownHook;  // guarded by g_fakeTeardownHookLock

// Sleeps first, then runs the hook, both on the thread that does the teardown. Callers log their
// own line afterwards, so whatever the hook logs comes before "stop" or "Uninit".
inline void FakeTeardownPause() {
  if (int ms = g_fakeTeardownMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_fakeTeardownHookLock);
    // The hook is copied and then called without the lock, so it may itself call
    // SetFakeTeardownHook, and two teardowns can run it at once.
    hook = g_fakeTeardownHook;
  }
  if (hook) hook();
}

// An empty function clears the hook. A teardown that has already taken its copy still runs the old
// one, so wait for running teardowns before freeing what the hook captured.
inline void SetFakeTeardownHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(g_fakeTeardownHookLock);
  g_fakeTeardownHook = std::move(hook);
}

// An ordered list of text lines that fakes and test share through a shared_ptr, so it can still be
// read after the fakes are gone. The mutex lets calls from several threads be logged; their order
// is the order in which they got the lock.
class CallLog {
 public:
  // The attribute has the compiler check the arguments against the format; it counts from 2
  // because the hidden this is argument 1. A line longer than 511 characters is cut.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(buf);
  }
  // Empties the log as it reads it, so the next Take returns only later calls. Use Peek to look
  // without removing anything.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  std::vector<std::string> Peek() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // Matches the start of a line and minds case. "key" also counts "keyboard 1 2" and "keyboardmode
  // 1", so pass "key " with the space to count key events alone.
  size_t Count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A data source that plays nothing: it logs what it is told, and the calls with a result return 0.
// It raises no notices of its own, except what a teardown hook does inside stop.
class FakeSource : public SWDataSource {
 public:
  explicit FakeSource(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void setLoginParams(const char* host, uint16_t port, int userId, const char* sessionId, const char* code,
                      int option) override {
    // The three strings are printed with %s, so they must not be null.
    log_->Add("login %s %u %d %s %s %d", host, port, userId, sessionId, code, option);
  }
  void setPlayParams(const char* t, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10,
                     int a11, int a12) override {
    // The quotes make an empty first argument visible in the line.
    log_->Add("play '%s' %d %d %d %d %d %d %d %d %d %d %d %d", t, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
  }
  void setVideoLevel(int kind, int level, int w, int h, int r, int kbps, int fps) override {
    log_->Add("level %d %d %d %d %d %d %d", kind, level, w, h, r, kbps, fps);
  }
  void setBusinessType(int t) override { log_->Add("business %d", t); }
  void setReconnectable(bool on) override { log_->Add("reconnectable %d", on); }
  void setAutoControlVideoQuality(int m) override { log_->Add("autoquality %d", m); }
  void setKeyboardParams(int a, int b) override { log_->Add("keyboard %d %d", a, b); }
  void setKeyboardMode(bool hide) override { log_->Add("keyboardmode %d", hide); }
  void stop() override {
    FakeTeardownPause();
    // Logged last, so this line means that the slow part of the teardown is over, not that it has
    // begun.
    log_->Add("stop");
  }
  int screenCast(int mode) override {
    log_->Add("cast %d", mode);
    return 0;
  }
  // Gives 720 by 1280 whatever setVideoLevel asked for, and leaves any other field of out as the
  // caller set it.
  int getVideoLevelResult(VideoLevel* out) override {
    out->width = 720;
    out->height = 1280;
    return 0;
  }
  // Returns the public field below, which has no lock: set it before another thread may ask.
  int getScreenRotation() override { return rotation; }
  int sendKeyEvent(int action, int code) override {
    log_->Add("key %d %d", action, code);
    return 0;
  }
  int sendTouchEvent(int action, int count, int* x, int* y, float*) override {
    std::string pts;
    // Each point adds a space and "x,y", so two points log as "touch 0 2 10,20 30,40" and a count
    // of 0 ends after the number. The float array is not logged.
    for (int i = 0; i < count; ++i) pts += " " + std::to_string(x[i]) + "," + std::to_string(y[i]);
    log_->Add("touch %d %d%s", action, count, pts.c_str());
    return 0;
  }
  // Only x reaches the log, here and in the two sensor calls below; a test that checks y or z
  // would see nothing. %g drops trailing zeros, so 1.0 logs as "accel 1".
  int sendInputAccelerometer(float x, float, float) override {
    log_->Add("accel %g", x);
    return 0;
  }
  int sendInputGyro(float x, float, float) override {
    log_->Add("gyro %g", x);
    return 0;
  }
  int sendInputGravity(float x, float, float) override {
    log_->Add("gravity %g", x);
    return 0;
  }
  int sendInputString(const char* t, int n) override {
    // At most n bytes are printed, so the text needs no closing zero when n is its length.
    log_->Add("text %.*s", n, t);
    return 0;
  }
  int copyToRemote(const char* t, int n, bool) override {
    log_->Add("copy %.*s", n, t);
    return 0;
  }
  int rotation = 0;

 protected:
  int startFor(SWPlayer*) override {
    log_->Add("startFor");
    return 0;
  }
  // Leaves no line, so a detach cannot be seen in the log.
  void detach(SWPlayer*) override {}

 private:
  std::shared_ptr<CallLog> log_;
};

// A phone session that logs its calls and keeps the notice object given to Init, through which a
// test plays the library's part. Its lines mostly start with a capital, "Touch" against
// FakeSource's "touch", so one log can show which of the two was driven. Methods that merely
// return 0 or do nothing leave no trace.
class FakeSession : public phone_session::IPhoneSession {
 public:
  explicit FakeSession(std::shared_ptr<CallLog> log, int initResult = 0) : log_(std::move(log)), initResult_(initResult) {}
  // Reads through all four parameter pointers, so none may be null. The notice is kept and the
  // lines are logged even when initResult_ makes the call return an error code.
  int Init(std::shared_ptr<phone_session::IZRPhoneNotic> notice, phone_session::ZrDataParam* d,
           phone_data::ZrVideoParam* v, phone_session::ZrSysParam* s, phone_session::ZROutParam* o) override {
    notice_ = notice;
    log_->Add("Init url=%s user=%s ak=%s sk=%s code=%s ints=%d,%d", d->serviceUrl, d->userId, d->accessKey,
              d->secretKey, d->instanceNo, d->playMode, d->inputMode);
    log_->Add("video %d %d %d %d %d", v->videoFormat, v->width, v->height, v->fps, v->bitrate);
    log_->Add("sys %d %d %d %d %d %d %d %d %d", s->autoReconnect, s->wsConnectTimeout, s->reconnectInterval, s->useWss,
              s->httpConnectTimeOut, s->httpReqTimeOut, s->autoSwitchIsp, s->networkAntiJitter, s->mouseDpi);
    log_->Add("out %d %d %d %d %d %d %d %d", o->showInWindow, o->decodeMode, o->renderType, o->outPixelFormat,
              o->playAudio, o->audioMaxFrames, o->audioMinFrames, o->audioMuted);
    return initResult_;
  }
  void Uninit() override {
    FakeTeardownPause();
    // notice_ is kept on purpose of the type's use: after this a test can still send a late notice
    // through it.
    log_->Add("Uninit");
  }
  int Start() override {
    // Nothing is reported back from here; a test that wants a connection or an error calls
    // notice() itself. Counting "Start" also counts "StartOut".
    log_->Add("Start");
    return 0;
  }
  int UpdateAccessKey(const char*, const char*) override { return 0; }
  int ClearSessionCache() override { return 0; }
  int Screenshot(int, int, int, int, int, bool, const char**, int) override { return 0; }
  int StartShow(phone_session::HWND, const phone_session::RECT*, int) override { return 0; }
  int StartOut() override {
    log_->Add("StartOut");
    return 0;
  }
  int SetDecodeOutSize(int w, int h) override {
    log_->Add("DecodeOutSize %d %d", w, h);
    return 0;
  }
  int SetCameraCapture(std::shared_ptr<capture::ICacpInterface>, const phone_session::ZrCameraParam*) override {
    return 0;
  }
  int SetMicCapture(std::shared_ptr<capture::ICacpInterface>) override { return 0; }
  // This is the touch call that gets logged; SendTouch below returns 0 without a line.
  int SendTouchInWindow(int action, const int* x, const int* y, int count) override {
    std::string pts;
    for (int i = 0; i < count; ++i) pts += " " + std::to_string(x[i]) + "," + std::to_string(y[i]);
    log_->Add("Touch %d %d%s", action, count, pts.c_str());
    return 0;
  }
  int SendTouch(int, const int*, const int*, int) override { return 0; }
  void MapTouchPoints(int, int*, int*, int*) override {}
  int SendMouse(int, uint8_t) override { return 0; }
  int SendMouseWheel(int) override { return 0; }
  int SendMouseMove(int, int) override { return 0; }
  int SendKey(bool down, int vk) override {
    log_->Add("Key %d %d", down, vk);
    return 0;
  }
  int HandleImeMessage(phone_session::HWND, phone_session::UINT, phone_session::WPARAM, phone_session::LPARAM, char*,
                       uint32_t) override { return 0; }
  int SendAndroidKey(int key) override {
    log_->Add("AndroidKey %d", key);
    return 0;
  }
  int SendVolumeKey(bool up) override {
    log_->Add("Volume %d", up);
    return 0;
  }
  int SendLocation(float, float, float, float, float, float, float, float) override { return 0; }
  int SendSensor(int type, float x, float, float) override {
    log_->Add("Sensor %d %g", type, x);
    return 0;
  }
  int SendMsgTrans(const char*, const char*) override { return 0; }
  int SendCopyString(const char* t) override {
    log_->Add("Copy %s", t);
    return 0;
  }
  int SendInputString(const char* t) override {
    log_->Add("Text %s", t);
    return 0;
  }
  int SendPlayControl(bool video, bool audio) override {
    log_->Add("PlayControl %d %d", video, audio);
    return 0;
  }
  int SetVideoParam(int fps, int kbps, int w, int h) override {
    // The order is that of the arguments, rate first, while the "video" line from Init puts width
    // and height before them.
    log_->Add("VideoParam %d %d %d %d", fps, kbps, w, h);
    return 0;
  }
  int SetRotation(int, int) override { return 0; }
  int SetInputMode(int mode) override {
    log_->Add("InputMode %d", mode);
    return 0;
  }
  int ChangeIsp(int isp) override {
    log_->Add("Isp %d", isp);
    return 0;
  }
  int StartMtrTest(std::shared_ptr<tool_interface::IMtrTestNotic>, int) override { return 0; }
  void InterruptMtrTest(int) override {}
  // Writes nothing to its outputs, so a caller sees whatever its variables held before.
  void GetScreenInfo(int*, int*, int*) override {}

  // Null until Init has been called. The copy returned shares ownership, so the notice object
  // lives at least as long as the test holds it. There is no lock: call it once Init has returned.
  std::shared_ptr<phone_session::IZRPhoneNotic> notice() const { return notice_; }

 private:
  std::shared_ptr<CallLog> log_;
  int initResult_;
  std::shared_ptr<phone_session::IZRPhoneNotic> notice_;
};

// Logs with the prefix "win " where FakeTile uses "tile ", so both can share one log and be
// counted apart.
class FakeWindow : public IPadWindow {
 public:
  explicit FakeWindow(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  void onConnected() override { log_->Add("win connected"); }
  void onErrorCb(int code) override { log_->Add("win error %d", code); }
  void onScreenRotation(int r) override { log_->Add("win rotation %d", r); }
  void SetVideoDelayStatus(int ms) override { log_->Add("win delay %d", ms); }
  VideoFrameRender* videoDisplay() override { return display; }
  HWND windowHandle() override { return nullptr; }
  int getOrientation() override { return orientation; }
  // Null until a test sets it, which is the case of a window without a display. The fake does not
  // own it, so the test keeps it alive while it is in use.
  VideoFrameRender* display = nullptr;
  int orientation = 1;

 private:
  std::shared_ptr<CallLog> log_;
};

// The tile counterpart of FakeWindow, with the same rule for display: it starts null and belongs
// to the test.
class FakeTile : public IPadTile {
 public:
  explicit FakeTile(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  VideoFrameRender* videoDisplay() override { return display; }
  void setOrientation(int o) override { log_->Add("tile orientation %d", o); }
  void resizeTile(int w, int h, int m) override { log_->Add("tile resize %d %d %d", w, h, m); }
  void updateDeviceInfo() override { log_->Add("tile info"); }
  void updatePlayingStatus() override { log_->Add("tile status"); }
  VideoFrameRender* display = nullptr;

 private:
  std::shared_ptr<CallLog> log_;
};
