// The records with which the player library opens a stream session to a phone: media over the
// WebSocket, H.264 asked for, the phone named by its instance code.
#pragma once

#include <stream_session/ws_manager_interface.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace swplay {

// Copies at most 255 bytes and ends them with a zero. A longer text is cut without an error: of
// 300 characters the first 255 remain.
inline void CopyText(char (&dst)[256], const std::string& src) {
  const size_t n = std::min(src.size(), sizeof(dst) - 1);
  std::memcpy(dst, src.data(), n);
  dst[n] = '\0';
}

struct SessionSetup {
  stream_session::WSSessionInfo info{};
  stream_session::WSVideoParam video{};
  stream_session::WSAudioParam audio{};
  stream_session::WSSystemParam system{};
  stream_session::WSStreamInfo stream{};

  SessionSetup(const std::string& sessionId, const std::string& instanceCode, int width, int height, int fps,
               int kbps, bool reconnect, const std::string& host, int port) {
    CopyText(info.sessionId, sessionId);
    CopyText(info.instanceNo, instanceCode);
    CopyText(info.sdkVersion, "1.26.0");
    info.clientType = 1;
    info.protocolPreference = 2;
    video.videoFormat = 264;
    // Clamped before the narrowing cast, which would otherwise wrap: 65536 would become 0, and -1
    // would become 65535.
    video.width = static_cast<uint16_t>(std::clamp(width, 0, 65535));
    video.height = static_cast<uint16_t>(std::clamp(height, 0, 65535));
    // Kept within 1 to 60, so an unset rate of 0 asks for 1 and a rate of 120 asks for 60.
    video.fps = static_cast<uint16_t>(std::clamp(fps, 1, 60));
    video.bitrate = kbps;
    audio.audioCodec = 1;
    audio.sampleRate = 48000;
    audio.channels = 2;
    system.autoReconnect = reconnect ? 1 : 0;
    system.reconnectInterval = 3000;
    CopyText(stream.host, host);
    stream.port = port;
  }

  // Passes pointers to the records held in this object, so the setup has to live at least until
  // the call returns. The result can be null, and the caller has to check it.
  std::shared_ptr<stream_session::IStreamSession> Open(stream_session::IWSManagerInterface& ws,
                                                       const std::string& url,
                                                       std::shared_ptr<stream_session::IStreamSessionNotic> notic) {
    return ws.AddStreamSession("", url.c_str(), &info, &video, &audio, &system, &stream, std::move(notic), nullptr);
  }
};

}  // namespace swplay
