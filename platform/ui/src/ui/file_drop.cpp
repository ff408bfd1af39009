// Files dropped onto a window: the windows that accept them, and the drops handed to them as
// WM_DROPFILES. A drop's handle is a number that is never reused, so a handle kept past its message
// (or finished twice) is refused instead of reading freed memory.

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "native_window.h"
#include "ui/headless.h"
#include "ui/window.h"

namespace ui {
namespace {

struct Drop {
  std::vector<std::wstring> paths;
  UiPoint point;
  bool in_client = false;
};

std::map<uintptr_t, Drop>& Drops() {
  static auto* drops = new std::map<uintptr_t, Drop>();
  return *drops;
}

std::set<HWND>& Accepting() {
  static auto* accepting = new std::set<HWND>();
  return *accepting;
}

uintptr_t g_next_drop = 1;

Drop* Find(HDROP drop) {
  auto it = Drops().find(reinterpret_cast<uintptr_t>(drop));
  return it == Drops().end() ? nullptr : &it->second;
}

}  // namespace

void DeliverFileDrop(Window* w, UiPoint client_pt, const std::vector<std::wstring>& paths) {
  if (!w || paths.empty()) return;
  HWND hwnd = w->GetHWND();
  // A disabled window (under a fake-modal one) takes no drop, as it takes no other input.
  if (!Accepting().count(hwnd) || !w->IsNativeEnabled()) return;
  uintptr_t id = g_next_drop++;
  UiSize client = w->GetClientSize();
  Drops()[id] = Drop{paths, client_pt,
                     client_pt.x >= 0 && client_pt.y >= 0 && client_pt.x < client.cx && client_pt.y < client.cy};
  w->WndProc(WM_DROPFILES, static_cast<WPARAM>(id), 0);
  Drops().erase(id);  // the program may keep nothing of it past its message
}

namespace headless {

void DropFiles(HWND hwnd, int x, int y, const std::vector<std::wstring>& paths) {
  DeliverFileDrop(WindowFromHandle(hwnd), UiPoint{x, y}, paths);
}

}  // namespace headless
}  // namespace ui

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  ui::Window* w = ui::WindowFromHandle(hwnd);
  if (!w) return;
  if (accept) ui::Accepting().insert(hwnd);
  else ui::Accepting().erase(hwnd);
  if (w->native()) w->native()->SetFileDrop(accept != FALSE);
}

UINT DragQueryFile(HDROP drop, UINT index, wchar_t* buf, UINT size) {
  ui::Drop* d = ui::Find(drop);
  if (!d) return 0;
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(d->paths.size());
  if (index >= d->paths.size()) return 0;
  const std::wstring& path = d->paths[index];
  if (!buf) return static_cast<UINT>(path.size());
  if (size == 0) return 0;
  size_t n = std::min<size_t>(path.size(), size - 1);
  std::wmemcpy(buf, path.data(), n);
  buf[n] = L'\0';
  return static_cast<UINT>(n);
}

BOOL DragQueryPoint(HDROP drop, POINT* pt) {
  ui::Drop* d = ui::Find(drop);
  if (!d || !pt) return FALSE;
  *pt = POINT{d->point.x, d->point.y};
  return d->in_client ? TRUE : FALSE;
}

void DragFinish(HDROP drop) { ui::Drops().erase(reinterpret_cast<uintptr_t>(drop)); }
