#include "sdl_video_render.h"

#include "picture_layout.h"
#include "vr_log.h"
#include "x11_support.h"

#include <SDL2/SDL.h>

#include <cstring>

namespace video_play_interface {
namespace {

// SDL pixel format of a picture layout; 0 when the layout has none.
Uint32 SdlPixelFormat(int format) {
  switch (format) {
    case VIDEO_PLAY_FORMAT_YUV420P:
    case VIDEO_PLAY_FORMAT_FFMPEG_YUV420P:
      return SDL_PIXELFORMAT_IYUV;
    case VIDEO_PLAY_FORMAT_RGB24:
    case 5:
      return SDL_PIXELFORMAT_RGB24;
    case VIDEO_PLAY_FORMAT_BGRA:
      return SDL_PIXELFORMAT_ARGB8888;
    case VIDEO_PLAY_FORMAT_FFMPEG_NV21:
      return SDL_PIXELFORMAT_NV12;
    default:
      return 0;
  }
}

bool IsYuvLayout(int format) {
  return format == VIDEO_PLAY_FORMAT_YUV420P || format == VIDEO_PLAY_FORMAT_FFMPEG_YUV420P ||
         format == VIDEO_PLAY_FORMAT_FFMPEG_NV21;
}

}  // namespace

CSDLVideoRender::~CSDLVideoRender() {
  // The owner stops a started renderer; a renderer dropped while running still frees SDL's objects.
  Stop();
}

int CSDLVideoRender::OpenWindow() {
  {
    int w = 0, h = 0;
    if (!QueryWindowSize(window_, &w, &h)) {
      VR_LOG(kVrError, "[VIDEORENDER]SDL_CreateWindowFrom failed:%s", "not a window of this display");
      return -1;
    }
  }
  std::lock_guard<std::mutex> lock(SdlObjectLock());
  XErrorTrap trap(window_);
  // A software renderer needs no GL: the wrapping must not try to load it.
  SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "0");
  sdlWindow_ = SDL_CreateWindowFrom(reinterpret_cast<const void*>(window_));
  if (!sdlWindow_) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_CreateWindowFrom failed:%s", SDL_GetError());
    return -1;
  }
  renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_CreateRenderer failed:%s", SDL_GetError());
    return -1;
  }
  if (trap.Errors() > 0) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_CreateRenderer failed:%s", "X error on the window");
    return -1;
  }
  SDL_GetWindowSize(sdlWindow_, &windowWidth_, &windowHeight_);
  return 0;
}

void CSDLVideoRender::CloseWindow() {
  std::lock_guard<std::mutex> lock(SdlObjectLock());
  XErrorTrap trap(window_);
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (sdlWindow_) SDL_DestroyWindow(sdlWindow_);
  texture_ = nullptr;
  renderer_ = nullptr;
  sdlWindow_ = nullptr;
}

int CSDLVideoRender::CreateTexture(int width, int height) {
  const Uint32 pixelFormat = SdlPixelFormat(format_);
  if (pixelFormat == 0) {
    VR_LOG(kVrError, "[VIDEORENDER]GetSDLPixelFormat failed:%d", format_);
    return -1;
  }
  // SDL's hints are process-wide and unguarded: setting one while another thread's renderer
  // reads them is a race, so texture creation takes the lock as window creation does.
  std::lock_guard<std::mutex> lock(SdlObjectLock());
  if (texture_) {
    SDL_DestroyTexture(texture_);
    texture_ = nullptr;
  }
  // SDL's software renderer turns a YUV texture into RGB itself and gets the last columns of a
  // picture wrong when the width is not a multiple of 32: the texture is made that much wider and
  // only the picture's own columns are copied onto the window.
  const int textureWidth = IsYuvLayout(format_) ? (width + 31) / 32 * 32 : width;
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
  texture_ = SDL_CreateTexture(renderer_, pixelFormat, SDL_TEXTUREACCESS_STREAMING, textureWidth, height);
  if (!texture_) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_CreateTexture failed:%s", SDL_GetError());
    return -1;
  }
  paddedWidth_ = textureWidth;
  // The planes go through a copy of our own when the texture is wider than the picture, and for
  // an I420 buffer of odd size, whose chroma planes are smaller than the texture's.
  copyPlanes_ = IsYuvLayout(format_) &&
                (textureWidth != width || (format_ == VIDEO_PLAY_FORMAT_YUV420P && (width % 2 != 0 || height % 2 != 0)));
  if (copyPlanes_) {
    // Y, then two chroma planes of (textureWidth / 2) x ChromaHeight(height) (one interleaved
    // plane of textureWidth bytes for NV12): textureWidth is even.
    padded_.assign(static_cast<size_t>(textureWidth) * height +
                       static_cast<size_t>(textureWidth) * static_cast<size_t>(ChromaHeight(height)),
                   0);
  } else {
    padded_.clear();
    padded_.shrink_to_fit();
  }
  return 0;
}

int CSDLVideoRender::Upload(uint8_t** planes, int* lineSizes) {
  const int w = textureWidth_;
  const int h = textureHeight_;
  int rc = 0;
  if (copyPlanes_) {
    // Y, then the chroma planes, each as wide as the texture; edges repeated into the padding so
    // that filtering at the picture's edge sees the edge's own colour.
    const int pw = paddedWidth_;
    const int cw = ChromaWidth(w), ch = ChromaHeight(h);
    uint8_t* y = padded_.data();
    uint8_t* c1 = y + static_cast<size_t>(pw) * h;
    uint8_t* c2 = c1 + static_cast<size_t>(pw / 2) * ch;
    switch (format_) {
      case VIDEO_PLAY_FORMAT_YUV420P: {
        const int sw = I420ChromaWidth(w), sh = I420ChromaHeight(h);
        const uint8_t* u = planes[0] + static_cast<size_t>(w) * h;
        const uint8_t* v = u + static_cast<size_t>(sw) * sh;
        ExpandPlane(planes[0], w, w, h, y, pw, pw, h, 1, 0);
        ExpandPlane(u, sw, sw, sh, c1, pw / 2, pw / 2, ch, 1, 128);
        ExpandPlane(v, sw, sw, sh, c2, pw / 2, pw / 2, ch, 1, 128);
        rc = SDL_UpdateYUVTexture(texture_, nullptr, y, pw, c1, pw / 2, c2, pw / 2);
        break;
      }
      case VIDEO_PLAY_FORMAT_FFMPEG_YUV420P: {
        ExpandPlane(planes[0], lineSizes[0], w, h, y, pw, pw, h, 1, 0);
        ExpandPlane(planes[1], lineSizes[1], cw, ch, c1, pw / 2, pw / 2, ch, 1, 128);
        ExpandPlane(planes[2], lineSizes[2], cw, ch, c2, pw / 2, pw / 2, ch, 1, 128);
        rc = SDL_UpdateYUVTexture(texture_, nullptr, y, pw, c1, pw / 2, c2, pw / 2);
        break;
      }
      case VIDEO_PLAY_FORMAT_FFMPEG_NV21: {
        ExpandPlane(planes[0], lineSizes[0], w, h, y, pw, pw, h, 1, 0);
        ExpandPlane(planes[1], lineSizes[1], 2 * cw, ch, c1, pw, pw, ch, 2, 128);
        rc = SDL_UpdateNVTexture(texture_, nullptr, y, pw, c1, pw);
        break;
      }
    }
  } else {
    switch (format_) {
      case VIDEO_PLAY_FORMAT_YUV420P:
        rc = SDL_UpdateTexture(texture_, nullptr, planes[0], w);
        break;
      case VIDEO_PLAY_FORMAT_RGB24:
      case 5:
        rc = SDL_UpdateTexture(texture_, nullptr, planes[0], w * 3);
        break;
      case VIDEO_PLAY_FORMAT_BGRA:
        rc = SDL_UpdateTexture(texture_, nullptr, planes[0], w * 4);
        break;
      case VIDEO_PLAY_FORMAT_FFMPEG_YUV420P:
        rc = SDL_UpdateYUVTexture(texture_, nullptr, planes[0], lineSizes[0], planes[1], lineSizes[1],
                                  planes[2], lineSizes[2]);
        break;
      case VIDEO_PLAY_FORMAT_FFMPEG_NV21:
        rc = SDL_UpdateNVTexture(texture_, nullptr, planes[0], lineSizes[0], planes[1], lineSizes[1]);
        break;
      default:
        return -1;
    }
  }
  if (rc != 0) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_UpdateTexture failed:%s", SDL_GetError());
    return -1;
  }
  return 0;
}

int CSDLVideoRender::Start(int format, HWND window, int width, int height) {
  if (format == VIDEO_PLAY_FORMAT_3DSURFACE) {
    VR_LOG(kVrError, "[VIDEORENDER]GDIVideoRender can not play [%d].", format);
    return -1;
  }
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return -1;

  EnsureSdlVideo();
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL video subsystem is not initialized:%s", SDL_GetError());
    state_.store(0);
    return -1;
  }

  window_ = window;
  format_ = format;
  windowGone_ = false;
  WatchWindow(window_);
  watching_ = true;
  bool ok = OpenWindow() == 0;
  if (ok) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
      VR_LOG(kVrInfo, "[VIDEORENDER]Renderer name: %s", info.name);
      if (info.flags & SDL_RENDERER_SOFTWARE) VR_LOG(kVrInfo, "[VIDEORENDER]Software renderer\n");
      if (info.flags & SDL_RENDERER_ACCELERATED) VR_LOG(kVrInfo, "[VIDEORENDER]Accelerated (GPU) renderer\n");
    }
    if (format > 5) {
      VR_LOG(kVrError, "[VIDEORENDER]GetSDLPixelFormat failed:%d", format);
      ok = false;
    }
  }
  if (ok && (width <= 0 || height <= 0)) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_CreateTexture failed:%s", "empty picture size");
    ok = false;
  }
  if (ok) ok = CreateTexture(width, height) == 0;
  if (!ok) {
    CloseWindow();
    UnwatchWindow(window_);
    watching_ = false;
    window_ = 0;
    textureWidth_ = textureHeight_ = 0;
    state_.store(0);
    return -1;
  }
  textureWidth_ = width;
  textureHeight_ = height;
  state_.store(2);
  return 0;
}

void CSDLVideoRender::Stop() {
  int expected = 2;
  if (!state_.compare_exchange_strong(expected, 3)) return;
  CloseWindow();
  if (watching_) UnwatchWindow(window_);
  watching_ = false;
  window_ = 0;
  textureWidth_ = textureHeight_ = 0;
  padded_.clear();
  padded_.shrink_to_fit();
  copyPlanes_ = false;
  // SDL keeps per-thread data (its error text, the current GL context) that it frees only for
  // threads it made itself; the calling thread is the host's.
  SDL_TLSCleanup();
  state_.store(0);
}

int CSDLVideoRender::Render(uint8_t** planes, int* lineSizes, int planeCount, int width, int height,
                            const RECT* destination, int rotation) {
  if (state_.load() != 2) return -1;
  if (!planes) return -1;

  // The host may have resized or destroyed its window since the last picture: SDL is not told
  // about either for a window it did not make.
  int windowWidth = 0, windowHeight = 0;
  if (!QueryWindowSize(window_, &windowWidth, &windowHeight)) {
    if (!windowGone_) VR_LOG(kVrError, "[VIDEORENDER]window 0x%lx is gone", window_);
    windowGone_ = true;
    return -1;
  }
  TakeWindowErrors(window_);
  if (!sdlWindow_ || windowWidth != windowWidth_ || windowHeight != windowHeight_) {
    // SDL_SetWindowSize would write fixed size hints onto the host's window and resize it, so the
    // window is wrapped again and SDL reads its size afresh.
    VR_LOG(kVrInfo, "[VIDEORENDER]SDL window size changed:[%d*%d]->[%d*%d]", windowWidth_, windowHeight_,
           windowWidth, windowHeight);
    CloseWindow();
    if (OpenWindow() != 0) {
      CloseWindow();
      return -1;
    }
    // A fresh renderer needs a fresh texture; textureWidth_ 0 makes the size check below make one.
    textureWidth_ = 0;
  }

  if (width != textureWidth_ || height != textureHeight_) {
    if (textureWidth_ != 0) {
      VR_LOG(kVrInfo, "[VIDEORENDER]SDL Player size changed:[%d*%d]->[%d*%d]", textureWidth_, textureHeight_,
             width, height);
    }
    if (width <= 0 || height <= 0 || CreateTexture(width, height) != 0) return -1;
    textureWidth_ = width;
    textureHeight_ = height;
  }

  if (format_ > 5 || SdlPixelFormat(format_) == 0) return -1;
  // The plane count is not looked at, but a plane the layout reads must be there.
  if (!PlanesPresent(planes, RequiredPlanes(format_))) {
    VR_LOG(kVrError, "%s", MissingPlanesMessage(format_));
    return -1;
  }
  if (NeedsLineSizes(format_) && !lineSizes) {
    VR_LOG(kVrError, "%s", MissingLineSizesMessage(format_));
    return -1;
  }
  if (Upload(planes, lineSizes) != 0) return -1;

  SDL_Rect dst{0, 0, windowWidth, windowHeight};
  if (destination) {
    const int w = destination->right - destination->left;
    const int h = destination->bottom - destination->top;
    if (rotation == 0 || rotation == 2) {
      dst = SDL_Rect{destination->left, destination->top, w, h};
    } else {
      // Centred on the destination; the turn then makes it fill that area.
      dst = SDL_Rect{destination->left + (w - h) / 2, destination->top + (h - w) / 2, h, w};
    }
  }
  const SDL_Rect src{0, 0, textureWidth_, textureHeight_};

  SDL_RenderClear(renderer_);
  if (rotation == 0) {
    if (SDL_RenderCopy(renderer_, texture_, &src, &dst) != 0) {
      VR_LOG(kVrError, "[VIDEORENDER]SDL_RenderCopy failed:%s", SDL_GetError());
      return -1;
    }
  } else {
    const double angle = rotation == 1 ? 90.0 : rotation == 2 ? 180.0 : rotation == 3 ? 270.0 : 0.0;
    if (SDL_RenderCopyEx(renderer_, texture_, &src, &dst, angle, nullptr, SDL_FLIP_NONE) != 0) {
      VR_LOG(kVrError, "[VIDEORENDER]SDL_RenderCopyEx failed:%s", SDL_GetError());
      return -1;
    }
  }
  SDL_RenderPresent(renderer_);
  if (TakeWindowErrors(window_) > 0) {
    // Most likely the window went away while the picture was being put on it.
    VR_LOG(kVrError, "[VIDEORENDER]SDL_RenderPresent failed:%s", "X error on the window");
    return -1;
  }
  return 0;
}

}  // namespace video_play_interface
