// Key-frame test and picture size of OUT_VIDEO frames.

#include "key_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace stream_session;

namespace {

// Takes ints so that the byte tables below need no cast for each value; only the low 8 bits are
// kept.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

TEST(KeyFrame, StartOfFrameDecides) {
  struct Case {
    const char* name;
    int codec;
    std::vector<uint8_t> frame;
    bool key;
  };
  // In H.264 the unit type is the low 5 bits of the byte after the start code: 0x67 and 0x07 both
  // give 7, an SPS, and 0x41 gives 1, a slice. In H.265 it is bits 1 to 6 of a two-byte header:
  // 0x40 gives 32, a VPS, and 0x26 gives 19, a slice that does not count without its parameter
  // sets in front.
  const Case cases[] = {
      {"264 sps after 3-byte start", 264, Bytes({0, 0, 1, 0x67}), true},
      {"264 slice after 4-byte start", 264, Bytes({0, 0, 0, 1, 0x41}), false},
      {"264 sps after 4-byte start", 264, Bytes({0, 0, 0, 1, 0x67}), true},
      {"264 sps with nal_ref_idc 0", 264, Bytes({0, 0, 0, 1, 0x07}), true},
      {"264 too short", 264, Bytes({0, 0, 1}), false},
      {"264 no start code", 264, Bytes({1, 0, 0, 1, 0x67}), false},
      {"265 vps after 4-byte start", 265, Bytes({0, 0, 0, 1, 0x40, 0x01}), true},
      {"265 slice after 3-byte start", 265, Bytes({0, 0, 1, 0x26, 0x01}), false},
      {"265 vps after 3-byte start", 265, Bytes({0, 0, 1, 0x40, 0x01}), true},
      {"265 4-byte start too short", 265, Bytes({0, 0, 0, 1, 0x40}), false},
      {"other codec", 266, Bytes({0, 0, 0, 1, 0x67}), false},
      {"empty", 264, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsKeyFrame(c.codec, c.frame.data(), c.frame.size()), c.key);
  }
}

TEST(KeyFrame, SizeNeedsAReadableParameterSet) {
  // Values no real picture has, so the checks at the end show that a failed parse leaves both
  // outputs alone.
  int32_t w = -1;
  int32_t h = -1;
  auto broken = Bytes({0, 0, 0, 1, 0x67});
  // A VPS without a following SPS.
  auto vpsOnly = Bytes({0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01});
  EXPECT_FALSE(ParseKeyFrameSize(265, vpsOnly.data(), vpsOnly.size(), w, h));
  // These bytes would start an SPS in H.264, but 266 is neither of the codecs handled.
  EXPECT_FALSE(ParseKeyFrameSize(266, broken.data(), broken.size(), w, h));
  EXPECT_EQ(w, -1);
  EXPECT_EQ(h, -1);
}

}  // namespace
