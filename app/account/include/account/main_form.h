// The main window as far as signing in needs it: the window a successful sign-in opens or raises.
// It shows the signed-in account; closing it ends the program.
#pragma once

#include <functional>
#include <string>

#include "controls/window_ex.h"
#include "phone_window/pad_form_host.h"

// The main window so far: the signed-in account and the account's phones by name (read after
// sign-in, each with its session object); a double click opens the phone's window. It answers the
// phone windows' setting messages.
class MainForm : public nim_comp::WindowEx, public IPadFormHost {
 public:
  static constexpr wchar_t kClassName[] = L"MainForm";

  // noPassword: the signed-in account has no password yet.
  explicit MainForm(bool noPassword);

  // Raises the open main window with that id, else makes one (no owner, centred, focused).
  static MainForm* Show(const std::wstring& windowId);
  static MainForm* Show(const std::wstring& windowId, bool noPassword);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return windowId_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"main_form.xml"; }
  void InitWindow() override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  // Esc never closes the main window.
  void OnEsc(BOOL& handled) override { handled = TRUE; }

  // ---- the phone windows' host ----
  HWND GetHostHwnd() const override { return GetHWND(); }
  void MarkSyncTargetsChanged() override {}
  void UpdateSyncTargets() override {}
  HWND GetBatchStartWindow() const override { return nullptr; }

  // Asks the service for the phone list; the reply fills DataManager, makes the session objects
  // and lists the phones.
  void reqDeviceList();
  // Opens (or raises) a listed phone's window and reports how long the window and its first
  // picture took.
  void OpenPhone(const std::string& code);

  bool noPassword() const { return noPassword_; }

 private:
  void ShowPhones();

  bool noPassword_;
  std::wstring windowId_ = kClassName;
};

namespace account {

// Ends the program from the UI thread (DataManager::exitApplication): every registered window is
// destroyed, the asking one last, no new one may register, and the UI loop quits.
void exit_application(ui::WindowImplBase* asking);
// What exit_application does instead (tests keep their loop running); null restores the default.
void set_exit_handler(std::function<void(HWND last)> handler);

}  // namespace account
