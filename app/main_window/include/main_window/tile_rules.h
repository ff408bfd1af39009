// What a preview tile shows, as rules without a window: the page for a phone's state, the grant
// flag, the sizes per tile mode and the expiry countdown's rhythm.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/data_records.h"

namespace main_window {

// Pages of the tile's tab box.
enum TilePage : int { kPageVideo = 0, kPageMaintenance = 1, kPageStatus = 2, kPageFailure = 3, kPageChange = 4 };

// The page for the phone: failure before status (or playing in a window) before maintenance
// before a change under way (any replace state but 0) before video.
TilePage tile_page_for(const PadInfo& pad, bool openInWindow);

// The status page's text: the status text itself, else "正在播放", with the master marking while
// synchronised control is on (not when the tile is first set up).
std::wstring tile_status_text(const std::wstring& statusText, bool syncOn, bool isMaster, bool firstSetUp);

struct GrantFlag {
  bool visible = false;
  bool keep = false;  // shown with the picture and width it already has
  std::wstring image;
  int width = 0;
};
GrantFlag grant_flag_for(int isAuthorized, int orientation, int tileWidth);

struct TileModeLooks {
  std::wstring statusFont;
  bool playingShown = true;
  int playingWidth = 60, playingHeight = 60;
  std::wstring playingImage;
  int maintenanceSize = 60;
  std::wstring maintenanceImage;
  int changeSize = 60;
  std::wstring changeImage, changeFont1, changeFont2;
};
TileModeLooks tile_mode_looks(int mode);

// The expiry countdown of one flashing tile, one step a second. The time left is kept as a
// deadline on the steady clock: a step that comes late (a busy UI thread) shows the time that is
// really left instead of slowing the count down, and one that comes early or twice in a second
// does not hurry it.
class FlashCountdown {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kTextColors[2] = {0xFFFF3C00, 0xFF0000FF};
  static constexpr uint32_t kBorderColors[2] = {0xFFFF3C00, 0xFF26CB78};

  // remaining: seconds left at start.
  FlashCountdown(int64_t remaining, Clock::time_point start) : start_(start), total_(remaining), remaining_(remaining) {}
  struct Step {
    bool textChanged = false;
    std::wstring text;
    uint32_t textColor = 0;
    uint32_t borderColor = 0;
  };
  // One step at now: the border alternates at every step; the text changes at the first step, once
  // a minute of the clock after its last change, and at every step while 0 to 180 seconds are left.
  Step tick(Clock::time_point now);
  int64_t remaining() const { return remaining_; }

 private:
  Clock::time_point start_;
  int64_t total_;
  int64_t remaining_;
  int borderIndex_ = 0, textIndex_ = 0;
  bool textShown_ = false;     // a step has changed the text
  bool endShown_ = false;      // the text reads "设备已到期"
  int64_t elapsed_ = 0;        // whole seconds from start at the last step
  int64_t textChangedAt_ = 0;  // elapsed_ at the last change of the text
};

// "剩余时间 " and the remaining time, padded.
std::wstring expiry_text(int64_t remaining);

}  // namespace main_window
