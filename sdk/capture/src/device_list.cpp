/*
 * Builds the camera and microphone lists once and finds a listed device again when it has to be
 * opened. Under the registry's mutex, GetDeviceList has each source list its raw devices and turns
 * them into fixed-size records whose params pointers lead into arrays the registry keeps. The
 * lists then stay unchanged until a test reset, which is why they are read outside the mutex.
 * OpenListedDevice lists the devices anew and repeats the same renaming, so it relies on
 * duplicates coming back in the same order.
 */
#include "device_list.h"

#include "capture_log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>

namespace capture {

namespace {

// The code goes into Data1 with its first character in the lowest byte: 'Y', 'U', 'Y', '2' are
// 0x59, 0x55, 0x59, 0x32 and give 0x32595559. The other fields are the same for each code.
constexpr GUID FourccGuid(uint32_t fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

} // namespace

const GUID MEDIASUBTYPE_YUY2 = FourccGuid(0x32595559);  // 'YUY2'
const GUID MEDIASUBTYPE_NV12 = FourccGuid(0x3231564E);  // 'NV12'
const GUID MEDIASUBTYPE_MJPG = FourccGuid(0x47504A4D);  // 'MJPG'
const GUID MEDIASUBTYPE_H264 = FourccGuid(0x34363248);  // 'H264'
const GUID MEDIASUBTYPE_PCM = FourccGuid(0x00000001);   // wave format tag 1
const GUID MEDIASUBTYPE_RGB24 = {0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};

GUID SubtypeFromFourcc(uint32_t fourcc) { return FourccGuid(fourcc); }

namespace detail {

namespace {

struct Registry {
  std::mutex mutex; // serialises the build
  // Set after both classes were tried, even if one failed or was empty, so a failed listing is not
  // tried again.
  bool built = false;
  std::unique_ptr<IDeviceSource> cameraSource; // null: the machine's own
  std::unique_ptr<IDeviceSource> micSource;
  std::vector<stCaptureDeviceInfo> cameras;
  std::vector<stCaptureDeviceInfo> microphones;
  // Appending to a std::list moves no element, so the params pointers of earlier records hold
  // while later devices are added.
  std::list<std::vector<stCaptureParam>> formats; // the arrays the records point to
};

// Never destroyed: the records stay valid for capture objects that outlive static destruction.
Registry& Reg() {
  static Registry* registry = new Registry;
  return *registry;
}

// A name over 255 bytes is cut: of 300 bytes, 255 are kept and to[255] is the terminator.
// OpenListedDevice cuts in the same way before it compares.
void CopyName(char (&to)[256], const std::string& from) {
  const size_t n = std::min(from.size(), sizeof(to) - 1);
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

std::vector<stCaptureParam> VideoRecords(const RawDevice& device) {
  std::vector<stCaptureParam> records;
  for (size_t i = 0; i < device.video.size(); ++i) {
    const RawVideoFormat& raw = device.video[i];
    const int32_t height = raw.height < 0 ? -raw.height : raw.height;
    // From 100-ns units to whole milliseconds: 333333 becomes 33. Formats of the same size and
    // subtype at 333333 and 333667 therefore count as one, and the first is kept.
    const int64_t interval = raw.avgTimePerFrame / 10000;
    const bool listed = std::any_of(records.begin(), records.end(), [&](const stCaptureParam& r) {
      return r.video.width == raw.width && r.video.height == height && r.video.frameInterval == interval &&
             r.video.subtype == raw.subtype;
    });
    if (listed) continue;
    const emCAPTURE_TYPE type = CaptureTypeOf(raw.subtype);
    if (type == CAPTURE_TYPE_NONE) {
      Log(base::LOG_LEVEL_WARNING, "[CAPTURE]Unknown subtype[%s]", GuidString(raw.subtype).c_str());
      continue;
    }
    stCaptureParam record;
    std::memset(&record, 0, sizeof(record));
    record.video.width = raw.width;
    record.video.height = height;
    // The position in the raw list, not in records: if raw format 1 repeats format 0, the records
    // carry 0 and 2. The stream's SetFormat counts in raw positions.
    record.video.capsIndex = static_cast<int32_t>(i);
    record.video.captureType = type;
    record.video.subtype = raw.subtype;
    record.video.frameInterval = interval;
    records.push_back(record);
    Log(base::LOG_LEVEL_DEBUG, "[CAPTURE][%d][%d*%d][%" PRId64 "][%d][%s]", static_cast<int>(i), raw.width, height,
        interval, type, GuidString(raw.subtype).c_str());
  }
  return records;
}

std::vector<stCaptureParam> AudioRecords(const RawDevice& device) {
  std::vector<stCaptureParam> records;
  for (size_t i = 0; i < device.audio.size(); ++i) {
    const RawAudioFormat& raw = device.audio[i];
    // blockAlign is not compared, so formats that differ in nothing else become one record.
    const bool listed = std::any_of(records.begin(), records.end(), [&](const stCaptureParam& r) {
      return r.audio.channels == raw.channels && r.audio.samplesPerSec == raw.samplesPerSec &&
             r.audio.avgBytesPerSec == raw.avgBytesPerSec && r.audio.bitsPerSample == raw.bitsPerSample &&
             r.audio.subtype == raw.subtype;
    });
    if (listed) continue;
    const emCAPTURE_TYPE type = CaptureTypeOf(raw.subtype);
    if (type != CAPTURE_TYPE_PCM) continue; // not offered, and not worth a message
    stCaptureParam record;
    std::memset(&record, 0, sizeof(record));
    record.audio.channels = raw.channels;
    record.audio.samplesPerSec = raw.samplesPerSec;
    record.audio.bitsPerSample = raw.bitsPerSample;
    record.audio.samplesPerBuffer = 0;
    record.audio.captureType = type;
    record.audio.subtype = raw.subtype;
    record.audio.capsIndex = static_cast<int32_t>(i);
    record.audio.avgBytesPerSec = raw.avgBytesPerSec;
    records.push_back(record);
    Log(base::LOG_LEVEL_DEBUG, "[CAPTURE]audio param:%d|%d|%d|%d|%d|%d|%d|%s", static_cast<int>(raw.subtype.Data1 & 0xFFFF),
        raw.channels, raw.samplesPerSec, raw.avgBytesPerSec, raw.blockAlign, raw.bitsPerSample, 0,
        GuidString(raw.subtype).c_str());
  }
  return records;
}

// The caller holds reg.mutex, because the first call for a class creates and stores its source.
IDeviceSource& SourceOf(Registry& reg, bool audio) {
  auto& source = audio ? reg.micSource : reg.cameraSource;
  if (!source) source = audio ? MakeAlsaSource() : MakeV4l2Source("/dev");
  return *source;
}

void BuildClass(Registry& reg, bool audio) {
  const char* word = audio ? "mic" : "camera";
  std::vector<RawDevice> raw;
  const int rc = SourceOf(reg, audio).List(raw);
  if (rc != 0 || raw.empty()) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]CreateClassEnumerator for[%s] failed[%d]", word, rc == 0 ? 1 : rc);
    return;
  }
  auto& list = audio ? reg.microphones : reg.cameras;
  std::vector<std::string> seen;
  int counter = 1;
  for (const RawDevice& device : raw) {
    std::string name = device.friendlyName;
    // Done before the formatsRead check, so an unreadable device still uses up its name.
    // OpenListedDevice numbers the same way: with two devices called Cam, the second is Cam_1 in
    // both, even when the first is left out here.
    MakeUniqueName(name, seen, counter);
    if (!device.formatsRead) {
      Log(base::LOG_LEVEL_ERROR, "[CAPTURE]GetParam failed");
      continue;
    }
    reg.formats.push_back(audio ? AudioRecords(device) : VideoRecords(device));
    auto& records = reg.formats.back();
    stCaptureDeviceInfo info;
    std::memset(&info, 0, sizeof(info));
    CopyName(info.displayName, device.displayName);
    CopyName(info.friendlyName, name);
    info.paramCount = records.size();
    // A device with no usable format is still listed, with a count of 0 and a null pointer.
    info.params = records.empty() ? nullptr : records.data();
    Log(base::LOG_LEVEL_INFO, "[CAPTURE][%s] name:%s", word, info.friendlyName);
    list.push_back(info);
  }
}

} // namespace

// The counter goes up only when a suffix is added, and it is shared by the names of a pass: Cam,
// Cam, Mic, Mic become Cam, Cam_1, Mic, Mic_2.
void MakeUniqueName(std::string& name, std::vector<std::string>& seen, int& counter) {
  if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
    name.append(1, '_').append(std::to_string(counter));
    ++counter;
  }
  seen.push_back(name);
}

emCAPTURE_TYPE CaptureTypeOf(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_YUY2) return CAPTURE_TYPE_YUY2;
  if (subtype == MEDIASUBTYPE_RGB24) return CAPTURE_TYPE_RGB24;
  if (subtype == MEDIASUBTYPE_NV12) return CAPTURE_TYPE_NV12;
  if (subtype == MEDIASUBTYPE_H264) return CAPTURE_TYPE_H264;
  if (subtype == MEDIASUBTYPE_MJPG) return CAPTURE_TYPE_MJPG;
  if (subtype == MEDIASUBTYPE_PCM) return CAPTURE_TYPE_PCM;
  return CAPTURE_TYPE_NONE;
}

std::string GuidString(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

void GetDeviceList(bool audio, unsigned int& count, stCaptureDeviceInfo** list) {
  Registry& reg = Reg();
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    if (!reg.built) {
      BuildClass(reg, false);
      BuildClass(reg, true);
      reg.built = true;
    }
  }
  auto& devices = audio ? reg.microphones : reg.cameras;
  count = static_cast<unsigned int>(devices.size());
  if (list) *list = devices.empty() ? nullptr : devices.data();
}

const std::vector<stCaptureDeviceInfo>& BuiltDeviceList(bool audio) {
  Registry& reg = Reg();
  return audio ? reg.microphones : reg.cameras;
}

int SelectSyntheticDevices(const SyntheticDeviceSet& devices) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  // Records already built name devices of the current sources, and OpenListedDevice would look for
  // them in the new ones.
  if (reg.built) return -1;
  reg.cameraSource = MakeSyntheticCameraSource(devices.cameras);
  reg.micSource = MakeSyntheticMicSource(devices.microphones);
  return 0;
}

std::unique_ptr<IDeviceStream> OpenListedDevice(bool audio, const stCaptureDeviceInfo& device) {
  Registry& reg = Reg();
  IDeviceSource* source = nullptr;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    // The lock covers just the creation of the source; the listing and opening below run without
    // it, so the source must not be replaced meanwhile.
    source = &SourceOf(reg, audio);
  }
  std::vector<RawDevice> raw;
  const int rc = source->List(raw);
  if (rc < 0) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]CreateClassEnumerator failed[%d]", rc);
    return nullptr;
  }
  std::vector<std::string> seen;
  int counter = 1;
  for (const RawDevice& candidate : raw) {
    std::string name = candidate.friendlyName;
    MakeUniqueName(name, seen, counter);
    // The records hold the names cut to 255 bytes.
    if (candidate.displayName.substr(0, 255) != device.displayName || name.substr(0, 255) != device.friendlyName)
      continue;
    // Opened by the full name, since the record may hold only its first 255 bytes.
    auto stream = source->Open(candidate.displayName);
    if (!stream) Log(base::LOG_LEVEL_ERROR, "[CAPTURE]BindToObject Failed");
    return stream;
  }
  return nullptr;
}

// Frees the arrays behind earlier records, so pointers obtained from GetDeviceList before the
// reset must no longer be used.
void ResetDeviceListsForTest(std::unique_ptr<IDeviceSource> cameras, std::unique_ptr<IDeviceSource> microphones) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lock(reg.mutex);
  reg.built = false;
  reg.cameras.clear();
  reg.microphones.clear();
  reg.formats.clear();
  reg.cameraSource = std::move(cameras);
  reg.micSource = std::move(microphones);
}

} // namespace detail
} // namespace capture
