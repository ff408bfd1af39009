/*
 * Shows one phone as a tile and turns clicks, ticks and menu choices into messages to the host
 * window or requests to the service. initsubControls finds the child controls and attaches the
 * handlers; after that updateDeviceInfo refreshes page, title and flashing from the phone's
 * record. The record is shared with the store, so refreshes work on a copy taken under the store's
 * lock. Tiles close to expiry join one registry whose single timer steps them all.
 */
#include "main_window/item.h"

#include <ctime>
#include <unordered_set>

#include "core/config_manager.h"
#include "core/data_manager.h"
#include "core/event_manager.h"
#include "core/http_manager.h"
#include "core/utils.h"
#include "core/window_messages.h"
#include "main_window/admin_openers.h"
#include "main_window/main_form.h"
#include "main_window/tile_menu.h"
#include "phone_window/dui_video_view.h"
#include "ui/timer_manager.h"

using main_window::FlashCountdown;

namespace {

std::function<int64_t()> g_clock;  // UI thread

// Wall-clock seconds, because updateFlashing compares them with the time the phone list was read.
int64_t NowSeconds() { return g_clock ? g_clock() : static_cast<int64_t>(time(nullptr)); }

// The countdown's own clock: steady, so that late steps and a clock set anew leave it right. A
// test's clock stands for both.
FlashCountdown::Clock::time_point SteadyNow() {
  return g_clock ? FlashCountdown::Clock::time_point(std::chrono::seconds(g_clock())) : FlashCountdown::Clock::now();
}

uint32_t kSplitline = 0xFFD7D7DE;  // "splitline_level2"

template <class T>
T* Find(ui::Box* root, const wchar_t* name) {
  // Gives null for a control that is missing or of another type, which is why the uses of these
  // pointers are guarded.
  return dynamic_cast<T*>(root->FindSubControl(name));
}

// Setters that leave a control alone when it already shows the value: the kit reads a picture set
// again from disk, parses a colour, measures a font or lays a page out anew on every call.
void ShowImage(ui::Control* c, const std::wstring& image) {
  if (c && c->GetBkImage() != image) c->SetBkImage(image);
}

void ShowColor(ui::Label* l, const wchar_t* color) {
  if (l && l->GetTextColor() != ui::ParseColor(color)) l->SetTextColor(color);
}

void ShowFont(ui::Label* l, const std::wstring& font) {
  if (l && l->GetFont() != font) l->SetFont(font);
}

void ShowPage(ui::TabBox* tabs, int page) {
  if (tabs && tabs->GetCurSel() != page) tabs->SelectItem(page);
}

const wchar_t* StatusBackground(int page, int orientation) {
  return page == 0 ? L"" : orientation == 1 ? L"pad/pad_status_bk_v.png" : L"pad/pad_status_bk_h.png";
}

}  // namespace

// Every flashing tile steps on one shared second tick (UI thread).
class FlashRegistry {
 public:
  static FlashRegistry& Get() {
    static FlashRegistry r;
    return r;
  }
  void add(Item* tile) {
    tiles_.insert(tile);
    // The first tile starts the timer. While the timer is disabled, tiles are still registered and
    // move only through FlashTickAll; enabling it later starts nothing until the next tile is
    // added.
    if (timerEnabled_ && !running_) {
      running_ = true;
      ui::TimerManager::GetInstance()->AddCancelableTimer(flag_.GetWeakFlag(), [this] { tickAll(); }, 1000,
                                                          ui::TimerManager::REPEAT_FOREVER);
    }
  }
  void remove(Item* tile) {
    tiles_.erase(tile);
    // The timer goes with the last tile, so no tick runs while nothing flashes.
    if (tiles_.empty() && running_) {
      running_ = false;
      flag_.Cancel();
    }
  }
  void tickAll() {
    // A step may stop a tile's flashing (and so change the set): step a copy.
    std::vector<Item*> now(tiles_.begin(), tiles_.end());
    // The set is asked again before each step: a tile destroyed by an earlier step has removed
    // itself, and its pointer in the copy must not be used.
    for (Item* t : now)
      if (tiles_.count(t)) t->flashTick();
  }
  size_t size() const { return tiles_.size(); }
  bool timerEnabled_ = true;

 private:
  std::unordered_set<Item*> tiles_;
  nbase::WeakCallbackFlag flag_;
  bool running_ = false;
};

void Item::SetClock(std::function<int64_t()> now) { g_clock = std::move(now); }
void Item::SetFlashTimerEnabled(bool on) { FlashRegistry::Get().timerEnabled_ = on; }
void Item::FlashTickAll() { FlashRegistry::Get().tickAll(); }
size_t Item::FlashingCount() { return FlashRegistry::Get().size(); }

Item::Item(std::shared_ptr<PadInfo> pad) : padInfo_(std::move(pad)) {
  // An empty record stands in for a null one, so the other methods can use padInfo_ without
  // checking it.
  if (!padInfo_) padInfo_ = std::make_shared<PadInfo>();
}

Item::~Item() {
  // Before the video view (a child) goes: a restart on the teardown thread may be reading it.
  if (auto session = session_.lock()) session->releaseItem(this);
  // flash_ is set exactly while the tile is registered. Without this step the registry would keep
  // a pointer to a destroyed tile.
  if (flash_) FlashRegistry::Get().remove(this);
  EventManager::GetInstance().unregisterEvent(1, this);
}

// Links both ways: the tile keeps only a weak reference to the session, and the session gets a
// plain pointer to the tile, which the destructor has it release. A null session just drops the
// tile's own reference.
void Item::attachSession(const std::shared_ptr<PadControl>& session) {
  session_ = session;
  if (session) session->setItem(this);
}

// The lock ends on return, so callers can set controls and send messages from the copy without
// holding it.
PadInfo Item::padCopy() const {
  auto& store = DataManager::GetInstance();
  auto hold = store.lock();
  return *padInfo_;
}

ui::Window* Item::hostWindow() const { return GetWindow(); }

void Item::sendToHost(UINT msg, WPARAM w, LPARAM l) {
  // SendMessage returns only after the host has handled the message, so a pointer to a local
  // string may be passed in w. A tile that is in no window sends nothing.
  if (ui::Window* host = hostWindow()) ::SendMessage(host->GetHWND(), msg, w, l);
}

bool Item::isFlashing() const { return flash_ != nullptr; }

int Item::currentPage() const { return tabs_ ? tabs_->GetCurSel() : 0; }

VideoFrameRender* Item::videoDisplay() { return videoView_; }

// Has to run once the tile's children exist and before the first refresh: until then the control
// pointers are null and a refresh has nothing to show.
void Item::initsubControls() {
  videoView_ = Find<ui::DuiVideoView>(this, L"video_view");
  calcLabelSize_ = Find<ui::Box>(this, L"box_calcLabelSize");
  maintenanceIcon_ = FindSubControl(L"img_maintenance_ico");
  maintenanceTime_ = Find<ui::Label>(this, L"label_maintenance_time");
  expireTime_ = Find<ui::Label>(this, L"label_expire_time");
  title_ = Find<ui::Label>(this, L"label_title");
  vip_ = Find<ui::Label>(this, L"control_vip");
  tick_ = Find<ui::CheckBox>(this, L"checkbox_group");
  playingBox_ = Find<ui::Box>(this, L"box_playing");
  playingIcon_ = FindSubControl(L"img_playing");
  statusText_ = Find<ui::Label>(this, L"status_text");
  tabs_ = Find<ui::TabBox>(this, L"tabbox_item");
  grantFlag_ = FindSubControl(L"control_authorized_flag");

  // The page as when first set up: an empty status text always reads "正在播放".
  {
    const PadInfo pad = padCopy();
    auto session = DataManager::GetInstance().findSession(pad.instanceCode);
    const bool open = session && session->isOpenInWindow();
    auto page = main_window::tile_page_for(pad, open);
    if (page == main_window::kPageStatus && statusText_) {
      statusText_->SetText(main_window::tile_status_text(pad.statusText, false, false, true));
    }
    // A change page, or a video page whose replace flag differs from the one last shown, goes
    // through showChangeDevice; other pages are selected directly.
    if (page == main_window::kPageChange || (page == main_window::kPageVideo && pad.replaceFlag != shownReplaceState_)) {
      shownReplaceState_ = pad.replaceFlag;
      showChangeDevice(pad.replaceFlag);
    } else if (tabs_) {
      tabs_->SelectItem(page);
      if (page == main_window::kPageMaintenance && maintenanceTime_)
        maintenanceTime_->SetText(format_time_range(pad.maintenanceStartTime.c_str(), pad.maintenanceEndTime.c_str()));
    }
    applyModeLooks();
    ShowImage(tabs_, StatusBackground(currentPage(), orientation_));
  }
  // Title bar, tick box and grant flag; the flashing starts with the first refresh.
  showTitleBar(padCopy());

  if (auto* change = Find<ui::Button>(this, L"btn_changeDevice")) change->AttachClick([this](ui::EventArgs*) {
      changeDevice();
      return true;
    });
  if (tick_) {
    tick_->AttachSelect([this](ui::EventArgs*) {
      onTicked(true);
      return true;
    });
    tick_->AttachUnSelect([this](ui::EventArgs*) {
      onTicked(false);
      return true;
    });
  }
  if (playingBox_) playingBox_->AttachButtonDown([this](ui::EventArgs*) {
      openPhone();
      return true;
    });
  if (videoView_) {
    videoView_->AttachButtonUp([this](ui::EventArgs*) {
      openPhone();
      return true;
    });
    videoView_->AttachMenu([this](ui::EventArgs*) {
      showContextMenu();
      return true;
    });
    // The session may not exist yet, in which case the view is given null.
    videoView_->SetPadControl(DataManager::GetInstance().findSession(padInfo_->instanceCode));
    videoView_->SetDataID(GetDataID());
  }
}

// Sets the looks without comparing them first, as part of the first set-up. Later refreshes set
// the same looks in updatePlayingStatus, mostly through the Show helpers.
void Item::applyModeLooks() {
  const auto looks = main_window::tile_mode_looks(tileMode_);
  if (statusText_) statusText_->SetFont(looks.statusFont);
  if (maintenanceIcon_) {
    maintenanceIcon_->SetBkImage(looks.maintenanceImage);
    maintenanceIcon_->SetFixedWidth(looks.maintenanceSize);
    maintenanceIcon_->SetFixedHeight(looks.maintenanceSize);
  }
  if (playingIcon_) {
    playingIcon_->SetBkImage(looks.playingImage);
    playingIcon_->SetFixedWidth(looks.playingWidth);
    playingIcon_->SetFixedHeight(looks.playingHeight);
  }
}

void Item::resizeTile(int width, int height, int mode) {
  // The mode is noted even when the size is unchanged; fonts and icons take it up at the next
  // refresh.
  tileMode_ = mode;
  if (GetFixedWidth() == width && GetFixedHeight() == height) return;
  SetFixedWidth(width);
  SetFixedHeight(height);
  if (calcLabelSize_ && currentPage() == main_window::kPageMaintenance) calcLabelSize_->Arrange();
}

void Item::setScreenRotation(int orientation) {
  if (orientation == orientation_) return;
  // Only the video view turns at once. The status background and the grant flag read orientation_
  // at the next refresh.
  orientation_ = orientation;
  if (videoView_) videoView_->SetRotation(orientation);
}

// Picks the page from the record and from whether the phone is open in a window, fills that page's
// controls, then selects the background. Being the sync master counts only while sync mode is on.
void Item::updatePlayingStatus() {
  auto& store = DataManager::GetInstance();
  const PadInfo pad = padCopy();
  const bool sync = store.isSyncMode();
  const bool master = sync && store.getSyncMasterCode() == pad.instanceCode;
  auto session = store.findSession(pad.instanceCode);
  const bool open = session && session->isOpenInWindow();
  const auto page = main_window::tile_page_for(pad, open);
  // Leaving the failure page ends the hold that a successful changeDevice request keeps on its
  // button.
  if (page != main_window::kPageFailure) changeUnderWay_ = false;
  const auto looks = main_window::tile_mode_looks(tileMode_);
  switch (page) {
    case main_window::kPageFailure:
      ShowPage(tabs_, main_window::kPageFailure);
      break;
    case main_window::kPageStatus:
      if (statusText_) {
        const std::wstring text = main_window::tile_status_text(pad.statusText, sync, master, false);
        // Compared before the new text and font are set, since afterwards both would look
        // unchanged. Only a real change is worth a new layout.
        const bool changed = statusText_->GetText() != text || statusText_->GetFont() != looks.statusFont;
        ShowColor(statusText_, L"purple");
        statusText_->SetText(text);
        ShowFont(statusText_, looks.statusFont);
        if (changed) statusText_->Arrange();
      }
      if (playingIcon_) {
        // The icon stands beside the default wording only: a status text of the phone's own hides
        // it, as do tile modes that have no room for it.
        playingIcon_->SetVisible(pad.statusText.empty() && looks.playingShown);
        ShowImage(playingIcon_, looks.playingImage);
        playingIcon_->SetFixedWidth(looks.playingWidth);
        playingIcon_->SetFixedHeight(looks.playingHeight);
      }
      ShowPage(tabs_, main_window::kPageStatus);
      break;
    case main_window::kPageMaintenance:
      ShowPage(tabs_, main_window::kPageMaintenance);
      if (maintenanceIcon_) {
        ShowImage(maintenanceIcon_, looks.maintenanceImage);
        maintenanceIcon_->SetFixedWidth(looks.maintenanceSize);
        maintenanceIcon_->SetFixedHeight(looks.maintenanceSize);
      }
      if (maintenanceTime_)
        maintenanceTime_->SetText(format_time_range(pad.maintenanceStartTime.c_str(), pad.maintenanceEndTime.c_str()));
      break;
    default:
      // A flag other than 0 is shown again on every refresh. A flag gone back to 0 passes here
      // once, to undo the change display, and later refreshes go to the video page.
      if (pad.replaceFlag != shownReplaceState_ || pad.replaceFlag != 0) {
        shownReplaceState_ = pad.replaceFlag;
        showChangeDevice(pad.replaceFlag);
      } else {
        ShowPage(tabs_, main_window::kPageVideo);
      }
      break;
  }
  // Comes after the switch because the background depends on the page just selected.
  ShowImage(tabs_, StatusBackground(currentPage(), orientation_));
}

// Changes the label only, not the record, so the next showTitleBar puts the phone's own title
// back.
void Item::showListedTitle(const std::string& title) {
  if (title_) title_->SetUTF8Text(title);
}

void Item::updateDeviceInfo() {
  updatePlayingStatus();
  showTitleBar(padCopy());
  updateFlashing();
}

void Item::showTitleBar(const PadInfo& pad) {
  const UserSettings s = user_settings();
  if (vip_) {
    vip_->SetVisible(s.show_version_model);
    if (s.show_version_model) vip_->SetUTF8Text(pad.versionLabel);
  }
  std::string title = pad.instanceName;
  if (s.show_device_id) title += "(" + pad.instanceId + ")";
  if (title_) {
    title_->SetUTF8Text(title);
    title_->SetToolTipText(title_->GetText());
    ShowColor(title_, L"black");
  }
  // Set without raising the select event; otherwise a refresh would run onTicked and message the
  // host as if the user had clicked.
  if (tick_) tick_->Selected(pad.listTicked, false);
  selected_ = pad.listTicked;
  auto flag = main_window::grant_flag_for(pad.isAuthorized, orientation_, GetFixedWidth());
  if (grantFlag_) {
    grantFlag_->SetVisible(flag.visible);
    // With keep set, the flag is visible but its present picture and width stay.
    if (flag.visible && !flag.keep) {
      ShowImage(grantFlag_, flag.image);
      grantFlag_->SetFixedWidth(flag.width);
    }
  }
}

// Starts or stops the flashing by the time left. With the setting off and no countdown running it
// returns at once, so the border and title are not touched.
void Item::updateFlashing() {
  const bool on = user_settings().expire_flashing;
  if (!on && !flash_) return;
  int64_t expireSeconds = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    expireSeconds = padInfo_->expireSeconds;
  }
  // expireSeconds counts from the moment the list was read, so the time since then is taken off:
  // 90000 seconds in a list read 600 seconds ago leave 89400. Flashing covers 1 to 259200 seconds,
  // the last three days.
  const int64_t remaining = expireSeconds - (NowSeconds() - DataManager::GetInstance().getDeviceListTime());
  if (!on || remaining < 1 || remaining > 259200) {
    stopFlashing();
    return;
  }
  // A running countdown goes on by its own steady clock and is not started anew by a refresh.
  if (flash_) return;
  if (expireTime_) {
    expireTime_->SetText(main_window::expiry_text(remaining));
    expireTime_->SetVisible(true);
  }
  // One pixel of padding on each side keeps the content off the coloured border; stopFlashing
  // takes it back.
  GetLayout()->SetPadding(ui::UiRect(1, 1, 1, 1));
  flash_ = std::make_unique<FlashCountdown>(remaining, SteadyNow());
  FlashRegistry::Get().add(this);
}

// The border colour is set on every step, while label and title change only when the countdown's
// text does.
void Item::flashTick() {
  if (!flash_) return;
  const FlashCountdown::Step step = flash_->tick(SteadyNow());
  if (step.textChanged) {
    if (expireTime_) {
      expireTime_->SetText(step.text);
      expireTime_->shadow_color_ = step.textColor;
      expireTime_->Invalidate();
    }
    if (title_) {
      wchar_t color[16];
      // The colour is written as hex for the kit's parser: 0xFFD7D7DE becomes "#FFD7D7DE", nine
      // characters, which fits the buffer.
      swprintf(color, 16, L"#%X", step.textColor);
      title_->SetTextColor(color);
    }
  }
  SetBorderColor(step.borderColor);
}

// Restores the normal look even if no countdown was running, because updateFlashing also calls it
// for tiles outside the flashing range. Calling it again does no harm.
void Item::stopFlashing() {
  if (flash_) {
    flash_.reset();
    FlashRegistry::Get().remove(this);
  }
  SetBorderColor(kSplitline);
  if (title_) title_->SetTextColor(L"black");
  GetLayout()->SetPadding(ui::UiRect(0, 0, 0, 0));
  if (expireTime_) expireTime_->SetVisible(false);
}

// A disabled tile ignores selection. updateData decides whether the shared record is written or
// only the tile's look changes; trigger is not used, and the host is not told.
void Item::Select(bool selected, bool trigger, bool updateData) {
  if (!IsEnabled()) return;
  selected_ = selected;
  if (updateData) {
    auto& store = DataManager::GetInstance();
    // The lock is released at the end of this block, before the controls are touched.
    auto hold = store.lock();
    padInfo_->listTicked = selected;
  }
  if (tick_) tick_->Selected(selected, false);
  if (title_) title_->SetTextColor(selected ? L"blue" : L"black");
}

void Item::SetVisible(bool visible) {
  ui::Box::SetVisible(visible);
  // A hidden tile leaves the registry. Showing it again does not restart the flashing; the next
  // updateDeviceInfo does.
  if (!visible && flash_) stopFlashing();
}

void Item::onTicked(bool ticked) {
  // Read under the lock but sent after it: the host handles the messages before SendMessage
  // returns, and the lock should not be held across that.
  int selectedRow = 0;
  {
    auto& store = DataManager::GetInstance();
    auto hold = store.lock();
    padInfo_->listTicked = ticked;
    selectedRow = padInfo_->listSelected ? 1 : 0;
  }
  selected_ = ticked;
  // An unticked phone still reports 1 when its row in the list is selected, and 0 only when it is
  // neither ticked nor selected.
  sendToHost(WM_MAINFORM_TICK_CHANGED, ticked ? 1 : selectedRow, 0);
  sendToHost(WM_MAINFORM_REFRESH_VIEW, 0, 0);
  if (!user_settings().pull_stream_mode) sendToHost(WM_MAINFORM_UPDATE_SYNC_TARGETS, 0, 0);
}

void Item::openPhone() {
  // Does nothing if the tile's window is not the main window.
  if (auto* main = dynamic_cast<MainForm*>(hostWindow())) main->reqPadInfo(padInfo_, false, nullptr);
}

// ---- menu and phone change ----

void Item::showContextMenu() {
  const PadInfo pad = padCopy();
  ui::Window* host = hostWindow();
  HWND owner = host ? host->GetHWND() : nullptr;
  const std::string code = pad.instanceCode;
  main_window::PhoneMenuActions a;
  // Copying and renaming hold their own id and record, so they still work after the tile has gone.
  a.copy = [id = pad.instanceId] { set_clipboard_text(id); };
  a.rename = [pad = padInfo_] { main_window::open_rename_form(pad); };
  // The menu is not modal: a list reply may remove this tile while it is open. What needs the tile
  // is bound to its weak flag.
  a.change = ToWeakCallback([this, code] { sendToHost(WM_MAINFORM_CHANGE_DEVICE, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  a.authCancel =
      ToWeakCallback([this, code] { sendToHost(WM_MAINFORM_SHOW_AUTH_PAGE, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  a.proxy = ToWeakCallback([this, code] { sendToHost(WM_MAINFORM_SHOW_PROXY, reinterpret_cast<WPARAM>(code.c_str()), 0); });
  a.groupEnter = ToWeakCallback([this](ui::Control* entry) { showGroupMenu(entry); });
  main_window::open_phone_menu(owner, pad, a);
}

void Item::showGroupMenu(ui::Control* entry) {
  ui::Window* host = hostWindow();
  // The choice comes later, from a menu that can outlive the tile, so this callback is bound to
  // the weak flag as well.
  main_window::show_group_submenu(host ? host->GetHWND() : nullptr, entry,
                                  ToWeakCallback([this](int64_t groupId) { moveToGroup(groupId); }));
}

void Item::moveToGroup(int64_t groupId) {
  main_window::tile_request(GetWeakFlag(), "/app/group/move/instance", "POST",
                            main_window::group_move_body(groupId, padCopy().id));
}

void Item::changeDevice() {
  // Once: a phone a first attempt changed could not be changed by a second; and one request at a
  // time (a second click before the answer sends nothing). A change the service took holds the
  // button until the tile leaves the failure page (the list read again shows the change): a
  // click meanwhile, the second of a double click among them, would change the phone again.
  if (changeUnderWay_) return;
  // Set before the request goes out, so a second click finds it already set.
  changeUnderWay_ = true;
  main_window::tile_request(GetWeakFlag(), "/app/instance/change/" + std::to_string(padCopy().id), "POST", "", 0,
                            [this](bool ok) {
                              // Only a failure frees the button here; after a success
                              // updatePlayingStatus does so.
                              if (!ok) changeUnderWay_ = false;
                            });
}

void Item::resetChangeStatus() {
  main_window::tile_request(GetWeakFlag(),
                            "/app/instance/reset/replaceFlag?userInstanceId=" + std::to_string(padCopy().id), "GET", "");
}

// change_ does the display for the given state and gets resetChangeStatus as its callback, through
// which the service is asked to clear the phone's replace flag.
void Item::showChangeDevice(int state) { change_.show(tabs_, state, tileMode_, [this] { resetChangeStatus(); }); }
