// The settings window's rules without a window: the sizes of the phone-window slider, the limits of
// its number edits, the restart question of Save and the tool-bar editor's list operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config_manager.h"

namespace misc {

struct PadWindowSize {
  int width = 0, height = 0;
};

// The phone-window size at p percent of the slider (24 to 100; other values are brought into the
// range): height = integer part of p / 100 x 1280 + 40, at least 392; width = integer part of
// (height - 40) x 0.5625 + 40. 24 gives 238 x 392, 100 gives 760 x 1320.
PadWindowSize window_size_for_percent(double percent);

// The outer size an open phone window takes for the settings' width and height: portrait
// (width - s) x (height + t), landscape height x (width - s + t), where t is the window's tool-bar
// height and s is 40 when its tool box is hidden.
PadWindowSize pad_window_outer_size(int width, int height, bool portrait, int toolBarHeight, bool toolBoxHidden);

// The number edits of the settings window ("rich_delay_time", "rich_window_w"/"rich_window_h",
// "rich_window_col") and what a typed text does.
enum class NumberEdit { kDelaySeconds, kWindowSize, kColumns };
struct EditOutcome {
  bool store = false;   // the value goes to the setting
  int value = 0;
  bool rewrite = false;  // the edit shows `text` instead of what was typed
  std::wstring text;
};
// Digits only (the edit lets nothing else in; anything else reads as not a digit and ends the
// number); a number too large for an int saturates, so it is clamped like any other.
//   delay seconds: empty is 0; clamped to 0..9999; stored and shown as "%d".
//   window size:   above 9999 is 9999; 1..9999 stored and shown; below 1 (empty, 0) stored as it
//                  is (Save repairs it) and the text left alone.
//   columns:       above 99 is 99; 0 is 1 (the column count divides the screen); 1..99 stored and
//                  shown; an empty text stores nothing and is left alone while the user types.
EditOutcome apply_number_edit(NumberEdit kind, const std::wstring& text);

// Whether Save asks for a restart: "hide_keyboard" or "pull_stream_mode" differs from the values
// the window opened with.
bool restart_needed(const UserSettings& opening, const UserSettings& now);

// ---- the tool-bar editor's operations on the three lists (every tool in exactly one list) ----

// The top bar holds at most this many tools placed by the editor.
constexpr size_t kTopToolLimit = 2;
// Moves entry `retainedIndex` of the retained list to the end of the top (or right) list; false
// when there is no such entry.
bool add_retained_tool(ToolLists& lists, bool top, int retainedIndex);
// Moves entry `index` of the top (or right) list to the end of the retained list; false when there
// is no such entry.
bool remove_tool(ToolLists& lists, bool top, int index);
// Swaps entry `index` of the top (or right) list with its neighbour `step` (-1 up, +1 down); the
// entry's new index, or -1 when nothing moved (no such entry, or it is already first or last).
int move_tool(ToolLists& lists, bool top, int index, int step);

}  // namespace misc
