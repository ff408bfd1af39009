#include "account/main_window_opener.h"

#include "core/data_manager.h"
#include "nim_comp/windows_manager.h"

namespace account {

namespace {
MainWindowOpener g_opener;                // UI thread
std::function<void(HWND)> g_exitHandler;  // UI thread
}  // namespace

void set_main_window_opener(MainWindowOpener opener) { g_opener = std::move(opener); }

void open_main_window(const std::wstring& windowId, bool noPassword) {
  if (g_opener) g_opener(windowId, noPassword);
}

ui::WindowImplBase* find_main_window() {
  return nim_comp::WindowsManager::GetInstance()->GetWindow(L"MainForm", L"MainForm");
}

void set_exit_handler(std::function<void(HWND last)> handler) { g_exitHandler = std::move(handler); }

void exit_application(ui::WindowImplBase* asking) {
  if (g_exitHandler) {
    g_exitHandler(asking ? asking->GetHWND() : nullptr);
    return;
  }
  DataManager::GetInstance().exitApplication(asking);
}

}  // namespace account
