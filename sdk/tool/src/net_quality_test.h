// The link-quality test object: owns passport, a WebSocket frame and an HTTP frame shared by
// its tests, and the table of started tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "net_quality_handle.h"

namespace tool_interface {

// Acts as the callback receiver between the caller of the link-quality tests and the components
// that carry them. Setup is split: construction takes nothing, and Init supplies the notice, the
// statistics address and the useWss choice. A started test is known to the caller by a 64-bit id,
// the same type that keys the table. Link-check answers, frame notices and the socket and timer
// requests of INetQualityHandleNotic come back in through the overrides. The component pointers
// and the table have separate mutexes.
class CNetQualityTest : public INetQualityTest,
                        public passport::IPassportNotic,
                        public websocket_client::IWebsocketNotic,
                        public INetQualityHandleNotic,
                        public http_client::IHttpNotic,
                        public std::enable_shared_from_this<CNetQualityTest> {
 public:
  CNetQualityTest() = default;
  ~CNetQualityTest() override;

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object, so the object cannot hand itself out as a callback while it is being built.
  int Init(std::shared_ptr<INetQualityTestNotic> notice, const char* statUrl, bool useWss);

  int64_t StartNetQualityTest(const char* instanceNo, const char* userId, bool delayTest,
                              int32_t timeoutMs) override;
  void InterruptNetQualityTest(int64_t testId) override;
  void Release() override;

  void OnGetLinkCheckInfoRsp(passport::HttpReqResult result, int httpCode,
                             std::shared_ptr<passport::GetLinkCheckInfoReq> req,
                             std::shared_ptr<passport::GetLinkCheckInfoRsp> rsp,
                             const char* requestSeq, void* user) override;
  // Both frame-end notices are pure virtual duties with nothing to do here; the empty bodies
  // ignore them.
  void OnFrameThreadExit(std::shared_ptr<websocket_client::IWebsocketClient>, void*) override {}
  void OnHttpFrameStop(std::shared_ptr<http_client::IHttpClient>, uint64_t) override {}

  int StatMessageCollect(std::shared_ptr<passport::MessageCollectReq> req) override;
  int AddWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> c) override;
  int AddWsTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> t) override;
  int DelWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> c) override;
  int DelWsTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> t) override;
  int AddUdp(std::shared_ptr<http_client::IUdpHandleInterface> u) override;
  int DelUdp(std::shared_ptr<http_client::IUdpHandleInterface> u) override;
  int AddUdpTimer(std::shared_ptr<http_client::ITimerHandleInterface> t) override;
  int DelUdpTimer(std::shared_ptr<http_client::ITimerHandleInterface> t) override;

 private:
  // These three return a shared_ptr by value, so a caller holds its own reference and the
  // component stays alive while in use, even if the member is reset meanwhile.
  std::shared_ptr<passport::IPassport> Passport();
  std::shared_ptr<websocket_client::IWebsocketClient> WsFrame();
  std::shared_ptr<http_client::IHttpClient> HttpFrame();
  void StopComponents();

  std::mutex componentsLock_;
  std::shared_ptr<passport::IPassport> passport_;             // guarded by componentsLock_
  std::shared_ptr<websocket_client::IWebsocketClient> ws_;    // guarded by componentsLock_
  std::shared_ptr<http_client::IHttpClient> http_;            // guarded by componentsLock_
  std::shared_ptr<INetQualityTestNotic> notice_;
  bool useWss_ = true;

  std::mutex tableLock_;
  int64_t counter_ = 0;                                       // guarded by tableLock_
  // Shared ownership lets a handle outlive its table entry while another holder still uses it.
  std::map<int64_t, std::shared_ptr<CNetQualityHandle>> tests_;  // guarded by tableLock_
};

}  // namespace tool_interface
