// X11 for the session's window tests and programs: a display of our own when there is none
// (Xvfb, display number chosen with -displayfd), test windows, and pixels read back from them.
#pragma once

#include <phone_session/win_types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ps_test {

// Makes sure $DISPLAY names a running X server: when it is unset (or own is true), starts Xvfb
// (ended at exit) and sets DISPLAY. Tests ask for a server of their own, so that windows of tests
// running side by side never cover each other. False when no server can be had.
bool EnsureDisplay(bool own = false);

// Pointer and key input the window received.
struct XInput {
  enum Kind { kButtonDown, kButtonUp, kKeyDown, kKeyUp } kind = kButtonDown;
  int x = 0;  // pointer position in the window
  int y = 0;
  uint32_t keysym = 0;  // keys: the key's first keysym (0xff0d Return, 0x61 a, ...)
};

// A top-level window of its own connection, mapped and shown.
class XWindow {
 public:
  // input: the window also takes pointer buttons and keys (NextInput).
  XWindow(int width, int height, bool input = false);
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  bool Ok() const { return window_ != 0; }
  phone_session::HWND Handle() const { return window_; }
  // Pixels of the rectangle as BGRA rows of width * 4 bytes; empty when they cannot be read.
  std::vector<uint8_t> Grab(int x, int y, int width, int height);
  // The next pointer button or key the window received, waiting at most timeoutMs; false when none.
  bool NextInput(XInput* out, int timeoutMs);
  // Paints the whole window in its background colour (black).
  void Clear();
  // A second window that stays unmapped (never shown).
  static phone_session::HWND CreateUnmapped(int width, int height);

 private:
  void* conn_ = nullptr;  // xcb_connection_t
  phone_session::HWND window_ = 0;
};

// Holds the X server for one connection of its own while alive: requests of every other client
// (the session's included) wait until it ends.
class XServerGrab {
 public:
  XServerGrab();
  ~XServerGrab();
  XServerGrab(const XServerGrab&) = delete;
  XServerGrab& operator=(const XServerGrab&) = delete;
  bool Ok() const { return ok_; }

 private:
  void* conn_ = nullptr;  // xcb_connection_t
  bool ok_ = false;
};

}  // namespace ps_test
