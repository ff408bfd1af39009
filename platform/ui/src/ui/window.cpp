#include "ui/window.h"

#include <glib.h>

#include <algorithm>

#include "native_window.h"
#include "nbase/thread_manager.h"
#include "ui/box.h"
#include "ui/render_context.h"
#include "ui/text_util.h"

namespace ui {
namespace {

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

// Beyond this many separate rects the window repaints their bounding rect.
constexpr size_t kMaxDirtyRects = 48;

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
  render_ = RenderContext::CreateImage(client_.cx, client_.cy);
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
  WndProc(WM_DESTROY, 0, 0);
  if (alive.expired()) return;
  destroyed_ = true;
  timers_.clear();
  HWND hwnd = hwnd_;
  if (fake_modal_owner_) {
    HWND owner = fake_modal_owner_;
    fake_modal_owner_ = nullptr;
    EnableWindow(owner, TRUE);
    SetForegroundWindow(owner);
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
  native_->Show(show ? (take_focus ? SW_SHOW : SW_SHOWNOACTIVATE) : SW_HIDE);
}

void Window::ShowModalFake(HWND owner) {
  if (owner && IsWindow(owner)) {
    fake_modal_owner_ = owner;
    EnableWindow(owner, FALSE);
  }
  CenterWindow();
  ShowWindow(true, true);
}

void Window::CenterWindow() {
  if (!native_) return;
  UiRect self = native_->GetBounds();
  UiRect area = Backend() ? Backend()->GetWorkArea() : UiRect(0, 0, 1920, 1080);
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
  if (native_) native_->Activate();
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
  if (!enabled) ReleaseCapture();
  WndProc(WM_ENABLE, enabled ? 1 : 0, 0);
}

bool Window::AttachDialog(Box* root) {
  if (!root) return false;
  delete root_;
  root_ = root;
  root_->SetWindow(this, nullptr, true);
  NeedUpdate();
  return true;
}

Control* Window::FindControl(const std::wstring& name) const {
  if (!root_) return nullptr;
  if (root_->GetName() == name) return root_;
  return root_->FindSubControl(name);
}

Control* Window::FindControl(UiPoint pt) const {
  if (!root_) return nullptr;
  return root_->FindControl(FindHit, &pt, UIFIND_VISIBLE | UIFIND_HITTEST | UIFIND_TOP_FIRST);
}

Control* Window::FindSubControlByName(Control* parent, const std::wstring& name) const {
  Box* box = dynamic_cast<Box*>(parent);
  return box ? box->FindSubControl(name) : nullptr;
}

void Window::SetInitSize(int cx, int cy) {
  init_size_ = UiSize{cx, cy};
  if (native_) Resize(cx, cy);
}

void Window::SetWindowAttribute(const std::wstring& name, const std::wstring& value) {
  if (name == L"size") {
    UiSize s = ParseSize(value);
    SetInitSize(s.cx, s.cy);
  } else if (name == L"mininfo") {
    UiSize s = ParseSize(value);
    SetMinInfo(s.cx, s.cy);
  } else if (name == L"maxinfo") {
    UiSize s = ParseSize(value);
    SetMaxInfo(s.cx, s.cy);
  } else if (name == L"caption") {
    caption_rect_ = ParseRect(value);
  } else if (name == L"sizebox") {
    size_box_ = ParseRect(value);
  } else if (name == L"text") {
    SetWindowTitle(value);
  }
}

void Window::SetFocus(Control* control) {
  if (control == focus_) return;
  if (control && (control->GetWindow() != this || !control->IsVisible() || !control->IsEnabled())) return;
  Control* old = focus_;
  focus_ = control;
  if (old) {
    auto keep = control ? control->GetWeakFlag() : std::weak_ptr<nbase::WeakFlag>();
    old->HandleMessageTemplate(kEventKillFocus);
    if (control && keep.expired()) return;
  }
  if (control && focus_ == control) control->HandleMessageTemplate(kEventSetFocus);
  UpdateIme();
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
  NoteKeyState(msg, wparam);
  if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_LBUTTONDBLCLK || msg == WM_CANCELMODE) {
    auto self = GetWeakFlag();
    if (PopupsSeePress(this, msg, lparam)) return 0;
    if (self.expired()) return 0;
  }
  if (msg == WM_SETFOCUS) NoteFocusWindow(hwnd_);
  auto alive = GetWeakFlag();
  std::vector<IUIMessageFilter*> filters = filters_;
  for (IUIMessageFilter* f : filters) {
    bool handled = false;
    LRESULT r = f->MessageHandler(msg, wparam, lparam, handled);
    if (alive.expired() || handled) return r;
  }
  LRESULT r = HandleMessage(msg, wparam, lparam);
  if (!alive.expired()) TrackToolTip(this, msg);
  return r;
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
        client_ = size;
        render_ = RenderContext::CreateImage(size.cx, size.cy);
        dirty_.clear();
        NeedUpdate();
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
    case WM_KILLFOCUS:
      ReleaseCapture();
      if (pushed_) {
        Control* p = pushed_;
        pushed_ = nullptr;
        p->SetState(kControlStateNormal);
      }
      return 0;
    case WM_MOUSEMOVE: case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK: case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: case WM_MOUSEWHEEL: case WM_MOUSELEAVE:
      if (!native_enabled_) return 0;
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
  if (msg == WM_MOUSEWHEEL) {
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
    return c->HandleMessageTemplate(e);
  };
  switch (msg) {
    case WM_MOUSEMOVE: {
      last_mouse_ = pt;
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
      if (msg != WM_RBUTTONDOWN && HandleNonClient(msg, pt) && !TakesCaptionPress(c)) return;
      if (!c) {
        SetAreaFocusAt(pt);
        return;
      }
      auto alive = c->GetWeakFlag();
      if (c->IsEnabled() && c->IsKeyboardEnabled() && !c->IsNoFocus()) SetFocus(c);
      if (alive.expired()) return;
      if (!c->IsNoAreaFocus()) SetAreaFocusAt(pt);
      if (alive.expired()) return;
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
      ReleaseCapture();
      Control* c = pushed_ ? pushed_ : FindControl(pt);
      pushed_ = nullptr;
      send(c, kEventMouseButtonUp);
      return;
    }
    case WM_RBUTTONUP: {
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
    default:
      handled = false;
  }
}

// Caption and size box: a press there starts the system's move or resize.
bool Window::HandleNonClient(UINT msg, UiPoint pt) {
  if (!native_ || msg != WM_LBUTTONDOWN) return false;
  UiRect b = native_->GetBounds();
  UiPoint screen{b.left + pt.x, b.top + pt.y};
  bool has_box = size_box_.left || size_box_.top || size_box_.right || size_box_.bottom;
  if (!native_->IsMaximized() && has_box) {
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
      native_->BeginResizeDrag(edge, screen);
      return true;
    }
  }
  UiRect cap(caption_rect_.left, caption_rect_.top, client_.cx - caption_rect_.right,
             caption_rect_.bottom);
  if (caption_rect_.bottom > 0 && cap.IsPointIn(pt)) {
    if (TakesCaptionPress(FindControl(pt))) return false;
    native_->BeginMoveDrag(screen);
    return true;
  }
  return false;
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
  Invalidate(UiRect(0, 0, client_.cx, client_.cy));
}

void Window::Invalidate(const UiRect& rc) {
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

void Window::ArrangeLater(Box* box) {
  CheckThread("Arrange");
  if (!box || need_layout_) {  // the whole layout to come places it anyway
    SchedulePaint();
    return;
  }
  for (auto& p : pending_arrange_)
    if (p.first == box && !p.second.expired()) return;
  pending_arrange_.emplace_back(box, box->GetWeakFlag());
  SchedulePaint();
}

// Boxes waiting for a new layout, outer ones first: laying out a box places the waiting boxes
// inside it on the way, and those are then clean. A layout may ask for more (rows filled while
// they are placed); those run in the next rounds.
void Window::RunPendingArrange() {
  for (int round = 0; round < 4 && !pending_arrange_.empty(); ++round) {
    std::vector<std::pair<Box*, std::weak_ptr<nbase::WeakFlag>>> pending;
    pending.swap(pending_arrange_);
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
  last_arranged_.clear();
  if (need_layout_ && root_) {
    need_layout_ = false;
    pending_arrange_.clear();
    UiRect rc(0, 0, client_.cx, client_.cy);
    rc.Deflate(root_->GetMargin());
    full_layout_ = true;
    root_->SetPos(rc);
    full_layout_ = false;
    dirty_.assign(1, UiRect(0, 0, client_.cx, client_.cy));
  }
  RunPendingArrange();
  std::vector<UiRect> rects;
  rects.swap(dirty_);
  for (const UiRect& dirty : rects) {
    render_->PushClip(dirty);
    render_->Clear(0x00000000);
    if (root_) root_->Paint(render_.get(), dirty);
    render_->PopClip();
    if (native_) native_->Present(dirty, render_->GetSurface());
  }
  last_paint_rects_ = std::move(rects);
  // What the paint itself asked for waits for the next paint that something else asks for (a
  // control that invalidates itself while painting would otherwise keep the loop busy).
  painting_ = false;
}

void Window::OnNativePaint(const UiRect&) { Paint(); }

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
