/*
 * Holds one pair of install and close callbacks, registered through set_macro_host, and runs them
 * when asked; with none registered, both requests do nothing.
 */
#include "core/macro_host.h"

#include <mutex>

#include "core/utils.h"
#include "ui/global_manager.h"

namespace {

std::mutex g_hostMutex;
MacroHostInstaller g_install;  // guarded by g_hostMutex
MacroHostCloser g_close;       // guarded by g_hostMutex

}  // namespace

void set_macro_host(MacroHostInstaller install, MacroHostCloser close) {
  std::lock_guard<std::mutex> lock(g_hostMutex);
  g_install = std::move(install);
  g_close = std::move(close);
}

void install_macro_host(LuaEngine& engine, HWND mainWindow) {
  MacroHostInstaller install;
  {
    std::lock_guard<std::mutex> lock(g_hostMutex);
    // Copied so the callback runs unlocked: g_hostMutex is not recursive, and a callback that
    // re-registered would deadlock.
    install = g_install;
  }
  if (install) install(engine, mainWindow);
}

void close_macro_host() {
  MacroHostCloser close;
  {
    std::lock_guard<std::mutex> lock(g_hostMutex);
    close = g_close;
  }
  if (close) close();
}

// No separator is added, so the resource root must already end in one.
std::string macro_script_folder() { return wide_to_utf8(ui::GlobalManager::GetResourceRoot()) + "script/"; }
