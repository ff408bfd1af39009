// The WebSocket client frame: one libwebsockets client context served by one thread of its own
// ("WS") on a libuv loop that the frame owns. Connections (websocket_handle_interface.h) and
// timers (timer_handle_interface.h) are added and removed from any thread; the frame queues each
// request and its service thread carries it out, so every network call happens on that thread.
#pragma once

#include <memory>
#include <string>

#include "websocket_client/websocket_client_export.h"

namespace websocket_client {

class IWebsocketClient;
class IWebsocketHandleInterface;
class ITimerHandleInterface;

// Implemented by the owner of a frame.
class WEBSOCKET_CLIENT_EXPORT IWebsocketNotic {
 public:
  virtual ~IWebsocketNotic() = default;
  // Service thread, as it ends after a successful Init. No lock of the frame is held.
  virtual void OnFrameThreadExit(std::shared_ptr<IWebsocketClient> client, void* user) = 0;
};

// Server certificate checks of wss connections. The default verifies the certificate chain
// against the system's trusted CAs and the URL's host name.
struct TlsSettings {
  // PEM file of further trusted CAs, used beside the system's; empty for none.
  std::string caFile;
  // false accepts any server certificate for any name. Only for hosts that decide so explicitly.
  bool verifyPeer = true;
};

class WEBSOCKET_CLIENT_EXPORT IWebsocketClient {
 public:
  virtual ~IWebsocketClient() = default;

  // Starts the service thread and waits up to 1000 ms for its context. -1 when the frame is not
  // idle, on the time-out, or when the context cannot be made. Any thread but the service thread.
  virtual int Init() = 0;
  // Stops the service thread, closing every connection and timer, and frees the context; the
  // frame is idle again afterwards. -1 unless running. From the service thread itself the
  // thread is detached instead of joined.
  virtual int StopAndUninit() = 0;
  // Resolves the connection's host (unless literal or cached) and queues its start. Any thread.
  virtual int AddWebsocket(std::shared_ptr<IWebsocketHandleInterface> handle) = 0;
  // Queues the close of the connection. Any thread.
  virtual int DelWebsocket(std::shared_ptr<IWebsocketHandleInterface> handle) = 0;
  // Binds the timer to this frame and queues its start (a running timer is restarted).
  virtual int AddTimer(std::shared_ptr<ITimerHandleInterface> timer) = 0;
  // Queues the stop of the timer; its OnTimerClosed follows on the service thread.
  virtual int DelTimer(std::shared_ptr<ITimerHandleInterface> timer) = 0;
  // Certificate checks for the connections of this frame; only while idle (before Init), else -1.
  virtual int SetTlsSettings(const TlsSettings& settings) = 0;

  // fdLimit: sockets per service thread; connectTimeoutMs: time-out of the connection steps in
  // whole seconds (values under 1000 leave the library's default). The notice is held weakly.
  static std::shared_ptr<IWebsocketClient> Create(unsigned fdLimit, int connectTimeoutMs,
                                                  std::shared_ptr<IWebsocketNotic> notice,
                                                  void* user);
};

}  // namespace websocket_client
