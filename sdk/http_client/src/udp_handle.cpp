/*
 * Sends and receives datagrams over a connected UDP socket on a frame's loop, resolving the host
 * name first when needed. An add uses a literal or known address at once; otherwise it waits in
 * pending_ until the resolver answers and queues a second add marked kResume. Open then takes
 * state_ from 0 through 1 to 2, the only state in which Send works, and a delete or frame stop
 * goes through 3 back to 0. The libuv close finishes later, so handle_busy_ blocks a new open
 * until OnClosed has run. pending_mutex_ guards the waiting add, which the loop and resolver
 * threads both touch.
 */
#include "udp_handle.h"

#include <cstdlib>

#include "http_frame.h"
#include "http_log.h"

namespace http_client {
namespace {

using async_resolver_interface::IAsyncResolverInterface;

// One datagram in flight; owns the payload until libuv has sent it.
struct SendRequest {
  // Must stay the first member: OnSent casts the libuv request pointer straight back to
  // SendRequest.
  uv_udp_send_t req;
  std::shared_ptr<std::vector<char>> payload;
};

// User pointer of the add that the resolver's answer queues: it goes on with the pending add.
char g_resumeMarker;
// Only the address matters: a caller's own user pointer cannot equal it, so it marks a resumed add
// unmistakably.
void* const kResume = &g_resumeMarker;

}  // namespace

std::shared_ptr<IUdpHandleInterface> IUdpHandleInterface::Create(
    std::shared_ptr<IUdpHandleNotic> notice, const char* host, int port, void* user) {
  if (host == nullptr) return nullptr;
  return std::make_shared<CUdpHandle>(std::move(notice), host, port, user);
}

CUdpHandle::CUdpHandle(std::shared_ptr<IUdpHandleNotic> notice, const char* host, int port,
                       void* user)
    : notice_(std::move(notice)), host_(host), port_(port), user_(user) {}

std::shared_ptr<CHttpFrame> CUdpHandle::frame() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  return frame_;
}

void CUdpHandle::Notify(int state) {
  if (notice_) notice_->OnUdpState(shared_from_this(), state, user_);
}

// ---- Send --------------------------------------------------------------------------------------

int CUdpHandle::Send(std::shared_ptr<std::vector<char>> payload) {
  // On the loop thread the result is that of uv_udp_send itself. From other threads 0 means only
  // that the request was queued; if the socket has closed by the time it is dealt with, the
  // datagram is dropped and logged.
  auto f = frame();
  if (state_.load() != 2 || !f || !payload) return -1;
  if (!f->IsRunning()) {
    HTTP_LOG(kLogError, "Can not send udp data req now");
    return -1;
  }
  if (f->IsLoopThread()) return SendNow(payload);
  return f->PushAsynOper(std::make_shared<AsynUDPSendReq>(shared_from_this(), std::move(payload)),
                         "Can not send udp data req now");
}

int CUdpHandle::SendNow(const std::shared_ptr<std::vector<char>>& payload) {
  if (state_.load() != 2) return -1;
  auto* send = new SendRequest{};
  send->payload = payload;
  // The buffer only points into the payload, so the vector must not be changed until OnSent runs;
  // the reference in SendRequest keeps it allocated.
  uv_buf_t buf = uv_buf_init(payload->data(), static_cast<unsigned>(payload->size()));
  // The null address is valid because Open has connected the socket to its target.
  int rc = uv_udp_send(&send->req, &handle_, &buf, 1, nullptr, &CUdpHandle::OnSent);
  if (rc != 0) {
    HTTP_LOG(kLogError, "uv_udp_send failed[%d]", rc);
    // libuv does not call OnSent for a send it refused, so the request is freed here.
    delete send;
    return -1;
  }
  return 0;
}

void CUdpHandle::OnSent(uv_udp_send_t* req, int status) {
  auto* send = reinterpret_cast<SendRequest*>(req);
  if (status != 0) HTTP_LOG(kLogWarning, "udp datagram of %zu bytes not sent[%d:%s]",
                            send->payload->size(), status, uv_strerror(status));
  delete send;
}

// ---- loop-thread operations --------------------------------------------------------------------

int CUdpHandle::DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                             const std::shared_ptr<CHttpFrame>& frame) {
  switch (req->type) {
    case UdpAdd:
      return UdpAddOper(std::static_pointer_cast<AsynUdpReq>(req), frame);
    case UdpDel: {
      auto* r = static_cast<AsynUdpReq*>(req.get());
      // An add still waiting for its name lookup is given up: the socket never opens.
      UdpDoneFunc addDone;
      void* addUser = nullptr;
      // Lookup number 0 matches whichever add is waiting. Its callback gets -1 before the delete
      // reports its own result.
      if (TakePending(0, false, addDone, &addUser) && addDone) addDone(shared_from_this(), addUser, -1);
      int expected = 2;
      // Only an open socket is closed; in other states the delete still reports 0. For an open
      // one, done is called before the close completes, and kUdpClosed follows from OnClosed.
      if (state_.compare_exchange_strong(expected, 3)) {
        CloseHandle(true);
        frame->TrackUdp(shared_from_this(), false);
        state_.store(0);
      }
      if (r->done) r->done(shared_from_this(), r->user, 0);
      return 0;
    }
    case UdpSend: {
      int rc = SendNow(static_cast<AsynUDPSendReq*>(req.get())->payload);
      if (rc != 0) HTTP_LOG(kLogError, "queued udp datagram dropped: socket not open");
      return rc;
    }
    default:
      return -1;
  }
}

// Moves the waiting add's callback out and empties the slot under one lock, so that two threads
// cannot both complete the same add. A nonzero lookup must match: if 2 is pending, an answer to
// lookup 1 takes nothing. With onlyResolved, an add still waiting for its answer is left in place.
bool CUdpHandle::TakePending(uint64_t lookup, bool onlyResolved, UdpDoneFunc& done, void** user) {
  std::lock_guard<std::mutex> lock(pending_mutex_);
  if (pending_.lookup == 0 || (lookup != 0 && pending_.lookup != lookup)) return false;
  if (onlyResolved && !pending_.resolved) return false;
  done = std::move(pending_.done);
  *user = pending_.user;
  pending_ = PendingAdd{};
  return true;
}

int CUdpHandle::UdpAddOper(const std::shared_ptr<AsynUdpReq>& req,
                           const std::shared_ptr<CHttpFrame>& frame) {
  {
    std::lock_guard<std::mutex> lock(frame_mutex_);
    frame_ = frame;
  }
  auto self = shared_from_this();
  UdpDoneFunc done = req->done;
  void* user = req->user;
  bool known = false;
  UdpDoneFunc givenWay;
  void* givenWayUser = nullptr;
  if (user != kResume) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Read under the lock because the resolver thread stores the address under it. Once filled,
    // the address is reused by later adds without another lookup.
    known = !address_.empty();
    if (known && pending_.lookup != 0) {
      // An add whose lookup has answered, its resumption still queued behind this add: it gives
      // way to this one. One whose resumption the frame refused (it was stopping) is not
      // waited for any more, and hears nothing, as a refused add does.
      if (!pending_.refused) {
        givenWay = std::move(pending_.done);
        givenWayUser = pending_.user;
      }
      pending_ = PendingAdd{};
    }
  }
  // Called after the lock is released, so a callback that leads back into TakePending does not
  // deadlock.
  if (givenWay) givenWay(self, givenWayUser, -1);
  if (user == kResume) {
    // The resolver's answer: go on with the add that waited for it, unless a delete gave it up.
    if (!TakePending(0, true, done, &user)) return 0;
  } else if (known) {
    // The address is known: open at once.
  } else {
    if (IAsyncResolverInterface::IsIpv4Literal(host_.c_str())) {
      address_ = host_;
      ipv4_ = true;
    } else if (IAsyncResolverInterface::IsIpv6Literal(host_.c_str())) {
      address_ = host_;
      ipv4_ = false;
    } else {
      auto resolver = IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
      addrinfo hints{};
      hints.ai_flags = AI_ADDRCONFIG;
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      uint64_t lookup = 0;
      UdpDoneFunc replaced;
      void* replacedUser = nullptr;
      {
        std::lock_guard<std::mutex> lock(pending_mutex_);
        if (pending_.lookup != 0) {  // a second add while the first still waits: the first gives way
          replaced = std::move(pending_.done);
          replacedUser = pending_.user;
        }
        // Stored before Resolve is called, so an answer arriving on another thread during that
        // call already finds its pending add.
        lookup = ++last_lookup_;
        pending_ = PendingAdd{lookup, false, false, done, user};
      }
      if (replaced) replaced(self, replacedUser, -1);
      std::shared_ptr<addrinfo> result;
      // The lookup number travels as the resolver's user pointer and comes back in
      // OnAsyncResolverNotic. A nonzero return counts as a failed lookup, 0 with a result is used
      // at once, and 0 without one means the answer comes later.
      if (!resolver || resolver->Resolve(host_.c_str(), &hints, self, reinterpret_cast<void*>(lookup), result,
                                         nullptr) != 0) {
        result.reset();
      } else if (!result) {
        return 0;  // goes on in OnAsyncResolverNotic
      }
      // Answered at once (or refused): the add goes on here.
      void* ignored = nullptr;
      UdpDoneFunc unused;
      // Clears the slot only; the local done and user are still this add's own and are used below.
      TakePending(lookup, false, unused, &ignored);
      std::string ipv4, ipv6;
      IAsyncResolverInterface::Parse(result, ipv4, ipv6);
      if (ipv4.empty() && ipv6.empty()) {
        HTTP_LOG(kLogError, "Net test AsyncResolver [%s] failed", host_.c_str());
        if (done) done(self, user, -1);
        Notify(kUdpFailed);
        return -1;
      }
      // IPv4 wins when the answer holds both families; Open relies on ipv4_ to match the form of
      // address_.
      ipv4_ = !ipv4.empty();
      address_ = ipv4_ ? ipv4 : ipv6;
    }
  }
  int rc = Open(frame);
  if (rc != 0) HTTP_LOG(kLogError, "Init udp handle failed");
  if (done) done(self, user, rc);
  return rc;
}

// A refusal by the next two checks returns -1 without any notification. Later failures report
// kUdpFailed and then kUdpClosed, and success reports kUdpConnected before the add's done callback
// runs.
int CUdpHandle::Open(const std::shared_ptr<CHttpFrame>& frame) {
  // The previous close must have completed before the libuv handle is used again.
  if (handle_busy_) return -1;
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return -1;
  int rc = 0;
  bool initialised = false;
  do {
    if (frame->loop() == nullptr || (rc = uv_udp_init(frame->loop(), &handle_)) != 0) {
      HTTP_LOG(kLogError, "uv_udp_init failed[%d]", rc);
      break;
    }
    // Tells the failure path whether there is a handle to close; uv_close must not be given one
    // that uv_udp_init did not set up.
    initialised = true;
    handle_busy_ = true;
    // If a later step fails, the code after the loop reports kUdpClosed itself, so OnClosed must
    // stay silent or the notice would hear it twice.
    report_close_ = false;
    // The handle's reference to this object until its close has completed.
    handle_.data = new std::shared_ptr<CUdpHandle>(shared_from_this());
    // IPv6 targets need a socket of their family: bind the matching any-address.
    sockaddr_storage local{};
    if (ipv4_) {
      if ((rc = uv_ip4_addr("0.0.0.0", 0, reinterpret_cast<sockaddr_in*>(&local))) != 0) {
        HTTP_LOG(kLogError, "uv_ip4_addr failed[%d]", rc);
        break;
      }
    } else if ((rc = uv_ip6_addr("::", 0, reinterpret_cast<sockaddr_in6*>(&local))) != 0) {
      HTTP_LOG(kLogError, "uv_ip6_addr failed[%d]", rc);
      break;
    }
    if ((rc = uv_udp_bind(&handle_, reinterpret_cast<sockaddr*>(&local), 0)) != 0) {
      HTTP_LOG(kLogError, "uv_udp_bind failed[%d]", rc);
      break;
    }
    sockaddr_storage target{};
    if (ipv4_) {
      if ((rc = uv_ip4_addr(address_.c_str(), port_, reinterpret_cast<sockaddr_in*>(&target))) != 0) {
        HTTP_LOG(kLogError, "uv_ip4_addr[%s] failed[%d]", address_.c_str(), rc);
        break;
      }
    } else if ((rc = uv_ip6_addr(address_.c_str(), port_, reinterpret_cast<sockaddr_in6*>(&target))) != 0) {
      HTTP_LOG(kLogError, "uv_ip6_addr[%s] failed[%d]", address_.c_str(), rc);
      break;
    }
    // Fixes the peer, so sends need no address and the system delivers only datagrams from that
    // peer.
    if ((rc = uv_udp_connect(&handle_, reinterpret_cast<sockaddr*>(&target))) != 0) {
      HTTP_LOG(kLogError, "uv_udp_connect[%s] failed[%d]", address_.c_str(), rc);
      break;
    }
    if ((rc = uv_udp_recv_start(&handle_, &CUdpHandle::OnAlloc, &CUdpHandle::OnRecv)) != 0) {
      HTTP_LOG(kLogError, "uv_udp_recv_start failed[%d]", rc);
      break;
    }
    // Set before the notification so that the notice can already call Send from inside its
    // kUdpConnected callback.
    state_.store(2);
    report_close_ = true;
    frame->TrackUdp(shared_from_this(), true);
    Notify(kUdpConnected);
    HTTP_LOG(kLogInfo, "Udp connect[%s:%d] succ", host_.c_str(), port_);
    return 0;
  } while (false);

  // The close completes later on the loop, so until then another add is refused by handle_busy_
  // even though state_ is back at 0.
  if (initialised) CloseHandle(false);
  Notify(kUdpFailed);
  Notify(kUdpClosed);
  HTTP_LOG(kLogError, "Udp connect[%s:%d] failed", host_.c_str(), port_);
  state_.store(0);
  return -1;
}

void CUdpHandle::CloseHandle(bool report) {
  uv_handle_t* h = reinterpret_cast<uv_handle_t*>(&handle_);
  report_close_ = report;
  uv_udp_recv_stop(&handle_);
  // libuv aborts when a handle is closed twice, hence the test.
  if (!uv_is_closing(h)) uv_close(h, &CUdpHandle::OnClosed);
}

// Does nothing unless the socket is open. Unlike a delete, it neither calls TrackUdp nor completes
// a waiting add.
void CUdpHandle::CloseAtStop() {
  int expected = 2;
  if (!state_.compare_exchange_strong(expected, 3)) return;
  CloseHandle(true);
  state_.store(0);
}

void CUdpHandle::OnClosed(uv_handle_t* h) {
  auto* cell = static_cast<std::shared_ptr<CUdpHandle>*>(h->data);
  std::shared_ptr<CUdpHandle> self = *cell;
  h->data = nullptr;
  delete cell;
  self->handle_busy_ = false;
  // After a failed open this returns with notice_ kept, so a later add can still report. After the
  // close of an opened socket the notice gets its last state and is released.
  if (!self->report_close_) return;
  self->report_close_ = false;
  auto notice = std::move(self->notice_);
  self->notice_.reset();
  if (notice) notice->OnUdpState(self, kUdpClosed, self->user_);
}

bool CUdpHandle::CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) {
  if (req->type != UdpAdd) return false;
  auto* r = static_cast<AsynUdpReq*>(req.get());
  if (r->done) r->done(shared_from_this(), r->user, -1);
  return true;
}

// ---- receive -----------------------------------------------------------------------------------

void CUdpHandle::OnAlloc(uv_handle_t*, size_t suggested, uv_buf_t* buf) {
  buf->base = static_cast<char*>(malloc(suggested));
  // A length of 0 makes libuv report UV_ENOBUFS to OnRecv instead of writing through the null
  // pointer.
  buf->len = buf->base != nullptr ? suggested : 0;
}

void CUdpHandle::OnRecv(uv_udp_t* h, ssize_t nread, const uv_buf_t* buf, const sockaddr* addr,
                        unsigned flags) {
  auto* cell = static_cast<std::shared_ptr<CUdpHandle>*>(h->data);
  CUdpHandle* self = cell != nullptr ? cell->get() : nullptr;
  if (nread < 0) {
    // A read of 0 falls through both branches, so neither the "nothing left to read" call nor an
    // empty datagram reaches the notice.
    HTTP_LOG(kLogError, "udp recv Error: %s", uv_err_name(static_cast<int>(nread)));
  } else if (nread > 0 && addr != nullptr && self != nullptr) {
    // A truncated datagram is logged and dropped, not delivered in part.
    if (flags & UV_UDP_PARTIAL) {
      HTTP_LOG(kLogWarning, "udp package was truncated");
    } else {
      char sender[64] = {0};
      if (addr->sa_family == AF_INET6) {
        uv_ip6_name(reinterpret_cast<const sockaddr_in6*>(addr), sender, sizeof(sender));
      } else {
        uv_ip4_name(reinterpret_cast<const sockaddr_in*>(addr), sender, sizeof(sender));
      }
      // The sender is the bare IP without its port. The data is freed when this callback returns,
      // so the notice must copy what it wants to keep.
      if (self->notice_) self->notice_->OnUdpRecv(buf->base, nread, sender, self->user_);
    }
  }
  free(buf->base);
}

// ---- name lookup (resolver thread) -------------------------------------------------------------

void CUdpHandle::OnAsyncResolverNotic(const char* host, const std::shared_ptr<addrinfo>& result,
                                      const std::string& dnsServers, void* user) {
  uint64_t lookup = reinterpret_cast<uintptr_t>(user);
  auto self = shared_from_this();
  std::string ipv4, ipv6;
  IAsyncResolverInterface::Parse(result, ipv4, ipv6);
  if (ipv4.empty() && ipv6.empty()) {
    UdpDoneFunc done;
    void* doneUser = nullptr;
    // When the lookup fails, the done callback and the notice are called right here on the
    // answering thread, not on the loop thread.
    if (!TakePending(lookup, false, done, &doneUser)) return;  // given up by a delete
    HTTP_LOG(kLogError, "Net test AsyncResolver [%s] failed", host_.c_str());
    if (done) done(self, doneUser, -1);
    if (notice_) notice_->OnUdpState(self, kUdpFailed, user_);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // If lookup 1 is waiting and a second add starts lookup 2, the answer to 1 stops here and only
    // the answer to 2 sets the address.
    if (pending_.lookup != lookup) return;  // given up by a delete, or replaced by a later add
    pending_.resolved = true;
    ipv4_ = !ipv4.empty();
    address_ = ipv4_ ? ipv4 : ipv6;
  }
  HTTP_LOG(kLogInfo, "Udp Net Test AsyncResolver[%s]->[%s] succ;", host_.c_str(), (ipv4.empty() ? ipv6 : ipv4).c_str());
  // The add goes on on the loop thread with the pending done callback; a delete that runs first
  // takes the pending add, and this one then opens nothing.
  auto f = frame();
  if (!f || f->AddUdpReq(self, false, nullptr, kResume) != 0) {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    // Compared again because the lock was released in between and another add may own the slot by
    // now. The flag lets the next add discard this one without calling its callback.
    if (pending_.lookup == lookup) pending_.refused = true;
  }
}

}  // namespace http_client
