#pragma once
// Kit events: one numbered table (the numbers are fixed; the client's own events start at
// kEventLast), the arguments a handler gets, and the handler type. A handler that returns false
// stops the later handlers of the event and the kit's default handling.

#include <cstdint>
#include <functional>

#include "ui/ui_types.h"
#include "ui/win32_shim.h"

namespace ui {

class Control;

enum EventType : int {
  kEventNone = 0,
  kEventFirst = 1,
  kEventAll = 2,
  kEventKeyBegin = 3,
  kEventInternalDoubleClick = 4,
  kEventInternalMenu = 5,
  kEventInternalSetFocus = 6,
  kEventInternalKillFocus = 7,
  kEventKeyDown = 8,
  kEventKeyUp = 9,
  kEventChar = 10,
  kEventSystemKey = 11,
  kEventKeyEnd = 12,
  kEventMouseBegin = 13,
  kEventMouseMove = 14,
  kEventMouseEnter = 15,
  kEventMouseLeave = 16,
  kEventMouseHover = 17,
  kEventMouseButtonDown = 18,
  kEventMouseButtonUp = 19,
  kEventMouseRightButtonDown = 20,
  kEventMouseRightButtonUp = 21,
  kEventMouseDoubleClick = 22,
  kEventMouseMenu = 23,
  kEventMouseScrollWheel = 24,
  kEventMouseEnd = 25,
  kEventTouchBegin = 26,
  kEventTouchDown = 27,
  kEventTouchMove = 28,
  kEventTouchUp = 29,
  kEventTouchEnd = 30,
  kEventPointBegin = 31,
  kEventPointDown = 32,
  kEventPointMove = 33,
  kEventPointUp = 34,
  kEventPointEnd = 35,
  kEventSetFocus = 36,
  kEventKillFocus = 37,
  kEventAreaFocus = 38,      // area focus gained
  kEventAreaKillFocus = 39,  // area focus lost
  kEventWindowSize = 40,
  kEventWindowClose = 41,
  kEventSetCursor = 42,
  kEventClick = 43,
  kEventSelect = 44,
  kEventUnSelect = 45,
  kEventTextChange = 46,
  kEventReturn = 47,
  kEventTab = 48,
  kEventCustomLinkClick = 49,
  kEventScrollChange = 50,
  kEventValueChange = 51,
  kEventItemIndexChanged = 52,  // a list row's index changed
  kEventVisibleChange = 53,
  kEventStateChange = 54,
  kEventSelectColor = 55,
  kEventLast = 56,
};

struct EventArgs {
  EventType Type = kEventNone;
  Control* pSender = nullptr;
  uint32_t dwTimestamp = 0;
  UiPoint ptMouse;
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  float pressure = 0.0f;
  bool synthetic = false;  // made by the program, not by the user's hardware
};

using EventCallback = std::function<bool(EventArgs*)>;

}  // namespace ui
