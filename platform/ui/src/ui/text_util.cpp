/*
 * Converts between wide strings holding one code point per wchar_t and UTF-8, and counts the bytes
 * a text takes in GB18030. Both converters put U+FFFD in place of what is not valid instead of
 * failing, so a caller gets no error signal. The byte counts go through a single iconv descriptor
 * shared by the process and guarded by a lock.
 */
#include "ui/text_util.h"

#include <iconv.h>

#include <mutex>

namespace ui {

std::string WideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // Surrogates and values past U+10FFFF have no UTF-8 form; their replacement U+FFFD then takes
    // the three-byte branch.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Malformed sequences become U+FFFD, one per bad byte.
std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0, n = text.size();
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    uint32_t c;
    int len;
    if (b < 0x80) { c = b; len = 1; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; len = 2; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; len = 3; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; len = 4; }
    else { out += L'\xFFFD'; ++i; continue; }
    // Only the lead byte is skipped, so a sequence cut off by the end of the text gives one U+FFFD
    // for each byte left.
    if (i + len > n) { out += L'\xFFFD'; ++i; continue; }
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      unsigned char cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (cb & 0x3F);
    }
    // The smallest code point each length may carry, indexed by len, to reject overlong forms: C0
    // 80 decodes to 0 with len 2, below 0x80, and ends as two U+FFFD.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (!ok || c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { out += L'\xFFFD'; ++i; continue; }
    out += static_cast<wchar_t>(c);
    i += len;
  }
  return out;
}

int AnsiCharBytes(wchar_t ch) {
  uint32_t c = static_cast<uint32_t>(ch);
  if (c < 0x80) return 1;
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1;  // written as '?'
  // One converter for the process; iconv keeps state per descriptor, hence the lock.
  static std::mutex mutex;
  static iconv_t cd = iconv_open("GB18030", "UTF-32LE");
  // Without a converter the count is an estimate: two bytes inside the BMP, four above it.
  if (cd == reinterpret_cast<iconv_t>(-1)) return c >= 0x10000 ? 4 : 2;
  unsigned char in[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(c >> 8),
                         static_cast<unsigned char>(c >> 16), 0};
  char out[8];
  char* inp = reinterpret_cast<char*>(in);
  char* outp = out;
  size_t in_left = sizeof(in), out_left = sizeof(out);
  std::lock_guard<std::mutex> lock(mutex);
  // Puts the descriptor back in its initial state, so an earlier failed conversion cannot affect
  // this one.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &inp, &in_left, &outp, &out_left) == static_cast<size_t>(-1)) return 1;
  // The space used up is the length: U+4E2D leaves 6 of the 8 bytes, which gives 2.
  return static_cast<int>(sizeof(out) - out_left);
}

size_t AnsiByteLength(const std::wstring& text) {
  size_t n = 0;
  for (wchar_t c : text) n += static_cast<size_t>(AnsiCharBytes(c));
  return n;
}

}  // namespace ui
