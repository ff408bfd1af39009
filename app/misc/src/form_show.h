// How the area's forms come on the screen.
#pragma once

#include "ui/win32_shim.h"

namespace misc {

// The style of the area's forms: caption, system menu, sizing frame, minimise box.
constexpr DWORD kFormStyle = 0xCE0000;

// Creates form's window owned by owner with title, centres it and shows it fake-modal over the
// owner (alone without one). Null, with the form deleted, when the window cannot be made.
template <class Form>
Form* ShowOwnedForm(Form* form, HWND owner, const wchar_t* title) {
  if (!form->Create(owner, title, kFormStyle, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  if (owner) form->ShowModalFake(owner);
  else form->ShowWindow(true, true);
  return form;
}

// Brings an open window to the front: restored when minimised, shown when hidden, made the
// foreground window.
inline void RaiseWindow(HWND h) {
  if (::IsIconic(h)) ::ShowWindow(h, SW_RESTORE);
  ::ShowWindow(h, SW_SHOW);
  ::SetForegroundWindow(h);
}

}  // namespace misc
