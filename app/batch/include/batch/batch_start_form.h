// The batch app-command window "应用列表（双击启动）": the apps installed on one phone (the source
// phone), and start, stop and uninstall of the chosen app on the source phone and every phone
// ticked in the main window's list. At most one is open; the main window opens it for a phone and
// a phone window keeps it beside itself (and re-targets it when activated).
//
// Threads: the window and its handlers on the UI thread. Replies come on the network thread and
// are handed to the UI thread bound to the window. A command's requests are handed to the
// miscellaneous thread, one request per 200 phones a second apart (delayed posts: nothing sleeps),
// and go on after the window closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch/batch_rules.h"
#include "controls/window_ex.h"
#include "nbase/weak_callback.h"
#include "ui/button.h"
#include "ui/list_box.h"

class BatchStartForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"BatchStartForm";
  static constexpr char kStartPath[] = "/app/command/startInstanceCodeApp";
  static constexpr char kStopPath[] = "/app/command/stopInstanceCodeApp";
  static constexpr char kUninstallPath[] = "/app/command/uninstallInstanceCodeApp";
  static constexpr int kPollMs = 2500;          // between the app-list task's result asks
  static constexpr int kPolls = 2;              // result asks of one task
  static constexpr int kBusyMs = 3000;          // the overlay after a command
  static constexpr int kRefreshLockMs = 1500;   // the refresh button after a click
  static constexpr int kUninstallRefreshMs = 4000;

  // Raises the open window, or makes one (no owner), centred and shown; then asks for the apps of
  // the phone. Returns the window's handle (null when it cannot be made).
  static HWND Open(const std::string& instanceCode);

  std::wstring GetWindowClassName() const override { return kClassName; }
  std::wstring GetWindowId() const override { return kClassName; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"batch_start_form.xml"; }
  void InitWindow() override;
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;

  void reqApplicationList(const std::string& instanceCode);
  void reqApplicationListResult(const std::string& taskId, int attempt);
  void InitAppList();
  // Sends one command for the app to the source phone and the ticked phones.
  void StartAndStop(const std::string& path, const batch::PodAppInfo& app, bool refreshAfter);
  void DisableSeconds();

  // ---- state (tests) ----
  const std::string& sourceCode() const { return sourceCode_; }
  HWND sourceWindow() const { return sourceWindow_; }
  const std::vector<batch::PodAppInfo>& apps() const { return apps_; }
  // The app of the selected row, or null.
  const batch::PodAppInfo* selectedApp() const;

 private:
  // Fills the apps from a reply and the list from them; the overlay goes.
  void fillApps(const Json::Value& reply);
  // A poll of the current task ended without the list (still collecting, or failed): the overlay
  // goes once every poll has ended, as a later one may still bring the list.
  void pollEnded();
  // StartAndStop for the given source phone (the one an uninstall's question was asked for).
  void sendCommand(const std::string& path, const batch::PodAppInfo& app, const std::string& source,
                   bool refreshAfter);
  void onRefreshClicked();
  void onUninstallClicked();
  static uint32_t TickMs();

  HWND sourceWindow_ = nullptr;
  ui::ListBox* appsList_ = nullptr;
  ui::Button* refreshButton_ = nullptr;
  ui::Button* startButton_ = nullptr;
  ui::Button* stopButton_ = nullptr;
  ui::Button* uninstallButton_ = nullptr;
  std::string sourceCode_;
  uint32_t listRequestTick_ = 0;
  std::vector<batch::PodAppInfo> apps_;
  nbase::WeakCallbackFlag pollFlag_;
  int pollsEnded_ = 0;  // polls of the current task that ended without the list
  bool listLoading_ = false;  // a list request's overlay stands until it has ended
  nbase::WeakCallbackFlag lockFlag_;
};
