#pragma once
// Text on a control or on a box. Text flags default to one line, left, vertically centred, with an
// ellipsis at the end. With "singleline" false the text wraps at the label's width and breaks at each
// line break ("\n" in a layout's text too); the ellipsis then ends the last line that fits. Attributes: "text", "textid" (language-table id), "font", "normaltextcolor",
// "hottextcolor", "pushedtextcolor", "disabledtextcolor", "align" (left/center/right, top/vcenter/
// bottom, several separated by commas), "singleline", "endellipsis", "textpadding".
//
// Text effects ("enabledeffect" true): the text is filled with a gradient ("gradientcolor",
// "gradientangle", "gradientlength") and decorated with a one-pixel outline ("enabledstroke",
// "strokecolor") and a scaled drop shadow ("enabledshadow", "textshadowcolor", "shadowangle",
// "shadowdimscale"), or instead of both with a blurred glow ("enabledluminous", "luminousfuzzy",
// "shadowoffset"). "selectedtext" is shown instead of the text while the control is selected.

#include <string>
#include <typeinfo>

#include "ui/box.h"
#include "ui/control.h"
#include "ui/render_context.h"
#include "ui/text_util.h"

namespace ui {

UI_EXPORT std::wstring LanguageText(const std::wstring& id);
// The text as a label lays it out: each two-character sequence backslash-n (how layouts and
// language files write a line break) becomes a line break.
UI_EXPORT std::wstring WithLineBreaks(std::wstring text);

class UI_EXPORT LabelCore {
 public:
  bool SetLabelAttribute(Control* self, const std::wstring& name, const std::wstring& value);
  UiSize EstimateText(Control* self, UiSize available);
  void PaintLabelText(Control* self, RenderContext* render);
  uint32_t TextColorFor(ControlStateType state) const;
  // The text shown: the selected text while the control is selected, else the text (or its id's).
  std::wstring DisplayText(const Control* self) const;
  void PaintTextEffect(Control* self, RenderContext* render);

  std::wstring text_;
  std::wstring text_id_;
  std::wstring font_id_;
  uint32_t text_colors_[4] = {0xFF000000, 0, 0, 0xFFA5A6AA};
  uint32_t text_style_ = DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS;
  UiRect text_padding_;

  // Text effects.
  int gradient_length_ = 0;
  int gradient_angle_ = 0;
  int shadow_direction_ = 1;  // 1 left, 2 center, 4 right, 8 top, 64 bottom, 128/256/512/1024 corners
  float shadow_scale_ = 1.5f;
  float glow_blur_ = 3.0f;
  bool effect_ = false;
  bool shadow_ = false;
  bool stroke_ = false;
  bool glow_ = false;
  uint32_t gradient_color_ = 0;
  uint32_t shadow_color_ = 0xC0000000;
  uint32_t stroke_color_ = 0xFF000000;
  float glow_offset_x_ = 0.0f, glow_offset_y_ = 0.0f;
  int rhaa_ = 0;
  std::wstring selected_text_;
};

template <typename InheritType = Control>
class LabelTemplate : public InheritType, public LabelCore {
 public:
  std::wstring GetType() const override { return L"Label"; }
  virtual std::wstring GetText() const { return DisplayText(this); }
  std::string GetUTF8Text() const { return WideToUtf8(GetText()); }
  virtual void SetText(const std::wstring& text) {
    this->CheckThread("SetText");
    if (text_ == text && text_id_.empty()) return;
    text_ = text;
    text_id_.clear();
    TextChanged();
  }
  void SetUTF8Text(const std::string& text) { SetText(Utf8ToWide(text)); }
  void SetTextId(const std::wstring& id) {
    text_id_ = id;
    TextChanged();
  }
  void SetTextColor(const std::wstring& color_name) {
    text_colors_[kControlStateNormal] = ParseColor(color_name);
    this->Invalidate();
  }
  uint32_t GetTextColor() const { return text_colors_[kControlStateNormal]; }
  void SetFont(const std::wstring& font_id) {
    font_id_ = font_id;
    TextChanged();
  }
  const std::wstring& GetFont() const { return font_id_; }
  void SetSelectedText(const std::wstring& text) { selected_text_ = text; }
  void SetTextStyle(uint32_t style) {
    text_style_ = style;
    this->Invalidate();
  }
  uint32_t GetTextStyle() const { return text_style_; }
  void SetTextPadding(const UiRect& padding) {
    text_padding_ = padding;
    TextChanged();
  }
  void SetAttribute(const std::wstring& name, const std::wstring& value) override {
    if (!SetLabelAttribute(this, name, value)) InheritType::SetAttribute(name, value);
    else if (name == L"text" || name == L"textid" || name == L"font" || name == L"textpadding" || name == L"singleline")
      TextChanged();
    else
      this->Invalidate();  // colours, alignment and effects: the same place, another look
  }
  UiSize EstimateSize(UiSize available) override {
    UiSize size = InheritType::EstimateSize(available);
    if (this->fixed_.cx != DUI_LENGTH_AUTO && this->fixed_.cy != DUI_LENGTH_AUTO) return size;
    UiSize text = EstimateText(this, available);
    if (this->fixed_.cx == DUI_LENGTH_AUTO) size.cx = std::max(size.cx, text.cx);
    if (this->fixed_.cy == DUI_LENGTH_AUTO) size.cy = std::max(size.cy, text.cy);
    return this->ClampSize(size);
  }
  void PaintText(RenderContext* render) override { PaintLabelText(this, render); }
  bool DrawsAlikeWhenMoved() const override { return typeid(*this) == typeid(LabelTemplate) && PlainLabel(); }

 protected:
  // Without text effects or a render offset (what a label's subclasses in the kit ask too).
  bool PlainLabel() const {
    return !effect_ && this->GetRenderOffset().x == 0 && this->GetRenderOffset().y == 0;
  }
  void TextChanged() {
    if (this->fixed_.cx == DUI_LENGTH_AUTO || this->fixed_.cy == DUI_LENGTH_AUTO) this->Arrange();
    else this->Invalidate();
  }
};

using Label = LabelTemplate<Control>;
using LabelBox = LabelTemplate<Box>;

}  // namespace ui
