// Fakes for the window-side pieces of a phone window's input: a session object that records the
// calls made on it, a fleet, and a host window with a settable clock and target list.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "phone_window/pad_control.h"
#include "phone_window/pad_input.h"
#include "phone_window/pad_quality.h"
#include "phone_window/pad_recorder.h"

inline std::shared_ptr<PadInfo> InputPad(const std::string& code, int supplier = 1) {
  auto pad = std::make_shared<PadInfo>();
  pad->instanceCode = code;
  pad->instanceId = "id-" + code;
  pad->supplierType = supplier;
  return pad;
}

// Records every call as a line "<code> <call> <args>"; thread-safe (the scheduler plays on its
// worker).
class MirrorPad : public PadControl {
 public:
  // The pointer has already been moved into the base when code_ is set, so the code is read back
  // through getPadInfo(); reading pad here would dereference null.
  explicit MirrorPad(std::shared_ptr<PadInfo> pad) : PadControl(std::move(pad)), code_(getPadInfo()->instanceCode) {}
  // Two points with pressures give "touch 0 2 10,20 30,40 p". A null p ends the line with "-"
  // instead; the pressure values themselves are not logged.
  void sendTouchEvent(int action, int count, int* x, int* y, float* p) override {
    std::string s = "touch " + std::to_string(action) + " " + std::to_string(count);
    for (int i = 0; i < count; ++i) s += " " + std::to_string(x[i]) + "," + std::to_string(y[i]);
    s += p ? " p" : " -";
    Add(s);
  }
  void sendKeyEvent(int action, int code, uint8_t key) override {
    Add("key " + std::to_string(action) + " " + std::to_string(code) + " " + std::to_string(key));
  }
  void sendInputString(const std::string& text) override { Add("text " + text); }
  void copyToRemote(const std::string& text) override { Add("copy " + text); }
  void sendGyro(float, float, float) override {}
  void sendAccelerometer(float, float, float) override {}
  void setVideoLevel(int level) override { Add("level " + std::to_string(level)); }
  void stop(uint32_t state) override { Add("stop " + std::to_string(state)); }
  void start(bool keepPaused) override { Add(std::string("start ") + (keepPaused ? "1" : "0")); }
  // line_ is inherited and this override does not call the base, so it has to store the value
  // itself.
  void setLine(int line) override {
    line_ = line;
    Add("line " + std::to_string(line));
  }
  bool hasLine(int line) override { return line == 4 ? !lines.empty() : lines.count(line) > 0; }
  int getScreenRotation() override { return rotation; }

  // Swapping under the lock returns the log and empties it in one step, so no call is lost or seen
  // twice. WaitFor then counts from zero again.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> out;
    out.swap(calls_);
    return out;
  }
  // Counts the lines logged since the last Take and returns false if fewer than n arrive in time.
  // More than n also satisfies it.
  bool WaitFor(size_t n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> hold(mutex_);
    return cv_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return calls_.size() >= n; });
  }
  // Not covered by the mutex: set lines and rotation before another thread can call the object.
  std::map<int, bool> lines;
  int rotation = 0;

 private:
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(s);
    cv_.notify_all();
  }
  std::string code_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

class FakeFleet : public IFleetInput {
 public:
  // Pressure is cut to three characters, not rounded: 0.25 prints as 0.250000 and is logged as
  // "0.2".
  void sendTouchEvent(int action, const std::vector<Point>& points, int width, int height, int rotation) override {
    std::string s = "fleet touch " + std::to_string(action);
    for (const Point& p : points) s += " " + std::to_string(p.x) + "," + std::to_string(p.y) + "@" + std::to_string(p.pressure).substr(0, 3);
    s += " " + std::to_string(width) + "x" + std::to_string(height) + " r" + std::to_string(rotation);
    calls.push_back(s);
  }
  void sendKeyEvent(int action, int code) override {
    calls.push_back("fleet key " + std::to_string(action) + " " + std::to_string(code));
  }
  void sendInputString(const std::string& text) override { calls.push_back("fleet text " + text); }
  void sendClipperEvent(const std::string& text, bool flag) override {
    calls.push_back("fleet clip " + text + (flag ? " 1" : " 0"));
  }
  // Pairs the lists by index and runs over keys, so texts must be at least as long; surplus texts
  // do not show in the line.
  void sendClipperSequence(const std::vector<std::string>& keys, const std::vector<std::string>& texts) override {
    std::string s = "fleet sequence";
    for (size_t i = 0; i < keys.size(); ++i) s += " " + keys[i] + "=" + texts[i];
    calls.push_back(s);
  }
  std::vector<std::string> deviceKeys() override { return keys; }
  std::vector<std::string> keys;
  std::vector<std::string> calls;
};

// A window without a window: targets by asking code, a manual tick and clock.
class FakeInputHost : public IPadInputHost {
 public:
  std::shared_ptr<PadControl> ownSession() override { return own; }
  // The session's own code wins; the code member counts only while own is null.
  std::string instanceCode() override { return own ? own->getPadInfo()->instanceCode : code; }
  // Logs who asked, then picks the list: an empty code gets allTargets, any other gets targets.
  // The asker is not filtered out, so a test must leave it out of targets itself.
  std::vector<std::shared_ptr<PadControl>> syncTargets(const std::string& asking) override {
    asked.push_back(asking);
    return asking.empty() ? allTargets : targets;
  }
  IFleetInput* fleet() override { return withFleet ? &fleetObj : nullptr; }
  // No timer runs. The start is just counted, and a test has to trigger the flush itself.
  void startSyncFlushTimer() override { ++timerStarts; }
  uint32_t tickMs() override { return tick; }
  int64_t nowSeconds() override { return 1700000000; }

  std::shared_ptr<MirrorPad> own;
  std::string code;
  std::vector<std::shared_ptr<PadControl>> targets, allTargets;
  std::vector<std::string> asked;
  FakeFleet fleetObj;
  bool withFleet = true;
  int timerStarts = 0;
  uint32_t tick = 5000;
};

// Keeps the last value set per control name. A name missing from a map was never set, which
// differs from one set to false or to an empty text.
class FakeRecordView : public IRecordView {
 public:
  void SetRecordControlVisible(const wchar_t* name, bool visible) override { visibleOf[name] = visible; }
  void SetRecordControlEnabled(const wchar_t* name, bool enabled) override { enabledOf[name] = enabled; }
  void SetRecordControlText(const wchar_t* name, const std::wstring& text) override { textOf[name] = text; }
  void StartRecordClock() override { clockRunning = true; }
  void StopRecordClock() override { clockRunning = false; }
  void ShowEmptyRecordingNotice() override { ++emptyNotices; }
  void HandOnRecording(const RecordPlanInfo& record) override { handed.push_back(record); }
  // Full recordings land in handed as well, so handed.size() less fullNotices gives the ordinary
  // ones.
  void HandOnFullRecording(const RecordPlanInfo& record) override {
    ++fullNotices;
    handed.push_back(record);
  }
  int64_t NowMs() override { return now; }

  std::map<std::wstring, bool> visibleOf, enabledOf;
  std::map<std::wstring, std::wstring> textOf;
  bool clockRunning = false;
  int emptyNotices = 0;
  int fullNotices = 0;  // recordings handed on with the notice that they filled a plan file
  std::vector<RecordPlanInfo> handed;
  // The same instant as FakeInputHost's nowSeconds, in milliseconds.
  int64_t now = 1700000000000;
};
