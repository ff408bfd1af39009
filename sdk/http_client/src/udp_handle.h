// CUdpHandle: a connected UDP socket of a frame. See udp_handle_interface.h for the contract.
#pragma once

#include <uv.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "async_resolver/async_resolver_interface.h"
#include "asyn_oper.h"
#include "http_client/udp_handle_interface.h"

namespace http_client {

class CHttpFrame;

class CUdpHandle : public IUdpHandleInterface,
                   public IAsynOperInterface,
                   public async_resolver_interface::IAsyncResolverResultNotic,
                   public std::enable_shared_from_this<CUdpHandle> {
 public:
  CUdpHandle(std::shared_ptr<IUdpHandleNotic> notice, const char* host, int port, void* user);
  ~CUdpHandle() override = default;

  int Send(std::shared_ptr<std::vector<char>> payload) override;

  int DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                   const std::shared_ptr<CHttpFrame>& frame) override;
  bool CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) override;

  // Resolver thread: the answer of the name lookup started by UdpAdd.
  void OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                            const std::string& dnsServers, void* user) override;

  // Loop thread, frame stopping: close an open socket (OnUdpState -2 follows).
  void CloseAtStop();

 private:
  int UdpAddOper(const std::shared_ptr<AsynUdpReq>& req, const std::shared_ptr<CHttpFrame>& frame);
  int Open(const std::shared_ptr<CHttpFrame>& frame);
  int SendNow(const std::shared_ptr<std::vector<char>>& payload);
  void CloseHandle(bool report);
  std::shared_ptr<CHttpFrame> frame();
  void Notify(int state);

  static void OnAlloc(uv_handle_t* h, size_t suggested, uv_buf_t* buf);
  static void OnRecv(uv_udp_t* h, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                     unsigned flags);
  static void OnSent(uv_udp_send_t* req, int status);
  static void OnClosed(uv_handle_t* h);

  // The add waiting for a name lookup. The resolver gets only the lookup's number as its user
  // pointer: a lookup that the resolver drops (at process exit) leaves nothing behind, and one
  // that ends after a DelUdpReq finds no add and opens nothing.
  struct PendingAdd {
    uint64_t lookup = 0;    // number of the lookup the add waits for; 0 when none
    bool resolved = false;  // the lookup ended well; the add is queued to the loop thread
    bool refused = false;   // ... but the frame refused that add (it was stopping)
    UdpDoneFunc done;
    void* user = nullptr;
  };
  // Takes the pending add when it waits for |lookup| (any lookup when 0); empty done otherwise.
  bool TakePending(uint64_t lookup, bool onlyResolved, UdpDoneFunc& done, void** user);

  std::mutex pending_mutex_;
  PendingAdd pending_;       // guarded by pending_mutex_
  uint64_t last_lookup_ = 0;  // guarded by pending_mutex_

  std::mutex frame_mutex_;
  std::shared_ptr<CHttpFrame> frame_;  // guarded by frame_mutex_; set by the first UdpAdd
  std::shared_ptr<IUdpHandleNotic> notice_;
  std::string host_;
  // Written by the resolver thread under pending_mutex_ before it queues the second add; read
  // on the loop thread under pending_mutex_, or once the add waiting for them has been taken.
  bool ipv4_ = true;
  std::string address_;
  int port_;
  void* user_;
  std::atomic<int> state_{0};  // 0 closed, 1 opening, 2 open, 3 closing
  uv_udp_t handle_{};
  // Loop thread only.
  bool handle_busy_ = false;   // the libuv handle is initialised and its close has not completed
  bool report_close_ = false;  // the close callback reports -2 (an opened socket)
};

}  // namespace http_client
