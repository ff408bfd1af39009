/*
 * Owns the passport, WebSocket and HTTP clients that link-quality tests share, and a table of
 * tests by id. Starting a test stores a handle and sends a request; the answer returns the id as
 * its sequence text and either starts the handle's run or ends the test with a notice. Runs then
 * call back into the forwarding methods here to add and remove their connections and timers.
 * tableLock_ guards the table and componentsLock_ the client pointers; neither is held while a
 * handle is interrupted or a client stopped.
 */
#include "net_quality_test.h"

#include <cstdlib>
#include <vector>

#include "tool_config.h"
#include "tool_log.h"

namespace tool_interface {

// Init calls shared_from_this, so the object must already be owned by a shared_ptr when it runs.
std::shared_ptr<INetQualityTest> INetQualityTest::CreateNetQualityTestInterface(
    std::shared_ptr<INetQualityTestNotic> notice, const char* statUrl, bool useWss) {
  auto test = std::make_shared<CNetQualityTest>();
  if (test->Init(std::move(notice), statUrl, useWss) != 0) return nullptr;
  return test;
}

CNetQualityTest::~CNetQualityTest() { Release(); }

int CNetQualityTest::Init(std::shared_ptr<INetQualityTestNotic> notice, const char* statUrl,
                          bool useWss) {
  auto pass = passport::IPassport::Create();
  if (pass) {
    pass->Init(ApiBaseUrl(), "", "", "", "", shared_from_this(), statUrl, 5000, 5000, true);
  }
  auto ws = websocket_client::IWebsocketClient::Create(100, 5000, shared_from_this(), nullptr);
  auto http = http_client::IHttpClient::Create();
  {
    // Stored before they are started, so that StopComponents can take down what exists when a
    // later step fails.
    std::lock_guard<std::mutex> g(componentsLock_);
    passport_ = pass;
    ws_ = ws;
    http_ = http;
  }
  if (!ws || ws->Init() != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE]IWebsocketClient::start failed");
    std::lock_guard<std::mutex> g(componentsLock_);
    // Dropped here so that StopComponents does not stop a WebSocket client that failed to
    // initialise.
    ws_.reset();
  } else if (!http || http->Init(shared_from_this(), false, false, 0) != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE]IHttpClient::Init failed");
  } else if (http->Start(true) != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE]IHttpClient::Start failed");
  } else {
    // A missing passport does not fail Init; StartNetQualityTest then returns -1. The result of
    // the token request is not checked either.
    if (pass) {
      pass->GetStatMessageSecurityToken(std::make_shared<passport::BaseReq>(), nullptr, nullptr);
    }
    useWss_ = useWss;
    notice_ = std::move(notice);
    return 0;
  }
  StopComponents();
  return -1;
}

void CNetQualityTest::StopComponents() {
  std::shared_ptr<passport::IPassport> pass;
  std::shared_ptr<websocket_client::IWebsocketClient> ws;
  std::shared_ptr<http_client::IHttpClient> http;
  {
    // Swapped out under the lock but stopped outside it: a stop that waits for a callback would
    // deadlock if that callback needed one of the getters below. A second call finds null pointers
    // and does nothing.
    std::lock_guard<std::mutex> g(componentsLock_);
    pass.swap(passport_);
    ws.swap(ws_);
    http.swap(http_);
  }
  if (pass) pass->Stop();
  if (ws) ws->StopAndUninit();
  if (http) http->Stop(false);
}

// Returns a copy, so the client object stays alive while the caller uses it even if StopComponents
// clears the member meanwhile.
std::shared_ptr<passport::IPassport> CNetQualityTest::Passport() {
  std::lock_guard<std::mutex> g(componentsLock_);
  return passport_;
}
std::shared_ptr<websocket_client::IWebsocketClient> CNetQualityTest::WsFrame() {
  std::lock_guard<std::mutex> g(componentsLock_);
  return ws_;
}
std::shared_ptr<http_client::IHttpClient> CNetQualityTest::HttpFrame() {
  std::lock_guard<std::mutex> g(componentsLock_);
  return http_;
}

int64_t CNetQualityTest::StartNetQualityTest(const char* instanceNo, const char* userId,
                                             bool delayTest, int32_t timeoutMs) {
  auto pass = Passport();
  if (!pass || instanceNo == nullptr) return -1;
  int64_t id;
  {
    std::lock_guard<std::mutex> g(tableLock_);
    id = ++counter_;
    // Stored before the request goes out, because an answer whose id is not in the table is
    // dropped, and it could arrive before GetLinkCheckInfo returns. The handle takes this object
    // as a weak_ptr, so the table creates no ownership cycle.
    tests_[id] = std::make_shared<CNetQualityHandle>(
        instanceNo, userId, id, notice_,
        std::static_pointer_cast<INetQualityHandleNotic>(shared_from_this()), delayTest,
        timeoutMs);
  }
  auto req = std::make_shared<passport::GetLinkCheckInfoReq>();
  req->instanceNo = instanceNo;
  std::string seq = std::to_string(id);
  if (pass->GetLinkCheckInfo(req, seq.c_str(), nullptr) != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE]Begin getLinkCheckInfo failed");
    std::lock_guard<std::mutex> g(tableLock_);
    tests_.erase(id);
    return -1;
  }
  return id;
}

// Checks run from the outside in: the request, the HTTP status, the service's own code, then
// Start. The first failure sets the code and ends the test.
void CNetQualityTest::OnGetLinkCheckInfoRsp(passport::HttpReqResult result, int httpCode,
                                            std::shared_ptr<passport::GetLinkCheckInfoReq> req,
                                            std::shared_ptr<passport::GetLinkCheckInfoRsp> rsp,
                                            const char* requestSeq, void*) {
  const int64_t id = requestSeq ? std::strtoll(requestSeq, nullptr, 10) : 0;
  std::shared_ptr<CNetQualityHandle> handle;
  {
    std::lock_guard<std::mutex> g(tableLock_);
    auto it = tests_.find(id);
    if (it == tests_.end()) return;
    handle = it->second;
  }
  const std::string instanceNo = req ? req->instanceNo : std::string();
  int32_t code = 0;
  std::string text;
  if (result != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE][%lld][%s]GetLinkCheckInfo Req failed",
               static_cast<long long>(id), instanceNo.c_str());
    code = 60702007;
  } else if (httpCode != 200) {
    TOOL_LOG_E("[TOOL_INTERFACE][%lld][%s]GetLinkCheckInfo Req can not get 200",
               static_cast<long long>(id), instanceNo.c_str());
    code = 60702008;
  } else if (!rsp || rsp->code != 0) {
    // A service error keeps its own code and msg; code 5 with an empty msg would get the text of
    // CodeText(5) below.
    code = rsp ? rsp->code : 60702009;
    text = rsp ? rsp->msg : std::string();
    TOOL_LOG_E("[TOOL_INTERFACE][%lld][%s]GetLinkCheckInfo get http code [%d][%s]",
               static_cast<long long>(id), instanceNo.c_str(), code, text.c_str());
  } else if (handle->Start(rsp, useWss_) != 0) {
    TOOL_LOG_E("[TOOL_INTERFACE][%lld][%s]StartTest failed", static_cast<long long>(id),
               instanceNo.c_str());
    code = 60702009;
  } else {
    return;  // running; the handle stays in the table
  }
  if (text.empty()) text = CNetQualityHandle::CodeText(code);
  {
    std::lock_guard<std::mutex> g(tableLock_);
    // Interrupted meanwhile: that test gets no notice.
    if (tests_.erase(id) == 0) return;
  }
  // Called without tableLock_, so the host can start or interrupt a test from inside the notice.
  if (notice_) notice_->OnNetQualityTestResult(id, code, text.c_str());
}

void CNetQualityTest::InterruptNetQualityTest(int64_t testId) {
  std::shared_ptr<CNetQualityHandle> handle;
  {
    // Removing the entry first makes a late answer find nothing and return without a notice.
    // Interrupt may wait for the run, so it is called after the lock is released, with the local
    // handle keeping the object alive.
    std::lock_guard<std::mutex> g(tableLock_);
    auto it = tests_.find(testId);
    if (it == tests_.end()) return;
    handle = it->second;
    tests_.erase(it);
  }
  handle->Interrupt();
}

void CNetQualityTest::Release() {
  std::map<int64_t, std::shared_ptr<CNetQualityHandle>> tests;
  {
    std::lock_guard<std::mutex> g(tableLock_);
    tests.swap(tests_);
  }
  // Waited for without the table lock: a run may still be calling into this object.
  for (auto& [id, handle] : tests) handle->Interrupt();
  // The clients stop last: interrupted runs still need them to remove their connections and timers
  // and to see those end.
  StopComponents();
}

// Gives -1 once its client has been stopped and cleared, as do the forwarders below.
int CNetQualityTest::StatMessageCollect(std::shared_ptr<passport::MessageCollectReq> req) {
  auto pass = Passport();
  return pass ? pass->StatMessageCollect(req, nullptr, nullptr) : -1;
}
int CNetQualityTest::AddWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> c) {
  auto ws = WsFrame();
  return ws ? ws->AddWebsocket(c) : -1;
}
int CNetQualityTest::AddWsTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> t) {
  auto ws = WsFrame();
  return ws ? ws->AddTimer(t) : -1;
}
int CNetQualityTest::DelWebsocket(std::shared_ptr<websocket_client::IWebsocketHandleInterface> c) {
  auto ws = WsFrame();
  return ws ? ws->DelWebsocket(c) : -1;
}
int CNetQualityTest::DelWsTimer(std::shared_ptr<websocket_client::ITimerHandleInterface> t) {
  auto ws = WsFrame();
  return ws ? ws->DelTimer(t) : -1;
}
// UDP sockets and their timers go to the HTTP client; the WebSocket client has its own timer type.
int CNetQualityTest::AddUdp(std::shared_ptr<http_client::IUdpHandleInterface> u) {
  auto http = HttpFrame();
  return http ? http->AddUdpReq(u, false, nullptr, nullptr) : -1;
}
int CNetQualityTest::DelUdp(std::shared_ptr<http_client::IUdpHandleInterface> u) {
  auto http = HttpFrame();
  return http ? http->DelUdpReq(u, false, nullptr, nullptr) : -1;
}
int CNetQualityTest::AddUdpTimer(std::shared_ptr<http_client::ITimerHandleInterface> t) {
  auto http = HttpFrame();
  return http ? http->AddTimerReq(t, false, nullptr, nullptr) : -1;
}
int CNetQualityTest::DelUdpTimer(std::shared_ptr<http_client::ITimerHandleInterface> t) {
  auto http = HttpFrame();
  return http ? http->DelTimerReq(t, false, nullptr, nullptr) : -1;
}

}  // namespace tool_interface
