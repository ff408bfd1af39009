#pragma once
// The window-level calls the client makes in place of the Windows API: window handles, messages by
// number, window timers, focus, enabling, show states, position and size, topmost, the screen's
// work area, key state (Windows virtual-key codes; bit 24 of a key message's lParam marks an
// extended key) and the cursor position. Every call but SendMessage and PostMessage belongs on the
// UI thread. A handle stays a valid argument after its window is gone: calls on it then fail.

#include <cstdint>

#include "ui/ui_export.h"

struct HWND__;
using HWND = HWND__*;
using UINT = unsigned int;
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using SHORT = int16_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using UINT_PTR = uintptr_t;
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct RECT {
  long left, top, right, bottom;
};
struct POINT {
  long x, y;
};

inline constexpr WORD LOWORD(uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr BYTE LOBYTE(uintptr_t v) { return static_cast<BYTE>(v & 0xFF); }
inline constexpr BYTE HIBYTE(uintptr_t v) { return static_cast<BYTE>((v >> 8) & 0xFF); }
inline constexpr LPARAM MAKELPARAM(int lo, int hi) {
  return static_cast<LPARAM>(static_cast<uint32_t>((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}
inline constexpr WPARAM MAKEWPARAM(int lo, int hi) { return static_cast<WPARAM>(MAKELPARAM(lo, hi)); }
inline constexpr int GET_X_LPARAM(LPARAM lp) { return static_cast<int16_t>(LOWORD(lp)); }
inline constexpr int GET_Y_LPARAM(LPARAM lp) { return static_cast<int16_t>(HIWORD(lp)); }
inline constexpr int GET_WHEEL_DELTA_WPARAM(WPARAM wp) { return static_cast<int16_t>(HIWORD(wp)); }
constexpr int WHEEL_DELTA = 120;

// Messages.
enum : UINT {
  WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003, WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007, WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A,
  WM_SETTEXT = 0x000C, WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012, WM_SHOWWINDOW = 0x0018,
  WM_SETCURSOR = 0x0020, WM_GETMINMAXINFO = 0x0024, WM_NCDESTROY = 0x0082, WM_NCHITTEST = 0x0084,
  WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102, WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105,
  WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113, WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202, WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206, WM_MBUTTONDOWN = 0x0207, WM_MBUTTONUP = 0x0208, WM_MOUSEWHEEL = 0x020A,
  WM_MOUSEHWHEEL = 0x020E, WM_MOUSELEAVE = 0x02A3, WM_CANCELMODE = 0x001F, WM_DROPFILES = 0x0233, WM_HOTKEY = 0x0312, WM_USER = 0x0400, WM_APP = 0x8000,
  WM_WINDOWPOSCHANGED = 0x0047, WM_NCACTIVATE = 0x0086, WM_NCLBUTTONDOWN = 0x00A1, WM_NCLBUTTONDBLCLK = 0x00A3,
  WM_SIZING = 0x0214, WM_ENTERSIZEMOVE = 0x0231, WM_EXITSIZEMOVE = 0x0232, WM_CLIPBOARDUPDATE = 0x031D,
};

// Hit-test codes: the caption and the size box's edges.
enum : int { HTCAPTION = 2, HTLEFT = 10, HTRIGHT = 11, HTTOP = 12, HTTOPLEFT = 13, HTTOPRIGHT = 14,
             HTBOTTOM = 15, HTBOTTOMLEFT = 16, HTBOTTOMRIGHT = 17 };
// WM_ACTIVATE's LOWORD(wParam); lParam is the window losing or gaining the activation (may be null).
enum : WPARAM { WA_INACTIVE = 0, WA_ACTIVE = 1, WA_CLICKACTIVE = 2 };
// WM_SIZING's wParam: the edge or corner being dragged; lParam points at the proposed window
// rectangle in screen coordinates, which the window may change in place (it is then applied).
enum : WPARAM {
  WMSZ_LEFT = 1, WMSZ_RIGHT = 2, WMSZ_TOP = 3, WMSZ_TOPLEFT = 4, WMSZ_TOPRIGHT = 5, WMSZ_BOTTOM = 6,
  WMSZ_BOTTOMLEFT = 7, WMSZ_BOTTOMRIGHT = 8,
};
// WM_WINDOWPOSCHANGED's lParam: the new place (SWP_NOMOVE / SWP_NOSIZE in flags when that part stayed).
struct WINDOWPOS {
  HWND hwnd;
  HWND hwndInsertAfter;
  int x, y, cx, cy;
  UINT flags;
};

// Show states, window-position flags and special positions.
enum : int {
  SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3, SW_MAXIMIZE = 3,
  SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWNA = 8, SW_RESTORE = 9,
};
enum : UINT {
  SWP_NOSIZE = 0x0001, SWP_NOMOVE = 0x0002, SWP_NOZORDER = 0x0004, SWP_NOACTIVATE = 0x0010,
  SWP_SHOWWINDOW = 0x0040, SWP_HIDEWINDOW = 0x0080,
};
#define HWND_TOP (reinterpret_cast<HWND>(0))
#define HWND_BOTTOM (reinterpret_cast<HWND>(1))
#define HWND_TOPMOST (reinterpret_cast<HWND>(-1))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(-2))
// WM_SYSCOMMAND's wParam (the low four bits are the system's own: compare wParam & 0xFFF0). SC_MOVE
// with HTCAPTION in those bits is a drag of the caption; lParam then holds the screen point.
enum : UINT { SC_SIZE = 0xF000, SC_MOVE = 0xF010, SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060,
              SC_RESTORE = 0xF120 };
enum : WPARAM { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
enum : UINT { SPI_GETWORKAREA = 0x0030 };
enum : DWORD { WS_CHILD = 0x40000000, WS_VISIBLE = 0x10000000, WS_POPUP = 0x80000000 };
// A tool window is a pop-up (menus, drop-downs): no task-bar entry, placed exactly, above its owner.
enum : DWORD { WS_EX_TOPMOST = 0x00000008, WS_EX_TOOLWINDOW = 0x00000080 };

// Virtual keys.
enum : int {
  VK_LBUTTON = 0x01, VK_RBUTTON = 0x02, VK_MBUTTON = 0x04, VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D,
  VK_SHIFT = 0x10, VK_CONTROL = 0x11, VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B,
  VK_SPACE = 0x20, VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
  VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_SNAPSHOT = 0x2C, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_LWIN = 0x5B, VK_RWIN = 0x5C, VK_APPS = 0x5D, VK_NUMPAD0 = 0x60, VK_MULTIPLY = 0x6A, VK_ADD = 0x6B,
  VK_SUBTRACT = 0x6D, VK_DECIMAL = 0x6E, VK_DIVIDE = 0x6F, VK_F1 = 0x70, VK_F12 = 0x7B, VK_NUMLOCK = 0x90,
  VK_SCROLL = 0x91, VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4, VK_RMENU = 0xA5, VK_OEM_1 = 0xBA, VK_OEM_PLUS = 0xBB, VK_OEM_COMMA = 0xBC,
  VK_OEM_MINUS = 0xBD, VK_OEM_PERIOD = 0xBE, VK_OEM_2 = 0xBF, VK_OEM_3 = 0xC0, VK_OEM_4 = 0xDB,
  VK_OEM_5 = 0xDC, VK_OEM_6 = 0xDD, VK_OEM_7 = 0xDE,
};
// Modifier bits of key-state words in mouse messages.
enum : WPARAM { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10 };
constexpr LPARAM KF_EXTENDED_BIT = 1 << 24;
// A key press's bit 30: the key was already down (an auto-repeat of a held key).
constexpr LPARAM KF_REPEAT_BIT = 1 << 30;

UI_EXPORT LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The window's thread: from now on sends from other threads get 0 at once, and sends of other
// threads still waiting are answered 0 and never run (a window about to wait for a worker that
// may be sending to it calls this first). Destroying a window does it too.
UI_EXPORT void MarkWindowClosing(HWND hwnd);
UI_EXPORT BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
UI_EXPORT BOOL IsWindow(HWND hwnd);
// A window of the calling UI thread by class name and title (null matches any); null when none.
UI_EXPORT HWND FindWindow(const wchar_t* class_name, const wchar_t* title);
UI_EXPORT BOOL SetWindowText(HWND hwnd, const wchar_t* text);
UI_EXPORT BOOL IsWindowEnabled(HWND hwnd);
UI_EXPORT BOOL EnableWindow(HWND hwnd, BOOL enable);
UI_EXPORT BOOL IsWindowVisible(HWND hwnd);
UI_EXPORT BOOL IsIconic(HWND hwnd);
UI_EXPORT BOOL IsZoomed(HWND hwnd);
UI_EXPORT BOOL ShowWindow(HWND hwnd, int cmd);
UI_EXPORT BOOL DestroyWindow(HWND hwnd);
UI_EXPORT BOOL SetForegroundWindow(HWND hwnd);
UI_EXPORT HWND GetForegroundWindow();
UI_EXPORT HWND SetFocus(HWND hwnd);
UI_EXPORT HWND GetFocus();
UI_EXPORT HWND GetParent(HWND hwnd);
UI_EXPORT BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
UI_EXPORT BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL repaint);
UI_EXPORT BOOL GetWindowRect(HWND hwnd, RECT* rect);
UI_EXPORT BOOL GetClientRect(HWND hwnd, RECT* rect);
UI_EXPORT BOOL ClientToScreen(HWND hwnd, POINT* pt);
UI_EXPORT BOOL ScreenToClient(HWND hwnd, POINT* pt);
UI_EXPORT BOOL IsTopmost(HWND hwnd);
UI_EXPORT UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc);
UI_EXPORT BOOL KillTimer(HWND hwnd, UINT_PTR id);
// Global hot keys: WM_HOTKEY (wParam the id, lParam MAKELPARAM(modifiers, vk)) reaches the window
// wherever the focus is. Registering fails, with the last error (GetLastError) saying why, for a
// handle that names no window (ERROR_INVALID_WINDOW_HANDLE), a key of 0 or one the desktop cannot
// grab (ERROR_INVALID_PARAMETER), and for an id the window holds already or a key and modifiers
// that this program or another one holds (ERROR_HOTKEY_ALREADY_REGISTERED).
enum : UINT { MOD_ALT = 0x1, MOD_CONTROL = 0x2, MOD_SHIFT = 0x4, MOD_WIN = 0x8, MOD_NOREPEAT = 0x4000 };
UI_EXPORT BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk);
UI_EXPORT BOOL UnregisterHotKey(HWND hwnd, int id);
// Input-method contexts: each window has one, associated with it from its creation. Associating
// none detaches the input method from the whole window (keys then reach the controls as keys,
// whatever control has the focus); associating the window's own context again attaches it. Both
// return the context associated before (null when none was); a context of another window, or a
// handle that names no window, is refused with null and changes nothing.
struct HIMC__;
using HIMC = HIMC__*;
UI_EXPORT HIMC ImmGetContext(HWND hwnd);
UI_EXPORT HIMC ImmAssociateContext(HWND hwnd, HIMC himc);
UI_EXPORT SHORT GetKeyState(int vk);
UI_EXPORT SHORT GetAsyncKeyState(int vk);
UI_EXPORT BOOL GetCursorPos(POINT* pt);
UI_EXPORT BOOL SystemParametersInfo(UINT action, UINT param, void* out, UINT win_ini);
// The work area of the monitor nearest to the window (the primary monitor's for a null handle).
UI_EXPORT BOOL GetWorkAreaOfWindow(HWND hwnd, RECT* rect);

// Screen metrics: the primary monitor's size, the icon sizes, the number of monitors and the
// rectangle spanning them all.
enum : int {
  SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXICON = 11, SM_CYICON = 12, SM_CXSMICON = 49, SM_CYSMICON = 50,
  SM_XVIRTUALSCREEN = 76, SM_YVIRTUALSCREEN = 77, SM_CXVIRTUALSCREEN = 78, SM_CYVIRTUALSCREEN = 79,
  SM_CMONITORS = 80,
};
UI_EXPORT int GetSystemMetrics(int index);
// Monitors (a handle stays valid while the monitor layout is unchanged). The nearest monitor is the
// one sharing the largest area with the window (or holding the point), else the closest one.
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
enum : DWORD { MONITOR_DEFAULTTONULL = 0, MONITOR_DEFAULTTOPRIMARY = 1, MONITOR_DEFAULTTONEAREST = 2 };
enum : DWORD { MONITORINFOF_PRIMARY = 1 };
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
UI_EXPORT HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
UI_EXPORT HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
UI_EXPORT BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info);

// The calling thread's last error, set by the calls that say so.
enum : DWORD {
  ERROR_SUCCESS = 0, ERROR_INVALID_PARAMETER = 87, ERROR_INVALID_WINDOW_HANDLE = 1400,
  ERROR_HOTKEY_ALREADY_REGISTERED = 1409, ERROR_HOTKEY_NOT_REGISTERED = 1419,
};
UI_EXPORT DWORD GetLastError();
UI_EXPORT void SetLastError(DWORD error);

// The clipboard watch as window messages: WM_CLIPBOARDUPDATE is posted to the window each time the
// clipboard gets a new content, until it is removed or the window is destroyed. Adding twice fails.
UI_EXPORT BOOL AddClipboardFormatListener(HWND hwnd);
UI_EXPORT BOOL RemoveClipboardFormatListener(HWND hwnd);

// Files dropped onto a window from another program (or this one). A window that accepts them gets
// WM_DROPFILES with the drop's handle in wParam; the handle is valid until DragFinish or the end of
// that message, whichever comes first (the kit frees it then), and a stale handle is refused.
struct HDROP__;
using HDROP = HDROP__*;
UI_EXPORT void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of files. Otherwise the index-th path: its length in characters
// without the NUL when `buf` is null, else copied (cut to size - 1 characters and NUL-terminated)
// with the number of characters copied. 0 for a bad handle or index.
UI_EXPORT UINT DragQueryFile(HDROP drop, UINT index, wchar_t* buf, UINT size);
// Where the drop happened (client coordinates); whether that lies in the client area.
UI_EXPORT BOOL DragQueryPoint(HDROP drop, POINT* pt);
UI_EXPORT void DragFinish(HDROP drop);
