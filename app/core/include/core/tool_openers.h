// Windows of later areas that the main window opens on a message. An area registers its opener at
// start-up; until then the message opens nothing. UI thread.
#pragma once

#include <functional>
#include <string>

#include "ui/win32_shim.h"

// Raises the open batch-start window or makes one, then asks for the phone's apps; its handle.
using BatchStartOpener = std::function<HWND(const std::string& instanceCode)>;
void set_batch_start_opener(BatchStartOpener opener);
// The batch-start window for the phone (WM_MAINFORM_OPEN_BATCH_START); null when no opener is
// registered or the window cannot be made.
HWND open_batch_start_window(const std::string& instanceCode);

// Opens the proxy window fake-modal over owner for the phone, or for the ticked phones with an
// empty code (WM_MAINFORM_SHOW_PROXY).
using ProxyOpener = std::function<void(HWND owner, const std::string& instanceCode)>;
void set_proxy_opener(ProxyOpener opener);
// False when no opener is registered.
bool open_proxy_window(HWND owner, const std::string& instanceCode);

// Work of later areas that belongs to the signed-in account and ends when it signs out (the upload
// queue). The main window runs it as the user signs out; without a registered hook nothing runs.
using SignOutHook = std::function<void()>;
void set_sign_out_hook(SignOutHook hook);
void run_sign_out_hook();
