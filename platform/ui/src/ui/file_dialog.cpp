/*
 * Copies the dialog's settings into one request, destroys the dialog object and hands the request
 * to the backend; the caller then gets one TRUE call per chosen path, or a single FALSE call if
 * nothing was chosen or no backend is running.
 */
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
  // No member may be touched from here on: the settings live in r and the callback is a by-value
  // parameter. The object must therefore come from new.
  delete this;
  // A save path whose name has no extension takes the default one, whichever backend answered.
  const std::wstring def_ext = save ? r.def_ext : std::wstring();
  auto done = [callback = std::move(callback), def_ext](std::vector<std::wstring> paths) {
    if (!callback) return;
    if (paths.empty()) {
      callback(FALSE, std::wstring());
      return;
    }
    for (std::wstring p : paths) {
      const size_t slash = p.find_last_of(L'/');
      if (!def_ext.empty() && p.find(L'.', slash == std::wstring::npos ? 0 : slash) == std::wstring::npos)
        p += (def_ext[0] == L'.' ? L"" : L".") + def_ext;
      callback(TRUE, p);
    }
  };
  ui::IBackend* b = ui::Backend();
  if (!b) {
    done({});
    return;
  }
  b->ShowFileDialog(r, std::move(done));
}

}  // namespace nim_comp
