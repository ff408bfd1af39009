#pragma once
// The browser engine's manager (WebKitGTK): its start and shut-down around the program's UI loop,
// the count of open browser controls, and quitting the UI loop once none is open.
//
// WebKit runs pages in helper processes of its own (a web process per view, in a bubblewrap
// sandbox, and one network process), started with the first browser control and ended by
// Shutdown. This process is never one of them, so Initialize never has to end it early.

#include <string>

#include "ui_browser/ui_browser_export.h"

namespace nim_comp {

// Engine settings; each field at its default means the engine's default.
struct BrowserSettings {
  // PEM file of certificate authorities trusted for pages besides the system's store (a private
  // service's CA); empty: the system's store only. Certificates are always checked.
  std::string ca_file;
};

class UI_BROWSER_EXPORT CefManager {
 public:
  static CefManager* GetInstance();

  // On the thread that runs the UI loop, before it: the engine keeps its cookies, storage and cache
  // under `app_data_dir` (made when missing; empty: nothing is kept on disk). The engine itself
  // starts with the first browser control. Off-screen rendering is not offered here: the flag is
  // ignored and IsEnableOffsetRender() stays false. False only when called twice without Shutdown.
  bool Initialize(const std::wstring& app_data_dir, const BrowserSettings& settings, bool is_enable_offset_render);
  // After the UI loop, on its thread: lets the engine go and waits (up to 3 s) for its processes to
  // end. Safe without Initialize and twice.
  void Shutdown();
  bool IsEnableOffsetRender() const { return false; }

  // UI thread: quits the UI loop of the calling thread once no browser control is open, checking
  // again every 500 ms while one is. The exit code is not used (the loop has none).
  void PostQuitMessage(int exit_code);

  // Browser controls alive now (UI thread).
  int GetBrowserCount() const { return browser_count_; }
  // The engine's helper processes still running (web, network, sandbox), children of this process.
  int GetEngineProcessCount() const;

  // The control's side.
  void AddBrowserCount() { ++browser_count_; }
  void SubBrowserCount() { --browser_count_; }
  const std::string& data_dir() const { return data_dir_; }
  const BrowserSettings& settings() const { return settings_; }

 private:
  CefManager() = default;
  void QuitWhenNoBrowser();

  bool initialized_ = false;
  std::string data_dir_;
  BrowserSettings settings_;
  int browser_count_ = 0;
};

}  // namespace nim_comp
