// Microphones: the capture devices of the ALSA sound cards ("hw:CARD=<id>,DEV=<n>"), read through
// the plug layer so that every listed format can be delivered as asked.

#include "capture_log.h"
#include "device_list.h"
#include "stream_thread.h"

#include <alsa/asoundlib.h>

#include <cstring>

namespace capture::detail {

namespace {

// The order of these three tables, with bit depth outermost and rate innermost, fixes the caps
// indices, so reordering them renumbers formats. On a device that takes everything, 16-bit stereo
// at 48000 is index 0, 16-bit mono at 48000 is 7 and 8-bit stereo at 48000 is 14.
constexpr int kRates[] = {48000, 44100, 32000, 22050, 16000, 11025, 8000};
constexpr int kChannels[] = {2, 1};
constexpr int kBits[] = {16, 8, 32};

snd_pcm_format_t FormatOfBits(int bits) {
  return bits == 8 ? SND_PCM_FORMAT_U8 : bits == 32 ? SND_PCM_FORMAT_S32_LE : SND_PCM_FORMAT_S16_LE;
}

// The formats the device takes natively, in a fixed order (the index is the caps index).
std::vector<RawAudioFormat> Formats(const std::string& name, bool& read) {
  std::vector<RawAudioFormat> out;
  snd_pcm_t* pcm = nullptr;
  // Opening non-blocking returns at once when another program holds the device. read then stays
  // false, which tells a device that could not be asked from one that takes none of the formats.
  read = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0;
  if (!read) return out;
  snd_pcm_hw_params_t* any = nullptr;
  snd_pcm_hw_params_t* probe = nullptr;
  snd_pcm_hw_params_malloc(&any);
  snd_pcm_hw_params_malloc(&probe);
  if (any && probe && snd_pcm_hw_params_any(pcm, any) >= 0) {
    for (int bits : kBits)
      for (int channels : kChannels)
        for (int rate : kRates) {
          // Each set call narrows the configuration space, so every combination starts from a
          // fresh copy of the full one; otherwise the first accepted format would rule out the
          // rest.
          snd_pcm_hw_params_copy(probe, any);
          if (snd_pcm_hw_params_set_access(pcm, probe, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
              snd_pcm_hw_params_set_format(pcm, probe, FormatOfBits(bits)) < 0 ||
              snd_pcm_hw_params_set_channels(pcm, probe, static_cast<unsigned>(channels)) < 0 ||
              snd_pcm_hw_params_set_rate(pcm, probe, static_cast<unsigned>(rate), 0) < 0)
            continue;
          // Bytes per sample frame: 16-bit stereo gives 2 * 16 / 8 = 4, hence 192000 bytes a
          // second at 48000 Hz.
          const int block = channels * bits / 8;
          out.push_back({channels, rate, bits, block * rate, block, MEDIASUBTYPE_PCM});
        }
  } else {
    read = false;
  }
  snd_pcm_hw_params_free(any);
  snd_pcm_hw_params_free(probe);
  snd_pcm_close(pcm);
  return out;
}

// Reads one PCM in frames and hands on whole buffers of frames_ frames. SetFormat opens and
// configures the handle and must succeed before StartDevice and Step can work.
class AlsaJob : public StreamJob {
public:
  AlsaJob(std::string pcmName, std::vector<RawAudioFormat> formats)
      : pcmName_(std::move(pcmName)), formats_(std::move(formats)) {}
  ~AlsaJob() override { Close(); }

  // Returns 0, -2 when the device is busy, or -1 for a bad index or any other failure. The index
  // counts within formats_.
  int SetFormat(int capsIndex, int samplesPerBuffer) override {
    if (capsIndex < 0 || capsIndex >= static_cast<int>(formats_.size())) return -1;
    format_ = formats_[static_cast<size_t>(capsIndex)];
    // Without a caller's size a buffer holds 20 ms: 48000 / 50 = 960 frames. 11025 Hz truncates to
    // 220.
    frames_ = samplesPerBuffer > 0 ? samplesPerBuffer : format_.samplesPerSec / 50;
    // A handle left from an earlier call is released first, as it could itself make the new open
    // report busy.
    Close();
    const int rc = snd_pcm_open(&pcm_, pcmName_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
      pcm_ = nullptr;
      return rc == -EBUSY ? -2 : -1;
    }
    snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(frames_);
    // Eight periods of room, 160 ms for 960 frames at 48000 Hz, let the reader run late before
    // sound is lost. ALSA may adjust both sizes; Step counts frames itself and does not depend on
    // them.
    snd_pcm_uframes_t buffer = period * 8;
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_malloc(&hw);
    const bool ok = hw && snd_pcm_hw_params_any(pcm_, hw) >= 0 &&
                    snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
                    snd_pcm_hw_params_set_format(pcm_, hw, FormatOfBits(format_.bitsPerSample)) >= 0 &&
                    snd_pcm_hw_params_set_channels(pcm_, hw, static_cast<unsigned>(format_.channels)) >= 0 &&
                    snd_pcm_hw_params_set_rate(pcm_, hw, static_cast<unsigned>(format_.samplesPerSec), 0) >= 0 &&
                    snd_pcm_hw_params_set_period_size_near(pcm_, hw, &period, nullptr) >= 0 &&
                    snd_pcm_hw_params_set_buffer_size_near(pcm_, hw, &buffer) >= 0 && snd_pcm_hw_params(pcm_, hw) >= 0;
    snd_pcm_hw_params_free(hw);
    if (!ok) {
      Close();
      return -1;
    }
    bytes_.assign(static_cast<size_t>(frames_) * format_.blockAlign, 0);
    return 0;
  }

  // After snd_pcm_drop a PCM must be prepared before it can start again. Clearing filled_ discards
  // a part-filled buffer from the previous run.
  int StartDevice() override {
    if (!pcm_ || snd_pcm_prepare(pcm_) < 0) return -1;
    filled_ = 0;
    return snd_pcm_start(pcm_) < 0 ? -1 : 0;
  }

  void StopDevice() override {
    if (pcm_) snd_pcm_drop(pcm_);
  }

  bool Step(const DeliverFn& deliver, bool paused, const std::atomic<bool>&) override {
    // The 50 ms limit hands control back regularly even in silence from the device. A negative
    // result falls through to the read, whose error is handled below.
    const int ready = snd_pcm_wait(pcm_, 50);
    if (ready == 0) return true;
    // Asks only for the missing frames and appends them: with 400 of 960 stereo 16-bit frames
    // held, up to 560 more go in at byte 1600.
    const snd_pcm_sframes_t n =
        snd_pcm_readi(pcm_, bytes_.data() + static_cast<size_t>(filled_) * format_.blockAlign,
                      static_cast<snd_pcm_uframes_t>(frames_ - filled_));
    if (n == -EAGAIN) return true;
    if (n < 0) {
      // An overrun (or a suspend) loses sound, not the stream.
      if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0) {
        Log(base::LOG_LEVEL_ERROR, "[CAPTURE]microphone read failed:%s", snd_strerror(static_cast<int>(n)));
        return false;
      }
      // Recovery from an overrun leaves the PCM prepared but not running, so capture is started
      // again. Frames already gathered stay in the buffer.
      snd_pcm_start(pcm_);
      return true;
    }
    filled_ += static_cast<int>(n);
    if (filled_ < frames_) return true;
    // The count restarts even while paused: sound is still read, then dropped, so the device
    // buffer does not overrun and resuming does not deliver old sound. bytes_ is overwritten by
    // the next read.
    filled_ = 0;
    if (!paused && deliver) deliver(bytes_.data(), static_cast<int>(bytes_.size()));
    return true;
  }

private:
  void Close() {
    if (pcm_) snd_pcm_close(pcm_);
    pcm_ = nullptr;
  }

  std::string pcmName_; // opened through the plug layer, so every listed format is delivered as asked
  std::vector<RawAudioFormat> formats_;
  RawAudioFormat format_{};
  int frames_ = 0;
  int filled_ = 0;
  snd_pcm_t* pcm_ = nullptr;
  std::vector<uint8_t> bytes_;
};

// Calls visit(hw name, friendly name) for every capture device of every card.
template <typename Visit>
void ForEachCaptureDevice(Visit visit) {
  int card = -1;
  // Starting from -1 asks for the first card, and ALSA sets -1 again after the last; the device
  // loop below works the same way.
  while (snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* ctl = nullptr;
    const std::string ctlName = "hw:" + std::to_string(card);
    if (snd_ctl_open(&ctl, ctlName.c_str(), 0) < 0) continue;
    snd_ctl_card_info_t* cardInfo = nullptr;
    snd_pcm_info_t* pcmInfo = nullptr;
    snd_ctl_card_info_malloc(&cardInfo);
    snd_pcm_info_malloc(&pcmInfo);
    if (cardInfo && pcmInfo && snd_ctl_card_info(ctl, cardInfo) >= 0) {
      int device = -1;
      while (snd_ctl_pcm_next_device(ctl, &device) == 0 && device >= 0) {
        snd_pcm_info_set_device(pcmInfo, static_cast<unsigned>(device));
        snd_pcm_info_set_subdevice(pcmInfo, 0);
        snd_pcm_info_set_stream(pcmInfo, SND_PCM_STREAM_CAPTURE);
        if (snd_ctl_pcm_info(ctl, pcmInfo) < 0) continue; // no capture on this device
        // The name is built from the card's id string, not its number, as in hw:CARD=PCH,DEV=0.
        const std::string hw =
            std::string("hw:CARD=") + snd_ctl_card_info_get_id(cardInfo) + ",DEV=" + std::to_string(device);
        visit(hw, std::string(snd_pcm_info_get_name(pcmInfo)) + " (" + snd_ctl_card_info_get_name(cardInfo) + ")");
      }
    }
    snd_pcm_info_free(pcmInfo);
    snd_ctl_card_info_free(cardInfo);
    snd_ctl_close(ctl);
  }
}

class AlsaSource : public IDeviceSource {
public:
  bool IsAudio() const override { return true; }

  int List(std::vector<RawDevice>& out) override {
    out.clear();
    ForEachCaptureDevice([&](const std::string& hw, const std::string& name) {
      RawDevice device;
      device.displayName = hw;
      device.friendlyName = name;
      // A device whose formats could not be read is still listed, with no formats and formatsRead
      // false.
      device.audio = Formats(hw, device.formatsRead);
      out.push_back(std::move(device));
    });
    return out.empty() ? 1 : 0;
  }

  std::unique_ptr<IDeviceStream> Open(const std::string& displayName) override {
    bool found = false;
    ForEachCaptureDevice([&](const std::string& hw, const std::string&) { found = found || hw == displayName; });
    if (!found) return nullptr;
    bool read = false;
    // The formats are probed again in the same fixed order, so a caps index from the listing fits
    // as long as the device accepts the same set. A device that cannot be probed now is refused.
    auto formats = Formats(displayName, read);
    if (!read) return nullptr;
    return std::make_unique<ThreadedStream>(std::make_shared<AlsaJob>("plug" + displayName, std::move(formats)));
  }
};

} // namespace

std::unique_ptr<IDeviceSource> MakeAlsaSource() { return std::make_unique<AlsaSource>(); }

// Uses the PCM name and formats as given, without the search, the probe or the plug prefix that
// Open applies.
std::unique_ptr<IDeviceStream> OpenAlsaPcm(const std::string& pcmName, std::vector<RawAudioFormat> formats) {
  return std::make_unique<ThreadedStream>(std::make_shared<AlsaJob>(pcmName, std::move(formats)));
}

} // namespace capture::detail
