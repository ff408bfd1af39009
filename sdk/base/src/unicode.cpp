#include "base/unicode.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace base {
namespace {

// The ANSI code page of the original platform's Chinese locale (936); GB18030 is its superset.
constexpr const char* kAnsi = "GB18030";
constexpr const char* kWide = "WCHAR_T";
constexpr const char* kUtf8 = "UTF-8";

// Converts |len| bytes from |from| to |to|. When |strict| is false, every input unit that cannot be
// converted is skipped (|unitSize| bytes) and |replacement| (already in the target encoding) is
// written instead. Returns false when the converter cannot be made or, in strict mode, on any
// invalid input.
bool Convert(const char* to, const char* from, const char* in, size_t len, std::string& out, bool strict,
             const std::string& replacement, size_t unitSize) {
  out.clear();
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in);
  size_t srcLeft = len;
  char buf[1024];
  bool ok = true;
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof(buf);
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, sizeof(buf) - dstLeft);
    if (r != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ: invalid unit; EINVAL: the input ends inside a multi-byte sequence.
    if (strict) {
      ok = false;
      break;
    }
    out += replacement;
    size_t skip = unitSize < srcLeft ? unitSize : srcLeft;
    src += skip;
    srcLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  if (ok) {
    char* dst = buf;
    size_t dstLeft = sizeof(buf);
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, sizeof(buf) - dstLeft);
  }
  iconv_close(cd);
  return ok;
}

std::wstring BytesToWide(const std::string& bytes) {
  return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

std::string ReplacementWide() {
  wchar_t r = 0xFFFD;
  return std::string(reinterpret_cast<const char*>(&r), sizeof(r));
}

void DropBom(std::wstring& w) {
  if (!w.empty() && w[0] == 0xFEFF) w.erase(0, 1);
}

std::wstring Utf8ToWide(const char* text, size_t len, bool dropBom) {
  std::string bytes;
  Convert(kWide, kUtf8, text, len, bytes, false, ReplacementWide(), 1);
  std::wstring w = BytesToWide(bytes);
  if (dropBom) DropBom(w);
  return w;
}

std::string WideToAnsi(const wchar_t* text, size_t n) {
  std::string out;
  if (!Convert(kAnsi, kWide, reinterpret_cast<const char*>(text), n * sizeof(wchar_t), out, false, "?",
               sizeof(wchar_t)))
    return {};
  return out;
}

std::string WideToUtf8(const wchar_t* text, size_t n) {
  std::string out;
  if (!Convert(kUtf8, kWide, reinterpret_cast<const char*>(text), n * sizeof(wchar_t), out, false,
               "\xEF\xBF\xBD", sizeof(wchar_t)))
    return {};
  return out;
}

} // namespace

wchar_t* CUnicode::char2wchar(const char* text) {
  std::wstring w = Ansi2WChar(text, text ? static_cast<int>(strlen(text)) : 0);
  wchar_t* out = new wchar_t[w.size() + 1];
  wmemcpy(out, w.c_str(), w.size() + 1);
  return out;
}

char* CUnicode::wchar2char(const wchar_t* text) {
  std::string s = WChar2Ansi(text);
  char* out = new char[s.size() + 1];
  memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

std::string CUnicode::utf8tostring(const std::string& text) {
  std::wstring w = Utf8ToWide(text.data(), text.size(), true);
  return WideToAnsi(w.data(), w.size());
}

std::string CUnicode::ws2s(std::wstring& text) { return WChar2Ansi(text.c_str()); }

std::string CUnicode::WChar2Ansi(const wchar_t* text) {
  if (text == nullptr) return {};
  return WideToAnsi(text, wcslen(text));
}

std::wstring CUnicode::UTF8ToWString(const char* text) {
  if (text == nullptr) return {};
  return Utf8ToWide(text, strlen(text), true);
}

std::string CUnicode::GBToUTF8(const std::string& text) {
  std::wstring w = Ansi2WChar(text.data(), static_cast<int>(text.size()));
  return WideToUtf8(w.data(), w.size());
}

std::string CUnicode::s2utf8(const std::string& text) { return GBToUTF8(text); }

std::string CUnicode::ws2utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  return WideToUtf8(text, wcslen(text));
}

std::string CUnicode::UTF8ToGB(const std::string& text) {
  std::wstring w = Utf8ToWide(text.data(), text.size(), false);
  return WideToAnsi(w.data(), w.size());
}

std::wstring CUnicode::s2ws(const std::string& text) {
  return Ansi2WChar(text.data(), static_cast<int>(text.size()));
}

std::wstring CUnicode::Ansi2WChar(const char* text, int length) {
  if (text == nullptr || length <= 0) return {};
  std::string bytes;
  if (!Convert(kWide, kAnsi, text, static_cast<size_t>(length), bytes, false, ReplacementWide(), 1)) return {};
  std::wstring w = BytesToWide(bytes);
  DropBom(w);
  return w;
}

namespace detail {
// Strict UTF-8 reading used by the path helpers: false when |text| is not valid UTF-8.
bool StrictUtf8ToWide(const char* text, size_t len, std::wstring& out) {
  std::string bytes;
  if (!Convert(kWide, kUtf8, text, len, bytes, true, {}, 1)) return false;
  out = BytesToWide(bytes);
  return true;
}
} // namespace detail

} // namespace base
