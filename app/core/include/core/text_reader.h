// Lines of a user's text file of unknown encoding (byte-order mark, else UTF-8 if the whole file is
// valid UTF-8, else the ANSI code page 936), in UTF-8 or in code page 936.
#pragma once

#include <string>
#include <vector>

enum TextEncoding { TE_UTF8 = 0, TE_UTF8_BOM = 1, TE_UTF16_LE = 2, TE_UTF16_BE = 3, TE_ANSI = 4, TE_UNREADABLE = 5 };

TextEncoding detect_text_encoding(const std::string& path);
// Lines without carriage returns and blanks; empty lines dropped.
std::vector<std::string> read_text_lines(const std::string& path, bool utf8);
size_t split_text_lines(std::string text, const std::string& delimiter, std::vector<std::string>& out);
std::string ansi_to_utf8(const char* text);
std::string utf8_to_ansi(const char* text);
