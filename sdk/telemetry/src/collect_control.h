// telemetry::CCollectControl: the process-wide collector behind ITelemetry.
//
// Threads: callers of ITelemetry (any thread); "MessageCollect" (the loop: queue passes,
// play-quality flushes, public-address queries); "SystemCollector" (the inventory, once);
// passport's "Http" thread, which delivers every IPassportNotic answer.
// Locks: m_QueueMutex (queue and in-flight messages), m_QosCache's own mutex, m_LocationMutex;
// no path holds two of them. The queue pass and the log-report answer call passport while
// holding m_QueueMutex; passport only hands the work to its own thread.
// Lifetime: made once by GetCollectInstance and kept for the life of the process; Shutdown() (run
// at normal process exit, before the services it uses go) stops and joins both threads and stops
// passport and the route tool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <base/path_util.h>
#include <passport/passport_interface.h>
#include <telemetry/telemetry_interface.h>
#include <tool/route_test.h>

#include "qos_cache.h"

namespace telemetry {

struct FileCloser {
  void operator()(FILE* f) const {
    if (f) fclose(f);
  }
};

// One statistics message waiting in the queue.
struct MessageCollectEntry {
  std::shared_ptr<passport::MessageCollectReq> message;
  std::string uploadSeq;           // upload sequence this entry belongs to; empty when none
  std::string uploadPath;          // file uploaded for that sequence
  bool deleteAfterUpload = false;  // remove uploadPath once its upload succeeded
  bool ready = false;              // send at the next pass, without an upload
  std::unique_ptr<FILE, FileCloser> file;  // the upload file while it is read
  base::CPathFileInfo fileInfo;    // uploadPath when the upload started
  uint64_t bytesRead = 0;          // bytes handed to the upload so far
  bool waiting = false;            // an upload runs on this entry's behalf
  bool readFailed = false;         // the upload file could not be read in full
  int sendAttempts = 0;            // sends refused or failed so far
  int32_t carriedStartRecodeId = 0;  // store records that keep an unsent dump known; 0 when none
};

class CCollectControl : public ITelemetry,
                        public passport::IPassportNotic,
                        public std::enable_shared_from_this<CCollectControl> {
 public:
  // Bounds of the message queue (queued and in flight together) and of the sends of one message.
  static constexpr size_t kMaxQueuedMessages = 1000;
  static constexpr int kMaxSendAttempts = 10;
  static constexpr int64_t kFlushIntervalMs = 5000;
  static constexpr int64_t kLocationRetryMs = 300000;
  static constexpr int kUploadTimeoutMs = 300000;

  CCollectControl();
  ~CCollectControl();

  // Start-up: service client, crash records of earlier runs, this run's record, both threads.
  // 0, or -1 when not idle, or the client's failed Init result.
  int Start();
  // Stops the threads (joined), flushes nothing back, stops passport and the route tool.
  // Safe twice; not from the collector's own threads.
  void Shutdown();

  // ITelemetry
  int DeleteInstanceInfo(int id) override;
  int InsertInstanceInfo(int* outId, const char* instanceNo, const char* sessionId, int businessType,
                         const char* protocolType) override;
  int UpdataInstanceSessionId(int id, const char* sessionId, int sessionIdLength) override;
  int UpdataInstanceProtocolType(int id, const char* protocolType, int protocolTypeLength) override;
  int StatMessageCollect(std::shared_ptr<passport::MessageCollectReq> req) override;
  int PlayQosReport(const char* reportUrl, const passport::PlayQosReportData& sample) override;
  int32_t StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                       std::shared_ptr<tool_interface::IMtrTestNotic> notice, const char* userId, int32_t testTime,
                       uint64_t user) override;
  void InterruptMtrTest(int testId) override;

  // passport answers ("Http" thread)
  void OnGetStatMessageSecurityTokenRsp(passport::HttpReqResult result, int httpCode,
                                        std::shared_ptr<passport::BaseReq> req,
                                        std::shared_ptr<passport::SecurityTokenRsp> rsp, const char* requestSeq,
                                        void* user) override;
  void OnStatMessageCollectRsp(passport::HttpReqResult result, int httpCode,
                               std::shared_ptr<passport::MessageCollectReq> req,
                               std::shared_ptr<passport::MessageCollectRsp> rsp, const char* requestSeq,
                               void* user) override;
  void OnGetLocationRsp(passport::HttpReqResult result, int httpCode, std::shared_ptr<passport::GetLocationRsp> rsp,
                        const char* requestSeq, void* user) override;
  void OnGetLogReportConfigRsp(passport::HttpReqResult result, int httpCode,
                               std::shared_ptr<passport::GetLogUploadConfigReq> req,
                               std::shared_ptr<passport::LogReportConfigRsp> rsp, const char* requestSeq,
                               void* user) override;
  void OnPlayQosReportRsp(passport::HttpReqResult result, int httpCode, std::shared_ptr<passport::PlayQosReportReq> req,
                          std::shared_ptr<passport::PlayQosReportRsp> rsp, const char* requestSeq,
                          void* user) override;
  size_t OnUploadFileRead(const char* requestSeq, char* buffer, size_t size, size_t count, void* user) override;
  void OnUploadFile(passport::HttpReqResult result, int httpCode, const char* requestSeq, void* user) override;

  int32_t StartRecodeId() const { return m_StartRecodeId; }

 private:
  friend class ITelemetry;

  // "MessageCollect" thread
  void MessageCollectThread();
  void MessageLoop();
  void LoadStatMessageKey();
  // A statistics request refused as unauthorised (HTTP 401): the stored key pair is dropped, so the
  // next start asks the service for a new one instead of signing with the refused pair for good.
  void ForgetRefusedStatKey(int httpCode);
  // The queue pass; m_QueueMutex held.
  void RunQueuePass();
  // Sends the entry at it; false when passport refused it and it stays (the pass ends).
  bool SendEntry(std::list<MessageCollectEntry>::iterator it, const std::shared_ptr<passport::IPassport>& pass);
  // First entry of seq that waits for its upload, or end(); m_QueueMutex held.
  std::list<MessageCollectEntry>::iterator FindUploader(const std::string& seq);
  void MarkUploadFinished(const std::string& seq);

  // Play-quality cache
  void FlushPlayQosReports(bool retry);
  void RequeuePlayQosReports(const std::string& url, const std::vector<passport::PlayQosReportData>& samples);

  // "SystemCollector" thread
  void SystemCollectorThread();

  // Run records
  void InsertStartRecord();
  void ReportPreviousCrashes(uint64_t& counter);
  void ImportCrashNotes(const std::string& folder);

  std::shared_ptr<passport::IPassport> Passport() const;
  std::shared_ptr<tool_interface::IRouteProbeInterface> RouteProbe() const;

  std::atomic<int32_t> m_State{0};  // 0 idle, 1 starting, 2 running, 3 stopping
  mutable std::mutex m_RefMutex;
  std::shared_ptr<passport::IPassport> m_Passport;                  // guarded by m_RefMutex
  std::shared_ptr<tool_interface::IRouteProbeInterface> m_RouteProbe;  // guarded by m_RefMutex
  std::atomic<bool> m_Running{false};
  // Set by "MessageCollect" once it has asked for the statistics key pair (or found it stored).
  std::mutex m_KeyAskedMutex;
  std::condition_variable m_KeyAskedCond;
  bool m_KeyAsked = false;  // guarded by m_KeyAskedMutex
  std::atomic<bool> m_KeyForgotten{false};
  std::thread m_MessageThread;
  std::thread m_SystemThread;
  std::mutex m_QueueMutex;
  std::condition_variable m_QueueCond;
  std::list<MessageCollectEntry> m_MessageQueue;          // guarded by m_QueueMutex
  std::map<uint64_t, MessageCollectEntry> m_Sending;      // sent, answer pending; guarded by m_QueueMutex
  uint64_t m_SendSeq = 0;                                 // guarded by m_QueueMutex
  CQosCache m_QosCache;
  std::mutex m_LocationMutex;
  std::shared_ptr<passport::GetLocationRsp> m_Location;  // guarded by m_LocationMutex
  std::atomic<int64_t> m_LastLocationQueryMs{0};
  int32_t m_StartRecodeId = 0;  // written by Start before the threads exist
  std::shared_ptr<passport::SimpleSysInfo> m_SimpleSysInfo;    // set before m_SysInfoReady
  std::shared_ptr<passport::MessageCollectSysInfo> m_SysInfo;  // set before m_SysInfoReady
  std::atomic<bool> m_SysInfoReady{false};
  uint64_t m_UploadSeq = 0;  // guarded by m_QueueMutex (Start uses it before the threads exist)
};

// Milliseconds of the system clock since 1970-01-01 UTC.
int64_t NowMs();
// True for an "https://" address (any case).
bool IsHttpsUrl(const std::string& url);
// The SDK type set by ITelemetry::SetSdkType (empty before).
std::string SdkTypeText();

}  // namespace telemetry
