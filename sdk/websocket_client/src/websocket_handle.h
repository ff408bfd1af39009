#pragma once

#include <libwebsockets.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "async_resolver/async_resolver_interface.h"
#include "base_handle.h"
#include "message_assembler.h"
#include "websocket_client/websocket_handle_interface.h"

namespace websocket_client {

class CWebsocketFrame;

// One queued outgoing message.
struct SendBuffer {
  std::shared_ptr<std::vector<char>> data;
  int type = 0;
  char* payload = nullptr;  // into data
  size_t length = 0;        // bytes still to write
  bool headRoomReady = false;  // payload is preceded by kHeadRoom bytes of data
  bool framed = false;         // payload now starts with the masked frame's header (written raw)
  uint64_t seq = 0;            // the handle's count of queued messages when this one was queued
};

class CWebsocketHandle : public IWebsocketHandleInterface,
                         public async_resolver_interface::IAsyncResolverResultNotic,
                         public CBaseHandle,
                         public std::enable_shared_from_this<CWebsocketHandle> {
 public:
  static constexpr unsigned kHeadRoom = 16;
  // A Send is refused once this many messages wait.
  static constexpr size_t kMaxQueued = 512;
  // A stop writes what is still queued before the connection ends, within these bounds: a peer
  // that stops reading holds the close no longer than kCloseFlushMs, and no more than
  // kCloseFlushBytes of payload go out after the stop.
  static constexpr int kCloseFlushMs = 1000;
  static constexpr size_t kCloseFlushBytes = 4u << 20;

  CWebsocketHandle();
  ~CWebsocketHandle() override;

  int Init(const char* url, std::shared_ptr<IWebsocketHandleNotic> notice, void* user) override;
  int Disconnect() override;
  int Send(std::shared_ptr<std::vector<char>> data, int type, bool headRoomReady) override;
  std::string GetResolvedAddress() override;
  bool IsAddressResolved() override;
  std::string GetDnsServers() override;

  // Resolver thread.
  void OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                            const std::string& dnsServers, void* user) override;

  // Any thread.
  void BindFrame(const std::shared_ptr<CWebsocketFrame>& frame);
  std::shared_ptr<CWebsocketFrame> Frame();
  // The address to connect to: the resolved one, else the URL's host.
  std::string ConnectAddress() { return GetResolvedAddress(); }
  std::string Host();
  bool HasConnection() const { return wsi_.load() != nullptr; }
  // Names the current run (Init to Disconnect) for its lookups; a lookup carries it as its user
  // pointer, and an answer of an earlier run is not taken.
  uint64_t LookupTicket() const { return lookupTicket_.load(); }
  // Ends the current run's pending lookup: its answer starts nothing (the frame's DelWebsocket;
  // a later AddWebsocket asks again under the new ticket).
  void EndLookup() { ++lookupTicket_; }
  // Takes the address from a resolver result (IPv4 preferred) for the run named by ticket. false
  // when it holds none, or (*stale set when given) when a new Init has begun meanwhile.
  bool SetResolvedAddress(const std::shared_ptr<addrinfo>& result, const std::string& dnsServers,
                          uint64_t ticket, bool* stale = nullptr);

  // Service thread only.
  int StartConnect();
  // Ends the connection: the data messages queued so far are written first (within the bounds
  // above), then the socket is closed. 0 always.
  int StopConnect();
  void RequestWrite();
  // Called by the frame's protocol callback; the result goes back to libwebsockets.
  int HandleEvent(lws* wsi, int reason, void* in, size_t len);

 private:
  void ReportState(int state);
  std::string LogUrl();  // a copy of logUrl_, under the shared lock
  // An event of a connection that is not the handle's current one (see HandleEvent).
  int HandleLeftEvent(lws* wsi, int reason, const std::string& url);
  int OnWriteable(lws* wsi);
  // The writeable callback of a stopped connection: the next queued message, or the end.
  int OnWriteableClosing(lws* wsi);
  // Writes (part of) the first queued message: 0, or -1 when the connection must end.
  // *written is set to the payload bytes handed to the library.
  int WriteFront(lws* wsi, size_t* written);
  int SendClose(lws* wsi, const SendBuffer& buf);
  int OnReceive(lws* wsi, const char* in, size_t len);
  int VerifyServerCert(void* x509StoreCtx, int preverifyOk);
  void DropQueue();

  std::vector<char> urlBuffer_;  // the URL, cut in place by the parser
  std::string path_;
  std::string host_;             // the URL's host (Host header, TLS name and certificate check)
  std::string logUrl_;           // the URL without its query, for log lines
  std::weak_ptr<IWebsocketHandleNotic> notice_;
  void* user_ = nullptr;
  std::atomic<int> state_{0};    // 0 idle, 1 initialising, 2 initialised, 3 disconnecting
  bool tls_ = false;
  lws_client_connect_info info_{};
  std::atomic<lws*> wsi_{nullptr};  // written under rwLock_ (exclusive)
  lws* pwsiSlot_ = nullptr;         // service thread: libwebsockets writes the new connection here
  lws_retry_bo_t retryPolicy_{};
  std::mutex frameMutex_;
  std::weak_ptr<CWebsocketFrame> frame_;  // guarded by frameMutex_

  std::mutex sendMutex_;
  std::deque<std::shared_ptr<SendBuffer>> sendQueue_;  // guarded by sendMutex_
  // A message record written whole and held by nobody, kept for the next Send: a connection
  // that answers a short message now and then allocates no record per answer.
  std::shared_ptr<SendBuffer> spareBuffer_;  // guarded by sendMutex_
  uint64_t sendSeq_ = 0;                     // guarded by sendMutex_
  // A write request (frame operation) is queued and not yet handled by the service thread.
  std::atomic<bool> writeRequested_{false};

  // Service thread only.
  CMessageAssembler assembler_;
  bool closing_ = false;
  int64_t closeDeadlineMs_ = 0;     // while closing_: the queue is no longer written after this
  size_t closeBytesLeft_ = 0;       // while closing_: payload bytes still allowed out
  bool closeSent_ = false;
  bool connected_ = false;
  bool verifyPeer_ = true;
  bool errorReported_ = false;
  bool destroyReported_ = false;
  std::shared_ptr<CWebsocketHandle>* userCell_ = nullptr;  // the user data given to the library

  char resolvedBuffer_[1025] = {};
  std::atomic<bool> addressResolved_{false};
  std::shared_mutex rwLock_;
  std::string resolvedAddress_;  // guarded by rwLock_
  std::string dnsServers_;       // guarded by rwLock_
  std::atomic<uint64_t> lookupTicket_{0};  // raised by Init (under rwLock_), Disconnect and EndLookup
};

}  // namespace websocket_client
