#pragma once
// An icon of the program in the desktop's notification area, with its menu. On the GTK backend it is
// a StatusNotifierItem published on the session bus through Ayatana AppIndicator (the desktop's
// panel shows it and draws its menu); where no panel takes it, AppIndicator shows an XEmbed tray
// icon instead. The desktop opens the menu when the user clicks the icon, so the program does not
// track a menu of its own: a chosen entry posts WM_COMMAND (LOWORD(wParam) the entry's id, lParam 0)
// to the owner window, and the desktop's activation of the icon (a middle click, or the panel's
// "secondary activate") chooses the default entry in the same way. UI thread only.
//
// Clicks: with a callback message set, each click the desktop reports on the icon is posted to the
// owner as that message (wParam 0, lParam the mouse message: WM_LBUTTONDOWN, WM_LBUTTONUP,
// WM_RBUTTONDOWN, WM_RBUTTONUP), as the system's notification icons do. A StatusNotifierItem panel
// reports neither click (it opens the menu), so there only the menu's entries arrive; the headless
// backend reports both (headless::ClickTray).

#include <memory>
#include <string>
#include <vector>

#include "ui/ui_export.h"
#include "ui/win32_shim.h"

namespace ui {

struct TrayMenuItem {
  UINT id = 0;  // 0: a separator
  std::wstring text;
};

class INativeTray;

class UI_EXPORT TrayIcon {
 public:
  TrayIcon();
  ~TrayIcon();  // removes the icon
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Shows the icon for `owner`: `icon_path` an image file (PNG or SVG), `tip` the text the desktop
  // shows for it. False when the kit is not running, `owner` is no window, the icon is shown
  // already or the image file does not exist.
  bool Add(HWND owner, const std::wstring& icon_path, const std::wstring& tip);
  // A new image and tip; an empty argument keeps what was there. False when the icon is not shown
  // or the image file does not exist.
  bool Modify(const std::wstring& icon_path, const std::wstring& tip);
  // The menu's entries in order; `default_id` the entry the icon's activation chooses (0: none).
  // Kept across Remove and Add.
  void SetMenu(const std::vector<TrayMenuItem>& items, UINT default_id = 0);
  void Remove();
  // The message the icon's clicks are posted as (0: none, the default). Kept across Remove and Add.
  void SetCallbackMessage(UINT msg);
  UINT GetCallbackMessage() const { return callback_msg_; }
  bool IsAdded() const { return native_ != nullptr; }
  HWND GetOwner() const { return owner_; }
  const std::wstring& GetTip() const { return tip_; }

 private:
  HWND owner_ = nullptr;
  std::wstring icon_, tip_;
  std::vector<TrayMenuItem> menu_;
  UINT default_id_ = 0;
  UINT callback_msg_ = 0;
  std::unique_ptr<INativeTray> native_;
};

}  // namespace ui
