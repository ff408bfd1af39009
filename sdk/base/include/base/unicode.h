#pragma once
// Text conversions between UTF-8, wide text (wchar_t, UTF-32 on this platform) and the ANSI code
// page, which here is GB18030 (the superset of code page 936). Invalid input is replaced rather
// than rejected, as the conversions of the original platform do.

#include <base/base_export.h>

#include <string>

namespace base {

class BASE_EXPORT CUnicode {
public:
  // ANSI to wide; new[]-allocated, zero-terminated, freed by the caller with delete[].
  static wchar_t* char2wchar(const char* text);
  // Wide to ANSI; new[]-allocated, zero-terminated, freed by the caller with delete[].
  static char* wchar2char(const wchar_t* text);
  // UTF-8 (leading U+FEFF dropped) to ANSI.
  static std::string utf8tostring(const std::string& text);
  // Wide to ANSI.
  static std::string ws2s(std::wstring& text);
  // Wide to ANSI; empty on failure.
  static std::string WChar2Ansi(const wchar_t* text);
  // UTF-8 to wide, leading U+FEFF dropped; empty for null or failure.
  static std::wstring UTF8ToWString(const char* text);
  // ANSI (whole string) to UTF-8.
  static std::string GBToUTF8(const std::string& text);
  static std::string s2utf8(const std::string& text);
  // Wide to UTF-8; empty for null or failure.
  static std::string ws2utf8(const wchar_t* text);
  // UTF-8 to ANSI; a byte-order mark is kept.
  static std::string UTF8ToGB(const std::string& text);
  // ANSI (whole string) to wide.
  static std::wstring s2ws(const std::string& text);
  // ANSI of exactly |length| bytes to wide; a leading U+FEFF is removed; empty on failure.
  static std::wstring Ansi2WChar(const char* text, int length);
};

} // namespace base
