/*
 * Runs a libuv timer on the loop of the frame it is added to and passes its ticks and its close to
 * a notice object. An add request reaching DealAsynOper initialises and starts the timer; a
 * delete, a frame stop or a failed start closes it, and OnClosedCb finishes the job. Stop and
 * again calls act directly on the loop thread and are queued to the frame from other threads.
 * Between initialisation and OnClosedCb, a heap-held reference in the libuv handle keeps the
 * object alive.
 */
#include "timer_handle.h"

#include "http_frame.h"
#include "http_log.h"

namespace http_client {

std::shared_ptr<ITimerHandleInterface> ITimerHandleInterface::Create(
    std::shared_ptr<ITimerHandleNotic> notice, uint64_t firstTimeoutMs, uint64_t repeatMs,
    void* user) {
  return std::make_shared<CTimerHandle>(std::move(notice), firstTimeoutMs, repeatMs, user);
}

std::shared_ptr<ITimerHandleInterface> ITimerHandleInterface::Create(TimerFunc onTimer,
                                                                     TimerFunc onClosed,
                                                                     uint64_t firstTimeoutMs,
                                                                     uint64_t repeatMs,
                                                                     void* user) {
  return std::make_shared<CTimerHandle>(
      std::make_shared<CFunctionTimerNotic>(std::move(onTimer), std::move(onClosed)),
      firstTimeoutMs, repeatMs, user);
}

CTimerHandle::CTimerHandle(std::shared_ptr<ITimerHandleNotic> notice, uint64_t firstTimeoutMs,
                           uint64_t repeatMs, void* user)
    : first_timeout_ms_(firstTimeoutMs), repeat_ms_(repeatMs), notice_(std::move(notice)),
      user_(user) {}

std::shared_ptr<CHttpFrame> CTimerHandle::frame() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  return frame_;
}

int CTimerHandle::StopTimer(TimerDoneFunc done, void* user) {
  return QueueOrAct(TimerStop, std::move(done), user, "Can not stop timer req now");
}

int CTimerHandle::AgainTimer(TimerDoneFunc done, void* user) {
  return QueueOrAct(TimerAgain, std::move(done), user, "Can not again timer req now");
}

// Before an add has been dealt with there is no frame, so the call returns -1. On the loop thread
// a failure is told by the return value alone and done is not called. A queued request instead
// returns whether the frame took it, and done later hears the outcome, 0 or -1.
int CTimerHandle::QueueOrAct(AsynOperType type, TimerDoneFunc done, void* user,
                             const char* refusal) {
  auto f = frame();
  if (!f) return -1;
  if (!f->IsRunning()) {
    HTTP_LOG(kLogError, "%s", refusal);
    return -1;
  }
  if (!f->IsLoopThread()) {
    return f->PushAsynOper(std::make_shared<AsynTimerReq>(type, shared_from_this(), user, std::move(done)),
                           refusal);
  }
  int rc = type == TimerStop ? DoStop() : DoAgain();
  if (rc != 0) {
    HTTP_LOG(kLogError, "%s", type == TimerStop ? "stop timer failed" : "again timer failed");
    return -1;
  }
  if (done) done(shared_from_this(), user, 0);
  return 0;
}

int CTimerHandle::DoStop() {
  // Nothing to stop counts as success here, while DoAgain treats the same state as an error.
  if (!started_ || closing_) return 0;
  int rc = uv_timer_stop(&timer_);
  if (rc != 0) {
    HTTP_LOG(kLogError, "err[%d:%s]uv_timer_stop[%d:%d] failed", rc, uv_strerror(rc),
             static_cast<int>(first_timeout_ms_), static_cast<int>(repeat_ms_));
    return -1;
  }
  return 0;
}

int CTimerHandle::DoAgain() {
  if (!started_ || closing_) return -1;
  // libuv restarts with the repeat interval, not the first timeout: with 500 and 2000, the next
  // tick comes 2000 ms from now. A repeat of 0 restarts nothing, yet the call still returns 0.
  int rc = uv_timer_again(&timer_);
  if (rc != 0) {
    HTTP_LOG(kLogError, "err[%d:%s]uv_timer_again[%d:%d] failed", rc, uv_strerror(rc),
             static_cast<int>(first_timeout_ms_), static_cast<int>(repeat_ms_));
    return -1;
  }
  return 0;
}

void CTimerHandle::Close() {
  if (!started_ || closing_) return;
  // Set before uv_close because libuv aborts on a second close of the same handle; DoStop, DoAgain
  // and Close all test this flag.
  closing_ = true;
  uv_close(reinterpret_cast<uv_handle_t*>(&timer_), &CTimerHandle::OnClosedCb);
}

void CTimerHandle::CloseAtStop() {
  DoStop();
  Close();
}

int CTimerHandle::DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                               const std::shared_ptr<CHttpFrame>& frame) {
  auto* r = static_cast<AsynTimerReq*>(req.get());
  auto self = shared_from_this();
  switch (req->type) {
    case TimerAdd: {
      int result = 0;
      if (started_) {
        // A timer is started once; adding it again would re-initialise a live libuv handle.
        HTTP_LOG(kLogError, "Init timer failed: timer[%p] already added", static_cast<void*>(this));
        result = -1;
      } else if (frame->loop() == nullptr || uv_timer_init(frame->loop(), &timer_) != 0) {
        HTTP_LOG(kLogError, "Init timer failed");
        result = -1;
      } else {
        // Set as soon as uv_timer_init succeeds, not after the start, because an initialised
        // handle must go through uv_close and Close ignores a timer that is not started.
        started_ = true;
        // The handle's reference to this object until its close has completed.
        timer_.data = new std::shared_ptr<CTimerHandle>(self);
        {
          std::lock_guard<std::mutex> lock(frame_mutex_);
          frame_ = frame;
        }
        // Frame and tracking are set before the start so that a failed start can use the normal
        // close path, where OnClosedCb looks up the frame and untracks the timer.
        frame->TrackTimer(self, true);
        int rc = uv_timer_start(&timer_, &CTimerHandle::OnTimerCb, first_timeout_ms_, repeat_ms_);
        if (rc != 0) {
          HTTP_LOG(kLogError, "err[%d:%s]uv_timer_start[%d:%d] failed", rc, uv_strerror(rc),
                   static_cast<int>(first_timeout_ms_), static_cast<int>(repeat_ms_));
          HTTP_LOG(kLogError, "Start timer failed");
          // The add then reports -1 at once, and OnTimerClosed still follows when the close
          // completes.
          Close();
          result = -1;
        }
      }
      if (r->done) r->done(self, r->user, result);
      return result;
    }
    case TimerDel: {
      int result = 0;
      // Deleting a timer that was not started or is already closing reports 0. If the stop fails,
      // the timer stays open and done gets -1.
      if (started_ && !closing_) {
        if (DoStop() != 0) {
          HTTP_LOG(kLogError, "stop timer failed");
          result = -1;
        } else {
          Close();
        }
      }
      if (r->done) r->done(self, r->user, result);
      return 0;
    }
    case TimerStop: {
      int result = DoStop();
      if (r->done) r->done(self, r->user, result);
      return 0;
    }
    case TimerAgain: {
      int result = DoAgain();
      if (result != 0) HTTP_LOG(kLogError, "again timer failed");
      if (r->done) r->done(self, r->user, result);
      return 0;
    }
    default:
      return -1;
  }
}

bool CTimerHandle::CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) {
  // Only a cancelled add has its done callback called, with -1; other request types return false
  // with no callback.
  if (req->type != TimerAdd) return false;
  auto* r = static_cast<AsynTimerReq*>(req.get());
  if (r->done) r->done(shared_from_this(), r->user, -1);
  return true;
}

void CTimerHandle::OnTimerCb(uv_timer_t* h) {
  // The copied reference keeps the object alive through the callback, whatever the notice releases
  // meanwhile.
  auto self = *static_cast<std::shared_ptr<CTimerHandle>*>(h->data);
  if (self->notice_) self->notice_->OnTimer(self, self->user_);
}

void CTimerHandle::OnClosedCb(uv_handle_t* h) {
  auto* cell = static_cast<std::shared_ptr<CTimerHandle>*>(h->data);
  // Copied before the cell is deleted, since the cell may hold the last reference to this object.
  std::shared_ptr<CTimerHandle> self = *cell;
  h->data = nullptr;
  delete cell;
  std::shared_ptr<CHttpFrame> frame = self->frame();
  if (frame) frame->TrackTimer(self, false);
  // Moved out so that the notice is released after its final callback, which also breaks a
  // reference cycle if the notice holds this timer.
  auto notice = std::move(self->notice_);
  self->notice_.reset();
  if (notice) notice->OnTimerClosed(self, self->user_);
}

}  // namespace http_client
