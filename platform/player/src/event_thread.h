// One thread that runs posted tasks one after another: the player library raises its listeners'
// notices from here, never from the stream session's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace swplay {

class EventThread {
public:
  explicit EventThread(std::string name);
  ~EventThread();  // Stop()
  EventThread(const EventThread&) = delete;
  EventThread& operator=(const EventThread&) = delete;

  // Queues a task; refused (dropped) once Stop began.
  void Post(std::function<void()> task);
  // Drops the tasks not yet run and ends the thread; a task running on another thread is waited
  // for. Called from a task itself, it lets the thread end on its own. Safe twice.
  void Stop();
  bool OnThread() const;

private:
  void Loop();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  std::thread thread_;
};

}  // namespace swplay
