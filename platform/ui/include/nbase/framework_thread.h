#pragma once
// Named threads with a task loop. A thread's loop is a GLib main loop; the UI thread runs the
// process's default main context (the one the native window backend dispatches on), every other
// thread a context of its own. Tasks reach a loop only through ThreadManager's posts.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "nbase/nbase_export.h"
#include "nbase/weak_callback.h"

namespace nbase {

class MessageLoop;

enum class MessageLoopType {
  kDefault,  // a context of the thread's own
  kUI,       // the process's default main context; one thread at a time
};

class NBASE_EXPORT FrameworkThread : public SupportWeakCallback {
 public:
  explicit FrameworkThread(const char* name);
  // The owner calls Stop() before destroying a thread whose Init/Cleanup it overrides: the
  // destructor stops a still-running thread too, but by then only the base hooks remain.
  ~FrameworkThread() override;

  // Starts a thread of its own and returns once its loop runs and Init() has returned.
  // False when already started or the thread could not be made.
  bool Start();
  // Runs the loop on the calling thread until told to quit (the UI thread's way); Init() before
  // the loop, Cleanup() after it.
  void RunOnCurrentThreadWithLoop(MessageLoopType type);

  // Any thread: asks the loop to quit; tasks not yet run are dropped.
  void StopSoon();
  // Another thread: StopSoon(), then waits for the thread to end. Safe twice.
  void Stop();

  const std::string& thread_name() const { return name_; }
  bool IsRunning() const { return running_.load(); }
  // The framework thread whose loop runs on the calling thread, or null.
  static FrameworkThread* current();

  // Internal: the loop of this thread while it runs.
  std::shared_ptr<MessageLoop> message_loop();

 protected:
  virtual void Init() {}
  virtual void Cleanup() {}

 private:
  void RunLoop(MessageLoopType type, bool signal_start);

  std::string name_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::mutex lock_;
  std::condition_variable started_cv_;
  bool started_ = false;                 // guarded by lock_
  bool stop_asked_ = false;              // guarded by lock_
  std::shared_ptr<MessageLoop> loop_;    // guarded by lock_
};

}  // namespace nbase

namespace nbase {

// A handle on a thread's loop that outlives neither the loop's acceptance of tasks nor its own
// object: posting through it after the loop ended reports false.
class NBASE_EXPORT TaskRunner {
 public:
  // The calling framework thread's loop, or null.
  static std::shared_ptr<TaskRunner> Current();
  bool PostTask(StdClosure task);
  bool PostDelayedTask(StdClosure task, int64_t delay_us);
  bool RunsTasksOnCurrentThread() const { return std::this_thread::get_id() == thread_; }

 private:
  std::weak_ptr<MessageLoop> loop_;
  std::thread::id thread_;
};

}  // namespace nbase
