#include "x11_support.h"

#include "vr_log.h"

#include <base/process_util.h>

#include <SDL2/SDL.h>
#include <X11/Xlib.h>

#include <atomic>
#include <map>

namespace video_play_interface {
namespace {

std::once_flag g_sdlOnce;
std::once_flag g_displayOnce;
Display* g_queryDisplay = nullptr;  // ours, for geometry queries; never closed
std::atomic<XErrorHandler> g_previousHandler{nullptr};  // set once, read by any thread's errors

std::mutex g_watchMutex;
struct WatchEntry {
  int users = 0;
  int errors = 0;
};
std::map<HWND, WatchEntry> g_watched;  // guarded by g_watchMutex

thread_local int t_trapDepth = 0;
thread_local HWND t_trapWindow = 0;
thread_local int t_trapErrors = 0;

// Runs on whatever thread reads the error from its connection. It makes no X request.
int OnXError(Display* display, XErrorEvent* event) {
  const HWND resource = static_cast<HWND>(event->resourceid);
  bool ours = false;
  {
    std::lock_guard<std::mutex> lock(g_watchMutex);
    auto it = g_watched.find(resource);
    if (it == g_watched.end() && t_trapDepth > 0 && t_trapWindow != 0) it = g_watched.find(t_trapWindow);
    if (it != g_watched.end()) {
      ++it->second.errors;
      ours = true;
    }
  }
  if (t_trapDepth > 0) {
    ++t_trapErrors;
    ours = true;
  }
  if (!ours) {
    const XErrorHandler previous = g_previousHandler.load();
    return previous ? previous(display, event) : 0;
  }
  VR_LOG(kVrWarn, "[VIDEORENDER]X error %d (request %d.%d) on resource 0x%lx",
         static_cast<int>(event->error_code), static_cast<int>(event->request_code),
         static_cast<int>(event->minor_code), static_cast<unsigned long>(event->resourceid));
  return 0;
}

}  // namespace

bool EnsureSdlVideo() {
  std::call_once(g_sdlOnce, [] {
    // The window handles are X11 window ids, whatever SDL would pick by itself; the environment
    // variable still wins.
    std::lock_guard<std::mutex> start(base::MediaLibraryStartLock());
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_DEFAULT);
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The software renderer's window surface goes to the window with X11 (shared memory) itself,
    // not as a texture through an OpenGL renderer of SDL's that it would make on the host's window.
    SDL_SetHintWithPriority(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0", SDL_HINT_DEFAULT);
    if (!SDL_WasInit(SDL_INIT_VIDEO)) {
      VR_LOG(kVrDebug, "[VIDEORENDER]SDL_Init video");
      if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        VR_LOG(kVrError, "[VIDEORENDER]SDL_Init video failed:%s", SDL_GetError());
        return;
      }
    }
    // SDL's X11 start installed its own handler, which ends in Xlib's default (exit): ours goes
    // in front of it and hands on every error that is not about a renderer's window.
    g_previousHandler.store(XSetErrorHandler(OnXError));
  });
  return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

std::mutex& SdlObjectLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& GlFrameLock() {
  static std::mutex lock;
  return lock;
}

bool QueryWindowSize(HWND window, int* width, int* height) {
  std::call_once(g_displayOnce, [] {
    XInitThreads();
    g_queryDisplay = XOpenDisplay(nullptr);
    if (!g_queryDisplay) VR_LOG(kVrError, "[VIDEORENDER]XOpenDisplay failed");
  });
  if (!g_queryDisplay || window == 0) return false;
  XErrorTrap trap(0);
  Window root = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  const Status ok = XGetGeometry(g_queryDisplay, static_cast<Window>(window), &root, &x, &y, &w, &h,
                                 &border, &depth);
  if (!ok || trap.Errors() > 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

void RepaintArea(HWND window, int x, int y, int width, int height) {
  int w = 0, h = 0;
  if (width <= 0 || height <= 0 || !QueryWindowSize(window, &w, &h)) return;
  XErrorTrap trap(0);
  XClearArea(g_queryDisplay, static_cast<Window>(window), x, y, static_cast<unsigned>(width),
             static_cast<unsigned>(height), 1);
  // Done by the server before the next picture arrives on the renderer's own connection.
  XSync(g_queryDisplay, 0);
}

void WatchWindow(HWND window) {
  std::lock_guard<std::mutex> lock(g_watchMutex);
  ++g_watched[window].users;
}

void UnwatchWindow(HWND window) {
  std::lock_guard<std::mutex> lock(g_watchMutex);
  auto it = g_watched.find(window);
  if (it != g_watched.end() && --it->second.users <= 0) g_watched.erase(it);
}

int TakeWindowErrors(HWND window) {
  std::lock_guard<std::mutex> lock(g_watchMutex);
  auto it = g_watched.find(window);
  if (it == g_watched.end()) return 0;
  const int errors = it->second.errors;
  it->second.errors = 0;
  return errors;
}

XErrorTrap::XErrorTrap(HWND window) : previousWindow_(t_trapWindow), startCount_(t_trapErrors) {
  ++t_trapDepth;
  if (window != 0) t_trapWindow = window;
}

XErrorTrap::~XErrorTrap() {
  --t_trapDepth;
  t_trapWindow = previousWindow_;
}

int XErrorTrap::Errors() const { return t_trapErrors - startCount_; }

}  // namespace video_play_interface
