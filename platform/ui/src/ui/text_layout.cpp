#include "ui/text_layout.h"

#include <algorithm>

#include "pango_text.h"
#include "ui/render_context.h"
#include "ui/text_util.h"

namespace ui {

// One pango layout per paragraph (the text between line breaks), so that a change lays out again
// only the paragraphs it touched. Paragraphs stack without gaps, which is how one layout of the
// whole text would place their lines. Positions inside a paragraph are pango units; a paragraph's
// top is the sum of the heights above it, in pango units too, so pixels round as for one layout.
struct Paragraph {
  std::wstring text;
  std::string utf8;
  std::vector<int> offsets;  // byte offset of each character, plus the end
  PangoLayout* layout = nullptr;
  // Metrics, valid while `measured`.
  bool measured = false;
  int width = 0;   // logical width, pango units
  int height = 0;  // logical height, pango units
  int lines = 0;
  // What the drawing attributes were last made of (local indices), so a repaint that changes
  // nothing keeps the shaped layout.
  bool has_attrs = false;
  std::vector<TextLayout::Run> drawn_runs;
  int drawn_ul_start = 0, drawn_ul_end = 0;
  int drawn_sel_start = 0, drawn_sel_end = 0;
  uint32_t drawn_sel_text = 0;

  Paragraph(std::wstring t, PangoFontDescription* desc, int wrap_width) : text(std::move(t)) {
    utf8 = WideToUtf8(text);
    offsets.reserve(text.size() + 1);
    for (size_t b = 0; b < utf8.size(); ++b)
      if ((static_cast<unsigned char>(utf8[b]) & 0xC0) != 0x80) offsets.push_back(static_cast<int>(b));
    offsets.push_back(static_cast<int>(utf8.size()));
    layout = pango_layout_new(TextContext());
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    Format(desc, wrap_width);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
  }
  ~Paragraph() { g_object_unref(layout); }
  Paragraph(const Paragraph&) = delete;
  Paragraph& operator=(const Paragraph&) = delete;

  void Format(PangoFontDescription* desc, int wrap_width) {
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_width(layout, wrap_width > 0 ? wrap_width * PANGO_SCALE : -1);
    measured = false;
  }
  int Length() const { return static_cast<int>(text.size()); }
  int ByteOf(int index) const { return offsets[std::clamp(index, 0, Length())]; }
  int IndexOf(int byte) const {
    return static_cast<int>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin());
  }
  void Measure() {
    if (measured) return;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    width = logical.x + logical.width;
    height = logical.height;
    lines = pango_layout_get_line_count(layout);
    measured = true;
  }
};

struct TextLayout::Impl {
  std::vector<std::unique_ptr<Paragraph>> paras;
  std::wstring font_id;
  int wrap = 0;
  PangoFontDescription* desc = nullptr;
  std::vector<Run> runs;
  int ul_start = 0, ul_end = 0;
  // Prefix sums, rebuilt when `dirty`: the first character, the top and the first line of each
  // paragraph, one more entry for the end.
  bool dirty = true;
  std::vector<int> starts, tops, first_lines;
  int width = 0;

  ~Impl() {
    if (desc) pango_font_description_free(desc);
  }
  void Update() {
    if (!dirty) return;
    size_t n = paras.size();
    starts.resize(n + 1);
    tops.resize(n + 1);
    first_lines.resize(n + 1);
    starts[0] = tops[0] = first_lines[0] = 0;
    width = 0;
    for (size_t i = 0; i < n; ++i) {
      Paragraph& p = *paras[i];
      p.Measure();
      starts[i + 1] = starts[i] + p.Length() + 1;
      tops[i + 1] = tops[i] + p.height;
      first_lines[i + 1] = first_lines[i] + p.lines;
      width = std::max(width, p.width);
    }
    dirty = false;
  }
  int Length() {
    Update();
    return starts.back() - 1;
  }
  // The paragraph holding character position `index` (a paragraph's end, before its line break,
  // is its own; the position after the break starts the next one).
  size_t ParaOf(int index) {
    Update();
    index = std::clamp(index, 0, Length());
    return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end() - 1, index) - starts.begin()) - 1;
  }
  // The paragraph at a height (pango units), the first or last beyond the ends.
  size_t ParaAtY(int y) {
    Update();
    size_t i = static_cast<size_t>(std::upper_bound(tops.begin(), tops.end() - 1, y) - tops.begin());
    return i == 0 ? 0 : i - 1;
  }
  // Drawing attributes of one paragraph: the runs, the selected text's colour and the underline
  // that fall into it, applied only when they changed.
  void Style(Paragraph& p, int start, int sel_start, int sel_end, uint32_t sel_text) {
    std::vector<Run> local;
    const int len = p.Length();
    for (const Run& r : runs) {
      int s = std::max(r.start - start, 0), e = std::min(r.end - start, len);
      if (e > s) local.push_back({s, e, r.argb});
    }
    int ss = std::max(sel_start - start, 0), se = std::min(sel_end - start, len);
    if (se <= ss) ss = se = 0, sel_text = 0;
    int us = std::max(ul_start - start, 0), ue = std::min(ul_end - start, len);
    if (ue <= us) us = ue = 0;
    auto same = [](const std::vector<Run>& a, const std::vector<Run>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].start != b[i].start || a[i].end != b[i].end || a[i].argb != b[i].argb) return false;
      return true;
    };
    bool none = local.empty() && se == ss && ue == us;
    if (!p.has_attrs && none) return;
    if (p.has_attrs && same(local, p.drawn_runs) && ss == p.drawn_sel_start && se == p.drawn_sel_end &&
        sel_text == p.drawn_sel_text && us == p.drawn_ul_start && ue == p.drawn_ul_end)
      return;
    PangoAttrList* list = pango_attr_list_new();
    auto color = [&](uint32_t argb, int s, int e) {
      auto channel = [argb](int shift) { return static_cast<guint16>(((argb >> shift) & 0xFF) * 257); };
      PangoAttribute* a = pango_attr_foreground_new(channel(16), channel(8), channel(0));
      a->start_index = p.ByteOf(s);
      a->end_index = p.ByteOf(e);
      pango_attr_list_insert(list, a);
    };
    for (const Run& r : local) color(r.argb, r.start, r.end);
    if (se > ss) color(sel_text, ss, se);
    if (ue > us) {
      PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      a->start_index = p.ByteOf(us);
      a->end_index = p.ByteOf(ue);
      pango_attr_list_insert(list, a);
    }
    pango_layout_set_attributes(p.layout, list);
    pango_attr_list_unref(list);
    p.has_attrs = !none;
    p.drawn_runs = std::move(local);
    p.drawn_sel_start = ss, p.drawn_sel_end = se, p.drawn_sel_text = sel_text;
    p.drawn_ul_start = us, p.drawn_ul_end = ue;
  }
};

TextLayout::TextLayout() : impl_(std::make_unique<Impl>()) {
  impl_->paras.push_back(std::make_unique<Paragraph>(std::wstring(), nullptr, 0));
}

TextLayout::~TextLayout() = default;

void TextLayout::SetText(const std::wstring& text, const std::wstring& font_id, int wrap_width) {
  Impl& m = *impl_;
  std::vector<std::wstring> pieces;
  for (size_t from = 0;;) {
    size_t br = text.find(L'\n', from);
    pieces.push_back(text.substr(from, br == std::wstring::npos ? std::wstring::npos : br - from));
    if (br == std::wstring::npos) break;
    from = br + 1;
  }
  bool format = !m.desc || font_id != m.font_id || wrap_width != m.wrap;
  if (format) {
    if (m.desc) pango_font_description_free(m.desc);
    m.desc = NewFontDescription(FontManager::GetFont(font_id));
    m.font_id = font_id;
    m.wrap = wrap_width;
    for (auto& p : m.paras) p->Format(m.desc, m.wrap);
  }
  // Paragraphs equal at the front and at the back are kept with their layouts.
  size_t old_n = m.paras.size(), new_n = pieces.size();
  size_t head = 0;
  while (head < old_n && head < new_n && m.paras[head]->text == pieces[head]) ++head;
  size_t tail = 0;
  while (tail < old_n - head && tail < new_n - head && m.paras[old_n - 1 - tail]->text == pieces[new_n - 1 - tail]) ++tail;
  std::vector<std::unique_ptr<Paragraph>> paras;
  paras.reserve(new_n);
  for (size_t i = 0; i < head; ++i) paras.push_back(std::move(m.paras[i]));
  for (size_t i = head; i < new_n - tail; ++i)
    paras.push_back(std::make_unique<Paragraph>(std::move(pieces[i]), m.desc, m.wrap));
  for (size_t i = old_n - tail; i < old_n; ++i) paras.push_back(std::move(m.paras[i]));
  m.paras = std::move(paras);
  m.runs.clear();
  m.ul_start = m.ul_end = 0;
  m.dirty = true;
}

void TextLayout::SetRuns(std::vector<Run> runs) { impl_->runs = std::move(runs); }

void TextLayout::SetUnderline(int start, int end) {
  impl_->ul_start = start;
  impl_->ul_end = end;
}

UiSize TextLayout::GetSize() const {
  impl_->Update();
  return UiSize{PANGO_PIXELS_CEIL(impl_->width), std::max(PANGO_PIXELS_CEIL(impl_->tops.back()), GetLineHeight())};
}

int TextLayout::GetLineCount() const {
  impl_->Update();
  return impl_->first_lines.back();
}

int TextLayout::GetLineHeight() const {
  PangoRectangle pos;
  pango_layout_index_to_pos(impl_->paras.front()->layout, 0, &pos);
  return std::max(1, PANGO_PIXELS_CEIL(pos.height));
}

UiRect TextLayout::GetCaretRect(int index) const {
  Impl& m = *impl_;
  size_t i = m.ParaOf(index);
  const Paragraph& p = *m.paras[i];
  PangoRectangle strong;
  pango_layout_get_cursor_pos(p.layout, p.ByteOf(index - m.starts[i]), &strong, nullptr);
  int x = PANGO_PIXELS(strong.x), y = PANGO_PIXELS(m.tops[i] + strong.y);
  return UiRect(x, y, x + 1, y + std::max(1, PANGO_PIXELS_CEIL(strong.height)));
}

int TextLayout::HitTest(UiPoint pt) const {
  Impl& m = *impl_;
  size_t i = m.ParaAtY(pt.y * PANGO_SCALE);
  const Paragraph& p = *m.paras[i];
  int byte = 0, trailing = 0;
  pango_layout_xy_to_index(p.layout, pt.x * PANGO_SCALE, pt.y * PANGO_SCALE - m.tops[i], &byte, &trailing);
  return std::min(m.starts[i] + p.IndexOf(byte) + trailing, m.Length());
}

int TextLayout::MoveLine(int index, int dir) const {
  Impl& m = *impl_;
  size_t i = m.ParaOf(index);
  int line = 0, x = 0;
  pango_layout_index_to_line_x(m.paras[i]->layout, m.paras[i]->ByteOf(index - m.starts[i]), FALSE, &line, &x);
  int target = line + (dir < 0 ? -1 : 1);
  // Past the paragraph's first or last line: the neighbouring paragraph's last or first line.
  if (target < 0) {
    if (i == 0) return index;
    --i;
    target = m.paras[i]->lines - 1;
  } else if (target >= m.paras[i]->lines) {
    if (i + 1 >= m.paras.size()) return index;
    ++i;
    target = 0;
  }
  const Paragraph& p = *m.paras[i];
  PangoLayoutLine* l = pango_layout_get_line_readonly(p.layout, target);
  int byte = 0, trailing = 0;
  pango_layout_line_x_to_index(l, x, &byte, &trailing);
  int result = p.IndexOf(byte);
  // The end of a wrapped line is the start of the next one: stay on this line's last character.
  if (trailing) result = std::min(result + trailing, p.IndexOf(l->start_index + l->length));
  return m.starts[i] + result;
}

int TextLayout::LineStart(int index) const {
  Impl& m = *impl_;
  size_t i = m.ParaOf(index);
  const Paragraph& p = *m.paras[i];
  int line = 0, x = 0;
  pango_layout_index_to_line_x(p.layout, p.ByteOf(index - m.starts[i]), FALSE, &line, &x);
  return m.starts[i] + p.IndexOf(pango_layout_get_line_readonly(p.layout, line)->start_index);
}

int TextLayout::LineEnd(int index) const {
  Impl& m = *impl_;
  size_t i = m.ParaOf(index);
  const Paragraph& p = *m.paras[i];
  int line = 0, x = 0;
  pango_layout_index_to_line_x(p.layout, p.ByteOf(index - m.starts[i]), FALSE, &line, &x);
  PangoLayoutLine* l = pango_layout_get_line_readonly(p.layout, line);
  // A wrapped line (no break character) ends before the next line's first character.
  return m.starts[i] + p.IndexOf(l->start_index + l->length);
}

void TextLayout::Draw(RenderContext* render, UiPoint origin, uint32_t argb, int sel_start, int sel_end,
                      uint32_t sel_argb, uint32_t sel_text_argb) {
  Impl& m = *impl_;
  m.Update();
  cairo_t* cr = render->GetCairo();
  // Only the paragraphs inside the clip are drawn: a long text costs what shows of it.
  double cx1 = 0, cy1 = 0, cx2 = 0, cy2 = 0;
  cairo_clip_extents(cr, &cx1, &cy1, &cx2, &cy2);
  const double scale = PANGO_SCALE;
  size_t first = m.ParaAtY(static_cast<int>((cy1 - origin.y) * scale));
  size_t last = m.ParaAtY(static_cast<int>((cy2 - origin.y) * scale));
  auto set_source = [cr](uint32_t c) {
    cairo_set_source_rgba(cr, ((c >> 16) & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, (c & 0xFF) / 255.0,
                          ((c >> 24) & 0xFF) / 255.0);
  };
  const bool with_sel = sel_end > sel_start;
  if (with_sel) {
    // The selection's background first, under every line's text. A line the selection runs past
    // is filled to the widest paragraph's edge, as one layout of the whole text would.
    set_source(sel_argb);
    for (size_t i = first; i <= last; ++i) {
      const Paragraph& p = *m.paras[i];
      int s = sel_start - m.starts[i], e = sel_end - m.starts[i];
      if (e < 0 || s > p.Length()) continue;
      int range[2] = {p.ByteOf(s), e > p.Length() ? p.ByteOf(p.Length()) + 1 : p.ByteOf(e)};
      PangoLayoutIter* it = pango_layout_get_iter(p.layout);
      do {
        PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(it, &y0, &y1);
        int* xr = nullptr;
        int n = 0;
        pango_layout_line_get_x_ranges(line, range[0], range[1], &xr, &n);
        bool past_end = range[1] > line->start_index + line->length;
        for (int k = 0; k < n; ++k) {
          int x_end = (past_end && k == n - 1) ? std::max(xr[2 * k + 1], m.width) : xr[2 * k + 1];
          cairo_rectangle(cr, origin.x + PANGO_PIXELS(xr[2 * k]), origin.y + PANGO_PIXELS(m.tops[i] + y0),
                          PANGO_PIXELS(x_end - xr[2 * k]), PANGO_PIXELS(y1 - y0));
        }
        g_free(xr);
      } while (pango_layout_iter_next_line(it));
      pango_layout_iter_free(it);
    }
    cairo_fill(cr);
  }
  set_source(argb);
  for (size_t i = first; i <= last; ++i) {
    Paragraph& p = *m.paras[i];
    // Selected text takes its own colour through the paragraph's attributes.
    m.Style(p, m.starts[i], with_sel ? sel_start : 0, with_sel ? sel_end : 0, sel_text_argb);
    PangoLayoutIter* it = pango_layout_get_iter(p.layout);
    do {
      int y0 = 0, y1 = 0;
      pango_layout_iter_get_line_yrange(it, &y0, &y1);
      double top = origin.y + (m.tops[i] + y0) / scale, bottom = origin.y + (m.tops[i] + y1) / scale;
      if (bottom < cy1) continue;
      if (top > cy2) break;
      PangoRectangle logical;
      pango_layout_iter_get_line_extents(it, nullptr, &logical);
      cairo_move_to(cr, origin.x + logical.x / scale,
                    origin.y + (m.tops[i] + pango_layout_iter_get_baseline(it)) / scale);
      pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
  }
}

}  // namespace ui
