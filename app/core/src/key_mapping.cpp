/*
 * Moves the key mapping layout between a settings profile and memory. Loading fills a
 * KeyMappingLayout from the CONFIG, KEYCROSS and numbered KEYPRESS sections, replacing unusable
 * places and negative sizes with 0. Saving writes the keys and the cross back under the same
 * names, but not the three CONFIG switches that loading reads. The overloads without parameters do
 * this on the one shared layout and the settings profile of ConfigManager.
 */
#include "core/key_mapping.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// strtof takes "nan", "inf" and hex floats too: only a finite share of the video in [0, 1]
// is a place.
float ReadFraction(const CProfile& profile, const std::string& section, const char* key) {
  const std::string text = profile.GetString(section, key, "0.0");
  char* end = nullptr;
  const float v = strtof(text.c_str(), &end);
  // An out-of-range value becomes 0 and is not clamped to the nearer end: "1.2" gives 0.0. Text
  // after a valid number is ignored, so "0.5x" gives 0.5.
  if (end == text.c_str() || !std::isfinite(v) || v < 0.0f || v > 1.0f) return 0.0f;
  return v;
}

int ReadSize(const CProfile& profile, const std::string& section, const char* key) {
  return std::max(profile.GetInt(section, key, 0), 0);
}

std::string FractionText(float v) {
  // Even the largest float needs fewer than 50 characters with %f, so the text is never cut.
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%f", static_cast<double>(v));
  return buf;
}

}  // namespace

// The layout is built on the first call, and every caller gets a reference to that same object.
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
  cross.WIDTH = ReadSize(profile, "KEYCROSS", "WIDTH");
  cross.HEIGHT = ReadSize(profile, "KEYCROSS", "HEIGHT");
  // The cast keeps the low 16 bits: a stored 65601 would load as 65.
  cross.VKEY_LEFT = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_LEFT", 65));
  cross.VKEY_TOP = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_TOP", 87));
  cross.VKEY_RIGHT = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_RIGHT", 68));
  cross.VKEY_BOTTOM = static_cast<uint16_t>(profile.GetInt("KEYCROSS", "VKEY_BOTTOM", 83));
  // Without this, loading again would append to the keys already held.
  out.keys.clear();
  // A zero or negative count skips the loop and leaves no keys.
  int total = std::min(profile.GetInt("CONFIG", "TOTAL_KEY", 0), kMaxKeyPositions);
  for (int i = 1; i <= total; ++i) {
    std::string section = "KEYPRESS" + std::to_string(i);
    TKEYPOS key;
    key.ID = profile.GetInt(section, "ID", 0);
    key.X = ReadFraction(profile, section, "X");
    key.Y = ReadFraction(profile, section, "Y");
    key.WIDTH = ReadSize(profile, section, "WIDTH");
    key.HEIGHT = ReadSize(profile, section, "HEIGHT");
    key.VKEY = static_cast<uint16_t>(profile.GetInt(section, "VKEY", 0));
    out.keys.push_back(key);
  }
}

void load_key_mapping() { load_key_mapping(ConfigManager::GetInstance().settingsProfile(), key_mapping_layout()); }

bool save_key_mapping(CProfile& profile, const KeyMappingLayout& layout) {
  // Sections beyond a reduced count are not erased; loading stops at TOTAL_KEY and ignores them.
  bool ok = profile.WriteInt("CONFIG", "TOTAL_KEY", static_cast<int>(layout.keys.size()));
  for (size_t i = 0; i < layout.keys.size(); ++i) {
    const TKEYPOS& key = layout.keys[i];
    const std::string section = "KEYPRESS" + std::to_string(i + 1);
    // The ID is renumbered from the position; key.ID is neither written nor updated.
    ok &= profile.WriteInt(section, "ID", static_cast<int>(i + 1));
    // Since &= does not short-circuit, one failed write still lets the rest run.
    ok &= profile.WriteString(section, "X", FractionText(key.X));
    ok &= profile.WriteString(section, "Y", FractionText(key.Y));
    ok &= profile.WriteInt(section, "WIDTH", key.WIDTH);
    ok &= profile.WriteInt(section, "HEIGHT", key.HEIGHT);
    ok &= profile.WriteInt(section, "VKEY", key.VKEY);
  }
  const TKEYCROSS& cross = layout.cross;
  ok &= profile.WriteInt("KEYCROSS", "VALID", cross.VALID ? 1 : 0);
  // A cross that is off keeps its earlier stored values in the profile.
  if (cross.VALID) {
    ok &= profile.WriteString("KEYCROSS", "X", FractionText(cross.X));
    ok &= profile.WriteString("KEYCROSS", "Y", FractionText(cross.Y));
    ok &= profile.WriteInt("KEYCROSS", "WIDTH", cross.WIDTH);
    ok &= profile.WriteInt("KEYCROSS", "HEIGHT", cross.HEIGHT);
    ok &= profile.WriteInt("KEYCROSS", "VKEY_LEFT", cross.VKEY_LEFT);
    ok &= profile.WriteInt("KEYCROSS", "VKEY_TOP", cross.VKEY_TOP);
    ok &= profile.WriteInt("KEYCROSS", "VKEY_RIGHT", cross.VKEY_RIGHT);
    ok &= profile.WriteInt("KEYCROSS", "VKEY_BOTTOM", cross.VKEY_BOTTOM);
  }
  return ok;
}

bool save_key_mapping() { return save_key_mapping(ConfigManager::GetInstance().settingsProfile(), key_mapping_layout()); }
