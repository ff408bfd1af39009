#pragma once
// The base of the client's forms: each open form is registered by its class name and window id
// from the creation of its window to its destruction (so an open form can be found and reused);
// closing a disabled form (a box is open over it) only brings it to the front; losing the focus
// drops the focused control's focus; Esc closes with result 1 unless OnEsc keeps the form open;
// and a loading overlay covers the content and swallows its clicks and keys while the form waits.

#include "ui/box.h"
#include "ui/window_impl_base.h"

namespace nim_comp {

class WindowEx : public ui::WindowImplBase {
 public:
  WindowEx() = default;

  // Registers, then creates the window; null (and nothing made) once the program has begun to exit.
  HWND Create(HWND parent, const wchar_t* title, DWORD style, DWORD ex_style, bool layered = true,
              const ui::UiRect& rc = ui::UiRect()) override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Esc: leave `handled` false to let Esc close the form.
  virtual void OnEsc(BOOL& handled) { handled = FALSE; }
  virtual void ShowLoading(bool show);
  virtual bool IsLoadingVisible() const;

 protected:
  ui::Box* loading_ = nullptr;  // owned by the root once made

 private:
  std::wstring registered_class_, registered_id_;
};

}  // namespace nim_comp
