// Records the main window builds for its own use and hands to its helpers: the ticked-phone
// summary before a batch command, the group-renew reminder, macro commands for the script thread
// and the results of activation codes.
#pragma once

#include <cstdint>
#include <string>

#include "ui/win32_shim.h"

// The notification-area icon of the main window, filled when the icon is added.
struct TrayIconRecord {
  UINT id = 0;
  HWND hwnd = nullptr;
  std::wstring tip;
};

// The ticked phones as a batch command sees them (the selection scan fills it, UI thread).
struct PAD_SELECT_INFO {
  int64_t targetId = 0;          // id of the phone taken as otherCode (the batch menu may replace it)
  HWND targetWindow = nullptr;   // set by the batch menu
  std::string masterCode;        // ticked sync master (only while synchronised control is on)
  std::string openCode;          // first ticked phone, not the master, open in a phone window
  std::string otherCode;         // first ticked phone, not the master, not taken as openCode
  std::wstring faultyName;       // name of the first ticked failed phone
  int selectedCount = 0;         // rows selected in the device tree
  int checkedCount = 0;          // ticked phones
  int selectedAndCheckedCount = 0;
  int checkedOwnCount = 0;       // ticked, not granted (isAuthorized 0)
  int checkedGrantedOutCount = 0;  // ticked, granted to another account (isAuthorized 2)
  int checkedChangingCount = 0;    // ticked, a change under way
};

// The one group-renew candidate of the last phone list (UI thread).
struct GroupRenewReminder {
  std::string instanceCode;  // the first candidate
  int count = 0;             // number of candidates
  int64_t expireSeconds = 0;
  int isDisplay = 0;
  int groupRenewActivityTime = 0;  // seconds the offer had left when the reply was read
  // When the reply was read, on the list's steady clock (ms, main_window::list_now_ms): the offer's
  // countdown counts the time since on it, which a change of the system's time does not move.
  int64_t checkedAtMs = 0;
  int reminderKind = 0;   // 0 none, 1 and 2 the two reminder forms
};

// One command for the macro command thread, copied by value into and out of its queue.
enum MacroTaskCommandType : int {
  MTC_ADD_PLAN = 0,
  MTC_PAUSE = 1,
  MTC_RESUME = 2,
  MTC_STOP = 3,
  MTC_REMOVE = 4,
  MTC_STOP_ALL = 5,
  MTC_GET_STATUS = 6,
  MTC_RUN_SCRIPT = 7,
};

struct MacroTaskCommand {
  int type = MTC_GET_STATUS;
  int64_t planId = -1;
  std::string planJson;  // the plan's JSON (add) or the script text (run)
  std::string devices;   // the plan's device ids (add)
};

// One activation result.
struct ActiveInfo {
  std::string instancesName;
  std::string activationCode;
  int activateStatus = 0;  // 0 activated, else the failure reason
};

// One system choice offered for new phones by an activation-code check.
struct ActiveSkuOption {
  int id = 0;
  int vipId = 0;
  std::string skuName, deviceVersionCode, deviceVersionName;
};
