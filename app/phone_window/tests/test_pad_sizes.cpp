// The phone window's size rules as tables: minimum, restored and maximised sizes, edge drags at
// the video's aspect (also drags below the minimum), the remembered position and the batch-start
// form's place.
#include <gtest/gtest.h>

#include "phone_window/pad_sizes.h"

using pad_sizes::Size;

namespace {

TEST(PadSizes, MinimumSizes) {
  // The numbers add up from a smallest video of 198 by 352 (turned in landscape): the title bar
  // adds 40 to the height, a shown side box 40 to the width, and the bars their own height.
  // Landscape without the box but with 80 of bars gives 352 by 198 + 40 + 80 = 318.
  struct Case {
    int orientation;
    bool toolBox;
    int bars;
    Size want;
  } cases[] = {
      {1, true, 0, {238, 392}}, {1, false, 0, {198, 392}}, {1, true, 40, {238, 432}},
      {0, true, 0, {392, 238}}, {0, false, 80, {352, 318}},
  };
  for (const auto& c : cases) EXPECT_EQ(pad_sizes::MinSize(c.orientation, c.toolBox, c.bars), c.want) << c.orientation << c.bars;
}

TEST(PadSizes, RestoredSizes) {
  // The maximum comes from the screen less the taskbar, at the plain aspect: 1040 * 9 / 16 = 585,
  // with or without the key bar. On the narrow screen the width is the limit, so the height is
  // 1280 * 9 / 16 + 40 = 760.
  struct Case {
    const char* what;
    int orientation, bars;
    bool scale;
    int screenW, screenH, taskbar;
    Size min, max, size;
    bool hasMax;
    bool folded = false;  // the side box hidden: the remembered width counts it all the same
  } cases[] = {
      {"portrait defaults", 1, 0, true, 1920, 1080, 40, {238, 392}, {585, 1040}, {405, 720}, true},
      {"landscape defaults", 0, 0, true, 1920, 1080, 40, {392, 238}, {1848, 1040}, {720, 405}, true},
      {"portrait with the key bar", 1, 40, true, 1920, 1080, 40, {238, 432}, {585, 1040}, {405, 760}, true},
      {"landscape on a narrow screen", 0, 0, true, 1280, 1024, 40, {392, 238}, {1280, 760}, {720, 405}, true},
      {"no scale: no maximum", 1, 0, false, 1920, 1080, 40, {238, 392}, {0, 0}, {405, 720}, false},
      {"portrait, side box folded", 1, 0, true, 1920, 1080, 40, {198, 392}, {585, 1040}, {365, 720}, true, true},
      {"landscape, side box folded", 0, 0, true, 1920, 1080, 40, {352, 238}, {1848, 1040}, {680, 405}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two arguments are the remembered portrait width and height with the side box
    // counted and the bars not. Landscape swaps them, the bars are added to the height, and a
    // folded box takes 40 off the width, as in 405 - 40 = 365.
    auto r = pad_sizes::RestoredSizes(c.orientation, !c.folded, c.bars, c.scale, c.screenW, c.screenH, c.taskbar, 405, 720);
    EXPECT_EQ(r.minSize, c.min);
    EXPECT_EQ(r.hasMax, c.hasMax);
    if (c.hasMax) {
      EXPECT_EQ(r.maxSize, c.max);
    }
    EXPECT_EQ(r.size, c.size);
  }
}

TEST(PadSizes, MaximizedVideo) {
  // 1080 less the taskbar and the title bar leaves 1000, and 1000 * 9 / 16 = 562.5 is cut to 562.
  EXPECT_EQ(pad_sizes::MaximizedVideo(1, 1920, 1080, 40, 0), (Size{562, 1000}));
  EXPECT_EQ(pad_sizes::MaximizedVideo(0, 1920, 1080, 40, 0), (Size{1880, 1000}));
  // The height is held to 1280 * 9 / 16 = 720, since the bars would leave 904; the width is the
  // screen's less the side box.
  EXPECT_EQ(pad_sizes::MaximizedVideo(0, 1280, 1024, 40, 40), (Size{1240, 720}));
}

// The remembered size is in portrait order, with the side box counted and the bars left out: a
// landscape window of 760 by 445 is remembered as 445 by 760, and a folded one 445 wide as 485.
struct DragCase {
  const char* what;
  int edge, orientation;
  bool hidden;
  int bars;
  RECT in, want;
  Size remembered;
};

TEST(PadSizes, EdgeDragsKeepTheAspect) {
  DragCase cases[] = {
      {"portrait right edge", WMSZ_RIGHT, 1, false, 0, {100, 100, 545, 820}, {100, 100, 545, 860}, {445, 760}},
      {"portrait right edge, box folded", WMSZ_RIGHT, 1, true, 0, {100, 100, 545, 820}, {100, 100, 545, 931}, {485, 831}},
      {"portrait top edge keeps the height", WMSZ_TOP, 1, false, 0, {100, 40, 505, 860}, {100, 40, 578, 860}, {478, 820}},
      {"portrait bottom-left corner", WMSZ_BOTTOMLEFT, 1, false, 0, {100, 100, 505, 860}, {60, 100, 505, 860}, {445, 760}},
      {"landscape right edge", WMSZ_RIGHT, 0, false, 0, {100, 100, 860, 505}, {100, 100, 860, 545}, {445, 760}},
      {"portrait right edge with the key bar", WMSZ_RIGHT, 1, false, 40, {0, 0, 445, 800}, {0, 0, 445, 800}, {445, 760}},
      // Smaller than the fixed parts: taken at the minimum first, never a negative video area.
      {"portrait right edge dragged to 10", WMSZ_RIGHT, 1, false, 0, {100, 100, 110, 820}, {100, 100, 338, 492}, {238, 392}},
      {"portrait bottom edge dragged to 5", WMSZ_BOTTOM, 1, false, 0, {100, 100, 505, 105}, {100, 100, 338, 492}, {238, 392}},
      {"landscape left edge dragged past the right", WMSZ_LEFT, 0, false, 0, {900, 100, 860, 505}, {468, 100, 860, 338}, {238, 392}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pad_sizes::SizingIn in;
    in.edge = c.edge;
    in.orientation = c.orientation;
    in.toolBoxHidden = c.hidden;
    in.bars = c.bars;
    RECT rc = c.in;
    Size remembered;
    // The rectangle is rewritten in place. A side edge sets the height from the width, top and
    // bottom edges and the corner set the width from the height: 820 - 40 = 780 gives a video 438
    // wide, 478 with the box.
    pad_sizes::Sizing(in, &rc, &remembered);
    EXPECT_EQ(rc.left, c.want.left);
    EXPECT_EQ(rc.top, c.want.top);
    EXPECT_EQ(rc.right, c.want.right);
    EXPECT_EQ(rc.bottom, c.want.bottom);
    EXPECT_EQ(remembered, c.remembered);
    // The video area (window less the title bar, bars and side box) is 9:16 within a pixel.
    const int vw = (rc.right - rc.left) - (c.hidden ? 0 : 40), vh = (rc.bottom - rc.top) - 40 - c.bars;
    const double want = c.orientation == 1 ? 9.0 / 16.0 : 16.0 / 9.0;
    // The pixel of slack covers the cut fractions, such as 438 for 438.75.
    EXPECT_NEAR(vw, vh * want, 1.0);
  }
}

TEST(PadSizes, WithoutScaleAnySizeIsKeptAndRemembered) {
  pad_sizes::SizingIn in;
  in.edge = WMSZ_BOTTOMRIGHT;
  in.scale = false;
  RECT rc{0, 0, 500, 600};
  Size remembered;
  pad_sizes::Sizing(in, &rc, &remembered);
  EXPECT_EQ(rc.right, 500);
  EXPECT_EQ(rc.bottom, 600);
  EXPECT_EQ(remembered, (Size{500, 600}));
}

TEST(PadSizes, RememberedPositionInsideTheWorkArea) {
  // A value outside the range goes to the middle, not to the nearer end: -5 in 0 to 1920 becomes
  // 960. The low end itself counts as inside.
  struct Case {
    int value, low, high, want;
    bool changed;
  } cases[] = {{100, 0, 1920, 100, false}, {-5, 0, 1920, 960, true}, {2000, 0, 1920, 960, true},
               {-3000, -1920, 0, -960, true}, {0, 0, 1040, 0, false}};
  for (const auto& c : cases) {
    int v = c.value;
    EXPECT_EQ(pad_sizes::KeepInside(&v, c.low, c.high), c.changed) << c.value;
    EXPECT_EQ(v, c.want) << c.value;
  }
}

TEST(PadSizes, BatchStartBesideThePhoneWindow) {
  RECT phone{100, 50, 505, 810}, shadow{0, 0, 0, 0};
  POINT p = pad_sizes::BatchStartPlace(phone, false, false, shadow);
  EXPECT_EQ(p.x, 505);
  EXPECT_EQ(p.y, 50);
  // Four different sides show which ones are used: x is 505 - 4 and y is 50 - 3.
  RECT wide{2, 3, 4, 5};
  p = pad_sizes::BatchStartPlace(phone, true, true, wide);
  EXPECT_EQ(p.x, 501);
  EXPECT_EQ(p.y, 47);
}

}  // namespace
