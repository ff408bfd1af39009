// The main window's rules as plain functions over copied values: the ten-minute task's choices,
// hot-key words, the preview grid's page arithmetic and what a layout does to each phone's stream,
// previous and next, the quality prompt, the arrangement of phone windows, the search terms, the
// sync-target rule and the restart checks after a reboot. Any thread; no window involved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/win32_shim.h"

struct PadInfo;
class PadControl;

namespace main_window {

// ---- the ten-minute task ----
constexpr int kTimerTaskSeconds = 600;
constexpr int64_t kReminderEverySeconds = 1800;
constexpr int64_t kIdleSeconds = 2400;         // no input for longer: no list refresh
constexpr int64_t kListFreshSeconds = 900;     // a list younger than this is not refreshed

struct TimerTaskStep {
  bool remind = false;  // the activity request asks for the reminder (true) or not
  bool reload = false;  // the phone list is asked for again
};
// now, the user's last input (<= 0: now), the last list refresh (0: never), and the time the
// reminder last fired (updated when it fires).
TimerTaskStep timer_task_step(int64_t now, int64_t lastInput, int64_t lastListTime, int64_t& lastReminder);

// ---- hot keys ----
enum HotKeyId : int {
  ID_HOTKEY_CLOSE_WINDOWS = 1000,
  ID_HOTKEY_ALIGN_WINDOWS = 1001,
  ID_HOTKEY_SYNC_SWITCH = 1002,
  ID_HOTKEY_BOSS = 1003,
  ID_HOTKEY_PREV = 1004,
  ID_HOTKEY_NEXT = 1005,
};
// A word holds the virtual key in its low byte and the modifiers in its high byte (1 Shift, 2 Ctrl,
// 4 Alt, 8 the Windows key). False, nothing registered, when the key is 0.
bool hot_key_parts(uint16_t word, UINT& modifiers, UINT& vk);

// ---- the preview grid ----
struct TileSize {
  int width = 0, height = 0, gap = 0;
};
// By zoom index 0-5 (others clamp) and orientation (1 portrait, any other value landscape).
TileSize tile_size(int scale, int direction);

struct PageLayout {
  int columns = 1, rows = 1, perPage = 1;
  int pageCount = 0;
  int page = 0;  // the page to show, clamped; -1: nothing to lay out
};
// The grid's width and height, the tile size, the number of previewed phones and the wished page.
PageLayout page_layout(int width, int height, const TileSize& tile, int count, int page);
// The page that shows position index of the preview list.
inline int page_of_index(int index, int perPage) { return perPage > 0 && index >= 0 ? index / perPage : 0; }

// What a layout does to one phone with a tile.
enum class PreviewAction { kNone, kShow, kHide };
struct PreviewQueue {
  PreviewAction action = PreviewAction::kNone;
  bool start = false, startHidden = false;
};
// onPage, tileVisible, keep, sync_page_device, whether the kept phones plus the page stay within
// the background limit, and whether the phone's session runs already.
PreviewQueue preview_action(bool onPage, bool tileVisible, bool keep, bool syncPageDevice, bool withinLimit,
                            bool started);
constexpr int kBackgroundLimit = 200;
constexpr size_t kPreviewBatch = 5;

// ---- previous and next ----
// The position to open in a preview list of size entries from position pos (-1: not in the list);
// -1 when none.
int neighbour_index(int size, int pos, bool next);

// ---- quality prompt ----
// The level to offer for this many open high-definition windows: 3 at exactly 8, 4 at 16 or more,
// else 0 (nothing).
int quality_prompt_level(int hdWindows);
// "NOPROMPT_TEMP_QUALITY": 257 yes remembered (1), 256 no remembered (0), anything else asks (-1).
int remembered_quality_answer(int value);
constexpr int kQualityRememberYes = 257;
constexpr int kQualityRememberNo = 256;

// ---- arranging phone windows ----
struct AlignCell {
  int width = 0, height = 0;
};
AlignCell align_cell(int workWidth, int columns, bool portrait, bool byWindowSize, int windowWidth, int windowHeight);
// One window to place: its tool-bar height and whether its side tool box is collapsed.
struct AlignInput {
  int toolBarHeight = 0;
  bool sideCollapsed = false;
};
// Window rectangles (x, y, width, height) in order, from the work area's top-left corner.
std::vector<RECT> align_rects(int left, int top, const AlignCell& cell, int columns, bool coverToolbar,
                              const std::vector<AlignInput>& windows);

// ---- search ----
// The terms of the search box: split at line breaks, blanks and commas; empty ones dropped.
std::vector<std::string> search_terms(const std::string& text);
// No terms match everything; else a term within the name (ASCII case ignored), or equal to the
// instance id or code.
bool search_matches(const std::string& name, const std::string& instanceId, const std::string& code,
                    const std::vector<std::string>& terms);

// ---- sync targets ----
bool is_sync_target(bool pullStream, bool pending, int backendType, bool syncPageDevice, bool tileVisible);

// ---- restart checks after a reboot or reset ----
struct RestartOps {
  std::function<bool(PadControl&)> hasStatusText;
  std::function<bool(PadControl&)> isStarted;
  std::function<void(PadControl&)> clearStatus;
  std::function<void(PadControl&)> start;
  static RestartOps Default();
};
// One pass: sessions that show a status text are cleared when running, else started; returns how
// many were started (0 ends the checks).
int restart_pass(const std::vector<std::shared_ptr<PadControl>>& sessions, const RestartOps& ops);

}  // namespace main_window
