// Helpers of the stream-session tests: a notice sink that records everything, default session
// records, and waiting.
#pragma once

#include <stream_session/stream_session_interface.h>
#include <stream_session/ws_manager_interface.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace session_test {

// OnVideoFrame fills this by position from a braced list, so the order of the members must match
// the order there.
struct VideoFrameRec {
  int64_t pts = 0;
  int64_t extra = 0;
  int size = 0;
  bool key = false;
  int width = 0;
  int height = 0;
};

// Records every notification; any thread.
class RecordingNotic : public stream_session::IStreamSessionNotic {
public:
  // One shape for all notifications: a and b hold whichever two numbers the callback chose to
  // keep, text the rest. Add is given braced lists, so the member order matters here too.
  struct Event {
    std::string name;
    int a = 0;
    int b = 0;
    std::string text;
  };

  void OnConnectState(int mode, int state, void*) override { Add({"ConnectState", mode, state, ""}); }
  void OnConnectStep(int s, void*) override { Add({"ConnectStep", s, 0, ""}); }
  // The texts are joined in the order hub, codecs, e1, e2 with '|' between them, which is not the
  // order of the parameters. None of the four may be null, as each goes into a std::string. The
  // answer is read without the lock.
  int32_t OnAuthRes(const char* e1, const char* e2, const char* hub, const char* codecs, void*) override {
    Add({"AuthRes", 0, 0, std::string(hub) + "|" + codecs + "|" + e1 + "|" + e2});
    return authAnswer;
  }
  // Here a is the video codec and not the result code. The size is folded into b as w * 10000 + h,
  // so 720x1280 is recorded as 7201280; this can be split again as long as the height is below
  // 10000.
  void OnPlayRes(int code, const char*, int vCodec, int, int, int w, int h, int, int, int, void*) override {
    Add({"PlayRes", vCodec, w * 10000 + h, ""});
  }
  void OnMsgTransRes(int code, const char* service, const char* msg, void*) override {
    Add({"MsgTransRes", code, 0, service});
  }
  void OnMsgTrans(const char* service, const char* msg, void*) override {
    Add({"MsgTrans", 0, 0, std::string(service) + "|" + msg});
  }
  void OnSensor(int type, bool status, void*) override { Add({"Sensor", type, status, ""}); }
  void OnOutCopy(const char* data, void*) override { Add({"OutCopy", 0, 0, data}); }
  // The rotation goes to a and the size to b, folded as in OnPlayRes; fps and bitrate are not
  // recorded.
  void OnOutScreen(int rotation, int fps, int bitrate, int w, int h, void*) override {
    Add({"OutScreen", rotation, w * 10000 + h, ""});
  }
  void OnAvPlayRes(int code, const char*, void*) override { Add({"AvPlayRes", code, 0, ""}); }
  // The bitrate is kept as decimal text because code and fps already fill both numbers.
  void OnAvConfRes(int code, const char*, int fps, int bitrate, int, int, void*) override {
    Add({"AvConfRes", code, fps, std::to_string(bitrate)});
  }
  void OnSensorMic(bool status, int samples, void*) override { Add({"SensorMic", status, samples, ""}); }
  void OnSensorCamera(int type, bool status, int w, int h, void*) override {
    Add({"SensorCamera", type, w * 10000 + h, status ? "on" : "off"});
  }
  // The hook runs after Add has released the mutex, so it may call Events, Count and the other
  // readers.
  void OnDelay(int delayMs, void*) override {
    Add({"Delay", delayMs, 0, ""});
    if (onDelay) onDelay();
  }
  void OnAppEvent(int type, bool state, void*) override { Add({"AppEvent", type, state, ""}); }
  void OnCloudNotify(int type, const char* msg, void*) override { Add({"CloudNotify", type, 0, msg}); }
  void OnErrorCode(int code, const char* msg, void*) override { Add({"ErrorCode", code, 0, msg}); }
  // Unlike onDelay, onVideo runs with mutex_ held. It must not call back into this recorder, for
  // instance Video() or SetDecoded(), because std::mutex is not recursive and the thread would
  // block on itself. Only the sizes and flags are kept, not the picture bytes.
  void OnVideoFrame(int64_t pts, int64_t extra, const uint8_t*, int size, bool key, int w, int h, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    videoFrames_.push_back({pts, extra, size, key, w, h});
    if (onVideo) onVideo(pts, extra);
    cv_.notify_all();
  }
  void OnAudioFrame(const uint8_t*, int size, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    audioSizes_.push_back(size);
    cv_.notify_all();
  }
  void OnCursor(bool visible, void*) override { Add({"Cursor", visible, 0, ""}); }
  void OnSetRotationRes(int code, void*) override { Add({"SetRotationRes", code, 0, ""}); }
  // Reports the number given to SetDecoded as both decoded and rendered frames. The other figures
  // are constants, distinct from one another, so a test can recognise each one in whatever is
  // built from the sample.
  int OnPlayQos(stream_session::PlayQosSample* sample, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    qosAsked_++;
    sample->decodedFrames = decoded_;
    sample->renderedFrames = decoded_;
    sample->renderedFrameRate = 29.6;
    sample->frameDecodeTime = 4.25;
    sample->frameDecodeDelay = 0.75;
    sample->reconnectCount = 2;
    return 0;
  }

  void SetDecoded(uint64_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    decoded_ = n;
  }

  // Returns a copy taken under the lock, in order of arrival, so the caller can walk it while
  // other threads keep adding. An empty name selects all events.
  std::vector<Event> Events(const std::string& name = "") {
    std::lock_guard<std::mutex> lock(mutex_);
    if (name.empty()) return events_;
    std::vector<Event> out;
    for (auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  size_t Count(const std::string& name) { return Events(name).size(); }
  // True if the state was ever reported, even when later states followed; it does not tell the
  // current state.
  bool HasConnectState(int mode, int state) {
    for (auto& e : Events("ConnectState")) {
      if (e.a == mode && e.b == state) return true;
    }
    return false;
  }
  size_t ConnectStateCount(int mode, int state) {
    size_t n = 0;
    for (auto& e : Events("ConnectState")) {
      if (e.a == mode && e.b == state) n++;
    }
    return n;
  }
  std::vector<VideoFrameRec> Video() {
    std::lock_guard<std::mutex> lock(mutex_);
    return videoFrames_;
  }
  std::vector<int> Audio() {
    std::lock_guard<std::mutex> lock(mutex_);
    return audioSizes_;
  }

  // What OnAuthRes returns. It is read without the lock, so a test that wants another value sets
  // it before the session starts.
  int32_t authAnswer = 264;
  std::function<void(int64_t, int64_t)> onVideo;  // set before the session starts
  std::function<void()> onDelay;                   // set before the session starts; on the socket's thread

private:
  // The one way into events_. It takes the mutex itself, so a caller must not already hold it.
  void Add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }

  // Guards the recorded lists and the two counters, but not authAnswer or the hooks.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  std::vector<VideoFrameRec> videoFrames_;
  std::vector<int> audioSizes_;
  uint64_t decoded_ = 0;
  int qosAsked_ = 0;
};

// A complete set of valid-looking records for AddStreamSession; a test changes the few fields it
// is about. The braces zero whatever the constructor does not set.
struct SessionParams {
  stream_session::WSSessionInfo session{};
  stream_session::WSVideoParam video{};
  stream_session::WSAudioParam audio{};
  stream_session::WSSystemParam system{};
  stream_session::WSStreamInfo stream{};

  // The texts are copied into fixed arrays with strcpy, which checks no bounds, so a longer value
  // must still fit its field with the terminating zero.
  SessionParams() {
    std::strcpy(session.sessionId, "sess-1");
    std::strcpy(session.instanceNo, "inst-1");
    std::strcpy(session.sdkVersion, "1.26.0");
    session.clientType = 3;
    session.playMode = 1;
    session.protocolPreference = 2;
    video.videoFormat = 264;
    video.width = 720;
    video.height = 1280;
    video.fps = 30;
    video.bitrate = 2048;
    audio.audioCodec = 1;
    audio.sampleRate = 48000;
    audio.channels = 2;
    system.autoReconnect = 1;
    system.reconnectInterval = 1000;
    std::strcpy(stream.host, "127.0.0.1");
    stream.port = 9;
  }
};

// Polls about every 5 ms on the calling thread and returns as soon as pred holds. No lock is held
// around pred, so it must read shared state through something that locks, such as the recorder's
// own readers. The steady clock keeps the limit unaffected by changes of the system time.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look after the deadline: the condition may have come true during the final sleep, and
  // with a timeout of 0 this is the only check.
  return pred();
}

}  // namespace session_test
