// A small borderless pop-up that shows one layout file at a screen point, keeps itself on the
// screen and closes when it loses the focus, on Escape, or on a press outside it. It frees itself
// when its window is gone. While one is open, FindWindow(L"MenuBox", L"MENU_BOX") finds it.
#pragma once

#include <string>

#include "ui/window_impl_base.h"

namespace account {

// Where a pop-up of size (w, h) asked for at `point` lies on a monitor: placement 0 opens below
// the point (above it when the monitor's bottom is in the way), 1 above the point when there is
// room, else below; then it is pushed inside the monitor, the top and left edges winning.
ui::UiRect fit_popup_rect(POINT point, ui::UiSize size, int placement, const RECT& monitor);

class MenuBox : public ui::WindowImplBase {
 public:
  static constexpr wchar_t kClassName[] = L"MenuBox";
  static constexpr wchar_t kTitle[] = L"MENU_BOX";

  explicit MenuBox(HWND owner);
  // The open pop-up of a window handle (UI thread); null when it is not one.
  static MenuBox* FromHandle(HWND hwnd);

  // Creates and shows the pop-up with the layout (a name under the skin folder; the caller keeps
  // the text alive while the pop-up lives) at a screen point. False when nothing could be made
  // (the object is then freed).
  bool Show(const wchar_t* layoutFile, POINT point, int placement, bool noActivate);
  // Moves the shown pop-up onto its monitor at its content's size, topmost.
  void fitToWorkArea();

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return layoutFile_ ? layoutFile_ : L""; }
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnFinalMessage(HWND hwnd) override;

 private:
  HWND owner_;
  POINT point_{0, 0};
  int placement_ = 0;
  const wchar_t* layoutFile_ = nullptr;
  bool noActivate_ = false;
};

}  // namespace account
