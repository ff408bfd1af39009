// The preview tile of one phone in the main window's grid: its live video, or a status page
// (maintenance, playing elsewhere or a status text, failure, a change under way), the title bar,
// the grant flag, the tick box and, for phones about to expire, a flashing countdown. The phone's
// session object reaches it through IPadTile. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/data_records.h"
#include "main_window/tile_change.h"
#include "main_window/tile_rules.h"
#include "phone_window/pad_control.h"
#include "ui/box.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/tab_box.h"

namespace ui {
class DuiVideoView;
}

class Item : public ui::Box, public IPadTile {
 public:
  explicit Item(std::shared_ptr<PadInfo> pad);
  ~Item() override;

  // Once, after "testApp2/control_item.xml" was loaded into the tile and the tile was sized.
  void initsubControls();
  void resizeTile(int width, int height, int mode) override;
  void setScreenRotation(int orientation);
  ui::DuiVideoView* getVideoView() const { return videoView_; }
  void updatePlayingStatus() override;
  void updateDeviceInfo() override;
  // The title as a list reply names the phone, until the next refresh of the tile.
  void showListedTitle(const std::string& title);
  void updateFlashing();
  void stopFlashing();
  bool isFlashing() const;

  // Attaches the tile to the phone's session object; a tile destroyed while still attached lets go
  // of it first (its window may go without detaching its tiles).
  void attachSession(const std::shared_ptr<PadControl>& session);

  // IPadTile
  VideoFrameRender* videoDisplay() override;
  void setOrientation(int orientation) override { setScreenRotation(orientation); }

  // Menu and phone change.
  void showContextMenu();
  void showGroupMenu(ui::Control* entry);
  void moveToGroup(int64_t groupId);
  void changeDevice();
  void resetChangeStatus();
  void showChangeDevice(int state);

  // Box selection and select-all of the grid: updateData writes the phone's tick.
  void Select(bool selected, bool trigger, bool updateData) override;
  bool IsSelected() const override { return selected_; }
  void SetVisible(bool visible) override;

  const std::shared_ptr<PadInfo>& padInfo() const { return padInfo_; }
  int tileMode() const { return tileMode_; }
  int shownReplaceState() const { return shownReplaceState_; }
  int currentPage() const;
  // The tab box's page that shows a change (null while none).
  ui::Box* changePage() const { return change_.box(); }

  // The clocks of the expiry countdown, seconds: the wall clock that its start is read on and the
  // steady clock that it counts down on (a test's clock stands for both; null restores time() and
  // the steady clock).
  static void SetClock(std::function<int64_t()> now);
  // The one shared second tick of all flashing tiles; tests switch the kit timer off and call
  // FlashTickAll themselves.
  static void SetFlashTimerEnabled(bool on);
  static void FlashTickAll();
  static size_t FlashingCount();

 private:
  friend class FlashRegistry;
  void flashTick();
  PadInfo padCopy() const;
  ui::Window* hostWindow() const;
  void sendToHost(UINT msg, WPARAM w, LPARAM l);
  void openPhone();
  void onTicked(bool ticked);
  void applyModeLooks();
  // The title (name, id and model as the settings ask), the tick box and the grant flag.
  void showTitleBar(const PadInfo& pad);

  main_window::TileChangePage change_;
  int shownReplaceState_ = 0;
  std::shared_ptr<PadInfo> padInfo_;
  std::weak_ptr<PadControl> session_;
  ui::DuiVideoView* videoView_ = nullptr;
  ui::Box* calcLabelSize_ = nullptr;
  ui::Control* maintenanceIcon_ = nullptr;
  ui::Label* maintenanceTime_ = nullptr;
  ui::Label* expireTime_ = nullptr;
  ui::Label* title_ = nullptr;
  ui::Label* vip_ = nullptr;
  ui::CheckBox* tick_ = nullptr;
  ui::Box* playingBox_ = nullptr;
  ui::Control* playingIcon_ = nullptr;
  ui::Label* statusText_ = nullptr;
  ui::TabBox* tabs_ = nullptr;
  ui::Control* grantFlag_ = nullptr;
  int orientation_ = 1;
  int tileMode_ = 0;
  bool selected_ = false;
  // The change request sent and not yet answered, or taken by the service while the tile still
  // shows the failure page (UI thread).
  bool changeUnderWay_ = false;
  std::unique_ptr<main_window::FlashCountdown> flash_;  // set while flashing
};
