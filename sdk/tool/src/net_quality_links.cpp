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

int CNetQualityHandle::TestWebsocketLink(int i) {
  int result = 0;
  int32_t code = 0;
  auto conn = websocket_client::IWebsocketHandleInterface::Create();
  std::shared_ptr<websocket_client::ITimerHandleInterface> timer;
  bool added = false;
  std::shared_ptr<INetQualityHandleNotic> test;
  std::shared_ptr<passport::GetLinkCheckInfoRsp> answer;
  std::string instanceNo, sessionId;
  int32_t node;
  bool useWss;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    test = test_.lock();
    answer = answer_;
    instanceNo = instanceNo_;
    sessionId = sessionId_;
    node = nodeIndex_;
    useWss = useWss_;
  }
  auto signals = Signals(kTransportWs, i);
  do {
    if (!test || !answer || node < 0 || !signals || !conn) {
      code = 60712001;
      break;
    }
    const auto& link = answer->checkInfoList[node].ispInfoList[i];
    std::string url = std::string(useWss ? "wss://" : "ws://") + link.webSocketDomain + ":" +
                      std::to_string(link.webSocketPort) + "/ws";
    if (conn->Init(url.c_str(), shared_from_this(), UserOf(i)) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Init websocket error while test ws", instanceNo.c_str());
      code = 60712001;
      break;
    }
    if (test->AddWebsocket(conn) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Add websocket error while test ws", instanceNo.c_str());
      code = 60712001;
      break;
    }
    added = true;
    auto outcome = signals->outcome.WaitFor(timeoutMs_);
    if (!outcome || !*outcome) {
      if (!outcome) {
        TOOL_LOG_E("[TOOL_INTERFACE][%s]connect ws timeout while test ws", instanceNo.c_str());
      } else {
        TOOL_LOG_E("[TOOL_INTERFACE][%s]connect ws failed while test ws", instanceNo.c_str());
      }
      code = 60712002;
      break;
    }
    const uint32_t headRoom =
        websocket_client::IWebsocketHandleInterface::GetSendDataBuffHeadLen();
    auto auth = std::make_shared<std::vector<char>>(headRoom);
    PackLinkAuth(*auth, headRoom, sessionId.c_str(), instanceNo.c_str(), userId_.c_str(),
                 LinkTestNowMs());
    if (conn->Send(auth, 2, true) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Send auth request error while test ws", instanceNo.c_str());
      code = 60712001;
      break;
    }
    auto answerAuth = signals->auth.WaitFor(timeoutMs_);
    if (!answerAuth) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s] Auth timeout while test ws", instanceNo.c_str());
      code = 60712003;
      break;
    }
    if ((*answerAuth)->code != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]auth failed[%d] while test ws", instanceNo.c_str(),
                 (*answerAuth)->code);
      code = 60712004;
      break;
    }
    {
      std::lock_guard<std::mutex> g(reportLock_);
      if (payload_ && i < static_cast<int>(payload_->wsNetState.size())) {
        auto& e = payload_->wsNetState[i];
        e.externalIp = (*answerAuth)->externalIp;
        e.location = (*answerAuth)->location;
        e.ipcName = (*answerAuth)->ipcName;
        e.netState = true;
      }
    }
    if (!delayTest_) break;
    {
      Transport& t = transports_[kTransportWs];
      std::lock_guard<std::mutex> g(t.sampleLock);
      t.windowSize = 100;
      t.windowIndex = 0;
      t.windowCount = 5;
    }
    timer = websocket_client::ITimerHandleInterface::Create(shared_from_this(), 1500, 1000,
                                                            UserOf(i));
    if (!timer || test->AddWsTimer(timer) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Add Timer error while test ws", instanceNo.c_str());
      code = 60712001;
      break;
    }
    result = ProbeRounds(kTransportWs, i, [&](std::shared_ptr<std::vector<char>> buf) {
      conn->Send(buf, 2, true);
    });
    signals->roundsDone.WaitFor(1000);
  } while (false);

  if (test) {
    if (conn) test->DelWebsocket(conn);
    if (timer) test->DelWsTimer(timer);
  }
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
  std::shared_ptr<INetQualityHandleNotic> test;
  std::shared_ptr<passport::GetLinkCheckInfoRsp> answer;
  std::string instanceNo, sessionId;
  int32_t node;
  {
    std::lock_guard<std::mutex> g(dataLock_);
    test = test_.lock();
    answer = answer_;
    instanceNo = instanceNo_;
    sessionId = sessionId_;
    node = nodeIndex_;
  }
  auto signals = Signals(kTransportUdp, i);
  if (answer && node >= 0) {
    const auto& link = answer->checkInfoList[node].ispInfoList[i];
    socket = http_client::IUdpHandleInterface::Create(shared_from_this(), link.udpDomain.c_str(),
                                                      link.udpPort, UserOf(i));
  }
  do {
    if (!test || !answer || node < 0 || !signals || !socket) {
      code = 60712001;
      break;
    }
    if (test->AddUdp(socket) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Add udp error", instanceNo.c_str());
      code = 60712001;
      break;
    }
    added = true;
    auto outcome = signals->outcome.WaitFor(timeoutMs_);
    if (!outcome || !*outcome) {
      if (!outcome) {
        TOOL_LOG_E("[TOOL_INTERFACE][%s]connect udp timeout", instanceNo.c_str());
      } else {
        TOOL_LOG_E("[TOOL_INTERFACE][%s]connect udp failed", instanceNo.c_str());
      }
      code = 60712002;
      break;
    }
    auto auth = std::make_shared<std::vector<char>>();
    PackLinkAuth(*auth, 0, sessionId.c_str(), instanceNo.c_str(), userId_.c_str(),
                 LinkTestNowMs());
    if (socket->Send(auth) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Send auth request error while test udp",
                 instanceNo.c_str());
      code = 60712001;
      break;
    }
    auto answerAuth = signals->auth.WaitFor(timeoutMs_);
    if (!answerAuth) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s] Auth timeout while test udp", instanceNo.c_str());
      code = 60712003;
      break;
    }
    if ((*answerAuth)->code != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]auth failed[%d] while test udp", instanceNo.c_str(),
                 (*answerAuth)->code);
      code = 60712004;
      break;
    }
    {
      std::lock_guard<std::mutex> g(reportLock_);
      if (payload_ && i < static_cast<int>(payload_->udpNetState.size())) {
        auto& e = payload_->udpNetState[i];
        e.externalIp = (*answerAuth)->externalIp;
        e.location = (*answerAuth)->location;
        e.ipcName = (*answerAuth)->ipcName;
        e.netState = true;
      }
    }
    if (!delayTest_) break;
    {
      Transport& t = transports_[kTransportUdp];
      std::lock_guard<std::mutex> g(t.sampleLock);
      t.windowSize = 100;
      t.windowIndex = 0;
      t.windowCount = 5;
    }
    timer = http_client::ITimerHandleInterface::Create(
        std::static_pointer_cast<http_client::ITimerHandleNotic>(shared_from_this()), 1500, 1000,
        UserOf(i));
    if (!timer || test->AddUdpTimer(timer) != 0) {
      TOOL_LOG_E("[TOOL_INTERFACE][%s]Add Timer error while test udp", instanceNo.c_str());
      code = 60712001;
      break;
    }
    result = ProbeRounds(kTransportUdp, i, [&](std::shared_ptr<std::vector<char>> buf) {
      socket->Send(buf);
    });
    signals->roundsDone.WaitFor(1000);
  } while (false);

  if (test) {
    if (socket) test->DelUdp(socket);
    if (timer) test->DelUdpTimer(timer);
  }
  if (added && signals && signals->outcome.IsSet() && *signals->outcome.WaitFor(0)) {
    // Only an opened socket reports its close; bounded all the same.
    signals->ended.WaitFor(kEndWaitMs);
  }
  LinkResult(i, kTransportUdp, code);
  return result;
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
  auto deadline = std::chrono::steady_clock::now();
  int32_t seq = 0;
  for (int round = 0; round < 50; ++round) {
    const int64_t roundStart = static_cast<int64_t>(LinkTestNowMs());
    for (int k = 0; k < 10; ++k) {
      // A buffer per probe: the transport sends it after this call returns.
      auto buf = std::make_shared<std::vector<char>>(headRoom);
      PackLinkDelay(*buf, headRoom, seq, t.lastDelay.load(), sessionId.c_str(), LinkTestNowMs());
      send(buf);
      ++seq;
    }
    if (!running_.load()) return -1;
    const int64_t rest = roundStart + 100 - static_cast<int64_t>(LinkTestNowMs());
    if (rest > 0) {
      deadline += std::chrono::milliseconds(rest);
      std::this_thread::sleep_until(deadline);
    }
  }
  return 0;
}

}  // namespace tool_interface
