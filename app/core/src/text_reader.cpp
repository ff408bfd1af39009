/*
 * Reads text files of unknown encoding and converts between character sets. File bytes pass from
 * ReadAtMost through EncodingOf to TextOf, which brings them to UTF-8 first and from there to GBK
 * if asked; read_text_lines then splits the result, while read_text_limited returns it whole with
 * a status. The code page functions go through Convert, which wraps iconv and replaces what it
 * cannot carry over.
 */
#include "core/text_reader.h"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "core/utils.h"

namespace {

// At most limit + 1 bytes of the user's file, so that a larger file is known without reading it
// whole. A FIFO, a device or a folder is refused as unreadable without waiting on it.
int ReadAtMost(const std::string& path, size_t limit, std::string& out) {
  out.clear();
  const int fd = open_regular_file(path);
  if (fd < 0) return kTextUnreadable;
  int result = kTextRead;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = kTextUnreadable;
      break;
    }
    if (n == 0) break;
    // Subtracting the smaller of the two keeps the unsigned difference from wrapping. With a limit
    // of 70000 and 65536 bytes held, 4464 more may come; a file of exactly limit bytes passes.
    if (static_cast<size_t>(n) > limit - std::min(limit, out.size())) {
      result = kTextTooLarge;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (result != kTextRead) out.clear();
  return result;
}

bool ReadAll(const std::string& path, std::string& out) { return ReadAtMost(path, SIZE_MAX, out) == kTextRead; }

// Judges by bit patterns: the lead byte tells the length, and the bytes after it must look like
// 10xxxxxx. The GBK pair D6 D0 fails, as D6 announces two bytes but D0 is no continuation; a
// sequence cut off at the end fails too.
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
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra step of 2 below skips the
        // low half, which is already used.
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

// The marks are tested first: EF BB BF is itself valid UTF-8, and FF FE is not, so it would pass
// for ANSI. Plain ASCII counts as TE_UTF8, an empty file as TE_ANSI.
TextEncoding EncodingOf(const std::string& b) {
  if (b.size() >= 3 && b.compare(0, 3, "\xEF\xBB\xBF") == 0) return TE_UTF8_BOM;
  if (b.size() >= 2 && b.compare(0, 2, "\xFF\xFE") == 0) return TE_UTF16_LE;
  if (b.size() >= 2 && b.compare(0, 2, "\xFE\xFF") == 0) return TE_UTF16_BE;
  if (b.empty()) return TE_ANSI;
  return ValidUtf8(b) ? TE_UTF8 : TE_ANSI;
}

}  // namespace

TextEncoding detect_text_encoding(const std::string& path) {
  std::string b;
  if (!ReadAll(path, b)) return TE_UNREADABLE;
  return EncodingOf(b);
}

namespace {

std::string CharsetOf(unsigned codePage) {
  if (codePage == CP_ACP || codePage == 936) return "GB18030";
  if (codePage == CP_UTF8) return "UTF-8";
  // 1252 becomes "CP1252"; a name that iconv does not know makes Convert fail, and its callers
  // then return an empty string.
  return "CP" + std::to_string(codePage);
}

// iconv from one character set to another; what cannot be converted is replaced: an input byte the
// source set does not know by `badInput` (in the target set), a character the target set cannot
// hold by `unmappable`. False when the conversion is not known.
bool Convert(const std::string& to, const std::string& from, const std::string& in, const std::string& badInput,
             const std::string& unmappable, size_t unitBytes, std::string& out) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  out.clear();
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, sizeof buf - room);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    if (errno == EILSEQ && unitBytes > 1) {
      // A wide character the target cannot hold (input of whole units: never a broken sequence).
      out += unmappable;
      size_t skip = left < unitBytes ? left : unitBytes;
      src += skip;
      left -= skip;
      continue;
    }
    // An invalid or cut-off sequence of the source.
    out += badInput;
    // Only one byte is skipped, not a whole sequence, so that decoding can pick up again at the
    // very next byte. Each byte skipped adds one badInput.
    ++src;
    --left;
  }
  char* dst = buf;
  size_t room = sizeof buf;
  iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, sizeof buf - room);
  iconv_close(cd);
  return true;
}

}  // namespace

std::wstring multibyte_to_wide(const char* text, unsigned codePage) {
  if (!text) return std::wstring();
  std::string utf8;
  if (!Convert("UTF-8", CharsetOf(codePage), text, "\xEF\xBF\xBD", "", 1, utf8)) return std::wstring();
  return utf8_to_wide(utf8);
}

std::string wide_chars_to_multibyte(const wchar_t* text, unsigned codePage) {
  if (!text) return std::string();
  std::wstring w(text);
  std::string utf32;
  for (wchar_t c : w) {
    uint32_t v = static_cast<uint32_t>(c);
    // Surrogates and values past 0x10FFFF become '?' here, so iconv sees only valid four-byte
    // units and an EILSEQ means a character the target lacks. U+4E2D is stored as 2D 4E 00 00.
    if (v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) v = '?';
    for (int i = 0; i < 4; ++i) utf32.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out;
  if (!Convert(CharsetOf(codePage), "UTF-32LE", utf32, "?", "?", 4, out)) return std::string();
  return out;
}

std::string wide_to_multibyte(const std::wstring& text, unsigned codePage) {
  return wide_chars_to_multibyte(text.c_str(), codePage);
}

std::string ansi_to_utf8(const char* text) { return gbk_to_utf8(text); }

std::string utf8_to_ansi(const char* text) { return text ? utf8_to_gbk(CutAtZero(text)) : std::string(); }

// Carriage returns are removed throughout and empty pieces dropped: "a\r\n\r\nb" split at "\n"
// gives "a" and "b". Positions in out are therefore not line numbers of the text, and a delimiter
// containing '\r' never matches.
size_t split_text_lines(std::string text, const std::string& delimiter, std::vector<std::string>& out) {
  out.clear();
  std::string clean;
  for (char c : text)
    if (c != '\r') clean.push_back(c);
  // An empty delimiter would match at start again and again without moving on, so the text is kept
  // as one piece.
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

namespace {

std::string TextOf(const std::string& bytes, bool utf8) {
  std::string text;
  switch (EncodingOf(bytes)) {
    case TE_UTF8: text = CutAtZero(bytes); break;
    case TE_UTF8_BOM: text = CutAtZero(bytes.substr(3)); break;
    case TE_UTF16_LE:
      text = (bytes.size() - 2) % 2 ? std::string() : Utf16ToUtf8(bytes.substr(2), false);
      break;
    case TE_UTF16_BE: text = Utf16ToUtf8(bytes.substr(2), true); break;
    default: text = ansi_to_utf8(CutAtZero(bytes).c_str()); break;
  }
  if (!utf8) text = utf8_to_gbk(text);
  return text;
}

}  // namespace

// An unreadable file gives an empty list, just as an empty one does; read_text_limited tells the
// two apart by its status.
std::vector<std::string> read_text_lines(const std::string& path, bool utf8) {
  std::string bytes;
  if (!ReadAll(path, bytes)) return {};
  std::vector<std::string> lines;
  split_text_lines(TextOf(bytes, utf8), "\n", lines);
  return lines;
}

// maxBytes bounds the raw file, not the result: a two-byte GBK character mostly takes three bytes
// in UTF-8, so text can end up longer than maxBytes.
int read_text_limited(const std::string& path, bool utf8, size_t maxBytes, std::string& text) {
  text.clear();
  std::string bytes;
  const int read = ReadAtMost(path, maxBytes, bytes);
  if (read != kTextRead) return read;
  text = TextOf(bytes, utf8);
  return kTextRead;
}
