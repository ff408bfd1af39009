#pragma once
// What a box's own drawing may leave out because something painted after it covers it: opaque
// boxes among its descendants (a preview tile's video view over the tile's background image and
// the grid's background). UI thread.

#include "ui/ui_types.h"

namespace ui {

class Box;
class Control;
class RenderContext;

// A box whose own background color is opaque and square: it hides whatever lies under its rect.
bool IsOpaqueBox(const Control& c);

// Held around a box's own drawing (its background, images, text and border, drawn before its
// children): clips it to the part of `area` (the box's rect met with the paint rect) that no opaque
// descendant paints over afterwards. What shows is the same as drawing everything; only pixels
// painted over are not drawn first.
class UncoveredClip {
 public:
  UncoveredClip(const Box& box, RenderContext* render, const UiRect& area);
  ~UncoveredClip();
  UncoveredClip(const UncoveredClip&) = delete;
  UncoveredClip& operator=(const UncoveredClip&) = delete;
  // The descendants cover all of `area`: the box's own drawing is left out.
  bool AllCovered() const { return all_covered_; }

 private:
  RenderContext* render_ = nullptr;  // set while a clip is pushed
  bool all_covered_ = false;
};

}  // namespace ui
