/*
 * Turns received FlatBuffers bodies into the plain records of signal_records.h. Each function
 * wraps the body in a VerifiedBody, asks it for the expected table and stops with -1 if it gets
 * null; only after that are fields read. Records with several owned strings are filled locally and
 * moved out, while the others are mostly plain numbers and are assigned directly. Texts in three
 * of the event records are borrowed instead of copied, which ties those records to the life of the
 * body.
 */
#include "signal_unpack.h"

#include "signal_generated.h"
#include "signal_verify.h"

namespace stream_session {

// Every unpacker: verify, fill a fresh record, then hand it over, so that a rejected body leaves
// the caller's record as it was.

int unpack_auth_res(AuthRes& out, const uint8_t* body, int bodyLength) {
  // The length is an int, whereas SignalMessage::bodyLength is a size_t, so the caller converts
  // it. Read t only while vb is in scope.
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::AuthRes>();
  if (t == nullptr) {
    return -1;
  }
  AuthRes r;
  // A return of 0 says only that the body was well formed. Whether the request succeeded is in
  // code, which the caller has to check separately.
  r.code = t->code();
  r.msg = CopyString(t->msg());
  r.extra1 = CopyString(t->extra1());
  r.extra2 = CopyString(t->extra2());
  r.hubVersion = CopyString(t->hubVersion());
  r.codecs = CopyString(t->codecs());
  r.timestamp = t->timestamp();
  // Replaces the whole record, so no value from an earlier message survives. The strings are
  // moved, not copied a second time.
  out = std::move(r);
  return 0;
}

int unpack_play_res(PlayRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::PlayRes>();
  if (t == nullptr) {
    return -1;
  }
  PlayRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  // Numbers are passed on as received, with no range check here. An absent one arrives as 0 and
  // cannot be told apart from a 0 that was sent.
  r.vCodec = t->vCodec();
  r.bitrate = t->bitrate();
  r.fps = t->fps();
  r.w = t->w();
  r.h = t->h();
  r.aCodec = t->aCodec();
  r.samplerate = t->samplerate();
  r.channel = t->channel();
  r.extra = CopyString(t->extra());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

int unpack_offer_res(OfferRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::OfferRes>();
  if (t == nullptr) {
    return -1;
  }
  OfferRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  // An absent offer becomes an empty string and the function still returns 0, so success here does
  // not prove that there is an offer to use.
  r.offer = CopyString(t->offer());
  r.extra = CopyString(t->extra());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

// Serves two message types, so a change to this table or record affects the answer to AV_PLAY as
// well as the answer to ANSWER.
int unpack_answer_res(AnswerRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::AnswerRes>();
  if (t == nullptr) {
    return -1;
  }
  AnswerRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  r.extra = CopyString(t->extra());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

// Reads the same table that pack_candidate_req writes, since candidates travel in both directions.
// A field added on one side has to be considered on the other.
int unpack_candidate_req(CandidateReq& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::CandidateReq>();
  if (t == nullptr) {
    return -1;
  }
  CandidateReq r;
  r.candidate = CopyString(t->candidate());
  r.mid = CopyString(t->mid());
  r.mlineindex = t->mlineindex();
  r.extra = t->extra();
  r.sessionId = CopyString(t->sessionId());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

int unpack_candidate_res(CandidateRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::CandidateRes>();
  if (t == nullptr) {
    return -1;
  }
  // The table also carries a session and a timestamp, as pack_candidate_res shows; they are not
  // copied because the record has no place for them.
  CandidateRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  out = std::move(r);
  return 0;
}

int unpack_error(ErrorRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::ErrorRes>();
  if (t == nullptr) {
    return -1;
  }
  // For this message a return of 0 means that the error was read, not that all is well; the reason
  // is in code and msg.
  ErrorRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  out = std::move(r);
  return 0;
}

int unpack_app_res(AppRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::AppRes>();
  if (t == nullptr) {
    return -1;
  }
  // The strings are owned copies, so the record can be kept after the body is gone.
  AppRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  r.appName = CopyString(t->appName());
  out = std::move(r);
  return 0;
}

int unpack_avconf_res(AvConfRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::AvConfRes>();
  if (t == nullptr) {
    return -1;
  }
  AvConfRes r;
  r.code = t->code();
  r.msg = CopyString(t->msg());
  // Taken from the answer as they stand; nothing here compares them with the values sent by
  // pack_avconf_req.
  r.fps = t->fps();
  r.bitrate = t->bitrate();
  r.width = t->width();
  r.height = t->height();
  r.extra = CopyString(t->extra());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

int unpack_msgtrans_req(MsgTransReq& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::MsgTransReq>();
  if (t == nullptr) {
    return -1;
  }
  MsgTransReq r;
  r.msg = CopyString(t->msg());
  r.service = CopyString(t->service());
  // Copied but not compared with the current session; a caller that cares has to do that.
  r.sessionId = CopyString(t->sessionId());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

int unpack_msgtrans_res(MsgTransRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::MsgTransRes>();
  if (t == nullptr) {
    return -1;
  }
  // Mirrors pack_msgtrans_res, so msg is empty when the answer was built by that packer.
  MsgTransRes r;
  r.code = t->code();
  r.service = CopyString(t->service());
  r.msg = CopyString(t->msg());
  r.sessionId = CopyString(t->sessionId());
  r.timestamp = t->timestamp();
  out = std::move(r);
  return 0;
}

int unpack_delay_req(DelayReq& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::DelayReq>();
  if (t == nullptr) {
    return -1;
  }
  // The table holds a session and a timestamp too. Nothing is lost by skipping the latter for
  // probes from pack_delay_req, which stores the same time in both fields.
  out.sendTime = t->sendTime();
  return 0;
}

int unpack_delay_res(DelayRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::DelayRes>();
  if (t == nullptr) {
    return -1;
  }
  // A zero code is left off the wire by pack_delay_res and reads back as 0 here.
  out.code = t->code();
  out.delay = t->delay();
  return 0;
}

int unpack_set_rotation_res(SetRotationRes& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::SetRotationRes>();
  if (t == nullptr) {
    return -1;
  }
  // No local record is needed: these are plain numbers, and out is first touched after
  // verification has passed.
  out.code = t->code();
  out.timestamp = t->timestamp();
  return 0;
}

int unpack_out_screen(OutScreen& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::OutScreen>();
  if (t == nullptr) {
    return -1;
  }
  // Every field is overwritten, absent ones with 0. If out.fps was 30 and the body has no fps, it
  // ends up as 0 instead of keeping 30.
  out.rotation = t->rotation();
  out.fps = t->fps();
  out.bitrate = t->bitrate();
  out.width = t->width();
  out.height = t->height();
  return 0;
}

int unpack_out_copy(OutCopy& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::OutCopy>();
  if (t == nullptr) {
    return -1;
  }
  // An owned copy, unlike the borrowed texts of the events below, so it stays valid once the
  // message has been handled.
  out.data = CopyString(t->data());
  return 0;
}

int unpack_out_cloud_notify(CloudNotify& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::CloudNotify>();
  if (t == nullptr) {
    return -1;
  }
  out.type = t->type();
  // The pointer leads into body and outlives this call but not the body. A caller that keeps the
  // text, or hands it to another thread, must copy it first.
  out.msg = vb.Borrow(t->msg());
  out.extra = vb.Borrow(t->extra());
  out.timestamp = t->timestamp();
  return 0;
}

int unpack_appevent(AppEvent& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  // APP_EVENT and the sensor event share this wire table. Changing it affects unpack_out_sensor as
  // well.
  const auto* t = vb.Verify<wire::StateEvent>();
  if (t == nullptr) {
    return -1;
  }
  out.type = t->type();
  out.state = t->state();
  // Borrowed, so it is valid only while the message is being handled; an absent text gives "" and
  // never null.
  out.extra = vb.Borrow(t->extra());
  out.timestamp = t->timestamp();
  return 0;
}

int unpack_out_sensor(SensorEvent& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::StateEvent>();
  if (t == nullptr) {
    return -1;
  }
  out.type = t->type();
  // The shared table calls this field state, the record calls it status. The table's extra and
  // timestamp are not passed on for sensors.
  out.status = t->state();
  return 0;
}

int unpack_out_mic(MicRequest& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::MicRequest>();
  if (t == nullptr) {
    return -1;
  }
  out.type = t->type();
  out.status = t->status();
  // Copied whatever the status says, so the caller decides when the sample count matters.
  out.samples = t->samples();
  return 0;
}

int unpack_out_camera(CameraRequest& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::CameraRequest>();
  if (t == nullptr) {
    return -1;
  }
  out.type = t->type();
  out.status = t->status();
  // The record keeps both sizes as uint16_t, at most 65535, where OutScreen uses int32_t.
  out.width = t->width();
  out.height = t->height();
  return 0;
}

int unpack_cursor(CursorState& out, const uint8_t* body, int bodyLength) {
  VerifiedBody vb(body, bodyLength);
  const auto* t = vb.Verify<wire::CursorState>();
  if (t == nullptr) {
    return -1;
  }
  out.state = t->state();
  // Do not store the record beyond the current message without copying this text: it still points
  // into the received bytes.
  out.extra = vb.Borrow(t->extra());
  out.timestamp = t->timestamp();
  return 0;
}

} // namespace stream_session
