// The main window as a phone window sees it: the few calls the phone window makes on it directly
// (everything else goes by the messages of core/window_messages.h to host->GetHWND()). The main
// window implements it; tests give their own. UI thread.
#pragma once

#include <memory>

#include "ui/win32_shim.h"

class IPadFormHost {
 public:
  IPadFormHost() = default;
  IPadFormHost(const IPadFormHost&) : IPadFormHost() {}  // a copy is another host, with its own life
  IPadFormHost& operator=(const IPadFormHost&) { return *this; }
  virtual ~IPadFormHost() = default;
  // Expires when this host is destroyed: a phone window may outlive its main window and must not
  // call a host that is gone.
  std::weak_ptr<const void> Lifetime() const { return life_; }
  // The main window's handle: the target of the phone window's messages.
  virtual HWND GetHostHwnd() const = 0;
  // The sync targets are to be rebuilt on the next request.
  virtual void MarkSyncTargetsChanged() = 0;
  // Rebuilds the sync targets now.
  virtual void UpdateSyncTargets() = 0;
  // The batch-start form's window, null when none is open.
  virtual HWND GetBatchStartWindow() const = 0;

 private:
  std::shared_ptr<const char> life_ = std::make_shared<const char>('\0');
};
