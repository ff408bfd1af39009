/*
 * Runs posted closures one at a time on a worker thread. Post appends to the shared queue under
 * its mutex and wakes Loop, which takes the front task and runs it unlocked, so a task may itself
 * call Post or Stop. Stop sets the flag, empties the queue and then joins the thread, or detaches
 * it when called from a task.
 */
#include "event_thread.h"

#include <base/process_util.h>

namespace swplay {

EventThread::EventThread(std::string name) : name_(std::move(name)) {
  // The lambda copies the shared pointer and the name, so the running thread never refers back to
  // this object.
  thread_ = std::thread([state = state_, name = name_] { Loop(state, name); });
}

EventThread::~EventThread() { Stop(); }

void EventThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) return;
    state_->tasks.push_back(std::move(task));
  }
  state_->cv.notify_one();
}

bool EventThread::OnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

void EventThread::Stop() {
  // Declared outside the lock's block: the dropped closures are destroyed unlocked, and their
  // captures may call Post while they go.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->tasks);
  }
  state_->cv.notify_all();
  if (!thread_.joinable()) return;
  if (OnThread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// Touches only the shared state: once a task has stopped the thread from within, its owner may
// be gone by the time the task returns.
void EventThread::Loop(const std::shared_ptr<State>& state, const std::string& name) {
  base::SetThreadName(name.c_str());
  std::unique_lock<std::mutex> lock(state->mutex);
  for (;;) {
    state->cv.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
    if (state->stopping) return;
    auto task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    // Frees the captures before the lock is taken again, since their destructors may come back to
    // this queue.
    task = nullptr;
    lock.lock();
  }
}

}  // namespace swplay
