/*
 * Lets code ask whether it runs on a window's thread and post work to that thread, through a link
 * object whose thread and runner are read under its lock.
 */
#include "ui/ui_thread.h"

#include <cstdio>
#include <cstdlib>

#include "ui/window.h"

namespace ui {

bool UiThreadLink::OnThread() {
  std::lock_guard<std::mutex> l(lock);
  return thread == std::this_thread::get_id();
}

// Returns a copy of the pointer, so the caller can use the runner after the lock is released.
std::shared_ptr<nbase::TaskRunner> UiThreadLink::Runner() {
  std::lock_guard<std::mutex> l(lock);
  return runner;
}

bool UiThreadChecksEnabled() {
#ifdef UI_THREAD_CHECKS
  return true;
#else
  return false;
#endif
}

void CheckUiThread(UiThreadLink* link, const char* what) {
#ifdef UI_THREAD_CHECKS
  // A null link passes the check, as there is no thread to compare with.
  if (!link || link->OnThread()) return;
  std::fprintf(stderr, "ui: %s called on a thread other than its window's (post it to the UI thread)\n", what);
  std::fflush(stderr);
  std::abort();
#else
  (void)link;
  (void)what;
#endif
}

UiPoster::UiPoster(Window* window) {
  if (!window) return;
  flag_ = window->GetWeakFlag();
  link_ = window->GetThreadLink();
}

// False means the task was not queued: no window was given, the window is gone, or its link has no
// runner.
bool UiPoster::Post(std::function<void()> task) const {
  if (!link_ || flag_.expired()) return false;
  auto runner = link_->Runner();
  if (!runner) return false;
  return runner->PostTask(nbase::WeakCallback<std::function<void()>>(flag_, std::move(task)));
}

}  // namespace ui
