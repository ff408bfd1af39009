// One link's test over one transport: connect, authenticate and, when asked, the delay rounds.
#include <chrono>
#include <thread>

#include "net_quality_handle.h"
#include "tool_log.h"

namespace tool_interface {
namespace {

// How long a link's test waits for its connection or socket to be gone after removing it.
// Transports that never made the connection may report no end at all.
constexpr int kEndWaitMs = 3000;

}  // namespace

// Takes one snapshot under dataLock_, so a link's test can run for seconds without holding it. The
// owning test comes back as a strong reference: null when it is gone, otherwise kept alive until
// the link's test returns. The braces fill LinkData by position, so its field order must match.
CNetQualityHandle::LinkData CNetQualityHandle::CopyLinkData() {
  std::lock_guard<std::mutex> g(dataLock_);
  return LinkData{test_.lock(), answer_, instanceNo_, sessionId_, nodeIndex_, useWss_};
}

// Reports by two channels: code goes to LinkResult on every path, while the return value carries
// just the rounds' result. A connect timeout gives code 60712002 and returns 0; rounds stopped by
// a cleared running flag give code 0 and return -1.
int CNetQualityHandle::TestWebsocketLink(int i) {
  int result = 0;
  int32_t code = 0;
  auto conn = websocket_client::IWebsocketHandleInterface::Create();
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  bool added = false;
  const LinkData d = CopyLinkData();
  auto signals = Signals(kTransportWs, i);
  do {
    if (!d.test || !d.answer || d.node < 0 || !signals || !conn) {
      code = 60712001;
      break;
    }
    const auto& link = d.answer->checkInfoList[d.node].ispInfoList[i];
    std::string url = std::string(d.useWss ? "wss://" : "ws://") + link.webSocketDomain + ":" +
                      std::to_string(link.webSocketPort) + "/ws";
    if (conn->Init(url.c_str(), shared_from_this(), UserOf(i)) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Init websocket error while test ws",
                 d.instanceNo.c_str());
      code = 60712001;
      break;
    }
    if (d.test->AddWebsocket(conn) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Add websocket error while test ws",
                 d.instanceNo.c_str());
      code = 60712001;
      break;
    }
    added = true;
    LinkSteps steps;
    steps.name = "ws";
    steps.connectTimeoutText = "connect ws timeout while test ws";
    steps.connectFailedText = "connect ws failed while test ws";
    steps.headRoom = websocket_client::IWebsocketHandleInterface::GetSendDataBuffHeadLen();
    // The lambdas capture locals by reference, which holds because RunLinkSteps calls them before
    // it returns. addTimer stores into the outer timer, so the cleanup below reaches it even when
    // AddWsTimer fails.
    steps.send = [&](std::shared_ptr<std::vector<char>> buf) { return conn->Send(buf, 2, true); };
    steps.addTimer = [&] {
      timer = websocket_client::ITimerHandleInterface::Create(shared_from_this(), 1500, 1000,
                                                              UserOf(i));
      return timer && d.test->AddWsTimer(timer) == 0;
    };
    code = RunLinkSteps(kTransportWs, i, *signals, d.instanceNo, d.sessionId, steps, &result);
  } while (false);

  if (d.test) {
    if (conn) d.test->DelWebsocket(conn);
    if (timer) d.test->DelWsTimer(timer);
  }
  // The wait follows the removal that brings the end about. A connection that was not added, or
  // whose name lookup failed, skips it instead of spending the full 3000 ms.
  if (added && signals && !signals->neverConnects.load()) {
    // Bounded: a connection that never came into being may report no end.
    signals->ended.WaitFor(kEndWaitMs);
  }
  LinkResult(i, kTransportWs, code);
  return result;
}

int CNetQualityHandle::TestUdpLink(int i) {
  int result = 0;
  int32_t code = 0;
  std::shared_ptr<http_client::IUdpHandleInterface> socket;
  std::shared_ptr<http_client::ITimerHandleInterface> timer;
  bool added = false;
  const LinkData d = CopyLinkData();
  auto signals = Signals(kTransportUdp, i);
  if (d.answer && d.node >= 0) {
    const auto& link = d.answer->checkInfoList[d.node].ispInfoList[i];
    // Creating the socket already needs the link's domain and port, so answer and node are checked
    // before the block. Otherwise socket stays null and the code becomes 60712001.
    socket = http_client::IUdpHandleInterface::Create(shared_from_this(), link.udpDomain.c_str(),
                                                      link.udpPort, UserOf(i));
  }
  do {
    if (!d.test || !d.answer || d.node < 0 || !signals || !socket) {
      code = 60712001;
      break;
    }
    if (d.test->AddUdp(socket) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Add udp error", d.instanceNo.c_str());
      code = 60712001;
      break;
    }
    added = true;
    LinkSteps steps;
    steps.name = "udp";
    steps.connectTimeoutText = "connect udp timeout";
    steps.connectFailedText = "connect udp failed";
    steps.headRoom = 0;
    steps.send = [&](std::shared_ptr<std::vector<char>> buf) { return socket->Send(buf); };
    steps.addTimer = [&] {
      // The handle derives from a separate ITimerHandleNotic of each transport library; the cast
      // selects the http_client one.
      timer = http_client::ITimerHandleInterface::Create(
          std::static_pointer_cast<http_client::ITimerHandleNotic>(shared_from_this()), 1500,
          1000, UserOf(i));
      return timer && d.test->AddUdpTimer(timer) == 0;
    };
    code = RunLinkSteps(kTransportUdp, i, *signals, d.instanceNo, d.sessionId, steps, &result);
  } while (false);

  if (d.test) {
    if (socket) d.test->DelUdp(socket);
    if (timer) d.test->DelUdpTimer(timer);
  }
  // Reads the outcome afresh rather than inferring it from code, so a socket that opened after the
  // connect timeout still gets its wait. IsSet comes first because an unset signal has no value to
  // dereference.
  if (added && signals && signals->outcome.IsSet() && *signals->outcome.WaitFor(0)) {
    // Only an opened socket reports its close; bounded all the same.
    signals->ended.WaitFor(kEndWaitMs);
  }
  LinkResult(i, kTransportUdp, code);
  return result;
}

// Connection and authentication each get the full timeoutMs_: with 5000, a link can take nearly 10
// seconds to return 60712003. *result is written just when the rounds run, so callers must preset
// it.
int32_t CNetQualityHandle::RunLinkSteps(int transport, int i, LinkSignals& signals,
                                        const std::string& instanceNo,
                                        const std::string& sessionId, const LinkSteps& steps,
                                        int* result) {
  const char* name = steps.name;
  auto outcome = signals.outcome.WaitFor(timeoutMs_);
  if (!outcome || !*outcome) {
    TOOL_LOG_E("[TOOL_INTERFACE][%s]%s", instanceNo.c_str(),
               outcome ? steps.connectFailedText : steps.connectTimeoutText);
    return 60712002;
  }
  auto auth = std::make_shared<std::vector<char>>(steps.headRoom);
  PackLinkAuth(*auth, steps.headRoom, sessionId.c_str(), instanceNo.c_str(), userId_.c_str(),
               LinkTestNowMs());
  if (steps.send(auth) != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE][%s]Send auth request error while test %s", instanceNo.c_str(),
               name);
    return 60712001;
  }
  auto answerAuth = signals.auth.WaitFor(timeoutMs_);
  if (!answerAuth) {
    TOOL_LOG_E("[TOOL_INTERFACE][%s] Auth timeout while test %s", instanceNo.c_str(), name);
    return 60712003;
  }
  if ((*answerAuth)->code != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE][%s]auth failed[%d] while test %s", instanceNo.c_str(),
               (*answerAuth)->code, name);
    return 60712004;
  }
  {
    // netState becomes true on authentication, not on connection, and before the delay rounds.
    // With no payload_, or no entry for i, the details are dropped and the test goes on.
    std::lock_guard<std::mutex> g(reportLock_);
    if (payload_) {
      auto& states = transport == kTransportWs ? payload_->wsNetState : payload_->udpNetState;
      if (i < static_cast<int>(states.size())) {
        auto& e = states[i];
        e.externalIp = (*answerAuth)->externalIp;
        e.location = (*answerAuth)->location;
        e.ipcName = (*answerAuth)->ipcName;
        e.netState = true;
      }
    }
  }
  if (!delayTest_) return 0;
  {
    Transport& t = transports_[transport];
    // One Transport serves all links of its kind, so each link resets the window state, and does
    // so before adding the timer, whose callbacks come on another thread. 5 windows of 100 match
    // the 500 probes of ProbeRounds; change them together.
    std::lock_guard<std::mutex> g(t.sampleLock);
    t.windowSize = 100;
    t.windowIndex = 0;
    t.windowCount = 5;
  }
  if (!steps.addTimer()) {
    TOOL_LOG_E("[TOOL_INTERFACE][%s]Add Timer error while test %s", instanceNo.c_str(), name);
    return 60712001;
  }
  *result = ProbeRounds(transport, i, [&](std::shared_ptr<std::vector<char>> buf) {
    // A failed send does not end the rounds; that probe's sample just stays at -1.
    steps.send(buf);
  });
  // Allows up to one more second for the last window. Running out of time is not an error: the
  // link still returns 0.
  signals.roundsDone.WaitFor(1000);
  return 0;
}

int CNetQualityHandle::ProbeRounds(
    int transport, int i, const std::function<void(std::shared_ptr<std::vector<char>>)>& send) {
  Transport& t = transports_[transport];
  {
    std::lock_guard<std::mutex> g(t.sampleLock);
    t.samples.assign(500, -1);
  }
  std::string sessionId;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    sessionId = sessionId_;
  }
  const uint32_t headRoom = transport == kTransportWs ? 16 : 0;
  int32_t seq = 0;
  // 50 rounds of 10 probes use seq 0 to 499, one per slot in samples. At 100 ms or more a round
  // this takes at least 5 seconds, and ten rounds fill one window of 100.
  for (int round = 0; round < 50; ++round) {
    // A round lasts at least 100 ms from its own start: the time spent sending comes off its
    // rest only. (Taking it off the next round's start as well would end the rounds early by all
    // of it, and the final wait could close before the last window is computed.)
    const auto roundStart = std::chrono::steady_clock::now();
    for (int k = 0; k < 10; ++k) {
      // A buffer per probe: the transport sends it after this call returns.
      auto buf = std::make_shared<std::vector<char>>(headRoom);
      PackLinkDelay(*buf, headRoom, seq, t.lastDelay.load(), sessionId.c_str(), LinkTestNowMs());
      send(buf);
      ++seq;
    }
    // Looked at once per round, after sending, so a stop takes effect within about one round.
    if (!running_.load()) return -1;
    std::this_thread::sleep_until(roundStart + std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace tool_interface
