/*
 * Turns the input steps sent to a phone into a JSON recording and keeps the record buttons and
 * clock in view_ in step with its state. Control comes in through OnRecordCommand, which leads to
 * Begin, Pause or Stop, while RecordStep adds each step behind a pause step that holds the time
 * since the last one. RecordStep also adds up the bytes and calls Stop itself once a limit is
 * reached. Stop turns steps_ into text, hands it to the view and empties the recorder for the next
 * run. For segmentStart_ and lastStepTime_, zero means that no time is being counted.
 */
#include "phone_window/pad_recorder.h"

#include <cstdio>
#include <mutex>
#include <optional>

#include "core/json_fields.h"
#include "core/utils.h"
#include "phone_window/pad_log.h"

namespace pad_record {

namespace {

std::mutex g_openerMutex;
NamingDialogOpener g_opener;  // guarded by g_openerMutex

}  // namespace

// The step is written twice because the second writing escapes the quotes of the first, and those
// backslashes count too. The text {"a":1} has 7 bytes; as a JSON string it has 11, so the result
// is 11 - 2 + 1 = 10.
size_t step_file_bytes(const Json::Value& step) {
  Json::StreamWriterBuilder writer;
  // These four settings have to match those in recording_text, or the bytes counted here would
  // differ from the bytes written there.
  writer["emitUTF8"] = true;
  writer["indentation"] = "";
  writer["precisionType"] = "decimal";
  writer["precision"] = 4;
  // The step as the recording writes it, then as a plan file writes the recording: a JSON string.
  const std::string text = Json::writeString(writer, step);
  return Json::writeString(writer, Json::Value(text)).size() - 2 + 1;  // no quotes; its comma
}

std::string recording_text(const std::vector<Json::Value>& steps) {
  Json::Value root(Json::objectValue);
  Json::Value& commands = root["commands"] = Json::Value(Json::arrayValue);
  for (const Json::Value& step : steps) commands.append(step);
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  writer["indentation"] = "";
  // Numbers are rounded to four places after the point, so 0.123456 is written as 0.1235.
  writer["precisionType"] = "decimal";
  writer["precision"] = 4;
  return Json::writeString(writer, root);
}

// Seconds are cut, not rounded: 3725999 ms gives 3725 s and so 01:02:05. A negative time shows as
// 00:00:00, and hours go on past 24 without wrapping.
std::wstring clock_text(int64_t ms) {
  const int64_t seconds = ms > 0 ? ms / 1000 : 0;
  wchar_t buf[64];
  std::swprintf(buf, 64, L"%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
  return buf;
}

void set_naming_dialog_opener(NamingDialogOpener opener) {
  std::lock_guard<std::mutex> hold(g_openerMutex);
  g_opener = std::move(opener);
}

// Returns a copy, so the caller runs the opener without holding the lock and a later set does not
// disturb it.
NamingDialogOpener naming_dialog_opener() {
  std::lock_guard<std::mutex> hold(g_openerMutex);
  return g_opener;
}

}  // namespace pad_record

namespace {

// Time from `from` to `to`, never negative (a clock set back between them counts as no time).
int64_t Since(int64_t from, int64_t to) { return to > from ? to - from : 0; }

}  // namespace

// Keeps heldFrom_ at the index where the present unbroken hold began, which RecordStep needs to
// cut a full recording. If one key goes down at index 4, a second at 6 and the first is then
// released, something is still held and heldFrom_ stays 4; only when nothing is held is it reset.
void PadRecorder::NoteHeld(const std::wstring& action, const Json::Value& params, size_t firstIndex) {
  if (!params.isArray() || params.empty() || !params[0].isIntegral()) return;
  const auto what = json_fields::Int<int>(params[0]);
  if (!what) return;
  const bool heldBefore = touchDown_ || !keysDown_.empty();
  std::optional<int> key;
  if (params.size() >= 3 && params[2].isIntegral()) key = json_fields::Int<int>(params[2]);
  if (action == L"触控事件") {
    // The two actions number their phases differently: a touch goes down with 0 and up with 1, a
    // key goes down with 1 and up with 2. Other values leave the held state as it was.
    if (*what == 0) touchDown_ = true;
    else if (*what == 1) touchDown_ = false;
  } else if (action == L"按键事件" && key) {
    if (*what == 1) keysDown_.insert(*key);
    else if (*what == 2) keysDown_.erase(*key);
  } else {
    return;
  }
  const bool heldNow = touchDown_ || !keysDown_.empty();
  if (!heldBefore && heldNow) heldFrom_ = firstIndex;
  if (!heldNow) heldFrom_ = kNothingHeld;
}

void PadRecorder::RecordStep(const std::wstring& action, const Json::Value& params) {
  const int64_t now = view_.NowMs();
  Json::Value pause;
  // Begin sets lastStepTime_, so the first step gets a pause as well, counted from the start or
  // the resume. Steps at 1000 and 1250 ms have a pause of 250 between them.
  if (lastStepTime_ != 0) {
    pause = Json::Value(Json::objectValue);
    pause["action"] = "延时";
    Json::Value ms(Json::arrayValue);
    ms.append(static_cast<Json::Int64>(Since(lastStepTime_, now)));
    pause["params"] = ms;
  }
  Json::Value step(Json::objectValue);
  step["action"] = wide_to_utf8(action);
  step["params"] = params.isArray() ? params : Json::Value(Json::arrayValue);

  // A recording stays within what a plan file carries, so that it exports, imports and replays.
  const size_t stepBytes = pad_record::step_file_bytes(step);
  const size_t bytes = stepBytes + (pause.isNull() ? 0 : pad_record::step_file_bytes(pause));
  if (stepBytes > pad_record::kMaxFileBytes) {
    // One step larger than any recording may be (a huge text): sent, not recorded.
    pad_log::Line("recording: a step of %zu bytes is too large to record", stepBytes);
    // lastStepTime_ is left alone, so the pause before the next recorded step still covers the
    // whole time since the last one kept.
    return;
  }
  // A pause and its step go in together or not at all: with room for one more command, a step that
  // needs a pause already counts as full.
  const size_t count = steps_.size() + (pause.isNull() ? 1 : 2);
  if (count > static_cast<size_t>(kMacroRecordMaxCommands) || fileBytes_ + bytes > pad_record::kMaxFileBytes) {
    // Full: the recording ends with what it holds and goes to the naming dialog; this step was
    // sent to the phone but is not part of it. A touch or key still down then would stay down
    // when the recording is played: it ends before the press of what is still held.
    pad_log::Line("recording: full at %zu steps, %zu bytes; stopped", steps_.size(), fileBytes_);
    // If the hold began at index 0 nothing is left, and Stop shows the empty notice instead of
    // handing on a recording.
    if (heldFrom_ != kNothingHeld && heldFrom_ < steps_.size()) steps_.resize(heldFrom_);
    Stop(true);
    return;
  }
  // This is the index of the pause when there is one, so a cut at heldFrom_ also removes the wait
  // before the press.
  const size_t first = steps_.size();
  if (!pause.isNull()) steps_.push_back(std::move(pause));
  steps_.push_back(std::move(step));
  NoteHeld(action, params, first);
  fileBytes_ += bytes;
  lastStepTime_ = now;
}

void PadRecorder::OnRecordCommand(int command) {
  switch (command) {
    case pad_record::kStart:
      // The start button is hidden while recording; a second start changes nothing.
      if (state_ == pad_record::kIdle || state_ == pad_record::kPaused) Begin();
      break;
    case pad_record::kPause:
      if (state_ == pad_record::kPaused) {
        Begin();
      } else if (state_ == pad_record::kRunning) {
        Pause();
      }
      break;
    case pad_record::kStop:
      if (state_ != pad_record::kIdle) Stop();
      break;
    default:
      break;
  }
}

void PadRecorder::Begin() {
  // Has to be tested before state_ changes: a resume keeps the time of the earlier segments, a
  // fresh start counts from zero.
  if (state_ != pad_record::kPaused) elapsed_ = 0;
  state_ = pad_record::kRunning;
  view_.SetRecordControlVisible(L"lablel_record_time", true);
  lastStepTime_ = segmentStart_ = view_.NowMs();
  view_.StartRecordClock();
  UpdateClock();
  view_.SetRecordControlVisible(L"btn_start_record", false);
  view_.SetRecordControlEnabled(L"btn_stop_record", true);
  view_.SetRecordControlVisible(L"btn_stop_record", true);
  view_.SetRecordControlEnabled(L"btn_pause_record", true);
  view_.SetRecordControlVisible(L"btn_pause_record", true);
  view_.SetRecordControlText(L"btn_pause_record", L"暂停录屏操作");
  view_.SetRecordControlVisible(L"record_reddot", true);
}

void PadRecorder::Pause() {
  // Adds the segment that ends here to the sum. Started at 1000, paused at 6000, resumed at 9000
  // and stopped at 11000 ms, a recording lasts 5000 + 2000 = 7000 ms.
  if (segmentStart_ != 0) elapsed_ += Since(segmentStart_, view_.NowMs());
  state_ = pad_record::kPaused;
  view_.StopRecordClock();
  lastStepTime_ = segmentStart_ = 0;
  view_.SetRecordControlVisible(L"btn_start_record", false);
  view_.SetRecordControlVisible(L"btn_stop_record", true);
  view_.SetRecordControlEnabled(L"btn_pause_record", true);
  view_.SetRecordControlVisible(L"btn_pause_record", true);
  view_.SetRecordControlText(L"btn_pause_record", L"继续录屏操作");
}

void PadRecorder::Stop(bool full) {
  view_.StopRecordClock();
  state_ = pad_record::kIdle;
  view_.SetRecordControlVisible(L"lablel_record_time", false);
  view_.SetRecordControlEnabled(L"btn_start_record", true);
  view_.SetRecordControlVisible(L"btn_start_record", true);
  view_.SetRecordControlVisible(L"btn_pause_record", false);
  view_.SetRecordControlVisible(L"btn_stop_record", false);
  view_.SetRecordControlVisible(L"record_reddot", false);
  // The held state goes with the recording, since heldFrom_ is an index into steps_ and would mean
  // nothing in the next one.
  touchDown_ = false;
  keysDown_.clear();
  heldFrom_ = kNothingHeld;
  if (steps_.empty()) {
    fileBytes_ = 0;
    segmentStart_ = lastStepTime_ = elapsed_ = 0;
    view_.ShowEmptyRecordingNotice();
    return;
  }
  RecordPlanInfo record;
  record.id = -1;
  // Read before the times are zeroed below. Part seconds are dropped, so 7999 ms gives 7.
  record.runTime = static_cast<int>(ElapsedMs() / 1000);
  record.recordData = pad_record::recording_text(steps_);
  steps_.clear();
  fileBytes_ = 0;
  segmentStart_ = lastStepTime_ = elapsed_ = 0;
  if (full) {
    view_.HandOnFullRecording(record);
  } else {
    view_.HandOnRecording(record);
  }
}

int64_t PadRecorder::ElapsedMs() const {
  int64_t ms = elapsed_;
  if (segmentStart_ != 0) ms += Since(segmentStart_, view_.NowMs());
  return ms;
}

void PadRecorder::OnClockTimer() {
  // A timer message that arrives after a pause or stop changes nothing.
  if (state_ == pad_record::kRunning) UpdateClock();
}

void PadRecorder::UpdateClock() { view_.SetRecordControlText(L"lablel_record_time", pad_record::clock_text(ElapsedMs())); }
