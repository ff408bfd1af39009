// The phone window's size rules as plain functions of numbers: the video area keeps the phone's
// 9:16 picture between the window's fixed parts (the 40-unit title bar, the key-position and
// record bars while shown, the 40-unit side tool box) in both orientations. The window glue in
// pad_form applies them. Orientation: 1 portrait, 0 landscape. Products with 9/16 are taken in
// single precision, with 16/9 in double, and truncated toward zero, so sizes match to the pixel.
#pragma once

#include "ui/ui_types.h"
#include "ui/win32_shim.h"

namespace pad_sizes {

constexpr int kTitleHeight = 40;
constexpr int kToolBoxWidth = 40;

struct Size {
  int cx = 0, cy = 0;
  bool operator==(const Size& o) const { return cx == o.cx && cy == o.cy; }
};

// The window's minimum size: (toolBox ? 238 : 198, bars + 392) upright, (toolBox ? 392 : 352,
// bars + 238) on its side.
Size MinSize(int orientation, bool toolBox, int bars);

// What a restored window gets from an orientation change.
struct Restored {
  Size minSize;
  bool hasMax = false;  // "setting_scale": a maximum size too
  Size maxSize;
  Size size;  // the remembered size with the bars added
};
// screenW x screenH is the screen (SM_CXSCREEN, SM_CYSCREEN); taskbar is the screen's height
// below the work area; windowWidth x windowHeight the remembered size, short side first, counting the
// side box (a folded window is that much narrower).
Restored RestoredSizes(int orientation, bool toolBox, int bars, bool scale, int screenW, int screenH, int taskbar,
                       int windowWidth, int windowHeight);

// The video view's fixed size in a maximised window.
Size MaximizedVideo(int orientation, int screenW, int screenH, int taskbar, int bars);

// One step of an edge drag: the proposed window rectangle (screen pixels, WMSZ_* edge) becomes
// the rectangle whose video area keeps the aspect. A proposal smaller than the window's minimum is
// first taken at the minimum (so the fixed parts never leave a negative video area). remembered
// gets the size to store as "window_width" x "window_height" (short side first).
struct SizingIn {
  int edge = 0;
  int orientation = 1;
  bool toolBoxHidden = false;
  int bars = 0;
  RECT shadow{0, 0, 0, 0};  // left, top, right, bottom widths
  bool scale = true;
};
void Sizing(const SizingIn& in, RECT* rc, Size* remembered);

// Where the batch-start form goes beside a phone window at phoneRect.
POINT BatchStartPlace(const RECT& phoneRect, bool maximized, bool toolBoxHidden, const RECT& shadow);

// The remembered position kept inside the work area: a coordinate outside [low, high] becomes
// the middle (rounded toward zero). True when it changed.
bool KeepInside(int* value, int low, int high);

}  // namespace pad_sizes
