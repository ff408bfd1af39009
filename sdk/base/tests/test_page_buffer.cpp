// The page-mapped picture buffer: kept while its size holds, given back when it shrinks.

#include <base/page_buffer.h>

#include <gtest/gtest.h>

#include <cstring>

// Takes one buffer through falling sizes, using an unchanged pointer as the sign of reuse and
// capacity as the sign of release; each memset touches every byte of the reported size.
TEST(PageBufferTest, KeptWhileTheSizeHoldsGivenBackWhenItShrinks) {
  base::PageBuffer buffer;
  ASSERT_TRUE(buffer.Resize(720 * 1280 * 4));
  uint8_t* big = buffer.data();
  std::memset(big, 1, buffer.size());
  // With 4096-byte pages, 3686300 bytes still need the same 900 pages as 3686400.
  ASSERT_TRUE(buffer.Resize(720 * 1280 * 4 - 100));
  EXPECT_EQ(buffer.data(), big) << "a little less keeps the same pages";
  ASSERT_TRUE(buffer.Resize(198 * 352 * 4));
  EXPECT_EQ(buffer.size(), 198u * 352 * 4);
  EXPECT_LT(buffer.capacity(), 720u * 1280 * 4) << "a whole-size picture is not kept for a small one";
  std::memset(buffer.data(), 2, buffer.size());
  const uint8_t* small = buffer.data();
  ASSERT_TRUE(buffer.Resize(198 * 352 * 4));
  EXPECT_EQ(buffer.data(), small);
  // Zero is a valid size; a null pointer and zero capacity are required only after Release.
  ASSERT_TRUE(buffer.Resize(0));
  EXPECT_EQ(buffer.size(), 0u);
  buffer.Release();
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.capacity(), 0u);
}
