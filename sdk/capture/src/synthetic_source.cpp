// Synthetic cameras and microphones: colour bars with a frame-number strip and sine tones, paced by
// the steady clock, for machines without capture devices.

#include "capture_log.h"
#include "device_list.h"
#include "stream_thread.h"
#include "synthetic_frames.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace capture {

// The push order fixes each format's caps index, which callers pass back to SetFormat. Two sizes
// by five subtypes give ten camera formats, so index 7 is 1280x720 RGB24; three rates by two
// channel counts give six microphone formats, the last being 16000 Hz mono.
SyntheticDeviceSet DefaultSyntheticDevices() {
  SyntheticDeviceSet set;
  SyntheticCamera camera;
  camera.displayName = "synthetic:camera:0";
  camera.friendlyName = "Synthetic Camera";
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1280, 720}})
    for (const GUID& subtype : {MEDIASUBTYPE_YUY2, MEDIASUBTYPE_NV12, MEDIASUBTYPE_RGB24, MEDIASUBTYPE_MJPG,
                                MEDIASUBTYPE_H264})
      camera.formats.push_back({w, h, 333333, subtype});
  set.cameras.push_back(camera);

  SyntheticMicrophone mic;
  mic.displayName = "synthetic:mic:0";
  mic.friendlyName = "Synthetic Microphone";
  for (int rate : {48000, 44100, 16000})
    for (int channels : {2, 1}) mic.formats.push_back({channels, rate, 16, MEDIASUBTYPE_PCM});
  set.microphones.push_back(mic);
  return set;
}

int UseSyntheticDevices(const SyntheticDeviceSet& devices) { return detail::SelectSyntheticDevices(devices); }

namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// Falls behind by more than this (a loaded machine) and the clock is taken anew instead of
// delivering a burst.
constexpr auto kMaxLag = std::chrono::milliseconds(200);

// One camera stream. SetFormat has to succeed before StartDevice, which builds the picture maker
// and the clock that each Step then uses; StopDevice drops the maker, so Step may not run again
// until another start.
class SyntheticCameraJob : public StreamJob {
public:
  explicit SyntheticCameraJob(SyntheticCamera camera) : camera_(std::move(camera)) {}

  // Checks everything before storing anything, so a refused format leaves the earlier one in
  // force. Odd sizes are refused because the subsampled picture kinds share colour between
  // neighbouring pixels. A negative height (bottom-up) is stored as positive.
  int SetFormat(int capsIndex, int) override {
    if (capsIndex < 0 || capsIndex >= static_cast<int>(camera_.formats.size())) return -1;
    const SyntheticVideoFormat& f = camera_.formats[static_cast<size_t>(capsIndex)];
    const int type = CaptureTypeOf(f.subtype);
    const int height = f.height < 0 ? -f.height : f.height;
    if (type == CAPTURE_TYPE_NONE || f.width <= 0 || height <= 0 || f.width % 2 || height % 2) return -1;
    format_ = f;
    format_.height = height;
    type_ = type;
    // avgTimePerFrame counts units of 100 ns: 333333 becomes 33333300 ns. A zero or negative value
    // gets that same period, about 30 pictures a second.
    period_ = std::chrono::nanoseconds(f.avgTimePerFrame > 0 ? f.avgTimePerFrame * 100 : 33333300);
    return 0;
  }

  // Fails with -1 when no format was set or the maker is not ready. The maker wants whole frames
  // per second, so the period is turned back and rounded: 33333300 ns is 333333 units, and 1e7 /
  // 333333 rounds to 30.
  int StartDevice() override {
    if (type_ == CAPTURE_TYPE_NONE) return -1;
    // Every start begins a new stream: a fresh encoder begins with a key frame.
    frames_ = std::make_unique<FrameMaker>(format_.width, format_.height, type_,
                                           static_cast<int>(std::lround(1e7 / std::max<int64_t>(1, period_.count() / 100))));
    if (!frames_->Ready()) {
      Log(base::LOG_LEVEL_ERROR, "[CAPTURE]synthetic camera cannot make %dx%d pictures of type %d", format_.width,
          format_.height, type_);
      frames_.reset();
      return -1;
    }
    // Only H.264 streams skip. The count goes down in Step for pictures the encoder really gave
    // out, not for those it held back.
    toSkip_ = type_ == CAPTURE_TYPE_H264 ? camera_.h264SkipFrames : 0;
    due_ = Clock::now();
    return 0;
  }

  void StopDevice() override { frames_.reset(); }

  bool Step(const DeliverFn& deliver, bool paused, const std::atomic<bool>& stop) override {
    if (!SleepUntil(due_, stop)) return true;
    due_ += period_;
    // due_ is already the next picture's time here. With a 33 ms period, a 300 ms stall leaves it
    // about 267 ms in the past, so it moves to now and one picture follows at once instead of
    // eight.
    if (Clock::now() - due_ > kMaxLag) due_ = Clock::now();
    // Tested after the clock has moved on, so resuming brings no burst. No picture is made
    // meanwhile, so the frame numbers carry on without a gap.
    if (paused) return true;
    // The number is used up even when the encoder holds the picture back or it is skipped below,
    // so the first number delivered need not be the first one made.
    const std::vector<uint8_t>& picture = frames_->Make(number_++);
    if (picture.empty()) return true; // the encoder holds it back
    if (toSkip_ > 0) {
      --toSkip_;
      return true;
    }
    if (deliver) deliver(picture.data(), static_cast<int>(picture.size()));
    return true;
  }

private:
  SyntheticCamera camera_;
  SyntheticVideoFormat format_{};
  int type_ = CAPTURE_TYPE_NONE;
  Clock::duration period_{};
  std::unique_ptr<FrameMaker> frames_; // thread only once started
  int toSkip_ = 0;
  // Not reset by StartDevice: the numbers in the strip run on when the same job is stopped and
  // started again.
  uint32_t number_ = 0;
  Clock::time_point due_;
};

class SyntheticMicJob : public StreamJob {
public:
  explicit SyntheticMicJob(SyntheticMicrophone mic) : mic_(std::move(mic)) {}

  // Sets the buffer length in sample frames. Without a positive samplesPerBuffer it is a fiftieth
  // of a second, 960 at 48000 Hz or 882 at 44100 Hz; rates below 50 would give 0, so it is raised
  // to 1.
  int SetFormat(int capsIndex, int samplesPerBuffer) override {
    if (capsIndex < 0 || capsIndex >= static_cast<int>(mic_.formats.size())) return -1;
    const SyntheticAudioFormat& f = mic_.formats[static_cast<size_t>(capsIndex)];
    if (f.channels <= 0 || f.samplesPerSec <= 0 || (f.bitsPerSample != 8 && f.bitsPerSample != 16 && f.bitsPerSample != 32))
      return -1;
    format_ = f;
    frames_ = samplesPerBuffer > 0 ? samplesPerBuffer : f.samplesPerSec / 50;
    if (frames_ <= 0) frames_ = 1;
    return 0;
  }

  int StartDevice() override {
    if (format_.channels <= 0) return -1;
    start_ = Clock::now();
    sent_ = 0;
    return 0;
  }

  void StopDevice() override {}

  // The due time is worked out from the total sent since start_, not by adding up rounded buffer
  // lengths, so rounding does not build up. With 1024 frames at 48000 Hz the first two buffers are
  // due after 21333333 and 42666666 ns.
  bool Step(const DeliverFn& deliver, bool paused, const std::atomic<bool>& stop) override {
    // A buffer is due once its last sample has been "heard".
    const auto due = start_ + std::chrono::nanoseconds((sent_ + frames_) * 1000000000LL / format_.samplesPerSec);
    if (!SleepUntil(due, stop)) return true;
    // start_ and sent_ must be reset together, since the due time is derived from both.
    if (Clock::now() - due > kMaxLag) {
      start_ = Clock::now();
      sent_ = 0;
    } else {
      sent_ += frames_;
    }
    // sent_ has already advanced but position_ has not: the pacing goes on through a pause, while
    // the tone resumes at the phase where it stopped.
    if (paused) return true;
    MakeTone(buffer_, format_.channels, format_.samplesPerSec, format_.bitsPerSample, frames_, position_);
    position_ += frames_;
    if (deliver) deliver(buffer_.data(), static_cast<int>(buffer_.size()));
    return true;
  }

private:
  SyntheticMicrophone mic_;
  SyntheticAudioFormat format_{};
  int frames_ = 0;
  int64_t position_ = 0; // sample frames made so far: the tone runs on across buffers
  // Sample frames since start_, for pacing only. Unlike position_, it returns to zero on a start
  // or after a long lag.
  int64_t sent_ = 0;
  Clock::time_point start_;
  std::vector<uint8_t> buffer_;
};

// Serves either class of device: audio_ decides which of the two vectors List and Open look at.
class SyntheticSource : public IDeviceSource {
public:
  SyntheticSource(std::vector<SyntheticCamera> cameras, std::vector<SyntheticMicrophone> mics, bool audio)
      : cameras_(std::move(cameras)), mics_(std::move(mics)), audio_(audio) {}

  bool IsAudio() const override { return audio_; }

  // An empty class answers 1, not an error code below zero; the list is cleared first in either
  // case.
  int List(std::vector<RawDevice>& out) override {
    out.clear();
    if (audio_) {
      for (const auto& mic : mics_) {
        RawDevice d;
        d.displayName = mic.displayName;
        d.friendlyName = mic.friendlyName;
        for (const auto& f : mic.formats) {
          // Bytes per sample frame: 2 channels of 16 bits make 4, and 48000 of those a second make
          // 192000 bytes.
          const int block = f.channels * f.bitsPerSample / 8;
          d.audio.push_back({f.channels, f.samplesPerSec, f.bitsPerSample, block * f.samplesPerSec, block, f.subtype});
        }
        out.push_back(std::move(d));
      }
    } else {
      for (const auto& camera : cameras_) {
        RawDevice d;
        d.displayName = camera.displayName;
        d.friendlyName = camera.friendlyName;
        for (const auto& f : camera.formats) d.video.push_back({f.width, f.height, f.avgTimePerFrame, f.subtype});
        out.push_back(std::move(d));
      }
    }
    return out.empty() ? 1 : 0;
  }

  // Goes by displayName, the first match winning, and gives each opened stream a job with its own
  // copy of the device settings. An unknown name gives null.
  std::unique_ptr<IDeviceStream> Open(const std::string& displayName) override {
    if (audio_) {
      for (const auto& mic : mics_)
        if (mic.displayName == displayName)
          return std::make_unique<ThreadedStream>(std::make_shared<SyntheticMicJob>(mic));
    } else {
      for (const auto& camera : cameras_)
        if (camera.displayName == displayName)
          return std::make_unique<ThreadedStream>(std::make_shared<SyntheticCameraJob>(camera));
    }
    return nullptr;
  }

private:
  std::vector<SyntheticCamera> cameras_;
  std::vector<SyntheticMicrophone> mics_;
  bool audio_;
};

} // namespace

std::unique_ptr<IDeviceSource> MakeSyntheticCameraSource(std::vector<SyntheticCamera> cameras) {
  return std::make_unique<SyntheticSource>(std::move(cameras), std::vector<SyntheticMicrophone>{}, false);
}

std::unique_ptr<IDeviceSource> MakeSyntheticMicSource(std::vector<SyntheticMicrophone> microphones) {
  return std::make_unique<SyntheticSource>(std::vector<SyntheticCamera>{}, std::move(microphones), true);
}

} // namespace detail
} // namespace capture
