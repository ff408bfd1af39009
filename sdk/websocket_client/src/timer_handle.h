#pragma once

#include <uv.h>

#include <memory>
#include <mutex>

#include "base_handle.h"
#include "websocket_client/timer_handle_interface.h"

namespace websocket_client {

class CWebsocketFrame;
class CTimerHandle;

// The libuv timer of a running CTimerHandle. It holds the handle alive until its close
// callback has run. Service thread only.
struct UvTimer {
  uv_timer_t timer;
  std::shared_ptr<CTimerHandle> owner;
};

class CTimerHandle : public ITimerHandleInterface,
                     public CBaseHandle,
                     public std::enable_shared_from_this<CTimerHandle> {
 public:
  CTimerHandle(std::shared_ptr<ITimerHandleNotic> notice, uint64_t firstMs, uint64_t repeatMs,
               void* user);

  void StopTimer() override;
  int AgainTimer() override;

  // Any thread: the frame this timer was added to.
  void BindFrame(const std::shared_ptr<CWebsocketFrame>& frame);
  std::shared_ptr<CWebsocketFrame> Frame();

  // Service thread only.
  // Starts a new libuv timer on loop (closing a running one first).
  void Start(uv_loop_t* loop);
  // Restarts the running libuv timer from the first timeout; starts one when there is none.
  void Restart(uv_loop_t* loop);
  // Stops and closes the libuv timer, if any; OnTimerClosed follows from the close callback.
  void Close();
  bool Running() const { return uvTimer_ != nullptr; }

 private:
  static void OnUvTimer(uv_timer_t* t);
  static void OnUvClosed(uv_handle_t* h);

  UvTimer* uvTimer_ = nullptr;  // service thread only
  std::weak_ptr<ITimerHandleNotic> notice_;
  void* user_;
  const uint64_t firstMs_;
  const uint64_t repeatMs_;
  std::mutex frameMutex_;
  std::weak_ptr<CWebsocketFrame> frame_;  // guarded by frameMutex_
};

}  // namespace websocket_client
