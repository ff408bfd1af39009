/*
 * Places the children of a box and works out how much room they need. ArrangeChild moves each
 * visible child with SetPos and returns the extent of the content, while AjustSizeByChild only
 * asks for estimates and adds them up. Arranging takes its own estimates, so it does not depend on
 * an earlier measuring call. The horizontal and vertical layouts share one pair of run functions
 * switched by a flag, the base layout lays children over one another, and the tile layout fills a
 * grid. Setters store a bounded value and then have the owner, if there is one, arrange again.
 */
#include "ui/box.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;
namespace {

// The lower bound wins when the bounds cross, which std::clamp does not allow: Clamp(50, 80, 40)
// raises the upper bound to 80 and returns 80.
int Clamp(int v, int lo, int hi) { return std::max(lo, std::min(v, std::max(lo, hi))); }

// Sums of lengths are taken in 64 bits and saturated: a layout of huge sizes or margins places its
// children far away instead of wrapping round to negative places.
int Sat(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -kMaxLayoutLength * 4, kMaxLayoutLength * 4)); }

// Keeps the order of the items. Hidden and floating children drop out completely, so they take no
// length, no margin and no gap between neighbours.
std::vector<Control*> Flowing(const std::vector<Control*>& items) {
  std::vector<Control*> out;
  for (Control* c : items)
    if (c->IsVisible() && !c->IsFloat()) out.push_back(c);
  return out;
}

// One run along an axis (vertical when `vert`): fixed and auto sizes first, stretch sizes share
// what is left, child margins between; across the axis each child is sized and aligned alone.
UiSize ArrangeRun(const std::vector<Control*>& items, UiRect rc, int child_margin, bool vert) {
  // Floating children are placed against the whole rectangle and use up none of the run's length.
  for (Control* c : items)
    if (c->IsVisible() && c->IsFloat()) Layout::SetFloatPos(c, rc);
  std::vector<Control*> flow = Flowing(items);
  int main_len = vert ? rc.GetHeight() : rc.GetWidth();
  int cross_len = vert ? rc.GetWidth() : rc.GetHeight();
  std::vector<UiSize> sizes;
  int64_t used = 0;
  int stretch = 0;
  for (Control* c : flow) {
    const UiRect& m = c->GetMargin();
    int cross_margin = vert ? m.left + m.right : m.top + m.bottom;
    int main_margin = vert ? m.top + m.bottom : m.left + m.right;
    // Each child is offered the full length of the run, not what its neighbours leave; only the
    // margins across the run are taken off.
    UiSize avail = vert ? UiSize{cross_len - cross_margin, main_len} : UiSize{main_len, cross_len - cross_margin};
    UiSize sz = c->EstimateSize(avail);
    int main_sz = vert ? sz.cy : sz.cx;
    // A stretch child adds only its margins to the used length here; its own length is known once
    // all the others are summed.
    if (main_sz == DUI_LENGTH_STRETCH) ++stretch;
    else used += main_sz;
    used += main_margin;
    sizes.push_back(sz);
  }
  // The check for an empty run matters because size() is unsigned and size() - 1 would wrap round.
  if (!flow.empty()) used += static_cast<int64_t>(child_margin) * static_cast<int64_t>(flow.size() - 1);
  // When the fixed sizes already overrun the rectangle this is 0, so stretch children start from 0
  // and are raised to their minimum further down.
  int left_over = Sat(std::max<int64_t>(0, main_len - used));
  int each = stretch ? left_over / stretch : 0;
  // The remainder of the division goes to the last stretch child so that no pixel is lost: 100
  // left for three gives 33, 33 and 34.
  int extra = stretch ? left_over - each * stretch : 0;
  int64_t pos = vert ? rc.top : rc.left;
  // With room to spare and nothing to stretch, children aligned to the centre or the far end of
  // the run's axis move the whole run there.
  if (stretch == 0 && left_over > 0) {
    int shift = 0;
    for (Control* c : flow) {
      // Both alignment types are read as plain numbers so that one test serves either axis; this
      // relies on 1 being the centre and 2 the far end in both.
      int align = vert ? static_cast<int>(c->GetVerAlignType()) : static_cast<int>(c->GetHorAlignType());
      // The largest shift wins, so a single far-aligned child takes the whole run to the end even
      // beside centred ones: with 40 left over, centre asks for 20 and far for 40.
      shift = std::max(shift, align == 1 ? left_over / 2 : align == 2 ? left_over : 0);
    }
    pos += shift;
  }
  for (size_t i = 0; i < flow.size(); ++i) {
    Control* c = flow[i];
    const UiRect& m = c->GetMargin();
    UiSize sz = sizes[i];
    int main_sz = vert ? sz.cy : sz.cx;
    int cross_sz = vert ? sz.cx : sz.cy;
    if (main_sz == DUI_LENGTH_STRETCH) {
      // The count falls with each stretch child and reaches 0 at the last one, which takes the
      // remainder. The minimum and maximum apply after the sharing, so length cut off by a maximum
      // is not handed to the others.
      main_sz = each + (--stretch == 0 ? extra : 0);
      main_sz = vert ? Clamp(main_sz, c->GetMinHeight(), c->GetMaxHeight()) : Clamp(main_sz, c->GetMinWidth(), c->GetMaxWidth());
    }
    int cross_before = vert ? m.left : m.top, cross_after = vert ? m.right : m.bottom;
    if (cross_sz == DUI_LENGTH_STRETCH) {
      cross_sz = cross_len - cross_before - cross_after;
      cross_sz = vert ? Clamp(cross_sz, c->GetMinWidth(), c->GetMaxWidth()) : Clamp(cross_sz, c->GetMinHeight(), c->GetMaxHeight());
    }
    int cross_start = vert ? rc.left : rc.top;
    int cross_pos = cross_start + cross_before;
    // A stretched child leaves nothing free unless its limits changed its size: in a cross length
    // of 100 with a maximum of 60, 40 is free and centring moves it by 20. For a child larger than
    // the space this is negative, and centring lets it overhang on both sides.
    int free = cross_len - cross_before - cross_after - cross_sz;
    int align = vert ? static_cast<int>(c->GetHorAlignType()) : static_cast<int>(c->GetVerAlignType());
    if (align == 1) cross_pos += free / 2;
    else if (align == 2) cross_pos += free;
    int main_before = vert ? m.top : m.left, main_after = vert ? m.bottom : m.right;
    int main_pos = Sat(pos + main_before);
    int main_end = Sat(static_cast<int64_t>(main_pos) + main_sz);
    int cross_end = Sat(static_cast<int64_t>(cross_pos) + cross_sz);
    if (vert) c->SetPos(UiRect(cross_pos, main_pos, cross_end, main_end));
    else c->SetPos(UiRect(main_pos, cross_pos, main_end, cross_end));
    // The next child starts from the real end of this one, so sizes changed by the limits push the
    // rest of the run along.
    pos = static_cast<int64_t>(main_end) + main_after + child_margin;
  }
  // The loop adds a gap after the last child too, and it is taken off here. From left 10, two
  // children 30 wide with a gap of 5 move pos to 45 and then 80, so the content is 80 - 5 - 10 =
  // 65. Any alignment shift is part of this length.
  int content = flow.empty() ? 0 : Sat(pos - child_margin - (vert ? rc.top : rc.left));
  // Across the run the rectangle's own size is reported, even where a child reaches beyond it.
  return vert ? UiSize{rc.GetWidth(), content} : UiSize{content, rc.GetHeight()};
}

// Lengths add up along the run and the largest child decides the size across it.
UiSize MeasureRun(const std::vector<Control*>& items, UiSize available, int child_margin, bool vert) {
  int64_t main = 0, cross = 0;
  int n = 0;
  for (Control* c : Flowing(items)) {
    const UiRect& m = c->GetMargin();
    UiSize sz = c->EstimateSize(available);
    int ms = vert ? sz.cy : sz.cx, cs = vert ? sz.cx : sz.cy;
    // A negative estimate counts as 0, but the child's margins still count.
    main += std::max(ms, 0) + static_cast<int64_t>(vert ? m.top + m.bottom : m.left + m.right);
    cross = std::max<int64_t>(cross, std::max(cs, 0) + static_cast<int64_t>(vert ? m.left + m.right : m.top + m.bottom));
    ++n;
  }
  if (n > 1) main += static_cast<int64_t>(child_margin) * (n - 1);
  return vert ? UiSize{Sat(cross), Sat(main)} : UiSize{Sat(main), Sat(cross)};
}

}  // namespace

// False means the name is unknown here, and derived layouts pass on names they do not handle
// themselves. A child margin that does not start with a number is read as 0.
bool Layout::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"padding"sv) SetPadding(ParseRect(value));
  else if (name == L"childmargin"sv) SetChildMargin(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else return false;
  return true;
}

// The padding is only stored: the arranging methods below use the rectangle exactly as they
// receive it.
void Layout::SetPadding(const UiRect& padding) {
  padding_ = ClampMargin(padding);
  if (owner_) owner_->ArrangeContent();
}

// Negative gaps are accepted within the limit and make neighbours overlap.
void Layout::SetChildMargin(int margin) {
  child_margin_ = std::clamp(margin, -kMaxLayoutLength, kMaxLayoutLength);
  if (owner_) owner_->ArrangeContent();
}

// Also places children that do not float, for the base layout's ArrangeChild. The returned
// rectangle is the one given to SetPos.
UiRect Layout::SetFloatPos(Control* c, UiRect container) {
  if (c->IsFloat() && c->HasRelativePos()) {
    // Centre at the relative position of the container; margins and alignment do not apply.
    UiSize sz = c->EstimateSize(UiSize{container.GetWidth(), container.GetHeight()});
    if (sz.cx == DUI_LENGTH_STRETCH) sz.cx = container.GetWidth();
    if (sz.cy == DUI_LENGTH_STRETCH) sz.cy = container.GetHeight();
    float x, y;
    c->GetRelativePos(&x, &y);
    // In a container from 0 to 200, a relative x of 0.5 and a width of 50 give 100 - 25 = 75.
    int left = static_cast<int>(container.left + x * static_cast<float>(container.right - container.left) - sz.cx / 2);
    int top = static_cast<int>(container.top + y * static_cast<float>(container.bottom - container.top) - sz.cy / 2);
    UiRect rc(left, top, left + sz.cx, top + sz.cy);
    c->SetPos(rc);
    return rc;
  }
  const UiRect& m = c->GetMargin();
  UiSize sz = c->EstimateSize(UiSize{container.GetWidth() - m.left - m.right, container.GetHeight() - m.top - m.bottom});
  // Stretch has to become a real size before the alignment below, which subtracts it from the
  // container's size.
  if (sz.cx == DUI_LENGTH_STRETCH) sz.cx = Clamp(container.GetWidth() - m.left - m.right, c->GetMinWidth(), c->GetMaxWidth());
  if (sz.cy == DUI_LENGTH_STRETCH) sz.cy = Clamp(container.GetHeight() - m.top - m.bottom, c->GetMinHeight(), c->GetMaxHeight());
  int x = container.left + m.left, y = container.top + m.top;
  // Centres within the space between the margins: width 200, child 50 and left margin 20 give (200
  // - 50 + 20) / 2 = 85, the same as 20 + (180 - 50) / 2.
  if (c->GetHorAlignType() == kHorAlignCenter) x = container.left + (container.GetWidth() - sz.cx + m.left - m.right) / 2;
  else if (c->GetHorAlignType() == kHorAlignRight) x = container.right - m.right - sz.cx;
  if (c->GetVerAlignType() == kVerAlignCenter) y = container.top + (container.GetHeight() - sz.cy + m.top - m.bottom) / 2;
  else if (c->GetVerAlignType() == kVerAlignBottom) y = container.bottom - m.bottom - sz.cy;
  UiRect rc(x, y, x + sz.cx, y + sz.cy);
  c->SetPos(rc);
  return rc;
}

UiSize Layout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  UiSize content;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    UiRect placed = SetFloatPos(c, rc);
    // The content reaches to the farthest right and bottom edges with their margins, counted from
    // the rectangle's corner, because the children share one area instead of following each other.
    content.cx = std::max(content.cx, Sat(static_cast<int64_t>(placed.right) + c->GetMargin().right - rc.left));
    content.cy = std::max(content.cy, Sat(static_cast<int64_t>(placed.bottom) + c->GetMargin().bottom - rc.top));
  }
  return content;
}

// Children overlap, so the largest one in each direction decides. Floating children count here,
// unlike in the runs and the grid.
UiSize Layout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  UiSize out;
  for (Control* c : items) {
    if (!c->IsVisible()) continue;
    const UiRect& m = c->GetMargin();
    UiSize sz = c->EstimateSize(available);
    out.cx = std::max(out.cx, Sat(static_cast<int64_t>(std::max(sz.cx, 0)) + m.left + m.right));
    out.cy = std::max(out.cy, Sat(static_cast<int64_t>(std::max(sz.cy, 0)) + m.top + m.bottom));
  }
  return out;
}

UiSize HLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  return ArrangeRun(items, rc, child_margin_, false);
}
UiSize HLayout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  return MeasureRun(items, available, child_margin_, false);
}
UiSize VLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  return ArrangeRun(items, rc, child_margin_, true);
}
UiSize VLayout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  return MeasureRun(items, available, child_margin_, true);
}

// The grid's own names come first; the rest go to the base, so padding and child margin work here
// too.
bool TileLayout::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"itemsize"sv) SetItemSize(ParseSize(value));
  else if (name == L"columns"sv) SetColumns(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else return Layout::SetAttribute(name, value);
  return true;
}

void TileLayout::SetItemSize(UiSize size) {
  // Negative sizes become 0, and a 0 in either direction makes ArrangeChild measure the children.
  item_size_ = UiSize{std::clamp(size.cx, 0, kMaxLayoutLength), std::clamp(size.cy, 0, kMaxLayoutLength)};
  if (owner_) owner_->ArrangeContent();
}

void TileLayout::SetColumns(int columns) {
  // 0, or anything below it, means that the number of columns follows from the width.
  columns_ = std::max(columns, 0);
  if (owner_) owner_->ArrangeContent();
}

int TileLayout::ColumnsFor(int width) const {
  if (columns_ > 0) return columns_;
  int step = item_size_.cx + child_margin_;
  // The last column needs no gap after it, so one gap is added to the width: 320 with items of 100
  // and gaps of 10 gives 330 / 110 = 3 columns, where 320 / 110 would give 2. The result is at
  // least 1 because callers divide by it.
  return step > 0 ? std::max(1, (width + child_margin_) / step) : 1;
}

// Cells of the item size in rows of `columns`; a child fills its cell less its margins.
UiSize TileLayout::ArrangeChild(const std::vector<Control*>& items, UiRect rc) {
  for (Control* c : items)
    if (c->IsVisible() && c->IsFloat()) SetFloatPos(c, rc);
  std::vector<Control*> flow = Flowing(items);
  int cols = ColumnsFor(rc.GetWidth());
  UiSize cell = item_size_;
  // If either side is unset, both grow to the largest estimate, so a side that was set acts as a
  // minimum: 100 by 0 with a child of 120 by 30 gives cells of 120 by 30.
  if (cell.cx <= 0 || cell.cy <= 0) {
    for (Control* c : flow) {
      UiSize sz = c->EstimateSize(UiSize{rc.GetWidth(), rc.GetHeight()});
      cell.cx = std::max(cell.cx, sz.cx);
      cell.cy = std::max(cell.cy, sz.cy);
    }
  }
  for (size_t i = 0; i < flow.size(); ++i) {
    // Rows fill from the left: with 3 columns, child 4 lands in row 1, column 1.
    int row = static_cast<int>(i) / cols, col = static_cast<int>(i) % cols;
    int x = Sat(rc.left + static_cast<int64_t>(col) * (cell.cx + child_margin_));
    int y = Sat(rc.top + static_cast<int64_t>(row) * (cell.cy + child_margin_));
    UiRect r(x, y, Sat(static_cast<int64_t>(x) + cell.cx), Sat(static_cast<int64_t>(y) + cell.cy));
    r.Deflate(flow[i]->GetMargin());
    flow[i]->SetPos(r);
  }
  // Rounds up so that a partly filled row counts: 7 children in 3 columns give (7 + 2) / 3 = 3
  // rows.
  int64_t rows = flow.empty() ? 0 : (static_cast<int64_t>(flow.size()) + cols - 1) / cols;
  // The content is as wide as the columns in use: an empty grid has nothing to scroll to.
  int64_t used = std::min<int64_t>(cols, static_cast<int64_t>(flow.size()));
  return UiSize{used ? Sat(used * cell.cx + (used - 1) * child_margin_) : 0,
                rows ? Sat(rows * cell.cy + (rows - 1) * child_margin_) : 0};
}

UiSize TileLayout::AjustSizeByChild(const std::vector<Control*>& items, UiSize available) {
  int n = static_cast<int>(Flowing(items).size());
  int cols = ColumnsFor(available.cx);
  int64_t rows = n ? (n + cols - 1) / cols : 0;
  // The width covers all columns even when fewer children exist, while ArrangeChild reports only
  // the columns in use: one child in 3 columns of 100 with gaps of 10 measures 320 here and 100
  // there.
  return UiSize{Sat(static_cast<int64_t>(cols) * item_size_.cx + static_cast<int64_t>(cols - 1) * child_margin_),
                rows ? Sat(rows * item_size_.cy + (rows - 1) * child_margin_) : 0};
}

}  // namespace ui
