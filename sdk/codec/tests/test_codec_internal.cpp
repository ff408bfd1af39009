// Byte layouts and size rules of the codec library, checked on its internal helpers, and the
// hardware probe on a machine without hardware decoders.

#include "audio_codec.h"
#include "capture_log.h"
#include "hw_samples.h"
#include "pack_audio.h"
#include "video_codec.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace codec_interface;
using codec_test::CaptureLog;

namespace {
const auto g_log = CaptureLog::Install();
}

TEST(AdtsHeader, BytesForEveryAcceptedLayout) {
  struct Case {
    int rate, channels, payload;
    std::vector<uint8_t> bytes;  // empty: refused
  } cases[] = {
      // 200 bytes at 48000 Hz stereo.
      {48000, 2, 200, {0xFF, 0xF1, 0x4C, 0x80, 0x19, 0xFF, 0xFC}},
      // Mono at 44100 Hz: rate index 4, channel configuration 1.
      {44100, 1, 100, {0xFF, 0xF1, 0x50, 0x40, 0x0D, 0x7F, 0xFC}},
      // 5.1: configuration 6 (its high bit goes into byte 2).
      {48000, 6, 10, {0xFF, 0xF1, 0x4D, 0x80, 0x02, 0x3F, 0xFC}},
      // 7.1: configuration 7, not 8.
      {48000, 8, 10, {0xFF, 0xF1, 0x4D, 0xC0, 0x02, 0x3F, 0xFC}},
      // The longest frame the 13-bit length holds: 8184 + 7 = 8191.
      {48000, 2, 8184, {0xFF, 0xF1, 0x4C, 0x83, 0xFF, 0xFF, 0xFC}},
      {48000, 2, 8185, {}},  // would wrap
      {50000, 2, 200, {}},   // no rate index
      {48000, 7, 200, {}},   // no channel configuration
      {48000, 0, 200, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << "/" << c.channels << "/" << c.payload);
    g_log->Reset();
    uint8_t header[8] = {0};
    const int n = WriteADTSHeader(header, 8, c.rate, c.channels, c.payload);
    if (c.bytes.empty()) {
      EXPECT_EQ(n, 0);
      EXPECT_TRUE(g_log->Has("[CODE]WriteADTSHeader failed"));
    } else {
      ASSERT_EQ(n, 7);
      EXPECT_EQ(std::vector<uint8_t>(header, header + 7), c.bytes);
    }
  }
  uint8_t small[6];
  EXPECT_EQ(WriteADTSHeader(small, 6, 48000, 2, 200), 0);
  EXPECT_TRUE(g_log->Has("[CODE]ADTS Outbuf is full"));
}

TEST(FitOutputSize, Table) {
  struct Case {
    int w, h, dw, dh;
    bool keep;
    int ow, oh;
  } cases[] = {
      {720, 1280, 1000, 1000, true, 562, 1000}, {720, 1280, 1280, 720, true, 405, 720},
      {1280, 720, 1000, 1000, true, 1000, 562}, {720, 1280, 360, 640, true, 360, 640},
      {720, 1280, 1000, 1000, false, 1000, 1000}, {720, 1280, 0, 1000, true, 720, 1280},
      {720, 1280, 240, 426, true, 239, 426},
  };
  for (const auto& c : cases) {
    int ow = 0, oh = 0;
    FitOutputSize(c.w, c.h, c.dw, c.dh, c.keep, ow, oh);
    EXPECT_EQ(ow, c.ow) << c.w << "x" << c.h << " into " << c.dw << "x" << c.dh;
    EXPECT_EQ(oh, c.oh) << c.w << "x" << c.h << " into " << c.dw << "x" << c.dh;
  }
}

TEST(PackExtradata, FileTypeHeaders) {
  // OpusHead: magic, version 1, channels, pre-skip (LE), rate (LE), gain 0, family 0.
  const std::vector<uint8_t> oggStereo = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2,
                                          0x00, 0x0F, 0x80, 0xBB, 0x00, 0x00, 0, 0, 0};
  EXPECT_EQ(PackExtradata(AUDIO_FILE_PACK_OGG_OPUS, 48000, 2), oggStereo);
  const auto mono16k = PackExtradata(AUDIO_FILE_PACK_OGG_OPUS, 16000, 1);
  ASSERT_EQ(mono16k.size(), 19u);
  EXPECT_EQ(mono16k[9], 1);
  EXPECT_EQ(mono16k[10] | (mono16k[11] << 8), 1280);  // 16000 * 3840 / 48000
  const std::vector<uint8_t> mp4Stereo = {0, 0, 0, 0x1D, 'd', 'O', 'p', 's', 0, 2,
                                          0x00, 0x0F, 0x80, 0xBB, 0x00, 0x00, 0, 0, 0};
  EXPECT_EQ(PackExtradata(AUDIO_FILE_PACK_MP4_OPUS, 48000, 2), mp4Stereo);
  const auto six = PackExtradata(AUDIO_FILE_PACK_MP4_OPUS, 48000, 6);
  ASSERT_EQ(six.size(), 6u + 21u);
  EXPECT_EQ(six[18], 1);  // mapping family 1
  EXPECT_EQ(six[19], 6);  // streams
  EXPECT_EQ(PackExtradata(AUDIO_FILE_PACK_MP4_AAC, 44100, 2), (std::vector<uint8_t>{0x12, 0x10, 0x00}));
  EXPECT_EQ(PackExtradata(AUDIO_FILE_PACK_MP4_AAC, 48000, 2), (std::vector<uint8_t>{0x11, 0x90, 0x00}));
  EXPECT_EQ(PackExtradata(AUDIO_FILE_PACK_MP4_AAC, 50000, 1), (std::vector<uint8_t>{0x11, 0x88, 0x00}));
  EXPECT_TRUE(PackExtradata(AUDIO_FILE_PACK_AAC, 48000, 2).empty());
  EXPECT_TRUE(PackExtradata(AUDIO_FILE_PACK_MP3, 48000, 2).empty());
}

TEST(HardwareProbe, BuiltInSamplesAreKeyPicturesOfTheirSize) {
  struct Case {
    CodecType type;
    const std::vector<uint8_t>& sample;
  } cases[] = {{AV_CODEC_TYPE_H264DEC, H264Sample()}, {AV_CODEC_TYPE_HEVCDEC, H265Sample()}};
  for (const auto& c : cases) {
    const auto& s = c.sample;
    ASSERT_GT(s.size(), 100u);
    EXPECT_EQ(std::vector<uint8_t>(s.begin(), s.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
    auto codec = ICodecInterface::Create(c.type);
    VideoCodecParam p;
    std::memset(&p, 0, sizeof(p));
    ASSERT_EQ(codec->Init(c.type, &p), 0);
    CVideoDecodeOutParam out;
    // One call is enough: the decoder gives the picture for the first packet.
    ASSERT_EQ(codec->Decode(s.data(), static_cast<int>(s.size()), &out), 1);
    EXPECT_EQ(out.width, 144);
    EXPECT_EQ(out.height, 256);
    EXPECT_EQ(out.decodeError, 0);
  }
}

TEST(HardwareProbe, NoDeviceHereAndTheAnswerIsKept) {
  g_log->Reset();
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC, 0));
  EXPECT_TRUE(g_log->Lines().empty());  // not a hardware type: nothing probed or logged

  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC_DXVA2, 0));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[7][0]"));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[7][0] Codec Init failed"));
  g_log->Reset();
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC_DXVA2, 0));
  EXPECT_TRUE(g_log->Lines().empty());  // cached
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC_DXVA2, 1));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[7][1]"));  // another adapter probes again

  g_log->Reset();
  ICodecInterface::Prepare(HW_DECODER_D3D11VA, 0);
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[9][0]"));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[6][0]"));
  g_log->Reset();
  ICodecInterface::Prepare(HW_DECODER_D3D11VA, 0);
  ICodecInterface::Prepare(static_cast<HardwareDecoderType>(4), 0);
  ICodecInterface::Prepare(static_cast<HardwareDecoderType>(-1), 0);
  EXPECT_TRUE(g_log->Lines().empty());
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_HEVCDEC_D3D11VA, 0));
}
