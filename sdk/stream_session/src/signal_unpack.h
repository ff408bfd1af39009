#pragma once
// Unpackers of the received FlatBuffers bodies (the body is what follows the 8-byte header).
//
// Each verifies the whole body first (signal_verify.h) and only then copies the fields its record
// names; 0 on success, -1 when the body is rejected, in which case `out` is left untouched.
// Absent fields read as 0 / "". They log nothing and keep no state; any thread may call them.

#include "signal_records.h"

#include <cstdint>

namespace stream_session {

// ---- session negotiation ----
int unpack_auth_res(AuthRes& out, const uint8_t* body, int bodyLength);
int unpack_play_res(PlayRes& out, const uint8_t* body, int bodyLength);
int unpack_offer_res(OfferRes& out, const uint8_t* body, int bodyLength);
// ANSWER_R and AV_PLAY_R.
int unpack_answer_res(AnswerRes& out, const uint8_t* body, int bodyLength);
int unpack_candidate_req(CandidateReq& out, const uint8_t* body, int bodyLength);
int unpack_candidate_res(CandidateRes& out, const uint8_t* body, int bodyLength);
// FATAL
int unpack_error(ErrorRes& out, const uint8_t* body, int bodyLength);

// ---- stream control ----
int unpack_app_res(AppRes& out, const uint8_t* body, int bodyLength);
int unpack_avconf_res(AvConfRes& out, const uint8_t* body, int bodyLength);
int unpack_msgtrans_req(MsgTransReq& out, const uint8_t* body, int bodyLength);
int unpack_msgtrans_res(MsgTransRes& out, const uint8_t* body, int bodyLength);
int unpack_delay_req(DelayReq& out, const uint8_t* body, int bodyLength);
int unpack_delay_res(DelayRes& out, const uint8_t* body, int bodyLength);
int unpack_set_rotation_res(SetRotationRes& out, const uint8_t* body, int bodyLength);

// ---- cloud events ----
int unpack_out_screen(OutScreen& out, const uint8_t* body, int bodyLength);
int unpack_out_copy(OutCopy& out, const uint8_t* body, int bodyLength);
// Texts borrowed from body.
int unpack_out_cloud_notify(CloudNotify& out, const uint8_t* body, int bodyLength);
// Texts borrowed from body.
int unpack_appevent(AppEvent& out, const uint8_t* body, int bodyLength);
int unpack_out_sensor(SensorEvent& out, const uint8_t* body, int bodyLength);
int unpack_out_mic(MicRequest& out, const uint8_t* body, int bodyLength);
int unpack_out_camera(CameraRequest& out, const uint8_t* body, int bodyLength);
// Texts borrowed from body.
int unpack_cursor(CursorState& out, const uint8_t* body, int bodyLength);

} // namespace stream_session
