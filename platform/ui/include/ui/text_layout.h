#pragma once
// Laid-out editable text: caret positions, hit testing, line moves and drawing with coloured runs, a
// selection and an underlined stretch (the input method's pre-edit). Indices count characters (code
// points) of the text. Each paragraph (text between line breaks) is laid out on its own and kept:
// setting a text lays out again only the paragraphs that differ from the previous text's, so an edit
// in a long text costs about one paragraph. UI thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/ui_export.h"
#include "ui/ui_types.h"

namespace ui {

class RenderContext;

class UI_EXPORT TextLayout {
 public:
  struct Run {
    int start = 0;  // characters, end exclusive
    int end = 0;
    uint32_t argb = 0;
  };

  TextLayout();
  ~TextLayout();
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;

  // `wrap_width` > 0 wraps lines at that width (words, then characters); otherwise one line per
  // paragraph. Line breaks in `text` always break. Clears the runs and the underline.
  void SetText(const std::wstring& text, const std::wstring& font_id, int wrap_width);
  void SetRuns(std::vector<Run> runs);
  void SetUnderline(int start, int end);  // start == end: none

  UiSize GetSize() const;  // pixels; an empty text has the height of one line
  int GetLineCount() const;
  int GetLineHeight() const;
  // The caret's rect (one pixel wide) before character `index`, relative to the layout's origin.
  UiRect GetCaretRect(int index) const;
  // The character index nearest to a point relative to the origin.
  int HitTest(UiPoint pt) const;
  // The index one line up (dir < 0) or down (dir > 0) at the same x; the same index at the edges.
  int MoveLine(int index, int dir) const;
  int LineStart(int index) const;
  int LineEnd(int index) const;

  void Draw(RenderContext* render, UiPoint origin, uint32_t argb, int sel_start = 0, int sel_end = 0,
            uint32_t sel_argb = 0xFF3399FF, uint32_t sel_text_argb = 0xFFFFFFFF);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
