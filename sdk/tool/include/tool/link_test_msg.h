// Link-test messages between the client and a service node: an 8-byte header (type, body
// length; both big-endian) followed by a FlatBuffers body of the link-test schema.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tool/tool_export.h"

namespace tool_interface {

enum LinkTestMsgType : uint32_t {
  AUTH = 1001,
  AUTH_R = 1002,
  DELAY = 1003,
  DELAY_R = 1004,
  MTR = 1005,
  MTR_R = 1006,
};

struct LinkTestHeader {
  uint32_t type = 0;
  uint32_t length = 0;  // body bytes after the header
};

constexpr uint32_t kLinkTestHeaderLen = 8;

// Authentication answer of a node.
struct AuthR {
  int32_t code = 0;  // 0: authenticated
  std::string extra1;
  std::string extra2;
  std::string externalIp;
  std::string location;
  std::string ipcName;
  int64_t extraValue = 0;
};

// Answer to one delay probe.
struct LinkDelayR {
  int32_t seq = 0;
  std::string text;
  int64_t time = 0;        // the probe's own time, returned unchanged
  int32_t correction = 0;  // ms the client subtracts from the round trip
};

// Answer to a reverse-trace request.
struct LinkMtrR {
  std::string mtrSeq;
  int32_t code = 0;
  std::string msg;
  std::string extra1;
  int64_t extraValue = 0;
};

// Pack operations: resize `buffer` to headRoom + 8 + body, write header and body at headRoom
// (the bytes before it are left for the transport) and return 8 + body length.
// Null texts leave the field out; empty texts are written as empty strings.
TOOL_EXPORT uint32_t PackLinkAuth(std::vector<char>& buffer, uint32_t headRoom,
                                  const char* sessionId, const char* instanceNo,
                                  const char* userId, uint64_t time);
TOOL_EXPORT uint32_t PackLinkDelay(std::vector<char>& buffer, uint32_t headRoom, int32_t seq,
                                   int32_t lastDelay, const char* sessionId, uint64_t time);
TOOL_EXPORT uint32_t PackLinkMtr(std::vector<char>& buffer, uint32_t headRoom,
                                 const char* mtrSeq, int32_t isp, const char* sessionId,
                                 uint64_t time);

// Unpack operations: verify the body (depth 64, at most 1,000,000 tables) and read every field;
// 0, or -1 when the body is refused (the record is then left as it was).
TOOL_EXPORT int UnpackLinkAuthR(AuthR& out, const uint8_t* body, int32_t length);
TOOL_EXPORT int UnpackLinkDelayR(LinkDelayR& out, const uint8_t* body, int32_t length);
TOOL_EXPORT int UnpackLinkMtrR(LinkMtrR& out, const uint8_t* body, int32_t length);

// Frame check of one received message or datagram: at least 8 bytes and a header length equal
// to the size minus 8. 0 with `header` filled, -1 when too short, -2 when the length differs
// (`header` is still filled then).
TOOL_EXPORT int ReadLinkTestHeader(const uint8_t* data, uint64_t size, LinkTestHeader* header);

// Milliseconds since 1970-01-01 UTC from the system clock.
TOOL_EXPORT uint64_t LinkTestNowMs();

}  // namespace tool_interface
