#pragma once
// The named fonts of the theme and the family aliases. Every face resolves through fontconfig to
// one pinned family, with the zh-cn language set so that Han characters take their Simplified
// Chinese shapes; Windows face names of the layouts map to it through the alias table.

#include <map>
#include <string>

#include "ui/ui_export.h"

namespace ui {

struct TFontInfo {
  std::wstring face_name;
  int size = 12;  // pixels
  bool bold = false;
  bool underline = false;
  bool italic = false;
  bool strikeout = false;
};

class UI_EXPORT FontManager {
 public:
  static constexpr const char* kPinnedFamily = "Noto Sans CJK SC";
  static constexpr const char* kLanguage = "zh-cn";

  // UI thread. A default font is used for empty or unknown ids; the first font added with
  // `is_default` (or the built-in 12-pixel pinned face) is the default.
  static void AddFont(const std::wstring& id, const TFontInfo& info, bool is_default = false);
  static const TFontInfo& GetFont(const std::wstring& id);
  static bool HasFont(const std::wstring& id);
  static void RemoveAll();
  // The family that fontconfig is asked for in place of a face name of the layouts.
  static std::string MapFamily(const std::wstring& face);
  // Extra alias (face name of a layout -> family); the built-in table covers the Windows faces.
  static void AddAlias(const std::wstring& face, const std::string& family);
};

}  // namespace ui
