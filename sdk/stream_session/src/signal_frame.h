#pragma once
// Receiving side of the signalling framing: splits one received WebSocket (or data-channel)
// message into type and body, reads the media bodies, and reports malformed bodies.
// Parse* functions are pure; Read* and Report* apply the receiving rules and log as they say.
// Any thread may call them; they keep no state.

#include <stream_session/signal_header.h>

#include <cstddef>
#include <cstdint>

namespace stream_session {

// Frame kinds as the WebSocket client reports them.
inline constexpr int kFrameText = 1;
inline constexpr int kFrameBinary = 2;

// Result codes that have a text in the result-text table.
inline constexpr int32_t kResultSuccess = 0;
inline constexpr int32_t kResultAddCandidateFailed = 60713001;

enum class FrameStatus {
  kOk,              // out holds the message
  kTooShort,        // binary message under 8 bytes: ignored silently
  kLengthMismatch,  // header's body length differs from the bytes after the header
  kTextFrame,       // text message: logged and ignored
  kUnknownFrame,    // neither text nor binary
};

// One received message; body points into the caller's bytes (null when bodyLength is 0).
struct SignalMessage {
  uint32_t type = 0;
  uint32_t headerLength = 0;  // body length the header announced
  const uint8_t* body = nullptr;
  size_t bodyLength = 0;      // body bytes actually received
};

FrameStatus ParseSignalFrame(const uint8_t* data, size_t length, int frameKind, SignalMessage& out);

// ParseSignalFrame plus its logs: "OnWSRecv Text" for text frames, "Get incomplete package
// header" for a length mismatch. True when the message should be dispatched.
bool ReadSignalFrame(const uint8_t* data, size_t length, int frameKind, SignalMessage& out);

// OUT_VIDEO body: 16-byte media header then the frame (possibly empty). -1 for a body under
// 16 bytes.
int ParseVideoBody(const uint8_t* body, size_t bodyLength, MediaHeader& header, const uint8_t*& frame,
                   size_t& frameLength);
// ParseVideoBody, logging "Discard malformed OUT_VIDEO message" on failure.
int ReadVideoBody(const uint8_t* body, size_t bodyLength, MediaHeader& header, const uint8_t*& frame,
                  size_t& frameLength);
// OUT_AUDIO: a body of 1 byte or less carries no frame and is ignored.
bool IsAudioBodyUsable(size_t bodyLength);

// Name of a message type ("AUTH_R", ...); "UNKNOWN" for a value that has none.
const char* SignalMsgTypeName(uint32_t type);
// True for the types that carry a FlatBuffers table.
bool IsTableType(uint32_t type);
// True for the negotiation answers whose malformed body ends the session.
bool IsLinkFlowType(uint32_t type);

// Logs a body that failed verification and tells whether the session must disconnect
// (negotiation answers) or carry on.
bool ReportMalformedBody(uint32_t type);
// Logs an unknown type ("unknow type:%d").
void ReportUnknownType(uint32_t type);

// Text of a result code ("success", "add candidate failed"); "" for any other code.
const char* ResultText(int32_t code);

} // namespace stream_session
