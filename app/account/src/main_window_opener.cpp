/*
 * Keeps the callbacks through which windows are opened without this code knowing their classes.
 * The setters store them in file-level state, and the open functions call what is registered at
 * that moment. That state has no lock and belongs to the UI thread, so register and open there.
 * Register first: with nothing registered, open_main_window does nothing, while open_form and
 * open_notice return false.
 */
#include "account/main_window_opener.h"

#include <map>

#include "core/data_manager.h"
#include "nim_comp/windows_manager.h"

namespace account {

namespace {
MainWindowOpener g_opener;                // UI thread
std::function<void(HWND)> g_exitHandler;  // UI thread
std::map<std::wstring, FormOpener>& FormOpeners() {  // UI thread
  static std::map<std::wstring, FormOpener> openers;
  return openers;
}
MainWindowHooks g_hooks;  // UI thread
NoticeOpener g_noticeOpener;  // UI thread
}  // namespace

void set_main_window_hooks(MainWindowHooks hooks) { g_hooks = std::move(hooks); }
const MainWindowHooks& main_window_hooks() { return g_hooks; }

void set_main_window_opener(MainWindowOpener opener) { g_opener = std::move(opener); }

void open_main_window(const std::wstring& windowId, bool noPassword) {
  if (g_opener) g_opener(windowId, noPassword);
}

void set_form_opener(const std::wstring& className, FormOpener opener) {
  // An empty opener removes the entry, after which open_form returns false for that class.
  if (opener) FormOpeners()[className] = std::move(opener);
  else FormOpeners().erase(className);
}

bool open_form(const std::wstring& className, HWND owner) {
  auto it = FormOpeners().find(className);
  if (it == FormOpeners().end()) return false;
  // A copy: the opener may register openers itself.
  FormOpener opener = it->second;
  opener(owner);
  return true;
}

void set_notice_opener(NoticeOpener opener) { g_noticeOpener = std::move(opener); }

bool open_notice(HWND owner, const std::string& title, const std::string& content) {
  if (!g_noticeOpener) return false;
  // Called through a copy, so the opener may replace itself while it runs.
  NoticeOpener opener = g_noticeOpener;
  opener(owner, title, content);
  return true;
}

ui::WindowImplBase* find_main_window() {
  // Class and id are both MainForm here; a main window opened under another id is not found.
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
