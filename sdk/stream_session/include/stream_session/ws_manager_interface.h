#pragma once
// Entry object of the stream-session library: owns one WebSocket client whose thread carries the
// connections and timers of all its sessions, and creates, keeps and ends the sessions.
//
// Calling order: Create, Start, AddStreamSession, requests on the session, DelStreamSession,
// Stop, release. Start and Stop may be repeated.

#include <stream_session/stream_session_export.h>
#include <stream_session/stream_session_interface.h>
#include <stream_session/ws_session_types.h>

#include <cstdint>
#include <memory>

namespace stream_session {

class STREAM_SESSION_EXPORT IWSManagerInterface {
public:
  IWSManagerInterface() = default;
  IWSManagerInterface(const IWSManagerInterface&) = default;
  IWSManagerInterface& operator=(const IWSManagerInterface&) = default;

  // Starts the WebSocket client; connectTimeoutMs must lie in 1000..30000. 0 or -1.
  virtual int32_t Start(uint32_t wsContextValue, int32_t connectTimeoutMs) = 0;
  // Makes a session and begins its connection; empty when the manager is not started or the
  // parameters are refused. userData comes back with every notification.
  virtual std::shared_ptr<IStreamSession> AddStreamSession(
      const char* user, const char* wsUrl, const WSSessionInfo* sessionInfo,
      const WSVideoParam* videoParam, const WSAudioParam* audioParam,
      const WSSystemParam* systemParam, const WSStreamInfo* streamInfo,
      std::shared_ptr<IStreamSessionNotic> notic, void* userData) = 0;
  // Ends the session and forgets it; the caller's reference stays valid.
  virtual void DelStreamSession(std::shared_ptr<IStreamSession> session) = 0;
  virtual uint64_t GetStreamSessionCount() = 0;
  // Ends every session and stops the WebSocket client; safe twice.
  virtual void Stop() = 0;
  virtual ~IWSManagerInterface() = default;

  static std::shared_ptr<IWSManagerInterface> Create();
  // Loads the peer-connection library and sizes its factory pool; once per process, before any
  // session asks for WebRTC.
  static void SetRtcFactoryCount(int count, bool createNow);
};

}  // namespace stream_session
