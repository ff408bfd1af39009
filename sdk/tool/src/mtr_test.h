// The route-test object: jobs shared by callers with the same target and link, their flows and
// their notices.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "passport/passport_interface.h"
#include "route_probe/route_probe.h"
#include "tool/link_test_msg.h"
#include "tool/route_test.h"
#include "tool_transport.h"

namespace tool_interface {

// Runs route tests and lets several subscribers share one job. The link-check answer finds its job
// through pendingLinkInfo_ and starts the job's flow thread. That thread sleeps on the job's
// condition while the WebSocket callbacks fill in the answers, then starts the local trace, whose
// cycles come back through OnMtrResult until the last one finishes the job. The maps sit under
// lock_, the answers under each job's own lock and the thread handle under flowLock. The object
// must be owned by a shared_ptr, because it hands itself out as a callback with shared_from_this.
class CMtrTest : public IRouteProbeInterface,
                 public passport::IPassportNotic,
                 public websocket_client::IWebsocketNotic,
                 public websocket_client::IWebsocketHandleNotic,
                 public route_probe_interface::IMtrResultNotic,
                 public std::enable_shared_from_this<CMtrTest> {
 public:
  // One caller's share in a job. Each trace cycle goes to notice with this testId and user, so
  // callers on the same job still get their own values back. An entry without a notice is skipped.
  struct Subscriber {
    int32_t testId = 0;
    std::shared_ptr<IMtrTestNotic> notice;
    uint64_t user = 0;
  };

  // State of one run. Callbacks write the guarded fields and then notify cv, while the flow thread
  // waits for them in WaitJob. The link choice is written before the thread is created, so the
  // flow reads it without a lock.
  struct Job {
    std::string target;
    std::string instanceNo;
    std::string userId;
    int32_t isp = -1;
    int32_t testTime = 30;
    std::string linkSeq;
    std::string mtrSeq;
    std::shared_ptr<passport::GetLinkCheckInfoRsp> linkInfo;  // set before the flow starts
    // Positions in linkInfo, -1 until the answer has been checked. ispIndex counts within the
    // ispInfoList of the node at nodeIndex, not over all nodes.
    int32_t instanceIndex = -1;
    int32_t nodeIndex = -1;
    int32_t ispIndex = -1;
    std::shared_ptr<websocket_client::IWebsocketHandleInterface> connection;  // guarded by lock
    // Stays -1 until the flow has got an id from the probe and stored it.
    std::atomic<int32_t> localTestId{-1};
    std::list<Subscriber> subscribers;  // guarded by lock
    std::mutex lock;
    std::condition_variable cv;
    bool connectDone = false;    // guarded by lock
    bool connected = false;      // guarded by lock
    bool authAnswered = false;   // guarded by lock
    AuthR auth;                  // guarded by lock
    bool mtrAnswered = false;    // guarded by lock
    LinkMtrR mtr;                // guarded by lock
    // Ends the waits of the flow, which then returns without giving a result.
    std::atomic<bool> stopped{false};
    // Once set, the lookups used by the WebSocket and trace callbacks return null for this job.
    std::atomic<bool> finished{false};
    // Set with exchange, so a job submits at most one report even if a last cycle came twice.
    std::atomic<bool> reportSubmitted{false};
    std::thread flow;            // guarded by flowLock
    std::mutex flowLock;

    std::string SessionId() const;
    // Every path joins or detaches the flow before the last reference goes; should one miss,
    // the process does not end for it.
    ~Job() {
      if (flow.joinable()) flow.detach();
    }
  };
  using JobPtr = std::shared_ptr<Job>;

  CMtrTest() = default;
  ~CMtrTest() override;

  int Init(const char* statUrl, bool useWss);

  int32_t StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                       std::shared_ptr<IMtrTestNotic> notice, const char* userId,
                       int32_t testTime, uint64_t user) override;
  void InterruptMtrTest(int32_t testId) override;
  void Release() override;
  bool SetShareJob(bool on);
  bool SetLocalMtrEnabled(bool on);

  // passport answers ("Http" thread)
  void OnGetStatMessageSecurityTokenRsp(passport::HttpReqResult result, int httpCode,
                                        std::shared_ptr<passport::BaseReq> req,
                                        std::shared_ptr<passport::SecurityTokenRsp> rsp,
                                        const char* requestSeq, void* user) override;
  void OnStatMessageCollectRsp(passport::HttpReqResult result, int httpCode,
                               std::shared_ptr<passport::MessageCollectReq> req,
                               std::shared_ptr<passport::MessageCollectRsp> rsp,
                               const char* requestSeq, void* user) override;
  void OnGetLinkCheckInfoRsp(passport::HttpReqResult result, int httpCode,
                             std::shared_ptr<passport::GetLinkCheckInfoReq> req,
                             std::shared_ptr<passport::GetLinkCheckInfoRsp> rsp,
                             const char* requestSeq, void* user) override;
  // WebSocket frame and connections ("WS" thread)
  void OnFrameThreadExit(std::shared_ptr<websocket_client::IWebsocketClient> frame,
                         void* user) override {}
  void OnWSRecv(std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn,
                const char* data, uint64_t length, int type, void* user) override;
  void OnWSState(std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn, int state,
                 void* user) override;
  // local-trace cycles (probe worker)
  void OnMtrResult(int testId, bool finished, const route_probe_interface::MtrHopInfo* hops,
                   uint32_t count, uint64_t user) override;

  static int32_t ParseIspCode(const std::string& text);
  // Values 0 to 3 go out unchanged and everything else as -1: 2 stays 2, 7 becomes -1.
  static int32_t SentIsp(int32_t isp) { return isp >= 0 && isp <= 3 ? isp : -1; }
  static std::string NormalizeTarget(const char* text);
  static const char* CodeText(int32_t code);

 private:
  void FinishJob(const JobPtr& job, int32_t code, const char* message);
  // For the codes that have a fixed text. A code that comes with its own message from a server
  // goes to FinishJob directly.
  void FailJob(const JobPtr& job, int32_t code) { FinishJob(job, code, CodeText(code)); }
  void RunJobFlow(JobPtr job);
  // Waits on the job's condition until pred or stopped or 5 s; true when pred held.
  enum class WaitResult { kReady, kStopped, kTimeout };
  WaitResult WaitJob(const JobPtr& job, const std::function<bool()>& pred);
  JobPtr FindJobByConnection(const std::shared_ptr<websocket_client::IWebsocketHandleInterface>& c);
  // identity is the job's address as a number. It is compared with the keys of liveJobs_ and not
  // dereferenced, so a late cycle for a dropped job just gets null.
  JobPtr FindLiveJob(uint64_t identity);
  void SubmitReport(const JobPtr& job, const route_probe_interface::MtrHopInfo* hops,
                    uint32_t count);
  static void JoinFlow(const JobPtr& job);
  static void NotifyResult(const std::list<Subscriber>& subs, int32_t code, const char* message);

  bool useWss_ = true;
  // Components: set by Init, dropped by Release; read under componentsLock_.
  std::shared_ptr<passport::IPassport> passport_;
  std::shared_ptr<websocket_client::IWebsocketClient> frame_;
  std::shared_ptr<route_probe_interface::IRouteProbeInterface> probe_;
  mutable std::mutex componentsLock_;

  std::atomic<int32_t> testIdCounter_{0};
  // RunJobFlow takes a job's lock while it holds this one, so code that holds a job's lock must
  // not take this one, or two threads can block each other.
  std::mutex lock_;  // object lock: the five maps and the options
  std::map<int32_t, JobPtr> testJobs_;
  std::map<std::pair<std::string, int32_t>, JobPtr> sharedJobs_;
  // Keyed by address so that the number a trace cycle carries can be checked. The entry also keeps
  // the job alive while it is listed.
  std::map<const Job*, JobPtr> liveJobs_;
  // Filled before a connection is added to the frame, so that its first state already finds the
  // job.
  std::map<std::shared_ptr<websocket_client::IWebsocketHandleInterface>, JobPtr> connectionJobs_;
  // Keyed by the request's sequence text. The answer removes its entry, so a second answer with
  // the same key finds no job.
  std::map<std::string, JobPtr> pendingLinkInfo_;
  bool shareJob_ = true;
  bool localMtrEnabled_ = true;
  // Checked under flowLock just before a flow thread would be created, so no flow starts once it
  // is seen set.
  std::atomic<bool> released_{false};

  std::shared_ptr<passport::IPassport> Passport() const;
  std::shared_ptr<websocket_client::IWebsocketClient> Frame() const;
  std::shared_ptr<route_probe_interface::IRouteProbeInterface> Probe() const;
};

// Passes calls on to one CMtrTest and keeps it alive through test_. Without one, a start returns
// -1, the option setters return false and the other calls do nothing.
class CInternalRouteProbeInterface : public IInternalRouteProbeInterface {
 public:
  explicit CInternalRouteProbeInterface(std::shared_ptr<CMtrTest> test) : test_(std::move(test)) {}
  int32_t StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                       std::shared_ptr<IMtrTestNotic> notice, const char* userId,
                       int32_t testTime, uint64_t user) override {
    if (!test_) return -1;
    return test_->StartMtrTest(instanceNo, isp, target, std::move(notice), userId, testTime, user);
  }
  void InterruptMtrTest(int32_t testId) override {
    if (test_) test_->InterruptMtrTest(testId);
  }
  void Release() override {
    if (test_) test_->Release();
  }
  bool SetShareJob(bool on) override { return test_ ? test_->SetShareJob(on) : false; }
  bool SetLocalMtrEnabled(bool on) override {
    return test_ ? test_->SetLocalMtrEnabled(on) : false;
  }

 private:
  std::shared_ptr<CMtrTest> test_;
};

}  // namespace tool_interface
