/*
 * Shows a pop-up window at a point and fits it to the monitor's work area. Show creates the
 * window, records it by handle and displays it; fitToWorkArea measures the content and passes the
 * point and placement saved by Show to fit_popup_rect for the final rectangle. FromHandle finds a
 * box until OnFinalMessage removes its entry. Losing the focus or pressing Escape closes the box.
 */
#include "account/menu_box.h"

#include <algorithm>
#include <map>

#include "ui/box.h"

namespace account {

ui::UiRect fit_popup_rect(POINT point, ui::UiSize size, int placement, const RECT& monitor) {
  long x = point.x, y = point.y;
  const long w = size.cx, h = size.cy;
  if (placement == 0) {
    // Opens downward, but flips above the point if it would cross the bottom: y 1000, height 200
    // and bottom 1040 give y 800.
    if (y + h > monitor.bottom) y -= h;
  } else if (placement == 1) {
    // Opens upward only where there is room: with y 100, height 200 and top 0, y stays 100 and the
    // box opens downward.
    if (y - h >= monitor.top) y -= h;
  }
  y = std::max(y, monitor.top);
  // The left limit is applied last, so a box wider than the area starts at its left edge and
  // overruns the right.
  x = std::max(std::min(x, monitor.right - w), monitor.left);
  return ui::UiRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(x + w), static_cast<int>(y + h));
}

namespace {
std::map<HWND, MenuBox*>& OpenBoxes() {  // UI thread
  // Never freed, so a window that ends late in program exit can still erase its entry.
  static auto* boxes = new std::map<HWND, MenuBox*>();
  return *boxes;
}
}  // namespace

MenuBox::MenuBox(HWND owner) : owner_(owner) {}

MenuBox* MenuBox::FromHandle(HWND hwnd) {
  auto it = OpenBoxes().find(hwnd);
  return it == OpenBoxes().end() ? nullptr : it->second;
}

void MenuBox::OnFinalMessage(HWND hwnd) {
  OpenBoxes().erase(hwnd);
  ui::WindowImplBase::OnFinalMessage(hwnd);
}

bool MenuBox::Show(const wchar_t* layoutFile, POINT point, int placement, bool noActivate) {
  placement_ = placement;
  point_ = point;
  layoutFile_ = layoutFile;
  noActivate_ = noActivate;
  if (!Create(owner_, kTitle, WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, true, ui::UiRect())) {
    // The box must come from new, and after a false result the caller's pointer is no longer
    // valid.
    delete this;
    return false;
  }
  OpenBoxes()[GetHWND()] = this;
  ::ShowWindow(GetHWND(), noActivate ? SW_SHOWNOACTIVATE : SW_SHOW);
  ::SetWindowPos(GetHWND(), nullptr, point.x, point.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | (noActivate ? UINT{SWP_NOACTIVATE} : UINT{0}));
  // A press anywhere else, in this program or not, closes the pop-up.
  SetPopup(!noActivate);
  return true;
}

void MenuBox::fitToWorkArea() {
  if (!GetHWND() || !GetRoot()) return;
  RECT monitor{};
  if (!::GetWorkAreaOfWindow(GetHWND(), &monitor)) return;
  ui::UiSize room(static_cast<int>(monitor.right - monitor.left), static_cast<int>(monitor.bottom - monitor.top));
  ui::UiSize size = GetRoot()->EstimateSize(room);
  if (size.cx <= 0) size.cx = GetInitSize().cx;
  if (size.cy <= 0) size.cy = GetInitSize().cy;
  ui::UiRect rc = fit_popup_rect(point_, size, placement_, monitor);
  ::SetWindowPos(GetHWND(), HWND_TOPMOST, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(),
                 SWP_SHOWWINDOW | (noActivate_ ? UINT{SWP_NOACTIVATE} : UINT{0}));
  if (!noActivate_) ::SetForegroundWindow(GetHWND());
}

LRESULT MenuBox::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_KILLFOCUS) {
    Close(1);
    return 0;
  }
  if (msg == WM_KEYDOWN && wparam == VK_ESCAPE) Close(1);
  return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
}

}  // namespace account
