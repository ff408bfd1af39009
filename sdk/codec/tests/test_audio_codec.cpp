// The audio codec on streams made in the test: Opus, AAC with its ADTS headers, G.711 and Speex;
// block sizes, resampling, frame regrouping and refusals.

#include <codec/codec_interface.h>

#include "capture_log.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace codec_interface;
using codec_test::CaptureLog;

namespace {

// Installed while the program's globals are set up, so the capturing logger is in place before the
// first test makes a codec.
const auto g_log = CaptureLog::Install();

// Builds the parameters for either direction; a side whose format the codec settles itself is
// passed as SAMPLE_FMT_NONE. A |frameMs| of 0 leaves the frame length to the codec.
AudioCodecParam Param(int srcRate, int dstRate, int srcCh, int dstCh, SampleFormat src, SampleFormat dst,
                      int bitRate = 64000, int frameMs = 0) {
  AudioCodecParam p;
  // Fields not set below must read as 0 rather than as leftover stack bytes.
  std::memset(&p, 0, sizeof(p));
  p.srcSampleRate = srcRate;
  p.dstSampleRate = dstRate;
  p.srcChannels = srcCh;
  p.dstChannels = dstCh;
  p.eSrcSampleFormat = src;
  p.eDstSampleFormat = dst;
  p.bitRate = bitRate;
  p.frameDuration = frameMs;
  return p;
}

std::shared_ptr<ICodecInterface> Open(CodecType type, const AudioCodecParam& p) {
  auto codec = ICodecInterface::Create(type);
  // An ASSERT cannot be used in a function that returns a value, so a failed Init is recorded and
  // the codec is returned all the same.
  EXPECT_EQ(codec->Init(type, &p), 0);
  return codec;
}

// Root mean square of interleaved S16 samples.
double Rms(const std::vector<int16_t>& pcm) {
  double sum = 0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  // No samples give 0 instead of a division by zero, so a test that expects a minimum level also
  // fails on empty output.
  return pcm.empty() ? 0 : std::sqrt(sum / pcm.size());
}

// The joined samples serve checks of level and content, the sizes in bytes, one per block, those
// of how the decoder cut its output.
struct Decoded {
  std::vector<int16_t> pcm;
  std::vector<int> blockBytes;
};

// Decodes every packet (|header| bytes, if any, in front) with a fresh out-parameter per call.
Decoded DecodeAll(ICodecInterface& decoder, const std::vector<std::vector<uint8_t>>& packets) {
  Decoded d;
  for (const auto& packet : packets) {
    CAudioDecodeOutParam out;
    const int n = decoder.Decode(packet.data(), static_cast<int>(packet.size()), &out);
    EXPECT_GE(n, 0);
    // A negative result has already been recorded as a failure and adds no blocks here.
    for (int i = 0; i < n; ++i) {
      d.blockBytes.push_back(out.outData[i].size);
      const auto* s = reinterpret_cast<const int16_t*>(out.outData[i].data);
      // Sizes are in bytes and samples take two: a block of 3840 bytes adds 1920 values, or 960
      // stereo samples.
      d.pcm.insert(d.pcm.end(), s, s + out.outData[i].size / 2);
    }
  }
  return d;
}

// Encodes |pcm| in blocks of |blockSamples| and returns the packets as they go on the wire.
std::vector<std::vector<uint8_t>> EncodeAll(ICodecInterface& encoder, const std::vector<int16_t>& pcm, int channels,
                                            int blockSamples) {
  std::vector<std::vector<uint8_t>> packets;
  // Counted in single values over all channels: 882 stereo samples are 1764 values, passed to
  // Encode as 3528 bytes.
  const size_t step = static_cast<size_t>(blockSamples) * channels;
  // A last block shorter than |blockSamples| is left out, and nothing flushes the encoder
  // afterwards.
  for (size_t at = 0; at + step <= pcm.size(); at += step) {
    CAudioEncodeOutParam out;
    const int n = encoder.Encode(reinterpret_cast<const uint8_t*>(pcm.data() + at), static_cast<int>(step * 2), &out);
    EXPECT_GE(n, 0);
    for (int i = 0; i < n; ++i) {
      // A codec that reports a headerLen of 0 puts just its payload on the wire.
      std::vector<uint8_t> wire(out.outData[i].header, out.outData[i].header + out.outData[i].headerLen);
      wire.insert(wire.end(), out.outData[i].data, out.outData[i].data + out.outData[i].size);
      packets.push_back(std::move(wire));
    }
  }
  return packets;
}

} // namespace

// Rate, channels and sample format need no change of rate here, so each packet must give one whole
// Opus frame, with no samples held back by a resampler. The level check rules out blocks of the
// right size that hold silence.
TEST(AudioDecode, OpusAtTheStreamsRateIsHandedOutUnconverted) {
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 400);
  ASSERT_FALSE(stream.packets.empty());
  auto decoder = Open(AV_CODEC_TYPE_OPUSDEC, Param(48000, 48000, 2, 2, SAMPLE_FMT_NONE, SAMPLE_FMT_S16));
  const Decoded d = DecodeAll(*decoder, stream.packets);
  ASSERT_FALSE(d.blockBytes.empty());
  for (int bytes : d.blockBytes) EXPECT_EQ(bytes, 960 * 2 * 2);  // 20 ms, stereo, 16 bits
  EXPECT_GT(Rms(d.pcm), 2000.0);
}

TEST(AudioDecode, ResampledBlocksReportWhatTheResamplerMade) {
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 1000);
  ASSERT_FALSE(stream.packets.empty());
  struct Case {
    int rate, channels;
  } cases[] = {{16000, 1}, {44100, 2}, {8000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto decoder = Open(AV_CODEC_TYPE_OPUSDEC, Param(48000, c.rate, 2, c.channels, SAMPLE_FMT_NONE, SAMPLE_FMT_S16));
    CAudioDecodeOutParam out;
    int64_t samples = 0;
    for (const auto& packet : stream.packets) {
      // The decoder appends to its out-parameter, so without this the blocks of earlier calls
      // would be counted again.
      out.Clear();
      const int n = decoder->Decode(packet.data(), static_cast<int>(packet.size()), &out);
      ASSERT_GE(n, 0);
      for (int i = 0; i < n; ++i) {
        // The size is exactly the block's samples: nothing of the room left unused is handed out.
        EXPECT_EQ(out.outData[i].size % (2 * c.channels), 0);
        samples += out.outData[i].size / (2 * c.channels);
      }
    }
    // Each packet holds 960 samples at 48000 Hz; 50 packets at 16000 Hz make 50 * 960 * 16000 /
    // 48000 = 16000 samples.
    const int64_t expected = static_cast<int64_t>(stream.packets.size()) * 960 * c.rate / 48000;
    EXPECT_LE(samples, expected);
    // The allowance is 20 ms at the output rate: 320 samples at 16000 Hz, 882 at 44100 Hz.
    EXPECT_GT(samples, expected - c.rate / 50);  // at most the resampler's delay short
  }
}

// Puts a damaged packet between two good ones of the same stream. The result -2 tells bad data
// apart from the -1 that a refused call gives, and the decoder must stay usable without a new
// Init.
TEST(AudioDecode, DamagedPacketGivesMinusTwoAndDecodingGoesOn) {
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 200);
  auto decoder = Open(AV_CODEC_TYPE_OPUSDEC, Param(48000, 48000, 2, 2, SAMPLE_FMT_NONE, SAMPLE_FMT_S16));
  CAudioDecodeOutParam out;
  ASSERT_EQ(decoder->Decode(stream.packets[0].data(), static_cast<int>(stream.packets[0].size()), &out), 1);
  out.Clear();
  // An Opus packet whose frame-count byte announces more frames than it carries.
  const std::vector<uint8_t> bad = {0x03, 0xFF, 0xFF};
  EXPECT_EQ(decoder->Decode(bad.data(), static_cast<int>(bad.size()), &out), -2);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(decoder->Decode(stream.packets[1].data(), static_cast<int>(stream.packets[1].size()), &out), 1);
}

TEST(AudioEncode, OpusRegroupsOddBlocksIntoTwentyMillisecondFrames) {
  // 882-sample blocks at 44100 Hz become 960-sample frames at 48000 Hz.
  auto encoder = Open(AV_CODEC_TYPE_OPUSENC, Param(44100, 48000, 2, 2, SAMPLE_FMT_S16, SAMPLE_FMT_NONE));
  const std::vector<int16_t> pcm = codec_test::Tone(44100, 2, 44100);
  const auto packets = EncodeAll(*encoder, pcm, 2, 882);
  // One second is 50 blocks of 882 samples and so at most 50 output frames. Fewer are allowed
  // because the last samples may still sit in the resampler or wait for a full frame.
  EXPECT_GE(packets.size(), 47u);
  EXPECT_LE(packets.size(), 50u);
  auto decoder = Open(AV_CODEC_TYPE_OPUSDEC, Param(48000, 48000, 2, 2, SAMPLE_FMT_NONE, SAMPLE_FMT_S16));
  const Decoded d = DecodeAll(*decoder, packets);
  for (int bytes : d.blockBytes) EXPECT_EQ(bytes, 960 * 4);
  EXPECT_GT(Rms(d.pcm), 2000.0);
}

// Feeds 10 ms blocks whatever the frame length, so a 40 ms frame has to be gathered from four
// calls. The first decoded block shows the length used: 40 ms at 48000 Hz is 1920 samples, or 3840
// bytes in mono. A duration of 0 must behave like 20.
TEST(AudioEncode, FrameDurationSetsTheOpusFrame) {
  struct Case {
    int ms, samples;
  } cases[] = {{0, 960}, {20, 960}, {40, 1920}, {10, 480}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    auto encoder =
        Open(AV_CODEC_TYPE_OPUSENC, Param(48000, 48000, 1, 1, SAMPLE_FMT_S16, SAMPLE_FMT_NONE, 32000, c.ms));
    const auto packets = EncodeAll(*encoder, codec_test::Tone(48000, 1, 48000), 1, 480);
    ASSERT_FALSE(packets.empty());
    auto decoder = Open(AV_CODEC_TYPE_OPUSDEC, Param(48000, 48000, 1, 1, SAMPLE_FMT_NONE, SAMPLE_FMT_S16));
    const Decoded d = DecodeAll(*decoder, packets);
    ASSERT_FALSE(d.blockBytes.empty());
    EXPECT_EQ(d.blockBytes[0], c.samples * 2);
  }
}

// Checks the header fields one by one, then joins header and payload and lets the decoder read
// them, so that a header which looks right but does not fit its payload is found too.
TEST(AudioEncode, AacPacketsCarryAdtsHeadersThatADecoderReads) {
  struct Case {
    int rate, channels;
    uint8_t byte2, byte3high;  // profile, rate index and channel configuration bits
  } cases[] = {{48000, 2, 0x4C, 0x80}, {44100, 1, 0x50, 0x40}, {16000, 2, 0x60, 0x80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    auto encoder = Open(AV_CODEC_TYPE_AACENC, Param(c.rate, c.rate, c.channels, c.channels, SAMPLE_FMT_S16,
                                                    SAMPLE_FMT_NONE, 64000));
    const std::vector<int16_t> pcm = codec_test::Tone(c.rate, c.channels, c.rate / 2);
    std::vector<std::vector<uint8_t>> packets;
    // Blocks of 1000 samples do not match AAC's frame of 1024, so the encoder has to carry samples
    // over from call to call, and a call may give no packet.
    for (size_t at = 0; at + 1000 * c.channels <= pcm.size(); at += 1000 * c.channels) {
      CAudioEncodeOutParam out;
      const int n = encoder->Encode(reinterpret_cast<const uint8_t*>(pcm.data() + at), 2000 * c.channels, &out);
      ASSERT_GE(n, 0);
      for (int i = 0; i < n; ++i) {
        const auto& e = out.outData[i];
        ASSERT_EQ(e.headerLen, 7);
        EXPECT_EQ(e.header[0], 0xFF);
        EXPECT_EQ(e.header[1], 0xF1);
        // The rate index takes bits 2 to 5 of this byte: 0x4C carries 3 for 48000 Hz and 0x50
        // carries 4 for 44100 Hz.
        EXPECT_EQ(e.header[2], c.byte2);
        EXPECT_EQ(e.header[3] & 0xC0, c.byte3high);
        // The 13-bit frame length is spread over three bytes as 2, 8 and 3 bits, and it counts the
        // header too. A payload of 200 bytes gives 207, stored as 0, 25 and 7: 25 * 8 + 7 = 207.
        const int length = ((e.header[3] & 0x03) << 11) | (e.header[4] << 3) | (e.header[5] >> 5);
        EXPECT_EQ(length, e.size + 7);
        std::vector<uint8_t> wire(e.header, e.header + 7);
        wire.insert(wire.end(), e.data, e.data + e.size);
        packets.push_back(std::move(wire));
      }
    }
    // The shortest case is 8000 samples at 16000 Hz, which fill seven frames of 1024, so more than
    // five packets are due even if the encoder still holds some.
    ASSERT_GT(packets.size(), 5u);
    auto decoder = Open(AV_CODEC_TYPE_AACDEC, Param(c.rate, c.rate, c.channels, c.channels, SAMPLE_FMT_NONE,
                                                    SAMPLE_FMT_S16));
    const Decoded d = DecodeAll(*decoder, packets);
    ASSERT_FALSE(d.blockBytes.empty());
    for (int bytes : d.blockBytes) EXPECT_EQ(bytes, 1024 * 2 * c.channels);
    EXPECT_GT(Rms(d.pcm), 1500.0);
  }
}

// Sends one second of tone through each encoder and its decoder in blocks of 20 ms, 160 samples at
// 8000 Hz and 320 at 16000 Hz.
TEST(AudioCodec, G711AndSpeexRoundTrips) {
  struct Case {
    CodecType enc, dec;
    int rate;
    double tolerance;  // of the decoded tone's level against the original's
  } cases[] = {{AV_CODEC_TYPE_ALAWENC, AV_CODEC_TYPE_ALAWDEC, 8000, 0.05},
               {AV_CODEC_TYPE_MULAWENC, AV_CODEC_TYPE_MULAWDEC, 8000, 0.05},
               {AV_CODEC_TYPE_SPEEXENC, AV_CODEC_TYPE_SPEEXDEC, 16000, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enc);
    AudioCodecParam ep = Param(c.rate, c.rate, 1, 1, SAMPLE_FMT_S16, SAMPLE_FMT_S16, 24000);
    auto encoder = Open(c.enc, ep);
    const std::vector<int16_t> pcm = codec_test::Tone(c.rate, 1, c.rate);
    const auto packets = EncodeAll(*encoder, pcm, 1, c.rate / 50);
    ASSERT_FALSE(packets.empty());
    auto decoder = Open(c.dec, Param(c.rate, c.rate, 1, 1, SAMPLE_FMT_NONE, SAMPLE_FMT_S16));
    const Decoded d = DecodeAll(*decoder, packets);
    // Levels are compared instead of samples because these codecs are lossy and may delay the
    // signal. A tolerance of 0.05 accepts 0.95 to 1.05 times the original level.
    EXPECT_NEAR(Rms(d.pcm) / Rms(pcm), 1.0, c.tolerance);
  }
}

// Takes one decoder object through a refused Init, a refused ReInit, a good Init, Uninit and
// ReInit. The order matters, as each step relies on the state the one before it left.
TEST(AudioCodec, RefusalsAndLifecycle) {
  auto log = CaptureLog::Install();
  // The logger is shared with the other tests, whose lines could otherwise satisfy the checks
  // below.
  log->Reset();
  auto codec = ICodecInterface::Create(AV_CODEC_TYPE_OPUSDEC);
  AudioCodecParam p = Param(48000, 48000, 2, 2, SAMPLE_FMT_NONE, SAMPLE_FMT_NONE);
  EXPECT_EQ(codec->Init(AV_CODEC_TYPE_OPUSDEC, &p), -1);
  EXPECT_TRUE(log->Has("[CODE]Audio decode must set eDstSampleFormat"));
  EXPECT_TRUE(log->Has("[CODE]InitCodec failed"));

  AudioCodecParam e = Param(48000, 48000, 2, 2, SAMPLE_FMT_NONE, SAMPLE_FMT_NONE);
  auto encoder = ICodecInterface::Create(AV_CODEC_TYPE_OPUSENC);
  EXPECT_EQ(encoder->Init(AV_CODEC_TYPE_OPUSENC, &e), -1);
  EXPECT_TRUE(log->Has("[CODE]Audio encode must set eSrcSampleFormat"));

  // ReInit of an object never opened has no type to open.
  log->Reset();
  // The refused Init above left no type behind, hence the -1 in the message.
  EXPECT_EQ(codec->ReInit(&p), -1);
  EXPECT_TRUE(log->Has("[CODE]Do not support type[-1]"));

  p.eDstSampleFormat = SAMPLE_FMT_S16;
  ASSERT_EQ(codec->Init(AV_CODEC_TYPE_OPUSDEC, &p), 0);
  EXPECT_EQ(codec->GetCodecType(), AV_CODEC_TYPE_OPUSDEC);
  CAudioEncodeOutParam wrongKind;
  const uint8_t byte = 0;
  // An object opened as a decoder refuses to encode, even with an out-parameter of the encoding
  // kind.
  EXPECT_EQ(codec->Encode(&byte, 1, &wrongKind), -1);
  CAudioDecodeOutParam out;
  EXPECT_EQ(codec->Decode(nullptr, 5, &out), -1);
  codec->Uninit();
  EXPECT_EQ(codec->Decode(&byte, 1, &out), -1);
  // The type outlives Uninit; the ReInit below depends on it.
  EXPECT_EQ(codec->GetCodecType(), AV_CODEC_TYPE_OPUSDEC);
  // ReInit after Uninit opens the last type again.
  ASSERT_EQ(codec->ReInit(&p), 0);
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 100);
  EXPECT_EQ(codec->Decode(stream.packets[0].data(), static_cast<int>(stream.packets[0].size()), &out), 1);
}

namespace {

// The bytes of every packet of |out|'s first |n| entries, in order, with their headers.
void AppendWire(const CAudioEncodeOutParam& out, int n, std::vector<uint8_t>* wire) {
  // With a negative |n|, as a failed call returns, nothing is added.
  for (int i = 0; i < n; ++i) {
    wire->insert(wire->end(), out.outData[i].header, out.outData[i].header + out.outData[i].headerLen);
    wire->insert(wire->end(), out.outData[i].data, out.outData[i].data + out.outData[i].size);
  }
}

} // namespace

// An out-parameter holds at most 20 packets. What does not fit waits in the codec object and
// comes out with the next calls, in order: the stream equals one encoded a frame per call.
TEST(AudioEncode, PacketsPastTwentyComeOutWithTheNextCalls) {
  struct Case {
    const char* name;
    CodecType type;
    int rate, frame;  // samples a packet
  } cases[] = {{"opus", AV_CODEC_TYPE_OPUSENC, 48000, 960}, {"mu-law", AV_CODEC_TYPE_MULAWENC, 8000, 160}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const AudioCodecParam p = Param(c.rate, c.rate, 1, 1, SAMPLE_FMT_S16, SAMPLE_FMT_S16, 32000);
    constexpr int kFrames = 60;
    const std::vector<int16_t> pcm = codec_test::Tone(c.rate, 1, kFrames * c.frame);
    // Mono samples of two bytes: 50 Opus frames are 50 * 960 * 2 = 96000 bytes.
    const auto bytes = [&](int frames) { return frames * c.frame * 2; };
    const auto at = [&](int frame) { return reinterpret_cast<const uint8_t*>(pcm.data() + frame * c.frame); };

    // Reference: one frame a call.
    std::vector<uint8_t> reference;
    {
      // Each part opens a new encoder with the same parameters, because encoders keep state
      // between frames and the outputs must match byte for byte.
      auto encoder = Open(c.type, p);
      for (int f = 0; f < kFrames; ++f) {
        CAudioEncodeOutParam out;
        const int n = encoder->Encode(at(f), bytes(1), &out);
        ASSERT_GE(n, 0);
        AppendWire(out, n, &reference);
      }
    }
    ASSERT_FALSE(reference.empty());

    // 50 frames in one call, then one a call.
    {
      auto encoder = Open(c.type, p);
      std::vector<uint8_t> wire;
      CAudioEncodeOutParam first;
      const int n = encoder->Encode(at(0), bytes(50), &first);
      AppendWire(first, n, &wire);
      // The exact count is asked of Opus alone; for mu-law the joined bytes are what is compared.
      if (c.type == AV_CODEC_TYPE_OPUSENC) {
        EXPECT_EQ(n, 20);
      }
      // Ten more calls must bring out their own packets and the backlog. If the 50 frames gave 50
      // packets, 30 are waiting, and ten calls have room for 200.
      for (int f = 50; f < kFrames; ++f) {
        CAudioEncodeOutParam out;
        const int k = encoder->Encode(at(f), bytes(1), &out);
        ASSERT_GE(k, 0);
        EXPECT_LE(k, 20);
        AppendWire(out, k, &wire);
      }
      // A wrong size points to lost or doubled packets; equal sizes with different bytes point to
      // order or content.
      EXPECT_EQ(wire.size(), reference.size());
      EXPECT_TRUE(wire == reference);
    }

    // One out-parameter, never cleared, given 25 frames a call at a time (with its own copies
    // of the packets), then a fresh one a call.
    {
      auto encoder = Open(c.type, p);
      std::vector<uint8_t> wire;
      // The entries are read after 25 calls, so they must not share buffers that later calls write
      // again.
      CAudioEncodeOutParam shared(OUTPARAM_FLAG_NOT_USE_CACHE);
      int n = 0;
      // Encode returns how many entries the out-parameter holds, not how many it added, which is
      // why the last of these calls gives 20.
      for (int f = 0; f < 25; ++f) n = encoder->Encode(at(f), bytes(1), &shared);
      EXPECT_EQ(n, 20);
      AppendWire(shared, n, &wire);
      for (int f = 25; f < kFrames; ++f) {
        CAudioEncodeOutParam out;
        const int k = encoder->Encode(at(f), bytes(1), &out);
        ASSERT_GE(k, 0);
        AppendWire(out, k, &wire);
      }
      EXPECT_EQ(wire.size(), reference.size());
      EXPECT_TRUE(wire == reference);
    }
  }
}

// The decoder appends to its out-parameter; blocks that find it full come out with the next calls.
TEST(AudioDecode, BlocksPastTwentyComeOutWithTheNextCalls) {
  const auto stream = codec_test::EncodeAudio("libopus", 48000, 2, 800);
  ASSERT_GE(stream.packets.size(), 30u);
  const AudioCodecParam p = Param(48000, 48000, 2, 2, SAMPLE_FMT_NONE, SAMPLE_FMT_S16);
  auto reference = Open(AV_CODEC_TYPE_OPUSDEC, p);
  const Decoded expected = DecodeAll(*reference, stream.packets);
  // One block per packet is what makes the counts below work: 25 packets give 25 blocks, of which
  // 20 fit and five wait.
  ASSERT_EQ(expected.blockBytes.size(), stream.packets.size());

  auto decoder = Open(AV_CODEC_TYPE_OPUSDEC, p);
  CAudioDecodeOutParam shared(OUTPARAM_FLAG_NOT_USE_CACHE);
  int n = 0;
  for (size_t i = 0; i < 25; ++i) {
    n = decoder->Decode(stream.packets[i].data(), static_cast<int>(stream.packets[i].size()), &shared);
  }
  EXPECT_EQ(n, 20);
  Decoded got;
  for (int i = 0; i < n; ++i) {
    const auto* s = reinterpret_cast<const int16_t*>(shared.outData[i].data);
    got.pcm.insert(got.pcm.end(), s, s + shared.outData[i].size / 2);
  }
  // The first call on these packets finds an empty out-parameter again, so the waiting blocks can
  // come out ahead of its own.
  const std::vector<std::vector<uint8_t>> rest(stream.packets.begin() + 25, stream.packets.end());
  // It has to be the same decoder, since both the waiting blocks and the Opus state that the next
  // packets build on live in it.
  const Decoded tail = DecodeAll(*decoder, rest);
  got.pcm.insert(got.pcm.end(), tail.pcm.begin(), tail.pcm.end());
  EXPECT_EQ(got.pcm.size(), expected.pcm.size());
  // Equal samples show that no block was lost, repeated or moved when the out-parameter was full.
  EXPECT_TRUE(got.pcm == expected.pcm);
}
