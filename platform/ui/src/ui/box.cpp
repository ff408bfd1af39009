/*
 * Holds child controls, places them through a Layout, and paints and searches them. A change of
 * content goes through ArrangeContent, which marks the box and has it laid out again; SetPos then
 * runs the layout unless NeedsArrange finds nothing changed. Children are kept in painting order,
 * so later ones lie on top and a top-first search walks backwards. ScrollableBox leaves its
 * children at unscrolled positions and applies the scroll offset only when painting and searching,
 * so scrolling needs no new layout.
 */
#include "ui/box.h"

#include <algorithm>
#include <typeinfo>

#include "paint_cover.h"
#include "ui/builder.h"
#include "ui/render_context.h"
#include "ui/scroll_bar.h"
#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

// Takes ownership of the layout; null gives a plain Layout. is_box_ marks the object as a Box for
// code that casts without a run-time type check.
Box::Box(Layout* layout) : layout_(layout ? layout : new Layout()) {
  layout_->SetOwner(this);
  is_box_ = true;
}

Box::~Box() {
  // Children first, while this box is still whole (their destructors reach the window).
  std::vector<Control*> items;
  // The list is emptied before any child is deleted, so a destructor that comes back to this box
  // finds no half-freed children.
  items.swap(items_);
  if (auto_destroy_)
    for (Control* c : items) delete c;
}

std::wstring Box::GetType() const { return L"Box"; }

void Box::ReSetLayout(Layout* layout) {
  layout_.reset(layout ? layout : new Layout());
  layout_->SetOwner(this);
  ArrangeContent();
}

void Box::ArrangeContent() {
  CheckThread("Arrange");
  // Nothing needs marking without a window, since NeedsArrange never skips a box that has none.
  if (!window_) return;
  arrange_dirty_ = true;
  // An auto-sized box may change its own size with its content, which concerns the parent as well.
  // Any other box only has its inside redone, and the window does that later.
  if (IsAutoSized() && parent_) Arrange();
  else window_->ArrangeLater(this);
}

// More than a question: a true answer clears the dirty mark and reports the box to the window.
// Call it once per SetPos and lay out when it says so, or the pending change is lost.
bool Box::NeedsArrange(UiRect rc) {
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  if (rc == rect_ && !arrange_dirty_ && window_ && !window_->IsFullLayout()) return false;
  arrange_dirty_ = false;
  if (window_) window_->NoteArranged(this);
  return true;
}

void Box::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // The layout is asked first, so a name it accepts never reaches the box or Control.
  if (layout_->SetAttribute(name, value)) return;
  if (name == L"mousechild"sv) SetMouseChildEnabled(value == L"true");
  else Control::SetAttribute(name, value);
}

// The children are attached before the box itself, with this box as their parent.
void Box::SetWindow(Window* window, Box* parent, bool init) {
  for (Control* c : items_) c->SetWindow(window, this, init);
  Control::SetWindow(window, parent, init);
}

bool Box::PaintsIndependentOfSize() const {
  // The exact type is compared, because a derived class may paint in its own way and nothing is
  // known of that here.
  const std::type_info& type = typeid(*this);
  if (type != typeid(Box) && type != typeid(HBox) && type != typeid(VBox) && type != typeid(TileBox)) return false;
  // Images, borders, round corners and translucency rule the box out, leaving at most a plain
  // fill.
  if (!bk_image_.empty() || border_size_ > 0 || border_round_.cx > 0 || border_round_.cy > 0 || alpha_ != 255 ||
      has_state_image_)
    return false;
  return !extras_ || (extras_->fore_image.empty() && extras_->render_offset == UiPoint());
}

// A box clips its children to its rect; the plain kinds draw nothing that depends on their place.
bool Box::DrawsAlikeWhenMoved() const {
  const std::type_info& type = typeid(*this);
  return (type == typeid(Box) || type == typeid(HBox) || type == typeid(VBox) || type == typeid(TileBox)) &&
         GetRenderOffset() == UiPoint();
}

void Box::SetPos(UiRect rc) {
  // Both values are read before the calls that change them: NeedsArrange clears the mark and
  // MoveTo changes the position.
  const bool content_dirty = arrange_dirty_;
  const UiRect old = GetPosWithScrollOffset();
  bool arrange = NeedsArrange(rc);
  MoveTo(rc, content_dirty);
  if (!arrange) return;
  UiRect inner = rc;
  inner.Deflate(layout_->GetPadding());
  // EndChildLayout must follow only if BeginChildLayout returned true.
  const bool scoped = window_ && window_->BeginChildLayout(this, old, GetPosWithScrollOffset());
  layout_->ArrangeChild(items_, inner);
  if (scoped) window_->EndChildLayout();
}

// Only auto axes are measured from the children; with both axes set otherwise they are not visited
// at all.
UiSize Box::EstimateSize(UiSize available) {
  UiSize size = Control::EstimateSize(available);
  if (fixed_.cx != DUI_LENGTH_AUTO && fixed_.cy != DUI_LENGTH_AUTO) return size;
  const UiRect& pad = layout_->GetPadding();
  UiSize inner{available.cx - pad.left - pad.right, available.cy - pad.top - pad.bottom};
  // A set width limits the room the children are measured in: width 200 with 10 of padding on each
  // side leaves 180. If they then need a height of 35 and the vertical padding is 5 + 5, an auto
  // height becomes at least 45.
  if (fixed_.cx >= 0) inner.cx = fixed_.cx - pad.left - pad.right;
  UiSize content = layout_->AjustSizeByChild(items_, inner);
  if (fixed_.cx == DUI_LENGTH_AUTO) size.cx = std::max(size.cx, content.cx + pad.left + pad.right);
  if (fixed_.cy == DUI_LENGTH_AUTO) size.cy = std::max(size.cy, content.cy + pad.top + pad.bottom);
  return ClampSize(size);
}

namespace {

// A box's own drawing, left out where an opaque box inside it paints over it (a tile's video view
// over the tile's background image, the tiles' pictures over the grid's background). Only a box
// that fills, draws an image or a border looks for covers: the rest draw little or nothing.
void PaintOwn(Box* box, bool fills, RenderContext* render, const UiRect& paint_rect, const UiRect& inter) {
  if (!fills) {
    box->Control::Paint(render, paint_rect);
    return;
  }
  UncoveredClip clip(*box, render, inter);
  if (!clip.AllCovered()) box->Control::Paint(render, paint_rect);
}

}  // namespace

void Box::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect inter;
  if (!inter.Intersect(paint_rect, rect_)) return;
  // The top byte of the colour is its alpha, so a fully transparent background does not count as
  // filling.
  PaintOwn(this, (bk_color_ >> 24) != 0 || !bk_image_.empty() || border_size_ > 0, render, paint_rect, inter);
  render->PushClip(rect_);
  for (Control* c : items_) {
    if (!c->IsVisible()) continue;
    UiRect ci;
    // Children outside the area to redraw are skipped, and the others are given only the part
    // inside this box.
    if (ci.Intersect(inter, c->GetPos())) c->Paint(render, inter);
  }
  render->PopClip();
}

void Box::SetInternVisible(bool visible) {
  Control::SetInternVisible(visible);
  // The children get the box's resulting visibility, not the argument: the two may differ, for
  // instance when the box is hidden in its own right.
  for (Control* c : items_) c->SetInternVisible(IsVisible());
}

void Box::SetVisible(bool visible) {
  Control::SetVisible(visible);
  for (Control* c : items_) c->SetInternVisible(IsVisible());
}

// Overwrites the children's own state: enabling the box also enables a child that had been
// disabled by itself.
void Box::SetEnabled(bool enabled) {
  Control::SetEnabled(enabled);
  for (Control* c : items_) c->SetEnabled(enabled);
}

// The children are asked before the box, so the innermost match wins. With UIFIND_HITTEST, `data`
// must point to a UiPoint; `scroll` is the sum of the scroll offsets of the boxes around this one.
Control* Box::FindControl(FindControlProc proc, void* data, uint32_t flags, UiPoint scroll) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (flags & UIFIND_HITTEST) {
    UiRect rc = rect_;
    // rect_ ignores the scrolling of outer boxes, so it is moved to where it appears: a top of 500
    // under a scroll of 450 is tested at 50.
    rc.Offset(-scroll.x, -scroll.y);
    if (!rc.IsPointIn(*static_cast<UiPoint*>(data))) return nullptr;
    // With mouse_child_ off the box answers in place of its children, or nobody does.
    if (!mouse_child_) return mouse_enabled_ ? proc(this, data) : nullptr;
  }
  UiSize own = GetScrollPos();
  // The children appear shifted by this box's own scrolling too.
  UiPoint child_scroll{scroll.x + own.cx, scroll.y + own.cy};
  if (flags & UIFIND_TOP_FIRST) {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
      if (Control* found = (*it)->FindControl(proc, data, flags, child_scroll)) return found;
  } else {
    for (Control* c : items_)
      if (Control* found = c->FindControl(proc, data, flags, child_scroll)) return found;
  }
  // A box that takes no mouse input lets the search go on to what lies behind it, though its
  // children were still asked.
  if ((flags & UIFIND_HITTEST) && !mouse_enabled_) return nullptr;
  return proc(this, data);
}

int Box::GetItemIndex(Control* control) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == control) return static_cast<int>(i);
  return -1;
}

bool Box::Add(Control* control) { return control && AddAt(control, items_.size()); }

// An index equal to the count appends. The control must not be in another box, as nothing here
// takes it out of there. On false it is not taken over and stays the caller's.
bool Box::AddAt(Control* control, size_t index) {
  if (!control || index > items_.size()) return false;
  items_.insert(items_.begin() + index, control);
  control->SetWindow(window_, this, true);
  control->SetInternVisible(IsVisible());
  ArrangeContent();
  return true;
}

bool Box::Remove(Control* control) {
  int i = GetItemIndex(control);
  return i >= 0 && RemoveAt(static_cast<size_t>(i));
}

bool Box::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  Control* c = items_[index];
  // Taken off the list first, so nothing called below still finds the control among the children.
  items_.erase(items_.begin() + index);
  if (window_) {
    if (c->IsVisible()) window_->Invalidate(c->GetPosWithScrollOffset());
    // The window has to let go of the control before it is deleted. Without auto_destroy_ the
    // control lives on and belongs to the caller.
    window_->ReapControl(c);
  }
  if (auto_destroy_) delete c;
  ArrangeContent();
  return true;
}

namespace {

// Children already taken out of a box leave its window (their place redrawn, focus and hover
// forgetting them) and are freed when the box owns them.
void ReleaseRemoved(Window* window, bool destroy, const std::vector<Control*>& gone) {
  for (Control* c : gone) {
    if (window) {
      if (c->IsVisible()) window->Invalidate(c->GetPosWithScrollOffset());
      window->ReapControl(c);
    }
    if (destroy) delete c;
  }
}

}  // namespace

void Box::RemoveAll() {
  std::vector<Control*> items;
  // The box is already empty when the first child is released, so destructors that look into it
  // see no dangling pointers.
  items.swap(items_);
  ReleaseRemoved(window_, auto_destroy_, items);
  ArrangeContent();
}

// Removes the items from `from` up to but not including `to`: 2 and 5 take out items 2, 3 and 4.
// An empty range returns false. The layout is redone once for the whole range rather than once per
// item.
bool Box::RemoveRange(size_t from, size_t to) {
  if (from >= to || to > items_.size()) return false;
  std::vector<Control*> gone(items_.begin() + static_cast<std::ptrdiff_t>(from),
                             items_.begin() + static_cast<std::ptrdiff_t>(to));
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(from), items_.begin() + static_cast<std::ptrdiff_t>(to));
  ReleaseRemoved(window_, auto_destroy_, gone);
  ArrangeContent();
  return true;
}

// `index` is the place in the finished list, because the control is taken out before it is put
// back: moving A to 2 in A B C D gives B C A D.
bool Box::SetItemIndex(Control* control, size_t index) {
  int from = GetItemIndex(control);
  if (from < 0 || index >= items_.size()) return false;
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + index, control);
  ArrangeContent();
  return true;
}

// Rows look their parts up by name at every fill, so the walk is kept lean: the name's hash is
// computed once and compared before any character, boxes are told by a flag rather than a cast,
// and the walk keeps its own stack instead of a call per level.
Control* Box::FindSubControl(std::wstring_view name) {
  const uint32_t hash = HashName(name);
  // How far the walk has come in one box's list.
  struct Level {
    const std::vector<Control*>* items;
    size_t next;
  };
  constexpr int kDepth = 32;
  Level stack[kDepth];
  int top = 0;
  stack[0] = Level{&items_, 0};
  while (top >= 0) {
    Level& level = stack[top];
    if (level.next == level.items->size()) {
      --top;
      continue;
    }
    // The position moves on before a child's own list is entered, so the walk resumes at the next
    // sibling when that list is done. A box is compared before its contents, and the first match
    // in this order wins.
    Control* c = (*level.items)[level.next++];
    if (c->HasName(name, hash)) return c;
    if (!c->IsBox()) continue;
    Box* b = static_cast<Box*>(c);
    if (b->items_.empty()) continue;
    if (top + 1 < kDepth) {
      stack[++top] = Level{&b->items_, 0};
    } else if (Control* found = b->FindSubControl(name)) {  // deeper than the stack: a call more
      return found;
    }
  }
  return nullptr;
}

void Box::AttachBubbledEvent(EventType type, const EventCallback& cb) { (*BubbledEvents(true))[type].push_back(cb); }

HBox::HBox() : Box(new HLayout()) {}
std::wstring HBox::GetType() const { return L"HBox"; }
VBox::VBox() : Box(new VLayout()) {}
std::wstring VBox::GetType() const { return L"VBox"; }
TileBox::TileBox() : Box(new TileLayout()) {}
std::wstring TileBox::GetType() const { return L"TileBox"; }

std::wstring ChildBox::GetType() const { return L"ChildBox"; }

void ChildBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"xmlfile"sv) SetChildLayoutXML(value);
  else Box::SetAttribute(name, value);
}

void ChildBox::DoInit() {
  if (xml_.empty()) return;
  Builder builder;
  std::wstring res_path = window_ ? window_->GetWindowResourcePath() : std::wstring();
  std::wstring path = xml_;
  // Only a bare file name is looked for among the window's resources: "row.xml" is put behind the
  // resource path, while "a/row.xml" is used unchanged. The two are joined without a separator, so
  // the resource path must end in one.
  if (!res_path.empty() && path.find(L'/') == std::wstring::npos && path.find(L'\\') == std::wstring::npos)
    path = res_path + path;
  // If the layout cannot be built, the box stays as it was.
  if (Control* child = builder.Create(path, nullptr, window_, this)) Add(child);
}

// ---- ScrollableBox ----

ScrollableBox::ScrollableBox(Layout* layout) : Box(layout ? layout : new VLayout()) {}

// Defined here, where ScrollBar is a complete type that the unique_ptr members can delete.
ScrollableBox::~ScrollableBox() = default;

std::wstring ScrollableBox::GetType() const { return L"ScrollableBox"; }

void ScrollableBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  // Each of the two attributes passes on the present state of the other bar, so their order does
  // not matter.
  if (name == L"vscrollbar"sv) EnableScrollBar(value == L"true", hscroll_ != nullptr);
  else if (name == L"hscrollbar"sv) EnableScrollBar(vscroll_ != nullptr, value == L"true");
  else if (name == L"scrollstep"sv || name == L"vscrollunit"sv) step_ = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
  else if (name == L"hscrollunit"sv) hstep_ = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
  else Box::SetAttribute(name, value);
}

// The bars are not among items_: the layout does not place them, RemoveAll leaves them alone, and
// window changes have to be passed to them separately. A bar already in the wanted state is kept
// with its settings.
void ScrollableBox::EnableScrollBar(bool vertical, bool horizontal) {
  auto enable = [this](std::unique_ptr<ScrollBar>& bar, bool on, bool is_horizontal) {
    if (on && !bar) {
      bar = std::make_unique<ScrollBar>();
      bar->SetHorizontal(is_horizontal);
      bar->SetOwner(this);
      bar->SetWindow(window_, parent_, true);
      // Hidden until ProcessScrollBars finds content that overflows.
      bar->SetVisible(false);
    } else if (!on && bar) {
      // The window has to forget the bar before it is freed.
      if (window_) window_->ReapControl(bar.get());
      bar.reset();
    }
  };
  enable(vscroll_, vertical, false);
  enable(hscroll_, horizontal, true);
  ArrangeContent();
}

void ScrollableBox::SetWindow(Window* window, Box* parent, bool init) {
  Box::SetWindow(window, parent, init);
  if (vscroll_) vscroll_->SetWindow(window, parent, init);
  if (hscroll_) hscroll_->SetWindow(window, parent, init);
}

void ScrollableBox::SetPos(UiRect rc) {
  bool arrange = NeedsArrange(rc);
  // Control's version and not Box's, which would lay the children out without regard to the bars.
  Control::SetPos(rc);
  if (!arrange) return;
  UiRect inner = rc;
  inner.Deflate(layout_->GetPadding());
  // First in the whole box; where the content overflows an axis that has a bar, again with the
  // bar's room taken off (which may make the other axis overflow in turn).
  UiRect view = inner;
  content_ = layout_->ArrangeChild(items_, view);
  for (int pass = 0; pass < 2; ++pass) {
    // A view edge that still equals the inner edge means that this bar's room has not been taken
    // yet, so each axis shrinks at most once and two passes are enough. With a 100 x 100 view,
    // bars 10 thick and content of 95 x 200, the first pass narrows the view to 90; the 95 then
    // overflow, and the second pass lowers the height to 90.
    bool v = vscroll_ && view.right == inner.right && content_.cy > view.GetHeight();
    bool h = hscroll_ && view.bottom == inner.bottom && content_.cx > view.GetWidth();
    if (!v && !h) break;
    if (v) view.right -= vscroll_->GetThickness();
    if (h) view.bottom -= hscroll_->GetThickness();
    content_ = layout_->ArrangeChild(items_, view);
  }
  view_ = UiSize{view.GetWidth(), view.GetHeight()};
  ProcessScrollBars(rc, view);
  // Content that has shrunk may leave the old offset past the end, and this call clamps it. It
  // must follow ProcessScrollBars, which gives the bars the ranges read here.
  SetScrollPos(scroll_pos_);
}

void ScrollableBox::ProcessScrollBars(UiRect rc, UiRect view) {
  if (!vscroll_ && !hscroll_) return;
  bool v_on = false, h_on = false;
  if (vscroll_) {
    // The range is the part that does not fit: content of 200 in a view of 90 scrolls by up to
    // 110.
    int range = content_.cy - view.GetHeight();
    v_on = range > 0;
    vscroll_->SetScrollRange(std::max(range, 0));
    vscroll_->SetPageSize(view.GetHeight());
  }
  if (hscroll_) {
    int range = content_.cx - view.GetWidth();
    h_on = range > 0;
    hscroll_->SetScrollRange(std::max(range, 0));
    hscroll_->SetPageSize(view.GetWidth());
  }
  const int vt = vscroll_ ? vscroll_->GetThickness() : 0, ht = hscroll_ ? hscroll_->GetThickness() : 0;
  if (vscroll_) {
    vscroll_->SetVisible(v_on);
    // The bars run along the edges of the whole box, outside the padding. When both are on, each
    // stops short of the corner so that they do not overlap.
    vscroll_->SetPos(UiRect(rc.right - vt, rc.top, rc.right, rc.bottom - (h_on ? ht : 0)));
  }
  if (hscroll_) {
    hscroll_->SetVisible(h_on);
    hscroll_->SetPos(UiRect(rc.left, rc.bottom - ht, rc.right - (v_on ? vt : 0), rc.bottom));
  }
  // A scrolling box takes the wheel while one of its bars is on.
  SetWheelEnabled(v_on || h_on);
}

UiRect ScrollableBox::GetViewRect() const {
  UiRect view = rect_;
  view.Deflate(layout_->GetPadding());
  if (vscroll_ && vscroll_->IsVisible()) view.right -= vscroll_->GetThickness();
  if (hscroll_ && hscroll_->IsVisible()) view.bottom -= hscroll_->GetThickness();
  return view;
}

// An axis without a bar gets its range from the content, so it can still be scrolled from code.
UiSize ScrollableBox::GetScrollRange() const {
  return UiSize{hscroll_ ? hscroll_->GetScrollRange() : std::max(0, content_.cx - view_.cx),
                vscroll_ ? vscroll_->GetScrollRange() : std::max(0, content_.cy - rect_.GetHeight())};
}

// Clamps to the range, so callers may pass any offset; LineUp and the others rely on this at the
// ends. The event is sent only if the offset really changes, and after it is stored.
void ScrollableBox::SetScrollPos(UiSize pos) {
  UiSize range = GetScrollRange();
  pos.cx = std::clamp(pos.cx, 0, range.cx);
  pos.cy = std::clamp(pos.cy, 0, range.cy);
  if (vscroll_) vscroll_->SetScrollPos(pos.cy);
  if (hscroll_) hscroll_->SetScrollPos(pos.cx);
  if (pos == scroll_pos_) return;
  scroll_pos_ = pos;
  Invalidate();
  HandleMessageTemplate(kEventScrollChange);
}

void ScrollableBox::LineUp() { SetScrollPos(UiSize{scroll_pos_.cx, scroll_pos_.cy - step_}); }
void ScrollableBox::LineDown() { SetScrollPos(UiSize{scroll_pos_.cx, scroll_pos_.cy + step_}); }
void ScrollableBox::LineLeft() { SetScrollPos(UiSize{scroll_pos_.cx - hstep_, scroll_pos_.cy}); }
void ScrollableBox::LineRight() { SetScrollPos(UiSize{scroll_pos_.cx + hstep_, scroll_pos_.cy}); }

// Takes a rect in unscrolled coordinates, like the children's positions, and scrolls no further
// than needed. With a view from 0 to 100 and no offset, a rect from 150 to 170 gives an offset of
// 70.
void ScrollableBox::EnsureVisible(const UiRect& rect) {
  UiRect view = GetViewRect();
  int top = rect_.top + layout_->GetPadding().top;
  int bottom = hscroll_ && hscroll_->IsVisible() ? view.bottom : rect_.bottom - layout_->GetPadding().bottom;
  int x = scroll_pos_.cx, y = scroll_pos_.cy;
  if (rect.top - y < top) y = rect.top - top;
  else if (rect.bottom - y > bottom) y = rect.bottom - bottom;
  // A rect wider than the view shows its left edge: one from 50 to 250 in a view of 100 would need
  // 150 for its right edge, but the smaller 50 is taken.
  if (rect.left - x < view.left) x = rect.left - view.left;
  else if (rect.right - x > view.right) x = std::min(rect.right - view.right, rect.left - view.left);
  SetScrollPos(UiSize{x, y});
}

void ScrollableBox::HandleMessage(EventArgs& msg) {
  if (msg.Type == kEventMouseScrollWheel) {
    UiSize range = GetScrollRange();
    // Positive notches mean turning away from the user and lower the offset: a delta of 240 goes
    // back by two steps.
    int notches = GET_WHEEL_DELTA_WPARAM(msg.wParam) / WHEEL_DELTA;
    // Sideways with Shift held, or in a box that only scrolls sideways.
    bool shift = (msg.wKeyState & MK_SHIFT) || GetKeyState(VK_SHIFT) < 0;
    if (range.cx > 0 && (shift || range.cy == 0)) {
      SetScrollPos(UiSize{scroll_pos_.cx - notches * hstep_, scroll_pos_.cy});
      return;
    }
    if (range.cy > 0) {
      SetScrollPos(UiSize{scroll_pos_.cx, scroll_pos_.cy - notches * step_});
      return;
    }
  }
  // A box with nothing to scroll passes the wheel on to the ordinary handling.
  Box::HandleMessage(msg);
}

bool ScrollableBox::HandleSidewaysWheel(int delta) {
  UiSize range = GetScrollRange();
  if (range.cx <= 0 || delta == 0 || !IsEnabled()) return false;
  // Multiplied in 64 bits so that a large delta does not overflow. Fine wheels send less than a
  // notch; a share that rounds to 0 still moves one pixel: delta 5 with hstep_ 10 is 50 / 120, so
  // the step becomes 1.
  int step = static_cast<int>(static_cast<int64_t>(delta) * hstep_ / WHEEL_DELTA);
  if (step == 0) step = delta > 0 ? 1 : -1;
  int x = std::clamp(scroll_pos_.cx + step, 0, range.cx);
  if (x == scroll_pos_.cx) return false;  // at its end: a box around may still move
  SetScrollPos(UiSize{x, scroll_pos_.cy});
  return true;
}

void ScrollableBox::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect inter;
  if (!inter.Intersect(paint_rect, rect_)) return;
  PaintOwn(this, (bk_color_ >> 24) != 0 || !bk_image_.empty() || border_size_ > 0, render, paint_rect, inter);
  render->PushClip(rect_);
  UiPoint org = render->GetWindowOrg();
  // Shifting the origin lets the children paint at their unscrolled positions. The area to redraw
  // moves the same way: at an offset of 300, the rows 0 to 100 of the window are rows 300 to 400
  // of the content.
  render->OffsetWindowOrg(UiPoint{org.x + scroll_pos_.cx, org.y + scroll_pos_.cy});
  UiRect content_rect = inter;
  content_rect.Offset(scroll_pos_.cx, scroll_pos_.cy);
  for (Control* c : items_) {
    if (!c->IsVisible()) continue;
    UiRect ci;
    if (ci.Intersect(content_rect, c->GetPos())) c->Paint(render, content_rect);
  }
  // The origin is put back before the bars are painted, so they stay in place and lie over the
  // content.
  render->OffsetWindowOrg(org);
  render->PopClip();
  if (vscroll_ && vscroll_->IsVisible()) vscroll_->Paint(render, paint_rect);
  if (hscroll_ && hscroll_->IsVisible()) hscroll_->Paint(render, paint_rect);
}

Control* ScrollableBox::FindControl(FindControlProc proc, void* data, uint32_t flags, UiPoint scroll) {
  // The bars lie on top, so they are tried before the children. They get the outer `scroll` alone
  // because this box's own scrolling does not move them.
  if ((flags & UIFIND_HITTEST) && IsVisible()) {
    for (ScrollBar* bar : {vscroll_.get(), hscroll_.get()})
      if (bar && bar->IsVisible())
        if (Control* hit = bar->FindControl(proc, data, flags, scroll)) return hit;
  }
  return Box::FindControl(proc, data, flags, scroll);
}

}  // namespace ui
