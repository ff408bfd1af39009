// End to end: websocket_client frames, connections and timers against the local stand-in's
// WebSocket face on loopback (ws and wss, started in-process on ephemeral ports).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "async_resolver/async_resolver_interface.h"
#include "sim/test_ca.h"
#include "sim/ws_server.h"
#include "websocket_client/timer_handle_interface.h"
#include "websocket_client/websocket_client_interface.h"
#include "websocket_client/websocket_handle_interface.h"

namespace websocket_client {
namespace {

using namespace std::chrono_literals;

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The process resolver keeps every answer for the life of the process, keyed on the exact text
// of the name. A test about a first lookup asks for a spelling of "localhost" of its own at each
// run (host names are not case-sensitive), never the plain one that other tests use, so that its
// lookup is a miss again when the test runs again in the same process (up to 511 runs).
std::string FreshLocalhostSpelling() {
  static std::atomic<unsigned> runs{0};
  unsigned upper = ++runs;  // bit i: letter i in upper case
  std::string name = "localhost";
  for (char& c : name) {
    if (upper & 1) c = static_cast<char>(c - 'a' + 'A');
    upper >>= 1;
  }
  return name;
}

std::shared_ptr<std::vector<char>> Bytes(const std::string& s, bool headRoom = false) {
  const size_t pad = headRoom ? IWebsocketHandleInterface::GetSendDataBuffHeadLen() : 0;
  auto v = std::make_shared<std::vector<char>>(pad + s.size(), 0);
  std::copy(s.begin(), s.end(), v->begin() + pad);
  return v;
}

// Records what one connection reports.
class ConnRecorder : public IWebsocketHandleNotic {
 public:
  void OnWSRecv(std::shared_ptr<IWebsocketHandleInterface>, const char* data, uint64_t len,
                int type, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.emplace_back(type, std::string(data, len));
  }
  void OnWSState(std::shared_ptr<IWebsocketHandleInterface>, int state, void*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    states_.push_back(state);
  }
  std::vector<int> States() {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::pair<int, std::string>> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  bool HasState(int s) {
    auto v = States();
    return std::find(v.begin(), v.end(), s) != v.end();
  }
  bool WaitState(int s, std::chrono::milliseconds t = 10s) {
    return WaitFor([&] { return HasState(s); }, t);
  }
  bool WaitMessages(size_t n, std::chrono::milliseconds t = 10s) {
    return WaitFor([&] { return Messages().size() >= n; }, t);
  }

 private:
  std::mutex mutex_;
  std::vector<int> states_;
  std::vector<std::pair<int, std::string>> messages_;
};

class FrameRecorder : public IWebsocketNotic {
 public:
  void OnFrameThreadExit(std::shared_ptr<IWebsocketClient>, void*) override { ++exits; }
  std::atomic<int> exits{0};
};

class TimerRecorder : public ITimerHandleNotic {
 public:
  void OnTimer(std::shared_ptr<ITimerHandleInterface> t, void*) override {
    int n = ++fired;
    if (onTimer) onTimer(t, n);
  }
  void OnTimerClosed(std::shared_ptr<ITimerHandleInterface>, void*) override { ++closed; }
  std::atomic<int> fired{0};
  std::atomic<int> closed{0};
  std::function<void(std::shared_ptr<ITimerHandleInterface>, int)> onTimer;  // set before start
};

class WebsocketClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (frame_) frame_->StopAndUninit();
    for (auto& s : servers_) s->Stop();
  }

  sim::WsServer* StartServer(sim::WsServerOptions opts = {}) {
    servers_.push_back(std::make_unique<sim::WsServer>(std::move(opts)));
    if (!servers_.back()->Start()) return nullptr;
    return servers_.back().get();
  }

  sim::WsServer* StartTlsServer(const sim::TlsCredentials& creds) {
    sim::WsServerOptions opts;
    opts.tls = true;
    opts.certChainPem = creds.cert_pem;
    opts.privateKeyPem = creds.key_pem;
    return StartServer(opts);
  }

  // A wss server with a certificate of the sim's test CA, which tls is made to trust; the URL of
  // path on it, or "" when it could not start.
  std::string StartTrustedWssServer(const std::string& path, TlsSettings& tls) {
    auto ca = sim::TestCa::Shared();
    if (!ca) return "";
    auto* server = StartTlsServer(ca->Server());
    if (!server) return "";
    tls.caFile = ca->CaFile();
    return "wss://127.0.0.1:" + std::to_string(server->Port()) + path;
  }

  // The start waits 1000 ms for the service thread by contract; a sanitizer build on a loaded
  // machine can miss that, so tests that are not about the start take a fresh frame up to 3 times.
  IWebsocketClient* StartFrame(int connectTimeoutMs = 5000, const TlsSettings* tls = nullptr) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      frame_ = IWebsocketClient::Create(64, connectTimeoutMs, frameNotice_, nullptr);
      if (tls && frame_->SetTlsSettings(*tls) != 0) return nullptr;
      if (frame_->Init() == 0) return frame_.get();
    }
    frame_.reset();
    return nullptr;
  }

  // A connection to url added to the frame.
  std::shared_ptr<IWebsocketHandleInterface> Connect(const std::string& url,
                                                     std::shared_ptr<ConnRecorder> rec) {
    auto h = IWebsocketHandleInterface::Create();
    if (h->Init(url.c_str(), rec, nullptr) != 0) return nullptr;
    if (frame_->AddWebsocket(h) != 0) return nullptr;
    return h;
  }

  std::shared_ptr<FrameRecorder> frameNotice_ = std::make_shared<FrameRecorder>();
  std::shared_ptr<IWebsocketClient> frame_;
  std::vector<std::unique_ptr<sim::WsServer>> servers_;
};

TEST_F(WebsocketClientTest, FrameLifecycleAndArgumentChecks) {
  auto frame = IWebsocketClient::Create(64, 5000, frameNotice_, nullptr);
  auto h = IWebsocketHandleInterface::Create();
  auto timer = ITimerHandleInterface::Create(nullptr, 10, 0, nullptr);
  EXPECT_EQ(frame->StopAndUninit(), -1);  // never started
  EXPECT_EQ(frame->AddWebsocket(h), -1);
  EXPECT_EQ(frame->AddTimer(timer), -1);
  ASSERT_EQ(frame->Init(), 0);
  EXPECT_EQ(frame->Init(), -1);
  EXPECT_EQ(frame->SetTlsSettings(TlsSettings{}), -1);  // only while idle
  EXPECT_EQ(frame->AddWebsocket(nullptr), -1);
  EXPECT_EQ(frame->DelWebsocket(nullptr), -1);
  EXPECT_EQ(frame->AddTimer(nullptr), -1);
  EXPECT_EQ(frame->DelTimer(nullptr), -1);
  ASSERT_EQ(frame->StopAndUninit(), 0);
  EXPECT_EQ(frameNotice_->exits.load(), 1);
  EXPECT_EQ(frame->StopAndUninit(), -1);
  // Idle again: a new context and thread.
  ASSERT_EQ(frame->Init(), 0);
  ASSERT_EQ(frame->StopAndUninit(), 0);
  EXPECT_EQ(frameNotice_->exits.load(), 2);
}

TEST_F(WebsocketClientTest, HandleInitRefusesBadInput) {
  auto h = IWebsocketHandleInterface::Create();
  auto rec = std::make_shared<ConnRecorder>();
  EXPECT_EQ(h->Init(nullptr, rec, nullptr), -1);
  EXPECT_EQ(h->Init("ws://", rec, nullptr), -1);  // no host
  EXPECT_EQ(h->Disconnect(), -1);                  // not initialised
  EXPECT_EQ(h->Send(Bytes("x"), kWsBinary, false), -1);
  ASSERT_EQ(h->Init("ws://127.0.0.1:1/ws", rec, nullptr), 0);
  EXPECT_EQ(h->Init("ws://127.0.0.1:1/ws", rec, nullptr), -1);  // already initialised
  EXPECT_EQ(h->GetResolvedAddress(), "127.0.0.1");
  EXPECT_FALSE(h->IsAddressResolved());
  EXPECT_EQ(h->GetDnsServers(), "");
  // Not added to a frame: no connection, so nothing can be queued.
  EXPECT_EQ(h->Send(Bytes("x"), kWsBinary, false), -1);
  EXPECT_EQ(IWebsocketHandleInterface::GetSendDataBuffHeadLen(), 16u);
}

TEST_F(WebsocketClientTest, EchoOverWsWithLiteralAddress) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/ws?token=abc"), rec);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  EXPECT_EQ(rec->States(), (std::vector<int>{kWsConnecting, kWsConnected}));  // no 5 for literals
  EXPECT_FALSE(h->IsAddressResolved());
  EXPECT_EQ(h->GetResolvedAddress(), "127.0.0.1");

  // Text, binary with and without head room, an empty binary message.
  EXPECT_EQ(h->Send(Bytes("hello"), kWsText, false), 0);
  EXPECT_EQ(h->Send(Bytes(std::string("\0\1\2", 3), true), kWsBinary, true), 0);
  EXPECT_EQ(h->Send(Bytes("copied"), kWsBinary, false), 0);
  EXPECT_EQ(h->Send(Bytes(""), kWsBinary, false), 0);
  ASSERT_TRUE(rec->WaitMessages(4));
  auto msgs = rec->Messages();
  EXPECT_EQ(msgs[0], std::make_pair(int(kWsText), std::string("hello")));
  EXPECT_EQ(msgs[1], std::make_pair(int(kWsBinary), std::string("\0\1\2", 3)));
  EXPECT_EQ(msgs[2], std::make_pair(int(kWsBinary), std::string("copied")));
  EXPECT_EQ(msgs[3], std::make_pair(int(kWsBinary), std::string()));

  auto req = server->Requests().at(0);
  EXPECT_EQ(req.target, "/ws?token=abc");
  EXPECT_EQ(req.host, "127.0.0.1");
  EXPECT_EQ(req.subprotocol, "ws");

  EXPECT_EQ(h->Disconnect(), 0);
  EXPECT_EQ(h->Disconnect(), -1);
  ASSERT_TRUE(rec->WaitState(kWsDestroyed));
  auto states = rec->States();
  EXPECT_EQ(std::count(states.begin(), states.end(), int(kWsClosed)), 1);
  EXPECT_EQ(states.back(), kWsDestroyed);
  EXPECT_EQ(h->Send(Bytes("late"), kWsBinary, false), -1);
  ASSERT_TRUE(server->WaitUntil([&] { return server->Closes().size() == 1; }));
}

// Every length class of a client frame's header (7-bit, 16-bit, 64-bit length), with and
// without the caller's head room: the echo brings each payload back intact, so the frame was
// put together and masked as the peer expects.
// Every length class of a frame header, in the clear and over TLS (whose connections keep their
// record buffers between messages), one message after another. A sender's buffer is let go once
// its message is written: a sender that packs its next message into the same buffer finds it free.
TEST_F(WebsocketClientTest, EveryFrameLengthClassArrivesIntact) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    TlsSettings settings;
    std::string url;
    if (tls) {
      url = StartTrustedWssServer("/ws", settings);
      ASSERT_FALSE(url.empty());
    } else {
      auto* server = StartServer();
      ASSERT_NE(server, nullptr);
      url = server->Url("/ws");
    }
    if (frame_) frame_->StopAndUninit();
    ASSERT_NE(StartFrame(5000, tls ? &settings : nullptr), nullptr);
    auto rec = std::make_shared<ConnRecorder>();
    auto h = Connect(url, rec);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(rec->WaitState(kWsConnected));
    const size_t lengths[] = {1, 125, 126, 127, 65535, 65536, 65537, 1 << 20};
    std::vector<std::pair<int, std::string>> sent;
    std::vector<std::shared_ptr<std::vector<char>>> buffers;
    for (size_t length : lengths) {
      for (bool headRoom : {false, true}) {
        std::string payload(length, '\0');
        for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>((i * 7 + length) & 0xFF);
        const int type = length == 125 && headRoom ? kWsText : kWsBinary;
        if (type == kWsText) std::fill(payload.begin(), payload.end(), 't');
        buffers.push_back(Bytes(payload, headRoom));
        ASSERT_EQ(h->Send(buffers.back(), type, headRoom), 0) << length;
        sent.emplace_back(type, payload);
      }
    }
    ASSERT_TRUE(rec->WaitMessages(sent.size()));
    const auto msgs = rec->Messages();
    ASSERT_EQ(msgs.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(msgs[i].first, sent[i].first) << "message " << i;
      EXPECT_TRUE(msgs[i].second == sent[i].second) << "message " << i << " of " << sent[i].second.size() << " bytes";
      EXPECT_EQ(buffers[i].use_count(), 1) << "message " << i << ": its buffer is still held after the write";
    }
    EXPECT_EQ(h->Disconnect(), 0);
    ASSERT_TRUE(rec->WaitState(kWsDestroyed));
  }
}

// Senders share one write request on its way to the service thread; none of their messages may
// be left behind in the queue, whether they come one at a time or in bursts from several threads.
TEST_F(WebsocketClientTest, EveryMessageIsWrittenOneAtATimeOrInConcurrentBursts) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url(), rec);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(rec->WaitState(kWsConnected));

  // Strict ping-pong: each Send finds the previous request handled.
  constexpr size_t kSequential = 200;
  for (size_t n = 0; n < kSequential; ++n) {
    ASSERT_EQ(h->Send(Bytes("s" + std::to_string(n), true), kWsBinary, true), 0);
    ASSERT_TRUE(rec->WaitMessages(n + 1)) << "echo " << n << " missing";
  }

  // Bursts from four threads at once, under the queue bound.
  constexpr int kThreads = 4;
  constexpr int kPerThread = 100;
  std::vector<std::thread> senders;
  std::atomic<int> refused{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int n = 0; n < kPerThread; ++n) {
        if (h->Send(Bytes(std::to_string(t) + ":" + std::to_string(n)), kWsBinary, false) != 0) {
          ++refused;
        }
        if (n % 25 == 0) std::this_thread::yield();
      }
    });
  }
  for (auto& th : senders) th.join();
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(rec->WaitMessages(kSequential + kThreads * kPerThread));
  // Each thread's messages arrive in its own order.
  std::vector<int> next(kThreads, 0);
  auto msgs = rec->Messages();
  for (size_t k = kSequential; k < msgs.size(); ++k) {
    const std::string& text = msgs[k].second;
    const int t = std::stoi(text.substr(0, text.find(':')));
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t])) << "message " << k;
    ++next[t];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

// (A message of an unknown type is accepted: see UnknownMessageTypeIsQueuedThenClosesTheConnection.)
TEST_F(WebsocketClientTest, SendRefusesShortHeadRoomAndNoData) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/ws"), rec);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  auto shortBuf = std::make_shared<std::vector<char>>(10, 'x');
  EXPECT_EQ(h->Send(shortBuf, kWsBinary, true), -1);
  EXPECT_EQ(h->Send(nullptr, kWsBinary, false), -1);
  // Exactly the head room: an empty payload.
  EXPECT_EQ(h->Send(Bytes("", true), kWsBinary, true), 0);
  ASSERT_TRUE(rec->WaitMessages(1));
  EXPECT_EQ(rec->Messages()[0].second, "");
  EXPECT_TRUE(rec->States().back() == kWsConnected);  // still open
}

TEST_F(WebsocketClientTest, UrlWithoutPathUsesSlashAndHostNameIsResolved) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  const std::string host = FreshLocalhostSpelling();
  const std::string url = "ws://" + host + ":" + std::to_string(server->Port());
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(url, rec);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  // First lookup of the name: asynchronous, so state 5 comes first.
  EXPECT_EQ(rec->States().front(), kWsResolved);
  EXPECT_TRUE(h->IsAddressResolved());
  EXPECT_EQ(h->GetResolvedAddress(), "127.0.0.1");
  auto req = server->Requests().at(0);
  EXPECT_EQ(req.target, "/");
  EXPECT_EQ(req.host, host);  // the name, not the address it connected to

  // Second connection to the same host: answered from the cache, no state 5.
  auto rec2 = std::make_shared<ConnRecorder>();
  auto h2 = Connect(url + "/again", rec2);
  ASSERT_NE(h2, nullptr);
  ASSERT_TRUE(rec2->WaitState(kWsConnected));
  EXPECT_FALSE(rec2->HasState(kWsResolved));
  EXPECT_TRUE(h2->IsAddressResolved());
}

// Holds every lookup worker of the process resolver inside a notice until released, so that
// lookups asked for meanwhile stay pending. Each use takes hosts of its own: the resolver's cache
// is process-wide.
class ResolverBlocker : public async_resolver_interface::IAsyncResolverResultNotic {
 public:
  void OnAsyncResolverNotic(const char*, const std::shared_ptr<addrinfo>&, const std::string&, void*) override {
    std::unique_lock<std::mutex> lock(m_);
    entered_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
  }
  bool Block(const std::shared_ptr<ResolverBlocker>& self, int workers) {
    static std::atomic<int> uses{0};
    const int use = ++uses;
    auto resolver = async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    for (int i = 0; i < workers; ++i) {
      const std::string host = "127.2." + std::to_string(use % 256) + "." + std::to_string(10 + i);
      std::shared_ptr<addrinfo> result;
      if (resolver->Resolve(host.c_str(), &hints, self, nullptr, result, nullptr) != 0 || result) return false;
    }
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return entered_ == workers; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

// A connection disconnected and initialised again while the lookup of its first URL is pending:
// that lookup's late answer is not the new run's. Only the new host's answer starts it, once.
TEST_F(WebsocketClientTest, ALookupAnswerOfAnEarlierRunStartsNothing) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  auto blocker = std::make_shared<ResolverBlocker>();
  struct ReleaseAtEnd {
    ResolverBlocker* b;
    ~ReleaseAtEnd() { b->Release(); }
  } releaseAtEnd{blocker.get()};
  ASSERT_TRUE(blocker->Block(blocker, 3));

  const std::string port = std::to_string(server->Port());
  const std::string oldHost = FreshLocalhostSpelling();
  const std::string newHost = FreshLocalhostSpelling();
  auto rec = std::make_shared<ConnRecorder>();
  auto h = IWebsocketHandleInterface::Create();
  ASSERT_EQ(h->Init(("ws://" + oldHost + ":" + port + "/old").c_str(), rec, nullptr), 0);
  ASSERT_EQ(frame_->AddWebsocket(h), 0);  // the lookup waits behind the blocker
  ASSERT_EQ(h->Disconnect(), 0);
  ASSERT_EQ(h->Init(("ws://" + newHost + ":" + port + "/new").c_str(), rec, nullptr), 0);
  ASSERT_EQ(frame_->AddWebsocket(h), 0);
  blocker->Release();

  ASSERT_TRUE(rec->WaitState(kWsConnected));
  // Both answers are in the cache before their notices run: once both are there, give the
  // notices a moment to do whatever they would.
  auto resolver = async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::shared_ptr<addrinfo> result;
    resolver->Resolve(oldHost.c_str(), nullptr, nullptr, nullptr, result, nullptr);
    return result != nullptr;
  }));
  std::this_thread::sleep_for(300ms);
  const auto states = rec->States();
  EXPECT_EQ(std::count(states.begin(), states.end(), kWsResolved), 1);
  EXPECT_EQ(std::count(states.begin(), states.end(), kWsConnected), 1);
  ASSERT_EQ(server->Requests().size(), 1u);
  EXPECT_EQ(server->Requests()[0].host, newHost);
  EXPECT_EQ(server->Requests()[0].target, "/new");
  h->Disconnect();
}

// A connection taken off its frame while its name lookup is pending: the answer starts nothing,
// and the connection can be added again afterwards.
TEST_F(WebsocketClientTest, AConnectionDeletedWhileItsLookupIsPendingIsNotStartedByTheAnswer) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  auto blocker = std::make_shared<ResolverBlocker>();
  struct ReleaseAtEnd {
    ResolverBlocker* b;
    ~ReleaseAtEnd() { b->Release(); }
  } releaseAtEnd{blocker.get()};
  ASSERT_TRUE(blocker->Block(blocker, 3));

  const std::string host = FreshLocalhostSpelling();
  auto rec = std::make_shared<ConnRecorder>();
  auto h = IWebsocketHandleInterface::Create();
  ASSERT_EQ(h->Init(("ws://" + host + ":" + std::to_string(server->Port()) + "/x").c_str(), rec, nullptr), 0);
  ASSERT_EQ(frame_->AddWebsocket(h), 0);  // the lookup waits behind the blocker
  ASSERT_EQ(frame_->DelWebsocket(h), 0);
  blocker->Release();

  auto resolver = async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
  ASSERT_TRUE(WaitFor([&] {
    std::shared_ptr<addrinfo> result;
    resolver->Resolve(host.c_str(), nullptr, nullptr, nullptr, result, nullptr);
    return result != nullptr;
  }));
  std::this_thread::sleep_for(300ms);  // the answer's notice, had it anything to do
  EXPECT_FALSE(rec->HasState(kWsResolved));
  EXPECT_FALSE(rec->HasState(kWsConnected));
  EXPECT_TRUE(server->Requests().empty());

  ASSERT_EQ(frame_->AddWebsocket(h), 0);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  EXPECT_EQ(server->Requests().size(), 1u);
  h->Disconnect();
}

// A connection stopped and started again at once, to another server, before its first connection
// has ended: the owner hears the new connection only. The first server reads nothing more, so the
// first connection's close waits for its bound and ends well after the new one is open; its end
// is not reported, and does not take the new connection's queue or state with it.
TEST_F(WebsocketClientTest, AConnectionStartedAgainHearsNothingOfItsEarlierOne) {
  std::mutex mutex;
  std::condition_variable cond;
  bool release = false, blocked = false;
  auto* first = StartServer();
  auto* second = StartServer();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  first->SetOnMessage([&](const sim::WsConnectionPtr&, const sim::WsMessage&) {
    std::unique_lock<std::mutex> lock(mutex);
    blocked = true;
    cond.notify_all();
    cond.wait(lock, [&] { return release; });
  });
  auto unblock = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
    cond.notify_all();
  };
  struct Unblock {
    std::function<void()> f;
    ~Unblock() { f(); }
  } unblockAtEnd{unblock};
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(first->Url("/first"), rec);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  ASSERT_EQ(h->Send(Bytes("hold"), kWsBinary, false), 0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cond.wait_for(lock, 10s, [&] { return blocked; }));
  }
  const size_t before = rec->States().size();
  ASSERT_EQ(h->Disconnect(), 0);
  ASSERT_EQ(h->Init(second->Url("/second").c_str(), rec, nullptr), 0);
  ASSERT_EQ(frame_->AddWebsocket(h), 0);
  ASSERT_TRUE(WaitFor([&] {
    auto states = rec->States();
    return std::count(states.begin(), states.end(), kWsConnected) == 2;
  }));
  // The first connection ends within its close bound (1 s, the library's time-outs counted in
  // whole seconds): let that pass, and the server go on.
  std::this_thread::sleep_for(2500ms);
  unblock();
  std::this_thread::sleep_for(300ms);
  const auto states = rec->States();
  const std::vector<int> after(states.begin() + static_cast<std::ptrdiff_t>(before), states.end());
  EXPECT_EQ(after, (std::vector<int>{kWsConnecting, kWsConnected}))
      << "the earlier connection's end was reported as the new one's";
  ASSERT_EQ(h->Send(Bytes("new"), kWsBinary, false), 0);
  ASSERT_TRUE(rec->WaitMessages(1));
  EXPECT_EQ(rec->Messages()[0].second, "new");
  ASSERT_EQ(second->Requests().size(), 1u);
  EXPECT_EQ(second->Requests()[0].target, "/second");
  h->Disconnect();
  ASSERT_TRUE(rec->WaitState(kWsDestroyed));
}

TEST_F(WebsocketClientTest, Ipv6LiteralTarget) {
  sim::WsServerOptions opts;
  opts.bindAddress = "::1";
  auto* server = StartServer(opts);
  if (!server) GTEST_SKIP() << "no IPv6 loopback here";
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/v6"), rec);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->GetResolvedAddress(), "::1");
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  EXPECT_EQ(h->Send(Bytes("six"), kWsBinary, false), 0);
  ASSERT_TRUE(rec->WaitMessages(1));
  EXPECT_EQ(rec->Messages()[0].second, "six");
}

TEST_F(WebsocketClientTest, RefusedConnectionReportsErrorThenDestroyed) {
  // A port nobody listens on: take an ephemeral one and close it again.
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  const std::string url = server->Url("/ws");
  server->Stop();
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(url, rec);
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(rec->WaitState(kWsDestroyed));
  auto states = rec->States();
  EXPECT_EQ(states.front(), kWsConnecting);
  EXPECT_TRUE(rec->HasState(kWsError));
  EXPECT_FALSE(rec->HasState(kWsConnected));
  EXPECT_EQ(h->Send(Bytes("x"), kWsBinary, false), -1);
}

TEST_F(WebsocketClientTest, FragmentsAreJoinedAndTypesKept) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  server->SetOnMessage([](const sim::WsConnectionPtr& c, const sim::WsMessage& m) {
    c->SendFragmented(sim::WsMessage{false, "abcdefghi"}, 3);   // text in three fragments
    c->SendFragmented(sim::WsMessage{true, std::string(200000, 'q')}, 70000);
  });
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/ws"), rec);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  ASSERT_EQ(h->Send(Bytes("go"), kWsBinary, false), 0);
  ASSERT_TRUE(rec->WaitMessages(2));
  std::this_thread::sleep_for(100ms);
  auto msgs = rec->Messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], std::make_pair(int(kWsText), std::string("abcdefghi")));
  EXPECT_EQ(msgs[1], std::make_pair(int(kWsBinary), std::string(200000, 'q')));
}

TEST_F(WebsocketClientTest, SixteenMiBIsDeliveredOneByteMoreClosesWith1009) {
  const size_t kMax = 16u << 20;
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  server->SetOnMessage([kMax](const sim::WsConnectionPtr& c, const sim::WsMessage& m) {
    size_t size = m.data == "max" ? kMax : kMax + 1;
    c->SendFragmented(sim::WsMessage{true, std::string(size, 'm')}, 1u << 20);
  });
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/ws"), rec);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  ASSERT_EQ(h->Send(Bytes("max"), kWsBinary, false), 0);
  ASSERT_TRUE(rec->WaitMessages(1, 30s));
  EXPECT_EQ(rec->Messages()[0].second.size(), kMax);

  ASSERT_EQ(h->Send(Bytes("over"), kWsBinary, false), 0);
  ASSERT_TRUE(rec->WaitState(kWsDestroyed, 30s));
  EXPECT_EQ(rec->Messages().size(), 1u);  // the oversized one is never delivered
  ASSERT_TRUE(server->WaitUntil([&] { return !server->Closes().empty(); }));
  EXPECT_EQ(server->Closes()[0].code, 1009);
}

TEST_F(WebsocketClientTest, CloseCodesBothWays) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);

  // Client closes with a reason: status 1000 and the payload as the reason.
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/a"), rec);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  ASSERT_EQ(h->Send(Bytes("bye now"), kWsClose, false), 0);
  ASSERT_TRUE(rec->WaitState(kWsDestroyed));
  ASSERT_TRUE(server->WaitUntil([&] { return server->Closes().size() == 1; }));
  EXPECT_EQ(server->Closes()[0].code, 1000);
  EXPECT_EQ(server->Closes()[0].reason, "bye now");

  // Server closes with its own code: the client reports closed, then destroyed.
  auto rec2 = std::make_shared<ConnRecorder>();
  auto h2 = Connect(server->Url("/b"), rec2);
  ASSERT_TRUE(rec2->WaitState(kWsConnected));
  ASSERT_TRUE(server->WaitUntil([&] { return server->OpenConnections().size() == 1; }));
  server->OpenConnections()[0]->Close(4001, "server says so");
  ASSERT_TRUE(rec2->WaitState(kWsDestroyed));
  auto states = rec2->States();
  ASSERT_GE(states.size(), 2u);
  EXPECT_EQ(states[states.size() - 2], kWsClosed);
  EXPECT_EQ(states.back(), kWsDestroyed);
}

TEST_F(WebsocketClientTest, PingReachesServer) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/ws"), rec);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
  ASSERT_EQ(h->Send(Bytes("p"), kWsPing, false), 0);
  ASSERT_TRUE(server->WaitUntil([&] { return server->PingsReceived() == 1; }));
  // A server ping is answered by the library and does not disturb the connection.
  server->OpenConnections()[0]->Ping("sp");
  ASSERT_EQ(h->Send(Bytes("still here"), kWsText, false), 0);
  ASSERT_TRUE(rec->WaitMessages(1));
  EXPECT_EQ(rec->Messages()[0].second, "still here");
}

// A message of a type outside the table is accepted by Send; its write drops it and closes the
// connection (the peer never sees it), which then ends with state 4.
TEST_F(WebsocketClientTest, UnknownMessageTypeIsQueuedThenClosesTheConnection) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  size_t received = 0;
  for (int type : {0, 9}) {
    SCOPED_TRACE(type);
    auto rec = std::make_shared<ConnRecorder>();
    auto h = Connect(server->Url("/ws"), rec);
    ASSERT_TRUE(rec->WaitState(kWsConnected));
    ASSERT_EQ(h->Send(Bytes("before"), kWsBinary, false), 0);
    ASSERT_TRUE(rec->WaitMessages(1));
    EXPECT_EQ(h->Send(Bytes("odd"), type, false), 0);
    ASSERT_TRUE(rec->WaitState(kWsDestroyed));
    EXPECT_EQ(h->Send(Bytes("after"), kWsBinary, false), -1);
    ASSERT_EQ(server->Received().size(), ++received);
    EXPECT_EQ(server->Received().back().data, "before");
  }
}

TEST_F(WebsocketClientTest, StalledHandshakeQueueBoundThenTimeout) {
  sim::WsServerOptions opts;
  opts.stallHandshake = true;
  auto* server = StartServer(opts);
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(1000), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect(server->Url("/ws"), rec);
  ASSERT_NE(h, nullptr);
  // Accepted once the service thread has started the connection, before the handshake ends.
  ASSERT_TRUE(WaitFor([&] { return h->Send(Bytes("m0"), kWsBinary, false) == 0; }, 5s));
  int accepted = 1;
  while (accepted < 600 && h->Send(Bytes("m"), kWsBinary, false) == 0) ++accepted;
  EXPECT_EQ(accepted, 513);  // refused when more than 512 are already queued

  // The server never answers the upgrade: the time-out ends the attempt.
  ASSERT_TRUE(rec->WaitState(kWsDestroyed, 15s));
  EXPECT_TRUE(rec->HasState(kWsError));
  EXPECT_FALSE(rec->HasState(kWsConnected));
  EXPECT_EQ(h->Send(Bytes("after"), kWsBinary, false), -1);
  EXPECT_TRUE(server->Received().empty());
}

TEST_F(WebsocketClientTest, WssVerifiedWithTestCa) {
  auto ca = sim::TestCa::Shared();
  ASSERT_NE(ca, nullptr);
  auto* server = StartTlsServer(ca->Server());
  ASSERT_NE(server, nullptr) << servers_.back()->LastError();
  TlsSettings tls;
  tls.caFile = ca->CaFile();
  ASSERT_FALSE(tls.caFile.empty());
  ASSERT_NE(StartFrame(5000, &tls), nullptr);

  for (std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto rec = std::make_shared<ConnRecorder>();
    auto h = Connect("wss://" + host + ":" + std::to_string(server->Port()) + "/secure", rec);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(rec->WaitState(kWsConnected));
    ASSERT_EQ(h->Send(Bytes("over tls", true), kWsBinary, true), 0);
    ASSERT_TRUE(rec->WaitMessages(1));
    EXPECT_EQ(rec->Messages()[0].second, "over tls");
    h->Disconnect();
    ASSERT_TRUE(rec->WaitState(kWsDestroyed));
  }
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].host, "localhost");
  EXPECT_EQ(reqs[0].sni, "localhost");  // the name goes out while connecting to the address
}

TEST_F(WebsocketClientTest, WssRefusesUnverifiableCertificatesByDefault) {
  auto ca = sim::TestCa::Shared();
  ASSERT_NE(ca, nullptr);
  // Signed by the test CA, but for another name.
  auto otherName = ca->Issue("other", {"other.example"}, {});
  ASSERT_FALSE(otherName.cert_pem.empty());

  struct Case {
    const char* name;
    sim::TlsCredentials creds;
    bool trustCa;
  };
  const std::vector<Case> cases = {
      {"issuer not trusted", ca->Server(), false},
      {"name mismatch", otherName, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto* server = StartTlsServer(c.creds);
    ASSERT_NE(server, nullptr);
    TlsSettings tls;
    if (c.trustCa) tls.caFile = ca->CaFile();
    ASSERT_NE(StartFrame(5000, &tls), nullptr);
    auto rec = std::make_shared<ConnRecorder>();
    auto h = Connect("wss://localhost:" + std::to_string(server->Port()) + "/", rec);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(rec->WaitState(kWsDestroyed));
    EXPECT_TRUE(rec->HasState(kWsError));
    EXPECT_FALSE(rec->HasState(kWsConnected));
    EXPECT_TRUE(server->Received().empty());
    ASSERT_EQ(frame_->StopAndUninit(), 0);
    frame_.reset();
  }
}

TEST_F(WebsocketClientTest, WssVerificationOffIsExplicit) {
  auto ca = sim::TestCa::Shared();
  ASSERT_NE(ca, nullptr);
  auto* server = StartTlsServer(ca->Issue("other", {"other.example"}, {}));
  ASSERT_NE(server, nullptr);
  TlsSettings tls;
  tls.verifyPeer = false;
  ASSERT_NE(StartFrame(5000, &tls), nullptr);
  auto rec = std::make_shared<ConnRecorder>();
  auto h = Connect("wss://localhost:" + std::to_string(server->Port()) + "/", rec);
  ASSERT_TRUE(rec->WaitState(kWsConnected));
}

TEST_F(WebsocketClientTest, TimersRepeatFireOnceAndStopFromTheirOwnCallback) {
  ASSERT_NE(StartFrame(), nullptr);
  // A repeating timer that stops itself on its third expiry.
  auto stopper = std::make_shared<TimerRecorder>();
  stopper->onTimer = [](std::shared_ptr<ITimerHandleInterface> t, int n) {
    if (n == 3) t->StopTimer();
  };
  auto t1 = ITimerHandleInterface::Create(stopper, 5, 5, nullptr);
  // A one-shot timer.
  auto once = std::make_shared<TimerRecorder>();
  auto t2 = ITimerHandleInterface::Create(once, 5, 0, nullptr);
  // A one-shot timer that restarts itself twice from its callback.
  auto again = std::make_shared<TimerRecorder>();
  again->onTimer = [](std::shared_ptr<ITimerHandleInterface> t, int n) {
    if (n < 3) {
      EXPECT_EQ(t->AgainTimer(), 0);
    }
  };
  auto t3 = ITimerHandleInterface::Create(again, 5, 0, nullptr);
  // A one-shot timer that replaces itself from its callback with a fresh one (removed, then the
  // fresh one added, both on the service thread, as a session's watchdog does).
  auto fresh = std::make_shared<TimerRecorder>();
  auto replacer = std::make_shared<TimerRecorder>();
  std::shared_ptr<ITimerHandleInterface> t5;
  replacer->onTimer = [&](std::shared_ptr<ITimerHandleInterface> t, int) {
    EXPECT_EQ(frame_->DelTimer(t), 0);
    t5 = ITimerHandleInterface::Create(fresh, 5, 0, nullptr);
    EXPECT_EQ(frame_->AddTimer(t5), 0);
  };
  auto t6 = ITimerHandleInterface::Create(replacer, 5, 0, nullptr);

  ASSERT_EQ(frame_->AddTimer(t1), 0);
  ASSERT_EQ(frame_->AddTimer(t2), 0);
  ASSERT_EQ(frame_->AddTimer(t3), 0);
  ASSERT_EQ(frame_->AddTimer(t6), 0);
  ASSERT_TRUE(WaitFor([&] { return stopper->closed == 1; }));
  ASSERT_TRUE(WaitFor([&] { return again->fired == 3; }));
  ASSERT_TRUE(WaitFor([&] { return fresh->fired == 1 && replacer->closed == 1; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stopper->fired.load(), 3);
  EXPECT_EQ(once->fired.load(), 1);
  EXPECT_EQ(once->closed.load(), 0);  // stays until deleted or the stop
  EXPECT_EQ(again->fired.load(), 3);
  EXPECT_EQ(again->closed.load(), 0);  // restarted without a close
  EXPECT_EQ(replacer->fired.load(), 1);
  EXPECT_EQ(fresh->fired.load(), 1);
  EXPECT_EQ(fresh->closed.load(), 0);

  // Adding a running timer again replaces its loop timer: one close, then it runs anew.
  auto rep = std::make_shared<TimerRecorder>();
  auto t4 = ITimerHandleInterface::Create(rep, 1000, 1000, nullptr);
  ASSERT_EQ(frame_->AddTimer(t4), 0);
  ASSERT_EQ(frame_->AddTimer(t4), 0);
  ASSERT_TRUE(WaitFor([&] { return rep->closed == 1; }));

  // The stop closes every timer still in the table.
  ASSERT_EQ(frame_->StopAndUninit(), 0);
  frame_.reset();
  EXPECT_EQ(once->closed.load(), 1);
  EXPECT_EQ(again->closed.load(), 1);
  EXPECT_EQ(rep->closed.load(), 2);
  EXPECT_EQ(stopper->closed.load(), 1);
  EXPECT_EQ(replacer->closed.load(), 1);
  EXPECT_EQ(fresh->closed.load(), 1);
}

TEST_F(WebsocketClientTest, StopFromTimerCallbackDoesNotDeadlock) {
  ASSERT_NE(StartFrame(), nullptr);
  auto frame = std::move(frame_);
  std::weak_ptr<IWebsocketClient> weak = frame;
  std::atomic<int> stopResult{1};
  auto rec = std::make_shared<TimerRecorder>();
  rec->onTimer = [&](std::shared_ptr<ITimerHandleInterface>, int n) {
    if (n == 1) {
      if (auto f = weak.lock()) stopResult = f->StopAndUninit();
    }
  };
  auto t = ITimerHandleInterface::Create(rec, 5, 5, nullptr);
  ASSERT_EQ(frame->AddTimer(t), 0);
  ASSERT_TRUE(WaitFor([&] { return frameNotice_->exits == 1; }));
  EXPECT_EQ(stopResult.load(), 0);
  EXPECT_EQ(rec->closed.load(), 1);
  frame.reset();
  ASSERT_TRUE(WaitFor([&] { return weak.expired(); }));  // the detached thread let go of it
}

TEST_F(WebsocketClientTest, StopClosesLiveConnections) {
  auto* server = StartServer();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(StartFrame(), nullptr);
  std::vector<std::shared_ptr<ConnRecorder>> recs;
  std::vector<std::shared_ptr<IWebsocketHandleInterface>> handles;
  for (int i = 0; i < 3; ++i) {
    recs.push_back(std::make_shared<ConnRecorder>());
    handles.push_back(Connect(server->Url("/ws"), recs.back()));
    ASSERT_TRUE(recs.back()->WaitState(kWsConnected));
  }
  ASSERT_EQ(frame_->StopAndUninit(), 0);
  frame_.reset();
  for (auto& rec : recs) EXPECT_EQ(rec->States().back(), kWsDestroyed);
  ASSERT_TRUE(server->WaitUntil([&] { return server->Closes().size() == 3; }));
  for (auto& h : handles) EXPECT_EQ(h->Send(Bytes("x"), kWsBinary, false), -1);
}

// What the owner sent just before it stopped the connection (a key let go at the end of a
// session, say) reaches the peer, in order, whether the connection alone is removed or the whole
// frame stops.
TEST_F(WebsocketClientTest, MessagesQueuedBeforeAStopAreWrittenInOrder) {
  enum class Stop { kDelWebsocket, kFrame };
  for (Stop stop : {Stop::kDelWebsocket, Stop::kFrame}) {
    SCOPED_TRACE(stop == Stop::kFrame ? "frame stop" : "connection stop");
    auto* server = StartServer();
    ASSERT_NE(server, nullptr);
    ASSERT_NE(StartFrame(), nullptr);
    auto rec = std::make_shared<ConnRecorder>();
    auto h = Connect(server->Url("/ws"), rec);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(rec->WaitState(kWsConnected));
    constexpr int kCount = 300;
    std::vector<std::string> sent;
    for (int n = 0; n < kCount; ++n) {
      // Some large enough that the socket takes them in several writes.
      sent.push_back("m" + std::to_string(n) + std::string(n % 50 == 0 ? 200000 : 10, 'x'));
      ASSERT_EQ(h->Send(Bytes(sent.back()), kWsBinary, false), 0);
    }
    if (stop == Stop::kFrame) {
      ASSERT_EQ(frame_->StopAndUninit(), 0);
      frame_.reset();
    } else {
      ASSERT_EQ(frame_->DelWebsocket(h), 0);
    }
    ASSERT_TRUE(rec->WaitState(kWsDestroyed));
    ASSERT_TRUE(server->WaitUntil([&] { return server->Received().size() >= sent.size(); }))
        << server->Received().size() << " of " << sent.size() << " arrived";
    auto got = server->Received();
    ASSERT_EQ(got.size(), sent.size());
    for (size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k].data, sent[k]) << "message " << k;
    ASSERT_TRUE(server->WaitUntil([&] { return server->Closes().size() == 1; }));
    EXPECT_EQ(server->Closes()[0].code, 1000) << "a close frame, answered, ends the connection";
    if (frame_) frame_->StopAndUninit();
    frame_.reset();
    server->Stop();
  }
}

// A peer that stops reading cannot hold a stop: the queue is written only until the close bound
// runs out, then the connection ends, and a stopping frame goes on.
TEST_F(WebsocketClientTest, APeerThatNeverReadsDoesNotHoldTheStop) {
  enum class Stop { kDelWebsocket, kFrame };
  for (Stop stop : {Stop::kDelWebsocket, Stop::kFrame}) {
    SCOPED_TRACE(stop == Stop::kFrame ? "frame stop" : "connection stop");
    // The server's thread stops in its first message handler, so nothing more is read.
    std::mutex mutex;
    std::condition_variable cond;
    bool release = false, blocked = false;
    sim::WsServerOptions opts;
    opts.recordReceived = false;
    auto* server = StartServer(opts);
    ASSERT_NE(server, nullptr);
    server->SetOnMessage([&](const sim::WsConnectionPtr&, const sim::WsMessage&) {
      std::unique_lock<std::mutex> lock(mutex);
      blocked = true;
      cond.notify_all();
      cond.wait(lock, [&] { return release; });
    });
    auto unblock = [&] {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
      cond.notify_all();
    };
    struct Unblock {
      std::function<void()> f;
      ~Unblock() { f(); }
    } unblockAtEnd{unblock};
    ASSERT_NE(StartFrame(), nullptr);
    auto rec = std::make_shared<ConnRecorder>();
    auto h = Connect(server->Url("/ws"), rec);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(rec->WaitState(kWsConnected));
    ASSERT_EQ(h->Send(Bytes("first"), kWsBinary, false), 0);
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(cond.wait_for(lock, 10s, [&] { return blocked; }));
    }
    // Far more than the socket buffers hold, so the writes come to a stand.
    const std::string big(256 * 1024, 'b');
    int queued = 0;
    while (queued < 200 && h->Send(Bytes(big), kWsBinary, false) == 0) ++queued;
    ASSERT_GT(queued, 100);
    const auto start = std::chrono::steady_clock::now();
    if (stop == Stop::kFrame) {
      ASSERT_EQ(frame_->StopAndUninit(), 0);
      frame_.reset();
    } else {
      ASSERT_EQ(frame_->DelWebsocket(h), 0);
    }
    // The bound is 1 s (the frame adds a 1 s margin); a loaded machine gets a wide margin more,
    // a stop held by the peer would never end.
    ASSERT_TRUE(rec->WaitState(kWsDestroyed, 20s));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, 15s);
    EXPECT_EQ(h->Send(Bytes("after"), kWsBinary, false), -1);
    if (frame_) {
      const auto stopStart = std::chrono::steady_clock::now();
      ASSERT_EQ(frame_->StopAndUninit(), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - stopStart, 15s);
      frame_.reset();
    }
    unblock();
    server->Stop();
  }
}

// A frame stopped with a wss connection open, connecting or just asked for frees its whole
// library context, vhost and client TLS context included: the library finishes that teardown
// only from the close notices of its loop handles. Many cycles give the late closes a chance to
// show; under LeakSanitizer anything left behind is reported here. The stops while the server is
// still accepting also show, under ThreadSanitizer, any descriptor the stop closes that is not
// the frame's own.
TEST_F(WebsocketClientTest, WssFramesStoppedInAnyStateFreeTheirTlsContext) {
  TlsSettings tls;
  const std::string url = StartTrustedWssServer("/cycle", tls);
  ASSERT_FALSE(url.empty());
  for (int cycle = 0; cycle < 24; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_NE(StartFrame(5000, &tls), nullptr);
    std::vector<std::shared_ptr<ConnRecorder>> recs;
    std::vector<std::shared_ptr<IWebsocketHandleInterface>> handles;
    for (int i = 0; i < 2; ++i) {
      recs.push_back(std::make_shared<ConnRecorder>());
      handles.push_back(Connect(url, recs.back()));
      ASSERT_NE(handles.back(), nullptr);
    }
    switch (cycle % 3) {
      case 0:  // stopped at once: the connections are still being opened
        break;
      case 1:  // stopped with both up
        for (auto& rec : recs) ASSERT_TRUE(rec->WaitState(kWsConnected));
        break;
      default:  // stopped while one closes
        ASSERT_TRUE(recs[0]->WaitState(kWsConnected));
        handles[0]->Disconnect();
        break;
    }
    ASSERT_EQ(frame_->StopAndUninit(), 0);
    frame_.reset();
    // Every connection attempt the stop found, in whatever state, has ended exactly once. (A
    // start still queued when the stop came is dropped unattempted and reports nothing.)
    for (auto& rec : recs) {
      auto states = rec->States();
      if (states.empty()) continue;
      EXPECT_EQ(std::count(states.begin(), states.end(), kWsDestroyed), 1)
          << ::testing::PrintToString(states);
      EXPECT_EQ(states.back(), kWsDestroyed) << ::testing::PrintToString(states);
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Frames whose lives overlap, as the stream session's frame and the diagnostics' frames do: a
// frame started while another one's wss handshake runs leaves that handshake alone, each frame's
// stop frees its own TLS context (checked by LeakSanitizer), and the later frame's wss still
// works after the earlier one has stopped.
TEST_F(WebsocketClientTest, OverlappingWssFramesKeepTheirOwnTls) {
  TlsSettings tls;
  const std::string url = StartTrustedWssServer("/overlap", tls);
  ASSERT_FALSE(url.empty());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_NE(StartFrame(5000, &tls), nullptr);
    auto first = frame_;
    auto firstRec = std::make_shared<ConnRecorder>();
    auto firstConn = Connect(url, firstRec);
    ASSERT_NE(firstConn, nullptr);
    ASSERT_NE(StartFrame(5000, &tls), nullptr);  // while the first handshake runs
    auto second = frame_;
    ASSERT_TRUE(firstRec->WaitState(kWsConnected));
    ASSERT_EQ(firstConn->Send(Bytes("one"), kWsBinary, false), 0);
    ASSERT_TRUE(firstRec->WaitMessages(1));
    ASSERT_EQ(first->StopAndUninit(), 0);
    first.reset();

    auto secondRec = std::make_shared<ConnRecorder>();
    auto secondConn = Connect(url, secondRec);
    ASSERT_NE(secondConn, nullptr);
    ASSERT_TRUE(secondRec->WaitState(kWsConnected));
    ASSERT_EQ(secondConn->Send(Bytes("two"), kWsBinary, false), 0);
    ASSERT_TRUE(secondRec->WaitMessages(1));
    frame_.reset();
    ASSERT_EQ(second->StopAndUninit(), 0);
  }
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
}  // namespace websocket_client
