// Link-test node of the stand-in service: a WebSocket endpoint ("/ws") and a UDP port that
// answer the link-test messages (AUTH, DELAY, MTR; 8-byte big-endian header and a FlatBuffers
// body) the way a service node does, with switches for the faults the client must survive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// How the node answers. Replace it at any time; each message uses the behaviour current when
// it arrived.
struct NodeBehavior {
  bool answerAuth = true;          // false: AUTH gets no answer
  int32_t authCode = 0;            // nonzero: authentication refused with this code
  bool authFieldsEmpty = false;    // AUTH_R carries no field at all (reads as code 0)
  std::string externalIp = "127.0.0.1";
  std::string location = "loopback";
  std::string ipcName = "sim-node";

  bool answerMtr = true;           // false: MTR gets no answer
  int32_t mtrCode = 0;             // nonzero: the node's reverse trace failed
  std::string mtrMsg;
  bool wrongMtrSeq = false;        // MTR_R names another request

  bool answerDelay = true;         // false: DELAY gets no answer
  int32_t correction = 0;          // DELAY_R correction, ms (the clock correction)
  std::function<bool(int32_t seq)> dropDelay;  // true: this probe is "lost"
  std::function<int(int32_t seq)> delayMs;     // extra delay of this probe's answer

  bool textFrames = false;         // WebSocket answers go out as text frames
  int lengthSkew = 0;              // added to the header's body length (nonzero: bad length)
};

// One message the node received and could read.
struct NodeRecord {
  bool udp = false;
  uint32_t type = 0;
  std::string sessionId;
  std::string instanceNo;
  std::string userId;
  std::string mtrSeq;
  int32_t isp = 0;
  int32_t seq = 0;
  int32_t lastDelay = 0;
  uint64_t time = 0;
};

class LinkTestNode {
 public:
  explicit LinkTestNode(bool tls = false);
  ~LinkTestNode();  // Stop()
  LinkTestNode(const LinkTestNode&) = delete;
  LinkTestNode& operator=(const LinkTestNode&) = delete;

  // Starts the WebSocket server and the UDP socket on 127.0.0.1, ephemeral ports.
  bool Start();
  void Stop();  // safe twice

  std::string Domain() const { return "127.0.0.1"; }
  int WsPort() const;
  int UdpPort() const { return udpPort_; }

  void SetBehavior(NodeBehavior behavior);

  std::vector<NodeRecord> Received() const;
  // Messages of one type received on one transport.
  size_t Count(uint32_t type, bool udp) const;
  // WebSocket connections accepted so far.
  size_t WsConnections() const;
  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
  int udpPort_ = 0;
};

}  // namespace sim
