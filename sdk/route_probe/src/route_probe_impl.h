// The probe object: a table of tests, each with its own worker thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "route_probe/echo_backend.h"
#include "route_probe/route_probe.h"

namespace route_probe_interface {

// State of one test. The worker owns the hop table; only `interrupted` is shared with callers.
struct MtrSession {
  int testId = 0;
  uint32_t target = 0;  // network order
  std::string targetText;
  int cycles = 0;
  std::atomic<bool> interrupted{false};
  uint64_t user = 0;
  std::shared_ptr<IMtrResultNotic> notice;
  std::thread worker;
};

class CRouteProbe : public IRouteProbeInterface, public std::enable_shared_from_this<CRouteProbe> {
 public:
  CRouteProbe() = default;
  ~CRouteProbe() override;

  int StartMtrTest(const char* target, std::shared_ptr<IMtrResultNotic> notice, int cycles,
                   uint64_t user) override;
  void InterruptMtrTest(int testId) override;
  void Release() override;

 private:
  static void RunWorker(std::shared_ptr<MtrSession> session);
  static void StopAndWait(const std::shared_ptr<MtrSession>& session);

  std::mutex mutex_;
  int idCounter_ = 0;                                       // guarded by mutex_
  std::map<int, std::shared_ptr<MtrSession>> sessions_;     // guarded by mutex_
};

// Resolves an IPv4 text or a host name to IPv4 (network order); false when there is none.
bool ResolveIpv4(const char* target, uint32_t* address, std::string* text);

std::unique_ptr<IEchoBackend> MakeEchoBackend();

}  // namespace route_probe_interface
