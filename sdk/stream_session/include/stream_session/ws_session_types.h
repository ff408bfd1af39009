#pragma once
// Plain records that the layer above fills to start a stream session (IWSManagerInterface::
// AddStreamSession) and the records of the play-quality reporting. The session checks and copies
// them in Init; texts are zero-terminated and the session keeps at most 255 characters of each.

#include <cstdint>
#include <string>

namespace stream_session {

// Media path of a session.
enum StreamMode : int32_t {
  kStreamModeWebRtc = 1,     // media through the peer connection, the WebSocket for signalling
  kStreamModeWebSocket = 2,  // media as OUT_VIDEO / OUT_AUDIO messages on the WebSocket
};

struct WSSessionInfo {
  char sessionId[256] = {};
  char instanceNo[256] = {};
  char sdkVersion[256] = {};
  int32_t clientType = 0;
  int32_t playMode = 0;          // sent as bizType of AUTH
  char extraInfo[256] = {};
  int32_t protocolPreference = 0;  // 0 session chooses, 1 WebRTC, 2 media over the WebSocket
  int64_t authTime = 0;          // ms since the Unix epoch; written when AUTH is sent
};

struct WSVideoParam {
  int32_t videoFormat = 264;  // 264 H.264, 265 H.265
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t fps = 0;
  int32_t bitrate = 0;        // kbit/s
  char videoExtra1[256] = {};
  char videoExtra2[256] = {};
};

struct WSAudioParam {
  int32_t audioCodec = 0;
  uint32_t sampleRate = 0;  // Hz
  uint16_t channels = 0;
};

struct WSSystemParam {
  uint8_t autoReconnect = 0;
  int32_t reconnectInterval = 0;  // ms, 1000..60000
  uint8_t useWss = 0;             // not read by the session
};

// Media address handed to the peer connection.
struct WSStreamInfo {
  char host[256] = {};
  int32_t port = 0;
};

// Play-quality reporting as the service configured it (IStreamSession::SetPlayQosParam).
struct WSPlayQosParam {
  bool open = false;
  int64_t cycle = 0;  // seconds
  std::string reportUrl;
  int32_t sdkType = 2;
};

// Playback measurements of the layer above, asked for through IStreamSessionNotic::OnPlayQos.
struct PlayQosSample {
  double renderedFrameRate = 0;
  double frameDecodeTime = 0;   // ms per picture, with its fraction
  double frameDecodeDelay = 0;  // ms from decoded to out, with its fraction
  uint64_t decodedFrames = 0;   // running count
  uint64_t renderedFrames = 0;  // running count
  int32_t reconnectCount = 0;
};

}  // namespace stream_session
