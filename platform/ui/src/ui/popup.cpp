// Pop-up windows (menus, drop-down lists): which presses close them.

#include <algorithm>
#include <vector>

#include "native_window.h"
#include "ui/window.h"

namespace ui {
namespace {

std::vector<HWND>& Popups() {
  static auto* list = new std::vector<HWND>();
  return *list;
}

// Whether `owner` is `w` or one of the windows that own it.
bool OwnsOrIs(HWND owner, Window* w) {
  for (Window* x = w; x; x = x->GetOwner() ? WindowFromHandle(x->GetOwner()) : nullptr)
    if (x->GetHWND() == owner) return true;
  return false;
}

}  // namespace

void Window::SetPopup(bool grab) {
  popup_ = true;
  auto& list = Popups();
  if (std::find(list.begin(), list.end(), hwnd_) == list.end()) list.push_back(hwnd_);
  if (grab && native_) native_->SetPopupGrab(true);
}

void Window::CloseAllPopups() {
  std::vector<HWND> list = Popups();
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (Window* w = WindowFromHandle(*it)) w->Close(0);
}

// A press in `w`: pop-ups that neither are `w` nor own it close. A press that lands outside a pop-up
// that holds the pointer (so outside every window of the program) closes them all, and the press
// goes no further. WM_CANCELMODE (the system took the grab away) closes them all too.
bool PopupsSeePress(Window* w, UINT msg, LPARAM lparam) {
  auto& list = Popups();
  list.erase(std::remove_if(list.begin(), list.end(), [](HWND h) { return !WindowFromHandle(h); }), list.end());
  if (list.empty()) return false;
  if (msg == WM_CANCELMODE) {
    Window::CloseAllPopups();
    return true;
  }
  if (w->IsPopup()) {
    UiPoint pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    UiSize size = w->GetClientSize();
    if (pt.x < 0 || pt.y < 0 || pt.x >= size.cx || pt.y >= size.cy) {
      Window::CloseAllPopups();
      return true;
    }
  }
  std::vector<HWND> snapshot = list;
  for (HWND h : snapshot) {
    Window* p = WindowFromHandle(h);
    if (p && !OwnsOrIs(h, w)) p->Close(0);
  }
  return false;
}

}  // namespace ui
