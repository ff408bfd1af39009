// The SDK's process-wide statistics collector.
//
// GetCollectInstance() makes and starts the one collector of the process on its first call; the
// stream-session and phone-data libraries hand it statistics messages, play-quality samples and
// the records of their open sessions. The collector sends them to the statistics service through
// its own service client ("MessageCollect" thread), takes a one-time inventory of the machine
// ("SystemCollector" thread), keeps run, session and crash records in the SDK's local store and
// reports a crash of an earlier run on the next start. Its threads are stopped and joined when
// the process exits normally.
//
// Every operation may be called from any thread; none throws. Texts are UTF-8 and are copied.
#pragma once

#include <cstdint>
#include <memory>

#include <passport/passport_req.h>
#include <telemetry/telemetry_export.h>
#include <tool/route_test.h>

namespace telemetry {

class TELEMETRY_EXPORT ITelemetry {
 public:
  ITelemetry() = default;
  ITelemetry(const ITelemetry&) = default;
  ITelemetry(ITelemetry&&) = default;
  ITelemetry& operator=(const ITelemetry&) = default;
  ITelemetry& operator=(ITelemetry&&) = default;

  // The process-wide collector, started on the first call (a failed start is not retried; the
  // instance is returned all the same and then refuses messages). Never empty.
  static std::shared_ptr<ITelemetry> GetCollectInstance();
  // SDK type text written into run records and statistics messages; only the first call counts.
  static void SetSdkType(const char* type);
  // Crash callback for base::IMiniJump::GenerateMiniDump: notes the dump for the next start.
  // Async-signal-safe; does nothing before the collector has been started in this process.
  static void CoreHappen(const char* dumpPath);

  // Session records of this run. Store results: 0 (or the store's result) on success, -1 on a
  // store failure or without a store.
  virtual int DeleteInstanceInfo(int id) = 0;
  // 0 with the new record's id in *outId; -1 (outId untouched) on failure.
  virtual int InsertInstanceInfo(int* outId, const char* instanceNo, const char* sessionId, int businessType,
                                 const char* protocolType) = 0;
  virtual int UpdataInstanceSessionId(int id, const char* sessionId, int sessionIdLength) = 0;
  virtual int UpdataInstanceProtocolType(int id, const char* protocolType, int protocolTypeLength) = 0;

  // Completes (SDK type, system summary, inventory) and queues a statistics message: 0 queued,
  // -1 when the collector is not running or its queue is full. The message is changed in place.
  virtual int StatMessageCollect(std::shared_ptr<passport::MessageCollectReq> req) = 0;
  // Caches a copy of one play-quality sample for reportUrl (an https address the service named);
  // cached samples are posted per address every 5 s. 0 cached, -1 refused.
  virtual int PlayQosReport(const char* reportUrl, const passport::PlayQosReportData& sample) = 0;

  // Route tests through the diagnostics tool: its test id, or -1 without a tool.
  virtual int32_t StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                               std::shared_ptr<tool_interface::IMtrTestNotic> notice, const char* userId,
                               int32_t testTime, uint64_t user) = 0;
  virtual void InterruptMtrTest(int testId) = 0;

 protected:
  // Destroyed only through the shared pointer the library made.
  ~ITelemetry() = default;
};

}  // namespace telemetry
