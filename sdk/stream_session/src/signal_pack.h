#pragma once
// Packers of the messages the stream session sends itself (negotiation and stream control).
// The input packers live in IWSProtoInterface (ws_proto_interface.h).
//
// Each writes the 8-byte header and the body at `out` and returns 8 + body length, or -1 with
// nothing written when `out` is null or `capacity` is smaller than the message. Text arguments
// may be null: the field is then left out; an empty text writes an empty string. Timestamps are
// written as given (the session passes the packing time). No packer logs or keeps state.

#include <cstdint>

namespace stream_session {

// 1000 AUTH
int pack_auth_req(char* out, int capacity, const char* sessionId, const char* instanceNo,
                  const char* sdkVersion, int32_t clientType, int32_t bizType, const char* extInfo,
                  int32_t streamMode, int64_t timestamp);
// 1002 PLAY
int pack_play_req(char* out, int capacity, int32_t videoFormat, int32_t bitrate, int32_t fps,
                  int32_t width, int32_t height, int32_t audioCodec, int32_t sampleRate,
                  int32_t channels, const char* videoExtra1, const char* videoExtra2,
                  const char* sessionId, int64_t timestamp);
// 1004 OFFER: field 0 is always an empty string.
int pack_offer_req(char* out, int capacity, const char* sessionId, int64_t timestamp);
// 1006 ANSWER
int pack_answer_req(char* out, int capacity, const char* answer, const char* sessionId,
                    int64_t timestamp);
// 1008 CANDIDATE: field 3 (extra) is written as 0, i.e. left out.
int pack_candidate_req(char* out, int capacity, const char* candidate, const char* mid,
                       int32_t mlineindex, const char* sessionId, int64_t timestamp);
// 1009 CANDIDATE_R: msg as given (the session takes it from ResultText).
int pack_candidate_res(char* out, int capacity, int32_t code, const char* msg, const char* sessionId,
                       int64_t timestamp);

// 2002 AV_CONF
int pack_avconf_req(char* out, int capacity, int32_t fps, int32_t bitrate, int32_t width,
                    int32_t height, const char* sessionId, int64_t timestamp);
// 2004 AV_PLAY: both flags default to true on the wire, so only false is written.
int pack_avplay_req(char* out, int capacity, bool playAudio, bool playVideo, const char* sessionId,
                    int64_t timestamp);
// 2006 I_FRAME
int pack_iframe_req(char* out, int capacity, const char* sessionId, int64_t timestamp);
// 2007 MSG_TRANS
int pack_msgtrans_req(char* out, int capacity, const char* msg, const char* service,
                      const char* sessionId, int64_t timestamp);
// 2008 MSG_TRANS_R: msg is always present and empty.
int pack_msgtrans_res(char* out, int capacity, int32_t code, const char* service,
                      const char* sessionId, int64_t timestamp);
// 2009 DELAY: sendTime goes into fields 0 and 2.
int pack_delay_req(char* out, int capacity, int64_t sendTime, const char* sessionId);
// 2010 DELAY_R: code left out, msg always present and empty.
int pack_delay_res(char* out, int capacity, int32_t delay, const char* sessionId, int64_t timestamp);

// Message with no body (USE_DATA_CHANNEL): the header alone, length 0.
int pack_empty(char* out, int capacity, uint32_t type);

} // namespace stream_session
