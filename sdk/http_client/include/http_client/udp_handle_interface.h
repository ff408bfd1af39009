// A connected UDP socket run by a frame (see http_client.h). The host may be a name (resolved
// through the process resolver), an IPv4 or an IPv6 address. Add it with AddUdpReq: OnUdpState
// reports 0 once it is connected (or -1); then OnUdpRecv gets every datagram and Send sends.
// DelUdpReq closes it and OnUdpState reports -2.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "http_client/http_client_export.h"

namespace http_client {

class IUdpHandleInterface;

// Socket states reported by OnUdpState.
enum UdpState : int { kUdpConnected = 0, kUdpFailed = -1, kUdpClosed = -2 };

// Socket notices; called on the frame's loop thread, except a failed name lookup, which is
// reported on a resolver thread.
class IUdpHandleNotic {
 public:
  virtual void OnUdpState(std::shared_ptr<IUdpHandleInterface> socket, int state, void* user) = 0;
  // One datagram; data is valid during the call only. sender: numeric address.
  virtual void OnUdpRecv(const char* data, int64_t length, const char* sender, void* user) = 0;

 protected:
  ~IUdpHandleNotic() = default;
};

class HTTP_CLIENT_EXPORT IUdpHandleInterface {
 public:
  // A new closed socket; host must not be null.
  static std::shared_ptr<IUdpHandleInterface> Create(std::shared_ptr<IUdpHandleNotic> notice,
                                                     const char* host, int port, void* user);

  // Sends one datagram (kept, not copied, until sent). Any thread: on the loop thread the
  // result is the send's; elsewhere the datagram is queued and 0 means it was queued. -1 when
  // the socket is not open or the frame does not run.
  virtual int Send(std::shared_ptr<std::vector<char>> payload) = 0;

  IUdpHandleInterface() = default;
  IUdpHandleInterface(const IUdpHandleInterface&) = default;
  IUdpHandleInterface(IUdpHandleInterface&&) = default;
  IUdpHandleInterface& operator=(const IUdpHandleInterface&) = default;
  IUdpHandleInterface& operator=(IUdpHandleInterface&&) = default;

 protected:
  ~IUdpHandleInterface() = default;
};

}  // namespace http_client
