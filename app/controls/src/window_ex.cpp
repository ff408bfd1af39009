#include "controls/window_ex.h"

#include "nim_comp/windows_manager.h"
#include "ui/global_manager.h"

namespace nim_comp {

HWND WindowEx::Create(HWND parent, const wchar_t* title, DWORD style, DWORD ex_style, bool layered,
                      const ui::UiRect& rc) {
  std::wstring cls = GetWindowClassName(), id = GetWindowId();
  if (!WindowsManager::GetInstance()->RegisterWindow(cls, id, this)) return nullptr;
  registered_class_ = cls;
  registered_id_ = id;
  HWND hwnd = ui::WindowImplBase::Create(parent, title, style, ex_style, layered, rc);
  if (!hwnd) WindowsManager::GetInstance()->UnRegisterWindow(cls, id, this);
  return hwnd;
}

LRESULT WindowEx::OnDestroy(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  WindowsManager::GetInstance()->UnRegisterWindow(registered_class_, registered_id_, this);
  return ui::WindowImplBase::OnDestroy(msg, wparam, lparam, handled);
}

LRESULT WindowEx::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_CLOSE && !::IsWindowEnabled(GetHWND())) {
    ::SetForegroundWindow(GetHWND());
    return 0;
  }
  if (msg == WM_KILLFOCUS) KillFocus();
  // The overlay takes the keyboard as it takes the mouse: Return or Space on the button that
  // started the wait would start it again, and typing would change what is being waited for.
  if ((msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR || msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP) &&
      IsLoadingVisible())
    return 0;
  // Only an Esc pressed in this form closes it: the repeats of an Esc held while a form or box over
  // it closed are not a second Esc.
  if (msg == WM_KEYDOWN && wparam == VK_ESCAPE && !IsKeyFromElsewhere(msg, wparam, lparam)) {
    BOOL handled = FALSE;
    OnEsc(handled);
    if (!handled) Close(1);
  }
  return ui::WindowImplBase::HandleMessage(msg, wparam, lparam);
}

void WindowEx::ShowLoading(bool show) {
  if (!loading_) {
    if (!GetRoot()) return;
    loading_ = new ui::Box();
    loading_->SetFloat(true);  // over the root's other children, whatever the root's layout
    if (!ui::GlobalManager::FillBoxWithCache(loading_, L"testApp2/loading_tips.xml")) {
      delete loading_;
      loading_ = nullptr;
      return;
    }
    GetRoot()->Add(loading_);
  }
  loading_->SetVisible(show);
}

bool WindowEx::IsLoadingVisible() const { return loading_ && loading_->IsVisible(); }

}  // namespace nim_comp
