// The HTTP client frame: one libuv loop on a thread of its own ("Http") driving one libcurl multi
// handle, plus the timers and UDP sockets added to it.
//
// Every libcurl and libuv call for the frame's objects is made on the loop thread. Operations
// called from other threads are queued and run there; a caller already on the loop thread (inside
// a notice or done callback) that passes async=false has its operation run inside the call. All
// notices and done callbacks arrive on the loop thread (one exception: a failed name lookup of a
// UDP socket is reported on a resolver thread).
//
// Order: Create, Init, Start, adds and deletes from any thread, Stop. After the loop thread has
// ended the frame may be initialised and started again. Stop is bounded: transfers still running
// are ended with OnHttpFinish -2, timers and sockets still open are closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http_client/http_client_export.h"
#include "http_client/http_handle_interface.h"
#include "http_client/timer_handle_interface.h"
#include "http_client/udp_handle_interface.h"

namespace http_client {

class IHttpClient;

// The frame's stop notice: called once per run on the loop thread after the loop has ended and
// before the frame releases its libcurl and libuv objects.
class IHttpNotic {
 public:
  virtual void OnHttpFrameStop(std::shared_ptr<IHttpClient> frame, uint64_t user) = 0;

 protected:
  ~IHttpNotic() = default;
};

// Done callbacks of the add and delete operations: the object, the call's user, 0 or -1.
using HttpDoneFunc = std::function<void(std::shared_ptr<IHttpHandleInterface>, void*, int)>;
using UdpDoneFunc = std::function<void(std::shared_ptr<IUdpHandleInterface>, void*, int)>;

class HTTP_CLIENT_EXPORT IHttpClient {
 public:
  // A new, not initialised frame. The first call initialises libcurl for the process.
  static std::shared_ptr<IHttpClient> Create();

  // multiplex: HTTP/2 multiplexing and connection limits; share: DNS, TLS-session, connection
  // and cookie cache shared by the frame's transfers. 0, or -1 (also when already initialised).
  virtual int Init(std::shared_ptr<IHttpNotic> notice, bool multiplex, bool share,
                   uint64_t user) = 0;
  // Starts the loop thread; with wait, returns once the loop runs. -1 when not initialised.
  virtual int Start(bool wait) = 0;
  // Polls every 10 ms for up to ms milliseconds (at least once); true when the loop runs.
  virtual bool WaitRunning(int ms) = 0;
  // Stops the loop. From another thread it waits until the loop thread has ended (bounded).
  // On the loop thread with async=false the stop runs inside the call. -1 when not running.
  virtual int Stop(bool async) = 0;

  // Queued operations return 0 at once and report through done; an add still queued when the
  // frame stops is cancelled (done gets -1). Adds return -1 when the loop does not run.
  virtual int AddHttpReq(std::shared_ptr<IHttpHandleInterface> handle, bool async,
                         HttpDoneFunc done, void* user) = 0;
  virtual int DelHttpReq(std::shared_ptr<IHttpHandleInterface> handle, bool async,
                         HttpDoneFunc done, void* user) = 0;
  virtual int AddTimerReq(std::shared_ptr<ITimerHandleInterface> timer, bool async,
                          TimerDoneFunc done, void* user) = 0;
  virtual int DelTimerReq(std::shared_ptr<ITimerHandleInterface> timer, bool async,
                          TimerDoneFunc done, void* user) = 0;
  virtual int AddUdpReq(std::shared_ptr<IUdpHandleInterface> socket, bool async, UdpDoneFunc done,
                        void* user) = 0;
  virtual int DelUdpReq(std::shared_ptr<IUdpHandleInterface> socket, bool async, UdpDoneFunc done,
                        void* user) = 0;
  virtual ~IHttpClient() = default;

 protected:
  IHttpClient() = default;
  IHttpClient(const IHttpClient&) = default;
  IHttpClient& operator=(const IHttpClient&) = default;
};

// Process-wide TLS settings of every HTTPS transfer (any thread; read by IHttpHandleInterface::Init).
// Certificates are always checked against the system CAs and this CA file (PEM), when set.
// Null or "" clears it. 0, or -1 when the file cannot be read.
HTTP_CLIENT_EXPORT int SetTlsCaFile(const char* path);
// The CA file set with SetTlsCaFile; empty when none. The process's other TLS clients (the stream
// session's WebSocket) trust it as well.
HTTP_CLIENT_EXPORT std::string GetTlsCaFile();
// Lets IHttpHandleInterface::SetSslVerify(nullptr) switch certificate checking off. Off by
// default: without this call every HTTPS transfer checks the server's certificate and name.
HTTP_CLIENT_EXPORT void AllowInsecureTls(bool allow);

}  // namespace http_client
