// How the area's forms come on the screen.
#pragma once

#include "controls/form_opener.h"
#include "ui/win32_shim.h"

namespace misc {

// The style of the area's forms: caption, system menu, sizing frame, minimise box.
constexpr DWORD kFormStyle = nim_comp::kOwnedFormStyle;

// Made, centred and shown fake-modal over the owner (alone without one); null, with the form
// deleted, when the window cannot be made.
using nim_comp::ShowOwnedForm;

// Brings an open window to the front: restored when minimised, shown when hidden, made the
// foreground window.
inline void RaiseWindow(HWND h) {
  if (::IsIconic(h)) ::ShowWindow(h, SW_RESTORE);
  ::ShowWindow(h, SW_SHOW);
  ::SetForegroundWindow(h);
}

}  // namespace misc
