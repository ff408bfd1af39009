// Registers the macro area with the windows below it, once at start-up on the UI thread: the main
// window's macro host (plans and recordings loaded, script functions registered, the scripts'
// questions closed at its end), its "脚本计划" button's window, the windows the plan window and the
// plan editor open, and the phone window's naming dialog for a finished recording.
#pragma once

namespace macro {
void register_macro_openers();
}  // namespace macro
