// Shared by phone_session's end-to-end test programs (include once per program): the in-process
// sim (service API, statistics, one stream node), a host notice that records what the session
// tells it, a fixture that initialises a session for a fresh phone, and the test main. The process
// moves into a network namespace of its own first (when it may), so nothing leaves loopback.
#pragma once

#include <codec/codec_interface.h>
#include <phone_session/phone_session_interface.h>

#include <gtest/gtest.h>
#include <sim/stream_frame_mark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "support/sim_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace ps_test {

// Whether the codec library opens an Opus decoder for 48000 Hz stereo.
inline bool CodecDecodesOpus() {
  auto dec = codec_interface::ICodecInterface::Create(codec_interface::AV_CODEC_TYPE_OPUSDEC);
  codec_interface::CodecParam p;
  std::memset(&p, 0, sizeof(p));
  p.audio.srcSampleRate = p.audio.dstSampleRate = 48000;
  p.audio.srcChannels = p.audio.dstChannels = 2;
  // The input is Opus packets, which have no sample format of their own; only the decoded side is
  // 16-bit samples.
  p.audio.eSrcSampleFormat = codec_interface::SAMPLE_FMT_NONE;
  p.audio.eDstSampleFormat = codec_interface::SAMPLE_FMT_S16;
  return dec->Init(codec_interface::AV_CODEC_TYPE_OPUSDEC, &p) == 0;
}

template <typename F>
bool WaitFor(F pred, std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  // The steady clock keeps the timeout right when the wall clock is changed.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look after the deadline: a condition met during the final sleep still counts, and a
  // zero timeout still asks pred once.
  return pred();
}

// What the session told the host.
class HostRecorder : public phone_session::IZRPhoneNotic {
 public:
  struct Play {
    int audioResult, videoResult, sampleRate, channels, width, height, bitrate, fps, rotation;
  };
  struct Frame {
    int width = 0, height = 0, size = 0, number = -1;
  };

  // The lock ends before the hook runs, so a hook may call Statuses() or another getter without
  // deadlocking on mu_, which is not recursive. OnPlayNotic and OnVideoFrameNotic keep the same
  // order.
  void OnStatusNotic(int code, const char* msg) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      statuses_.push_back(code);
    }
    if (onStatus) onStatus(code);
  }
  void OnRequestAkSkNotic(char*, int, char*, int) override {}
  int OnChooseVideoFormatNotic(const int*, int) override { return 264; }
  void OnPlayNotic(int audioResult, int videoResult, int sampleRate, int channels, int width, int height, int bitrate,
                   int fps, int rotation) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      plays_.push_back({audioResult, videoResult, sampleRate, channels, width, height, bitrate, fps, rotation});
    }
    if (onPlay) onPlay();
  }
  void OnScreenNotic(int, int, int, int, int) override {}
  void OnCursorNotic(bool textInput) override { cursor_.store(textInput ? 1 : 0); }
  void OnVideoFrameNotic(int width, int height, const uint8_t* data, int size) override {
    pictureThread_.store(static_cast<long>(gettid()));
    Frame f;
    f.width = width;
    f.height = height;
    f.size = size;
    // Only a tightly packed picture of four bytes per pixel is searched for its mark, e.g. 1280 x
    // 720 must be 3686400 bytes. With another size the frame is still recorded, with number -1.
    // The mark is read before mu_ is taken, so the getters do not wait for it.
    if (size == width * height * 4) {
      sim::BgraImage image{data, width, height, width * 4};
      f.number = sim::ReadFrameMark(image, 0, 0, width, height, width, height);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.push_back(f);
    }
    if (onFrame) onFrame();
  }
  void OnAudioFrameNotic(int sampleFormat, int sampleRate, int channels, const uint8_t*, int size) override {
    // fetch_add returns the count before this notice, so adding 1 includes it: a notice that
    // starts while another is still running gets 2.
    const int at = audioInFlight_.fetch_add(1) + 1;
    // Raises the maximum without a lock. A failed exchange reloads seen, and the loop ends once
    // the stored maximum is at least this notice's count, so a larger value from another thread is
    // not overwritten.
    for (int seen = audioMaxInFlight_.load(); at > seen && !audioMaxInFlight_.compare_exchange_weak(seen, at);) {
    }
    audioBytes_.fetch_add(size);
    // Rate and channels share one atomic, so a reader cannot pair the rate of one notice with the
    // channels of another. 48000 Hz stereo becomes 384002, which AudioFormat() splits into 384002
    // / 8 = 48000 and 384002 % 8 = 2. This holds for up to 7 channels.
    audioFormat_.store(sampleRate * 8 + channels);
    audioNotices_.fetch_add(1);
    // The hook runs while the notice still counts as in flight, so a hook that blocks makes an
    // overlapping notice show in AudioMaxInFlight().
    if (onAudio) onAudio();
    audioInFlight_.fetch_sub(1);
  }
  void OnAppNotic(int code, const char* msg, const char* appName) override {
    std::lock_guard<std::mutex> lock(mu_);
    // A std::string must not be built from a null pointer; the "(null)" text also lets a test tell
    // a null argument from an empty one.
    apps_.push_back({code, msg ? msg : "(null)", appName ? appName : "(null)"});
  }
  void OnVideoSizeNotic(int width, int height) override {
    // Counted before the hook, so onVideoSize already sees this notice in VideoSizeNotices().
    sizes_.fetch_add(1);
    if (onVideoSize) onVideoSize();
  }
  void OnMicNotic(bool open, int samples) override {
    std::lock_guard<std::mutex> lock(mu_);
    mic_.emplace_back(open, samples);
  }
  void OnCameraNotic(int type, bool open, int width, int height) override { cameraNotices_.fetch_add(1); }

  // Returns a copy made under the lock, so a test can walk through it while the session's threads
  // go on adding entries. The other list getters do the same.
  std::vector<Play> Plays() {
    std::lock_guard<std::mutex> lock(mu_);
    return plays_;
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  // Gives the number without copying the list, which suits a condition that WaitFor asks every 10
  // ms.
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_.size();
  }
  std::vector<int> Statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  std::vector<std::pair<bool, int>> MicNotices() {
    std::lock_guard<std::mutex> lock(mu_);
    return mic_;
  }
  int Cursor() const { return cursor_.load(); }
  // The thread that handed over the last picture ("Decode").
  long PictureThread() const { return pictureThread_.load(); }
  int64_t AudioBytes() const { return audioBytes_.load(); }
  int64_t AudioNotices() const { return audioNotices_.load(); }
  // The rate and channel count of the last sound notice (0, 0 before the first).
  std::pair<int, int> AudioFormat() const {
    const int f = audioFormat_.load();
    return {f / 8, f % 8};
  }
  // The most sound notices that ran at one time (one decoder: 1).
  int AudioMaxInFlight() const { return audioMaxInFlight_.load(); }
  struct App {
    int code;
    std::string msg, appName;
  };
  std::vector<App> Apps() {
    std::lock_guard<std::mutex> lock(mu_);
    return apps_;
  }
  int CameraNotices() const { return cameraNotices_.load(); }

  // Called at the end of the notice, on its thread (set before Init).
  std::function<void()> onPlay;
  std::function<void(int code)> onStatus;
  std::function<void()> onFrame;
  std::function<void()> onVideoSize;
  std::function<void()> onAudio;
  int VideoSizeNotices() const { return sizes_.load(); }

 private:
  // Guards statuses_, plays_, frames_, mic_ and apps_. The atomics are read and written without
  // it.
  std::mutex mu_;
  std::vector<int> statuses_;
  std::vector<Play> plays_;
  std::vector<Frame> frames_;
  std::vector<std::pair<bool, int>> mic_;
  // -1 until the first cursor notice, then 0 or 1, so a test can tell "not told yet" from "no text
  // cursor".
  std::atomic<int> cursor_{-1};
  std::atomic<long> pictureThread_{0};
  std::atomic<int> sizes_{0};
  std::atomic<int64_t> audioBytes_{0};
  std::atomic<int64_t> audioNotices_{0};
  std::atomic<int> audioFormat_{0};  // rate * 8 + channels
  std::atomic<int> audioInFlight_{0};
  std::atomic<int> audioMaxInFlight_{0};
  std::vector<App> apps_;
  std::atomic<int> cameraNotices_{0};
};

// Set during static initialisation, before main runs a test and so before TheSim opens the sim's
// sockets. On Linux a thread takes over the network namespace of the thread that made it, so the
// move has to come before the sim's and session's threads start.
inline const bool kIsolated = pd_test::EnterPrivateNetwork();

// Index of the first message the stream node received in the running case.
inline size_t& CaseStart() {
  static size_t start = 0;
  return start;
}

// Keeps the sim where main can find it without making one. Null while no case has asked for it,
// and also when its start failed.
inline pd_test::SimStack*& TheSimSlot() {
  static pd_test::SimStack* s = nullptr;
  return s;
}

// One sim for the program; the first call decides whether the process prepares WebRTC.
inline pd_test::SimStack* TheSim(bool webrtc) {
  // The initialiser runs once and fills both the slot and s. A failed start is remembered too:
  // later calls return null without another try, and their webrtc argument has no effect.
  static pd_test::SimStack* s = TheSimSlot() = [webrtc] {
    auto* sim = new pd_test::SimStack;
    if (!sim->Start("phone_session_e2e", 0, webrtc)) {
      std::fprintf(stderr, "sim: %s\n", sim->LastError().c_str());
      delete sim;
      return static_cast<pd_test::SimStack*>(nullptr);
    }
    phone_session::ZrLogParam log;
    std::snprintf(log.logPath, sizeof(log.logPath), "%s", sim->dir.c_str());
    log.level = 0;
    phone_session::IPhoneSession::SetLogParam(&log);
    phone_session::IPhoneSession::Prepare(webrtc);
    return sim;
  }();
  return s;
}

// Runs each case with a new phone, recorder and session against the one shared sim. A case may
// change sys_ and out_ after SetUp, because they are handed over only in Init(). A derived fixture
// overrides UsesWebRtc() to ask for WebRTC, which counts only if its case is the first to call
// TheSim.
class SessionE2E : public ::testing::Test {
 protected:
  virtual bool UsesWebRtc() const { return false; }

  void SetUp() override {
    // WebRTC is prepared only when the process got its private network; otherwise the sim starts
    // without it.
    sim_ = TheSim(UsesWebRtc() && kIsolated);
    ASSERT_NE(sim_, nullptr);
    sim_->ResetForCase();
    // Taken after the reset, so the index fits the list as this case finds it and messages from
    // earlier cases lie before it.
    CaseStart() = sim_->node.Received().size();
    // The counter lives across cases and gives "ps-phone-1", "ps-phone-2" and so on, so no case
    // meets what an earlier one left on its phone. The phone is registered under the same user
    // that DataParam() names.
    static int n = 0;
    phone_ = "ps-phone-" + std::to_string(++n);
    sim_->api.AddPhone(phone_, "user-1");
    host_ = std::make_shared<HostRecorder>();
    session_ = phone_session::IPhoneSession::CreateZRPhone();
    out_.showInWindow = 0;
    out_.decodeMode = 2;
    out_.outPixelFormat = 1;  // BGRA
    sys_.useWss = 0;          // the sim's stream node speaks plain ws://
    sys_.networkAntiJitter = 0;
    sys_.reconnectInterval = 1000;
  }
  void TearDown() override {
    // session_ is null when the assertion in SetUp failed, since GoogleTest calls TearDown even
    // then.
    if (session_) session_->Uninit();
  }

  phone_session::ZrDataParam DataParam() {
    phone_session::ZrDataParam d;
    // Points the session at the sim's own HTTP service. snprintf cuts a text that is too long and
    // still ends it with a zero.
    std::snprintf(d.serviceUrl, sizeof(d.serviceUrl), "%s", sim_->http.BaseUrl().c_str());
    std::snprintf(d.userId, sizeof(d.userId), "user-1");
    std::snprintf(d.accessKey, sizeof(d.accessKey), "ak-user-1");
    std::snprintf(d.secretKey, sizeof(d.secretKey), "sk-user-1");
    std::snprintf(d.instanceNo, sizeof(d.instanceNo), "%s", phone_.c_str());
    return d;
  }
  int Init() {
    auto d = DataParam();
    return session_->Init(host_, &d, nullptr, &sys_, &out_);
  }
  // Init, Start and wait for the play answer.
  bool Play() {
    // Start is called only after Init returned 0. True means that a play notice came, whatever
    // audioResult and videoResult say; a case that needs them checks Plays() itself.
    if (Init() != 0 || session_->Start() != 0) return false;
    return WaitFor([&] { return !host_->Plays().empty(); }, std::chrono::seconds(30));
  }

  pd_test::SimStack* sim_ = nullptr;
  std::string phone_;
  std::shared_ptr<HostRecorder> host_;
  std::shared_ptr<phone_session::IPhoneSession> session_;
  phone_session::ZROutParam out_;
  phone_session::ZrSysParam sys_;
};

}  // namespace ps_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  // Reads the slot instead of calling TheSim, which would start a sim just to stop it when no case
  // had used one.
  if (pd_test::SimStack* sim = ps_test::TheSimSlot()) {
    sim->node.Stop();
    sim->http.Stop();
  }
#if defined(__SANITIZE_ADDRESS__)
  // Looks for leaks here, once the sim's servers have stopped, instead of waiting for the end of
  // the process.
  __lsan_do_leak_check();
#endif
  return rc;
}
