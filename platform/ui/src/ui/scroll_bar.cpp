#include "ui/scroll_bar.h"

#include "ui/box.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {

ScrollBar::ScrollBar() { fixed_.cx = 8; }

std::wstring ScrollBar::GetType() const { return L"ScrollBar"; }

void ScrollBar::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"thumbcolor") thumb_color_ = ParseColor(value);
  else if (name == L"thumbhotcolor") thumb_hot_color_ = ParseColor(value);
  else Control::SetAttribute(name, value);
}

void ScrollBar::SetScrollRange(int range) {
  range_ = std::max(range, 0);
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
  int track = rect_.GetHeight();
  if (range_ <= 0 || track <= 0) return rect_;
  int total = range_ + std::max(page_, 1);
  int len = std::max(16, static_cast<int>(int64_t(track) * std::max(page_, 1) / total));
  len = std::min(len, track);
  int top = rect_.top + static_cast<int>(int64_t(track - len) * pos_ / range_);
  return UiRect(rect_.left, top, rect_.right, top + len);
}

void ScrollBar::HandleMessage(EventArgs& msg) {
  switch (msg.Type) {
    case kEventMouseButtonDown: {
      UiRect thumb = GetThumbRect();
      UiPoint off = GetScrollOffsetInScrollBox();
      UiPoint pt{msg.ptMouse.x + off.x, msg.ptMouse.y + off.y};
      if (thumb.IsPointIn(pt)) {
        dragging_ = true;
        drag_start_y_ = pt.y;
        drag_start_pos_ = pos_;
        if (window_) window_->SetCapture();
      } else if (owner_) {
        // A press on the track pages towards the press.
        int page = std::max(page_ - 20, 20);
        UiSize p = owner_->GetScrollPos();
        owner_->SetScrollPos(UiSize{0, p.cy + (pt.y < thumb.top ? -page : page)});
      }
      return;
    }
    case kEventMouseMove:
      if (dragging_ && owner_) {
        UiPoint off = GetScrollOffsetInScrollBox();
        UiRect thumb = GetThumbRect();
        int free = rect_.GetHeight() - thumb.GetHeight();
        int dy = msg.ptMouse.y + off.y - drag_start_y_;
        if (free > 0) owner_->SetScrollPos(UiSize{0, drag_start_pos_ + static_cast<int>(int64_t(dy) * range_ / free)});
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
  thumb.left += 1;
  thumb.right -= 1;
  render->FillRoundRect(thumb, thumb.GetWidth() / 2, thumb.GetWidth() / 2,
                        state_ == kControlStateHot || dragging_ ? thumb_hot_color_ : thumb_color_);
}

}  // namespace ui
