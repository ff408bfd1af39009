// The private window messages between the client's windows: WM_USER + 2025 to WM_USER + 2084.
// Every one is sent with SendMessage (synchronously, also from worker threads); nothing of the
// range is posted but the tray's. Texts passed as wParam are NUL-terminated 8-bit strings (UTF-8,
// or plain ASCII codes) owned by the sender; pointers stay valid only during the call, so the
// receiver copies what it keeps. Free values (no sender, no handler): 3062, 3066, 3071, 3076,
// 3081-3085, 3094-3096.
#pragma once

#include "ui/win32_shim.h"

enum : UINT {
  // The tray icon's messages: icon id 0 / the mouse message over the icon.
  WM_MAINFORM_TRAY = WM_USER + 2025,
  // Not messages: the command ids of the tray menu ("退出", "显示主面板").
  ID_TRAY_EXIT = WM_USER + 2026,
  ID_TRAY_SHOW = WM_USER + 2027,
  // Loading overlay shown (non-zero) or hidden (0) / 0. To the main window and proxy forms.
  WM_MAINFORM_PREVIEW_DONE = WM_USER + 2028,
  // 0 / 0: the group tree is counted again.
  WM_MAINFORM_REFRESH_VIEW = WM_USER + 2029,
  // keep the preview layout when non-zero / tick command pointer or null.
  WM_MAINFORM_TICK_CHANGED = WM_USER + 2030,
  // 1 a phone window became the master, 0 it stopped being one / 0.
  WM_MAINFORM_PADFORM_CHANGED = WM_USER + 2031,
  // OPEN_PAD_PARAM pointer / the open flag.
  WM_MAINFORM_OPEN_PAD = WM_USER + 2032,
  // The row's instance code / 0: device ids to the clipboard.
  WM_MAINFORM_DEVICE_MENU = WM_USER + 2033,
  // 0 / 0: batch rename of the ticked phones.
  WM_MAINFORM_DEVICE_MENU2 = WM_USER + 2034,
  // The row's instance code / the chosen group entry (ui::Control*).
  WM_MAINFORM_MOVE_GROUP = WM_USER + 2035,
  // Setting key / default; returns the per-user integer setting.
  WM_MAINFORM_GET_SETTING_INT = WM_USER + 2036,
  // Setting key / value; stores it (the file is written at once).
  WM_MAINFORM_SET_SETTING_INT = WM_USER + 2037,
  // ORDER_INFO pointer / 0.
  WM_MAINFORM_CREATE_ORDER = WM_USER + 2039,
  // 0 / 0.
  WM_MAINFORM_SHOW_GROUP_RENEW = WM_USER + 2040,
  // Remaining seconds / 0.
  WM_MAINFORM_SHOW_COUNTDOWN = WM_USER + 2041,
  // Page kind / 0: the phone list is asked for again.
  WM_MAINFORM_RELOAD_DEVICES = WM_USER + 2043,
  // The asking phone's instance code (may be empty) / std::vector<std::shared_ptr<PadControl>>*
  // to fill; returns the number of entries.
  WM_MAINFORM_GET_SYNC_TARGETS = WM_USER + 2044,
  // The current phone's instance code / 0; returns 1 when another phone was opened, else 0.
  WM_MAINFORM_OPEN_PREV_PAD = WM_USER + 2045,
  WM_MAINFORM_OPEN_NEXT_PAD = WM_USER + 2046,
  // ONEKEY_NEWPAD_PARAM pointer / 0.
  WM_MAINFORM_NEW_PAD = WM_USER + 2048,
  // Shown (non-zero) or hidden / low word: payment result page, high word: delivery status.
  WM_MAINFORM_SHOW_PREORDER = WM_USER + 2049,
  // 0 / 0.
  WM_MAINFORM_SHOW_PREORDER_ENTRY = WM_USER + 2050,
  // 1 when synchronised control was switched on, else 0 (phone windows send 0) / 0.
  WM_MAINFORM_SYNC_STATE = WM_USER + 2051,
  // The phone's instance code / 0: the reset question and command.
  WM_MAINFORM_RESET = WM_USER + 2053,
  // To a phone window: 0 / 0 (its own tool). To the main window: the instance code / 0.
  WM_MAINFORM_OPEN_BATCH_START = WM_USER + 2054,
  // To the batch-start form: the HWND of the phone window that became active / 0.
  WM_BATCHSTART_PAD_ACTIVATED = WM_USER + 2055,
  // 0 / 0: the phone-list reply waits for the removal pass.
  WM_MAINFORM_DEVICES_LOADED = WM_USER + 2056,
  // To the main window: the instance code / 0 (reboot command). To a phone window: 0 / 0 (it closes
  // and its phone's session is stopped).
  WM_MAINFORM_REBOOT = WM_USER + 2062,
  // To a phone window from the previous/next hot keys: 0 / 0.
  WM_PADFORM_PREV_PAD = WM_USER + 2063,
  WM_PADFORM_NEXT_PAD = WM_USER + 2064,
  // To a phone window: quality level 1-4 / non-zero: store it as the phone's choice.
  WM_PADFORM_CALLBACK = WM_USER + 2065,
  // The phone's instance code / 0: the change question and command.
  WM_MAINFORM_CHANGE_DEVICE = WM_USER + 2066,
  // The phone's instance code (null: none) / 0.
  WM_MAINFORM_SHOW_AUTH_PAGE = WM_USER + 2067,
  // The phone's instance code, or null for the ticked phones / 0.
  WM_MAINFORM_SHOW_PROXY = WM_USER + 2068,
  // To a proxy form: the new proxy record / 0.
  WM_PROXY_ADDED = WM_USER + 2069,
  // Key record pointer / 0; returns 1 when the phone has a session object.
  WM_MAINFORM_SEND_KEY = WM_USER + 2073,
  // Macro commands: Lua text, MacroTaskCommand pointer or plan id / 0.
  WM_MAINFORM_MACRO_RUN_SCRIPT = WM_USER + 2074,
  WM_MAINFORM_MACRO_COMMAND = WM_USER + 2075,
  WM_MAINFORM_MACRO_PAUSE = WM_USER + 2076,
  WM_MAINFORM_MACRO_RESUME = WM_USER + 2077,
  WM_MAINFORM_MACRO_STOP = WM_USER + 2078,
  WM_MAINFORM_MACRO_REMOVE = WM_USER + 2079,
  WM_MAINFORM_MACRO_STOP_ALL = WM_USER + 2080,
  WM_MAINFORM_MACRO_GET_STATUS = WM_USER + 2081,
  // Device id / std::shared_ptr<PadControl>* to fill; returns 0.
  WM_MAINFORM_GET_PHONE_OBJECT = WM_USER + 2082,
  // To the recording-plan window: the named plan / its list index (-1 new).
  WM_RECORD_PLAN_NAMED = WM_USER + 2083,
  // 0 / 0: the sync targets are computed again.
  WM_MAINFORM_UPDATE_SYNC_TARGETS = WM_USER + 2084,
};

// The phone window's own window timers.
enum : UINT_PTR {
  TIMER_SYNC_FLUSH = 2025,  // the master's delayed-sync batch, every 100 ms
  TIMER_RECORD = 2026,      // the recording's clock, every 1000 ms
};
