// Lines of a user's text file of unknown encoding (byte-order mark, else UTF-8 if the whole file is
// valid UTF-8, else the ANSI code page 936), in UTF-8 or in code page 936.
#pragma once

#include <string>
#include <vector>

enum TextEncoding { TE_UTF8 = 0, TE_UTF8_BOM = 1, TE_UTF16_LE = 2, TE_UTF16_BE = 3, TE_ANSI = 4, TE_UNREADABLE = 5 };

TextEncoding detect_text_encoding(const std::string& path);
// Lines without carriage returns; empty lines dropped. Blanks inside a line are part of it.
std::vector<std::string> read_text_lines(const std::string& path, bool utf8);
// The whole text of a file of at most maxBytes, read once and decoded as read_text_lines does (line
// ends kept): kTextRead with the text; kTextUnreadable (empty) when it cannot be opened or read;
// kTextTooLarge (empty; no more than maxBytes + 1 bytes read) when it is larger.
enum TextReadResult { kTextRead = 0, kTextUnreadable = 1, kTextTooLarge = 2 };
int read_text_limited(const std::string& path, bool utf8, size_t maxBytes, std::string& text);
// The pieces of the text between delimiters, carriage returns removed; empty pieces dropped.
size_t split_text_lines(std::string text, const std::string& delimiter, std::vector<std::string>& out);
std::string ansi_to_utf8(const char* text);
std::string utf8_to_ansi(const char* text);

// Code pages as the conversions name them: 0 (the ANSI code page) and 936 are GB18030 here (the
// superset of 936), 65001 is UTF-8; any other number is the iconv character set "CP<n>".
constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;
// Narrow text of a code page to wide text, up to its first zero; a byte sequence the code page
// does not know becomes U+FFFD. Empty for null or a code page this system cannot convert.
std::wstring multibyte_to_wide(const char* text, unsigned codePage);
// Wide text to a code page, up to its first zero; a character the code page cannot hold becomes
// its default character "?". Empty on failure (an unknown code page).
std::string wide_to_multibyte(const std::wstring& text, unsigned codePage);
std::string wide_chars_to_multibyte(const wchar_t* text, unsigned codePage);
