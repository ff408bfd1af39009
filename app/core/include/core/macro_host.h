// What the main window hands the macro area for its script engine. The macro area (a library above
// the main window) registers the installer and the closer at start-up; the main window calls
// install_macro_host while it initialises, before it loads the scripts, and close_macro_host when
// it stops the macro command thread, before it joins it. Without a registration both do nothing.
#pragma once

#include <functional>
#include <string>

#include "ui/win32_shim.h"

class LuaEngine;

// UI thread: loads the plans and recordings, registers the script functions in the engine and
// keeps the main window's handle for the scripts' questions.
using MacroHostInstaller = std::function<void(LuaEngine& engine, HWND mainWindow)>;
// Any thread: the scripts' pending and later questions to the main window answer nothing and
// their running phone commands end, so a thread that waits for the scripts never waits on itself.
using MacroHostCloser = std::function<void()>;

void set_macro_host(MacroHostInstaller install, MacroHostCloser close);
void install_macro_host(LuaEngine& engine, HWND mainWindow);
void close_macro_host();

// The folder of the program's own scripts: the theme root's "script/" (an entry folder of the
// zipped theme, or a disk folder), ending with '/'.
std::string macro_script_folder();
