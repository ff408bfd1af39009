#include "gl_video_render.h"

#include "picture_layout.h"
#include "vr_log.h"
#include "x11_support.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace video_play_interface {
namespace {

// How the fragment shader reads the textures.
enum ShaderMode : int { kPlanarYuv = 0, kSemiPlanarYuv = 1, kRgb = 2 };

const char* const kVertexShader = R"(#version 120
attribute vec2 position;
attribute vec2 texcoord;
varying vec2 uv;
void main() {
  uv = texcoord;
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

// Limited-range BT.601, as SDL's software renderer converts.
const char* const kFragmentShader = R"(#version 120
varying vec2 uv;
uniform sampler2D plane0;
uniform sampler2D plane1;
uniform sampler2D plane2;
uniform int mode;
void main() {
  if (mode == 2) {
    gl_FragColor = vec4(texture2D(plane0, uv).rgb, 1.0);
    return;
  }
  float y = 1.16438 * (texture2D(plane0, uv).r - 0.0625);
  vec2 c = mode == 1 ? texture2D(plane1, uv).ra : vec2(texture2D(plane1, uv).r, texture2D(plane2, uv).r);
  c -= vec2(0.5);
  gl_FragColor = vec4(y + 1.59603 * c.y, y - 0.39176 * c.x - 0.81297 * c.y, y + 2.01723 * c.x, 1.0);
}
)";

// Texture coordinates (u, v) of the left-top, right-top, left-bottom and right-bottom corners of
// the destination for rotations 0-3 (1: the picture turned 90 degrees counter-clockwise).
const float kTexCoords[4][8] = {
    {0, 0, 1, 0, 0, 1, 1, 1},
    {1, 0, 1, 1, 0, 0, 0, 1},
    {1, 1, 0, 1, 1, 0, 0, 0},
    {0, 1, 0, 0, 1, 1, 1, 0},
};

ShaderMode ModeOf(int format) {
  switch (format) {
    case VIDEO_PLAY_FORMAT_FFMPEG_NV21:
      return kSemiPlanarYuv;
    case VIDEO_PLAY_FORMAT_RGB24:
    case VIDEO_PLAY_FORMAT_BGRA:
    case 5:
      return kRgb;
    default:
      return kPlanarYuv;
  }
}

GLuint CompileShader(GLenum kind, const char* source, std::string* error) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[512] = {0};
    glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
    *error = std::string("glCompileShader: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

struct GlDevice {
  HWND window = 0;
  bool ownWindow = false;
  SDL_Window* sdlWindow = nullptr;
  SDL_GLContext context = nullptr;
  GLuint program = 0;
  GLuint textures[3] = {0, 0, 0};
  GLint position = -1;
  GLint texcoord = -1;
  ShaderMode mode = kPlanarYuv;
  // Copies a rectangle of the back buffer to the window (GLX_MESA_copy_sub_buffer), with the
  // display and drawable it needs; null where the extension is missing.
  using CopySubBuffer = void (*)(void* display, unsigned long drawable, int x, int y, int width, int height);
  CopySubBuffer copySubBuffer = nullptr;
  void* glxDisplay = nullptr;
  unsigned long glxDrawable = 0;
  int presentedWidth = 0, presentedHeight = 0;  // the window's size at the last whole-window swap
  // Mesa drawing on the processor: its frames take turns with every other GL frame of the process.
  bool onProcessor = false;

  // Looks up the sub-rectangle copy for the current context.
  void FindCopySubBuffer() {
    using GetDisplay = void* (*)();
    using GetDrawable = unsigned long (*)();
    auto getDisplay = reinterpret_cast<GetDisplay>(SDL_GL_GetProcAddress("glXGetCurrentDisplay"));
    auto getDrawable = reinterpret_cast<GetDrawable>(SDL_GL_GetProcAddress("glXGetCurrentDrawable"));
    auto copy = reinterpret_cast<CopySubBuffer>(SDL_GL_GetProcAddress("glXCopySubBufferMESA"));
    if (!getDisplay || !getDrawable || !copy) return;
    glxDisplay = getDisplay();
    glxDrawable = getDrawable();
    if (glxDisplay && glxDrawable) copySubBuffer = copy;
  }

  // Makes the context current on this thread; false when SDL refuses.
  bool MakeCurrent() {
    if (SDL_GL_GetCurrentContext() == context && SDL_GL_GetCurrentWindow() == sdlWindow) return true;
    return SDL_GL_MakeCurrent(sdlWindow, context) == 0;
  }

  // Builds the program; empty text on success.
  std::string BuildProgram() {
    std::string error;
    GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader, &error);
    if (!vs) return error;
    GLuint fs = CompileShader(GL_FRAGMENT_SHADER, kFragmentShader, &error);
    if (!fs) {
      glDeleteShader(vs);
      return error;
    }
    program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
      char log[512] = {0};
      glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
      return std::string("glLinkProgram: ") + log;
    }
    position = glGetAttribLocation(program, "position");
    texcoord = glGetAttribLocation(program, "texcoord");
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "plane0"), 0);
    glUniform1i(glGetUniformLocation(program, "plane1"), 1);
    glUniform1i(glGetUniformLocation(program, "plane2"), 2);
    return std::string();
  }

  // Textures for a picture of the layout and size; empty text on success.
  std::string CreateTextures(int format, int width, int height) {
    mode = ModeOf(format);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "mode"), mode);
    textures[0] = textures[1] = textures[2] = 0;
    glGenTextures(3, textures);
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    struct Plane {
      GLint internal;
      GLenum layout;
      int w, h;
    };
    Plane planes[3] = {{GL_LUMINANCE, GL_LUMINANCE, width, height},
                       {GL_LUMINANCE, GL_LUMINANCE, cw, ch},
                       {GL_LUMINANCE, GL_LUMINANCE, cw, ch}};
    int count = 3;
    if (mode == kSemiPlanarYuv) {
      planes[1] = {GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, cw, ch};
      count = 2;
    } else if (mode == kRgb) {
      planes[0] = {GL_RGBA, GL_RGBA, width, height};
      count = 1;
    }
    for (int k = 0; k < count; ++k) {
      glActiveTexture(GL_TEXTURE0 + k);
      glBindTexture(GL_TEXTURE_2D, textures[k]);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexImage2D(GL_TEXTURE_2D, 0, planes[k].internal, planes[k].w, planes[k].h, 0, planes[k].layout,
                   GL_UNSIGNED_BYTE, nullptr);
    }
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) return "glTexImage2D: 0x" + std::to_string(error);
    return std::string();
  }
};

namespace {

void CloseDevice(std::unique_ptr<GlDevice>& device, bool windowAlive);
bool IsSoftwareRasteriser(const char* renderer);

// Wraps |window| (or, when 0, a hidden window of our own) in an SDL window with a GL context and
// the renderer's program. Null with |error| filled on failure. Takes GlFrameLock and
// SdlObjectLock itself.
std::unique_ptr<GlDevice> OpenDevice(HWND window, std::string* error) {
  auto device = std::make_unique<GlDevice>();
  device->window = window;
  std::scoped_lock lock(GlFrameLock(), SdlObjectLock());
  XErrorTrap trap(window);
  if (window != 0) {
    // The hint is process-wide: it holds for this one wrapping only.
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "1");
    device->sdlWindow = SDL_CreateWindowFrom(reinterpret_cast<const void*>(window));
    SDL_SetHint(SDL_HINT_VIDEO_FOREIGN_WINDOW_OPENGL, "0");
  } else {
    device->ownWindow = true;
    device->sdlWindow = SDL_CreateWindow("", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  }
  if (!device->sdlWindow) {
    *error = std::string("SDL_CreateWindowFrom failed:") + SDL_GetError();
    return nullptr;
  }
  device->context = SDL_GL_CreateContext(device->sdlWindow);
  if (!device->context || trap.Errors() > 0) {
    *error = std::string("SDL_GL_CreateContext failed:") + (device->context ? "X error" : SDL_GetError());
    if (device->context) SDL_GL_DeleteContext(device->context);
    device->context = nullptr;
    SDL_DestroyWindow(device->sdlWindow);
    return nullptr;
  }
  if (!device->MakeCurrent()) {
    *error = std::string("SDL_GL_MakeCurrent failed:") + SDL_GetError();
    CloseDevice(device, true);
    return nullptr;
  }
  device->onProcessor = IsSoftwareRasteriser(reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  // A presented picture must not wait for the screen's refresh on the decode thread.
  SDL_GL_SetSwapInterval(0);
  device->FindCopySubBuffer();
  const std::string built = device->BuildProgram();
  if (!built.empty()) {
    *error = built;
    CloseDevice(device, true);
    return nullptr;
  }
  return device;
}

// Frees the device. With the window gone no GL call may touch its drawable any more: the context
// is only unbound and deleted. The caller holds GlFrameLock and SdlObjectLock.
void CloseDevice(std::unique_ptr<GlDevice>& device, bool windowAlive) {
  if (!device) return;
  XErrorTrap trap(device->window);
  if (device->context) {
    if (windowAlive && device->MakeCurrent()) {
      glDeleteTextures(3, device->textures);
      if (device->program) glDeleteProgram(device->program);
      glFinish();
    }
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(device->context);
  }
  if (device->sdlWindow) SDL_DestroyWindow(device->sdlWindow);
  device.reset();
}

// Mesa's rasterisers that run on the processor.
bool IsSoftwareRasteriser(const char* renderer) {
  if (!renderer) return true;
  std::string name(renderer);
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* word : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (name.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

CGLVideoRender::CGLVideoRender() = default;

CGLVideoRender::~CGLVideoRender() {
  // The owner stops a started renderer; one dropped while running still frees its context.
  Stop();
}

bool CGLVideoRender::Probe(HWND window) {
  bool ok = EnsureSdlVideo();
  if (ok) {
    int w = 0, h = 0;
    const HWND target = (window != 0 && QueryWindowSize(window, &w, &h)) ? window : 0;
    if (target) WatchWindow(target);
    std::string error;
    auto device = OpenDevice(target, &error);
    if (!device) {
      VR_LOG(kVrError, "[VIDEORENDER]%s", error.c_str());
      ok = false;
    } else {
      std::scoped_lock lock(GlFrameLock(), SdlObjectLock());
      const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
      VR_LOG(kVrInfo, "[VIDEORENDER]OpenGL renderer: %s, %s", renderer ? renderer : "?", version ? version : "?");
      // Like a hardware device for Direct3D, the OpenGL renderer is chosen only where a graphics
      // card draws: a rasteriser on the processor costs more than SDL's software renderer.
      if (IsSoftwareRasteriser(renderer)) {
        VR_LOG(kVrWarn, "[VIDEORENDER]OpenGL draws on the processor here");
        ok = false;
      }
      CloseDevice(device, true);
    }
    if (target) UnwatchWindow(target);
  }
  if (!ok) VR_LOG(kVrWarn, "[VIDEORENDER]UnSupport hardware player; Use software player!");
  return ok;
}

int CGLVideoRender::Start(int format, HWND window, int width, int height) {
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return -1;
  window_ = window;
  windowGone_ = false;
  bool ok = true;
  if (format == VIDEO_PLAY_FORMAT_3DSURFACE || format < 0 || format > 5) {
    // Pictures in graphics memory never reach this renderer here; what is not a layout it can
    // upload is refused at once.
    VR_LOG(kVrError, "[VIDEORENDER]UNknown play Type");
    ok = false;
  } else if (width <= 0 || height <= 0) {
    VR_LOG(kVrError, "[VIDEORENDER]InitD3D failed");
    ok = false;
  } else if (!EnsureSdlVideo()) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL video subsystem is not initialized:%s", SDL_GetError());
    ok = false;
  } else {
    int w = 0, h = 0;
    std::string error = "not a window of this display";
    if (QueryWindowSize(window, &w, &h)) {
      WatchWindow(window);
      device_ = OpenDevice(window, &error);
      if (device_) {
        std::scoped_lock lock(GlFrameLock(), SdlObjectLock());
        error = device_->MakeCurrent() ? device_->CreateTextures(format, width, height)
                                       : std::string("SDL_GL_MakeCurrent failed:") + SDL_GetError();
        if (!error.empty()) CloseDevice(device_, true);
      }
      if (!device_) UnwatchWindow(window);
    }
    if (!device_) {
      VR_LOG(kVrError, "[VIDEORENDER]%s", error.c_str());
      VR_LOG(kVrError, "[VIDEORENDER]InitD3D failed");
      ok = false;
    }
  }
  if (ok) {
    width_ = width;
    height_ = height;
    format_ = format;
    lastRotation_ = 0;
    lastDestination_ = RECT{};
  } else {
    window_ = 0;
  }
  VR_LOG(kVrInfo, "[VIDEORENDER]start video play");
  state_.store(ok ? 2 : 0);
  return ok ? 0 : -1;
}

void CGLVideoRender::Stop() {
  int expected = 2;
  if (!state_.compare_exchange_strong(expected, 3)) return;
  int w = 0, h = 0;
  const bool alive = !windowGone_ && QueryWindowSize(window_, &w, &h);
  {
    std::scoped_lock lock(GlFrameLock(), SdlObjectLock());
    CloseDevice(device_, alive);
  }
  UnwatchWindow(window_);
  window_ = 0;
  width_ = height_ = 0;
  chroma_.clear();
  chroma_.shrink_to_fit();
  VR_LOG(kVrInfo, "[VIDEORENDER]stop video play");
  // SDL keeps per-thread data (its error text, the current GL context) that it frees only for
  // threads it made itself; the calling thread is the host's.
  SDL_TLSCleanup();
  state_.store(0);
}

int CGLVideoRender::CheckPlanes(uint8_t** planes, int planeCount) const {
  const int required = RequiredPlanes(format_);
  if (required == 0) return -1;
  if (planeCount < required || !PlanesPresent(planes, required)) {
    VR_LOG(kVrError, "%s", MissingPlanesMessage(format_));
    return -1;
  }
  return 0;
}

int CGLVideoRender::Render(uint8_t** planes, int* lineSizes, int planeCount, int width, int height,
                           const RECT* destination, int rotation) {
  if (state_.load() != 2 || !planes || !device_) return -1;

  // Nothing may reach Mesa for a window that is gone: its drawable would be used after the fact.
  int windowWidth = 0, windowHeight = 0;
  if (windowGone_ || !QueryWindowSize(window_, &windowWidth, &windowHeight)) {
    if (!windowGone_) VR_LOG(kVrError, "[VIDEORENDER]window 0x%lx is gone", window_);
    windowGone_ = true;
    return -1;
  }
  TakeWindowErrors(window_);

  const RECT dest = destination ? *destination : RECT{0, 0, windowWidth, windowHeight};
  if (rotation != lastRotation_ || dest.left != lastDestination_.left || dest.top != lastDestination_.top ||
      dest.right != lastDestination_.right || dest.bottom != lastDestination_.bottom) {
    // The back buffer follows the window by itself; only the quad changes.
    VR_LOG(kVrDebug, "[VIDEORENDER]reset Direct3DDevice[%d %d] [%d %d %d %d] [%d %d %d %d]", lastRotation_, rotation,
           lastDestination_.left, lastDestination_.top, lastDestination_.right, lastDestination_.bottom, dest.left,
           dest.top, dest.right, dest.bottom);
    VR_LOG(kVrDebug, "[VIDEORENDER]show video in [%d %d %d %d]", dest.left, dest.top, dest.right, dest.bottom);
    // Only the destination is presented: the window repaints the area the picture left.
    RepaintArea(window_, lastDestination_.left, lastDestination_.top, lastDestination_.right - lastDestination_.left,
                lastDestination_.bottom - lastDestination_.top);
    lastRotation_ = rotation;
    lastDestination_ = dest;
  }
  if (CheckPlanes(planes, planeCount) != 0) return -1;
  if (NeedsLineSizes(format_) && !lineSizes) {
    VR_LOG(kVrError, "%s", MissingLineSizesMessage(format_));
    return -1;
  }

  std::unique_lock<std::mutex> frame(GlFrameLock(), std::defer_lock);
  if (device_->onProcessor) frame.lock();
  XErrorTrap trap(window_);
  // The GL library takes a new window size only at a whole-window swap: the first picture at a
  // size is presented that way, and the window repaints what lies around the destination.
  const bool resized = windowWidth != device_->presentedWidth || windowHeight != device_->presentedHeight;
  if (!device_->MakeCurrent()) {
    VR_LOG(kVrError, "[VIDEORENDER]SDL_GL_MakeCurrent failed:%s", SDL_GetError());
    return -1;
  }
  if (width != width_ || height != height_) {
    // Copying the size given to Start out of a picture of another size would read past its
    // planes: the textures follow the picture instead.
    if (width <= 0 || height <= 0) return -1;
    VR_LOG(kVrInfo, "[VIDEORENDER]picture size changed:[%d*%d]->[%d*%d]", width_, height_, width, height);
    glDeleteTextures(3, device_->textures);
    const std::string error = device_->CreateTextures(format_, width, height);
    if (!error.empty()) {
      VR_LOG(kVrError, "[VIDEORENDER]%s", error.c_str());
      return -1;
    }
    width_ = width;
    height_ = height;
  }

  // Upload at the size given to Start; each plane keeps its own row length.
  const int w = width_, h = height_, cw = ChromaWidth(w), ch = ChromaHeight(h);
  auto upload = [&](int unit, const uint8_t* data, int rowPixels, int pw, int ph, GLenum layout) {
    glActiveTexture(GL_TEXTURE0 + unit);
    glBindTexture(GL_TEXTURE_2D, device_->textures[unit]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pw, ph, layout, GL_UNSIGNED_BYTE, data);
  };
  switch (format_) {
    case VIDEO_PLAY_FORMAT_YUV420P: {
      // The buffer's chroma planes are (w / 2) x (h / 2); at an odd size they are made as large
      // as the textures, the last column or row repeated.
      const int sw = I420ChromaWidth(w), sh = I420ChromaHeight(h);
      const uint8_t* u = planes[0] + static_cast<size_t>(w) * h;
      const uint8_t* v = u + static_cast<size_t>(sw) * sh;
      upload(0, planes[0], w, w, h, GL_LUMINANCE);
      if (sw == cw && sh == ch) {
        upload(1, u, cw, cw, ch, GL_LUMINANCE);
        upload(2, v, cw, cw, ch, GL_LUMINANCE);
      } else {
        const size_t plane = static_cast<size_t>(cw) * ch;
        chroma_.resize(2 * plane);
        ExpandPlane(u, sw, sw, sh, chroma_.data(), cw, cw, ch, 1, 128);
        ExpandPlane(v, sw, sw, sh, chroma_.data() + plane, cw, cw, ch, 1, 128);
        upload(1, chroma_.data(), cw, cw, ch, GL_LUMINANCE);
        upload(2, chroma_.data() + plane, cw, cw, ch, GL_LUMINANCE);
      }
      break;
    }
    case VIDEO_PLAY_FORMAT_FFMPEG_YUV420P:
      upload(0, planes[0], lineSizes[0], w, h, GL_LUMINANCE);
      upload(1, planes[1], lineSizes[1], cw, ch, GL_LUMINANCE);
      upload(2, planes[2], lineSizes[2], cw, ch, GL_LUMINANCE);
      break;
    case VIDEO_PLAY_FORMAT_FFMPEG_NV21:
      upload(0, planes[0], lineSizes[0], w, h, GL_LUMINANCE);
      if (lineSizes[1] % 2 == 0) {
        upload(1, planes[1], lineSizes[1] / 2, cw, ch, GL_LUMINANCE_ALPHA);
      } else {
        // A row length of an odd number of bytes cannot be said in chroma pairs: row by row.
        for (int row = 0; row < ch; ++row) {
          glActiveTexture(GL_TEXTURE1);
          glBindTexture(GL_TEXTURE_2D, device_->textures[1]);
          glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
          glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, cw, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE,
                          planes[1] + static_cast<size_t>(row) * lineSizes[1]);
        }
      }
      break;
    case VIDEO_PLAY_FORMAT_RGB24:
    case 5:
      upload(0, planes[0], w, w, h, GL_RGB);
      break;
    case VIDEO_PLAY_FORMAT_BGRA:
      upload(0, planes[0], w, w, h, GL_BGRA);
      break;
    default:
      return -1;
  }
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

  // The quad: destination corners in the window's normalised coordinates, left-top, right-top,
  // left-bottom, right-bottom, with the rotation's texture coordinates.
  const float sx = 2.0f / static_cast<float>(windowWidth), sy = 2.0f / static_cast<float>(windowHeight);
  const float l = dest.left * sx - 1, r = dest.right * sx - 1;
  const float t = 1 - dest.top * sy, b = 1 - dest.bottom * sy;
  const float positions[8] = {l, t, r, t, l, b, r, b};
  const float* texcoords = kTexCoords[(rotation >= 0 && rotation <= 3) ? rotation : 0];

  // Only the destination is drawn and presented: whatever the host painted around it stays.
  const int destW = std::max(0, static_cast<int>(dest.right - dest.left));
  const int destH = std::max(0, static_cast<int>(dest.bottom - dest.top));
  const int destY = windowHeight - static_cast<int>(dest.bottom);  // GL counts rows from the bottom
  glViewport(0, 0, windowWidth, windowHeight);
  const bool wholeWindow = resized || !device_->copySubBuffer;
  glClearColor(0, 0, 0, 1);
  if (wholeWindow) glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(static_cast<GLint>(dest.left), destY, destW, destH);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(device_->program);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glEnableVertexAttribArray(device_->position);
  glEnableVertexAttribArray(device_->texcoord);
  glVertexAttribPointer(device_->position, 2, GL_FLOAT, GL_FALSE, 0, positions);
  glVertexAttribPointer(device_->texcoord, 2, GL_FLOAT, GL_FALSE, 0, texcoords);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    VR_LOG(kVrError, "[VIDEORENDER]DrawPrimitive failed：0x%x", error);
    return -1;
  }
  glDisable(GL_SCISSOR_TEST);
  if (!wholeWindow) {
    device_->copySubBuffer(device_->glxDisplay, device_->glxDrawable, static_cast<int>(dest.left), destY, destW,
                           destH);
  } else {
    SDL_GL_SwapWindow(device_->sdlWindow);
    device_->presentedWidth = windowWidth;
    device_->presentedHeight = windowHeight;
    // Around the destination: above, below, left, right.
    const int l = static_cast<int>(dest.left), t = static_cast<int>(dest.top);
    const int r = static_cast<int>(dest.right), b = static_cast<int>(dest.bottom);
    RepaintArea(window_, 0, 0, windowWidth, t);
    RepaintArea(window_, 0, b, windowWidth, windowHeight - b);
    RepaintArea(window_, 0, t, l, b - t);
    RepaintArea(window_, r, t, windowWidth - r, b - t);
  }
  if (trap.Errors() > 0 || TakeWindowErrors(window_) > 0) {
    VR_LOG(kVrError, "[VIDEORENDER]Present failed：%s", "X error on the window");
    return -1;
  }
  return 0;
}

}  // namespace video_play_interface
