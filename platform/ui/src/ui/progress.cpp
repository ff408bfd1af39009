/*
 * Shows a value within a range as a filled strip, a strip with a draggable thumb, or an arc. The
 * three controls share the bounds and the value: Progress keeps the value inside the bounds and
 * turns it into a rect, Slider places its thumb at the end of that rect and maps mouse points back
 * to values, and CircleProgress turns the same share into an angle. Setters only store state and
 * ask for a repaint; the paint methods work out the geometry from it each time.
 */
#include "ui/progress.h"

#include <cmath>

#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

std::wstring Progress::GetType() const { return L"Progress"; }

// Attributes take effect one by one, so their order matters: with a range of 0 to 100, "value" 150
// followed by "max" 200 leaves the value at 100, because it was clamped before the range grew.
void Progress::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"min"sv) SetMinValue(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"max"sv) SetMaxValue(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"value"sv) SetValue(wcstod(value.c_str(), nullptr));
  else if (name == L"horizontal"sv) SetHorizontal(value == L"true");
  else if (name == L"progresscolor"sv) { progress_color_ = ParseColor(value); Invalidate(); }
  else if (name == L"progressimage"sv) { progress_image_ = value; Invalidate(); }
  else LabelTemplate<Control>::SetAttribute(name, value);
}

// SetValue clamps the value to the new range but returns early when it stays the same. The extra
// Invalidate is needed because the filled share changes even then.
void Progress::SetMinValue(int v) { min_ = v; SetValue(value_); Invalidate(); }
void Progress::SetMaxValue(int v) { max_ = v; SetValue(value_); Invalidate(); }

void Progress::SetValue(double v) {
  // The bounds are ordered first because std::clamp requires low <= high, and setting one bound
  // before the other can leave them crossed for a while.
  double clamped = std::clamp(v, double(std::min(min_, max_)), double(std::max(min_, max_)));
  if (clamped == value_) return;
  value_ = clamped;
  Invalidate();
}

UiRect Progress::GetProgressPos() const {
  UiRect rc = rect_;
  double span = max_ - min_;
  // An empty or reversed range counts as a share of 0, which also avoids dividing by zero. With 0
  // to 200, value 50 and a width of 101, the fill is int(25.25 + 0.5) = 25 pixels. A vertical bar
  // grows upward from the bottom.
  double share = span > 0 ? (value_ - min_) / span : 0;
  if (horizontal_) rc.right = rc.left + static_cast<int>(rect_.GetWidth() * share + 0.5);
  else rc.top = rc.bottom - static_cast<int>(rect_.GetHeight() * share + 0.5);
  return rc;
}

void Progress::PaintStatusImage(RenderContext* render) {
  UiRect rc = GetProgressPos();
  if (rc.IsEmpty()) return;
  if (!progress_image_.empty()) {
    // The image is laid out over the full rect and clipped to the filled part, so a growing value
    // uncovers more of it rather than stretching it.
    render->PushClip(rc);
    DrawImage(render, progress_image_, rect_);
    render->PopClip();
  } else if (progress_color_) {
    render->FillRect(rc, progress_color_);
  }
}

Slider::Slider() { text_style_ = DT_SINGLELINE | DT_CENTER | DT_VCENTER; }

std::wstring Slider::GetType() const { return L"Slider"; }

void Slider::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"thumbsize"sv) thumb_size_ = ParseSize(value);
  else if (name == L"thumbcolor"sv) {
    thumb_color_ = ParseColor(value);
    thumb_color_set_ = true;
  }
  else if (name == L"thumbnormalimage"sv) thumb_image_ = value;
  else if (name == L"step"sv) step_ = std::max(1, static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else Progress::SetAttribute(name, value);
  // The slider's own branches only store their value, so the repaint is requested here for all of
  // them.
  Invalidate();
}

UiRect Slider::GetThumbRect() const {
  UiRect p = GetProgressPos();
  if (horizontal_) {
    // The thumb is centred on the end of the fill: 16 wide with the fill ending at 100, it spans
    // 92 to 108. At either end of the range half of it therefore reaches past the slider's rect.
    int x = p.right - thumb_size_.cx / 2, y = rect_.top + (rect_.GetHeight() - thumb_size_.cy) / 2;
    return UiRect(x, y, x + thumb_size_.cx, y + thumb_size_.cy);
  }
  int y = p.top - thumb_size_.cy / 2, x = rect_.left + (rect_.GetWidth() - thumb_size_.cx) / 2;
  return UiRect(x, y, x + thumb_size_.cx, y + thumb_size_.cy);
}

void Slider::SetValueFromPoint(UiPoint pt) {
  UiRect rc = GetPosWithScrollOffset();
  double share = horizontal_ ? double(pt.x - rc.left) / std::max(1, rc.GetWidth())
                             : double(rc.bottom - pt.y) / std::max(1, rc.GetHeight());
  double v = min_ + std::clamp(share, 0.0, 1.0) * (max_ - min_);
  // Steps count from the minimum, not from zero: 0 to 100 with step 5 turns 43 into 45. Rounding
  // can pass the maximum (0 to 10 with step 4 gives 12 at the far end); SetValue brings it back to
  // 10.
  v = min_ + std::round((v - min_) / step_) * step_;
  double old = value_;
  SetValue(v);
  // Sent only for changes made through the mouse, with the value as stored after clamping; setting
  // the value from code does not raise it. Both numbers lose their fraction.
  if (value_ != old) HandleMessageTemplate(kEventValueChange, static_cast<WPARAM>(value_), static_cast<LPARAM>(old));
}

void Slider::HandleMessage(EventArgs& msg) {
  if (!IsEnabled()) return Progress::HandleMessage(msg);
  switch (msg.Type) {
    case kEventMouseButtonDown:
      dragging_ = true;
      // Capture keeps moves and the release coming here when the pointer leaves the slider during
      // a drag.
      if (window_) window_->SetCapture();
      SetValueFromPoint(msg.ptMouse);
      return;
    case kEventMouseMove:
      if (dragging_) SetValueFromPoint(msg.ptMouse);
      return;
    case kEventMouseButtonUp:
      if (dragging_) {
        dragging_ = false;
        if (window_) window_->ReleaseCapture();
        SetValueFromPoint(msg.ptMouse);
      }
      return;
    default:
      Progress::HandleMessage(msg);
  }
}

void Slider::PaintStatusImage(RenderContext* render) {
  Progress::PaintStatusImage(render);
  UiRect thumb = GetThumbRect();
  if (!thumb_image_.empty() && DrawImage(render, thumb_image_, thumb)) return;
  // No picture: a plain round thumb, a white face ringed in the slider's colour ("thumbcolor", else
  // the progress colour), so that it stands out on the fill as on the track.
  const uint32_t colour = thumb_color_set_ || !progress_color_ ? thumb_color_ : progress_color_;
  // A fifth of the shorter side, at least 2: a 20-pixel thumb gets a ring of 4. DrawArc insets its
  // radius by half the width, so the ring stays within the thumb.
  const int ring = std::max(2, std::min(thumb.GetWidth(), thumb.GetHeight()) / 5);
  render->FillEllipse(thumb, 0xFFFFFFFF);
  render->DrawArc(thumb, 0, 360, ring, colour);
}

// ---- CircleProgress ----

std::wstring CircleProgress::GetType() const { return L"CircleProgress"; }

void CircleProgress::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"circular"sv) SetCircular(value == L"true");
  else if (name == L"clockwise"sv) SetClockwise(value == L"true");
  else if (name == L"circlewidth"sv) SetCircleWidth(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"bgcolor"sv) { track_color_ = ParseColor(value); Invalidate(); }
  else if (name == L"fgcolor"sv) { arc_color_ = ParseColor(value); Invalidate(); }
  else Progress::SetAttribute(name, value);
}

// The sign carries the direction: 50 in 0 to 200 gives 90 degrees clockwise or -90 the other way.
// A sweep of 0 makes DrawArc draw nothing.
double CircleProgress::GetSweepDegrees() const {
  double span = max_ - min_;
  double share = span > 0 ? (value_ - min_) / span : 0;
  return (clockwise_ ? 360.0 : -360.0) * std::clamp(share, 0.0, 1.0);
}

void CircleProgress::PaintStatusImage(RenderContext* render) {
  if (!circular_) {
    Progress::PaintStatusImage(render);
    return;
  }
  // Angles start at three o'clock, so -90 puts the start at the top.
  if ((track_color_ >> 24) != 0) render->DrawArc(rect_, -90.0, 360.0, circle_width_, track_color_);
  // An arc colour of 0 counts as unset and falls back to the progress colour.
  const uint32_t arc = arc_color_ ? arc_color_ : progress_color_;
  if ((arc >> 24) != 0) render->DrawArc(rect_, -90.0, GetSweepDegrees(), circle_width_, arc);
}

}  // namespace ui
