// Collector life cycle: the singleton, start-up, the two threads, shutdown, the public-address
// query and the route-test forwarding.
#include "collect_control.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <async_resolver/async_resolver_interface.h>
#include <base/base_log_interface.h>
#include <base/process_util.h>
#include <base/mini_jump.h>
#include <local_store/local_store_interface.h>

#include "collect_log.h"
#include "collect_settings.h"
#include "crash_note.h"
#include "system_inventory.h"

namespace telemetry {

namespace {

constexpr char kSdkVersion[] = "1.26.0";
constexpr int kConnectTimeoutMs = 3000;
constexpr int kRequestTimeoutMs = 3000;
// Longer than the loop's own wait for passport (1000 ms) plus a store read.
constexpr int kKeyAskedWaitMs = 3000;

std::mutex g_SdkTypeMutex;
std::string g_SdkType;  // guarded by g_SdkTypeMutex
std::once_flag g_SdkTypeOnce;

// The one collector of the process. Never destroyed: code that runs during the exit handlers
// (an owner's destructor recording the end of a session, say) may still ask for it; by then it is
// stopped.
std::shared_ptr<CCollectControl>& Holder() {
  static auto* const instance = new std::shared_ptr<CCollectControl>(std::make_shared<CCollectControl>());
  return *instance;
}

// Runs at normal process exit: the threads must not run on into static destruction.
void ShutdownAtExit() {
  if (auto c = Holder()) c->Shutdown();
}

}  // namespace

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string SdkTypeText() {
  std::lock_guard<std::mutex> lock(g_SdkTypeMutex);
  return g_SdkType;
}

// ---- exports ----

std::shared_ptr<ITelemetry> ITelemetry::GetCollectInstance() {
  static std::once_flag startOnce;
  std::call_once(startOnce, [] {
    // The process-wide services the collector's threads use are made first. Exit handlers run in
    // the reverse order of making, so the collector stops before any of them goes away, whoever
    // made them first.
    base::IBaseLogInterface::GetLogInstance(nullptr);
    local_store::ILocalStore::GetDbInstance();
    async_resolver_interface::IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
    std::atexit(&ShutdownAtExit);
    Holder()->Start();
  });
  return Holder();
}

void ITelemetry::SetSdkType(const char* type) {
  std::call_once(g_SdkTypeOnce, [type] {
    std::lock_guard<std::mutex> lock(g_SdkTypeMutex);
    g_SdkType = type ? type : "";
  });
}

void ITelemetry::CoreHappen(const char* dumpPath) {
  // Only async-signal-safe work here: the note is turned into a crash record and reported by the
  // next start.
  WriteCrashNote(dumpPath);
}

// ---- life cycle ----

CCollectControl::CCollectControl() = default;

CCollectControl::~CCollectControl() { Shutdown(); }

std::shared_ptr<passport::IPassport> CCollectControl::Passport() const {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  return m_Passport;
}

std::shared_ptr<tool_interface::IRouteProbeInterface> CCollectControl::RouteProbe() const {
  std::lock_guard<std::mutex> lock(m_RefMutex);
  return m_RouteProbe;
}

int CCollectControl::Start() {
  int32_t expected = 0;
  if (!m_State.compare_exchange_strong(expected, 1)) return -1;

  const CollectSettings& settings = GetCollectSettings();
  const char* statUrl = settings.statBaseUrl.empty() ? nullptr : settings.statBaseUrl.c_str();
  auto pass = passport::IPassport::Create();
  std::shared_ptr<passport::IPassportNotic> notice = shared_from_this();
  int rc = pass->Init(settings.apiBaseUrl.c_str(), "", "", "", kSdkVersion, notice, statUrl, kConnectTimeoutMs,
                      kRequestTimeoutMs, false);
  if (rc != 0) {
    COLLECT_LOG(kLogError, "[collect]passport init failed");
    pass->Stop();
    m_State.store(0);
    return rc;
  }
  {
    std::lock_guard<std::mutex> lock(m_RefMutex);
    m_Passport = pass;
  }

  ReportPreviousCrashes(m_UploadSeq);
  InsertStartRecord();

  // Init does not wait for passport's loop, so on a busy machine this first query can be refused
  // before the loop runs. A refused query counts as never asked: the message loop asks again on
  // its first pass, once passport runs, instead of leaving the address unknown for 300 s.
  m_LastLocationQueryMs.store(pass->GetLocation(nullptr, nullptr) == 0 ? NowMs() : 0);

  auto self = shared_from_this();
  m_SystemThread = std::thread([self] { self->SystemCollectorThread(); });
  m_Running.store(true);
  m_MessageThread = std::thread([self] { self->MessageCollectThread(); });

  // The route tool asks for the statistics key pair too, and the first answer sets the process's
  // pair. Made once our own request is out (passport's start-up wait bounds this), so that ours
  // is not skipped as already known and the pair reaches the store.
  {
    std::unique_lock<std::mutex> lock(m_KeyAskedMutex);
    m_KeyAskedCond.wait_for(lock, std::chrono::milliseconds(kKeyAskedWaitMs), [this] { return m_KeyAsked; });
  }
  auto probe = tool_interface::IRouteProbeInterface::CreateRouteProbe(statUrl, true);
  {
    std::lock_guard<std::mutex> lock(m_RefMutex);
    m_RouteProbe = probe;
  }

  m_State.store(2);
  return 0;
}

void CCollectControl::Shutdown() {
  int32_t expected = 2;
  if (!m_State.compare_exchange_strong(expected, 3)) return;
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_Running.store(false);
  }
  m_QueueCond.notify_all();
  for (std::thread* t : {&m_MessageThread, &m_SystemThread}) {
    if (!t->joinable()) continue;
    if (t->get_id() == std::this_thread::get_id()) {
      t->detach();  // the last reference went away on this thread; it ends right after
    } else {
      t->join();
    }
  }
  FlushPlayQosReports(false);
  {
    std::lock_guard<std::mutex> lock(m_QueueMutex);
    m_MessageQueue.clear();
    m_Sending.clear();
  }
  m_QosCache.Clear();
  std::shared_ptr<passport::IPassport> pass;
  std::shared_ptr<tool_interface::IRouteProbeInterface> probe;
  {
    std::lock_guard<std::mutex> lock(m_RefMutex);
    pass.swap(m_Passport);
    probe.swap(m_RouteProbe);
  }
  if (pass) pass->Stop();
  if (probe) probe->Release();
  m_State.store(0);
}

// ---- "MessageCollect" ----

void CCollectControl::MessageCollectThread() {
  base::SetThreadName("MessageCollect");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  if (auto pass = Passport()) pass->WaitRunning(1000);
  LoadStatMessageKey();
  {
    std::lock_guard<std::mutex> lock(m_KeyAskedMutex);
    m_KeyAsked = true;
  }
  m_KeyAskedCond.notify_all();
  MessageLoop();
}

void CCollectControl::MessageLoop() {
  int64_t lastFlush = NowMs();
  std::string logPath;
  while (m_Running.load()) {
    bool signalled;
    {
      std::unique_lock<std::mutex> lock(m_QueueMutex);
      if (!m_Running.load()) break;
      signalled = m_QueueCond.wait_for(lock, std::chrono::milliseconds(500)) == std::cv_status::no_timeout;
    }
    const int64_t now = NowMs();
    if (now - lastFlush >= kFlushIntervalMs) {
      FlushPlayQosReports(true);
      lastFlush = now;
    }
    if (now - m_LastLocationQueryMs.load() >= kLocationRetryMs) {
      std::string ip;
      {
        std::lock_guard<std::mutex> lock(m_LocationMutex);
        if (m_Location) ip = m_Location->clientIp;
      }
      if (ip.empty()) {
        if (auto pass = Passport()) pass->GetLocation(nullptr, nullptr);
        m_LastLocationQueryMs.store(now);
      }
    }
    // The crash callback cannot ask the logger; keep it told which file is being written.
    CollectLogger().GetLogFilePath(logPath);
    UpdateCrashNoteLogPath(logPath);
    {
      std::lock_guard<std::mutex> lock(m_QueueMutex);
      if ((signalled && m_Running.load()) || !m_MessageQueue.empty()) RunQueuePass();
    }
  }
}

// ---- "SystemCollector" ----

void CCollectControl::SystemCollectorThread() {
  base::SetThreadName("SystemCollector");
  base::IMiniJump::PrepareThread();  // a stack overflow here still reaches the crash writer
  std::shared_ptr<passport::SimpleSysInfo> simple;
  std::shared_ptr<passport::MessageCollectSysInfo> full;
  if (CollectSystemInventory(simple, full) != 0 || !simple || !full) return;
  m_SimpleSysInfo = std::move(simple);
  m_SysInfo = std::move(full);
  m_SysInfoReady.store(true, std::memory_order_release);
}

// ---- public address ----

void CCollectControl::OnGetLocationRsp(passport::HttpReqResult result, int httpCode,
                                       std::shared_ptr<passport::GetLocationRsp> rsp, const char* requestSeq,
                                       void* user) {
  if (result == passport::HTTP_REQ_SUCCESS && httpCode == 200 && rsp) {
    {
      std::lock_guard<std::mutex> lock(m_LocationMutex);
      m_Location = rsp;
    }
    COLLECT_LOG(kLogInfo, "[collect]GetPublicIp success, clientIp[%s]", rsp->clientIp.c_str());
    return;
  }
  COLLECT_LOG(kLogWarn, "[collect]GetPublicIp failed, rHttpResult = %d, rHttpCode = %d", static_cast<int>(result),
              httpCode);
}

// ---- route tests ----

int32_t CCollectControl::StartMtrTest(const char* instanceNo, int32_t isp, const char* target,
                                      std::shared_ptr<tool_interface::IMtrTestNotic> notice, const char* userId,
                                      int32_t testTime, uint64_t user) {
  auto probe = RouteProbe();
  if (!probe) return -1;
  return probe->StartMtrTest(instanceNo, isp, target, std::move(notice), userId, testTime, user);
}

void CCollectControl::InterruptMtrTest(int testId) {
  if (auto probe = RouteProbe()) probe->InterruptMtrTest(testId);
}

}  // namespace telemetry
