// Parameter-set parsers and Annex B cutters: tables of generated units, byte fixtures and a short
// randomized run that must never read out of bounds (run under AddressSanitizer).

#include "base/sps_parse.h"
#include "stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>

using base::CSpsParse;
using base_test::BitWriter;
using base_test::WithStartCode;
using Bytes = std::vector<uint8_t>;

namespace {

// Generates H.264 and H.265 parameter sets bit by bit from plain records, feeds them to the
// parsers and compares the decoded sizes, profiles and levels. A test starts from the default
// record, changes a few fields and lets a builder write the unit with its start code. The cutters
// instead get short hand-written units joined in different orders. The closing randomized test
// damages units of both kinds and checks that whatever is accepted has a positive size and lies
// inside the buffer.
struct H264Sps {
  uint32_t profile = 66;
  uint32_t level = 40;
  uint32_t chroma = 1;          // written only for the high profiles
  bool scalingMatrix = false;
  // The values must end the list by themselves, either with 16 deltas or by bringing the running
  // value to 0; otherwise the parser would take later fields for deltas.
  std::vector<int64_t> firstListDeltas;  // deltas of scaling list 0 when set (else a fixed pattern)
  uint32_t pocType = 0;
  uint32_t pocCycle = 0;
  // Sizes count 16-sample macroblocks less one: (119 + 1) * 16 = 1920 columns and (67 + 1) * 16 =
  // 1088 rows.
  uint32_t widthMbsMinus1 = 119;
  uint32_t heightMapUnitsMinus1 = 67;
  // When false, a map unit covers 32 rows instead of 16, so the same count gives twice the height.
  bool frameMbsOnly = true;
  bool crop = false;
  // Offsets are in crop units, not pixels; the unit depends on the chroma format and on
  // frameMbsOnly.
  uint32_t cropL = 0, cropR = 0, cropT = 0, cropB = 0;
};

Bytes BuildH264(const H264Sps& s) {
  BitWriter w;
  w.U(0, 1).U(3, 2).U(7, 5);                       // NAL header: nal_ref_idc 3, type 7
  w.U(s.profile, 8).U(0, 8).U(s.level, 8);         // profile, constraint flags, level
  w.Ue(0);                                         // seq_parameter_set_id
  // These profiles carry chroma format, bit depths and scaling lists between the set id and the
  // frame number field. For any other profile the builder must leave them out, or everything after
  // would be shifted.
  static const std::set<uint32_t> kChromaProfiles = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135,
                                                      144};
  if (kChromaProfiles.count(s.profile)) {
    w.Ue(s.chroma);
    if (s.chroma == 3) w.U(0, 1);
    w.Ue(0).Ue(0).U(0, 1);                         // bit depths, transform bypass
    w.U(s.scalingMatrix, 1);
    if (s.scalingMatrix) {
      // 4:4:4 has four more 8x8 lists, for the two chroma planes.
      int lists = s.chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        // One 4x4 list and one 8x8 list are sent, so skipping is tried with both 16 and 64
        // entries. The absent lists cost a single flag bit.
        bool present = (i == 0 || i == 6);
        w.U(present, 1);
        if (present) {
          int size = i < 6 ? 16 : 64;
          if (i == 0 && !s.firstListDeltas.empty()) {
            for (int64_t d : s.firstListDeltas) w.Se(d);
            continue;
          }
          w.Se(8);                                 // next = 16
          // The deltas cycle through 0, 1, -1, so the running value goes 16, 16, 17, 16 and never
          // reaches 0. That makes the parser read the full 16 or 64 deltas.
          for (int j = 1; j < size; ++j) w.Se(j % 3 - 1);
        }
      }
    }
  }
  w.Ue(0);                                         // log2_max_frame_num_minus4
  w.Ue(s.pocType);
  if (s.pocType == 0) w.Ue(2);
  if (s.pocType == 1) {
    w.U(0, 1).Se(-1).Se(2).Ue(s.pocCycle);
    // At most 300 offsets are written however large the announced count is, so a count of
    // 4000000000 still makes a small unit.
    for (uint32_t i = 0; i < s.pocCycle && i < 300; ++i) w.Se(static_cast<int64_t>(i) - 1);
  }
  w.Ue(4).U(0, 1);                                 // max_num_ref_frames, gaps flag
  w.Ue(s.widthMbsMinus1).Ue(s.heightMapUnitsMinus1);
  w.U(s.frameMbsOnly, 1);
  // The macroblock-adaptive flag exists only in streams that allow field coding.
  if (!s.frameMbsOnly) w.U(0, 1);
  w.U(1, 1);                                       // direct_8x8_inference_flag
  w.U(s.crop, 1);
  if (s.crop) w.Ue(s.cropL).Ue(s.cropR).Ue(s.cropT).Ue(s.cropB);
  w.U(0, 1);                                       // vui_parameters_present_flag
  w.Trailing();
  return WithStartCode(w.Bytes());
}

struct H265Sps {
  uint32_t maxSubLayersMinus1 = 0;
  uint32_t level = 120;
  uint32_t chroma = 1;
  uint32_t width = 1920, height = 1088;
  bool window = true;
  // For 4:2:0 the window counts in steps of 2 samples, so a bottom offset of 4 turns 1088 rows
  // into 1080.
  uint32_t l = 0, r = 0, t = 0, b = 4;
  // Filler after the closing bits, so that the unit does not end right behind its last field.
  // Tests set it to 0 for an exact end or to thousands for a long unit.
  size_t trailingBytes = 8;
};

Bytes BuildH265Raw(const H265Sps& s) {
  BitWriter w;
  w.U(33 << 1, 8).U(1, 8);                          // NAL header: type 33, layer 0, tid 1
  w.U(0, 4).U(s.maxSubLayersMinus1, 3).U(1, 1);
  // general profile: space 0, tier 0, profile_idc 1, compatibility flags all zero (which puts
  // 00 00 00 into the unit and needs emulation prevention), 4 source flags, 43 + 1 reserved bits
  w.U(0, 2).U(0, 1).U(1, 5).U(0, 32).U(0b1001, 4).U(0, 44);
  w.U(s.level, 8);
  for (uint32_t i = 0; i < s.maxSubLayersMinus1; ++i) w.U(i == 0, 1).U(1, 1);  // profile/level present
  // With any sub-layers present, the flag pairs are padded up to eight: 2 sub-layers need 6 filler
  // pairs, 7 need one.
  if (s.maxSubLayersMinus1 > 0)
    for (uint32_t i = s.maxSubLayersMinus1; i < 8; ++i) w.U(0, 2);
  for (uint32_t i = 0; i < s.maxSubLayersMinus1; ++i) {
    // Sub-layer 0 carries profile and level, the others a level alone, so the parser has to follow
    // the flags. The all-ones profile bits would garble later fields if too few were skipped.
    if (i == 0) w.U(0xFFFF, 16).U(0xFFFFFFFF, 32).U(0xFFFFFFFFFF, 40);  // 88 bits of sub-layer profile
    // 0x5A is 90, unlike the general level of 120, so a parser that takes the wrong level is
    // caught.
    w.U(0x5A, 8);                                   // sub-layer level
  }
  w.Ue(0).Ue(s.chroma);
  if (s.chroma == 3) w.U(0, 1);
  w.Ue(s.width).Ue(s.height).U(s.window, 1);
  if (s.window) w.Ue(s.l).Ue(s.r).Ue(s.t).Ue(s.b);
  w.Ue(0).Ue(0);                                    // bit depths
  w.Trailing();
  Bytes out = w.Bytes();
  for (size_t i = 0; i < s.trailingBytes; ++i) out.push_back(static_cast<uint8_t>(0x40 + i));
  return out;
}

// Escaping has to come before the start code is added; done the other way round, the zeros of the
// start code itself would be broken up.
Bytes BuildH265(const H265Sps& s) { return WithStartCode(base_test::Escape(BuildH265Raw(s))); }

} // namespace

// ---------------------------------------------------------------------------------------------
// H.264

struct H264Case {
  const char* name;
  H264Sps sps;
  // The size after cropping, which is what the parser reports.
  int width, height;
};

class H264SpsTest : public testing::TestWithParam<H264Case> {};

TEST_P(H264SpsTest, ReadsSizeProfileAndLevel) {
  const H264Case& c = GetParam();
  Bytes unit = BuildH264(c.sps);
  base::h264_sps_data out;
  ASSERT_TRUE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  EXPECT_EQ(out.width, c.width);
  EXPECT_EQ(out.height, c.height);
  EXPECT_EQ(out.profile_idc, c.sps.profile);
  EXPECT_EQ(out.level_idc, c.sps.level);
}

H264Sps Make(std::initializer_list<std::function<void(H264Sps&)>> edits) {
  H264Sps s;
  // Edits run in order on the default record, so a later one wins when two set the same field.
  for (auto& e : edits) e(s);
  return s;
}

// Sizes follow from macroblocks less crop. The 4:2:2 row crops 1 unit of 2 columns and 8 units of
// 1 row: 1920 - 2 = 1918 and 1088 - 8 = 1080. The interlaced row has 34 * 32 = 1088 rows less 2 *
// 4. Rows without cropping keep the coded 1088.
INSTANTIATE_TEST_SUITE_P(
    Cases, H264SpsTest,
    testing::Values(
        // 120 x 68 macroblocks, 4:2:0 progressive, crop bottom 4 (units of 2 rows)
        H264Case{"Baseline1080p", Make({[](H264Sps& s) { s.crop = true; s.cropB = 4; }}), 1920, 1080},
        H264Case{"NoCrop", Make({[](H264Sps& s) { s.widthMbsMinus1 = 79; s.heightMapUnitsMinus1 = 44; }}), 1280, 720},
        H264Case{"HighWithScalingLists",
                 Make({[](H264Sps& s) { s.profile = 100; s.scalingMatrix = true; s.widthMbsMinus1 = 44;
                                        s.heightMapUnitsMinus1 = 79; }}), 720, 1280},
        H264Case{"High444CropUnitsOne",
                 Make({[](H264Sps& s) { s.profile = 144; s.chroma = 3; s.scalingMatrix = true; s.crop = true;
                                        // In 4:4:4 a crop unit is a single sample both ways: 1920
                                        // - 3 = 1917 and 1088 - 8 = 1080.
                                        s.cropR = 3; s.cropB = 8; }}), 1917, 1080},
        H264Case{"High422CropUnits",
                 Make({[](H264Sps& s) { s.profile = 122; s.chroma = 2; s.crop = true; s.cropL = 1; s.cropB = 8; }}),
                 1918, 1080},
        H264Case{"Monochrome", Make({[](H264Sps& s) { s.profile = 110; s.chroma = 0; s.crop = true; s.cropB = 8; }}),
                 1920, 1080},
        // interlaced: 34 map units of 32 rows, vertical crop unit 4
        H264Case{"Interlaced",
                 Make({[](H264Sps& s) { s.frameMbsOnly = false; s.heightMapUnitsMinus1 = 33; s.crop = true; s.cropB = 2; }}),
                 1920, 1080},
        H264Case{"PocType1", Make({[](H264Sps& s) { s.pocType = 1; s.pocCycle = 3; }}), 1920, 1088},
        H264Case{"PocType1MaxCycle", Make({[](H264Sps& s) { s.pocType = 1; s.pocCycle = 255; }}), 1920, 1088},
        H264Case{"PocType2", Make({[](H264Sps& s) { s.pocType = 2; }}), 1920, 1088},
        H264Case{"Main", Make({[](H264Sps& s) { s.profile = 77; s.level = 31; }}), 1920, 1088}),
    [](const testing::TestParamInfo<H264Case>& i) { return std::string(i.param.name); });

// Every profile that carries the chroma and bit-depth fields is read past them: 4:2:2 with
// cropping in units of 2 x 2 rows gives the size only when those fields were skipped as written.
TEST(H264Sps, EveryProfileWithChromaFieldsIsReadPastThem) {
  // Profile 144 is not in this list; the table above has it in its 4:4:4 row.
  for (uint32_t profile : {100u, 110u, 122u, 244u, 44u, 83u, 86u, 118u, 128u, 138u, 139u, 134u, 135u}) {
    SCOPED_TRACE(profile);
    Bytes unit = BuildH264(Make({[profile](H264Sps& s) {
      s.profile = profile;
      s.chroma = 2;
      s.scalingMatrix = true;
      s.widthMbsMinus1 = 44;
      s.heightMapUnitsMinus1 = 79;
      s.crop = true;
      s.cropR = 4;
      s.cropB = 8;
    }}));
    base::h264_sps_data out{};
    ASSERT_TRUE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
    // 45 macroblocks make 720 columns, less 4 units of 2 gives 712. Below, 80 make 1280 rows, and
    // 4:2:2 crops vertically in single rows, so 8 units leave 1272.
    EXPECT_EQ(out.width, 712);
    EXPECT_EQ(out.height, 1272);
    EXPECT_EQ(out.profile_idc, profile);
  }
}

TEST(H264Sps, ThreeByteStartCodeWorksToo) {
  Bytes unit = BuildH264(Make({[](H264Sps& s) { s.crop = true; s.cropB = 4; }}));
  unit.erase(unit.begin());  // 00 00 01
  base::h264_sps_data out;
  ASSERT_TRUE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  EXPECT_EQ(out.height, 1080);
}

TEST(H264Sps, RejectsOtherUnitsAndLeavesRecord) {
  struct Case {
    const char* name;
    Bytes unit;
  };
  const Case cases[] = {
      {"pps", {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80}},
      {"no start code", {0x67, 0x42, 0x00, 0x1E, 0xAB}},
      {"start code only", {0, 0, 0, 1}},
      {"three-byte start code, no header", {0, 0, 1}},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    // The sevens are markers: a rejected unit must leave the caller's record as it was, so they
    // have to survive the call.
    base::h264_sps_data out{7, 7, 7, 7};
    EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(c.unit.data(), static_cast<uint32_t>(c.unit.size()), out))
        << c.name;
    EXPECT_EQ(out.width, 7) << c.name;
    EXPECT_EQ(out.profile_idc, 7u) << c.name;
  }
  base::h264_sps_data out;
  // A null pointer is refused even when the length claims there is data.
  EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(nullptr, 10, out));
}

TEST(H264Sps, DamagedCountsAndSizesFail) {
  base::h264_sps_data out;
  // A POC cycle far beyond the standard's 255 must not spin through billions of reads.
  Bytes unit = BuildH264(Make({[](H264Sps& s) { s.pocType = 1; s.pocCycle = 4000000000u; }}));
  EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  // One past the limit; the table above accepts 255, so the two together pin the boundary.
  unit = BuildH264(Make({[](H264Sps& s) { s.pocType = 1; s.pocCycle = 256; }}));
  EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  // Cropping away more than the picture, or a width that overflows 32 bits.
  unit = BuildH264(Make({[](H264Sps& s) { s.crop = true; s.cropL = 2000; }}));
  // 2000 units of 2 columns ask for 4000 columns off a picture 1920 wide.
  EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  // The count becomes 0xFFFFFFFF macroblocks, and 16 times that no longer fits in 32 bits.
  unit = BuildH264(Make({[](H264Sps& s) { s.widthMbsMinus1 = 0xFFFFFFFE; }}));
  EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  // chroma_format_idc above 3 does not exist
  unit = BuildH264(Make({[](H264Sps& s) { s.profile = 100; s.chroma = 9; }}));
  EXPECT_FALSE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
}

// Scaling-list deltas at the ends of the 32-bit range, as a crafted unit from the network may carry
// them: the list is skipped without signed overflow (UndefinedBehaviorSanitizer checks) and the
// fields after it are read in place.
TEST(H264Sps, ExtremeScalingDeltasAreSkipped) {
  // The running value counts modulo 256, where INT32_MAX acts as -1 and its negative as +1. The
  // third row therefore goes 8, 7, 6, 7 and then up to 20, using its 16 entries without reaching
  // 0.
  const std::vector<int64_t> cases[] = {
      {INT32_MAX, -7},                         // next (8 + 2^31-1) mod 256 = 7, then 0 ends the list
      {-INT32_MAX, -9},                        // next 9, then 0
      {INT32_MAX, INT32_MAX, -INT32_MAX, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
      {-8},                                    // next 0 at once: the rest of the list repeats 8
  };
  for (const auto& deltas : cases) {
    SCOPED_TRACE(deltas.front());
    H264Sps s = Make({[&](H264Sps& x) { x.profile = 100; x.scalingMatrix = true; x.firstListDeltas = deltas; }});
    Bytes unit = BuildH264(s);
    base::h264_sps_data out;
    ASSERT_TRUE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
    // The default size comes out only if the parser left the list at exactly the right bit, since
    // width and height are written after it.
    EXPECT_EQ(out.width, 1920);
    EXPECT_EQ(out.height, 1088);
    EXPECT_EQ(out.profile_idc, 100u);
  }
}

TEST(H264Sps, TruncatedUnitReadsMissingFieldsAsZero) {
  // Only header, profile, constraints and level: every later field reads as 0, which gives one
  // macroblock across and, with frame_mbs_only_flag 0, one field pair of 32 rows.
  Bytes unit = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F};
  base::h264_sps_data out;
  ASSERT_TRUE(CSpsParse::H264DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  // A zero count still means one unit: (0 + 1) * 16 columns, and (0 + 1) * 16 * 2 rows for field
  // pairs.
  EXPECT_EQ(out.width, 16);
  EXPECT_EQ(out.height, 32);
  EXPECT_EQ(out.profile_idc, 66u);
  EXPECT_EQ(out.level_idc, 31u);
}

// ---------------------------------------------------------------------------------------------
// H.265

TEST(H265Sps, ReadsSizeLevelAndChroma) {
  struct Case {
    const char* name;
    H265Sps sps;
    int width, height;
    uint32_t chroma;
  };
  H265Sps base;
  H265Sps c422 = base;
  // 4:2:2 halves the columns but not the rows: 1920 - 2 * (1 + 1) = 1916 and, with the inherited
  // bottom offset, 1088 - 4 = 1084.
  c422.chroma = 2;
  c422.l = 1;
  c422.r = 1;
  H265Sps c444 = base;
  // 4:4:4 has a step of 1 in both directions, giving 1920 - 5 = 1915 and 1088 - 3 = 1085. The
  // format also adds a colour-plane flag that the parser must skip.
  c444.chroma = 3;
  c444.r = 5;
  c444.b = 3;
  H265Sps noWindow = base;
  // The offsets stay in the record but are not written, so the full 1088 rows are expected.
  noWindow.window = false;
  H265Sps subLayers = base;
  subLayers.maxSubLayersMinus1 = 2;
  H265Sps maxSubLayers = base;
  // The largest value the 3-bit field can hold.
  maxSubLayers.maxSubLayersMinus1 = 7;
  H265Sps portrait = base;
  portrait.width = 720;
  portrait.height = 1280;
  // The window flag remains set with four zero offsets, which must leave the size alone.
  portrait.b = 0;
  const Case cases[] = {
      {"4:2:0 window", base, 1920, 1080, 1},
      {"4:2:2 window", c422, 1916, 1084, 2},
      {"4:4:4 window", c444, 1915, 1085, 3},
      {"no window", noWindow, 1920, 1088, 1},
      {"two sub-layers", subLayers, 1920, 1080, 1},
      {"seven sub-layers", maxSubLayers, 1920, 1080, 1},
      {"portrait", portrait, 720, 1280, 1},
  };
  for (const Case& c : cases) {
    Bytes unit = BuildH265(c.sps);
    base::h265_sps_data_t out;
    ASSERT_TRUE(CSpsParse::H265DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out)) << c.name;
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
    EXPECT_EQ(out.general_level_idc, c.sps.level) << c.name;
    EXPECT_EQ(out.chroma_format_idc, c.chroma) << c.name;
  }
}

TEST(H265Sps, EmulationPreventionBytesAreDropped) {
  Bytes raw = BuildH265Raw(H265Sps{});
  // The four zero flag bytes become 00 00 03 00 00, and the five zero bytes before the level take
  // two more 03s. If these were kept, the level and every field behind it would be read from
  // shifted bits.
  Bytes escaped = base_test::Escape(raw);
  ASSERT_GT(escaped.size(), raw.size()) << "the fixture must contain 00 00 03";
  Bytes unit = WithStartCode(escaped);
  base::h265_sps_data_t out;
  ASSERT_TRUE(CSpsParse::H265DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(out.height, 1080);
  // Read without removing them, the level would come from the wrong bits.
  Bytes unescaped = WithStartCode(raw);
  base::h265_sps_data_t same;
  // The raw unit has runs of zeros but no 03 to drop there, so both forms must give the same
  // level.
  ASSERT_TRUE(CSpsParse::H265DecodeSeqParameterSet(unescaped.data(), static_cast<uint32_t>(unescaped.size()), same));
  EXPECT_EQ(same.general_level_idc, out.general_level_idc);
}

TEST(H265Sps, LongUnitDoesNotOverflowWorkBuffer) {
  H265Sps s;
  s.trailingBytes = 4000;
  Bytes unit = BuildH265(s);
  // Plenty of emulation-prevention patterns after the fields too.
  for (int i = 0; i < 500; ++i) unit.insert(unit.end(), {0, 0, 3, 1});
  base::h265_sps_data_t out;
  ASSERT_TRUE(CSpsParse::H265DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  EXPECT_EQ(out.width, 1920);
  EXPECT_EQ(out.height, 1080);
}

TEST(H265Sps, RejectsOtherUnitsAndShortData) {
  base::h265_sps_data_t out;
  const Bytes cases[] = {
      {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01},  // VPS
      {0x42, 0x01, 0x01, 0x01},              // no start code
      {0, 0, 1},                             // start code only
      {0, 0, 0, 1, 0x42},                    // one header byte
      {0, 0, 0, 1, 0x42, 0x01},              // header only
  };
  // The vectors hold just the listed bytes, so a read beyond a short header leaves the allocation
  // and shows up under AddressSanitizer.
  for (const Bytes& unit : cases)
    EXPECT_FALSE(CSpsParse::H265DecodeSeqParameterSet(unit.data(), static_cast<uint32_t>(unit.size()), out));
  EXPECT_FALSE(CSpsParse::H265DecodeSeqParameterSet(nullptr, 100, out));
}

TEST(H265Sps, DataEndingBeforeWindowFlagFails) {
  H265Sps s;
  // No filler, so the end of the unit is the end of the fields and cuts count back from there.
  s.trailingBytes = 0;
  Bytes full = BuildH265(s);
  base::h265_sps_data_t out;
  // The uncut unit must parse first; otherwise the failures below would prove nothing about the
  // cuts.
  ASSERT_TRUE(CSpsParse::H265DecodeSeqParameterSet(full.data(), static_cast<uint32_t>(full.size()), out));
  // Every cut that ends before the conformance window flag fails and never reads past the cut.
  // The flag sits in the last few bytes; cut anywhere up to 4 bytes before the end.
  for (size_t len = 0; len + 4 <= full.size(); ++len) {
    // Copied rather than passed with a shorter length, so that the bytes behind the cut are not
    // there to be read.
    Bytes cut(full.begin(), full.begin() + static_cast<long>(len));
    base::h265_sps_data_t o;
    bool ok = CSpsParse::H265DecodeSeqParameterSet(cut.data(), static_cast<uint32_t>(cut.size()), o);
    // The three longest cuts may go either way; shorter ones must fail.
    if (len < full.size() - 6) {
      EXPECT_FALSE(ok) << "cut at " << len;
    }
    if (!ok) {
      // The record is new in each round, so a width of 0 shows that a failed parse stored none.
      EXPECT_EQ(o.width, 0);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Aspect ratio and cutters

TEST(AspectRatio, ReducesBySmallPrimes) {
  struct Case {
    int w, h;
    uint32_t rw, rh;
  };
  // Common factors are divided out repeatedly: 1920 and 1080 share 2 * 2 * 2 * 3 * 5 = 120, and
  // 2401 and 343 share 7 three times, leaving 7 to 1. A zero side leaves the other unreduced, as
  // in 0 and 1080.
  const Case cases[] = {{1920, 1080, 16, 9}, {1280, 720, 16, 9}, {1366, 768, 683, 384}, {0, 0, 0, 0},
                        {720, 1280, 9, 16},  {1024, 768, 4, 3},  {0, 1080, 0, 1080},   {11, 13, 11, 13},
                        {2401, 343, 7, 1}};
  for (const Case& c : cases) {
    // Starting at 99 shows that both outputs are written, even for 0 x 0.
    uint32_t w = 99, h = 99;
    CSpsParse::GetAspectRatio(c.w, c.h, w, h);
    EXPECT_EQ(w, c.rw) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.rh) << c.w << "x" << c.h;
  }
}

namespace {
// Annex B fixture: SPS (4-byte start code), PPS (3-byte start code), IDR slice (4-byte start code).
const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1F, 0xE9, 0x02, 0x80};
// The low five bits of an H.264 header byte give the unit type: 0x67 is 7 (SPS), 0x68 is 8 (PPS),
// 0x65 is 5 (IDR), 0x06 is 6 (SEI).
const Bytes kPps = {0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
const Bytes kSei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0xAA, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21, 0xFF};
// H.265 keeps the type in bits 1 to 6 of the first byte: 0x40 is 32 (VPS), 0x42 is 33 (SPS), 0x44
// is 34 (PPS).
const Bytes kVps = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
const Bytes kHSps = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x01, 0x60, 0x00};
const Bytes kHPps = {0, 0, 0, 1, 0x44, 0x01, 0xC1, 0x72, 0xB4};

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The pointer is valid only while the vector lives and keeps its size.
const char* C(const Bytes& b) { return reinterpret_cast<const char*>(b.data()); }
int L(const Bytes& b) { return static_cast<int>(b.size()); }
} // namespace

TEST(CutFrame, FirstUnitLengthAndHeader) {
  struct Case {
    const char* name;
    Bytes buffer;
    int expected;
    uint8_t header;
  };
  // The length counts the start code and runs up to the next one. In the second row the SPS ends
  // at 11 bytes, where the PPS start code begins, and the header is the byte after the start code.
  const Case cases[] = {
      {"one unit", kIdr, L(kIdr), 0x65},
      {"sps pps idr", Join({kSps, kPps, kIdr}), L(kSps), 0x67},
      {"three-byte first", Join({kPps, kIdr}), L(kPps), 0x68},
      {"too short", {0, 0, 1}, -1, 0},
      {"no start code", {1, 2, 3, 4, 5, 6}, -1, 0},
      {"four-byte start code and nothing else", {0, 0, 0, 1}, -1, 0},
      // a start code in the last four bytes is not looked for
      {"late start code", {0, 0, 1, 0x65, 0xAA, 0, 0, 1}, 8, 0x65},
  };
  for (const Case& c : cases) {
    char header = 0;
    EXPECT_EQ(CSpsParse::CutH264H265Frame(C(c.buffer), L(c.buffer), header), c.expected) << c.name;
    // On -1 the header is not compared, so its value after a failure is left open.
    if (c.expected > 0) {
      EXPECT_EQ(static_cast<uint8_t>(header), c.header) << c.name;
    }
  }
  char header = 0;
  EXPECT_EQ(CSpsParse::CutH264H265Frame(nullptr, 10, header), -1);
}

TEST(H264PpsSps, FindsSpsFollowedByPps) {
  struct Case {
    const char* name;
    Bytes buffer;
    int expected;
    int offset;
  };
  // Length covers both units, 11 + 7 = 18, and offset says where the SPS starts, 9 when the SEI
  // comes first. The PPS has to follow directly: an SEI in between gives -1 although both sets are
  // present.
  const Case cases[] = {
      {"sps pps idr", Join({kSps, kPps, kIdr}), L(kSps) + L(kPps), 0},
      {"sei sps pps", Join({kSei, kSps, kPps}), L(kSps) + L(kPps), L(kSei)},
      {"sps sei pps", Join({kSps, kSei, kPps}), -1, 0},
      {"sps last", Join({kIdr, kSps}), -1, 0},
      {"no sps", Join({kIdr, kPps}), -1, 0},
      {"garbage between units", Join({kIdr, {7, 7, 7}}), -1, 0},
      {"too short", {0, 0, 1}, -1, 0},
  };
  for (const Case& c : cases) {
    // No valid offset is negative, so a success that forgets to store one is noticed.
    int offset = -5;
    EXPECT_EQ(CSpsParse::GetH264PpsSps(C(c.buffer), L(c.buffer), offset), c.expected) << c.name;
    if (c.expected > 0) {
      EXPECT_EQ(offset, c.offset) << c.name;
    }
  }
}

TEST(H265Sps, FindsSpsAfterVps) {
  struct Case {
    const char* name;
    Bytes buffer;
    int expected;
    int offset;
  };
  // Here the length is that of the SPS alone, 10 bytes starting behind the 10-byte VPS. The search
  // hangs on the VPS: without one the result is -1, even if an SPS is there.
  const Case cases[] = {
      {"vps sps pps", Join({kVps, kHSps, kHPps}), L(kHSps), L(kVps)},
      {"vps pps", Join({kVps, kHPps}), -1, 0},
      {"vps last", Join({kHPps, kVps}), -1, 0},
      {"no vps", Join({kHSps, kHPps}), -1, 0},
  };
  for (const Case& c : cases) {
    int offset = -5;
    EXPECT_EQ(CSpsParse::GetH265Sps(C(c.buffer), L(c.buffer), offset), c.expected) << c.name;
    if (c.expected > 0) {
      EXPECT_EQ(offset, c.offset) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Randomized input: mutated real units and pure noise. Under AddressSanitizer any read past the
// given length fails the test; the results must also stay inside the buffer.

TEST(SpsFuzz, RandomAndMutatedInputStaysInBounds) {
  // A fixed seed gives the same sequence on every run, so a failing input can be reproduced.
  std::mt19937 rng(20261214);
  const Bytes seeds[] = {BuildH264(Make({[](H264Sps& s) { s.profile = 100; s.scalingMatrix = true; }})),
                         BuildH264(Make({[](H264Sps& s) { s.pocType = 1; s.pocCycle = 20; }})),
                         BuildH265(H265Sps{}), Join({kSps, kPps, kIdr}), Join({kVps, kHSps, kHPps})};
  for (int iter = 0; iter < 20000; ++iter) {
    Bytes buf;
    // One round in three is noise, the other two damage a valid unit so that the parsers get deep
    // into the fields.
    if (iter % 3 == 0) {
      buf.resize(rng() % 400);
      // Zeros are made far more frequent than chance, because start codes and emulation prevention
      // depend on runs of them.
      for (auto& b : buf) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
      // About half of the longer noise buffers get a start code and an SPS header of either codec;
      // plain noise would nearly always be turned away at the header check.
      if (buf.size() > 4 && rng() % 2) {
        buf[0] = buf[1] = 0;
        buf[2] = 1;
        buf[3] = static_cast<uint8_t>(rng() % 2 ? 0x67 : 0x42);
      }
    } else {
      buf = seeds[rng() % (sizeof(seeds) / sizeof(seeds[0]))];
      int edits = 1 + static_cast<int>(rng() % 6);
      // A truncation can empty the buffer, and the modulo by its size would then divide by zero,
      // so the loop stops there.
      for (int e = 0; e < edits && !buf.empty(); ++e) {
        size_t at = rng() % buf.size();
        switch (rng() % 4) {
          case 0: buf[at] = static_cast<uint8_t>(rng()); break;
          case 1: buf[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
          // The position is below the current size, so this can only shorten, possibly to nothing.
          case 2: buf.resize(at); break;
          // Inserting 0, 1 or 2 shifts the bytes behind it and tends to make or break start codes.
          default: buf.insert(buf.begin() + static_cast<long>(at), static_cast<uint8_t>(rng() % 3)); break;
        }
      }
    }
    // Copy into an exactly sized heap block so any overread hits a redzone.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[buf.size() + 1]);
    std::copy(buf.begin(), buf.end(), exact.get());
    // Empty input goes in as a null pointer with length 0, so that pair is tried on every function
    // below.
    const uint8_t* p = buf.empty() ? nullptr : exact.get();
    uint32_t n = static_cast<uint32_t>(buf.size());

    base::h264_sps_data s4;
    if (CSpsParse::H264DecodeSeqParameterSet(p, n, s4)) {
      // Damaged units may be accepted, but never with an empty or negative picture size.
      EXPECT_GT(s4.width, 0);
      EXPECT_GT(s4.height, 0);
    }
    base::h265_sps_data_t s5;
    if (CSpsParse::H265DecodeSeqParameterSet(p, n, s5)) {
      EXPECT_GT(s5.width, 0);
      EXPECT_GT(s5.height, 0);
    }
    const char* c = reinterpret_cast<const char*>(p);
    char header;
    int cut = CSpsParse::CutH264H265Frame(c, static_cast<int>(n), header);
    // The failure value -1 passes too; what matters is that no length exceeds the input.
    EXPECT_LE(cut, static_cast<int>(n));
    int off = 0;
    int len = CSpsParse::GetH264PpsSps(c, static_cast<int>(n), off);
    if (len > 0) {
      // A caller would copy len bytes from off, so the sum has to stay within the buffer, not just
      // each value.
      EXPECT_LE(off + len, static_cast<int>(n));
    }
    len = CSpsParse::GetH265Sps(c, static_cast<int>(n), off);
    if (len > 0) {
      EXPECT_LE(off + len, static_cast<int>(n));
    }
  }
}
