#include "ui/win32_shim.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "native_window.h"
#include "nbase/framework_thread.h"
#include "ui/window.h"

namespace ui {
namespace {

struct SendState;

struct HandleEntry {
  Window* window;
  std::shared_ptr<nbase::TaskRunner> runner;  // the loop of the thread that owns the window
  bool closing = false;
  // Sends from other threads still waiting for the window's thread: answered 0 when the window
  // starts closing, so a thread the closing window waits for is never left waiting on it.
  std::vector<std::weak_ptr<SendState>> pending;
};

struct Handles {
  std::mutex lock;
  std::map<uintptr_t, HandleEntry> map;  // guarded by lock
  uintptr_t next = 0x10000;              // guarded by lock; never reused
};

Handles& H() {
  static Handles* h = new Handles();
  return *h;
}

std::array<std::atomic<uint8_t>, 256> g_keys{};  // bit 0x80 down, 0x01 toggled
std::atomic<uint64_t> g_shift_releases{0};
std::atomic<int> g_cursor_x{0}, g_cursor_y{0};
std::atomic<uintptr_t> g_focus{0};
std::atomic<uintptr_t> g_activation_asked{0};

struct SendState {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false;  // guarded by lock
  LRESULT result = 0;  // guarded by lock
  bool Done() {
    std::lock_guard<std::mutex> l(lock);
    return done;
  }
  void Finish(LRESULT r) {
    std::lock_guard<std::mutex> l(lock);
    if (done) return;
    done = true;
    result = r;
    cv.notify_all();
  }
};

// Owned by the posted task only: when the loop drops the task unrun (quitting), the destructor
// answers 0 and the sender wakes.
struct SendGuard {
  std::shared_ptr<SendState> state;
  ~SendGuard() { state->Finish(0); }
};

}  // namespace

HWND RegisterHandle(Window* window) {
  auto& h = H();
  std::lock_guard<std::mutex> l(h.lock);
  uintptr_t id = h.next++;
  h.map[id] = HandleEntry{window, nbase::TaskRunner::Current(), false, {}};
  return reinterpret_cast<HWND>(id);
}

void UnregisterHandle(HWND hwnd) {
  auto& h = H();
  std::lock_guard<std::mutex> l(h.lock);
  h.map.erase(reinterpret_cast<uintptr_t>(hwnd));
  if (g_focus.load() == reinterpret_cast<uintptr_t>(hwnd)) g_focus.store(0);
}

void MarkHandleClosing(HWND hwnd) {
  auto& h = H();
  std::lock_guard<std::mutex> l(h.lock);
  auto it = h.map.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == h.map.end()) return;
  it->second.closing = true;
  for (auto& weak : it->second.pending)
    if (auto state = weak.lock()) state->Finish(0);
  it->second.pending.clear();
}

Window* WindowFromHandle(HWND hwnd) {
  auto& h = H();
  std::lock_guard<std::mutex> l(h.lock);
  auto it = h.map.find(reinterpret_cast<uintptr_t>(hwnd));
  return it == h.map.end() ? nullptr : it->second.window;
}

void NoteKeyState(UINT msg, WPARAM wparam) {
  int vk = -1;
  bool down = false;
  switch (msg) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: vk = static_cast<int>(wparam & 0xFF); down = true; break;
    case WM_KEYUP: case WM_SYSKEYUP: vk = static_cast<int>(wparam & 0xFF); break;
    case WM_LBUTTONDOWN: vk = VK_LBUTTON; down = true; break;
    case WM_LBUTTONUP: vk = VK_LBUTTON; break;
    case WM_RBUTTONDOWN: vk = VK_RBUTTON; down = true; break;
    case WM_RBUTTONUP: vk = VK_RBUTTON; break;
    default: return;
  }
  auto set = [&](int k) {
    uint8_t v = g_keys[k].load();
    if (!down && k == VK_SHIFT && (v & 0x80)) g_shift_releases.fetch_add(1);
    if (down) v = static_cast<uint8_t>((v & 0x80) ? v : (0x80 | ((v & 1) ^ 1)));
    else v &= 0x01;
    g_keys[k].store(v);
  };
  set(vk);
  // The generic modifier keys follow their left and right keys.
  if (vk == VK_LSHIFT || vk == VK_RSHIFT) set(VK_SHIFT);
  if (vk == VK_LCONTROL || vk == VK_RCONTROL) set(VK_CONTROL);
  if (vk == VK_LMENU || vk == VK_RMENU) set(VK_MENU);
}

uint64_t ShiftReleaseCount() { return g_shift_releases.load(); }

void NoteCursorPos(UiPoint pt) {
  g_cursor_x.store(pt.x);
  g_cursor_y.store(pt.y);
}

void NoteFocusWindow(HWND hwnd) { g_focus.store(reinterpret_cast<uintptr_t>(hwnd)); }

void NoteActivationAsked(HWND hwnd) { g_activation_asked.store(reinterpret_cast<uintptr_t>(hwnd)); }

HWND LastActivationAsked() { return reinterpret_cast<HWND>(g_activation_asked.load()); }

UiPoint NotedCursorPos() { return UiPoint{g_cursor_x.load(), g_cursor_y.load()}; }

std::vector<HWND> OwnedWindows(HWND owner) {
  std::vector<HWND> out;
  if (!owner) return out;
  auto& h = H();
  std::lock_guard<std::mutex> l(h.lock);
  // Handles grow with creation: the map's order is the order of creation. Only windows of the
  // calling thread are read (an owner and its windows share their thread).
  for (auto& [id, e] : h.map)
    if ((!e.runner || e.runner->RunsTasksOnCurrentThread()) && e.window->GetOwner() == owner)
      out.push_back(reinterpret_cast<HWND>(id));
  return out;
}

namespace {

thread_local DWORD t_last_error = 0;

std::vector<IBackend::Monitor> Monitors() {
  IBackend* b = Backend();
  std::vector<IBackend::Monitor> m = b ? b->GetMonitors() : std::vector<IBackend::Monitor>();
  if (m.empty()) m.push_back(IBackend::Monitor{UiRect(0, 0, 1920, 1080), UiRect(0, 0, 1920, 1080), true});
  return m;
}

size_t PrimaryIndex(const std::vector<IBackend::Monitor>& m) {
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i].primary) return i;
  return 0;
}

// Handles are 1 + the index in the backend's list.
HMONITOR MonitorHandle(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

long long AreaOf(const UiRect& a, const UiRect& b) {
  long long w = std::min(a.right, b.right) - std::max(a.left, b.left);
  long long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

long long DistanceTo(const UiRect& r, const UiRect& m) {
  long long dx = r.right <= m.left ? m.left - r.right : r.left >= m.right ? r.left - m.right : 0;
  long long dy = r.bottom <= m.top ? m.top - r.bottom : r.top >= m.bottom ? r.top - m.bottom : 0;
  return dx * dx + dy * dy;
}

HMONITOR MonitorFromRect(const UiRect& rc, DWORD flags) {
  auto m = Monitors();
  size_t best = m.size();
  long long best_area = 0;
  for (size_t i = 0; i < m.size(); ++i) {
    long long a = AreaOf(rc, m[i].bounds);
    if (a > best_area) best_area = a, best = i;
  }
  if (best < m.size()) return MonitorHandle(best);
  if (flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return MonitorHandle(PrimaryIndex(m));
  best = 0;
  for (size_t i = 1; i < m.size(); ++i)
    if (DistanceTo(rc, m[i].bounds) < DistanceTo(rc, m[best].bounds)) best = i;
  return MonitorHandle(best);
}

}  // namespace

}  // namespace ui

namespace ui {

}  // namespace ui

using ui::Window;
using ui::WindowFromHandle;

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<nbase::TaskRunner> runner;
  Window* direct = nullptr;
  {
    auto& h = ui::H();
    std::lock_guard<std::mutex> l(h.lock);
    auto it = h.map.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == h.map.end()) return 0;
    if (!it->second.runner || it->second.runner->RunsTasksOnCurrentThread()) {
      direct = it->second.window;
    } else {
      if (it->second.closing) return 0;
      runner = it->second.runner;
      auto& pending = it->second.pending;
      pending.erase(std::remove_if(pending.begin(), pending.end(), [](const auto& w) { return w.expired(); }),
                    pending.end());
    }
  }
  // Same thread: a plain call, as the system does.
  if (direct) return direct->WndProc(msg, wparam, lparam);
  auto state = std::make_shared<ui::SendState>();
  {
    auto& h = ui::H();
    std::lock_guard<std::mutex> l(h.lock);
    auto it = h.map.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == h.map.end() || it->second.closing) return 0;
    it->second.pending.push_back(state);
  }
  {
    auto guard = std::make_shared<ui::SendGuard>();
    guard->state = state;
    runner->PostTask([guard, hwnd, msg, wparam, lparam] {
      // Answered already (the window began closing): the sender has gone on, and what its
      // arguments point to may be gone with it.
      if (guard->state->Done()) return;
      Window* w = WindowFromHandle(hwnd);
      guard->state->Finish(w && !w->IsClosing() ? w->WndProc(msg, wparam, lparam) : 0);
    });
  }
  std::unique_lock<std::mutex> l(state->lock);
  state->cv.wait(l, [&] { return state->done; });
  return state->result;
}

void MarkWindowClosing(HWND hwnd) { ui::MarkHandleClosing(hwnd); }

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  std::shared_ptr<nbase::TaskRunner> runner;
  {
    auto& h = ui::H();
    std::lock_guard<std::mutex> l(h.lock);
    auto it = h.map.find(reinterpret_cast<uintptr_t>(hwnd));
    if (it == h.map.end() || !it->second.runner) return FALSE;
    runner = it->second.runner;
  }
  return runner->PostTask([hwnd, msg, wparam, lparam] {
    if (Window* w = WindowFromHandle(hwnd)) w->WndProc(msg, wparam, lparam);
  }) ? TRUE : FALSE;
}

// A window's own context is named by its handle's number (handles are never reused).
HIMC ImmGetContext(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->IsImeAttached() ? reinterpret_cast<HIMC>(hwnd) : nullptr;
}

HIMC ImmAssociateContext(HWND hwnd, HIMC himc) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || (himc && himc != reinterpret_cast<HIMC>(hwnd))) return nullptr;
  HIMC before = ImmGetContext(hwnd);
  w->SetImeAttached(himc != nullptr);
  return before;
}

HWND FindWindow(const wchar_t* class_name, const wchar_t* title) {
  std::vector<uintptr_t> ids;
  {
    auto& h = ui::H();
    std::lock_guard<std::mutex> l(h.lock);
    for (auto& [id, e] : h.map)
      if (!e.closing && (!e.runner || e.runner->RunsTasksOnCurrentThread())) ids.push_back(id);
  }
  for (uintptr_t id : ids) {
    Window* w = WindowFromHandle(reinterpret_cast<HWND>(id));
    if (!w) continue;
    if (class_name && w->GetWindowClassName() != class_name) continue;
    if (title && w->GetWindowTitle() != title) continue;
    return reinterpret_cast<HWND>(id);
  }
  return nullptr;
}

BOOL SetWindowText(HWND hwnd, const wchar_t* text) {
  Window* w = WindowFromHandle(hwnd);
  if (!w) return FALSE;
  w->SetWindowTitle(text ? text : L"");
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return WindowFromHandle(hwnd) ? TRUE : FALSE; }

BOOL IsWindowEnabled(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->IsNativeEnabled() ? TRUE : FALSE;
}

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = WindowFromHandle(hwnd);
  if (!w) return FALSE;
  BOOL was_disabled = w->IsNativeEnabled() ? FALSE : TRUE;
  w->SetNativeEnabled(enable != FALSE);
  return was_disabled;
}

BOOL IsWindowVisible(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->native() && w->native()->IsVisible() ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->native() && w->native()->IsMinimized() ? TRUE : FALSE;
}

BOOL IsZoomed(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->native() && w->native()->IsMaximized() ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int cmd) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native()) return FALSE;
  BOOL was = w->native()->IsVisible() ? TRUE : FALSE;
  if (cmd != SW_HIDE && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && cmd != SW_MINIMIZE && cmd != SW_SHOWMINIMIZED)
    ui::NoteActivationAsked(hwnd);
  w->native()->Show(cmd);
  return was;
}

BOOL DestroyWindow(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  if (!w) return FALSE;
  w->Destroy();
  return TRUE;
}

BOOL SetForegroundWindow(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native()) return FALSE;
  ui::NoteActivationAsked(hwnd);
  w->native()->Activate();
  return TRUE;
}

HWND GetForegroundWindow() { return reinterpret_cast<HWND>(ui::g_focus.load()); }

HWND SetFocus(HWND hwnd) {
  HWND old = GetFocus();
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native()) return nullptr;
  ui::NoteActivationAsked(hwnd);
  w->native()->Activate();
  return old;
}

HWND GetFocus() { return reinterpret_cast<HWND>(ui::g_focus.load()); }

HWND GetParent(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w ? w->GetOwner() : nullptr;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native()) return FALSE;
  ui::UiRect rc = w->native()->GetBounds();
  if (!(flags & SWP_NOMOVE)) rc = ui::UiRect(x, y, x + rc.GetWidth(), y + rc.GetHeight());
  if (!(flags & SWP_NOSIZE)) rc.right = rc.left + cx, rc.bottom = rc.top + cy;
  if (!(flags & (SWP_NOMOVE | SWP_NOSIZE)) || (flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
    w->native()->SetBounds(rc);
  if (!(flags & SWP_NOZORDER)) {
    if (insert_after == HWND_TOPMOST) w->native()->SetTopmost(true);
    else if (insert_after == HWND_NOTOPMOST) w->native()->SetTopmost(false);
  }
  if ((flags & SWP_SHOWWINDOW) && !(flags & SWP_NOACTIVATE)) ui::NoteActivationAsked(hwnd);
  if (flags & SWP_SHOWWINDOW) w->native()->Show((flags & SWP_NOACTIVATE) ? SW_SHOWNOACTIVATE : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) w->native()->Show(SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int cx, int cy, BOOL) {
  return SetWindowPos(hwnd, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native() || !rect) return FALSE;
  ui::UiRect rc = w->native()->GetBounds();
  *rect = RECT{rc.left, rc.top, rc.right, rc.bottom};
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native() || !rect) return FALSE;
  ui::UiRect rc = w->native()->GetBounds();
  *rect = RECT{0, 0, rc.GetWidth(), rc.GetHeight()};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* pt) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native() || !pt) return FALSE;
  ui::UiRect rc = w->native()->GetBounds();
  pt->x += rc.left;
  pt->y += rc.top;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* pt) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native() || !pt) return FALSE;
  ui::UiRect rc = w->native()->GetBounds();
  pt->x -= rc.left;
  pt->y -= rc.top;
  return TRUE;
}

BOOL IsTopmost(HWND hwnd) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->native() && w->native()->IsTopmost() ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  Window* w = WindowFromHandle(hwnd);
  if (!w) return 0;
  return w->StartWindowTimer(id, elapse_ms, proc) ? (id ? id : 1) : 0;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  Window* w = WindowFromHandle(hwnd);
  return w && w->StopWindowTimer(id) ? TRUE : FALSE;
}

SHORT GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  uint8_t v = ui::g_keys[vk].load();
  return static_cast<SHORT>(((v & 0x80) ? 0x8000 : 0) | (v & 0x01));
}

SHORT GetAsyncKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  return (ui::g_keys[vk].load() & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

BOOL GetCursorPos(POINT* pt) {
  if (!pt) return FALSE;
  if (ui::IBackend* b = ui::Backend(); b && !b->IsHeadless()) {
    ui::UiPoint p = b->GetCursorPos();
    *pt = POINT{p.x, p.y};
  } else {
    *pt = POINT{ui::g_cursor_x.load(), ui::g_cursor_y.load()};
  }
  return TRUE;
}

BOOL SystemParametersInfo(UINT action, UINT, void* out, UINT) {
  if (action != SPI_GETWORKAREA || !out) return FALSE;
  auto m = ui::Monitors();
  ui::UiRect rc = m[ui::PrimaryIndex(m)].work;
  *static_cast<RECT*>(out) = RECT{rc.left, rc.top, rc.right, rc.bottom};
  return TRUE;
}

BOOL GetWorkAreaOfWindow(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
  HMONITOR m = hwnd ? MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST) : nullptr;
  if (!m || !GetMonitorInfo(m, &info)) return SystemParametersInfo(SPI_GETWORKAREA, 0, rect, 0);
  *rect = info.rcWork;
  return TRUE;
}

int GetSystemMetrics(int index) {
  auto m = ui::Monitors();
  const ui::UiRect& primary = m[ui::PrimaryIndex(m)].bounds;
  ui::UiRect all = m[0].bounds;
  for (const auto& x : m) all.Union(x.bounds);
  switch (index) {
    case SM_CXSCREEN: return primary.GetWidth();
    case SM_CYSCREEN: return primary.GetHeight();
    case SM_CXICON: case SM_CYICON: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_XVIRTUALSCREEN: return all.left;
    case SM_YVIRTUALSCREEN: return all.top;
    case SM_CXVIRTUALSCREEN: return all.GetWidth();
    case SM_CYVIRTUALSCREEN: return all.GetHeight();
    case SM_CMONITORS: return static_cast<int>(m.size());
    default: return 0;
  }
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  Window* w = WindowFromHandle(hwnd);
  if (!w || !w->native()) {
    if (flags == MONITOR_DEFAULTTONULL) return nullptr;
    auto m = ui::Monitors();
    return ui::MonitorHandle(ui::PrimaryIndex(m));
  }
  return ui::MonitorFromRect(w->native()->GetBounds(), flags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  return ui::MonitorFromRect(ui::UiRect(pt.x, pt.y, pt.x + 1, pt.y + 1), flags);
}

BOOL GetMonitorInfo(HMONITOR monitor, MONITORINFO* info) {
  auto m = ui::Monitors();
  size_t i = reinterpret_cast<uintptr_t>(monitor) - 1;
  if (!info || !monitor || i >= m.size()) return FALSE;
  const auto& x = m[i];
  info->rcMonitor = RECT{x.bounds.left, x.bounds.top, x.bounds.right, x.bounds.bottom};
  info->rcWork = RECT{x.work.left, x.work.top, x.work.right, x.work.bottom};
  info->dwFlags = x.primary ? DWORD{MONITORINFOF_PRIMARY} : DWORD{0};
  return TRUE;
}

DWORD GetLastError() { return ui::t_last_error; }

void SetLastError(DWORD error) { ui::t_last_error = error; }
