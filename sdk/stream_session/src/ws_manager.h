#pragma once
// The stream-session manager: one WebSocket client for all its sessions, and the map of sessions
// it keeps alive until DelStreamSession or Stop.

#include "ws_control.h"

#include <stream_session/ws_manager_interface.h>
#include <websocket_client/websocket_client_interface.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace stream_session {

class CWSManager : public IWSManagerInterface, public std::enable_shared_from_this<CWSManager> {
public:
  CWSManager() = default;
  ~CWSManager() override;

  int32_t Start(uint32_t wsContextValue, int32_t connectTimeoutMs) override;
  std::shared_ptr<IStreamSession> AddStreamSession(const char* user, const char* wsUrl,
                                                   const WSSessionInfo* sessionInfo, const WSVideoParam* videoParam,
                                                   const WSAudioParam* audioParam, const WSSystemParam* systemParam,
                                                   const WSStreamInfo* streamInfo,
                                                   std::shared_ptr<IStreamSessionNotic> notic, void* userData) override;
  void DelStreamSession(std::shared_ptr<IStreamSession> session) override;
  uint64_t GetStreamSessionCount() override;
  void Stop() override;

  // The client of the last successful Start (tests).
  std::shared_ptr<websocket_client::IWebsocketClient> Client() { return m_WsClient; }
  // Tests: runs on the adding thread between a new session's Init and its entry in the map. Set
  // it while no session is being added.
  void SetSessionInitHookForTest(std::function<void()> hook) { m_SessionInitHook = std::move(hook); }

private:
  enum State : int32_t { kStopped = 0, kStarting = 1, kStarted = 2, kStopping = 3 };

  std::shared_ptr<websocket_client::IWebsocketClient> m_WsClient;  // changed only in Start/Stop
  // The connect time-out m_WsClient was made with; also the time its sessions wait for the
  // answer to PLAY once connected.
  std::atomic<int32_t> m_ConnectTimeoutMs{kDefaultAnswerTimeoutMs};
  std::atomic<int32_t> m_State{kStopped};
  // Counts the successful Starts: a session made during one run is not kept by a later one.
  std::atomic<uint64_t> m_Run{0};
  std::mutex m_SessionMutex;
  std::map<std::shared_ptr<IStreamSession>, std::shared_ptr<IStreamSession>> m_Sessions;  // guarded by m_SessionMutex
  std::function<void()> m_SessionInitHook;
};

}  // namespace stream_session
