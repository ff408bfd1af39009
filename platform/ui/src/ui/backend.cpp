// Backend selection and the headless backend: windows are rects on an imaginary screen whose
// pixels live in each window's back buffer.

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "native_window.h"
#include "nbase/thread_manager.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {
namespace {

// The holder is allocated once and never freed, so it stays valid while other statics are
// destroyed at exit; the backend inside it goes with StopBackend.
std::unique_ptr<IBackend>& Current() {
  static auto* b = new std::unique_ptr<IBackend>();
  return *b;
}

// The imaginary screen: one 1920 x 1080 monitor whose work area leaves a 40-pixel task bar.
std::vector<IBackend::Monitor>& HeadlessMonitors() {
  static auto* m = new std::vector<IBackend::Monitor>{{UiRect(0, 0, 1920, 1080), UiRect(0, 0, 1920, 1040), true}};
  return *m;
}
// The first monitor marked primary decides; a list without one falls back to its first monitor.
UiRect PrimaryWork() {
  for (const auto& m : HeadlessMonitors())
    if (m.primary) return m.work;
  return HeadlessMonitors().empty() ? UiRect(0, 0, 1920, 1040) : HeadlessMonitors()[0].work;
}
// Keys with modifiers that another program holds.
std::vector<std::pair<UINT, UINT>> g_foreign_hot_keys;
// While set, HeadlessBackend::CreateNativeWindow returns null, which lets a caller's failure path
// be exercised.
std::atomic<bool> g_refuse_windows{false};
// Stays until SetFileDialogAnswer replaces it, so several dialogs in a row get the same paths.
std::vector<std::wstring> g_file_answer;
nim_comp::CFileDialogEx::Request g_last_file_request;

// A window that is nothing but state: each change is stored in the fields first and then told to
// window_, so handlers that ask back see the new values. The headless functions below reach the
// public fields through a dynamic_cast of Window::native().
class HeadlessWindow : public INativeWindow {
 public:
  HeadlessWindow(Window* window, const UiRect& rc) : window_(window), bounds_(rc) {}
  void Show(int cmd) override {
    bool was_visible = visible_, was_min = minimized_, was_max = maximized_;
    UiRect old = bounds_;
    switch (cmd) {
      case SW_HIDE: visible_ = false; break;
      case SW_MINIMIZE: case SW_SHOWMINIMIZED: visible_ = true; minimized_ = true; break;
      case SW_MAXIMIZE:
        // Saved only on the way in: maximising twice would otherwise overwrite the normal bounds
        // with the work area, and SW_RESTORE would have nothing to go back to.
        if (!maximized_) restore_ = bounds_;
        maximized_ = true;
        visible_ = true;
        minimized_ = false;
        bounds_ = NearestWork();
        break;
      case SW_RESTORE:
        visible_ = true;
        // A minimised window comes back as it was (maximised too); else a maximised one is restored.
        if (minimized_) {
          minimized_ = false;
        } else if (maximized_) {
          maximized_ = false;
          bounds_ = restore_;
        }
        break;
      default: visible_ = true; minimized_ = false; break;
    }
    // The handlers called below may destroy the window, so its weak flag is taken before the first
    // call.
    auto alive = window_->GetWeakFlag();
    // Minimised wins over maximised, because a maximised window keeps maximized_ set while it is
    // minimised.
    WPARAM kind = minimized_ ? SIZE_MINIMIZED : maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED;
    bool resized = old.GetWidth() != bounds_.GetWidth() || old.GetHeight() != bounds_.GetHeight();
    window_->OnNativeBoundsChanged(old, bounds_, kind);
    if (alive.expired()) return;
    // A new state at the same size is told too (minimising keeps the size, as the system's does not).
    if (!resized && (was_min != minimized_ || was_max != maximized_)) {
      window_->WndProc(WM_SIZE, kind, minimized_ ? 0 : MAKELPARAM(bounds_.GetWidth(), bounds_.GetHeight()));
      if (alive.expired()) return;
    }
    // Only a window that was hidden is activated by being shown, and the two no-activate commands
    // leave the focus where it is.
    if (visible_ && !was_visible && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA) Activate();
    // A minimised or hidden window gives the activation up.
    if ((!visible_ || minimized_) && GetFocus() == window_->GetHWND()) {
      // The focus is cleared before the window hears of it, so its handler no longer finds itself
      // focused.
      NoteFocusWindow(nullptr);
      window_->OnNativeActivate(false, nullptr);
    }
  }
  UiRect NearestWork() const {
    // Preset to the default work area, which stands if GetWorkAreaOfWindow leaves the rect alone.
    RECT work{0, 0, 1920, 1040};
    GetWorkAreaOfWindow(window_->GetHWND(), &work);
    return UiRect(work.left, work.top, work.right, work.bottom);
  }
  bool IsVisible() const override { return visible_; }
  bool IsMinimized() const override { return minimized_; }
  bool IsMaximized() const override { return maximized_; }
  // Nothing is kept here, since SetBounds asks the window for its limits at each call.
  void SetSizeLimits(UiSize, UiSize) override {}
  // Only recorded, for SizeAspect to read back.
  void SetAspect(UiSize base, double ratio) override { aspect_base_ = base, aspect_ = ratio; }
  void SetBounds(const UiRect& rc_in) override {
    // The limits do not apply to a maximised window, which must be able to fill its work area.
    UiRect rc = maximized_ ? rc_in : window_->ClampToSizeLimits(rc_in);
    UiRect old = bounds_;
    bounds_ = rc;
    window_->OnNativeBoundsChanged(old, rc, maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED);
  }
  UiRect GetBounds() const override { return bounds_; }
  void SetTitle(const std::string&) override {}
  void Present(const UiRect&, cairo_surface_t*) override {}
  void SetTopmost(bool on) override { topmost_ = on; }
  bool IsTopmost() const override { return topmost_; }
  // The window losing the activation is told before the one gaining it. Activating the focused
  // window again does nothing.
  void Activate() override {
    HWND old = GetFocus();
    HWND self = window_->GetHWND();
    if (old == self) return;
    // The other window's handler may destroy this one, hence the check before the second call.
    auto alive = window_->GetWeakFlag();
    if (Window* w = old ? WindowFromHandle(old) : nullptr) w->OnNativeActivate(false, self);
    if (!alive.expired()) window_->OnNativeActivate(true, old);
  }
  void SetEnabled(bool) override {}
  // The kit follows the pointer, unless a test plays a window manager that moves windows itself.
  bool BeginMoveDrag(UiPoint) override { return wm_moves_; }
  bool wm_moves_ = false;
  void SetIcon(cairo_surface_t* icon) override { has_icon_ = icon != nullptr; }
  void SetCursor(int kind) override { cursor_ = kind; }
  void GrabPointer(bool) override {}
  void SetImeEnabled(bool on) override { ime_ = on; }
  bool ime_ = false;

  UiSize aspect_base_;
  double aspect_ = 0;
  bool has_icon_ = false;

 private:
  Window* window_;
  UiRect bounds_, restore_;
  bool visible_ = false, minimized_ = false, maximized_ = false, topmost_ = false;
  int cursor_ = 0;
};

class HeadlessBackend : public IBackend {
 public:
  bool IsHeadless() const override { return true; }
  std::unique_ptr<INativeWindow> CreateNativeWindow(Window* window, INativeWindow*, const UiRect& rc, bool) override {
    // Callers have to cope with a null window; RefuseNewWindows brings it about.
    if (g_refuse_windows.load()) return nullptr;
    return std::make_unique<HeadlessWindow>(window, rc);
  }
  UiRect GetWorkArea() const override { return PrimaryWork(); }
  std::vector<Monitor> GetMonitors() const override { return HeadlessMonitors(); }
  UiPoint GetCursorPos() const override { return UiPoint(); }
  // The clipboard of the process alone.
  void SetClipboardText(const std::string& text) override {
    // Stored before the watch runs, so a listener that reads the clipboard gets the new text.
    // Setting the same text again notifies too.
    clipboard_ = text;
    if (watch_) watch_();
  }
  std::string GetClipboardText() override { return clipboard_; }
  void SetClipboardWatch(std::function<void()> watch) override { watch_ = std::move(watch); }
  // The answer a test set with headless::SetFileDialogAnswer, given after a turn of the loop.
  void ShowFileDialog(const nim_comp::CFileDialogEx::Request& request,
                      std::function<void(std::vector<std::wstring>)> done) override {
    g_last_file_request = request;
    // Copied at the time of the request: a later SetFileDialogAnswer does not change a dialog
    // already waiting for its turn.
    std::vector<std::wstring> answer = g_file_answer;
    nbase::ThreadManager::PostTask([done = std::move(done), answer] { done(answer); });
  }
  // Fails only for combinations listed by HoldHotKeyElsewhere. The modifiers are compared whole,
  // so they match only if they hold nothing beyond the four bits that function keeps.
  DWORD GrabHotKey(UINT modifiers, UINT vk) override {
    for (auto& [m, k] : g_foreign_hot_keys)
      if (m == modifiers && k == vk) return ERROR_HOTKEY_ALREADY_REGISTERED;
    return 0;
  }
  void UngrabHotKey(UINT, UINT) override {}
  std::unique_ptr<INativeTray> CreateTray(std::function<void(UINT)> command) override {
    return MakeHeadlessTray(std::move(command));
  }

 private:
  std::string clipboard_;
  std::function<void()> watch_;
};

}  // namespace

std::unique_ptr<IBackend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

IBackend* Backend() { return Current().get(); }

// The first call decides: later ones change nothing until StopBackend. If the GTK backend cannot
// be made, the headless one takes its place, so a backend exists afterwards in either case.
void StartBackend(BackendType type) {
  if (Current()) return;
  if (type != BackendType::kHeadless) Current() = MakeGtkBackend();
  if (!Current()) Current() = MakeHeadlessBackend();
  Current()->SetClipboardWatch(NotifyClipboardChanged);
}

// Backend() returns null from here until the next StartBackend.
void StopBackend() { Current().reset(); }

namespace headless {
namespace {
Window* W(HWND hwnd) { return WindowFromHandle(hwnd); }
// Takes x and y relative to the window and notes the cursor in screen coordinates before the
// message goes out, so handlers can ask for it. With a window at (100, 50), the point (10, 20)
// notes (110, 70) while the message carries (10, 20).
void Mouse(HWND hwnd, UINT msg, int x, int y, WPARAM keys = 0) {
  Window* w = W(hwnd);
  if (!w) return;
  UiRect b = w->GetPos();
  NoteCursorPos(UiPoint{b.left + x, b.top + y});
  w->WndProc(msg, keys, MAKELPARAM(x, y));
}
}  // namespace

// A move carries the buttons held at the time, as the system's does.
void MouseMove(HWND hwnd, int x, int y) {
  WPARAM keys = 0;
  if (GetKeyState(VK_LBUTTON) < 0) keys |= MK_LBUTTON;
  if (GetKeyState(VK_RBUTTON) < 0) keys |= MK_RBUTTON;
  Mouse(hwnd, WM_MOUSEMOVE, x, y, keys);
}
void ButtonDown(HWND hwnd, int x, int y) { Mouse(hwnd, WM_LBUTTONDOWN, x, y, MK_LBUTTON); }
// No button flag is sent, as the button is no longer held when its release is reported.
void ButtonUp(HWND hwnd, int x, int y) { Mouse(hwnd, WM_LBUTTONUP, x, y); }

// The move comes first so that the window knows what lies under the pointer. Each step looks the
// handle up again, so the sequence fades out if a handler closes the window.
void Click(HWND hwnd, int x, int y) {
  MouseMove(hwnd, x, y);
  ButtonDown(hwnd, x, y);
  ButtonUp(hwnd, x, y);
}

// Gives the system's order of messages: down, up, double-click, up. The double-click message
// stands in for the second down.
void DoubleClick(HWND hwnd, int x, int y) {
  Click(hwnd, x, y);
  Mouse(hwnd, WM_LBUTTONDBLCLK, x, y, MK_LBUTTON);
  ButtonUp(hwnd, x, y);
}

void RightClick(HWND hwnd, int x, int y) {
  MouseMove(hwnd, x, y);
  Mouse(hwnd, WM_RBUTTONDOWN, x, y, MK_RBUTTON);
  Mouse(hwnd, WM_RBUTTONUP, x, y);
}

// Wheel messages carry screen coordinates, unlike the button messages above. `delta` goes in the
// high word, 120 to a notch, positive for turning away from the user.
void Wheel(HWND hwnd, int x, int y, int delta) {
  Window* w = W(hwnd);
  if (!w) return;
  UiRect b = w->GetPos();
  w->WndProc(WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(b.left + x, b.top + y));
}

void SidewaysWheel(HWND hwnd, int x, int y, int delta) {
  Window* w = W(hwnd);
  if (!w) return;
  UiRect b = w->GetPos();
  w->WndProc(WM_MOUSEHWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(b.left + x, b.top + y));
}

void KeyPress(HWND hwnd, int vk, wchar_t ch) {
  Window* w = W(hwnd);
  if (!w) return;
  // Any of the messages may close the window, so the flag is tested before each further one.
  auto alive = w->GetWeakFlag();
  w->WndProc(WM_KEYDOWN, vk, 1);
  if (ch && !alive.expired()) w->WndProc(WM_CHAR, ch, 1);
  // The bits of a key release: repeat count 1, bit 30 for a key that was down, bit 31 for going
  // up.
  if (!alive.expired()) w->WndProc(WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

// The modifier's down and up enclose the whole press of the other key, so its handlers run between
// the two.
void KeyChord(HWND hwnd, int modifier_vk, int vk) {
  Window* w = W(hwnd);
  if (!w) return;
  auto alive = w->GetWeakFlag();
  w->WndProc(WM_KEYDOWN, modifier_vk, 1);
  if (!alive.expired()) KeyPress(hwnd, vk);
  if (!alive.expired()) w->WndProc(WM_KEYUP, modifier_vk, static_cast<LPARAM>(0xC0000001u));
}

void ImePreedit(HWND hwnd, const std::wstring& text, int cursor) {
  if (Window* w = W(hwnd)) w->OnImePreedit(text, cursor);
}

void ImeCommit(HWND hwnd, const std::wstring& text) {
  Window* w = W(hwnd);
  if (!w) return;
  auto alive = w->GetWeakFlag();
  // The composition text is cleared before the final characters arrive, or it would stand beside
  // them. An empty commit only clears it.
  w->OnImePreedit(std::wstring(), 0);
  for (wchar_t ch : text) {
    if (alive.expired()) return;
    w->WndProc(WM_CHAR, ch, 1);
  }
}

void PressHotKey(UINT modifiers, UINT vk) { NotifyHotKey(modifiers, vk); }

void SetFileDialogAnswer(const std::vector<std::wstring>& paths) { g_file_answer = paths; }

std::wstring LastFileDialogTitle() { return g_last_file_request.title; }

bool IsImeEnabled(HWND hwnd) {
  Window* w = W(hwnd);
  auto* n = w ? dynamic_cast<HeadlessWindow*>(w->native()) : nullptr;
  return n && n->ime_;
}

void TypeText(HWND hwnd, const std::wstring& text) {
  for (wchar_t ch : text) {
    // Letters and digits have their upper-case character as key code: 'a' (97) gives 65, and '7'
    // gives 55. Other characters go with key 0, so only their WM_CHAR says what was typed.
    int vk = (ch >= L'a' && ch <= L'z') ? ch - 32 : (ch >= L'0' && ch <= L'9') || (ch >= L'A' && ch <= L'Z') ? ch : 0;
    KeyPress(hwnd, vk, ch);
  }
}

void Flush(HWND hwnd) {
  if (Window* w = W(hwnd)) w->Paint();
}

bool SavePng(HWND hwnd, const std::string& path) {
  Window* w = W(hwnd);
  if (!w || !w->GetRenderContext()) return false;
  // Painted first, so that the picture holds changes still waiting to be drawn.
  w->Paint();
  return w->GetRenderContext()->WritePng(path);
}

// Reads what was last painted without painting, so call Flush first after a change. A window that
// is not found gives 0, which cannot be told from a pixel of that value.
uint32_t GetPixel(HWND hwnd, int x, int y) {
  Window* w = W(hwnd);
  return w && w->GetRenderContext() ? w->GetRenderContext()->GetPixel(x, y) : 0;
}

// Windows are not told: one already maximised keeps its bounds until it is maximised again.
void SetWorkArea(const UiRect& rc) {
  for (auto& m : HeadlessMonitors())
    if (m.primary) m.work = rc;
}

// Replaces the whole list. An empty one brings the default monitor back, so the list is never left
// empty.
void SetMonitors(const std::vector<MONITORINFO>& monitors) {
  auto& m = HeadlessMonitors();
  m.clear();
  for (const MONITORINFO& i : monitors)
    m.push_back(IBackend::Monitor{UiRect(i.rcMonitor.left, i.rcMonitor.top, i.rcMonitor.right, i.rcMonitor.bottom),
                                  UiRect(i.rcWork.left, i.rcWork.top, i.rcWork.right, i.rcWork.bottom),
                                  (i.dwFlags & MONITORINFOF_PRIMARY) != 0});
  if (m.empty()) m.push_back(IBackend::Monitor{UiRect(0, 0, 1920, 1080), UiRect(0, 0, 1920, 1040), true});
}

void RefuseNewWindows(bool refuse) { g_refuse_windows.store(refuse); }

void HoldHotKeyElsewhere(UINT modifiers, UINT vk, bool held) {
  modifiers &= MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;
  auto& v = g_foreign_hot_keys;
  // Removed before it is added, so holding the same key twice leaves one entry and a single
  // release frees it.
  v.erase(std::remove(v.begin(), v.end(), std::make_pair(modifiers, vk)), v.end());
  if (held) v.emplace_back(modifiers, vk);
}

// Returns 0 and leaves `base` untouched if the handle has no headless window.
double SizeAspect(HWND hwnd, UiSize* base) {
  Window* w = W(hwnd);
  auto* n = w ? dynamic_cast<HeadlessWindow*>(w->native()) : nullptr;
  if (!n) return 0;
  if (base) *base = n->aspect_base_;
  return n->aspect_;
}

// With this on, BeginMoveDrag answers true and the kit leaves the moving to the window manager.
void SetWindowManagerMoves(HWND hwnd, bool on) {
  Window* w = W(hwnd);
  if (auto* n = w ? dynamic_cast<HeadlessWindow*>(w->native()) : nullptr) n->wm_moves_ = on;
}

bool HasIcon(HWND hwnd) {
  Window* w = W(hwnd);
  auto* n = w ? dynamic_cast<HeadlessWindow*>(w->native()) : nullptr;
  return n && n->has_icon_;
}

}  // namespace headless
}  // namespace ui
