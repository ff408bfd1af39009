#include "websocket_handle.h"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstring>

#include "websocket_frame.h"
#include "ws_log.h"

namespace websocket_client {

namespace {

using async_resolver_interface::IAsyncResolverInterface;

const char* OrNull(const char* s) { return s ? s : "null"; }

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool IsIpLiteral(const std::string& host) {
  return IAsyncResolverInterface::IsIpv4Literal(host.c_str()) ||
         IAsyncResolverInterface::IsIpv6Literal(host.c_str());
}

// The URL as log lines show it: the query (which may carry tokens) is replaced by its length.
std::string MakeLogUrl(const char* scheme, const std::string& host, int port,
                       const std::string& path) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  std::string out = std::string(scheme) + "://" + h + ":" + std::to_string(port);
  size_t q = path.find('?');
  if (q == std::string::npos) return out + path;
  return out + path.substr(0, q) + "?<" + std::to_string(path.size() - q - 1) + " bytes>";
}

}  // namespace

static_assert(LWS_PRE <= CWebsocketHandle::kHeadRoom, "head room must hold the frame header");

std::shared_ptr<IWebsocketHandleInterface> IWebsocketHandleInterface::Create() {
  return std::make_shared<CWebsocketHandle>();
}

unsigned IWebsocketHandleInterface::GetSendDataBuffHeadLen() { return CWebsocketHandle::kHeadRoom; }

CWebsocketHandle::CWebsocketHandle() = default;

CWebsocketHandle::~CWebsocketHandle() = default;

int CWebsocketHandle::Init(const char* url, std::shared_ptr<IWebsocketHandleNotic> notice,
                           void* user) {
  if (!url) return -1;
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1)) return -1;

  std::vector<char> buffer(url, url + std::strlen(url) + 1);
  const char* scheme = nullptr;
  const char* address = nullptr;
  const char* path = nullptr;
  int port = 0;
  if (lws_parse_uri(buffer.data(), &scheme, &address, &port, &path) || !address || !*address) {
    WS_LOG(kLogError, "Parse url [%zu bytes] failed", std::strlen(url));
    state_ = 0;
    return -1;
  }
  std::string pathText = path ? path : "";
  if (pathText.empty() || pathText[0] != '/') pathText = "/" + pathText;
  const bool tls = !std::strcmp(scheme, "https") || !std::strcmp(scheme, "wss");
  std::string logUrl = MakeLogUrl(scheme, address, port, pathText);

  {
    std::unique_lock<std::shared_mutex> lock(rwLock_);
    urlBuffer_ = std::move(buffer);
    // The parser's pointers stay valid: the vector's storage moved, not its bytes.
    host_ = address;
    path_ = std::move(pathText);
    logUrl_ = std::move(logUrl);
    resolvedAddress_ = host_;
    dnsServers_.clear();
    ++lookupTicket_;
  }
  addressResolved_ = false;
  tls_ = tls;
  WS_LOG(kLogDebug, "[%p]WebsocketHandle init with[%s][%s] m_ClientConnectInfo.ssl_connection[%d]",
         this, host_.c_str(), scheme, tls_ ? 7 : 0);

  info_ = lws_client_connect_info{};
  retryPolicy_ = lws_retry_bo_t{};
  info_.address = host_.c_str();
  info_.port = port;
  info_.path = path_.c_str();
  info_.host = host_.c_str();
  info_.origin = host_.c_str();
  info_.protocol = "ws";
  info_.pwsi = &pwsiSlot_;
  info_.retry_and_idle_policy = &retryPolicy_;
  notice_ = notice;
  user_ = user;
  state_ = 2;
  return 0;
}

int CWebsocketHandle::Disconnect() {
  int expected = 2;
  if (!state_.compare_exchange_strong(expected, 3)) return -1;
  ++lookupTicket_;  // a lookup still pending for this run starts nothing
  if (auto frame = Frame()) frame->DelWebsocket(shared_from_this());
  state_ = 0;
  return 0;
}

int CWebsocketHandle::Send(std::shared_ptr<std::vector<char>> data, int type, bool headRoomReady) {
  if (state_ != 2 || !wsi_.load()) return -1;
  // A type outside the table is queued too: the write drops it and closes the connection.
  if (!data) return -1;
  if (headRoomReady && data->size() < kHeadRoom) {
    WS_LOG(kLogWarn, "[%p]Send refused: buffer of %zu bytes is shorter than the head room", this,
           data->size());
    return -1;
  }
  auto frame = Frame();
  if (!frame) return -1;

  std::shared_ptr<SendBuffer> buf;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendQueue_.size() > kMaxQueued) {  // refused beyond 512 waiting: at most 513 wait
      WS_LOG(kLogError, "Send buffer queue is full");
      return -1;
    }
    buf = std::move(spareBuffer_);
  }
  if (!buf) buf = std::make_shared<SendBuffer>();
  *buf = SendBuffer{};
  buf->type = type;
  buf->headRoomReady = headRoomReady;
  buf->payload = data->data() + (headRoomReady ? kHeadRoom : 0);
  buf->length = data->size() - (headRoomReady ? kHeadRoom : 0);
  buf->data = std::move(data);
  // The queue holds the only reference from here: a record written whole on the way (the write
  // below may run at once, on the service thread) can be kept for the next Send. A message taken
  // back below is found by its record and its number, which a record used again never repeats.
  const SendBuffer* const queued = buf.get();
  uint64_t seq;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendQueue_.size() > kMaxQueued) {  // a sender on another thread filled it meanwhile
      WS_LOG(kLogError, "Send buffer queue is full");
      return -1;
    }
    seq = buf->seq = ++sendSeq_;
    sendQueue_.push_back(std::move(buf));
  }
  // One write request on its way to the service thread is enough: it asks for a writeable
  // callback only after clearing the flag, and that callback writes everything queued by then.
  // Senders of many messages so wake the loop once rather than once per message.
  if (writeRequested_.exchange(true) && frame->State() == 2) return 0;
  if (frame->RequestWrite(shared_from_this()) != 0) {
    writeRequested_ = false;
    // The frame is stopping: take the message back rather than report a send that never happens.
    std::lock_guard<std::mutex> lock(sendMutex_);
    for (auto it = sendQueue_.rbegin(); it != sendQueue_.rend(); ++it) {
      if (it->get() == queued && (*it)->seq == seq) {
        sendQueue_.erase(std::next(it).base());
        break;
      }
    }
    return -1;
  }
  return 0;
}

std::string CWebsocketHandle::GetResolvedAddress() {
  std::shared_lock<std::shared_mutex> lock(rwLock_);
  return resolvedAddress_;
}

bool CWebsocketHandle::IsAddressResolved() { return addressResolved_; }

std::string CWebsocketHandle::GetDnsServers() {
  std::shared_lock<std::shared_mutex> lock(rwLock_);
  return dnsServers_;
}

std::string CWebsocketHandle::Host() {
  std::shared_lock<std::shared_mutex> lock(rwLock_);
  return host_;
}

void CWebsocketHandle::BindFrame(const std::shared_ptr<CWebsocketFrame>& frame) {
  std::lock_guard<std::mutex> lock(frameMutex_);
  frame_ = frame;
}

std::shared_ptr<CWebsocketFrame> CWebsocketHandle::Frame() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  return frame_.lock();
}

void CWebsocketHandle::OnAsyncResolverNotic(const char* host,
                                            const std::shared_ptr<addrinfo>& result,
                                            const std::string& dnsServers, void* user) {
  WS_LOG(kLogDebug, "[TimeConsumingFlag] OnAsyncResolverNotic[%s]; Begin AddWebsocket",
         OrNull(host));
  const uint64_t ticket = reinterpret_cast<uintptr_t>(user);
  if (ticket != lookupTicket_.load()) {
    // Asked for by an earlier run, which Disconnect or a new Init has ended: not this run's.
    WS_LOG(kLogDebug, "[%p]answer of an earlier run's lookup[%s] dropped", this, OrNull(host));
    return;
  }
  bool stale = false;
  if (result && SetResolvedAddress(result, dnsServers, ticket, &stale)) {
    auto frame = Frame();
    if (!frame) {
      ReportState(kWsResolveFailed);
      return;
    }
    ReportState(kWsResolved);
    // The address is literal now, so the start is queued at once.
    if (frame->AddWebsocket(shared_from_this()) != 0) ReportState(kWsResolveFailed);
    return;
  }
  if (stale) return;
  WS_LOG(kLogError, "OnAsyncResolverNotic[%s] failed", OrNull(host));
  ReportState(kWsResolveFailed);
}

bool CWebsocketHandle::SetResolvedAddress(const std::shared_ptr<addrinfo>& result,
                                          const std::string& dnsServers, uint64_t ticket,
                                          bool* stale) {
  std::string v4, v6;
  IAsyncResolverInterface::Parse(result, v4, v6);
  const std::string& address = v4.empty() ? v6 : v4;
  if (address.empty()) {
    WS_LOG(kLogError, "StartConnect[%s] failed:Can not get ipv4 and ipv6!",
           ConnectAddress().c_str());
    return false;
  }
  std::string host;
  {
    std::unique_lock<std::shared_mutex> lock(rwLock_);
    if (ticket != lookupTicket_.load()) {
      // A new Init has begun meanwhile: its own address stays.
      if (stale) *stale = true;
      return false;
    }
    size_t n = std::min(address.size(), sizeof(resolvedBuffer_) - 1);
    std::memcpy(resolvedBuffer_, address.data(), n);
    resolvedBuffer_[n] = '\0';
    info_.address = resolvedBuffer_;
    resolvedAddress_.assign(resolvedBuffer_, n);
    dnsServers_ = dnsServers;
    host = host_;
  }
  WS_LOG(kLogDebug, "[%p] Set resolved address[%s], host[%s]", this, address.c_str(),
         host.c_str());
  addressResolved_ = true;
  return true;
}

int CWebsocketHandle::StartConnect() {
  if (state_ != 2) {
    WS_LOG(kLogError, "Websocket handle is not inited");
    return -1;
  }
  const std::string address = ConnectAddress();
  WS_LOG(kLogDebug, "[%p]Begin StartConnect[%s:%d]", this, address.c_str(), info_.port);
  auto frame = Frame();
  if (!frame) {
    WS_LOG(kLogDebug, "[%p]pFrame if nullptr; Begin StartConnect[%s] failed", this,
           address.c_str());
    ReportState(kWsError);
    return -1;
  }
  info_.context = frame->Context();
  verifyPeer_ = frame->VerifyPeer();
  if (!tls_) {
    info_.ssl_connection = 0;
  } else if (verifyPeer_) {
    // Chain checked by OpenSSL; the name is checked in VerifyServerCert against the URL's host,
    // which also covers literal addresses.
    info_.ssl_connection = LCCSCF_USE_SSL | LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK;
  } else {
    info_.ssl_connection = LCCSCF_USE_SSL | LCCSCF_ALLOW_SELFSIGNED |
                           LCCSCF_SKIP_SERVER_CERT_HOSTNAME_CHECK | LCCSCF_ALLOW_INSECURE;
  }
  auto* cell = new std::shared_ptr<CWebsocketHandle>(shared_from_this());
  userCell_ = cell;
  info_.userdata = cell;
  errorReported_ = false;
  destroyReported_ = false;
  closing_ = false;
  closeSent_ = false;
  connected_ = false;
  pwsiSlot_ = nullptr;
  // A request left from an earlier connection may have been dropped by a frame stop, and a
  // message that raced with that connection's end belongs to no connection: neither carries over.
  writeRequested_ = false;
  DropQueue();
  // This libwebsockets has no "connecting" callback: the attempt starts here.
  ReportState(kWsConnecting);
  lws* wsi = lws_client_connect_via_info(&info_);
  const std::string host = Host();
  if (wsi) {
    WS_LOG(kLogDebug,
           "[%p] lws_client_connect_via_info ok, wsi=%p sock=%d addr=%s host=%s port:%d", this,
           static_cast<void*>(wsi), static_cast<int>(lws_get_socket_fd(wsi)), address.c_str(),
           host.c_str(), info_.port);
    std::unique_lock<std::shared_mutex> lock(rwLock_);
    wsi_ = wsi;
  } else {
    WS_LOG(kLogError, "[%p] lws_client_connect_via_info returned NULL for %s:%d (addr=%s, host=%s)",
           this, address.c_str(), info_.port, address.c_str(), host.c_str());
    // Refused before a connection existed: no destroy event will release the user data.
    if (userCell_ == cell) {
      userCell_ = nullptr;
      delete cell;
    }
    if (!errorReported_) ReportState(kWsError);
    if (!destroyReported_) ReportState(kWsDestroyed);
    return -1;
  }
  WS_LOG(kLogDebug, "[%p]StartConnect Finished[%s]", this, address.c_str());
  return 0;
}

int CWebsocketHandle::StopConnect() {
  lws* wsi = wsi_;
  if (!wsi) return 0;
  if (closing_) return 0;  // already ending, within the bounds of the first stop
  closing_ = true;
  if (connected_ && !closeSent_) {
    // What the owner sent before it stopped (a key let go, say) still reaches the peer: the queue
    // is written, then a close frame, and the socket is closed once the peer answers it, so the
    // peer has read everything before (a socket closed with unread input ends with a reset, which
    // throws away what the peer had not read yet). A peer that stops reading or answering is cut
    // off when the bound runs out.
    closeDeadlineMs_ = SteadyMs() + kCloseFlushMs;
    closeBytesLeft_ = kCloseFlushBytes;
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_SEND, kCloseFlushMs / 1000);
  } else {
    closeDeadlineMs_ = 0;
    closeBytesLeft_ = 0;
    lws_set_timeout(wsi, PENDING_TIMEOUT_AWAITING_CONNECT_RESPONSE, LWS_TO_KILL_ASYNC);
    lws_set_timeout(wsi, PENDING_TIMEOUT_ESTABLISH_WITH_SERVER, LWS_TO_KILL_ASYNC);
    lws_set_timeout(wsi, PENDING_TIMEOUT_SENT_CLIENT_HANDSHAKE, LWS_TO_KILL_ASYNC);
  }
  lws_callback_on_writable(wsi);
  WS_LOG(kLogDebug, "[%p]StopConnect[%s]", this, ConnectAddress().c_str());
  return 0;
}

void CWebsocketHandle::RequestWrite() {
  // Cleared first: a Send after this point requests again, one before is written below.
  writeRequested_ = false;
  lws* wsi = wsi_;
  if (!wsi) return;
  // On an open connection with nothing of an earlier write left over in the library, the queue
  // is written now, on this thread: waiting for the writeable callback turns the loop once more
  // and switches the socket's write readiness on and off in the poller, four system calls for
  // every short answer. What a full socket does not take the library keeps and writes when the
  // socket drains (lws_partial_buffered then stops the loop); asking the socket first would cost
  // a poll() for every message.
  if (connected_ && !closing_ && !closeSent_) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (sendQueue_.empty()) return;
        // A close, and a message of a type this library does not write (which ends the
        // connection), are left to the writeable callback.
        const int type = sendQueue_.front()->type;
        if (type == kWsClose || type < kWsText || type > kWsPong) break;
      }
      if (lws_partial_buffered(wsi)) break;
      size_t written = 0;
      // A failed or partial write leaves the rest to the writeable callback, which reports it.
      if (WriteFront(wsi, &written) != 0) break;
    }
  }
  lws_callback_on_writable(wsi);
}

void CWebsocketHandle::ReportState(int state) {
  if (auto notice = notice_.lock()) notice->OnWSState(shared_from_this(), state, user_);
}

std::string CWebsocketHandle::LogUrl() {
  std::shared_lock<std::shared_mutex> lock(rwLock_);
  return logUrl_;
}

int CWebsocketHandle::HandleEvent(lws* wsi, int reason, void* in, size_t len) {
  // The URL only for the events that log it: receive and write events are the hot path.
  std::string url;
  if (reason != LWS_CALLBACK_CLIENT_RECEIVE && reason != LWS_CALLBACK_CLIENT_WRITEABLE) {
    url = LogUrl();
  }
  if (reason != LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION && lws_wsi_user(wsi) != userCell_) {
    return HandleLeftEvent(wsi, reason, url);
  }
  switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      if (in && len) {
        WS_LOG(kLogError, "%s connect error, detail: %.*s", url.c_str(), static_cast<int>(len),
               static_cast<const char*>(in));
      } else if (in) {
        WS_LOG(kLogError, "%s connect error, detail: %s", url.c_str(),
               static_cast<const char*>(in));
      } else {
        WS_LOG(kLogError, "[%p] %s connection error, no detail provided", this, url.c_str());
      }
      errorReported_ = true;
      ReportState(kWsError);
      return 0;
    case LWS_CALLBACK_CLIENT_ESTABLISHED: {
      WS_LOG(kLogDebug, "[TimeConsumingFlag]%s connect succ", url.c_str());
      lws_set_timeout(wsi, PENDING_TIMEOUT_CLIENT_CONN_IDLE, 0);
      // The library asks OpenSSL to free a connection's record buffers whenever they are empty,
      // so each record read or written took a block of about 17 KB from the allocator's large
      // bins and gave it back: for a connection that waits for a short message now and then
      // and answers it, two such round trips per message. The buffers are kept instead (about
      // 34 KB a TLS connection).
      if (SSL* ssl = lws_get_ssl(wsi)) SSL_clear_mode(ssl, SSL_MODE_RELEASE_BUFFERS);
      connected_ = true;
      ReportState(kWsConnected);
      // Messages queued while the handshake ran are written now.
      bool pending;
      {
        std::lock_guard<std::mutex> lock(sendMutex_);
        pending = !sendQueue_.empty();
      }
      if (pending) lws_callback_on_writable(wsi);
      return 0;
    }
    case LWS_CALLBACK_CLIENT_WRITEABLE:
      return OnWriteable(wsi);
    case LWS_CALLBACK_CLIENT_RECEIVE:
      // The owner has stopped the connection: what still comes in is read (so the close ends
      // cleanly) but no longer delivered.
      if (closing_) return 0;
      return OnReceive(wsi, static_cast<const char*>(in), len);
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      // The peer's answer to our close frame: end without a second close frame.
      return closeSent_ ? -1 : 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
      WS_LOG(kLogDebug, "%s connect closed", url.c_str());
      closing_ = false;
      ReportState(kWsClosed);
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      WS_LOG(kLogDebug, "%s connect wsi destory", url.c_str());
      if (!connected_ && !errorReported_) {
        // This library ends a handshake that timed out (or was stopped) without an error
        // callback; the attempt still failed, and the owner hears so before the end.
        WS_LOG(kLogError, "%s connect ended before the handshake completed", url.c_str());
        errorReported_ = true;
        ReportState(kWsError);
      }
      closing_ = false;
      destroyReported_ = true;
      // The connection is gone before the owner hears so: a Send made once state 4 is known
      // fails rather than queueing a message that nothing would write.
      if (wsi_ == wsi) {
        std::unique_lock<std::shared_mutex> lock(rwLock_);
        wsi_ = nullptr;
      }
      DropQueue();
      assembler_.Release();
      if (lws_wsi_user(wsi) == static_cast<void*>(userCell_)) {
        userCell_ = nullptr;  // the frame frees the cell
      }
      ReportState(kWsDestroyed);
      return 0;
    case LWS_CALLBACK_OPENSSL_PERFORM_SERVER_CERT_VERIFICATION:
      // Here the library passes the X509_STORE_CTX as user, the SSL as in, preverify_ok as len.
      return VerifyServerCert(in, static_cast<int>(len));
    default:
      return 0;
  }
}

int CWebsocketHandle::HandleLeftEvent(lws* wsi, int reason, const std::string& url) {
  // A connection this handle has left behind: stopped, then the handle was started again before
  // it ended. Its owner has a new connection now, whose state, queue and received message this
  // one must not touch: its end is logged and reported to nobody, what it still reads is dropped.
  switch (reason) {
    case LWS_CALLBACK_CLIENT_CONNECTION_ERROR:
      WS_LOG(kLogDebug, "[%p] %s earlier connection %p failed", this, url.c_str(), static_cast<void*>(wsi));
      return 0;
    case LWS_CALLBACK_CLIENT_RECEIVE:
      return 0;
    case LWS_CALLBACK_CLIENT_CLOSED:
      WS_LOG(kLogDebug, "[%p] %s earlier connection %p closed", this, url.c_str(), static_cast<void*>(wsi));
      return 0;
    case LWS_CALLBACK_WSI_DESTROY:
      WS_LOG(kLogDebug, "[%p] %s earlier connection %p destroyed", this, url.c_str(), static_cast<void*>(wsi));
      return 0;
    case LWS_CALLBACK_CLIENT_ESTABLISHED:
    case LWS_CALLBACK_CLIENT_WRITEABLE:
    case LWS_CALLBACK_WS_PEER_INITIATED_CLOSE:
      return -1;  // it ends now
    default:
      return 0;
  }
}

int CWebsocketHandle::VerifyServerCert(void* x509StoreCtx, int preverifyOk) {
  auto* ctx = static_cast<X509_STORE_CTX*>(x509StoreCtx);
  if (!ctx) return 1;
  if (!verifyPeer_) {
    X509_STORE_CTX_set_error(ctx, X509_V_OK);
    return 0;
  }
  if (!preverifyOk) {
    int err = X509_STORE_CTX_get_error(ctx);
    WS_LOG(kLogError, "[%p]server certificate refused at depth %d: %s", this,
           X509_STORE_CTX_get_error_depth(ctx), X509_verify_cert_error_string(err));
    return 1;
  }
  if (X509_STORE_CTX_get_error_depth(ctx) != 0) return 0;
  X509* cert = X509_STORE_CTX_get_current_cert(ctx);
  const std::string host = Host();
  bool ok = false;
  if (cert && !host.empty()) {
    ok = IsIpLiteral(host)
             ? X509_check_ip_asc(cert, host.c_str(), 0) == 1
             : X509_check_host(cert, host.c_str(), host.size(),
                               X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
  }
  if (!ok) {
    WS_LOG(kLogError, "[%p]server certificate does not name host[%s]", this, host.c_str());
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
    return 1;
  }
  return 0;
}

// Status 1000 with the payload as the reason. NB: this libwebsockets, on a libuv loop, drops
// the socket without the close frame when a writeable callback returns -1 after
// lws_close_reason(); so the frame is written here and the connection ends when the peer
// answers it (LWS_CALLBACK_WS_PEER_INITIATED_CLOSE) or when the ack time-out runs out.
int CWebsocketHandle::SendClose(lws* wsi, const SendBuffer& buf) {
  const size_t reasonLen = std::min<size_t>(buf.length, 123);  // a close frame holds 125 bytes
  std::vector<unsigned char> frame(LWS_PRE + 2 + reasonLen);
  frame[LWS_PRE] = static_cast<unsigned char>(LWS_CLOSE_STATUS_NORMAL >> 8);
  frame[LWS_PRE + 1] = static_cast<unsigned char>(LWS_CLOSE_STATUS_NORMAL & 0xff);
  if (reasonLen) std::memcpy(frame.data() + LWS_PRE + 2, buf.payload, reasonLen);
  DropQueue();
  closeSent_ = true;
  // 4 is the library's own close opcode value, kept out of its public enum.
  constexpr auto kWriteClose = static_cast<lws_write_protocol>(4);
  if (lws_write(wsi, frame.data() + LWS_PRE, 2 + reasonLen, kWriteClose) < 0) return -1;
  lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_ACK, 5);
  return 0;
}

int CWebsocketHandle::OnWriteable(lws* wsi) {
  // A connection this handle has left behind (a restart while it ended) writes nothing more.
  if (wsi != wsi_.load()) return -1;
  if (closing_) return OnWriteableClosing(wsi);
  if (closeSent_) return 0;  // nothing may follow a close frame
  size_t written = 0;
  return WriteFront(wsi, &written);
}

int CWebsocketHandle::OnWriteableClosing(lws* wsi) {
  if (closeSent_) return 0;  // the peer's answer (or the time-out) ends the connection
  const int64_t left = closeDeadlineMs_ - SteadyMs();
  if (left <= 0) {
    closing_ = false;
    return -1;
  }
  bool pending;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    pending = !sendQueue_.empty();
  }
  if (pending && closeBytesLeft_ > 0) {
    size_t written = 0;
    if (WriteFront(wsi, &written) != 0) {
      closing_ = false;
      return -1;
    }
    closeBytesLeft_ -= std::min(written, closeBytesLeft_);
    if (!closeSent_) lws_callback_on_writable(wsi);  // the next message, or the close frame
  } else if (SendClose(wsi, SendBuffer{}) != 0) {
    closing_ = false;
    return -1;
  }
  // The close frame's answer is awaited within what is left of the bound, not the usual 5 s.
  if (closeSent_) {
    lws_set_timeout(wsi, PENDING_TIMEOUT_CLOSE_ACK, static_cast<int>((left + 999) / 1000));
  }
  return 0;
}

namespace {

// Four unpredictable bytes for a client frame's mask, from a pool of the calling thread that
// OpenSSL's generator refills every 256 frames. False when the generator fails.
bool NextMask(unsigned char mask[4]) {
  thread_local unsigned char pool[1024];
  thread_local size_t used = sizeof(pool);
  if (used == sizeof(pool)) {
    if (RAND_bytes(pool, sizeof(pool)) != 1) return false;
    used = 0;
  }
  std::memcpy(mask, pool + used, 4);
  std::memset(pool + used, 0, 4);  // a mask is used once
  used += 4;
  return true;
}

}  // namespace

int CWebsocketHandle::WriteFront(lws* wsi, size_t* written) {
  *written = 0;
  std::shared_ptr<SendBuffer> buf;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (sendQueue_.empty()) return 0;
    buf = sendQueue_.front();
  }
  if (buf->type == kWsClose) return SendClose(wsi, *buf);
  if (buf->type < kWsText || buf->type > kWsPong) {
    WS_LOG(kLogWarn, "unknown buffer type[%d]", buf->type);
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!sendQueue_.empty() && sendQueue_.front() == buf) sendQueue_.pop_front();
    return -1;
  }
  if (!buf->headRoomReady) {
    // Copied once, at the first write, into a buffer with room for the frame header.
    auto copy = std::make_shared<std::vector<char>>(buf->length + kHeadRoom, 0);
    if (buf->length) std::memcpy(copy->data() + kHeadRoom, buf->payload, buf->length);
    buf->data = std::move(copy);
    buf->payload = buf->data->data() + kHeadRoom;
    buf->headRoomReady = true;
  }
  static const lws_write_protocol kProtocols[] = {LWS_WRITE_TEXT, LWS_WRITE_TEXT, LWS_WRITE_BINARY,
                                                  LWS_WRITE_TEXT, LWS_WRITE_PING, LWS_WRITE_PONG};
  int n = 0;
  const bool data = buf->type == kWsText || buf->type == kWsBinary;
  if (data && !buf->framed) {
    // A data message is framed here: the library would read its four-byte mask from
    // /dev/urandom, a system call for every message. The masks come from OpenSSL's generator
    // instead, drawn for many frames at once (each draw costs a system call of its own).
    unsigned char mask[4];
    if (!NextMask(mask)) {
      WS_LOG(kLogError, "%s no random mask for a frame", LogUrl().c_str());
      return -1;
    }
    unsigned char* payload = reinterpret_cast<unsigned char*>(buf->payload);
    const size_t length = buf->length;
    unsigned char header[14];
    size_t headerLength = 0;
    header[headerLength++] = static_cast<unsigned char>(0x80 | (buf->type == kWsText ? 0x1 : 0x2));  // FIN, opcode
    if (length < 126) {
      header[headerLength++] = static_cast<unsigned char>(0x80 | length);
    } else if (length <= 0xFFFF) {
      header[headerLength++] = 0x80 | 126;
      header[headerLength++] = static_cast<unsigned char>(length >> 8);
      header[headerLength++] = static_cast<unsigned char>(length);
    } else {
      header[headerLength++] = 0x80 | 127;
      for (int shift = 56; shift >= 0; shift -= 8) header[headerLength++] = static_cast<unsigned char>(uint64_t{length} >> shift);
    }
    std::memcpy(header + headerLength, mask, sizeof(mask));
    headerLength += sizeof(mask);
    static_assert(kHeadRoom >= sizeof(header), "the head room holds the longest client frame header");
    // The payload is masked in place, as the library masks it.
    for (size_t i = 0; i < length; ++i) payload[i] ^= mask[i & 3];
    std::memcpy(payload - headerLength, header, headerLength);
    buf->payload -= headerLength;
    buf->length += headerLength;
    buf->framed = true;
  }
  if (buf->framed) {
    n = lws_write(wsi, reinterpret_cast<unsigned char*>(buf->payload), buf->length, LWS_WRITE_RAW);
  } else {
    n = lws_write(wsi, reinterpret_cast<unsigned char*>(buf->payload), buf->length, kProtocols[buf->type]);
  }
  if (n < 0) {
    WS_LOG(kLogError, "%s connect write error", LogUrl().c_str());
    return -1;
  }
  *written = static_cast<size_t>(n);
  if (static_cast<size_t>(n) < buf->length) {
    buf->payload += n;
    buf->length -= n;
    lws_callback_on_writable(wsi);
    WS_LOG(kLogDebug, "Continue write");
    return 0;
  }
  // Written whole: the sender's buffer is let go here (outside the lock, it may be the last
  // reference) and the record kept for the next Send when nobody else holds it.
  std::shared_ptr<std::vector<char>> sent = std::move(buf->data);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (!sendQueue_.empty() && sendQueue_.front() == buf) sendQueue_.pop_front();
    if (!sendQueue_.empty()) lws_callback_on_writable(wsi);
    if (!spareBuffer_ && buf.use_count() == 1) spareBuffer_ = std::move(buf);
  }
  return 0;
}

int CWebsocketHandle::OnReceive(lws* wsi, const char* in, size_t len) {
  const bool first = lws_is_first_fragment(wsi);
  const bool final = lws_is_final_fragment(wsi);
  const size_t remaining = lws_remaining_packet_payload(wsi);
  const bool binary = lws_frame_is_binary(wsi);
  switch (assembler_.Feed(first, final, remaining, binary, in, len)) {
    case CMessageAssembler::Result::kNeedMore:
      return 0;
    case CMessageAssembler::Result::kDeliverInput:
      if (auto notice = notice_.lock()) {
        notice->OnWSRecv(shared_from_this(), in, len, binary ? kWsBinary : kWsText, user_);
      }
      return 0;
    case CMessageAssembler::Result::kDeliverBuffer:
      if (auto notice = notice_.lock()) {
        notice->OnWSRecv(shared_from_this(), assembler_.Data(), assembler_.Size(),
                         assembler_.Binary() ? kWsBinary : kWsText, user_);
      }
      assembler_.Clear();
      return 0;
    case CMessageAssembler::Result::kTooLarge: {
      const std::string url = LogUrl();
      WS_LOG(kLogError,
             "%s receive websocket message too large, cached[%zu] current[%zu] remaining[%zu] "
             "limit[%zu]",
             url.c_str(), assembler_.LastCached(), len, remaining,
             CMessageAssembler::kMaxMessageBytes);
      lws_close_reason(wsi, LWS_CLOSE_STATUS_MESSAGE_TOO_LARGE, nullptr, 0);
      return -1;
    }
  }
  return 0;
}

void CWebsocketHandle::DropQueue() {
  std::lock_guard<std::mutex> lock(sendMutex_);
  sendQueue_.clear();
}

}  // namespace websocket_client
