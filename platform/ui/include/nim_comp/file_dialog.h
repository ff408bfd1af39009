#pragma once
// The system's open and save dialogs (GTK's native file chooser), run without blocking: the result
// comes back on the UI thread. Made with new; the object frees itself after its last call back.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ui/ui_export.h"
#include "ui/win32_shim.h"

namespace nim_comp {

class UI_EXPORT CFileDialogEx {
 public:
  // ok is TRUE with a chosen path; FALSE with an empty path when the user cancelled. With multiple
  // selection the callback runs once per chosen file.
  using FileDialogCallback2 = std::function<void(BOOL ok, std::wstring path)>;

  // Filters in order: (name shown, patterns separated by ';'), e.g. ("图像文件(*.png)", "*.png").
  void SetFilter(std::vector<std::pair<std::wstring, std::wstring>> filters) { filters_ = std::move(filters); }
  void SetParentWnd(HWND parent) { parent_ = parent; }
  void SetTitle(const std::wstring& title) { title_ = title; }
  // The name a save dialog proposes; for an open dialog the file to start on.
  void SetFileName(const std::wstring& name) { file_name_ = name; }
  void SetDefExt(const std::wstring& ext) { def_ext_ = ext; }
  void SetMultiSel(bool on) { multi_ = on; }
  void AyncShowOpenFileDlg(FileDialogCallback2 callback);
  void AyncShowSaveFileDlg(FileDialogCallback2 callback);

  struct Request {
    bool save = false;
    bool multi = false;
    HWND parent = nullptr;
    std::wstring title, file_name, def_ext;
    std::vector<std::pair<std::wstring, std::wstring>> filters;
  };

 private:
  void Show(bool save, FileDialogCallback2 callback);
  std::vector<std::pair<std::wstring, std::wstring>> filters_;
  HWND parent_ = nullptr;
  std::wstring title_, file_name_, def_ext_;
  bool multi_ = false;
};

}  // namespace nim_comp
