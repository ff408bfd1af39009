/*
 * Holds the text side of a label: attributes set the text, font, colours and DT_ flags, which
 * measuring and painting then read. Names not known here go on to the effect attributes. Both
 * measuring and painting resolve a text id through the language table and turn written line breaks
 * into real ones before handing the text to the kept-text functions, while a label with effects
 * switched on is painted by PaintTextEffect instead.
 */
#include "ui/label.h"

#include "text_cache.h"
#include "ui/global_manager.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

std::wstring LanguageText(const std::wstring& id) { return MutiLanguage::GetInstance()->GetStringViaID(id); }

std::wstring WithLineBreaks(std::wstring text) {
  // Looks for a backslash followed by the letter n. In a\nb the pair at 1 becomes one character
  // and the search resumes at 2, just past it.
  for (size_t at = text.find(L"\\n"); at != std::wstring::npos; at = text.find(L"\\n", at + 1))
    text.replace(at, 2, L"\n");
  return text;
}

// The text-effect attributes (label_effects.cpp).
bool SetEffectAttribute(LabelCore* label, Control* self, const std::wstring& name, const std::wstring& value);

bool LabelCore::SetLabelAttribute(Control* self, const std::wstring& name, const std::wstring& value) {
  // The id is cleared because a non-empty one wins over the plain text when the label is shown.
  if (name == L"text"sv) { text_ = value; text_id_.clear(); }
  else if (name == L"textid"sv) text_id_ = value;
  else if (name == L"font"sv) font_id_ = value;
  else if (name == L"normaltextcolor"sv) text_colors_[kControlStateNormal] = ParseColor(value);
  else if (name == L"hottextcolor"sv) text_colors_[kControlStateHot] = ParseColor(value);
  else if (name == L"pushedtextcolor"sv) text_colors_[kControlStatePushed] = ParseColor(value);
  else if (name == L"disabledtextcolor"sv) text_colors_[kControlStateDisabled] = ParseColor(value);
  else if (name == L"textpadding"sv) text_padding_ = ParseRect(value);
  else if (name == L"singleline"sv) {
    // Single line and word break are switched against each other, so setting this attribute never
    // leaves both on.
    if (value == L"true") text_style_ = (text_style_ | DT_SINGLELINE) & ~DT_WORDBREAK;
    else text_style_ = (text_style_ & ~DT_SINGLELINE) | DT_WORDBREAK;
  } else if (name == L"endellipsis"sv) {
    if (value == L"true") text_style_ |= DT_END_ELLIPSIS;
    else text_style_ &= ~DT_END_ELLIPSIS;
  } else if (name == L"align"sv || name == L"text_align"sv) {
    // "left", "center" (or "hcenter"), "right", "top", "vcenter", "bottom", separated by commas;
    // parts not named keep their value.
    size_t start = 0;
    // With "center,vcenter" the first pass takes 0 to 6, the second starts at 7 and ends the loop.
    // A trailing comma yields an empty last part, which matches nothing.
    while (start <= value.size()) {
      size_t comma = value.find(L',', start);
      std::wstring part = value.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
      // DT_LEFT and DT_TOP are zero, so these two sides are chosen by clearing the other flags of
      // their axis.
      if (part == L"left") text_style_ &= ~(DT_CENTER | DT_RIGHT);
      else if (part == L"center" || part == L"hcenter") text_style_ = (text_style_ & ~DT_RIGHT) | DT_CENTER;
      else if (part == L"right") text_style_ = (text_style_ & ~DT_CENTER) | DT_RIGHT;
      else if (part == L"top") text_style_ &= ~(DT_VCENTER | DT_BOTTOM);
      else if (part == L"vcenter") text_style_ = (text_style_ & ~DT_BOTTOM) | DT_VCENTER;
      else if (part == L"bottom") text_style_ = (text_style_ & ~DT_VCENTER) | DT_BOTTOM;
      if (comma == std::wstring::npos) break;
      start = comma + 1;
    }
  } else {
    return SetEffectAttribute(this, self, name, value);
  }
  self->Invalidate();
  return true;
}

std::wstring LabelCore::DisplayText(const Control* self) const {
  if (self->IsSelected() && !selected_text_.empty()) return selected_text_;
  return text_id_.empty() ? text_ : LanguageText(text_id_);
}

// A text is measured once per text, font, flags and width (text_cache.h): a layout pass that measures
// an unchanged label, or a new label showing a text measured before, lays nothing out.
UiSize LabelCore::EstimateText(Control* self, UiSize available) {
  const std::wstring text = WithLineBreaks(text_id_.empty() ? text_ : LanguageText(text_id_));
  int width = self->GetFixedWidth() >= 0 ? self->GetFixedWidth() : available.cx;
  width -= text_padding_.left + text_padding_.right;
  // Padding is taken off before measuring and added back after: a fixed width of 100 with 10 on
  // each side measures at 80. Padding wider than the space measures at 0, not at a negative width.
  UiRect rc = MeasureTextKept(this, text, font_id_, text_style_, std::max(width, 0));
  return UiSize{rc.GetWidth() + text_padding_.left + text_padding_.right,
                rc.GetHeight() + text_padding_.top + text_padding_.bottom};
}

// A colour of 0 counts as not set and falls back to the normal one.
uint32_t LabelCore::TextColorFor(ControlStateType state) const {
  if (state != kControlStateNormal && text_colors_[state] != 0) return text_colors_[state];
  return text_colors_[kControlStateNormal];
}

void LabelCore::PaintLabelText(Control* self, RenderContext* render) {
  std::wstring text = WithLineBreaks(DisplayText(self));
  if (text.empty()) return;
  if (effect_) {
    PaintTextEffect(self, render);
    return;
  }
  UiRect rc = self->GetPos();
  rc.Deflate(text_padding_);
  // A disabled control takes the disabled colour whatever state it last had.
  ControlStateType state = self->IsEnabled() ? self->GetState() : kControlStateDisabled;
  DrawTextKept(render, this, rc, text, TextColorFor(state), font_id_, text_style_, static_cast<uint8_t>(self->GetAlpha()));
}

}  // namespace ui
