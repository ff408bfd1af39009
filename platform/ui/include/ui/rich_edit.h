#pragma once
// A text field: one line or many, a character limit, digits only, password style, prompt text,
// read-only, vertical scrolling that may follow the end, runs appended in a theme colour, a caret
// and a selection, copy/cut/paste through the clipboard and the input method (its pre-edit is shown
// in place, its commit arrives as typed characters).
//
// Events: kEventSetFocus / kEventKillFocus (36/37) when it gains and loses the focus,
// kEventTextChange (46) after each change the user makes, kEventReturn (47) on Enter when it
// reports Enter (single line, or "wantreturnmsg"). Setting the text from code raises nothing.
//
// Attributes: "text", "font", "normaltextcolor"/"textcolor", "disabledtextcolor", "textpadding",
// "multiline", "readonly", "password", "passwordchar", "number", "limittext"/"maxchar", "limitbytes",
// "prompttext", "prompttextid", "promptcolor", "promptmode", "wantreturnmsg", "vscrollbar",
// "autovscroll", "noime", "rich" (accepted; runs are always possible), "selectedcolor".

#include <cstdint>
#include <string>
#include <vector>

#include "ui/control.h"
#include "ui/text_layout.h"

namespace ui {

class UI_EXPORT RichEdit : public Control {
 public:
  RichEdit();
  ~RichEdit() override;
  std::wstring GetType() const override;
  void SetAttribute(const std::wstring& name, const std::wstring& value) override;

  // The text as typed (for a password field too: the program reads it to sign in).
  std::wstring GetText() const { return text_; }
  std::string GetUTF8Text() const;
  // The text as shown: a password field gives its mask characters, never the text.
  std::wstring GetDisplayText() const;
  // Replaces the text (cut to the limit and, for a digits-only field, to its digits); no event.
  void SetText(const std::wstring& text);
  void SetUTF8Text(const std::string& text);
  int GetTextLength() const { return static_cast<int>(text_.size()); }
  // Appends a run drawn in a colour of the theme (a name of global.xml or "#AARRGGBB"); an empty
  // name uses the text colour. Keeps the end in view when auto-scroll is on.
  void AppendText(const std::wstring& text, const std::wstring& color_name = std::wstring());

  // Limit in characters (0: none). Typed or pasted text past it is cut off.
  void SetLimitText(int limit);
  int GetLimitText() const { return limit_; }
  // Limit in bytes of the ANSI code page (0: none; a 20-byte name takes 20 Latin letters or 10
  // Chinese characters). Typed, pasted and set text stops before the first character past it.
  void SetLimitBytes(int limit);
  int GetLimitBytes() const { return limit_bytes_; }
  void SetNumberOnly(bool on) { number_only_ = on; }
  bool IsNumberOnly() const { return number_only_; }
  void SetPassword(bool on);
  bool IsPassword() const { return password_; }
  void SetPasswordChar(wchar_t ch);
  void SetReadOnly(bool on) { read_only_ = on; }
  bool IsReadOnly() const { return read_only_; }
  void SetMultiLine(bool on);
  bool IsMultiLine() const { return multi_line_; }
  void SetWantReturnMsg(bool on) { want_return_ = on; }
  void SetPromptText(const std::wstring& text);
  void SetPromptTextId(const std::wstring& id);
  std::wstring GetPromptText() const;
  void SetPromptMode(bool on);
  void SetAutoVScroll(bool on) { auto_vscroll_ = on; }
  void SetVScrollBar(bool on);
  // Whether the input method serves this field (off: keys type their own characters only).
  void SetImeEnabled(bool on);
  bool IsImeEnabled() const { return ime_enabled_; }
  void SetTextColor(const std::wstring& color_name);
  void SetFont(const std::wstring& font_id);
  void SetTextPadding(const UiRect& padding);

  // Selection [start, end) in characters; the caret sits at `end`. -1 as end: to the end.
  void SetSel(int start, int end);
  void GetSel(int* start, int* end) const;
  void SetSelAll() { SetSel(0, -1); }
  std::wstring GetSelText() const;
  // Replaces the selection as typing would (limit and digits applied); raises kEventTextChange
  // when `user` is set.
  void ReplaceSel(const std::wstring& text, bool user = false);
  void Copy();
  void Cut();
  void Paste();
  int GetCaretIndex() const { return caret_; }
  int GetLineCount();
  // The height the text needs at `width` (padding included), for fields that grow with their text.
  int GetNaturalHeight(int width);
  int GetScrollPos() const { return scroll_y_; }
  int GetScrollRange();
  void SetScrollPos(int y);
  void EndDown();

  // Input method.
  bool WantsIme() const override { return ime_enabled_ && !read_only_ && !password_; }
  void ImeComposition(const std::wstring& preedit, int cursor) override;
  const std::wstring& GetPreedit() const { return preedit_; }

  UiSize EstimateSize(UiSize available) override;
  void SetPos(UiRect rc) override;
  void HandleMessage(EventArgs& msg) override;
  void PaintText(RenderContext* render) override;

 private:
  UiRect TextRect() const;
  int WrapWidth() const;
  void Relayout();
  void EnsureLayout();
  void TextEdited(bool user, bool follow_caret = true);
  // `byte_room`: bytes of the ANSI code page left under the byte limit (ignored without one).
  std::wstring Filter(const std::wstring& in, size_t room, size_t byte_room = SIZE_MAX) const;
  // Bytes left under the byte limit when `keep` characters of the text stay (SIZE_MAX without one).
  size_t ByteRoom(const std::wstring& kept) const;
  void MoveCaret(int index, bool extend);
  void ScrollToCaret();
  void UpdateImeRect();
  int SingleLineShift();
  void OnKeyDown(EventArgs& msg);
  void OnChar(EventArgs& msg);
  int IndexAtPoint(UiPoint pt);
  uint32_t CurrentTextColor() const;

  std::wstring text_;
  std::vector<TextLayout::Run> runs_;
  std::wstring preedit_;
  int preedit_cursor_ = 0;
  std::wstring font_id_;
  std::wstring prompt_, prompt_id_;
  uint32_t text_color_ = 0xFF000000;
  uint32_t disabled_color_ = 0xFFA5A6AA;
  uint32_t prompt_color_ = 0xFFA5A6AA;
  uint32_t sel_color_ = 0xFF3399FF;
  UiRect padding_;
  int limit_ = 0;
  int limit_bytes_ = 0;
  bool number_only_ = false;
  bool password_ = false;
  wchar_t password_char_ = L'●';
  bool read_only_ = false;
  bool multi_line_ = false;
  bool want_return_ = false;
  bool prompt_mode_ = true;
  bool auto_vscroll_ = false;
  bool vscrollbar_ = false;
  bool ime_enabled_ = true;
  int anchor_ = 0;  // selection = [min(anchor, caret), max(anchor, caret))
  int caret_ = 0;
  int scroll_y_ = 0;
  int scroll_x_ = 0;
  bool dragging_ = false;
  bool layout_dirty_ = true;
  int layout_width_ = -1;
  TextLayout layout_;
  TextLayout measure_;  // for GetNaturalHeight
};

}  // namespace ui
