// Frame numbers the stream node draws into its pictures, so that a client's output can be matched
// to what the node sent by looking at pixels alone.
//
// The mark is a row of 2 + 16 square cells near the bottom of the picture: a white and a black
// guard cell, then the number's 16 bits, most significant first (white = 1, black = 0). A cell is
// width / 20 pixels wide (at least 4), which survives encoding and a client's scaling to well
// under half size.
#pragma once

#include <cstdint>
#include <cstring>

namespace sim {

constexpr int kFrameMarkBits = 16;

struct FrameMarkLayout {
  int cell = 0;  // side of one cell in picture pixels
  int x = 0;     // left edge of the first cell
  int y = 0;     // top edge of the row
  int cells = 0; // guard cells + bits
};

// Where the mark lies in a picture of this size; cell 0 when the picture is too small to carry it.
inline FrameMarkLayout FrameMarkPlace(int width, int height) {
  FrameMarkLayout l;
  l.cells = 2 + kFrameMarkBits;
  const int cell = width / 20;
  if (cell < 4 || height < 3 * cell) return l;
  l.cell = cell;
  l.x = (width - l.cells * cell) / 2;
  l.y = height - 2 * cell;
  return l;
}

// Draws number (its low 16 bits) into an I420 picture: luma 235 / 16 under the cells, chroma
// neutral. The planes are those of the picture as laid out in memory, with their row strides.
// (Inline: the WebRTC sender is also compiled on its own into other programs.)
inline void DrawFrameMark(uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride, int width, int height,
                          uint32_t number) {
  const FrameMarkLayout l = FrameMarkPlace(width, height);
  if (l.cell == 0 || y == nullptr) return;
  for (int i = 0; i < l.cells; ++i) {
    const bool white = i < 2 ? i == 0 : ((number >> (kFrameMarkBits - 1 - (i - 2))) & 1u) != 0;
    const int x0 = l.x + i * l.cell;
    for (int r = 0; r < l.cell; ++r) {
      std::memset(y + static_cast<size_t>(l.y + r) * yStride + x0, white ? 235 : 16, l.cell);
    }
  }
  if (u == nullptr || v == nullptr) return;
  const int cx = l.x / 2;
  const int cw = (l.cells * l.cell + 1) / 2;
  for (int r = l.y / 2; r < (l.y + l.cell + 1) / 2; ++r) {
    std::memset(u + static_cast<size_t>(r) * uvStride + cx, 128, cw);
    std::memset(v + static_cast<size_t>(r) * uvStride + cx, 128, cw);
  }
}

// A BGRA (or BGRx) image, rows `stride` bytes apart.
struct BgraImage {
  const uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
};

// Reads the mark of a picture of pictureWidth x pictureHeight that the image shows scaled into the
// rectangle (rectX, rectY, rectW, rectH). The number, or -1 when the guard cells are not there
// (no picture yet, another picture, or the rectangle lies outside the image).
int ReadFrameMark(const BgraImage& image, int rectX, int rectY, int rectW, int rectH, int pictureWidth,
                  int pictureHeight);

}  // namespace sim
