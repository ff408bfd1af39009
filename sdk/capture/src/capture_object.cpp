/*
 * Connects a listed device to the receivers of a capture object. Init matches the caller's device
 * and format against the process-wide list, opens a stream and joins it to a sink that passes each
 * buffer on; Start, Pause and Stop then drive that stream. An atomic state admits one Init or
 * UnInit at a time and gates the other stream calls. The sink holds a strong reference to the
 * object, so the object lives until UnInit breaks that cycle.
 */
#include "capture/capture_object.h"

#include "capture_log.h"
#include "device_list.h"
#include "sample_sink.h"

#include <atomic>
#include <cinttypes>
#include <cstring>
#include <mutex>

namespace capture {

using detail::Log;

struct CCapture::Impl {
  std::atomic<int> state{0}; // 0 idle, 1 initialising, 2 ready, 3 uninitialising
  std::unique_ptr<detail::IDeviceStream> stream; // host thread (Init, UnInit)
  std::mutex mutex;
  std::shared_ptr<detail::CSampleSink> sink; // guarded by mutex; set while ready
  std::shared_ptr<CaptureInfo> info;         // guarded by mutex
};

ICacpInterface::ICacpInterface() = default;
ICacpInterface& ICacpInterface::operator=(const ICacpInterface&) = default;
ICacpInterface::~ICacpInterface() = default;

std::shared_ptr<ICacpInterface> ICacpInterface::Create(emMEDIA_TYPE) { return std::make_shared<CCapture>(); }

int ICacpInterface::GetCaptureDevices(emMEDIA_TYPE type, unsigned int& count, stCaptureDeviceInfo** list) {
  detail::GetDeviceList(type != MEDIA_TYPE_VIDEO, count, list);
  return 0;
}

CCapture::CCapture() : impl_(std::make_unique<Impl>()) {}

CCapture::~CCapture() { UnInit(); }

// The sink pointer is copied under the mutex and used after it is released, so the sink's own work
// never runs under this lock and the sink survives an UnInit on another thread. Outside the ready
// state there is no sink and the call does nothing.
void CCapture::AddCaptureNotify(std::shared_ptr<ICaptureNotify> receiver) {
  std::shared_ptr<detail::CSampleSink> sink;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    sink = impl_->sink;
  }
  if (sink) sink->Add(std::move(receiver));
}

void CCapture::DelCaptureNotify(std::shared_ptr<ICaptureNotify> receiver) {
  std::shared_ptr<detail::CSampleSink> sink;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    sink = impl_->sink;
  }
  if (sink) sink->Remove(receiver);
}

// UnInit leaves the record in place, and a later Init puts a new one here instead of changing it,
// so a pointer handed out earlier keeps its values.
std::shared_ptr<CaptureInfo> CCapture::GetCaptureInfo() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->info;
}

namespace {

// Matches by both names, not by address, so the host may pass its own copy of a listed record.
const stCaptureDeviceInfo* FindListed(bool audio, const stCaptureDeviceInfo& device) {
  for (const auto& listed : detail::BuiltDeviceList(audio))
    if (std::strcmp(listed.displayName, device.displayName) == 0 && std::strcmp(listed.friendlyName, device.friendlyName) == 0)
      return &listed;
  return nullptr;
}

// The caps index of the listed record equal to the given one; -1 (after the message) without one.
int FindCapsIndex(bool audio, const stCaptureDeviceInfo& device, const void* format) {
  const stCaptureDeviceInfo* listed = FindListed(audio, device);
  if (audio) {
    const auto& want = *static_cast<const stAudioCaptureParam*>(format);
    for (uint64_t i = 0; listed && i < listed->paramCount; ++i) {
      const stAudioCaptureParam& r = listed->params[i].audio;
      // samplesPerBuffer is not compared, because it is the caller's choice and 0 in the list. The
      // index comes from the listed record; the caller's capsIndex is ignored.
      if (r.channels == want.channels && r.samplesPerSec == want.samplesPerSec &&
          r.bitsPerSample == want.bitsPerSample && r.subtype == want.subtype)
        return r.capsIndex;
    }
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Can not find device with param[%d|%d|%d]", want.channels, want.samplesPerSec,
        want.bitsPerSample);
  } else {
    const auto& want = *static_cast<const stVideoCaptureParam*>(format);
    for (uint64_t i = 0; listed && i < listed->paramCount; ++i) {
      const stVideoCaptureParam& r = listed->params[i].video;
      // The interval is compared in whole milliseconds, so of records that agree in all four
      // fields the first one wins.
      if (r.width == want.width && r.height == want.height && r.frameInterval == want.frameInterval &&
          r.subtype == want.subtype)
        return r.capsIndex;
    }
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Can not find device with param[%d|%d|%d]", want.width, want.height,
        static_cast<int>(want.frameInterval));
  }
  return -1;
}

// Sets the chosen format on the opened device. 0; -1 after the messages; -2 when the device is busy.
int ApplyFormat(bool audio, detail::IDeviceStream& stream, const stCaptureDeviceInfo& device, const void* format) {
  const int capsIndex = FindCapsIndex(audio, device, format);
  if (capsIndex < 0) return -1;
  const int samplesPerBuffer = audio ? static_cast<const stAudioCaptureParam*>(format)->samplesPerBuffer : 0;
  // Failure -1 is logged here with the format's details; -2 passes through without a message,
  // since Init has its own for a busy device.
  const int rc = stream.SetFormat(capsIndex, samplesPerBuffer);
  if (rc == -1) {
    if (audio) {
      const auto& f = *static_cast<const stAudioCaptureParam*>(format);
      Log(base::LOG_LEVEL_ERROR, "[CAPTURE]SetFormat channel[%d] SamplesPerSec[%d] BitsPerSample[%d][%s] failed",
          f.channels, f.samplesPerSec, f.bitsPerSample, detail::GuidString(f.subtype).c_str());
    } else {
      const auto& f = *static_cast<const stVideoCaptureParam*>(format);
      Log(base::LOG_LEVEL_ERROR, "[CAPTURE]SetFormat [%d*%d][%" PRId64 "][%s] failed", f.width, f.height,
          f.frameInterval, detail::GuidString(f.subtype).c_str());
    }
  }
  return rc;
}

} // namespace

int CCapture::Init(emMEDIA_TYPE type, const stCaptureDeviceInfo* device, const void* format) {
  int expected = 0;
  // Only the caller that moves the state from 0 to 1 goes on, so a second Init on a ready or
  // changing object returns -1 and leaves the stream alone.
  if (!impl_->state.compare_exchange_strong(expected, 1)) return -1;
  const bool audio = type != MEDIA_TYPE_VIDEO;
  const char* kind = audio ? "audio" : "video";
  // The stream goes before the state returns to idle, because another Init may claim the object
  // from that moment.
  auto fail = [this] {
    impl_->stream.reset();
    impl_->state.store(0);
    return -1;
  };

  if (detail::BuiltDeviceList(audio).empty()) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Do not have [%s] capture device", kind);
    return fail();
  }
  // Locking the weak pointer gives null instead of throwing when no shared_ptr owns the object;
  // Init then fails, as the sink needs a shared reference.
  auto self = std::static_pointer_cast<ICacpInterface>(weak_from_this().lock());
  if (!device || !format || !self) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Init needs a listed device and format");
    return fail();
  }
  impl_->stream = detail::OpenListedDevice(audio, *device);
  if (!impl_->stream) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]No %s capture device was detected on your system", kind);
    return fail();
  }
  const int rc = ApplyFormat(audio, *impl_->stream, *device, format);
  if (rc == -2) {
    Log(base::LOG_LEVEL_ERROR,
        "[CAPTURE]Failed to connect capture pin #0 to grabber.Is the capture device being used by another application?:%d",
        rc);
    return fail();
  }
  if (rc != 0) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]ApplyPreferredImageSize failed");
    return fail();
  }

  auto info = std::make_shared<CaptureInfo>();
  int captureType;
  if (audio) {
    const auto& f = *static_cast<const stAudioCaptureParam*>(format);
    captureType = detail::CaptureTypeOf(f.subtype);
    info->type = captureType;
    info->widthOrSampleFormat = f.bitsPerSample == 16 ? 1 : f.bitsPerSample == 32 ? 2 : 0;
    info->heightOrSampleRate = f.samplesPerSec;
    info->channels = f.channels;
  } else {
    const auto& f = *static_cast<const stVideoCaptureParam*>(format);
    captureType = detail::CaptureTypeOf(f.subtype);
    info->type = captureType;
    info->widthOrSampleFormat = f.width;
    info->heightOrSampleRate = f.height;
    info->channels = 0;
  }
  auto sink = std::make_shared<detail::CSampleSink>(captureType, std::move(self));
  // The callback owns its own reference to the sink, so delivering a buffer does not need the
  // object's mutex.
  impl_->stream->SetDeliver([sink](const uint8_t* data, int length) { sink->OnBuffer(data, length); });
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sink = std::move(sink);
    impl_->info = std::move(info);
  }
  // Stored last, so a Start that sees the ready state finds the stream, sink and information in
  // place.
  impl_->state.store(2);
  return 0;
}

int CCapture::Start() {
  if (impl_->state.load() != 2) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Capture is not ready");
    return -1;
  }
  // The stream's own code appears only in the log; the host gets -1 for any nonzero result.
  const int rc = impl_->stream->Run();
  if (rc != 0) Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Failed to run the filter graph:0X%08X", static_cast<unsigned>(rc));
  return rc == 0 ? 0 : -1;
}

int CCapture::Pause() {
  if (impl_->state.load() != 2) {
    Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Capture is not ready");
    return -1;
  }
  const int rc = impl_->stream->Pause();
  if (rc != 0) Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Failed to Pause the filter graph:0X%08X", static_cast<unsigned>(rc));
  return rc == 0 ? 0 : -1;
}

int CCapture::Stop() {
  // Returns without a message, since UnInit, and through it the destructor, calls this even when
  // nothing was initialised.
  if (impl_->state.load() != 2) return -1;
  const int rc = impl_->stream->Stop();
  if (rc != 0) Log(base::LOG_LEVEL_ERROR, "[CAPTURE]Failed to Stop the filter graph:0X%08X", static_cast<unsigned>(rc));
  return rc == 0 ? 0 : -1;
}

void CCapture::UnInit() {
  // Has to come before the state changes, because Stop acts only in the ready state.
  Stop();
  int expected = 2;
  // Of several calls one gets past this point; on an idle object there is nothing to undo.
  if (!impl_->state.compare_exchange_strong(expected, 3)) return;
  std::shared_ptr<detail::CSampleSink> sink;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    // Moving the pointer out makes later AddCaptureNotify and DelCaptureNotify calls find no sink
    // and do nothing.
    sink = std::move(impl_->sink);
  }
  // Drops the receivers and the sink's hold on this object.
  if (sink) sink->Detach();
  // Destroyed before the state turns idle, so a new Init cannot open a device while this one is
  // still closing.
  impl_->stream.reset();
  impl_->state.store(0);
}

} // namespace capture
