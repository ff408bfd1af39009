// CHttpFrame: the implementation of IHttpClient. See http_client.h for the contract.
#pragma once

#include <curl/curl.h>
#include <uv.h>

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "asyn_oper.h"
#include "http_client/http_client.h"

namespace http_client {

class CHttpHandle;
class CTimerHandle;
class CUdpHandle;

// A libcurl share handle with one mutex per lock-data kind. Transfers attached to it hold a
// reference, so it outlives every easy handle that uses it, also after its frame has gone.
class CurlShare {
 public:
  // 0 with |out| set, or left empty when libcurl makes no share; -1 (logged) when the share's
  // user data or lock functions cannot be set.
  static int Create(std::shared_ptr<CurlShare>& out);
  ~CurlShare();
  CURLSH* get() const { return share_; }

 private:
  static void OnShareLock(CURL* easy, curl_lock_data kind, curl_lock_access access, void* self);
  static void OnShareUnLock(CURL* easy, curl_lock_data kind, void* self);

  CURLSH* share_ = nullptr;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

class CHttpFrame : public IHttpClient, public std::enable_shared_from_this<CHttpFrame> {
 public:
  CHttpFrame();
  ~CHttpFrame() override;

  int Init(std::shared_ptr<IHttpNotic> notice, bool multiplex, bool share, uint64_t user) override;
  int Start(bool wait) override;
  bool WaitRunning(int ms) override;
  int Stop(bool async) override;
  int AddHttpReq(std::shared_ptr<IHttpHandleInterface> handle, bool async, HttpDoneFunc done,
                 void* user) override;
  int DelHttpReq(std::shared_ptr<IHttpHandleInterface> handle, bool async, HttpDoneFunc done,
                 void* user) override;
  int AddTimerReq(std::shared_ptr<ITimerHandleInterface> timer, bool async, TimerDoneFunc done,
                  void* user) override;
  int DelTimerReq(std::shared_ptr<ITimerHandleInterface> timer, bool async, TimerDoneFunc done,
                  void* user) override;
  int AddUdpReq(std::shared_ptr<IUdpHandleInterface> socket, bool async, UdpDoneFunc done,
                void* user) override;
  int DelUdpReq(std::shared_ptr<IUdpHandleInterface> socket, bool async, UdpDoneFunc done,
                void* user) override;

  // Queues a record of one of the frame's objects; -1 (logged with |refusal|, a text without the
  // "[HTTP_CLIENT]" tag) when the loop does not run. Any thread.
  int PushAsynOper(const std::shared_ptr<AsynOperReq>& req, const char* refusal);

  bool IsLoopThread() const;
  bool IsRunning();
  // Loop thread only: the loop (null after release), the multi handle, the share.
  uv_loop_t* loop() const { return loop_.get(); }
  CURLM* multi() const { return multi_; }
  const std::shared_ptr<CurlShare>& share() const { return share_; }
  // Loop thread only: true once OnStop has begun.
  bool stopping() const { return stopping_; }

  // Loop thread only: bookkeeping of what must be ended at a stop.
  void TrackTransfer(CHttpHandle* handle, bool running);
  void TrackTimer(const std::shared_ptr<CTimerHandle>& timer, bool open);
  void TrackUdp(const std::shared_ptr<CUdpHandle>& socket, bool open);

 private:
  int QueueOrRun(const std::shared_ptr<AsynOperReq>& req, bool async);
  void ReleaseInit();
  void FrameThread();
  void Release();
  void OnStop();
  void OnAsynReq();
  void EndInFlight();
  void CheckMultiInfo();

  static void OnStopCb(uv_async_t* h);
  static void OnReqCb(uv_async_t* h);
  static void OnPrepareCb(uv_prepare_t* h);
  static void OnTimeoutCb(uv_timer_t* h);
  static void CurlPerformCb(uv_poll_t* h, int status, int events);
  static int HandleSocket(CURL* easy, curl_socket_t s, int action, void* userp, void* socketp);
  static int StartTimeout(CURLM* multi, long timeout_ms, void* userp);

  std::atomic<int> init_state_{0};  // 0 none, 1 initialising, 2 initialised, 3 releasing
  std::mutex thread_mutex_;
  std::thread thread_;              // guarded by thread_mutex_
  // A loop thread was started for this Init (it may not be in its loop yet, or may be draining
  // after a stop); cleared by the next Init. Guarded by thread_mutex_.
  bool started_ = false;
  std::atomic<long> loop_tid_{0};
  std::shared_ptr<IHttpNotic> notice_;
  uint64_t user_ = 0;
  std::shared_ptr<uv_loop_t> loop_;
  uv_async_t stop_async_{};
  uv_timer_t curl_timer_{};
  uv_async_t req_async_{};
  uv_prepare_t prepare_{};

  std::mutex mutex_;
  bool running_ = false;                               // guarded by mutex_
  // A stop was asked for this run: by Stop before the loop's first iteration (the loop then
  // stops there), or by OnStop. Cleared by Init. Guarded by mutex_.
  bool stop_asked_ = false;
  uint64_t run_ = 0;  // counts Inits; guarded by mutex_
  std::list<std::shared_ptr<AsynOperReq>> oper_list_;  // guarded by mutex_

  CURLM* multi_ = nullptr;
  std::shared_ptr<CurlShare> share_;

  // Loop thread only.
  bool stopping_ = false;
  std::unordered_set<CHttpHandle*> transfers_;  // in the multi handle; alive through their context
  std::list<std::weak_ptr<CTimerHandle>> timers_;
  std::list<std::weak_ptr<CUdpHandle>> sockets_;
};

}  // namespace http_client
