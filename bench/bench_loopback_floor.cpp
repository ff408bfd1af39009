// What this machine charges for one short message answered on loopback, without our code: the
// floor under the paused sessions' figure of bench_pad_sessions (each of 200 connections gets one
// short message a second and answers it).
//   BM_Floor/0   plain TCP: a thread waits in epoll on 200 sockets; a peer thread, itself waiting
//                in epoll (so that the answer wakes it, as it wakes a stream node), writes a
//                120-byte message into one socket every 5 ms; the waiter reads it, answers 120
//                bytes and reads until the socket is empty.
//   BM_Floor/1   the same over TLS 1.3 with OpenSSL's defaults (TLS_AES_256_GCM_SHA384, as the
//                sessions' wss links negotiate), the waiter reading records until it would block.
// Counters: us_per_message (the waiter's processor time per message, user and system, from
// getrusage), user_us / system_us, pct_at_200_per_s (the share of one core at 200 messages a
// second). PW_BENCH_SECONDS sets the measuring time (default 10).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench_figures.h"

namespace {

constexpr int kConnections = 200;
constexpr size_t kMessageBytes = 120;
constexpr auto kGap = std::chrono::microseconds(5000);

// PW_BENCH_SECONDS, or 10, as the phone-session benches read it.
int Seconds() {
  const char* s = std::getenv("PW_BENCH_SECONDS");
  return s && std::atoi(s) > 0 ? std::atoi(s) : 10;
}

double ThreadSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// One end of a loopback connection; over TLS with its session.
struct End {
  int fd = -1;
  SSL* ssl = nullptr;
  ssize_t Read(char* buf, size_t n) {
    if (!ssl) return ::read(fd, buf, n);
    const int r = SSL_read(ssl, buf, static_cast<int>(n));
    if (r <= 0) ERR_clear_error();
    return r;
  }
  ssize_t Write(const char* buf, size_t n) {
    if (!ssl) return ::write(fd, buf, n);
    return SSL_write(ssl, buf, static_cast<int>(n));
  }
};

struct Pairs {
  std::vector<End> waiter, peer;
  SSL_CTX* serverCtx = nullptr;
  SSL_CTX* clientCtx = nullptr;
  ~Pairs() {
    for (auto* v : {&waiter, &peer}) {
      for (auto& e : *v) {
        if (e.ssl) SSL_free(e.ssl);
        if (e.fd >= 0) close(e.fd);
      }
    }
    if (serverCtx) SSL_CTX_free(serverCtx);
    if (clientCtx) SSL_CTX_free(clientCtx);
  }
};

// A self-signed certificate for the peer's side; the waiter does not check it (both ends are
// this process, and the check happens once per connection, outside the measure).
bool MakeTls(Pairs& p) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) return false;
  p.serverCtx = SSL_CTX_new(TLS_server_method());
  p.clientCtx = SSL_CTX_new(TLS_client_method());
  if (!p.serverCtx || !p.clientCtx) return false;
  SSL_CTX_set_min_proto_version(p.serverCtx, TLS1_3_VERSION);
  SSL_CTX_set_min_proto_version(p.clientCtx, TLS1_3_VERSION);
  SSL_CTX_set_verify(p.clientCtx, SSL_VERIFY_NONE, nullptr);
  return SSL_CTX_use_certificate(p.serverCtx, cert.get()) == 1 &&
         SSL_CTX_use_PrivateKey(p.serverCtx, key.get()) == 1;
}

bool Connect(Pairs& p, bool tls) {
  if (tls && !MakeTls(p)) return false;
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      listen(listener, kConnections) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener >= 0) close(listener);
    return false;
  }
  for (int i = 0; i < kConnections; ++i) {
    End w, q;
    w.fd = socket(AF_INET, SOCK_STREAM, 0);
    if (w.fd < 0 || connect(w.fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) break;
    q.fd = accept(listener, nullptr, nullptr);
    if (q.fd < 0) break;
    const int one = 1;
    setsockopt(w.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    setsockopt(q.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    fcntl(w.fd, F_SETFL, O_NONBLOCK);
    fcntl(q.fd, F_SETFL, O_NONBLOCK);
    if (tls) {
      w.ssl = SSL_new(p.clientCtx);
      q.ssl = SSL_new(p.serverCtx);
      SSL_set_fd(w.ssl, w.fd);
      SSL_set_fd(q.ssl, q.fd);
      SSL_set_connect_state(w.ssl);
      SSL_set_accept_state(q.ssl);
      bool wDone = false, qDone = false;
      for (int step = 0; step < 100000 && !(wDone && qDone); ++step) {
        if (!wDone) wDone = SSL_do_handshake(w.ssl) == 1;
        if (!qDone) qDone = SSL_do_handshake(q.ssl) == 1;
        ERR_clear_error();
      }
      if (!wDone || !qDone) break;
    }
    p.waiter.push_back(w);
    p.peer.push_back(q);
  }
  close(listener);
  if (p.waiter.size() != kConnections) return false;
  if (tls) {
    // The session tickets that follow the handshake are read before the measure.
    std::array<char, 4096> buf;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      for (auto& w : p.waiter) w.Read(buf.data(), buf.size());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

// An epoll set over the ends, each reported by its index.
int EpollOver(const std::vector<End>& ends) {
  const int ep = epoll_create1(0);
  for (size_t i = 0; i < ends.size(); ++i) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u32 = static_cast<uint32_t>(i);
    epoll_ctl(ep, EPOLL_CTL_ADD, ends[i].fd, &e);
  }
  return ep;
}

void BM_Floor(benchmark::State& state) {
  const bool tls = state.range(0) != 0;
  Pairs p;
  if (!Connect(p, tls)) {
    state.SkipWithError("loopback connections could not be made");
    return;
  }
  const auto seconds = std::chrono::seconds(Seconds());
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    long handled = 0;
    rusage before{}, after{};
    std::thread waiter([&] {
      const int ep = EpollOver(p.waiter);
      std::array<char, 4096> buf;
      std::array<char, kMessageBytes> answer;
      answer.fill('a');
      std::array<epoll_event, 64> events;
      getrusage(RUSAGE_THREAD, &before);
      while (!stop.load(std::memory_order_relaxed)) {
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
        for (int k = 0; k < n; ++k) {
          End& w = p.waiter[events[k].data.u32];
          while (w.Read(buf.data(), buf.size()) > 0) {
            w.Write(answer.data(), answer.size());
            ++handled;
          }
        }
      }
      getrusage(RUSAGE_THREAD, &after);
      close(ep);
    });
    // This thread is the peer: a message every kGap, round the connections, and the answers
    // read as they come.
    const int ep = EpollOver(p.peer);
    std::array<char, kMessageBytes> message;
    message.fill('m');
    std::array<char, 4096> buf;
    std::array<epoll_event, 64> events;
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    long sent = 0;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now - start >= seconds) break;
      if (now >= next) {
        p.peer[sent % kConnections].Write(message.data(), message.size());
        ++sent;
        next += kGap;
        continue;
      }
      const int timeout = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count()) + 1;
      const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
      for (int k = 0; k < n; ++k) {
        while (p.peer[events[k].data.u32].Read(buf.data(), buf.size()) > 0) {
        }
      }
    }
    stop = true;
    waiter.join();
    close(ep);
    const double user = ThreadSeconds(after.ru_utime) - ThreadSeconds(before.ru_utime);
    const double system = ThreadSeconds(after.ru_stime) - ThreadSeconds(before.ru_stime);
    const double perMessage = handled > 0 ? (user + system) / static_cast<double>(handled) : 0;
    state.counters["us_per_message"] = perMessage * 1e6;
    state.counters["user_us"] = handled > 0 ? user / static_cast<double>(handled) * 1e6 : 0;
    state.counters["system_us"] = handled > 0 ? system / static_cast<double>(handled) * 1e6 : 0;
    state.counters["pct_at_200_per_s"] = perMessage * 200 * 100;
    state.counters["messages"] = static_cast<double>(handled);
  }
}
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCH_FIGURES_MAIN()
