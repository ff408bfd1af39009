/*
 * Runs a message loop on a new thread or on the calling one, and lets any thread end it. Both ways
 * lead to RunLoop, which publishes the loop, calls Init, runs until quit, then cleans up and
 * unregisters. The loop pointer and the start and stop flags are shared under lock_.
 */
#include "nbase/framework_thread.h"

#include <pthread.h>

#include "message_loop.h"
#include "thread_registry.h"

namespace nbase {
namespace {
thread_local FrameworkThread* tls_current = nullptr;
}

FrameworkThread::FrameworkThread(const char* name) : name_(name ? name : "") {}

FrameworkThread::~FrameworkThread() { Stop(); }

FrameworkThread* FrameworkThread::current() { return tls_current; }

std::shared_ptr<MessageLoop> FrameworkThread::message_loop() {
  std::lock_guard<std::mutex> lock(lock_);
  return loop_;
}

// Returns true only after Init has run on the new thread. A thread that ended but was not joined
// still counts as started, so Stop() must come before another Start().
bool FrameworkThread::Start() {
  if (thread_.joinable() || running_.load()) return false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    started_ = false;
    stop_asked_ = false;
  }
  try {
    thread_ = std::thread([this] {
      // Linux keeps 15 characters of a thread's name.
      pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
      RunLoop(MessageLoopType::kDefault, true);
    });
  } catch (const std::system_error&) {
    return false;
  }
  std::unique_lock<std::mutex> lock(lock_);
  started_cv_.wait(lock, [this] { return started_; });
  return true;
}

void FrameworkThread::RunOnCurrentThreadWithLoop(MessageLoopType type) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stop_asked_ = false;
  }
  RunLoop(type, false);
}

void FrameworkThread::RunLoop(MessageLoopType type, bool signal_start) {
  auto loop = std::make_shared<MessageLoop>(type == MessageLoopType::kUI ? g_main_context_default() : nullptr);
  if (type == MessageLoopType::kDefault) g_main_context_push_thread_default(loop->context());
  {
    std::lock_guard<std::mutex> lock(lock_);
    loop_ = loop;
    // A stop asked for before the loop existed left only the flag; passed on here, it makes Run()
    // return at once, though Init and Cleanup still run.
    if (stop_asked_) loop->Quit();
  }
  FrameworkThread* previous = tls_current;
  tls_current = this;
  running_.store(true);
  Init();
  if (signal_start) {
    std::lock_guard<std::mutex> lock(lock_);
    started_ = true;
    started_cv_.notify_all();
  }
  loop->Run();
  Cleanup();
  ThreadRegistry::Get().RemoveThread(this);
  loop->Close();
  {
    std::lock_guard<std::mutex> lock(lock_);
    loop_.reset();
  }
  running_.store(false);
  tls_current = previous;
  // The local pointer keeps the context alive here, after loop_ was reset.
  if (type == MessageLoopType::kDefault) g_main_context_pop_thread_default(loop->context());
}

void FrameworkThread::StopSoon() {
  std::lock_guard<std::mutex> lock(lock_);
  stop_asked_ = true;
  if (loop_) loop_->Quit();
}

void FrameworkThread::Stop() {
  StopSoon();
  // A thread cannot join itself, so a call from the loop's own thread only asks it to quit.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

}  // namespace nbase
