// One started link-quality test: tests every carrier link of the instance's node over
// WebSocket and UDP, measures delay and loss when asked, reports and gives the final result.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "one_shot.h"
#include "passport/passport_interface.h"
#include "tool/link_test_msg.h"
#include "tool/net_quality_test.h"
#include "tool_transport.h"

namespace tool_interface {

// The shared objects of the owning test, reached by a handle (see CNetQualityTest).
class INetQualityHandleNotic {
 public:
  virtual int StatMessageCollect(std::shared_ptr<passport::MessageCollectReq> req) = 0;
  virtual int AddWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> c) = 0;
  virtual int AddWsTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> t) = 0;
  virtual int DelWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> c) = 0;
  virtual int DelWsTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> t) = 0;
  virtual int AddUdp(std::shared_ptr<http_client::IUdpHandleInterface> u) = 0;
  virtual int DelUdp(std::shared_ptr<http_client::IUdpHandleInterface> u) = 0;
  virtual int AddUdpTimer(std::shared_ptr<http_client::ITimerHandleInterface> t) = 0;
  virtual int DelUdpTimer(std::shared_ptr<http_client::ITimerHandleInterface> t) = 0;
  virtual ~INetQualityHandleNotic() = default;
};

constexpr int kTransportWs = 0;
constexpr int kTransportUdp = 1;

class CNetQualityHandle : public websocket_client::ITimerHandleNotic,
                          public http_client::ITimerHandleNotic,
                          public websocket_client::IWebsocketHandleNotic,
                          public http_client::IUdpHandleNotic,
                          public std::enable_shared_from_this<CNetQualityHandle> {
 public:
  CNetQualityHandle(const char* instanceNo, const char* userId, int64_t testId,
                    std::weak_ptr<INetQualityTestNotic> host,
                    std::weak_ptr<INetQualityHandleNotic> test, bool delayTest, int32_t timeoutMs);
  ~CNetQualityHandle() override;

  // 0 when the run thread started; -1 when the answer lists neither the instance nor its node,
  // or the thread cannot be started.
  int Start(std::shared_ptr<passport::GetLinkCheckInfoRsp> answer, bool useWss);
  // Clears the running flag and waits for the run; from one of the test's own threads it only
  // asks the run to stop.
  virtual void Interrupt();

  // transports (their own threads)
  void OnTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> timer, void* user) override;
  void OnTimerClosed(std::shared_ptr<websocket_client::ITimerHandleInterface>, void*) override {}
  void OnTimer(std::shared_ptr<http_client::ITimerHandleInterface> timer, void* user) override;
  void OnTimerClosed(std::shared_ptr<http_client::ITimerHandleInterface>, void*) override {}
  void OnWSRecv(std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn,
                const char* data, uint64_t length, int type, void* user) override;
  void OnWSState(std::shared_ptr<websocket_client::IWebsocketHandleInterface> conn, int state,
                 void* user) override;
  void OnUdpState(std::shared_ptr<http_client::IUdpHandleInterface> socket, int state,
                  void* user) override;
  void OnUdpRecv(const char* data, int64_t length, const char* sender, void* user) override;

  static int32_t IspCodeToNumber(const std::string& text);
  static const char* CodeText(int32_t code);
  // Loss of one statistics window: percent of its probes without an answer.
  static int32_t WindowLoss(int32_t windowSize, int32_t answered);

 private:
  // What a link's test waits for, each delivered once.
  struct LinkSignals {
    OneShot<bool> outcome;                   // connected (true) or failed (false)
    OneShot<std::shared_ptr<AuthR>> auth;
    OneShot<bool> roundsDone;
    OneShot<bool> ended;                     // the connection or socket is gone
    std::atomic<bool> neverConnects{false};  // its name lookup failed: no end state will come
  };
  struct Transport {
    std::mutex sampleLock;
    std::vector<int32_t> samples;  // guarded by sampleLock; -1: no answer yet
    int32_t windowSize = 100;      // guarded by sampleLock
    int32_t windowIndex = 0;       // guarded by sampleLock
    int32_t windowCount = 5;       // guarded by sampleLock
    std::atomic<int32_t> lastDelay{0};
    std::vector<std::shared_ptr<LinkSignals>> signals;  // guarded by dataLock_
  };
  struct LinkInfo {
    int32_t isp = -1;
    std::string label;
  };

  // What a link's test reads of the shared state, copied once at its start.
  struct LinkData {
    std::shared_ptr<INetQualityHandleNotic> test;
    std::shared_ptr<passport::GetLinkCheckInfoRsp> answer;
    std::string instanceNo;
    std::string sessionId;
    int32_t node = -1;
    bool useWss = true;
  };
  // What differs between a WebSocket and a UDP link's test once its connection is under way.
  struct LinkSteps {
    const char* name = "";               // "ws" or "udp" in the log lines
    const char* connectTimeoutText = "";
    const char* connectFailedText = "";
    uint32_t headRoom = 0;               // bytes in front of each message's payload
    std::function<int(std::shared_ptr<std::vector<char>>)> send;
    std::function<bool()> addTimer;      // makes and adds the link's round timer
  };

  void RunTest();
  LinkData CopyLinkData();
  int TestWebsocketLink(int i);
  int TestUdpLink(int i);
  // From the connection's outcome to the end of the delay rounds, for either transport: 0 or the
  // link's result code; *result gets the rounds' result.
  int32_t RunLinkSteps(int transport, int i, LinkSignals& signals, const std::string& instanceNo,
                       const std::string& sessionId, const LinkSteps& steps, int* result);
  // 0, or -1 when the running flag was cleared.
  int ProbeRounds(int transport, int i,
                  const std::function<void(std::shared_ptr<std::vector<char>>)>& send);
  void ComputeWindow(int i, int transport);
  void DealMessage(const uint8_t* data, uint64_t size, int i, int transport);
  std::shared_ptr<LinkSignals> Signals(int transport, int i);
  bool Link(int i, LinkInfo* info);
  void NoteFailure(int32_t code);
  void LinkResult(int i, int transport, int32_t code);
  bool OnOwnThread();
  void RegisterThread();
  static int LinkOf(void* user) { return static_cast<int>(reinterpret_cast<intptr_t>(user)) - 1; }
  static void* UserOf(int i) { return reinterpret_cast<void*>(static_cast<intptr_t>(i + 1)); }

  // Fixed at construction.
  const int64_t testId_;
  const std::string userId_;
  const bool delayTest_;
  const int32_t timeoutMs_;

  std::mutex dataLock_;
  std::weak_ptr<INetQualityHandleNotic> test_;       // guarded by dataLock_
  std::weak_ptr<INetQualityTestNotic> host_;         // guarded by dataLock_
  std::string instanceNo_;                           // guarded by dataLock_
  std::string sessionId_;                            // guarded by dataLock_
  std::shared_ptr<passport::GetLinkCheckInfoRsp> answer_;  // guarded by dataLock_
  int32_t instanceIndex_ = -1;                       // guarded by dataLock_
  int32_t nodeIndex_ = -1;                           // guarded by dataLock_
  bool useWss_ = true;                               // guarded by dataLock_
  Transport transports_[2];

  std::mutex reportLock_;
  std::shared_ptr<passport::MessageCollectReq> report_;                // guarded by reportLock_
  std::shared_ptr<passport::MessageCollectNetStateData> payload_;      // guarded by reportLock_

  std::atomic<bool> running_{true};
  std::atomic<bool> interrupted_{false};
  std::atomic<int32_t> firstFailure_{0};
  std::mutex threadLock_;
  std::thread run_;                      // guarded by threadLock_
  std::set<std::thread::id> ownThreads_;  // guarded by threadLock_
};

}  // namespace tool_interface
