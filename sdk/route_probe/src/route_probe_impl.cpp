/*
 * Runs route tests, one worker thread for each. StartMtrTest resolves the target, files a session
 * under a new id and starts RunWorker, which asks an echo back-end for one cycle at a time, feeds
 * the outcomes to its own HopTable and reports a snapshot after each cycle. Stopping takes the
 * session out of the table under mutex_, then sets its flag and joins the worker with the lock
 * released. A finished session stays in the table until InterruptMtrTest or Release removes it.
 */
#include "route_probe_impl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "hop_table.h"
#include "icmp_backend.h"

namespace route_probe_interface {
namespace {

std::mutex g_factoryMutex;
EchoBackendFactory g_factory;  // guarded by g_factoryMutex

// Called on the worker thread with mutex_ not held, so a notice may call back into the probe. An
// empty list goes out as a null pointer with count 0.
void Notify(MtrSession& s, bool finished, const std::vector<MtrHopInfo>& hops) {
  if (!s.notice) return;
  try {
    s.notice->OnMtrResult(s.testId, finished, hops.empty() ? nullptr : hops.data(),
                          static_cast<uint32_t>(hops.size()), s.user);
  } catch (...) {
    // a notice that throws does not stop the test
  }
}

}  // namespace

void SetEchoBackendFactory(EchoBackendFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

std::unique_ptr<IEchoBackend> CreateIcmpEchoBackend() {
  return std::make_unique<CIcmpEchoBackend>();
}

const char* ProbeSocketKind(char* why, size_t whyLen) {
  std::string reason;
  const char* kind = CIcmpEchoBackend::Probe(&reason);
  // A reason that does not fit is cut to whyLen - 1 characters and still terminated.
  if (why != nullptr && whyLen > 0) std::snprintf(why, whyLen, "%s", reason.c_str());
  return kind;
}

std::unique_ptr<IEchoBackend> MakeEchoBackend() {
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // The factory runs with g_factoryMutex held, so it must not call SetEchoBackendFactory, which
    // locks the same mutex.
    if (g_factory) return g_factory();
  }
  return CreateIcmpEchoBackend();
}

bool ResolveIpv4(const char* target, uint32_t* address, std::string* text) {
  in_addr a{};
  if (inet_pton(AF_INET, target, &a) == 1) {
    *address = a.s_addr;
    *text = target;
    return true;
  }
  addrinfo hints{};
  // Restricts the lookup to IPv4, so a name or text that has only an IPv6 address fails.
  hints.ai_family = AF_INET;
  addrinfo* list = nullptr;
  if (getaddrinfo(target, nullptr, &hints, &list) != 0 || list == nullptr) return false;
  bool found = false;
  for (addrinfo* p = list; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
      *address = reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
      *text = target;
      found = true;
      break;
    }
  }
  freeaddrinfo(list);
  return found;
}

std::shared_ptr<IRouteProbeInterface> IRouteProbeInterface::CreateRouteProbe() {
  try {
    return std::make_shared<CRouteProbe>();
  } catch (...) {
    return nullptr;
  }
}

CRouteProbe::~CRouteProbe() { Release(); }

int CRouteProbe::StartMtrTest(const char* target, std::shared_ptr<IMtrResultNotic> notice,
                              int cycles, uint64_t user) {
  if (target == nullptr || target[0] == '\0' || cycles < 1) return -1;
  auto session = std::make_shared<MtrSession>();
  // A name lookup can block for long, so it is done before mutex_ is taken.
  if (!ResolveIpv4(target, &session->target, &session->targetText)) return -1;
  session->cycles = cycles;
  session->user = user;
  session->notice = std::move(notice);

  // Held until the thread object is stored. A first notice that interrupts its own test waits for
  // this lock, and so finds both the session and a filled-in worker.
  std::lock_guard<std::mutex> lock(mutex_);
  session->testId = ++idCounter_;
  sessions_[session->testId] = session;
  try {
    // The worker keeps its own reference; the session's thread object is written here, before
    // the worker could look at it, and the worker never does.
    session->worker = std::thread(&CRouteProbe::RunWorker, session);
  } catch (...) {
    sessions_.erase(session->testId);
    return -1;
  }
  return session->testId;
}

void CRouteProbe::RunWorker(std::shared_ptr<MtrSession> session) {
  MtrSession& s = *session;
  HopTable table;
  std::unique_ptr<IEchoBackend> backend = MakeEchoBackend();
  if (!backend || backend->Open() != 0) {
    // Cannot send ICMP here: one final notice with the empty table.
    Notify(s, true, table.Snapshot());
    return;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  bool finishedSent = false;
  for (int r = 0; r < s.cycles && !s.interrupted.load(); ++r) {
    EchoCycle cycle;
    cycle.target = s.target;
    // Once the target has been reached, later cycles probe only as far as that hop.
    cycle.count = table.HopLimit();
    cycle.cycleIndex = r;
    table.AddCycle(backend->RunCycle(cycle, s.interrupted));
    // With cycles = 3, r = 2 makes this true, so the last cycle's report is also the final one and
    // no pause follows it.
    bool finished = s.interrupted.load() || r + 1 == s.cycles;
    Notify(s, finished, table.Snapshot());
    if (finished) {
      finishedSent = true;
      break;
    }
    // Cycles start on a one-second grid from the worker's start.
    Clock::time_point next = start + std::chrono::milliseconds(1000LL * (r + 1));
    // Sleeps at most 20 ms at a time so that an interrupt is noticed quickly. A cycle that overran
    // its second does not wait at all.
    while (Clock::now() < next && !s.interrupted.load()) {
      std::this_thread::sleep_for(
          std::min<Clock::duration>(std::chrono::milliseconds(20), next - Clock::now()));
    }
  }
  // Covers an interrupt that came during the pause or before the first cycle, so the listener
  // still gets exactly one final notice.
  if (!finishedSent) Notify(s, true, table.Snapshot());
}

void CRouteProbe::StopAndWait(const std::shared_ptr<MtrSession>& session) {
  session->interrupted.store(true);
  if (!session->worker.joinable()) return;
  if (session->worker.get_id() == std::this_thread::get_id()) {
    // Asked from inside the test's own notice: the worker ends by itself once the notice
    // returns; it holds its own reference to the session.
    session->worker.detach();
    return;
  }
  session->worker.join();
}

void CRouteProbe::InterruptMtrTest(int testId) {
  std::shared_ptr<MtrSession> session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(testId);
    if (it == sessions_.end()) return;
    // Taking the session out under the lock gives it to one caller, so two threads cannot both
    // join the same worker.
    session = std::move(it->second);
    sessions_.erase(it);
  }
  StopAndWait(session);
}

void CRouteProbe::Release() {
  std::map<int, std::shared_ptr<MtrSession>> sessions;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Empties the table in one step so that the joins run unlocked. A notice that calls
    // InterruptMtrTest meanwhile finds no session and returns, where a held lock would make the
    // two threads wait for each other.
    sessions.swap(sessions_);
  }
  for (auto& [id, session] : sessions) StopAndWait(session);
}

}  // namespace route_probe_interface
