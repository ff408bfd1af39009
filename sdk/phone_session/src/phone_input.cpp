// Input forwarding: touches in window or phone coordinates, mouse, Windows keys, text typed through
// the host's input method, and the phone's control and volume keys. Keys and text never reach the
// log: only whether a key went down or up, how many keys are held and text lengths.
#include <algorithm>
#include <cstring>
#include <string>

#include "phone_control.h"
#include "session_tables.h"

namespace phone_session {
namespace {

// Step 1 of every touch operation: -1 when refused, else the clamped count.
int CheckTouchArgs(int action, const int* xs, const int* ys, int count) {
  // A negative count is refused, but one above kMaxTouchPoints is cut down, so the callers' fixed
  // arrays can't overflow and the surplus points are dropped without an error.
  if (count < 0) return -1;
  if (count > kMaxTouchPoints) count = kMaxTouchPoints;
  if (count > 0 && (xs == nullptr || ys == nullptr)) return -1;
  // Only action 1 may come without points; callers can therefore take a result of 0 to mean a
  // release.
  if (count == 0 && action != 1) return -1;
  return count;
}

}  // namespace

int CZRPhoneControl::SendTouch(int action, const int* xs, const int* ys, int count) {
  if (!ReadyAndPlaying()) return -1;
  auto d = Data();
  if (!d) return -1;
  const int n = CheckTouchArgs(action, xs, ys, count);
  if (n < 0) return -1;
  // touchDown_ is set by action 0 and cleared by action 1. Action 2 outside such a pair is dropped
  // and reported as success.
  if (action == 2 && !touchDown_.load()) return 0;
  int px[kMaxTouchPoints] = {}, py[kMaxTouchPoints] = {};
  for (int i = 0; i < n; ++i) {
    // Action 1 carries -1 for each coordinate, whatever the caller passed; the point count is
    // kept.
    px[i] = action == 1 ? -1 : xs[i];
    py[i] = action == 1 ? -1 : ys[i];
  }
  if (action == 0) touchDown_.store(true);
  if (action == 1) touchDown_.store(false);
  return d->SendInTouchReq(action, px, py, n);
}

int CZRPhoneControl::SendTouchInWindow(int action, const int* xs, const int* ys, int count) {
  if (!ReadyAndPlaying()) return -1;
  auto d = Data();
  auto out = Out();
  auto video = Video();
  if (!d || !out || !video) return -1;
  const int n = CheckTouchArgs(action, xs, ys, count);
  if (n < 0) return -1;
  if (action == 2 && !touchDown_.load()) return 0;
  // CheckTouchArgs lets zero points through for action 1 alone, hence the fixed 1 and null arrays
  // here. The flag is cleared even if the send fails.
  if (n == 0) {
    const int r = d->SendInTouchReq(1, nullptr, nullptr, 0);
    touchDown_.store(false);
    return r;
  }
  int px[kMaxTouchPoints] = {}, py[kMaxTouchPoints] = {};
  int m = n;
  if (out->showInWindow == 0) {
    for (int i = 0; i < n; ++i) {
      px[i] = action == 1 ? -1 : xs[i];
      py[i] = action == 1 ? -1 : ys[i];
    }
  } else {
    m = MapInWindow(action, xs, ys, n, px, py);
    // Both returns come before touchDown_ is updated: a press that maps to no point doesn't set
    // it, so the moves after it aren't sent on its account.
    if (m < 0) return -1;
    if (m == 0) return 0;
  }
  if (action == 0) touchDown_.store(true);
  if (action == 1) touchDown_.store(false);
  return d->SendInTouchReq(action, px, py, m);
}

// Copies the display state and the video size under their own locks, one after the other and never
// nested, then maps with no lock held. Returns -1 while there is no video record.
int CZRPhoneControl::MapInWindow(int action, const int* xs, const int* ys, int n, int* outXs, int* outYs) {
  RECT rect;
  int rotation;
  {
    std::lock_guard<std::mutex> lock(displayMu_);
    rect = videoRect_;
    rotation = displayRotation_;
  }
  int W, H;
  {
    std::lock_guard<std::mutex> lock(videoParamMu_);
    if (!videoParam_) return -1;
    W = videoParam_->width;
    H = videoParam_->height;
  }
  return MapWindowPoints(action, xs, ys, n, rect, rotation, W, H, outXs, outYs);
}

// Rewrites the caller's arrays and count in place and sends nothing. When the arguments or the
// mapping are refused, all three stay as they were.
void CZRPhoneControl::MapTouchPoints(int action, int* xs, int* ys, int* count) {
  auto out = Out();
  if (!out || !Video() || count == nullptr) return;
  const int n = CheckTouchArgs(action, xs, ys, *count);
  if (n < 0) return;
  if (out->showInWindow == 0) {
    if (action == 1) {
      for (int i = 0; i < n; ++i) xs[i] = ys[i] = -1;
    }
    *count = n;
    return;
  }
  // Mapping goes to separate arrays because xs and ys are still its input; they are overwritten
  // only once it has succeeded.
  int px[kMaxTouchPoints], py[kMaxTouchPoints];
  const int m = MapInWindow(action, xs, ys, n, px, py);
  if (m < 0) return;
  std::copy(px, px + m, xs);
  std::copy(py, py + m, ys);
  *count = m;
}

int CZRPhoneControl::SendMouse(int value, uint8_t flag) {
  if (!ReadyAndPlaying()) return -1;
  auto d = Data();
  if (!d) return -1;
  return d->SendInMouseReq(value, flag != 0);
}

int CZRPhoneControl::SendMouseWheel(int delta) {
  if (!ReadyAndPlaying()) return -1;
  auto d = Data();
  if (!d) return -1;
  return d->SendInMouseWheelReq(delta);
}

int CZRPhoneControl::SendMouseMove(int dx, int dy) {
  if (!ReadyAndPlaying()) return -1;
  auto d = Data();
  auto s = Sys();
  if (!d) return -1;
  // Without a system record the movement is scaled with a mouseDpi of 10.
  const int dpi = s ? s->mouseDpi : 10;
  return d->SendInMouseMoveReq(static_cast<int16_t>(ScaleMouseMove(dx, dpi)),
                               static_cast<int16_t>(ScaleMouseMove(dy, dpi)));
}

int CZRPhoneControl::SendKey(bool down, int virtualKey) {
  if (!ReadyAndPlaying()) return -1;
  auto d = Data();
  if (!d) return -1;
  bool found = false;
  // A release is looked up first: if its press was sent, the release must follow even when text
  // input has begun since, or the phone would keep the key down.
  if (!down) {
    std::lock_guard<std::mutex> lock(pressedMu_);
    found = std::find(pressed_.begin(), pressed_.end(), virtualKey) != pressed_.end();
  }
  // During text input, inputMode_ 0 refuses each key not found above. Other modes refuse just
  // character keys, and let those through while Ctrl is down, so Ctrl+C still works.
  if (!found && textInput_.load()) {
    if (inputMode_.load() == 0) return -1;
    if (IsCharacterKey(virtualKey) && (AsyncKeyState(VK_CONTROL) & 0x8000) == 0) return -1;
  }
  const uint8_t code = KeyCodeOfVirtualKey(static_cast<uint8_t>(virtualKey & 0xFF));
  if (code == kNoKeyCode) return -1;
  size_t held;
  {
    std::lock_guard<std::mutex> lock(pressedMu_);
    if (down) {
      // Repeated presses are each added, while remove drops every equal entry: three downs of one
      // key log 1, 2, 3 held, and a single up brings it back to 0.
      pressed_.push_back(virtualKey);
    } else {
      pressed_.remove(virtualKey);
    }
    held = pressed_.size();
  }
  PS_LOG(kLogDebug, "[PHONE_SESSION]send key down[%d] keys held[%zu]", down ? 1 : 0, held);
  return d->SendInKeyReq(down, static_cast<int8_t>(code));
}

int CZRPhoneControl::HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, char* out,
                                      uint32_t outSize) {
  if (!ReadyAndPlaying()) return -1;
  if (inputMode_.load() == 0) return 0;
  if (!textInput_.load()) {
    PS_LOG(kLogError, "[PHONE_SESSION]Cloud phone do not in input char status");
    return 0;
  }
  std::string text;
  if (message == WM_CHAR) {
    // Printable ASCII only: Enter (0x0D) and Backspace (0x08) arrive as WM_CHAR too, but are
    // ignored here.
    if (wParam < 0x20 || wParam > 0x7E) return 0;
    text.assign(1, static_cast<char>(wParam));
  } else if (message == WM_IME_ENDCOMPOSITION) {
    // The caller must put a pointer to NUL-terminated text in lParam; Windows itself gives this
    // message no such value.
    const char* committed = reinterpret_cast<const char*>(lParam);
    if (committed == nullptr) {
      PS_LOG(kLogError, "[PHONE_SESSION]Get IME context failed");
      return 0;
    }
    const size_t len = std::strlen(committed);
    if (len == 0) {
      PS_LOG(kLogError, "[PHONE_SESSION]Get IME input failed");
      return -1;
    }
    imeBuffer_.assign(committed, committed + len);
    imeBuffer_.push_back('\0');
    text.assign(imeBuffer_.data(), len);
    // The text was copied out above, so the member can be made to read as empty; the pushed
    // terminator guarantees that index 0 exists.
    imeBuffer_[0] = '\0';
  } else if (message == WM_IME_COMPOSITION) {
    return 0;
  } else {
    PS_LOG(kLogError, "[PHONE_SESSION]Unknown msg[%d]", static_cast<int>(message));
    return 0;
  }
  auto d = Data();
  if (!d) return 0;
  PS_LOG(kLogDebug, "[PHONE_SESSION]input text len[%zu]", text.size());
  const int r = d->SendInputStringReq(text.c_str());
  // The text is echoed only after a successful send, cut to fit with its terminator: "hello" with
  // outSize 4 gives "hel". Otherwise out is left untouched.
  if (r == 0 && out != nullptr && outSize > 1) {
    const size_t n = std::min<size_t>(text.size(), outSize - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return r;
}

// Doesn't check the playing state, which its callers do first, and leaves pressed_ alone, so these
// keys never count as held.
int CZRPhoneControl::SendKeyCode(bool down, uint8_t code) {
  auto d = Data();
  if (!d) return -1;
  return d->SendInKeyReq(down, static_cast<int8_t>(code));
}

int CZRPhoneControl::SendAndroidKey(int key) {
  if (!ReadyAndPlaying()) return -1;
  uint8_t code;
  const char* name;
  switch (key) {
    case 0:
      code = kKeyHome;
      name = "HOMEPAGE";
      break;
    case 1:
      code = kKeyBack;
      name = "BACK";
      break;
    case 2:
      code = kKeyMenu;
      name = "MENU";
      break;
    default:
      return -1;
  }
  PS_LOG(kLogInfo, "[PHONE_SESSION][%s][%p]Send android control key[%s]", Tag()->c_str(), this, name);
  PS_LOG(kLogDebug, "[PHONE_SESSION]Send android key[%d]", code);
  // A tap is a press followed by a release; if the press fails no release is sent, and 0 means
  // both went out.
  if (SendKeyCode(true, code) != 0) return -1;
  return SendKeyCode(false, code) == 0 ? 0 : -1;
}

int CZRPhoneControl::SendVolumeKey(bool up) {
  if (!ReadyAndPlaying()) return -1;
  const uint8_t code = up ? kKeyVolumeUp : kKeyVolumeDown;
  PS_LOG(kLogDebug, "[PHONE_SESSION][%s][%p]Send android Volume [%s]", Tag()->c_str(), this, up ? "up" : "down");
  if (SendKeyCode(true, code) != 0) return -1;
  return SendKeyCode(false, code) == 0 ? 0 : -1;
}

}  // namespace phone_session
