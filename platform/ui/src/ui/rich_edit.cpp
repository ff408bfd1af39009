/*
 * Keeps an editable text as one wide string, with an anchor and a caret as indices into it, and
 * draws it through a layout that is rebuilt only when needed. Text from calls, typing and the
 * clipboard passes one filter for the digit, line-break and length rules; TextEdited then marks
 * the layout stale, can follow the caret and reports user edits. Readers of the layout need
 * EnsureLayout to have run first. Text still being composed by the input method stays out of the
 * string and is merged into the layout alone, so layout indices can run past the string's length.
 */
#include "ui/rich_edit.h"

#include <algorithm>

#include "ui/clipboard.h"
#include "ui/label.h"
#include "ui/render_context.h"
#include "ui/text_util.h"
#include "ui/window.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;
namespace {

bool IsTrue(const std::wstring& v) { return v == L"true"; }

// GetKeyState sets the high bit of its signed 16-bit result while the key is down, so a held key
// reads as negative.
bool CtrlDown() { return GetKeyState(VK_CONTROL) < 0; }
bool ShiftDown() { return GetKeyState(VK_SHIFT) < 0; }

constexpr int kScrollBarWidth = 6;

}  // namespace

RichEdit::RichEdit() {
  SetCursorType(1);  // the text beam
  SetWheelEnabled(true);
}

RichEdit::~RichEdit() = default;

std::wstring RichEdit::GetType() const { return L"RichEdit"; }

// Order matters: text is filtered by the modes and limits set so far, so line breaks dropped while
// the field is single-line don't return when multiline is set later. A limit that isn't a number
// parses as 0, which means no limit.
void RichEdit::SetAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"text"sv) SetText(value);
  else if (name == L"font"sv) SetFont(value);
  else if (name == L"normaltextcolor"sv || name == L"textcolor"sv) SetTextColor(value);
  else if (name == L"disabledtextcolor"sv) disabled_color_ = ParseColor(value);
  else if (name == L"textpadding"sv) SetTextPadding(ParseRect(value));
  else if (name == L"multiline"sv) SetMultiLine(IsTrue(value));
  else if (name == L"readonly"sv) SetReadOnly(IsTrue(value));
  else if (name == L"password"sv) SetPassword(IsTrue(value));
  else if (name == L"passwordchar"sv) { if (!value.empty()) SetPasswordChar(value[0]); }
  else if (name == L"number"sv) SetNumberOnly(IsTrue(value));
  else if (name == L"limittext"sv || name == L"maxchar"sv) SetLimitText(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"limitbytes"sv) SetLimitBytes(static_cast<int>(wcstol(value.c_str(), nullptr, 10)));
  else if (name == L"prompttext"sv) SetPromptText(value);
  else if (name == L"prompttextid"sv) SetPromptTextId(value);
  else if (name == L"promptcolor"sv) { prompt_color_ = ParseColor(value); Invalidate(); }
  else if (name == L"promptmode"sv) SetPromptMode(IsTrue(value));
  else if (name == L"wantreturnmsg"sv) SetWantReturnMsg(IsTrue(value));
  else if (name == L"vscrollbar"sv) SetVScrollBar(IsTrue(value));
  else if (name == L"autovscroll"sv) SetAutoVScroll(IsTrue(value));
  else if (name == L"noime"sv) SetImeEnabled(!IsTrue(value));
  else if (name == L"selectedcolor"sv) sel_color_ = ParseColor(value);
  else if (name == L"rich"sv) {}
  else Control::SetAttribute(name, value);
}

std::string RichEdit::GetUTF8Text() const { return WideToUtf8(text_); }

// One mask character per character of text_, so caret, selection and hit-test indices mean the
// same in both strings.
std::wstring RichEdit::GetDisplayText() const {
  return password_ ? std::wstring(text_.size(), password_char_) : text_;
}

void RichEdit::SetText(const std::wstring& text) {
  CheckThread("SetText");
  std::wstring t = Filter(text, limit_ > 0 ? static_cast<size_t>(limit_) : text.size(), ByteRoom(std::wstring()));
  // Equal text still goes on when colour runs exist, because setting the text also clears them.
  // Otherwise an equal text leaves caret and scroll position alone.
  if (t == text_ && runs_.empty()) return;
  text_ = std::move(t);
  runs_.clear();
  anchor_ = caret_ = static_cast<int>(text_.size());
  scroll_y_ = 0;
  TextEdited(false);
}

void RichEdit::SetUTF8Text(const std::string& text) { SetText(Utf8ToWide(text)); }

// Adds as much as both limits leave room for and drops the rest. The colour run is taken from the
// lengths before and after, so it covers just the characters that passed the filter.
void RichEdit::AppendText(const std::wstring& text, const std::wstring& color_name) {
  size_t room = limit_ > 0 ? static_cast<size_t>(std::max(0, limit_ - GetTextLength())) : text.size();
  std::wstring add = Filter(text, room, ByteRoom(text_));
  if (add.empty()) return;
  int start = GetTextLength();
  text_ += add;
  if (!color_name.empty()) runs_.push_back({start, GetTextLength(), ParseColor(color_name)});
  // The caret and the view stay unless auto-scroll follows the end.
  TextEdited(false, false);
  if (auto_vscroll_) EndDown();
}

// SIZE_MAX tells Filter not to count bytes at all. With a limit of 10 and 7 bytes kept, 3 remain;
// a text already at or over the limit leaves 0.
size_t RichEdit::ByteRoom(const std::wstring& kept) const {
  if (limit_bytes_ <= 0) return SIZE_MAX;
  size_t used = AnsiByteLength(kept);
  return used < static_cast<size_t>(limit_bytes_) ? limit_bytes_ - used : 0;
}

// Digits-only fields keep the digits; a single-line field turns line breaks into nothing; the
// result is cut to `room` characters and to `byte_room` bytes of the ANSI code page.
std::wstring RichEdit::Filter(const std::wstring& in, size_t room, size_t byte_room) const {
  std::wstring out;
  out.reserve(std::min(in.size(), room));
  size_t bytes = 0;
  for (size_t i = 0; i < in.size() && out.size() < room; ++i) {
    wchar_t c = in[i];
    if (c == L'\r') {
      // "\r\n" and a lone "\r" both end a line as "\n".
      if (i + 1 < in.size() && in[i + 1] == L'\n') continue;
      c = L'\n';
    }
    // This also drops line breaks, so a digits-only field holds a single line even in multi-line
    // mode.
    if (number_only_ && (c < L'0' || c > L'9')) continue;
    if (!multi_line_ && c == L'\n') continue;
    if (c < 0x20 && c != L'\n' && c != L'\t') continue;
    if (byte_room != SIZE_MAX) {
      bytes += static_cast<size_t>(AnsiCharBytes(c));
      // Stops instead of skipping, so a narrower character further on can't slip in after one that
      // didn't fit. With room for 3 bytes and two-byte characters, the count goes 2, then 4, and
      // one character is kept.
      if (bytes > byte_room) break;
    }
    out += c;
  }
  return out;
}

void RichEdit::SetLimitBytes(int limit) {
  limit_bytes_ = std::max(0, limit);
  if (limit_bytes_ == 0) return;
  std::wstring kept = Filter(text_, text_.size(), static_cast<size_t>(limit_bytes_));
  if (kept.size() == text_.size()) return;
  const int n = static_cast<int>(kept.size());
  text_.resize(kept.size());
  // Cut to 5 characters, a run 3..8 becomes 3..5 and a run 6..8 becomes 5..5; the layout skips
  // such empty runs when drawing.
  for (auto& r : runs_) { r.start = std::min(r.start, n); r.end = std::min(r.end, n); }
  // Both ends of the selection must follow the cut: GetSelText passes the lower one to substr,
  // which throws when it lies past the end.
  anchor_ = std::min(anchor_, n);
  caret_ = std::min(caret_, n);
  TextEdited(false);
}

void RichEdit::SetLimitText(int limit) {
  limit_ = std::max(0, limit);
  if (limit_ > 0 && GetTextLength() > limit_) {
    text_.resize(limit_);
    for (auto& r : runs_) { r.start = std::min(r.start, limit_); r.end = std::min(r.end, limit_); }
    anchor_ = std::min(anchor_, limit_);
    caret_ = std::min(caret_, limit_);
    TextEdited(false);
  }
}

void RichEdit::SetPassword(bool on) {
  if (password_ == on) return;
  password_ = on;
  // The shown text changes although text_ doesn't, so no edit would mark the layout stale.
  layout_dirty_ = true;
  if (window_ && IsFocused()) window_->UpdateIme();
  Invalidate();
}

void RichEdit::SetPasswordChar(wchar_t ch) {
  password_char_ = ch;
  layout_dirty_ = true;
  Invalidate();
}

// Changes wrapping and the filter for later input; line breaks already in text_ stay there.
void RichEdit::SetMultiLine(bool on) {
  if (multi_line_ == on) return;
  multi_line_ = on;
  layout_dirty_ = true;
  Arrange();
}

void RichEdit::SetPromptText(const std::wstring& text) {
  prompt_ = text;
  prompt_id_.clear();
  Invalidate();
}

// A non-empty id wins over the literal prompt, and SetPromptText clears it, so the later call
// decides. An empty id brings the literal prompt back.
void RichEdit::SetPromptTextId(const std::wstring& id) {
  prompt_id_ = id;
  Invalidate();
}

std::wstring RichEdit::GetPromptText() const { return prompt_id_.empty() ? prompt_ : LanguageText(prompt_id_); }

void RichEdit::SetPromptMode(bool on) {
  prompt_mode_ = on;
  Invalidate();
}

void RichEdit::SetVScrollBar(bool on) {
  vscrollbar_ = on;
  layout_dirty_ = true;
  Invalidate();
}

void RichEdit::SetImeEnabled(bool on) {
  if (ime_enabled_ == on) return;
  ime_enabled_ = on;
  if (window_ && IsFocused()) window_->UpdateIme();
}

void RichEdit::SetTextColor(const std::wstring& color_name) {
  text_color_ = ParseColor(color_name);
  Invalidate();
}

void RichEdit::SetFont(const std::wstring& font_id) {
  font_id_ = font_id;
  layout_dirty_ = true;
  Arrange();
}

void RichEdit::SetTextPadding(const UiRect& padding) {
  padding_ = padding;
  layout_dirty_ = true;
  Arrange();
}

// Selection.

void RichEdit::SetSel(int start, int end) {
  int len = GetTextLength();
  // A negative end stands for the end of the text: (0, -1) selects everything and leaves the caret
  // last.
  if (end < 0) end = len;
  anchor_ = std::clamp(start, 0, len);
  caret_ = std::clamp(end, 0, len);
  ScrollToCaret();
  Invalidate();
}

// The caret may lie before the anchor after a backward selection; callers get the ends in order
// and may pass null for one they don't need.
void RichEdit::GetSel(int* start, int* end) const {
  if (start) *start = std::min(anchor_, caret_);
  if (end) *end = std::max(anchor_, caret_);
}

std::wstring RichEdit::GetSelText() const {
  int s = 0, e = 0;
  GetSel(&s, &e);
  return text_.substr(s, e - s);
}

// The common path for typing, pasting, cutting and deleting: replaces the selection, or inserts at
// the caret when there is none.
void RichEdit::ReplaceSel(const std::wstring& text, bool user) {
  int s = 0, e = 0;
  GetSel(&s, &e);
  // Only text outside the selection counts against the limits, so a full field can be overtyped.
  // With a limit of 10, 10 characters and 3 of them selected, keep is 7 and room is 3.
  size_t keep = text_.size() - (e - s);
  size_t room = limit_ > 0 ? (keep < static_cast<size_t>(limit_) ? limit_ - keep : 0) : text.size();
  std::wstring add = Filter(text, room, limit_bytes_ > 0 ? ByteRoom(text_.substr(0, s) + text_.substr(e)) : SIZE_MAX);
  // With a selection the call goes on even when there is nothing to insert; that is how Cut,
  // Delete and Backspace remove text.
  if (add.empty() && s == e) return;
  text_.replace(s, e - s, add);
  // Runs after the change move with their text; runs inside the replaced part shrink.
  int delta = static_cast<int>(add.size()) - (e - s);
  std::vector<TextLayout::Run> runs;
  for (TextLayout::Run r : runs_) {
    // Replacing 2..5 with one character gives delta -2: a run 4..9 becomes 2..7, and a run 3..4
    // collapses to 2..2 and is dropped. For a plain insertion at s, a run ending there doesn't
    // grow, while one starting there takes in the new text.
    auto shift = [&](int i) { return i <= s ? i : i >= e ? i + delta : s; };
    r.start = shift(r.start);
    r.end = shift(r.end);
    if (r.end > r.start) runs.push_back(r);
  }
  runs_ = std::move(runs);
  anchor_ = caret_ = s + static_cast<int>(add.size());
  TextEdited(user);
}

void RichEdit::Copy() {
  // A password never leaves the field.
  if (password_) return;
  std::wstring sel = GetSelText();
  if (!sel.empty()) Clipboard::SetText(sel);
}

void RichEdit::Cut() {
  if (password_ || read_only_) return;
  int s = 0, e = 0;
  GetSel(&s, &e);
  if (s == e) return;
  // Must come before ReplaceSel, which removes the selection that Copy reads.
  Copy();
  ReplaceSel(std::wstring(), true);
}

void RichEdit::Paste() {
  if (read_only_) return;
  std::wstring text = Clipboard::GetText();
  if (!text.empty()) ReplaceSel(text, true);
}

// Layout.

UiRect RichEdit::TextRect() const {
  UiRect rc = rect_;
  rc.left += padding_.left;
  rc.top += padding_.top;
  // The strip for the scroll thumb is taken from the text only in multi-line mode; PaintText draws
  // the thumb just right of this rectangle.
  rc.right -= padding_.right + (vscrollbar_ && multi_line_ ? kScrollBarWidth : 0);
  rc.bottom -= padding_.bottom;
  // Padding larger than the control would turn the rectangle inside out; it collapses to an empty
  // one instead.
  if (rc.right < rc.left) rc.right = rc.left;
  if (rc.bottom < rc.top) rc.bottom = rc.top;
  return rc;
}

// The layout takes 0 as "don't wrap", so a multi-line field squeezed to no width has to ask for 1.
int RichEdit::WrapWidth() const { return multi_line_ ? std::max(1, TextRect().GetWidth()) : 0; }

void RichEdit::Relayout() {
  std::wstring shown = GetDisplayText();
  int wrap = WrapWidth();
  // The composition goes in at the caret of the shown copy only; text_ is left as it was.
  if (!preedit_.empty()) shown.insert(caret_, preedit_);
  // Runs and underline have to be set after this call, because TextLayout::SetText clears both.
  // Colour runs are left out during a composition, since their indices don't count the inserted
  // characters.
  layout_.SetText(shown, font_id_, wrap);
  if (preedit_.empty()) {
    if (!password_) layout_.SetRuns(runs_);
  } else {
    layout_.SetUnderline(caret_, caret_ + static_cast<int>(preedit_.size()));
  }
  layout_width_ = wrap;
  layout_dirty_ = false;
}

void RichEdit::EnsureLayout() {
  // The width is compared as well, because a resize changes the wrapping without setting
  // layout_dirty_.
  if (layout_dirty_ || layout_width_ != WrapWidth()) Relayout();
}

// Changes to text_ end here, once caret and runs fit the new text. A field sized by its content is
// arranged again, others are just repainted. The change event comes last and only for user edits,
// so its handler sees the finished state.
void RichEdit::TextEdited(bool user, bool follow_caret) {
  layout_dirty_ = true;
  if (fixed_.cy == DUI_LENGTH_AUTO || fixed_.cx == DUI_LENGTH_AUTO) Arrange();
  else Invalidate();
  if (follow_caret) ScrollToCaret();
  if (user) HandleMessageTemplate(kEventTextChange);
}

int RichEdit::GetLineCount() {
  EnsureLayout();
  return layout_.GetLineCount();
}

// Measured on a layout of its own that is kept, so a field that grows with its text lays out only
// the paragraph an edit changed.
int RichEdit::GetNaturalHeight(int width) {
  // Takes off the same padding and strip as TextRect, so the text wraps here as it will when
  // painted.
  int inner = width - padding_.left - padding_.right - (vscrollbar_ && multi_line_ ? kScrollBarWidth : 0);
  measure_.SetText(GetDisplayText(), font_id_, multi_line_ ? std::max(1, inner) : 0);
  return measure_.GetSize().cy + padding_.top + padding_.bottom;
}

UiSize RichEdit::EstimateSize(UiSize available) {
  UiSize size = Control::EstimateSize(available);
  if (fixed_.cy == DUI_LENGTH_AUTO) {
    int width = fixed_.cx > 0 ? fixed_.cx : available.cx;
    size.cy = GetNaturalHeight(width);
  }
  if (fixed_.cx == DUI_LENGTH_AUTO) {
    TextLayout measure;
    measure.SetText(GetDisplayText(), font_id_, 0);
    // The 2 extra pixels leave room for the caret after the last character: text 100 wide gets
    // 102, the caret sits at 100, and SingleLineShift has nothing to shift.
    size.cx = measure.GetSize().cx + padding_.left + padding_.right + 2;
  }
  return ClampSize(size);
}

void RichEdit::SetPos(UiRect rc) {
  Control::SetPos(rc);
  // A new size can shorten the scroll range, so the old position is clamped again.
  SetScrollPos(scroll_y_);
}

int RichEdit::GetScrollRange() {
  if (!multi_line_) return 0;
  EnsureLayout();
  return std::max(0, layout_.GetSize().cy - TextRect().GetHeight());
}

void RichEdit::SetScrollPos(int y) {
  int clamped = std::clamp(y, 0, GetScrollRange());
  if (clamped == scroll_y_) return;
  scroll_y_ = clamped;
  Invalidate();
}

void RichEdit::EndDown() {
  // Moving the anchor along drops any selection, also when AppendText gets here through
  // auto-scroll.
  anchor_ = caret_ = GetTextLength();
  SetScrollPos(GetScrollRange());
}

void RichEdit::ScrollToCaret() {
  if (rect_.IsEmpty()) return;
  EnsureLayout();
  // During a composition the caret stands inside the composed text; otherwise preedit_cursor_ is
  // 0.
  UiRect caret = layout_.GetCaretRect(caret_ + preedit_cursor_);
  int view = TextRect().GetHeight();
  if (!multi_line_) {
    scroll_y_ = 0;
  } else if (caret.top < scroll_y_) {
    SetScrollPos(caret.top);
  } else if (caret.bottom > scroll_y_ + view) {
    // Scrolls just far enough: with a view of 100 at position 0, a caret at 110..126 gives
    // position 26.
    SetScrollPos(caret.bottom - view);
  }
  UpdateImeRect();
}

void RichEdit::UpdateImeRect() {
  if (!window_ || !IsFocused()) return;
  UiRect caret = layout_.GetCaretRect(caret_ + preedit_cursor_);
  UiRect tr = TextRect();
  UiPoint off = GetScrollOffsetInScrollBox();
  // From layout to window coordinates: add the text's corner, then take off the enclosing scroll
  // boxes' offset and the field's own scrolling. IndexAtPoint does the reverse.
  caret.Offset(tr.left - off.x - scroll_x_, tr.top - off.y - scroll_y_);
  window_->SetImeCaretRect(caret);
}

// Single-line fields scroll sideways so the caret stays inside.
int RichEdit::SingleLineShift() {
  if (multi_line_) return 0;
  EnsureLayout();
  int width = TextRect().GetWidth();
  int x = layout_.GetCaretRect(caret_ + preedit_cursor_).left;
  // With a width of 100 and the caret at 150, the shift becomes 51 and the caret lands on pixel
  // 99, the last one inside.
  if (x - scroll_x_ > width - 1) scroll_x_ = x - width + 1;
  if (x < scroll_x_) scroll_x_ = x;
  // Pulls the text back after deletions, so no more than the caret's one pixel stays free behind
  // its end.
  int max_shift = std::max(0, layout_.GetSize().cx - width + 1);
  scroll_x_ = std::clamp(scroll_x_, 0, max_shift);
  return scroll_x_;
}

// Input.

int RichEdit::IndexAtPoint(UiPoint pt) {
  EnsureLayout();
  UiRect tr = TextRect();
  UiPoint off = GetScrollOffsetInScrollBox();
  // The layout may also hold composed text, so a hit can lie past the end of text_ and is cut
  // back.
  return std::min(layout_.HitTest(UiPoint{pt.x - (tr.left - off.x) + scroll_x_, pt.y - (tr.top - off.y) + scroll_y_}),
                  GetTextLength());
}

// Callers may pass an index one step outside the text, as the arrow keys do at either end. Keeping
// the anchor is what extends the selection.
void RichEdit::MoveCaret(int index, bool extend) {
  caret_ = std::clamp(index, 0, GetTextLength());
  if (!extend) anchor_ = caret_;
  ScrollToCaret();
  Invalidate();
}

void RichEdit::ImeComposition(const std::wstring& preedit, int cursor) {
  if (read_only_) return;
  preedit_ = preedit;
  preedit_cursor_ = std::clamp(cursor, 0, static_cast<int>(preedit.size()));
  if (preedit_.empty()) preedit_cursor_ = 0;
  layout_dirty_ = true;
  ScrollToCaret();
  Invalidate();
}

void RichEdit::HandleMessage(EventArgs& msg) {
  if (!IsEnabled()) {
    Control::HandleMessage(msg);
    return;
  }
  switch (msg.Type) {
    case kEventSetFocus:
      if (window_) window_->UpdateIme();
      UpdateImeRect();
      Invalidate();
      return;
    case kEventKillFocus:
      // Losing focus discards an unfinished composition; text_ never held it, so nothing has to be
      // undone there.
      if (!preedit_.empty()) ImeComposition(std::wstring(), 0);
      dragging_ = false;
      Invalidate();
      return;
    case kEventMouseButtonDown:
      MoveCaret(IndexAtPoint(msg.ptMouse), ShiftDown());
      dragging_ = true;
      return;
    case kEventMouseMove:
      if (dragging_) MoveCaret(IndexAtPoint(msg.ptMouse), true);
      return;
    case kEventMouseButtonUp:
      dragging_ = false;
      return;
    case kEventMouseDoubleClick:
      SetSelAll();
      // Without this, a mouse move before the button is released would shrink the full selection
      // to the pointer.
      dragging_ = false;
      return;
    case kEventMouseScrollWheel:
      if (GetScrollRange() > 0) {
        EnsureLayout();
        int notches = GET_WHEEL_DELTA_WPARAM(msg.wParam) / WHEEL_DELTA;
        // Three lines a notch, with a positive delta scrolling up: one notch down at a line height
        // of 16 adds 48 pixels.
        SetScrollPos(scroll_y_ - notches * 3 * layout_.GetLineHeight());
      }
      return;
    case kEventKeyDown:
      OnKeyDown(msg);
      return;
    case kEventChar:
      OnChar(msg);
      return;
    default:
      Control::HandleMessage(msg);
  }
}

void RichEdit::OnKeyDown(EventArgs& msg) {
  bool shift = ShiftDown();
  bool ctrl = CtrlDown();
  int s = 0, e = 0;
  GetSel(&s, &e);
  // The line moves below read layout_ directly.
  EnsureLayout();
  switch (msg.wParam) {
    case VK_LEFT:
      // Without Shift, an arrow key first collapses a selection to its edge: for 2..5, Left goes
      // to 2 and Right to 5.
      MoveCaret(s != e && !shift ? s : caret_ - 1, shift);
      return;
    case VK_RIGHT:
      MoveCaret(s != e && !shift ? e : caret_ + 1, shift);
      return;
    case VK_UP:
      if (multi_line_) MoveCaret(layout_.MoveLine(caret_, -1), shift);
      return;
    case VK_DOWN:
      if (multi_line_) MoveCaret(layout_.MoveLine(caret_, 1), shift);
      return;
    case VK_HOME:
      MoveCaret(ctrl ? 0 : layout_.LineStart(caret_), shift);
      return;
    case VK_END: {
      // If a line holds 0..5 and wraps so that the next starts at 6, LineEnd gives 6, which would
      // show on the next line; the caret goes to 5.
      int end = ctrl ? GetTextLength() : layout_.LineEnd(caret_);
      // A wrapped line's end is where the next line starts: keep the caret on this line.
      if (!ctrl && end > 0 && end < GetTextLength() && text_[end - 1] != L'\n' &&
          layout_.LineStart(end) == end && end > layout_.LineStart(caret_))
        --end;
      // The test against the line's start matters on an empty line, where the character before the
      // end is the previous line's break. In "a\n\nb" with the caret at 2, End stays at 2.
      if (!ctrl && end > 0 && end <= GetTextLength() && end > layout_.LineStart(caret_) && text_[end - 1] == L'\n') --end;
      MoveCaret(end, shift);
      return;
    }
    case VK_DELETE:
      if (read_only_) return;
      if (s == e) {
        if (s >= GetTextLength()) return;
        // Selects the next character so that ReplaceSel deletes it; Backspace does the same with
        // the previous one.
        anchor_ = s;
        caret_ = s + 1;
      }
      ReplaceSel(std::wstring(), true);
      return;
    default:
      break;
  }
  if (!ctrl) return;
  switch (msg.wParam) {
    case 'A': SetSelAll(); return;
    case 'C': Copy(); return;
    case 'X': Cut(); return;
    case 'V': Paste(); return;
    case VK_INSERT: Copy(); return;
    default: return;
  }
}

void RichEdit::OnChar(EventArgs& msg) {
  wchar_t ch = msg.chKey;
  if (ch == L'\r' || ch == L'\n') {
    // Return is reported as an event here even when the field is read-only.
    if (!multi_line_ || want_return_) {
      HandleMessageTemplate(kEventReturn);
      return;
    }
    if (!read_only_) ReplaceSel(L"\n", true);
    return;
  }
  if (read_only_) return;
  if (ch == L'\b') {
    int s = 0, e = 0;
    GetSel(&s, &e);
    if (s == e) {
      if (s == 0) return;
      anchor_ = s - 1;
      caret_ = s;
    }
    ReplaceSel(std::wstring(), true);
    return;
  }
  if (ch == L'\t' && !multi_line_) return;
  // Stopped here and not left to the filter: ReplaceSel would get an empty insertion and delete
  // the selection.
  if (ch < 0x20 && ch != L'\t') return;
  ReplaceSel(std::wstring(1, ch), true);
}

// Painting.

uint32_t RichEdit::CurrentTextColor() const { return IsEnabled() ? text_color_ : disabled_color_; }

void RichEdit::PaintText(RenderContext* render) {
  UiRect tr = TextRect();
  if (tr.IsEmpty()) return;
  render->PushClip(tr);
  bool focused = IsFocused();
  if (text_.empty() && preedit_.empty()) {
    std::wstring prompt = GetPromptText();
    if (prompt_mode_ && !prompt.empty())
      render->DrawText(tr, prompt, prompt_color_, font_id_,
                       multi_line_ ? (DT_LEFT | DT_WORDBREAK) : (DT_LEFT | DT_VCENTER | DT_SINGLELINE));
  }
  EnsureLayout();
  int shift = SingleLineShift();
  UiSize size = layout_.GetSize();
  int y = tr.top - scroll_y_;
  if (!multi_line_) y = tr.top + (tr.GetHeight() - size.cy) / 2;
  UiPoint origin{tr.left - shift, y};
  int s = 0, e = 0;
  GetSel(&s, &e);
  // Selection indices don't count the composed text, so no selection is drawn during a
  // composition.
  if (!preedit_.empty()) s = e = 0;
  if (!text_.empty() || !preedit_.empty()) layout_.Draw(render, origin, CurrentTextColor(), s, e, sel_color_);
  if (focused && !read_only_) {
    UiRect caret = layout_.GetCaretRect(caret_ + preedit_cursor_);
    caret.Offset(origin.x, origin.y);
    render->FillRect(caret, CurrentTextColor());
  }
  render->PopClip();
  // Drawn after the clip is removed, since the strip lies outside the text rectangle.
  if (vscrollbar_ && multi_line_) {
    int range = GetScrollRange();
    if (range > 0) {
      int view = tr.GetHeight();
      // With a view of 100 and a range of 300 the thumb is 100 * 100 / 400 = 25 high; at scroll
      // position 150 it starts 75 * 150 / 300 = 37 below the top.
      int total = view + range;
      int thumb_h = std::max(16, view * view / total);
      int thumb_y = tr.top + (view - thumb_h) * scroll_y_ / range;
      UiRect thumb(tr.right + 1, thumb_y, tr.right + kScrollBarWidth - 1, thumb_y + thumb_h);
      render->FillRoundRect(thumb, 2, 2, 0x80808080);
    }
  }
}

}  // namespace ui
