// X11 for the session's window tests and programs: a display of our own when there is none
// (Xvfb, display number chosen with -displayfd), test windows, and pixels read back from them.
#pragma once

#include <phone_session/win_types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ps_test {

// Makes sure $DISPLAY names a running X server: when it is unset, starts Xvfb (ended at exit) and
// sets DISPLAY. False when no server can be had.
bool EnsureDisplay();

// A top-level window of its own connection, mapped and shown.
class XWindow {
 public:
  XWindow(int width, int height);
  ~XWindow();
  XWindow(const XWindow&) = delete;
  XWindow& operator=(const XWindow&) = delete;

  bool Ok() const { return window_ != 0; }
  phone_session::HWND Handle() const { return window_; }
  // Pixels of the rectangle as BGRA rows of width * 4 bytes; empty when they cannot be read.
  std::vector<uint8_t> Grab(int x, int y, int width, int height);
  // Paints the whole window in its background colour (black).
  void Clear();
  // A second window that stays unmapped (never shown).
  static phone_session::HWND CreateUnmapped(int width, int height);

 private:
  void* conn_ = nullptr;  // xcb_connection_t
  phone_session::HWND window_ = 0;
};

}  // namespace ps_test
