// A notice sink for the phone data tests: records every notice; any thread.
#pragma once

#include <phone_data/phone_data_interface.h>
#include <stream_session/ws_session_types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace pd_test {

// Callbacks may arrive on any thread: most of those recorded become an Event appended under
// mutex_, while frames, audio and delay only update counters. The test thread reads copies through
// the accessors, usually inside a WaitFor condition. Callbacks with an empty body leave no trace,
// so a test cannot wait for them.
class RecordingNotice : public phone_data::IPhoneDataNotic, public phone_data::IZRPlayQosReportConfigNotic {
 public:
  // The meaning of code depends on the notice: a result code for "Status", a number of entries for
  // "IspList", 0 or 1 for "Cursor".
  struct Event {
    std::string name;
    int code = 0;
    std::string text;
  };

  void OnStatusNotic(int32_t code, const char* text) override { Add({"Status", code, text ? text : ""}); }
  // Hands out the queued pairs in order and keeps the last one for every later request: with A and
  // B queued, three requests get A, B, B. With an empty queue the request is still counted, but
  // the buffers stay as they were.
  void OnRequestAkSkNotic(char* ak, int32_t akSize, char* sk, int32_t skSize) override {
    std::pair<std::string, std::string> keys;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      akAsked_++;
      if (keyQueue_.empty()) return;
      keys = keyQueue_.front();
      if (keyQueue_.size() > 1) keyQueue_.erase(keyQueue_.begin());
    }
    // Deliberately longer than the buffer when asked to: the layer must cut it.
    std::memcpy(ak, keys.first.data(), std::min<size_t>(keys.first.size(), akSize));
    // Copies no terminating zero: a 3-byte key changes 3 bytes of the buffer and leaves the rest
    // as the caller prepared it.
    std::memcpy(sk, keys.second.data(), std::min<size_t>(keys.second.size(), skSize));
  }
  // Records the offered formats (as "264,265") and answers with chosenFormat.
  int32_t OnChooseVideoFormatNotic(const int32_t* formats, int32_t count) override {
    std::string list;
    for (int32_t i = 0; i < count; ++i) list += (i ? "," : "") + std::to_string(formats[i]);
    Add({"ChooseFormat", count, list});
    return chosenFormat.load();
  }
  // Atomic because a test may change it while a callback on another thread reads it.
  std::atomic<int32_t> chosenFormat{264};
  void OnPlayNotic(int32_t code, const char*, int32_t, int32_t, int32_t, int32_t w, int32_t h, int32_t, int32_t,
                   int32_t) override {
    // Only the code and the size are kept: width 720 and height 1280 are recorded as "720x1280".
    Add({"Play", code, std::to_string(w) + "x" + std::to_string(h)});
  }
  void OnVideoNotic(int64_t, int64_t, const char*, int32_t length, bool, int32_t, int32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested before the count goes up, so only the first frame sets the time.
    if (frames_ == 0) firstFrameAt_ = std::chrono::steady_clock::now();
    frames_++;
    bytes_ += static_cast<uint64_t>(length);
    cv_.notify_all();
  }
  void OnAudioNotic(const char*, int32_t) override { audio_++; }
  void OnMsgTransResNotic(int32_t code, const char*, const char*) override { Add({"MsgTransRes", code, ""}); }
  void OnMsgTransNotic(const char* service, const char*) override { Add({"MsgTrans", 0, service}); }
  void OnSensorNotic(int32_t, bool) override {}
  void OnCopyNotic(const char* text) override { Add({"Copy", 0, text}); }
  void OnCursorNotic(bool shown) override { Add({"Cursor", shown, ""}); }
  void OnScreenNotic(int32_t, int32_t, int32_t, int32_t, int32_t) override {}
  void OnScreenshotNotic(int32_t code, const char* message, const phone_data::ScreenshotEntry* entries,
                         int32_t count) override {
    std::string urls;
    for (int32_t i = 0; i < count; ++i) urls += std::string(entries[i].instanceNo) + "=" + entries[i].picUrl + ";";
    // Each entry becomes "instance=url;", so a test can compare the whole answer as one string.
    Add({"Screenshot", code, urls});
  }
  void OnAvPlayNotic(int32_t, const char*) override {}
  void OnAvConfNotic(int32_t, const char*, int32_t, int32_t, int32_t, int32_t) override {}
  void OnMicNotic(bool, int32_t) override {}
  void OnCameraNotic(int32_t, bool, int32_t, int32_t) override {}
  void OnSetRotationNotic(int32_t) override {}
  void OnIspListNotic(const phone_data::IspEntry* entries, int32_t count) override {
    std::string list;
    for (int32_t i = 0; i < count; ++i) list += std::to_string(entries[i].ispCode) + ":" + entries[i].label + ",";
    Add({"IspList", count, list});
  }
  void OnIspChangeNotic(int32_t isp) override { Add({"IspChange", isp, ""}); }
  void OnDelayNotic(int32_t ms) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keeps the latest value only; earlier delays are overwritten and no Event is added.
    lastDelay_ = ms;
  }
  void OnPlayQosReportSwitch(bool on) override { Add({"QosSwitch", on, ""}); }
  // Records the reconnect count the sample arrives with, and fills in decodedFrames 77.
  int32_t GetPlayQosData(stream_session::PlayQosSample* sample) override {
    // A null sample is recorded as -1 and nothing is filled in.
    Add({"PlayQos", sample ? static_cast<int>(sample->reconnectCount) : -1, ""});
    if (sample) sample->decodedFrames = 77;
    return 5;
  }

  void QueueKeys(std::vector<std::pair<std::string, std::string>> keys) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the pairs still waiting instead of adding to them.
    keyQueue_ = std::move(keys);
  }
  // Returns a copy in order of arrival, so the caller can walk it while callbacks keep adding. An
  // empty name selects all events.
  std::vector<Event> Events(const std::string& name = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name.empty()) return events_;
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  bool HasStatus(int code) {
    // Events takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so no
    // lock is held here.
    for (const auto& e : Events("Status"))
      if (e.code == code) return true;
    return false;
  }
  uint64_t Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  int AkAsked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return akAsked_;
  }
  int LastDelay() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastDelay_;
  }
  // Holds the clock's zero point until a frame has come; check Frames() first.
  std::chrono::steady_clock::time_point FirstFrameAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstFrameAt_;
  }
  std::atomic<uint64_t> audio_{0};

 private:
  // Locks mutex_, so it must be called without that lock held.
  void Add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> keyQueue_;
  int akAsked_ = 0;
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
  int lastDelay_ = 0;
  std::chrono::steady_clock::time_point firstFrameAt_{};
};

// Polls about every 10 ms on the calling thread and holds no lock, so pred may call the locking
// accessors of RecordingNotice. A pred that blocks can stretch the wait beyond timeout.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last check catches a condition that came true during the final sleep; with a timeout of
  // zero it is the only check.
  return pred();
}

}  // namespace pd_test
