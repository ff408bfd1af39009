/*
 * Turns pointer input on a box into moves and resizes. The geometry functions are pure: they take
 * rectangles and return anchors, a hit zone or a new rectangle. The control records zone, centre
 * and size at the press, feeds them with the pointer distance to DragRect on each move, and
 * applies the result through SetPos, which rebuilds the frame used by painting and the next hit
 * test. A press ends by release, by a move without the left button or by a lost press, and all
 * three go through EndPress.
 */
#include "controls/drag_box.h"

#include <cstdlib>

#include "ui/button.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {
namespace drag_geometry {

// Right and bottom anchors sit one pixel inside the rectangle's edge. For a box 0,0,100,60 with s
// = 6 the top-right anchor spans x 93 to 99, mx is 46 and my is 26. The segments run through the
// middle of the anchors and stop at their sides, so no line crosses an anchor.
Frame ComputeFrame(const UiRect& rc, int s, bool scale, const Frame& previous) {
  Frame f = previous;
  const int L = rc.left, T = rc.top, R = rc.right, B = rc.bottom;
  f.anchors[kTopLeft] = UiRect(L, T, L + s, T + s);
  f.anchors[kTopRight] = UiRect(R - s - 1, T, R - 1, T + s);
  f.anchors[kBottomRight] = UiRect(R - s - 1, B - s - 1, R - 1, B - 1);
  f.anchors[kBottomLeft] = UiRect(L, B - s - 1, L + s, B - 1);
  const int h = s / 2;
  const int mx = L + (R - L) / 2 - s / 2 - 1;
  const int my = T + (B - T) / 2 - s / 2 - 1;
  // With no middle anchors to stop at, each side is one segment from corner to corner.
  if (scale) {
    f.segment_count = 4;
    f.segments[0] = {{L + h, T + s}, {L + h, B - s - 1}};
    f.segments[1] = {{L + s, T + h}, {R - s - 1, T + h}};
    f.segments[2] = {{R - s - 1 + h, T + s}, {R - s - 1 + h, B - s - 1}};
    f.segments[3] = {{L + s, B - s - 1 + h}, {R - s - 1, B - s - 1 + h}};
    return f;
  }
  f.anchors[kTopMiddle] = UiRect(mx, T, mx + s, T + s);
  f.anchors[kRightMiddle] = UiRect(R - s - 1, my, R - 1, my + s);
  f.anchors[kBottomMiddle] = UiRect(mx, B - s - 1, mx + s, B - 1);
  f.anchors[kLeftMiddle] = UiRect(L, my, L + s, my + s);
  f.segment_count = 8;
  f.segments[0] = {{L + h, T + s}, {L + h, my}};
  f.segments[1] = {{L + h, my + s}, {L + h, B - s - 1}};
  f.segments[2] = {{R - 1 - h, T + s}, {R - 1 - h, my}};
  f.segments[3] = {{R - 1 - h, my + s}, {R - 1 - h, B - s - 1}};
  f.segments[4] = {{L + s, T + h}, {mx, T + h}};
  f.segments[5] = {{mx + s, T + h}, {R - s - 1, T + h}};
  f.segments[6] = {{L + s, B - 1 - h}, {mx, B - 1 - h}};
  f.segments[7] = {{mx + s, B - 1 - h}, {R - s - 1, B - 1 - h}};
  return f;
}

// The lowest index wins, so where a small box makes anchors overlap, a corner is taken before a
// middle anchor.
int HitZone(const Frame& frame, UiPoint pt, bool resize, bool scale) {
  if (!resize) return kBody;
  const int count = scale ? 4 : 8;
  for (int i = 0; i < count; ++i)
    if (frame.anchors[i].IsPointIn(pt)) return i;
  return kBody;
}

// Edges are worked out from the centre and size at the press, not from the last move, so rounding
// and clamping do not add up over a drag. With centre 100,100, size 40x20 and the bottom-right
// zone, a distance of 10,4 gives right 130 and bottom 114; with scale the opposite corner mirrors
// it to left 70 and top 86.
UiRect DragRect(const DragInput& in) {
  UiRect r = in.current;
  const int W = in.current.GetWidth(), H = in.current.GetHeight();
  const int cx = in.center.x, cy = in.center.y, w2 = in.size.cx / 2, h2 = in.size.cy / 2;
  const int dx = in.dx, dy = in.dy;
  switch (in.zone) {
    case kTopLeft:
      r.left = cx + dx - w2, r.top = cy + dy - h2;
      if (in.scale) r.right = cx + w2 - dx, r.bottom = cy + h2 - dy;
      break;
    case kTopRight:
      r.right = cx + w2 + dx, r.top = cy + dy - h2;
      if (in.scale) r.left = cx - w2 - dx, r.bottom = cy + h2 - dy;
      break;
    case kBottomRight:
      r.right = cx + w2 + dx, r.bottom = cy + h2 + dy;
      if (in.scale) r.left = cx - w2 - dx, r.top = cy - h2 - dy;
      break;
    case kBottomLeft:
      r.left = cx + dx - w2, r.bottom = cy + h2 + dy;
      if (in.scale) r.right = cx + w2 - dx, r.top = cy - h2 - dy;
      break;
    case kTopMiddle: r.top = cy + dy - h2; break;
    case kRightMiddle: r.right = cx + w2 + dx; break;
    case kBottomMiddle: r.bottom = cy + h2 + dy; break;
    case kLeftMiddle: r.left = cx + dx - w2; break;
    default:
      // A move takes the full current width and height rather than twice the halves, so an odd
      // size such as 41 does not shrink to 40.
      r.left = cx + dx - w2, r.top = cy + dy - h2;
      r.right = r.left + W, r.bottom = r.top + H;
      break;
  }
  // A resize below the minimum size leaves the box as it is for this move.
  bool width_ok = r.GetWidth() >= in.min_size.cx, height_ok = r.GetHeight() >= in.min_size.cy;
  // Corners change both dimensions and need both to pass; a middle anchor is judged only by the
  // one it changes.
  switch (in.zone) {
    case kTopLeft: case kTopRight: case kBottomRight: case kBottomLeft:
      if (!width_ok || !height_ok) r = in.current;
      break;
    case kTopMiddle: case kBottomMiddle:
      if (!height_ok) r = in.current;
      break;
    case kRightMiddle: case kLeftMiddle:
      if (!width_ok) r = in.current;
      break;
    default: break;
  }
  // The centre may reach the parent's edge, no further.
  UiRect p = in.has_parent ? in.parent : in.current;
  // Widening the limits by half the box lets its centre reach the edge. In a parent from 0 to 200
  // a box 40 wide may span -20 to 220. A move to -30..10 is shifted whole to -20..20, centre 0,
  // while a resize only has the offending edge cut back.
  p.left -= W / 2, p.right += W / 2, p.top -= H / 2, p.bottom += H / 2;
  const bool body = in.zone == kBody;
  if (r.left < p.left) { if (body) r.right += p.left - r.left; r.left = p.left; }
  if (r.right > p.right) { if (body) r.left -= r.right - p.right; r.right = p.right; }
  if (r.top < p.top) { if (body) r.bottom += p.top - r.top; r.top = p.top; }
  if (r.bottom > p.bottom) { if (body) r.top -= r.bottom - p.bottom; r.bottom = p.bottom; }
  return r;
}

// A box 40 wide at 80 in a parent 200 wide gives 0.5. A parent without width or height gives 0
// instead of a division by zero.
void RelativeCenter(const UiRect& rc, const UiRect& parent, float* x, float* y) {
  const float pw = static_cast<float>(parent.GetWidth()), ph = static_cast<float>(parent.GetHeight());
  *x = pw > 0 ? static_cast<float>(rc.GetWidth() / 2 + rc.left - parent.left) / pw : 0.0f;
  *y = ph > 0 ? static_cast<float>(rc.GetHeight() / 2 + rc.top - parent.top) / ph : 0.0f;
}

}  // namespace drag_geometry

using namespace drag_geometry;

DragBox::DragBox() {
  SetRelativePos(0.5f, 0.5f);
  area_focusable_ = true;
  // Three anchor sides, 18 at the default size of 6, so that a side has room for two corners and a
  // middle anchor.
  SetMinWidth(3 * anchor_size_);
  SetMinHeight(3 * anchor_size_);
  GetLayout()->SetPadding(UiRect(anchor_size_, anchor_size_, anchor_size_, anchor_size_));
}

void DragBox::DoInit() {
  if (close_btn_name_.empty()) return;
  // Stays null when the name is not found or is not a button, hence the null checks wherever it is
  // used.
  close_btn_ = dynamic_cast<Button*>(FindSubControl(close_btn_name_));
  if (close_btn_ && !IsAreaFocused()) close_btn_->SetVisible(false);
}

void DragBox::SetPos(UiRect rc) {
  Box::SetPos(rc);
  // Reads the position back after the base class has set it. Passing the old frame keeps the
  // middle anchors in scale mode, and a new anchor size or scale setting reaches the frame only
  // here.
  frame_ = ComputeFrame(GetPos(), anchor_size_, scale_, frame_);
}

// Flags are on only for exactly "true". The four-digit limit on the anchor size keeps std::stoi
// from overflowing.
void DragBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"closebtn") {
    close_btn_name_ = value;
  } else if (name == L"resize") {
    resize_ = value == L"true";
  } else if (name == L"scale") {
    scale_ = value == L"true";
  } else if (name == L"anchorpointsize") {
    // Only an unsigned decimal number is taken; anything else keeps the size.
    if (!value.empty() && value.size() <= 4 && value.find_first_not_of(L"0123456789") == std::wstring::npos)
      anchor_size_ = std::stoi(value);
  } else if (name == L"anchorpointcolor") {
    // Leading blanks are dropped; a value of blanks alone leaves the colour empty, which
    // AnchorColor turns into opaque black.
    size_t i = 0;
    while (i < value.size() && value[i] <= L' ') ++i;
    anchor_color_ = value.substr(i);
  } else {
    Box::SetAttribute(name, value);
  }
}

uint32_t DragBox::AnchorColor() const { return anchor_color_.empty() ? 0xFF000000u : ParseColor(anchor_color_); }

void DragBox::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect meet;
  if (!meet.Intersect(paint_rect, GetPos())) return;
  Box::Paint(render, paint_rect);
  // The frame is drawn after the base class, so it lies on top of the box's content.
  if (!IsAreaFocused() || !resize_) return;
  const uint32_t color = AnchorColor();
  for (int i = 0; i < frame_.segment_count; ++i)
    render->DrawLine(frame_.segments[i].from, frame_.segments[i].to, 1, color, LineStyle::kDash);
  const int count = scale_ ? 4 : 8;
  for (int i = 0; i < count; ++i) {
    const UiRect& a = frame_.anchors[i];
    // The fill is inset by one pixel to leave the outline visible: an anchor 0 to 6 is outlined 0
    // to 7 and filled 1 to 6.
    render->DrawRect(UiRect(a.left, a.top, a.right + 1, a.bottom + 1), 1, color);
    render->FillRect(UiRect(a.left + 1, a.top + 1, a.right, a.bottom), 0xFFFFFFFF);
  }
}

// Clears the press; a drag under way ends with kEventDragBoxChanged, so the owner learns the place
// the box was left at. True when a drag ended.
bool DragBox::EndPress() {
  pressed_sender_ = nullptr;
  last_event_ = kEventMouseButtonUp;
  if (!dragging_) return false;
  // Cleared before the event is raised, so a handler that leads back here does not raise it twice.
  dragging_ = false;
  // A handler may delete the box, so it is touched again only if the flag still lives. Callers get
  // true either way and must not use members afterwards without a check of their own.
  auto alive = GetWeakFlag();
  HandleMessageTemplate(kEventDragBoxChanged, 0, 0);
  if (!alive.expired()) Invalidate();
  return true;
}

// The window lost the press (its focus went elsewhere, a modal window opened, the system took the
// pointer): the release will not come. Boxes further up hear of it too.
bool DragBox::HandleLostPress() {
  EndPress();
  return false;
}

void DragBox::HandleMessage(EventArgs& msg) {
  switch (msg.Type) {
    case kEventAreaFocus:
      SetAreaFocused(true);
      if (close_btn_) close_btn_->SetVisible(true);
      Invalidate();
      break;
    case kEventAreaKillFocus:
      SetAreaFocused(false);
      if (close_btn_) close_btn_->SetVisible(false);
      Invalidate();
      break;
    case kEventKillFocus:
      if (resize_) SetCursorType(0);
      break;
    case kEventMouseButtonDown:
      // Without the area focus a press starts no drag and goes on to the base class.
      if (!IsAreaFocused()) break;
      zone_ = HitZone(frame_, msg.ptMouse, resize_, scale_);
      press_point_ = msg.ptMouse;
      last_event_ = kEventMouseButtonDown;
      pressed_sender_ = msg.pSender;
      press_size_ = UiSize(GetPos().GetWidth(), GetPos().GetHeight());
      // Halved the same way as in DragRect, so subtracting the half there gives back the exact
      // left and top.
      press_center_ = UiPoint(GetPos().left + press_size_.cx / 2, GetPos().top + press_size_.cy / 2);
      return;
    case kEventMouseMove: {
      // A move without the left button while a press is under way: its release went elsewhere
      // (outside the window, or while another window held the pointer). The press ends here as
      // at a release, so the box stops following the pointer.
      if (last_event_ == kEventMouseButtonDown && !(msg.wParam & MK_LBUTTON)) {
        // Taken before EndPress, whose event may delete the box; the rest of this case reads
        // members.
        auto alive = GetWeakFlag();
        EndPress();
        if (alive.expired()) return;
      }
      if (!IsAreaFocused()) break;
      const bool pressed = msg.pSender == pressed_sender_ && last_event_ == kEventMouseButtonDown;
      if (!pressed && resize_) {
        // Indexed by zone, the body last; opposite anchors share a cursor.
        static const int kCursor[9] = {5, 6, 5, 6, 8, 7, 8, 7, 0};
        hover_cursor_ = kCursor[HitZone(frame_, msg.ptMouse, true, scale_)];
        SetCursorType(hover_cursor_);
      }
      if (pressed) {
        const int dx = msg.ptMouse.x - press_point_.x, dy = msg.ptMouse.y - press_point_.y;
        // Up to 5 pixels either way still counts as a click; 6 starts the drag. Once started,
        // small distances count too, so the box can be brought back to where it was.
        if (!dragging_ && std::abs(dx) <= 5 && std::abs(dy) <= 5) break;
        dragging_ = true;
        DragInput in;
        in.zone = zone_ < 0 ? kBody : zone_;
        in.center = press_center_;
        in.size = press_size_;
        in.dx = dx, in.dy = dy;
        in.current = GetPos();
        in.scale = scale_;
        in.min_size = UiSize(GetMinWidth(), GetMinHeight());
        if (GetParent()) {
          in.has_parent = true;
          in.parent = GetParent()->GetPos();
        }
        UiRect r = DragRect(in);
        if (GetParent()) {
          float x = 0, y = 0;
          RelativeCenter(r, GetParent()->GetPos(), &x, &y);
          // Stored as a share of the parent as well.
          SetRelativePos(x, y);
        }
        // Only a changed dimension is fixed, so a plain move leaves the size settings alone.
        if (r.GetWidth() != GetPos().GetWidth()) SetFixedWidth(r.GetWidth(), false);
        if (r.GetHeight() != GetPos().GetHeight()) SetFixedHeight(r.GetHeight(), false);
        SetPos(r);
        // The area the box has just left belongs to the parent and needs repainting too.
        if (GetParent()) GetParent()->Invalidate();
        return;
      }
      dragging_ = false;
      break;
    }
    case kEventMouseButtonUp:
      // Returns at once after a drag, since the handler may have deleted the box.
      if (EndPress()) return;
      if (zone_ != -1) return;
      break;
    default:
      break;
  }
  Box::HandleMessage(msg);
}

}  // namespace ui
