#pragma once
// Between the browser control and the engine: one web view over a rect of a kit window. The engine
// side (src/platform/browser_webkit.cpp) is the only code that includes WebKit. UI thread only.

#include <functional>
#include <memory>
#include <string>

#include "nim_comp/cef_control.h"
#include "ui/ui_types.h"

namespace ui {
class Window;
}

namespace nim_comp {
namespace browser {

// What the manager hands the engine when it makes its first view.
struct EngineConfig {
  std::string data_dir;  // empty: nothing is kept on disk
  std::string ca_file;   // PEM certificates trusted besides the system's store; may be empty
};

// The view's news, on the UI thread. A callback may free the control (and with it the view).
struct ViewEvents {
  std::function<void(const std::string& title)> title;
  std::function<void(const std::string& url)> url;
  std::function<void()> load_start;
  std::function<void(int http_status)> load_end;
  std::function<void(BrowserError error, const std::string& text, const std::string& url)> load_error;
};

class IBrowserView {
 public:
  virtual ~IBrowserView() = default;
  // Client coordinates of the window; an empty rect hides the view.
  virtual void SetRect(const ui::UiRect& rc) = 0;
  virtual void Show(bool show) = 0;
  virtual void LoadUrl(const std::string& url) = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual bool CanGoBack() const = 0;
  virtual bool CanGoForward() const = 0;
  virtual void Reload() = 0;
  virtual void Stop() = 0;
  virtual bool IsLoading() const = 0;
  virtual std::string Url() const = 0;
  virtual std::string Title() const = 0;
};

// A view placed in `window`; null when the window has no native surface to hold one (the headless
// backend). The engine starts with the first view.
std::unique_ptr<IBrowserView> CreateView(ui::Window* window, const EngineConfig& config, ViewEvents events);
// Lets the engine go: its processes end once no view holds them. Waits up to `wait_ms` for the
// engine's processes to end; true when none is left.
bool ReleaseEngine(int wait_ms);
// The engine's helper processes (web, network, sandbox) started by this process and still running.
int EngineProcessCount();

}  // namespace browser
}  // namespace nim_comp
