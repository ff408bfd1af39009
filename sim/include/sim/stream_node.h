// Stream node of the stand-in service: the cloud phone's signalling WebSocket endpoint
// ("ws(s)://<domain>:<port>/...") as a stream session talks to it. It answers AUTH, PLAY, OFFER,
// ANSWER, CANDIDATE, USE_DATA_CHANNEL, DELAY, AV_CONF, AV_PLAY, I_FRAME, SET_ROTATION and
// MSG_TRANS; probes every connection with DELAY once a second after PLAY; streams OUT_VIDEO
// (media header + Annex-B access unit, parameter sets on key frames; each picture carries its number
// in its pixels, sim/stream_frame_mark.h) and OUT_AUDIO (Opus frames of
// 20 ms) to clients that play in WebSocket mode; offers real WebRTC media from a GStreamer sender
// on a fixed UDP media address (Domain():MediaPort()) to clients that play in WebRTC mode; sends cloud events and FATAL on request; and records every message it
// receives. Switches give the faults a client must survive.
//
// Threads: every method may be called from any thread. Handlers run on the WebSocket server's
// thread; media and DELAY come from the node's own pump thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/rtc_sender.h"
#include "sim/stream_input.h"

namespace sim {

// How the node answers. Replace it at any time; each message uses the behaviour current when it
// arrives.
struct StreamNodeBehavior {
  bool answerAuth = true;
  int32_t authCode = 0;            // nonzero: AUTH_R refuses with this code and authMsg
  std::string authMsg;
  // AUTH_R codes for chosen instance numbers (the AUTH's instanceNo), in place of authCode.
  std::map<std::string, int32_t> authCodeByInstance;
  std::string codecs = "264,265";
  std::string hubVersion = "sim-hub-1";

  bool answerPlay = true;
  int32_t playCode = 0;            // nonzero: PLAY_R refuses with this code
  int videoCodec = 0;              // 264 or 265; 0 takes the codec the PLAY asked for
  int width = 720;
  int height = 1280;
  int fps = 30;
  int bitrateKbps = 2000;
  int keyInterval = 60;            // frames between key frames of the stream
  int audioFormat = 1;             // PLAY_R's audio format (1 Opus; the media sent is Opus whatever it says)
  int audioSampleRate = 48000;
  int audioChannels = 2;

  bool sendDelay = true;           // DELAY to each playing client once a second
  bool streamMedia = true;         // OUT_VIDEO / OUT_AUDIO to clients playing in WebSocket mode
  bool silent = false;             // neither DELAY nor media (the client's watchdog must fire)

  // WebRTC negotiation.
  enum class Rtc { kCanned, kReal };
  Rtc rtc = Rtc::kCanned;          // kCanned: a fixed offer text; kReal: the GStreamer sender
  std::string cannedOffer = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=sim\r\nt=0 0\r\n";
  int32_t offerCode = 0;           // nonzero: OFFER_R refuses (the client must fall back)
  int32_t answerCode = 0;          // nonzero: ANSWER_R refuses
  int32_t candidateResCode = 0;    // CANDIDATE_R code for each candidate of the client
  bool answerUseDataChannel = true;

  bool textFrames = false;         // answers go out as text frames
  int lengthSkew = 0;              // added to the header length of every answer
};

// One message the node received.
struct StreamRecord {
  uint64_t connectionId = 0;
  uint32_t type = 0;
  std::string body;                // everything after the 8-byte header
  int64_t timeMs = 0;              // system clock
  int64_t arrivalNs = 0;           // steady clock, when the node read it (for gaps between inputs)
  bool text = false;               // arrived as a text frame
};

// One OUT_VIDEO the node sent.
struct StreamSentFrame {
  uint64_t connectionId = 0;
  uint64_t seq = 0;                // mediaExtra of the media header
  int64_t sentNs = 0;              // steady clock; also the pts of the media header
  size_t size = 0;                 // bytes of the access unit
  bool keyFrame = false;
  uint32_t picture = 0;            // the number drawn into its pixels (sim/stream_frame_mark.h)
};

class StreamNode {
 public:
  // tls: wss:// with the server certificate of the process's test CA (TestCa::Shared()).
  explicit StreamNode(bool tls = false);
  ~StreamNode();  // Stop()
  StreamNode(const StreamNode&) = delete;
  StreamNode& operator=(const StreamNode&) = delete;

  // Encodes the media of the current behaviour (once per format and process) and starts the
  // WebSocket server on 127.0.0.1 (ephemeral port) and the pump thread.
  bool Start();
  void Stop();  // safe twice

  std::string Domain() const { return "127.0.0.1"; }
  int WsPort() const;
  // The UDP port of the WebRTC media (kReal), chosen at Start and kept until Stop. It is the
  // address a client is told before the offer. One WebRTC stream at a time holds it: a new offer
  // takes it over from the stream before.
  int MediaPort() const;
  std::string Url() const;
  std::string LastError() const;

  void SetBehavior(StreamNodeBehavior behavior);
  StreamNodeBehavior Behavior() const;

  // ---- actions on every open connection ----
  // A message with the given type and raw body.
  void SendRaw(uint32_t type, const std::string& body);
  // A cloud event 4000..4008 with fixed sample fields (see stream_node.cpp).
  void SendCloudEvent(uint32_t type);
  void SendFatal(int32_t code, const std::string& msg);
  // The phone opens or closes its camera (SENSOR_CAMERA: type 0 back, other values front) or its
  // microphone (SENSOR_MIC, the sample rate it wants), or shows or hides its text cursor (CURSOR).
  void SendCameraRequest(int32_t type, bool open, int width, int height);
  void SendMicRequest(bool open, int32_t samples);
  void SendCursor(bool shown);
  void SendMsgTrans(const std::string& service, const std::string& msg);
  void SendCandidate(const std::string& mid, int32_t mlineIndex, const std::string& candidate);
  // A body that no verifier accepts, under the given type.
  void SendMalformed(uint32_t type);
  // A DELAY whose header announces one byte more than it carries.
  void SendBadLength();
  void SendText(const std::string& text);
  // A frame shorter than the header.
  void SendShort();
  void CloseAll(int code = 1000);

  // ---- what was received ----
  std::vector<StreamRecord> Received() const;
  std::vector<StreamRecord> Received(uint32_t type) const;
  size_t Count(uint32_t type) const;
  size_t Connections() const;  // accepted so far
  // The input and device messages (3000-3999) received over the WebSocket, decoded, oldest first,
  // each with its arrival time; those of the data channel are in DataChannelMessages
  // (DecodeStreamMessage reads them).
  std::vector<StreamInput> Inputs() const;
  // The same for one phone: the messages of the connections whose AUTH named that instance number.
  std::vector<StreamInput> Inputs(const std::string& instanceNo) const;
  std::vector<StreamSentFrame> SentFrames() const;
  size_t SentAudioFrames() const;
  // Messages the data channel of the real WebRTC sender received (WebRTC mode, kReal only).
  std::vector<std::string> DataChannelMessages() const;
  // Access units the current WebRTC sender handed to its payloader (kReal only).
  std::vector<RtcSentFrame> RtcSentFrames() const;

  bool WaitUntil(const std::function<bool()>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// One encoded video access unit of the node's stream.
struct StreamVideoFrame {
  std::string data;  // Annex-B with 4-byte start codes; key frames begin with the parameter sets
  bool keyFrame = false;
};

// Encodes `count` frames of a moving test pattern (GStreamer x264enc / x265enc) at the given size
// and rate, with a key frame every keyInterval frames; picture i carries the frame mark i
// (sim/stream_frame_mark.h). Cached per format for the process. Empty with a message in *error
// when the encoder cannot run. In WebSocket mode the node sends this cycle of pictures over and
// over, so the numbers a client sees repeat every kStreamVideoFrames pictures.
std::vector<StreamVideoFrame> EncodeStreamVideo(int codec, int width, int height, int fps, int bitrateKbps,
                                                int keyInterval, int count, std::string* error = nullptr);

// The node loops this many pictures of EncodeStreamVideo in WebSocket mode.
constexpr int kStreamVideoFrames = 120;

// The node loops this many Opus frames (2 s) of EncodeStreamAudio in WebSocket mode.
constexpr int kStreamAudioFrames = 100;

// Encodes `count` Opus frames of 20 ms of a sine tone (GStreamer opusenc) at the given rate and
// channel count; cached per format for the process. Empty with a message in *error when the
// encoder cannot run.
std::vector<std::string> EncodeStreamAudio(int sampleRate, int channels, int count, std::string* error = nullptr);

// The media ids of an SDP text ("a=mid:" of each m-line, in m-line order; empty where an m-line
// has none). Pure; exposed for tests.
std::vector<std::string> StreamSdpMids(const std::string& sdp);

// Splits an Annex-B elementary stream into access units, dropping AUD and SEI units and putting
// the latest parameter sets in front of each key frame. Pure; exposed for tests.
std::vector<StreamVideoFrame> SplitAccessUnits(const std::string& stream, bool h265);

}  // namespace sim
