// What one route-test job does once the link-check answer is there: choose the node's link,
// authenticate over a WebSocket, ask for the reverse trace, run the local trace and report it.
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>

#include "base/mini_jump.h"
#include "base/process_util.h"
#include "mtr_test.h"
#include "tool_log.h"

namespace tool_interface {
namespace {

// Takes a job from the link-check answer to its result. OnGetLinkCheckInfoRsp picks the link and
// starts RunJobFlow on its own thread, which connects, authenticates and requests the reverse
// trace, sleeping in WaitJob each time until OnWSState or OnWSRecv sets a flag under the job's
// lock. The flow ends by starting the local trace. From there OnMtrResult passes each cycle to the
// subscribers, and on the last one sends the report, joins the flow and finishes the job.
// Callbacks find their job through maps under lock_, so an event for a finished job is dropped.
std::mutex g_linkAnswerHookLock;
std::function<void()> g_linkAnswerHook;  // guarded by g_linkAnswerHookLock

// The hook is copied under its lock and called after the release, so a hook may call
// SetLinkAnswerHookForTest without blocking on a lock its own thread holds.
void RunLinkAnswerHook() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> g(g_linkAnswerHookLock);
    hook = g_linkAnswerHook;
  }
  if (hook) hook();
}

}  // namespace

void SetLinkAnswerHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> g(g_linkAnswerHookLock);
  g_linkAnswerHook = std::move(hook);
}

// Only logs, as no job state depends on this answer. A missing response shows as business code -1.
void CMtrTest::OnGetStatMessageSecurityTokenRsp(passport::HttpReqResult result, int httpCode,
                                                std::shared_ptr<passport::BaseReq>,
                                                std::shared_ptr<passport::SecurityTokenRsp> rsp,
                                                const char*, void*) {
  TOOL_LOG_D("[TOOL_INTERFACE]MTR flow: report token response received, httpResult[%d], "
             "httpCode[%d], businessCode[%d]",
             static_cast<int>(result), httpCode, rsp ? rsp->code : -1);
}

void CMtrTest::OnStatMessageCollectRsp(passport::HttpReqResult result, int httpCode,
                                       std::shared_ptr<passport::MessageCollectReq> req,
                                       std::shared_ptr<passport::MessageCollectRsp> rsp,
                                       const char* requestSeq, void*) {
  // Answers to other kinds of report are left out. The job does not wait for this one either, so
  // its outcome changes nothing.
  if (!req || req->collectType != passport::MTR_STATE) return;
  TOOL_LOG_D("[TOOL_INTERFACE]MTR flow: report response received, instance[%s], mtrSeq[%s], "
             "httpResult[%d], httpCode[%d], businessCode[%d][%s]",
             req->instanceNo.c_str(), requestSeq ? requestSeq : "", static_cast<int>(result),
             httpCode, rsp ? rsp->code : -1, rsp ? rsp->msg.c_str() : "");
}

void CMtrTest::OnGetLinkCheckInfoRsp(passport::HttpReqResult result, int httpCode,
                                     std::shared_ptr<passport::GetLinkCheckInfoReq>,
                                     std::shared_ptr<passport::GetLinkCheckInfoRsp> rsp,
                                     const char* requestSeq, void*) {
  std::string seq = requestSeq ? requestSeq : "";
  JobPtr job;
  {
    std::lock_guard<std::mutex> g(lock_);
    auto it = pendingLinkInfo_.find(seq);
    if (it != pendingLinkInfo_.end()) {
      job = it->second;
      pendingLinkInfo_.erase(it);
    }
  }
  // The job can be stopped while the request is under way. Nothing is finished here then, that is
  // left to the side that stopped it.
  if (!job || job->stopped.load()) {
    TOOL_LOG_E("[TOOL_INTERFACE]MTR flow: link info response ignored, linkSeq[%s], hasJob[%d]",
               seq.c_str(), job ? 1 : 0);
    return;
  }
  // The checks go from the outside in: the request, the HTTP status, the body, then the body's own
  // code. Only that last one is passed on with the server's code and text.
  if (result != 0) return FailJob(job, 60702007);
  if (httpCode != 200) return FailJob(job, 60702008);
  if (!rsp) return FailJob(job, 60702009);
  if (rsp->code != 0) return FinishJob(job, rsp->code, rsp->msg.c_str());

  int32_t instanceIndex = -1, nodeIndex = -1, ispIndex = -1;
  for (size_t i = 0; i < rsp->instanceInfoList.size(); ++i) {
    if (rsp->instanceInfoList[i].instanceNo == job->instanceNo) {
      instanceIndex = static_cast<int32_t>(i);
      break;
    }
  }
  if (instanceIndex < 0) return FailJob(job, 60702009);
  // The instance only names its node, so the node's entry has to be searched for in the second
  // list by that number.
  const std::string& nodeNo = rsp->instanceInfoList[instanceIndex].idcServerNodeNo;
  for (size_t i = 0; i < rsp->checkInfoList.size(); ++i) {
    if (rsp->checkInfoList[i].idcServerNodeNo == nodeNo) {
      nodeIndex = static_cast<int32_t>(i);
      break;
    }
  }
  if (nodeIndex < 0) return FailJob(job, 60702009);
  const auto& isps = rsp->checkInfoList[nodeIndex].ispInfoList;
  for (size_t i = 0; i < isps.size(); ++i) {
    // The first link whose code parses to the wanted one is taken, and -1 takes the first link
    // whatever its code. With codes that parse to 0, 2 and 3, a job for 2 gets index 1, a job for
    // -1 gets index 0 and a job for 1 fails below.
    if (ParseIspCode(isps[i].ispCode) == job->isp || (job->isp == -1 && i == 0)) {
      ispIndex = static_cast<int32_t>(i);
      break;
    }
  }
  if (ispIndex < 0) return FailJob(job, 60702009);
  // A link without a host or with a port below 1 cannot be connected to, so the job fails here
  // before a thread is spent on it.
  if (isps[ispIndex].webSocketDomain.empty() || isps[ispIndex].webSocketPort < 1) {
    return FailJob(job, 60702009);
  }
  job->linkInfo = rsp;
  job->instanceIndex = instanceIndex;
  job->nodeIndex = nodeIndex;
  job->ispIndex = ispIndex;
  // Runs between the first stop check and the one under flowLock, so a test can stop the job in
  // exactly that gap.
  RunLinkAnswerHook();
  try {
    std::lock_guard<std::mutex> fg(job->flowLock);
    // The last interrupt and Release set stopped before they look for the thread to join (under
    // flowLock), so a job stopped since the check above gets no thread that nobody would join.
    if (job->stopped.load() || job->finished.load() || released_.load()) {
      TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: flow not started, job stopped, linkSeq[%s]",
                 seq.c_str());
      return;
    }
    // The thread gets its own references to this object and the job, so both outlive the flow.
    // With flowLock held, a joiner sees either no thread or the complete handle.
    job->flow = std::thread(&CMtrTest::RunJobFlow, shared_from_this(), job);
  } catch (...) {
    // std::thread throws when the system cannot create a thread. The guard on flowLock is already
    // gone when this handler runs, so the job is finished without holding it.
    FailJob(job, 60712001);
  }
}

CMtrTest::WaitResult CMtrTest::WaitJob(const JobPtr& job, const std::function<bool()>& pred) {
  // Fixed once before waiting, so wake-ups for other events do not lengthen the 5 seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::unique_lock<std::mutex> jl(job->lock);
  // pred runs with the job's lock held: it may read guarded fields directly but must not take that
  // lock.
  bool ready = job->cv.wait_until(jl, deadline, [&] { return pred() || job->stopped.load(); });
  // Looked at before ready, so a job stopped just as its answer arrives does not go on to the next
  // step.
  if (job->stopped.load()) return WaitResult::kStopped;
  return ready ? WaitResult::kReady : WaitResult::kTimeout;
}

// The steps run in strict order with up to three waits, so at most about 15 seconds of waiting
// come before the local trace. When a wait reports a stop, the flow returns without a result and
// leaves the end of the job to the stopping side. Failures of a step finish the job with a code.
void CMtrTest::RunJobFlow(JobPtr job) {
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  // The reference stays valid for the whole flow, because the job parameter holds the job and the
  // job holds linkInfo.
  const auto& isp = job->linkInfo->checkInfoList[job->nodeIndex].ispInfoList[job->ispIndex];
  std::string url = std::string(useWss_ ? "wss://" : "ws://") + isp.webSocketDomain + ":" +
                    std::to_string(isp.webSocketPort) + "/ws";
  auto frame = Frame();
  auto conn = websocket_client::IWebsocketHandleInterface::Create();
  if (!frame || !conn || conn->Init(url.c_str(), shared_from_this(), job.get()) != 0) {
    return FailJob(job, 60712001);
  }
  {
    std::lock_guard<std::mutex> jg(job->lock);
    job->connection = conn;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // The job may have ended while the connection was being made. Checking and registering under
    // one hold of lock_ keeps an ended job from getting a new entry in connectionJobs_.
    if (liveJobs_.count(job.get()) == 0 || job->finished.load()) {
      std::lock_guard<std::mutex> jg(job->lock);
      job->connection.reset();
      return;
    }
    connectionJobs_[conn] = job;
  }
  // Must come after the registration above. A state delivered at once on the WS thread would
  // otherwise find no job, and the wait below would run to its time-out.
  if (frame->AddWebsocket(conn) != 0) return FailJob(job, 60712001);

  switch (WaitJob(job, [&] { return job->connectDone; })) {
    case WaitResult::kStopped: return;
    case WaitResult::kTimeout: return FailJob(job, 60712002);
    case WaitResult::kReady: break;
  }
  bool connected;
  {
    // connectDone only says that the attempt is over, connected says how. A refused connection
    // therefore fails at once, with the same code as a time-out.
    std::lock_guard<std::mutex> jg(job->lock);
    connected = job->connected;
  }
  if (!connected) return FailJob(job, 60712002);
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: websocket connected, target[%s], mtrSeq[%s]",
             job->target.c_str(), job->mtrSeq.c_str());

  const std::string sessionId = job->SessionId();
  // Head length the WebSocket handle asks for in a send buffer. The buffer starts out that long
  // and the packer is given the same number, so the two must stay equal.
  const uint32_t headRoom = websocket_client::IWebsocketHandleInterface::GetSendDataBuffHeadLen();
  auto auth = std::make_shared<std::vector<char>>(headRoom);
  PackLinkAuth(*auth, headRoom, sessionId.c_str(), job->instanceNo.c_str(), job->userId.c_str(),
               LinkTestNowMs());
  if (conn->Send(auth, 2, true) != 0) return FailJob(job, 60712001);

  switch (WaitJob(job, [&] { return job->authAnswered; })) {
    case WaitResult::kStopped: return;
    case WaitResult::kTimeout: return FailJob(job, 60712003);
    case WaitResult::kReady: break;
  }
  int32_t authCode;
  {
    std::lock_guard<std::mutex> jg(job->lock);
    authCode = job->auth.code;
  }
  // Whatever nonzero code the node gave, subscribers get 60712004. The trace answer further down
  // is treated differently: its own code and text are passed on.
  if (authCode != 0) return FailJob(job, 60712004);
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: auth succeeded, instance[%s], target[%s], mtrSeq[%s]",
             job->instanceNo.c_str(), job->target.c_str(), job->mtrSeq.c_str());

  auto mtr = std::make_shared<std::vector<char>>(headRoom);
  PackLinkMtr(*mtr, headRoom, job->mtrSeq.c_str(), SentIsp(job->isp), sessionId.c_str(),
              LinkTestNowMs());
  if (conn->Send(mtr, 2, true) != 0) return FailJob(job, 60712001);

  switch (WaitJob(job, [&] { return job->mtrAnswered; })) {
    case WaitResult::kStopped: return;
    // The same code and text as an authentication time-out.
    case WaitResult::kTimeout: return FailJob(job, 60712003);
    case WaitResult::kReady: break;
  }
  LinkMtrR answer;
  {
    std::lock_guard<std::mutex> jg(job->lock);
    // Copied out because a repeated answer could rewrite job->mtr on the WS thread while the text
    // is in use here.
    answer = job->mtr;
  }
  if (answer.code != 0) return FinishJob(job, answer.code, answer.msg.c_str());
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: reverse MTR request succeeded, instance[%s], "
             "target[%s], mtrSeq[%s]",
             job->instanceNo.c_str(), job->target.c_str(), job->mtrSeq.c_str());

  bool localEnabled;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The entry is removed before the connection is, so the closing states find no job. The option
    // is read only now, so a change made while the flow was connecting still counts.
    connectionJobs_.erase(conn);
    localEnabled = localMtrEnabled_;
  }
  frame->DelWebsocket(conn);
  {
    std::lock_guard<std::mutex> jg(job->lock);
    job->connection.reset();
  }
  // Without a local trace there are no hops and no report, and the accepted reverse request alone
  // counts as success.
  if (!localEnabled) {
    TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: local MTR collection skipped, target[%s], mtrSeq[%s]",
               job->target.c_str(), job->mtrSeq.c_str());
    return FinishJob(job, 0, "success");
  }
  auto probe = Probe();
  if (!probe) return FailJob(job, 60712001);
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: local MTR collection begin, target[%s], testTime[%d], "
             "mtrSeq[%s]",
             job->target.c_str(), job->testTime, job->mtrSeq.c_str());
  // The id is stored before the first cycle can look for it: cycles find the job by identity.
  int32_t local = probe->StartMtrTest(job->target.c_str(), shared_from_this(), job->testTime,
                                      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(job.get())));
  if (local == -1) return FailJob(job, 60712001);
  // Whoever stops the job joins this thread first and then interrupts the trace; this thread
  // must not wait for the probe's worker, whose last cycle may be joining it.
  job->localTestId.store(local);
}

CMtrTest::JobPtr CMtrTest::FindJobByConnection(
    const std::shared_ptr<websocket_client::IWebsocketHandleInterface>& c) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = connectionJobs_.find(c);
  if (it == connectionJobs_.end() || it->second->finished.load()) return nullptr;
  return it->second;
}

CMtrTest::JobPtr CMtrTest::FindLiveJob(uint64_t identity) {
  if (identity == 0) return nullptr;
  std::lock_guard<std::mutex> g(lock_);
  auto it = liveJobs_.find(reinterpret_cast<const Job*>(static_cast<uintptr_t>(identity)));
  if (it == liveJobs_.end() || it->second->finished.load()) return nullptr;
  return it->second;
}

// State 0 ends the connect wait with success and state 2 ends it with failure. Any other state
// only wakes the flow, which finds its flag unset and sleeps on. The job is found by the
// connection itself, so the user value is not needed.
void CMtrTest::OnWSState(std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn,
                         int state, void*) {
  JobPtr job = FindJobByConnection(conn);
  if (!job) return;
  {
    std::lock_guard<std::mutex> jg(job->lock);
    if (state == 0) {
      job->connectDone = true;
      job->connected = true;
    } else if (state == 2) {
      job->connectDone = true;
      job->connected = false;
    }
  }
  job->cv.notify_all();
}

void CMtrTest::OnWSRecv(std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn,
                        const char* data, uint64_t length, int type, void*) {
  // Checked before the cast and the header read, so a short or foreign frame never reaches the
  // parser.
  if (data == nullptr || type != 2 || length < kLinkTestHeaderLen) return;
  JobPtr job = FindJobByConnection(conn);
  if (!job) return;
  LinkTestHeader header;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  if (ReadLinkTestHeader(bytes, length, &header) != 0) return;
  const uint8_t* body = bytes + kLinkTestHeaderLen;
  const auto bodyLen = static_cast<int32_t>(header.length);
  {
    std::lock_guard<std::mutex> jg(job->lock);
    if (header.type == AUTH_R) {
      // An answer that does not unpack leaves the flag unset, and the flow keeps waiting until a
      // good one comes or time runs out.
      if (UnpackLinkAuthR(job->auth, body, bodyLen) == 0) job->authAnswered = true;
    } else if (header.type == MTR_R) {
      LinkMtrR r;
      // Unpacked into a local first, so an answer with another mtrSeq neither changes job->mtr nor
      // ends the wait.
      if (UnpackLinkMtrR(r, body, bodyLen) == 0 && r.mtrSeq == job->mtrSeq) {
        job->mtr = r;
        job->mtrAnswered = true;
      }
    }
  }
  job->cv.notify_all();
}

// The probe's own id is ignored because the first cycle can arrive before the flow has stored it.
// The address in user is known from the start.
void CMtrTest::OnMtrResult(int, bool finished, const route_probe_interface::MtrHopInfo* hops,
                           uint32_t count, uint64_t user) {
  JobPtr job = FindLiveJob(user);
  if (!job) return;
  std::list<Subscriber> subs;
  {
    std::lock_guard<std::mutex> jg(job->lock);
    // Copied so that the notices run without the job's lock. A notice that calls back into this
    // object could otherwise block on it.
    subs = job->subscribers;
  }
  for (const Subscriber& s : subs) {
    if (!s.notice) continue;
    try {
      s.notice->OnMtrResult(s.testId, finished, hops, count, s.user);
    } catch (...) {
      // a failing host notice does not stop the others
    }
  }
  if (!finished) return;
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: local MTR collection finished, target[%s], "
             "localTestId[%d], mtrSeq[%s], hopCount[%u]",
             job->target.c_str(), job->localTestId.load(), job->mtrSeq.c_str(), count);
  if (hops != nullptr) {
    for (uint32_t i = 0; i < count; ++i) {
      const auto& h = hops[i];
      TOOL_LOG_I("[TOOL_INTERFACE]MTR hop, target[%s], mtrSeq[%s], ttl[%u], host[%s], "
                 "loss[%.2f], avg[%.1f], best[%u], wrst[%u], stddev[%.1f]",
                 job->target.c_str(), job->mtrSeq.c_str(), i + 1, h.host, h.loss, h.average,
                 h.best, h.worst, h.deviation);
    }
  }
  SubmitReport(job, hops, count);
  // The last cycle can arrive while the flow is still returning from the probe's start call.
  // Joining here lets the flow store localTestId before the job is finished.
  JoinFlow(job);
  FinishJob(job, 0, "success");
}

void CMtrTest::SubmitReport(const JobPtr& job, const route_probe_interface::MtrHopInfo* hops,
                            uint32_t count) {
  auto pass = Passport();
  // An empty trace is still reported, only a count without a hop array is turned away. This comes
  // before the exchange, so a call turned away here does not use up the job's one report.
  if (!pass || (count != 0 && hops == nullptr)) return;
  if (job->reportSubmitted.exchange(true)) return;
  auto data = std::make_shared<passport::MessageCollectForwardMtrData>();
  data->sessionId = job->SessionId();
  data->instanceNo = job->instanceNo;
  data->clientTicket = base::MakeUniqueSeq();
  // The same mtrSeq went out with the reverse trace request, so both directions carry one id.
  data->reqId = job->mtrSeq;
  data->forwardMtrIspCode = SentIsp(job->isp);
  for (uint32_t i = 0; i < count; ++i) {
    passport::ForwardMtrHop hop;
    // The position gives the distance: index 0 becomes ttl 1 and index 4 becomes ttl 5.
    hop.ttl = static_cast<int32_t>(i + 1);
    hop.ip = hops[i].host;
    hop.loss = hops[i].loss;
    hop.avgRtt = hops[i].average;
    hop.bestRtt = static_cast<int32_t>(hops[i].best);
    hop.wrstRtt = static_cast<int32_t>(hops[i].worst);
    hop.stDev = hops[i].deviation;
    data->forwardMtr.push_back(hop);
  }
  auto req = std::make_shared<passport::MessageCollectReq>();
  req->metricType = passport::STAT_INFO;
  req->collectType = passport::MTR_STATE;
  req->businessType = passport::CLOUD_PHONE;
  req->collectTime = static_cast<int64_t>(LinkTestNowMs());
  req->sessionId = data->sessionId;
  req->instanceNo = job->instanceNo;
  req->userId = job->userId;
  req->data = data;
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: report submit begin, instance[%s], target[%s], "
             "mtrSeq[%s], hopCount[%u]",
             job->instanceNo.c_str(), job->target.c_str(), job->mtrSeq.c_str(), count);
  // The result is only logged. OnMtrResult finishes the job with success whether or not the report
  // was accepted.
  int r = pass->StatMessageCollect(req, job->mtrSeq.c_str(), nullptr);
  TOOL_LOG_I("[TOOL_INTERFACE]MTR flow: report request submitted, instance[%s], target[%s], "
             "mtrSeq[%s], result[%d]",
             job->instanceNo.c_str(), job->target.c_str(), job->mtrSeq.c_str(), r);
}

}  // namespace tool_interface
