#pragma once
// A window built from a layout file: the skin folder and file name the form gives, its controls
// made through the class table, then the form's own hook (CreateControl), then the program's
// factory. InitWindow runs once the controls exist. The built-in buttons "closebtn", "minbtn",
// "maxbtn" and "restorebtn" work without code. The object frees itself after its native window is
// destroyed.

#include <string>

#include "ui/window.h"

namespace ui {

class UI_EXPORT WindowImplBase : public Window, public IUIMessageFilter {
 public:
  WindowImplBase();
  ~WindowImplBase() override;

  virtual std::wstring GetSkinFolder() = 0;
  virtual std::wstring GetSkinFile() = 0;
  std::wstring GetWindowClassName() const override = 0;
  virtual std::wstring GetWindowId() const { return GetWindowClassName(); }
  // The form's control factory for classes the class table does not know.
  virtual Control* CreateControl(const std::wstring& /*class_name*/) { return nullptr; }
  // After the layout was built.
  virtual void InitWindow() {}

  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  LRESULT MessageHandler(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) override;
  void OnFinalMessage(HWND hwnd) override;

  virtual LRESULT OnCreate(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnClose(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual LRESULT OnSize(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  // WM_SYSCOMMAND: the window's default handling (see ui/window.h).
  virtual LRESULT OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  // WM_NCLBUTTONDBLCLK on the caption: a window with a "maxbtn" is maximised or restored, others
  // stay as they are.
  virtual LRESULT OnCaptionDoubleClick(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled);
  virtual bool OnButtonClick(EventArgs* msg);
  // The kit's own step: "maxbtn" hidden and "restorebtn" shown (and back when restored).
  virtual void OnWindowMaximized();
  virtual void OnWindowRestored();

 private:
  void UpdateMaxRestore();
  bool maximized_ = false;
};

}  // namespace ui
