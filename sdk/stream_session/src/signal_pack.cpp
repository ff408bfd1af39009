/*
 * Builds outgoing messages from plain arguments. A typical packer creates its strings in a
 * FlatBuffers builder, then the table that refers to them, and lets FinishMessage put the header
 * and body into the caller's buffer. Most use a builder local to the call, while the two delay
 * packers share one per thread through ReusedBuilder. pack_empty needs no builder and goes
 * straight to WriteMessage.
 */
#include "signal_pack.h"

#include "signal_builder.h"
#include "signal_generated.h"

namespace stream_session {

namespace fb = flatbuffers;

int pack_auth_req(char* out, int capacity, const char* sessionId, const char* instanceNo,
                  const char* sdkVersion, int32_t clientType, int32_t bizType, const char* extInfo,
                  int32_t streamMode, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  // Strings come before the table because FlatBuffers does not allow one to be created while a
  // table is under construction. The same order holds in the other packers.
  auto session = MakeString(fbb, sessionId);
  auto instance = MakeString(fbb, instanceNo);
  auto version = MakeString(fbb, sdkVersion);
  auto ext = MakeString(fbb, extInfo);
  auto root = wire::CreateAuthReq(fbb, session, instance, version, clientType, bizType, ext,
                                  streamMode, timestamp);
  // The type constant must name the message whose table was just built, as the receiver chooses
  // its unpacker by type. A 60-byte body needs a capacity of 68 and returns 68.
  return FinishMessage(fbb, root, AUTH, out, capacity);
}

// Eight int32_t arguments stand in a row, so a swapped pair still compiles; keep callers in step
// with this order.
int pack_play_req(char* out, int capacity, int32_t videoFormat, int32_t bitrate, int32_t fps,
                  int32_t width, int32_t height, int32_t audioCodec, int32_t sampleRate,
                  int32_t channels, const char* videoExtra1, const char* videoExtra2,
                  const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto extra1 = MakeString(fbb, videoExtra1);
  auto extra2 = MakeString(fbb, videoExtra2);
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreatePlayReq(fbb, videoFormat, bitrate, fps, width, height, audioCodec,
                                  sampleRate, channels, extra1, extra2, session, timestamp);
  return FinishMessage(fbb, root, PLAY, out, capacity);
}

int pack_offer_req(char* out, int capacity, const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  // CreateString gives a real offset, so the field is present in the table. A null passed through
  // MakeString would leave it out instead.
  auto extra = fbb.CreateString("");
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreateOfferReq(fbb, extra, session, timestamp);
  return FinishMessage(fbb, root, OFFER, out, capacity);
}

int pack_answer_req(char* out, int capacity, const char* answer, const char* sessionId,
                    int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto sdp = MakeString(fbb, answer);
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreateAnswerReq(fbb, sdp, session, timestamp);
  return FinishMessage(fbb, root, ANSWER, out, capacity);
}

int pack_candidate_req(char* out, int capacity, const char* candidate, const char* mid,
                       int32_t mlineindex, const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto line = MakeString(fbb, candidate);
  auto media = MakeString(fbb, mid);
  auto session = MakeString(fbb, sessionId);
  // The 0 equals the field's default, so FlatBuffers does not store it, and unpack_candidate_req
  // reads it back as 0.
  auto root = wire::CreateCandidateReq(fbb, line, media, mlineindex, /*extra=*/0, session, timestamp);
  return FinishMessage(fbb, root, CANDIDATE, out, capacity);
}

int pack_candidate_res(char* out, int capacity, int32_t code, const char* msg, const char* sessionId,
                       int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  // The text is not derived from code here. For a code it does not know, ResultText gives an empty
  // text rather than null, so the field is still written.
  auto text = MakeString(fbb, msg);
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreateCandidateRes(fbb, code, text, session, timestamp);
  return FinishMessage(fbb, root, CANDIDATE_R, out, capacity);
}

// fps comes before bitrate here, the reverse of pack_play_req. Both are int32_t, so the compiler
// does not notice a mix-up.
int pack_avconf_req(char* out, int capacity, int32_t fps, int32_t bitrate, int32_t width,
                    int32_t height, const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreateAvConfReq(fbb, fps, bitrate, width, height, session, timestamp);
  return FinishMessage(fbb, root, AV_CONF, out, capacity);
}

int pack_avplay_req(char* out, int capacity, bool playAudio, bool playVideo, const char* sessionId,
                    int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto session = MakeString(fbb, sessionId);
  // With playAudio true and playVideo false, only the video flag is stored; the receiver takes the
  // missing audio flag as true.
  auto root = wire::CreateAvPlayReq(fbb, playAudio, playVideo, session, timestamp);
  return FinishMessage(fbb, root, AV_PLAY, out, capacity);
}

int pack_iframe_req(char* out, int capacity, const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto session = MakeString(fbb, sessionId);
  // The request has no parameters of its own, only the session and the time.
  auto root = wire::CreateIFrameReq(fbb, session, timestamp);
  return FinishMessage(fbb, root, I_FRAME, out, capacity);
}

int pack_msgtrans_req(char* out, int capacity, const char* msg, const char* service,
                      const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto text = MakeString(fbb, msg);
  auto svc = MakeString(fbb, service);
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreateMsgTransReq(fbb, text, svc, session, timestamp);
  return FinishMessage(fbb, root, MSG_TRANS, out, capacity);
}

int pack_msgtrans_res(char* out, int capacity, int32_t code, const char* service,
                      const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  auto svc = MakeString(fbb, service);
  auto text = fbb.CreateString("");
  auto session = MakeString(fbb, sessionId);
  // The answer's table takes service before the text, while the request above takes the text
  // first.
  auto root = wire::CreateMsgTransRes(fbb, code, svc, text, session, timestamp);
  return FinishMessage(fbb, root, MSG_TRANS_R, out, capacity);
}

namespace {

// The builder of the packers that run for every delay probe: one per thread, emptied for each
// message but keeping its buffer, so a probe or its answer allocates nothing.
fb::FlatBufferBuilder& ReusedBuilder() {
  thread_local fb::FlatBufferBuilder fbb(kBuilderInitialSize);
  // Without this, the bytes of the previous message would stay in the buffer and go out with the
  // next body.
  fbb.Clear();
  return fbb;
}

}  // namespace

int pack_delay_req(char* out, int capacity, int64_t sendTime, const char* sessionId) {
  fb::FlatBufferBuilder& fbb = ReusedBuilder();
  auto session = MakeString(fbb, sessionId);
  // The probe time serves as the message timestamp as well, so the two cannot differ.
  auto root = wire::CreateDelayReq(fbb, sendTime, session, sendTime);
  return FinishMessage(fbb, root, DELAY, out, capacity);
}

int pack_delay_res(char* out, int capacity, int32_t delay, const char* sessionId, int64_t timestamp) {
  fb::FlatBufferBuilder& fbb = ReusedBuilder();
  auto text = fbb.CreateString("");
  auto session = MakeString(fbb, sessionId);
  auto root = wire::CreateDelayRes(fbb, /*code=*/0, text, delay, session, timestamp);
  // The message is copied to out here, so the result does not depend on the shared builder and
  // survives its next use.
  return FinishMessage(fbb, root, DELAY_R, out, capacity);
}

int pack_empty(char* out, int capacity, uint32_t type) {
  // With no body the message is just the header: a capacity of 8 returns 8, a capacity of 7
  // returns -1. The type is passed on unchecked.
  return WriteMessage(out, capacity, type, nullptr, 0);
}

} // namespace stream_session
