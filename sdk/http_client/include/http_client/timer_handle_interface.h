// A libuv timer run by a frame (see http_client.h): fires after a first time-out and then, when
// the repeat period is not 0, after every period. Add it with AddTimerReq, delete it with
// DelTimerReq (after which OnTimerClosed is called once).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "http_client/http_client_export.h"

namespace http_client {

class ITimerHandleInterface;

using TimerFunc = std::function<void(std::shared_ptr<ITimerHandleInterface>, void*)>;
using TimerDoneFunc = std::function<void(std::shared_ptr<ITimerHandleInterface>, void*, int)>;

// Timer notices; called on the frame's loop thread.
class ITimerHandleNotic {
 public:
  virtual void OnTimer(std::shared_ptr<ITimerHandleInterface> timer, void* user) = 0;
  virtual void OnTimerClosed(std::shared_ptr<ITimerHandleInterface> timer, void* user) = 0;
  virtual ~ITimerHandleNotic() = default;
};

class HTTP_CLIENT_EXPORT ITimerHandleInterface {
 public:
  // A new timer, not started; times in ms.
  static std::shared_ptr<ITimerHandleInterface> Create(std::shared_ptr<ITimerHandleNotic> notice,
                                                       uint64_t firstTimeoutMs, uint64_t repeatMs,
                                                       void* user);
  // The same with two functions as notice (either may be empty).
  static std::shared_ptr<ITimerHandleInterface> Create(TimerFunc onTimer, TimerFunc onClosed,
                                                       uint64_t firstTimeoutMs, uint64_t repeatMs,
                                                       void* user);

  // Stops the timer without closing it. Any thread: on the loop thread it acts at once (done is
  // called before the return); elsewhere it is queued and done reports the outcome. -1 when
  // the timer was never started or its frame does not run.
  virtual int StopTimer(TimerDoneFunc done, void* user) = 0;
  // Restarts a repeating timer with its period (a one-shot timer is only stopped); as StopTimer.
  virtual int AgainTimer(TimerDoneFunc done, void* user) = 0;
  virtual ~ITimerHandleInterface() = default;

 protected:
  ITimerHandleInterface() = default;
  ITimerHandleInterface(const ITimerHandleInterface&) = default;
  ITimerHandleInterface& operator=(const ITimerHandleInterface&) = default;
};

// The library's notice over two functions.
class HTTP_CLIENT_EXPORT CFunctionTimerNotic : public ITimerHandleNotic {
 public:
  CFunctionTimerNotic(TimerFunc onTimer, TimerFunc onClosed)
      : on_timer_(std::move(onTimer)), on_closed_(std::move(onClosed)) {}
  void OnTimer(std::shared_ptr<ITimerHandleInterface> timer, void* user) override {
    if (on_timer_) on_timer_(std::move(timer), user);
  }
  void OnTimerClosed(std::shared_ptr<ITimerHandleInterface> timer, void* user) override {
    if (on_closed_) on_closed_(std::move(timer), user);
  }

 private:
  TimerFunc on_timer_;
  TimerFunc on_closed_;
};

}  // namespace http_client
