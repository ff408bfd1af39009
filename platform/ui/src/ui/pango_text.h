#pragma once
// What the drawing code shares of pango: the process's text context (pinned language, fixed font
// options) and font descriptions of the font table's entries. Drawing code only.

#include <pango/pangocairo.h>

#include "ui/font_manager.h"

namespace ui {

// hint: a text rendering hint of RenderContext::SetTextRendering (0 the fixed options).
PangoContext* TextContext(int hint = 0);
// Freed by the caller (pango_font_description_free).
PangoFontDescription* NewFontDescription(const TFontInfo& font);

}  // namespace ui
