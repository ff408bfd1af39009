// ICMP echo over a datagram ICMP socket (unprivileged ping), else a raw socket.
#pragma once

#include <memory>
#include <string>

#include "route_probe/echo_backend.h"

namespace route_probe_interface {

class CIcmpEchoBackend : public IEchoBackend {
 public:
  CIcmpEchoBackend();
  ~CIcmpEchoBackend() override;
  int Open() override;
  std::vector<EchoOutcome> RunCycle(const EchoCycle& cycle,
                                    const std::atomic<bool>& interrupted) override;

  // Tries both socket kinds: "dgram", "raw", or null with `why` set.
  static const char* Probe(std::string* why);

 private:
  void Drain(std::vector<EchoOutcome>& out, const std::vector<int64_t>& sentUs, uint32_t target,
             uint16_t seqBase, int count, int timeoutMs);
  void DrainErrors(std::vector<EchoOutcome>& out, const std::vector<int64_t>& sentUs,
                   uint32_t target, uint16_t seqBase, int count, int timeoutMs);

  int fd_ = -1;
  bool raw_ = false;
  uint16_t id_ = 0;
};

}  // namespace route_probe_interface
