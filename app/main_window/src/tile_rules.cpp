/*
 * Decides what a phone's tile shows, without touching any control: which page, status text, grant
 * flag and sizes, and the flashing expiry countdown. Most of it maps inputs straight to results;
 * FlashCountdown alone carries state from one tick to the next.
 */
#include "main_window/tile_rules.h"

#include <climits>
#include <cmath>

#include "core/process_utils.h"

namespace main_window {

// The order of the tests is the priority: an oversold phone under maintenance shows the failure
// page, and a status text hides both maintenance and change.
TilePage tile_page_for(const PadInfo& pad, bool openInWindow) {
  if (pad.overSoldDevice) return kPageFailure;
  if (!pad.statusText.empty() || openInWindow) return kPageStatus;
  if (pad.maintenanceStatus == 1) return kPageMaintenance;
  if (pad.replaceFlag != 0) return kPageChange;
  return kPageVideo;
}

// A given text wins. The master or non-master line appears only with sync on and after the first
// set-up.
std::wstring tile_status_text(const std::wstring& statusText, bool syncOn, bool isMaster, bool firstSetUp) {
  if (!statusText.empty()) return statusText;
  if (firstSetUp || !syncOn) return L"正在播放";
  return isMaster ? L"正在播放\n主控" : L"正在播放\n非主控";
}

GrantFlag grant_flag_for(int isAuthorized, int orientation, int tileWidth) {
  GrantFlag f;
  f.visible = isAuthorized != 0;
  if (!f.visible) return f;
  // The limits are strict: at orientation 1 a width of 60 is still small and 61 is large. Any
  // orientation other than 0 or 1 gets the small flag.
  const bool large = (orientation == 1 && tileWidth > 60) || (orientation == 0 && tileWidth > 110);
  if (isAuthorized == 1) f.image = large ? L"pad/authorized_me_flag.png" : L"pad/authorized_me_flag_small.png";
  else if (isAuthorized == 2) f.image = large ? L"pad/authorized_other_flag.png" : L"pad/authorized_other_flag_small.png";
  else f.keep = true;
  f.width = large ? 60 : 20;
  return f;
}

// Fields a branch doesn't set keep the defaults of TileModeLooks.
TileModeLooks tile_mode_looks(int mode) {
  TileModeLooks l;
  if (mode == 4 || mode == 5) {
    l.statusFont = L"system_12";
    l.playingShown = false;
    l.maintenanceSize = 20;
    l.maintenanceImage = L"pad/maintenance_20x20.png";
    l.changeSize = 20;
    l.changeImage = L"pad/change_status20x20.png";
    l.changeFont1 = L"system_bold_10";
    l.changeFont2 = L"system_8";
  } else if (mode == 2 || mode == 3) {
    l.statusFont = L"system_14";
    l.playingWidth = 32;
    l.playingHeight = 36;
    l.playingImage = L"pad/playing_32x36.png";
    l.maintenanceImage = L"pad/maintenance.png";
    l.changeSize = 40;
    l.changeImage = L"pad/change_status40x40.png";
    l.changeFont1 = L"system_bold_12";
    l.changeFont2 = L"system_10";
  } else {
    l.statusFont = L"system_18";
    l.playingImage = L"pad/playing.png";
    l.maintenanceImage = L"pad/maintenance.png";
    l.changeImage = L"pad/change_status60x60.png";
    l.changeFont1 = L"system_bold_14";
    l.changeFont2 = L"system_12";
  }
  if (l.playingImage.empty()) l.playingImage = L"pad/playing.png";
  return l;
}

std::wstring expiry_text(int64_t remaining) {
  // Clamped first, since a larger 64-bit value wouldn't fit the int.
  int seconds = remaining > INT_MAX ? INT_MAX : static_cast<int>(remaining);
  return L"剩余时间 " + duration_text_padded(seconds);
}

// The border colour changes on each tick, the text and its colour only when the text is due. The
// wrap of both indexes at 2 alternates two colours.
FlashCountdown::Step FlashCountdown::tick(Clock::time_point now) {
  Step s;
  if (borderIndex_ >= 2) borderIndex_ = 0;
  if (textIndex_ >= 2) textIndex_ = 0;
  // Whole seconds since the start, rounded: a step a little early or late counts the second it
  // was meant for. The count never goes back, whatever the clock read.
  const double since = std::chrono::duration<double>(now - start_).count();
  // 59.6 seconds count as 60. The upper cap comes before llround so that the value fits an
  // int64_t.
  const int64_t rounded = since <= 0 ? 0 : since >= 1e15 ? static_cast<int64_t>(1e15) : std::llround(since);
  if (rounded > elapsed_) elapsed_ = rounded;
  const int64_t elapsed = elapsed_;
  // The text is due at first, then after 60 seconds, and on each tick in the last 180. With a
  // total of 600 and a tick a second it changes at 0, 60 and so on to 420, then every second to
  // the end.
  remaining_ = total_ - elapsed;
  // A late step that passes the end without stopping at 0 still shows the end at once.
  if (!textShown_ || elapsed - textChangedAt_ >= 60 || (remaining_ >= 0 && remaining_ <= 180) ||
      (remaining_ < 0 && !endShown_)) {
    textShown_ = true;
    // Set once the end text is out, so later ticks fall back to the 60-second rule.
    endShown_ = remaining_ <= 0;
    textChangedAt_ = elapsed;
    s.textChanged = true;
    s.text = remaining_ > 0 ? expiry_text(remaining_) : std::wstring(L"设备已到期");
    s.textColor = kTextColors[textIndex_++];
  }
  s.borderColor = kBorderColors[borderIndex_++];
  return s;
}

}  // namespace main_window
