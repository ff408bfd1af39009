// The video encoder: input-size checks, coded sizes, filters and scaling, and a round trip through
// the decoder.

#include <codec/codec_interface.h>

#include "capture_log.h"
#include "test_media.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace codec_interface;
using codec_test::CaptureLog;

namespace {

// Installed during static initialisation, before main starts the tests.
const auto g_log = CaptureLog::Install();

// A target size of 0 means that pictures are coded at the source size. The source size has to be
// given, since raw pictures carry none.
VideoCodecParam EncoderParam(PixelFormat format, int srcW, int srcH, int dstW = 0, int dstH = 0) {
  VideoCodecParam p;
  // Leaves the filter text empty and the filter output size at 0 unless a case fills them in.
  std::memset(&p, 0, sizeof(p));
  p.ePixelFormat = format;
  p.srcWidth = srcW;
  p.srcHeight = srcH;
  p.dstWidth = dstW;
  p.dstHeight = dstH;
  p.bitRate = 800000;
  p.frameRate = 25;
  p.gopSize = 25;
  return p;
}

// A packed YUYV422 picture with the test picture's two halves.
std::vector<uint8_t> Yuyv(int w, int h) {
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // YUYV422 stores luma in the even bytes and alternates U and V in the odd ones. Both chroma
      // values are the neutral 128, so one write per pixel serves either and the picture is grey.
      out[(y * w + x) * 2] = x < w / 2 ? 200 : 50;
      out[(y * w + x) * 2 + 1] = 128;
    }
  }
  return out;
}

} // namespace

TEST(VideoEncode, InputSizeIsChecked) {
  auto log = CaptureLog::Install();
  auto encoder = ICodecInterface::Create(AV_CODEC_TYPE_H264ENC);
  VideoCodecParam p = EncoderParam(PIX_FMT_YUYV422, 640, 480);
  ASSERT_EQ(encoder->Init(AV_CODEC_TYPE_H264ENC, &p), 0);
  std::vector<uint8_t> picture = Yuyv(640, 480);
  // 640 * 480 pixels of 2 bytes are 614400, the smallest input that the encoder accepts at these
  // settings.
  ASSERT_EQ(picture.size(), 614400u);
  CVideoEncodeOutParam out;
  EXPECT_EQ(encoder->Encode(picture.data(), 614400, &out), 1);
  EXPECT_EQ(out.width, 640);
  EXPECT_EQ(out.height, 480);
  log->Reset();
  // One byte short is already refused, and the log names both the needed and the given length.
  EXPECT_EQ(encoder->Encode(picture.data(), 614399, &out), -1);
  EXPECT_TRUE(log->Has("[CODE]av_image_fill_arrays  need buf len[614400], but get [614399]"));
  picture.resize(700000);
  EXPECT_EQ(encoder->Encode(picture.data(), static_cast<int>(picture.size()), &out), 1);  // larger is fine
  // The length is right here, so it is the null pointer that causes the refusal.
  EXPECT_EQ(encoder->Encode(nullptr, 614400, &out), -1);
  CVideoDecodeOutParam decodeOut;
  // An encoder object cannot decode, whatever it is handed.
  EXPECT_EQ(encoder->Decode(picture.data(), 100, &decodeOut), -1);
}

// A ReInit that cannot open the encoder again says why, returns -1 and leaves the object closed (no
// half-made encoder to feed); Init opens it again.
TEST(VideoEncode, AFailedReInitClosesTheObject) {
  auto log = CaptureLog::Install();
  auto encoder = ICodecInterface::Create(AV_CODEC_TYPE_H264ENC);
  VideoCodecParam p = EncoderParam(PIX_FMT_YUYV422, 64, 48);
  ASSERT_EQ(encoder->Init(AV_CODEC_TYPE_H264ENC, &p), 0);
  std::vector<uint8_t> picture = Yuyv(64, 48);
  CVideoEncodeOutParam out;
  ASSERT_EQ(encoder->Encode(picture.data(), static_cast<int>(picture.size()), &out), 1);
  log->Reset();
  // Differs from the working settings in the pixel format alone, so that is what makes the ReInit
  // fail.
  VideoCodecParam none = EncoderParam(PIX_FMT_NONE, 64, 48);
  EXPECT_EQ(encoder->ReInit(&none), -1);
  EXPECT_TRUE(log->Has("[CODE]Encode can not set PIX_FMT_NONE"));
  EXPECT_TRUE(log->Has("[CODE]InitEncode failed"));
  EXPECT_EQ(encoder->Encode(picture.data(), static_cast<int>(picture.size()), &out), -1) << "still open";
  // The original settings open the object again, so the failed attempt left nothing behind that
  // blocks a new Init.
  ASSERT_EQ(encoder->Init(AV_CODEC_TYPE_H264ENC, &p), 0);
  EXPECT_EQ(encoder->Encode(picture.data(), static_cast<int>(picture.size()), &out), 1);
}

TEST(VideoEncode, RefusesNoPixelFormat) {
  auto log = CaptureLog::Install();
  log->Reset();
  auto encoder = ICodecInterface::Create(AV_CODEC_TYPE_H264ENC);
  VideoCodecParam p = EncoderParam(PIX_FMT_NONE, 64, 64);
  EXPECT_EQ(encoder->Init(AV_CODEC_TYPE_H264ENC, &p), -1);
  EXPECT_TRUE(log->Has("[CODE]Encode can not set PIX_FMT_NONE"));
}

// One path through encoder and decoder. dstW and dstH of 0 keep the source size, filterW and
// filterH state the picture size after the filter, and codedW and codedH are expected of both the
// packet and the decoded picture. For example, 160x96 with transpose=1 becomes 96x160, which
// already equals the target and needs no scaling.
struct RoundTrip {
  const char* name;
  CodecType enc, dec;
  PixelFormat in;
  int srcW, srcH, dstW, dstH;
  const char* filter;
  int filterW, filterH;
  int codedW, codedH;
};

class EncodeDecode : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EncodeDecode, PicturesComeBackAtTheCodedSize) {
  const RoundTrip c = GetParam();
  auto encoder = ICodecInterface::Create(c.enc);
  VideoCodecParam p = EncoderParam(c.in, c.srcW, c.srcH, c.dstW, c.dstH);
  std::snprintf(p.filter, sizeof(p.filter), "%s", c.filter);
  p.filterOutWidth = c.filterW;
  p.filterOutHeight = c.filterH;
  ASSERT_EQ(encoder->Init(c.enc, &p), 0);

  std::vector<uint8_t> picture;
  if (c.in == PIX_FMT_YUYV422) {
    picture = Yuyv(c.srcW, c.srcH);
  } else {
    codec_test::FillTestPicture(c.srcW, c.srcH, 0, picture);
  }
  auto decoder = ICodecInterface::Create(c.dec);
  // Zeroed, so the decoder neither scales nor filters, and the size it reports is the size in the
  // coded stream.
  VideoCodecParam dp;
  std::memset(&dp, 0, sizeof(dp));
  dp.ePixelFormat = PIX_FMT_YUV420P;
  ASSERT_EQ(decoder->Init(c.dec, &dp), 0);
  int pictures = 0;
  for (int i = 0; i < 5; ++i) {
    CVideoEncodeOutParam out;
    // The same picture is fed each time; what counts is one packet for each call, from the first
    // one on.
    ASSERT_EQ(encoder->Encode(picture.data(), static_cast<int>(picture.size()), &out), 1) << i;
    EXPECT_EQ(out.width, c.codedW);
    EXPECT_EQ(out.height, c.codedH);
    CVideoDecodeOutParam pic;
    // The packet is handed over straight from the encoder's output, so out has to stay alive and
    // unchanged until this call returns.
    const int n = decoder->Decode(out.outData[0].data, out.outData[0].size, &pic);
    ASSERT_GE(n, 0);
    if (n == 1) {
      ++pictures;
      EXPECT_EQ(pic.width, c.codedW);
      EXPECT_EQ(pic.height, c.codedH);
    }
  }
  // Zero-latency tuning: every picture in gives its packet at once, and the decoder shows each.
  EXPECT_EQ(pictures, 5);
}

// The name field becomes part of the test name, so it must be unique in this list and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeDecode,
    ::testing::Values(
        RoundTrip{"h264_i420_source_size", AV_CODEC_TYPE_H264ENC, AV_CODEC_TYPE_H264DEC, PIX_FMT_YUV420P, 160, 96, 0, 0,
                  "", 0, 0, 160, 96},
        RoundTrip{"h264_yuyv_scaled", AV_CODEC_TYPE_H264ENC, AV_CODEC_TYPE_H264DEC, PIX_FMT_YUYV422, 320, 240, 160, 120,
                  "", 0, 0, 160, 120},
        RoundTrip{"h264_yuyv_turned", AV_CODEC_TYPE_H264ENC, AV_CODEC_TYPE_H264DEC, PIX_FMT_YUYV422, 320, 176, 176,
                  320, "transpose=3", 176, 320, 176, 320},
        RoundTrip{"h264_i420_turned_no_scaler", AV_CODEC_TYPE_H264ENC, AV_CODEC_TYPE_H264DEC, PIX_FMT_YUV420P, 160, 96,
                  96, 160, "transpose=1", 96, 160, 96, 160},
        RoundTrip{"h265_i420", AV_CODEC_TYPE_HEVCENC, AV_CODEC_TYPE_HEVCDEC, PIX_FMT_YUV420P, 160, 96, 0, 0, "", 0, 0,
                  160, 96}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });
