/*
 * Runs each timer as a separately allocated UvTimer on the frame's loop; StopTimer and AgainTimer
 * only hand the request to the bound frame, which calls Close or Restart. A closed UvTimer keeps
 * its reference to the handle until libuv's close callback, so an old one may still be closing
 * while its successor runs.
 */
#include "timer_handle.h"

#include "websocket_frame.h"

namespace websocket_client {

std::shared_ptr<ITimerHandleInterface> ITimerHandleInterface::Create(
    std::shared_ptr<ITimerHandleNotic> notice, uint64_t firstMs, uint64_t repeatMs, void* user) {
  return std::make_shared<CTimerHandle>(std::move(notice), firstMs, repeatMs, user);
}

CTimerHandle::CTimerHandle(std::shared_ptr<ITimerHandleNotic> notice, uint64_t firstMs,
                           uint64_t repeatMs, void* user)
    : notice_(notice), user_(user), firstMs_(firstMs), repeatMs_(repeatMs) {}

void CTimerHandle::StopTimer() {
  if (auto frame = Frame()) frame->DelTimer(shared_from_this());
}

int CTimerHandle::AgainTimer() {
  if (auto frame = Frame()) frame->AgainTimer(shared_from_this());
  return 0;
}

void CTimerHandle::BindFrame(const std::shared_ptr<CWebsocketFrame>& frame) {
  std::lock_guard<std::mutex> lock(frameMutex_);
  frame_ = frame;
}

std::shared_ptr<CWebsocketFrame> CTimerHandle::Frame() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  // Null once the frame is gone; the weak reference keeps a timer from prolonging its frame's
  // life.
  return frame_.lock();
}

void CTimerHandle::Start(uv_loop_t* loop) {
  Close();
  auto* t = new UvTimer;
  t->owner = shared_from_this();
  uv_timer_init(loop, &t->timer);
  t->timer.data = t;
  uvTimer_ = t;
  uv_timer_start(&t->timer, &CTimerHandle::OnUvTimer, firstMs_, repeatMs_);
}

void CTimerHandle::Restart(uv_loop_t* loop) {
  if (!uvTimer_) {
    Start(loop);
    return;
  }
  // The same libuv handle is reused, so no OnTimerClosed follows. With firstMs_ 500 and repeatMs_
  // 1000, the next tick is due 500 ms from now, then every 1000.
  uv_timer_stop(&uvTimer_->timer);
  uv_timer_start(&uvTimer_->timer, &CTimerHandle::OnUvTimer, firstMs_, repeatMs_);
}

void CTimerHandle::Close() {
  if (!uvTimer_) return;
  UvTimer* t = uvTimer_;
  // Cleared before the close completes, so Running() is false at once and a second Close does
  // nothing.
  uvTimer_ = nullptr;
  uv_timer_stop(&t->timer);
  uv_close(reinterpret_cast<uv_handle_t*>(&t->timer), &CTimerHandle::OnUvClosed);
}

void CTimerHandle::OnUvTimer(uv_timer_t* handle) {
  auto* t = static_cast<UvTimer*>(handle->data);
  std::shared_ptr<CTimerHandle> self = t->owner;  // the callback may close the timer
  if (auto notice = self->notice_.lock()) notice->OnTimer(self, self->user_);
}

void CTimerHandle::OnUvClosed(uv_handle_t* handle) {
  auto* t = static_cast<UvTimer*>(handle->data);
  // Moved out first, so the handle outlives the delete and can be passed to the notice.
  std::shared_ptr<CTimerHandle> self = std::move(t->owner);
  delete t;
  if (auto notice = self->notice_.lock()) notice->OnTimerClosed(self, self->user_);
}

}  // namespace websocket_client
