// One thread that runs posted tasks one after another: the player library raises its listeners'
// notices from here, never from the stream session's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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
  // What the thread shares with its owner: kept alive by the thread too, since a task may destroy
  // the owner (and with it this object) while the loop still has to see that it is stopping.
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> tasks;  // guarded by mutex
    bool stopping = false;                    // guarded by mutex
  };
  static void Loop(const std::shared_ptr<State>& state, const std::string& name);

  const std::string name_;
  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;
};

}  // namespace swplay
