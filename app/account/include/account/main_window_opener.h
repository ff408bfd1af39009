// How the sign-in windows reach the main window without linking it: the main window's library
// registers an opener at start-up; signing in opens or raises the main window through it.
#pragma once

#include <cstdint>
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

// Windows of the libraries above the main window that it opens from its buttons ("SettingForm",
// "MessageForm"), by window class name; their library registers the openers at start-up. UI thread;
// null removes one. open_form is false when no opener is registered under that name.
using FormOpener = std::function<void(HWND owner)>;
void set_form_opener(const std::wstring& className, FormOpener opener);
bool open_form(const std::wstring& className, HWND owner);
// The notice window with a title and a text over owner (the open one gets the texts), registered
// like the forms above; false when none is registered.
using NoticeOpener = std::function<void(HWND owner, const std::string& title, const std::string& content)>;
void set_notice_opener(NoticeOpener opener);
bool open_notice(HWND owner, const std::string& title, const std::string& content);

// What the windows above the main window (the settings window) ask of it, registered by the main
// window's library at start-up; any may be empty (nothing is done). `main` is the asking window's
// owner, the main window. UI thread.
struct MainWindowHooks {
  // Replaces the registration of hot-key id (1000-1005) with word (virtual key in the low byte,
  // modifiers in the high byte; a key byte of 0 only removes it); false when it could not be made.
  std::function<bool(HWND main, uint16_t word, int id)> registerHotKey;
  std::function<void(HWND main)> markSyncTargetsChanged;
  std::function<void(HWND main)> alignPadWindows;
  // Starts a new copy of the client and ends this one.
  std::function<void(HWND main)> restartClient;
};
void set_main_window_hooks(MainWindowHooks hooks);
const MainWindowHooks& main_window_hooks();

// Ends the program from the UI thread (DataManager::exitApplication): every registered window is
// destroyed, the asking one last, no new one may register, and the UI loop quits.
void exit_application(ui::WindowImplBase* asking);
// What exit_application does instead (tests keep their loop running); null restores the default.
void set_exit_handler(std::function<void(HWND last)> handler);

}  // namespace account
