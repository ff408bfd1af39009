/*
 * Draws a scroll thumb and turns presses and drags into scroll positions for an owning box. The
 * mouse code doesn't change pos_ itself: it asks the owner to scroll, and pos_ moves only through
 * SetScrollPos, which clamps it to the range. Thumb size and place are worked out afresh from
 * range, page and position.
 */
#include "ui/scroll_bar.h"

#include <utility>

#include "ui/box.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

ScrollBar::ScrollBar() { fixed_.cx = 8; }

std::wstring ScrollBar::GetType() const { return L"ScrollBar"; }

void ScrollBar::SetHorizontal(bool horizontal) {
  if (horizontal_ == horizontal) return;
  horizontal_ = horizontal;
  // The thickness is the width of a vertical bar and the height of a horizontal one. The early
  // return above keeps a repeated call from swapping it back.
  std::swap(fixed_.cx, fixed_.cy);
  Arrange();
}

int ScrollBar::GetThickness() const {
  int t = horizontal_ ? fixed_.cy : fixed_.cx;
  return t > 0 ? t : 8;
}

void ScrollBar::ScrollOwnerTo(int pos) {
  if (!owner_) return;
  UiSize p = owner_->GetScrollPos();
  if (horizontal_) p.cx = pos;
  else p.cy = pos;
  owner_->SetScrollPos(p);
}

void ScrollBar::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // On a horizontal bar "width" means thickness, so it works as such only once the direction is
  // set.
  if (name == L"width"sv && horizontal_) SetFixedHeight(ParseLength(value));
  else if (name == L"thumbcolor"sv) thumb_color_ = ParseColor(value);
  else if (name == L"thumbhotcolor"sv) thumb_hot_color_ = ParseColor(value);
  else Control::SetAttribute(name, value);
}

void ScrollBar::SetScrollRange(int range) {
  range_ = std::max(range, 0);
  // Clamps the old position again: at 300, a range cut to 200 moves it to 200.
  SetScrollPos(pos_);
}

void ScrollBar::SetScrollPos(int pos) {
  pos = std::clamp(pos, 0, range_);
  if (pos == pos_) return;
  pos_ = pos;
  Invalidate();
}

// The thumb's length is the visible share of the track, at least 16 pixels.
UiRect ScrollBar::GetThumbRect() const {
  int track = horizontal_ ? rect_.GetWidth() : rect_.GetHeight();
  // Also keeps the division by range_ below from dividing by zero.
  if (range_ <= 0 || track <= 0) return rect_;
  int total = range_ + std::max(page_, 1);
  // With a track of 200, a page of 100 and a range of 300, the thumb is 200 * 100 / 400 = 50 long;
  // at position 150 it starts at 75.
  int len = std::max(16, static_cast<int>(int64_t(track) * std::max(page_, 1) / total));
  len = std::min(len, track);
  int start = static_cast<int>(int64_t(track - len) * pos_ / range_);
  if (horizontal_) return UiRect(rect_.left + start, rect_.top, rect_.left + start + len, rect_.bottom);
  return UiRect(rect_.left, rect_.top + start, rect_.right, rect_.top + start + len);
}

void ScrollBar::HandleMessage(EventArgs& msg) {
  switch (msg.Type) {
    case kEventMouseButtonDown: {
      UiRect thumb = GetThumbRect();
      UiPoint off = GetScrollOffsetInScrollBox();
      // Adds the enclosing scroll boxes' offset, because rect_ doesn't include their scrolling.
      UiPoint pt{msg.ptMouse.x + off.x, msg.ptMouse.y + off.y};
      const int along = horizontal_ ? pt.x : pt.y;
      if (thumb.IsPointIn(pt)) {
        dragging_ = true;
        drag_start_ = along;
        drag_start_pos_ = pos_;
        if (window_) window_->SetCapture();
      } else if (owner_) {
        // A press on the track pages towards the press.
        int page = std::max(page_ - 20, 20);
        bool before = along < (horizontal_ ? thumb.left : thumb.top);
        ScrollOwnerTo(pos_ + (before ? -page : page));
      }
      return;
    }
    case kEventMouseMove:
      if (dragging_ && owner_) {
        UiPoint off = GetScrollOffsetInScrollBox();
        UiRect thumb = GetThumbRect();
        int free = horizontal_ ? rect_.GetWidth() - thumb.GetWidth() : rect_.GetHeight() - thumb.GetHeight();
        int moved = (horizontal_ ? msg.ptMouse.x + off.x : msg.ptMouse.y + off.y) - drag_start_;
        // Measured from where the drag began, so rounding doesn't add up. With 150 free pixels and
        // a range of 300, 10 pixels scroll by 20.
        if (free > 0) ScrollOwnerTo(drag_start_pos_ + static_cast<int>(int64_t(moved) * range_ / free));
      }
      return;
    case kEventMouseButtonUp:
      if (dragging_ && window_) window_->ReleaseCapture();
      dragging_ = false;
      return;
    default:
      Control::HandleMessage(msg);
  }
}

void ScrollBar::PaintStatusImage(RenderContext* render) {
  if (range_ <= 0) return;
  UiRect thumb = GetThumbRect();
  if (horizontal_) thumb.top += 1, thumb.bottom -= 1;
  else thumb.left += 1, thumb.right -= 1;
  const int round = (horizontal_ ? thumb.GetHeight() : thumb.GetWidth()) / 2;
  render->FillRoundRect(thumb, round, round,
                        state_ == kControlStateHot || dragging_ ? thumb_hot_color_ : thumb_color_);
}

}  // namespace ui
