// The phone window's key mapping (keys that become touches on the phone), kept process-wide and
// loaded from basicCfg.ini once at start-up. UI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/config_manager.h"

// One key-press box: its centre as fractions of the video view, its size and its hot-key word.
struct TKEYPOS {
  int32_t ID = 0;
  float X = 0, Y = 0;
  int32_t WIDTH = 0, HEIGHT = 0;
  uint16_t VKEY = 0;
};

// The direction pad.
struct TKEYCROSS {
  bool VALID = false;
  float X = 0, Y = 0;
  int32_t WIDTH = 0, HEIGHT = 0;
  uint16_t VKEY_LEFT = 65, VKEY_TOP = 87, VKEY_RIGHT = 68, VKEY_BOTTOM = 83;
};

struct KeyMappingLayout {
  bool enabled = false;       // key presses become touches
  bool showToolbar = false;   // new phone windows show the key-position tool bar
  bool showBoxes = false;     // new phone windows show the boxes
  std::vector<TKEYPOS> keys;  // in order of creation
  TKEYCROSS cross;
};

// A phone window tracks the held keys in a 32-bit mask: entries beyond that are not read.
constexpr int kMaxKeyPositions = 32;

KeyMappingLayout& key_mapping_layout();
// Reads the layout from [CONFIG] ENABLE_KEYPOSITION, SHOW_TOOLBAR, SHOW_KEYPOSITION, TOTAL_KEY,
// [KEYCROSS] and [KEYPRESS1] ... of the profile (basicCfg.ini by default).
void load_key_mapping();
void load_key_mapping(const CProfile& profile, KeyMappingLayout& out);
