// CTimerHandle: a libuv timer of a frame. See timer_handle_interface.h for the contract.
#pragma once

#include <uv.h>

#include <memory>
#include <mutex>

#include "asyn_oper.h"
#include "http_client/timer_handle_interface.h"

namespace http_client {

class CHttpFrame;

class CTimerHandle : public ITimerHandleInterface,
                     public IAsynOperInterface,
                     public std::enable_shared_from_this<CTimerHandle> {
 public:
  CTimerHandle(std::shared_ptr<ITimerHandleNotic> notice, uint64_t firstTimeoutMs,
               uint64_t repeatMs, void* user);
  ~CTimerHandle() override = default;

  int StopTimer(TimerDoneFunc done, void* user) override;
  int AgainTimer(TimerDoneFunc done, void* user) override;

  int DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                   const std::shared_ptr<CHttpFrame>& frame) override;
  bool CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) override;

  // Loop thread, frame stopping: close the timer (OnTimerClosed follows).
  void CloseAtStop();

 private:
  int QueueOrAct(AsynOperType type, TimerDoneFunc done, void* user, const char* refusal);
  int DoStop();
  int DoAgain();
  void Close();
  std::shared_ptr<CHttpFrame> frame();

  static void OnTimerCb(uv_timer_t* h);
  static void OnClosedCb(uv_handle_t* h);

  std::mutex frame_mutex_;
  std::shared_ptr<CHttpFrame> frame_;  // guarded by frame_mutex_; set when started
  uv_timer_t timer_{};
  uint64_t first_timeout_ms_;
  uint64_t repeat_ms_;
  std::shared_ptr<ITimerHandleNotic> notice_;
  void* user_;
  // Loop thread only.
  bool started_ = false;  // initialised on the loop; stays true (a timer is started once)
  bool closing_ = false;
};

}  // namespace http_client
