// The self-update window ("检查更新"): a newer client's version and release notes; on "立即更新" the
// installer is fetched into the cache folder with progress, checked (see misc/installer.h) and
// started, then the window closes. Opened at start-up instead of the sign-in window (start-up
// flag 1) or from the settings page's version check (0). Closing a forced update ends the client
// (through the main window's close where one is open); closing another at start-up, by any means,
// opens the sign-in window.
// A failed fetch or check shows its message and brings the buttons back; nothing is started.
// Everything that names the installer (its key, the storage host) is taken from verified https only:
// a record from a version check made without certificate checks is asked for again first.
// UI thread; the fetch runs on THREAD_HTTP and its reports are posted back bound to the window.
#pragma once

#include <memory>
#include <string>

#include "controls/window_ex.h"
#include "core/main_thread.h"
#include "misc/installer.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/progress.h"
#include "ui/rich_edit.h"

class UpdateForm : public nim_comp::WindowEx {
 public:
  static constexpr wchar_t kClassName[] = L"UpdateForm";
  static constexpr DWORD kStyle = 0xCE0000;

  UpdateForm(const std::shared_ptr<VersionInfo>& info, int startup);
  ~UpdateForm() override;

  // Raises the open update window, or creates one (no owner), centred and shown.
  static UpdateForm* Open(const std::shared_ptr<VersionInfo>& info, int startup);

  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"update_form.xml"; }
  std::wstring GetWindowClassName() const override { return kClassName; }
  void InitWindow() override;
  LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) override;
  // Esc leaves as the close button does (at start-up the sign-in window comes).
  void OnEsc(BOOL& handled) override;

  void onUpdateClicked();
  void startDownload();
  void onDownloadDone(misc::InstallerResult result);
  void runInstaller();

  // The last message shown (empty when none), and whether a fetch is under way.
  const std::wstring& lastMessage() const { return lastMessage_; }
  bool busy() const { return busy_; }
  int progressPercent() const { return percent_; }

  // Percentage of a download, truncated, never dividing by zero, never above 100.
  static int ProgressPercent(uint64_t received, uint64_t total);

 private:
  void leave();
  void showProgress(uint64_t received, uint64_t total);
  void fail(const std::wstring& message);
  void showButtons(bool show);
  // Refreshes the read credentials over a verified connection, then downloads fileKey_.
  void requestCredentials(int click);

  std::shared_ptr<VersionInfo> info_;
  int startup_ = 0;
  bool busy_ = false;
  // Where an update started by a click stands; an outcome of another click or step is dropped
  // (a request's completion follows each of its attempts).
  enum class Step { kIdle, kVersion, kCredentials, kDownload };
  Step step_ = Step::kIdle;
  int click_ = 0;
  std::string fileKey_;  // the installer's object key, from a verified version check
  int percent_ = 0;
  std::wstring lastMessage_;
  std::shared_ptr<misc::InstallerFetch> fetch_;
  std::string target_;
  ui::Label* label_version = nullptr;
  ui::RichEdit* rich_content = nullptr;
  ui::Progress* progress = nullptr;
  ui::Label* label_progress = nullptr;
  ui::Button* btn_next_time = nullptr;
  ui::Button* btn_update = nullptr;
};
