#pragma once
// The kit's thread rule: a window and its controls are used on the thread that made the window (the
// UI thread). From other threads only these may be called: Control::PostInvalidate, UiPoster::Post,
// SendMessage and PostMessage. Builds with UI_THREAD_CHECKS (debug builds and every build with the
// tests) stop the program at a setter, layout or repaint request made on another thread, naming
// the call; other builds do not check.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "nbase/framework_thread.h"
#include "nbase/weak_callback.h"
#include "ui/ui_export.h"

namespace ui {

class Window;

// Where a window lives: its thread and that thread's loop. Shared by the window, its controls and
// the posters taken from it, so a post from another thread never reads the window itself.
struct UI_EXPORT UiThreadLink {
  std::mutex lock;
  std::shared_ptr<nbase::TaskRunner> runner;  // guarded by lock; null without a task loop
  std::thread::id thread;                     // guarded by lock

  bool OnThread();
  std::shared_ptr<nbase::TaskRunner> Runner();
};

// Whether checks are built in (UI_THREAD_CHECKS).
UI_EXPORT bool UiThreadChecksEnabled();
// Stops the program when checks are built in and the caller is not on `link`'s thread. `what`
// names the call in the message.
UI_EXPORT void CheckUiThread(UiThreadLink* link, const char* what);

// A way back to a window's thread, taken on that thread and handed to others (a reply callback of
// the network thread, a decoder): Post runs the task there unless the window has gone by then; the
// task is then dropped unrun. The window itself is never read off its thread.
class UI_EXPORT UiPoster {
 public:
  UiPoster() = default;
  // On the window's thread (it takes the window's weak flag).
  explicit UiPoster(Window* window);
  // Any thread. False when there is no window, it is gone, or its loop no longer takes tasks.
  bool Post(std::function<void()> task) const;
  // Any thread: false once the window has gone (true may be stale by the time it is read).
  bool IsAlive() const { return !flag_.expired(); }
  const std::weak_ptr<nbase::WeakFlag>& GetFlag() const { return flag_; }

 private:
  std::weak_ptr<nbase::WeakFlag> flag_;
  std::shared_ptr<UiThreadLink> link_;
};

}  // namespace ui
