// Tool tips: the text of a control's "tooltiptext" in a small window under the pointer, shown after
// the pointer has rested on the control for a while and hidden when it leaves the control, a button
// or key goes down, the wheel turns or the window goes. One tip at a time on the UI thread; a press
// keeps the control's tip hidden until the pointer has left the control.

#include <algorithm>

#include "native_window.h"
#include "nbase/thread_manager.h"
#include "ui/box.h"
#include "ui/label.h"
#include "ui/render_context.h"
#include "ui/window.h"

namespace ui {
namespace {

constexpr int kShowDelayMs = 500;
constexpr int kMaxTextWidth = 400;
constexpr int kPadX = 6, kPadY = 4;

class ToolTipWindow : public Window {
 public:
  std::wstring GetWindowClassName() const override { return L"ToolTip"; }
  void OnFinalMessage(HWND) override { delete this; }
};

struct Tracking {
  HWND window = nullptr;
  Control* control = nullptr;
  std::weak_ptr<nbase::WeakFlag> control_alive;
  bool suppressed = false;  // pressed: no tip until the pointer leaves the control
  nbase::WeakCallbackFlag pending;
  HWND tip = nullptr;
};

Tracking& State() {
  static auto* t = new Tracking();
  return *t;
}

void HideTip() {
  Tracking& t = State();
  t.pending.Cancel();
  HWND tip = t.tip;
  t.tip = nullptr;
  if (tip && IsWindow(tip)) DestroyWindow(tip);
}

void ShowTip() {
  Tracking& t = State();
  Window* owner = WindowFromHandle(t.window);
  if (!owner || t.control_alive.expired() || t.suppressed || t.tip) return;
  const std::wstring text = t.control->GetToolTipText();
  if (text.empty() || !t.control->IsVisible()) return;
  auto measure = RenderContext::CreateImage(1, 1);
  UiRect need = measure->MeasureText(text, L"", DT_LEFT | DT_WORDBREAK, kMaxTextWidth);
  int w = std::min(need.GetWidth(), kMaxTextWidth) + 2 * kPadX + 2;
  int h = need.GetHeight() + 2 * kPadY + 2;
  // Below the pointer (past the arrow's height), kept inside the work area.
  POINT pt{0, 0};
  GetCursorPos(&pt);
  UiRect area = Backend() ? Backend()->GetWorkArea() : UiRect(0, 0, 1920, 1080);
  int x = std::clamp(static_cast<int>(pt.x), area.left, std::max(area.left, area.right - w));
  int y = static_cast<int>(pt.y) + 20;
  if (y + h > area.bottom) y = std::max(area.top, static_cast<int>(pt.y) - h - 4);

  auto* tip = new ToolTipWindow();
  HWND hwnd = tip->Create(t.window, text.c_str(), WS_POPUP, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, true,
                          UiRect(x, y, x + w, y + h));
  if (!hwnd) {
    delete tip;
    return;
  }
  auto* root = new Box();
  root->SetAttribute(L"bkcolor", L"#FFFFFFFF");
  root->SetAttribute(L"bordersize", L"1");
  root->SetAttribute(L"bordercolor", L"#FF767676");
  auto* label = new Label();
  label->SetAttribute(L"normaltextcolor", L"#FF333333");
  label->SetAttribute(L"textpadding", std::to_wstring(kPadX + 1) + L"," + std::to_wstring(kPadY + 1) + L",0,0");
  label->SetTextStyle(DT_LEFT | DT_WORDBREAK);
  label->SetText(text);
  label->SetMouseEnabled(false);
  root->Add(label);
  root->SetMouseEnabled(false);
  tip->AttachDialog(root);
  t.tip = hwnd;
  tip->ShowWindow(true, false);
}

}  // namespace

void TrackToolTip(HWND hwnd, UINT msg) {
  Tracking& t = State();
  Window* w = hwnd ? WindowFromHandle(hwnd) : nullptr;
  if (!w || dynamic_cast<ToolTipWindow*>(w)) return;
  switch (msg) {
    case WM_MOUSEMOVE: {
      Control* hover = w->IsCaptured() ? nullptr : w->GetHoverControl();
      if (hwnd == t.window && hover == t.control && !t.control_alive.expired()) {
        // A tip whose text changed meanwhile (a row counting down) shows the new text.
        Window* tip = t.tip ? WindowFromHandle(t.tip) : nullptr;
        if (tip && tip->GetWindowTitle() != hover->GetToolTipText()) {
          HideTip();
          ShowTip();
        }
        return;
      }
      HideTip();
      t.window = hwnd;
      t.control = hover;
      t.control_alive = hover ? hover->GetWeakFlag() : std::weak_ptr<nbase::WeakFlag>();
      t.suppressed = false;
      if (hover && !hover->GetToolTipText().empty())
        nbase::ThreadManager::PostDelayedTask(t.pending.ToWeakCallback([] { ShowTip(); }),
                                              nbase::TimeDelta::FromMilliseconds(kShowDelayMs));
      return;
    }
    case WM_LBUTTONDOWN: case WM_RBUTTONDOWN: case WM_LBUTTONDBLCLK: case WM_KEYDOWN: case WM_SYSKEYDOWN:
    case WM_MOUSEWHEEL:
      if (hwnd != t.window) return;
      HideTip();
      t.suppressed = true;
      return;
    case WM_MOUSELEAVE: case WM_KILLFOCUS: case WM_DESTROY:
      if (hwnd != t.window) return;
      HideTip();
      t.window = nullptr;
      t.control = nullptr;
      t.control_alive.reset();
      return;
    default:
      return;
  }
}

}  // namespace ui
