#pragma once
// Text conversions between the kit's wide texts and UTF-8, and lengths in the ANSI code page
// (GB18030, which stands for the Chinese system's code page 936).

#include <string>

#include "ui/ui_export.h"

namespace ui {
UI_EXPORT std::string WideToUtf8(const std::wstring& text);
UI_EXPORT std::wstring Utf8ToWide(const std::string& text);
// Bytes of one character in the ANSI code page: 1 for ASCII, 2 for the common Chinese characters,
// 4 for the rest of Unicode.
UI_EXPORT int AnsiCharBytes(wchar_t ch);
// Bytes of a text in the ANSI code page (what a 20-byte name limit counts).
UI_EXPORT size_t AnsiByteLength(const std::wstring& text);
}  // namespace ui
