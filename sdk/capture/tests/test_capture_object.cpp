// Capture objects over the synthetic devices: Init's checks and messages, every camera kind and the
// microphone delivering what the format says (pictures read back by their frame number, the tone
// sample for sample), the H.264 start gate, pause and resume, and receivers added, removed and
// stopping their capture while buffers are being delivered.

#include "capture_test_util.h"
#include "device_list.h"
#include "sample_sink.h"
#include "synthetic_frames.h"

#include "capture/capture_object.h"
#include "capture/synthetic_devices.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

// AddressSanitizer would give every thread an alternate signal stack of its own and hide a thread
// that lacks ours; this program turns that off.
extern "C" const char* __asan_default_options() { return "use_sigaltstack=0"; }

using namespace capture;
using capture_test::LogWatch;
using namespace std::chrono_literals;

namespace {

const auto* const g_env = testing::AddGlobalTestEnvironment(new capture_test::LogEnv);

// Long enough for a loaded machine; the tests never wait this long when things work.
constexpr auto kPatience = 20s;

class Recorder : public ICaptureNotify {
public:
  std::function<void(Recorder&, const std::shared_ptr<ICacpInterface>&)> onCall; // runs before recording

  void OnCaptureData(std::shared_ptr<ICacpInterface> capture, const char* data, int length) override {
    if (onCall) onCall(*this, capture);
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    if (buffers_.size() < keep_) buffers_.emplace_back(data, data + length);
    lastCapture_ = capture.get();
    cv_.notify_all();
  }

  bool WaitFor(size_t calls, std::chrono::milliseconds patience = kPatience) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, patience, [&] { return calls_ >= calls; });
  }
  size_t Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::vector<uint8_t>> Buffers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return buffers_;
  }
  ICacpInterface* LastCapture() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastCapture_;
  }
  void Keep(size_t n) { keep_ = n; }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t calls_ = 0;
  size_t keep_ = 8;
  std::vector<std::vector<uint8_t>> buffers_;
  ICacpInterface* lastCapture_ = nullptr;
};

// The frame number in the strip of a picture's luma plane.
int NumberFromLuma(const uint8_t* y, int stride, int step, int width, int height) {
  int n = 0;
  for (int cell = 0; cell < 16; ++cell) {
    const int x = cell * width / 16 + width / 32;
    n = n << 1 | (y[static_cast<size_t>(height - 2) * stride + static_cast<size_t>(x) * step] > 128 ? 1 : 0);
  }
  return n;
}

// Decodes MJPEG or H.264 buffers in order with libavcodec and reads their frame numbers.
class Decoder {
public:
  explicit Decoder(AVCodecID id) {
    const AVCodec* codec = avcodec_find_decoder(id);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Decoder() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  // The frame number of the picture that comes out, -1 when none does.
  int Decode(const std::vector<uint8_t>& buffer) {
    av_new_packet(packet_, static_cast<int>(buffer.size()));
    std::memcpy(packet_->data, buffer.data(), buffer.size());
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (sent < 0 || avcodec_receive_frame(context_, frame_) < 0) return -1;
    width = frame_->width;
    height = frame_->height;
    const int n = NumberFromLuma(frame_->data[0], frame_->linesize[0], 1, frame_->width, frame_->height);
    av_frame_unref(frame_);
    return n;
  }
  int width = 0, height = 0;

private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

class CaptureTest : public testing::Test {
protected:
  void SetUp() override { Use(DefaultSyntheticDevices()); }
  void TearDown() override { detail::ResetDeviceListsForTest(nullptr, nullptr); }

  void Use(const SyntheticDeviceSet& set) {
    detail::ResetDeviceListsForTest(detail::MakeSyntheticCameraSource(set.cameras),
                                    detail::MakeSyntheticMicSource(set.microphones));
    unsigned count = 0;
    ICacpInterface::GetCaptureDevices(MEDIA_TYPE_VIDEO, count, &cameras_);
    cameraCount_ = count;
    ICacpInterface::GetCaptureDevices(MEDIA_TYPE_AUDIO, count, &mics_);
    micCount_ = count;
  }

  // The camera format of that kind and size.
  const stVideoCaptureParam* Format(int kind, int width = 640, int camera = 0) {
    for (uint64_t i = 0; i < cameras_[camera].paramCount; ++i)
      if (cameras_[camera].params[i].video.captureType == kind && cameras_[camera].params[i].video.width == width)
        return &cameras_[camera].params[i].video;
    return nullptr;
  }

  std::shared_ptr<ICacpInterface> OpenCamera(int kind, int camera = 0) {
    auto capture = ICacpInterface::Create(MEDIA_TYPE_VIDEO);
    EXPECT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[camera], Format(kind, 640, camera)), 0);
    return capture;
  }

  stCaptureDeviceInfo* cameras_ = nullptr;
  stCaptureDeviceInfo* mics_ = nullptr;
  unsigned cameraCount_ = 0, micCount_ = 0;
};

TEST_F(CaptureTest, InitBeforeTheDevicesWereListed) {
  stCaptureDeviceInfo device = cameras_[0];
  const stVideoCaptureParam format = *Format(CAPTURE_TYPE_YUY2);
  for (emMEDIA_TYPE type : {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO}) {
    detail::ResetDeviceListsForTest(detail::MakeSyntheticCameraSource(DefaultSyntheticDevices().cameras),
                                    detail::MakeSyntheticMicSource(DefaultSyntheticDevices().microphones));
    LogWatch log;
    auto capture = ICacpInterface::Create(type);
    EXPECT_EQ(capture->Init(type, &device, &format), -1);
    EXPECT_TRUE(log.Has(type == MEDIA_TYPE_VIDEO ? "[CAPTURE]Do not have [video] capture device"
                                                 : "[CAPTURE]Do not have [audio] capture device"));
    EXPECT_EQ(capture->GetCaptureInfo(), nullptr);
  }
}

TEST_F(CaptureTest, RefusedCallsAndTheirMessages) {
  auto capture = ICacpInterface::Create(MEDIA_TYPE_VIDEO);
  auto early = std::make_shared<Recorder>();
  {
    LogWatch log;
    capture->AddCaptureNotify(early); // ignored: not initialised
    EXPECT_EQ(capture->Start(), -1);
    EXPECT_TRUE(log.Has("[CAPTURE]Capture is not ready"));
    LogWatch quiet;
    EXPECT_EQ(capture->Stop(), -1);
    EXPECT_EQ(quiet.Since(), "");
    EXPECT_EQ(std::dynamic_pointer_cast<CCapture>(capture)->Pause(), -1);
  }
  {
    // A format the device does not list.
    LogWatch log;
    stVideoCaptureParam odd = *Format(CAPTURE_TYPE_YUY2);
    odd.width = 1;
    odd.height = 2;
    odd.frameInterval = 3;
    EXPECT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[0], &odd), -1);
    EXPECT_TRUE(log.Has("[CAPTURE]Can not find device with param[1|2|3]"));
    EXPECT_TRUE(log.Has("[CAPTURE]ApplyPreferredImageSize failed"));
    stAudioCaptureParam oddAudio = mics_[0].params[0].audio;
    oddAudio.samplesPerSec = 12345;
    EXPECT_EQ(capture->Init(MEDIA_TYPE_AUDIO, &mics_[0], &oddAudio), -1);
    EXPECT_TRUE(log.Has("[CAPTURE]Can not find device with param[2|12345|16]"));
  }
  // Back at idle: a good Init works, a second one does not.
  ASSERT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[0], Format(CAPTURE_TYPE_YUY2)), 0);
  EXPECT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[0], Format(CAPTURE_TYPE_YUY2)), -1);
  auto later = std::make_shared<Recorder>();
  capture->AddCaptureNotify(later);
  capture->AddCaptureNotify(later); // once only
  capture->AddCaptureNotify(nullptr);
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_TRUE(later->WaitFor(3));
  capture->UnInit();
  EXPECT_EQ(early->Calls(), 0u);
  EXPECT_EQ(later->LastCapture(), capture.get());

  // Each buffer reached the receiver once: the frame numbers go up one by one.
  auto buffers = later->Buffers();
  ASSERT_GE(buffers.size(), 3u);
  for (size_t i = 1; i < buffers.size(); ++i)
    EXPECT_EQ(NumberFromLuma(buffers[i].data(), 1280, 2, 640, 480),
              NumberFromLuma(buffers[i - 1].data(), 1280, 2, 640, 480) + 1);

  // The information outlives UnInit; receivers do not.
  auto info = capture->GetCaptureInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->type, CAPTURE_TYPE_YUY2);
  EXPECT_EQ(info->widthOrSampleFormat, 640);
  EXPECT_EQ(info->heightOrSampleRate, 480);
  EXPECT_EQ(info->channels, 0);
  ASSERT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[0], Format(CAPTURE_TYPE_NV12)), 0);
  const size_t before = later->Calls();
  auto fresh = std::make_shared<Recorder>();
  capture->AddCaptureNotify(fresh);
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_TRUE(fresh->WaitFor(2));
  capture->UnInit();
  EXPECT_EQ(later->Calls(), before);
  EXPECT_EQ(capture->GetCaptureInfo()->type, CAPTURE_TYPE_NV12);
}

// Every camera kind: buffer layout, and the pictures' frame numbers counting up.
TEST_F(CaptureTest, EveryCameraKindDeliversItsFormat) {
  for (int kind : {CAPTURE_TYPE_YUY2, CAPTURE_TYPE_NV12, CAPTURE_TYPE_RGB24, CAPTURE_TYPE_MJPG, CAPTURE_TYPE_H264}) {
    SCOPED_TRACE(kind);
    auto capture = OpenCamera(kind);
    auto recorder = std::make_shared<Recorder>();
    recorder->Keep(6);
    capture->AddCaptureNotify(recorder);
    ASSERT_EQ(capture->Start(), 0);
    ASSERT_TRUE(recorder->WaitFor(6));
    capture->UnInit();
    auto buffers = recorder->Buffers();
    std::vector<int> numbers;
    std::unique_ptr<Decoder> decoder;
    if (kind == CAPTURE_TYPE_MJPG) decoder = std::make_unique<Decoder>(AV_CODEC_ID_MJPEG);
    if (kind == CAPTURE_TYPE_H264) decoder = std::make_unique<Decoder>(AV_CODEC_ID_H264);
    for (const auto& b : buffers) {
      switch (kind) {
      case CAPTURE_TYPE_YUY2:
        ASSERT_EQ(b.size(), 640u * 480 * 2);
        numbers.push_back(NumberFromLuma(b.data(), 1280, 2, 640, 480));
        // The first bar is white, the second yellow (limited-range BT.601).
        EXPECT_EQ(b[0], 235);
        EXPECT_NEAR(b[80 * 2 + 1], 16, 1);  // U of yellow
        EXPECT_NEAR(b[80 * 2 + 3], 146, 1); // V of yellow
        break;
      case CAPTURE_TYPE_NV12:
        ASSERT_EQ(b.size(), 640u * 480 * 3 / 2);
        numbers.push_back(NumberFromLuma(b.data(), 640, 1, 640, 480));
        break;
      case CAPTURE_TYPE_RGB24:
        ASSERT_EQ(b.size(), 640u * 480 * 3);
        numbers.push_back(NumberFromLuma(b.data(), 1920, 3, 640, 480));
        EXPECT_EQ((std::vector<int>{b[80 * 3], b[80 * 3 + 1], b[80 * 3 + 2]}), (std::vector<int>{255, 255, 0}));
        break;
      case CAPTURE_TYPE_MJPG:
        ASSERT_GE(b.size(), 4u);
        EXPECT_EQ(b[0], 0xFF);
        EXPECT_EQ(b[1], 0xD8);
        EXPECT_EQ(b[b.size() - 2], 0xFF);
        EXPECT_EQ(b[b.size() - 1], 0xD9);
        numbers.push_back(decoder->Decode(b));
        break;
      case CAPTURE_TYPE_H264:
        numbers.push_back(decoder->Decode(b));
        break;
      }
    }
    if (kind == CAPTURE_TYPE_H264) {
      EXPECT_TRUE(detail::CSampleSink::BeginsWithSps(buffers[0].data(), static_cast<int>(buffers[0].size())));
    }
    if (decoder) {
      EXPECT_EQ(decoder->width, 640);
      EXPECT_EQ(decoder->height, 480);
    }
    ASSERT_EQ(numbers.size(), 6u);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
    EXPECT_EQ(numbers[0], 0);
  }
}

TEST_F(CaptureTest, MicrophoneDeliversTheToneInBuffersOfTheAskedSize) {
  struct Case {
    int channels, rate, samplesPerBuffer, expectFrames;
  } cases[] = {{2, 48000, 960, 960}, {1, 16000, 0, 320}, {2, 44100, 0, 882}, {1, 48000, 1024, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    const stAudioCaptureParam* listed = nullptr;
    for (uint64_t i = 0; i < mics_[0].paramCount; ++i)
      if (mics_[0].params[i].audio.channels == c.channels && mics_[0].params[i].audio.samplesPerSec == c.rate)
        listed = &mics_[0].params[i].audio;
    ASSERT_NE(listed, nullptr);
    stAudioCaptureParam format = *listed;
    format.samplesPerBuffer = c.samplesPerBuffer;
    auto capture = ICacpInterface::Create(MEDIA_TYPE_AUDIO);
    ASSERT_EQ(capture->Init(MEDIA_TYPE_AUDIO, &mics_[0], &format), 0);
    auto info = capture->GetCaptureInfo();
    EXPECT_EQ(info->type, CAPTURE_TYPE_PCM);
    EXPECT_EQ(info->widthOrSampleFormat, 1); // 16-bit
    EXPECT_EQ(info->heightOrSampleRate, c.rate);
    EXPECT_EQ(info->channels, c.channels);
    auto recorder = std::make_shared<Recorder>();
    capture->AddCaptureNotify(recorder);
    ASSERT_EQ(capture->Start(), 0);
    ASSERT_TRUE(recorder->WaitFor(4));
    capture->UnInit();
    std::vector<uint8_t> got;
    for (const auto& b : recorder->Buffers()) {
      ASSERT_EQ(b.size(), static_cast<size_t>(c.expectFrames * c.channels * 2));
      got.insert(got.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> want;
    detail::MakeTone(want, c.channels, c.rate, 16, static_cast<int>(got.size()) / (c.channels * 2), 0);
    EXPECT_EQ(got, want);
    // The tone: 440 Hz on the first channel, about 2 x 440 zero crossings a second.
    int crossings = 0;
    const int16_t* s = reinterpret_cast<const int16_t*>(want.data());
    const int frames = static_cast<int>(want.size()) / (c.channels * 2);
    for (int i = 1; i < frames; ++i) crossings += (s[(i - 1) * c.channels] < 0) != (s[i * c.channels] < 0);
    EXPECT_NEAR(crossings, 2.0 * 440 * frames / c.rate, 2);
  }
}

// The thread that reads a device and delivers its buffers has an alternate signal stack, so that a
// stack overflow in a receiver still reaches the crash writer; for a camera and a microphone, and
// again after a stop and a new start (a new thread).
TEST_F(CaptureTest, DeliveriesRunOnAThreadWithAnAlternateSignalStack) {
  for (int type : {MEDIA_TYPE_VIDEO, MEDIA_TYPE_AUDIO}) {
    SCOPED_TRACE(type == MEDIA_TYPE_VIDEO ? "camera" : "microphone");
    auto capture = ICacpInterface::Create(type);
    if (type == MEDIA_TYPE_VIDEO)
      ASSERT_EQ(capture->Init(type, &cameras_[0], Format(CAPTURE_TYPE_NV12)), 0);
    else
      ASSERT_EQ(capture->Init(type, &mics_[0], &mics_[0].params[0].audio), 0);
    std::atomic<int> without{0};
    auto recorder = std::make_shared<Recorder>();
    recorder->onCall = [&](Recorder&, const std::shared_ptr<ICacpInterface>&) {
      stack_t ss{};
      if (sigaltstack(nullptr, &ss) != 0 || (ss.ss_flags & SS_DISABLE)) ++without;
    };
    capture->AddCaptureNotify(recorder);
    ASSERT_EQ(capture->Start(), 0);
    ASSERT_TRUE(recorder->WaitFor(2));
    ASSERT_EQ(capture->Stop(), 0);
    ASSERT_EQ(capture->Start(), 0);
    ASSERT_TRUE(recorder->WaitFor(recorder->Calls() + 2));
    capture->UnInit();
    EXPECT_EQ(without.load(), 0) << "of " << recorder->Calls() << " deliveries";
  }
}

TEST_F(CaptureTest, PauseHoldsBuffersBackUntilStart) {
  auto capture = OpenCamera(CAPTURE_TYPE_NV12);
  auto control = std::dynamic_pointer_cast<CCapture>(capture);
  ASSERT_NE(control, nullptr);
  auto recorder = std::make_shared<Recorder>();
  capture->AddCaptureNotify(recorder);
  ASSERT_EQ(control->Pause(), 0); // paused before running: nothing comes
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder->Calls(), 0u);
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_TRUE(recorder->WaitFor(2));
  ASSERT_EQ(control->Pause(), 0);
  const size_t paused = recorder->Calls();
  std::this_thread::sleep_for(300ms);
  EXPECT_LE(recorder->Calls(), paused + 1); // one delivery may have been under way
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_TRUE(recorder->WaitFor(paused + 3));
  ASSERT_EQ(capture->Stop(), 0);
  ASSERT_EQ(capture->Start(), 0); // and again after a stop
  ASSERT_TRUE(recorder->WaitFor(paused + 5));
  capture->UnInit();
}

TEST(SpsGate, WhatCountsAsASequenceParameterSet) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool sps;
  } cases[] = {
      {{0, 0, 0, 1, 0x67}, true},        // 4-byte start code, NAL type 7
      {{0, 0, 0, 1, 0x27}, true},        // other reference bits
      {{0, 0, 1, 0x67}, true},           // 3-byte start code
      {{0, 0, 0, 1}, false},             // 4-byte start code needs a fifth byte
      {{0, 0, 1}, false},
      {{0, 0, 0, 1, 0x68}, false},       // PPS
      {{0, 0, 0, 1, 0x41, 0x9A}, false}, // P slice
      {{0, 0, 1, 0x65}, false},          // IDR slice without parameter sets
      {{0, 0, 0, 0, 1, 0x67}, false},    // the start code must come first
      {{}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(detail::CSampleSink::BeginsWithSps(c.bytes.data(), static_cast<int>(c.bytes.size())), c.sps)
        << testing::PrintToString(c.bytes);
}

// A camera whose stream starts inside a group of pictures: nothing is delivered before the next key
// frame with its SPS (picture 30, one second in), and everything after it is.
TEST_F(CaptureTest, H264StartsAtTheFirstSequenceParameterSet) {
  SyntheticDeviceSet set;
  SyntheticCamera camera{"cam:h264", "H264 Camera", {{320, 240, 333333, MEDIASUBTYPE_H264}}, 5};
  set.cameras = {camera};
  Use(set);
  auto capture = ICacpInterface::Create(MEDIA_TYPE_VIDEO);
  ASSERT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[0], &cameras_[0].params[0]), 0);
  auto recorder = std::make_shared<Recorder>();
  capture->AddCaptureNotify(recorder);
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_TRUE(recorder->WaitFor(3));
  capture->UnInit();
  auto buffers = recorder->Buffers();
  ASSERT_TRUE(detail::CSampleSink::BeginsWithSps(buffers[0].data(), static_cast<int>(buffers[0].size())));
  Decoder decoder(AV_CODEC_ID_H264);
  EXPECT_EQ(decoder.Decode(buffers[0]), 30);
  EXPECT_EQ(decoder.Decode(buffers[1]), 31);
  EXPECT_FALSE(detail::CSampleSink::BeginsWithSps(buffers[1].data(), static_cast<int>(buffers[1].size())));
}

// Receivers changed from inside a delivery: one removed by an earlier receiver of the same buffer
// is not called for it; one added is called from the next buffer on; one may remove itself.
TEST_F(CaptureTest, ReceiversChangedDuringADelivery) {
  auto capture = OpenCamera(CAPTURE_TYPE_NV12);
  auto removed = std::make_shared<Recorder>();
  auto added = std::make_shared<Recorder>();
  auto self = std::make_shared<Recorder>();
  auto last = std::make_shared<Recorder>();
  auto first = std::make_shared<Recorder>();
  std::atomic<size_t> addedAtCall{0};
  first->onCall = [&](Recorder& me, const std::shared_ptr<ICacpInterface>& c) {
    if (me.Calls() == 0) {
      c->DelCaptureNotify(removed);
      c->AddCaptureNotify(added);
      addedAtCall = 1;
    }
  };
  self->onCall = [&](Recorder&, const std::shared_ptr<ICacpInterface>& c) { c->DelCaptureNotify(self); };
  capture->AddCaptureNotify(first);
  capture->AddCaptureNotify(removed);
  capture->AddCaptureNotify(self);
  capture->AddCaptureNotify(last);
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_TRUE(last->WaitFor(4));
  capture->UnInit();
  EXPECT_EQ(removed->Calls(), 0u);
  EXPECT_EQ(self->Calls(), 1u); // recorded once, after removing itself in that call
  EXPECT_EQ(added->Calls() + 1, first->Calls()); // not for the buffer during which it was added
  EXPECT_EQ(last->Calls(), first->Calls());
}

// A receiver removed from another thread while buffers flow is never called once the removal has
// returned; run under ThreadSanitizer as well.
TEST_F(CaptureTest, RemovalFromAnotherThreadWhileDelivering) {
  auto capture = OpenCamera(CAPTURE_TYPE_YUY2);
  auto pacer = std::make_shared<Recorder>();
  auto churn = std::make_shared<Recorder>();
  capture->AddCaptureNotify(pacer);
  ASSERT_EQ(capture->Start(), 0);
  const auto until = std::chrono::steady_clock::now() + 700ms;
  while (std::chrono::steady_clock::now() < until) {
    capture->AddCaptureNotify(churn);
    std::this_thread::sleep_for(3ms);
    capture->DelCaptureNotify(churn);
    std::this_thread::yield();
  }
  const size_t after = churn->Calls();
  const size_t paced = pacer->Calls();
  ASSERT_TRUE(pacer->WaitFor(paced + 4));
  capture->UnInit();
  EXPECT_EQ(churn->Calls(), after);
}

// A receiver that stops or un-initialises its capture from inside the delivery returns; the object
// can be started or initialised again from the host's thread.
TEST_F(CaptureTest, ReceiverStopsItsOwnCapture) {
  for (bool uninit : {false, true}) {
    SCOPED_TRACE(uninit ? "UnInit" : "Stop");
    auto capture = OpenCamera(CAPTURE_TYPE_RGB24);
    auto stopper = std::make_shared<Recorder>();
    std::atomic<int> returned{0};
    stopper->onCall = [&](Recorder& me, const std::shared_ptr<ICacpInterface>& c) {
      if (me.Calls() == 0) {
        if (uninit)
          c->UnInit();
        else
          c->Stop();
        returned = 1;
      }
    };
    capture->AddCaptureNotify(stopper);
    ASSERT_EQ(capture->Start(), 0);
    ASSERT_TRUE(stopper->WaitFor(1));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(returned.load(), 1);
    EXPECT_EQ(stopper->Calls(), 1u);

    if (uninit) {
      EXPECT_EQ(capture->Start(), -1);
      ASSERT_EQ(capture->Init(MEDIA_TYPE_VIDEO, &cameras_[0], Format(CAPTURE_TYPE_RGB24)), 0);
      capture->AddCaptureNotify(stopper);
    }
    // Start again; the thread stopped from inside may need a moment to finish.
    int started = -1;
    for (int i = 0; i < 100 && started != 0; ++i) {
      started = capture->Start();
      if (started != 0) std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(started, 0);
    ASSERT_TRUE(stopper->WaitFor(3));
    capture->UnInit();
  }
}

// The ALSA stream over ALSA's own "null" device (no sound card needed): buffers of the asked size,
// stop and start again, and a format the device list does not hold refused.
TEST(AlsaStream, NullDeviceDeliversBuffersOfTheAskedSize) {
  std::vector<detail::RawAudioFormat> formats = {{2, 48000, 16, 192000, 4, MEDIASUBTYPE_PCM},
                                                 {1, 16000, 8, 16000, 1, MEDIASUBTYPE_PCM}};
  auto stream = detail::OpenAlsaPcm("null", formats);
  if (stream->SetFormat(0, 480) != 0) GTEST_SKIP() << "ALSA's null device is not configured here";
  EXPECT_EQ(stream->SetFormat(2, 480), -1);
  ASSERT_EQ(stream->SetFormat(1, 160), 0);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<int> lengths;
  stream->SetDeliver([&](const uint8_t*, int length) {
    std::lock_guard<std::mutex> lock(mutex);
    lengths.push_back(length);
    cv.notify_all();
  });
  auto waitFor = [&](size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kPatience, [&] { return lengths.size() >= n; });
  };
  ASSERT_EQ(stream->Run(), 0);
  ASSERT_TRUE(waitFor(3));
  ASSERT_EQ(stream->Stop(), 0);
  ASSERT_EQ(stream->Run(), 0);
  ASSERT_TRUE(waitFor(6));
  stream.reset();
  std::lock_guard<std::mutex> lock(mutex);
  for (int length : lengths) EXPECT_EQ(length, 160); // 160 mono 8-bit frames
}

} // namespace
