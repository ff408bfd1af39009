// Where decoded video goes: into a window (StartShow) or to the host (StartOut), the size of the
// host's pictures, and the screen information.
#include "phone_control.h"
#include "session_tables.h"

#include <cstdio>
#include <cstring>

namespace phone_session {

// Takes over the window handle: each path that does not store it in window_ releases it. Once a
// window is set, a further call just updates the rectangle and rotation, releases the handle it
// was given and returns 0.
int CZRPhoneControl::StartShow(HWND window, const RECT* videoRect, int rotation) {
  using video_play_interface::IVideoPlayInterface;
  auto out = Out();
  if (state_.load() != kReady || !playing_.load() || !out || out->showInWindow == 0 || videoRect == nullptr) {
    IVideoPlayInterface::ReleasePlatformHandle(window);
    return -1;
  }
  RECT client;
  const int shown = QueryClientRect(window, &client);
  if (shown < 0) {
    PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]StartShow invalid window handle[%p]", Tag()->c_str(), this,
           reinterpret_cast<void*>(window));
    IVideoPlayInterface::ReleasePlatformHandle(window);
    return -1;
  }
  if (shown == 0 || client.right - client.left <= 0 || client.bottom - client.top <= 0) {
    PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]StartShow window client area is empty, hwnd[%p]", Tag()->c_str(), this,
           reinterpret_cast<void*>(window));
    IVideoPlayInterface::ReleasePlatformHandle(window);
    return -1;
  }
  PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone StartShow", Tag()->c_str(), this);
  {
    std::lock_guard<std::mutex> lock(displayMu_);
    videoRect_ = *videoRect;
    if (rotation != displayRotation_) {
      displayRotation_ = rotation;
      if (renderType_.load() == 1) {
        // displayMu_ is held while decoderMu_ is taken. Code that needs both must keep this order,
        // or two threads could block each other.
        std::lock_guard<std::mutex> dlock(decoderMu_);
        if (videoDecoder_) {
          codec_interface::DecodeEasyParam p{};
          std::snprintf(p.filter, sizeof(p.filter), "%s", RotationFilter(rotation));
          videoDecoder_->ResetDecodeEasyParam(p);
        }
      }
    }
  }
  if (window_.load() != 0) {
    IVideoPlayInterface::ReleasePlatformHandle(window);
    return 0;
  }
  {
    std::unique_lock<std::mutex> lock(startMu_);
    // An Uninit that began since the checks above would leave the window and the start flag to
    // the next run: the stopping session takes neither.
    if (state_.load() != kReady) {
      // Unlocked first so that the platform call does not run under startMu_.
      lock.unlock();
      IVideoPlayInterface::ReleasePlatformHandle(window);
      return -1;
    }
    if (startFlag_) {
      lock.unlock();
      PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]decode thread have started", Tag()->c_str(), this);
      IVideoPlayInterface::ReleasePlatformHandle(window);
      return -1;
    }
    window_.store(window);
    int type = 1;
    // The window decides the player type when the host's renderType is 0 or 1; any other value
    // keeps type 1.
    if (out->renderType == 0 || out->renderType == 1) type = IVideoPlayInterface::GetPlayerType(window);
    renderType_.store(type);
    // Raised last and under startMu_, so a thread that sees the flag under that lock also sees the
    // window and render type stored above.
    startFlag_ = true;
  }
  startCv_.notify_all();
  return 0;
}

// The counterpart of StartShow for a session that shows in no window. Both raise the same
// startFlag_, so a second start is refused with -1 until the flag is lowered.
int CZRPhoneControl::StartOut() {
  auto out = Out();
  if (state_.load() != kReady || !playing_.load() || !out || out->showInWindow != 0) return -1;
  PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]ZR Phone StartOut", Tag()->c_str(), this);
  {
    std::lock_guard<std::mutex> lock(startMu_);
    if (state_.load() != kReady) return -1;  // an Uninit began since the check above
    if (startFlag_) {
      PS_LOG(kLogError, "[PHONE_SESSION][%s][%p]decode thread have started", Tag()->c_str(), this);
      return -1;
    }
    startFlag_ = true;
  }
  startCv_.notify_all();
  return 0;
}

// The size is first kept in outSize_ and then applied to the decoder if there is one; without a
// decoder the call still returns 0. The two locks are taken one after the other, never nested. The
// values are not checked here.
int CZRPhoneControl::SetDecodeOutSize(int width, int height) {
  auto out = Out();
  if (state_.load() != kReady || !playing_.load() || !out || out->showInWindow != 0) return -1;
  codec_interface::DecodeEasyParam p{};
  {
    std::lock_guard<std::mutex> lock(outSizeMu_);
    outSize_.filter[0] = '\0';
    outSize_.width = width;
    outSize_.height = height;
    p = outSize_;
  }
  std::lock_guard<std::mutex> lock(decoderMu_);
  if (videoDecoder_) videoDecoder_->ResetDecodeEasyParam(p);
  return 0;
}

// Width and height are left untouched while there are no video parameters, so callers should set
// them beforehand. Null pointers are skipped.
void CZRPhoneControl::GetScreenInfo(int* width, int* height, int* rotation) {
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    if (videoParam_) {
      if (width) *width = videoParam_->width;
      if (height) *height = videoParam_->height;
    }
  }
  if (rotation) *rotation = screenRotation_.load();
}

}  // namespace phone_session
