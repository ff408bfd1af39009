// The window the main window shows for a button whose window belongs to an area not yet in the
// program (macro plans, proxies): titled, empty, with a close button, under that window's class
// name so that a second click raises it. UI thread.
#pragma once

#include <string>

#include "controls/window_ex.h"

class LeastForm : public nim_comp::WindowEx {
 public:
  LeastForm(std::wstring className, std::wstring title);
  std::wstring GetWindowClassName() const override { return className_; }
  std::wstring GetWindowId() const override { return className_; }
  std::wstring GetSkinFolder() override { return L"testApp2"; }
  std::wstring GetSkinFile() override { return L"least_form.xml"; }
  void InitWindow() override;

  // The open window of that class raised, else a new one over owner (fake-modal, centred).
  static LeastForm* Show(HWND owner, const std::wstring& className, const std::wstring& title);

 private:
  std::wstring className_;
  std::wstring title_;
};
