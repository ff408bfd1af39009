// The pre-sale entry pop-up: a small picture above the main window during the campaign; its
// button opens (and reloads) the pre-sale box, its cross hides it. The main window keeps one for
// its life; it is placed only when it is made, so a pop-up the user dragged stays where it was
// left. UI thread.
#pragma once

#include "controls/window_ex.h"
#include "ui/button.h"

namespace shop {

class PreorderEntryForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"PreorderEntryForm";

  // WM_MAINFORM_SHOW_PREORDER_ENTRY: shows the pop-up with focus; the first time makes it (owner
  // the main window) and places it at entry_popup_rect of the main window without activating it
  // or changing the z-order.
  static PreorderEntryForm* ShowFor(HWND mainWindow);
  static PreorderEntryForm* Find();

  explicit PreorderEntryForm(HWND mainWindow) : main_(mainWindow) {}
  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"preorder/layout/preorder_entry_form.xml"; }
  void InitWindow() override;
  // Esc leaves the pop-up open.
  void OnEsc(BOOL& handled) override { handled = TRUE; }

 private:
  HWND main_ = nullptr;
  ui::Button* fun_ = nullptr;
  ui::Button* close_ = nullptr;
};

}  // namespace shop
