// Registers the administration windows and pages with the windows that open them: the rename,
// group-name, model-change and change-result openers with the main window, the model-change tool
// with the phone window, and the control kinds "AuthPage" and "TransferPage" of the main window's
// layout. Once, at start-up, on the UI thread (before the main window is made).
#pragma once

namespace admin {
void register_admin_openers();
}  // namespace admin
