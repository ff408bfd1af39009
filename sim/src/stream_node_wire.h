// Wire helpers of the stream node (sim/stream_node.h): message types, framing, verified reading of
// bodies, and the node's side of a WebRTC negotiation. Internal to the sim.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "signal_generated.h"
#include "sim/stream_node.h"
#include "sim/ws_server.h"

namespace sim {
namespace stream_wire {

namespace wire = stream_session::wire;

// Message types of the signalling protocol that the node reads or writes.
enum : uint32_t {
  kAuth = 1000, kAuthR = 1001, kPlay = 1002, kPlayR = 1003, kOffer = 1004, kOfferR = 1005,
  kAnswer = 1006, kAnswerR = 1007, kCandidate = 1008, kCandidateR = 1009, kUseDataChannel = 1010,
  kUseDataChannelR = 1011, kFatal = 1099,
  kAvConf = 2002, kAvConfR = 2003, kAvPlay = 2004, kAvPlayR = 2005, kIFrame = 2006,
  kMsgTrans = 2007, kMsgTransR = 2008, kDelay = 2009, kDelayR = 2010, kSetRotation = 2012,
  kSetRotationR = 2013,
  kOutScreen = 4000, kOutCopy = 4001, kCloudNotify = 4003, kAppEvent = 4004, kSensor = 4005,
  kSensorMic = 4006, kSensorCamera = 4007, kCursor = 4008, kOutVideo = 4009, kOutAudio = 4010,
};

constexpr int kEncodedFrames = kStreamVideoFrames;
constexpr int64_t kAudioFrameNs = 20 * 1000 * 1000;  // Opus frames of 20 ms

using Steady = std::chrono::steady_clock;

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

inline int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now().time_since_epoch()).count();
}

inline std::string Header(uint32_t type, size_t bodyLength, int skew) {
  const uint32_t beType = htonl(type);
  const uint32_t beLen = htonl(static_cast<uint32_t>(static_cast<int64_t>(bodyLength) + skew));
  std::string out(8, '\0');
  std::memcpy(&out[0], &beType, 4);
  std::memcpy(&out[4], &beLen, 4);
  return out;
}

inline std::string Body(const flatbuffers::FlatBufferBuilder& b) {
  return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

template <typename T>
const T* Root(const std::string& body) {
  auto* p = reinterpret_cast<const uint8_t*>(body.data());
  if (body.size() <= 4) return nullptr;
  flatbuffers::Verifier v(p, body.size(), 64, 1000000);
  if (!v.VerifyBuffer<T>(nullptr)) return nullptr;
  return flatbuffers::GetRoot<T>(p);
}

inline std::string Str(const flatbuffers::String* s) { return s ? s->str() : std::string(); }

// A free UDP port on 127.0.0.1 at the time of the call; 0 when none can be had.
inline int FreeUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

inline std::string CandidateMessage(const std::string& mid, int mline, const std::string& candidate) {
  flatbuffers::FlatBufferBuilder f(256 + candidate.size());
  auto cs = f.CreateString(candidate);
  auto ms = f.CreateString(mid);
  f.Finish(wire::CreateCandidateReq(f, cs, ms, mline, 0, 0, NowMs()));
  return Header(kCandidate, f.GetSize(), 0) + Body(f);
}

// The node's side of one WebRTC negotiation. The sender's local candidates wait here until the
// client has the offer (its answer arrived); then they go out labelled with the offer's media ids.
struct RtcLink {
  std::mutex mutex;
  std::weak_ptr<WsConnection> conn;                      // guarded by mutex
  bool open = false;                                     // guarded by mutex
  std::vector<std::string> mids;                         // guarded by mutex
  std::vector<std::pair<int, std::string>> pending;      // guarded by mutex

  void Send(int mline, const std::string& candidate) {  // under mutex
    auto c = conn.lock();
    if (!c) return;
    const std::string mid = mline >= 0 && static_cast<size_t>(mline) < mids.size() ? mids[mline] : std::string();
    c->Send(WsMessage{true, CandidateMessage(mid, mline, candidate)});
  }
  void OnLocalCandidate(int mline, const std::string& candidate) {
    std::lock_guard<std::mutex> lock(mutex);
    if (open) {
      Send(mline, candidate);
    } else {
      pending.emplace_back(mline, candidate);
    }
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    if (open) return;
    open = true;
    for (const auto& [mline, candidate] : pending) Send(mline, candidate);
    pending.clear();
  }
};

}  // namespace stream_wire
}  // namespace sim
