#include "paint_cover.h"

#include <cairo.h>

#include <vector>

#include "ui/box.h"
#include "ui/render_context.h"

namespace ui {

bool IsOpaqueBox(const Control& c) {
  return c.IsBox() && (c.GetBkColor() >> 24) == 0xFF && c.GetBorderRound().cx <= 0 && c.GetAlpha() == 255;
}

namespace {

// Controls looked at for one box at most: a grid of tiles holds about a thousand; past this the
// covers found so far are used (fewer covers only mean more drawing).
constexpr int kCoverBudget = 4096;

bool Shifted(const Control& c) {
  const UiPoint o = c.GetRenderOffset();
  return o.x != 0 || o.y != 0;
}

// The opaque boxes inside `box` as they show in `clip` (where `box` lets its children paint, in the
// coordinates its owner paints in); `scroll` moves the children's rects into those coordinates.
// A child with a render offset paints elsewhere and is passed over with what it holds.
void Collect(const Box& box, const UiRect& clip, UiPoint scroll, int* budget, std::vector<UiRect>* out) {
  const UiSize own = box.GetScrollPos();
  scroll.x += own.cx;
  scroll.y += own.cy;
  for (int i = 0; i < box.GetCount() && *budget > 0; ++i, --*budget) {
    const Control* c = box.GetItemAt(static_cast<size_t>(i));
    if (!c || !c->IsVisible() || Shifted(*c)) continue;
    UiRect rc = c->GetPos();
    rc.Offset(-scroll.x, -scroll.y);
    UiRect shown;
    if (!shown.Intersect(rc, clip)) continue;
    if (IsOpaqueBox(*c)) out->push_back(shown);
    else if (c->IsBox()) Collect(static_cast<const Box&>(*c), shown, scroll, budget, out);
  }
}

}  // namespace

UncoveredClip::UncoveredClip(const Box& box, RenderContext* render, const UiRect& area) {
  if (Shifted(box)) return;
  std::vector<UiRect> covers;
  int budget = kCoverBudget;
  Collect(box, area, UiPoint(), &budget, &covers);
  if (covers.empty()) return;
  const cairo_rectangle_int_t whole{area.left, area.top, area.GetWidth(), area.GetHeight()};
  cairo_region_t* left = cairo_region_create_rectangle(&whole);
  for (const UiRect& c : covers) {
    const cairo_rectangle_int_t r{c.left, c.top, c.GetWidth(), c.GetHeight()};
    cairo_region_subtract_rectangle(left, &r);
  }
  const int n = cairo_region_num_rectangles(left);
  if (n == 0) {
    all_covered_ = true;
  } else {
    // The parts left are separate pixel-aligned rects: the clip stays a set of boxes.
    cairo_t* cr = render->GetCairo();
    cairo_save(cr);
    cairo_new_path(cr);
    for (int i = 0; i < n; ++i) {
      cairo_rectangle_int_t r;
      cairo_region_get_rectangle(left, i, &r);
      cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    }
    cairo_clip(cr);
    render_ = render;
  }
  cairo_region_destroy(left);
}

UncoveredClip::~UncoveredClip() {
  if (render_) cairo_restore(render_->GetCairo());
}

}  // namespace ui
