#include "ui/list_box.h"

#include <algorithm>

#include "ui/window.h"

namespace ui {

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

void ListContainerElement::HandleMessage(EventArgs& msg) {
  if (owner_ && IsEnabled() && (msg.Type == kEventKeyDown || msg.Type == kEventKeyUp)) {
    owner_->HandleRowEvent(msg);
    return;
  }
  OptionTemplate<Box>::HandleMessage(msg);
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

ListBox::ListBox(Layout* layout) : ScrollableBox(layout) {}

void ListBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"scrollselect") SetScrollSelect(IsTrue(value));
  else if (name == L"singleselect") SetSingleSelect(IsTrue(value));
  else if (name == L"selectnextonremove") SetSelectNextOnRemove(IsTrue(value));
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
    if (auto* row = dynamic_cast<ListContainerElement*>(old)) row->OptionSelected(false, trigger && index != prev);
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
    c->Selected(true, false);
    bulk_change_ = saved;
  }
  auto alive = GetWeakFlag();
  if (take_focus) c->SetFocus();
  if (!alive.expired() && window_ && trigger && prev != index)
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
    c->Selected(false, false);
    bulk_change_ = false;
  }
  if (!window_ || !trigger || index != cur_sel_) return true;
  int prev = cur_sel_;
  cur_sel_ = index + 1 < GetCount() ? FindSelectable(index + 1, true) : -1;
  HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(cur_sel_), static_cast<LPARAM>(prev));
  return true;
}

void ListBox::SelectAll(bool select) {
  auto alive = GetWeakFlag();
  for (size_t i = 0; i < items_.size(); ++i) {
    Control* c = items_[i];
    if (!c->IsVisible() || !c->IsEnabled()) continue;
    c->Selected(select, false);
    if (alive.expired()) return;
  }
  if (!select) cur_sel_ = -1;
  if (!items_.empty() && window_) {
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(cur_sel_));
    Invalidate();
  }
}

void ListBox::EnsureRowVisible(int index) {
  Control* c = GetItemAt(static_cast<size_t>(index));
  if (!c || rect_.IsEmpty()) return;
  EnsureVisible(c->GetPos());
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
  Arrange();
  return true;
}

// A key or the wheel moves the selection; past the last selectable row it stays where it is.
void ListBox::MoveTo(int index) {
  if (index >= 0) SelectItemEx(index, true, true, false, false);
}

void ListBox::HandleRowEvent(EventArgs& msg) { HandleMessage(msg); }

void ListBox::HandleMessage(EventArgs& msg) {
  if (!IsEnabled()) {
    ScrollableBox::HandleMessage(msg);
    return;
  }
  switch (msg.Type) {
    case kEventKeyDown:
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
    case kEventMouseScrollWheel:
      if (scroll_select_ && single_select_) {
        int delta = GET_WHEEL_DELTA_WPARAM(msg.wParam);
        MoveTo(delta <= 0 ? FindSelectable(cur_sel_ + 1, true) : FindSelectable(cur_sel_ - 1, false));
        return;
      }
      break;
    default:
      break;
  }
  ScrollableBox::HandleMessage(msg);
}

HListBox::HListBox() : ListBox(new HLayout()) {}

TileListBox::TileListBox() : ListBox(new TileLayout()) {}

}  // namespace ui
