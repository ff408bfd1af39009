#pragma once
// The back-ends under the device lists and the capture object: one source per device class (V4L2
// cameras, ALSA microphones, or the synthetic devices), each listing its devices with their raw
// formats and opening one of them as a stream.

#include "capture/capture_interface.h"
#include "capture/synthetic_devices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capture::detail {

// A camera format as the device reports it, before checks and de-duplication.
struct RawVideoFormat {
  int32_t width;
  int32_t height;          // negative for a bottom-up picture
  int64_t avgTimePerFrame; // 100-ns units
  GUID subtype;
};

// A microphone format as the device reports it.
struct RawAudioFormat {
  int32_t channels;
  int32_t samplesPerSec;
  int32_t bitsPerSample;
  int32_t avgBytesPerSec;
  int32_t blockAlign;
  GUID subtype;
};

struct RawDevice {
  std::string displayName; // how the source finds the device again
  std::string friendlyName;
  bool formatsRead = true; // false: the device's formats could not be read (left out of the list)
  std::vector<RawVideoFormat> video; // the index is the format's capsIndex
  std::vector<RawAudioFormat> audio;
};

// Called on the stream's own thread for every buffer; the bytes are valid during the call only.
using DeliverFn = std::function<void(const uint8_t* data, int length)>;

// One opened device. Run, Pause and Stop come from the host's thread, or from inside a delivery
// (a receiver that stops its capture): the stream never joins its own thread.
class IDeviceStream {
public:
  virtual ~IDeviceStream() = default;
  // Chooses the format with this index of the device's raw list. samplesPerBuffer (audio): sample
  // frames a buffer, 0 for the device's choice. 0; -1 when the format cannot be set; -2 when the
  // device is busy.
  virtual int SetFormat(int capsIndex, int samplesPerBuffer) = 0;
  // Where buffers go; set once, before the first Run or Pause.
  virtual void SetDeliver(DeliverFn deliver) = 0;
  // Starts or resumes delivering. 0 or -1.
  virtual int Run() = 0;
  // Keeps the device open and delivers nothing. 0 or -1.
  virtual int Pause() = 0;
  // Stops capturing; Run starts again. 0 or -1.
  virtual int Stop() = 0;
};

class IDeviceSource {
public:
  virtual ~IDeviceSource() = default;
  // "camera" or "mic": the class's word in messages.
  virtual bool IsAudio() const = 0;
  // Lists the devices: 0 when there are some, 1 when the class has none, negative when the list
  // cannot be read.
  virtual int List(std::vector<RawDevice>& out) = 0;
  // Opens the device of that display name; null when it is gone or cannot be opened.
  virtual std::unique_ptr<IDeviceStream> Open(const std::string& displayName) = 0;
};

std::unique_ptr<IDeviceSource> MakeV4l2Source(const std::string& devFolder);
std::unique_ptr<IDeviceSource> MakeAlsaSource();
// A stream over any ALSA PCM name with these formats (the source opens "plughw:..." through it).
std::unique_ptr<IDeviceStream> OpenAlsaPcm(const std::string& pcmName, std::vector<RawAudioFormat> formats);
std::unique_ptr<IDeviceSource> MakeSyntheticCameraSource(std::vector<SyntheticCamera> cameras);
std::unique_ptr<IDeviceSource> MakeSyntheticMicSource(std::vector<SyntheticMicrophone> microphones);

} // namespace capture::detail
