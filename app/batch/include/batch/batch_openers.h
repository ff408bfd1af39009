// Registers the batch tools' windows with the windows that open them: the batch-start window with
// the main window, the clipboard board with the phone window; and, with the main window's sign-out,
// the upload queue's end and the close of the windows without an owner that act for the account.
// Once, at start-up, on the UI thread.
#pragma once

namespace batch {
void register_batch_openers();
// At a sign-out (UI thread): closes the batch app-command window and the ticked phones' upload
// window.
void close_account_windows();
// At the end of the program, after its UI loop: ends the proxy bindings under way and joins the
// threads that sent them.
void shutdown_batch_work();
}  // namespace batch
