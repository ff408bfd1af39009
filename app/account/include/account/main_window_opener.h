// How the sign-in windows reach the main window without linking it: the main window's library
// registers an opener at start-up; signing in opens or raises the main window through it.
#pragma once

#include <functional>
#include <string>

#include "ui/window_impl_base.h"

namespace account {

// Opens (or raises) the main window with that id; noPassword: the account has no password yet.
using MainWindowOpener = std::function<void(const std::wstring& windowId, bool noPassword)>;
// UI thread; null removes the opener (signing in then opens nothing).
void set_main_window_opener(MainWindowOpener opener);
void open_main_window(const std::wstring& windowId, bool noPassword);
// The open main window ("MainForm"), or null.
ui::WindowImplBase* find_main_window();

// Ends the program from the UI thread (DataManager::exitApplication): every registered window is
// destroyed, the asking one last, no new one may register, and the UI loop quits.
void exit_application(ui::WindowImplBase* asking);
// What exit_application does instead (tests keep their loop running); null restores the default.
void set_exit_handler(std::function<void(HWND last)> handler);

}  // namespace account
