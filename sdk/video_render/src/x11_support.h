// What both renderers share: SDL's video subsystem, started once per process, and the X11 side of
// the host's windows (their current size, and X errors caused by a window that went away).
#pragma once

#include <video_render/video_play_interface.h>

#include <mutex>

namespace video_play_interface {

// Starts SDL's video subsystem once per process (the first call logs and starts it; SDL's own
// signal handlers are left out so the host keeps its SIGINT/SIGTERM) and installs the X error
// handler below. Safe from any thread. True when SDL's video subsystem runs.
bool EnsureSdlVideo();

// SDL keeps its windows, GL contexts and their list in process-wide state without a lock of its
// own; every creation and destruction of an SDL window, renderer or GL context runs under this.
std::mutex& SdlObjectLock();

// Mesa's GL, drawing on the processor, reads freed memory when several threads draw at once into
// contexts of one X connection, and SDL opens only one. Every OpenGL frame drawn on the processor
// (making the context current, uploads, drawing, presenting) and every creation or deletion of GL
// contexts and objects runs under this; frames of a graphics card draw side by side. Where both
// are held it is taken with SdlObjectLock in one std::scoped_lock.
std::mutex& GlFrameLock();

// Size of the X window's client area on our own display connection. False when the window does
// not exist (destroyed, or never a window) or no display could be opened.
bool QueryWindowSize(HWND window, int* width, int* height);

// Clears the rectangle to the window's background and has the window's owner repaint it (an
// Expose event), before anything drawn later; a window that is gone is left alone.
void RepaintArea(HWND window, int x, int y, int width, int height);

// Windows a renderer draws into. X errors about a watched window (the host destroyed it under a
// running renderer) are logged and counted instead of going to the previous handler, whose
// default ends the process. Watching is counted: each Watch needs one Unwatch.
void WatchWindow(HWND window);
void UnwatchWindow(HWND window);
// Number of X errors seen for |window| since the last call; resets the count.
int TakeWindowErrors(HWND window);

// While alive, X errors raised on this thread are logged and counted for the window given (or
// dropped when it is 0) instead of going to the previous handler.
class XErrorTrap {
public:
  explicit XErrorTrap(HWND window);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;
  // Errors seen on this thread since the trap was made.
  int Errors() const;

private:
  HWND previousWindow_;
  int startCount_;
};

}  // namespace video_play_interface
