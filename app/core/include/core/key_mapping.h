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
  // The largest ID of an entry removed in this run: the removed entry's box may still lie on
  // another phone window's video, so a new entry does not get its ID.
  int32_t removedId = 0;
};

// The tool bar adds at most this many key-press entries; a file that holds more is read up to it.
constexpr int kMaxKeyPositions = 30;

KeyMappingLayout& key_mapping_layout();
// Reads the layout from [CONFIG] ENABLE_KEYPOSITION, SHOW_TOOLBAR, SHOW_KEYPOSITION, TOTAL_KEY,
// [KEYCROSS] and [KEYPRESS1] ... of the profile (basicCfg.ini by default).
void load_key_mapping();
// Positions that are not finite numbers in [0, 1] read as 0 (the box's default place); negative
// sizes as 0 (the layout's size).
void load_key_mapping(const CProfile& profile, KeyMappingLayout& out);
// Writes TOTAL_KEY and the entries as [KEYPRESS1] ... renumbered from 1 (ID = the section's
// number), and [KEYCROSS] VALID, with its place, size and keys only when it is valid. False when
// a write failed.
bool save_key_mapping(CProfile& profile, const KeyMappingLayout& layout);
bool save_key_mapping();
