#include "core/key_mapping.h"

#include <algorithm>
#include <cstdlib>

namespace {

float ReadFraction(const CProfile& profile, const std::string& section, const char* key) {
  return strtof(profile.GetString(section, key, "0.0").c_str(), nullptr);
}

}  // namespace

KeyMappingLayout& key_mapping_layout() {
  static KeyMappingLayout layout;
  return layout;
}

void load_key_mapping(const CProfile& profile, KeyMappingLayout& out) {
  out.enabled = profile.GetInt("CONFIG", "ENABLE_KEYPOSITION", 0) != 0;
  out.showToolbar = profile.GetInt("CONFIG", "SHOW_TOOLBAR", 0) != 0;
  out.showBoxes = profile.GetInt("CONFIG", "SHOW_KEYPOSITION", 0) != 0;
  TKEYCROSS& cross = out.cross;
  cross.VALID = profile.GetInt("KEYCROSS", "VALID", 0) != 0;
  cross.X = ReadFraction(profile, "KEYCROSS", "X");
  cross.Y = ReadFraction(profile, "KEYCROSS", "Y");
  cross.WIDTH = profile.GetInt("KEYCROSS", "WIDTH", 0);
  cross.HEIGHT = profile.GetInt("KEYCROSS", "HEIGHT", 0);
  cross.VKEY_LEFT = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_LEFT", 65));
  cross.VKEY_TOP = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_TOP", 87));
  cross.VKEY_RIGHT = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_RIGHT", 68));
  cross.VKEY_BOTTOM = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_BOTTOM", 83));
  out.keys.clear();
  int total = std::min(profile.GetInt("CONFIG", "TOTAL_KEY", 0), kMaxKeyPositions);
  for (int i = 1; i <= total; ++i) {
    std::string section = "KEYPRESS" + std::to_string(i);
    TKEYPOS key;
    key.ID = profile.GetInt(section, "ID", 0);
    key.X = ReadFraction(profile, section, "X");
    key.Y = ReadFraction(profile, section, "Y");
    key.WIDTH = profile.GetInt(section, "WIDTH", 0);
    key.HEIGHT = profile.GetInt(section, "HEIGHT", 0);
    key.VKEY = static_cast<uint16_t>(profile.GetInt(section, "VKEY", 0));
    out.keys.push_back(key);
  }
}

void load_key_mapping() { load_key_mapping(ConfigManager::GetInstance().settingsProfile(), key_mapping_layout()); }
