// Route test of a phone link: the stream node traces the route back to the client (reverse
// trace), then the client traces the route to the node (local trace, one cycle a second) and
// reports the last cycle to the statistics service. Callers asking for the same target and link
// while a test runs share one job.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "route_probe/route_probe.h"
#include "tool/tool_export.h"

namespace tool_interface {

// Implemented by the SDK's host. Called without any lock of the route test held, on the thread
// that caused the event (the caller's, passport's "Http", a job thread, a probe worker); hops
// live only during the call. Exceptions are caught and ignored.
class IMtrTestNotic {
 public:
  // Once per subscription that was still active when its job finished. message is never null.
  virtual void OnMtrTestResult(int32_t testId, int32_t code, const char* message) = 0;
  // After every cycle of the local trace; the last one (finished) comes before OnMtrTestResult.
  virtual void OnMtrResult(int32_t testId, bool finished,
                           const route_probe_interface::MtrHopInfo* hops, uint32_t hopCount,
                           uint64_t user) = 0;
  virtual ~IMtrTestNotic() = default;
};

class TOOL_EXPORT IRouteProbeInterface {
 public:
  // statUrl: statistics base URL (null or empty: passport's default). Empty when start-up fails.
  static std::shared_ptr<IRouteProbeInterface> CreateRouteProbe(const char* statUrl, bool useWss);

  // New test id (1, 2, ...) or -1. notice is required, testTime >= 1 (local-trace cycles).
  // When the link-check request cannot be sent the notice gets 60702007 before -1 returns.
  virtual int32_t StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                               std::shared_ptr<IMtrTestNotic> notice, const char* userId,
                               int32_t testTime, uint64_t user) = 0;
  // Ends one subscription; it receives nothing further. The job goes on while others remain.
  virtual void InterruptMtrTest(int32_t testId) = 0;
  // Stops every job (nobody is notified) and the components; later starts are refused.
  virtual void Release() = 0;
  virtual ~IRouteProbeInterface() = default;
};

class TOOL_EXPORT IInternalRouteProbeInterface : public IRouteProbeInterface {
 public:
  static std::shared_ptr<IInternalRouteProbeInterface> CreateRouteProbe(const char* statUrl,
                                                                        bool useWss);
  // Refused (false) while a subscription is active or after Release.
  virtual bool SetShareJob(bool on) = 0;
  virtual bool SetLocalMtrEnabled(bool on) = 0;
};

// Runs `hook` on passport's thread each time a link-check answer has chosen a job's node, just
// before the job's own thread would start; empty restores the default (nothing). Process-wide,
// meant for tests that meet that moment with an interrupt or a Release.
TOOL_EXPORT void SetLinkAnswerHookForTest(std::function<void()> hook);

}  // namespace tool_interface
