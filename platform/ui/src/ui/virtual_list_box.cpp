/*
 * Shows a list of any length with only about a screenful of child rows, which are reused as it
 * scrolls. The provider supplies the element count, creates the rows and fills each one for a data
 * index; row k stands for index first_ + k. SetPos works out the geometry, makes missing rows and
 * fills them, while SetScrollPos moves first_ and refills the same rows. Selection is kept by data
 * index, in cur_sel_ and marks_, and copied to the rows, so it survives scrolling. Provider and
 * event code may destroy the list, hence the weak flags checked after such calls.
 */
#include <algorithm>


#include "ui/list_box.h"
#include "ui/scroll_bar.h"
#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

// Elements at their data index's place (lines of one or more columns); the content is as tall as
// every line together. Only the rows on screen are children: row k shows index first_ + k.
class VirtualLayout : public Layout {
 public:
  explicit VirtualLayout(VirtualListBox* list) : list_(list) {}
  UiSize ArrangeChild(const std::vector<Control*>& items, UiRect rc) override {
    // The geometry methods work from inner_, so it has to be current before GetElementRect is
    // asked for places.
    list_->inner_ = rc;
    for (size_t k = 0; k < items.size(); ++k) items[k]->SetPos(list_->GetElementRect(list_->first_ + static_cast<int>(k)));
    return ContentSize(rc.GetWidth());
  }
  UiSize AjustSizeByChild(const std::vector<Control*>&, UiSize available) override {
    return ContentSize(available.cx);
  }

 private:
  UiSize ContentSize(int width) const {
    const int lines = list_->LineCount(), m = child_margin_;
    // There is no margin after the last line: 4 lines of height 20 with margin 2 give 4 * 22 - 2 =
    // 86.
    const int height = lines > 0 ? lines * list_->LineHeight() - m : 0;
    if (list_->element_width_ <= 0) return UiSize{width, height};
    const int cols = list_->GetColumns();
    return UiSize{cols * (list_->element_width_ + m) - m, height};
  }
  VirtualListBox* list_;
};

VirtualListBox::VirtualListBox() : ListBox(nullptr) { ReSetLayout(new VirtualLayout(this)); }

void VirtualListBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"elementheight"sv || name == L"itemheight"sv) SetElementHeight(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else ListBox::SetAttribute(name, value);
}

void VirtualListBox::SetDataProvider(VirtualListInterface* provider) {
  provider_ = provider;
  // Rows made by the previous provider must not be handed to the new one, so they go before
  // Refresh makes others.
  RemoveAll();
  first_ = 0;
  marks_.clear();
  Refresh();
}

void VirtualListBox::SetElementHeight(int height) {
  element_height_ = std::max(1, height);
  ArrangeContent();
}

void VirtualListBox::SetElementSize(UiSize size) {
  element_width_ = std::max(0, size.cx);
  element_height_ = std::max(1, size.cy);
  ArrangeContent();
}

void VirtualListBox::SetColumns(int columns) {
  columns_ = std::max(0, columns);
  ArrangeContent();
}

// An element width of 0 means one column over the full width. Otherwise a fixed column count wins,
// and without one as many columns as fit are used: width 320, elements of 100 and margin 10 give
// 330 / 110 = 3. The result is at least 1, so callers can divide by it.
int VirtualListBox::GetColumns() const {
  if (element_width_ <= 0) return 1;
  if (columns_ > 0) return columns_;
  const int m = layout_->GetChildMargin();
  return std::max(1, (inner_.GetWidth() + m) / (element_width_ + m));
}

int VirtualListBox::LineHeight() const { return element_height_ + layout_->GetChildMargin(); }

int VirtualListBox::LineCount() const {
  const int cols = GetColumns();
  // Rounds up, so a partly filled last line counts: 10 elements in 3 columns make 4 lines.
  return (count_ + cols - 1) / cols;
}

// The place in the unscrolled content, in the same coordinates as inner_. Callers holding a
// scrolled position must add the scroll offset first.
UiRect VirtualListBox::GetElementRect(int index) const {
  const int cols = GetColumns(), m = layout_->GetChildMargin();
  const int top = inner_.top + (index / cols) * LineHeight();
  if (element_width_ <= 0) return UiRect(inner_.left, top, inner_.right, top + element_height_);
  const int left = inner_.left + (index % cols) * (element_width_ + m);
  return UiRect(left, top, left + element_width_, top + element_height_);
}

// To be called when the provider's data changes, because count_ is a stored copy. Marks belong to
// indexes and not to the data behind them: those below the new count stay and added ones start
// unselected.
void VirtualListBox::Refresh() {
  count_ = provider_ ? std::max(0, provider_->GetElementCount()) : 0;
  if (cur_sel_ >= count_) cur_sel_ = -1;
  marks_.resize(static_cast<size_t>(count_), 0);
  ArrangeContent();
  // Makes and fills rows for the new count; before the first layout there is no rectangle to do it
  // for.
  if (!rect_.IsEmpty()) SetPos(rect_);
}

// Only ever adds rows, up to the element count; surplus ones are hidden by FillRows. A provider
// that returns null ends the loop early.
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

namespace {

// The first index on screen: whole lines of `rows` children starting at the line scrolled to,
// never past the end.
int FirstShown(int scroll_y, int line_height, int lines, int rows, int cols) {
  // Limiting the first line keeps the rows in use at the end: with 100 lines and 5 rows in one
  // column the highest first index is 95. Scrolled to 310 at line height 30 it is 10.
  const int shown_lines = rows / cols;
  return std::clamp(scroll_y / line_height, 0, std::max(0, lines - shown_lines)) * cols;
}

}  // namespace

void VirtualListBox::SetPos(UiRect rc) {
  inner_ = rc;
  inner_.Deflate(layout_->GetPadding());
  const int cols = GetColumns();
  // Two lines more than fit whole, for the ones cut at the top and bottom: height 100 at line
  // height 30 gives 5 lines, and at scroll offset 25 all 5 are partly in view.
  MakeRows((inner_.GetHeight() / LineHeight() + 2) * cols);
  // Depends on the number of rows just made, and must precede the base SetPos so that arranging
  // places the rows by the new first_.
  first_ = FirstShown(GetScrollPos().cy, LineHeight(), LineCount(), static_cast<int>(items_.size()), cols);
  ScrollableBox::SetPos(rc);
  FillRows(true);
}

void VirtualListBox::SetScrollPos(UiSize pos) {
  ScrollableBox::SetScrollPos(pos);
  int first = FirstShown(GetScrollPos().cy, LineHeight(), LineCount(), static_cast<int>(items_.size()), GetColumns());
  // Movement within the same line needs no new contents. While rows are being filled, first_ must
  // not change under the loop.
  if (first == first_ || filling_) return;
  first_ = first;
  layout_->ArrangeChild(items_, inner_);
  FillRows(false);
}

// Each row on screen shows its data index and its selection; rows past the end hide.
void VirtualListBox::FillRows(bool) {
  if (!provider_ || filling_) return;
  // While this is set, SelectItemEx and UnSelectItem leave the selection alone, so a row's Select
  // below cannot change it.
  filling_ = true;
  auto alive = GetWeakFlag();
  for (size_t k = 0; k < items_.size(); ++k) {
    Control* c = items_[k];
    int index = first_ + static_cast<int>(k);
    bool shown = index < count_;
    c->SetInternVisible(shown && IsVisible());
    if (!shown) continue;
    // The index is set before FillElement, so the provider sees a row that already knows its
    // place.
    if (auto* row = dynamic_cast<ListContainerElement*>(c)) row->SetIndex(index);
    if (alive.expired()) return;
    const bool selected = IsElementSelected(index);
    if (c->IsSelected() != selected) c->Select(selected, false, true);
    provider_->FillElement(c, index);
    // The flag filling_ is a member, so it must not be reset once the list is gone.
    if (alive.expired()) return;
  }
  filling_ = false;
  Invalidate();
}

// The rows on screen take the selection of their index (the list changes them: from-list true;
// their requests back to the list are ignored meanwhile).
void VirtualListBox::ShowSelection() {
  if (filling_) return;
  // The former value is put back at the end, since a caller may already have a bulk change under
  // way.
  const bool saved = bulk_change_;
  bulk_change_ = true;
  auto alive = GetWeakFlag();
  for (size_t k = 0; k < items_.size(); ++k) {
    Control* c = items_[k];
    const int index = first_ + static_cast<int>(k);
    if (index >= count_) break;
    const bool selected = IsElementSelected(index);
    if (c->IsSelected() != selected) c->Select(selected, false, true);
    if (alive.expired()) return;
  }
  bulk_change_ = saved;
  Invalidate();
}

// Single-select goes by cur_sel_ alone and multi-select by marks_ alone, so in multi-select the
// current index need not be selected.
bool VirtualListBox::IsElementSelected(int index) const {
  if (index < 0 || index >= count_) return false;
  if (single_select_) return index == cur_sel_;
  return static_cast<size_t>(index) < marks_.size() && marks_[static_cast<size_t>(index)] != 0;
}

std::vector<int> VirtualListBox::GetSelectedIndexes() const {
  std::vector<int> out;
  for (int i = 0; i < count_; ++i)
    if (IsElementSelected(i)) out.push_back(i);
  return out;
}

// Indexes out of range are ignored, which allows a cur_sel_ of -1 to be passed in.
void VirtualListBox::Mark(int index, bool selected) {
  if (index >= 0 && static_cast<size_t>(index) < marks_.size()) marks_[static_cast<size_t>(index)] = selected ? 1 : 0;
}

// Null when the index has no row at the moment, which is normal for elements scrolled away.
Control* VirtualListBox::RowOf(int data_index) const {
  int k = data_index - first_;
  return k >= 0 && k < static_cast<int>(items_.size()) && data_index < count_ ? items_[k] : nullptr;
}

void VirtualListBox::SetSingleSelect(bool on) {
  if (on == single_select_) return;
  ListBox::SetSingleSelect(on);
  // Multi-select starts from the current index alone; single-select keeps only the current index.
  std::fill(marks_.begin(), marks_.end(), 0);
  if (!on) Mark(cur_sel_, true);
  ShowSelection();
}

// Sends no event and leaves marks_ alone, so in multi-select it moves only the current index.
void VirtualListBox::SetCurSel(int index) {
  cur_sel_ = index < count_ ? index : -1;
  ShowSelection();
}

bool VirtualListBox::SelectItem(int index, bool take_focus, bool trigger) {
  if (index < 0 || index >= count_) return false;
  int prev = cur_sel_;
  cur_sel_ = index;
  Mark(index, true);
  auto alive = GetWeakFlag();
  // Scrolling comes first, since RowOf can give the focus to the element only once a row stands
  // for it.
  EnsureRowVisible(index);
  if (alive.expired()) return false;
  ShowSelection();
  if (alive.expired()) return false;
  if (take_focus)
    if (Control* row = RowOf(index)) row->SetFocus();
  // Sent even if the index was already current; wParam is the new index and lParam the previous
  // one.
  if (!alive.expired() && window_ && trigger)
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(prev));
  return true;
}

bool VirtualListBox::SelectItemEx(int index, bool take_focus, bool trigger, bool, bool) {
  // The request comes from a row the list itself is changing; it is reported as done without
  // touching the selection.
  if (filling_ || bulk_change_) return true;
  if (single_select_) return SelectItem(index, take_focus, trigger);
  if (index < 0 || index >= count_) return false;
  int prev = cur_sel_;
  cur_sel_ = index;
  Mark(index, true);
  auto alive = GetWeakFlag();
  ShowSelection();
  if (!alive.expired() && take_focus)
    if (Control* row = RowOf(index)) row->SetFocus();
  // Unlike SelectItem, this path does not scroll and stays silent when the current index is
  // unchanged.
  if (!alive.expired() && window_ && trigger && prev != index)
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(index), static_cast<LPARAM>(prev));
  return true;
}

bool VirtualListBox::UnSelectItem(int index, bool trigger, bool) {
  if (bulk_change_) return true;
  if (filling_ || index < 0 || index >= count_) return false;
  if (!single_select_) {
    Mark(index, false);
    auto alive = GetWeakFlag();
    ShowSelection();
    if (alive.expired() || !window_ || !trigger || index != cur_sel_) return true;
    // Unselecting the current element moves the current index to the next one, or to -1 at the
    // end: of 5 elements, 2 leads to 3 and 4 leads to -1. The next one is not marked by this.
    cur_sel_ = index + 1 < count_ ? index + 1 : -1;
    HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(cur_sel_), static_cast<LPARAM>(index));
    return true;
  }
  if (index != cur_sel_) return true;
  cur_sel_ = -1;
  ShowSelection();
  if (window_ && trigger) HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(index));
  return true;
}

void VirtualListBox::SelectAll(bool select) {
  // Single-select cannot select everything, but clearing is still allowed.
  if (select && single_select_) return;
  std::fill(marks_.begin(), marks_.end(), select ? 1 : 0);
  cur_sel_ = select && count_ > 0 ? count_ - 1 : -1;
  auto alive = GetWeakFlag();
  ShowSelection();
  if (alive.expired()) return;
  if (count_ > 0 && window_) HandleMessageTemplate(kEventSelect, static_cast<WPARAM>(-1), static_cast<LPARAM>(cur_sel_));
}

// The index whose place holds the point, from the geometry alone (the row need not exist).
int VirtualListBox::HitTestItem(UiPoint pt, UiRect* rc) {
  if (count_ == 0 || pt.x < inner_.left || pt.y < inner_.top) return -1;
  const int cols = GetColumns(), m = layout_->GetChildMargin();
  const int line = (pt.y - inner_.top) / LineHeight();
  const int col = element_width_ > 0 ? (pt.x - inner_.left) / (element_width_ + m) : 0;
  if (col >= cols || line >= LineCount()) return -1;
  const int index = line * cols + col;
  if (index >= count_) return -1;
  UiRect r = GetElementRect(index);
  if (!r.IsPointIn(pt)) return -1;
  if (rc) *rc = r;
  return index;
}

// Every index whose place the rectangle meets, also those not on screen; only the lines the
// rectangle spans are looked at, and without `additive` every other index is unselected.
bool VirtualListBox::SelectItemsInRect(const UiRect& rc, bool additive) {
  if (rc.IsEmpty() || single_select_ || count_ == 0) return true;
  UiSize s = GetScrollPos();
  UiRect r = rc;
  // From the view's coordinates to the content's, where element places are known.
  r.Offset(s.cx, s.cy);
  const int cols = GetColumns(), line = LineHeight();
  int lo = 0, hi = 0;
  if (r.bottom > inner_.top) {
    const int first_line = std::max(0, (r.top - inner_.top) / line);
    const int last_line = std::min(LineCount() - 1, (r.bottom - 1 - inner_.top) / line);
    if (first_line <= last_line) {
      lo = first_line * cols;
      hi = std::min(count_, (last_line + 1) * cols);
    }
  }
  bool changed = false;
  for (int i = lo; i < hi; ++i) {
    const bool in = band::Meets(GetElementRect(i), r);
    if (in != IsElementSelected(i) && (in || !additive)) {
      Mark(i, in);
      changed = true;
    }
  }
  if (!additive) {
    for (int i = 0; i < count_; ++i) {
      // Jumps over the range already decided above; i may then equal count_, so it is tested again
      // before use.
      if (i == lo) i = hi;
      if (i < count_ && marks_[static_cast<size_t>(i)]) {
        Mark(i, false);
        changed = true;
      }
    }
  }
  if (changed) ShowSelection();
  return true;
}

// The element's place is known without the row: a data index's slot in the content.
void VirtualListBox::EnsureRowVisible(int index) {
  if (index < 0 || index >= count_ || rect_.IsEmpty()) return;
  ShowInScrollers(GetElementRect(index));
}

void VirtualListBox::HandleMessage(EventArgs& msg) {
  if (msg.Type == kEventKeyDown && IsEnabled() && count_ > 0) {
    const int cols = GetColumns();
    // Clamping stops at the ends instead of wrapping: with 10 elements in 3 columns, Down from 8
    // aims at 11 and lands on 9.
    auto go = [&](int index) { SelectItem(std::clamp(index, 0, count_ - 1), true, true); };
    switch (msg.wParam) {
      case VK_UP: go(cur_sel_ - cols); return;
      // With nothing current, -1 + cols would skip the start of the first line, so 0 is chosen
      // directly.
      case VK_DOWN: go(cur_sel_ < 0 ? 0 : cur_sel_ + cols); return;
      case VK_LEFT:
        // In a single column Left and Right have no neighbour to go to and are left to the base
        // class.
        if (cols > 1) { go(cur_sel_ - 1); return; }
        break;
      case VK_RIGHT:
        if (cols > 1) { go(cur_sel_ + 1); return; }
        break;
      case VK_HOME: go(0); return;
      case VK_END: go(count_ - 1); return;
      default: break;
    }
  }
  ListBox::HandleMessage(msg);
}

// ---- VirtualTileBox ----

VirtualTileBox::VirtualTileBox() { SetElementSize(UiSize{100, 100}); }

// The names handled here come first; others, such as "elementheight", go on to the virtual list.
void VirtualTileBox::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"itemsize"sv) SetElementSize(ParseSize(value));
  else if (name == L"columns"sv) SetColumns(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else VirtualListBox::SetAttribute(name, value);
}

}  // namespace ui
