// The single-phone player: a data source over the SDK's stream session (media over the
// WebSocket), a decode thread on the codec library, and notices raised from an event thread.
#include <swplay/sw_player.h>

#include <base/process_util.h>
#include <codec/codec_interface.h>
#include <stream_session/ws_manager_interface.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "event_thread.h"
#include "session_setup.h"

namespace {

using codec_interface::ICodecInterface;

constexpr int kLostLinkCode = 0x30006;
// A stream that never played because the node could not be reached or refused the link ("control
// taken or connection failed"): never the lost-link code, whose text tells the user that the phone
// was handed to the cloud after a long idle time.
constexpr int kConnectFailedCode = 0x30026;
constexpr size_t kMaxQueuedFrames = 60;


std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::atomic<unsigned> g_nextPlayerId{1};

// Decoding is background work next to the UI thread that paints the pictures: a decode thread runs
// as batch work (the codec's own threads, started from it, too). Waking, it never takes the
// processor from a running thread before that thread's turn ends, so a paint is no longer cut
// short each time one of tens of decoders gets a unit; it keeps its share of the processor (a nice
// value above its starter's would also lower that, which made a page switch's pictures come later
// and would make the UI thread wait longer in changeDisplay for a picture being drawn). Needs no
// right.
void MakeThisThreadBatch() {
  sched_param param{};
  sched_setscheduler(static_cast<pid_t>(gettid()), SCHED_BATCH, &param);  // keeps the nice value
}

// Descriptors of the shared WebSocket client: one link per playing phone.
constexpr uint32_t kLinkTableSize = 1024;

// The one stream-session manager of every data source, started on first use and stopped when the
// process ends.
class SharedStreamManager {
 public:
  static std::shared_ptr<stream_session::IWSManagerInterface> Get() {
    static SharedStreamManager shared;
    std::lock_guard<std::mutex> lock(shared.mutex_);
    if (!shared.manager_) {
      auto m = stream_session::IWSManagerInterface::Create();
      if (!m || m->Start(kLinkTableSize, 5000) != 0) return nullptr;
      shared.manager_ = m;
    }
    return shared.manager_;
  }
  ~SharedStreamManager() {
    std::shared_ptr<stream_session::IWSManagerInterface> m;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      m = std::move(manager_);
    }
    if (m) m->Stop();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<stream_session::IWSManagerInterface> manager_;  // guarded by mutex_
};

}  // namespace

// ---- SWPlayer ----

struct SWPlayer::Impl {
  struct Unit {
    std::vector<uint8_t> data;
    bool keyFrame = false;
    int codec = 264;
  };

  void decodeLoop() {
    base::SetThreadName("SWDecode");
    MakeThisThreadBatch();
    std::shared_ptr<ICodecInterface> decoder;
    int decoderCodec = 0;
    // The decoder hands out its own pictures (planar 4:2:0 for the streams phones send): the
    // display scales them to the size it shows before converting to BGRA. A stream of another
    // layout is converted to 4:2:0 by the decoder from the next unit on.
    auto wantFormat = codec_interface::PIX_FMT_NONE;
    auto decoderFormat = codec_interface::PIX_FMT_NONE;
    codec_interface::CVideoDecodeOutParam out(0);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      if (stopping) break;
      Unit unit = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      if (!decoder || decoderCodec != unit.codec || decoderFormat != wantFormat) {
        if (decoder) decoder->Uninit();
        const auto type = unit.codec == 265 ? codec_interface::AV_CODEC_TYPE_HEVCDEC : codec_interface::AV_CODEC_TYPE_H264DEC;
        decoder = ICodecInterface::Create(type);
        codec_interface::VideoCodecParam param;
        std::memset(&param, 0, sizeof(param));
        param.ePixelFormat = wantFormat;
        if (!decoder || decoder->Init(type, &param) != 0) decoder.reset();
        decoderCodec = unit.codec;
        decoderFormat = wantFormat;
      }
      if (decoder) {
        const int64_t t0 = get_time_now_ms();
        out.Clear();
        const int n = decoder->Decode(unit.data.data(), static_cast<int>(unit.data.size()), &out);
        VideoDisplay* d = nullptr;
        {
          std::lock_guard<std::mutex> dl(displayMutex);
          d = display;
          for (int i = 0; i < n && i < codec_interface::kMaxOutParamCount; ++i) {
            decoded++;
            if (d == nullptr || out.outData[i].data[0] == nullptr) continue;
            d->collectDecodeTime(get_time_now_ms() - t0);
            // Drawing runs under the display lock so that changeDisplay never leaves a render
            // running into a display that was taken away.
            const auto& pic = out.outData[i];
            switch (out.pixelFormat) {
              case codec_interface::PIX_FMT_YUV420P:
              case codec_interface::PIX_FMT_YUVJ420P:
                d->renderI420(pic.data[0], pic.linesize[0], pic.data[1], pic.linesize[1], pic.data[2],
                              pic.linesize[2], out.width, out.height,
                              out.pixelFormat == codec_interface::PIX_FMT_YUVJ420P);
                break;
              case codec_interface::PIX_FMT_BGRA:
                d->render(pic.data[0], out.width, out.height, pic.linesize[0]);
                break;
              default:
                wantFormat = codec_interface::PIX_FMT_YUV420P;
                break;
            }
          }
        }
        // NB: the entries are the decoder's own frames, which go with the decoder object: they are
        // released here, while that decoder lives, never after a codec switch (which drops it).
        out.Clear();
      }
      lock.lock();
    }
    lock.unlock();
    out.Clear();
    if (decoder) decoder->Uninit();
  }

  // The display's touches go to the data source of the moment.
  struct Touch : SWTouchEvent {
    explicit Touch(Impl* owner) : owner(owner) {}
    void OnTouchEvent(int action, int count, int* x, int* y, float* pressure) override {
      std::shared_ptr<SWDataSource> source;
      {
        std::lock_guard<std::mutex> lock(owner->mutex);
        source = owner->source;
      }
      if (source) source->sendTouchEvent(action, count, x, y, pressure);
    }
    Impl* owner;
  };

  const unsigned id = g_nextPlayerId++;
  Touch touch{this};
  std::mutex displayMutex;
  VideoDisplay* display = nullptr;  // guarded by displayMutex
  std::shared_ptr<SWDataSource> source;  // guarded by mutex
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Unit> queue;  // guarded by mutex
  bool stopping = false;   // guarded by mutex
  bool waitKey = true;     // guarded by mutex: drop units until a key frame
  std::thread thread;
  std::atomic<uint64_t> decoded{0};
};

SWPlayer::SWPlayer() : impl_(std::make_shared<Impl>()) {}

SWPlayer::~SWPlayer() {
  changeDisplay(nullptr);  // no display hands this player a touch any more
  setDataSource(nullptr);
  stop();
}

void SWPlayer::setDisplay(VideoDisplay* display) { changeDisplay(display); }

unsigned SWPlayer::getId() const { return impl_->id; }

void SWPlayer::setDataSource(std::shared_ptr<SWDataSource> source) {
  std::shared_ptr<SWDataSource> old;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    old = std::move(impl_->source);
    impl_->source = std::move(source);
  }
  if (old && old != getDataSource()) old->detach(this);
}

std::shared_ptr<SWDataSource> SWPlayer::getDataSource() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->source;
}

int SWPlayer::start() {
  std::shared_ptr<SWDataSource> source;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    source = impl_->source;
    if (!source) return -1;
    if (!impl_->thread.joinable()) {
      impl_->stopping = false;
      impl_->waitKey = true;
      impl_->thread = std::thread([impl = impl_.get()] { impl->decodeLoop(); });
    }
  }
  return source->startFor(this);
}

void SWPlayer::stop() {
  std::thread t;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
    impl_->queue.clear();
    t = std::move(impl_->thread);
  }
  impl_->cv.notify_all();
  if (t.joinable()) t.join();
}

void SWPlayer::changeDisplay(VideoDisplay* display) {
  std::lock_guard<std::mutex> lock(impl_->displayMutex);
  if (impl_->display && impl_->display != display) impl_->display->clearTouchEvent(&impl_->touch);
  impl_->display = display;
  if (display) display->setTouchEvent(&impl_->touch);
}

void SWPlayer::pushVideo(const uint8_t* data, int size, bool keyFrame, int codec) {
  if (data == nullptr || size <= 0) return;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->stopping || !impl_->thread.joinable()) return;
    if (impl_->queue.size() >= kMaxQueuedFrames) {
      impl_->queue.clear();  // the decoder fell behind: start again at the next key frame
      impl_->waitKey = true;
    }
    if (impl_->waitKey && !keyFrame) return;
    impl_->waitKey = false;
    impl_->queue.push_back(Impl::Unit{std::vector<uint8_t>(data, data + size), keyFrame, codec});
  }
  impl_->cv.notify_one();
}

uint64_t SWPlayer::framesDecoded() const { return impl_->decoded.load(); }

// ---- SWDataSourceWebrtc ----

SWDataSource::~SWDataSource() = default;

SWDataSourceListener::~SWDataSourceListener() = default;
void SWDataSourceListener::onReconnected() {}
void SWDataSourceListener::onConnected() {}
void SWDataSourceListener::onDisconnected(int) {}
void SWDataSourceListener::onConnectFailed(int) {}
void SWDataSourceListener::onScreenRotation(int) {}
void SWDataSourceListener::onPlayInfo(const char*) {}
void SWDataSourceListener::onControlVideo() {}
void SWDataSourceListener::onCopyFromRemote(const char*) {}

struct SWDataSourceWebrtc::Impl : std::enable_shared_from_this<SWDataSourceWebrtc::Impl> {
  explicit Impl(SWDataSourceListener* l) : listener(l) {}

  // Runs fn(listener) on the event thread, unless the source was stopped since the session of
  // `ofRun` began (a notice queued before the stop, delivered after it, would tell the owner of a
  // session it already let go of).
  void notify(uint64_t ofRun, std::function<void(SWDataSourceListener&)> fn) {
    events.Post([this, ofRun, fn = std::move(fn)] {
      if (run.load() != ofRun) return;
      if (listener != nullptr) fn(*listener);
    });
  }
  // Read without the mutex: a session's callbacks on the shared "WS" thread must not wait for a
  // start that holds it while it waits on that thread.
  uint64_t currentRun() const { return run.load(); }

  std::shared_ptr<stream_session::IStreamSession> current() {
    std::lock_guard<std::mutex> lock(mutex);
    return playing ? session : nullptr;
  }

  SWDataSourceListener* const listener;
  swplay::EventThread events{"SWPlayEvents"};

  std::mutex mutex;
  std::string host;          // guarded by mutex
  uint16_t port = 0;         // guarded by mutex
  std::string sessionId;     // guarded by mutex
  std::string instanceCode;  // guarded by mutex
  int width = 720;           // guarded by mutex: asked for in PLAY
  int height = 1280;         // guarded by mutex
  int fps = 30;              // guarded by mutex
  int kbps = 2048;           // guarded by mutex
  bool reconnectable = false;  // guarded by mutex
  int keyboardMode = -1;       // guarded by mutex: sent once playing (-1: none)
  std::shared_ptr<stream_session::IWSManagerInterface> ws;  // guarded by mutex
  std::shared_ptr<stream_session::IStreamSession> session;  // guarded by mutex
  SWPlayer* player = nullptr;  // guarded by mutex
  bool playing = false;        // guarded by mutex
  bool everPlayed = false;     // guarded by mutex
  std::atomic<uint64_t> run{0};  // grows with every stop (written under mutex)
  int lastError = 0;           // guarded by mutex
  std::atomic<int> codec{264};
  std::atomic<int> videoWidth{0};
  std::atomic<int> videoHeight{0};
  std::atomic<int> rotation{0};
  // The phone was last asked for no picture and no sound (screenCast 0): nothing shows its delay
  // then, so the node's delay probes are answered without a notice (one wake-up less a second).
  std::atomic<bool> quiet{false};
};

namespace {

class SourceNotic : public stream_session::IStreamSessionNotic {
public:
  SourceNotic(std::weak_ptr<SWDataSourceWebrtc::Impl> s, uint64_t run) : source_(std::move(s)), run_(run) {}

  void OnConnectState(int, int state, void*) override {
    auto s = live();
    if (!s) return;
    if (state == 2) {
      bool again = false;
      int keyboard = -1;
      std::shared_ptr<stream_session::IStreamSession> session;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->run.load() != run_) return;  // stopped meanwhile
        again = s->everPlayed;
        s->playing = true;
        s->everPlayed = true;
        keyboard = s->keyboardMode;
        session = s->session;
      }
      if (keyboard >= 0 && session) session->SendInputModeReq(keyboard);
      s->notify(run_, [again](SWDataSourceListener& l) { again ? l.onReconnected() : l.onConnected(); });
    } else if (state == 0) {
      bool wasPlaying = false;
      bool ever = false;
      int code = 0;
      {
        std::lock_guard<std::mutex> lock(s->mutex);
        wasPlaying = s->playing;
        ever = s->everPlayed;
        s->playing = false;
        code = s->lastError != 0 ? s->lastError : (wasPlaying || ever ? kLostLinkCode : kConnectFailedCode);
        s->lastError = 0;
      }
      if (wasPlaying || ever) {
        s->notify(run_, [code](SWDataSourceListener& l) { l.onDisconnected(code); });
      } else {
        s->notify(run_, [code](SWDataSourceListener& l) { l.onConnectFailed(code); });
      }
    }
  }
  void OnConnectStep(int, void*) override {}
  int32_t OnAuthRes(const char*, const char*, const char*, const char* codecs, void*) override {
    return 264;
  }
  void OnPlayRes(int code, const char*, int vCodec, int, int, int width, int height, int, int, int, void*) override {
    auto s = live();
    if (!s || code != 0) return;
    s->codec.store(vCodec == 265 ? 265 : 264);
    s->videoWidth.store(width);
    s->videoHeight.store(height);
    s->notify(run_, [](SWDataSourceListener& l) { l.onControlVideo(); });
  }
  void OnMsgTransRes(int, const char*, const char*, void*) override {}
  void OnMsgTrans(const char*, const char*, void*) override {}
  void OnSensor(int, bool, void*) override {}
  void OnOutCopy(const char* data, void*) override {
    auto s = live();
    if (!s || data == nullptr) return;
    const std::string json = "{\"opType\":\"clipboardChanged\",\"content\":" + jsonText(data) + "}";
    s->notify(run_, [json](SWDataSourceListener& l) { l.onCopyFromRemote(json.c_str()); });
  }
  void OnOutScreen(int rotation, int, int, int width, int height, void*) override {
    auto s = live();
    if (!s) return;
    const int before = s->rotation.exchange(rotation);
    if (width > 0 && height > 0) {
      s->videoWidth.store(width);
      s->videoHeight.store(height);
    }
    if (before != rotation) s->notify(run_, [rotation](SWDataSourceListener& l) { l.onScreenRotation(rotation); });
  }
  void OnAvPlayRes(int, const char*, void*) override {}
  void OnAvConfRes(int, const char*, int, int, int, int, void*) override {}
  void OnSensorMic(bool, int, void*) override {}
  void OnSensorCamera(int, bool, int, int, void*) override {}
  void OnDelay(int delayMs, void*) override {
    auto s = live();
    if (!s || s->quiet.load()) return;
    const std::string json = "{\"delayTime\":" + std::to_string(delayMs) + "}";
    s->notify(run_, [json](SWDataSourceListener& l) { l.onPlayInfo(json.c_str()); });
  }
  void OnAppEvent(int, bool, void*) override {}
  void OnCloudNotify(int, const char*, void*) override {}
  void OnErrorCode(int code, const char*, void*) override {
    auto s = live();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->lastError = code;
  }
  void OnVideoFrame(int64_t, int64_t, const uint8_t* data, int size, bool keyFrame, int, int, void*) override {
    auto s = live();
    if (!s) return;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->player != nullptr) s->player->pushVideo(data, size, keyFrame, s->codec.load());
  }
  void OnAudioFrame(const uint8_t*, int, void*) override {}
  void OnCursor(bool, void*) override {}
  void OnSetRotationRes(int, void*) override {}
  int OnPlayQos(stream_session::PlayQosSample*, void*) override { return 0; }

private:
  // The source while this session is still its current one (not stopped since it began).
  std::shared_ptr<SWDataSourceWebrtc::Impl> live() const {
    auto s = source_.lock();
    if (s && s->currentRun() != run_) return nullptr;
    return s;
  }
  std::weak_ptr<SWDataSourceWebrtc::Impl> source_;
  const uint64_t run_;
};

}  // namespace

SWDataSourceWebrtc::SWDataSourceWebrtc(unsigned, SWDataSourceListener* listener)
    : impl_(std::make_shared<Impl>(listener)) {}

SWDataSourceWebrtc::~SWDataSourceWebrtc() {
  stop();
  impl_->events.Stop();
}

void SWDataSourceWebrtc::setLoginParams(const char* host, uint16_t port, int, const char* sessionId,
                                        const char* instanceCode, int) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->host = host ? host : "";
  impl_->port = port;
  impl_->sessionId = sessionId ? sessionId : "";
  impl_->instanceCode = instanceCode ? instanceCode : "";
}

void SWDataSourceWebrtc::setPlayParams(const char*, int, int, int, int, int, int, int, int, int, int, int, int) {}

void SWDataSourceWebrtc::setVideoLevel(int, int, int width, int height, int, int maxKbps, int fps) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (width >= 100 && height >= 100) {
    impl_->width = width;
    impl_->height = height;
  }
  if (fps > 0 && fps <= 60) impl_->fps = fps;
  if (maxKbps > 0) impl_->kbps = maxKbps;
  if (impl_->playing && impl_->session) {
    impl_->session->SendSetVideoParamReq(impl_->fps, impl_->kbps, impl_->width, impl_->height);
  }
}

void SWDataSourceWebrtc::setBusinessType(int) {}

void SWDataSourceWebrtc::setReconnectable(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->reconnectable = on;
}

void SWDataSourceWebrtc::setAutoControlVideoQuality(int) {}

void SWDataSourceWebrtc::setKeyboardParams(int, int b) {
  std::shared_ptr<stream_session::IStreamSession> s;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->keyboardMode = b;
    if (impl_->playing) s = impl_->session;
  }
  if (s) s->SendInputModeReq(b);
}

void SWDataSourceWebrtc::setKeyboardMode(bool hide) { setKeyboardParams(4, hide ? 1 : 0); }

int SWDataSourceWebrtc::startFor(SWPlayer* player) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->session) return -1;  // started already
  if (impl_->host.empty() || impl_->port == 0) return -1;
  swplay::SessionSetup setup(impl_->sessionId, impl_->instanceCode, impl_->width, impl_->height, impl_->fps,
                             impl_->kbps, impl_->reconnectable, impl_->host, impl_->port);
  std::string host = impl_->host;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  // The session id travels in the AUTH: over TLS unless plain links are allowed.
  const char* scheme = SWRuntime::getInstance()->isPlainStreamAllowed() ? "ws://" : "wss://";
  const std::string url = scheme + host + ":" + std::to_string(impl_->port) + "/";
  if (!impl_->ws) {
    impl_->ws = SharedStreamManager::Get();
    if (!impl_->ws) return -1;
  }
  impl_->player = player;
  impl_->session = setup.Open(*impl_->ws, url, std::make_shared<SourceNotic>(impl_, impl_->run.load()));
  if (!impl_->session) {
    impl_->player = nullptr;
    return -1;
  }
  return 0;
}

void SWDataSourceWebrtc::detach(SWPlayer* player) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (impl_->player == player) impl_->player = nullptr;
}

void SWDataSourceWebrtc::stop() {
  std::shared_ptr<stream_session::IWSManagerInterface> ws;
  std::shared_ptr<stream_session::IStreamSession> session;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ws = std::move(impl_->ws);
    session = std::move(impl_->session);
    impl_->player = nullptr;
    impl_->playing = false;
    ++impl_->run;  // notices of the session stopped here, queued or still to come, are dropped
  }
  // Ends this phone's session only; the shared manager goes on for the others. Notices still on
  // their way find the source gone or not playing.
  if (ws && session) ws->DelStreamSession(session);
}

int SWDataSourceWebrtc::screenCast(int mode) {
  auto s = impl_->current();
  if (!s) return -1;
  const int rc = s->SendPlayControlReq(mode == 1 || mode == 3, mode == 3);
  if (rc == 0) impl_->quiet.store(mode == 0);
  return rc;
}

int SWDataSourceWebrtc::getVideoLevelResult(VideoLevel* out) {
  const int w = impl_->videoWidth.load();
  const int h = impl_->videoHeight.load();
  if (out == nullptr || w <= 0 || h <= 0) return -1;
  out->width = w;
  out->height = h;
  return 0;
}

int SWDataSourceWebrtc::getScreenRotation() { return impl_->rotation.load(); }

int SWDataSourceWebrtc::sendKeyEvent(int action, int keyCode) {
  auto s = impl_->current();
  if (!s || action < 1 || action > 3) return -1;
  const auto code = static_cast<int8_t>(keyCode);
  if (action == 1) return s->SendInKeyReq(true, code);
  if (action == 2) return s->SendInKeyReq(false, code);
  const int r = s->SendInKeyReq(true, code);
  return r != 0 ? r : s->SendInKeyReq(false, code);
}

int SWDataSourceWebrtc::sendTouchEvent(int action, int count, int* x, int* y, float*) {
  auto s = impl_->current();
  if (!s || count < 1 || x == nullptr || y == nullptr) return -1;
  return s->SendInTouchReq(action, x, y, count);
}

int SWDataSourceWebrtc::sendInputAccelerometer(float x, float y, float z) {
  auto s = impl_->current();
  return s ? s->SendInSensorReq(1, x, y, z) : -1;
}

int SWDataSourceWebrtc::sendInputGyro(float x, float y, float z) {
  auto s = impl_->current();
  return s ? s->SendInSensorReq(4, x, y, z) : -1;
}

int SWDataSourceWebrtc::sendInputGravity(float x, float y, float z) {
  auto s = impl_->current();
  return s ? s->SendInSensorReq(9, x, y, z) : -1;
}

int SWDataSourceWebrtc::sendInputString(const char* text, int length) {
  auto s = impl_->current();
  if (!s || text == nullptr || length < 0) return -1;
  return s->SendInputStringReq(std::string(text, static_cast<size_t>(length)).c_str());
}

int SWDataSourceWebrtc::copyToRemote(const char* text, int length, bool) {
  auto s = impl_->current();
  if (!s || text == nullptr || length < 0) return -1;
  return s->SendCopyStringReq(std::string(text, static_cast<size_t>(length)).c_str());
}
