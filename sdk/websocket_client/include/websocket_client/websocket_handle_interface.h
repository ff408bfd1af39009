// One WebSocket client connection. Initialise it with a URL, hand it to a frame with
// IWebsocketClient::AddWebsocket, send with Send, and hear about its states and every complete
// received message through IWebsocketHandleNotic.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "websocket_client/websocket_client_export.h"

namespace websocket_client {

class IWebsocketHandleInterface;

// Connection states reported through IWebsocketHandleNotic::OnWSState.
enum WsState : int {
  kWsConnected = 0,       // handshake done
  kWsClosed = 1,          // closed after being connected
  kWsError = 2,           // the connection attempt failed
  kWsConnecting = 3,      // the connection attempt has started
  kWsDestroyed = 4,       // the end of every connection that was attempted
  kWsResolved = 5,        // the host was resolved by a lookup (not from the cache)
  kWsResolveFailed = 6,   // the lookup failed, or the frame was gone after it
};

// Types of Send and of OnWSRecv.
enum WsMessageType : int {
  kWsText = 1,
  kWsBinary = 2,
  kWsClose = 3,  // Send only: close with status 1000, the payload as the reason
  kWsPing = 4,   // Send only
  kWsPong = 5,   // Send only
};

class WEBSOCKET_CLIENT_EXPORT IWebsocketHandleNotic {
 public:
  virtual ~IWebsocketHandleNotic() = default;
  // Service thread: one complete message (type 1 text, 2 binary); data is valid during the call.
  virtual void OnWSRecv(std::shared_ptr<IWebsocketHandleInterface> handle, const char* data,
                        uint64_t len, int type, void* user) = 0;
  // Service thread, except states 5 and 6, which arrive on a resolver thread.
  virtual void OnWSState(std::shared_ptr<IWebsocketHandleInterface> handle, int state,
                         void* user) = 0;
};

class WEBSOCKET_CLIENT_EXPORT IWebsocketHandleInterface {
 public:
  virtual ~IWebsocketHandleInterface() = default;

  // Parses the URL ("ws://" or "wss://"; "http"/"https" are taken alike). -1 for a null URL, a
  // handle that is not idle, or a URL that cannot be parsed. The notice is held weakly. Any thread.
  virtual int Init(const char* url, std::shared_ptr<IWebsocketHandleNotic> notice, void* user) = 0;
  // Queues the close of the connection and makes the handle idle again. -1 unless initialised.
  virtual int Disconnect() = 0;
  // Queues one message (WsMessageType). With headRoomReady the payload starts
  // GetSendDataBuffHeadLen() bytes into data and is written without a copy. 0 when queued;
  // -1 when there is no started connection, the queue is full, the type is unknown or the
  // buffer is shorter than the head room. Any thread.
  virtual int Send(std::shared_ptr<std::vector<char>> data, int type, bool headRoomReady) = 0;
  // The resolved address, or the URL's host before a resolution.
  virtual std::string GetResolvedAddress() = 0;
  // True once a lookup set the address; false after Init and for literal addresses.
  virtual bool IsAddressResolved() = 0;
  // The DNS servers ("a,b") of the resolved address; empty before.
  virtual std::string GetDnsServers() = 0;

  static std::shared_ptr<IWebsocketHandleInterface> Create();
  // Bytes of head room (16) a sender leaves in front of its payload.
  static unsigned GetSendDataBuffHeadLen();
};

}  // namespace websocket_client
