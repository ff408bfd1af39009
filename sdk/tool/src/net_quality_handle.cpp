// Run of one link-quality test: start, run thread, report, final result, receiving and the
// statistics windows. The per-link tests are in net_quality_links.cpp.
#include "net_quality_handle.h"

#include <map>

#include "base/process_util.h"
#include <base/mini_jump.h>
#include "link_codes.h"
#include "tool_log.h"

namespace tool_interface {
namespace {

// Runs one quality test over the links of the node that serves an instance. Start finds the node,
// prepares the report and launches RunTest, which starts the WebSocket and UDP link threads, joins
// them, submits the report and gives the host its final result. Meanwhile state, data and timer
// callbacks arrive with a user value that LinkOf turns into a link index. They set that link's
// signals, store delay samples and close the statistics windows. Link data, report, thread handles
// and samples are locked separately, and host notices are called with none of these locks held.
const std::map<int32_t, const char*> kNetCodes = {
    {0, "success"},
    {60702007, "Http Req for get-link-check-info failed"},
    {60702008, "Http Req for get-link-check-info can not get 200"},
    {60702009, "Http Req for get-link-check-info check info failed"},
    {60712001, "test exceptional interrupt"},
    {60712002, "Connect timeout"},
    {60712003, "Auth timeout"},
    {60712004, "Auth failed"},
};

}  // namespace

// A code outside the table gives an empty text, not null, so the result can go straight to a host
// notice.
const char* CNetQualityHandle::CodeText(int32_t code) {
  auto it = kNetCodes.find(code);
  return it != kNetCodes.end() ? it->second : "";
}

// Text that cannot be mapped is logged and gives -1, so the link is still tested and reported
// under that number.
int32_t CNetQualityHandle::IspCodeToNumber(const std::string& text) {
  int32_t isp = IspTextToNumber(text);
  if (isp != -1) return isp;
  TOOL_LOG_E("[TOOL_INTERFACE]Unknown isp code [%s]; Set default isp", text.c_str());
  return -1;
}

// Percentage of a window that went unanswered, rounded down: 20 answers out of 30 leave 10 lost,
// and 1000 / 30 gives 33. An empty window counts as no loss, and more answers than the window
// holds also give 0. The product is formed in 64 bits so that a large window cannot overflow it.
int32_t CNetQualityHandle::WindowLoss(int32_t windowSize, int32_t answered) {
  if (windowSize <= 0) return 0;
  int32_t lost = windowSize - answered;
  if (lost < 0) lost = 0;
  return static_cast<int32_t>(static_cast<int64_t>(lost) * 100 / windowSize);
}

// Host and owner are held weakly, so a running test does not keep them alive. Each use has to lock
// the pointer and cope with null.
CNetQualityHandle::CNetQualityHandle(const char* instanceNo, const char* userId, int64_t testId,
                                     std::weak_ptr<INetQualityTestNotic> host,
                                     std::weak_ptr<INetQualityHandleNotic> test, bool delayTest,
                                     int32_t timeoutMs)
    : testId_(testId),
      userId_(userId ? userId : ""),
      delayTest_(delayTest),
      timeoutMs_(timeoutMs),
      test_(std::move(test)),
      host_(std::move(host)),
      instanceNo_(instanceNo ? instanceNo : "") {}

CNetQualityHandle::~CNetQualityHandle() {
  // The owner interrupts (and so joins) before dropping the handle; a thread left here would
  // run on a destroyed object.
  std::lock_guard<std::mutex> g(threadLock_);
  // The run thread holds a reference to this object, so it may be the one that drops the last
  // reference and arrives here. It could not join itself, and destroying a joinable std::thread
  // would end the process.
  if (run_.joinable()) run_.detach();
}

// Returns 0 once the run thread exists, and -1 when the instance or its node is not in the answer,
// the test was already interrupted or no thread could be created. The handle must be owned by a
// shared_ptr, because the thread takes a reference to it.
int CNetQualityHandle::Start(std::shared_ptr<passport::GetLinkCheckInfoRsp> answer, bool useWss) {
  std::string instanceNo;
  int32_t instanceIndex = -1, nodeIndex = -1;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    instanceNo = instanceNo_;
  }
  // A null answer skips the search and ends in the same failure as an unknown instance.
  if (answer) {
    for (size_t i = 0; i < answer->instanceInfoList.size(); ++i) {
      if (answer->instanceInfoList[i].instanceNo == instanceNo) {
        instanceIndex = static_cast<int32_t>(i);
        break;
      }
    }
    if (instanceIndex >= 0) {
      const auto& node = answer->instanceInfoList[instanceIndex].idcServerNodeNo;
      for (size_t i = 0; i < answer->checkInfoList.size(); ++i) {
        if (answer->checkInfoList[i].idcServerNodeNo == node) {
          nodeIndex = static_cast<int32_t>(i);
          break;
        }
      }
    }
  }
  if (instanceIndex < 0 || nodeIndex < 0) {
    TOOL_LOG_E("[TOOL_INTERFACE][%lld][%s]GetLinkCheckInfo get link check info failed; "
               "instanceId[%d]; serviceNodeId[%d]",
               static_cast<long long>(testId_), instanceNo.c_str(), instanceIndex, nodeIndex);
    std::lock_guard<std::mutex> g(dataLock_);
    instanceIndex_ = nodeIndex_ = -1;
    return -1;
  }
  const auto& instance = answer->instanceInfoList[instanceIndex];
  auto payload = std::make_shared<passport::MessageCollectNetStateData>();
  payload->sessionId = instance.sessionId;
  payload->instanceNo = instanceNo;
  payload->clientTicket = base::MakeUniqueSeq();
  // Both lists get one entry per link in the order of ispInfoList. ComputeWindow relies on this
  // when it uses the link index as the position in either list.
  for (const auto& link : answer->checkInfoList[nodeIndex].ispInfoList) {
    passport::NetStateInfo ws;
    ws.ispCode = link.ispCode;
    ws.label = link.label;
    ws.webSocketDomain = link.webSocketDomain;
    ws.webSocketPort = link.webSocketPort;
    payload->wsNetState.push_back(ws);
    passport::NetStateInfo udp;
    udp.ispCode = link.ispCode;
    udp.label = link.label;
    // The report type has one pair of address fields, so the UDP entry carries its UDP domain and
    // port in the WebSocket fields.
    udp.webSocketDomain = link.udpDomain;
    udp.webSocketPort = link.udpPort;
    payload->udpNetState.push_back(udp);
  }
  auto report = std::make_shared<passport::MessageCollectReq>();
  report->metricType = passport::STAT_INFO;
  report->collectType = passport::NET_STATE;
  report->businessType = passport::CLOUD_PHONE;
  report->userId = userId_;
  report->data = payload;
  {
    std::lock_guard<std::mutex> g(reportLock_);
    report_ = report;
    payload_ = payload;
  }
  {
    // Stored before the thread starts, because RunTest reads the answer and the node index first
    // and ends with 60712001 if they are not there.
    std::lock_guard<std::mutex> g(dataLock_);
    answer_ = answer;
    instanceIndex_ = instanceIndex;
    nodeIndex_ = nodeIndex;
    sessionId_ = instance.sessionId;
    useWss_ = useWss;
  }
  try {
    std::lock_guard<std::mutex> g(threadLock_);
    // Interrupt sets the flag under this same lock. So either the flag is seen here and no thread
    // starts, or Interrupt comes later and finds a thread to join.
    if (interrupted_.load()) return -1;  // interrupted before its answer came
    run_ = std::thread([self = shared_from_this()] { self->RunTest(); });
    // The id is entered here under the lock, so the run thread does not register itself. The link
    // threads do so in RegisterThread.
    ownThreads_.insert(run_.get_id());
  } catch (...) {
    TOOL_LOG_E("[TOOL_INTERFACE][%s]start NetTest thread failed", instanceNo.c_str());
    return -1;
  }
  return 0;
}

// A link thread calls this before its test begins. Interrupt can then recognise a call made from a
// host notice on that thread and avoid waiting for it.
void CNetQualityHandle::RegisterThread() {
  std::lock_guard<std::mutex> g(threadLock_);
  ownThreads_.insert(std::this_thread::get_id());
}

bool CNetQualityHandle::OnOwnThread() {
  std::lock_guard<std::mutex> g(threadLock_);
  return ownThreads_.count(std::this_thread::get_id()) != 0;
}

// Asks the run to end and, when called from outside, waits until it has. Only the first such
// caller gets the thread: a second call finds run_ no longer joinable and returns at once, even if
// the run is still ending.
void CNetQualityHandle::Interrupt() {
  std::thread run;
  {
    std::lock_guard<std::mutex> g(threadLock_);
    interrupted_.store(true);
    running_.store(false);
    if (!run_.joinable()) return;
    if (ownThreads_.count(std::this_thread::get_id()) != 0) {
      // Asked from inside this test's run (a host notice on one of its threads): waiting here
      // would wait for ourselves. The run sees the cleared flag and ends; it owns a reference.
      run_.detach();
      return;
    }
    // Moved out so that the join happens without threadLock_. A link thread that is just starting
    // needs that lock in RegisterThread, and the run waits for its link threads, so joining under
    // the lock would never end.
    run = std::move(run_);
  }
  run.join();
}

// Returns null for an index out of range and also before RunTest has filled the list, which makes
// the callbacks drop early events. The shared pointer keeps the signals alive for the caller after
// the lock is released. transport must be a valid index, it is not checked.
std::shared_ptr<CNetQualityHandle::LinkSignals> CNetQualityHandle::Signals(int transport, int i) {
  std::lock_guard<std::mutex> g(dataLock_);
  auto& s = transports_[transport].signals;
  if (i < 0 || i >= static_cast<int>(s.size())) return nullptr;
  return s[i];
}

// Takes a reference to the answer under the lock and reads it afterwards. Once RunTest has cleared
// the answer this returns false, which is how late callbacks stop short of the host.
bool CNetQualityHandle::Link(int i, LinkInfo* info) {
  std::shared_ptr<passport::GetLinkCheckInfoRsp> answer;
  int32_t node;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    answer = answer_;
    node = nodeIndex_;
  }
  if (!answer || node < 0 || node >= static_cast<int32_t>(answer->checkInfoList.size())) {
    return false;
  }
  const auto& links = answer->checkInfoList[node].ispInfoList;
  if (i < 0 || i >= static_cast<int>(links.size())) return false;
  info->isp = IspCodeToNumber(links[i].ispCode);
  info->label = links[i].label;
  return true;
}

// Keeps the first failure only: after 60712002, a later 60712003 changes nothing, because the
// exchange succeeds only while the stored value is still 0. Code 0 is success and is not recorded.
void CNetQualityHandle::NoteFailure(int32_t code) {
  int32_t none = 0;
  if (code != 0) firstFailure_.compare_exchange_strong(none, code);
}

// The failure is noted before the host is looked up, so it counts for the final result even when
// the host is gone.
void CNetQualityHandle::LinkResult(int i, int transport, int32_t code) {
  NoteFailure(code);
  std::shared_ptr<INetQualityTestNotic> host;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    host = host_.lock();
  }
  LinkInfo info;
  if (!host || !Link(i, &info)) return;
  host->OnNetQualityLinkResult(testId_, info.isp, info.label.c_str(), transport, code,
                               CodeText(code));
}

// Body of the run thread. Whatever happens to the links, it goes on to the end, so the host, if it
// still exists, gets one final result.
void CNetQualityHandle::RunTest() {
  base::SetThreadName("NetTest");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  int32_t code = 0;
  size_t links = 0;
  bool haveData;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    haveData = answer_ && nodeIndex_ >= 0;
    if (haveData) links = answer_->checkInfoList[nodeIndex_].ispInfoList.size();
  }
  {
    std::lock_guard<std::mutex> g(reportLock_);
    haveData = haveData && report_;
  }
  std::string instanceNo;
  if (!haveData) {
    code = 60712001;
  } else {
    TOOL_LOG_I("[TOOL_INTERFACE]Begin NetQualityTest");
    {
      std::lock_guard<std::mutex> g(dataLock_);
      instanceNo = instanceNo_;
      for (auto& t : transports_) {
        // Filled before any link thread exists, so that thread and the callbacks for its link find
        // the signals in place.
        t.signals.clear();
        for (size_t i = 0; i < links; ++i) t.signals.push_back(std::make_shared<LinkSignals>());
      }
    }
    std::vector<std::thread> wsThreads, udpThreads;
    try {
      // A delay test goes through the links one after another, with one thread per transport, and
      // a nonzero return ends that transport's round. Otherwise every link gets its own thread on
      // each transport: 3 links mean 2 threads in a delay test and 6 in the other case.
      if (delayTest_) {
        wsThreads.emplace_back([this, links] {
          RegisterThread();
          for (size_t i = 0; i < links && running_.load(); ++i) {
            if (TestWebsocketLink(static_cast<int>(i)) != 0) break;
          }
        });
        udpThreads.emplace_back([this, links] {
          RegisterThread();
          for (size_t i = 0; i < links && running_.load(); ++i) {
            if (TestUdpLink(static_cast<int>(i)) != 0) break;
          }
        });
      } else {
        for (size_t i = 0; i < links; ++i) {
          wsThreads.emplace_back([this, i] {
            base::SetThreadName("WSTest");
            base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
            RegisterThread();
            TestWebsocketLink(static_cast<int>(i));
          });
          udpThreads.emplace_back([this, i] {
            base::SetThreadName("UDPTest");
            base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
            RegisterThread();
            TestUdpLink(static_cast<int>(i));
          });
        }
      }
    } catch (...) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]start link test thread failed", instanceNo.c_str());
      // Threads started before the exception stay in the vectors and are joined below as usual.
      // The noted code makes the whole test fail even if they all succeed.
      NoteFailure(60712001);
    }
    for (auto& t : wsThreads) t.join();
    for (auto& t : udpThreads) t.join();

    std::shared_ptr<passport::MessageCollectReq> report;
    {
      std::lock_guard<std::mutex> g(reportLock_);
      // Stamped when the links are done, so the time is that of the submission and not of Start.
      report_->collectTime = static_cast<int64_t>(LinkTestNowMs());
      report = report_;
    }
    std::shared_ptr<INetQualityHandleNotic> test;
    {
      std::lock_guard<std::mutex> g(dataLock_);
      test = test_.lock();
    }
    // A report that cannot be submitted is logged but leaves the test's result as it is.
    if (test && test->StatMessageCollect(report) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]StatMessageCollect failed; ", instanceNo.c_str());
    }
    TOOL_LOG_I("[TOOL_INTERFACE]End NetQualityTest");
    // A run that was cut short, or whose links failed, did not succeed.
    code = interrupted_.load() ? 60712001 : firstFailure_.load();
  }
  running_.store(false);
  std::shared_ptr<INetQualityTestNotic> host;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    // Cleared before the final notice. A timer or message that still comes in finds no link and no
    // report, and so adds nothing after the result.
    instanceNo_.clear();
    answer_.reset();
    instanceIndex_ = nodeIndex_ = -1;
    host = host_.lock();
  }
  {
    std::lock_guard<std::mutex> g(reportLock_);
    report_.reset();
    payload_.reset();
  }
  if (host) host->OnNetQualityTestResult(testId_, code, CodeText(code));
  // Dropped only after the final notice, which was the last use of the host. Later callbacks then
  // lock an empty pointer.
  std::lock_guard<std::mutex> g(dataLock_);
  host_.reset();
  test_.reset();
}

// Closes the transport's current window: the average of the answered samples and the loss go to
// the report and the host. With windowSize 5 and windowIndex 1 it reads samples 5 to 9; for 20,
// 30, -1, 40 and 30 four are answered, the sum is 120, the delay 30 and the loss 20. Samples and
// windows belong to the transport, and i only says which link gets the result.
void CNetQualityHandle::ComputeWindow(int i, int transport) {
  Transport& t = transports_[transport];
  int32_t delay = 0, loss = 0;
  bool done;
  {
    std::lock_guard<std::mutex> g(t.sampleLock);
    const int32_t w = t.windowIndex;
    if (w >= t.windowCount) return;  // a late timer call after the last window
    int64_t sum = 0;
    int32_t answered = 0;
    const size_t first = static_cast<size_t>(t.windowSize) * w;
    // If the samples do not reach the end of the window, none of it is counted and the loss
    // becomes 100.
    if (t.samples.size() >= first + t.windowSize) {
      for (size_t k = first; k < first + t.windowSize; ++k) {
        // A negative value stands for a sample without an answer. An answer stored after its
        // window was closed no longer changes that window.
        if (t.samples[k] >= 0) {
          ++answered;
          sum += t.samples[k];
        }
      }
    }
    // With no answers the delay is 0, which also avoids a division by zero. Only the loss of 100
    // tells this apart from a very fast link.
    delay = answered > 0 ? static_cast<int32_t>(sum / answered) : 0;
    loss = WindowLoss(t.windowSize, answered);
    // Advanced under the same lock hold that read the samples, so two timer calls cannot compute
    // one window twice.
    t.windowIndex = w + 1;
    done = t.windowIndex >= t.windowCount;
  }
  {
    std::lock_guard<std::mutex> g(reportLock_);
    if (payload_) {
      auto& list = transport == kTransportWs ? payload_->wsNetState : payload_->udpNetState;
      if (i >= 0 && i < static_cast<int>(list.size())) {
        list[i].delay.push_back(delay);
        list[i].lossRate.push_back(loss);
      }
    }
  }
  std::shared_ptr<INetQualityTestNotic> host;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    host = host_.lock();
  }
  LinkInfo info;
  if (host && Link(i, &info)) {
    host->OnNetQualityDelayResult(testId_, info.isp, info.label.c_str(), transport, delay, loss);
  }
  // Set last, so whoever waits on roundsDone finds the final window already in the report and
  // passed to the host.
  if (done) {
    if (auto s = Signals(transport, i)) s->roundsDone.Set(true);
  }
}

// One timer call closes one window. The index is read again afterwards, so the timer is stopped on
// the call that closes the last window, and also on a late one.
void CNetQualityHandle::OnTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> timer,
                                void* user) {
  int i = LinkOf(user);
  if (!Signals(kTransportWs, i)) return;
  ComputeWindow(i, kTransportWs);
  bool stop;
  {
    std::lock_guard<std::mutex> g(transports_[kTransportWs].sampleLock);
    stop = transports_[kTransportWs].windowIndex >= transports_[kTransportWs].windowCount;
  }
  if (stop && timer) timer->StopTimer();
}

// Same steps for the UDP library's timer, which has its own handle type and stop call. The two
// transports count their windows separately.
void CNetQualityHandle::OnTimer(std::shared_ptr<http_client::ITimerHandleInterface> timer,
                                void* user) {
  int i = LinkOf(user);
  if (!Signals(kTransportUdp, i)) return;
  ComputeWindow(i, kTransportUdp);
  bool stop;
  {
    std::lock_guard<std::mutex> g(transports_[kTransportUdp].sampleLock);
    stop = transports_[kTransportUdp].windowIndex >= transports_[kTransportUdp].windowCount;
  }
  if (stop && timer) timer->StopTimer(nullptr, nullptr);
}

void CNetQualityHandle::OnWSState(std::shared_ptr<websocket_client::IWebsocketHandleInterface>,
                                  int state, void* user) {
  // The index comes from user, and an event for a link without signals is dropped. States not
  // listed below have no effect.
  auto s = Signals(kTransportWs, LinkOf(user));
  if (!s) return;
  if (state == 0) s->outcome.Set(true);
  if (state == 2) s->outcome.Set(false);
  if (state == 4) s->ended.Set(true);
  if (state == 6) s->neverConnects.store(true);  // no connection will exist, so no end state
}

// UDP reports failure as -1 and the end as -2, where the WebSocket side uses 2 and 4.
void CNetQualityHandle::OnUdpState(std::shared_ptr<http_client::IUdpHandleInterface>, int state,
                                   void* user) {
  auto s = Signals(kTransportUdp, LinkOf(user));
  if (!s) return;
  if (state == 0) s->outcome.Set(true);
  if (state == -1) s->outcome.Set(false);
  if (state == -2) s->ended.Set(true);
}

void CNetQualityHandle::OnWSRecv(std::shared_ptr<websocket_client::IWebsocketHandleInterface>,
                                 const char* data, uint64_t length, int type, void* user) {
  if (type != 2) {
    // The text need not end in a zero byte, so the length limits what is printed.
    TOOL_LOG_W("[TOOL_INTERFACE]OnWSRecv Text :%.*s", static_cast<int>(length),
               data ? data : "");
    return;
  }
  DealMessage(reinterpret_cast<const uint8_t*>(data), length, LinkOf(user), kTransportWs);
}

void CNetQualityHandle::OnUdpRecv(const char* data, int64_t length, const char*, void* user) {
  // Must come before the cast, which would turn -1 into a huge unsigned size.
  if (length < 0) return;
  DealMessage(reinterpret_cast<const uint8_t*>(data), static_cast<uint64_t>(length), LinkOf(user),
              kTransportUdp);
}

// Common path of both transports. An authentication answer goes to the host and then to the
// waiting link, a delay answer becomes a sample, and other types are logged. A body that does not
// unpack is dropped without a signal.
void CNetQualityHandle::DealMessage(const uint8_t* data, uint64_t size, int i, int transport) {
  LinkTestHeader h;
  int r = ReadLinkTestHeader(data, size, &h);
  if (r == -1) return;
  // The header was readable but announces more body than arrived, so both lengths are logged and
  // the message is dropped.
  if (r == -2) {
    if (transport == kTransportWs) {
      TOOL_LOG_E("[TOOL_INTERFACE]WS Test Get incomplete package header len[%u] package len[%zu]",
                 h.length, static_cast<size_t>(size - kLinkTestHeaderLen));
    } else {
      TOOL_LOG_E("[TOOL_INTERFACE]UDP Test Get incomplete package header len[%u] package "
                 "len[%zu]",
                 h.length, static_cast<size_t>(size - kLinkTestHeaderLen));
    }
    return;
  }
  const uint8_t* body = data + kLinkTestHeaderLen;
  const auto len = static_cast<int32_t>(h.length);
  if (h.type == AUTH_R) {
    auto auth = std::make_shared<AuthR>();
    if (UnpackLinkAuthR(*auth, body, len) != 0) return;
    std::shared_ptr<INetQualityTestNotic> host;
    {
      std::lock_guard<std::mutex> g(dataLock_);
      host = host_.lock();
    }
    LinkInfo info;
    if (host && Link(i, &info)) {
      host->OnNetQualityAuthInfo(testId_, info.isp, info.label.c_str(), transport,
                                 auth->externalIp.c_str(), auth->location.c_str(),
                                 auth->ipcName.c_str());
    }
    // Set after the host notice, so the host knows the address and location before the link test
    // goes on. The answer's own code is not judged here but left to the waiting side.
    if (auto s = Signals(transport, i)) s->auth.Set(auth);
  } else if (h.type == DELAY_R) {
    LinkDelayR d;
    if (UnpackLinkDelayR(d, body, len) != 0) return;
    Transport& t = transports_[transport];
    const int64_t now = static_cast<int64_t>(LinkTestNowMs());
    std::lock_guard<std::mutex> g(t.sampleLock);
    // The sequence number comes from the message and is used as an index, so it is checked against
    // the list first. A repeated number overwrites the earlier sample.
    if (d.seq < 0 || d.seq >= static_cast<int32_t>(t.samples.size())) return;
    // 32-bit arithmetic, as the node and earlier clients compute it.
    const int32_t sample = static_cast<int32_t>(static_cast<uint32_t>(now) -
                                                static_cast<uint32_t>(d.time) -
                                                static_cast<uint32_t>(d.correction));
    // The wrap-around cancels out: with now at 5 just after the counter wrapped, a time of
    // 4294967290 and a correction of 3, the sample is 11 - 3 = 8. If the correction exceeds the
    // elapsed time the sample is negative, and ComputeWindow counts it as unanswered.
    t.samples[d.seq] = sample;
    t.lastDelay.store(sample);
  } else {
    TOOL_LOG_W("[TOOL_INTERFACE]unknow type:%d", static_cast<int>(h.type));
  }
}

}  // namespace tool_interface
