#include <algorithm>

#include "ui/list_box.h"
#include "ui/scroll_bar.h"
#include "ui/window.h"

namespace ui {

// Rows of one height at their data index's place; the content is as tall as every row together.
class VirtualLayout : public Layout {
 public:
  explicit VirtualLayout(VirtualListBox* list) : list_(list) {}
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override {
    int h = list_->element_height_;
    for (size_t k = 0; k < items.size(); ++k) {
      int top = rc.top + (list_->first_ + static_cast<int>(k)) * h;
      items[k]->SetPos(UiRect(rc.left, top, rc.right, top + h));
    }
    return UiSize{rc.GetWidth(), list_->count_ * h};
  }
  UiSize AjustSizeByChild(const std::vector<Control*>&, UiSize available) override {
    return UiSize{available.cx, list_->count_ * list_->element_height_};
  }

 private:
  VirtualListBox* list_;
};

VirtualListBox::VirtualListBox() : ListBox(nullptr) { ReSetLayout(new VirtualLayout(this)); }

void VirtualListBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"elementheight" || name == L"itemheight") SetElementHeight(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else ListBox::SetAttribute(name, value);
}

void VirtualListBox::SetDataProvider(VirtualListInterface* provider) {
  provider_ = provider;
  RemoveAll();
  first_ = 0;
  Refresh();
}

void VirtualListBox::SetElementHeight(int height) {
  element_height_ = std::max(1, height);
  ArrangeContent();
}

void VirtualListBox::Refresh() {
  count_ = provider_ ? std::max(0, provider_->GetElementCount()) : 0;
  if (cur_sel_ >= count_) cur_sel_ = -1;
  ArrangeContent();
  if (!rect_.IsEmpty()) SetPos(rect_);
}

void VirtualListBox::MakeRows(int needed) {
  if (!provider_) return;
  needed = std::min(needed, count_);
  while (static_cast<int>(items_.size()) < needed) {
    Control* c = provider_->CreateElement();
    if (!c) return;
    if (auto* row = dynamic_cast<ListContainerElement*>(c)) row->SetOwner(this);
    Box::AddAt(c, items_.size());
  }
}

void VirtualListBox::SetPos(UiRect rc) {
  int view = rc.GetHeight() - layout_->GetPadding().top - layout_->GetPadding().bottom;
  MakeRows(view / element_height_ + 2);
  int rows = static_cast<int>(items_.size());
  first_ = std::clamp(GetScrollPos().cy / element_height_, 0, std::max(0, count_ - rows));
  ScrollableBox::SetPos(rc);
  FillRows(true);
}

void VirtualListBox::SetScrollPos(UiSize pos) {
  ScrollableBox::SetScrollPos(pos);
  int rows = static_cast<int>(items_.size());
  int first = std::clamp(GetScrollPos().cy / element_height_, 0, std::max(0, count_ - rows));
  if (first == first_ || filling_) return;
  first_ = first;
  UiRect inner = rect_;
  inner.Deflate(layout_->GetPadding());
  if (GetVerticalScrollBar() && GetVerticalScrollBar()->IsVisible())
    inner.right -= GetVerticalScrollBar()->GetFixedWidth() > 0 ? GetVerticalScrollBar()->GetFixedWidth() : 8;
  layout_->ArrangeChild(items_, inner);
  FillRows(false);
}

// Each row on screen shows its data index; rows past the end hide.
void VirtualListBox::FillRows(bool) {
  if (!provider_ || filling_) return;
  filling_ = true;
  auto alive = GetWeakFlag();
  for (size_t k = 0; k < items_.size(); ++k) {
    Control* c = items_[k];
    int index = first_ + static_cast<int>(k);
    bool shown = index < count_;
    c->SetInternVisible(shown && IsVisible());
    if (!shown) continue;
    if (auto* row = dynamic_cast<ListContainerElement*>(c)) {
      row->SetIndex(index);
      row->CheckBoxTemplate<Box>::Selected(index == cur_sel_, false);
    }
    provider_->FillElement(c, index);
    if (alive.expired()) return;
  }
  filling_ = false;
  Invalidate();
}

Control* VirtualListBox::RowOf(int data_index) const {
  int k = data_index - first_;
  return k >= 0 && k < static_cast<int>(items_.size()) && data_index < count_ ? items_[k] : nullptr;
}

void VirtualListBox::SetCurSel(int index) {
  cur_sel_ = index < count_ ? index : -1;
  FillRows(false);
}

bool VirtualListBox::SelectItem(int index, bool take_focus, bool trigger) {
  if (index < 0 || index >= count_) return false;
  int prev = cur_sel_;
  cur_sel_ = index;
  EnsureRowVisible(index);
  FillRows(false);
  auto alive = GetWeakFlag();
  if (take_focus)
    if (Control* row = RowOf(index)) row->SetFocus();
  if (!alive.expired() && window_ && trigger)
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(prev));
  return true;
}

bool VirtualListBox::SelectItemEx(int index, bool take_focus, bool trigger, bool, bool) {
  if (filling_ || bulk_change_) return true;
  return SelectItem(index, take_focus, trigger);
}

bool VirtualListBox::UnSelectItem(int index, bool trigger, bool) {
  if (bulk_change_) return true;
  if (filling_ || index < 0 || index >= count_) return false;
  if (index != cur_sel_) return true;
  cur_sel_ = -1;
  FillRows(false);
  if (window_ && trigger) HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(index));
  return true;
}

// The row's place is known without the row: a data index's slot in the content.
void VirtualListBox::EnsureRowVisible(int index) {
  if (index < 0 || index >= count_ || rect_.IsEmpty()) return;
  int top = rect_.top + layout_->GetPadding().top + index * element_height_;
  ShowInScrollers(UiRect(rect_.left, top, rect_.right, top + element_height_));
}

void VirtualListBox::HandleMessage(EventArgs& msg) {
  if (msg.Type == kEventKeyDown && IsEnabled() && count_ > 0) {
    switch (msg.wParam) {
      case VK_UP: SelectItem(std::max(0, cur_sel_ - 1), true, true); return;
      case VK_DOWN: SelectItem(std::min(count_ - 1, cur_sel_ + 1), true, true); return;
      case VK_HOME: SelectItem(0, true, true); return;
      case VK_END: SelectItem(count_ - 1, true, true); return;
      default: break;
    }
  }
  ListBox::HandleMessage(msg);
}

}  // namespace ui
