/*
 * Builds a form from its layout file when the window is created, and keeps a registry through
 * which open forms are found by class and id. HandleMessage passes selected messages to a handler,
 * whose result counts only if it sets handled; otherwise the result is dropped and the base window
 * processes the message. A form deletes itself on its final message, so the registry stores each
 * raw pointer with a weak flag and checks both the flag and the native window before handing the
 * pointer out.
 */
#include "ui/window_impl_base.h"

#include "native_window.h"
#include "nim_comp/windows_manager.h"
#include "ui/box.h"
#include "ui/builder.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;

WindowImplBase::WindowImplBase() { AddMessageFilter(this); }

WindowImplBase::~WindowImplBase() = default;

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  BOOL handled = FALSE;
  LRESULT r = 0;
  switch (msg) {
    case WM_CREATE: r = OnCreate(msg, wparam, lparam, handled); break;
    case WM_CLOSE: r = OnClose(msg, wparam, lparam, handled); break;
    case WM_DESTROY: r = OnDestroy(msg, wparam, lparam, handled); break;
    case WM_SIZE: r = OnSize(msg, wparam, lparam, handled); break;
    case WM_SYSCOMMAND: r = OnSysCommand(msg, wparam, lparam, handled); break;
    case WM_NCLBUTTONDBLCLK: r = OnCaptionDoubleClick(msg, wparam, lparam, handled); break;
    default: break;
  }
  if (handled) return r;
  return Window::HandleMessage(msg, wparam, lparam);
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  std::wstring folder = GetSkinFolder();
  // "skin" becomes "skin/" and "skin/" stays as it is. An empty folder stays empty, since adding a
  // slash would turn a relative file name into a path from the root.
  if (!folder.empty() && folder.back() != L'/' && folder.back() != L'\\') folder += L'/';
  SetWindowResourcePath(folder);
  Builder builder;
  Control* made = builder.Create(folder + GetSkinFile(), [this](const std::wstring& name) { return CreateControl(name); },
                                 this);
  // Null when the build failed or the top control is not a Box; the delete below then frees the
  // unusable control, or does nothing for null.
  Box* root = dynamic_cast<Box*>(made);
  if (!root) {
    delete made;
    root = new Box();  // an empty window rather than none: the form still works and can close
  }
  AttachDialog(root);
  if (init_size_.cx > 0 && init_size_.cy > 0) Resize(init_size_.cx, init_size_.cy);
  // Runs after the layout is attached, so an override can look up controls, and before the click
  // hookup below, so buttons it adds under these names are wired too.
  InitWindow();
  for (const wchar_t* name : {L"closebtn", L"minbtn", L"maxbtn", L"restorebtn"}) {
    if (Control* b = FindControl(name)) b->AttachClick([this](EventArgs* e) { return OnButtonClick(e); });
  }
  UpdateMaxRestore();
  return 0;
}

// Size changes go out as WM_SYSCOMMAND, so a button click takes the same route through
// OnSysCommand as the system's own commands.
bool WindowImplBase::OnButtonClick(EventArgs* msg) {
  const std::wstring& name = msg->pSender->GetName();
  if (name == L"closebtn"sv) Close();
  else if (name == L"minbtn"sv) ::SendMessage(hwnd_, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  else if (name == L"maxbtn"sv) ::SendMessage(hwnd_, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  else if (name == L"restorebtn"sv) ::SendMessage(hwnd_, WM_SYSCOMMAND, SC_RESTORE, 0);
  return true;
}

LRESULT WindowImplBase::OnSysCommand(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  // The base is called right here; leaving handled false would make HandleMessage run it a second
  // time.
  handled = TRUE;
  return Window::HandleMessage(msg, wparam, lparam);
}

LRESULT WindowImplBase::OnCaptionDoubleClick(UINT, WPARAM, LPARAM, BOOL& handled) {
  // Set even when there is no maxbtn, so the base never sees the double click and cannot maximize
  // such a form.
  handled = TRUE;
  if (!FindControl(L"maxbtn")) return 0;
  ::SendMessage(hwnd_, WM_SYSCOMMAND, ::IsZoomed(hwnd_) ? SC_RESTORE : SC_MAXIMIZE, 0);
  return 0;
}

void WindowImplBase::OnWindowMaximized() {
  if (Control* m = FindControl(L"maxbtn")) m->SetVisible(false);
  if (Control* r = FindControl(L"restorebtn")) r->SetVisible(true);
}

void WindowImplBase::OnWindowRestored() {
  if (Control* m = FindControl(L"maxbtn")) m->SetVisible(true);
  if (Control* r = FindControl(L"restorebtn")) r->SetVisible(false);
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnSize(UINT msg, WPARAM wparam, LPARAM lparam, BOOL& handled) {
  handled = TRUE;
  // The base call may end in this form being deleted, so the flag is taken first and tested before
  // any member is touched.
  auto alive = GetWeakFlag();
  LRESULT r = Window::HandleMessage(msg, wparam, lparam);
  // Minimizing leaves maximized_ alone: a maximized window that is minimized and then comes back
  // maximized finds true == true and switches no buttons.
  if (alive.expired() || wparam == SIZE_MINIMIZED) return r;
  bool maximized = wparam == SIZE_MAXIMIZED;
  if (maximized == maximized_) return r;
  maximized_ = maximized;
  if (maximized) OnWindowMaximized();
  else OnWindowRestored();
  return r;
}

void WindowImplBase::UpdateMaxRestore() {
  maximized_ = native_ && native_->IsMaximized();
  if (Control* m = FindControl(L"maxbtn")) m->SetVisible(!maximized_);
  if (Control* r = FindControl(L"restorebtn")) r->SetVisible(maximized_);
}

// Forms must therefore be created with new, and an override that calls this must do so last.
void WindowImplBase::OnFinalMessage(HWND) { delete this; }

}  // namespace ui

namespace nim_comp {

WindowsManager* WindowsManager::GetInstance() {
  static WindowsManager* instance = new WindowsManager();
  return instance;
}

bool WindowsManager::RegisterWindow(const std::wstring& cls, const std::wstring& id, ui::WindowImplBase* wnd) {
  if (stop_register_ || !wnd) return false;
  // A second window under the same key replaces the first, which lookups then no longer find.
  windows_[{cls, id}] = Entry{wnd, wnd->GetWeakFlag()};
  return true;
}

void WindowsManager::UnRegisterWindow(const std::wstring& cls, const std::wstring& id, ui::WindowImplBase* wnd) {
  auto it = windows_.find({cls, id});
  // If A and then B registered under one key, a late call from A leaves B's entry in place. A null
  // wnd removes whichever window is there.
  if (it != windows_.end() && (it->second.wnd == wnd || !wnd)) windows_.erase(it);
}

ui::WindowImplBase* WindowsManager::Live(const Entry& e) const {
  // Must come before e.wnd is used, as the pointer may dangle once the flag has expired.
  if (e.alive.expired()) return nullptr;
  HWND hwnd = e.wnd->GetHWND();
  return hwnd && IsWindow(hwnd) ? e.wnd : nullptr;
}

ui::WindowImplBase* WindowsManager::GetWindow(const std::wstring& cls, const std::wstring& id) const {
  auto it = windows_.find({cls, id});
  return it == windows_.end() ? nullptr : Live(it->second);
}

std::vector<ui::WindowImplBase*> WindowsManager::GetWindowsByClassName(const std::wstring& cls) const {
  std::vector<ui::WindowImplBase*> out;
  for (auto& [key, e] : windows_)
    if (key.first == cls)
      if (auto* w = Live(e)) out.push_back(w);
  return out;
}

std::vector<ui::WindowImplBase*> WindowsManager::GetAllWindows() const {
  std::vector<ui::WindowImplBase*> out;
  for (auto& [key, e] : windows_)
    if (auto* w = Live(e)) out.push_back(w);
  return out;
}

void WindowsManager::DestroyAllWindows(HWND last) {
  // Handles, not pointers: destroying one form may free or unregister others.
  std::vector<HWND> handles;
  for (auto& [key, e] : windows_)
    if (auto* w = Live(e); w && w->GetHWND() != last) handles.push_back(w->GetHWND());
  for (HWND h : handles)
    if (IsWindow(h)) DestroyWindow(h);
  // Goes after all the others, and is destroyed even if it was never registered.
  if (last && IsWindow(last)) DestroyWindow(last);
}

}  // namespace nim_comp
