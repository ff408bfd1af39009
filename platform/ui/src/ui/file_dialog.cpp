#include "nim_comp/file_dialog.h"

#include "native_window.h"
#include "ui/window.h"

namespace nim_comp {

void CFileDialogEx::AyncShowOpenFileDlg(FileDialogCallback2 callback) { Show(false, std::move(callback)); }

void CFileDialogEx::AyncShowSaveFileDlg(FileDialogCallback2 callback) { Show(true, std::move(callback)); }

void CFileDialogEx::Show(bool save, FileDialogCallback2 callback) {
  Request r;
  r.save = save;
  r.multi = multi_ && !save;
  r.parent = parent_;
  r.title = title_;
  r.file_name = file_name_;
  r.def_ext = def_ext_;
  r.filters = filters_;
  delete this;
  auto done = [callback = std::move(callback)](std::vector<std::wstring> paths) {
    if (!callback) return;
    if (paths.empty()) {
      callback(FALSE, std::wstring());
      return;
    }
    for (const std::wstring& p : paths) callback(TRUE, p);
  };
  ui::IBackend* b = ui::Backend();
  if (!b) {
    done({});
    return;
  }
  b->ShowFileDialog(r, std::move(done));
}

}  // namespace nim_comp
