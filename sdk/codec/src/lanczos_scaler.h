// A Lanczos (three lobes) scaler for planar 4:2:0 pictures, made for one source and one output
// size: the filter of every output row and column is worked out once, in 14-bit fixed point, and
// each picture is filtered rows first, then columns, one output row at a time (no buffer per
// picture). Chroma is scaled to the output's full height and to half its width, or its whole width
// when that is odd (as libswscale scales it for packed output), and the result turned into 32-bit
// BGRA.
//
// It stands in for the general scaler where that one is slowest: a decoded phone picture shrunk
// several times for a small view, the general scaler filtering every source row across before it
// filters down. Filtering down first touches each source pixel once per tap in whole vectors.
#pragma once

#include <cstdint>
#include <vector>

namespace codec_interface {

class LanczosScaler {
 public:
  // Any sizes of at least 1 (even source sizes for the chroma planes are not required); false when
  // a filter would be too long (a shrink by more than about ten times), where the caller falls back.
  bool Init(int srcW, int srcH, int dstW, int dstH, bool fullRange);

  // src: the three planes of a 4:2:0 picture of the source size; dst: BGRA rows of the output size.
  void Scale(const uint8_t* const src[3], const int srcStride[3], uint8_t* dst, int dstStride);

  int SrcWidth() const { return srcW_; }
  int SrcHeight() const { return srcH_; }
  int DstWidth() const { return dstW_; }
  int DstHeight() const { return dstH_; }

  // One direction's filter: for output i, taps coefficients from source index first[i] on (indices
  // outside the source stand for its edge pixel). taps is even and the same for every output.
  struct Filter {
    int taps = 0;
    std::vector<int> first;
    std::vector<int16_t> coeff;  // outputs x taps, each output's sum 1 << 14
  };
  static bool MakeFilter(int src, int dst, Filter& f);

  // The wide (AVX2) row filter where the processor has it; off, the SSE2 one (for comparisons).
  static void UseWideVectors(bool on);

 private:
  struct Plane {
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
    Filter v, h;
    std::vector<uint8_t> out;  // the scaled plane, dstW x dstH
  };
  bool InitPlane(Plane& p, int srcW, int srcH, int dstW, int dstH);
  void ScalePlane(Plane& p, const uint8_t* src, int stride);

  int srcW_ = 0, srcH_ = 0, dstW_ = 0, dstH_ = 0;
  bool fullRange_ = false;
  bool same_ = false;  // same size: converted only
  bool fullChroma_ = false;  // odd output width: chroma at the output's full width
  Plane planes_[3];
  std::vector<int16_t> row_;               // one row filtered down, with room for the edge taps
  std::vector<const uint8_t*> rowPtrs_;    // the source rows of one output row
};

}  // namespace codec_interface
