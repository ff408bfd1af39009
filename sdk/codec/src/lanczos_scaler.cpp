/*
 * Scales planar 4:2:0 pictures and converts them to 32-bit BGRA. Init must succeed before Scale:
 * it works out the filter tables and allocates the buffers once. For each output row ScalePlane
 * picks the source rows the vertical filter needs, sums them into row_, repeats the edge values
 * and filters that row across into the plane's out; libyuv then converts the three planes. Vector
 * and scalar routines round and clamp alike, so the choice between them does not change a pixel.
 * Scale overwrites the scaler's own buffers, so one scaler can serve only one call at a time.
 */
#include "lanczos_scaler.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LANCZOS_X86 1
#endif

namespace codec_interface {

namespace {

constexpr int kCoeffBits = 14;
// Rows filtered down keep 6 bits below the pixel's (the 14-bit products shifted by 8).
constexpr int kRowShift = 8;
// Both passes multiply by 14-bit weights and the first drops 8 bits, so 20 remain: white goes 255
// x 16384 >> 8 = 16320, then 16320 x 16384 >> 20 = 255.
constexpr int kOutShift = 2 * kCoeffBits - kRowShift;
constexpr int kMaxTaps = 64;

// The kernel's weight at distance t. The first test avoids 0/0; between 1 and 2 the weight is
// negative, about -0.135 at t = 1.5, which is why sums can overshoot.
double Lanczos3(double t) {
  t = std::fabs(t);
  if (t < 1e-9) return 1.0;
  if (t >= 3.0) return 0.0;
  const double pt = M_PI * t;
  return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
}

// Sums can fall below 0 or rise above 255 at hard edges; a bare cast would wrap them round.
inline uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// One output row: the sum over the filter's taps of coefficient x source row, for columns
// [from, to), into `out` (6 fractional bits).
void FilterDownScalar(const uint8_t* const* rows, const int16_t* c, int taps, int from, int to, int16_t* out) {
  for (int x = from; x < to; ++x) {
    int acc = 0;
    for (int k = 0; k < taps; ++k) acc += c[k] * rows[k][x];
    out[x] = static_cast<int16_t>(std::clamp((acc + (1 << (kRowShift - 1))) >> kRowShift, -32768, 32767));
  }
}

#ifdef LANCZOS_X86
// Two taps at a time: the bytes of two rows interleaved and widened meet the pair of coefficients
// in one multiply-add per four columns.
int FilterDownSse2(const uint8_t* const* rows, const int16_t* c, int taps, int width, int16_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i round = _mm_set1_epi32(1 << (kRowShift - 1));
  // Narrower rows are left to FilterDownScalar, which starts at the returned 0. Wider ones are
  // covered without touching anything past width: for 40 columns the blocks start at 0, 16 and 24.
  if (width < 16) return 0;
  // The last block ends at the row's end, overlapping the one before (the same columns again).
  for (int x = 0; x < width; x = x + 16 < width && x + 32 > width ? width - 16 : x + 16) {
    __m128i a0 = round, a1 = round, a2 = round, a3 = round;
    // rows[k + 1] is there for the last pair only because MakeFilter rounds taps up to a multiple
    // of 8.
    for (int k = 0; k < taps; k += 2) {
      // c[k] goes in the low half, matching p before q in the interleaving. The uint16_t casts
      // keep a negative c[k] from spreading its sign into c[k + 1]: -1 and 2 give 0x0002FFFF.
      const __m128i pair = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(c[k + 1])) << 16) |
                                                           static_cast<uint16_t>(c[k])));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
      const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x));
      const __m128i lo = _mm_unpacklo_epi8(p, q), hi = _mm_unpackhi_epi8(p, q);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), pair));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), pair));
      a2 = _mm_add_epi32(a2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), pair));
      a3 = _mm_add_epi32(a3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), pair));
    }
    a0 = _mm_srai_epi32(a0, kRowShift);
    a1 = _mm_srai_epi32(a1, kRowShift);
    a2 = _mm_srai_epi32(a2, kRowShift);
    a3 = _mm_srai_epi32(a3, kRowShift);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packs_epi32(a0, a1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x + 8), _mm_packs_epi32(a2, a3));
  }
  return width;
}

// Only this function is compiled for AVX2, so call it only after HasAvx2 has said yes; rows under
// 32 columns go to the SSE2 version.
__attribute__((target("avx2"))) int FilterDownAvx2(const uint8_t* const* rows, const int16_t* c, int taps, int width,
                                                   int16_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i round = _mm256_set1_epi32(1 << (kRowShift - 1));
  if (width < 32) return FilterDownSse2(rows, c, taps, width, out);
  for (int x = 0; x < width; x = x + 32 < width && x + 64 > width ? width - 32 : x + 32) {
    __m256i a0 = round, a1 = round, a2 = round, a3 = round;
    for (int k = 0; k < taps; k += 2) {
      const __m256i pair = _mm256_set1_epi32(
          static_cast<int>((static_cast<uint32_t>(static_cast<uint16_t>(c[k + 1])) << 16) | static_cast<uint16_t>(c[k])));
      const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x));
      // Per 128-bit lane: columns 0-7 / 16-23 in lo, 8-15 / 24-31 in hi.
      const __m256i lo = _mm256_unpacklo_epi8(p, q), hi = _mm256_unpackhi_epi8(p, q);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), pair));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), pair));
      a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), pair));
      a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), pair));
    }
    // Packing undoes the lane order: a0|a1 hold columns 0-7 and 16-23, a2|a3 8-15 and 24-31.
    const __m256i w01 = _mm256_packs_epi32(_mm256_srai_epi32(a0, kRowShift), _mm256_srai_epi32(a1, kRowShift));
    const __m256i w23 = _mm256_packs_epi32(_mm256_srai_epi32(a2, kRowShift), _mm256_srai_epi32(a3, kRowShift));
    // 0x20 joins the two low lanes, columns 0-7 and 8-15; 0x31 joins the high ones, 16-23 and
    // 24-31.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(w01, w23, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16), _mm256_permute2x128_si256(w01, w23, 0x31));
  }
  return width;
}

// Across: eight taps per multiply-add (sixteen with AVX2), four outputs reduced together; the last
// four outputs overlap the group before them.
template <bool kWide>
inline __m128i AcrossOne(const int16_t* r, const int16_t* c, int taps);

// Gives four partial sums, which FilterAcrossBody still has to add up. taps must be a multiple of
// 8, or the loads run past both arrays.
template <>
inline __m128i AcrossOne<false>(const int16_t* r, const int16_t* c, int taps) {
  __m128i acc = _mm_setzero_si128();
  for (int k = 0; k < taps; k += 8) {
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k))));
  }
  return acc;
}

template <>
__attribute__((target("avx2"))) inline __m128i AcrossOne<true>(const int16_t* r, const int16_t* c, int taps) {
  __m256i wide = _mm256_setzero_si256();
  int k = 0;
  for (; k + 16 <= taps; k += 16) {
    wide = _mm256_add_epi32(wide, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + k)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k))));
  }
  __m128i acc = _mm_add_epi32(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
  // A filter of 24 taps takes one wide step and then this one for its last 8; with 16 or 32
  // nothing is left over.
  if (k < taps) {
    acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + k)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + k))));
  }
  return acc;
}

template <bool kWide>
inline void FilterAcrossBody(const int16_t* row, const LanczosScaler::Filter& f, int dstW, uint8_t* out) {
  const int taps = f.taps;
  const __m128i round = _mm_set1_epi32(1 << (kOutShift - 1));
  int i = 0;
  // For 10 outputs the groups start at 0, 4 and 6: outputs 6 and 7 are computed twice rather than
  // storing past the row's end.
  for (; i + 4 <= dstW; i = i + 4 < dstW && i + 8 > dstW ? dstW - 4 : i + 4) {
    __m128i s[4];
    for (int n = 0; n < 4; ++n) {
      s[n] = AcrossOne<kWide>(row + f.first[i + n], f.coeff.data() + static_cast<size_t>(i + n) * taps, taps);
    }
    // Transposes and adds at once: u0 gathers the partial sums of s[0] and s[1], u1 those of s[2]
    // and s[3], and sum ends with one total per output, in order.
    const __m128i u0 = _mm_add_epi32(_mm_unpacklo_epi32(s[0], s[1]), _mm_unpackhi_epi32(s[0], s[1]));
    const __m128i u1 = _mm_add_epi32(_mm_unpacklo_epi32(s[2], s[3]), _mm_unpackhi_epi32(s[2], s[3]));
    __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(u0, u1), _mm_unpackhi_epi64(u0, u1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kOutShift);
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), _mm_setzero_si128());
    const int four = _mm_cvtsi128_si32(bytes);
    __builtin_memcpy(out + i, &four, 4);
  }
  // Reached with work left only when dstW is below 4; otherwise the groups above end exactly at
  // dstW.
  for (; i < dstW; ++i) {
    const int16_t* r = row + f.first[i];
    const int16_t* c = f.coeff.data() + static_cast<size_t>(i) * taps;
    int acc = 0;
    for (int k = 0; k < taps; ++k) acc += c[k] * r[k];
    out[i] = Clamp8((acc + (1 << (kOutShift - 1))) >> kOutShift);
  }
}

void FilterAcrossSse2(const int16_t* row, const LanczosScaler::Filter& f, int dstW, uint8_t* out) {
  FilterAcrossBody<false>(row, f, dstW, out);
}

__attribute__((target("avx2"))) void FilterAcrossAvx2(const int16_t* row, const LanczosScaler::Filter& f, int dstW,
                                                      uint8_t* out) {
  FilterAcrossBody<true>(row, f, dstW, out);
}

// One switch for every scaler in the process. Relaxed order is enough: it guards no other data,
// and a change in the middle of a picture only swaps routines with equal results.
std::atomic<bool> g_wide{__builtin_cpu_supports("avx2") != 0};

bool HasAvx2() { return g_wide.load(std::memory_order_relaxed); }
#endif

}  // namespace

void LanczosScaler::UseWideVectors(bool on) {
#ifdef LANCZOS_X86
  g_wide = on && __builtin_cpu_supports("avx2");
#else
  (void)on;
#endif
}

bool LanczosScaler::MakeFilter(int src, int dst, Filter& f) {
  if (src < 1 || dst < 1) return false;
  const double scale = static_cast<double>(src) / dst;
  const double stretch = std::max(1.0, scale);  // shrinking widens the kernel
  const double support = 3.0 * stretch;
  int taps = static_cast<int>(std::ceil(2.0 * support)) + 1;
  // Whole groups of eight suit the vector loops; the added taps get weight zero. Shrinking 1280 to
  // 320 gives scale 4, support 12, 25 taps and so 32.
  taps = (taps + 7) / 8 * 8;
  // The largest shrink that passes is 10.5 times: 63 + 1 = 64 taps.
  if (taps > kMaxTaps) return false;
  f.taps = taps;
  f.first.assign(dst, 0);
  f.coeff.assign(static_cast<size_t>(dst) * taps, 0);
  std::vector<double> w(taps);
  for (int i = 0; i < dst; ++i) {
    // Lines up pixel centres, not corners: halving 4 pixels to 2 puts output 0 at 0.5, midway
    // between source pixels 0 and 1. With a support of 6, first is then -5.
    const double center = (i + 0.5) * scale - 0.5;
    const int first = static_cast<int>(std::floor(center - support)) + 1;
    f.first[i] = first;
    double sum = 0;
    for (int k = 0; k < taps; ++k) {
      w[k] = Lanczos3((first + k - center) / stretch);
      sum += w[k];
    }
    int16_t* c = f.coeff.data() + static_cast<size_t>(i) * taps;
    int total = 0, largest = 0;
    for (int k = 0; k < taps; ++k) {
      c[k] = static_cast<int16_t>(std::lround(w[k] / sum * (1 << kCoeffBits)));
      total += c[k];
      if (std::abs(c[k]) > std::abs(c[largest])) largest = k;
    }
    // Rounding can leave the total slightly off 16384, so the largest weight, where it shows
    // least, takes the difference. Flat areas then keep their value: 200 becomes 12800 after the
    // first pass and 200 again after the second.
    c[largest] = static_cast<int16_t>(c[largest] + (1 << kCoeffBits) - total);
  }
  return true;
}

bool LanczosScaler::InitPlane(Plane& p, int srcW, int srcH, int dstW, int dstH) {
  p.srcW = srcW;
  p.srcH = srcH;
  p.dstW = dstW;
  p.dstH = dstH;
  if (!MakeFilter(srcH, dstH, p.v) || !MakeFilter(srcW, dstW, p.h)) return false;
  p.out.assign(static_cast<size_t>(dstW) * dstH, 0);
  return true;
}

bool LanczosScaler::Init(int srcW, int srcH, int dstW, int dstH, bool fullRange) {
  if (srcW < 1 || srcH < 1 || dstW < 1 || dstH < 1) return false;
  srcW_ = srcW;
  srcH_ = srcH;
  dstW_ = dstW;
  dstH_ = dstH;
  fullRange_ = fullRange;
  // At the same size the filter leaves every pixel as it is (its other taps fall on the kernel's
  // zeros): the picture is only converted.
  same_ = srcW == dstW && srcH == dstH;
  // No filter or plane is made in this case, so Scale has to test same_ before it uses planes_.
  if (same_) return true;
  // Chroma is filtered to the output's full height and, as libswscale does for packed output, to
  // half its width (a chroma sample serves two pixels of a row) or, for an odd width, to the whole.
  fullChroma_ = dstW % 2 != 0;
  const int chromaW = fullChroma_ ? dstW : dstW / 2;
  if (!InitPlane(planes_[0], srcW, srcH, dstW, dstH) ||
      !InitPlane(planes_[1], (srcW + 1) / 2, (srcH + 1) / 2, chromaW, dstH) ||
      !InitPlane(planes_[2], (srcW + 1) / 2, (srcH + 1) / 2, chromaW, dstH)) {
    return false;
  }
  // Room on both sides of a row for the taps that reach past its ends (edge pixels repeated).
  row_.assign(static_cast<size_t>(srcW) + 2 * (kMaxTaps + 8), 0);
  // The three planes share both buffers: chroma is never wider than luma, and no filter has more
  // than kMaxTaps rows.
  rowPtrs_.assign(kMaxTaps, nullptr);
  return true;
}

void LanczosScaler::ScalePlane(Plane& p, const uint8_t* src, int stride) {
  const int pad = kMaxTaps + 8;
  int16_t* row = row_.data() + pad;
  for (int y = 0; y < p.dstH; ++y) {
    const int first = p.v.first[y];
    for (int k = 0; k < p.v.taps; ++k) {
      // Rows beyond the picture repeat its first or last one. Multiplying as ptrdiff_t keeps the
      // offset of a large picture from overflowing int and allows a negative stride.
      rowPtrs_[k] = src + static_cast<ptrdiff_t>(std::clamp(first + k, 0, p.srcH - 1)) * stride;
    }
    const int16_t* c = p.v.coeff.data() + static_cast<size_t>(y) * p.v.taps;
    int done = 0;
#ifdef LANCZOS_X86
    done = HasAvx2() ? FilterDownAvx2(rowPtrs_.data(), c, p.v.taps, p.srcW, row)
                     : FilterDownSse2(rowPtrs_.data(), c, p.v.taps, p.srcW, row);
#endif
    // Does nothing when the vector pass returned srcW, and the whole row when done is still 0.
    FilterDownScalar(rowPtrs_.data(), c, p.v.taps, done, p.srcW, row);
    // Has to come between the two passes: the filter across starts at negative indices and runs
    // past srcW without checking.
    std::fill(row - pad, row, row[0]);
    std::fill(row + p.srcW, row + p.srcW + pad, row[p.srcW - 1]);
    uint8_t* out = p.out.data() + static_cast<size_t>(y) * p.dstW;
#ifdef LANCZOS_X86
    if (HasAvx2()) {
      FilterAcrossAvx2(row, p.h, p.dstW, out);
    } else {
      FilterAcrossSse2(row, p.h, p.dstW, out);
    }
#else
    for (int i = 0; i < p.dstW; ++i) {
      const int16_t* r = row + p.h.first[i];
      const int16_t* ch = p.h.coeff.data() + static_cast<size_t>(i) * p.h.taps;
      int acc = 0;
      for (int k = 0; k < p.h.taps; ++k) acc += ch[k] * r[k];
      out[i] = Clamp8((acc + (1 << (kOutShift - 1))) >> kOutShift);
    }
#endif
  }
}

void LanczosScaler::Scale(const uint8_t* const src[3], const int srcStride[3], uint8_t* dst, int dstStride) {
  // libyuv's "ARGB" is B, G, R, A in memory: the BGRA of the decoder's output.
  if (!same_) {
    const uint8_t* planes[3];
    int strides[3];
    for (int i = 0; i < 3; ++i) {
      ScalePlane(planes_[i], src[i], srcStride[i]);
      planes[i] = planes_[i].out.data();
      strides[i] = planes_[i].dstW;
    }
    auto convert = fullChroma_ ? (fullRange_ ? libyuv::J444ToARGB : libyuv::I444ToARGB)
                               : (fullRange_ ? libyuv::J422ToARGB : libyuv::I422ToARGB);
    convert(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], dst, dstStride, dstW_, dstH_);
    return;
  }
  const uint8_t* planes[3] = {src[0], src[1], src[2]};
  const int strides[3] = {srcStride[0], srcStride[1], srcStride[2]};
  if (fullRange_) {
    libyuv::J420ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], dst, dstStride, dstW_,
                       dstH_);
  } else {
    libyuv::I420ToARGB(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2], dst, dstStride, dstW_,
                       dstH_);
  }
}

}  // namespace codec_interface
