/*
 * Works out the phone window's sizes and places: smallest, restored and maximized, and the
 * rectangle while an edge is dragged. The functions keep no state and depend only on their
 * arguments and constants. Sizing and RestoredSizes share one convention: the remembered size is
 * stored as for orientation 1, and width and height are swapped for the other.
 */
#include "phone_window/pad_sizes.h"

#include <algorithm>

namespace pad_sizes {

namespace {
constexpr float kNineSixteenths = 0.5625f;
constexpr double kSixteenNinths = 1.7777777777777777;

// The result is cut to a whole number: 1000 gives 562.5 and so 562.
int TimesNineSixteenths(int v) { return static_cast<int>(static_cast<float>(v) * kNineSixteenths); }
}  // namespace

Size MinSize(int orientation, bool toolBox, int bars) {
  if (orientation == 1) return {toolBox ? 238 : 198, bars + 392};
  return {toolBox ? 392 : 352, bars + 238};
}

Restored RestoredSizes(int orientation, bool toolBox, int bars, bool scale, int screenW, int screenH, int taskbar,
                       int windowWidth, int windowHeight) {
  Restored r;
  r.minSize = MinSize(orientation, toolBox, bars);
  int h = screenH - taskbar;
  if (orientation == 1) {
    if (scale) {
      r.hasMax = true;
      r.maxSize = {TimesNineSixteenths(h), h};
    }
    // With a remembered 400 by 700, bars of 30 and the side box shown, this gives 400 by 730; the
    // other orientation gives 700 by 430.
    r.size = {windowWidth, bars + windowHeight};
  } else {
    if (scale) {
      int m = static_cast<int>(h * kSixteenNinths);
      // A free height of 1040 asks for a width of 1848. That fits a screen 1920 wide; at 1600 the
      // width becomes 1600 and the height at most 900 plus bars and title.
      if (m > screenW) {
        m = screenW;
        h = std::min(h, static_cast<int>((bars + kTitleHeight) + screenW * 0.5625));
      }
      r.hasMax = true;
      r.maxSize = {m, h};
    }
    r.size = {windowHeight, bars + windowWidth};
  }
  // The remembered width counts the side box whether shown or not (see Sizing): a folded window
  // goes without it.
  if (!toolBox) r.size.cx -= kToolBoxWidth;
  return r;
}

Size MaximizedVideo(int orientation, int screenW, int screenH, int taskbar, int bars) {
  const int a = screenH - taskbar - bars - kTitleHeight;
  if (orientation == 1) return {TimesNineSixteenths(a), a};
  return {screenW - kToolBoxWidth, std::min(a, TimesNineSixteenths(screenW))};
}

void Sizing(const SizingIn& in, RECT* rc, Size* remembered) {
  const int c = in.toolBoxHidden ? kToolBoxWidth : 0;
  const int sl = in.shadow.left, st = in.shadow.top, sr = in.shadow.right, sb = in.shadow.bottom;
  const int t = in.bars;
  // From here w and h are counted sizes, without shadow and bars and with the side box always
  // included. Each write back to rc has to undo exactly these terms.
  int w = (rc->right - rc->left) - sl - sr + c;
  int h = (rc->bottom - rc->top) - st - sb - t;
  // The counted sizes of the smallest window (the side box counts whether shown or not).
  const int minW = in.orientation == 1 ? 238 : 392, minH = in.orientation == 1 ? 392 : 238;
  const bool left = in.edge == WMSZ_LEFT || in.edge == WMSZ_TOPLEFT || in.edge == WMSZ_BOTTOMLEFT;
  const bool top = in.edge == WMSZ_TOP || in.edge == WMSZ_TOPLEFT || in.edge == WMSZ_TOPRIGHT;
  if (w < minW) {
    w = minW;
    // The edge opposite the dragged one stays in place, otherwise the window would wander once the
    // smallest size is reached.
    if (left) rc->left = rc->right - w - sl - sr + c;
    else rc->right = rc->left + w + sl + sr - c;
  }
  if (h < minH) {
    h = minH;
    if (top) rc->top = rc->bottom - h - st - sb - t;
    else rc->bottom = rc->top + h + st + sb + t;
  }
  if (in.scale) {
    const float f = in.orientation != 0 ? 1.7777778f : 0.5625f;
    // On a side edge the width leads and the height follows; elsewhere the height leads. The ratio
    // applies after taking 40 off both: in orientation 1 a width of 400 gives 360 * 16 / 9 + 40 =
    // 680.
    if (in.edge == WMSZ_LEFT || in.edge == WMSZ_RIGHT) {
      h = static_cast<int>(static_cast<float>(w - 40) * f) + 40;
      rc->bottom = rc->top + h + st + sb + t;
    } else if (in.edge == WMSZ_TOPLEFT || in.edge == WMSZ_BOTTOMLEFT) {
      w = static_cast<int>(static_cast<float>(h - 40) / f) + 40;
      rc->left = rc->right - w - sl - sr + c;
    } else {
      w = static_cast<int>(static_cast<float>(h - 40) / f) + 40;
      rc->right = rc->left + w + sl + sr - c;
    }
  }
  if (remembered) *remembered = in.orientation == 1 ? Size{w, h} : Size{h, w};
}

POINT BatchStartPlace(const RECT& r, bool maximized, bool toolBoxHidden, const RECT& shadow) {
  if (maximized) return {r.right - (toolBoxHidden ? shadow.right : 0), r.top - shadow.top};
  return {r.right - shadow.right - shadow.left, r.top};
}

// Both bounds are allowed values. Anything outside goes to the middle, not to the nearer bound:
// with 100 to 500, 90 becomes 300. True means the value was changed.
bool KeepInside(int* value, int low, int high) {
  if (*value >= low && *value <= high) return false;
  *value = (low + high) / 2;
  return true;
}

}  // namespace pad_sizes
