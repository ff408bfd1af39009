// Reassembly of incoming fragments: which callback sequences deliver what, and the 16 MiB limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message_assembler.h"

namespace websocket_client {
namespace {

using Result = CMessageAssembler::Result;

// One receive callback as the library reports it.
struct Chunk {
  bool first;
  bool final;
  size_t remaining;
  std::string data;
  Result expect;
};

struct Case {
  const char* name;
  bool binary;
  std::vector<Chunk> chunks;
  std::string delivered;  // what the last chunk delivers (input or buffer)
};

TEST(MessageAssembler, SequencesDeliverOnceWhenComplete) {
  const std::vector<Case> cases = {
      {"single frame", true, {{true, true, 0, "hello", Result::kDeliverInput}}, "hello"},
      {"empty message", false, {{true, true, 0, "", Result::kDeliverInput}}, ""},
      {"three text fragments",
       false,
       {{true, false, 0, "ab", Result::kNeedMore},
        {false, false, 0, "cd", Result::kNeedMore},
        {false, true, 0, "ef", Result::kDeliverBuffer}},
       "abcdef"},
      // One big frame cut by the receive buffer: final is set on every piece, remaining says more.
      {"one frame in pieces",
       true,
       {{true, true, 4, "1234", Result::kNeedMore},
        {false, true, 2, "5678", Result::kNeedMore},
        {false, true, 0, "90", Result::kDeliverBuffer}},
       "1234567890"},
      // A new first fragment drops what an unfinished message left behind.
      {"restart after abandoned message",
       true,
       {{true, false, 0, "stale", Result::kNeedMore},
        {true, true, 0, "fresh", Result::kDeliverInput}},
       "fresh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CMessageAssembler a;
    std::string got;
    for (const auto& ch : c.chunks) {
      Result r = a.Feed(ch.first, ch.final, ch.remaining, c.binary, ch.data.data(), ch.data.size());
      ASSERT_EQ(r, ch.expect);
      if (r == Result::kDeliverInput) got = ch.data;
      if (r == Result::kDeliverBuffer) {
        got.assign(a.Data(), a.Size());
        EXPECT_EQ(a.Binary(), c.binary);
        a.Clear();
      }
    }
    EXPECT_EQ(got, c.delivered);
  }
}

TEST(MessageAssembler, LimitIsSixteenMiBInclusive) {
  const size_t kMax = CMessageAssembler::kMaxMessageBytes;
  std::string piece(1 << 20, 'x');
  {
    CMessageAssembler a;  // exactly 16 MiB in 16 fragments is delivered
    for (int i = 0; i < 16; ++i) {
      Result r = a.Feed(i == 0, i == 15, 0, true, piece.data(), piece.size());
      ASSERT_EQ(r, i == 15 ? Result::kDeliverBuffer : Result::kNeedMore) << i;
    }
    EXPECT_EQ(a.Size(), kMax);
  }
  {
    CMessageAssembler a;  // one byte more is refused on the last fragment, buffer freed
    for (int i = 0; i < 16; ++i) {
      ASSERT_EQ(a.Feed(i == 0, false, 0, true, piece.data(), piece.size()), Result::kNeedMore);
    }
    EXPECT_EQ(a.Feed(false, true, 0, true, "y", 1), Result::kTooLarge);
    EXPECT_EQ(a.LastCached(), kMax);
    EXPECT_EQ(a.Size(), 0u);
    EXPECT_EQ(a.Capacity(), 0u);
  }
  {
    CMessageAssembler a;  // announced by the frame length before the bytes arrive
    EXPECT_EQ(a.Feed(true, true, kMax, true, "z", 1), Result::kTooLarge);
  }
  {
    CMessageAssembler a;  // a remaining count near SIZE_MAX must not wrap the sum
    EXPECT_EQ(a.Feed(false, true, SIZE_MAX - 1, true, "z", 1), Result::kTooLarge);
  }
}

TEST(MessageAssembler, ClearGivesBackLargeBuffers) {
  CMessageAssembler a;
  std::string big(CMessageAssembler::kKeepCapacityBytes + 1, 'b');
  ASSERT_EQ(a.Feed(true, false, 0, true, big.data(), big.size()), Result::kNeedMore);
  ASSERT_EQ(a.Feed(false, true, 0, true, "!", 1), Result::kDeliverBuffer);
  a.Clear();
  EXPECT_LE(a.Capacity(), CMessageAssembler::kKeepCapacityBytes);

  std::string small(1000, 's');
  ASSERT_EQ(a.Feed(true, false, 0, true, small.data(), small.size()), Result::kNeedMore);
  ASSERT_EQ(a.Feed(false, true, 0, true, "!", 1), Result::kDeliverBuffer);
  size_t cap = a.Capacity();
  a.Clear();
  EXPECT_EQ(a.Capacity(), cap);  // small buffers are kept for the next message
}

}  // namespace
}  // namespace websocket_client
