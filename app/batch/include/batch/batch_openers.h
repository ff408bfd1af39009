// Registers the batch tools' windows with the windows that open them: the batch-start window with
// the main window, the clipboard board with the phone window; and the upload queue's end with the
// main window's sign-out. Once, at start-up, on the UI thread.
#pragma once

namespace batch {
void register_batch_openers();
// At the end of the program, after its UI loop: ends the proxy bindings under way and joins the
// threads that sent them.
void shutdown_batch_work();
}  // namespace batch
