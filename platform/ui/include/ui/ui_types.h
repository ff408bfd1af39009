#pragma once
// Plain geometry and colour types of the kit. Colours are 0xAARRGGBB.

#include <algorithm>
#include <cstdint>
#include <string>

namespace ui {

struct UiPoint {
  int x = 0, y = 0;
  bool operator==(const UiPoint&) const = default;
};

struct UiSize {
  int cx = 0, cy = 0;
  bool operator==(const UiSize&) const = default;
};

struct UiRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  UiRect() = default;
  UiRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
  int GetWidth() const { return right - left; }
  int GetHeight() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool IsPointIn(UiPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void Offset(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  void Deflate(const UiRect& r) { left += r.left; top += r.top; right -= r.right; bottom -= r.bottom; }
  bool Intersect(const UiRect& a, const UiRect& b) {
    left = std::max(a.left, b.left); top = std::max(a.top, b.top);
    right = std::min(a.right, b.right); bottom = std::min(a.bottom, b.bottom);
    if (IsEmpty()) { *this = UiRect(); return false; }
    return true;
  }
  void Union(const UiRect& r) {
    if (r.IsEmpty()) return;
    if (IsEmpty()) { *this = r; return; }
    left = std::min(left, r.left); top = std::min(top, r.top);
    right = std::max(right, r.right); bottom = std::max(bottom, r.bottom);
  }
  bool operator==(const UiRect&) const = default;
};

// Sizes of a control: a number of pixels, or one of these.
constexpr int DUI_LENGTH_STRETCH = -1;  // takes what the parent leaves
constexpr int DUI_LENGTH_AUTO = -2;     // fits its content

enum HorAlignType : uint8_t { kHorAlignLeft, kHorAlignCenter, kHorAlignRight };
enum VerAlignType : uint8_t { kVerAlignTop, kVerAlignCenter, kVerAlignBottom };

enum ControlStateType : uint8_t { kControlStateNormal, kControlStateHot, kControlStatePushed, kControlStateDisabled };

// Text style flags for drawing (the values of the Windows text-drawing flags).
enum : uint32_t {
  DT_LEFT = 0x0,
  DT_CENTER = 0x1,
  DT_RIGHT = 0x2,
  DT_VCENTER = 0x4,
  DT_BOTTOM = 0x8,
  DT_WORDBREAK = 0x10,
  DT_SINGLELINE = 0x20,
  DT_NOCLIP = 0x100,
  DT_CALCRECT = 0x400,
  DT_PATH_ELLIPSIS = 0x4000,
  DT_END_ELLIPSIS = 0x8000,
};

}  // namespace ui
