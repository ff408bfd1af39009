/*
 * Plays the cloud side of a phone stream over WebSocket and keeps a log that can be queried.
 * Incoming messages are recorded first and then answered according to a copy of the current
 * behaviour, so faults and refusals can be switched at run time. A PLAY marks the connection as
 * playing and wakes the pump thread, which sends video, audio and delay probes from media encoded
 * beforehand. Server callbacks, the pump and the public methods share their state under one mutex,
 * and network sends and WebRTC calls are made outside it.
 */
#include "sim/stream_node.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "sim/test_ca.h"
#include "sim/ws_server.h"
#include "stream_node_wire.h"

namespace sim {
using namespace stream_wire;

// Held by shared_ptr so that the server callbacks can keep weak references to it.
struct StreamNode::Impl : std::enable_shared_from_this<StreamNode::Impl> {
  explicit Impl(bool tls) : ws(MakeOptions(tls)) {}

  static WsServerOptions MakeOptions(bool tls) {
    WsServerOptions o;
    o.tls = tls;
    if (tls) {
      // If there is no shared test CA, the certificate and key stay empty.
      if (auto ca = TestCa::Shared()) {
        o.certChainPem = ca->Server().cert_pem;
        o.privateKeyPem = ca->Server().key_pem;
      }
    }
    return o;
  }

  // What the node knows about one client. The entry is made when the connection opens and erased
  // when it closes; PLAY rewinds the media positions but leaves seq running on.
  struct Conn {
    WsConnectionPtr conn;
    // Taken from AUTH and read at PLAY, so it has to arrive before PLAY to have an effect.
    int32_t streamMode = 0;
    bool playing = false;
    bool media = false;       // OUT_VIDEO / OUT_AUDIO flow to this client
    bool playVideo = true;
    bool playAudio = true;
    bool forceKey = false;
    int codec = 264;
    // Shared and immutable, so connections can play the same list at different positions without
    // copying it.
    std::shared_ptr<const std::vector<StreamVideoFrame>> frames;
    size_t next = 0;
    uint64_t seq = 0;
    bool sendNow = false;     // the first frame goes out at once, not at the next tick
    // Wall-clock milliseconds, compared with NowMs(), unlike audioDueNs.
    int64_t nextDelayMs = 0;
    size_t nextAudio = 0;
    int64_t audioDueNs = 0;   // steady clock: when the next audio frame is due
    std::shared_ptr<RtcSender> rtc;
    std::shared_ptr<RtcLink> link;
  };

  WsServer ws;
  mutable std::mutex mu;
  StreamNodeBehavior behavior;                      // guarded by mu
  std::map<uint64_t, Conn> conns;                   // guarded by mu
  // Entries stay after a connection closes, so that inputs of a client that has left can still be
  // found by instance.
  std::map<uint64_t, std::string> instanceOf;       // guarded by mu: the AUTH's instance number per connection
  std::vector<StreamRecord> records;                // guarded by mu
  std::map<uint32_t, size_t> counts;                // guarded by mu: records by type
  std::vector<StreamSentFrame> sent;                // guarded by mu
  size_t audioSent = 0;                             // guarded by mu
  size_t accepted = 0;                              // guarded by mu
  std::map<int, std::shared_ptr<const std::vector<StreamVideoFrame>>> video;  // guarded by mu
  std::shared_ptr<const std::vector<std::string>> audio;                     // guarded by mu
  std::shared_ptr<RtcSender> currentRtc;             // guarded by mu: the sender on the media port
  int mediaPort = 0;                                 // guarded by mu
  std::string lastError;                            // guarded by mu
  // Used with mu; the pump waits on it for stopping or kick.
  std::condition_variable cv;
  bool stopping = false;                            // guarded by mu
  bool kick = false;                                // guarded by mu: a first frame is due
  std::thread pump;

  // Encoding can take long, so it runs without mu, between a lookup and a store that each lock.
  // Two callers may both encode; the later store then replaces an equivalent list. The key is the
  // codec alone: once a list exists, a behaviour with another size or bitrate still gets that
  // list. A failure is not stored, so the next call tries again.
  std::shared_ptr<const std::vector<StreamVideoFrame>> Frames(int codec, const StreamNodeBehavior& b) {
    {
      std::lock_guard<std::mutex> lock(mu);
      auto it = video.find(codec);
      if (it != video.end()) return it->second;
    }
    std::string error;
    auto frames = std::make_shared<const std::vector<StreamVideoFrame>>(
        EncodeStreamVideo(codec, b.width, b.height, b.fps, b.bitrateKbps, b.keyInterval, kEncodedFrames, &error));
    std::lock_guard<std::mutex> lock(mu);
    if (frames->empty()) {
      lastError = error;
      return frames;
    }
    video[codec] = frames;
    return frames;
  }

  // Works like Frames with a single slot: the first format encoded successfully is kept for the
  // life of the node, and an empty result goes only to the caller, with the reason in lastError.
  std::shared_ptr<const std::vector<std::string>> Audio(const StreamNodeBehavior& b) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (audio) return audio;
    }
    std::string error;
    auto packets = std::make_shared<const std::vector<std::string>>(
        EncodeStreamAudio(b.audioSampleRate, b.audioChannels, kStreamAudioFrames, &error));
    std::lock_guard<std::mutex> lock(mu);
    if (packets->empty()) {
      lastError = "audio: " + error;
      return packets;
    }
    audio = packets;
    return packets;
  }

  // An answer under the current fault switches.
  void Reply(const WsConnectionPtr& c, uint32_t type, const std::string& body, const StreamNodeBehavior& b) {
    // The skew goes into the header only and the body stays whole, so a non-zero skew makes the
    // two disagree.
    c->Send(WsMessage{!b.textFrames, Header(type, body.size(), b.lengthSkew) + body});
  }

  // Reaches open connections whether or not they have authenticated or started playing, and
  // ignores the fault switches.
  void SendAll(const std::string& bytes, bool binary = true) {
    for (const auto& c : ws.OpenConnections()) c->Send(WsMessage{binary, bytes});
  }

  // Next frame for a connection, under mu.
  const StreamVideoFrame* NextFrame(Conn& s) {
    if (!s.frames || s.frames->empty()) return nullptr;
    const auto& f = *s.frames;
    // A pending key frame request moves the position forward to the next key frame, wrapping at
    // the end. With key frames at 0 and 30 and next at 12, frame 30 is sent and next becomes 31.
    // The search ends because EncodeStreamVideo returns only lists that start with a key frame.
    if (s.forceKey) {
      size_t i = s.next % f.size();
      while (!f[i].keyFrame) i = (i + 1) % f.size();
      s.next = i;
      s.forceKey = false;
    }
    const StreamVideoFrame* frame = &f[s.next % f.size()];
    s.next = (s.next + 1) % f.size();
    return frame;
  }

  // Builds OUT_VIDEO for a connection (under mu) and notes it as sent.
  std::string VideoMessage(uint64_t id, Conn& s) {
    const StreamVideoFrame* frame = NextFrame(s);
    if (frame == nullptr) return {};
    StreamSentFrame rec;
    rec.connectionId = id;
    // The number keeps rising when the frame list wraps, so it orders frames where picture, an
    // index into the list, repeats.
    rec.seq = s.seq++;
    rec.sentNs = SteadyNs();
    rec.size = frame->data.size();
    rec.keyFrame = frame->keyFrame;
    rec.picture = static_cast<uint32_t>(frame - s.frames->data());
    sent.push_back(rec);
    // The encoded frame follows a 16-byte prefix: the send time in nanoseconds, then the sequence
    // number, both copied in host byte order. The time is the one noted in the record, so a
    // received frame can be matched with it.
    std::string body(16, '\0');
    const uint64_t pts = static_cast<uint64_t>(rec.sentNs);
    std::memcpy(&body[0], &pts, 8);
    std::memcpy(&body[8], &rec.seq, 8);
    body += frame->data;
    return Header(kOutVideo, body.size(), 0) + body;
  }

  std::string DelayMessage() {
    flatbuffers::FlatBufferBuilder b(256);
    const int64_t now = NowMs();
    auto sid = b.CreateString("");
    // The same reading fills both time fields.
    b.Finish(wire::CreateDelayReq(b, now, sid, now));
    return Header(kDelay, b.GetSize(), 0) + Body(b);
  }

  // All media leave from here, so a connection's frames go out in the order of their numbers.
  void PumpLoop(int fps) {
    // The pace is fixed when the pump starts; a later change of fps in the behaviour does not
    // reach it. 30 fps gives 33333 microseconds, and zero or a negative value falls back to 30.
    const auto period = std::chrono::microseconds(1000000 / (fps > 0 ? fps : 30));
    auto due = Steady::now() + period;
    std::unique_lock<std::mutex> lock(mu);
    while (!stopping) {
      // With no connection playing there is nothing to send: sleep until a PLAY kicks (an idle
      // node costs no wake-ups, so many nodes can wait in one process).
      bool anyPlaying = false;
      for (const auto& entry : conns) anyPlaying = anyPlaying || entry.second.playing;
      if (anyPlaying) {
        cv.wait_until(lock, due, [this] { return stopping || kick; });
      } else {
        cv.wait(lock, [this] { return stopping || kick; });
        // The old deadline may lie far in the past after an idle spell. Restarting it keeps the
        // kick that ended the sleep from counting as a tick as well.
        due = Steady::now() + period;
      }
      if (stopping) break;
      const auto woke = Steady::now();
      // A kick can wake the pump before the deadline. Such a round is not a tick: it serves only
      // connections with sendNow set and leaves the schedule of the others alone.
      const bool tick = woke >= due;
      kick = false;
      if (tick) {
        due += period;
        // A pump that fell behind (a loaded machine) skips the pictures it missed, as a phone's
        // encoder does, instead of sending them in a burst that reads as more than the frame rate.
        if (due <= woke) due = woke + period;
      }
      const int64_t now = NowMs();
      std::vector<std::pair<WsConnectionPtr, std::string>> out;
      const StreamNodeBehavior b = behavior;
      for (auto& [id, s] : conns) {
        if (!s.playing || b.silent) continue;
        const bool first = s.sendNow;
        if (!tick && !first) continue;
        // Cleared before the media check, so a connection without media also uses up its
        // first-frame request and does not stay pending.
        s.sendNow = false;
        // At most one delay probe a second per connection, and only at a tick. It is queued ahead
        // of that round's video.
        if (tick && b.sendDelay && now >= s.nextDelayMs) {
          s.nextDelayMs = now + 1000;
          out.emplace_back(s.conn, DelayMessage());
        }
        // A connection outside stream mode 2 still gets delay probes, but no media from here.
        if (!s.media || !b.streamMedia) continue;
        if (s.playVideo) {
          std::string v = VideoMessage(id, s);
          if (!v.empty()) out.emplace_back(s.conn, std::move(v));
        }
        // Audio frames of 20 ms leave at the video ticks, as many as are due by then.
        const int64_t nowNs = SteadyNs();
        if (tick && s.playAudio && audio && !audio->empty()) {
          // Zero means that audio has not started, so the first frame is due right now. With ticks
          // at 0, 33 and 66 ms the loop sends one, one and two frames, since they fall due at 0,
          // 20, 40 and 60. Late audio is caught up, not skipped as late video is.
          if (s.audioDueNs == 0) s.audioDueNs = nowNs;
          while (s.audioDueNs <= nowNs) {
            const std::string& a = (*audio)[s.nextAudio % audio->size()];
            s.nextAudio = (s.nextAudio + 1) % audio->size();
            s.audioDueNs += kAudioFrameNs;
            ++audioSent;
            out.emplace_back(s.conn, Header(kOutAudio, a.size(), 0) + a);
          }
        }
      }
      // Messages are built under mu but sent without it, so a slow send does not hold up the
      // server callbacks and the query methods. The pairs in out carry their own connection
      // pointers, because conns may change meanwhile.
      lock.unlock();
      for (auto& [c, bytes] : out) c->Send(WsMessage{true, std::move(bytes)});
      lock.lock();
    }
  }

  void OnMessage(const WsConnectionPtr& c, const WsMessage& m) {
    // Too short for the type and length fields, so it is dropped without a record.
    if (m.data.size() < 8) return;
    uint32_t type = 0;
    uint32_t len = 0;
    std::memcpy(&type, m.data.data(), 4);
    std::memcpy(&len, m.data.data() + 4, 4);
    type = ntohl(type);
    StreamRecord rec;
    rec.connectionId = c->Id();
    rec.type = type;
    rec.body = m.data.substr(8);
    rec.timeMs = NowMs();
    rec.arrivalNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    rec.text = !m.binary;
    StreamNodeBehavior b;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Recorded before the checks below, so text messages and those with a wrong length also show
      // up in Received and Count, though they get no answer.
      records.push_back(rec);
      counts[rec.type]++;
      // The whole answer is built from this copy, so a SetBehavior during the handling cannot mix
      // two settings.
      b = behavior;
      // The pump sends through this pointer, so an entry must have it before it can play.
      if (conns.find(c->Id()) == conns.end()) conns[c->Id()].conn = c;
    }
    if (!m.binary || ntohl(len) != rec.body.size()) return;
    Handle(c, type, rec.body, b);
  }

  void Handle(const WsConnectionPtr& c, uint32_t type, const std::string& body, const StreamNodeBehavior& b) {
    const uint64_t id = c->Id();
    switch (type) {
      case kAuth: {
        const auto* req = Root<wire::AuthReq>(body);
        {
          std::lock_guard<std::mutex> lock(mu);
          // The mode and instance are stored even if the behaviour withholds the answer. An
          // unreadable request counts as mode 0.
          conns[id].streamMode = req ? req->streamMode() : 0;
          if (req && req->instanceNo()) instanceOf[id] = req->instanceNo()->str();
        }
        if (!b.answerAuth) return;
        int32_t code = b.authCode;
        // A code set for this instance number takes precedence over the general authCode.
        if (req && req->instanceNo()) {
          auto it = b.authCodeByInstance.find(req->instanceNo()->str());
          if (it != b.authCodeByInstance.end()) code = it->second;
        }
        flatbuffers::FlatBufferBuilder f(256);
        // FlatBuffers cannot build a string inside an open table, so the strings are made before
        // CreateAuthRes.
        auto msg = f.CreateString(b.authMsg);
        auto e1 = f.CreateString("extra-1");
        auto e2 = f.CreateString("extra-2");
        auto hub = f.CreateString(b.hubVersion);
        auto codecs = f.CreateString(b.codecs);
        f.Finish(wire::CreateAuthRes(f, code, msg, e1, e2, hub, codecs, NowMs()));
        Reply(c, kAuthR, Body(f), b);
        return;
      }
      case kPlay: {
        const auto* req = Root<wire::PlayReq>(body);
        if (!b.answerPlay) return;
        // A codec set in the behaviour overrides the client's wish. Otherwise 265 is used only
        // when the request asks for it; an unreadable request or any other format gives 264.
        const int codec = b.videoCodec != 0 ? b.videoCodec : (req && req->videoFormat() == 265 ? 265 : 264);
        std::shared_ptr<const std::vector<StreamVideoFrame>> frames;
        // This may encode on first use, which delays the answer but not the pump, as mu is free. A
        // refused PLAY needs no frames.
        if (b.playCode == 0) frames = Frames(codec, b);
        flatbuffers::FlatBufferBuilder f(256);
        auto msg = f.CreateString(b.playCode != 0 ? "play refused" : "");
        f.Finish(wire::CreatePlayRes(f, b.playCode, msg, codec, b.bitrateKbps, b.fps, b.width, b.height,
                                     b.audioFormat, b.audioSampleRate, b.audioChannels, 0, NowMs()));
        Reply(c, kPlayR, Body(f), b);
        if (b.playCode != 0) return;
        {
          // The connection starts to play only after its answer has been handed to Send. Set
          // earlier, playing would let the pump put a frame in front of the answer.
          std::lock_guard<std::mutex> lock(mu);
          Conn& s = conns[id];
          s.playing = true;
          s.codec = codec;
          s.frames = frames;
          s.next = 0;
          s.nextDelayMs = NowMs() + 1000;
          s.media = s.streamMode == 2;
          s.nextAudio = 0;
          s.audioDueNs = 0;
          // The first frame follows the answer at once, so that a client sees video without
          // waiting for the next tick.
          s.sendNow = true;
          // The flag is what the pump's wait tests; a notification alone would send it back to
          // sleep.
          kick = true;
        }
        cv.notify_all();
        return;
      }
      case kOffer:
        HandleOffer(c, b);
        return;
      case kAnswer: {
        const auto* req = Root<wire::AnswerReq>(body);
        int32_t code = b.answerCode;
        std::shared_ptr<RtcLink> link;
#ifdef SIM_STREAM_WITH_RTC
        // A refusal set in the behaviour leaves the WebRTC sender untouched.
        if (code == 0 && b.rtc == StreamNodeBehavior::Rtc::kReal) {
          std::shared_ptr<RtcSender> rtc;
          {
            std::lock_guard<std::mutex> lock(mu);
            rtc = conns[id].rtc;
            link = conns[id].link;
          }
          // No sender, an unreadable request or an answer the sender rejects all become the same
          // error code. Dropping link here keeps Open from being called below.
          if (!rtc || !req || rtc->SetRemoteAnswer(Str(req->answer())) != 0) {
            code = 60300001;
            link.reset();
          }
        }
#else
        (void)req;
#endif
        flatbuffers::FlatBufferBuilder f(256);
        auto msg = f.CreateString(code != 0 ? "answer refused" : "");
        f.Finish(wire::CreateAnswerRes(f, code, msg, 0, NowMs()));
        Reply(c, kAnswerR, Body(f), b);
        // The client holds the offer now: the node's candidates may follow.
        if (link) link->Open();
        return;
      }
      case kCandidate: {
        const auto* req = Root<wire::CandidateReq>(body);
#ifdef SIM_STREAM_WITH_RTC
        if (req && b.rtc == StreamNodeBehavior::Rtc::kReal) {
          std::shared_ptr<RtcSender> rtc;
          {
            std::lock_guard<std::mutex> lock(mu);
            rtc = conns[id].rtc;
          }
          // Called outside mu on a shared reference, which keeps the sender alive even if the
          // connection closes meanwhile. The outcome does not affect the reply, whose code comes
          // from the behaviour.
          if (rtc) rtc->AddRemoteCandidate(req->mlineindex(), Str(req->candidate()));
        }
#else
        (void)req;
#endif
        flatbuffers::FlatBufferBuilder f(256);
        auto msg = f.CreateString(b.candidateResCode != 0 ? "candidate refused" : "success");
        f.Finish(wire::CreateCandidateRes(f, b.candidateResCode, msg, 0, NowMs()));
        Reply(c, kCandidateR, Body(f), b);
        return;
      }
      case kUseDataChannel:
        if (b.answerUseDataChannel) Reply(c, kUseDataChannelR, std::string(), b);
        return;
      case kDelay: {
        const auto* req = Root<wire::DelayReq>(body);
        flatbuffers::FlatBufferBuilder f(256);
        auto msg = f.CreateString("");
        const int64_t now = NowMs();
        // Half of the elapsed time stands for one direction: sent at 1000 and handled at 1040
        // gives 20. This presumes that both clocks agree.
        const int32_t delay = req ? static_cast<int32_t>((now - req->sendTime()) / 2) : 0;
        f.Finish(wire::CreateDelayRes(f, 0, msg, delay, 0, now));
        Reply(c, kDelayR, Body(f), b);
        return;
      }
      case kAvConf: {
        const auto* req = Root<wire::AvConfReq>(body);
        if (!req) return;
        flatbuffers::FlatBufferBuilder f(256);
        auto msg = f.CreateString("");
        // The requested values are echoed as accepted; the pump goes on with the frames it already
        // has.
        f.Finish(wire::CreateAvConfRes(f, 0, msg, req->fps(), req->bitrate(), req->width(), req->height(), 0,
                                       NowMs()));
        Reply(c, kAvConfR, Body(f), b);
        return;
      }
      case kAvPlay: {
        const auto* req = Root<wire::AvPlayReq>(body);
        if (!req) return;
        {
          // The pump reads both switches in each round, so they work without a new PLAY. Switching
          // video off leaves its position in the list where it was.
          std::lock_guard<std::mutex> lock(mu);
          Conn& s = conns[id];
          s.playVideo = req->playVideo();
          s.playAudio = req->playAudio();
        }
        flatbuffers::FlatBufferBuilder f(256);
        auto msg = f.CreateString("");
        f.Finish(wire::CreateAnswerRes(f, 0, msg, 0, NowMs()));
        Reply(c, kAvPlayR, Body(f), b);
        return;
      }
      case kIFrame: {
        std::lock_guard<std::mutex> lock(mu);
        // Only noted here and not answered; NextFrame acts on it when this connection's next video
        // frame is built.
        conns[id].forceKey = true;
        return;
      }
      case kSetRotation: {
        flatbuffers::FlatBufferBuilder f(64);
        f.Finish(wire::CreateSetRotationRes(f, 0, NowMs()));
        Reply(c, kSetRotationR, Body(f), b);
        return;
      }
      case kMsgTrans: {
        const auto* req = Root<wire::MsgTransReq>(body);
        if (!req) return;
        flatbuffers::FlatBufferBuilder f(256);
        // The service name is sent back so that the client can match the answer to its request.
        auto service = f.CreateString(Str(req->service()));
        auto msg = f.CreateString("");
        f.Finish(wire::CreateMsgTransRes(f, 0, service, msg, 0, NowMs()));
        Reply(c, kMsgTransR, Body(f), b);
        return;
      }
      default:
        return;  // recorded only (input 3000-3999, answers of the client, INPUT_MODE)
    }
  }

  // Shared by accepted and refused offers; a refusal carries an empty SDP.
  void SendOfferRes(const WsConnectionPtr& c, int32_t code, const std::string& sdp, const StreamNodeBehavior& b) {
    flatbuffers::FlatBufferBuilder f(1024 + sdp.size());
    auto msg = f.CreateString(code != 0 ? "offer refused" : "");
    auto offer = f.CreateString(sdp);
    f.Finish(wire::CreateOfferRes(f, code, msg, offer, 0, NowMs()));
    Reply(c, kOfferR, Body(f), b);
  }

  // Answers an OFFER with a refusal, a real WebRTC offer or the canned one. For a real offer the
  // old sender is taken out under mu, the new one is created without the lock, and it is stored
  // only if the connection is still there.
  void HandleOffer(const WsConnectionPtr& c, const StreamNodeBehavior& b) {
    if (b.offerCode != 0) {
      SendOfferRes(c, b.offerCode, "", b);
      return;
    }
#ifdef SIM_STREAM_WITH_RTC
    if (b.rtc == StreamNodeBehavior::Rtc::kReal) {
      RtcSenderOptions o;
      o.codec = b.videoCodec == 265 ? RtcVideoCodec::kH265 : RtcVideoCodec::kH264;
      o.width = b.width;
      o.height = b.height;
      o.fps = b.fps;
      o.bitrateKbps = b.bitrateKbps;
      o.keyIntMax = b.keyInterval;
      auto link = std::make_shared<RtcLink>();
      link->conn = c;
      // The callback owns a reference to link, so candidates still have somewhere to go while the
      // sender exists, even after the connection's entry is gone.
      auto onCandidate = [link](int mline, const std::string& cand) { link->OnLocalCandidate(mline, cand); };
      // One stream at a time holds the media port: the sender before lets it go first (also one
      // of this same connection that offered before).
      std::shared_ptr<RtcSender> previous;
      {
        std::lock_guard<std::mutex> lock(mu);
        o.localPort = mediaPort;
        // Both the node's reference and those of the connections are given up, since any one left
        // would keep the sender, and with it the port, alive.
        previous = std::move(currentRtc);
        for (auto& [id, s] : conns) {
          if (s.rtc == previous) s.rtc.reset();
        }
        conns[c->Id()].rtc.reset();
      }
      // Must come before Create, because the new sender is given the same local port. It is done
      // outside mu so that tearing down the old sender does not block other threads.
      previous.reset();
      std::string error;
      std::shared_ptr<RtcSender> rtc(RtcSender::Create(o, onCandidate, &error).release());
      std::string sdp = rtc ? rtc->CreateOffer() : std::string();
      if (rtc && sdp.empty()) error = rtc->LastError();
      {
        std::lock_guard<std::mutex> lock(mu);
        if (sdp.empty()) {
          lastError = "rtc sender: " + error;
        } else {
          auto it = conns.find(c->Id());
          // The lock was free while the sender was being made, so the entry is looked up again.
          // Storing through conns[] would bring a closed connection back.
          if (it == conns.end() || stopping) {
            sdp.clear();  // the connection went away meanwhile
          } else {
            it->second.rtc = rtc;
            it->second.link = link;
            currentRtc = rtc;
          }
        }
      }
      if (sdp.empty()) {
        // Nothing else refers to the unused sender, so this frees it before the refusal goes out.
        rtc.reset();
      } else {
        // The mids are filled in before the offer leaves, so they are in place when the client's
        // answer opens the link.
        std::lock_guard<std::mutex> lock(link->mutex);
        link->mids = StreamSdpMids(sdp);
      }
      SendOfferRes(c, sdp.empty() ? 60300002 : 0, sdp, b);
      return;
    }
#endif
    // Reached when no real sender is wanted or WebRTC is not built in.
    SendOfferRes(c, 0, b.cannedOffer, b);
  }
};

StreamNode::StreamNode(bool tls) : impl_(std::make_shared<Impl>(tls)) {}

// Stop may be called more than once: the pump is joined only while joinable, and the later steps
// then find nothing to release.
StreamNode::~StreamNode() { Stop(); }

// Prepares all that can fail before clients are let in: the media, the UDP port, then the server.
// On failure it returns false with the reason in lastError. The pump starts last, when the audio
// it reads is already stored.
bool StreamNode::Start() {
  StreamNodeBehavior b = Behavior();
  if (impl_->Frames(b.videoCodec == 265 ? 265 : 264, b)->empty()) return false;
  if (impl_->Audio(b)->empty()) return false;
  const int mediaPort = FreeUdpPort();
  if (mediaPort == 0) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->lastError = "no free UDP port for the media";
    return false;
  }
  // The server belongs to Impl and holds these callbacks. A shared_ptr in them would form a cycle
  // that keeps Impl from being destroyed.
  std::weak_ptr<Impl> weak = impl_;
  impl_->ws.SetOnOpen([weak](const WsConnectionPtr& c) {
    if (auto impl = weak.lock()) {
      std::lock_guard<std::mutex> lock(impl->mu);
      impl->conns[c->Id()].conn = c;
      ++impl->accepted;
    }
  });
  impl_->ws.SetOnMessage([weak](const WsConnectionPtr& c, const WsMessage& m) {
    if (auto impl = weak.lock()) impl->OnMessage(c, m);
  });
  impl_->ws.SetOnClose([weak](const WsConnectionPtr& c, const WsCloseRecord&) {
    if (auto impl = weak.lock()) {
      // The connection's WebRTC sender ends with it, outside the lock.
      std::shared_ptr<RtcSender> rtc;
      // Declared outside the locked block, so that the last references go after the unlock. The
      // node's own reference is moved out only if it is this connection's sender; a newer one of
      // another client stays.
      std::shared_ptr<RtcSender> current;
      {
        std::lock_guard<std::mutex> lock(impl->mu);
        auto it = impl->conns.find(c->Id());
        if (it == impl->conns.end()) return;
        rtc = std::move(it->second.rtc);
        impl->conns.erase(it);
        if (rtc && impl->currentRtc == rtc) current = std::move(impl->currentRtc);
      }
    }
  });
  if (!impl_->ws.Start()) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->lastError = impl_->ws.LastError();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Reset before the thread exists, since a pump that sees stopping set leaves at once.
    impl_->stopping = false;
    impl_->mediaPort = mediaPort;
  }
  // The raw pointer is enough because the destructor calls Stop, which joins the thread before
  // impl_ is released.
  impl_->pump = std::thread([impl = impl_.get(), fps = b.fps] { impl->PumpLoop(fps); });
  return true;
}

// The order matters: first the pump ends, so no more media are sent, then the server closes, and
// only then are the connection entries and senders taken away.
void StreamNode::Stop() {
  {
    // Set under mu, so the change cannot slip between the pump's test of the flag and its sleep,
    // which would lose the notification.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_all();
  if (impl_->pump.joinable()) impl_->pump.join();
  impl_->ws.Stop();
  std::map<uint64_t, Impl::Conn> conns;
  std::shared_ptr<RtcSender> rtc;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Swapped into a local map so that the entries are destroyed without mu held.
    conns.swap(impl_->conns);
    rtc = std::move(impl_->currentRtc);
  }
  conns.clear();  // releases the WebRTC senders, outside the lock
}

int StreamNode::WsPort() const { return impl_->ws.Port(); }

// Stays 0 until Start has brought the server up.
int StreamNode::MediaPort() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->mediaPort;
}

std::string StreamNode::Url() const { return impl_->ws.Url("/ws"); }

std::string StreamNode::LastError() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->lastError;
}

// Takes effect with the next message or pump round, as both work on a copy. Media already encoded
// and the pump's pace do not change.
void StreamNode::SetBehavior(StreamNodeBehavior behavior) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->behavior = std::move(behavior);
}

StreamNodeBehavior StreamNode::Behavior() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->behavior;
}

void StreamNode::SendRaw(uint32_t type, const std::string& body) { impl_->SendAll(Header(type, body.size(), 0) + body); }

// Sends a fixed sample body for the event type to all open connections. A type without a sample
// sends nothing.
void StreamNode::SendCloudEvent(uint32_t type) {
  flatbuffers::FlatBufferBuilder f(256);
  switch (type) {
    case kOutScreen:
      f.Finish(wire::CreateOutScreen(f, 1, 30, 2000, 720, 1280));
      break;
    case kOutCopy:
      f.Finish(wire::CreateOutCopy(f, f.CreateString("sim clipboard")));
      break;
    case kCloudNotify:
      f.Finish(wire::CreateCloudNotify(f, 7, f.CreateString("sim notify")));
      break;
    case kAppEvent:
      f.Finish(wire::CreateStateEvent(f, 3, 1));
      break;
    case kSensor:
      f.Finish(wire::CreateStateEvent(f, 2, 1));
      break;
    case kSensorMic:
      f.Finish(wire::CreateMicRequest(f, 1, 1, 48000));
      break;
    case kSensorCamera:
      f.Finish(wire::CreateCameraRequest(f, 1, 1, 1920, 1080));
      break;
    case kCursor:
      f.Finish(wire::CreateCursorState(f, 1));
      break;
    default:
      return;
  }
  SendRaw(type, Body(f));
}

void StreamNode::SendFatal(int32_t code, const std::string& msg) {
  flatbuffers::FlatBufferBuilder f(256);
  auto m = f.CreateString(msg);
  f.Finish(wire::CreateErrorRes(f, code, m));
  SendRaw(kFatal, Body(f));
}

void StreamNode::SendCameraRequest(int32_t type, bool open, int width, int height) {
  flatbuffers::FlatBufferBuilder f(128);
  // The sizes travel as 16-bit values, so they must lie between 0 and 65535; 70000 would arrive as
  // 4464.
  f.Finish(wire::CreateCameraRequest(f, type, open ? 1 : 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)));
  SendRaw(kSensorCamera, Body(f));
}

void StreamNode::SendMicRequest(bool open, int32_t samples) {
  flatbuffers::FlatBufferBuilder f(128);
  f.Finish(wire::CreateMicRequest(f, 1, open ? 1 : 0, samples));
  SendRaw(kSensorMic, Body(f));
}

void StreamNode::SendCursor(bool shown) {
  flatbuffers::FlatBufferBuilder f(64);
  f.Finish(wire::CreateCursorState(f, shown ? 1 : 0));
  SendRaw(kCursor, Body(f));
}

void StreamNode::SendMsgTrans(const std::string& service, const std::string& msg) {
  flatbuffers::FlatBufferBuilder f(256);
  auto m = f.CreateString(msg);
  auto s = f.CreateString(service);
  f.Finish(wire::CreateMsgTransReq(f, m, s));
  SendRaw(kMsgTrans, Body(f));
}

void StreamNode::SendCandidate(const std::string& mid, int32_t mlineIndex, const std::string& candidate) {
  flatbuffers::FlatBufferBuilder f(256);
  auto c = f.CreateString(candidate);
  auto m = f.CreateString(mid);
  f.Finish(wire::CreateCandidateReq(f, c, m, mlineIndex));
  SendRaw(kCandidate, Body(f));
}

// The header carries the true length, so a client's length check passes and only the verification
// of the body can reject it.
void StreamNode::SendMalformed(uint32_t type) {
  // A root offset that points past the end.
  SendRaw(type, std::string("\xF0\x00\x00\x00\x01\x02\x03\x04\x05\x06\x07\x08", 12));
}

void StreamNode::SendBadLength() {
  std::string body = "\x01\x02\x03";
  // The header announces 4 bytes while 3 follow.
  impl_->SendAll(Header(kDelay, body.size() + 1, 0) + body);
}

// Goes out as a text frame without the 8-byte header.
void StreamNode::SendText(const std::string& text) { impl_->SendAll(text, false); }

// Seven bytes, one short of a full header. The length is given explicitly because the zero bytes
// would otherwise end the string.
void StreamNode::SendShort() { impl_->SendAll(std::string("\x00\x00\x0F\xA1\x00\x00\x00", 7)); }

void StreamNode::CloseAll(int code) {
  for (const auto& c : impl_->ws.OpenConnections()) c->Close(code, "sim close");
}

// Returns a copy, so the caller can walk through it while new messages come in.
std::vector<StreamRecord> StreamNode::Received() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->records;
}

std::vector<StreamRecord> StreamNode::Received(uint32_t type) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<StreamRecord> out;
  for (const auto& r : impl_->records) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

// Received() copies the log under mu, so decoding runs without the lock. Bodies that cannot be
// decoded stay in the list with valid unset. The arrival time is added here because the decoder
// sees only type and body.
std::vector<StreamInput> StreamNode::Inputs() const {
  std::vector<StreamInput> out;
  for (const auto& r : Received()) {
    if (r.type >= 3000 && r.type <= 3999) {
      out.push_back(DecodeStreamInput(r.type, r.body));
      out.back().arrivalNs = r.arrivalNs;
    }
  }
  return out;
}

std::vector<StreamInput> StreamNode::Inputs(const std::string& instanceNo) const {
  std::vector<StreamRecord> records;
  std::map<uint64_t, std::string> instances;
  {
    // Both are copied under one lock so that they fit together. The latest AUTH of a connection
    // decides for all its records, earlier ones included; a connection that never named an
    // instance is left out.
    std::lock_guard<std::mutex> lock(impl_->mu);
    records = impl_->records;
    instances = impl_->instanceOf;
  }
  std::vector<StreamInput> out;
  for (const auto& r : records) {
    if (r.type < 3000 || r.type > 3999) continue;
    auto it = instances.find(r.connectionId);
    if (it != instances.end() && it->second == instanceNo) {
      out.push_back(DecodeStreamInput(r.type, r.body));
      out.back().arrivalNs = r.arrivalNs;
    }
  }
  return out;
}

// Reads the tally kept by OnMessage instead of scanning the records.
size_t StreamNode::Count(uint32_t type) const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  auto it = impl_->counts.find(type);
  return it == impl_->counts.end() ? 0 : it->second;
}

// Counts connections opened since the node was made; closing one does not lower it.
size_t StreamNode::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->accepted;
}

std::vector<StreamSentFrame> StreamNode::SentFrames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->sent;
}

size_t StreamNode::SentAudioFrames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->audioSent;
}

std::vector<std::string> StreamNode::DataChannelMessages() const {
  std::vector<std::string> out;
#ifdef SIM_STREAM_WITH_RTC
  // The references are collected under mu and the senders are asked afterwards, so their own work
  // never runs under the node's lock. A sender that was replaced or whose connection closed is no
  // longer listed, and its messages go with it.
  std::vector<std::shared_ptr<RtcSender>> senders;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    for (auto& [id, s] : impl_->conns) {
      if (s.rtc) senders.push_back(s.rtc);
    }
  }
  for (auto& s : senders) {
    auto m = s->ReceivedMessages();
    out.insert(out.end(), m.begin(), m.end());
  }
#endif
  return out;
}

std::vector<RtcSentFrame> StreamNode::RtcSentFrames() const {
#ifdef SIM_STREAM_WITH_RTC
  // Covers only the sender that holds the media port now; after its connection closes the result
  // is empty.
  std::shared_ptr<RtcSender> rtc;
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    rtc = impl_->currentRtc;
  }
  if (rtc) return rtc->SentFrames();
#endif
  return {};
}

// Polls pred every 5 ms. No lock is held during the call, so pred may use the query methods of
// this class, which lock mu themselves.
bool StreamNode::WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) const {
  const auto end = Steady::now() + timeout;
  while (Steady::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last test after the deadline catches a change made during the final sleep, and makes a
  // zero timeout test exactly once.
  return pred();
}

}  // namespace sim
