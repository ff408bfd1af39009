// The few window-system words of the session's interface, with the meaning a Windows host gives
// them, over X11: a window handle is an X11 window id on the display named by $DISPLAY, a
// rectangle is in client coordinates with right and bottom one past the last column and row,
// and message and virtual-key numbers are the Windows ones.
//
// Text input: the host's input method hands the session committed text, already UTF-8. For
// WM_IME_ENDCOMPOSITION the LPARAM carries a pointer to that NUL-terminated UTF-8 text (null when
// the host has none); WM_CHAR carries the character code in the WPARAM.
//
// Key state: the session asks whether Ctrl is held through a key-state source. By default it asks
// the X server (the keyboard of $DISPLAY); a host with its own keyboard state, or a test, sets its
// own source.
#pragma once

#include <phone_session/phone_session_export.h>

#include <cstdint>
#include <functional>

namespace phone_session {

using HWND = unsigned long;  // X11 window id; 0 is no window
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;

struct RECT {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// Window messages the session handles.
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_IME_ENDCOMPOSITION = 0x010E;
constexpr UINT WM_IME_COMPOSITION = 0x010F;

// Virtual-key codes the session's key rules name.
constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_ESCAPE = 0x1B;

// Returns the state of a virtual key as GetAsyncKeyState does: the high bit (0x8000) set while the
// key is down.
using KeyStateSource = std::function<int16_t(int virtualKey)>;

// Replaces the process's key-state source; an empty function restores the X server's keyboard.
// Any thread; the source may be called from any thread that forwards keys.
PHONE_SESSION_EXPORT void SetKeyStateSource(KeyStateSource source);

}  // namespace phone_session
