/*
 * Splits an image attribute text into its file and modifiers, keeping each result per thread under
 * the whole text, so a repeated text costs one lookup.
 */
#include "image_lookup.h"

#include <cwchar>
#include <unordered_map>

#include "ui/control.h"

namespace ui {

const ImageAttr& ParseImageAttr(const std::wstring& attr) {
  thread_local std::unordered_map<std::wstring, ImageAttr> parsed;
  if (auto it = parsed.find(attr); it != parsed.end()) return it->second;
  // Emptying the table destroys the results handed out earlier, which is why callers may not hold
  // a reference across calls.
  if (parsed.size() >= 4096) parsed.clear();
  ImageAttr a;
  a.file = attr;
  // "file='a.png' fade='9'" gives a.png; a text without this prefix stays whole as the file.
  if (a.file.rfind(L"file='", 0) == 0) a.file = a.file.substr(6, a.file.find(L'\'', 6) - 6);
  auto value_of = [&](const wchar_t* key) -> std::wstring {
    const std::wstring k = std::wstring(key) + L"='";
    size_t p = attr.find(k);
    if (p == std::wstring::npos) return L"";
    p += k.size();
    return attr.substr(p, attr.find(L'\'', p) - p);
  };
  if (auto s = value_of(L"source"); !s.empty()) {
    a.has_source = true;
    a.source = ParseRect(s);
  }
  if (auto d = value_of(L"dest"); !d.empty()) {
    a.has_dest = true;
    a.dest = ParseRect(d);
  }
  if (auto f = value_of(L"fade"); !f.empty()) a.fade = static_cast<int>(wcstol(f.c_str(), nullptr, 10));
  return parsed.emplace(attr, std::move(a)).first->second;
}

}  // namespace ui
