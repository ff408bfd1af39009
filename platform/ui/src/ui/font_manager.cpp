#include "ui/font_manager.h"

#include "ui/text_util.h"

namespace ui {
namespace {

struct FontTable {
  std::map<std::wstring, TFontInfo> fonts;
  std::wstring default_id;
  std::map<std::wstring, std::string> aliases;
  TFontInfo builtin;
  FontTable() {
    builtin.face_name = L"Noto Sans CJK SC";
    builtin.size = 12;
    // The Windows faces the layouts name, and the generic families, all go to the pinned face.
    for (const wchar_t* face : {L"微软雅黑", L"Microsoft YaHei", L"Microsoft YaHei UI", L"宋体", L"SimSun", L"新宋体",
                                L"黑体", L"SimHei", L"Arial", L"Tahoma", L"Segoe UI", L"system", L"sans-serif",
                                L"Sans"}) {
      aliases[face] = FontManager::kPinnedFamily;
    }
  }
};

FontTable& Table() {
  static FontTable* table = new FontTable();
  return *table;
}

}  // namespace

void FontManager::AddFont(const std::wstring& id, const TFontInfo& info, bool is_default) {
  auto& t = Table();
  t.fonts[id] = info;
  if (is_default || t.default_id.empty()) t.default_id = id;
}

const TFontInfo& FontManager::GetFont(const std::wstring& id) {
  auto& t = Table();
  auto it = t.fonts.find(id);
  if (it != t.fonts.end()) return it->second;
  it = t.fonts.find(t.default_id);
  return it != t.fonts.end() ? it->second : t.builtin;
}

bool FontManager::HasFont(const std::wstring& id) { return Table().fonts.count(id) != 0; }

void FontManager::RemoveAll() {
  Table().fonts.clear();
  Table().default_id.clear();
}

std::string FontManager::MapFamily(const std::wstring& face) {
  auto& t = Table();
  auto it = t.aliases.find(face);
  if (it != t.aliases.end()) return it->second;
  // Faces outside the table still get the pinned family: no other face carries the glyphs the
  // client's texts need, and a stable face keeps renders reproducible.
  if (face.empty()) return kPinnedFamily;
  return std::string(WideToUtf8(face)) + "," + kPinnedFamily;
}

void FontManager::AddAlias(const std::wstring& face, const std::string& family) { Table().aliases[face] = family; }

}  // namespace ui
