#include "ui/text_layout.h"

#include <algorithm>

#include "pango_text.h"
#include "ui/render_context.h"
#include "ui/text_util.h"

namespace ui {

struct TextLayout::Impl {
  PangoLayout* layout = nullptr;
  std::string utf8;
  std::vector<int> offsets;  // byte offset of each character, plus the end
  std::vector<Run> runs;
  int ul_start = 0, ul_end = 0;
  int sel_start = 0, sel_end = 0;
  uint32_t sel_text = 0;
};

namespace {

guint16 Channel(uint32_t argb, int shift) { return static_cast<guint16>(((argb >> shift) & 0xFF) * 257); }

void InsertColor(PangoAttrList* list, uint32_t argb, int start, int end) {
  PangoAttribute* a = pango_attr_foreground_new(Channel(argb, 16), Channel(argb, 8), Channel(argb, 0));
  a->start_index = start;
  a->end_index = end;
  pango_attr_list_insert(list, a);
}

}  // namespace

TextLayout::TextLayout() : impl_(std::make_unique<Impl>()) {
  impl_->layout = pango_layout_new(TextContext());
  impl_->offsets.push_back(0);
}

TextLayout::~TextLayout() { g_object_unref(impl_->layout); }

void TextLayout::SetText(const std::wstring& text, const std::wstring& font_id, int wrap_width) {
  impl_->utf8 = WideToUtf8(text);
  impl_->offsets.clear();
  impl_->offsets.reserve(text.size() + 1);
  for (size_t b = 0; b < impl_->utf8.size(); ++b)
    if ((static_cast<unsigned char>(impl_->utf8[b]) & 0xC0) != 0x80) impl_->offsets.push_back(static_cast<int>(b));
  impl_->offsets.push_back(static_cast<int>(impl_->utf8.size()));
  PangoFontDescription* desc = NewFontDescription(FontManager::GetFont(font_id));
  pango_layout_set_font_description(impl_->layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_width(impl_->layout, wrap_width > 0 ? wrap_width * PANGO_SCALE : -1);
  pango_layout_set_wrap(impl_->layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_text(impl_->layout, impl_->utf8.c_str(), static_cast<int>(impl_->utf8.size()));
  impl_->runs.clear();
  impl_->ul_start = impl_->ul_end = 0;
  ApplyAttributes();
}

void TextLayout::SetRuns(std::vector<Run> runs) {
  impl_->runs = std::move(runs);
  ApplyAttributes();
}

void TextLayout::SetUnderline(int start, int end) {
  impl_->ul_start = start;
  impl_->ul_end = end;
  ApplyAttributes();
}

void TextLayout::ApplyAttributes() {
  PangoAttrList* list = pango_attr_list_new();
  for (const Run& r : impl_->runs)
    if (r.end > r.start) InsertColor(list, r.argb, ByteOf(r.start), ByteOf(r.end));
  if (impl_->sel_end > impl_->sel_start)
    InsertColor(list, impl_->sel_text, ByteOf(impl_->sel_start), ByteOf(impl_->sel_end));
  if (impl_->ul_end > impl_->ul_start) {
    PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
    a->start_index = ByteOf(impl_->ul_start);
    a->end_index = ByteOf(impl_->ul_end);
    pango_attr_list_insert(list, a);
  }
  pango_layout_set_attributes(impl_->layout, list);
  pango_attr_list_unref(list);
}

int TextLayout::ByteOf(int index) const {
  const auto& o = impl_->offsets;
  index = std::clamp(index, 0, static_cast<int>(o.size()) - 1);
  return o[index];
}

int TextLayout::IndexOf(int byte) const {
  const auto& o = impl_->offsets;
  return static_cast<int>(std::lower_bound(o.begin(), o.end(), byte) - o.begin());
}

UiSize TextLayout::GetSize() const {
  PangoRectangle logical;
  pango_layout_get_pixel_extents(impl_->layout, nullptr, &logical);
  return UiSize{logical.width, std::max(logical.height, GetLineHeight())};
}

int TextLayout::GetLineCount() const { return pango_layout_get_line_count(impl_->layout); }

int TextLayout::GetLineHeight() const {
  PangoRectangle pos;
  pango_layout_index_to_pos(impl_->layout, 0, &pos);
  return std::max(1, PANGO_PIXELS_CEIL(pos.height));
}

UiRect TextLayout::GetCaretRect(int index) const {
  PangoRectangle strong;
  pango_layout_get_cursor_pos(impl_->layout, ByteOf(index), &strong, nullptr);
  int x = PANGO_PIXELS(strong.x), y = PANGO_PIXELS(strong.y);
  return UiRect(x, y, x + 1, y + std::max(1, PANGO_PIXELS_CEIL(strong.height)));
}

int TextLayout::HitTest(UiPoint pt) const {
  int byte = 0, trailing = 0;
  pango_layout_xy_to_index(impl_->layout, pt.x * PANGO_SCALE, pt.y * PANGO_SCALE, &byte, &trailing);
  int index = IndexOf(byte);
  return std::min(index + trailing, static_cast<int>(impl_->offsets.size()) - 1);
}

int TextLayout::MoveLine(int index, int dir) const {
  int line = 0, x = 0;
  pango_layout_index_to_line_x(impl_->layout, ByteOf(index), FALSE, &line, &x);
  int target = line + (dir < 0 ? -1 : 1);
  if (target < 0 || target >= GetLineCount()) return index;
  PangoLayoutLine* l = pango_layout_get_line_readonly(impl_->layout, target);
  int byte = 0, trailing = 0;
  pango_layout_line_x_to_index(l, x, &byte, &trailing);
  int result = IndexOf(byte);
  // The end of a wrapped line is the start of the next one: stay on this line's last character.
  if (trailing) {
    int next = result + trailing;
    int line_end = IndexOf(l->start_index + l->length);
    result = std::min(next, line_end);
  }
  return result;
}

int TextLayout::LineStart(int index) const {
  int line = 0, x = 0;
  pango_layout_index_to_line_x(impl_->layout, ByteOf(index), FALSE, &line, &x);
  PangoLayoutLine* l = pango_layout_get_line_readonly(impl_->layout, line);
  return IndexOf(l->start_index);
}

int TextLayout::LineEnd(int index) const {
  int line = 0, x = 0;
  pango_layout_index_to_line_x(impl_->layout, ByteOf(index), FALSE, &line, &x);
  PangoLayoutLine* l = pango_layout_get_line_readonly(impl_->layout, line);
  int end = IndexOf(l->start_index + l->length);
  // A wrapped line (no break character) ends before the next line's first character.
  return end;
}

void TextLayout::Draw(RenderContext* render, UiPoint origin, uint32_t argb, int sel_start, int sel_end,
                      uint32_t sel_argb, uint32_t sel_text_argb) {
  cairo_t* cr = render->GetCairo();
  if (sel_end > sel_start) {
    int ranges[2] = {ByteOf(sel_start), ByteOf(sel_end)};
    int lines = GetLineCount();
    cairo_set_source_rgba(cr, ((sel_argb >> 16) & 0xFF) / 255.0, ((sel_argb >> 8) & 0xFF) / 255.0,
                          (sel_argb & 0xFF) / 255.0, ((sel_argb >> 24) & 0xFF) / 255.0);
    PangoLayoutIter* it = pango_layout_get_iter(impl_->layout);
    for (int i = 0; i < lines; ++i) {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      int* xr = nullptr;
      int n = 0;
      pango_layout_line_get_x_ranges(line, ranges[0], ranges[1], &xr, &n);
      for (int k = 0; k < n; ++k)
        cairo_rectangle(cr, origin.x + PANGO_PIXELS(xr[2 * k]), origin.y + PANGO_PIXELS(y0),
                        PANGO_PIXELS(xr[2 * k + 1] - xr[2 * k]), PANGO_PIXELS(y1 - y0));
      g_free(xr);
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
    cairo_fill(cr);
  }
  // Selected text takes its own colour through the attributes; the layout is rebuilt only when a
  // selection is drawn.
  bool with_sel = sel_end > sel_start;
  if (with_sel) {
    impl_->sel_start = sel_start;
    impl_->sel_end = sel_end;
    impl_->sel_text = sel_text_argb;
    ApplyAttributes();
  }
  cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
                        ((argb >> 24) & 0xFF) / 255.0);
  // Only the lines inside the clip are drawn: a long text costs what shows of it.
  double cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  PangoLayoutIter* it = pango_layout_get_iter(impl_->layout);
  do {
    int y0 = 0, y1 = 0;
    pango_layout_iter_get_line_yrange(it, &y0, &y1);
    double top = origin.y + y0 / double(PANGO_SCALE), bottom = origin.y + y1 / double(PANGO_SCALE);
    if (bottom < cy1) continue;
    if (top > cy2) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    cairo_move_to(cr, origin.x + logical.x / double(PANGO_SCALE),
                  origin.y + pango_layout_iter_get_baseline(it) / double(PANGO_SCALE));
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  if (with_sel) {
    impl_->sel_start = impl_->sel_end = 0;
    ApplyAttributes();
  }
}

}  // namespace ui
