// The video decoder on H.264 and H.265 streams made in the test: native and fitted sizes, format
// conversion, filters, size changes, damaged input and the picture helpers.

#include <codec/codec_interface.h>

#include "capture_log.h"
#include "test_media.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>

using namespace codec_interface;
using codec_test::CaptureLog;
using codec_test::EncodeVideo;
using codec_test::VideoStream;

namespace {

// Every line the library writes is kept in memory from the start of the program.
const auto g_log = CaptureLog::Install();

// Streams are made once per encoder and size and shared by the cases.
const VideoStream& Stream(const char* encoder, int w, int h, int frames = 12) {
  // The lock stays held while a missing stream is encoded, so a second caller asking for the same
  // key waits and then finds it. The returned reference outlives the lock because std::map never
  // moves its elements when others are added.
  static std::mutex mutex;
  static std::map<std::string, VideoStream> cache;
  std::lock_guard<std::mutex> lock(mutex);
  // The frame count is part of the key, so requests for 2 and 4 frames of one size are separate
  // streams. For libx264, 64, 128 and 12 the key is "libx26464x128/12".
  const std::string key = std::string(encoder) + std::to_string(w) + "x" + std::to_string(h) + "/" +
                          std::to_string(frames);
  auto it = cache.find(key);
  if (it == cache.end()) {
    codec_test::VideoOptions options;
    // With a gop of 6 a stream of 12 pictures has a second key picture at unit 6. The
    // damaged-input case relies on that to resume decoding there.
    options.gop = 6;
    // The result is stored whatever it holds. A stream without units would be returned again on
    // later calls rather than encoded anew, so cases check for empty units before they index them.
    it = cache.emplace(key, EncodeVideo(encoder, w, h, frames, options)).first;
  }
  return it->second;
}

// The defaults ask for the source size: a zero side in dstW or dstH turns fitting off, and keep =
// 1 preserves the aspect ratio when both sides are given.
VideoCodecParam DecoderParam(PixelFormat format, int dstW = 0, int dstH = 0, uint8_t keep = 1) {
  VideoCodecParam p;
  // Zeroing first leaves the filter text empty and srcWidth and srcHeight at 0, which lets the
  // decoder accept a source of whatever size. Cases that need a filter or a fixed source size set
  // those fields afterwards.
  std::memset(&p, 0, sizeof(p));
  p.ePixelFormat = format;
  p.dstWidth = dstW;
  p.dstHeight = dstH;
  p.keepAspect = keep;
  return p;
}

// Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A failed
// Init is recorded, but the object is still returned and the case goes on.
std::shared_ptr<ICodecInterface> OpenDecoder(CodecType type, const VideoCodecParam& p) {
  auto codec = ICodecInterface::Create(type);
  EXPECT_EQ(codec->Init(type, &p), 0);
  return codec;
}

// Decodes |unit| into |out| (cleared first).
int DecodeUnit(ICodecInterface& codec, const std::vector<uint8_t>& unit, CVideoDecodeOutParam& out) {
  out.Clear();
  return codec.Decode(unit.data(), static_cast<int>(unit.size()), &out);
}

// Reads one byte of the first plane of entry 0. Rows are stepped by linesize, which may exceed the
// picture width. It fits planar layouts with 8-bit luma and checks no bounds, so the caller must
// have a decoded picture in hand.
uint8_t LumaAt(const CVideoDecodeOutParam& out, int x, int y) {
  return out.outData[0].data[0][y * out.outData[0].linesize[0] + x];
}

// For cases that check log lines. The log is emptied before each test, so a match cannot come from
// an earlier one; a case that needs a narrower window calls Reset again just before the step it
// watches.
class CodecLogTest : public ::testing::Test {
protected:
  void SetUp() override {
    log_ = CaptureLog::Install();
    log_->Reset();
  }
  std::shared_ptr<CaptureLog> log_;
};

} // namespace

// Pairs the encoder that makes the stream with the decoder type that has to read it.
struct NativeCase {
  const char* encoder;
  CodecType type;
};

class NativeDecode : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativeDecode, EveryUnitGivesItsPictureAtTheSourceSize) {
  const NativeCase c = GetParam();
  const VideoStream& s = Stream(c.encoder, 176, 320);
  ASSERT_FALSE(s.units.empty()) << "the test stream could not be made";
  // PIX_FMT_NONE with no target size asks for the decoder's own picture without conversion, which
  // for these streams is reported as PIX_FMT_YUV420P.
  auto codec = OpenDecoder(c.type, DecoderParam(PIX_FMT_NONE));
  EXPECT_EQ(codec->GetCodecType(), c.type);
  CVideoDecodeOutParam out;
  int pictures = 0;
  for (const auto& unit : s.units) {
    const int n = DecodeUnit(*codec, unit, out);
    ASSERT_GE(n, 0);
    // A result of 0 means the unit was taken but gave no picture. It is tolerated here so that the
    // total after the loop reports how many are missing, instead of the first gap ending the test.
    if (n == 0) continue;
    ++pictures;
    EXPECT_EQ(out.width, 176);
    EXPECT_EQ(out.height, 320);
    EXPECT_EQ(out.pixelFormat, PIX_FMT_YUV420P);
    EXPECT_EQ(out.decodeError, 0);
    // Left half bright, right half dark, as the pictures were made.
    EXPECT_NEAR(LumaAt(out, 10, 300), 200, 6);
    // Columns 10 and 160 lie on either side of the middle column 88, and the margin of 6 levels
    // allows for the loss of compression.
    EXPECT_NEAR(LumaAt(out, 160, 300), 50, 6);
  }
  // Low-latency streams: one picture per unit, none held back.
  EXPECT_EQ(pictures, static_cast<int>(s.units.size()));
}

INSTANTIATE_TEST_SUITE_P(Codecs, NativeDecode,
                         ::testing::Values(NativeCase{"libx264", AV_CODEC_TYPE_H264DEC},
                                           NativeCase{"libx265", AV_CODEC_TYPE_HEVCDEC}));

struct FitCase {
  int srcW, srcH, dstW, dstH;
  uint8_t keep;
  int outW, outH;
};

class FittedDecode : public ::testing::TestWithParam<FitCase> {};

TEST_P(FittedDecode, OutputSizeFollowsTheRequestAndAspect) {
  const FitCase c = GetParam();
  const VideoStream& s = Stream("libx264", c.srcW, c.srcH, 2);
  ASSERT_FALSE(s.units.empty());
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_BGRA, c.dstW, c.dstH, c.keep));
  CVideoDecodeOutParam out;
  // One unit is enough, since the first unit of a stream is a key picture and must give its output
  // at once.
  ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
  EXPECT_EQ(out.width, c.outW);
  EXPECT_EQ(out.height, c.outH);
  EXPECT_EQ(out.pixelFormat, PIX_FMT_BGRA);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FittedDecode,
                         ::testing::Values(FitCase{720, 1280, 1000, 1000, 1, 562, 1000},
                                           FitCase{720, 1280, 1280, 720, 1, 405, 720},
                                           FitCase{1280, 720, 1000, 1000, 1, 1000, 562},
                                           FitCase{720, 1280, 360, 640, 1, 360, 640},   // same aspect
                                           FitCase{720, 1280, 1000, 1000, 0, 1000, 1000},  // stretched
                                           FitCase{720, 1280, 0, 500, 1, 720, 1280}));     // a 0 side: source

// A BGRA host's picture at another size is what libswscale's Lanczos scaler makes of the decoded
// picture: the same where the picture is enlarged (or only converted), within a few levels where it
// shrinks (the decoder's own scaler). Hard edges in brightness and in both colour planes.
TEST(VideoDecode, ScaledPicturesAgreeWithLibswscale) {
  // A tolerance of 0 demands identical colour bytes. The shrinking rows allow 6 levels because
  // there the two scalers may round and weigh samples differently.
  struct Case {
    int srcW, srcH, dstW, dstH;
    int tolerance;  // largest difference of a colour channel
  } cases[] = {
      {360, 640, 540, 960, 0},   // 1.5 times larger
      {176, 320, 352, 640, 0},   // twice larger
      {360, 640, 360, 640, 0},   // same size: converted only
      {360, 640, 540, 640, 0},   // wider only
      {720, 1280, 405, 720, 6},  // into a phone window
      {720, 1280, 198, 352, 6},  // into a preview tile
      {1280, 720, 352, 198, 6},  // turned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srcW << "x" << c.srcH << " -> " << c.dstW << "x" << c.dstH);
    codec_test::VideoOptions options;
    // The plain test picture would hardly exercise the chroma planes; edges in colour show a
    // shifted or wrongly filtered plane as a large difference.
    options.colourEdges = true;
    const VideoStream s = EncodeVideo("libx264", c.srcW, c.srcH, 1, options);
    ASSERT_FALSE(s.units.empty());
    // The decoded picture as it is, and the host's picture.
    auto plain = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_YUV420P));
    CVideoDecodeOutParam yuv;
    ASSERT_EQ(DecodeUnit(*plain, s.units[0], yuv), 1);
    ASSERT_EQ(yuv.width, c.srcW);
    // The aspect is not kept, so the output is exactly dstW x dstH. Otherwise the "wider only"
    // row, 360x640 into 540x640, would stay at 360x640 and test no scaling.
    auto scaled = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_BGRA, c.dstW, c.dstH, 0));
    CVideoDecodeOutParam got;
    ASSERT_EQ(DecodeUnit(*scaled, s.units[0], got), 1);
    ASSERT_EQ(got.width, c.dstW);
    ASSERT_EQ(got.height, c.dstH);

    // The reference starts from the decoded planes, not from the picture that was encoded, so
    // compression loss is the same on both sides and only scaling and colour conversion are
    // compared.
    SwsContext* sws = sws_getContext(c.srcW, c.srcH, AV_PIX_FMT_YUV420P, c.dstW, c.dstH, AV_PIX_FMT_BGRA,
                                     SWS_LANCZOS, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    // libswscale writes whole vectors: rows padded to 64 bytes and slack after the last one, as
    // av_frame_get_buffer would give (a tight buffer is overrun at its end).
    const int wantStride = (c.dstW * 4 + 63) & ~63;
    // For a width of 540 a row has 2160 bytes and the stride becomes 2176. The buffer is sized by
    // stride, not by width, plus the slack.
    std::vector<uint8_t> want(size_t(wantStride) * c.dstH + 64);
    uint8_t* dst[4] = {want.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {wantStride, 0, 0, 0};
    const uint8_t* src[4] = {yuv.outData[0].data[0], yuv.outData[0].data[1], yuv.outData[0].data[2], nullptr};
    const int srcStride[4] = {yuv.outData[0].linesize[0], yuv.outData[0].linesize[1], yuv.outData[0].linesize[2], 0};
    // sws_scale returns the number of output rows written, so anything but dstH would leave part
    // of the reference unset and make the comparison meaningless.
    ASSERT_EQ(sws_scale(sws, src, srcStride, 0, c.srcH, dst, dstStride), c.dstH);
    sws_freeContext(sws);

    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < c.dstH; ++y) {
      const uint8_t* row = got.outData[0].data[0] + size_t(y) * got.outData[0].linesize[0];
      for (int x = 0; x < c.dstW; ++x) {
        // The fourth byte, alpha, is left out of the comparison.
        for (int k = 0; k < 3; ++k) {  // B, G, R
          const int d = std::abs(int(row[x * 4 + k]) - int(want[size_t(y) * wantStride + x * 4 + k]));
          // Keeps the position of the first pixel with the largest difference, so that a failure
          // says where to look.
          if (d > worst) worst = d, wx = x, wy = y;
        }
      }
    }
    EXPECT_LE(worst, c.tolerance) << "at " << wx << "," << wy;
  }
}

// A source size change whose output cannot be scaled (a picture so flat that it fits into no row
// of the requested box) gives -1 with the reason; the next picture of a usable size decodes again.
TEST_F(CodecLogTest, ASizeChangeThatCannotBeScaledFailsThatPictureOnly) {
  // The 8x8 box keeps the aspect, so 64x128 becomes 4x8. For 256x16 the height would be 8 * 16 /
  // 256 = 0.5, which is cut to 0 rows.
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_BGRA, 8, 8));
  const VideoStream& tall = Stream("libx264", 64, 128, 2);
  const VideoStream& flat = Stream("libx264", 256, 16, 2);  // 8 x 0 in the box
  CVideoDecodeOutParam out;
  ASSERT_EQ(DecodeUnit(*codec, tall.units[0], out), 1);
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 8);
  // Emptied here so that the failure line below can only come from the flat picture.
  log_->Reset();
  EXPECT_EQ(DecodeUnit(*codec, flat.units[0], out), -1);
  EXPECT_TRUE(log_->Has("[CODE]SwsCtxInit failed"));
  // The same decoder is used without a new Init. Unit 0 can be decoded on its own, so returning to
  // the first stream needs nothing from before the failure.
  ASSERT_EQ(DecodeUnit(*codec, tall.units[0], out), 1);
  EXPECT_EQ(out.width, 4);
  EXPECT_EQ(out.height, 8);
}

// The offsets are in bytes. In a 64 pixel row, column 60 lies in the dark half and columns 1 and 4
// in the bright half, so BGRA reads byte 240 and YUYV422 byte 120. The halves are grey, which is
// why one expected value serves whichever colour channel is read.
struct FormatCase {
  PixelFormat format;
  int bytesPerPixel;  // of the packed copy, times 2 (4:2:0 and 4:2:2 layouts included)
  int rowBytes;       // of the first plane, per pixel of width
  // Where the bright left and the dark right sample sit in a packed row, and their values.
  int brightOffset, darkOffset, brightValue, darkValue;
};

class FormatConversion : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FormatConversion, PackedCopyHoldsTheConvertedPicture) {
  const FormatCase c = GetParam();
  const int w = 64, h = 48;
  const VideoStream& s = Stream("libx264", w, h, 2);
  ASSERT_FALSE(s.units.empty());
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(c.format));
  CVideoDecodeOutParam out;
  ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
  EXPECT_EQ(out.pixelFormat, c.format);
  // Starts as a different value from the formats tested, so the check below proves that the call
  // filled it in.
  PixelFormat reported = PIX_FMT_NONE;
  const int size = ICodecInterface::ImageGetBufferSize(c.format, reported, w, h);
  EXPECT_EQ(reported, c.format);
  // The field holds twice the bytes per pixel to stay a whole number: 64 * 48 * 3 / 2 = 4608 for
  // the 4:2:0 layouts and 64 * 48 * 8 / 2 = 12288 for BGRA.
  EXPECT_EQ(size, w * h * c.bytesPerPixel / 2);
  std::vector<uint8_t> packed(size);
  // The copy returns the number of bytes written, which has to match the size computed beforehand.
  ASSERT_EQ(ICodecInterface::ImageCopyToBuffer(packed.data(), size, out, 0), size);
  const int row = h - 4;  // below the moving block
  // The packed copy has no padding between rows, unlike the decoder's planes, so the row length
  // follows from the width alone. Row 44 of a BGRA picture starts at 44 * 256 = 11264.
  const int rowBytes = w * c.rowBytes;
  EXPECT_NEAR(packed[row * rowBytes + c.brightOffset], c.brightValue, 8);
  EXPECT_NEAR(packed[row * rowBytes + c.darkOffset], c.darkValue, 8);
}

// Y 200 and 50 in limited range give about 214 and 40 in full-range RGB.
INSTANTIATE_TEST_SUITE_P(Formats, FormatConversion,
                         ::testing::Values(FormatCase{PIX_FMT_BGRA, 8, 4, 4, 4 * 60, 214, 40},
                                           FormatCase{PIX_FMT_RGBA, 8, 4, 4 + 1, 4 * 60 + 1, 214, 40},
                                           FormatCase{PIX_FMT_RGB24, 6, 3, 3 * 4, 3 * 60, 214, 40},
                                           FormatCase{PIX_FMT_YUV420P, 3, 1, 4, 60, 200, 50},
                                           FormatCase{PIX_FMT_NV12, 3, 1, 4, 60, 200, 50},
                                           FormatCase{PIX_FMT_YUYV422, 4, 2, 2 * 4, 2 * 60, 200, 50}));

TEST(VideoDecode, FilterTextAppliesAndABadTextLetsPicturesPass) {
  const VideoStream& s = Stream("libx264", 64, 128, 4);
  ASSERT_FALSE(s.units.empty());
  struct Case {
    const char* filter;
    // The expected output size: transpose swaps the sides of the 64x128 source, crop cuts out
    // 32x32, and the unknown filter leaves the size as it was.
    int w, h;
  } cases[] = {{"transpose=1", 128, 64}, {"crop=32:32:0:0", 32, 32}, {"no_such_filter=3", 64, 128}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    VideoCodecParam p = DecoderParam(PIX_FMT_YUV420P);
    std::snprintf(p.filter, sizeof(p.filter), "%s", c.filter);
    auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, p);
    CVideoDecodeOutParam out;
    // More than one unit is decoded because the filter graph has to keep working after its first
    // picture. With the bad text, each of these calls must still return the unfiltered picture.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(DecodeUnit(*codec, s.units[i], out), 1);
      EXPECT_EQ(out.width, c.w);
      EXPECT_EQ(out.height, c.h);
    }
  }
}

TEST(VideoDecode, FilterFollowsASizeChangeOfTheSource) {
  // A transpose graph built for one picture size must not be fed pictures of another.
  const VideoStream& a = Stream("libx264", 64, 128, 2);
  const VideoStream& b = Stream("libx264", 160, 96, 2);
  VideoCodecParam p = DecoderParam(PIX_FMT_NONE);
  std::snprintf(p.filter, sizeof(p.filter), "transpose=1");
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, p);
  CVideoDecodeOutParam out;
  ASSERT_EQ(DecodeUnit(*codec, a.units[0], out), 1);
  EXPECT_EQ(out.width, 128);
  // The transposed sides of 160x96 are 96x160. Both come back from the very call that meets the
  // new size, so the graph is remade before that picture is filtered.
  ASSERT_EQ(DecodeUnit(*codec, b.units[0], out), 1);
  EXPECT_EQ(out.width, 96);
  EXPECT_EQ(out.height, 160);
}

TEST_F(CodecLogTest, FixedSourceSizeRefusesOtherPictures) {
  const VideoStream& s = Stream("libx264", 64, 128, 2);
  VideoCodecParam p = DecoderParam(PIX_FMT_NONE);
  // A source size given at Init is binding. 128x64 has the sides of the stream swapped and so the
  // same pixel count, which means that comparing areas alone would not notice the difference.
  p.srcWidth = 128;
  p.srcHeight = 64;
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, p);
  CVideoDecodeOutParam out;
  EXPECT_EQ(DecodeUnit(*codec, s.units[0], out), -1);
  // A refused picture must not leave an entry behind for the caller to read.
  EXPECT_EQ(out.count, 0);
  EXPECT_TRUE(log_->Has("[CODE]Src pix changed [128*64]->[64*128]"));
}

TEST_F(CodecLogTest, OpenSourceSizeFollowsAChangeWithinTheSameCall) {
  const VideoStream& a = Stream("libx264", 64, 128, 4);
  const VideoStream& b = Stream("libx264", 96, 96, 4);
  // In the 200x200 box 64x128 becomes 100x200 and 96x96 becomes 200x200, so the output size also
  // shows that the scaler was set up again for the second source.
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_BGRA, 200, 200));
  CVideoDecodeOutParam out;
  ASSERT_EQ(DecodeUnit(*codec, a.units[0], out), 1);
  EXPECT_EQ(out.width, 100);
  EXPECT_EQ(out.height, 200);
  // The picture that brings the new size is returned by the same call. It is not spent on
  // reconfiguring the decoder.
  ASSERT_EQ(DecodeUnit(*codec, b.units[0], out), 1);
  EXPECT_EQ(out.width, 200);
  EXPECT_EQ(out.height, 200);
  EXPECT_TRUE(log_->Has("[CODE]Src pix changed[64*128]->[96*96] DecodeChangeSize"));
  // The later pictures of this stream build on its first one. They decode only if the size change
  // kept the decoder's reference pictures.
  for (size_t i = 1; i < b.units.size(); ++i) EXPECT_EQ(DecodeUnit(*codec, b.units[i], out), 1);
}

TEST(VideoDecode, DamagedUnitsGiveMinusTwoAndTheNextKeyPictureDecodes) {
  for (const char* encoder : {"libx264", "libx265"}) {
    SCOPED_TRACE(encoder);
    const VideoStream& s = Stream(encoder, 64, 128, 12);
    ASSERT_GE(s.units.size(), 7u);
    // Recovery below jumps to unit 6, which works only if that unit is a key picture. This follows
    // from the gop set in Stream.
    ASSERT_TRUE(s.key[6]);
    const CodecType type = std::strcmp(encoder, "libx264") == 0 ? AV_CODEC_TYPE_H264DEC : AV_CODEC_TYPE_HEVCDEC;
    // The fixed seed gives the same noise on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> startThenNoise(4 + noise.size(), 0);
    // Bytes 0 0 0 1 form an Annex B start code, so here the decoder finds a unit to parse and has
    // to reject its contents, not just the lack of a start.
    startThenNoise[3] = 1;
    std::copy(noise.begin(), noise.end(), startThenNoise.begin() + 4);
    // Four kinds of damage: noise from the first byte, noise behind a start code, 64 zero bytes,
    // and a single 0xFF byte.
    std::vector<std::vector<uint8_t>> garbage = {noise, startThenNoise, std::vector<uint8_t>(64, 0),
                                                 std::vector<uint8_t>(1, 0xFF)};
    for (size_t g = 0; g < garbage.size(); ++g) {
      SCOPED_TRACE(g);
      // A new decoder for each kind keeps the state left by one piece of damage from affecting the
      // next. It decodes a good picture first, so the damage arrives in the middle of a running
      // stream.
      auto codec = OpenDecoder(type, DecoderParam(PIX_FMT_NONE));
      CVideoDecodeOutParam out;
      ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
      EXPECT_EQ(DecodeUnit(*codec, garbage[g], out), -2);
      EXPECT_EQ(out.count, 0);
      // Units 1 to 5 are skipped. The key picture needs none of them, so it must decode by itself
      // right after the damage.
      EXPECT_EQ(DecodeUnit(*codec, s.units[6], out), 1);
      EXPECT_EQ(out.width, 64);
      EXPECT_NEAR(LumaAt(out, 4, 120), 200, 6);
    }
  }
}

TEST(VideoDecode, UnitIsNotReadBeyondItsLength) {
  // The unit sits at the very end of its own allocation: any read past it is an AddressSanitizer
  // report. A key unit and its first half both stay within bounds.
  const VideoStream& s = Stream("libx264", 64, 128, 2);
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_NONE));
  CVideoDecodeOutParam out;
  // Whole, half, and the length of the second unit. The bytes come from unit 0 each time, so the
  // third length is normally another cut of the same key unit.
  for (size_t len : {s.units[0].size(), s.units[0].size() / 2, s.units[1].size()}) {
    // An array of exactly len bytes is used because a vector may own spare capacity, where a read
    // past the end could go unnoticed. make_unique also zeroes it, so a length beyond unit 0 would
    // end in zeros.
    auto exact = std::make_unique<uint8_t[]>(len);
    std::memcpy(exact.get(), s.units[0].data(), std::min(len, s.units[0].size()));
    out.Clear();
    const int r = codec->Decode(exact.get(), static_cast<int>(len), &out);
    // A cut unit may give a picture, nothing, or a damage result, depending on where the cut
    // falls. A refusal of the arguments, -1, is not accepted.
    EXPECT_TRUE(r == 0 || r == 1 || r == -2) << r;
  }
}

TEST_F(CodecLogTest, ResetDecodeEasyParamTakesEffectAtTheNextPicture) {
  const VideoStream& s = Stream("libx264", 176, 320, 6);
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_BGRA, 88, 160));
  CVideoDecodeOutParam out;
  ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
  EXPECT_EQ(out.width, 88);

  DecodeEasyParam same;
  // Clears the filter text as well, so this request equals what the decoder was opened with.
  std::memset(&same, 0, sizeof(same));
  same.width = 88;
  same.height = 160;
  // A request equal to the current settings must not cause a rebuild. The missing log line is what
  // shows it, since the output size would be 88 either way.
  log_->Reset();
  codec->ResetDecodeEasyParam(same);
  ASSERT_EQ(DecodeUnit(*codec, s.units[1], out), 1);
  EXPECT_EQ(out.width, 88);
  EXPECT_FALSE(log_->Has("reset decode easy param"));

  DecodeEasyParam bigger = same;
  bigger.width = 352;
  bigger.height = 640;
  std::snprintf(bigger.filter, sizeof(bigger.filter), "transpose=1");
  codec->ResetDecodeEasyParam(bigger);
  ASSERT_EQ(DecodeUnit(*codec, s.units[2], out), 1);
  // The result is the requested 352x640 turned by the transpose. Fitting the already turned
  // 320x176 picture into that box would have given a width of 352 instead.
  EXPECT_EQ(out.width, 640);
  EXPECT_EQ(out.height, 352);
  // The line reports the size as requested, before the filter turns it.
  EXPECT_TRUE(log_->Has("[CODE]reset decode easy param [352*640]"));
}

TEST(VideoDecode, ResetFromAnotherThreadWhileDecoding) {
  const VideoStream& s = Stream("libx264", 176, 320, 24);
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_BGRA, 176, 320));
  // Shared by the two threads, hence atomic: the decoding loop below decides when the other thread
  // stops.
  std::atomic<bool> done{false};
  std::thread window([&] {
    DecodeEasyParam p;
    std::memset(&p, 0, sizeof(p));
    for (int i = 0; !done.load(); ++i) {
      // Both sizes have the aspect of the 176x320 source, so fitting changes neither of them and a
      // picture can have only one of two sizes.
      p.width = i % 2 ? 88 : 176;
      p.height = i % 2 ? 160 : 320;
      codec->ResetDecodeEasyParam(p);
      std::this_thread::yield();
    }
  });
  CVideoDecodeOutParam out;
  for (const auto& unit : s.units) {
    ASSERT_EQ(DecodeUnit(*codec, unit, out), 1);
    // Which request a picture gets depends on timing, so either size passes, but width and height
    // must belong together.
    EXPECT_TRUE((out.width == 88 && out.height == 160) || (out.width == 176 && out.height == 320));
  }
  // The thread's loop ends on this flag alone, so it has to be set before the join. The join in
  // turn has to come before codec and done go away, as the thread uses both by reference.
  done = true;
  window.join();
}

TEST(VideoDecode, OwnedEntriesOutliveTheNextCall) {
  const VideoStream& s = Stream("libx264", 64, 128, 4);
  for (PixelFormat format : {PIX_FMT_NONE, PIX_FMT_BGRA}) {
    // BGRA is scaled to 32x64. Without conversion the width passed is 0, so the 64 for the height
    // has no effect and the picture stays at the source size.
    auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(format, format == PIX_FMT_BGRA ? 32 : 0, 64));
    // With this flag the entry owns its pixels. Without it they may be held in a cache that later
    // calls reuse.
    CVideoDecodeOutParam kept(OUTPARAM_FLAG_NOT_USE_CACHE);
    ASSERT_EQ(codec->Decode(s.units[0].data(), static_cast<int>(s.units[0].size()), &kept), 1);
    // A copy of the first 8 rows, padding included, taken before further decoding could overwrite
    // them.
    std::vector<uint8_t> before(kept.outData[0].data[0], kept.outData[0].data[0] + kept.outData[0].linesize[0] * 8);
    CVideoDecodeOutParam next;
    ASSERT_EQ(DecodeUnit(*codec, s.units[1], next), 1);
    ASSERT_EQ(DecodeUnit(*codec, s.units[2], next), 1);
    // The kept picture still holds its own pixels.
    EXPECT_EQ(0, std::memcmp(before.data(), kept.outData[0].data[0], before.size()));
    kept.Clear();
    kept.Clear();  // a second pass sees count 0
    EXPECT_EQ(kept.count, 0);
  }
}

TEST(VideoDecode, OwnedEntriesOutliveTheDecoder) {
  // The decoder's own picture (no conversion) and a scaled one: both stay readable after the
  // decoder that made them is gone, whose buffers go back to the system only then.
  const VideoStream& s = Stream("libx264", 64, 128, 4);
  for (PixelFormat format : {PIX_FMT_NONE, PIX_FMT_BGRA}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(format, format == PIX_FMT_BGRA ? 32 : 0, 64));
    CVideoDecodeOutParam kept(OUTPARAM_FLAG_NOT_USE_CACHE);
    ASSERT_EQ(codec->Decode(s.units[0].data(), static_cast<int>(s.units[0].size()), &kept), 1);
    const int rows = kept.height;
    // Covers the whole first plane with its row padding, since linesize and not the width gives
    // the distance between rows.
    const size_t bytes = static_cast<size_t>(kept.outData[0].linesize[0]) * rows;
    std::vector<uint8_t> before(kept.outData[0].data[0], kept.outData[0].data[0] + bytes);
    // Uninit closes the decoder and reset drops the only pointer this case holds to it, so the
    // pixels read below depend on kept alone.
    codec->Uninit();
    codec.reset();
    EXPECT_EQ(0, std::memcmp(before.data(), kept.outData[0].data[0], bytes));
    std::memset(kept.outData[0].data[0], 0x11, bytes);  // still the entry's own to write
    kept.Clear();
  }
}

TEST(VideoDecode, PicturesKeepComingAcrossSizeChangesOfTheSource) {
  // Another source size remakes the pool of picture buffers; pictures of both sizes decode.
  const VideoStream& small = Stream("libx264", 64, 128, 2);
  const VideoStream& large = Stream("libx264", 128, 256, 2);
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_NONE));
  // Going back to the small size makes sure that a change works in both directions and that
  // buffers from the first small stream are not mistaken for usable ones.
  for (const VideoStream* stream : {&small, &large, &small}) {
    for (const auto& unit : stream->units) {
      CVideoDecodeOutParam out;
      ASSERT_EQ(DecodeUnit(*codec, unit, out), 1);
      EXPECT_EQ(out.width, stream->width);
      EXPECT_EQ(out.height, stream->height);
      EXPECT_NEAR(LumaAt(out, 2, out.height / 2), 200, 8) << "left half bright";
      // Columns 2 and width - 3 lie near the two outer edges, so a picture written with the stride
      // of the other size would show up as a wrong brightness.
      EXPECT_NEAR(LumaAt(out, out.width - 3, out.height / 2), 50, 8) << "right half dark";
    }
  }
}

TEST_F(CodecLogTest, LifecycleAndRefusals) {
  auto codec = ICodecInterface::Create(AV_CODEC_TYPE_H264DEC);
  // Create is given a type, but the object reports -1 until an Init succeeds.
  EXPECT_EQ(static_cast<int>(codec->GetCodecType()), -1);
  CVideoDecodeOutParam out;
  const uint8_t byte = 0;
  EXPECT_EQ(codec->Decode(&byte, 1, &out), -1);  // closed
  VideoCodecParam p = DecoderParam(PIX_FMT_NONE);
  // ReInit changes an open codec and cannot open one that never was, so it fails and logs the
  // missing context.
  EXPECT_EQ(codec->ReInit(&p), -1);
  EXPECT_TRUE(log_->Has("[CODE]AVCodecContext is null"));

  ASSERT_EQ(codec->Init(AV_CODEC_TYPE_H264DEC, &p), 0);
  VideoCodecParam other = DecoderParam(PIX_FMT_BGRA, 32, 32);
  // The second Init reports success yet ignores its arguments. The checks below show it: the type
  // is still H.264 and the picture is unconverted at 64 wide, not BGRA in a 32x32 box.
  EXPECT_EQ(codec->Init(AV_CODEC_TYPE_HEVCDEC, &other), 0);  // already open: nothing changes
  EXPECT_EQ(codec->GetCodecType(), AV_CODEC_TYPE_H264DEC);
  const VideoStream& s = Stream("libx264", 64, 128, 2);
  ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
  EXPECT_EQ(out.pixelFormat, PIX_FMT_YUV420P);
  EXPECT_EQ(out.width, 64);
  // Null data, a zero length, an output object of the encoder's kind and a call to Encode on a
  // decoder are each refused with -1, and the decoder stays usable for the ReInit that follows.
  EXPECT_EQ(codec->Decode(nullptr, 10, &out), -1);
  EXPECT_EQ(codec->Decode(s.units[0].data(), 0, &out), -1);
  CVideoEncodeOutParam wrongKind;
  EXPECT_EQ(codec->Decode(s.units[0].data(), static_cast<int>(s.units[0].size()), &wrongKind), -1);
  EXPECT_EQ(codec->Encode(s.units[0].data(), static_cast<int>(s.units[0].size()), &wrongKind), -1);

  // ReInit takes the new output and keeps decoding.
  ASSERT_EQ(codec->ReInit(&other), 0);
  ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
  EXPECT_EQ(out.pixelFormat, PIX_FMT_BGRA);
  // 64x128 fitted into 32x32 with its aspect kept is 16x32.
  EXPECT_EQ(out.width, 16);
  EXPECT_EQ(out.height, 32);

  codec->Uninit();
  // Uninit keeps the last type, unlike a fresh object, so the type alone does not tell whether the
  // codec is open. Decode does, by returning -1.
  EXPECT_EQ(codec->GetCodecType(), AV_CODEC_TYPE_H264DEC);
  EXPECT_EQ(DecodeUnit(*codec, s.units[0], out), -1);
  ASSERT_EQ(codec->Init(AV_CODEC_TYPE_H264DEC, &p), 0);
  EXPECT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
}

TEST_F(CodecLogTest, HardwareTypesAndFormats) {
  struct Case {
    CodecType type;
    PixelFormat format;
    // A nonzero width asks for scaling, which the hardware picture formats refuse even when the
    // codec type matches.
    int dstW;
    const char* message;
  } cases[] = {
      {AV_CODEC_TYPE_H264DEC, PIX_FMT_DXVA2, 0,
       "[CODE]PIX_FMT_DXVA2 must set CodecType:AV_CODEC_TYPE_H264DEC_DXVA2/AV_CODEC_TYPE_HEVCDEC_DXVA2"},
      {AV_CODEC_TYPE_H264DEC_DXVA2, PIX_FMT_DXVA2, 640, "[CODE]PIX_FMT_DXVA2 can not change size"},
      {AV_CODEC_TYPE_HEVCDEC, PIX_FMT_D3D11VA, 0, "[CODE]PIX_FMT_D3D11VA must set CodecType"},
      {AV_CODEC_TYPE_H264DEC_D3D12VA, PIX_FMT_D3D12VA, 8, "[CODE]PIX_FMT_D3D12VA can not change size"},
      {AV_CODEC_TYPE_H264DEC, PIX_FMT_VIDEOTOOLBOX, 0, "[CODE]PIX_FMT_VIDEOTOOLBOX must set CodecType"},
      // No Direct3D device exists here: the decoder finds no matching hardware configuration.
      {AV_CODEC_TYPE_H264DEC_DXVA2, PIX_FMT_DXVA2, 0, "[CODE]avcodec_get_hw_config failed"},
      {AV_CODEC_TYPE_HEVCDEC_D3D11VA, PIX_FMT_YUV420P, 0, "[CODE]avcodec_get_hw_config failed"},
      {AV_CODEC_TYPE_H264DEC_MEDIACODEC, PIX_FMT_NONE, 0, "[CODE]Codec not found for AVCodecType:11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    log_->Reset();
    auto codec = ICodecInterface::Create(c.type);
    VideoCodecParam p = DecoderParam(c.format, c.dstW, 0);
    EXPECT_EQ(codec->Init(c.type, &p), -1);
    EXPECT_TRUE(log_->Has(c.message));
    // A failed Init must leave the object as if it had not been opened.
    EXPECT_EQ(static_cast<int>(codec->GetCodecType()), -1);
  }
  // A software type has no device to create, so the result is null, here even without a place for
  // the native handle.
  EXPECT_EQ(ICodecInterface::CreateVideoHwDeviceCtx(AV_CODEC_TYPE_H264DEC, 0, 0, nullptr), nullptr);
  void* native = nullptr;
  EXPECT_EQ(ICodecInterface::CreateVideoHwDeviceCtx(AV_CODEC_TYPE_H264DEC_DXVA2, 0, 0, &native), nullptr);
  EXPECT_EQ(ICodecInterface::CreateVideoHwDeviceCtx(AV_CODEC_TYPE_H264DEC_D3D12VA, 80, 0, &native), nullptr);
  // Failed creation must not leave a handle behind that a caller might try to use or release.
  EXPECT_EQ(native, nullptr);
  void* none = nullptr;
  // Release has to accept both a handle that is already null and a null pointer to one. There is
  // no result to check; returning normally is the test.
  ICodecInterface::ReleaseVideoHwDeviceCtx(&none);
  ICodecInterface::ReleaseVideoHwDeviceCtx(nullptr);
}

TEST_F(CodecLogTest, PictureHelpers) {
  struct SizeCase {
    PixelFormat in, out;
    // Hardware formats are reported as NV12, the layout they take in memory: 144 * 256 * 3 / 2 =
    // 55296. For odd sides the chroma planes round up, so 3x3 needs 9 bytes of luma and two planes
    // of 2x2. Formats without a layout give 0.
    int w, h, bytes;
  } sizes[] = {
      {PIX_FMT_DXVA2, PIX_FMT_NV12, 144, 256, 55296},  {PIX_FMT_D3D11VA, PIX_FMT_NV12, 144, 256, 55296},
      {PIX_FMT_BGRA, PIX_FMT_BGRA, 3, 2, 24},           {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 144, 256, 55296},
      {PIX_FMT_YUV420P, PIX_FMT_YUV420P, 3, 3, 9 + 2 * 4}, {PIX_FMT_NONE, PIX_FMT_NONE, 16, 16, 0},
      {static_cast<PixelFormat>(12), static_cast<PixelFormat>(12), 16, 16, 0},
  };
  for (const auto& c : sizes) {
    // Preset to BGRA so that a row expecting another format fails if the call leaves the argument
    // alone.
    PixelFormat reported = PIX_FMT_BGRA;
    EXPECT_EQ(ICodecInterface::ImageGetBufferSize(c.in, reported, c.w, c.h), c.bytes) << c.in;
    EXPECT_EQ(reported, c.out) << c.in;
  }

  const VideoStream& s = Stream("libx264", 64, 128, 2);
  auto codec = OpenDecoder(AV_CODEC_TYPE_H264DEC, DecoderParam(PIX_FMT_NONE));
  CVideoDecodeOutParam out;
  ASSERT_EQ(DecodeUnit(*codec, s.units[0], out), 1);
  std::vector<uint8_t> buffer(64 * 128 * 3 / 2);
  // The decoded output holds a single entry, so index 1 is just past the end and -1 just before
  // the start.
  EXPECT_EQ(ICodecInterface::ImageCopyToBuffer(buffer.data(), static_cast<int>(buffer.size()), out, 1), -1);
  EXPECT_EQ(ICodecInterface::ImageCopyToBuffer(buffer.data(), static_cast<int>(buffer.size()), out, -1), -1);
  // Too small a buffer is refused rather than overrun.
  EXPECT_LT(ICodecInterface::ImageCopyToBuffer(buffer.data(), 100, out, 0), 0);

  // Made without the ownership flag, so the copy is refused before the source picture matters.
  CVideoDecodeOutParam cached;
  EXPECT_EQ(ICodecInterface::ImageHwCopyToMemory(cached, out, 0), -1);
  EXPECT_TRUE(
      log_->Has("[CODE]ImageHwCopyToMemory Out Param Can not set OUTPARAM_FLAG_NOT_USE_CACHE flag"));
  CVideoDecodeOutParam owned(OUTPARAM_FLAG_NOT_USE_CACHE);
  // The flag is right this time, but the source already lies in ordinary memory and there is no
  // hardware picture to copy from. The target must stay empty.
  EXPECT_EQ(ICodecInterface::ImageHwCopyToMemory(owned, out, 0), -1);  // a memory picture
  EXPECT_EQ(owned.count, 0);
}

TEST_F(CodecLogTest, CreateChoosesTheObjectByType) {
  // Create returns an object even for a type that is not supported; the refusal comes from Init,
  // with the number in the log line.
  auto audio = ICodecInterface::Create(static_cast<CodecType>(15));
  AudioCodecParam ap;
  std::memset(&ap, 0, sizeof(ap));
  EXPECT_EQ(audio->Init(static_cast<CodecType>(15), &ap), -1);
  EXPECT_TRUE(log_->Has("[CODE]Do not support type[15]"));
  auto bmp = ICodecInterface::Create(AV_CODEC_TYPE_BMPENC);
  VideoCodecParam p = DecoderParam(PIX_FMT_BGRA);
  p.srcWidth = 16;
  p.srcHeight = 8;
  p.frameRate = 25;
  ASSERT_EQ(bmp->Init(AV_CODEC_TYPE_BMPENC, &p), 0);  // a video object
  // 16 * 8 pixels of 4 bytes, the exact size that the BGRA source settings call for.
  std::vector<uint8_t> picture(16 * 8 * 4, 0x80);
  CVideoEncodeOutParam out;
  EXPECT_EQ(bmp->Encode(picture.data(), static_cast<int>(picture.size()), &out), 1);
  // Guards the two reads below. A BMP file begins with the letters B and M.
  ASSERT_GT(out.outData[0].size, 2);
  EXPECT_EQ(out.outData[0].data[0], 'B');
  EXPECT_EQ(out.outData[0].data[1], 'M');
}
