#include "ws_manager.h"

#include "peer_backend.h"
#include "ss_log.h"

#include <base/process_util.h>

namespace stream_session {

namespace {

constexpr int32_t kMinConnectTimeoutMs = 1000;
constexpr int32_t kMaxConnectTimeoutMs = 30000;

}  // namespace

std::shared_ptr<IWSManagerInterface> IWSManagerInterface::Create() {
  return std::make_shared<CWSManager>();
}

void IWSManagerInterface::SetRtcFactoryCount(int count, bool createNow) {
  LoadPeerConnectLibrary();
  SetPeerFactoryCount(count, createNow);
}

CWSManager::~CWSManager() {
  Stop();
}

int32_t CWSManager::Start(uint32_t wsContextValue, int32_t connectTimeoutMs) {
  int32_t expected = kStopped;
  if (!m_State.compare_exchange_strong(expected, kStarting)) {
    return -1;
  }
  if (connectTimeoutMs < kMinConnectTimeoutMs || connectTimeoutMs > kMaxConnectTimeoutMs) {
    SS_LOGE("ConnectTimeOut[%d] param is illegal(%d,%d)", connectTimeoutMs, kMinConnectTimeoutMs,
            kMaxConnectTimeoutMs);
    m_State.store(kStopped);
    return -1;
  }
  if (!m_WsClient) {
    m_ConnectTimeoutMs.store(connectTimeoutMs);
    m_WsClient = websocket_client::IWebsocketClient::Create(wsContextValue, connectTimeoutMs, nullptr, nullptr);
    // wss trusts what the host trusts for HTTPS: the system's CAs and the process CA file.
    // Certificate checks stay on.
    if (m_WsClient) {
      websocket_client::TlsSettings tls;
      tls.caFile = base::GetProcessCaFile();
      m_WsClient->SetTlsSettings(tls);
    }
  }
  LoadPeerConnectLibrary();
  if (!m_WsClient || m_WsClient->Init() != 0) {
    SS_LOGE("Start websocket client failed");
    m_WsClient.reset();
    m_State.store(kStopped);
    return -1;
  }
  m_Run.fetch_add(1);
  m_State.store(kStarted);
  return 0;
}

std::shared_ptr<IStreamSession> CWSManager::AddStreamSession(
    const char* user, const char* wsUrl, const WSSessionInfo* sessionInfo, const WSVideoParam* videoParam,
    const WSAudioParam* audioParam, const WSSystemParam* systemParam, const WSStreamInfo* streamInfo,
    std::shared_ptr<IStreamSessionNotic> notic, void* userData) {
  if (m_State.load() != kStarted) {
    SS_LOGE("%s failed: WS Manager do not started", "stream_session::CWSManager::AddStreamSession");
    return nullptr;
  }
  const uint64_t run = m_Run.load();
  auto session = std::make_shared<CWSControl>(m_WsClient, m_ConnectTimeoutMs.load());
  if (session->Init(user, wsUrl, sessionInfo, videoParam, audioParam, systemParam, streamInfo, std::move(notic),
                    userData) != 0) {
    SS_LOGE("stream session init failed");
    return nullptr;
  }
  if (m_SessionInitHook) {
    m_SessionInitHook();
  }
  std::shared_ptr<IStreamSession> key = session;
  {
    // A Stop that began while the session was being made has already ended the sessions in the
    // map and will not come back for this one: it is ended here instead of kept for ever.
    std::lock_guard<std::mutex> lock(m_SessionMutex);
    if (m_State.load() == kStarted && m_Run.load() == run) {
      m_Sessions[key] = key;
      return key;
    }
  }
  SS_LOGE("%s failed: WS Manager do not started", "stream_session::CWSManager::AddStreamSession");
  session->UnInit();
  return nullptr;
}

void CWSManager::DelStreamSession(std::shared_ptr<IStreamSession> session) {
  if (m_State.load() != kStarted) {
    SS_LOGE("%s failed: WS Manager do not started", "stream_session::CWSManager::DelStreamSession");
    return;
  }
  if (auto control = std::dynamic_pointer_cast<CWSControl>(session)) {
    control->UnInit();
  }
  std::lock_guard<std::mutex> lock(m_SessionMutex);
  m_Sessions.erase(session);
}

uint64_t CWSManager::GetStreamSessionCount() {
  std::lock_guard<std::mutex> lock(m_SessionMutex);
  return m_Sessions.size();
}

void CWSManager::Stop() {
  int32_t expected = kStarted;
  if (!m_State.compare_exchange_strong(expected, kStopping)) {
    return;
  }
  auto client = m_WsClient;
  std::map<std::shared_ptr<IStreamSession>, std::shared_ptr<IStreamSession>> ended;
  {
    std::lock_guard<std::mutex> lock(m_SessionMutex);
    for (auto& entry : m_Sessions) {
      if (auto control = std::dynamic_pointer_cast<CWSControl>(entry.first)) {
        control->UnInit();
      }
    }
    // The sessions are released after the client has stopped, so that no session is destroyed
    // on the client's thread while it closes their connections.
    ended.swap(m_Sessions);
  }
  if (client) {
    client->StopAndUninit();
  }
  ended.clear();
  m_State.store(kStopped);
  SS_LOGD("ws manager stoped");
}

}  // namespace stream_session
