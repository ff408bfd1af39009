// The video views of a phone's live picture: DuiVideoView in the preview tile, DuiVideoViewEx in
// the phone window, which also turns the mouse into touches on the phone.
//
// A view is the display of a session object. Pictures arrive on the library's or the SDK's threads
// (onRenderer, onFrame); each is turned for the view's orientation and the phone's rotation into
// the back one of a pair of buffers that are kept from picture to picture (no allocation per
// picture), the pair is swapped by one atomic change of the shown one's index, and the view
// repaints through PostInvalidate. No lock is shared with the threads that make pictures (they run
// below the UI thread's priority, and a paint must never wait for one the scheduler has stopped):
// a reader marks the shown picture as read, and a thread handing over a picture meanwhile waits
// for the mark to go. The output size asked of the library follows the control's size, so a
// picture is painted 1:1. A picture shorter than width x height x 4 bytes, or one that comes while
// the control has no size, is dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "nbase/weak_callback.h"
#include "phone_window/video_frame_render.h"
#include "ui/box.h"

class PadControl;

namespace ui {

// What the phone window hears of every touch a view sends: the rotated and the plain pairs.
class TouchEventListener {
 public:
  virtual ~TouchEventListener() = default;
  virtual void OnTouchEvent(int action, int count, int* x, int* y, int* plainX, int* plainY, float* pressure) = 0;
};

class DuiVideoView : public Box, public VideoFrameRender {
 public:
  DuiVideoView();
  ~DuiVideoView() override;
  std::wstring GetType() const override { return L"DuiVideoView"; }

  void SetPadControl(std::shared_ptr<PadControl> pad);
  std::shared_ptr<PadControl> GetPadControl() const;
  // 1 portrait, 0 landscape.
  void SetRotation(int orientation);
  int GetRotation() const { return orientation_; }

  // ---- display (library threads) ----
  void onScreenRotation(int rotation) override;
  void onRenderer() override;
  // The player library's decoded picture: the output size is made to follow the control before
  // the picture is scaled and converted, so even the first one is never converted at full size.
  // A picture needing no turn is scaled and converted by the view itself straight into the back
  // buffer (the display keeps no copy); a turned one goes through the display's frame buffer and
  // onRenderer.
  void renderI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v, int vStride,
                  int width, int height, bool fullRange) override;
  void onFrame(int width, int height, const uint8_t* argb, int size, int orientation) override;
  void copyFrameBitmap() override;
  bool controlSides(int* shortSide, int* longSide) const override { return ControlSides(shortSide, longSide); }

  // Stores a turned picture (pixels of width x height, rows of width x 4 bytes) as the current one
  // and repaints. Any thread.
  void SetFrameBitmap(const uint32_t* pixels, int width, int height, int orientation);
  // The current picture's size and how many pictures were taken (tests, benchmarks).
  void GetFrameSize(int* width, int* height) const;
  uint64_t FramesTaken() const { return taken_; }
  // A copy of the current picture's pixel at (x, y); 0 without one.
  uint32_t FramePixel(int x, int y) const;
  // A copy of the current picture; false without one.
  bool CopyFrame(std::vector<uint32_t>& out, int* width, int* height) const;

  // ---- kit (UI thread) ----
  void SetPos(UiRect rc) override;
  void Paint(RenderContext* render, const UiRect& paint_rect) override;
  // The picture is the view's own face: over its background, under the controls laid on it (key
  // boxes, the reset-line tip).
  // No background under a picture: it covers the whole control and is opaque.
  void PaintBkColor(RenderContext* render) override;
  void PaintStatusImage(RenderContext* render) override;

  // The clockwise turn for a view orientation, the phone's rotation and a picture's orientation.
  static int TurnFor(int viewOrientation, int screenRotation, int pictureOrientation);

 protected:
  struct Picture {
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    int orientation = 1;
    bool asDecoded = false;  // the player's picture as decoded (not turned): onRenderer may take it again
    int turn = 0;            // degrees clockwise the picture was turned by from the one handed in
    bool Empty() const { return pixels.empty() || width < 1 || height < 1; }
  };

  // Turns src (width x height) by `turn` degrees into the back buffer and hands it over.
  void TakePicture(const uint8_t* src, int width, int height, int turn, int orientation);
  // The back buffer made n pixels long (its content not kept); with backLock_ held.
  uint32_t* BackBuffer(size_t n);
  // Swaps the back buffer in as the shown picture (after any read of the shown one ends) and
  // repaints; with backLock_ held.
  void ShowBack(int width, int height, int orientation, bool asDecoded, int turn = 0);
  // The shown picture, held for reading while it lives (frameLock_ and the reading mark).
  class FrontRead;
  // False when the control has no size (the picture is dropped); else the short and long sides.
  bool ControlSides(int* shortSide, int* longSide) const;
  int ScreenRotation() const;

  std::atomic<int> orientation_{1};
  std::atomic<int> ctrlWidth_{0}, ctrlHeight_{0};
  std::atomic<uint64_t> taken_{0};

  mutable std::mutex padLock_;
  std::shared_ptr<PadControl> pad_;  // guarded by padLock_

  // The shown picture is pictures_[state_ & kFront], the back one the other. Producers fill the
  // back one and swap (one at a time, under backLock_); readers (one at a time, under frameLock_)
  // set kReading while they use the shown one, and a producer that finds it set marks kWaiter and
  // waits for the reader to clear both and wake it.
  static constexpr uint32_t kFront = 1, kReading = 2, kWaiter = 4;
  Picture pictures_[2];
  mutable std::atomic<uint32_t> state_{0};
  mutable std::recursive_mutex frameLock_;  // readers of the shown picture; never taken by a producer
  mutable int readDepth_ = 0;               // guarded by frameLock_

  std::mutex backLock_;          // one producer at a time fills the back buffer
  std::vector<uint8_t> planes_;  // guarded by backLock_: renderI420's scaled 4:2:0 planes
};

class DuiVideoViewEx : public DuiVideoView {
 public:
  DuiVideoViewEx();
  ~DuiVideoViewEx() override;
  std::wstring GetType() const override { return L"DuiVideoViewEx"; }

  // Handlers for mouse move, left button down and up and the wheel; the listener hears every touch.
  bool AttachTouch(TouchEventListener* listener);
  // Real mouse input is refused while locked; synthetic events pass.
  void SetMouseLocked(bool locked) { mouseLocked_ = locked; }
  bool IsMouseLocked() const { return mouseLocked_; }

  // Window point to phone point: the rotated pair (rx, ry) and the plain pair (px, py). False when
  // the control or the phone has no size.
  bool MapToPhone(UiPoint pt, int* rx, int* ry, int* px, int* py) const;

  // The millisecond clock of the move throttle (tests give their own; empty: a steady clock).
  static void SetClock(std::function<int64_t()> clock);
  bool IsPinching() const { return pinching_; }
  // A press whose release will not come (the window lost the keyboard while the button was held):
  // the phone's touch goes up where it was last sent, and later moves are hovers again.
  void EndPress();
  // EndPress, and a running wheel pinch lifts both fingers at once (the window is closing).
  void EndTouches();

 private:
  bool OnButtonDown(EventArgs* msg);
  bool OnMouseMove(EventArgs* msg);
  bool OnButtonUp(EventArgs* msg);
  // A move of the held button as a touch (none right of or below the control).
  bool SendMove(UiPoint pt);
  // The touch-up of a press at pt (the display gets -1, -1 for platform type 1 or no session).
  void SendRelease(UiPoint pt);
  bool OnMouseWheel(EventArgs* msg);
  bool Refused(const EventArgs* msg) const { return !msg->synthetic && mouseLocked_; }
  // Sends one touch to the display (rotated pairs, or the plain ones for platform type 4) and to
  // the listener. displayX/Y, when given, replace what the display gets.
  void SendTouch(int action, int count, int* rx, int* ry, int* px, int* py, const int* displayX = nullptr,
                 const int* displayY = nullptr);
  void PinchStep();

  TouchEventListener* listener_ = nullptr;
  int buttonState_ = -1;  // -1 never pressed, 0 pressed, 1 released
  int64_t lastMove_ = 0;
  // The latest move the throttle swallowed while the button was held, sent before the release.
  UiPoint heldMove_{};
  bool moveHeld_ = false;
  UiPoint lastTouch_{};  // where the held press was last sent (its down or its latest move)
  nbase::WeakCallbackFlag timerFlag_;
  // The two pinch points in window coordinates, the step and how often the timer fired.
  UiPoint pinch_[2];
  int pinchStep_ = 0, pinchFired_ = 0, pinchDir_ = 0;
  void SendPinch(int action);
  bool pinching_ = false;
  bool mouseLocked_ = false;
};

}  // namespace ui

// Registers "DuiVideoView" and "DuiVideoViewEx" with the program's control kinds.
void register_video_views();
