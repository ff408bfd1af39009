#pragma once
// The browser control: a web page shown over the control's rect of a kit window, on WebKitGTK. The
// page is drawn by the engine in a native view of its own, above the kit's drawing; the control
// moves, sizes, shows and hides it with itself. On the headless backend no page is shown: the
// control paints like an empty control and every load reports kNotAvailable.
//
// Layout class "CefControl" (and "CefNativeControl"): a window's control hook creates them; the
// kit's class table does not know them. UI thread only; callbacks run on the UI thread and may free
// the control.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/control.h"
#include "ui_browser/ui_browser_export.h"

namespace nim_comp {

namespace browser {
class IBrowserView;
}

// Why a page did not load. A load that the program stopped or replaced with another reports nothing.
enum class BrowserError {
  kNone = 0,
  kNotAvailable,  // no engine on this backend (headless)
  kNetwork,       // no connection, name not found, connection refused or cut, time-out
  kTls,           // the server's certificate was not trusted
  kUnsupported,   // an address the engine cannot load (malformed, unknown scheme)
  kCrashed,       // the engine's web process ended
};

class UI_BROWSER_EXPORT CefControlBase : public ui::Control {
 public:
  using TitleChangeCallback = std::function<void(const std::wstring& title)>;
  using UrlChangeCallback = std::function<void(const std::wstring& url)>;
  using LoadStartCallback = std::function<void()>;
  // The main page's HTTP status (200, 404, ...; 0 for a page without one).
  using LoadEndCallback = std::function<void(int http_status)>;
  using LoadErrorCallback =
      std::function<void(BrowserError error, const std::wstring& error_text, const std::wstring& failed_url)>;

  CefControlBase();
  ~CefControlBase() override;

  // Loads the address. Before the control is in a window it is kept and loaded when it joins one.
  void LoadURL(const std::wstring& url);
  void GoBack();
  void GoForward();
  bool CanGoBack() const;
  bool CanGoForward() const;
  void Refresh();
  void StopLoad();
  bool IsLoading() const;
  // The address shown (after redirects), and the page's title.
  std::wstring GetURL() const;
  std::string GetUTF8URL() const;
  std::wstring GetTitle() const;
  // Whether a page can show here (false on the headless backend and before joining a window).
  bool IsAvailable() const { return view_ != nullptr; }

  void AttachTitleChange(TitleChangeCallback cb) { title_cbs_.push_back(std::move(cb)); }
  void AttachUrlChange(UrlChangeCallback cb) { url_cbs_.push_back(std::move(cb)); }
  void AttachLoadStart(LoadStartCallback cb) { start_cbs_.push_back(std::move(cb)); }
  void AttachLoadEnd(LoadEndCallback cb) { end_cbs_.push_back(std::move(cb)); }
  void AttachLoadError(LoadErrorCallback cb) { error_cbs_.push_back(std::move(cb)); }

  void SetWindow(ui::Window* window, ui::Box* parent, bool init = true) override;
  void DoInit() override;
  void SetPos(ui::UiRect rc) override;
  void SetVisible(bool visible) override;
  void SetInternVisible(bool visible) override;
  void Paint(ui::RenderContext* render, const ui::UiRect& paint_rect) override;

 private:
  void MakeView();
  void PlaceView();
  void ReportNotAvailable(const std::string& url);
  void OnTitle(const std::string& title);
  void OnUrl(const std::string& url);
  void OnLoadStart();
  void OnLoadEnd(int status);
  void OnLoadError(BrowserError error, const std::string& text, const std::string& url);

  std::unique_ptr<browser::IBrowserView> view_;
  std::string pending_url_;  // asked for before the view existed
  std::string url_;          // the last address asked for, until the view reports one
  ui::UiRect view_rect_;
  bool view_shown_ = false;
  std::vector<TitleChangeCallback> title_cbs_;
  std::vector<UrlChangeCallback> url_cbs_;
  std::vector<LoadStartCallback> start_cbs_;
  std::vector<LoadEndCallback> end_cbs_;
  std::vector<LoadErrorCallback> error_cbs_;
};

// The windowed browser control.
class UI_BROWSER_EXPORT CefNativeControl : public CefControlBase {
 public:
  std::wstring GetType() const override { return L"CefNativeControl"; }
};

// The off-screen browser control. WebKit always draws into a view of its own, so this is the same
// native view as CefNativeControl; the manager never reports off-screen rendering.
class UI_BROWSER_EXPORT CefControl : public CefControlBase {
 public:
  std::wstring GetType() const override { return L"CefControl"; }
};

}  // namespace nim_comp
