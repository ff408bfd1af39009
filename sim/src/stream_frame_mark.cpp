/*
 * Reads back the picture number drawn as a row of light and dark cells. It scales the mark's
 * layout from picture size to the rectangle the picture fills in the image and samples one pixel
 * at the centre of each cell. The first two cells must read white and black; the rest are the
 * number's bits, highest first. Any failure gives -1.
 */
#include "sim/stream_frame_mark.h"

namespace sim {
namespace {

constexpr int kGuardCells = 2;

// Mean of the colour channels at (x, y), -1 outside the image.
int Brightness(const BgraImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= image.width || y >= image.height) return -1;
  const uint8_t* p = image.pixels + static_cast<size_t>(y) * image.stride + static_cast<size_t>(x) * 4;
  return (p[0] + p[1] + p[2]) / 3;
}

}  // namespace

int ReadFrameMark(const BgraImage& image, int rectX, int rectY, int rectW, int rectH, int pictureWidth,
                  int pictureHeight) {
  if (image.pixels == nullptr || rectW <= 0 || rectH <= 0 || pictureWidth <= 0 || pictureHeight <= 0) return -1;
  const FrameMarkLayout l = FrameMarkPlace(pictureWidth, pictureHeight);
  if (l.cell == 0) return -1;
  // Centre of cell i, in image pixels.
  auto sample = [&](int i) {
    const double px = l.x + (i + 0.5) * l.cell;
    const double py = l.y + 0.5 * l.cell;
    // A 640-wide picture shown 320 wide maps px 100 to rectX + 50.
    const int x = rectX + static_cast<int>(px * rectW / pictureWidth);
    const int y = rectY + static_cast<int>(py * rectH / pictureHeight);
    return Brightness(image, x, y);
  };
  const int white = sample(0);
  const int black = sample(1);
  if (white < 170 || black < 0 || black > 85) return -1;
  int number = 0;
  for (int i = kGuardCells; i < l.cells; ++i) {
    const int b = sample(i);
    if (b < 0) return -1;
    number = (number << 1) | (b >= 128 ? 1 : 0);
  }
  return number;
}

}  // namespace sim
