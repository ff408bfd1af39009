#pragma once
// Parameter-set helpers for H.264/H.265 Annex B streams (NAL units behind 00 00 01 or
// 00 00 00 01). Stateless; every member is static and may be called from any thread. Damaged or
// truncated input gives a failure result and is never read beyond the given length.

#include <base/base_export.h>

#include <cstdint>

namespace base {

struct h264_sps_data {
  int32_t width = 0;       // luma samples after cropping
  int32_t height = 0;
  uint32_t profile_idc = 0;
  uint32_t level_idc = 0;
};

struct h265_sps_data_t {
  int32_t width = 0;       // luma samples after the conformance window
  int32_t height = 0;
  int32_t reserved[4] = {0, 0, 0, 0};
  uint32_t general_level_idc = 0;
  uint32_t chroma_format_idc = 0;
};

class BASE_EXPORT CSpsParse {
public:
  // Reads an H.264 SPS (NAL type 7) given with its start code. false for any other unit, a
  // missing start code or values no real stream carries; the record is untouched for other units.
  static bool H264DecodeSeqParameterSet(const unsigned char* unit, uint32_t length, h264_sps_data& out);
  // Reads an H.265 SPS (NAL type 33) given with its start code as far as the conformance window.
  // The record is cleared first; false when the data ends before a needed field.
  static bool H265DecodeSeqParameterSet(const unsigned char* unit, uint32_t length, h265_sps_data_t& out);
  // Reduces width:height by the factors 2, 3, 5 and 7 (1920x1080 gives 16x9).
  static void GetAspectRatio(int width, int height, uint32_t& outWidth, uint32_t& outHeight);
  // Length of the first NAL unit including its start code (the whole length when no further start
  // code follows); |headerByte| receives its NAL header byte. -1 without a leading start code.
  static int CutH264H265Frame(const char* buffer, int length, char& headerByte);
  // Finds the first H.264 SPS that is directly followed by a PPS: its offset in |spsOffset| and the
  // length of SPS plus PPS as result; -1 when there is none.
  static int GetH264PpsSps(const char* buffer, int length, int& spsOffset);
  // Finds the H.265 SPS that directly follows the first VPS: its offset in |spsOffset| and its
  // length as result; -1 when there is none.
  static int GetH265Sps(const char* buffer, int length, int& spsOffset);
};

} // namespace base
