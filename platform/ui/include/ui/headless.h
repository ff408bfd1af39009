#pragma once
// Driving windows of the headless backend as a user would: pointer and keys go through the same
// window messages native input does. Coordinates are the window's client coordinates. UI thread.

#include <string>
#include <vector>

#include "ui/ui_export.h"
#include "ui/ui_types.h"
#include "ui/win32_shim.h"

namespace ui::headless {

UI_EXPORT void MouseMove(HWND hwnd, int x, int y);
UI_EXPORT void ButtonDown(HWND hwnd, int x, int y);
UI_EXPORT void ButtonUp(HWND hwnd, int x, int y);
// Move, press and release at one point.
UI_EXPORT void Click(HWND hwnd, int x, int y);
UI_EXPORT void DoubleClick(HWND hwnd, int x, int y);
UI_EXPORT void RightClick(HWND hwnd, int x, int y);
UI_EXPORT void Wheel(HWND hwnd, int x, int y, int delta);
// A sideways wheel turn (WM_MOUSEHWHEEL; positive to the right) at a client point.
UI_EXPORT void SidewaysWheel(HWND hwnd, int x, int y, int delta);
// A key press and release with the virtual key (and the character it types, if any).
UI_EXPORT void KeyPress(HWND hwnd, int vk, wchar_t ch = 0);
UI_EXPORT void TypeText(HWND hwnd, const std::wstring& text);
// A key pressed while a modifier (VK_CONTROL, VK_SHIFT) is held.
UI_EXPORT void KeyChord(HWND hwnd, int modifier_vk, int vk);
// The input method as the window sees it: a pre-edit text with its caret, then a commit.
UI_EXPORT void ImePreedit(HWND hwnd, const std::wstring& text, int cursor);
UI_EXPORT void ImeCommit(HWND hwnd, const std::wstring& text);
// Whether keys of the window pass through the input method now.
UI_EXPORT bool IsImeEnabled(HWND hwnd);
// A hot key pressed somewhere on the desktop.
UI_EXPORT void PressHotKey(UINT modifiers, UINT vk);
// What the next file dialogs answer (no paths: cancelled), and the title the last one had.
UI_EXPORT void SetFileDialogAnswer(const std::vector<std::wstring>& paths);
UI_EXPORT std::wstring LastFileDialogTitle();
// Files dropped at a client point (WM_DROPFILES when the window accepts them).
UI_EXPORT void DropFiles(HWND hwnd, int x, int y, const std::vector<std::wstring>& paths);
// The notification-area icons shown now, as the desktop would see them, and a user's choice of a
// menu entry (or the icon's activation: id 0) on the most recent icon.
struct TrayState {
  std::string icon, tip;
  std::vector<std::pair<UINT, std::string>> menu;
  UINT default_id = 0;
};
UI_EXPORT std::vector<TrayState> TrayIcons();
UI_EXPORT void ChooseTrayEntry(UINT id);
// A click on the newest icon: its press and release (right button when `right`).
UI_EXPORT void ClickTray(bool right = false);
// Lays out and paints what is pending now.
UI_EXPORT void Flush(HWND hwnd);
UI_EXPORT bool SavePng(HWND hwnd, const std::string& path);
// 0xAARRGGBB (premultiplied) of a client pixel, after a flush.
UI_EXPORT uint32_t GetPixel(HWND hwnd, int x, int y);
// The primary monitor's work area the headless backend reports.
UI_EXPORT void SetWorkArea(const UiRect& rc);
// The monitors of the imaginary screen (none: the default single 1920 x 1080 one, work area
// 1920 x 1040).
UI_EXPORT void SetMonitors(const std::vector<MONITORINFO>& monitors);
// The system refuses (or again makes) new windows: creating one then fails.
UI_EXPORT void RefuseNewWindows(bool refuse);
// Another program takes (or gives up) a global hot key: registering it then fails.
UI_EXPORT void HoldHotKeyElsewhere(UINT modifiers, UINT vk, bool held);
// The rule the window manager would keep to while resizing (0: none), and whether an icon is set.
UI_EXPORT double SizeAspect(HWND hwnd, UiSize* base = nullptr);
UI_EXPORT bool HasIcon(HWND hwnd);
// Plays a window manager that moves the window itself once a caption drag asks it to (the window
// then only learns its new places, as from MoveWindow).
UI_EXPORT void SetWindowManagerMoves(HWND hwnd, bool on);

}  // namespace ui::headless
