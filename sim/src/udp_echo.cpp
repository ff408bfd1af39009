/*
 * Answers UDP datagrams on one local address from a background thread, either echoing them or
 * sending what a responder returns. Start binds the socket and launches Run, which polls it
 * together with an eventfd that Stop writes to end the loop. Run records the latest sender under
 * mutex_, so other threads can read it or send to that peer.
 */
#include "sim/udp_echo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace sim {
namespace {

// Larger than any ordinary UDP payload, so datagrams are not cut short.
constexpr size_t kMaxDatagram = 65536;

std::string AddressText(const sockaddr_storage& addr) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (addr.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof(text));
  } else if (addr.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text, sizeof(text));
  }
  return text;
}

}  // namespace

UdpEcho::UdpEcho(std::string host) : host_(std::move(host)) {}

UdpEcho::~UdpEcho() { Stop(); }

bool UdpEcho::Start() {
  if (fd_ >= 0) return false;
  sockaddr_storage addr{};
  socklen_t len = 0;
  // The port stays zero, so the system picks a free one when bind runs.
  if (inet_pton(AF_INET, host_.c_str(), &reinterpret_cast<sockaddr_in&>(addr).sin_addr) == 1) {
    addr.ss_family = AF_INET;
    len = sizeof(sockaddr_in);
  } else if (inet_pton(AF_INET6, host_.c_str(),
                       &reinterpret_cast<sockaddr_in6&>(addr).sin6_addr) == 1) {
    addr.ss_family = AF_INET6;
    len = sizeof(sockaddr_in6);
  } else {
    return false;
  }
  int fd = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // getsockname overwrites addr with the bound address, from which port_ is read below.
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return false;
  }
  int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    close(fd);
    return false;
  }
  port_ = ntohs(addr.ss_family == AF_INET ? reinterpret_cast<sockaddr_in&>(addr).sin_port
                                          : reinterpret_cast<sockaddr_in6&>(addr).sin6_port);
  // Both descriptors must be in place before the thread starts, because Run reads them.
  fd_ = fd;
  wake_fd_ = wake;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UdpEcho::Stop() {
  if (fd_ < 0) return;
  uint64_t one = 1;
  (void)!write(wake_fd_, &one, sizeof(one));
  // Joining before closing keeps Run from polling a descriptor that is closed or reused. Resetting
  // fd_ afterwards makes a second Stop harmless and allows another Start.
  if (thread_.joinable()) thread_.join();
  close(fd_);
  close(wake_fd_);
  fd_ = -1;
  wake_fd_ = -1;
}

// Run copies the responder for each datagram, so one already being handled may still use the old
// one. An empty responder brings back plain echo.
void UdpEcho::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void UdpEcho::SetSilent(bool silent) { silent_ = silent; }

std::string UdpEcho::LastSender() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_sender_;
}

bool UdpEcho::SendToLastPeer(const std::string& data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || last_peer_.empty()) return false;
  // Sending through the bound socket makes the peer see the same source port it wrote to.
  ssize_t n = sendto(fd_, data.data(), data.size(), 0,
                     reinterpret_cast<const sockaddr*>(last_peer_.data()),
                     static_cast<socklen_t>(last_peer_.size()));
  return n == static_cast<ssize_t>(data.size());
}

void UdpEcho::Run() {
  std::vector<char> buf(kMaxDatagram);
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the socket, so a stop request wins over datagrams still queued.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof(peer);
    // poll may report a datagram that is gone by the time it is read; a blocking read would then
    // miss the wake-up. A result of zero is a valid empty datagram.
    ssize_t n = recvfrom(fd_, buf.data(), buf.size(), MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&peer), &peer_len);
    if (n < 0) continue;
    std::string data(buf.data(), static_cast<size_t>(n));
    std::string sender = AddressText(peer);
    Responder responder;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto* bytes = reinterpret_cast<unsigned char*>(&peer);
      last_peer_.assign(bytes, bytes + peer_len);
      last_sender_ = sender;
      // Copied here and called after the lock is released, so a responder may itself call
      // LastSender or SendToLastPeer without deadlock.
      responder = responder_;
    }
    // Counted once the sender is known: a caller that saw the count may answer the sender at once.
    ++received_;
    // Silent mode drops only the reply; the sender and the count are already updated.
    if (silent_) continue;
    std::vector<std::string> replies = responder ? responder(data, sender)
                                                 : std::vector<std::string>{data};
    // Each entry goes out as its own datagram, and an empty list sends nothing.
    for (const auto& reply : replies) {
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_len);
    }
  }
}

}  // namespace sim
