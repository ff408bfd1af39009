// Operation recording of one phone window: the steps the user makes (touches, keys, texts,
// clipboard texts, shakes, quality changes), each after a "延时" step with the pause before it, the
// record bar's state machine (start, pause, resume, stop) with its clock, and the recording handed
// on as a RecordPlanInfo to the naming dialog that the macro area registers.
//
// PadRecorder reaches the window only through IRecordView. UI thread.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/macro_limits.h"
#include "core/user_db.h"
#include "phone_window/pad_input.h"
#include "ui/win32_shim.h"

namespace pad_record {

inline constexpr int kTimerRecordClock = 2026;
inline constexpr int kRecordClockPeriodMs = 1000;

enum State { kIdle = 1, kRunning = 2, kPaused = 4 };
// OnRecordCommand's commands.
enum Command { kStop = 1, kStart = 2, kPause = 4 };

// The recording text: {"commands": [step...]} on one line, UTF-8 as it stands, reals with up to
// four decimals.
std::string recording_text(const std::vector<Json::Value>& steps);
// The bytes a step takes in a plan file, where the recording stands as a JSON string (with the
// comma after it).
size_t step_file_bytes(const Json::Value& step);
// A recording holds at most kMacroRecordMaxCommands steps and kMaxFileBytes of step_file_bytes;
// the step that would pass either ends the recording before it (the recording is handed on).
inline constexpr size_t kMaxFileBytes = kMacroRecordMaxFileBytes;
// "%02d:%02d:%02d" of the whole seconds in ms (hours not wrapped at 24).
std::wstring clock_text(int64_t ms);

// The naming dialog of a finished recording: (record owner, the phone window, the record). The
// macro area registers it; without one a recording is dropped (logged).
using NamingDialogOpener = std::function<void(HWND owner, HWND parent, const RecordPlanInfo& record)>;
void set_naming_dialog_opener(NamingDialogOpener opener);
NamingDialogOpener naming_dialog_opener();

}  // namespace pad_record

// The phone window as the recorder sees it (UI thread).
class IRecordView {
 public:
  virtual ~IRecordView() = default;
  // The record bar's controls by name ("record_reddot", "lablel_record_time", "btn_start_record",
  // "btn_pause_record", "btn_stop_record").
  virtual void SetRecordControlVisible(const wchar_t* name, bool visible) = 0;
  virtual void SetRecordControlEnabled(const wchar_t* name, bool enabled) = 0;
  virtual void SetRecordControlText(const wchar_t* name, const std::wstring& text) = 0;
  // The window's clock timer (kTimerRecordClock every kRecordClockPeriodMs).
  virtual void StartRecordClock() = 0;
  virtual void StopRecordClock() = 0;
  // "没有做任何操作，录制无效！" over the window.
  virtual void ShowEmptyRecordingNotice() = 0;
  // Opens the naming dialog with the record (modal over the window).
  virtual void HandOnRecording(const RecordPlanInfo& record) = 0;
  // A recording that ended by itself because it holds what a plan file carries: tells the person
  // why ("录屏操作已达到方案文件可容纳的上限，录制已自动停止"), then hands the record on as
  // HandOnRecording does.
  virtual void HandOnFullRecording(const RecordPlanInfo& record) = 0;
  // Milliseconds of a clock that only moves forward (not 0): the pauses and the recorded time are
  // differences of it.
  virtual int64_t NowMs() = 0;
};

class PadRecorder : public IStepRecorder {
 public:
  explicit PadRecorder(IRecordView& view) : view_(view) {}

  bool IsRecording() const override { return state_ == pad_record::kRunning; }
  void RecordStep(const std::wstring& action, const Json::Value& params) override;
  void OnRecordCommand(int command);
  // Timer kTimerRecordClock.
  void OnClockTimer();

  int state() const { return state_; }
  // The window asks before closing while a recording holds steps.
  bool HasSteps() const { return !steps_.empty(); }
  const std::vector<Json::Value>& steps() const { return steps_; }
  // Recorded time so far in ms (paused time excluded).
  int64_t ElapsedMs() const;

 private:
  void Begin();
  void Pause();
  // full: the recording ended at what a plan file carries, not by the person's stop.
  void Stop(bool full = false);
  void UpdateClock();
  // Follows what the recorded steps hold down (a touch, keys): `action` and `params` of a step
  // just appended, its first step (the pause before it) at firstIndex.
  void NoteHeld(const std::wstring& action, const Json::Value& params, size_t firstIndex);

  static constexpr size_t kNothingHeld = static_cast<size_t>(-1);

  IRecordView& view_;
  int state_ = pad_record::kIdle;
  std::vector<Json::Value> steps_;
  size_t fileBytes_ = 0;  // step_file_bytes of steps_
  int64_t lastStepTime_ = 0;
  int64_t segmentStart_ = 0;
  int64_t elapsed_ = 0;
  bool touchDown_ = false;           // the recorded touches end pressed
  std::set<int> keysDown_;           // virtual keys the recorded keys leave down
  size_t heldFrom_ = kNothingHeld;   // the step where what is held now began to be held
};
