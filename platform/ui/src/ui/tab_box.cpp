/*
 * Shows one child page at a time by toggling visibility, and keeps cur_sel_ on the same page while
 * others come and go. A selection asked for before initialisation is remembered and applied in
 * DoInit.
 */
#include "ui/tab_box.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

TabBox::TabBox(Layout* layout) : Box(layout) {}

std::wstring TabBox::GetType() const { return L"TabBox"; }

void TabBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"selectedid"sv) {
    initial_sel_ = static_cast<int>(wcstol(value.c_str(), nullptr, 10));
    if (inited_) SelectItem(initial_sel_);
  } else {
    Box::SetAttribute(name, value);
  }
}

void TabBox::DoInit() {
  // A remembered index past the end falls back to the last page.
  if (cur_sel_ < 0 && !items_.empty()) SelectItem(std::min(initial_sel_, GetCount() - 1));
}

bool TabBox::Add(Control* control) { return AddAt(control, items_.size()); }

bool TabBox::AddAt(Control* control, size_t index) {
  if (!Box::AddAt(control, index)) return false;
  int i = static_cast<int>(index);
  if (cur_sel_ < 0 && inited_) {
    cur_sel_ = i;  // the first page shows
  } else if (cur_sel_ >= 0 && i <= cur_sel_) {
    // A page put in at or before the selected one pushes it up: with 2 selected, inserting at 1
    // makes it 3.
    ++cur_sel_;
    control->SetVisible(false);
  } else {
    control->SetVisible(cur_sel_ < 0 ? i == initial_sel_ : false);
  }
  return true;
}

bool TabBox::Remove(Control* control) {
  int i = GetItemIndex(control);
  if (i < 0) return false;
  bool was_selected = i == cur_sel_;
  Box::RemoveAt(static_cast<size_t>(i));
  if (i < cur_sel_) --cur_sel_;
  if (was_selected) {
    // Cleared so that SelectItem sees a change. Removing page 1 of three selects index 1 again,
    // and without this no event would be sent.
    cur_sel_ = -1;
    if (!items_.empty()) SelectItem(std::min(i, GetCount() - 1));
  }
  return true;
}

void TabBox::RemoveAll() {
  cur_sel_ = -1;
  Box::RemoveAll();
}

bool TabBox::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  int old = cur_sel_;
  cur_sel_ = index;
  for (int i = 0; i < GetCount(); ++i) items_[i]->SetVisible(i == index);
  ArrangeContent();
  // Sent last, so handlers see the new page in place; selecting the current page again sends
  // nothing.
  if (old != index) HandleMessageTemplate(kEventSelect, index, old);
  return true;
}

bool TabBox::SelectItem(Control* control) { return SelectItem(GetItemIndex(control)); }

bool TabBox::SelectItem(const std::wstring& name) {
  for (int i = 0; i < GetCount(); ++i)
    if (items_[i]->GetName() == name) return SelectItem(i);
  return false;
}

}  // namespace ui
