// UDP peer of the local stand-in service: answers every datagram on a loopback port.
//
// By default each datagram is sent back unchanged to its sender. A responder replaces that (the
// link-test face answers with its own messages); SendTo lets a test push a datagram of its choice
// (for example an empty one) to the last sender.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class UdpEcho {
 public:
  // Replies to one received datagram: each text is sent back to the sender as one datagram.
  // Runs on the peer's own thread.
  using Responder = std::function<std::vector<std::string>(const std::string& datagram,
                                                           const std::string& sender)>;

  explicit UdpEcho(std::string host = "127.0.0.1");  // "127.0.0.1" or "::1"
  ~UdpEcho();
  UdpEcho(const UdpEcho&) = delete;
  UdpEcho& operator=(const UdpEcho&) = delete;

  // Binds an ephemeral port and serves on a thread of its own; false on failure.
  bool Start();
  // Stops and joins the thread. Safe twice.
  void Stop();

  int Port() const { return port_; }
  const std::string& Host() const { return host_; }

  void SetResponder(Responder responder);  // empty: echo
  void SetSilent(bool silent);             // swallow datagrams, answer nothing

  // Sends one datagram to the last sender; false when nobody has sent yet or the send fails.
  bool SendToLastPeer(const std::string& data);

  uint64_t ReceivedCount() const { return received_.load(); }
  // Numeric address of the last sender ("" before the first datagram).
  std::string LastSender() const;

 private:
  void Run();

  std::string host_;
  int port_ = 0;
  int fd_ = -1;
  int wake_fd_ = -1;  // eventfd that ends Run()
  std::thread thread_;
  std::atomic<bool> silent_{false};
  std::atomic<uint64_t> received_{0};

  mutable std::mutex mutex_;
  Responder responder_;                 // guarded by mutex_
  std::vector<unsigned char> last_peer_;  // guarded by mutex_; sockaddr bytes of the last sender
  std::string last_sender_;             // guarded by mutex_
};

}  // namespace sim
