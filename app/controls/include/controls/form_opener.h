#pragma once
// How the client's dialog-like forms come on the screen: made, centred, and shown fake-modal over
// the window that opened them (the owner is disabled until the form closes), or alone when there
// is no owner.

#include "ui/win32_shim.h"

namespace nim_comp {

// Caption, system menu, sizing frame, minimise box.
constexpr DWORD kOwnedFormStyle = 0xCE0000;

// Creates form's window owned by owner with title, centres it and shows it fake-modal over the
// owner, or as a window of its own without one. When the window cannot be made (the program is
// exiting, say) the form is deleted and the result is null; otherwise the result is form.
template <class Form>
Form* ShowOwnedForm(Form* form, HWND owner, const wchar_t* title, DWORD style = kOwnedFormStyle) {
  if (!form->Create(owner, title, style, 0)) {
    delete form;
    return nullptr;
  }
  form->CenterWindow();
  if (owner)
    form->ShowModalFake(owner);
  else
    form->ShowWindow(true, true);
  return form;
}

}  // namespace nim_comp
