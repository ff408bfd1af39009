#include "core/text_reader.h"

#include <fstream>
#include <sstream>

#include "core/utils.h"

namespace {

bool ReadAll(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

bool ValidUtf8(const std::string& b) {
  for (size_t i = 0; i < b.size();) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > b.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(b[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string Utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::wstring w;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    unsigned unit = bigEndian ? (a << 8 | b) : (b << 8 | a);
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < bytes.size()) {
      unsigned a2 = static_cast<unsigned char>(bytes[i + 2]), b2 = static_cast<unsigned char>(bytes[i + 3]);
      unsigned low = bigEndian ? (a2 << 8 | b2) : (b2 << 8 | a2);
      if (low >= 0xDC00 && low < 0xE000) {
        w.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00)));
        i += 2;
        continue;
      }
    }
    if (unit == 0) break;  // the text ends at its first zero
    w.push_back(static_cast<wchar_t>(unit));
  }
  return wide_to_utf8(w);
}

std::string CutAtZero(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

TextEncoding detect_text_encoding(const std::string& path) {
  std::string b;
  if (!ReadAll(path, b)) return TE_UNREADABLE;
  if (b.size() >= 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) return TE_UTF8_BOM;
  if (b.size() >= 2 && b.compare(0, 2, "\xFF\xFE") == 0) return TE_UTF16_LE;
  if (b.size() >= 2 && b.compare(0, 2, "\xFE\xFF") == 0) return TE_UTF16_BE;
  if (b.empty()) return TE_ANSI;
  return ValidUtf8(b) ? TE_UTF8 : TE_ANSI;
}

std::string ansi_to_utf8(const char* text) { return gbk_to_utf8(text); }

std::string utf8_to_ansi(const char* text) { return text ? utf8_to_gbk(CutAtZero(text)) : std::string(); }

size_t split_text_lines(std::string text, const std::string& delimiter, std::vector<std::string>& out) {
  out.clear();
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != ' ') clean.push_back(c);
  if (delimiter.empty()) {
    if (!clean.empty()) out.push_back(clean);
    return out.size();
  }
  size_t start = 0;
  for (;;) {
    size_t p = clean.find(delimiter, start);
    std::string piece = clean.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!piece.empty()) out.push_back(piece);
    if (p == std::string::npos) break;
    start = p + delimiter.size();
  }
  return out.size();
}

std::vector<std::string> read_text_lines(const std::string& path, bool utf8) {
  std::string bytes, text;
  TextEncoding enc = detect_text_encoding(path);
  if (enc == TE_UNREADABLE || !ReadAll(path, bytes)) return {};
  switch (enc) {
    case TE_UTF8: text = CutAtZero(bytes); break;
    case TE_UTF8_BOM: text = CutAtZero(bytes.substr(3)); break;
    case TE_UTF16_LE:
      text = (bytes.size() - 2) % 2 ? std::string() : Utf16ToUtf8(bytes.substr(2), false);
      break;
    case TE_UTF16_BE: text = Utf16ToUtf8(bytes.substr(2), true); break;
    default: text = ansi_to_utf8(CutAtZero(bytes).c_str()); break;
  }
  if (!utf8) text = utf8_to_gbk(text);
  std::vector<std::string> lines;
  split_text_lines(text, "\n", lines);
  return lines;
}
