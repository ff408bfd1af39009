#include "ui/list_box.h"

#include <algorithm>
#include <cstdlib>
#include <cwchar>

#include "ui/global_manager.h"
#include "ui/render_context.h"
#include "ui/timer_manager.h"
#include "ui/tree_view.h"
#include "ui/window.h"
#include "native_window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;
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

// ---- ListContainerElement ----

ListContainerElement::ListContainerElement() = default;

void ListContainerElement::SetIndex(int index) {
  if (index_ == index) return;
  int old = index_;
  index_ = index;
  if (window_) HandleMessageTemplate(kEventItemIndexChanged, static_cast<WPARAM>(index), static_cast<LPARAM>(old));
}

void ListContainerElement::Selected(bool selected, bool trigger_event) {
  if (!IsEnabled()) return;
  if (!owner_) {
    OptionSelected(selected, trigger_event);
    return;
  }
  if (selected_ != selected) {
    selected_ = selected;
    Invalidate();
  }
  if (selected) owner_->SelectItemEx(index_, false, trigger_event, true, false);
  else owner_->UnSelectItem(index_, trigger_event, true);
}

void ListContainerElement::Activate() {
  if (!IsEnabled()) return;
  auto alive = GetWeakFlag();
  Select(true, true, false);
  if (!alive.expired()) ButtonTemplate<Box>::Activate();
}

namespace {
// The row the second press of a double click went to (UI thread). The release that ends the
// gesture does not click it again: the first click already did, and a second one would undo what
// the list's double-click notice did (a list that clears its selection on a double click).
struct DoublePress {
  ListContainerElement* row = nullptr;
  std::weak_ptr<nbase::WeakFlag> alive;
  bool Is(ListContainerElement* r) const { return row == r && !alive.expired(); }
};
DoublePress g_double_press;
}  // namespace

void ListContainerElement::HandleMessage(EventArgs& msg) {
  if (owner_ && IsEnabled() && (msg.Type == kEventKeyDown || msg.Type == kEventKeyUp)) {
    owner_->HandleRowEvent(msg);
    return;
  }
  if (msg.Type == kEventInternalDoubleClick && owner_) {
    // The list raises its double-click notice; the row is not pressed again.
    g_double_press = {this, GetWeakFlag()};
    owner_->HandleRowEvent(msg);
    return;
  }
  if (msg.Type == kEventMouseButtonDown) g_double_press = {};
  if (msg.Type == kEventMouseButtonUp && g_double_press.Is(this)) {
    // The end of the double click: the list sees the release (a band ends), the row is not clicked.
    g_double_press = {};
    SetState(GetPosWithScrollOffset().IsPointIn(msg.ptMouse) ? kControlStateHot : kControlStateNormal);
    if (owner_ && IsEnabled()) owner_->HandleRowEvent(msg);
    return;
  }
  const bool pointer = msg.Type == kEventMouseMove || msg.Type == kEventMouseButtonDown ||
                       msg.Type == kEventMouseButtonUp || msg.Type == kEventMouseRightButtonDown ||
                       msg.Type == kEventMouseRightButtonUp;
  if (!pointer || !owner_ || !IsEnabled()) {
    OptionTemplate<Box>::HandleMessage(msg);
    return;
  }
  // The row's own click first; then the list sees the press, the drag and the release (the band).
  auto alive = GetWeakFlag();
  IListOwner* owner = owner_;
  OptionTemplate<Box>::HandleMessage(msg);
  if (!alive.expired() && owner_ == owner) owner->HandleRowEvent(msg);
}

// ---- ListBox ----

namespace {

// The selected flag alone: no list, no event.
void SetFlagDirect(Control* c, bool selected) {
  if (auto* row = dynamic_cast<ListContainerElement*>(c)) row->CheckBoxTemplate<Box>::Selected(selected, false);
  else c->Selected(selected, false);
}

bool IsTrue(const std::wstring& v) { return v == L"true"; }

}  // namespace

ListBox::ListBox(Layout* layout) : ScrollableBox(layout), scroll_flag_(std::make_unique<nbase::WeakCallbackFlag>()) {}

// The flag's destruction drops a pending auto-scroll step.
ListBox::~ListBox() = default;

void ListBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  auto number = [&value](uint32_t* out) {
    wchar_t* end = nullptr;
    long long v = std::wcstoll(value.c_str(), &end, 10);
    if (end == value.c_str()) return false;
    *out = static_cast<uint32_t>(v);
    return true;
  };
  uint32_t v = 0;
  if (name == L"scrollselect"sv) SetScrollSelect(IsTrue(value));
  else if (name == L"singleselect"sv) SetSingleSelect(IsTrue(value));
  else if (name == L"selectnextonremove"sv) SetSelectNextOnRemove(IsTrue(value));
  else if (name == L"menukeys"sv) SetMenuKeys(IsTrue(value));
  else if (name == L"boxselect"sv) SetBoxSelect(IsTrue(value));
  else if (name == L"boxselectbordersize"sv) { if (number(&v)) SetBoxSelectBorderSize(static_cast<int32_t>(v)); }
  else if (name == L"boxselectbordercolor"sv) { if (number(&v)) SetBoxSelectBorderColor(v); }
  else if (name == L"boxselectcolor"sv) { if (number(&v)) SetBoxSelectColor(v); }
  else ScrollableBox::SetAttribute(name, value);
}

bool ListBox::AddAt(Control* control, size_t index) {
  if (!ScrollableBox::AddAt(control, index)) return false;
  if (auto* row = dynamic_cast<ListContainerElement*>(control)) row->SetOwner(this);
  if (cur_sel_ >= static_cast<int>(index)) ++cur_sel_;
  Renumber(index);
  return true;
}

bool ListBox::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  if (auto* row = dynamic_cast<ListContainerElement*>(items_[index])) row->SetOwner(nullptr);
  if (!ScrollableBox::RemoveAt(index)) return false;
  int i = static_cast<int>(index);
  auto alive = GetWeakFlag();
  Renumber(index);
  if (alive.expired()) return true;
  if (cur_sel_ == i) {
    cur_sel_ = -1;
    if (select_next_on_remove_ && !items_.empty()) {
      int next = FindSelectable(i, false);
      if (next >= 0) SelectItem(next, false, true);
    }
  } else if (cur_sel_ > i) {
    --cur_sel_;
  }
  return true;
}

bool ListBox::RemoveRange(size_t from, size_t to) {
  if (from >= to || to > items_.size()) return false;
  for (size_t i = from; i < to; ++i)
    if (auto* row = dynamic_cast<ListContainerElement*>(items_[i])) row->SetOwner(nullptr);
  if (!ScrollableBox::RemoveRange(from, to)) return false;
  const int first = static_cast<int>(from);
  const int end = static_cast<int>(to);
  auto alive = GetWeakFlag();
  Renumber(from);
  if (alive.expired()) return true;
  if (cur_sel_ >= first && cur_sel_ < end) {
    cur_sel_ = -1;
    if (select_next_on_remove_ && !items_.empty()) {
      int next = FindSelectable(first, false);
      if (next >= 0) SelectItem(next, false, true);
    }
  } else if (cur_sel_ >= end) {
    cur_sel_ -= end - first;
  }
  return true;
}

void ListBox::RemoveAll() {
  cur_sel_ = -1;
  for (Control* c : items_)
    if (auto* row = dynamic_cast<ListContainerElement*>(c)) row->SetOwner(nullptr);
  ScrollableBox::RemoveAll();
}

bool ListBox::SetItemIndex(Control* control, size_t index) {
  int from = GetItemIndex(control);
  if (from < 0 || !ScrollableBox::SetItemIndex(control, index)) return false;
  int to = static_cast<int>(index);
  if (cur_sel_ == from) cur_sel_ = to;
  else if (from < cur_sel_ && cur_sel_ <= to) --cur_sel_;
  else if (to <= cur_sel_ && cur_sel_ < from) ++cur_sel_;
  Renumber(static_cast<size_t>(std::min(from, to)));
  return true;
}

void ListBox::Renumber(size_t from) {
  auto alive = GetWeakFlag();
  for (size_t i = from; i < items_.size(); ++i) {
    if (auto* row = dynamic_cast<ListContainerElement*>(items_[i])) row->SetIndex(static_cast<int>(i));
    if (alive.expired()) return;
  }
}

bool ListBox::IsSelectable(int index) const {
  Control* c = GetItemAt(static_cast<size_t>(index));
  return index >= 0 && c && c->IsVisible() && c->IsEnabled();
}

int ListBox::FindSelectable(int index, bool forward) const {
  int count = GetCount();
  if (count == 0) return -1;
  index = std::clamp(index, 0, count - 1);
  if (forward) {
    for (int i = index; i < count; ++i)
      if (IsSelectable(i)) return i;
    return -1;
  }
  for (int i = index; i >= 0; --i)
    if (IsSelectable(i)) return i;
  for (int i = 0; i < count; ++i)
    if (IsSelectable(i)) return i;
  return -1;
}

void ListBox::SetCurSel(int index) {
  if (index >= 0 && GetKeyState(VK_SHIFT) < 0) return;
  cur_sel_ = index;
}

bool ListBox::SelectItem(int index, bool take_focus, bool trigger) {
  auto alive = GetWeakFlag();
  int prev = cur_sel_;
  if (single_select_ && cur_sel_ >= 0) {
    Control* old = GetItemAt(static_cast<size_t>(cur_sel_));
    cur_sel_ = -1;
    // The option's own unselect, which raises its "unselect" with or without trigger.
    if (auto* row = dynamic_cast<ListContainerElement*>(old)) row->OptionSelected(false, true);
    else if (old) SetFlagDirect(old, false);
    if (alive.expired()) return false;
  }
  if (index < 0) return false;
  auto* row = dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(index)));
  if (!row || !row->IsVisible() || !row->IsEnabled()) return false;
  cur_sel_ = index;
  row->OptionSelected(true, trigger);
  if (alive.expired()) return false;
  EnsureRowVisible(index);
  if (take_focus) row->SetFocus();
  if (alive.expired()) return false;
  if (window_ && trigger) HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(prev));
  return true;
}

bool ListBox::SelectItemEx(int index, bool take_focus, bool trigger, bool direct, bool force) {
  if (single_select_) return SelectItem(index, take_focus, trigger);
  if (bulk_change_) return true;
  Control* c = index >= 0 ? GetItemAt(static_cast<size_t>(index)) : nullptr;
  if (!c || !c->IsVisible() || !c->IsEnabled()) return false;
  int prev = cur_sel_;
  cur_sel_ = index;
  if (!force && c->IsSelected() && !direct) return true;
  if (direct) {
    SetFlagDirect(c, true);
  } else {
    if (!force && c->IsSelected()) return true;
    bool saved = bulk_change_;
    bulk_change_ = true;
    c->Select(true, false, true);
    bulk_change_ = saved;
  }
  auto alive = GetWeakFlag();
  if (take_focus) c->SetFocus();
  // A row's own click (direct) raises the list's "select" once, also on the current row; a
  // selection the list makes raises it when the current row changes.
  if (!alive.expired() && window_ && trigger && (direct || prev != index))
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(prev));
  return true;
}

bool ListBox::UnSelectItem(int index, bool trigger, bool direct) {
  Control* c = index >= 0 ? GetItemAt(static_cast<size_t>(index)) : nullptr;
  if (!c || !c->IsVisible() || !c->IsEnabled()) return false;
  if (bulk_change_) return true;
  if (direct) {
    SetFlagDirect(c, false);
  } else {
    if (!c->IsSelected()) return true;
    bulk_change_ = true;
    c->Select(false, false, true);
    bulk_change_ = false;
  }
  if (!window_ || !trigger || index != cur_sel_) return true;
  int prev = cur_sel_;
  cur_sel_ = index + 1 < GetCount() ? FindSelectable(index + 1, true) : -1;
  HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(cur_sel_), static_cast<LPARAM>(prev));
  return true;
}

int ListBox::AddTextItem(const std::wstring& text, const std::wstring& data, const std::wstring& cls) {
  auto* row = new ListContainerElement();
  if (!cls.empty() && !GlobalManager::GetClassAttributes(cls).empty()) row->SetClass(cls);
  row->SetText(text);
  row->SetDataID(data);
  if (!Add(row)) return -1;
  return row->GetIndex();
}

std::wstring ListBox::GetItemText(int index) const {
  auto* row = index >= 0 ? dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(index))) : nullptr;
  return row ? row->GetText() : std::wstring();
}

std::wstring ListBox::GetItemData(int index) const {
  Control* c = index >= 0 ? GetItemAt(static_cast<size_t>(index)) : nullptr;
  return c ? c->GetDataID() : std::wstring();
}

int ListBox::FindItemText(const std::wstring& text) const {
  for (int i = 0; i < GetCount(); ++i)
    if (auto* row = dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(i))); row && row->GetText() == text)
      return i;
  return -1;
}

void ListBox::SelectAll(bool select) {
  auto alive = GetWeakFlag();
  for (size_t i = 0; i < items_.size(); ++i) {
    Control* c = items_[i];
    // Selecting takes what is shown; unselecting takes every row, also those folded away in a
    // tree or hidden, which would otherwise stay selected where nobody sees them.
    if (!c->IsEnabled() || (select && !c->IsVisible())) continue;
    c->Select(select, false, true);
    if (alive.expired()) return;
  }
  if (!select) cur_sel_ = -1;
  if (!items_.empty() && window_) {
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(cur_sel_));
    Invalidate();
  }
}

// The row comes into view in this list, then in every scrolling box around it (a list in a row of
// another list, a list on a scrolling page): each sees the part of the row its inner box shows.
void ListBox::EnsureRowVisible(int index) {
  Control* c = GetItemAt(static_cast<size_t>(index));
  if (!c || rect_.IsEmpty()) return;
  ShowInScrollers(c->GetPos());
}

void ListBox::ShowInScrollers(UiRect rc) {
  auto alive = GetWeakFlag();
  for (Box* box = this; box; box = box->GetParent()) {
    if (auto* scroller = dynamic_cast<ScrollableBox*>(box)) {
      scroller->EnsureVisible(rc);
      if (alive.expired()) return;
      UiSize s = scroller->GetScrollPos();
      rc.Offset(-s.cx, -s.cy);
      UiRect shown;
      if (shown.Intersect(rc, scroller->GetPos())) rc = shown;
    }
  }
}

bool ListBox::ScrollItemToTop(const std::wstring& name) {
  for (Control* c : items_) {
    if (c->GetName() != name) continue;
    SetScrollPosY(c->GetPos().top - rect_.top - layout_->GetPadding().top);
    return true;
  }
  return false;
}

Control* ListBox::GetTopItem() {
  int top = rect_.top + GetScrollPos().cy;
  for (Control* c : items_)
    if (c->IsVisible() && c->GetPos().bottom > top) return c;
  return nullptr;
}

bool ListBox::SortItems(const std::function<bool(Control*, Control*)>& less) {
  if (!less) return false;
  for (Control* c : items_) SetFlagDirect(c, false);
  cur_sel_ = -1;
  std::stable_sort(items_.begin(), items_.end(), less);
  Renumber(0);
  ArrangeContent();
  return true;
}

// A key or the wheel moves the selection to a row (children that are not rows, such as plain
// tiles, are not moved to); past the last selectable row it stays where it is. The row comes into
// view (a single-select list's SelectItem brings it already; a multi-select list's row is added).
void ListBox::MoveTo(int index) {
  if (index < 0 || !dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(index)))) return;
  auto alive = GetWeakFlag();
  const bool single = single_select_;
  if (SelectItemEx(index, true, true, false, false) && !single && !alive.expired()) EnsureRowVisible(index);
}

void ListBox::HandleRowEvent(EventArgs& msg) { HandleMessage(msg); }

// ---- menu keys ----

int ListBox::FindRow(int index, bool forward) const {
  const int count = GetCount();
  for (int i = index; i >= 0 && i < count; i += forward ? 1 : -1)
    if (IsSelectable(i) && dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(i)))) return i;
  return -1;
}

int ListBox::GetHighlight() const {
  for (int i = 0; i < GetCount(); ++i) {
    auto* row = dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(i)));
    if (row && row->GetState() == kControlStateHot) return i;
  }
  return -1;
}

// The pointer and the keys share one highlight: the row they put it on is the only one shown hot
// (a row being pressed keeps its state).
void ListBox::Highlight(int index, bool show) {
  for (int i = 0; i < GetCount(); ++i) {
    Control* c = GetItemAt(static_cast<size_t>(i));
    if (i == index) c->SetState(kControlStateHot);
    else if (c->GetState() == kControlStateHot && dynamic_cast<ListContainerElement*>(c)) c->SetState(kControlStateNormal);
  }
  if (show) EnsureRowVisible(index);
}

bool ListBox::HandleMenuKey(EventArgs& msg) {
  const int at = GetHighlight();
  int to = -1;
  switch (msg.wParam) {
    case VK_UP: to = at < 0 ? FindRow(0, true) : FindRow(at - 1, false); break;
    case VK_DOWN: to = FindRow(at + 1, true); break;
    case VK_HOME: to = FindRow(0, true); break;
    case VK_END: to = FindRow(GetCount() - 1, false); break;
    case VK_RETURN:
      // The choice: what a click on the row does (its "select" and click events).
      if (auto* row = at >= 0 ? dynamic_cast<ListContainerElement*>(GetItemAt(static_cast<size_t>(at))) : nullptr)
        row->Activate();
      return true;
    default:
      return false;
  }
  // Past the first or the last row the highlight stays where it is.
  if (to >= 0) Highlight(to, true);
  return true;
}

void ListBox::HandleMessage(EventArgs& msg) {
  const bool mouse = msg.Type > kEventMouseBegin && msg.Type < kEventMouseEnd;
  if (mouse && !IsMouseEnabled()) {
    if (GetParent()) static_cast<Control*>(GetParent())->HandleMessage(msg);
    else ScrollableBox::HandleMessage(msg);
    return;
  }
  if (!IsEnabled()) {
    ScrollableBox::HandleMessage(msg);
    return;
  }
  switch (msg.Type) {
    case kEventInternalDoubleClick:
      // A row's double click: the list's own "doubleclick" notice (on the list itself the window
      // raises it).
      if (msg.pSender != this) {
        if (IsVisible()) HandleMessageTemplate(kEventMouseDoubleClick, msg.wParam, msg.lParam, 0, msg.ptMouse);
        return;
      }
      break;
    case kEventKeyDown:
      if (menu_keys_ && HandleMenuKey(msg)) return;
      switch (msg.wParam) {
        case VK_UP: MoveTo(FindSelectable(cur_sel_ - 1, false)); return;
        case VK_DOWN: MoveTo(FindSelectable(cur_sel_ + 1, true)); return;
        case VK_HOME: MoveTo(FindSelectable(0, false)); return;
        case VK_END: MoveTo(FindSelectable(GetCount() - 1, false)); return;
        case 'A':
          if (!single_select_ && GetKeyState(VK_CONTROL) < 0) SelectAll(true);
          return;
        default: break;
      }
      break;
    case kEventKeyUp:
      if (msg.wParam == VK_SHIFT) anchor_index_ = -1;
      break;
    case kEventMouseScrollWheel:
      if (scroll_select_ && single_select_) {
        int delta = GET_WHEEL_DELTA_WPARAM(msg.wParam);
        MoveTo(delta <= 0 ? FindSelectable(cur_sel_ + 1, true) : FindSelectable(cur_sel_ - 1, false));
        return;
      }
      break;
    case kEventMouseMove:
      // The row under the pointer takes the highlight the keys may have left on another.
      if (menu_keys_ && msg.pSender != this) {
        auto* row = dynamic_cast<ListContainerElement*>(msg.pSender);
        if (row && row->GetOwner() == this && row->GetState() != kControlStatePushed) Highlight(row->GetIndex(), false);
      }
      [[fallthrough]];
    case kEventMouseButtonDown:
    case kEventMouseButtonUp:
    case kEventMouseRightButtonDown:
    case kEventMouseRightButtonUp:
      if (!single_select_) {
        HandleBoxMouse(msg);
        return;
      }
      break;
    default:
      break;
  }
  ScrollableBox::HandleMessage(msg);
}

// ---- the rubber band ----

// The list's own events and its rows' come through HandleMessage already; everything else inside
// it (tiles that are not rows, controls inside tiles and rows) comes here.
bool ListBox::HandleDescendantMouse(EventArgs& msg) {
  if (msg.pSender == this) return true;
  auto* row = dynamic_cast<ListContainerElement*>(msg.pSender);
  if (row && row->GetOwner() == this) return true;
  if (!single_select_ && IsEnabled() && IsMouseEnabled()) HandleBoxMouse(msg);
  return true;
}

UiPoint ListBox::ContentPoint(UiPoint client_pt) const {
  UiPoint outer = GetScrollOffsetInScrollBox();
  UiSize s = GetScrollPos();
  return UiPoint(client_pt.x + outer.x + s.cx, client_pt.y + outer.y + s.cy);
}

int ListBox::HitTestItem(UiPoint pt, UiRect* rc) {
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

UiRect ListBox::GetBoxSelectRect() const { return (box_selecting_ && window_ && box_select_) ? frame_ : UiRect(); }

bool ListBox::SelectByBox(UiPoint from, UiPoint to, bool show_frame, bool additive) {
  UiRect rc = band::Normalize(from, to);
  UiSize s = GetScrollPos();
  rc.Offset(-s.cx, -s.cy);
  if (show_frame) {
    UiRect inner = GetPos();
    inner.Deflate(GetMargin());
    frame_ = band::ClampFrame(rc, inner);
    if (window_) {
      UiRect dirty = frame_;
      dirty.Union(prev_frame_);
      const int grow = std::max(1, border_width_);
      dirty.left -= grow, dirty.top -= grow, dirty.right += grow, dirty.bottom += grow;
      UiPoint outer = GetScrollOffsetInScrollBox();
      dirty.Offset(-outer.x, -outer.y);
      window_->Invalidate(dirty);
    }
    prev_frame_ = frame_;
  }
  return SelectItemsInRect(rc, additive);
}

bool ListBox::IsParentNodeInRect(Control* control, const UiRect& rc, UiPoint scroll) const {
  auto* node = dynamic_cast<TreeNode*>(control);
  TreeNode* parent = node ? node->GetParentNode() : nullptr;
  if (!parent || (node->GetTreeView() && parent == node->GetTreeView()->GetRootNode())) return false;
  UiRect pos = parent->GetPos();
  pos.Offset(-scroll.x, -scroll.y);
  return band::Meets(pos, rc);
}

bool ListBox::SelectItemsInRect(const UiRect& rc, bool additive) {
  // A band of no width or height meets nothing: it leaves the selection as it is.
  if (rc.IsEmpty()) return true;
  bool saved = bulk_change_;
  bulk_change_ = true;
  UiSize s = GetScrollPos();
  UiPoint scroll(s.cx, s.cy);
  UiRect changed;
  auto alive = GetWeakFlag();
  for (int i = 0; i < GetCount(); ++i) {
    Control* c = GetItemAt(static_cast<size_t>(i));
    if (!c) {
      bulk_change_ = saved;
      return false;
    }
    if (!c->IsVisible() || !c->IsEnabled()) continue;
    UiRect pos = c->GetPos();
    pos.Offset(-scroll.x, -scroll.y);
    if (band::Meets(pos, rc)) {
      if (!c->IsSelected()) {
        c->Select(true, false, true);
        changed.Union(pos);
      }
    } else if (!additive && c->IsSelected() && !IsParentNodeInRect(c, rc, scroll)) {
      c->Select(false, false, true);
      changed.Union(pos);
    }
    if (alive.expired()) return false;
  }
  if (window_ && changed.GetWidth() > 1 && changed.GetHeight() > 1) {
    UiPoint outer = GetScrollOffsetInScrollBox();
    changed.Offset(-outer.x, -outer.y);
    window_->Invalidate(changed);
  }
  bulk_change_ = saved;
  return true;
}

void ListBox::UpdateBoxSelect(bool additive) {
  if (!box_selecting_) {
    scroll_flag_->Cancel();
    return;
  }
  UiSize before = GetScrollPos();
  UiPoint at(pointer_pt_.x - before.cx, pointer_pt_.y - before.cy);
  // Outside an edge the content moves one step towards the pointer, on each axis.
  const UiRect& pos = GetPos();
  if (at.x <= pos.left) LineLeft();
  else if (at.x >= pos.right) LineRight();
  if (at.y <= pos.top) LineUp();
  else if (at.y >= pos.bottom) LineDown();
  UiSize after = GetScrollPos();
  scroll_flag_->Cancel();
  if (after != before) {
    // The pointer keeps its place while the content moves under it.
    pointer_pt_ = UiPoint(after.cx + at.x, after.cy + at.y);
    TimerManager::GetInstance()->AddCancelableTimer(scroll_flag_->GetWeakFlag(),
                                                    [this, additive] { UpdateBoxSelect(additive); }, 50, 1);
  }
  SelectByBox(press_pt_, pointer_pt_, true, additive);
}

int ListBox::GetAnchorIndex() const {
  return anchor_index_ != -1 && ShiftReleaseCount() != anchor_shift_releases_ ? -1 : anchor_index_;
}

void ListBox::HandleBoxMouse(EventArgs& msg) {
  if (!window_ || !box_select_ || !IsEnabled()) return;
  UiPoint content = ContentPoint(msg.ptMouse);
  switch (msg.Type) {
    case kEventMouseButtonDown:
    case kEventMouseRightButtonDown:
      press_pt_ = content;
      // Shift released since the anchor was taken ends it, also where the list did not see the
      // release (the keyboard was on another control or window): the press takes a new one.
      if (anchor_index_ != -1 && ShiftReleaseCount() != anchor_shift_releases_) anchor_index_ = -1;
      if (anchor_index_ == -1) {
        anchor_index_ = HitTestItem(press_pt_);
        anchor_pt_ = press_pt_;
        anchor_shift_releases_ = ShiftReleaseCount();
      } else if (GetKeyState(VK_SHIFT) < 0) {
        // The range holds both points' pixels, so a press straight below the anchor (or on the
        // anchor's own point) still meets the rows on that line.
        UiRect range = band::Normalize(anchor_pt_, press_pt_);
        SelectByBox(UiPoint(range.left, range.top), UiPoint(range.right + 1, range.bottom + 1), false, false);
        HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(-1));
        return;
      }
      button_held_ = true;
      press_button_ = msg.Type == kEventMouseRightButtonDown ? MK_RBUTTON : MK_LBUTTON;
      pressed_ = msg.pSender;
      additive_ = GetKeyState(VK_CONTROL) < 0;
      return;
    case kEventMouseMove:
      // A move that no longer holds the pressing button: its release went elsewhere (outside the
      // window, or while another window had the input), and the press ends here.
      if (button_held_ && !(msg.wParam & press_button_)) {
        EndBoxPress();
        return;
      }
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
    default:  // a button up
      EndBoxPress();
      return;
  }
}

void ListBox::EndBoxPress() {
  pressed_ = nullptr;
  button_held_ = false;
  press_button_ = 0;
  if (box_selecting_) {
    box_selecting_ = false;
    scroll_flag_->Cancel();
    frame_ = prev_frame_ = UiRect();
    auto alive = GetWeakFlag();
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(-1));
    if (!alive.expired()) Invalidate();
  }
}

bool ListBox::HandleLostPress() {
  if (!single_select_) EndBoxPress();
  return true;
}

void ListBox::Paint(RenderContext* render, const UiRect& paint_rect) {
  UiRect meet;
  if (!meet.Intersect(paint_rect, GetPos())) return;
  ScrollableBox::Paint(render, paint_rect);
  PaintBoxSelect(render);
}

void ListBox::PaintBoxSelect(RenderContext* render) {
  UiRect rc = GetBoxSelectRect();
  if (rc.IsEmpty()) return;
  render->FillRect(rc, fill_color_);
  if (border_width_ >= 1) render->DrawRect(rc, border_width_, border_color_);
}

HListBox::HListBox() : ListBox(new HLayout()) {}

TileListBox::TileListBox() : ListBox(new TileLayout()) {}

}  // namespace ui
