#pragma once
// Camera and microphone capture for hosts of the SDK.
//
// A host lists the devices with ICacpInterface::GetCaptureDevices (built once per process, on the
// first call), creates a capture object with Create, initialises it with one listed device and one of
// that device's format records, registers its receivers and starts it. Every captured buffer goes, as
// it comes, to each receiver's OnCaptureData on the capture object's delivery thread.
//
// Cameras are V4L2 video capture devices and microphones ALSA capture devices, unless the host chose
// the synthetic devices (capture/synthetic_devices.h) before the first listing.

#include <capture/capture_export.h>

#include <cstdint>
#include <memory>

namespace capture {

// Device class asked for. Any nonzero value means microphones.
typedef int emMEDIA_TYPE;
enum : int {
  MEDIA_TYPE_VIDEO = 0,
  MEDIA_TYPE_AUDIO = 1,
};

// What the captured bytes are.
typedef int emCAPTURE_TYPE;
enum : int {
  CAPTURE_TYPE_NONE = 0,
  CAPTURE_TYPE_YUY2 = 1,  // packed Y0 U Y1 V
  CAPTURE_TYPE_RGB24 = 2, // packed R G B, top row first
  CAPTURE_TYPE_NV12 = 3,  // Y plane, then interleaved U V at half resolution
  CAPTURE_TYPE_H264 = 4,  // Annex B byte stream
  CAPTURE_TYPE_MJPG = 5,  // one JPEG picture per buffer
  CAPTURE_TYPE_PCM = 6,   // interleaved integer PCM
  // Audio kinds a session forwards without encoding; capture never reports them.
  CAPTURE_TYPE_AUDIO_RAW = 7, // sound sent as captured
  CAPTURE_TYPE_AAC = 8,       // AAC frames of 1024 samples
  CAPTURE_TYPE_OPUS = 9,      // Opus frames
};

// A format's media subtype, in the layout of a Windows GUID.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// The subtypes of the capture kinds ({XXXXXXXX-0000-0010-8000-00AA00389B71} for four-character codes).
CAPTURE_EXPORT extern const GUID MEDIASUBTYPE_YUY2;
CAPTURE_EXPORT extern const GUID MEDIASUBTYPE_RGB24;
CAPTURE_EXPORT extern const GUID MEDIASUBTYPE_NV12;
CAPTURE_EXPORT extern const GUID MEDIASUBTYPE_H264;
CAPTURE_EXPORT extern const GUID MEDIASUBTYPE_MJPG;
CAPTURE_EXPORT extern const GUID MEDIASUBTYPE_PCM;
// The subtype of a four-character code (for example 'I420'), which capture does not offer.
CAPTURE_EXPORT GUID SubtypeFromFourcc(uint32_t fourcc);

// What a receiver learns about an initialised capture object.
struct CaptureInfo {
  int32_t type;                // emCAPTURE_TYPE of the format
  int32_t widthOrSampleFormat; // video: width; audio: 0 for 8-bit, 1 for 16-bit, 2 for 32-bit samples
  int32_t heightOrSampleRate;  // video: height; audio: samples per second
  int32_t channels;            // video: 0; audio: channel count
};

// One camera format.
struct stVideoCaptureParam {
  int32_t width;
  int32_t height;        // always positive
  int32_t capsIndex;     // the format's index in the device's own list
  int32_t captureType;   // emCAPTURE_TYPE
  GUID subtype;
  int64_t frameInterval; // milliseconds between frames (333,333 x 100 ns gives 33)
};

// One microphone format.
struct stAudioCaptureParam {
  int32_t channels;
  int32_t samplesPerSec;
  int32_t bitsPerSample;
  int32_t samplesPerBuffer; // 0 in the list; the caller sets the sample frames per delivered buffer
  int32_t captureType;      // emCAPTURE_TYPE
  GUID subtype;
  int32_t capsIndex;
  int32_t avgBytesPerSec;
};

// The element type of a device's format array: a camera's records are read as video, a
// microphone's as audio.
union stCaptureParam {
  stVideoCaptureParam video;
  stAudioCaptureParam audio;
};

// One listed device. Names are UTF-8, NUL-terminated; friendly names are unique within their class
// (a repeated name gets "_1", "_2", ... in the order met).
struct stCaptureDeviceInfo {
  char displayName[256];
  char friendlyName[256];
  uint64_t paramCount;
  stCaptureParam* params; // paramCount records, null when there are none
};

class ICacpInterface;

// Implemented by receivers. Called on the capture object's delivery thread for every buffer, with
// no lock of the capture object held: a receiver may add or remove receivers from within. data is
// valid only during the call. A receiver removed (DelCaptureNotify) is not called by any delivery
// that begins after the removal, including the rest of a delivery in progress.
class CAPTURE_EXPORT ICaptureNotify {
public:
  virtual ~ICaptureNotify() = default;
  virtual void OnCaptureData(std::shared_ptr<ICacpInterface> capture, const char* data, int length) = 0;
};

class CAPTURE_EXPORT ICapture {
public:
  virtual ~ICapture() = default;
};

class CAPTURE_EXPORT ICacpInterface : public ICapture {
public:
  ICacpInterface();
  ICacpInterface& operator=(const ICacpInterface&);
  ~ICacpInterface() override;

  // Registers a receiver (once; a second registration of the same object is ignored). Ignored for an
  // empty pointer and outside Init..UnInit.
  virtual void AddCaptureNotify(std::shared_ptr<ICaptureNotify> receiver) = 0;
  // Removes every registration of the receiver. Ignored as above.
  virtual void DelCaptureNotify(std::shared_ptr<ICaptureNotify> receiver) = 0;
  // The information of the last successful Init; empty before.
  virtual std::shared_ptr<CaptureInfo> GetCaptureInfo() = 0;
  // Opens the listed device in one of its formats (format points to a stVideoCaptureParam or
  // stAudioCaptureParam equal to one of the device's records; for audio with samplesPerBuffer set).
  // GetCaptureDevices must have been called before. 0, or -1 (nothing is left open).
  virtual int Init(emMEDIA_TYPE type, const stCaptureDeviceInfo* device, const void* format) = 0;
  // Stops capturing and closes the device; receivers are forgotten. The host calls it before letting
  // go of the object (until then the object keeps itself alive).
  virtual void UnInit() = 0;
  // Starts (or resumes) delivering buffers; 0, or -1 when not initialised or the device fails.
  virtual int Start() = 0;
  // Stops capturing; 0, or -1 when not initialised.
  virtual int Stop() = 0;

  // A new capture object; which device class it captures is decided by Init (type is not used).
  static std::shared_ptr<ICacpInterface> Create(emMEDIA_TYPE type);
  // The process-wide device list of a class (built on the first call): count devices from *list, or
  // count 0 and a null list. The records stay valid and unchanged for the life of the process.
  // Always returns 0.
  static int GetCaptureDevices(emMEDIA_TYPE type, unsigned int& count, stCaptureDeviceInfo** list);
};

} // namespace capture
