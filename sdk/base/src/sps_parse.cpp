#include "base/sps_parse.h"

#include "bit_reader.h"

#include <climits>
#include <cstring>

namespace base {
namespace {

// H.265 units are copied into a work buffer of this size with emulation prevention removed. The
// fields read here end well inside it; a longer unit is cut, never written past the buffer.
constexpr size_t kH265WorkBytes = 256;
// The standard bounds num_ref_frames_in_pic_order_cnt_cycle by 255.
constexpr uint32_t kMaxPocCycle = 255;

// Length of the start code at |p| (3 or 4), or 0.
size_t StartCodeLength(const uint8_t* p, size_t len) {
  if (len >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) return 3;
  if (len >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1) return 4;
  return 0;
}

bool FitsInt32(int64_t v) { return v > 0 && v <= INT32_MAX; }

void SkipScalingList(BitReader& br, int size) {
  // A delta read from a damaged or crafted unit spans the whole 32-bit range; the sum is taken in
  // 64 bits so that it cannot overflow.
  int64_t last = 8, next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) next = ((last + static_cast<int64_t>(br.Se())) % 256 + 256) % 256;
    if (next != 0) last = next;
  }
}

// Reads the H.265 profile_tier_level structure with its general profile data present.
void ReadProfileTierLevel(BitReader& br, uint32_t maxSubLayersMinus1, h265_sps_data_t& out) {
  br.Skip(88);  // general profile space, tier, profile, compatibility and constraint flags
  out.general_level_idc = br.Bits(8);
  bool profilePresent[8] = {};
  bool levelPresent[8] = {};
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    profilePresent[i] = br.Bit() != 0;
    levelPresent[i] = br.Bit() != 0;
  }
  if (maxSubLayersMinus1 > 0)
    for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) br.Skip(2);  // reserved_zero_2bits
  for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
    if (profilePresent[i]) br.Skip(88);
    if (levelPresent[i]) br.Skip(8);
  }
}

} // namespace

namespace {

// The profiles whose SPS carries chroma_format_idc, the bit depths and the scaling matrices
// (H.264 7.3.2.1.1): the high profiles, the scalable and multiview ones, and 144 of the first
// edition.
bool HasChromaFields(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128:
    case 138: case 139: case 134: case 135: case 144:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool CSpsParse::H264DecodeSeqParameterSet(const unsigned char* unit, uint32_t length, h264_sps_data& out) {
  if (unit == nullptr) return false;
  size_t sc = StartCodeLength(unit, length);
  if (sc == 0 || length < sc + 1) return false;
  BitReader br(unit + sc, length - sc);

  br.Skip(1);  // forbidden_zero_bit
  br.Skip(2);  // nal_ref_idc
  if (br.Bits(5) != 7) return false;

  uint32_t profile = br.Bits(8);
  br.Skip(8);  // constraint_set flags and reserved bits
  uint32_t level = br.Bits(8);
  out.profile_idc = profile;
  out.level_idc = level;
  br.Ue();  // seq_parameter_set_id

  uint32_t chroma = 1;
  if (HasChromaFields(profile)) {
    chroma = br.Ue();
    if (chroma > 3) return false;
    if (chroma == 3) br.Skip(1);  // separate_colour_plane_flag
    br.Ue();                      // bit_depth_luma_minus8
    br.Ue();                      // bit_depth_chroma_minus8
    br.Skip(1);                   // qpprime_y_zero_transform_bypass_flag
    if (br.Bit()) {               // seq_scaling_matrix_present_flag
      int lists = chroma == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i)
        if (br.Bit()) SkipScalingList(br, i < 6 ? 16 : 64);
    }
  }

  br.Ue();  // log2_max_frame_num_minus4
  uint32_t pocType = br.Ue();
  if (pocType == 0) {
    br.Ue();  // log2_max_pic_order_cnt_lsb_minus4
  } else if (pocType == 1) {
    br.Skip(1);  // delta_pic_order_always_zero_flag
    br.Se();     // offset_for_non_ref_pic
    br.Se();     // offset_for_top_to_bottom_field
    uint32_t cycle = br.Ue();
    if (cycle > kMaxPocCycle) return false;  // damaged unit
    for (uint32_t i = 0; i < cycle; ++i) br.Se();
  }

  br.Ue();     // max_num_ref_frames
  br.Skip(1);  // gaps_in_frame_num_value_allowed_flag
  int64_t widthMbs = static_cast<int64_t>(br.Ue()) + 1;
  int64_t heightMapUnits = static_cast<int64_t>(br.Ue()) + 1;
  int64_t frameMbsOnly = br.Bit();
  if (!frameMbsOnly) br.Skip(1);  // mb_adaptive_frame_field_flag
  br.Skip(1);                     // direct_8x8_inference_flag
  int64_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
  if (br.Bit()) {
    cropLeft = br.Ue();
    cropRight = br.Ue();
    cropTop = br.Ue();
    cropBottom = br.Ue();
  }
  if (br.Overflow()) return false;

  int64_t width = widthMbs * 16;
  int64_t height = heightMapUnits * (2 - frameMbsOnly) * 16;
  int64_t unitX = 1, unitY = 2 - frameMbsOnly;
  if (chroma == 1) {
    unitX = 2;
    unitY = 2 * (2 - frameMbsOnly);
  } else if (chroma == 2) {
    unitX = 2;
  }
  width -= unitX * (cropLeft + cropRight);
  height -= unitY * (cropTop + cropBottom);
  if (!FitsInt32(width) || !FitsInt32(height)) return false;
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  return true;
}

bool CSpsParse::H265DecodeSeqParameterSet(const unsigned char* unit, uint32_t length, h265_sps_data_t& out) {
  out = h265_sps_data_t{};
  if (unit == nullptr) return false;
  size_t sc = StartCodeLength(unit, length);
  if (sc == 0) return false;

  uint8_t work[kH265WorkBytes];
  size_t n = 0;
  int zeros = 0;
  for (size_t i = sc; i < length && n < sizeof(work); ++i) {
    uint8_t b = unit[i];
    if (zeros >= 2 && b == 0x03) {  // emulation prevention byte
      zeros = 0;
      continue;
    }
    zeros = (b == 0) ? zeros + 1 : 0;
    work[n++] = b;
  }
  if (n < 3) return false;
  if (((work[0] >> 1) & 0x3F) != 33) return false;

  BitReader br(work + 2, n - 2);
  // A field that would start past the end of the data fails the call.
  auto more = [&br] { return !br.AtEnd(); };

  if (!more()) return false;
  br.Skip(4);  // sps_video_parameter_set_id
  if (!more()) return false;
  uint32_t maxSubLayersMinus1 = br.Bits(3);
  if (!more()) return false;
  br.Skip(1);  // sps_temporal_id_nesting_flag
  if (!more()) return false;
  ReadProfileTierLevel(br, maxSubLayersMinus1, out);
  if (!more()) return false;
  br.Ue();  // sps_seq_parameter_set_id
  if (!more()) return false;
  uint32_t chroma = br.Ue();
  out.chroma_format_idc = chroma;
  if (chroma == 3) {
    if (!more()) return false;
    br.Skip(1);  // separate_colour_plane_flag
  }
  if (!more()) return false;
  int64_t width = br.Ue();
  if (!more()) return false;
  int64_t height = br.Ue();
  if (!more()) return false;
  if (br.Bit()) {
    int64_t off[4];
    for (int64_t& v : off) {
      if (!more()) return false;
      v = br.Ue();
    }
    int64_t subW = 1, subH = 1;
    if (chroma == 1) {
      subW = 2;
      subH = 2;
    } else if (chroma == 2) {
      subW = 2;
    }
    width -= subW * (off[0] + off[1]);
    height -= subH * (off[2] + off[3]);
  }
  if (br.Overflow() || !FitsInt32(width) || !FitsInt32(height)) return false;
  out.width = static_cast<int32_t>(width);
  out.height = static_cast<int32_t>(height);
  return true;
}

void CSpsParse::GetAspectRatio(int width, int height, uint32_t& outWidth, uint32_t& outHeight) {
  static const int kPrimes[] = {2, 3, 5, 7};
  // A zero side would divide forever; it is returned as it stands.
  for (int p : kPrimes)
    while (width != 0 && height != 0 && width % p == 0 && height % p == 0) {
      width /= p;
      height /= p;
    }
  outWidth = static_cast<uint32_t>(width);
  outHeight = static_cast<uint32_t>(height);
}

int CSpsParse::CutH264H265Frame(const char* buffer, int length, char& headerByte) {
  if (buffer == nullptr || length < 4) return -1;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buffer);
  size_t len = static_cast<size_t>(length);
  size_t sc = StartCodeLength(p, len);
  if (sc == 0 || sc >= len) return -1;  // a start code needs a header byte behind it
  headerByte = static_cast<char>(p[sc]);
  for (size_t i = sc; len - i >= 5; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && (p[i + 2] == 1 || (p[i + 2] == 0 && p[i + 3] == 1)))
      return static_cast<int>(i);
  }
  return length;
}

namespace {

// Walks the buffer unit by unit and returns the offset of the first unit for which |match| holds,
// with its length in |unitLen|; -1 when the walk fails or finds none.
template <typename Match>
int FindUnit(const char* buffer, int length, Match match, int& unitLen) {
  int offset = 0;
  while (offset < length) {
    char header = 0;
    int len = CSpsParse::CutH264H265Frame(buffer + offset, length - offset, header);
    if (len <= 0) return -1;
    if (match(static_cast<uint8_t>(header))) {
      unitLen = len;
      return offset;
    }
    offset += len;
  }
  return -1;
}

} // namespace

int CSpsParse::GetH264PpsSps(const char* buffer, int length, int& spsOffset) {
  if (buffer == nullptr || length <= 3) return -1;
  int spsLen = 0;
  int at = FindUnit(buffer, length, [](uint8_t h) { return (h & 0x1F) == 7; }, spsLen);
  if (at < 0) return -1;
  spsOffset = at;
  int next = at + spsLen;
  if (next >= length) return -1;
  char header = 0;
  int ppsLen = CutH264H265Frame(buffer + next, length - next, header);
  if (ppsLen <= 0 || (static_cast<uint8_t>(header) & 0x1F) != 8) return -1;
  return spsLen + ppsLen;
}

int CSpsParse::GetH265Sps(const char* buffer, int length, int& spsOffset) {
  if (buffer == nullptr || length <= 3) return -1;
  int vpsLen = 0;
  int at = FindUnit(buffer, length, [](uint8_t h) { return (h & 0x7E) == 0x40; }, vpsLen);
  if (at < 0) return -1;
  int next = at + vpsLen;
  spsOffset = next;
  if (next >= length) return -1;
  char header = 0;
  int spsLen = CutH264H265Frame(buffer + next, length - next, header);
  if (spsLen <= 0 || (static_cast<uint8_t>(header) & 0x7E) != 0x42) return -1;
  return spsLen;
}

} // namespace base
