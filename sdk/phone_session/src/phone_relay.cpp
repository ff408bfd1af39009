// Relay of the data layer's notices to the host. Every host call is made on a copy of the host's
// notice pointer with no lock of the session held.
#include <cstring>
#include <vector>

#include "phone_control.h"

namespace phone_session {

void CZRPhoneControl::OnStatusNotic(int32_t code, const char* text) {
  if (auto n = Notice()) n->OnStatusNotic(code, text);
}

void CZRPhoneControl::OnRequestAkSkNotic(char* accessKey, int32_t accessKeySize, char* secretKey,
                                         int32_t secretKeySize) {
  if (auto n = Notice()) n->OnRequestAkSkNotic(accessKey, accessKeySize, secretKey, secretKeySize);
}

int32_t CZRPhoneControl::OnChooseVideoFormatNotic(const int32_t* formats, int32_t count) {
  if (auto n = Notice()) return n->OnChooseVideoFormatNotic(formats, count);
  // The answer when no host notice is set. A host's own answer is returned unchanged.
  return 264;
}

// The phone's answer to a message-transfer request: the host hears it as OnAppNotic, with the
// answer's text as msg and the service it came from as appName.
void CZRPhoneControl::OnMsgTransResNotic(int32_t code, const char* service, const char* message) {
  if (auto n = Notice()) n->OnAppNotic(code, message, service);
}

void CZRPhoneControl::OnMsgTransNotic(const char* service, const char* message) {
  if (auto n = Notice()) n->OnMsgTransNotic(service, message);
}

void CZRPhoneControl::OnSensorNotic(int32_t type, bool status) {
  if (auto n = Notice()) n->OnSensorNotic(type, status ? 1 : 0);
}

void CZRPhoneControl::OnCopyNotic(const char* text) {
  if (auto n = Notice()) n->OnCopyNotic(text);
}

void CZRPhoneControl::OnCursorNotic(bool shown) {
  // Stored before the host is told, and also when there is no host, so the session's own state is
  // already current during the callback.
  textInput_.store(shown);
  if (auto n = Notice()) n->OnCursorNotic(shown);
}

// The host's argument order differs from the incoming one: rotation and fps come first here and
// last there. All are plain integers, so a mix-up would still compile. The stored rotation is what
// GetScreenInfo later reports.
void CZRPhoneControl::OnScreenNotic(int32_t rotation, int32_t fps, int32_t bitrate, int32_t width, int32_t height) {
  UpdateFps(fps);
  screenRotation_.store(rotation);
  if (auto n = Notice()) n->OnScreenNotic(width, height, bitrate, fps, rotation);
}

void CZRPhoneControl::OnScreenshotNotic(int32_t code, const char* message, const phone_data::ScreenshotEntry* entries,
                                        int32_t count) {
  // The host's list lives in this local vector and is gone once the callback returns, so a host
  // that wants to keep the entries must copy them during the call.
  std::vector<ZrScreenshotInfo> copy;
  if (entries != nullptr && count > 0) {
    copy.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      // The length is that of the destination field, so the source field must be at least as
      // large, or the copy would read past it.
      std::memcpy(copy[i].instanceNo, entries[i].instanceNo, sizeof(copy[i].instanceNo));
      std::memcpy(copy[i].picUrl, entries[i].picUrl, sizeof(copy[i].picUrl));
    }
  }
  if (auto n = Notice()) n->OnScreenshotNotic(code, message, copy.empty() ? nullptr : copy.data(), count);
}

void CZRPhoneControl::OnAvPlayNotic(int32_t code, const char* message) {
  if (auto n = Notice()) n->OnAvPlayNotic(code, message);
}

// Only code 0 changes the session: the new fps and bitrate go into the stored video parameters,
// and the queue limit and error threshold follow through UpdateFps. The width and height are just
// passed on. The host hears the result for failures too.
void CZRPhoneControl::OnAvConfNotic(int32_t code, const char* message, int32_t fps, int32_t bitrate, int32_t width,
                                    int32_t height) {
  if (code == 0) {
    bool have = false;
    {
      std::lock_guard<std::mutex> lock(videoParamMu_);
      if (videoParam_) {
        videoParam_->fps = static_cast<uint16_t>(fps);
        videoParam_->bitrate = bitrate;
        have = true;
      }
    }
    // Called after the lock is released and only if there were parameters to update, so an answer
    // that comes before them leaves the limits alone.
    if (have) UpdateFps(fps);
  }
  if (auto n = Notice()) n->OnAvConfNotic(code, message, fps, bitrate, width, height);
}

void CZRPhoneControl::OnSetRotationNotic(int32_t code) {
  if (auto n = Notice()) n->OnSetRotationNotic(code);
}

void CZRPhoneControl::OnIspListNotic(const phone_data::IspEntry* entries, int32_t count) {
  std::vector<ZrIspInfo> copy;
  if (entries != nullptr && count > 0) {
    copy.resize(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      copy[i].ispCode = entries[i].ispCode;
      copy[i].ispName = entries[i].label;
    }
  }
  // When nothing was copied the count is sent as 0, so a null list never comes with a positive
  // count, nor a negative count with any list.
  if (auto n = Notice()) n->OnIspListNotic(copy.empty() ? nullptr : copy.data(), copy.empty() ? 0 : count);
}

void CZRPhoneControl::OnIspChangeNotic(int32_t ispCode) {
  if (auto n = Notice()) n->OnIspChangeNotic(ispCode);
}

void CZRPhoneControl::OnDelayNotic(int32_t milliseconds) {
  if (auto n = Notice()) n->OnDelayNotic(milliseconds);
}

void CZRPhoneControl::OnPlayQosReportSwitch(bool on) {
  // Only a real change of the switch clears the figures. Being told "on" twice keeps the running
  // counts, while both turning on and turning off start them from zero.
  if (sampling_.exchange(on) != on) ResetPlayQosData();
}

// Each figure is read on its own, so a sample taken while pictures are flowing may combine values
// from neighbouring pictures. frameDecodeDelay carries outTime_, the milliseconds spent in Render
// or in the host's picture callback. The two frame counts are totals since the last reset, not per
// call.
int32_t CZRPhoneControl::GetPlayQosData(stream_session::PlayQosSample* sample) {
  if (sample == nullptr) return -1;
  sample->renderedFrameRate = outRate_.load();
  sample->frameDecodeTime = decodeTime_.load();
  sample->frameDecodeDelay = outTime_.load();
  sample->decodedFrames = static_cast<uint64_t>(decodedPictures_.load());
  sample->renderedFrames = static_cast<uint64_t>(picturesOut_.load());
  return 0;
}

}  // namespace phone_session
