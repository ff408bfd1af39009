/*
 * Plays a link test node that takes the same framed FlatBuffers messages over WebSocket and over
 * UDP on loopback. Both ways in lead to Answer, which records what it could read and builds the
 * reply the current NodeBehavior asks for, possibly wrong, late or absent. Replies without a delay
 * go out at once, while delayed ones wait in a timer queue that the UDP thread serves for both
 * transports. One mutex guards the behavior, the records and the timers. Set the behavior, call
 * Start, send traffic, then read the records; Stop ends both transports.
 */
#include "sim/node_link_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "link_test_generated.h"
#include "sim/ws_server.h"

namespace sim {
namespace {

constexpr uint32_t kAuth = 1001, kAuthR = 1002, kDelay = 1003, kDelayR = 1004, kMtr = 1005,
                   kMtrR = 1006;

using Clock = std::chrono::steady_clock;

std::string Str(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

// Checks the whole buffer before handing out a typed view, and returns null when it is too short
// or malformed. The result points into body, so body must outlive it and stay unchanged.
template <typename T>
const T* Root(const std::string& body) {
  auto* p = reinterpret_cast<const uint8_t*>(body.data());
  flatbuffers::Verifier v(p, body.size(), 64, 1000000);
  if (body.size() <= 4 || !v.VerifyBuffer<T>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<T>(p);
}

// Puts an eight-byte header before the message: type, then body length, both big-endian.
// lengthSkew falsifies the length field alone: with a body of 40 bytes and a skew of -4 the header
// says 36 while 40 bytes still follow.
std::string Frame(uint32_t type, const flatbuffers::FlatBufferBuilder& b, int lengthSkew) {
  std::string body(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
  uint32_t beType = htonl(type);
  uint32_t beLen = htonl(static_cast<uint32_t>(static_cast<int64_t>(body.size()) + lengthSkew));
  std::string out(8, '\0');
  std::memcpy(&out[0], &beType, 4);
  std::memcpy(&out[4], &beLen, 4);
  return out + body;
}

}  // namespace

struct LinkTestNode::Impl : std::enable_shared_from_this<LinkTestNode::Impl> {
  explicit Impl(bool tls) : ws(MakeWsOptions(tls)) {}

  static WsServerOptions MakeWsOptions(bool tls) {
    WsServerOptions o;
    o.tls = tls;
    return o;
  }

  // One answer and when it is due.
  struct Reply {
    std::string bytes;
    int delayMs = 0;
  };

  // Reads one message and decides the answer; records what it read.
  std::vector<Reply> Answer(const std::string& data, bool udp) {
    NodeBehavior b;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // A copy, so the hooks dropDelay and delayMs run without the mutex and one message sees one
      // consistent behavior even if SetBehavior is called meanwhile.
      b = behavior;
    }
    std::vector<Reply> out;
    uint32_t type = 0;
    std::string body;
    // Messages that do not parse, here or in Root below, get no reply and leave no record.
    if (!ParseHeaderMessage(data, &type, &body)) return out;
    NodeRecord rec;
    rec.udp = udp;
    rec.type = type;
    flatbuffers::FlatBufferBuilder fb(256);
    if (type == kAuth) {
      const auto* t = Root<linktest::LinkAuth>(body);
      if (!t) return out;
      rec.sessionId = Str(t->session_id());
      rec.instanceNo = Str(t->instance_no());
      rec.userId = Str(t->user_id());
      rec.time = t->time();
      // Recorded before the behavior can suppress the reply, so a test can see messages that went
      // unanswered. Record takes the mutex itself and must be called without it.
      Record(rec);
      if (!b.answerAuth) return out;
      if (b.authFieldsEmpty) {
        // Finishes a table with no field set, so the receiver reads the schema defaults and null
        // strings.
        linktest::LinkAuthRBuilder empty(fb);
        fb.Finish(empty.Finish());
      } else {
        fb.Finish(linktest::CreateLinkAuthRDirect(fb, b.authCode, "", "", b.externalIp.c_str(),
                                                  b.location.c_str(), b.ipcName.c_str(), 0));
      }
      out.push_back({Frame(kAuthR, fb, b.lengthSkew), 0});
    } else if (type == kMtr) {
      const auto* t = Root<linktest::LinkMtr>(body);
      if (!t) return out;
      rec.mtrSeq = Str(t->mtr_seq());
      rec.isp = t->isp();
      rec.sessionId = Str(t->session_id());
      rec.time = t->time();
      Record(rec);
      if (!b.answerMtr) return out;
      // A request with sequence "7" is answered with "7-other" here, which no longer matches it.
      std::string seq = b.wrongMtrSeq ? rec.mtrSeq + "-other" : rec.mtrSeq;
      fb.Finish(linktest::CreateLinkMtrRDirect(fb, seq.c_str(), b.mtrCode, b.mtrMsg.c_str()));
      out.push_back({Frame(kMtrR, fb, b.lengthSkew), 0});
    } else if (type == kDelay) {
      const auto* t = Root<linktest::LinkDelay>(body);
      if (!t) return out;
      rec.seq = t->seq();
      rec.lastDelay = t->last_delay();
      rec.sessionId = Str(t->session_id());
      rec.time = t->time();
      Record(rec);
      if (!b.answerDelay || (b.dropDelay && b.dropDelay(rec.seq))) return out;
      // Sequence number and time go back as they came, which lets the sender match the reply to
      // its request.
      fb.Finish(linktest::CreateLinkDelayRDirect(fb, rec.seq, "",
                                                 static_cast<int64_t>(rec.time), b.correction));
      out.push_back({Frame(kDelayR, fb, b.lengthSkew), b.delayMs ? b.delayMs(rec.seq) : 0});
    } else {
      // An unknown type is recorded with its type and transport, and gets no reply.
      Record(rec);
    }
    return out;
  }

  void Record(const NodeRecord& rec) {
    std::lock_guard<std::mutex> lock(mutex);
    received.push_back(rec);
  }

  bool StartUdp() {
    udpFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (udpFd < 0 || wakeFd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port stays zero, so the kernel picks a free one; getsockname then reads it back. On
    // failure the descriptors stay open until Stop closes them.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    if (bind(udpFd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        getsockname(udpFd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return false;
    }
    udpPort = ntohs(a.sin_port);
    // The thread holds a strong reference, so Impl cannot be freed while Run is working.
    thread = std::thread([self = shared_from_this()] { self->Run(); });
    return true;
  }

  // Due sends of delayed answers, and the UDP socket. Node thread.
  void Run() {
    char buf[65536];
    for (;;) {
      int timeoutMs = -1;
      std::vector<std::function<void()>> due;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) break;
        auto now = Clock::now();
        // The multimap is sorted by due time, so the scan can end at the first entry still in the
        // future. The callbacks are moved out and called after the lock is released.
        while (!timers.empty() && timers.begin()->first <= now) {
          due.push_back(std::move(timers.begin()->second));
          timers.erase(timers.begin());
        }
        if (!timers.empty()) {
          // The cast drops fractions, so one millisecond is added: a timer due in 2.4 ms gives a
          // wait of 3, not 2, and poll does not wake just before it is due.
          timeoutMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           timers.begin()->first - now)
                                           .count()) + 1;
        }
      }
      for (auto& f : due) f();
      // Sending took time, so the stop flag and the next timeout are worked out again before
      // waiting.
      if (!due.empty()) continue;
      pollfd p[2] = {{udpFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      if (poll(p, 2, timeoutMs) <= 0) continue;
      if (p[1].revents & POLLIN) {
        // Reading resets the eventfd counter; left unread, it would make every later poll return
        // at once.
        uint64_t v;
        (void)!read(wakeFd, &v, sizeof(v));
      }
      if (p[0].revents & POLLIN) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(udpFd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from),
                             &fromLen);
        if (n <= 0) continue;
        for (auto& r : Answer(std::string(buf, static_cast<size_t>(n)), true)) {
          // Holds its own copy of the address and bytes, because a delayed send runs after these
          // locals are gone.
          auto send = [fd = udpFd, from, bytes = r.bytes] {
            sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                   sizeof(from));
          };
          if (r.delayMs <= 0) {
            send();
          } else {
            Schedule(r.delayMs, send);
          }
        }
      }
    }
  }

  void Schedule(int delayMs, std::function<void()> f) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping) return;
      timers.emplace(Clock::now() + std::chrono::milliseconds(delayMs), std::move(f));
    }
    // Wakes poll, which may be waiting without limit or for a later timer than the one just added.
    uint64_t one = 1;
    (void)!write(wakeFd, &one, sizeof(one));
  }

  void OnWsMessage(const WsConnectionPtr& conn, const WsMessage& msg) {
    wsMessages++;
    // Text messages are counted but neither parsed nor answered.
    if (!msg.binary) return;
    bool text;
    {
      std::lock_guard<std::mutex> lock(mutex);
      text = behavior.textFrames;
    }
    for (auto& r : Answer(msg.data, false)) {
      WsMessage out{!text, r.bytes};
      if (r.delayMs <= 0) {
        conn->Send(out);
      } else {
        // A weak reference, so a waiting reply does not keep a closed connection alive; if it is
        // gone by then, the reply is dropped.
        std::weak_ptr<WsConnection> weak = conn;
        Schedule(r.delayMs, [weak, out] {
          if (auto c = weak.lock()) c->Send(out);
        });
      }
    }
  }

  // Can be called repeatedly, and also after a Start that failed or did not happen. Delayed
  // replies still waiting are discarded.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (stopping && !thread.joinable()) return;
      stopping = true;
      timers.clear();
    }
    if (wakeFd >= 0) {
      uint64_t one = 1;
      (void)!write(wakeFd, &one, sizeof(one));
    }
    // The descriptors are closed last: Run uses both until it is joined, and a WebSocket handler
    // may still be writing to wakeFd in Schedule until the server has stopped.
    if (thread.joinable()) thread.join();
    ws.Stop();
    if (udpFd >= 0) close(udpFd);
    if (wakeFd >= 0) close(wakeFd);
    udpFd = wakeFd = -1;
  }

  WsServer ws;
  int udpFd = -1;
  int wakeFd = -1;
  int udpPort = 0;
  std::thread thread;
  std::atomic<uint64_t> wsMessages{0};

  mutable std::mutex mutex;
  NodeBehavior behavior;                                        // guarded by mutex
  std::vector<NodeRecord> received;                             // guarded by mutex
  std::multimap<Clock::time_point, std::function<void()>> timers;  // guarded by mutex
  // Not reset once set, so a stopped node cannot be started again.
  bool stopping = false;                                        // guarded by mutex
};

LinkTestNode::LinkTestNode(bool tls) : impl_(std::make_shared<Impl>(tls)) {}

LinkTestNode::~LinkTestNode() { Stop(); }

bool LinkTestNode::Start() {
  // Impl owns the server that stores this handler, so a strong reference would form a cycle and
  // keep both alive.
  std::weak_ptr<Impl> weak = impl_;
  impl_->ws.SetOnMessage([weak](const WsConnectionPtr& c, const WsMessage& m) {
    if (auto self = weak.lock()) self->OnWsMessage(c, m);
  });
  if (!impl_->ws.Start()) return false;
  if (!impl_->StartUdp()) return false;
  udpPort_ = impl_->udpPort;
  return true;
}

void LinkTestNode::Stop() { impl_->Stop(); }

int LinkTestNode::WsPort() const { return impl_->ws.Port(); }

void LinkTestNode::SetBehavior(NodeBehavior behavior) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->behavior = std::move(behavior);
}

std::vector<NodeRecord> LinkTestNode::Received() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->received;
}

size_t LinkTestNode::Count(uint32_t type, bool udp) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  size_t n = 0;
  // The same type over UDP and over WebSocket is counted separately.
  for (const auto& r : impl_->received) n += (r.type == type && r.udp == udp) ? 1 : 0;
  return n;
}

size_t LinkTestNode::WsConnections() const { return impl_->ws.Requests().size(); }

// Polls every 5 ms and holds no lock, so pred may call Count or Received. The last call at the
// deadline catches a change made during the final sleep.
bool LinkTestNode::WaitUntil(const std::function<bool()>& pred,
                             std::chrono::milliseconds timeout) const {
  auto end = Clock::now() + timeout;
  while (!pred()) {
    if (Clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace sim
