// The known frame of the renderer tests: eight colour bars, a different strip in the last 16
// columns, and the frame number as 16 black/white blocks across the top eighth. Made in RGB and
// handed to renderers in every picture layout they take.
#pragma once

#include <video_render/video_play_interface.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vr_test {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

class TestFrame {
public:
  TestFrame(int width, int height, uint16_t number);

  int Width() const { return width_; }
  int Height() const { return height_; }
  uint16_t Number() const { return number_; }
  Rgb At(int x, int y) const;

  // Picture layouts. Each fills |planes| and |lineSizes| (4 entries) pointing into its own storage.
  struct Layout {
    std::vector<uint8_t> store[3];
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    int lineSizes[4] = {0, 0, 0, 0};
  };
  // format: a video_play_interface::ENUM_VIDEO_PLAY_FORMAT value (0-4). |stride| is the line size
  // of the luma plane for the decoder layouts (FFmpeg pads rows, e.g. 768 for 720).
  Layout Make(int format, int stride = 0) const;

  // Point of the frame (centre of pixel x, y) seen in a window where the picture fills |dest|
  // (left, top, width, height) turned by |rotation| in the given sense: clockwise quarter turns
  // for the SDL renderer, counter-clockwise ones for the OpenGL renderer.
  static void Map(double u, double v, const int dest[4], int rotation, bool clockwise, int* x, int* y);

  // The colour strip in the last 16 columns and the eight bars.
  static Rgb Strip();
  static Rgb Bar(int index);
  // Top of the bars (the number band above it).
  int BandHeight() const { return height_ / 8; }

private:
  int width_;
  int height_;
  uint16_t number_;
  std::vector<uint8_t> rgb_;
};

struct Grab;

// Checks the bars, the strip in the last columns, the last column and the frame number where
// |frame| should appear in |grab| when drawn into |dest| turned by |rotation| (see Map); returns
// the failures as text, empty when every point is within 24 levels.
std::string CheckPicture(const Grab& grab, const TestFrame& frame, const video_play_interface::RECT& dest, int rotation,
                         bool clockwise);

// Distance of a read pixel (0xRRGGBB) from an expected colour: the largest channel difference.
int ColourDistance(uint32_t pixel, Rgb expected);

}  // namespace vr_test
