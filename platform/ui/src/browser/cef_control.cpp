// The browser control: keeps the engine's view over its rect and passes the view's news on.

#include "nim_comp/cef_control.h"

#include "browser_view.h"
#include "nbase/thread_manager.h"
#include "nim_comp/cef_manager.h"
#include "ui/text_util.h"
#include "ui/window.h"

namespace nim_comp {

// The control counts as an open browser from here until its destructor, whether or not it ever
// gets a view. The two calls must stay paired, because the manager's quit waits for the count to
// reach zero.
CefControlBase::CefControlBase() { CefManager::GetInstance()->AddBrowserCount(); }

CefControlBase::~CefControlBase() {
  view_.reset();
  CefManager::GetInstance()->SubBrowserCount();
}

// Compares with the old window_, so the test has to come before the base call. Setting the same
// window again keeps the page.
void CefControlBase::SetWindow(ui::Window* window, ui::Box* parent, bool init) {
  // A control taken out of its window takes its page with it.
  if (window != window_) view_.reset();
  ui::Control::SetWindow(window, parent, init);
}

void CefControlBase::DoInit() { MakeView(); }

// Does nothing without a window or when a view exists, so a page already loaded is never replaced.
void CefControlBase::MakeView() {
  if (view_ || !window_) return;
  auto* manager = CefManager::GetInstance();
  browser::EngineConfig config{manager->data_dir(), manager->settings().ca_file};
  auto alive = GetWeakFlag();
  // Wraps each event so the weak flag is checked when the event arrives; one that comes after the
  // control is gone is dropped before it can touch `this`.
  auto guard = [alive](auto fn) {
    return [alive, fn](auto&&... args) {
      if (!alive.expired()) fn(args...);
    };
  };
  browser::ViewEvents events;
  events.title = guard([this](const std::string& t) { OnTitle(t); });
  events.url = guard([this](const std::string& u) { OnUrl(u); });
  events.load_start = guard([this] { OnLoadStart(); });
  events.load_end = guard([this](int status) { OnLoadEnd(status); });
  events.load_error = guard([this](BrowserError e, const std::string& text, const std::string& url) {
    OnLoadError(e, text, url);
  });
  view_ = browser::CreateView(window_, config, std::move(events));
  // Taking the address out of pending_url_ makes sure it is used once, either loaded or reported
  // as not available.
  std::string url;
  url.swap(pending_url_);
  if (!view_) {
    if (!url.empty()) ReportNotAvailable(url);
    return;
  }
  // A new view knows nothing of the last one's place. Without this reset PlaceView could take an
  // unchanged rect for one already set and skip SetRect.
  view_shown_ = false;
  view_rect_ = ui::UiRect();
  PlaceView();
  if (!url.empty()) view_->LoadUrl(url);
}

// The view follows the control's rect as the window shows it (scrolled boxes included).
void CefControlBase::PlaceView() {
  // Only changes reach the view, since every paint comes through here. A control first shown at
  // 400x300 gives SetRect and Show(true), and a repeat gives neither. Hiding it gives Show(false)
  // alone and keeps view_rect_, so showing it again at the same place needs only Show(true).
  if (!view_) return;
  ui::UiRect rc = IsVisible() ? GetPosWithScrollOffset() : ui::UiRect();
  bool show = !rc.IsEmpty();
  if (show && !(rc == view_rect_)) {
    view_rect_ = rc;
    view_->SetRect(rc);
  }
  if (show != view_shown_) {
    view_shown_ = show;
    view_->Show(show);
  }
}

void CefControlBase::SetPos(ui::UiRect rc) {
  ui::Control::SetPos(rc);
  PlaceView();
}

void CefControlBase::SetVisible(bool visible) {
  ui::Control::SetVisible(visible);
  PlaceView();
}

void CefControlBase::SetInternVisible(bool visible) {
  ui::Control::SetInternVisible(visible);
  PlaceView();
}

// Checks the place again at each paint, so a scroll offset that changed without a SetPos still
// moves the view.
void CefControlBase::Paint(ui::RenderContext* render, const ui::UiRect& paint_rect) {
  ui::Control::Paint(render, paint_rect);
  PlaceView();
}

void CefControlBase::ReportNotAvailable(const std::string& url) {
  // Reported from the loop, as a real load's failure would be, never from inside LoadURL.
  auto alive = GetWeakFlag();
  nbase::ThreadManager::PostTask([this, alive, url] {
    if (!alive.expired()) OnLoadError(BrowserError::kNotAvailable, "no browser engine on this backend", url);
  });
}

// With a view the address loads now. Before the control has a window it waits for MakeView, and a
// later call replaces it. With a window but no view, the failure is posted.
void CefControlBase::LoadURL(const std::wstring& url) {
  std::string u = ui::WideToUtf8(url);
  url_ = u;
  if (view_) {
    view_->LoadUrl(u);
  } else if (!window_) {
    pending_url_ = u;
  } else {
    ReportNotAvailable(u);
  }
}

void CefControlBase::GoBack() {
  if (view_) view_->GoBack();
}

void CefControlBase::GoForward() {
  if (view_) view_->GoForward();
}

bool CefControlBase::CanGoBack() const { return view_ && view_->CanGoBack(); }

bool CefControlBase::CanGoForward() const { return view_ && view_->CanGoForward(); }

void CefControlBase::Refresh() {
  if (view_) view_->Reload();
}

void CefControlBase::StopLoad() {
  if (view_) view_->Stop();
}

bool CefControlBase::IsLoading() const { return view_ && view_->IsLoading(); }

// The view's own address wins; until it has one, the last address asked for or reported is
// returned.
std::string CefControlBase::GetUTF8URL() const {
  if (view_) {
    std::string u = view_->Url();
    if (!u.empty()) return u;
  }
  return url_;
}

std::wstring CefControlBase::GetURL() const { return ui::Utf8ToWide(GetUTF8URL()); }

std::wstring CefControlBase::GetTitle() const { return view_ ? ui::Utf8ToWide(view_->Title()) : std::wstring(); }

// Each callback may free the control: stop as soon as it is gone.
template <class List, class... Args>
static void Fire(const std::weak_ptr<nbase::WeakFlag>& alive, const List& list, const Args&... args) {
  // Iterates over a copy, because a callback may change the list or free the control that owns it.
  auto copy = list;
  for (auto& cb : copy) {
    if (alive.expired()) return;
    if (cb) cb(args...);
  }
}

void CefControlBase::OnTitle(const std::string& title) { Fire(GetWeakFlag(), title_cbs_, ui::Utf8ToWide(title)); }

// url_ is stored before the callbacks run, as `this` may no longer exist once Fire returns.
void CefControlBase::OnUrl(const std::string& url) {
  url_ = url;
  Fire(GetWeakFlag(), url_cbs_, ui::Utf8ToWide(url));
}

void CefControlBase::OnLoadStart() { Fire(GetWeakFlag(), start_cbs_); }

void CefControlBase::OnLoadEnd(int status) { Fire(GetWeakFlag(), end_cbs_, status); }

void CefControlBase::OnLoadError(BrowserError error, const std::string& text, const std::string& url) {
  Fire(GetWeakFlag(), error_cbs_, error, ui::Utf8ToWide(text), ui::Utf8ToWide(url));
}

}  // namespace nim_comp
