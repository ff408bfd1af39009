#include "controls/tile_box_select.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "ui/render_context.h"
#include "ui/timer_manager.h"
#include "ui/window.h"

namespace ui {
namespace band {

UiRect Normalize(UiPoint a, UiPoint b) {
  return UiRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y));
}

UiRect ClampFrame(const UiRect& rc, const UiRect& inner) {
  UiRect r = rc;
  r.left = std::max(r.left, inner.left);
  r.top = std::max(r.top, inner.top);
  r.right = std::min(r.right, inner.right - 1);
  r.bottom = std::min(r.bottom, inner.bottom - 1);
  return r;
}

bool Meets(const UiRect& a, const UiRect& b) {
  UiRect r;
  return r.Intersect(a, b);
}

}  // namespace band

TileBoxSelect::TileBoxSelect() : ListBox(new TileLayout()), scroll_flag_(new nbase::WeakCallbackFlag()) {
  SetSelectNextOnRemove(false);
}

void TileBoxSelect::SetAttribute(const std::wstring& name, const std::wstring& value) {
  auto number = [&value](long* out) {
    wchar_t* end = nullptr;
    long v = std::wcstol(value.c_str(), &end, 10);
    if (end == value.c_str()) return false;
    *out = v;
    return true;
  };
  long v = 0;
  if (name == L"boxselect") box_select_ = value == L"true";
  else if (name == L"boxselectbordersize") { if (number(&v)) border_width_ = static_cast<int>(v); }
  else if (name == L"boxselectbordercolor") { if (number(&v)) border_color_ = static_cast<uint32_t>(v); }
  else if (name == L"boxselectcolor") { if (number(&v)) fill_color_ = static_cast<uint32_t>(v); }
  else ListBox::SetAttribute(name, value);
}

UiPoint TileBoxSelect::ScrollPoint() const {
  UiSize s = GetScrollPos();
  return UiPoint(s.cx, s.cy);
}

int TileBoxSelect::HitTestItem(UiPoint pt, UiRect* rc) {
  for (int i = GetCount() - 1; i >= 0; --i) {
    Control* c = GetItemAt(static_cast<size_t>(i));
    if (!c || !c->IsVisible() || !c->IsEnabled()) continue;
    if (c->GetPos().IsPointIn(pt)) {
      if (rc) *rc = c->GetPos();
      return i;
    }
  }
  return -1;
}

UiRect TileBoxSelect::GetBoxSelectRect() const {
  return (box_selecting_ && window_ && box_select_) ? frame_ : UiRect();
}

bool TileBoxSelect::SelectByBox(UiPoint from, UiPoint to, bool show_frame, bool additive) {
  UiRect rc = band::Normalize(from, to);
  UiPoint sp = ScrollPoint();
  rc.Offset(-sp.x, -sp.y);
  if (show_frame) {
    UiRect inner = GetPos();
    inner.Deflate(GetMargin());
    frame_ = band::ClampFrame(rc, inner);
    if (window_) {
      UiRect dirty = frame_;
      dirty.Union(prev_frame_);
      const int grow = std::max(1, border_width_);
      dirty.left -= grow, dirty.top -= grow, dirty.right += grow, dirty.bottom += grow;
      window_->Invalidate(dirty);
    }
    prev_frame_ = frame_;
  }
  return SelectItemsInRect(rc, additive);
}

bool TileBoxSelect::SelectItemsInRect(const UiRect& rc, bool additive) {
  // A band of no width or height meets no tile: it leaves the selection as it is.
  if (rc.IsEmpty()) return true;
  bulk_change_ = true;
  UiPoint sp = ScrollPoint();
  UiRect changed;
  for (int i = 0; i < GetCount(); ++i) {
    Control* c = GetItemAt(static_cast<size_t>(i));
    if (!c) {
      bulk_change_ = false;
      return false;
    }
    if (!c->IsVisible() || !c->IsEnabled()) continue;
    UiRect pos = c->GetPos();
    pos.Offset(-sp.x, -sp.y);
    if (band::Meets(pos, rc)) {
      if (!c->IsSelected()) {
        c->Selected(true, false);
        changed.Union(pos);
      }
    } else if (!additive && c->IsSelected()) {
      c->Selected(false, false);
      changed.Union(pos);
    }
  }
  if (!changed.IsEmpty() && window_) window_->Invalidate(changed);
  bulk_change_ = false;
  return true;
}

void TileBoxSelect::UpdateBoxSelect(bool additive) {
  if (!box_selecting_) {
    scroll_flag_->Cancel();
    return;
  }
  UiPoint sp = ScrollPoint();
  UiPoint win(pointer_pt_.x - sp.x, pointer_pt_.y - sp.y);
  const UiRect& pos = GetPos();
  UiSize before = GetScrollPos();
  if (win.y <= pos.top) LineUp();
  else if (win.y >= pos.bottom) LineDown();
  UiSize after = GetScrollPos();
  if (after.cx != before.cx || after.cy != before.cy) {
    pointer_pt_ = UiPoint(after.cx + win.x, after.cy + win.y);
    scroll_flag_->Cancel();
    TimerManager::GetInstance()->AddCancelableTimer(scroll_flag_->GetWeakFlag(),
                                                    [this, additive] { UpdateBoxSelect(additive); }, 50, 1);
  } else {
    scroll_flag_->Cancel();
  }
  SelectByBox(press_pt_, pointer_pt_, true, additive);
}

void TileBoxSelect::HandleMessage(EventArgs& msg) {
  const bool mouse = msg.Type == kEventMouseMove || msg.Type == kEventMouseButtonDown ||
                     msg.Type == kEventMouseButtonUp || msg.Type == kEventMouseRightButtonDown ||
                     msg.Type == kEventMouseRightButtonUp;
  if (msg.Type == kEventKeyUp && msg.wParam == VK_SHIFT) anchor_index_ = -1;
  if (!mouse || IsSingleSelect() || (!IsMouseEnabled() && GetParent())) {
    ListBox::HandleMessage(msg);
    return;
  }
  if (!window_ || !box_select_ || !IsEnabled()) return;
  UiPoint sp = ScrollPoint();
  UiPoint content(msg.ptMouse.x + sp.x, msg.ptMouse.y + sp.y);
  switch (msg.Type) {
    case kEventMouseButtonDown:
    case kEventMouseRightButtonDown:
      press_pt_ = content;
      if (anchor_index_ == -1) {
        anchor_index_ = HitTestItem(press_pt_);
        anchor_pt_ = press_pt_;
      } else if (GetKeyState(VK_SHIFT) < 0) {
        SelectByBox(anchor_pt_, press_pt_, false, false);
        HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(-1));
        return;
      }
      button_held_ = true;
      pressed_ = msg.pSender;
      additive_ = GetKeyState(VK_CONTROL) < 0;
      return;
    case kEventMouseMove:
      if (msg.pSender == pressed_ && button_held_) {
        pointer_pt_ = content;
        if (box_selecting_) {
          UpdateBoxSelect(additive_);
        } else if (std::abs(pointer_pt_.x - press_pt_.x) > 8 || std::abs(pointer_pt_.y - press_pt_.y) > 8) {
          box_selecting_ = true;
          prev_frame_ = UiRect();
          UpdateBoxSelect(additive_);
        }
      } else {
        box_selecting_ = false;
      }
      return;
    default:  // button up
      pressed_ = nullptr;
      button_held_ = false;
      if (box_selecting_) {
        box_selecting_ = false;
        scroll_flag_->Cancel();
        frame_ = prev_frame_ = UiRect();
        HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(-1));
        Invalidate();
      }
      return;
  }
}

void TileBoxSelect::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect meet;
  if (!meet.Intersect(paint_rect, GetPos())) return;
  ListBox::Paint(render, paint_rect);
  PaintBoxSelect(render);
}

void TileBoxSelect::PaintBoxSelect(RenderContext* render) {
  UiRect rc = GetBoxSelectRect();
  if (rc.IsEmpty()) return;
  render->FillRect(rc, fill_color_);
  if (border_width_ >= 1) render->DrawRect(rc, border_width_, border_color_);
}

}  // namespace ui
