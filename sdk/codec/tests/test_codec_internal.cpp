// Byte layouts and size rules of the codec library, checked on its internal helpers, and the
// hardware probe on a machine without hardware decoders.

#include "audio_codec.h"
#include "capture_log.h"
#include "hw_samples.h"
#include "lanczos_scaler.h"
#include "mapped_pictures.h"
#include "pack_audio.h"
#include "video_codec.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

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
  // Answers are kept for the life of the process, per codec type and adapter: every run of this
  // test in the process probes adapters of its own.
  static unsigned runs = 0;
  const unsigned a = 2 * runs++;
  const std::string adapter = "[" + std::to_string(a) + "]";
  const std::string nextAdapter = "[" + std::to_string(a + 1) + "]";

  g_log->Reset();
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC, a));
  EXPECT_TRUE(g_log->Lines().empty());  // not a hardware type: nothing probed or logged

  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC_DXVA2, a));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[7]" + adapter));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[7]" + adapter + " Codec Init failed"));
  g_log->Reset();
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC_DXVA2, a));
  EXPECT_TRUE(g_log->Lines().empty());  // cached
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_H264DEC_DXVA2, a + 1));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[7]" + nextAdapter));  // another adapter probes again

  g_log->Reset();
  ICodecInterface::Prepare(HW_DECODER_D3D11VA, a);
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[9]" + adapter));
  EXPECT_TRUE(g_log->Has("[CODE]CheckHardwareDecode[6]" + adapter));
  g_log->Reset();
  ICodecInterface::Prepare(HW_DECODER_D3D11VA, a);
  ICodecInterface::Prepare(static_cast<HardwareDecoderType>(4), a);
  ICodecInterface::Prepare(static_cast<HardwareDecoderType>(-1), a);
  EXPECT_TRUE(g_log->Lines().empty());
  EXPECT_FALSE(ICodecInterface::CheckHardwareDecode(AV_CODEC_TYPE_HEVCDEC_D3D11VA, a));
}

// The decoder's own Lanczos scaler against a Lanczos worked out in floating point (three lobes,
// widened by the shrink factor, edge pixels repeated), both turned into BGRA the same way. Sizes
// with odd sides and widths that leave a tail past the vector loops; both vector widths.
namespace {

double Lanczos3(double t) {
  t = std::fabs(t);
  if (t < 1e-9) return 1.0;
  if (t >= 3.0) return 0.0;
  return 3.0 * std::sin(M_PI * t) * std::sin(M_PI * t / 3.0) / (M_PI * M_PI * t * t);
}

// One plane scaled in doubles, rows then columns, rounded and clamped once at the end.
std::vector<uint8_t> ReferencePlane(const std::vector<uint8_t>& src, int sw, int sh, int dw, int dh) {
  auto weights = [](int s, int d, int i, int& first, std::vector<double>& w) {
    const double scale = double(s) / d, stretch = std::max(1.0, scale), support = 3.0 * stretch;
    const double center = (i + 0.5) * scale - 0.5;
    first = int(std::floor(center - support)) + 1;
    const int n = int(std::ceil(2 * support)) + 1;
    w.assign(n, 0);
    double sum = 0;
    for (int k = 0; k < n; ++k) sum += w[k] = Lanczos3((first + k - center) / stretch);
    for (double& x : w) x /= sum;
  };
  std::vector<double> down(size_t(sw) * dh);
  std::vector<double> w;
  int first = 0;
  for (int y = 0; y < dh; ++y) {
    weights(sh, dh, y, first, w);
    for (int x = 0; x < sw; ++x) {
      double acc = 0;
      for (size_t k = 0; k < w.size(); ++k) acc += w[k] * src[size_t(std::clamp(first + int(k), 0, sh - 1)) * sw + x];
      down[size_t(y) * sw + x] = acc;
    }
  }
  std::vector<uint8_t> out(size_t(dw) * dh);
  for (int x = 0; x < dw; ++x) {
    weights(sw, dw, x, first, w);
    for (int y = 0; y < dh; ++y) {
      double acc = 0;
      for (size_t k = 0; k < w.size(); ++k) acc += w[k] * down[size_t(y) * sw + std::clamp(first + int(k), 0, sw - 1)];
      out[size_t(y) * dw + x] = uint8_t(std::clamp(std::lround(acc), 0L, 255L));
    }
  }
  return out;
}

// A picture with detail everywhere: a diagonal ramp, a hard-edged bar and noise.
std::vector<uint8_t> TestPlane(int w, int h, unsigned seed) {
  std::vector<uint8_t> p(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      int v = (x * 255 / std::max(1, w - 1) + y * 128 / std::max(1, h - 1)) / 2 + int((seed >> 16) % 41) - 20;
      if (x > w / 3 && x < w / 2) v = 235;
      p[size_t(y) * w + x] = uint8_t(std::clamp(v, 16, 240));
    }
  return p;
}

}  // namespace

TEST(LanczosScaler, MatchesAFloatingPointLanczosAtEverySize) {
  struct Case {
    int sw, sh, dw, dh;
  } cases[] = {
      {720, 1280, 198, 352},  // a phone's picture into a preview tile
      {720, 1280, 405, 720},  // into a phone window
      {1280, 720, 352, 198},  // turned
      {721, 1279, 199, 351},  // odd sides, tails past the vector loops
      {64, 48, 17, 13},       // smaller than one wide vector per row of the output
      {100, 60, 100, 60},     // same size: only the filter's own smoothing
      {90, 160, 180, 320},    // enlarged
      {720, 1280, 72, 128},   // ten times smaller: the longest filter
  };
  for (bool wide : {true, false}) {
    LanczosScaler::UseWideVectors(wide);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << (wide ? " wide" : ""));
      // Chroma at half the output's width (its whole width when odd) and its full height.
      const int cw = (c.sw + 1) / 2, ch = (c.sh + 1) / 2, dcw = c.dw % 2 ? c.dw : c.dw / 2;
      const auto y = TestPlane(c.sw, c.sh, 1), u = TestPlane(cw, ch, 2), v = TestPlane(cw, ch, 3);
      LanczosScaler scaler;
      ASSERT_TRUE(scaler.Init(c.sw, c.sh, c.dw, c.dh, false));
      const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
      const int strides[3] = {c.sw, cw, cw};
      std::vector<uint8_t> got(size_t(c.dw) * c.dh * 4 + 4, 0xA5);
      scaler.Scale(planes, strides, got.data(), c.dw * 4);
      EXPECT_EQ(got.back(), 0xA5) << "written past the output";

      const auto ry = ReferencePlane(y, c.sw, c.sh, c.dw, c.dh);
      const auto ru = ReferencePlane(u, cw, ch, dcw, c.dh), rv = ReferencePlane(v, cw, ch, dcw, c.dh);
      std::vector<uint8_t> want(size_t(c.dw) * c.dh * 4);
      if (c.sw == c.dw && c.sh == c.dh) {
        libyuv::I420ToARGB(y.data(), c.sw, u.data(), cw, v.data(), cw, want.data(), c.dw * 4, c.dw, c.dh);
      } else {
        (c.dw % 2 ? libyuv::I444ToARGB : libyuv::I422ToARGB)(ry.data(), c.dw, ru.data(), dcw, rv.data(), dcw,
                                                              want.data(), c.dw * 4, c.dw, c.dh);
      }
      int worst = 0;
      for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
      // One step of rounding in the planes becomes at most 3 in a colour channel.
      EXPECT_LE(worst, 3);
    }
  }
  LanczosScaler::UseWideVectors(true);
}

TEST(LanczosScaler, FiltersKeepBrightnessAndRefuseWhatTheyCannotDo) {
  LanczosScaler::Filter f;
  for (auto [src, dst] : {std::pair{720, 198}, {1280, 352}, {3, 1}, {1, 1}, {99, 300}}) {
    ASSERT_TRUE(LanczosScaler::MakeFilter(src, dst, f)) << src << " -> " << dst;
    EXPECT_EQ(f.taps % 8, 0);
    for (int i = 0; i < dst; ++i) {
      int sum = 0;
      for (int k = 0; k < f.taps; ++k) sum += f.coeff[size_t(i) * f.taps + k];
      EXPECT_EQ(sum, 1 << 14) << src << " -> " << dst << " output " << i;
    }
  }
  EXPECT_FALSE(LanczosScaler::MakeFilter(1280, 50, f)) << "a filter longer than the scaler takes";
  EXPECT_FALSE(LanczosScaler::MakeFilter(0, 10, f));
  LanczosScaler scaler;
  EXPECT_FALSE(scaler.Init(720, 1280, 0, 352, false));
  EXPECT_FALSE(scaler.Init(720, 1280, 40, 60, false)) << "18 times smaller";
}

TEST(MappedPictures, FrameBufferRowsAlignedAndWholeAreaWritable) {
  struct Case {
    AVPixelFormat format;
    int width, height;
  } cases[] = {
      {AV_PIX_FMT_BGRA, 198, 352}, {AV_PIX_FMT_BGRA, 1, 1},   {AV_PIX_FMT_YUV420P, 720, 1280},
      {AV_PIX_FMT_NV12, 33, 17},   {AV_PIX_FMT_YUV420P, 7, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << c.width << "x" << c.height);
    AVFrame* frame = av_frame_alloc();
    frame->format = c.format;
    frame->width = c.width;
    frame->height = c.height;
    ASSERT_EQ(0, MappedFrameBuffer(frame));
    ASSERT_NE(frame->buf[0], nullptr);
    int minimum[4] = {};
    ASSERT_GE(av_image_fill_linesizes(minimum, c.format, c.width), 0);
    const uint8_t* begin = frame->buf[0]->data;
    const uint8_t* end = begin + frame->buf[0]->size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(begin) % 4096, 0u) << "a buffer of its own pages";
    for (int i = 0; i < 4 && frame->data[i] != nullptr; ++i) {
      EXPECT_EQ(frame->linesize[i] % 64, 0);
      EXPECT_GE(frame->linesize[i], minimum[i]);
      const int rows = i == 0 || c.format == AV_PIX_FMT_BGRA ? c.height : (c.height + 1) / 2;
      ASSERT_LE(frame->data[i] + static_cast<size_t>(frame->linesize[i]) * rows, end);
      std::memset(frame->data[i], 0x5A, static_cast<size_t>(frame->linesize[i]) * rows);
    }
    EXPECT_EQ(frame->extended_data, frame->data);
    av_frame_free(&frame);
  }
  // Packed rows: each right behind the one before, as a host that takes packed pictures reads them.
  for (int width : {198, 1, 33}) {
    AVFrame* packed = av_frame_alloc();
    packed->format = AV_PIX_FMT_BGRA;
    packed->width = width;
    packed->height = 5;
    ASSERT_EQ(0, MappedFrameBuffer(packed, 1));
    EXPECT_EQ(packed->linesize[0], width * 4);
    EXPECT_EQ(packed->data[1], nullptr);
    std::memset(packed->data[0], 0x77, static_cast<size_t>(width) * 4 * 5);
    av_frame_free(&packed);
  }
  AVFrame* bad = av_frame_alloc();
  bad->format = AV_PIX_FMT_BGRA;
  EXPECT_LT(MappedFrameBuffer(bad), 0) << "no size";
  bad->width = bad->height = 4;
  EXPECT_LT(MappedFrameBuffer(bad, 3), 0) << "a row alignment that is no power of two";
  av_frame_free(&bad);
}
