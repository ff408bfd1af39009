/*
 * Finds a thread's message loop by number, or the calling thread's own, and posts tasks to it. A
 * framework thread registers itself under a number; Post looks that number up in the registry and
 * hands the task to the loop found. The registry and TaskRunner hold loops weakly, so neither
 * keeps a finished loop alive, and posting to one returns false.
 */
#include "nbase/thread_manager.h"

#include "message_loop.h"
#include "thread_registry.h"

namespace nbase {

ThreadRegistry& ThreadRegistry::Get() {
  static ThreadRegistry* registry = new ThreadRegistry();  // lives as long as any thread may post
  return *registry;
}

bool ThreadRegistry::Add(int id, FrameworkThread* thread, const std::shared_ptr<MessageLoop>& loop) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = threads_.find(id);
  // A number is refused only while another thread's loop still lives under it. If thread A held 3
  // and its loop is gone, B may take 3; A itself may register 3 again at any time.
  if (it != threads_.end() && it->second.thread != thread && !it->second.loop.expired()) return false;
  threads_[id] = Entry{thread, loop};
  return true;
}

// Erases every number the thread holds, since Add lets one thread have several.
bool ThreadRegistry::Remove(FrameworkThread* thread) {
  std::lock_guard<std::mutex> lock(lock_);
  bool removed = false;
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->second.thread == thread) {
      it = threads_.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

std::shared_ptr<MessageLoop> ThreadRegistry::Find(int id) {
  std::lock_guard<std::mutex> lock(lock_);
  auto it = threads_.find(id);
  // The strong pointer returned keeps the loop alive while the caller posts to it, even if its
  // thread ends meanwhile.
  return it == threads_.end() ? nullptr : it->second.loop.lock();
}

// With several numbers the lowest is returned, as the map is ordered.
int ThreadRegistry::IdOf(const FrameworkThread* thread) {
  std::lock_guard<std::mutex> lock(lock_);
  for (auto& [id, e] : threads_)
    if (e.thread == thread) return id;
  return -1;
}

bool ThreadManager::RegisterThread(int self_identifier) {
  FrameworkThread* self = FrameworkThread::current();
  if (!self) return false;
  auto loop = self->message_loop();
  // A loop told to quit takes no more tasks, so its thread gets no number.
  if (!loop || loop->quitting()) return false;
  return ThreadRegistry::Get().Add(self_identifier, self, loop);
}

bool ThreadManager::UnregisterThread() {
  FrameworkThread* self = FrameworkThread::current();
  return self && ThreadRegistry::Get().Remove(self);
}

int ThreadManager::CurrentThreadId() {
  FrameworkThread* self = FrameworkThread::current();
  return self ? ThreadRegistry::Get().IdOf(self) : -1;
}

int ThreadManager::QueryThreadId(const FrameworkThread* thread) { return ThreadRegistry::Get().IdOf(thread); }

FrameworkThread* ThreadManager::CurrentThread() { return FrameworkThread::current(); }

// False for an unknown number and for a loop that has quit or closed; the task then never runs.
bool ThreadManager::Post(int identifier, Task task, TimeDelta delay, int times) {
  auto loop = ThreadRegistry::Get().Find(identifier);
  if (!loop) return false;
  return loop->Post(std::move(task), delay.ToMicroseconds(), times);
}

bool ThreadManager::PostToCurrent(Task task, TimeDelta delay, int times) {
  FrameworkThread* self = FrameworkThread::current();
  auto loop = self ? self->message_loop() : nullptr;
  if (!loop) return false;
  return loop->Post(std::move(task), delay.ToMicroseconds(), times);
}

}  // namespace nbase

namespace nbase {

std::shared_ptr<TaskRunner> TaskRunner::Current() {
  FrameworkThread* self = FrameworkThread::current();
  auto loop = self ? self->message_loop() : nullptr;
  if (!loop) return nullptr;
  auto runner = std::make_shared<TaskRunner>();
  runner->loop_ = loop;
  // Records the thread that made the runner, which is the one its tasks will run on.
  runner->thread_ = std::this_thread::get_id();
  return runner;
}

bool TaskRunner::PostTask(StdClosure task) { return PostDelayedTask(std::move(task), 0); }

// The delay is in microseconds, unlike the TimeDelta used above, and the task runs once.
bool TaskRunner::PostDelayedTask(StdClosure task, int64_t delay_us) {
  auto loop = loop_.lock();
  if (!loop) return false;
  ThreadManager::Task t;
  t.run = std::move(task);
  return loop->Post(std::move(t), delay_us, 1);
}

}  // namespace nbase
