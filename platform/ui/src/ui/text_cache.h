#pragma once
// Laid-out texts and effect pictures kept between layouts and paints. Each thread keeps its own (a
// label is measured and painted on its window's thread). Measured sizes are shared by every label
// with the same text, font, flags and width; paint layouts and effect pictures are kept per label,
// keyed by its address and by everything the result depends on, so an entry is never used for
// another text, font, flag or width (nor for another label that took a freed label's address). The
// tables are emptied when they grow past their bound.

#include <memory>
#include <string>

#include "ui/render_context.h"
#include "ui/ui_types.h"

namespace ui {

// RenderContext::MeasureText of `owner`'s text: laid out once for all labels while nothing it depends
// on changes.
UiRect MeasureTextKept(const void* owner, const std::wstring& text, const std::wstring& font_id, uint32_t style,
                       int width);
// RenderContext::DrawText with `owner`'s kept layout.
void DrawTextKept(RenderContext* render, const void* owner, const UiRect& rc, const std::wstring& text, uint32_t argb,
                  const std::wstring& font_id, uint32_t style, uint8_t alpha);

// An effect picture kept for `owner`: the one made for `key` (what the picture depends on, as text),
// or null.
RenderContext* KeptEffectPicture(const void* owner, const std::wstring& key);
RenderContext* KeepEffectPicture(const void* owner, const std::wstring& key, std::unique_ptr<RenderContext> picture);

}  // namespace ui
