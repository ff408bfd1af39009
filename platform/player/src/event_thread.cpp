#include "event_thread.h"

#include <base/process_util.h>

namespace swplay {

EventThread::EventThread(std::string name) : name_(std::move(name)) {
  thread_ = std::thread([this] { Loop(); });
}

EventThread::~EventThread() { Stop(); }

void EventThread::Post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    tasks_.push_back(std::move(task));
  }
  cv_.notify_one();
}

bool EventThread::OnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

void EventThread::Stop() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    dropped.swap(tasks_);
  }
  cv_.notify_all();
  if (!thread_.joinable()) return;
  if (OnThread()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void EventThread::Loop() {
  base::SetThreadName(name_.c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace swplay
