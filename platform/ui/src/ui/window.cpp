#include "ui/window.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>
#include <typeinfo>
#include <unordered_set>

#include "native_window.h"
#include "paint_cover.h"
#include "nbase/thread_manager.h"
#include "ui/box.h"
#include "ui/global_manager.h"
#include "ui/image.h"
#include "ui/render_context.h"
#include "ui/text_util.h"

namespace ui {

// Attribute names are compared as views: lengths first, characters only when they agree.
using namespace std::string_view_literals;
namespace {

// Pixels the pointer travels with the button down on the caption before the window moves.
constexpr int kDragThreshold = 3;
constexpr int kSystemDragQuietMs = 300;

Control* FindHit(Control* c, void*) { return c; }
Control* FindWheel(Control* c, void*) { return c->IsWheelEnabled() ? c : nullptr; }
Control* FindAreaFocus(Control* c, void*) { return c->IsAreaFocusable() && c->IsEnabled() ? c : nullptr; }

bool IsDescendant(Control* c, Control* ancestor) {
  for (Control* x = c; x; x = x->GetParent())
    if (x == ancestor) return true;
  return false;
}

// Controls whose presses are their own; a press on anything else in the caption moves the window.
bool TakesCaptionPress(Control* c) {
  static const wchar_t* kTypes[] = {L"Button", L"Option", L"CheckBox", L"Slider", L"ScrollBar",
                                    L"RichEdit", L"Combo", L"HotKey"};
  for (Control* x = c; x; x = x->GetParent()) {
    std::wstring t = x->GetType();
    for (const wchar_t* k : kTypes)
      if (t == k) return true;
  }
  return false;
}

}  // namespace

namespace {

int64_t Area(const UiRect& r) { return static_cast<int64_t>(r.GetWidth()) * r.GetHeight(); }

bool Contains(const UiRect& outer, const UiRect& inner);


// The deepest opaque box that covers all of `rc`, found down the chain of controls that hold rc,
// and its ancestors on that chain (their background colors are painted over by it at once).
// False when none covers rc.
bool FindCover(Control* root, UiRect rc, std::vector<const Control*>* above) {
  std::vector<const Control*> chain;
  size_t cover = 0;
  bool found = false;
  for (Control* c = root; c != nullptr;) {
    if (!c->IsVisible() || c->GetRenderOffset().x != 0 || c->GetRenderOffset().y != 0) break;
    if (!Contains(c->GetPos(), rc)) break;
    if (IsOpaqueBox(*c)) {
      cover = chain.size();
      found = true;
    }
    chain.push_back(c);
    auto* box = dynamic_cast<Box*>(c);
    if (box == nullptr) break;
    // Children lie in the box's content, moved by its scroll position; the one painted last that
    // holds the rect goes on.
    const UiSize scroll = box->GetScrollPos();
    rc.Offset(scroll.cx, scroll.cy);
    Control* next = nullptr;
    for (int i = box->GetCount() - 1; i >= 0 && next == nullptr; --i) {
      Control* child = box->GetItemAt(static_cast<size_t>(i));
      if (child && child->IsVisible() && Contains(child->GetPos(), rc)) next = child;
    }
    c = next;
  }
  if (!found) return false;
  above->assign(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(cover));
  return true;
}

// Beyond this many separate rects the window repaints their bounding rect.
constexpr size_t kMaxDirtyRects = 48;

// Moves noted in one layout at most, and the rect comparisons spent checking what else draws
// over them; past either, moved controls repaint.
constexpr size_t kMaxLayoutMoves = 1024;
constexpr int64_t kMoveCheckBudget = 2000000;

bool Overlap(const UiRect& a, const UiRect& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

bool Contains(const UiRect& outer, const UiRect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}


}  // namespace

// Adds a rect to a dirty list: one already covered adds nothing; rects whose union is no larger than
// the two together merge (again with the others, as the union grows).
void AddDirtyRect(std::vector<UiRect>* list, UiRect rc) {
  if (rc.IsEmpty()) return;
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < list->size(); ++i) {
      UiRect& r = (*list)[i];
      UiRect u = r;
      u.Union(rc);
      if (Area(u) <= Area(r) + Area(rc)) {
        rc = u;
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(i));
        merged = true;
        break;
      }
    }
  }
  list->push_back(rc);
  if (list->size() > kMaxDirtyRects) {
    UiRect all = list->front();
    for (const UiRect& r : *list) all.Union(r);
    list->assign(1, all);
  }
}

namespace {
void BindLinkToCurrentThread(UiThreadLink* link) {
  std::lock_guard<std::mutex> l(link->lock);
  link->thread = std::this_thread::get_id();
  link->runner = nbase::TaskRunner::Current();
}
}  // namespace

Window::Window() : thread_link_(std::make_shared<UiThreadLink>()) { BindLinkToCurrentThread(thread_link_.get()); }

void Window::CheckThread(const char* what) const {
#ifdef UI_THREAD_CHECKS
  CheckUiThread(thread_link_.get(), what);
#else
  (void)what;
#endif
}

Window::~Window() {
  UnmarkQueued(pending_arrange_);
  timers_.clear();
  delete root_;
  root_ = nullptr;
  if (hwnd_) UnregisterHandle(hwnd_);
}

HWND Window::Create(HWND parent, const wchar_t* title, DWORD style, DWORD ex_style, bool layered, const UiRect& rc) {
  IBackend* backend = Backend();
  if (!backend || hwnd_) return nullptr;
  // The window lives on the thread that makes it.
  BindLinkToCurrentThread(thread_link_.get());
  layered_ = layered;
  owner_ = parent;
  Window* owner = parent ? WindowFromHandle(parent) : nullptr;
  UiRect bounds = rc.IsEmpty() ? UiRect(0, 0, 400, 300) : rc;
  native_ = backend->CreateNativeWindow(this, owner ? owner->native() : nullptr, bounds,
                                        (ex_style & WS_EX_TOOLWINDOW) != 0);
  if (native_ && (ex_style & WS_EX_TOPMOST)) native_->SetTopmost(true);
  if (!native_) return nullptr;
  hwnd_ = RegisterHandle(this);
  if (title) SetWindowTitle(title);
  client_ = UiSize{bounds.GetWidth(), bounds.GetHeight()};
  render_ = RenderContext::CreateImageWithRoom(client_.cx, client_.cy, client_.cx + client_.cx / 4 + 64,
                                               client_.cy + client_.cy / 4 + 64);
  render_->Clear(0x00000000);  // transparent until the first paint (the store comes uncleared)
  WndProc(WM_CREATE, 0, 0);
  return hwnd_;
}

void Window::SetWindowTitle(const std::wstring& title) {
  title_ = title;
  if (native_) native_->SetTitle(WideToUtf8(title));
}

void Window::Close(UINT ret) {
  if (!hwnd_ || destroyed_) return;
  close_result_ = ret;
  PostMessage(hwnd_, WM_CLOSE, ret, 0);
}

void Window::Destroy() {
  if (destroyed_ || !hwnd_) return;
  closing_ = true;
  MarkHandleClosing(hwnd_);
  auto alive = GetWeakFlag();
  // Owned windows go first, newest first, as the system does: a message box answers (its close
  // result) and a pop-up closes before its owner is gone.
  std::vector<HWND> owned = OwnedWindows(hwnd_);
  for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
    if (Window* w = WindowFromHandle(*it)) w->Destroy();
    if (alive.expired()) return;
  }
  if (drag_ != Drag::kNone) EndDrag();
  if (alive.expired()) return;
  WndProc(WM_DESTROY, 0, 0);
  if (alive.expired()) return;
  destroyed_ = true;
  timers_.clear();
  HWND hwnd = hwnd_;
  if (fake_modal_owner_) {
    HWND owner = fake_modal_owner_;
    // An owner that another fake-modal window still holds stays disabled under it.
    if (ReleaseModalOwner()) {
      Window* o = WindowFromHandle(owner);
      // As the system does, the owner takes the activation back from this window only: a window
      // brought forward since (one opened in the turn this one was answered) keeps it, else the
      // owner would be raised over it. Windows this one owned are gone already.
      HWND asked = LastActivationAsked();
      bool newer = asked && asked != hwnd && asked != owner && WindowFromHandle(asked);
      if (o && !o->IsClosing() && !newer) SetForegroundWindow(owner);
    }
  }
  Box* root = root_;
  root_ = nullptr;
  focus_ = hover_ = pushed_ = area_focus_ = nullptr;
  delete root;
  if (native_) native_->Show(SW_HIDE);
  native_.reset();
  UnregisterHandle(hwnd);
  hwnd_ = nullptr;
  OnFinalMessage(hwnd);  // may free this object: nothing after it
}

void Window::ShowWindow(bool show, bool take_focus) {
  if (!native_) return;
  if (show) Paint();
  if (show && take_focus) NoteActivationAsked(hwnd_);
  native_->Show(show ? (take_focus ? SW_SHOW : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void Window::ShowModalFake(HWND owner) {
  // Held once: a second show over the same owner counts nothing more.
  if (owner && !fake_modal_owner_) {
    if (Window* o = WindowFromHandle(owner)) {
      fake_modal_owner_ = owner;
      ++o->modal_holds_;
      EnableWindow(owner, FALSE);
    }
  }
  CenterWindow();
  ShowWindow(true, true);
}

bool Window::ReleaseModalOwner() {
  HWND owner = fake_modal_owner_;
  if (!owner) return false;
  fake_modal_owner_ = nullptr;
  Window* o = WindowFromHandle(owner);
  if (!o) return false;
  if (o->modal_holds_ > 0 && --o->modal_holds_ > 0) return false;
  EnableWindow(owner, TRUE);
  return true;
}

void Window::CenterWindow() {
  if (!native_) return;
  UiRect self = native_->GetBounds();
  RECT work{0, 0, 1920, 1080};
  GetWorkAreaOfWindow(owner_ && IsWindow(owner_) ? owner_ : hwnd_, &work);
  UiRect area(work.left, work.top, work.right, work.bottom);
  UiRect center = area;
  if (Window* o = owner_ ? WindowFromHandle(owner_) : nullptr; o && o->native() && o->native()->IsVisible())
    center = o->native()->GetBounds();
  int x = center.left + (center.GetWidth() - self.GetWidth()) / 2;
  int y = center.top + (center.GetHeight() - self.GetHeight()) / 2;
  x = std::clamp(x, area.left, std::max(area.left, area.right - self.GetWidth()));
  y = std::clamp(y, area.top, std::max(area.top, area.bottom - self.GetHeight()));
  native_->SetBounds(UiRect(x, y, x + self.GetWidth(), y + self.GetHeight()));
}

void Window::ActiveWindow() {
  if (!native_) return;
  NoteActivationAsked(hwnd_);
  native_->Activate();
}

void Window::SetPos(const UiRect& rc, bool, UINT flags, HWND insert_after, bool) {
  if (hwnd_) SetWindowPos(hwnd_, insert_after, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(), flags);
}

UiRect Window::GetPos(bool) const { return native_ ? native_->GetBounds() : UiRect(); }

void Window::Resize(int cx, int cy) {
  if (!native_) return;
  UiRect rc = native_->GetBounds();
  native_->SetBounds(UiRect(rc.left, rc.top, rc.left + cx, rc.top + cy));
}

void Window::SetMinInfo(int cx, int cy) {
  min_info_ = UiSize{std::max(cx, 0), std::max(cy, 0)};
  if (native_) native_->SetSizeLimits(min_info_, max_info_);
}

void Window::SetMaxInfo(int cx, int cy) {
  max_info_ = UiSize{std::max(cx, 0), std::max(cy, 0)};
  if (native_) native_->SetSizeLimits(min_info_, max_info_);
}

void Window::SetSizeAspect(UiSize base, double ratio) {
  aspect_base_ = base;
  aspect_ = ratio > 0 ? ratio : 0;
  if (native_) native_->SetAspect(aspect_base_, aspect_);
}

bool Window::HasAlphaVisual() const { return layered_ && native_ && native_->HasAlpha(); }

bool Window::SetIcon(const std::wstring& image) {
  std::wstring file = image;
  if (file.rfind(L"file='", 0) == 0) file = file.substr(6, file.find(L'\'', 6) - 6);
  std::shared_ptr<ImageInfo> info =
      file.empty() ? nullptr : ImageCache::GetImage(GlobalManager::GetResFullPath(res_path_, file));
  if (!info) return false;
  icon_ = image;
  if (native_) native_->SetIcon(info->GetSurface());
  return true;
}

UiRect Window::ClampToSizeLimits(UiRect rc) const {
  int cx = rc.GetWidth(), cy = rc.GetHeight();
  if (max_info_.cx > 0) cx = std::min(cx, max_info_.cx);
  if (max_info_.cy > 0) cy = std::min(cy, max_info_.cy);
  cx = std::max(cx, min_info_.cx);
  cy = std::max(cy, min_info_.cy);
  return UiRect(rc.left, rc.top, rc.left + cx, rc.top + cy);
}

void Window::SetNativeEnabled(bool enabled) {
  if (native_enabled_ == enabled) return;
  native_enabled_ = enabled;
  if (native_) native_->SetEnabled(enabled);
  if (!enabled) {
    ReleaseCapture();
    // A modal window took the input: the press under way gets no release here.
    auto alive = GetWeakFlag();
    LosePress();
    if (alive.expired()) return;
  }
  WndProc(WM_ENABLE, enabled ? 1 : 0, 0);
}

void Window::LosePress() {
  Control* c = press_target_;
  press_target_ = nullptr;
  if (!c) return;
  auto* self = dynamic_cast<Box*>(c);
  for (Box* box = self ? self : c->GetParent(); box; box = box->GetParent()) {
    auto box_alive = box->GetWeakFlag();
    if (box->HandleLostPress() || box_alive.expired()) break;
  }
}

bool Window::AttachDialog(Box* root) {
  if (!root) return false;
  delete root_;
  root_ = root;
  root_->SetWindow(this, nullptr, true);
  NeedUpdate();
  return true;
}

Control* Window::FindControl(std::wstring_view name) const {
  if (!root_) return nullptr;
  if (root_->GetName() == name) return root_;
  return root_->FindSubControl(name);
}

Control* Window::FindControl(UiPoint pt) const {
  if (!root_) return nullptr;
  return root_->FindControl(FindHit, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

Control* Window::FindSubControlByName(Control* parent, std::wstring_view name) const {
  return parent && parent->IsBox() ? static_cast<Box*>(parent)->FindSubControl(name) : nullptr;
}

void Window::SetInitSize(int cx, int cy) {
  init_size_ = UiSize{cx, cy};
  if (native_) Resize(cx, cy);
}

void Window::SetWindowAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"size"sv) {
    UiSize s = ParseSize(value);
    SetInitSize(s.cx, s.cy);
  } else if (name == L"mininfo"sv) {
    UiSize s = ParseSize(value);
    SetMinInfo(s.cx, s.cy);
  } else if (name == L"maxinfo"sv) {
    UiSize s = ParseSize(value);
    SetMaxInfo(s.cx, s.cy);
  } else if (name == L"caption"sv) {
    caption_rect_ = ParseRect(value);
  } else if (name == L"sizebox"sv) {
    size_box_ = ParseRect(value);
  } else if (name == L"text"sv) {
    SetWindowTitle(value);
  }
}

// An "areafocus" container holds the keyboard focus while the focus is anywhere inside it: it
// hears kEventKillFocus only when the focus leaves its area and kEventSetFocus when it enters it,
// so a pop-up panel that closes on losing the focus stays open while its controls are used.
void Window::SetFocus(Control* control) {
  if (control == focus_) return;
  if (control && (control->GetWindow() != this || !control->IsVisible() || !control->IsEnabled())) return;
  Control* old = focus_;
  focus_ = control;
  const std::vector<Control*> was = FocusHolders(old), now = FocusHolders(control);
  auto holds = [](const std::vector<Control*>& v, Control* c) { return std::find(v.begin(), v.end(), c) != v.end(); };
  std::vector<std::pair<Control*, std::weak_ptr<nbase::WeakFlag>>> lost, gained;
  for (Control* c : was)
    if (!holds(now, c)) lost.emplace_back(c, c->GetWeakFlag());
  for (auto it = now.rbegin(); it != now.rend(); ++it)
    if (!holds(was, *it)) gained.emplace_back(*it, (*it)->GetWeakFlag());
  // A handler may move the focus on or free the new control: the later events are then stale.
  for (auto& [c, alive] : lost) {
    if (alive.expired()) continue;
    c->HandleMessageTemplate(kEventKillFocus);
    if (focus_ != control) return;
  }
  for (auto& [c, alive] : gained) {
    if (alive.expired() || c->GetWindow() != this) continue;
    c->HandleMessageTemplate(kEventSetFocus);
    if (focus_ != control) return;
  }
  UpdateIme();
}

std::vector<Control*> Window::FocusHolders(Control* control) {
  std::vector<Control*> out;
  if (!control) return out;
  out.push_back(control);
  for (Control* x = control->GetParent(); x; x = x->GetParent())
    if (x->IsAreaFocusable()) out.push_back(x);
  return out;
}

bool Window::IsFocusInArea() const {
  for (Control* x = focus_; x; x = x->GetParent())
    if (x->IsAreaFocusable()) return true;
  return false;
}

// A press on a control that does not take the keyboard focus itself: the "areafocus" container
// under the point takes it; a press outside every such container takes it from the one holding it.
void Window::SetFocusToAreaAt(UiPoint pt) {
  Control* c = root_ ? root_->FindControl(FindAreaFocus, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST)
                     : nullptr;
  if (c && c->GetWindow() == this) SetFocus(c);
  else if (IsFocusInArea()) KillFocus();
}

void Window::UpdateIme() {
  if (native_) native_->SetImeEnabled(ime_attached_ && focus_ && focus_->WantsIme());
}

void Window::SetImeAttached(bool attached) {
  if (ime_attached_ == attached) return;
  ime_attached_ = attached;
  // A composition under way ends with the method: the field drops its pre-edit.
  if (!attached && focus_ && focus_->WantsIme()) focus_->ImeComposition(std::wstring(), 0);
  UpdateIme();
}

void Window::SetImeCaretRect(const UiRect& rc) {
  if (native_) native_->SetImeCursorRect(rc);
}

void Window::OnImePreedit(const std::wstring& text, int cursor) {
  if (ime_attached_ && focus_ && focus_->WantsIme()) focus_->ImeComposition(text, cursor);
}

void Window::KillFocus() { SetFocus(nullptr); }

void Window::SetCapture() {
  captured_ = true;
  if (native_) native_->GrabPointer(true);
}

void Window::ReleaseCapture() {
  if (!captured_) return;
  captured_ = false;
  if (native_) native_->GrabPointer(false);
}

void Window::ApplyCursor(Control* control) {
  int cursor = control ? control->GetCursorType() : 0;
  if (cursor == 1 && control && !control->IsEnabled()) cursor = 0;
  cursor_ = cursor;
  if (native_) native_->SetCursor(cursor);
}

void Window::SetAreaFocus(Control* control) {
  if (control == area_focus_) return;
  Control* old = area_focus_;
  area_focus_ = nullptr;
  if (old) old->HandleMessageTemplate(kEventAreaKillFocus);
  if (control && control->GetWindow() == this && control->IsVisible() && control->IsEnabled()) {
    area_focus_ = control;
    control->HandleMessageTemplate(kEventAreaFocus);
  }
}

void Window::SetAreaFocusAt(UiPoint pt) {
  Control* c = root_ ? root_->FindControl(FindAreaFocus, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST)
                     : nullptr;
  SetAreaFocus(c);
}

void Window::AddMessageFilter(IUIMessageFilter* filter) {
  if (std::find(filters_.begin(), filters_.end(), filter) == filters_.end()) filters_.push_back(filter);
}

void Window::RemoveMessageFilter(IUIMessageFilter* filter) {
  filters_.erase(std::remove(filters_.begin(), filters_.end(), filter), filters_.end());
}

LRESULT Window::WndProc(UINT msg, WPARAM wparam, LPARAM lparam) {
  // Taken before the message: once the message has destroyed (or freed) this window, its handle
  // names no window, so what runs after the message reads nothing of it.
  const HWND hwnd = hwnd_;
  NoteKeyState(msg, wparam);
  NoteKeyOrigin(msg, wparam, lparam);
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_CANCELMODE) {
    auto self = GetWeakFlag();
    if (PopupsSeePress(this, msg, lparam)) return 0;
    if (self.expired()) return 0;
  }
  if (msg == WM_SETFOCUS) NoteFocusWindow(hwnd_);
  auto alive = GetWeakFlag();
  std::vector<IUIMessageFilter*> filters = filters_;
  for (IUIMessageFilter* f : filters) {
    // A filter taken away by one before it (its owner gone) is not called.
    if (std::find(filters_.begin(), filters_.end(), f) == filters_.end()) continue;
    bool handled = false;
    LRESULT r = f->MessageHandler(msg, wparam, lparam, handled);
    if (alive.expired() || handled) return r;
  }
  LRESULT r = HandleMessage(msg, wparam, lparam);
  if (!alive.expired()) TrackToolTip(hwnd, msg);
  return r;
}

// A press without the repeat bit began here; a repeat only continues a press, so one whose press
// went to another window (that window closed or gave up the keyboard while the key was held)
// stays foreign, and so do its characters and its release.
void Window::NoteKeyOrigin(UINT msg, WPARAM wparam, LPARAM lparam) {
  const size_t vk = wparam & 0xFF;
  switch (msg) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN:
      if (!(lparam & KF_REPEAT_BIT)) pressed_here_.set(vk);
      key_from_elsewhere_ = !pressed_here_.test(vk);
      break;
    case WM_KEYUP: case WM_SYSKEYUP:
      key_from_elsewhere_ = !pressed_here_.test(vk);
      pressed_here_.reset(vk);
      break;
    case WM_CHAR:
      // A character comes after its key's press, with the press's bits.
      if (!(lparam & KF_REPEAT_BIT)) key_from_elsewhere_ = false;
      break;
    default:
      break;
  }
}

bool Window::IsKeyFromElsewhere(UINT msg, WPARAM, LPARAM) const {
  switch (msg) {
    case WM_KEYDOWN: case WM_SYSKEYDOWN: case WM_KEYUP: case WM_SYSKEYUP: case WM_CHAR:
      return key_from_elsewhere_;
    default:
      return false;
  }
}

LRESULT Window::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  bool handled = false;
  return DefaultMessage(msg, wparam, lparam, handled);
}

LRESULT Window::DefaultMessage(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  handled = true;
  switch (msg) {
    case WM_SIZE: {
      UiSize size{LOWORD(lparam), HIWORD(lparam)};
      if (size.cx > 0 && size.cy > 0 && !(size == client_)) {
        const UiSize old = client_;
        client_ = size;
        // The back buffer has room to grow (a size-box drag changes the size at every step): a new
        // size inside it keeps the picture, and only what the layout moves or the size uncovers
        // repaints. Past its room it grows in its own memory, keeping the picture while its rows
        // keep their length. A buffer far larger than needed is given back. A window whose largest
        // width is set gets rows of that length up front, so that growing never makes them longer
        // (which moves every pixel: the whole picture painted again, on pages not backed before);
        // such rows count as needed.
        const int bounded = BoundedRowLength(size.cx);
        const int64_t need = static_cast<int64_t>(std::max(size.cx, bounded)) * size.cy;
        const bool fits =
            render_ && static_cast<int64_t>(render_->GetStoreWidth()) * render_->GetStoreHeight() <= 4 * need;
        const int stride = render_ ? render_->GetStride() : 0;
        // Rows are given their bounded length at once while everything is to be painted anyway (a
        // window sized before its first paint).
        const bool widen = fits && bounded > render_->GetStoreWidth() && need_layout_ && !resize_only_;
        const bool keep =
            fits && !widen &&
            (render_->ResizeInStore(size.cx, size.cy) ||
             (render_->GrowStore(size.cx, size.cy, bounded) && render_->GetStride() == stride));
        // Growing taller, the next rows are backed once the loop is idle (none past the largest
        // height, which are never drawn).
        if (size.cy > old.cy && old.cy > 0) {
          rows_ahead_ = size.cy + size.cy / 8 + 64;
          if (max_info_.cy > 0) rows_ahead_ = std::min(rows_ahead_, max_info_.cy);
        }
        if (keep) {
          // A whole layout already pending places and paints everything anyway.
          if (!need_layout_) {
            need_layout_ = true;
            resize_only_ = true;
          }
          if (size.cx > old.cx) Invalidate(UiRect(old.cx, 0, size.cx, size.cy));
          if (size.cy > old.cy) Invalidate(UiRect(0, old.cy, size.cx, size.cy));
        } else {
          // Unless the buffer grew to the size (its picture then to be painted again), a new one.
          if (widen) render_->GrowStore(size.cx, size.cy, bounded);
          if (!fits || render_->GetWidth() != size.cx || render_->GetHeight() != size.cy)
            render_ = RenderContext::CreateImageWithRoom(
                size.cx, size.cy, bounded > 0 ? bounded : size.cx + size.cx / 4 + 64, size.cy + size.cy / 4 + 64);
          dirty_.clear();
          NeedUpdate();
        }
      }
      if (root_) root_->HandleMessageTemplate(kEventWindowSize, wparam, lparam);
      return 0;
    }
    case WM_PAINT:
      Paint();
      return 0;
    case WM_CLOSE:
      Destroy();
      return 0;
    case WM_SYSCOMMAND:
      SysCommand(wparam, lparam);
      return 0;
    case WM_CANCELMODE:
      if (drag_ == Drag::kSize || drag_ == Drag::kMove) EndDrag();
      caption_pressed_ = false;
      handled = false;
      LosePress();
      return 0;
    case WM_KILLFOCUS: {
      if (drag_ == Drag::kSize || drag_ == Drag::kMove) EndDrag();
      caption_pressed_ = false;
      ReleaseCapture();
      if (pushed_) {
        Control* p = pushed_;
        pushed_ = nullptr;
        auto alive = GetWeakFlag();
        p->SetState(kControlStateNormal);
        if (alive.expired()) return 0;
      }
      LosePress();
      return 0;
    }
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: case WM_MOUSEWHEEL: case WM_MOUSEHWHEEL: case WM_MOUSELEAVE:
      if (!native_enabled_) return 0;
      // A drag of the kit's own takes the pointer until the release.
      if (drag_ == Drag::kSize || drag_ == Drag::kMove) {
        if (msg == WM_MOUSEMOVE) TrackDrag();
        else if (msg == WM_LBUTTONUP) EndDrag();
        return 0;
      }
      RouteMouse(msg, wparam, lparam, handled);
      return 0;
    case WM_KEYDOWN: case WM_KEYUP: case WM_CHAR: case WM_SYSKEYDOWN: case WM_SYSKEYUP:
      if (!native_enabled_) return 0;
      RouteKey(msg, wparam, lparam);
      return 0;
    case WM_SETCURSOR:
      if (hover_) hover_->HandleMessageTemplate(kEventSetCursor);
      return 0;
    default:
      handled = false;
      return 0;
  }
}

void Window::RouteMouse(UINT msg, WPARAM wparam, LPARAM lparam, bool& handled) {
  UiPoint pt{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  if (msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL) {
    // The wheel carries screen coordinates, as the system's does.
    UiRect b = native_ ? native_->GetBounds() : UiRect();
    pt.x -= b.left;
    pt.y -= b.top;
  }
  auto send = [&](Control* c, EventType type) -> bool {
    if (!c) return false;
    EventArgs e;
    e.Type = type;
    e.pSender = c;
    e.ptMouse = pt;
    e.wParam = wparam;
    e.lParam = lparam;
    e.wKeyState = static_cast<WORD>(wparam);
    e.dwTimestamp = static_cast<uint32_t>(g_get_monotonic_time() / 1000);
    if (!c->HandleMessageTemplate(e)) return false;
    // Presses, moves and releases go on to the boxes around the target (a list's rubber band
    // starts on any of its tiles, also those that take the mouse themselves).
    const bool pointer = type == kEventMouseMove || type == kEventMouseButtonDown || type == kEventMouseButtonUp ||
                         type == kEventMouseRightButtonDown || type == kEventMouseRightButtonUp;
    if (pointer) {
      auto* self = dynamic_cast<Box*>(c);
      for (Box* box = self ? self : c->GetParent(); box; box = box->GetParent()) {
        auto box_alive = box->GetWeakFlag();
        if (box->HandleDescendantMouse(e) || box_alive.expired()) break;
      }
    }
    return true;
  };
  switch (msg) {
    case WM_MOUSEMOVE: {
      last_mouse_ = pt;
      if (caption_pressed_) {
        // The pointer left the press point with the button down: the caption's drag begins.
        UiPoint now = NotedCursorPos();
        if (std::abs(now.x - caption_press_pt_.x) + std::abs(now.y - caption_press_pt_.y) >= kDragThreshold &&
            (GetKeyState(VK_LBUTTON) & 0x8000)) {
          caption_pressed_ = false;
          WndProc(WM_SYSCOMMAND, SC_MOVE | static_cast<WPARAM>(HTCAPTION), MAKELPARAM(caption_press_pt_.x, caption_press_pt_.y));
        }
        return;
      }
      if (pushed_ && captured_) {
        send(pushed_, kEventMouseMove);
        return;
      }
      Control* now = FindControl(pt);
      if (now != hover_) {
        Control* old = hover_;
        hover_ = now;
        if (old) send(old, kEventMouseLeave);
        if (hover_ && hover_ == now) send(hover_, kEventMouseEnter);
      }
      ApplyCursor(hover_);
      if (hover_) send(hover_, kEventMouseMove);
      return;
    }
    case WM_MOUSELEAVE:
      if (hover_ && !captured_) {
        Control* old = hover_;
        hover_ = nullptr;
        send(old, kEventMouseLeave);
      }
      return;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: {
      Control* c = FindControl(pt);
      if (msg != WM_RBUTTONDOWN && HandleNonClient(msg, pt)) return;
      if (!c) {
        SetFocusToAreaAt(pt);
        SetAreaFocusAt(pt);
        return;
      }
      auto alive = c->GetWeakFlag();
      const bool takes_focus = c->IsEnabled() && c->IsKeyboardEnabled() && !c->IsNoFocus();
      // "noareafocus" (the buttons that open panels) leaves a panel's focus where it is.
      if (c->IsNoAreaFocus()) {
        if (takes_focus && !IsFocusInArea()) SetFocus(c);
      } else if (takes_focus) {
        SetFocus(c);
      } else {
        SetFocusToAreaAt(pt);
      }
      if (alive.expired()) return;
      if (!c->IsNoAreaFocus()) SetAreaFocusAt(pt);
      if (alive.expired()) return;
      press_target_ = c;
      if (msg == WM_RBUTTONDOWN) {
        send(c, kEventMouseRightButtonDown);
        return;
      }
      pushed_ = c;
      SetCapture();
      if (msg == WM_LBUTTONDBLCLK) {
        send(c, kEventInternalDoubleClick);
        if (!alive.expired()) send(c, kEventMouseDoubleClick);
      } else {
        send(c, kEventMouseButtonDown);
      }
      return;
    }
    case WM_LBUTTONUP: {
      if (caption_pressed_) {
        caption_pressed_ = false;
        ReleaseCapture();
        return;
      }
      ReleaseCapture();
      Control* c = pushed_ ? pushed_ : FindControl(pt);
      pushed_ = nullptr;
      press_target_ = nullptr;
      send(c, kEventMouseButtonUp);
      return;
    }
    case WM_RBUTTONUP: {
      press_target_ = nullptr;
      Control* c = FindControl(pt);
      if (!c) return;
      auto alive = c->GetWeakFlag();
      send(c, kEventMouseRightButtonUp);
      if (!alive.expired()) send(c, kEventMouseMenu);
      return;
    }
    case WM_MOUSEWHEEL: {
      Control* c = root_ ? root_->FindControl(FindWheel, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST) : nullptr;
      if (c && c->GetWindow() == this) send(c, kEventMouseScrollWheel);
      return;
    }
    case WM_MOUSEHWHEEL: {
      // Sideways: the first box from the control under the pointer up that can scroll that way.
      Control* c = FindControl(pt);
      const int delta = GET_WHEEL_DELTA_WPARAM(wparam);
      for (Box* box = dynamic_cast<Box*>(c) ? dynamic_cast<Box*>(c) : (c ? c->GetParent() : nullptr); box;
           box = box->GetParent()) {
        if (box->HandleSidewaysWheel(delta)) break;
      }
      return;
    }
    default:
      handled = false;
  }
}

// Caption and size box: a press on the size box starts the kit's resize; a press on the caption
// becomes a move once the pointer moves, so that a double click there stays a double click.
bool Window::HandleNonClient(UINT msg, UiPoint pt) {
  if (!native_ || (msg != WM_LBUTTONDOWN && msg != WM_LBUTTONDBLCLK)) return false;
  UiRect b = native_->GetBounds();
  UiPoint screen{b.left + pt.x, b.top + pt.y};
  bool has_box = size_box_.left || size_box_.top || size_box_.right || size_box_.bottom;
  if (msg == WM_LBUTTONDOWN && !native_->IsMaximized() && has_box) {
    bool l = pt.x < size_box_.left, r = pt.x >= client_.cx - size_box_.right;
    bool t = pt.y < size_box_.top, btm = pt.y >= client_.cy - size_box_.bottom;
    int edge = 0;
    if (t && l) edge = HTTOPLEFT;
    else if (t && r) edge = HTTOPRIGHT;
    else if (btm && l) edge = HTBOTTOMLEFT;
    else if (btm && r) edge = HTBOTTOMRIGHT;
    else if (l) edge = HTLEFT;
    else if (r) edge = HTRIGHT;
    else if (t) edge = HTTOP;
    else if (btm) edge = HTBOTTOM;
    if (edge) {
      BeginSizing(edge);
      return true;
    }
  }
  UiRect cap(caption_rect_.left, caption_rect_.top, client_.cx - caption_rect_.right,
             caption_rect_.bottom);
  if (caption_rect_.bottom > 0 && cap.IsPointIn(pt)) {
    if (TakesCaptionPress(FindControl(pt))) return false;
    if (msg == WM_LBUTTONDBLCLK) {
      caption_pressed_ = false;
      WndProc(WM_NCLBUTTONDBLCLK, HTCAPTION, MAKELPARAM(screen.x, screen.y));
      return true;
    }
    caption_pressed_ = true;
    caption_press_pt_ = NotedCursorPos();
    SetCapture();
    return true;
  }
  return false;
}

void Window::SysCommand(WPARAM cmd, LPARAM lparam) {
  if (!native_) return;
  switch (cmd & 0xFFF0) {
    case SC_MINIMIZE: native_->Show(SW_MINIMIZE); return;
    case SC_MAXIMIZE: native_->Show(SW_MAXIMIZE); return;
    case SC_RESTORE: native_->Show(SW_RESTORE); return;
    case SC_CLOSE: WndProc(WM_CLOSE, 0, 0); return;
    case SC_MOVE: {
      // A move follows the held left button; without one (a keyboard move) there is nothing to follow.
      if (drag_ != Drag::kNone || !(GetKeyState(VK_LBUTTON) & 0x8000)) return;
      UiPoint start = (cmd & 0xF) == HTCAPTION ? UiPoint{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)} : NotedCursorPos();
      auto alive = GetWeakFlag();
      if (native_->BeginMoveDrag(start)) {
        drag_ = Drag::kSystem;
        WndProc(WM_ENTERSIZEMOVE, 0, 0);
        if (!alive.expired() && drag_ == Drag::kSystem) ArmSystemDragEnd();
        return;
      }
      if (native_->IsMaximized()) {
        native_->Show(SW_RESTORE);
        if (alive.expired() || !native_) return;
      }
      drag_ = Drag::kMove;
      drag_start_rc_ = native_->GetBounds();
      drag_start_pt_ = start;
      SetCapture();
      WndProc(WM_ENTERSIZEMOVE, 0, 0);
      return;
    }
    default: return;
  }
}

void Window::BeginSizing(int edge) {
  drag_ = Drag::kSize;
  drag_edge_ = edge;
  drag_start_rc_ = native_->GetBounds();
  drag_start_pt_ = NotedCursorPos();
  SetCapture();
  WndProc(WM_ENTERSIZEMOVE, 0, 0);
}

// The size limits applied with the dragged edges moving and the others staying.
UiRect Window::ClampAnchored(const UiRect& rc, int edge) const {
  UiRect limited = ClampToSizeLimits(rc);
  int cx = std::max(limited.GetWidth(), 1), cy = std::max(limited.GetHeight(), 1);
  UiRect out = rc;
  if (edge == HTLEFT || edge == HTTOPLEFT || edge == HTBOTTOMLEFT) out.left = out.right - cx;
  else out.right = out.left + cx;
  if (edge == HTTOP || edge == HTTOPLEFT || edge == HTTOPRIGHT) out.top = out.bottom - cy;
  else out.bottom = out.top + cy;
  return out;
}

void Window::TrackDrag() {
  if (!native_) return;
  UiPoint now = NotedCursorPos();
  int dx = now.x - drag_start_pt_.x, dy = now.y - drag_start_pt_.y;
  UiRect rc = drag_start_rc_;
  if (drag_ == Drag::kMove) {
    rc.Offset(dx, dy);
    native_->SetBounds(rc);
    return;
  }
  int e = drag_edge_;
  if (e == HTLEFT || e == HTTOPLEFT || e == HTBOTTOMLEFT) rc.left += dx;
  if (e == HTRIGHT || e == HTTOPRIGHT || e == HTBOTTOMRIGHT) rc.right += dx;
  if (e == HTTOP || e == HTTOPLEFT || e == HTTOPRIGHT) rc.top += dy;
  if (e == HTBOTTOM || e == HTBOTTOMLEFT || e == HTBOTTOMRIGHT) rc.bottom += dy;
  rc = ClampAnchored(rc, e);
  RECT proposed{rc.left, rc.top, rc.right, rc.bottom};
  auto alive = GetWeakFlag();
  WndProc(WM_SIZING, static_cast<WPARAM>(e - HTLEFT + WMSZ_LEFT), reinterpret_cast<LPARAM>(&proposed));
  if (alive.expired() || drag_ != Drag::kSize || !native_) return;
  UiRect applied(proposed.left, proposed.top, proposed.right, proposed.bottom);
  if (applied.GetWidth() < 1 || applied.GetHeight() < 1) return;
  if (applied == native_->GetBounds()) return;
  native_->SetBounds(applied);
}

void Window::EndDrag() {
  if (drag_ == Drag::kNone) return;
  Drag was = drag_;
  drag_ = Drag::kNone;
  ++drag_serial_;
  if (was != Drag::kSystem) ReleaseCapture();
  else NoteKeyState(WM_LBUTTONUP, 0);  // the window manager kept the release
  WndProc(WM_EXITSIZEMOVE, 0, 0);
}

// The window manager says nothing when its drag ends: the drag counts as over once no new place
// has come for 300 ms.
void Window::ArmSystemDragEnd() {
  unsigned serial = ++drag_serial_;
  nbase::ThreadManager::PostDelayedTask(ToWeakCallback([this, serial] {
    if (drag_ == Drag::kSystem && serial == drag_serial_) EndDrag();
  }), nbase::TimeDelta::FromMilliseconds(kSystemDragQuietMs));
}

void Window::OnNativeBoundsChanged(const UiRect& old_rc, const UiRect& rc, WPARAM size_kind) {
  bool moved = old_rc.left != rc.left || old_rc.top != rc.top;
  bool resized = old_rc.GetWidth() != rc.GetWidth() || old_rc.GetHeight() != rc.GetHeight();
  if (!moved && !resized) return;
  if (drag_ == Drag::kSystem) ArmSystemDragEnd();
  auto alive = GetWeakFlag();
  WINDOWPOS pos{hwnd_, nullptr, rc.left, rc.top, rc.GetWidth(), rc.GetHeight(),
                (moved ? 0u : UINT{SWP_NOMOVE}) | (resized ? 0u : UINT{SWP_NOSIZE}) | UINT{SWP_NOZORDER}};
  WndProc(WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (alive.expired()) return;
  if (moved) WndProc(WM_MOVE, 0, MAKELPARAM(rc.left, rc.top));
  if (alive.expired()) return;
  if (resized) WndProc(WM_SIZE, size_kind, MAKELPARAM(rc.GetWidth(), rc.GetHeight()));
}

void Window::OnNativeActivate(bool active, HWND other) {
  auto alive = GetWeakFlag();
  WndProc(WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, reinterpret_cast<LPARAM>(other));
  if (alive.expired()) return;
  WndProc(active ? WM_SETFOCUS : WM_KILLFOCUS, 0, 0);
}

void Window::RouteKey(UINT msg, WPARAM wparam, LPARAM lparam) {
  Control* c = focus_;
  if (!c) return;
  EventArgs e;
  e.pSender = c;
  e.wParam = wparam;
  e.lParam = lparam;
  e.chKey = static_cast<wchar_t>(wparam);
  e.dwTimestamp = static_cast<uint32_t>(g_get_monotonic_time() / 1000);
  if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) e.Type = msg == WM_KEYDOWN ? kEventKeyDown : kEventSystemKey;
  else if (msg == WM_KEYUP || msg == WM_SYSKEYUP) e.Type = kEventKeyUp;
  else e.Type = kEventChar;
  c->HandleMessageTemplate(e);
}

void Window::NeedUpdate() {
  CheckThread("Window::NeedUpdate");
  need_layout_ = true;
  resize_only_ = false;
  Invalidate(UiRect(0, 0, client_.cx, client_.cy));
}

void Window::Invalidate(const UiRect& rc) {
  CheckThread("Window::Invalidate");
  UiRect clipped;
  if (!clipped.Intersect(rc, UiRect(0, 0, client_.cx, client_.cy))) return;
  AddDirtyRect(&dirty_, clipped);
  if (!move_scopes_.empty()) AddDirtyRect(&stale_, clipped);
  SchedulePaint();
}

void Window::InvalidateNewPlace(const UiRect& rc) {
  CheckThread("Window::Invalidate");
  UiRect clipped;
  if (!clipped.Intersect(rc, UiRect(0, 0, client_.cx, client_.cy))) return;
  AddDirtyRect(&dirty_, clipped);
  SchedulePaint();
}

// One paint per turn of the UI loop, whatever the number of invalidations before it.
void Window::SchedulePaint() {
  if (paint_scheduled_ || painting_ || !hwnd_) return;
  paint_scheduled_ = nbase::ThreadManager::PostTask(ToWeakCallback([this] {
    paint_scheduled_ = false;
    Paint();
  }));
}

// A box is queued once until the queue runs (its mark says so), so that a batch of adds, or
// rows filled one after another, cost no search of the queue each.
void Window::ArrangeLater(Box* box) {
  CheckThread("Arrange");
  if (!box || (need_layout_ && !resize_only_)) {  // the whole layout to come places it anyway
    SchedulePaint();
    return;
  }
  if (box->arrange_queued_in_ == this) return;
  box->arrange_queued_in_ = this;
  pending_arrange_.emplace_back(box, box->GetWeakFlag());
  SchedulePaint();
}

void Window::UnmarkQueued(const std::vector<std::pair<Box*, std::weak_ptr<nbase::WeakFlag>>>& queue) {
  for (const auto& [box, alive] : queue)
    if (!alive.expired() && box->arrange_queued_in_ == this) box->arrange_queued_in_ = nullptr;
}

// Boxes waiting for a new layout, outer ones first: laying out a box places the waiting boxes
// inside it on the way, and those are then clean. A layout may ask for more (rows filled while
// they are placed); those run in the next rounds.
void Window::RunPendingArrange() {
  for (int round = 0; round < 4 && !pending_arrange_.empty(); ++round) {
    std::vector<std::pair<Box*, std::weak_ptr<nbase::WeakFlag>>> pending;
    pending.swap(pending_arrange_);
    UnmarkQueued(pending);
    std::vector<std::pair<int, size_t>> order;
    for (size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].second.expired() || pending[i].first->GetWindow() != this) continue;
      int depth = 0;
      for (Box* p = pending[i].first->GetParent(); p; p = p->GetParent()) ++depth;
      order.emplace_back(depth, i);
    }
    std::stable_sort(order.begin(), order.end());
    for (auto& [depth, i] : order) {
      Box* box = pending[i].first;
      if (pending[i].second.expired() || !box->IsArrangeDirty()) continue;
      box->SetPos(box->GetPos());
    }
  }
}

void Window::Paint() {
  CheckThread("Window::Paint");
  if (!render_ || painting_) return;
  painting_ = true;
  ImageCache::PaintScope images;
  last_arranged_.clear();
  last_moved_rects_.clear();
  if (need_layout_ && root_) {
    need_layout_ = false;
    const bool whole = !resize_only_;
    resize_only_ = false;
    UiRect rc(0, 0, client_.cx, client_.cy);
    rc.Deflate(root_->GetMargin());
    if (whole) {
      UnmarkQueued(pending_arrange_);
      pending_arrange_.clear();
      full_layout_ = true;
    } else {
      // A new size only: what merely moves may keep its pixels (the root's old place lay in the
      // old client area, its new one lies in this one).
      move_scopes_.push_back(MoveScope{root_->GetPos(), rc, -1});
      stale_ = dirty_;
    }
    root_->SetPos(rc);
    move_scopes_.clear();
    full_layout_ = false;
    if (whole) dirty_.assign(1, UiRect(0, 0, client_.cx, client_.cy));
  }
  // The moves are checked against the tree as the new size placed it; boxes that wait for a
  // layout of their own are placed after the copies, and repaint what they change.
  ApplyLayoutMoves();
  RunPendingArrange();
  std::vector<UiRect> rects;
  rects.swap(dirty_);
  for (const UiRect& dirty : rects) {
    render_->PushClip(dirty);
    // Nothing is cleared or filled that an opaque box covering the rect paints over anyway.
    hidden_backgrounds_.clear();
    if (!root_ || !FindCover(root_, dirty, &hidden_backgrounds_)) render_->Clear(0x00000000);
    if (root_) root_->Paint(render_.get(), dirty);
    hidden_backgrounds_.clear();
    render_->PopClip();
    if (native_) native_->Present(dirty, render_->GetSurface());
  }
  last_paint_rects_ = std::move(rects);
  // What the paint itself asked for waits for the next paint that something else asks for (a
  // control that invalidates itself while painting would otherwise keep the loop busy).
  painting_ = false;
  // A window that grew taller backs its buffer's next rows after the tasks already waiting (the
  // other windows' paints of the same step), not in this step.
  if (rows_ahead_ > 0 && !rows_ahead_scheduled_ && hwnd_)
    rows_ahead_scheduled_ = nbase::ThreadManager::PostTask(ToWeakCallback([this] {
      rows_ahead_scheduled_ = false;
      if (render_) render_->PrepareStoreRows(rows_ahead_);
      rows_ahead_ = 0;
    }));
}

int Window::BoundedRowLength(int cx) const {
  return max_info_.cx >= cx && max_info_.cx <= 4 * static_cast<int64_t>(cx) ? max_info_.cx : 0;
}

void Window::OnNativePaint(const UiRect&) { Paint(); }

bool Window::NoteLayoutMove(PlaceHolder* control, const UiRect& from, const UiRect& to, bool content_dirty) {
  if (move_scopes_.empty()) return false;
  const MoveScope& scope = move_scopes_.back();
  const bool same_size = from.GetWidth() == to.GetWidth() && from.GetHeight() == to.GetHeight();
  if (scope.move >= 0) {
    // Inside a box that moves with its pixels: every child must move with it, unchanged.
    LayoutMove& m = moves_[static_cast<size_t>(scope.move)];
    if (content_dirty || !same_size || to.left - from.left != m.to.left - m.from.left ||
        to.top - from.top != m.to.top - m.from.top || !control->DrawsAlikeWhenMoved())
      m.spoiled = true;
    return true;
  }
  if (from == to) return false;
  // Not noted: the caller repaints both places in full (unless only a plain box's strips change),
  // so nothing it draws can spoil a copy.
  const bool strips = from.left == to.left && from.top == to.top && control->PaintsIndependentOfSize();
  auto repaint = [&] {
    if (!strips) move_repainted_.push_back(control);
    return false;
  };
  if (!same_size || from.IsEmpty() || content_dirty || !control->GetParent()) return repaint();
  if (moves_.size() >= kMaxLayoutMoves || !control->DrawsAlikeWhenMoved()) return repaint();
  // Wholly shown at both places, over boxes that paint at most a colour.
  if (!Contains(scope.old_clip, from) || !Contains(scope.new_clip, to)) return repaint();
  for (const Box* p = control->GetParent(); p; p = p->GetParent())
    if (!p->PaintsIndependentOfSize()) return repaint();
  for (const Box* p = control->GetParent(); p; p = p->GetParent()) move_ancestors_.push_back(p);
  moves_.push_back(LayoutMove{control, from, to, false});
  return true;
}

bool Window::BeginChildLayout(Box* box, const UiRect& old_rc, const UiRect& new_rc) {
  if (move_scopes_.empty()) return false;
  MoveScope next = move_scopes_.back();
  UiRect clip = next.old_clip;
  next.old_clip.Intersect(clip, old_rc);
  clip = next.new_clip;
  next.new_clip.Intersect(clip, new_rc);
  if (next.move < 0 && !moves_.empty() && moves_.back().control == box) next.move = static_cast<int>(moves_.size()) - 1;
  move_scopes_.push_back(next);
  return true;
}

void Window::EndChildLayout() {
  if (!move_scopes_.empty()) move_scopes_.pop_back();
}

// The moves noted by the layout: each is checked (its children moved with it, it overlaps no other
// move, nothing else draws at its old or new place, nothing there waited for a repaint); those
// that pass are copied from the old pixels, the rest repaint both places, and what the copied
// controls left and nothing covers now repaints.
void Window::ApplyLayoutMoves() {
  std::vector<LayoutMove> moves;
  moves.swap(moves_);
  std::vector<UiRect> stale;
  stale.swap(stale_);
  std::unordered_set<const PlaceHolder*> ancestors(move_ancestors_.begin(), move_ancestors_.end());
  std::unordered_set<const PlaceHolder*> repainted(move_repainted_.begin(), move_repainted_.end());
  move_ancestors_.clear();
  move_repainted_.clear();
  if (moves.empty()) return;
  std::vector<char> keep(moves.size(), 1);
  for (size_t i = 0; i < moves.size(); ++i) {
    if (moves[i].spoiled) keep[i] = 0;
    for (size_t j = i + 1; j < moves.size(); ++j) {
      if (Overlap(moves[i].from, moves[j].from) || Overlap(moves[i].to, moves[j].to)) keep[i] = keep[j] = 0;
    }
  }
  // Every other control shown: none may lie under or over a kept move, before or after (one that
  // this layout moved and repaints at both places is drawn afresh over or under the copies).
  std::unordered_set<const PlaceHolder*> moved;
  UiRect reach;
  for (size_t i = 0; i < moves.size(); ++i) {
    moved.insert(moves[i].control);
    if (keep[i]) {
      reach.Union(moves[i].from);
      reach.Union(moves[i].to);
    }
  }
  int64_t budget = kMoveCheckBudget;
  std::vector<Control*> stack;
  if (root_) stack.push_back(root_);
  while (!stack.empty() && budget > 0) {
    Control* c = stack.back();
    stack.pop_back();
    if (!c->IsVisible() || moved.count(c)) continue;
    if (!ancestors.count(c) && !repainted.count(c)) {
      const UiRect r = c->GetPosWithScrollOffset();
      if (Overlap(r, reach)) {
        for (size_t i = 0; i < moves.size(); ++i)
          if (keep[i] && (Overlap(r, moves[i].from) || Overlap(r, moves[i].to))) keep[i] = 0;
        budget -= static_cast<int64_t>(moves.size());
      }
    }
    if (auto* box = dynamic_cast<Box*>(c)) {
      for (int k = box->GetCount() - 1; k >= 0; --k) stack.push_back(box->GetItemAt(k));
      budget -= box->GetCount();
    }
  }
  if (budget <= 0) std::fill(keep.begin(), keep.end(), 0);
  // A move whose old place waited for a repaint, or was left or changed by another control in this
  // layout, has no good pixels to copy; one that would copy from outside the store or to outside
  // the window has none either.
  const UiRect store(0, 0, render_->GetStoreWidth(), render_->GetStoreHeight());
  const UiRect client(0, 0, client_.cx, client_.cy);
  for (size_t i = 0; i < moves.size(); ++i) {
    if (!keep[i]) continue;
    if (!Contains(store, moves[i].from) || !Contains(client, moves[i].to)) keep[i] = 0;
    for (const UiRect& d : stale)
      if (keep[i] && Overlap(d, moves[i].from)) keep[i] = 0;
  }
  for (size_t i = 0; i < moves.size(); ++i)
    if (!keep[i]) {
      Invalidate(moves[i].from);
      InvalidateNewPlace(moves[i].to);
    }
  std::vector<std::pair<UiRect, UiRect>> copies;
  cairo_region_t* left = cairo_region_create();
  for (size_t i = 0; i < moves.size(); ++i) {
    if (!keep[i]) continue;
    copies.emplace_back(moves[i].from, moves[i].to);
    const UiRect& f = moves[i].from;
    cairo_rectangle_int_t r{f.left, f.top, f.GetWidth(), f.GetHeight()};
    cairo_region_union_rectangle(left, &r);
  }
  for (const auto& [from, to] : copies) {
    cairo_rectangle_int_t r{to.left, to.top, to.GetWidth(), to.GetHeight()};
    cairo_region_subtract_rectangle(left, &r);
  }
  render_->CopyRects(copies);
  for (const auto& [from, to] : copies) {
    last_moved_rects_.push_back(to);
    if (native_) native_->Present(to, render_->GetSurface());
  }
  for (int k = 0, n = cairo_region_num_rectangles(left); k < n; ++k) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(left, k, &r);
    Invalidate(UiRect(r.x, r.y, r.x + r.width, r.y + r.height));
  }
  cairo_region_destroy(left);
}

void Window::AddOptionGroup(const std::wstring& group, Control* control) {
  auto& v = option_groups_[group];
  if (std::find(v.begin(), v.end(), control) == v.end()) v.push_back(control);
}

void Window::RemoveOptionGroup(const std::wstring& group, Control* control) {
  auto it = option_groups_.find(group);
  if (it == option_groups_.end()) return;
  auto& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), control), v.end());
  if (v.empty()) option_groups_.erase(it);
}

std::vector<Control*> Window::GetOptionGroup(const std::wstring& group) const {
  auto it = option_groups_.find(group);
  return it == option_groups_.end() ? std::vector<Control*>() : it->second;
}

void Window::ReapControl(Control* control) {
  if (focus_ && IsDescendant(focus_, control)) focus_ = nullptr;
  if (hover_ && IsDescendant(hover_, control)) hover_ = nullptr;
  if (press_target_ && IsDescendant(press_target_, control)) press_target_ = nullptr;
  if (pushed_ && IsDescendant(pushed_, control)) {
    pushed_ = nullptr;
    ReleaseCapture();
  }
  if (area_focus_ && IsDescendant(area_focus_, control)) area_focus_ = nullptr;
}

bool Window::StartWindowTimer(UINT_PTR id, UINT elapse_ms, TIMERPROC proc) {
  StopWindowTimer(id);
  auto flag = std::make_shared<nbase::WeakCallbackFlag>();
  HWND hwnd = hwnd_;
  bool ok = nbase::ThreadManager::PostRepeatedTask(
      flag->ToWeakCallback([this, hwnd, id, proc] {
        if (proc) proc(hwnd, WM_TIMER, id, static_cast<DWORD>(g_get_monotonic_time() / 1000));
        else WndProc(WM_TIMER, id, 0);
      }),
      nbase::TimeDelta::FromMilliseconds(std::max<UINT>(elapse_ms, 1)));
  if (ok) timers_[id] = flag;
  return ok;
}

bool Window::StopWindowTimer(UINT_PTR id) { return timers_.erase(id) > 0; }

}  // namespace ui
