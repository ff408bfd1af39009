#include "phone_window/dui_video_view.h"

#include <libyuv/rotate_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/data_manager.h"
#include "core/main_thread.h"
#include "phone_window/pad_control.h"
#include "phone_window/pad_log.h"
#include "ui/render_context.h"
#include "ui/timer_manager.h"

namespace {

std::mutex g_clockMutex;
std::function<int64_t()> g_clock;  // guarded by g_clockMutex

int64_t NowMs() {
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    if (g_clock) return g_clock();
  }
  // Only gaps between moves are measured: a clock that the system's time setting does not move.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LogOnce(const char* what) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) pad_log::Line("%s: a picture was dropped", what);
}

}  // namespace

void register_video_views() {
  register_control_kind(L"DuiVideoView", [] { return static_cast<ui::Control*>(new ui::DuiVideoView()); });
  register_control_kind(L"DuiVideoViewEx", [] { return static_cast<ui::Control*>(new ui::DuiVideoViewEx()); });
}

namespace ui {

// ---- DuiVideoView ----

// Reads of the shown picture nest on one thread (frameLock_ is recursive); the outermost sets and
// clears the mark.
class DuiVideoView::FrontRead {
 public:
  explicit FrontRead(const DuiVideoView& view) : view_(view), lock_(view.frameLock_) {
    // Acquire: the picture a producer swapped in is whole before it is read.
    if (view_.readDepth_++ == 0) view_.state_.fetch_or(kReading, std::memory_order_acquire);
  }
  ~FrontRead() {
    if (--view_.readDepth_ > 0) return;
    // Release: the reads are done before a producer writes into this picture as its back one.
    if (view_.state_.fetch_and(~(kReading | kWaiter), std::memory_order_release) & kWaiter) view_.state_.notify_all();
  }
  const Picture& picture() const { return view_.pictures_[view_.state_.load(std::memory_order_relaxed) & kFront]; }

 private:
  const DuiVideoView& view_;
  std::lock_guard<std::recursive_mutex> lock_;
};

DuiVideoView::DuiVideoView() = default;

DuiVideoView::~DuiVideoView() {
  std::shared_ptr<PadControl> pad;
  {
    std::lock_guard<std::mutex> lock(padLock_);
    pad = std::move(pad_);
  }
}

void DuiVideoView::SetPadControl(std::shared_ptr<PadControl> pad) {
  std::lock_guard<std::mutex> lock(padLock_);
  pad_ = std::move(pad);
}

std::shared_ptr<PadControl> DuiVideoView::GetPadControl() const {
  std::lock_guard<std::mutex> lock(padLock_);
  return pad_;
}

void DuiVideoView::SetRotation(int orientation) { orientation_ = orientation; }

void DuiVideoView::onScreenRotation(int rotation) {
  if (auto pad = GetPadControl()) pad->onScreenRotation(rotation);
}

int DuiVideoView::ScreenRotation() const {
  auto pad = GetPadControl();
  return pad ? pad->getScreenRotation() : 0;
}

int DuiVideoView::TurnFor(int view, int rotation, int picture) {
  if (view == 1) {
    if (rotation == 3) return 180;
    return picture == 1 ? 0 : 90;
  }
  return rotation == 3 ? 90 : 270;
}

bool DuiVideoView::ControlSides(int* shortSide, int* longSide) const {
  const int w = ctrlWidth_, h = ctrlHeight_;
  if (w < 1 || h < 1) return false;
  *shortSide = std::min(w, h);
  *longSide = std::max(w, h);
  return true;
}

void DuiVideoView::onFrame(int width, int height, const uint8_t* argb, int size, int orientation) {
  try {
    int s = 0, l = 0;
    if (!ControlSides(&s, &l)) return;
    if (argb == nullptr || width < 1 || height < 1) return;
    if (static_cast<int64_t>(size) < static_cast<int64_t>(width) * height * 4) return;
    int ts = 0, tl = 0;
    getTargetSize(&ts, &tl);
    if (ts != s || tl != l) {
      setTargetSize(s, l);
      if (auto pad = GetPadControl()) pad->setDecodeOutSize(-1, s, l);
    }
    TakePicture(argb, width, height, TurnFor(orientation_, ScreenRotation(), orientation), orientation);
  } catch (...) {
    LogOnce("DuiVideoView::onFrame");
  }
}

void DuiVideoView::onRenderer() {
  try {
    int s = 0, l = 0;
    if (!ControlSides(&s, &l)) return;
    int ts = 0, tl = 0;
    getTargetSize(&ts, &tl);
    if (ts != s || tl != l) {
      setTargetSize(s, l);
      setDstFormat(-1, s, l, 0);
    }
    if (outputWidth() == 0 || outputHeight() == 0) return;
    const int o = orientation_;
    const int turn = TurnFor(o, ScreenRotation(), o);
    uint8_t* pixels = nullptr;
    int w = 0, h = 0;
    if (!lockFrameBuffer(&pixels, &w, &h)) {
      // The pictures went straight into the view (renderI420) and the display kept none: the shown
      // one, as decoded, is handed back to the display, which stores it and comes here again to
      // take it in the turn of the moment (the turn tool on a still screen).
      static thread_local bool handing = false;
      if (handing) return;
      std::vector<uint32_t> picture;
      {
        FrontRead read(*this);
        const Picture& front = read.picture();
        if (!front.asDecoded || front.Empty()) return;
        picture = front.pixels;
        w = front.width;
        h = front.height;
      }
      struct Handing {
        Handing() { handing = true; }
        ~Handing() { handing = false; }
      } mark;
      render(reinterpret_cast<const uint8_t*>(picture.data()), w, h, w * 4);
      return;
    }
    struct Unlock {
      VideoDisplayWinBase* d;
      ~Unlock() { d->unlockFrameBuffer(); }
    } unlock{this};
    TakePicture(pixels, w, h, turn, o);
  } catch (...) {
    LogOnce("DuiVideoView::onRenderer");
  }
}

void DuiVideoView::renderI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v,
                              int vStride, int width, int height, bool fullRange) {
  try {
    int s = 0, l = 0;
    if (!ControlSides(&s, &l)) return;  // no size: the picture is dropped, no output size is set
    int ts = 0, tl = 0;
    getTargetSize(&ts, &tl);
    if (ts != s || tl != l) {
      setTargetSize(s, l);
      setDstFormat(-1, s, l, 0);
    }
    const int o = orientation_;
    const int turn = TurnFor(o, ScreenRotation(), o);
    if (turn != 0) {
      // Stored by the display, then turned into the back buffer (onRenderer).
      VideoDisplayWinBase::renderI420(y, yStride, u, uStride, v, vStride, width, height, fullRange);
      return;
    }
    // Unturned: scaled and converted by the view itself. The display keeps no BGRA copy of its
    // own (one it kept from turned pictures is let go, so that onRenderer never takes it again in
    // place of the newer ones).
    int w = 0, h = 0;
    outputSizeFor(width, height, &w, &h);
    releaseFrameBuffer();
    std::lock_guard<std::mutex> produce(backLock_);
    if (!scaleI420(&y, &yStride, &u, &uStride, &v, &vStride, width, height, planes_, w, h)) return;
    const size_t n = static_cast<size_t>(w) * h;
    if (!convertI420(y, yStride, u, uStride, v, vStride, fullRange, reinterpret_cast<uint8_t*>(BackBuffer(n)), w, h))
      return;
    ShowBack(w, h, o, true);
  } catch (...) {
    LogOnce("DuiVideoView::renderI420");
  }
}

void DuiVideoView::copyFrameBitmap() {
  std::vector<uint32_t> picture;
  int width = 0, height = 0, turn = 0;
  {
    FrontRead read(*this);
    const Picture& front = read.picture();
    if (front.Empty()) return;
    picture = front.pixels;
    width = front.width;
    height = front.height;
    turn = front.turn;
  }
  if (turn != 0) {
    // Turned back into the picture as it was handed in: turning the shown one again would add the
    // new turn to the old one (a portrait picture turned to landscape and back stayed landscape).
    const bool swap = turn == 90 || turn == 270;
    const int rawW = swap ? height : width, rawH = swap ? width : height;
    std::vector<uint32_t> raw(picture.size());
    const auto back = turn == 90 ? libyuv::kRotate270 : turn == 180 ? libyuv::kRotate180 : libyuv::kRotate90;
    if (libyuv::ARGBRotate(reinterpret_cast<const uint8_t*>(picture.data()), width * 4,
                           reinterpret_cast<uint8_t*>(raw.data()), rawW * 4, width, height, back) != 0)
      return;
    picture.swap(raw);
    width = rawW;
    height = rawH;
  }
  // Taken again from a copy, as a new picture arriving in the view's orientation of the moment
  // would be: the front picture is the readers' and the copy goes through the back buffer like
  // any other.
  onFrame(width, height, reinterpret_cast<const uint8_t*>(picture.data()), width * height * 4, orientation_);
}

uint32_t* DuiVideoView::BackBuffer(size_t n) {
  // Only producers change the shown index, and they hold backLock_.
  std::vector<uint32_t>& back = pictures_[(state_.load(std::memory_order_relaxed) & kFront) ^ 1].pixels;
  if (back.size() != n) {
    // Kept while the size stays; a buffer that held a much larger picture (the first one, taken
    // before the output size followed the control) gives that memory back. A larger picture gets a
    // buffer with room to grow (a window resized step by step), without copying the old picture:
    // every pixel is written by the caller.
    if (back.capacity() > n + n / 2 + n / 4 || back.capacity() < n) {
      std::vector<uint32_t> fresh;
      fresh.reserve(n + n / 4);
      back.swap(fresh);
    }
    back.resize(n);
  }
  return back.data();
}

void DuiVideoView::ShowBack(int width, int height, int orientation, bool asDecoded, int turn) {
  uint32_t s = state_.load(std::memory_order_relaxed);
  Picture& back = pictures_[(s & kFront) ^ 1];
  back.width = width;
  back.height = height;
  back.orientation = orientation;
  back.asDecoded = asDecoded;
  back.turn = turn;
  // The swap waits while the shown picture is read (a paint copying it, tens of microseconds): the
  // producer waits for the UI thread, never the other way round.
  for (;;) {
    if (s & kReading) {
      if (!(s & kWaiter) && !state_.compare_exchange_weak(s, s | kWaiter, std::memory_order_relaxed)) continue;
      state_.wait(s | kWaiter, std::memory_order_relaxed);
      s = state_.load(std::memory_order_relaxed);
      continue;
    }
    // Release: the picture is whole before a reader takes it. Acquire: the last read of the
    // picture that becomes the back one is done.
    if (state_.compare_exchange_weak(s, s ^ kFront, std::memory_order_acq_rel, std::memory_order_relaxed)) break;
  }
  ++taken_;
  PostInvalidate();
}

void DuiVideoView::TakePicture(const uint8_t* src, int width, int height, int turn, int orientation) {
  const bool swap = turn == 90 || turn == 270;
  const int outW = swap ? height : width;
  const int outH = swap ? width : height;
  std::lock_guard<std::mutex> produce(backLock_);
  const size_t n = static_cast<size_t>(outW) * outH;
  uint32_t* back = BackBuffer(n);
  if (turn == 0) {
    std::memcpy(back, src, n * 4);
  } else {
    const auto mode = turn == 90 ? libyuv::kRotate90 : turn == 180 ? libyuv::kRotate180 : libyuv::kRotate270;
    if (libyuv::ARGBRotate(src, width * 4, reinterpret_cast<uint8_t*>(back), outW * 4, width, height, mode) != 0)
      return;
  }
  ShowBack(outW, outH, orientation, false, turn);
}

void DuiVideoView::SetFrameBitmap(const uint32_t* pixels, int width, int height, int orientation) {
  if (pixels == nullptr || width < 1 || height < 1) return;
  TakePicture(reinterpret_cast<const uint8_t*>(pixels), width, height, 0, orientation);
}

void DuiVideoView::GetFrameSize(int* width, int* height) const {
  FrontRead read(*this);
  const Picture& front = read.picture();
  if (width) *width = front.width;
  if (height) *height = front.height;
}

uint32_t DuiVideoView::FramePixel(int x, int y) const {
  FrontRead read(*this);
  const Picture& front = read.picture();
  if (x < 0 || y < 0 || x >= front.width || y >= front.height || front.Empty()) return 0;
  return front.pixels[static_cast<size_t>(y) * front.width + x];
}

bool DuiVideoView::CopyFrame(std::vector<uint32_t>& out, int* width, int* height) const {
  FrontRead read(*this);
  const Picture& front = read.picture();
  if (front.Empty()) return false;
  out = front.pixels;
  *width = front.width;
  *height = front.height;
  return true;
}

void DuiVideoView::SetPos(UiRect rc) {
  Box::SetPos(rc);
  ctrlWidth_ = GetPos().GetWidth();
  ctrlHeight_ = GetPos().GetHeight();
}

void DuiVideoView::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect meet;
  if (!meet.Intersect(paint_rect, GetPos())) return;
  Box::Paint(render, paint_rect);
}

void DuiVideoView::PaintBkColor(RenderContext* render) {
  {
    FrontRead read(*this);
    if (!read.picture().Empty()) return;
  }
  Box::PaintBkColor(render);
}

void DuiVideoView::PaintStatusImage(RenderContext* render) {
  Box::PaintStatusImage(render);
  FrontRead read(*this);
  const Picture& front = read.picture();
  if (front.Empty()) return;
  // The output size follows the control, so this is a 1:1 copy unless the control just changed.
  const UiRect& rc = GetPos();
  if (front.width == rc.GetWidth() && front.height == rc.GetHeight()) {
    render->DrawBitmap(front.pixels.data(), front.width, front.height, front.width * 4, rc, false);
    return;
  }
  // The control just changed size (a window being resized) and the next picture comes at its new
  // size within a frame or two: this one is stretched with the nearest pixels straight into the
  // window, at a fraction of a smooth scale's cost, which eight windows resized together pay in one
  // step (a scaled copy first would take fresh memory at each larger size).
  render->DrawBitmapNearest(front.pixels.data(), front.width, front.height, front.width * 4, rc);
}

// ---- DuiVideoViewEx ----

DuiVideoViewEx::DuiVideoViewEx() = default;

DuiVideoViewEx::~DuiVideoViewEx() { timerFlag_.Cancel(); }

void DuiVideoViewEx::SetClock(std::function<int64_t()> clock) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(clock);
}

bool DuiVideoViewEx::AttachTouch(TouchEventListener* listener) {
  listener_ = listener;
  AttachEvent(kEventMouseMove, ToWeakCallback([this](EventArgs* m) { return OnMouseMove(m); }));
  AttachEvent(kEventMouseButtonDown, ToWeakCallback([this](EventArgs* m) { return OnButtonDown(m); }));
  AttachEvent(kEventMouseButtonUp, ToWeakCallback([this](EventArgs* m) { return OnButtonUp(m); }));
  AttachEvent(kEventMouseScrollWheel, ToWeakCallback([this](EventArgs* m) { return OnMouseWheel(m); }));
  return true;
}

bool DuiVideoViewEx::MapToPhone(UiPoint pt, int* rx, int* ry, int* px, int* py) const {
  const UiRect rc = GetPos();
  const int w = rc.GetWidth(), h = rc.GetHeight();
  if (w < 1 || h < 1) return false;  // no size: no touch (and no division by zero)
  const float fx = static_cast<float>(pt.x - rc.left) / w;
  const float fy = static_cast<float>(pt.y - rc.top) / h;
  const float pw = static_cast<float>(phoneWidth());
  const float ph = static_cast<float>(phoneHeight());
  if (pw < 1 || ph < 1) return false;
  const int r = ScreenRotation();
  float x, y;
  if (orientation_ == 1) {
    x = r == 3 ? pw * (1 - fx) : pw * fx;
    y = r == 3 ? ph * (1 - fy) : ph * fy;
  } else {
    x = r == 3 ? pw * fy : pw * (1 - fy);
    y = r == 3 ? ph * (1 - fx) : ph * fx;
  }
  *rx = static_cast<int>(x);
  *ry = static_cast<int>(y);
  *px = static_cast<int>(pw * fx);
  *py = static_cast<int>(ph * fy);
  return true;
}

void DuiVideoViewEx::SendTouch(int action, int count, int* rx, int* ry, int* px, int* py, const int* displayX,
                               const int* displayY) {
  auto pad = GetPadControl();
  const bool plain = pad && pad->platformType() == 4;
  int dx[2], dy[2];
  float pressure[2] = {0.0f, 0.0f};
  for (int i = 0; i < count; ++i) {
    dx[i] = displayX ? displayX[i] : plain ? px[i] : rx[i];
    dy[i] = displayY ? displayY[i] : plain ? py[i] : ry[i];
  }
  VideoDisplay::OnTouchEvent(action, count, dx, dy, pressure);
  if (listener_) listener_->OnTouchEvent(action, count, rx, ry, px, py, pressure);
}

bool DuiVideoViewEx::OnButtonDown(EventArgs* msg) {
  if (Refused(msg)) return true;
  int rx, ry, px, py;
  if (!MapToPhone(msg->ptMouse, &rx, &ry, &px, &py)) return true;
  SendTouch(0, 1, &rx, &ry, &px, &py);
  buttonState_ = 0;
  moveHeld_ = false;
  lastTouch_ = msg->ptMouse;
  return true;
}

bool DuiVideoViewEx::OnMouseMove(EventArgs* msg) {
  if (Refused(msg)) return true;
  const int64_t interval = DataManager::GetInstance().isSyncMode() ? 20 : 40;
  const int64_t now = NowMs();
  // A clock gone back since the last move (now before it) counts as time enough.
  if (now >= lastMove_ && now - lastMove_ < interval) {
    // Swallowed; while the button is held the latest one is kept for the release, so that a drag
    // ends where the pointer stopped even when its last moves came close together.
    if (buttonState_ == 0) {
      heldMove_ = msg->ptMouse;
      moveHeld_ = true;
    }
    return true;
  }
  lastMove_ = now;
  if (buttonState_ != 0) return true;
  moveHeld_ = false;
  return SendMove(msg->ptMouse);
}

bool DuiVideoViewEx::SendMove(UiPoint pt) {
  const UiRect rc = GetPos();
  if (pt.x > rc.right || pt.y > rc.bottom) return true;
  int rx, ry, px, py;
  if (!MapToPhone(pt, &rx, &ry, &px, &py)) return true;
  SendTouch(2, 1, &rx, &ry, &px, &py);
  lastTouch_ = pt;
  return true;
}

bool DuiVideoViewEx::OnButtonUp(EventArgs* msg) {
  if (Refused(msg)) return true;
  if (moveHeld_ && buttonState_ == 0) {
    moveHeld_ = false;
    SendMove(heldMove_);
  }
  SendRelease(msg->ptMouse);
  return true;
}

void DuiVideoViewEx::EndPress() {
  if (buttonState_ != 0) return;
  if (moveHeld_) {
    moveHeld_ = false;
    SendMove(heldMove_);
  }
  SendRelease(lastTouch_);
}

void DuiVideoViewEx::EndTouches() {
  EndPress();
  if (!pinching_) return;
  timerFlag_.Cancel();  // its steps would belong to no pinch, or to the next one
  SendPinch(1);
  pinching_ = false;
}

void DuiVideoViewEx::SendRelease(UiPoint pt) {
  int rx = -1, ry = -1, px = -1, py = -1;
  MapToPhone(pt, &rx, &ry, &px, &py);
  auto pad = GetPadControl();
  const int minus[1] = {-1};
  if (!pad || pad->platformType() == 1) {
    SendTouch(1, 1, &rx, &ry, &px, &py, minus, minus);
  } else {
    SendTouch(1, 1, &rx, &ry, &px, &py);
  }
  buttonState_ = 1;
}

void DuiVideoViewEx::SendPinch(int action) {
  int rx[2], ry[2], px[2], py[2];
  for (int i = 0; i < 2; ++i) {
    if (!MapToPhone(pinch_[i], &rx[i], &ry[i], &px[i], &py[i])) return;
  }
  SendTouch(action, 2, rx, ry, px, py);
}

bool DuiVideoViewEx::OnMouseWheel(EventArgs* msg) {
  if (Refused(msg)) return true;
  if (pinching_) return true;  // one pinch at a time
  const int delta = static_cast<int16_t>((msg->wParam >> 16) & 0xFFFF);  // the wheel delta of WM_MOUSEWHEEL
  const int half = delta > 0 ? 100 : 50;
  pinching_ = true;
  pinchDir_ = delta > 0 ? 1 : -1;
  pinchStep_ = half / 4;
  pinchFired_ = 0;
  pinch_[0] = UiPoint{msg->ptMouse.x, msg->ptMouse.y - half};
  pinch_[1] = UiPoint{msg->ptMouse.x, msg->ptMouse.y + half};
  SendPinch(0);
  ui::TimerManager::GetInstance()->AddCancelableTimer(timerFlag_.GetWeakFlag(), [this] { PinchStep(); }, 100, 4);
  return true;
}

void DuiVideoViewEx::PinchStep() {
  if (!pinching_) return;
  // A turn towards the user spreads the fingers; away from the user brings them together.
  pinch_[0].y += pinchDir_ > 0 ? pinchStep_ : -pinchStep_;
  pinch_[1].y += pinchDir_ > 0 ? -pinchStep_ : pinchStep_;
  SendPinch(2);
  if (++pinchFired_ >= 4) {
    SendPinch(1);
    pinching_ = false;
  }
}

}  // namespace ui
