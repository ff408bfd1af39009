#pragma once
// The host boundary: what a window needs of the system it shows on. Two backends implement it: the
// headless one (off-screen; input injected by tests) and the GTK one on X11 (src/platform, the only
// code that includes GTK, GDK or X11). Native input reaches the kit as window messages through
// NativeDelegate::OnNativeMessage; the kit paints into its own back buffer and asks the native side
// to show a rect of it.

#include <functional>
#include <memory>
#include <vector>

#include "nim_comp/file_dialog.h"
#include <string>

#include "ui/ui_types.h"
#include "ui/win32_shim.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _GtkWidget GtkWidget;

namespace ui {

class Window;
enum class BackendType;

class INativeWindow {
 public:
  virtual ~INativeWindow() = default;
  virtual void Show(int cmd) = 0;  // SW_*
  virtual bool IsVisible() const = 0;
  virtual bool IsMinimized() const = 0;
  virtual bool IsMaximized() const = 0;
  // Outer bounds in screen coordinates (the client area: no system frame is drawn).
  virtual void SetBounds(const UiRect& rc) = 0;
  // Minimum and maximum sizes (0: none) that the user's resizing keeps to.
  virtual void SetSizeLimits(UiSize min, UiSize max) = 0;
  // A resize by the window manager keeps (width - base.cx) / (height - base.cy) at `ratio` (0: free).
  virtual void SetAspect(UiSize /*base*/, double /*ratio*/) {}
  virtual UiRect GetBounds() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // A rect of the kit's back buffer is ready to be shown.
  virtual void Present(const UiRect& rc, cairo_surface_t* back_buffer) = 0;
  virtual void SetTopmost(bool on) = 0;
  virtual bool IsTopmost() const = 0;
  virtual void Activate() = 0;
  virtual void SetEnabled(bool on) = 0;
  // Hands a move with the left button held to the window manager; false when the kit must follow
  // the pointer itself (headless).
  virtual bool BeginMoveDrag(UiPoint screen_pt) = 0;
  // The window's icon (a premultiplied ARGB image; null: none).
  virtual void SetIcon(cairo_surface_t* /*icon*/) {}
  // Whether transparent pixels of the back buffer show what lies beneath (a compositor runs and the
  // window has an alpha visual); otherwise a layered window is cut to its opaque pixels.
  virtual bool HasAlpha() const { return true; }
  virtual void SetCursor(int kind) = 0;
  virtual void GrabPointer(bool on) = 0;
  // Input method: whether keys pass through it, and where the caret is (client coordinates).
  virtual void SetImeEnabled(bool /*on*/) {}
  virtual void SetImeCursorRect(const UiRect& /*rc*/) {}
  // Holds the pointer and the keyboard while shown, so presses anywhere reach this window.
  virtual void SetPopupGrab(bool /*on*/) {}
  // Whether files dragged from other programs may be dropped here (see DeliverFileDrop).
  virtual void SetFileDrop(bool /*on*/) {}
  // The GTK top-level (a GtkWindow) that native child views (the browser's) go into; null on the
  // headless backend. Keys go to such a child while it has GTK's focus.
  virtual GtkWidget* Toplevel() const { return nullptr; }
};

// A notification-area icon as the backend shows it (see ui/tray_icon.h). Texts are UTF-8.
struct TrayMenuEntry {
  UINT id;  // 0: separator
  std::string text;
};
class INativeTray {
 public:
  virtual ~INativeTray() = default;
  // False when the image cannot be used (the icon keeps its old one).
  virtual bool SetIcon(const std::string& path) = 0;
  virtual void SetTip(const std::string& tip) = 0;
  virtual void SetMenu(const std::vector<TrayMenuEntry>& entries, UINT default_id) = 0;
  // Called with the mouse message (WM_LBUTTONDOWN, WM_LBUTTONUP, WM_RBUTTONDOWN, WM_RBUTTONUP)
  // of each click the desktop reports on the icon; a desktop that opens the menu itself reports none.
  virtual void SetClickHandler(std::function<void(UINT)> /*click*/) {}
};

class IBackend {
 public:
  virtual ~IBackend() = default;
  virtual bool IsHeadless() const = 0;
  virtual std::unique_ptr<INativeWindow> CreateNativeWindow(Window* window, INativeWindow* owner, const UiRect& rc,
                                                            bool popup) = 0;
  virtual UiRect GetWorkArea() const = 0;  // the primary monitor's
  // The monitors in the system's order: bounds, work area, whether primary.
  struct Monitor {
    UiRect bounds, work;
    bool primary = false;
  };
  virtual std::vector<Monitor> GetMonitors() const = 0;
  virtual UiPoint GetCursorPos() const = 0;
  // The clipboard's text (UTF-8); `watch` runs on the UI thread each time its owner changes.
  virtual void SetClipboardText(const std::string& text) = 0;
  virtual std::string GetClipboardText() = 0;
  virtual void SetClipboardWatch(std::function<void()> watch) = 0;
  // A system-wide grab of a key with modifiers (MOD_* without MOD_NOREPEAT): 0, or
  // ERROR_HOTKEY_ALREADY_REGISTERED when another program holds it, ERROR_INVALID_PARAMETER when the
  // key cannot be grabbed at all.
  virtual DWORD GrabHotKey(UINT modifiers, UINT vk) = 0;
  virtual void UngrabHotKey(UINT modifiers, UINT vk) = 0;
  // Shows an open or save dialog; `done` gets the chosen paths (none: cancelled) on the UI thread.
  virtual void ShowFileDialog(const nim_comp::CFileDialogEx::Request& request,
                              std::function<void(std::vector<std::wstring>)> done) = 0;
  // A notification-area icon; `command` gets a chosen menu entry's id on the UI thread. Null when
  // the backend has none.
  virtual std::unique_ptr<INativeTray> CreateTray(std::function<void(UINT)> /*command*/) { return nullptr; }
};

// The running backend, or null before Startup / after Shutdown.
IBackend* Backend();
void StartBackend(BackendType type);
void StopBackend();
// Pop-ups that a press in `w` closes; true when the press is used up.
bool PopupsSeePress(Window* w, UINT msg, LPARAM lparam);
// A grabbed hot key was pressed (the backend calls it on the UI thread).
void NotifyHotKey(UINT modifiers, UINT vk);
// Runs the clipboard watches (the backend calls it on the UI thread).
void NotifyClipboardChanged();
// Files dropped onto `w` at a client point: WM_DROPFILES when the window accepts them (UI thread).
void DeliverFileDrop(Window* w, UiPoint client_pt, const std::vector<std::wstring>& paths);
// The tool tip follows the window's messages (after the window has handled them). The window is
// named by its handle, taken before the message: a window that the message destroyed (or freed)
// has left the handle map and is not read.
void TrackToolTip(HWND hwnd, UINT msg);
// The headless backend's notification-area icons (ui/headless.h reads them).
std::unique_ptr<INativeTray> MakeHeadlessTray(std::function<void(UINT)> command);

std::unique_ptr<IBackend> MakeHeadlessBackend();
// Null when no display can be opened.
std::unique_ptr<IBackend> MakeGtkBackend();


// Window handles: numbers that are never reused, mapped to live windows.
HWND RegisterHandle(Window* window);
void UnregisterHandle(HWND hwnd);
Window* WindowFromHandle(HWND hwnd);  // UI thread; null when gone
// Key state table fed by key and mouse-button messages.
void NoteKeyState(UINT msg, WPARAM wparam);
// How many times Shift has come up so far, whichever window (or none of ours) had the keyboard.
uint64_t ShiftReleaseCount();
void NoteCursorPos(UiPoint screen_pt);
void NoteFocusWindow(HWND hwnd);
// The window the program last asked to bring forward (shown with the activation, or activated);
// null before any. An owner takes the activation back from a closing box only while nothing newer
// has been asked for.
void NoteActivationAsked(HWND hwnd);
HWND LastActivationAsked();
// The pointer's screen position as the last input event gave it.
UiPoint NotedCursorPos();
// Live windows whose owner is `owner`, oldest first.
std::vector<HWND> OwnedWindows(HWND owner);

}  // namespace ui

namespace ui {
// From Close() on, a send from another thread gets 0 at once.
void MarkHandleClosing(HWND hwnd);
}  // namespace ui
