// The phone menu shared by preview tiles and device rows, the group sub-menu beside it and the
// data of a renewal request. UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/data_records.h"
#include "ui/win32_shim.h"

namespace ui {
class Control;
}
namespace nim_comp {
class CMenuWnd;
}

// The data of EVENT_OPEN_PAY (handed by pointer, valid during the notice).
struct OpenPayRequest {
  bool extraFlag = false;
  bool customizeFlag = false;
  std::string instanceCode;
  std::string extraText;
  std::string vipCode;
  std::string deviceVersionCode;
};

namespace main_window {

// The renewal target of a phone's menu: the phone itself, or the one ticked phone, or with two
// or more ticked phones the first one's codes with an empty instance code; the target's vendor
// (channelCode) is the request's extra text.
OpenPayRequest renewal_target(const PadInfo& own);

// The group sub-menu titled "MenuWnd" beside a menu entry: shown again when it exists, else made
// with one entry per listed group; choosing an entry calls onChoose with the group id.
void show_group_submenu(HWND owner, ui::Control* entry, std::function<void(int64_t groupId)> onChoose);
// Destroys the group sub-menu, if one is open.
void close_group_submenu();
// The open group sub-menu's window, or null.
HWND group_submenu();
// The open group sub-menu itself, or null.
nim_comp::CMenuWnd* group_submenu_window();

// A menu's "move to group" entry: the mouse entering it calls enter (which shows the group
// sub-menu), leaving it for anywhere but the sub-menu (or the margin between the two) closes the
// sub-menu, as does entering another entry of the menu; choosing it does nothing.
void attach_group_entry(ui::Control* entry, std::function<void(ui::Control* entry)> enter);

// What the phone menu does for one phone: the entries that differ between tiles and rows.
struct PhoneMenuActions {
  std::function<void()> copy, rename, batchRename, change, authCancel, proxy;
  std::function<void(ui::Control* entry)> groupEnter;
  bool batchRenameShown = false;
  bool batchRenameEnabled = false;
};
// Opens "right_click_menu.xml" at the cursor for the phone (UI thread).
void open_phone_menu(HWND owner, const PadInfo& pad, const PhoneMenuActions& actions);

}  // namespace main_window
