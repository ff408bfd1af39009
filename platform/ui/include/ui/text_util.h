#pragma once
// Text conversions between the kit's wide texts and UTF-8.

#include <string>

#include "ui/ui_export.h"

namespace ui {
UI_EXPORT std::string WideToUtf8(const std::wstring& text);
UI_EXPORT std::wstring Utf8ToWide(const std::string& text);
}  // namespace ui
