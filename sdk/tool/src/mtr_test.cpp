// Route-test object: start-up, jobs and subscriptions, interrupts, finishing and release.
#include "mtr_test.h"

#include "base/process_util.h"
#include "link_codes.h"
#include "tool_config.h"
#include "tool_log.h"

namespace tool_interface {
namespace {

const std::map<int32_t, const char*> kMtrResultCodes = {
    {0, "success"},
    {60702007, "get link check info request failed"},
    {60702008, "get link check info http failed"},
    {60702009, "get link check info data error"},
    {60712001, "mtr test interrupted"},
    {60712002, "websocket connect timeout"},
    {60712003, "websocket auth timeout"},
    {60712004, "websocket auth failed"},
};

}  // namespace

// An unknown code gives "" and not null, so the result can be used as a text without a check.
const char* CMtrTest::CodeText(int32_t code) {
  auto it = kMtrResultCodes.find(code);
  return it != kMtrResultCodes.end() ? it->second : "";
}

std::string CMtrTest::NormalizeTarget(const char* text) { return tool_interface::NormalizeTarget(text); }

int32_t CMtrTest::ParseIspCode(const std::string& text) { return tool_interface::ParseIspCode(text); }

std::string CMtrTest::Job::SessionId() const {
  // Empty until a link-check answer is stored and an instance in its list is chosen; the signed
  // index is tested for below zero before it is compared with the list size.
  if (!linkInfo || instanceIndex < 0 ||
      instanceIndex >= static_cast<int32_t>(linkInfo->instanceInfoList.size())) {
    return {};
  }
  return linkInfo->instanceInfoList[instanceIndex].sessionId;
}

std::shared_ptr<IRouteProbeInterface> IRouteProbeInterface::CreateRouteProbe(const char* statUrl,
                                                                             bool useWss) {
  // The object has to be owned by a shared_ptr before Init runs, because Init passes
  // shared_from_this() to passport and to the WebSocket client.
  auto test = std::make_shared<CMtrTest>();
  if (test->Init(statUrl, useWss) != 0) return nullptr;
  return test;
}

std::shared_ptr<IInternalRouteProbeInterface> IInternalRouteProbeInterface::CreateRouteProbe(
    const char* statUrl, bool useWss) {
  auto test = std::make_shared<CMtrTest>();
  if (test->Init(statUrl, useWss) != 0) return nullptr;
  return std::make_shared<CInternalRouteProbeInterface>(test);
}

CMtrTest::~CMtrTest() {
  // Owners call Release first; this only ends what is left (no thread is abandoned).
  Release();
}

// Returns a counted copy taken under the lock. Release may empty the member at any moment, so
// callers must test for null, but a component they did get stays alive while they use it.
std::shared_ptr<passport::IPassport> CMtrTest::Passport() const {
  std::lock_guard<std::mutex> g(componentsLock_);
  return passport_;
}
std::shared_ptr<websocket_client::IWebsocketClient> CMtrTest::Frame() const {
  std::lock_guard<std::mutex> g(componentsLock_);
  return frame_;
}
std::shared_ptr<route_probe_interface::IRouteProbeInterface> CMtrTest::Probe() const {
  std::lock_guard<std::mutex> g(componentsLock_);
  return probe_;
}

// Starts passport, the WebSocket client and the route probe in that order and publishes each one
// as soon as it is usable. A later failure can then call Release, which stops just what was
// published. released_ must be false by then, or Release would return without doing anything.
int CMtrTest::Init(const char* statUrl, bool useWss) {
  useWss_ = useWss;
  released_.store(false);
  auto pass = passport::IPassport::Create();
  if (!pass) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: init failed, component[pass], reason[create]");
    return -1;
  }
  int r = pass->Init(ApiBaseUrl(), "", "", "", "", shared_from_this(), statUrl, 5000, 5000, true);
  if (r != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: init failed, component[pass], result[%d]", r);
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(componentsLock_);
    passport_ = pass;
  }
  auto frame = websocket_client::IWebsocketClient::Create(200, 5000, shared_from_this(), nullptr);
  if (!frame || frame->Init() != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: init failed, component[websocket]");
    Release();
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(componentsLock_);
    frame_ = frame;
  }
  auto probe = route_probe_interface::IRouteProbeInterface::CreateRouteProbe();
  if (!probe) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: init failed, component[route_probe]");
    Release();
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(componentsLock_);
    probe_ = probe;
  }
  // The result is not looked at, so a refused token request does not fail start-up.
  pass->GetStatMessageSecurityToken(std::make_shared<passport::BaseReq>(), nullptr, nullptr);
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: init completed, useWss[%d]", useWss ? 1 : 0);
  return 0;
}

// Joins a running job for the same normalized target and carrier, or creates one and requests its
// link-check info. A caller that joins adds only its id, notice and user value: the job keeps the
// instance, user id and testTime of the caller that created it.
int32_t CMtrTest::StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                               std::shared_ptr<IMtrTestNotic> notice, const char* userId,
                               int32_t testTime, uint64_t user) {
  bool hasInstance = instanceNo != nullptr && instanceNo[0] != '\0';
  if (released_.load() || !hasInstance || !notice || testTime < 1) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: start failed, released[%d], hasInstance[%d], "
               "hasNotice[%d], testTime[%d]",
               released_.load() ? 1 : 0, hasInstance ? 1 : 0, notice ? 1 : 0, testTime);
    return -1;
  }
  std::string normalized = NormalizeTarget(target);
  if (normalized.empty()) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: start failed, instance[%s], reason[invalid target]",
               instanceNo);
    return -1;
  }
  int32_t testId = ++testIdCounter_;
  Subscriber sub{testId, notice, user};
  JobPtr job;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (shareJob_) {
      auto it = sharedJobs_.find({normalized, isp});
      // FinishJob sets finished before it takes the entry out of the map, so an ended job can
      // still be found here. It is not joined; the new job replaces its entry below.
      if (it != sharedJobs_.end() && !it->second->finished.load()) {
        JobPtr shared = it->second;
        size_t count;
        {
          // The job's lock is taken inside lock_, the same order as in FinishJob; the reverse
          // order elsewhere could deadlock.
          std::lock_guard<std::mutex> jg(shared->lock);
          shared->subscribers.push_back(sub);
          count = shared->subscribers.size();
        }
        testJobs_[testId] = shared;
        TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: shared job subscribed, testId[%d], instance[%s], "
                   "target[%s], isp[%d], mtrSeq[%s], subscriberCount[%zu]",
                   testId, instanceNo, normalized.c_str(), SentIsp(isp), shared->mtrSeq.c_str(),
                   count);
        return testId;
      }
    }
    job = std::make_shared<Job>();
    job->target = normalized;
    job->instanceNo = instanceNo;
    job->userId = userId ? userId : "";
    job->isp = isp;
    job->testTime = testTime;
    job->linkSeq = base::MakeUniqueSeq();
    job->mtrSeq = base::MakeUniqueSeq();
    job->subscribers.push_back(sub);
    if (shareJob_) sharedJobs_[{normalized, isp}] = job;
    // Holds the job whether or not sharing is on, and is the list Release walks to end what is
    // still running.
    liveJobs_[job.get()] = job;
    testJobs_[testId] = job;
    // Registered under linkSeq before the request goes out, so that an answer arriving at once on
    // another thread finds its job.
    pendingLinkInfo_[job->linkSeq] = job;
  }
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: job created, testId[%d], instance[%s], target[%s], "
             "isp[%d], testTime[%d], linkSeq[%s], mtrSeq[%s]",
             testId, instanceNo, normalized.c_str(), SentIsp(isp), testTime, job->linkSeq.c_str(),
             job->mtrSeq.c_str());
  auto req = std::make_shared<passport::GetLinkCheckInfoReq>();
  req->instanceNo = job->instanceNo;
  auto pass = Passport();
  // Sent with lock_ free, since failing the job needs that lock. Passport() is null once Release
  // has emptied the member, and this is handled like a request that was refused.
  if (pass && pass->GetLinkCheckInfo(req, job->linkSeq.c_str(), nullptr) == 0) return testId;
  // The creating caller (and any that joined meanwhile) hears 60702007 before -1 returns.
  FailJob(job, 60702007);
  return -1;
}

// Works on the caller's own copy of the list with no lock held, so a host may start or interrupt
// tests from inside the notice.
void CMtrTest::NotifyResult(const std::list<Subscriber>& subs, int32_t code, const char* message) {
  for (const Subscriber& s : subs) {
    if (!s.notice) continue;
    try {
      s.notice->OnMtrTestResult(s.testId, code, message ? message : "");
    } catch (...) {
      // one host notice failing does not keep the others from their result
    }
  }
}

// Ends a job once, whoever comes first: the exchange lets one thread through and later calls
// return. It stops the flow, closes the connection, removes the job from the maps, wakes waiters
// and notifies last, when the job can no longer be found or joined.
void CMtrTest::FinishJob(const JobPtr& job, int32_t code, const char* message) {
  if (job->finished.exchange(true)) return;
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: job finishing, instance[%s], target[%s], mtrSeq[%s], "
             "errorCode[%d], errorMessage[%s]",
             job->instanceNo.c_str(), job->target.c_str(), job->mtrSeq.c_str(), code,
             message ? message : "");
  {
    std::lock_guard<std::mutex> fg(job->flowLock);
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // process. After the detach JoinFlow finds nothing to join.
    if (job->flow.joinable() && job->flow.get_id() == std::this_thread::get_id()) {
      job->flow.detach();  // finishing on the job's own thread: it ends by itself
    }
  }
  job->stopped.store(true);
  std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn;
  {
    std::lock_guard<std::mutex> jg(job->lock);
    // Taking the connection out under the lock gives this thread its own reference, so the
    // disconnect runs without the lock held.
    conn.swap(job->connection);
  }
  if (conn) {
    conn->Disconnect();
    if (auto frame = Frame()) frame->DelWebsocket(conn);
  }
  std::list<Subscriber> subs;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto shared = sharedJobs_.find({job->target, job->isp});
    // Compares the job as well as the key, because a newer job for the same target may have
    // replaced this entry after finished was set.
    if (shared != sharedJobs_.end() && shared->second == job) sharedJobs_.erase(shared);
    liveJobs_.erase(job.get());
    for (auto it = connectionJobs_.begin(); it != connectionJobs_.end();) {
      it = it->second == job ? connectionJobs_.erase(it) : std::next(it);
    }
    std::lock_guard<std::mutex> jg(job->lock);
    for (const Subscriber& s : job->subscribers) {
      auto t = testJobs_.find(s.testId);
      if (t != testJobs_.end() && t->second == job) testJobs_.erase(t);
    }
    pendingLinkInfo_.erase(job->linkSeq);
    // Copied in the same lock_ section that removes the job. Subscribers are added under lock_
    // too, so a joining caller is either in this copy and gets its result, or no longer finds the
    // job.
    subs = job->subscribers;
  }
  {
    // Without this empty section a waiter that had checked its condition but not yet gone to sleep
    // could miss the notify and sleep on.
    std::lock_guard<std::mutex> jg(job->lock);  // pairs with the waits' predicate checks
  }
  job->cv.notify_all();
  NotifyResult(subs, code, message);
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: job finished, target[%s], mtrSeq[%s], "
             "subscriberCount[%zu]",
             job->target.c_str(), job->mtrSeq.c_str(), subs.size());
}

// Moves the thread out under flowLock, so two callers cannot both join it, and joins after the
// lock is freed: the flow may itself need flowLock in FinishJob to end.
void CMtrTest::JoinFlow(const JobPtr& job) {
  std::thread flow;
  {
    std::lock_guard<std::mutex> fg(job->flowLock);
    if (!job->flow.joinable()) return;
    if (job->flow.get_id() == std::this_thread::get_id()) {
      job->flow.detach();
      return;
    }
    flow = std::move(job->flow);
  }
  flow.join();
}

// Removes one subscription and stops the job only when it was the last. With three subscribers the
// first two interrupts return early and the third ends the job. The id leaves testJobs_ first, so
// a repeated interrupt is ignored.
void CMtrTest::InterruptMtrTest(int32_t testId) {
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: interrupt requested, testId[%d]", testId);
  JobPtr job;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = testJobs_.find(testId);
    if (it == testJobs_.end()) {
      TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: interrupt ignored, testId[%d], reason[not found]",
                 testId);
      return;
    }
    job = it->second;
    testJobs_.erase(it);
  }
  std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn;
  {
    std::lock_guard<std::mutex> jg(job->lock);
    // Dropped from the list before the job is failed, which is why the interrupted caller gets no
    // result for its own test.
    job->subscribers.remove_if([&](const Subscriber& s) { return s.testId == testId; });
    if (!job->subscribers.empty()) {
      TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: subscriber interrupted, testId[%d], target[%s], "
                 "mtrSeq[%s], remainingSubscribers[%zu]",
                 testId, job->target.c_str(), job->mtrSeq.c_str(), job->subscribers.size());
      return;
    }
    // Copied, not taken: the job keeps its reference so that FinishJob can still remove the
    // connection from the WebSocket client.
    conn = job->connection;
    job->stopped.store(true);
  }
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: shared job interrupting, testId[%d], target[%s], "
             "mtrSeq[%s]",
             testId, job->target.c_str(), job->mtrSeq.c_str());
  job->cv.notify_all();
  if (conn) conn->Disconnect();
  // -1 means no local trace has been started so far. A running one is interrupted before the join
  // below.
  int32_t local = job->localTestId.load();
  if (local != -1) {
    if (auto probe = Probe()) probe->InterruptMtrTest(local);
  }
  FailJob(job, 60712001);
  JoinFlow(job);
  // A trace started while this interrupt ran: the flow has ended, so its id is final now.
  int32_t late = job->localTestId.load();
  // Covers a trace begun after the first read: if local was -1 and late is 7, trace 7 is
  // interrupted here; equal ids mean it was already done.
  if (late != -1 && late != local) {
    if (auto probe = Probe()) probe->InterruptMtrTest(late);
  }
}

// Ends jobs first and components second, because a flow may use the components until it is joined.
// The exchange makes repeated calls harmless, including the one from the destructor.
void CMtrTest::Release() {
  if (released_.exchange(true)) return;
  std::vector<JobPtr> jobs;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The jobs are copied out so that the joins below run without lock_; a flow already inside
    // FinishJob needs that lock to end.
    for (auto& [key, job] : liveJobs_) jobs.push_back(job);
    testJobs_.clear();
    sharedJobs_.clear();
    liveJobs_.clear();
    connectionJobs_.clear();
    pendingLinkInfo_.clear();
  }
  for (const JobPtr& job : jobs) {
    std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn;
    {
      std::lock_guard<std::mutex> jg(job->lock);
      // A released job tells nobody: a flow or answer that fails it afterwards finds it ended.
      job->finished.store(true);
      job->stopped.store(true);
      conn = job->connection;
    }
    if (conn) conn->Disconnect();
    job->cv.notify_all();
    JoinFlow(job);
    // After the join the flow has ended, so the local trace id is final.
    int32_t local = job->localTestId.load();
    if (local != -1) {
      if (auto probe = Probe()) probe->InterruptMtrTest(local);
    }
    std::lock_guard<std::mutex> jg(job->lock);
    job->connection.reset();
  }
  std::shared_ptr<route_probe_interface::IRouteProbeInterface> probe;
  std::shared_ptr<websocket_client::IWebsocketClient> frame;
  std::shared_ptr<passport::IPassport> pass;
  {
    // Empties the three members in one step, so the getters return null from here on, and stops
    // the components after the lock is freed so that a thread calling a getter is not held up
    // meanwhile.
    std::lock_guard<std::mutex> g(componentsLock_);
    probe.swap(probe_);
    frame.swap(frame_);
    pass.swap(passport_);
  }
  if (probe) probe->Release();
  if (frame) frame->StopAndUninit();
  if (pass) pass->Stop();
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: release completed");
}

// Changes the mode only while no test id is registered. StartMtrTest reads shareJob_ under the
// same lock_, so a start sees either the old or the new mode throughout its registration.
bool CMtrTest::SetShareJob(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  if (released_.load() || !testJobs_.empty()) return false;
  shareJob_ = on;
  return true;
}

// Follows the same rule as SetShareJob: false, with the setting unchanged, after Release or while
// a test id is registered.
bool CMtrTest::SetLocalMtrEnabled(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  if (released_.load() || !testJobs_.empty()) return false;
  localMtrEnabled_ = on;
  return true;
}

}  // namespace tool_interface
