/*
 * Builds a picture whose pixels are all known, encodes it in the layouts a renderer takes, and
 * checks a window's pixels against it. The constructor paints RGB once; Make reads those pixels
 * through At and converts them for the format asked. CheckPicture picks points of the frame, has
 * Map work out where each lands in the window, and compares the colour found there. It relies on
 * the geometry the constructor painted, so a change to one needs the other changed too.
 */
#include "support/test_frame.h"

#include "support/x_test_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vr_test {
namespace {

const Rgb kBars[8] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                      {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {16, 16, 16}};
const Rgb kStrip{230, 120, 20};

uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Limited-range BT.601 YCbCr, what both renderers assume for a picture of any size.
void ToYuv(const Rgb& c, double* y, double* u, double* v) {
  // Example: bar 0 is 191 grey, so ey is 0.749 and Y is 16 + 219 * 0.749 = 180, while U and V stay
  // at 128 because b and r equal ey.
  const double kr = 0.299, kb = 0.114, kg = 1.0 - kr - kb;
  const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
  const double ey = kr * r + kg * g + kb * b;
  *y = 16 + 219 * ey;
  *u = 128 + 224 * (b - ey) / (2 * (1 - kb));
  *v = 128 + 224 * (r - ey) / (2 * (1 - kr));
}

}  // namespace

Rgb TestFrame::Strip() { return kStrip; }
Rgb TestFrame::Bar(int index) { return kBars[index & 7]; }

TestFrame::TestFrame(int width, int height, uint16_t number)
    : width_(width), height_(height), number_(number), rgb_(static_cast<size_t>(width) * height * 3) {
  // Rounded down to an even row count so that no 2x2 chroma block mixes the band with the bars:
  // height 90 gives 11, then 10.
  const int band = height / 8 / 2 * 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c;
      if (y < band) {
        // The highest bit is leftmost: at width 720 a block is 45 columns, and x = 100 falls in
        // block 2, which shows bit 13 of the number.
        const int bit = std::min(15, x * 16 / width);
        const bool one = (number >> (15 - bit)) & 1;
        c = one ? Rgb{235, 235, 235} : Rgb{16, 16, 16};
      } else if (x >= width - 16) {
        c = kStrip;
      } else {
        c = kBars[std::min(7, (x * 8 / width) & ~0)];
      }
      uint8_t* p = &rgb_[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(c.r);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.b);
    }
  }
}

Rgb TestFrame::At(int x, int y) const {
  const uint8_t* p = &rgb_[(static_cast<size_t>(y) * width_ + x) * 3];
  return Rgb{p[0], p[1], p[2]};
}

TestFrame::Layout TestFrame::Make(int format, int stride) const {
  // planes points into the vectors of store. Moving a Layout keeps those buffers, but a copy's
  // pointers still lead to the source, which must then outlive it.
  Layout out;
  const int w = width_, h = height_;
  auto yuvAt = [&](int x, int y, double* yy, double* uu, double* vv) { ToYuv(At(x, y), yy, uu, vv); };
  // Chroma of a 2x2 block: the mean of its four pixels.
  auto chroma = [&](int cx, int cy, uint8_t* u, uint8_t* v) {
    double su = 0, sv = 0;
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx) {
        double yy, uu, vv;
        // With an odd size the last column or row has no partner and is counted twice: for w = 5,
        // cx = 2 reads column 4 both times.
        yuvAt(std::min(w - 1, cx * 2 + dx), std::min(h - 1, cy * 2 + dy), &yy, &uu, &vv);
        su += uu;
        sv += vv;
      }
    *u = Clamp(su / 4);
    *v = Clamp(sv / 4);
  };
  auto luma = [&](uint8_t* dst, int lineSize) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double yy, uu, vv;
        yuvAt(x, y, &yy, &uu, &vv);
        dst[static_cast<size_t>(y) * lineSize + x] = Clamp(yy);
      }
  };
  switch (format) {
    case 0: {  // I420 in one buffer, chroma planes of (w / 2) x (h / 2), nothing after them
      // Halves round down, so 5 x 5 takes 25 + 2 * 4 = 33 bytes. Only planes[0] is set below;
      // whoever reads the picture has to work out where U and V start from its size.
      out.store[0].assign(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2), 0);
      uint8_t* base = out.store[0].data();
      luma(base, w);
      uint8_t* u = base + static_cast<size_t>(w) * h;
      uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
      for (int cy = 0; cy < h / 2; ++cy)
        for (int cx = 0; cx < w / 2; ++cx) chroma(cx, cy, &u[cy * (w / 2) + cx], &v[cy * (w / 2) + cx]);
      out.planes[0] = base;
      out.lineSizes[0] = w;
      break;
    }
    case 1:
    case 2: {  // RGB24, BGRA
      const int bpp = format == 1 ? 3 : 4;
      out.store[0].assign(static_cast<size_t>(w) * h * bpp, 0);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const Rgb c = At(x, y);
          uint8_t* p = &out.store[0][(static_cast<size_t>(y) * w + x) * bpp];
          if (bpp == 3) {
            p[0] = c.r, p[1] = c.g, p[2] = c.b;
          } else {
            p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = 255;
          }
        }
      out.planes[0] = out.store[0].data();
      out.lineSizes[0] = w * bpp;
      break;
    }
    case 3: {  // planar 4:2:0 with padded rows; the padding holds junk as a decoder's may. As a
               // decoder's, the chroma planes are ((w + 1) / 2) x ((h + 1) / 2), nothing after them.
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      // A stride below what a row needs, such as the default 0, gives tight rows; 768 for a width
      // of 720 gives lines of 768 and 384, ending in 48 and 24 bytes of junk.
      const int ls0 = std::max(stride, w), ls1 = std::max(stride / 2, cw);
      out.store[0].assign(static_cast<size_t>(ls0) * h, 0xEE);
      out.store[1].assign(static_cast<size_t>(ls1) * ch, 0x11);
      out.store[2].assign(static_cast<size_t>(ls1) * ch, 0xEE);
      luma(out.store[0].data(), ls0);
      for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx)
          chroma(cx, cy, &out.store[1][static_cast<size_t>(cy) * ls1 + cx], &out.store[2][static_cast<size_t>(cy) * ls1 + cx]);
      for (int k = 0; k < 3; ++k) out.planes[k] = out.store[k].data();
      out.lineSizes[0] = ls0;
      out.lineSizes[1] = out.lineSizes[2] = ls1;
      break;
    }
    case 4: {  // Y plane and interleaved chroma (U first) of ((w + 1) / 2) pairs x ((h + 1) / 2) rows
      const int cw = (w + 1) / 2, ch = (h + 1) / 2;
      // Chroma rows hold two bytes per pair, so an odd width needs one byte more than luma: w = 5
      // gives 3 pairs, 6 bytes.
      const int ls = std::max(stride, w), ls1 = std::max(stride, 2 * cw);
      out.store[0].assign(static_cast<size_t>(ls) * h, 0xEE);
      out.store[1].assign(static_cast<size_t>(ls1) * ch, 0x11);
      luma(out.store[0].data(), ls);
      for (int cy = 0; cy < ch; ++cy)
        for (int cx = 0; cx < cw; ++cx)
          chroma(cx, cy, &out.store[1][static_cast<size_t>(cy) * ls1 + cx * 2],
                 &out.store[1][static_cast<size_t>(cy) * ls1 + cx * 2 + 1]);
      out.planes[0] = out.store[0].data();
      out.planes[1] = out.store[1].data();
      out.lineSizes[0] = ls;
      out.lineSizes[1] = ls1;
      break;
    }
    default:
      break;
  }
  return out;
}

// u and v are fractions of the frame from its top left. A counter-clockwise turn is rewritten as
// clockwise ones, 1 becoming 4 - 1 = 3, and the double modulo brings negative rotations into 0 to
// 3.
void TestFrame::Map(double u, double v, const int dest[4], int rotation, bool clockwise, int* x, int* y) {
  // Quarter turns clockwise.
  int turns = ((clockwise ? rotation : 4 - rotation) % 4 + 4) % 4;
  double xn = u, yn = v;
  switch (turns) {
    // One clockwise turn sends the top left (0, 0) to (1, 0), the top right. A fraction of exactly
    // 1 would land one past the edge, hence the min below.
    case 1: xn = 1 - v, yn = u; break;
    case 2: xn = 1 - u, yn = 1 - v; break;
    case 3: xn = v, yn = 1 - u; break;
    default: break;
  }
  *x = dest[0] + std::min(dest[2] - 1, static_cast<int>(std::floor(xn * dest[2])));
  *y = dest[1] + std::min(dest[3] - 1, static_cast<int>(std::floor(yn * dest[3])));
}

int ColourDistance(uint32_t pixel, Rgb expected) {
  const int r = (pixel >> 16) & 255, g = (pixel >> 8) & 255, b = pixel & 255;
  return std::max({std::abs(r - expected.r), std::abs(g - expected.g), std::abs(b - expected.b)});
}

std::string CheckPicture(const Grab& grab, const TestFrame& frame, const video_play_interface::RECT& dest, int rotation,
                         bool clockwise) {
  constexpr int kTolerance = 24;
  // Edges become origin and size, the form Map takes. The grab has to cover the whole box, since
  // Grab::At checks no bounds.
  const int box[4] = {dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top};
  const double w = frame.Width(), h = frame.Height();
  struct Point {
    double x, y;  // pixel of the frame
    Rgb want;
    const char* what;
  };
  std::vector<Point> points;
  for (int i = 0; i < 8; ++i) {
    // The strip hides the end of bar 7, so its centre is taken from what is left: at width 720,
    // (630 + 704) / 2 = 667.
    const double left = i * w / 8, right = i == 7 ? w - 16 : (i + 1) * w / 8;
    for (double v : {0.55, 0.9}) points.push_back({(left + right) / 2, v * h, TestFrame::Bar(i), "bar"});
  }
  for (double v : {0.3, 0.7, 0.99}) {
    points.push_back({w - 8, v * h, TestFrame::Strip(), "strip centre"});
    points.push_back({w - 1, v * h, TestFrame::Strip(), "last column"});
  }
  points.push_back({w - 1, h - 1, TestFrame::Strip(), "last pixel"});
  std::string failures;
  for (const Point& p : points) {
    int x = 0, y = 0;
    TestFrame::Map((p.x + 0.5) / w, (p.y + 0.5) / h, box, rotation, clockwise, &x, &y);
    const uint32_t got = grab.At(x, y);
    if (ColourDistance(got, p.want) > kTolerance) {
      char line[200];
      std::snprintf(line, sizeof line, "%s frame(%.0f,%.0f) window(%d,%d): got %06X want %02X%02X%02X\n", p.what, p.x,
                    p.y, x, y, got, p.want.r, p.want.g, p.want.b);
      failures += line;
    }
  }
  // The frame number: 16 blocks across the top band, bright for a 1.
  uint16_t number = 0;
  for (int bit = 0; bit < 16; ++bit) {
    int x = 0, y = 0;
    TestFrame::Map((bit + 0.5) / 16, frame.BandHeight() / 2.0 / h, box, rotation, clockwise, &x, &y);
    const uint32_t got = grab.At(x, y);
    // The channel sum is held against half scale, 384: a bright block gives about 705, a dark one
    // about 48. The first block ends up as the top bit, as painted.
    const int luma = ((got >> 16) & 255) + ((got >> 8) & 255) + (got & 255);
    number = static_cast<uint16_t>(number << 1 | (luma > 3 * 128 ? 1 : 0));
  }
  if (number != frame.Number()) failures += "frame number " + std::to_string(number) + " want " + std::to_string(frame.Number()) + "\n";
  return failures;
}

}  // namespace vr_test
