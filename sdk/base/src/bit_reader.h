#pragma once
// Most-significant-bit-first reader over a byte range, with the reading conventions of the
// parameter-set parsers: a bit past the end reads as 0 without advancing, and an exp-Golomb value
// that runs past the end reads as 0.

#include <cstddef>
#include <cstdint>

namespace base {

class BitReader {
public:
  BitReader(const uint8_t* data, size_t size) : data_(data), bits_(size * 8) {}

  bool AtEnd() const { return pos_ >= bits_; }
  size_t Position() const { return pos_; }

  uint32_t Bit() {
    if (pos_ >= bits_) return 0;
    uint32_t b = (data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1u;
    ++pos_;
    return b;
  }

  // n <= 32
  uint32_t Bits(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | Bit();
    return v;
  }

  void Skip(size_t n) {
    for (size_t i = 0; i < n && pos_ < bits_; ++i) ++pos_;
  }

  // ue(v). Values that need more than 32 bits of prefix cannot occur in a valid stream; they read
  // as 0 like a value cut by the end of the data, and |overflow| is set.
  uint32_t Ue() {
    int zeros = 0;
    while (true) {
      if (pos_ >= bits_) return 0;
      if (Bit() == 1) break;
      ++zeros;
    }
    if (zeros > 31) {
      overflow_ = true;
      Skip(static_cast<size_t>(zeros));
      return 0;
    }
    if (pos_ + static_cast<size_t>(zeros) > bits_) {
      pos_ = bits_;
      return 0;
    }
    uint64_t x = Bits(zeros);
    return static_cast<uint32_t>(((uint64_t{1} << zeros) - 1) + x);
  }

  // se(v)
  int32_t Se() {
    uint32_t k = Ue();
    if (k & 1u) return static_cast<int32_t>((static_cast<uint64_t>(k) + 1) / 2);
    return -static_cast<int32_t>(k / 2);
  }

  bool Overflow() const { return overflow_; }

private:
  const uint8_t* data_;
  size_t bits_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

} // namespace base
