#pragma once
// The registry of open forms by window class name and window id. Once the program has begun to
// exit (SetStopRegister), every later registration is refused. UI thread.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui_export.h"
#include "ui/win32_shim.h"
#include "ui/window_impl_base.h"

namespace nim_comp {

class UI_EXPORT WindowsManager {
 public:
  static WindowsManager* GetInstance();

  // False once registration was stopped; otherwise the entry for (class, id) becomes `wnd`.
  bool RegisterWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id, ui::WindowImplBase* wnd);
  // Removes the entry for (class, id) when it is `wnd` (a form that replaced it keeps its entry).
  void UnRegisterWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id, ui::WindowImplBase* wnd);
  // The registered form, or null when there is none or its native window is gone.
  ui::WindowImplBase* GetWindow(const std::wstring& wnd_class_name, const std::wstring& wnd_id) const;
  std::vector<ui::WindowImplBase*> GetWindowsByClassName(const std::wstring& wnd_class_name) const;
  std::vector<ui::WindowImplBase*> GetAllWindows() const;
  void SetStopRegister(bool stop = true) { stop_register_ = stop; }
  bool IsStopRegister() const { return stop_register_; }
  // Destroys the native window of every registered form that still has one, `last` last.
  void DestroyAllWindows(HWND last = nullptr);

 private:
  struct Entry {
    ui::WindowImplBase* wnd;
    std::weak_ptr<nbase::WeakFlag> alive;  // a freed form is never touched
  };
  ui::WindowImplBase* Live(const Entry& e) const;
  std::map<std::pair<std::wstring, std::wstring>, Entry> windows_;
  bool stop_register_ = false;
};

}  // namespace nim_comp
