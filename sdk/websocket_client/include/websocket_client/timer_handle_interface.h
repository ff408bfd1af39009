// A timer that runs on a WebSocket client frame's service thread (IWebsocketClient::AddTimer).
#pragma once

#include <cstdint>
#include <memory>

#include "websocket_client/websocket_client_export.h"

namespace websocket_client {

class ITimerHandleInterface;

class WEBSOCKET_CLIENT_EXPORT ITimerHandleNotic {
 public:
  virtual ~ITimerHandleNotic() = default;
  // Service thread, at each expiry. May stop or restart the timer.
  virtual void OnTimer(std::shared_ptr<ITimerHandleInterface> timer, void* user) = 0;
  // Service thread, once the timer's loop handle is closed: after DelTimer, a second AddTimer of
  // a running timer, or the frame's stop.
  virtual void OnTimerClosed(std::shared_ptr<ITimerHandleInterface> timer, void* user) = 0;
};

class WEBSOCKET_CLIENT_EXPORT ITimerHandleInterface {
 public:
  virtual ~ITimerHandleInterface() = default;
  // Asks the frame the timer was added to (if it still exists) to stop it.
  virtual void StopTimer() = 0;
  // Restarts the countdown from the first timeout (starts a stopped timer). Returns 0.
  virtual int AgainTimer() = 0;

  // firstMs: first expiry; repeatMs: period after it (0 fires once). The notice is held weakly.
  static std::shared_ptr<ITimerHandleInterface> Create(std::shared_ptr<ITimerHandleNotic> notice,
                                                       uint64_t firstMs, uint64_t repeatMs,
                                                       void* user);
};

}  // namespace websocket_client
