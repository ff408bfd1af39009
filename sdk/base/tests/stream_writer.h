/*
 * BitWriter packs fields into bytes, most significant bit first, and its calls chain, so a test
 * lists the fields in stream order and closes with Trailing. The result then goes through Escape
 * and after that through WithStartCode; in the reverse order Escape would break up the start
 * code's own zeros.
 */
#pragma once
// Test helper: builds H.264/H.265 parameter sets bit by bit.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base_test {

class BitWriter {
public:
  BitWriter& U(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((v >> i) & 1);
    return *this;
  }
  BitWriter& Bit(uint64_t b) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
    return *this;
  }
  // Exp-Golomb code: v + 1 in binary, preceded by one zero for each bit after its first. For v =
  // 4, x is 5 (101) and len is 2, so 00101 is written.
  BitWriter& Ue(uint64_t v) {
    uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1) ++len;
    U(0, len);
    return U(x, len + 1);
  }
  // Signed values map to 0, 1, -1, 2, -2 as codes 0, 1, 2, 3, 4.
  BitWriter& Se(int64_t v) { return Ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v)); }
  // rbsp_trailing_bits
  BitWriter& Trailing() {
    // On a byte boundary this adds a whole byte, 0x80.
    Bit(1);
    while (bits_ % 8) Bit(0);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// Inserts emulation-prevention bytes (00 00 0x with x <= 3 becomes 00 00 03 0x).
inline std::vector<uint8_t> Escape(const std::vector<uint8_t>& raw) {
  std::vector<uint8_t> out;
  int zeros = 0;
  for (uint8_t b : raw) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      // The inserted byte ends the run, so four zero bytes become 00 00 03 00 00.
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

inline std::vector<uint8_t> WithStartCode(const std::vector<uint8_t>& payload, bool fourBytes = true) {
  std::vector<uint8_t> out = fourBytes ? std::vector<uint8_t>{0, 0, 0, 1} : std::vector<uint8_t>{0, 0, 1};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

} // namespace base_test
