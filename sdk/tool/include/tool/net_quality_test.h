// Link-quality test: connects and authenticates over WebSocket and UDP on every carrier link of
// the node that serves a cloud phone and, when asked, measures delay and loss with probe
// messages; reports each result to the host and one NET_STATE message to the statistics service.
#pragma once

#include <cstdint>
#include <memory>

#include "tool/tool_export.h"

namespace tool_interface {

// Implemented by the host; called on several threads at once. Texts are valid during the call.
// transport: 0 WebSocket, 1 UDP. isp: 0..3, or -1 for an unknown carrier text.
class INetQualityTestNotic {
 public:
  // Once per test that got its link-check answer, at the end of its run, or earlier when that
  // answer is unusable. code 0 "success" only when every transport test of every link
  // succeeded; otherwise 60712001 when the run was interrupted, else the first failure's code.
  virtual void OnNetQualityTestResult(int64_t testId, int32_t code, const char* text) = 0;
  virtual void OnNetQualityAuthInfo(int64_t testId, int32_t isp, const char* label,
                                    int32_t transport, const char* externalIp,
                                    const char* location, const char* ipcName) = 0;
  virtual void OnNetQualityLinkResult(int64_t testId, int32_t isp, const char* label,
                                      int32_t transport, int32_t code, const char* text) = 0;
  virtual void OnNetQualityDelayResult(int64_t testId, int32_t isp, const char* label,
                                       int32_t transport, int32_t delay, int32_t loss) = 0;
  virtual ~INetQualityTestNotic() = default;
};

class TOOL_EXPORT INetQualityTest {
 public:
  // Empty when start-up fails. statUrl null or empty: passport's default statistics address.
  static std::shared_ptr<INetQualityTest> CreateNetQualityTestInterface(
      std::shared_ptr<INetQualityTestNotic> notice, const char* statUrl, bool useWss);

  // Test id (1, 2, ...) or -1. Any thread.
  virtual int64_t StartNetQualityTest(const char* instanceNo, const char* userId, bool delayTest,
                                      int32_t timeoutMs) = 0;
  // Ends a test and waits for its run (which then reports 60712001). Before the link-check
  // answer the test ends without any notice. From inside a notice of the same test's run it
  // only asks the run to stop.
  virtual void InterruptNetQualityTest(int64_t testId) = 0;
  virtual void Release() = 0;

 protected:
  ~INetQualityTest() = default;
};

}  // namespace tool_interface
