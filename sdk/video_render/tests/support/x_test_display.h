// X11 side of the renderer tests: an Xvfb of the test's own, plain windows made by the test,
// their pixels read back with XGetImage, and PNG dumps of what was read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's Display; its header's macros stay out of the tests

namespace vr_test {

// Starts an Xvfb of the process's own (Xvfb -displayfd: it picks a free display number), points
// $DISPLAY at it and returns the test's connection to it. Null when no server could be had.
_XDisplay* TestDisplay();

// Starts another Xvfb with |extraArguments| (for example {"-extension", "GLX"}), points $DISPLAY
// at it and returns true; the server ends with the process. For a test that must run before
// anything in the process opened the display.
bool StartPrivateXvfb(const std::vector<std::string>& extraArguments);
// Process id of the first X server started here (0 when none could be started).
int FirstServerPid();
// Ends every server started here now (for a child process that leaves with _Exit).
void StopPrivateServers();

// Pixels read back from a window: 0x00RRGGBB, row after row.
struct Grab {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// A mapped top-level window on the test display, filled with |background| (0xRRGGBB).
class TestWindow {
public:
  TestWindow(int width, int height, uint32_t background = 0x404040, int x = 0, int y = 0);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  unsigned long Id() const { return window_; }
  void Resize(int width, int height);
  void Destroy();
  // Whole client area, after everything sent so far has been drawn.
  Grab Read() const;

private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

// Writes |grab| as an 8-bit RGB PNG; true on success.
bool WritePng(const Grab& grab, const std::string& path);

// Keeps |grab| as the PNG |name| in the folder $VR_TEST_SHOTS names; does nothing when it is unset.
void SaveShot(const Grab& grab, const std::string& name);

}  // namespace vr_test
