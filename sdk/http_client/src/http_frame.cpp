/*
 * Drives libcurl's multi-socket interface from a libuv loop. libcurl names the sockets and the
 * time-out it wants watched, libuv polls and one timer report back through
 * curl_multi_socket_action, and finished transfers are collected after each such call. Other
 * threads leave records in a list under mutex_ and wake the loop, which runs them in order.
 * init_state_ goes 0 (idle), 1 (Init at work), 2 (ready or running), 3 (releasing) and back to 0,
 * which lets one frame be run again. A stop first closes the list to new records, then empties the
 * loop so that uv_run returns and FrameThread can release everything.
 */
#include "http_frame.h"

#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/mini_jump.h"
#include "base/process_util.h"
#include "http_handle.h"
#include "http_log.h"
#include "timer_handle.h"
#include "udp_handle.h"

namespace http_client {
namespace {

// One socket that libcurl asked the frame to watch; freed by the poll handle's close callback.
struct SocketContext {
  // Embedded in the context, so the context's memory must stay until libuv has finished closing
  // the poll.
  uv_poll_t poll;
  curl_socket_t sockfd;
  // A plain pointer: the loop thread holds a shared reference to the frame for as long as it runs
  // the loop.
  CHttpFrame* frame;
};

// HandleSocket points data at the context itself, which it took from calloc, hence free and not
// delete.
void FreeSocketContext(uv_handle_t* h) { free(h->data); }

// Init zeroes the handles first, so one that was not reached has a null loop and is skipped. One
// that is closing or closed is skipped too, which lets OnStop and Release both close the same
// handles.
void CloseIfOpen(uv_handle_t* h) {
  if (h->loop != nullptr && !uv_is_closing(h)) uv_close(h, nullptr);
}

std::once_flag g_curl_once;

}  // namespace

// ---- CurlShare ---------------------------------------------------------------------------------

int CurlShare::Create(std::shared_ptr<CurlShare>& out) {
  // out is filled at the very end, so a caller sees an empty share both on failure (-1) and when
  // libcurl could not make one (0). On an early return the local object's destructor cleans up the
  // libcurl share.
  out.reset();
  std::shared_ptr<CurlShare> share(new CurlShare());
  share->share_ = curl_share_init();
  if (share->share_ == nullptr) return 0;  // left out: the transfers keep their own caches
  struct Kind { curl_lock_data kind; const char* text; };
  static const Kind kinds[] = {
      {CURL_LOCK_DATA_DNS, "curl_share_setopt CURLSHOPT_SHARE CURL_LOCK_DATA_DNS failed"},
      {CURL_LOCK_DATA_SSL_SESSION, "curl_share_setopt CURLSHOPT_SHARE CURL_LOCK_DATA_SSL_SESSION failed"},
      {CURL_LOCK_DATA_CONNECT, "curl_share_setopt CURLSHOPT_SHARE CURL_LOCK_DATA_CONNECT failed"},
      {CURL_LOCK_DATA_COOKIE, "curl_share_setopt CURLSHOPT_SHARE CURL_LOCK_DATA_COOKIE failed"},
  };
  // A kind that cannot be shared is logged and passed over; each transfer then keeps that cache to
  // itself.
  for (const auto& k : kinds) {
    CURLSHcode rc = curl_share_setopt(share->share_, CURLSHOPT_SHARE, k.kind);
    if (rc != CURLSHE_OK) HTTP_LOG(kLogError, "err[%d:%s]%s", rc, curl_share_strerror(rc), k.text);
  }
  // Without its user data and lock functions the share would be used by the frame's transfers
  // unguarded: that fails Init.
  CURLSHcode rc = curl_share_setopt(share->share_, CURLSHOPT_USERDATA, share.get());
  // libcurl now holds a raw pointer to this object. It stays valid because the libcurl share is
  // cleaned up by this object's own destructor.
  if (rc != CURLSHE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_share_setopt CURLSHOPT_USERDATA failed", rc,
             curl_share_strerror(rc));
    return -1;
  }
  rc = curl_share_setopt(share->share_, CURLSHOPT_LOCKFUNC, &CurlShare::OnShareLock);
  if (rc != CURLSHE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_share_setopt CURLSHOPT_LOCKFUNC failed", rc,
             curl_share_strerror(rc));
    return -1;
  }
  rc = curl_share_setopt(share->share_, CURLSHOPT_UNLOCKFUNC, &CurlShare::OnShareUnLock);
  if (rc != CURLSHE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_share_setopt CURLSHOPT_UNLOCKFUNC failed", rc,
             curl_share_strerror(rc));
    return -1;
  }
  out = std::move(share);
  return 0;
}

// The cleanup may itself call the lock functions, so it has to run while mutexes_ still exists, as
// it does in a destructor body. share_ is null when curl_share_init failed.
CurlShare::~CurlShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

// One mutex per kind, so work on the DNS cache does not hold up the cookies. The access mode is
// ignored: shared readers exclude each other as well.
void CurlShare::OnShareLock(CURL*, curl_lock_data kind, curl_lock_access, void* self) {
  if (kind >= 0 && kind < CURL_LOCK_DATA_LAST) static_cast<CurlShare*>(self)->mutexes_[kind].lock();
}

// Must keep the same range test as OnShareLock, or a mutex would be unlocked that was not locked,
// or stay locked for good.
void CurlShare::OnShareUnLock(CURL*, curl_lock_data kind, void* self) {
  if (kind >= 0 && kind < CURL_LOCK_DATA_LAST)
    static_cast<CurlShare*>(self)->mutexes_[kind].unlock();
}

// ---- factory -----------------------------------------------------------------------------------

std::shared_ptr<IHttpClient> IHttpClient::Create() {
  // Two threads making their first frame at once both wait here until the global set-up is done,
  // since it has to precede other libcurl calls.
  std::call_once(g_curl_once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    // Tied to process exit and not to a frame, because all frames share libcurl's global state.
    std::atexit([] { curl_global_cleanup(); });
  });
  // The frame must be owned by a shared_ptr from the start: Start and the operations call
  // shared_from_this.
  return std::make_shared<CHttpFrame>();
}

CHttpFrame::CHttpFrame() = default;

// The loop thread owns a reference to the frame, so the last release may happen on that very
// thread. It cannot join itself, and destroying a joinable std::thread ends the process, hence the
// detach.
CHttpFrame::~CHttpFrame() {
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (thread_.joinable()) thread_.detach();
  }
  // Initialised but never run: release what Init made.
  if (init_state_.load() == 2 && loop_) ReleaseInit();
  oper_list_.clear();
}

// ---- Init --------------------------------------------------------------------------------------

int CHttpFrame::Init(std::shared_ptr<IHttpNotic> notice, bool multiplex, bool share,
                     uint64_t user) {
  // Just one caller can move the state from 0 to 1; a second or simultaneous Init gets -1. Start
  // and Stop want state 2 and so stay out while the objects are being built.
  int expected = 0;
  if (!init_state_.compare_exchange_strong(expected, 1)) return -1;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    started_ = false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The previous run left this true; OnPrepareCb would otherwise end the new loop in its first
    // iteration.
    stop_asked_ = false;
    // A Start(true) still waiting for an earlier run sees the number change and gives up.
    ++run_;
  }

  // Copes with a half-built frame. The state goes back to 0 last, so that no other Init begins
  // while the objects are still being released.
  auto fail = [this]() {
    ReleaseInit();
    init_state_.store(0);
    return -1;
  };
  loop_ = std::shared_ptr<uv_loop_t>(new uv_loop_t{}, [](uv_loop_t* l) { delete l; });
  int rc = uv_loop_init(loop_.get());
  if (rc != 0) {
    HTTP_LOG(kLogError, "err[%d:%s]uv_loop_init failed", rc, uv_strerror(rc));
    // Does not go through fail(), because ReleaseInit would run and close a loop that was not set
    // up.
    loop_.reset();
    init_state_.store(0);
    return -1;
  }
  // Zeroing marks the handles as not initialised for CloseIfOpen. If the stop async fails, for
  // example, req_async_ still has a null loop and ReleaseInit leaves it alone.
  curl_timer_ = {};
  stop_async_ = {};
  req_async_ = {};
  prepare_ = {};
  if ((rc = uv_timer_init(loop_.get(), &curl_timer_)) != 0) {
    HTTP_LOG(kLogError, "err[%d:%s]uv_timer_init failed", rc, uv_strerror(rc));
    return fail();
  }
  curl_timer_.data = this;
  if ((rc = uv_async_init(loop_.get(), &stop_async_, &CHttpFrame::OnStopCb)) != 0) {
    HTTP_LOG(kLogError, "err[%d:%s]Stop async init failed", rc, uv_strerror(rc));
    return fail();
  }
  stop_async_.data = this;
  if ((rc = uv_async_init(loop_.get(), &req_async_, &CHttpFrame::OnReqCb)) != 0) {
    HTTP_LOG(kLogError, "err[%d:%s]Req async init failed", rc, uv_strerror(rc));
    return fail();
  }
  req_async_.data = this;

  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    HTTP_LOG(kLogError, "curl_multi_init failed");
    return fail();
  }
  struct MultiOpt { CURLMoption opt; const char* text; };
  CURLMcode mc;
  // No transfer is in the multi handle yet, so none of these callbacks is needed before its data
  // pointer has been set.
  if ((mc = curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CHttpFrame::HandleSocket)) != CURLM_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_multi_setopt CURLMOPT_SOCKETFUNCTION failed", mc, curl_multi_strerror(mc));
    return fail();
  }
  if ((mc = curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this)) != CURLM_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_multi_setopt CURLMOPT_SOCKETDATA failed", mc, curl_multi_strerror(mc));
    return fail();
  }
  if ((mc = curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CHttpFrame::StartTimeout)) != CURLM_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_multi_setopt CURLMOPT_TIMERFUNCTION failed", mc, curl_multi_strerror(mc));
    return fail();
  }
  if ((mc = curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this)) != CURLM_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_multi_setopt CURLMOPT_TIMERDATA failed", mc, curl_multi_strerror(mc));
    return fail();
  }
  // These are tuning values, so a refused one is logged and Init goes on. With 2 connections per
  // host, a third parallel HTTP/1.1 transfer to one host waits inside libcurl until a connection
  // is free, while HTTP/2 transfers can share one.
  if (multiplex) {
    // The value must be a long: curl_multi_setopt is variadic and reads a long for these options.
    struct LongOpt { CURLMoption opt; long value; const char* text; };
    static const LongOpt opts[] = {
        {CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX, "curl_multi_setopt CURLMOPT_PIPELINING failed"},
        {CURLMOPT_MAX_PIPELINE_LENGTH, 50, "curl_multi_setopt CURLMOPT_MAX_PIPELINE_LENGTH failed"},
        {CURLMOPT_MAX_HOST_CONNECTIONS, 2, "curl_multi_setopt CURLMOPT_MAX_HOST_CONNECTIONS failed"},
        {CURLMOPT_MAX_TOTAL_CONNECTIONS, 10, "curl_multi_setopt CURLMOPT_MAX_TOTAL_CONNECTIONS failed"},
        {CURLMOPT_MAXCONNECTS, 4, "curl_multi_setopt CURLMOPT_MAXCONNECTS failed"},
    };
    for (const auto& o : opts) {
      if ((mc = curl_multi_setopt(multi_, o.opt, o.value)) != CURLM_OK)
        HTTP_LOG(kLogError, "err[%d:%s]%s", mc, curl_multi_strerror(mc), o.text);
    }
  }
  // A result of 0 with share_ left empty is accepted: the frame then works without shared caches.
  if (share && CurlShare::Create(share_) != 0) return fail();
  notice_ = std::move(notice);
  user_ = user;
  // Set last, after share_, notice_ and user_: a Start on another thread that reads 2 finds all of
  // them in place.
  init_state_.exchange(2);
  return 0;
}

// Releases what Init made when no loop thread has run it (Init failure, or destruction of a
// frame that was never started).
void CHttpFrame::ReleaseInit() {
  // The multi handle goes before the libuv handles, because its cleanup may call HandleSocket and
  // StartTimeout, which use the loop and the timer.
  share_.reset();
  if (multi_ != nullptr) {
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  if (loop_) {
    CloseIfOpen(reinterpret_cast<uv_handle_t*>(&curl_timer_));
    CloseIfOpen(reinterpret_cast<uv_handle_t*>(&stop_async_));
    CloseIfOpen(reinterpret_cast<uv_handle_t*>(&req_async_));
    // One pass that does not block is enough, since libuv runs close steps at the end of each
    // iteration. uv_loop_close reports busy while a handle is not fully closed.
    uv_run(loop_.get(), UV_RUN_NOWAIT);  // completes the closes
    uv_loop_close(loop_.get());
    loop_.reset();
  }
}

// ---- Start / thread ----------------------------------------------------------------------------

int CHttpFrame::Start(bool wait) {
  if (init_state_.load() != 2) return -1;
  uint64_t run;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Read before the thread exists. If run 1 ends and another thread initialises run 2 before the
    // wait below first looks, run_ is 2 against the saved 1 and the wait ends, instead of lasting
    // until somebody starts run 2.
    run = run_;
  }
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // One loop thread per Init: also while an earlier Stop still joins it (the loop draining),
    // when the thread object has already been taken.
    if (started_) return 0;
    // The thread of an earlier run that no Stop took: its release is done, it only returns.
    if (thread_.joinable()) thread_.detach();
    // The thread's own reference: the frame outlives its loop even when the user drops it without
    // a Stop.
    auto self = shared_from_this();
    try {
      thread_ = std::thread([self] { self->FrameThread(); });
    } catch (const std::exception& e) {
      // No thread: the frame stays initialised and may be started again.
      HTTP_LOG(kLogError, "start of the loop thread failed: %s", e.what());
      return -1;
    }
    started_ = true;
  }
  if (!wait) return 0;
  // Waits for the loop, unless a stop (or the end of this run) comes first: then it never runs.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // 0 is returned in all three cases, so it does not prove that the loop is running;
      // WaitRunning tells that.
      if (running_ || stop_asked_ || run_ != run) return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Checks first and sleeps after, so the time is rounded up to whole steps. With ms 25 it checks
// three times (25, 15, 5 left) and returns false after about 30 ms; with 0 it checks once and
// still sleeps 10 ms. There is no check after the last sleep.
bool CHttpFrame::WaitRunning(int ms) {
  for (;;) {
    if (IsRunning()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ms -= 10;
    if (ms < 1) return false;
  }
}

bool CHttpFrame::IsRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

bool CHttpFrame::IsLoopThread() const { return loop_tid_.load() == base::GetTid(); }

void CHttpFrame::FrameThread() {
  HTTP_LOG(kLogDebug, "FrameThread Start");
  base::SetThreadName("Http");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  // Set before the loop runs, so that IsLoopThread is already true in the first callback.
  loop_tid_.exchange(base::GetTid());
  // OnStop left this true at the end of an earlier run, and would return at once if it stayed so.
  stopping_ = false;

  // The prepare callback runs inside the first iteration, so running_ turns true when the loop is
  // really turning and not merely when the thread exists.
  uv_prepare_init(loop_.get(), &prepare_);
  prepare_.data = this;
  uv_prepare_start(&prepare_, &CHttpFrame::OnPrepareCb);
  // Returns when no active, referenced handle is left. The two async handles keep it going while
  // idle, until OnStop closes them.
  uv_run(loop_.get(), UV_RUN_DEFAULT);

  size_t left = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Normally 0: OnStop refuses new records before it runs the remaining ones.
    left = oper_list_.size();
  }
  HTTP_LOG(kLogDebug, "FrameThread Stop");
  HTTP_LOG(kLogDebug, "m_AsynOperReqList size[%zu]", left);

  // The state is still 2 here, so an Init from inside the notice is refused, and so is a Stop,
  // because stop_asked_ is set. Dropping the reference afterwards keeps a notice that holds the
  // frame from keeping both alive.
  if (notice_) {
    notice_->OnHttpFrameStop(shared_from_this(), user_);
    notice_.reset();
    user_ = 0;
  }
  Release();
  // The id may be reused by a later thread of the system. Only this thread's own id is cleared:
  // once released, the frame may already run a new loop thread of a later Init.
  long own = base::GetTid();
  loop_tid_.compare_exchange_strong(own, 0);
}

void CHttpFrame::Release() {
  // State 3 keeps Init, Start and Stop out until the last line of this method.
  int expected = 2;
  if (!init_state_.compare_exchange_strong(expected, 3)) return;
  share_.reset();
  if (multi_ != nullptr) {
    // May ask to stop watching sockets of idle connections: their polls close below.
    curl_multi_cleanup(multi_);
    multi_ = nullptr;
  }
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&curl_timer_));
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&stop_async_));
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&req_async_));
  // OnStop has normally closed the three handles above, which are then skipped. This one was
  // merely stopped by OnPrepareCb and is closed here.
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&prepare_));
  uv_run(loop_.get(), UV_RUN_DEFAULT);  // completes pending closes
  int rc = uv_loop_close(loop_.get());
  if (rc == UV_EBUSY) {
    // A handle still open on the loop would point into it once it is freed: close what is left
    // (a socket watch with its context; anything else with no close notice), then try again.
    HTTP_LOG(kLogError, "err[%d:%s]uv_loop_close failed: handles still open, closing them", rc, uv_strerror(rc));
    uv_walk(
        loop_.get(),
        [](uv_handle_t* h, void*) {
          if (!uv_is_closing(h)) uv_close(h, h->type == UV_POLL ? FreeSocketContext : nullptr);
        },
        nullptr);
    uv_run(loop_.get(), UV_RUN_DEFAULT);
    rc = uv_loop_close(loop_.get());
  }
  if (rc != 0) {
    // Still not closed: the loop is kept (never freed) rather than left to dangle under its handles.
    HTTP_LOG(kLogError, "err[%d:%s]uv_loop_close failed; the loop is kept", rc, uv_strerror(rc));
    // This heap reference is not deleted, so the count stays above zero and the reset below does
    // not reach the loop's deleter.
    new std::shared_ptr<uv_loop_t>(loop_);
  }
  loop_.reset();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    oper_list_.clear();
  }
  // From here another thread may call Init and replace the loop and the multi handle, so nothing
  // after this line may touch them.
  init_state_.store(0);
}

// Runs once per run. Reading stop_asked_ and setting running_ under one lock leaves a concurrent
// Stop two outcomes: it came first and is seen here, or it finds running_ true and wakes the loop
// through stop_async_.
void CHttpFrame::OnPrepareCb(uv_prepare_t* h) {
  auto* self = static_cast<CHttpFrame*>(h->data);
  bool stop;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    stop = self->stop_asked_;
    if (!stop) self->running_ = true;
  }
  // An active prepare handle would keep uv_run from returning.
  uv_prepare_stop(h);
  // Stopped before the loop ran (a Stop right after Start): the loop ends without running.
  if (stop) self->OnStop();
}

// ---- Stop --------------------------------------------------------------------------------------

int CHttpFrame::Stop(bool async) {
  if (init_state_.load() != 2) return -1;
  bool started;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    started = started_;
  }
  // Decides both whether the stop may run in place and whether the thread can be joined further
  // down.
  bool on_loop = IsLoopThread();
  bool now = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_) {
      // A loop thread started but not yet in its loop stops at its first iteration, and is
      // joined below like a running one. Never started, or already stopping: refused.
      if (!started || stop_asked_) return -1;
      // No wake-up is needed: OnPrepareCb reads the flag in the first iteration.
      stop_asked_ = true;
    } else if (on_loop && !async) {
      // Only noted here: OnStop locks mutex_ itself and would deadlock if called inside this
      // block.
      now = true;
    } else {
      // Sent under the lock on purpose. OnStop clears running_ under the same lock before it
      // closes stop_async_, so the handle is still open whenever running_ is true.
      int rc = uv_async_send(&stop_async_);
      if (rc != 0) {
        HTTP_LOG(kLogError, "err[%d:%s]uv_async_send failed while stop HttpFrame", rc,
                 uv_strerror(rc));
        return -1;
      }
    }
  }
  if (now) OnStop();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    // When two Stops overlap, one takes the thread and joins it; the other finds it gone and
    // returns 0 without waiting.
    if (!thread_.joinable()) return 0;
    // Moved out so that the join happens without thread_mutex_; a Start or Stop in the meantime is
    // not blocked by the draining loop.
    thread = std::move(thread_);
  }
  if (on_loop) {
    // A thread cannot join itself; the loop ends after the current callback has returned.
    thread.detach();
  } else {
    thread.join();
  }
  return 0;
}

void CHttpFrame::OnStopCb(uv_async_t* h) { static_cast<CHttpFrame*>(h->data)->OnStop(); }

// Reached from the async handle, from a Stop on the loop thread and from OnPrepareCb; stopping_
// lets the first one through and turns the others away.
void CHttpFrame::OnStop() {
  if (stopping_) return;
  HTTP_LOG(kLogDebug, "%s", "http_client::CHttpFrame::OnStop");
  stopping_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    stop_asked_ = true;
    for (auto it = oper_list_.begin(); it != oper_list_.end();) {
      // A record whose target does not cancel it stays in the list and is executed by OnAsynReq
      // below.
      if ((*it)->target && (*it)->target->CancelAsynOper(*it)) {
        it = oper_list_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Runs before EndInFlight so that a queued delete can take its object out in the ordinary way,
  // rather than have it ended as left over. The lock is released by now, as OnAsynReq takes it
  // again.
  OnAsynReq();
  EndInFlight();
  // Sockets libcurl still watches (a transfer it would not let go of, called from inside its own
  // callback) must not keep the loop alive; the release's curl_multi_cleanup closes them.
  uv_walk(
      loop_.get(),
      [](uv_handle_t* h, void*) {
        // An unreferenced handle goes on working but no longer counts when uv_run decides whether
        // to return.
        if (h->type == UV_POLL) uv_unref(h);
      },
      nullptr);
  // With the async handles closed, uv_run returns as soon as the remaining timers and sockets have
  // finished closing. No sender can still use them, because running_ was cleared above.
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&curl_timer_));
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&stop_async_));
  CloseIfOpen(reinterpret_cast<uv_handle_t*>(&req_async_));
}

// Ends what would keep the loop (and a joining Stop) waiting: running transfers are taken out
// and reported failed, open timers and sockets are closed (their close notices follow).
void CHttpFrame::EndInFlight() {
  // Strong references are gathered first: ending a transfer can erase it from transfers_ during
  // the walk, and the object has to survive its own finish notice.
  std::vector<std::shared_ptr<CHttpHandle>> running;
  for (CHttpHandle* h : transfers_) {
    if (auto self = h->weak_from_this().lock()) running.push_back(std::move(self));
  }
  for (auto& handle : running) {
    HTTP_LOG(kLogWarning, "transfer[%p] still running at stop, ended", static_cast<void*>(handle.get()));
    handle->EndAtStop(*this);
  }
  transfers_.clear();
  // Moved out so that a TrackTimer call made while a timer closes changes the emptied member and
  // not the list being walked. The clear gives the moved-from list a known state.
  auto timers = std::move(timers_);
  timers_.clear();
  for (auto& weak : timers) {
    if (auto timer = weak.lock()) {
      HTTP_LOG(kLogWarning, "timer[%p] still open at stop, closed", static_cast<void*>(timer.get()));
      timer->CloseAtStop();
    }
  }
  auto sockets = std::move(sockets_);
  sockets_.clear();
  for (auto& weak : sockets) {
    if (auto socket = weak.lock()) {
      HTTP_LOG(kLogWarning, "udp[%p] still open at stop, closed", static_cast<void*>(socket.get()));
      socket->CloseAtStop();
    }
  }
}

// Takes no lock, and EndInFlight walks the set on the loop thread, so calls belong on that thread.
void CHttpFrame::TrackTransfer(CHttpHandle* handle, bool running) {
  if (running) {
    transfers_.insert(handle);
  } else {
    transfers_.erase(handle);
  }
}

// Removes the timer's old entry, and expired ones, before adding it. A timer tracked twice is thus
// listed once, and the list does not fill up with dead entries.
void CHttpFrame::TrackTimer(const std::shared_ptr<CTimerHandle>& timer, bool open) {
  timers_.remove_if([&](const std::weak_ptr<CTimerHandle>& w) {
    auto t = w.lock();
    return !t || t == timer;
  });
  if (open) timers_.push_back(timer);
}

void CHttpFrame::TrackUdp(const std::shared_ptr<CUdpHandle>& socket, bool open) {
  sockets_.remove_if([&](const std::weak_ptr<CUdpHandle>& w) {
    auto s = w.lock();
    return !s || s == socket;
  });
  if (open) sockets_.push_back(socket);
}

// ---- operation records -------------------------------------------------------------------------

int CHttpFrame::QueueOrRun(const std::shared_ptr<AsynOperReq>& req, bool async) {
  // Runs without mutex_, so the callbacks may call the frame again. running_ is not checked, which
  // lets a delete made in a notice during the stop still be carried out.
  if (IsLoopThread() && !async) return req->target->DealAsynOper(req, shared_from_this());
  std::lock_guard<std::mutex> lock(mutex_);
  // The record is dropped here and its done callback is not called; the -1 is the caller's whole
  // answer.
  if (!running_) return -1;
  oper_list_.push_back(req);
  // Still under the lock, for the same reason as in Stop: while running_ is true the handle has
  // not been closed.
  uv_async_send(&req_async_);
  return 0;
}

// Queues even on the loop thread, unlike QueueOrRun, and logs the text the caller gives for a
// refusal.
int CHttpFrame::PushAsynOper(const std::shared_ptr<AsynOperReq>& req, const char* refusal) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!running_) {
    HTTP_LOG(kLogError, "%s", refusal);  // the text comes without the tag
    return -1;
  }
  oper_list_.push_back(req);
  uv_async_send(&req_async_);
  return 0;
}

void CHttpFrame::OnReqCb(uv_async_t* h) { static_cast<CHttpFrame*>(h->data)->OnAsynReq(); }

void CHttpFrame::OnAsynReq() {
  std::list<std::shared_ptr<AsynOperReq>> local;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Takes the whole list, because libuv may merge several wake-ups into one callback: three
    // quick adds may arrive as one call. Running the records unlocked lets their callbacks queue
    // more, which land in the emptied list with a wake-up of their own.
    local.swap(oper_list_);
  }
  for (auto& req : local) {
    if (req->target) req->target->DealAsynOper(req, shared_from_this());
  }
}

int CHttpFrame::AddHttpReq(std::shared_ptr<IHttpHandleInterface> handle, bool async,
                           HttpDoneFunc done, void* user) {
  if (!handle) return -1;
  // For a call run in place this is the sole check. For a queued one QueueOrRun checks again under
  // the lock, since the loop may stop in between.
  if (!IsRunning()) {
    HTTP_LOG(kLogError, "Can not add http req now");
    return -1;
  }
  HTTP_LOG(kLogDebug, "add http handle[%p] [%d]", static_cast<void*>(handle.get()), async ? 1 : 0);
  // An unchecked cast: the handle has to come from IHttpHandleInterface::Create, not from a user's
  // own implementation.
  auto impl = std::static_pointer_cast<CHttpHandle>(handle);
  // Has to precede the queueing, because the loop thread may execute the record before this call
  // returns.
  impl->BindFrame(shared_from_this());
  return QueueOrRun(std::make_shared<AsynHttpReq>(HttpAdd, impl, user, std::move(done)), async);
}

// Has no running check up front, unlike the add, so that a handle can still be deleted from its
// finish notice while the frame stops.
int CHttpFrame::DelHttpReq(std::shared_ptr<IHttpHandleInterface> handle, bool async,
                           HttpDoneFunc done, void* user) {
  if (!handle) return -1;
  auto impl = std::static_pointer_cast<CHttpHandle>(handle);
  return QueueOrRun(std::make_shared<AsynHttpReq>(HttpDel, impl, user, std::move(done)), async);
}

int CHttpFrame::AddTimerReq(std::shared_ptr<ITimerHandleInterface> timer, bool async,
                            TimerDoneFunc done, void* user) {
  if (!timer) return -1;
  if (!IsRunning()) {
    HTTP_LOG(kLogError, "Can not add timer req now");
    return -1;
  }
  auto impl = std::static_pointer_cast<CTimerHandle>(timer);
  return QueueOrRun(std::make_shared<AsynTimerReq>(TimerAdd, impl, user, std::move(done)), async);
}

int CHttpFrame::DelTimerReq(std::shared_ptr<ITimerHandleInterface> timer, bool async,
                            TimerDoneFunc done, void* user) {
  if (!timer) return -1;
  auto impl = std::static_pointer_cast<CTimerHandle>(timer);
  return QueueOrRun(std::make_shared<AsynTimerReq>(TimerDel, impl, user, std::move(done)), async);
}

int CHttpFrame::AddUdpReq(std::shared_ptr<IUdpHandleInterface> socket, bool async,
                          UdpDoneFunc done, void* user) {
  if (!socket) return -1;
  if (!IsRunning()) {
    HTTP_LOG(kLogError, "Can not add udp req now");
    return -1;
  }
  auto impl = std::static_pointer_cast<CUdpHandle>(socket);
  return QueueOrRun(std::make_shared<AsynUdpReq>(UdpAdd, impl, user, std::move(done)), async);
}

int CHttpFrame::DelUdpReq(std::shared_ptr<IUdpHandleInterface> socket, bool async,
                          UdpDoneFunc done, void* user) {
  if (!socket) return -1;
  auto impl = std::static_pointer_cast<CUdpHandle>(socket);
  return QueueOrRun(std::make_shared<AsynUdpReq>(UdpDel, impl, user, std::move(done)), async);
}

// ---- libcurl integration (loop thread) ---------------------------------------------------------

int CHttpFrame::HandleSocket(CURL*, curl_socket_t s, int action, void* userp, void* socketp) {
  auto* self = static_cast<CHttpFrame*>(userp);
  // This is what curl_multi_assign stored for the socket: null at its first report, the same
  // context at later ones.
  auto* ctx = static_cast<SocketContext*>(socketp);
  switch (action) {
    case CURL_POLL_IN:
    case CURL_POLL_OUT:
    case CURL_POLL_INOUT: {
      if (ctx == nullptr && self->loop_) {
        ctx = static_cast<SocketContext*>(calloc(1, sizeof(SocketContext)));
        if (ctx != nullptr) {
          ctx->sockfd = s;
          ctx->frame = self;
          if (uv_poll_init_socket(self->loop_.get(), &ctx->poll, s) != 0) {
            // Freed directly, since the failed init left no handle on the loop that would need a
            // close.
            free(ctx);
            ctx = nullptr;
          } else {
            ctx->poll.data = ctx;
            // OnStop may already have walked the loop, so a socket that appears later has to be
            // unreferenced here.
            if (self->stopping_) uv_unref(reinterpret_cast<uv_handle_t*>(&ctx->poll));
          }
        }
      }
      if (ctx == nullptr) return 0;  // left unwatched; libcurl's time-out ends the transfer
      CURLMcode mc = curl_multi_assign(self->multi_, s, ctx);
      if (mc != CURLM_OK) {
        HTTP_LOG(kLogError, "err[%d:%s]curl_multi_assign failed while OnHandleSocket", mc,
                 curl_multi_strerror(mc));
        return -1;
      }
      int events = 0;
      // IN gives readable alone, OUT writable alone, INOUT both.
      if (action != CURL_POLL_OUT) events |= UV_READABLE;
      if (action != CURL_POLL_IN) events |= UV_WRITABLE;
      // On a poll that is already active this replaces the event mask, so a change from IN to
      // INOUT needs no stop first.
      uv_poll_start(&ctx->poll, events, &CHttpFrame::CurlPerformCb);
      break;
    }
    case CURL_POLL_REMOVE:
      if (ctx != nullptr) {
        // libcurl may close the descriptor after this call, and libuv must not be polling it by
        // then.
        uv_poll_stop(&ctx->poll);
        if (!uv_is_closing(reinterpret_cast<uv_handle_t*>(&ctx->poll)))
          uv_close(reinterpret_cast<uv_handle_t*>(&ctx->poll), FreeSocketContext);
        curl_multi_assign(self->multi_, s, nullptr);
      }
      break;
    default:
      HTTP_LOG(kLogError, "HandleSocket Get default Action[%d]", action);
      break;
  }
  return 0;
}

// Keeps the single timer libcurl asks for: -1 stops it, 0 arms it for 1 ms, 250 for 250 ms, one
// shot each. Going through the timer also means curl_multi_socket_action is not called from inside
// this callback, which libcurl does not allow.
int CHttpFrame::StartTimeout(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<CHttpFrame*>(userp);
  uv_handle_t* timer = reinterpret_cast<uv_handle_t*>(&self->curl_timer_);
  // libcurl can still report time-outs while transfers are removed at the stop and while the multi
  // handle is cleaned up, when the timer must not be armed again.
  if (self->stopping_ || uv_is_closing(timer)) return 0;
  if (timeout_ms < 0) {
    uv_timer_stop(&self->curl_timer_);
  } else {
    uv_timer_start(&self->curl_timer_, &CHttpFrame::OnTimeoutCb,
                   timeout_ms == 0 ? 1 : static_cast<uint64_t>(timeout_ms), 0);
  }
  return 0;
}

void CHttpFrame::OnTimeoutCb(uv_timer_t* h) {
  auto* self = static_cast<CHttpFrame*>(h->data);
  int running = 0;
  // Also how a new transfer gets going: adding it makes libcurl ask for a time-out, and this call
  // then starts the work.
  CURLMcode mc = curl_multi_socket_action(self->multi_, CURL_SOCKET_TIMEOUT, 0, &running);
  if (mc != CURLM_OK)
    HTTP_LOG(kLogError, "err[%d:%s]curl_multi_socket_action failed while OnTimeout", mc,
             curl_multi_strerror(mc));
  self->CheckMultiInfo();
}

void CHttpFrame::CurlPerformCb(uv_poll_t* h, int status, int events) {
  auto* ctx = static_cast<SocketContext*>(h->data);
  // Within the call below libcurl may report this very socket for removal. The context remains
  // valid meanwhile, as it is freed in a later close callback.
  CHttpFrame* self = ctx->frame;
  int flags = 0;
  if (events & UV_READABLE) flags |= CURL_CSELECT_IN;
  if (events & UV_WRITABLE) flags |= CURL_CSELECT_OUT;
  // On a poll error libcurl is told to look at the socket and finds the cause itself.
  if (status < 0) flags |= CURL_CSELECT_ERR;
  int running = 0;
  CURLMcode mc = curl_multi_socket_action(self->multi_, ctx->sockfd, flags, &running);
  if (mc != CURLM_OK)
    HTTP_LOG(kLogError, "err[%d:%s]curl_multi_socket_action failed while CurlPerform", mc,
             curl_multi_strerror(mc));
  self->CheckMultiInfo();
}

void CHttpFrame::CheckMultiInfo() {
  if (multi_ == nullptr) return;
  int pending = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_, &pending)) {
    if (msg->msg != CURLMSG_DONE) {
      HTTP_LOG(kLogError, "CheckMultiInfo get default message[%d]", static_cast<int>(msg->msg));
      continue;
    }
    CURL* easy = msg->easy_handle;
    // Copied before the removal, because libcurl's message is no longer valid once the handle has
    // been taken out.
    CURLcode result = msg->data.result;
    CURLMcode mc = curl_multi_remove_handle(multi_, easy);
    if (mc != CURLM_OK)
      HTTP_LOG(kLogError, "err[%d:%s]curl_multi_remove_handle failed while CheckMultiInfo", mc,
               curl_multi_strerror(mc));
    char* scheme = nullptr;
    // The comparison ignores case because libcurl may return the scheme in either.
    curl_easy_getinfo(easy, CURLINFO_SCHEME, &scheme);
    if (scheme != nullptr && (strcasecmp(scheme, "ws") == 0 || strcasecmp(scheme, "wss") == 0))
      continue;  // WebSocket transfers end through their data notice only
    // The last use of the easy handle in this pass: the finish notice may delete the transfer and
    // free it. The loop then asks libcurl for the next message afresh, so transfers that a notice
    // adds or removes do not disturb it.
    CHttpHandle::FinishHttpReq(*this, easy, result);
  }
}

}  // namespace http_client
