// A display of a session object: the player library draws into it (VideoDisplayWinBase), the SDK
// kind hands it decoded pictures (onFrame). It keeps the phone's stream size and the control size
// the output size was last set for. Sizes may be read and written from any thread.
#pragma once

#include <swplay/sw_player.h>

#include <atomic>
#include <cstdint>

class VideoFrameRender : public VideoDisplayWinBase {
 public:
  // One decoded 32-bit ARGB picture of width x height (size bytes), and the orientation it is
  // meant for (1 portrait, 0 landscape).
  virtual void onFrame(int /*width*/, int /*height*/, const uint8_t* /*argb*/, int /*size*/, int /*orientation*/) {}
  // Draws the kept picture again for the current orientation.
  virtual void copyFrameBitmap() {}
  // The control's short and long sides, the size pictures are asked at; false while it has none.
  virtual bool controlSides(int* /*shortSide*/, int* /*longSide*/) const { return false; }

  void setTargetSize(int shortSide, int longSide) {
    targetShort_ = shortSide;
    targetLong_ = longSide;
  }
  void getTargetSize(int* shortSide, int* longSide) const {
    if (shortSide) *shortSide = targetShort_;
    if (longSide) *longSide = targetLong_;
  }
  // The phone's stream resolution; a value below 1 means the output size stands in.
  void setPhoneSize(int width, int height) {
    phoneWidth_ = width;
    phoneHeight_ = height;
  }
  // The phone size as set (0, 0 while none was).
  void getPhoneSize(int* width, int* height) const {
    if (width) *width = phoneWidth_;
    if (height) *height = phoneHeight_;
  }
  int phoneWidth() const { return phoneWidth_ > 0 ? phoneWidth_.load() : outputWidth(); }
  int phoneHeight() const { return phoneHeight_ > 0 ? phoneHeight_.load() : outputHeight(); }

 private:
  std::atomic<int> targetShort_{0}, targetLong_{0};
  std::atomic<int> phoneWidth_{0}, phoneHeight_{0};
};
