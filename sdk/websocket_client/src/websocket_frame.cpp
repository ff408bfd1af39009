#include "websocket_frame.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "async_resolver/async_resolver_interface.h"
#include "base/mini_jump.h"
#include "base/process_util.h"
#include "timer_handle.h"
#include "websocket_handle.h"
#include "ws_log.h"

namespace websocket_client {

using async_resolver_interface::IAsyncResolverInterface;

namespace {

// How long a stopping frame waits for its stopped connections to write what was queued: their
// own bound (in the library's whole seconds, rounded up for the close frame's answer), and a
// margin for the library to end them.
constexpr uint64_t kStopFlushWaitMs = CWebsocketHandle::kCloseFlushMs + 2000;

// NB: with LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT, this libwebsockets allocates new process-wide
// OpenSSL "ex data" slots at every context creation and looks its own records up by the newest
// slots. A context made while another lived so made the other one lose its records: its client
// TLS context was never freed at its destroy, and its handshakes in flight could not find their
// connection. So the process-wide set-up is done once, by a context of its own that holds nothing
// (no vhost) and is kept for the life of the process. A frame's context leaves the option out;
// only its vhost is made with it, which is what gives the vhost its client TLS context.
lws_context* CreateLwsContext(const lws_context_creation_info& info) {
  static lws_context* const kTlsAnchor = [] {
    lws_context_creation_info anchor{};
    anchor.port = CONTEXT_PORT_NO_LISTEN;
    anchor.gid = -1;
    anchor.uid = -1;
    anchor.options = LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT | LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
    anchor.count_threads = 1;
    anchor.fd_limit_per_thread = 4;  // its event pipe only: it is never served
    lws_context* ctx = lws_create_context(&anchor);
    if (!ctx) WS_LOG(kLogError, "the library's process-wide TLS set-up failed");
    return ctx;
  }();
  if (!kTlsAnchor) return nullptr;
  lws_context_creation_info contextInfo = info;
  contextInfo.options &= ~static_cast<uint64_t>(LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT);
  contextInfo.options |= LWS_SERVER_OPTION_EXPLICIT_VHOSTS;
  return lws_create_context(&contextInfo);
}

bool CreateLwsVhost(lws_context* ctx, const lws_context_creation_info& info) {
  lws_context_creation_info vhostInfo = info;
  vhostInfo.options |= LWS_SERVER_OPTION_DO_SSL_GLOBAL_INIT;
  return lws_create_vhost(ctx, &vhostInfo) != nullptr;
}

// Service threads that a frame let go while they still run: the thread of a start that Init gave
// up on, and the thread of a frame stopped from its own notice. Such a thread may be inside the
// library and OpenSSL when the host leaves the process, and OpenSSL's exit handler frees the
// process-wide tables it is using. An exit handler of this library, registered after OpenSSL's
// and so run before it, gives them a bounded time to end. Never destroyed: exit handlers use it.
struct LooseThreads {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;  // guarded by mutex
};

LooseThreads& Loose() {
  static auto* const loose = new LooseThreads;
  return *loose;
}

void WaitForLooseThreadsAtExit() {
  LooseThreads& loose = Loose();
  std::unique_lock<std::mutex> lock(loose.mutex);
  loose.ended.wait_for(lock, std::chrono::milliseconds(CWebsocketFrame::kExitWaitMs),
                       [&] { return loose.running == 0; });
}

}  // namespace

void CWebsocketFrame::LetThreadGo() {
  LooseThreads& loose = Loose();
  std::lock_guard<std::mutex> lock(loose.mutex);
  thread_.detach();
  if (ticket_ && !ticket_->ended) {
    ticket_->letGo = true;
    ++loose.running;
  }
}

void CWebsocketFrame::ThreadEnded(ThreadTicket& ticket) {
  LooseThreads& loose = Loose();
  std::lock_guard<std::mutex> lock(loose.mutex);
  ticket.ended = true;
  if (ticket.letGo) {
    --loose.running;
    loose.ended.notify_all();
  }
}

std::shared_ptr<IWebsocketClient> IWebsocketClient::Create(unsigned fdLimit, int connectTimeoutMs,
                                                           std::shared_ptr<IWebsocketNotic> notice,
                                                           void* user) {
  return std::make_shared<CWebsocketFrame>(fdLimit, connectTimeoutMs, std::move(notice), user);
}

CWebsocketFrame::CWebsocketFrame(unsigned fdLimit, int connectTimeoutMs,
                                 std::shared_ptr<IWebsocketNotic> notice, void* user)
    : fdLimit_(fdLimit), notice_(notice), user_(user), connectTimeoutMs_(connectTimeoutMs) {}

CWebsocketFrame::~CWebsocketFrame() {
  if (thread_.joinable()) {
    running_ = false;
    LetThreadGo();
  }
}

int CWebsocketFrame::SetTlsSettings(const TlsSettings& settings) {
  if (state_ != 0) return -1;
  tls_ = settings;
  return 0;
}

int CWebsocketFrame::Init() {
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return -1;
  if (threadAlive_) {
    // A thread detached by a stop from its own notice is still ending.
    state_ = 0;
    return -1;
  }
  if (loopUnclosed_) {
    // The loop of an earlier run kept handles open: initialising it again would corrupt them.
    WS_LOG(kLogError, "[%p]Init refused: the loop of the last run could not be closed", static_cast<void*>(this));
    state_ = 0;
    return -1;
  }
  InstallLwsLogBridge();
  // Process-wide TLS set-up once, before the start wait: it is the slowest part of the first
  // context and never needs repeating.
  static std::once_flag tlsOnce;
  std::call_once(tlsOnce, [] {
    OPENSSL_init_ssl(0, nullptr);
    // After OpenSSL's own exit handler (registered by its first initialisation at the latest),
    // so run before it.
    std::atexit(&WaitForLooseThreadsAtExit);
  });

  protocols_[0] = lws_protocols{};
  protocols_[0].name = "ws";
  protocols_[0].callback = &CWebsocketFrame::ProtocolCallback;
  protocols_[0].per_session_data_size = 0;
  protocols_[0].rx_buffer_size = 65536;
  protocols_[0].tx_packet_size = 65536;
  protocols_[1] = lws_protocols{};

  info_ = lws_context_creation_info{};
  info_.port = CONTEXT_PORT_NO_LISTEN;
  info_.protocols = protocols_;
  info_.timeout_secs = connectTimeoutMs_ >= 1000 ? static_cast<unsigned>(connectTimeoutMs_ / 1000) : 0;
  info_.gid = -1;
  info_.uid = -1;
  // The library's own load of the system CAs parses the whole bundle file at once, which can
  // outlast the start time-out; the CAs are added by hash lookup in the protocol callback instead.
  // The process-wide TLS set-up is left to CreateLwsContext.
  info_.options = LWS_SERVER_OPTION_SKIP_SERVER_CANONICAL_NAME | LWS_SERVER_OPTION_LIBUV |
                  LWS_SERVER_OPTION_DISABLE_OS_CA_CERTS;
  info_.user = this;
  info_.count_threads = 1;
  info_.fd_limit_per_thread = fdLimit_;
  foreignLoops_[0] = &loop_;
  info_.foreign_loops = foreignLoops_;

  int rc = uv_loop_init(&loop_);
  if (rc != 0) {
    WS_LOG(kLogError, "[%p]err[%d:%s]uv_loop_init failed", static_cast<void*>(this), rc, uv_strerror(rc));
    state_ = 0;
    return -1;
  }
  rc = uv_async_init(&loop_, &stopAsync_, &CWebsocketFrame::OnStopAsync);
  if (rc != 0) {
    WS_LOG(kLogError, "[%p]err[%d:%s]Stop async init failed", static_cast<void*>(this), rc, uv_strerror(rc));
    CloseLoop();
    state_ = 0;
    return -1;
  }
  stopAsync_.data = this;
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    decision_ = kPending;
  }
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    queue_.clear();
  }
  running_ = true;
  threadAlive_ = true;

  auto started = std::make_shared<std::promise<void>>();
  auto startedFuture = started->get_future();
  auto ticket = std::make_shared<ThreadTicket>();
  ticket_ = ticket;
  try {
    thread_ = std::thread([self = shared_from_this(), started, ticket]() mutable {
      self->FrameThreadFunc(started);
      // The last reference may be this one: the frame may end here, on its own thread.
      self.reset();
      started.reset();
      // What OpenSSL keeps for this thread goes now rather than in the thread's own exit, which
      // nothing waits for.
      OPENSSL_thread_stop();
      ThreadEnded(*ticket);
    });
  } catch (const std::system_error& e) {
    WS_LOG(kLogError, "[%p]start of the service thread failed: %s", static_cast<void*>(this),
           e.what());
    running_ = false;
    threadAlive_ = false;
    uv_close(reinterpret_cast<uv_handle_t*>(&stopAsync_), nullptr);
    CloseLoop();
    return -1;
  }

  startedFuture.wait_for(std::chrono::milliseconds(startWaitMs_.load()));
  StartDecision decision;
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (decision_ == kPending) {
      running_ = false;
      decision_ = kAbandoned;
    }
    decision = decision_;
  }
  switch (decision) {
    case kRunning:
      state_ = 2;
      return 0;
    case kFailed:
      running_ = false;
      thread_.join();
      return -1;
    default:
      WS_LOG(kLogError, "[%p]Init: service thread did not start within %d ms",
             static_cast<void*>(this), startWaitMs_.load());
      // The thread ends itself as soon as it sees the decision; wait a bounded time for it.
      if (startedFuture.wait_for(std::chrono::milliseconds(lateThreadWaitMs_.load())) ==
          std::future_status::ready) {
        thread_.join();
      } else {
        LetThreadGo();
      }
      return -1;
  }
}

void CWebsocketFrame::FrameThreadFunc(std::shared_ptr<std::promise<void>> started) {
  base::SetThreadName("WS");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  threadId_ = std::this_thread::get_id();
  lws_context* ctx;
  {
    std::unique_lock<std::shared_mutex> lock(contextLock_);
    pipeGuard_.Reserve();
    ctx = CreateLwsContext(info_);
    context_ = ctx;
  }
  pipeGuard_.Note(ctx ? &loop_ : nullptr);
  // A context without its vhost is stopped at once, by the ordinary stop path.
  const bool vhostFailed = ctx && !CreateLwsVhost(ctx, info_);
  if (vhostFailed) {
    WS_LOG(kLogError, "lws_create_vhost failed");
    running_ = false;
  }
  bool late = false;
  {
    std::lock_guard<std::mutex> lock(startMutex_);
    if (decision_ == kAbandoned) {
      late = true;
    } else {
      decision_ = ctx && !vhostFailed ? kRunning : kFailed;
    }
  }
  if (!ctx) {
    WS_LOG(kLogError, "lws_create_context failed");
    uv_close(reinterpret_cast<uv_handle_t*>(&stopAsync_), nullptr);
    CloseLoop();
    threadAlive_ = false;
    started->set_value();
    return;
  }
  if (late) {
    // Init has given up on this thread: take the ordinary stop path at once.
    WS_LOG(kLogError, "[%p]service thread started after the time-out, stopping it",
           static_cast<void*>(this));
  } else {
    started->set_value();
  }
  if (late || vhostFailed) uv_async_send(&stopAsync_);
  // The loop runs until the stop handler has destroyed the context and closed the last handle.
  do {
    uv_run(&loop_, UV_RUN_DEFAULT);
  } while (running_);
  if (dyingContext_) {
    lws_context_destroy(dyingContext_);
    dyingContext_ = nullptr;
  }
  CloseLoop();
  if (late) {
    threadAlive_ = false;
    started->set_value();
    return;
  }
  if (vhostFailed) {  // Init reports the failure: no exit notice for a frame that never ran
    threadAlive_ = false;
    return;
  }
  if (auto notice = notice_.lock()) notice->OnFrameThreadExit(shared_from_this(), user_);
  WS_LOG(kLogInfo, "[%p]FrameThreadFunc exit", static_cast<void*>(this));
  threadAlive_ = false;
}

void CWebsocketFrame::CloseLoop() {
  // Handles still closing need a few more turns before the loop can be closed.
  for (int i = 0; i < 100; ++i) {
    if (uv_loop_close(&loop_) == 0) return;
    uv_run(&loop_, UV_RUN_NOWAIT);
  }
  // NB: this libwebsockets leaves the socket poll of a connection it refused (no room in its
  // socket table) open on the loop after freeing the connection and closing its socket. The
  // context is gone by now, so such a poll is an orphan: close it and free its separately
  // allocated watcher. Its socket's number may belong to somebody else by now, so the poll is
  // first pointed at a descriptor of ours: closing a poll takes its number out of the loop's
  // epoll set, and that must not be a number we no longer own.
  struct Orphans {
    int count = 0;
    int stand_in = -1;
  } orphans;
  uv_walk(
      &loop_,
      [](uv_handle_t* h, void* arg) {
        if (h->type != UV_POLL || uv_is_closing(h)) return;
        auto* o = static_cast<Orphans*>(arg);
        ++o->count;
        auto* poll = reinterpret_cast<uv_poll_t*>(h);
        if (!uv_is_active(h)) {
          if (o->stand_in < 0) o->stand_in = OpenStandInDescriptor();
          if (o->stand_in >= 0) poll->io_watcher.fd = o->stand_in;
        }
        uv_close(h, [](uv_handle_t* closed) { free(closed); });
      },
      &orphans);
  if (orphans.count) WS_LOG(kLogWarn, "closed %d orphaned socket polls of the library", orphans.count);
  uv_run(&loop_, UV_RUN_NOWAIT);
  if (orphans.stand_in >= 0) close(orphans.stand_in);
  if (uv_loop_close(&loop_) != 0) {
    WS_LOG(kLogError, "[%p]loop still has open handles at the end", static_cast<void*>(this));
    loopUnclosed_ = true;
  }
}

int CWebsocketFrame::StopAndUninit() {
  int expected = 2;
  if (!state_.compare_exchange_strong(expected, 3)) return -1;
  running_ = false;
  uv_async_send(&stopAsync_);
  if (std::this_thread::get_id() == threadId_.load()) {
    LetThreadGo();
  } else {
    thread_.join();
  }
  WS_LOG(kLogInfo, "[%p]WebsocketFrame StopAndUninit", static_cast<void*>(this));
  state_ = 0;
  return 0;
}

int CWebsocketFrame::QueueOper(int type, std::shared_ptr<CBaseHandle> handle) {
  // A write or a timer operation asked for on the service thread itself (a notice answering what
  // it has just read, a timer replacing itself) is done at once: waking the loop through the
  // library's event pipe costs two system calls and one more turn of the loop for every one.
  // None of them calls back into the owner before it returns (a stopped timer's close notice
  // comes from the loop). Only while running, and only when nothing waits in the queue, so the
  // operations keep their order.
  const bool serviceThread = (type == kOperWrite || type == kOperAgainTimer || type == kOperStartTimer ||
                              type == kOperStopTimer) &&
                             state_ == 2 && std::this_thread::get_id() == threadId_.load();
  {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (serviceThread && queue_.empty()) {
      // Handled below, outside the queue's mutex.
    } else {
      queue_.push_back(Oper{type, std::move(handle)});
      // On the service thread a queue that holds something is drained without a wake-up of its
      // own: by the turn this thread is in, or after the wake-up the thread that queued it asked for.
      if (serviceThread) return 0;
    }
  }
  if (serviceThread) {
    Oper oper{type, std::move(handle)};
    HandleOperWebsocket(oper);
    return 0;
  }
  std::shared_lock<std::shared_mutex> lock(contextLock_);
  if (context_) lws_cancel_service(context_);
  return 0;
}

int CWebsocketFrame::AddWebsocket(std::shared_ptr<IWebsocketHandleInterface> h) {
  if (state_ != 2 || !h) return -1;
  {
    std::shared_lock<std::shared_mutex> lock(contextLock_);
    if (!context_) return -1;
  }
  auto handle = std::dynamic_pointer_cast<CWebsocketHandle>(h);
  if (!handle) return -1;
  handle->BindFrame(shared_from_this());
  const std::string address = handle->ConnectAddress();
  if (IAsyncResolverInterface::IsIpv4Literal(address.c_str()) ||
      IAsyncResolverInterface::IsIpv6Literal(address.c_str())) {
    WS_LOG(kLogDebug, "start connect with address[%s]", address.c_str());
    return QueueOper(kOperStartConnect, handle);
  }
  auto resolver = IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
  if (!resolver) return -1;
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::shared_ptr<addrinfo> result;
  std::string dnsServers;
  // The lookup names the handle's run, so that a late answer cannot start a later one.
  const uint64_t ticket = handle->LookupTicket();
  if (resolver->Resolve(address.c_str(), &hints, handle, reinterpret_cast<void*>(static_cast<uintptr_t>(ticket)),
                        result, &dnsServers) != 0) {
    return -1;
  }
  if (!result) return 0;  // the lookup was queued; the handle's notice continues
  if (!handle->SetResolvedAddress(result, dnsServers, ticket)) return -1;
  WS_LOG(kLogDebug, "DnsResolution[%s] hit cache, connect address[%s]", address.c_str(),
         handle->ConnectAddress().c_str());
  return QueueOper(kOperStartConnect, handle);
}

int CWebsocketFrame::DelWebsocket(std::shared_ptr<IWebsocketHandleInterface> h) {
  if (state_ != 2 || !h) return -1;
  auto handle = std::dynamic_pointer_cast<CWebsocketHandle>(h);
  if (!handle) return -1;
  // A lookup still pending would start the connection after this stop.
  handle->EndLookup();
  return QueueOper(kOperStopConnect, handle);
}

int CWebsocketFrame::AddTimer(std::shared_ptr<ITimerHandleInterface> t) {
  if (state_ != 2 || !t) return -1;
  {
    std::shared_lock<std::shared_mutex> lock(contextLock_);
    if (!context_) return -1;
  }
  auto timer = std::dynamic_pointer_cast<CTimerHandle>(t);
  if (!timer) return -1;
  timer->BindFrame(shared_from_this());
  return QueueOper(kOperStartTimer, timer);
}

int CWebsocketFrame::DelTimer(std::shared_ptr<ITimerHandleInterface> t) {
  if (state_ != 2 || !t) return -1;
  auto timer = std::dynamic_pointer_cast<CTimerHandle>(t);
  if (!timer) return -1;
  return QueueOper(kOperStopTimer, timer);
}

int CWebsocketFrame::AgainTimer(std::shared_ptr<CTimerHandle> timer) {
  if (state_ != 2 || !timer) return -1;
  return QueueOper(kOperAgainTimer, timer);
}

int CWebsocketFrame::RequestWrite(std::shared_ptr<CWebsocketHandle> handle) {
  if (state_ != 2 || !handle) return -1;
  return QueueOper(kOperWrite, handle);
}

void CWebsocketFrame::DrainQueue(bool stopsOnly) {
  for (;;) {
    Oper oper;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (queue_.empty()) return;
      oper = std::move(queue_.front());
      queue_.pop_front();
    }
    if (stopsOnly && oper.type != kOperStopConnect && oper.type != kOperStopTimer) continue;
    HandleOperWebsocket(oper);
  }
}

void CWebsocketFrame::HandleOperWebsocket(Oper& oper) {
  // Writes and timer restarts come with every message: not logged.
  if (oper.type != kOperWrite && oper.type != kOperAgainTimer) {
    WS_LOG(kLogDebug, "HandleOperWebsocket[%d]", oper.type);
  }
  switch (oper.type) {
    case kOperStartConnect:
      if (auto h = std::dynamic_pointer_cast<CWebsocketHandle>(oper.handle)) {
        // A connection the library refused is not kept: nothing would ever remove it.
        if (h->StartConnect() == 0) connections_[h.get()] = h;
      }
      break;
    case kOperStopConnect:
      if (auto h = std::dynamic_pointer_cast<CWebsocketHandle>(oper.handle)) {
        if (h->StopConnect() == 0) {
          connections_.erase(h.get());
          if (h->HasConnection()) closingConnections_[h.get()] = h;
        }
      }
      break;
    case kOperStartTimer:
      if (auto t = std::dynamic_pointer_cast<CTimerHandle>(oper.handle)) {
        t->Start(&loop_);
        timers_[t.get()] = t;
      }
      break;
    case kOperStopTimer:
      if (auto t = std::dynamic_pointer_cast<CTimerHandle>(oper.handle)) {
        t->Close();
        timers_.erase(t.get());
      }
      break;
    case kOperAgainTimer: {
      // Queued by AgainTimer only, with a CTimerHandle. A running timer is in the table already.
      auto* t = static_cast<CTimerHandle*>(oper.handle.get());
      if (t->Running()) {
        t->Restart(&loop_);
        return;
      }
      t->Restart(&loop_);
      timers_[t] = std::static_pointer_cast<CTimerHandle>(oper.handle);
      break;
    }
    case kOperWrite:
      // Queued by RequestWrite only, with a CWebsocketHandle; the tables do not change.
      static_cast<CWebsocketHandle*>(oper.handle.get())->RequestWrite();
      return;
    default:
      WS_LOG(kLogError, "unknown OperType:%d", oper.type);
      break;
  }
  UpdateCounts();
}

void CWebsocketFrame::UpdateCounts() {
  connectionCount_ = connections_.size();
  timerCount_ = timers_.size();
}

void CWebsocketFrame::DestroyContext(lws_context* ctx) {
  pipeGuard_.BeforeDestroy();
  lws_context_destroy(ctx);
  if (afterDestroyHook_) afterDestroyHook_();
  pipeGuard_.AfterDestroy();
}

void CWebsocketFrame::OnStopAsync(uv_async_t* async) {
  static_cast<CWebsocketFrame*>(async->data)->OnStop();
}

void CWebsocketFrame::OnStop() {
  DrainQueue(true);
  for (auto& entry : connections_) {
    entry.second->StopConnect();
    if (entry.second->HasConnection()) closingConnections_[entry.first] = entry.second;
  }
  connections_.clear();
  // Close() may run notices; take the table first so they see a consistent frame.
  auto timers = std::move(timers_);
  timers_.clear();
  for (auto& entry : timers) entry.second->Close();
  UpdateCounts();
  if (running_) return;
  if (!closingConnections_.empty() && !stopTimerOpen_ &&
      uv_timer_init(&loop_, &stopTimer_) == 0) {
    // The stopped connections write what was queued before they end; the context waits for
    // them, at most a little longer than their own bound.
    stopTimer_.data = this;
    stopTimerOpen_ = true;
    stopWaiting_ = true;
    uv_timer_start(&stopTimer_, &CWebsocketFrame::OnStopTimer, kStopFlushWaitMs, 0);
    return;
  }
  FinishStop();
}

void CWebsocketFrame::OnStopTimer(uv_timer_t* timer) {
  auto* frame = static_cast<CWebsocketFrame*>(timer->data);
  if (frame->stopWaiting_) frame->FinishStop();
}

void CWebsocketFrame::FinishStop() {
  if (!closingConnections_.empty()) {
    WS_LOG(kLogWarn, "[%p]%zu connections still closing at the stop", static_cast<void*>(this),
           closingConnections_.size());
  }
  stopWaiting_ = false;
  if (stopTimerOpen_) {
    stopTimerOpen_ = false;
    uv_close(reinterpret_cast<uv_handle_t*>(&stopTimer_), nullptr);
  }
  lws_context* ctx;
  {
    std::unique_lock<std::shared_mutex> lock(contextLock_);
    ctx = context_;
    context_ = nullptr;
  }
  if (ctx) DestroyContext(ctx);
  closingConnections_.clear();
  // On a foreign loop the first destroy only starts closing the library's handles; the second,
  // once the loop has run dry, frees the context (FrameThreadFunc).
  dyingContext_ = ctx;
  uv_close(reinterpret_cast<uv_handle_t*>(&stopAsync_), nullptr);
}

int CWebsocketFrame::ProtocolCallback(lws* wsi, lws_callback_reasons reason, void* user, void* in,
                                      size_t len) {
  lws_context* ctx = wsi ? lws_get_context(wsi) : nullptr;
  auto* frame = ctx ? static_cast<CWebsocketFrame*>(lws_context_user(ctx)) : nullptr;
  switch (static_cast<int>(reason)) {
    case LWS_CALLBACK_EVENT_WAIT_CANCELLED:
      if (frame) frame->DrainQueue(false);
      return 0;
    case LWS_CALLBACK_OPENSSL_LOAD_EXTRA_CLIENT_VERIFY_CERTS: {
      // user is the client SSL_CTX: trust the system's CAs and the host's CA file.
      auto* sslCtx = static_cast<SSL_CTX*>(user);
      if (!frame || !sslCtx) return 0;
      if (frame->tlsSetUpHook_) frame->tlsSetUpHook_();
      // The system's CA folder is looked up lazily by hash; loading a bundle file here would
      // parse every certificate while Init waits for the context.
      SSL_CTX_set_default_verify_dir(sslCtx);
      const std::string& caFile = frame->tls_.caFile;
      if (!caFile.empty() && SSL_CTX_load_verify_locations(sslCtx, caFile.c_str(), nullptr) != 1) {
        WS_LOG(kLogError, "loading the CA file (%zu bytes of path) failed", caFile.size());
      }
      return 0;
    }
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION: {
      // Here user is the X509_STORE_CTX; the handle comes from the connection itself.
      auto* cell = static_cast<std::shared_ptr<CWebsocketHandle>*>(lws_wsi_user(wsi));
      if (!cell || !*cell) return 1;
      std::shared_ptr<CWebsocketHandle> h = *cell;
      return h->HandleEvent(wsi, reason, user, len);
    }
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
    case LWS_CALLBACK_CLIENT_RECEIVE:
    case LWS_CALLBACK_CLIENT_WRITEABLE:
    case LWS_CALLBACK_WSI_DESTROY:
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
    case LWS_CALLBACK_CLIENT_CLOSED: {
      auto* cell = static_cast<std::shared_ptr<CWebsocketHandle>*>(user);
      if (!cell) return 0;
      // A copy: the handle must outlive this call even when the cell goes below.
      std::shared_ptr<CWebsocketHandle> h = *cell;
      int result = h->HandleEvent(wsi, reason, in, len);
      if (reason == LWS_CALLBACK_WSI_DESTROY) {
        delete cell;
        if (frame && !h->HasConnection()) {
          frame->connections_.erase(h.get());
          frame->closingConnections_.erase(h.get());
          frame->UpdateCounts();
          // The last connection a stop waited for is gone: the stop goes on at the next turn
          // of the loop, outside the library's callback.
          if (frame->stopWaiting_ && frame->closingConnections_.empty()) {
            uv_timer_start(&frame->stopTimer_, &CWebsocketFrame::OnStopTimer, 0, 0);
          }
        }
      }
      return result;
    }
    default:
      return 0;
  }
}

}  // namespace websocket_client
