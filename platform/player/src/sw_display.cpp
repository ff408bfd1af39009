// Runtime, clock, keyboard table and the display classes of the player library.
#include <swplay/sw_player.h>

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// Sizes a picture buffer for n bytes; its old content is not kept (the caller writes every byte).
// A buffer that held a much larger picture (a full-size one before the output size was set) gives
// that memory back instead of keeping it for good; a larger picture gets room to grow, so that a
// view resized step by step keeps its buffer instead of copying it into a new one at each step.
void FitBuffer(std::vector<uint8_t>& buffer, size_t n) {
  if (buffer.size() == n) return;
  // A capacity between n and 1.75 n is kept. For n = 1000 that means 1000 to 1750 bytes; outside
  // that range a new buffer with room for 1250 is taken, so the picture can grow by a quarter
  // before the next allocation.
  if (buffer.capacity() > n + n / 2 + n / 4 || buffer.capacity() < n) {
    std::vector<uint8_t> fresh;
    fresh.reserve(n + n / 4);
    // After the swap the old memory belongs to fresh and is freed at the end of this block, before
    // the resize, and none of its bytes are copied.
    buffer.swap(fresh);
  }
  buffer.resize(n);
}

}  // namespace

// Built once on first use, even if several threads arrive together. The function keeps ownership,
// so callers must not delete the pointer.
SWRuntime* SWRuntime::getInstance() {
  static SWRuntime runtime;
  return &runtime;
}

// Sets a flag and does not count: both arguments are ignored, and a single deinit undoes any
// number of init calls.
int SWRuntime::init(int, const char*) {
  std::lock_guard<std::mutex> lock(mutex_);
  initialised_ = true;
  return 0;
}

void SWRuntime::deinit() {
  std::lock_guard<std::mutex> lock(mutex_);
  initialised_ = false;
}

bool SWRuntime::isInitialised() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initialised_;
}

void SWRuntime::setPlainStreamAllowed(bool allowed) {
  std::lock_guard<std::mutex> lock(mutex_);
  plainStream_ = allowed;
}

bool SWRuntime::isPlainStreamAllowed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plainStream_;
}

// Reads the wall clock, so the value can jump forwards or backwards when the system time is set.
int64_t get_time_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Keyboard* Keyboard::GetInstance() {
  static Keyboard keyboard;
  return &keyboard;
}

// Takes a Windows virtual-key code and answers 0 for one it does not know. The ranges are shifted
// as a block: 'C' gives 29 + 2 = 31 and F12 (0x7B) gives 131 + 11 = 142. Letters have to come in
// upper case, because 'a' is 0x61 and would be read as numeric pad 1.
int Keyboard::getKeyCode(int vk) const {
  // Android key codes.
  if (vk >= 'A' && vk <= 'Z') return 29 + (vk - 'A');
  if (vk >= '0' && vk <= '9') return 7 + (vk - '0');
  if (vk >= 0x60 && vk <= 0x69) return 144 + (vk - 0x60);  // numeric pad 0-9
  if (vk >= 0x70 && vk <= 0x7B) return 131 + (vk - 0x70);  // F1-F12
  switch (vk) {
    case 0x08: return 67;   // back space -> DEL
    case 0x09: return 61;   // tab
    case 0x0D: return 66;   // enter
    case 0x10: return 59;   // shift
    case 0x11: return 113;  // control
    case 0x12: return 57;   // alt
    case 0x14: return 115;  // caps lock
    case 0x1B: return 111;  // escape
    case 0x20: return 62;   // space
    case 0x21: return 92;   // page up
    case 0x22: return 93;   // page down
    case 0x23: return 123;  // end
    case 0x24: return 122;  // home
    case 0x25: return 21;   // left
    case 0x26: return 19;   // up
    case 0x27: return 22;   // right
    case 0x28: return 20;   // down
    case 0x2D: return 124;  // insert
    case 0x2E: return 112;  // delete -> FORWARD_DEL
    case 0x6A: return 155;  // numeric *
    case 0x6B: return 157;  // numeric +
    case 0x6D: return 156;  // numeric -
    case 0x6E: return 158;  // numeric .
    case 0x6F: return 154;  // numeric /
    // The signs noted for the codes from here to 0xDE are those of a US keyboard layout.
    case 0xBA: return 74;   // ;
    case 0xBB: return 70;   // =
    case 0xBC: return 55;   // ,
    case 0xBD: return 69;   // -
    case 0xBE: return 56;   // .
    case 0xBF: return 76;   // /
    case 0xC0: return 68;   // `
    case 0xDB: return 71;   // [
    case 0xDC: return 73;   // backslash
    case 0xDD: return 72;   // ]
    case 0xDE: return 75;   // '
    default: return 0;
  }
}

SWTouchEvent::~SWTouchEvent() = default;

// ---- VideoDisplay ----

VideoDisplay::VideoDisplay() = default;
VideoDisplay::~VideoDisplay() = default;
void VideoDisplay::setLogId(const char*) {}
void VideoDisplay::onScreenRotation(int) {}
void VideoDisplay::render(const uint8_t*, int, int, int) {}
void VideoDisplay::renderI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v,
                              int vStride, int width, int height, bool fullRange) {
  if (y == nullptr || u == nullptr || v == nullptr || width < 1 || height < 1) return;
  // The cast comes first so that the whole product is computed as size_t; 40000 x 20000 x 4 would
  // not fit an int.
  FitBuffer(converted_, static_cast<size_t>(width) * height * 4);
  // J420 covers the full range 0-255, I420 the limited video range, so the wrong choice shifts
  // contrast. What libyuv calls ARGB lies in memory as B, G, R, A.
  const int r = fullRange ? libyuv::J420ToARGB(y, yStride, u, uStride, v, vStride, converted_.data(), width * 4,
                                               width, height)
                          : libyuv::I420ToARGB(y, yStride, u, uStride, v, vStride, converted_.data(), width * 4,
                                               width, height);
  // The converted rows have no padding, hence the stride of width * 4. The pointer leads into
  // converted_, which the next call overwrites. A failed conversion renders nothing.
  if (r == 0) render(converted_.data(), width, height, width * 4);
}

void VideoDisplay::collectDecodeTime(int64_t) {}
void VideoDisplay::collectCapTime(int64_t) {}
void VideoDisplay::collectRenderTime(int64_t) {}
void VideoDisplay::onRenderer() {}

void VideoDisplay::setTouchEvent(SWTouchEvent* handler) {
  std::lock_guard<std::mutex> lock(touchMutex_);
  touch_ = handler;
}

// The lock covers reading the pointer, not what the caller then does with the handler.
SWTouchEvent* VideoDisplay::touchEvent() const {
  std::lock_guard<std::mutex> lock(touchMutex_);
  return touch_;
}

// Clears the handler only while it is still the registered one, so an old owner on its way out
// cannot remove its successor. A touch call in progress holds the same mutex, so this waits for it
// to end.
void VideoDisplay::clearTouchEvent(SWTouchEvent* handler) {
  std::lock_guard<std::mutex> lock(touchMutex_);
  if (touch_ == handler) touch_ = nullptr;
}

void VideoDisplay::OnTouchEvent(int action, int count, int* x, int* y, float* pressure) {
  std::lock_guard<std::mutex> lock(touchMutex_);
  // Called with the mutex held, which keeps the handler registered throughout. The handler must
  // not call setTouchEvent, touchEvent or clearTouchEvent itself: the mutex is not recursive.
  if (touch_) touch_->OnTouchEvent(action, count, x, y, pressure);
}

// ---- VideoDisplayWinBase ----


VideoDisplayWinBase::VideoDisplayWinBase() = default;
VideoDisplayWinBase::~VideoDisplayWinBase() = default;

void VideoDisplayWinBase::render(const uint8_t* bgra, int width, int height, int stride) {
  if (bgra == nullptr || width < 1 || height < 1 || stride < width * 4) return;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    int w = width;
    int h = height;
    // The output follows the picture's orientation. With sides 360 and 640, a 1080x1920 picture
    // becomes 360x640 and a 1920x1080 one 640x360; a square picture counts as upright. Unless both
    // sides are set, the picture keeps its own size.
    if (outShort_ > 0 && outLong_ > 0) {
      w = width <= height ? outShort_ : outLong_;
      h = width <= height ? outLong_ : outShort_;
    }
    FitBuffer(frame_, static_cast<size_t>(w) * h * 4);
    if (w == width && h == height) {
      // Copied row by row because the source stride may include padding, while frame_ is packed
      // tightly.
      for (int r = 0; r < h; ++r) {
        std::memcpy(&frame_[static_cast<size_t>(r) * w * 4], bgra + static_cast<size_t>(r) * stride,
                    static_cast<size_t>(w) * 4);
      }
    } else {
      // Nearest picture pixel for each output pixel (centres mapped onto each other).
      std::vector<int> cols(static_cast<size_t>(w));
      // Computed once and used for each row. Going from 4 columns to 2 picks 4/4 = 1 and 12/4 = 3;
      // going from 2 to 4 picks 0, 0, 1, 1.
      for (int c = 0; c < w; ++c) cols[static_cast<size_t>(c)] = std::min(width - 1, (2 * c + 1) * width / (2 * w));
      for (int r = 0; r < h; ++r) {
        const int sr = std::min(height - 1, (2 * r + 1) * height / (2 * h));
        const uint32_t* src = reinterpret_cast<const uint32_t*>(bgra + static_cast<size_t>(sr) * stride);
        uint8_t* dstRow = &frame_[static_cast<size_t>(r) * w * 4];
        // src steps in whole pixels and dstRow in bytes, so only the latter is multiplied by 4.
        for (int c = 0; c < w; ++c) std::memcpy(dstRow + c * 4, src + cols[static_cast<size_t>(c)], 4);
      }
    }
    // Set together with the pixels under one lock, so a reader in lockFrameBuffer never sees a
    // size that does not match the buffer.
    frameWidth_ = w;
    frameHeight_ = h;
    ++rendered_;
  }
  // Called after the lock is released, so that the hook can call lockFrameBuffer on this same
  // thread without blocking itself.
  onRenderer();
}

bool VideoDisplayWinBase::scaleI420(const uint8_t** y, int* yStride, const uint8_t** u, int* uStride,
                                    const uint8_t** v, int* vStride, int width, int height, std::vector<uint8_t>& planes,
                                    int w, int h) {
  // Rounded up because an odd last column still has a chroma sample: a width of 5 needs 3.
  const int chromaWidth = (width + 1) / 2;
  if (*y == nullptr || *u == nullptr || *v == nullptr || width < 1 || height < 1 || w < 1 || h < 1 ||
      *yStride < width || *uStride < chromaWidth || *vStride < chromaWidth)
    return false;
  // The plane pointers and strides go in and out. Here they still lead to the caller's picture;
  // after scaling they lead into planes and hold until that buffer next changes. On failure they
  // keep the values they came with.
  if (w == width && h == height) return true;
  // Scaled in 4:2:0 (three eighths of the bytes of BGRA), each output pixel blended from the
  // source pixels nearest to it.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t lumaSize = static_cast<size_t>(w) * h, chromaSize = static_cast<size_t>(cw) * ch;
  // One buffer holds Y, then U, then V. For 5x3 that is 15 + 6 + 6 = 27 bytes, with chroma planes
  // of 3x2.
  FitBuffer(planes, lumaSize + 2 * chromaSize);
  uint8_t* dy = planes.data();
  uint8_t* du = dy + lumaSize;
  uint8_t* dv = du + chromaSize;
  if (libyuv::I420Scale(*y, *yStride, *u, *uStride, *v, *vStride, width, height, dy, w, du, cw, dv, cw, w, h,
                        libyuv::kFilterBilinear) != 0)
    return false;
  *y = dy;
  *u = du;
  *v = dv;
  *yStride = w;
  *uStride = *vStride = cw;
  return true;
}

bool VideoDisplayWinBase::convertI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v,
                                      int vStride, bool fullRange, uint8_t* dst, int w, int h) {
  // Strides are not checked here; renderI420 relies on scaleI420 having done so. dst must have
  // room for w * h * 4 bytes.
  if (y == nullptr || u == nullptr || v == nullptr || dst == nullptr || w < 1 || h < 1) return false;
  const int r = fullRange ? libyuv::J420ToARGB(y, yStride, u, uStride, v, vStride, dst, w * 4, w, h)
                          : libyuv::I420ToARGB(y, yStride, u, uStride, v, vStride, dst, w * 4, w, h);
  return r == 0;
}

// Applies the same rule as the two render methods, so a caller can learn the size before it has a
// picture drawn. Neither w nor h may be null.
void VideoDisplayWinBase::outputSizeFor(int width, int height, int* w, int* h) const {
  std::lock_guard<std::mutex> lock(frameMutex_);
  *w = width;
  *h = height;
  if (outShort_ > 0 && outLong_ > 0) {
    *w = width <= height ? outShort_ : outLong_;
    *h = width <= height ? outLong_ : outShort_;
  }
}

void VideoDisplayWinBase::releaseFrameBuffer() {
  // Declared outside the block so that the memory is freed after the mutex is released.
  std::vector<uint8_t> frame, planes;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    if (frame_.capacity() == 0 && planes_.capacity() == 0 && frameWidth_ == 0) return;
    frame.swap(frame_);
    planes.swap(planes_);
    // With a size of 0 lockFrameBuffer refuses until the next picture arrives; the count of
    // rendered pictures is kept.
    frameWidth_ = frameHeight_ = 0;
  }
}

void VideoDisplayWinBase::renderI420(const uint8_t* y, int yStride, const uint8_t* u, int uStride, const uint8_t* v,
                                     int vStride, int width, int height, bool fullRange) {
  const int chromaWidth = (width + 1) / 2;
  if (y == nullptr || u == nullptr || v == nullptr || width < 1 || height < 1 || yStride < width ||
      uStride < chromaWidth || vStride < chromaWidth)
    return;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    int w = width;
    int h = height;
    if (outShort_ > 0 && outLong_ > 0) {
      w = width <= height ? outShort_ : outLong_;
      h = width <= height ? outLong_ : outShort_;
    }
    // Scaling before converting means that colour is computed for output pixels alone: 1080x1920
    // shown at 360x640 converts a ninth of the pixels. A failure here leaves frame_ untouched, so
    // the previous picture stays available.
    if (!scaleI420(&y, &yStride, &u, &uStride, &v, &vStride, width, height, planes_, w, h)) return;
    FitBuffer(frame_, static_cast<size_t>(w) * h * 4);
    if (!convertI420(y, yStride, u, uStride, v, vStride, fullRange, frame_.data(), w, h)) {
      frameWidth_ = frameHeight_ = 0;  // no half-written picture is handed out
      return;
    }
    frameWidth_ = w;
    frameHeight_ = h;
    ++rendered_;
  }
  onRenderer();
}

// The sides may come in either order: 640 and 360 are stored as short 360 and long 640. A 0 for
// either side turns the fixed size off. The change takes effect with the next picture.
int VideoDisplayWinBase::setDstFormat(int, int shortSide, int longSide, int) {
  if (shortSide < 0 || longSide < 0) return -1;
  std::lock_guard<std::mutex> lock(frameMutex_);
  outShort_ = std::min(shortSide, longSide);
  outLong_ = std::max(shortSide, longSide);
  return 0;
}

// Gives the short side as set, even while the picture held is a wide one; outputHeight gives the
// long side likewise.
int VideoDisplayWinBase::outputWidth() const {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return outShort_;
}

int VideoDisplayWinBase::outputHeight() const {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return outLong_;
}

// On true the mutex stays locked, and the same thread must call unlockFrameBuffer; until then it
// must not call render or the getters that take this mutex. On false nothing is locked. The pixels
// are rows of width * 4 bytes, valid up to the unlock.
bool VideoDisplayWinBase::lockFrameBuffer(uint8_t** pixels, int* width, int* height) {
  frameMutex_.lock();
  if (frameWidth_ < 1 || frameHeight_ < 1) {
    frameMutex_.unlock();
    return false;
  }
  if (pixels) *pixels = frame_.data();
  if (width) *width = frameWidth_;
  if (height) *height = frameHeight_;
  return true;
}

void VideoDisplayWinBase::unlockFrameBuffer() { frameMutex_.unlock(); }

uint64_t VideoDisplayWinBase::framesRendered() const {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return rendered_;
}
