// Backend selection and the headless backend: windows are rects on an imaginary screen whose
// pixels live in each window's back buffer.

#include <cstdlib>

#include "native_window.h"
#include "nbase/thread_manager.h"
#include "ui/global_manager.h"
#include "ui/headless.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {
namespace {

std::unique_ptr<IBackend>& Current() {
  static auto* b = new std::unique_ptr<IBackend>();
  return *b;
}

UiRect g_work_area(0, 0, 1920, 1040);
std::vector<std::wstring> g_file_answer;
nim_comp::CFileDialogEx::Request g_last_file_request;

class HeadlessWindow : public INativeWindow {
 public:
  HeadlessWindow(Window* window, const UiRect& rc) : window_(window), bounds_(rc) {}
  void Show(int cmd) override {
    bool was_visible = visible_;
    switch (cmd) {
      case SW_HIDE: visible_ = false; break;
      case SW_MINIMIZE: case SW_SHOWMINIMIZED: visible_ = true; minimized_ = true; break;
      case SW_MAXIMIZE:
        if (!maximized_) restore_ = bounds_;
        maximized_ = true;
        visible_ = true;
        minimized_ = false;
        SetBounds(g_work_area);
        break;
      case SW_RESTORE:
        minimized_ = false;
        visible_ = true;
        if (maximized_) {
          maximized_ = false;
          SetBounds(restore_);
        }
        break;
      default: visible_ = true; minimized_ = false; break;
    }
    if (visible_ && !was_visible && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA) Activate();
  }
  bool IsVisible() const override { return visible_; }
  bool IsMinimized() const override { return minimized_; }
  bool IsMaximized() const override { return maximized_; }
  void SetSizeLimits(UiSize, UiSize) override {}
  void SetBounds(const UiRect& rc_in) override {
    UiRect rc = maximized_ ? rc_in : window_->ClampToSizeLimits(rc_in);
    bool resized = rc.GetWidth() != bounds_.GetWidth() || rc.GetHeight() != bounds_.GetHeight();
    bounds_ = rc;
    if (resized) {
      WPARAM kind = maximized_ ? SIZE_MAXIMIZED : SIZE_RESTORED;
      window_->WndProc(WM_SIZE, kind, MAKELPARAM(rc.GetWidth(), rc.GetHeight()));
    }
  }
  UiRect GetBounds() const override { return bounds_; }
  void SetTitle(const std::string&) override {}
  void Present(const UiRect&, cairo_surface_t*) override {}
  void SetTopmost(bool on) override { topmost_ = on; }
  bool IsTopmost() const override { return topmost_; }
  void Activate() override {
    HWND old = GetFocus();
    if (old == window_->GetHWND()) return;
    if (Window* w = old ? WindowFromHandle(old) : nullptr) w->WndProc(WM_KILLFOCUS, 0, 0);
    window_->WndProc(WM_SETFOCUS, 0, 0);
  }
  void SetEnabled(bool) override {}
  void BeginMoveDrag(UiPoint) override {}
  void BeginResizeDrag(int, UiPoint) override {}
  void SetCursor(int kind) override { cursor_ = kind; }
  void GrabPointer(bool) override {}
  void SetImeEnabled(bool on) override { ime_ = on; }
  bool ime_ = false;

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
    return std::make_unique<HeadlessWindow>(window, rc);
  }
  UiRect GetWorkArea() const override { return g_work_area; }
  UiPoint GetCursorPos() const override { return UiPoint(); }
  // The clipboard of the process alone.
  void SetClipboardText(const std::string& text) override {
    clipboard_ = text;
    if (watch_) watch_();
  }
  std::string GetClipboardText() override { return clipboard_; }
  void SetClipboardWatch(std::function<void()> watch) override { watch_ = std::move(watch); }
  // The answer a test set with headless::SetFileDialogAnswer, given after a turn of the loop.
  void ShowFileDialog(const nim_comp::CFileDialogEx::Request& request,
                      std::function<void(std::vector<std::wstring>)> done) override {
    g_last_file_request = request;
    std::vector<std::wstring> answer = g_file_answer;
    nbase::ThreadManager::PostTask([done = std::move(done), answer] { done(answer); });
  }
  bool GrabHotKey(UINT, UINT) override { return true; }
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

void StartBackend(BackendType type) {
  if (Current()) return;
  if (type != BackendType::kHeadless) Current() = MakeGtkBackend();
  if (!Current()) Current() = MakeHeadlessBackend();
  Current()->SetClipboardWatch(NotifyClipboardChanged);
}

void StopBackend() { Current().reset(); }

namespace headless {
namespace {
Window* W(HWND hwnd) { return WindowFromHandle(hwnd); }
void Mouse(HWND hwnd, UINT msg, int x, int y, WPARAM keys = 0) {
  Window* w = W(hwnd);
  if (!w) return;
  UiRect b = w->GetPos();
  NoteCursorPos(UiPoint{b.left + x, b.top + y});
  w->WndProc(msg, keys, MAKELPARAM(x, y));
}
}  // namespace

void MouseMove(HWND hwnd, int x, int y) { Mouse(hwnd, WM_MOUSEMOVE, x, y); }
void ButtonDown(HWND hwnd, int x, int y) { Mouse(hwnd, WM_LBUTTONDOWN, x, y, MK_LBUTTON); }
void ButtonUp(HWND hwnd, int x, int y) { Mouse(hwnd, WM_LBUTTONUP, x, y); }

void Click(HWND hwnd, int x, int y) {
  MouseMove(hwnd, x, y);
  ButtonDown(hwnd, x, y);
  ButtonUp(hwnd, x, y);
}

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

void Wheel(HWND hwnd, int x, int y, int delta) {
  Window* w = W(hwnd);
  if (!w) return;
  UiRect b = w->GetPos();
  w->WndProc(WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(b.left + x, b.top + y));
}

void KeyPress(HWND hwnd, int vk, wchar_t ch) {
  Window* w = W(hwnd);
  if (!w) return;
  auto alive = w->GetWeakFlag();
  w->WndProc(WM_KEYDOWN, vk, 1);
  if (ch && !alive.expired()) w->WndProc(WM_CHAR, ch, 1);
  if (!alive.expired()) w->WndProc(WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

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
  w->Paint();
  return w->GetRenderContext()->WritePng(path);
}

uint32_t GetPixel(HWND hwnd, int x, int y) {
  Window* w = W(hwnd);
  return w && w->GetRenderContext() ? w->GetRenderContext()->GetPixel(x, y) : 0;
}

void SetWorkArea(const UiRect& rc) { g_work_area = rc; }

}  // namespace headless
}  // namespace ui
