// Text building used inside the crash handler: numbers and calendar fields without libc's helpers.

#include "signal_safe_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>

namespace {

// Checks the text builder and the calendar conversion against fixed strings and gmtime_r. Calls on
// the builder chain, each appending to the caller's buffer, which stays terminated even when the
// text is cut.
TEST(SignalSafeText, Numbers) {
  char buf[64];
  base::SignalSafeText t(buf, sizeof(buf));
  t.Dec(0).Char(' ').Dec(-42).Char(' ').Dec(7, 3).Char(' ').Dec(INT64_MIN).Char(' ');
  t.Hex(0xC0000005, true).Char(' ').Hex(0xab, false, 4).Char(' ').Hex(UINT64_MAX);
  EXPECT_STREQ(t.c_str(), "0 -42 007 -9223372036854775808 C0000005 00ab ffffffffffffffff");
  EXPECT_EQ(t.size(), strlen(buf));
}

TEST(SignalSafeText, CutsAtBufferEnd) {
  char buf[8];
  base::SignalSafeText t(buf, sizeof(buf));
  // Eight bytes hold seven characters and the terminator, so the string is cut after 6 and the
  // number that follows adds nothing.
  t.Str("0123456789").Dec(12345);
  EXPECT_STREQ(t.c_str(), "0123456");
  EXPECT_EQ(t.size(), 7u);
}

TEST(SignalSafeText, CivilTimeMatchesGmtime) {
  const int64_t cases[] = {0, 86399, 86400, 951782400 /* 2000-02-29 */, 1772366400, 4102444799 /* 2099-12-31 */,
                           -1, 1709164800 /* 2024-02-29 */};
  // The negative offset takes second 0 back to 1969-12-31 18:30:00, so days before the epoch must
  // round down, not toward zero.
  const int64_t offsets[] = {0, 8 * 3600, -5 * 3600 - 1800};
  for (int64_t secs : cases)
    for (int64_t off : offsets) {
      time_t shifted = static_cast<time_t>(secs + off);
      tm expected{};
      gmtime_r(&shifted, &expected);
      base::CivilTime c = base::CivilFromEpoch(secs, off);
      EXPECT_EQ(c.year, expected.tm_year + 1900) << secs << " " << off;
      EXPECT_EQ(c.month, expected.tm_mon + 1) << secs << " " << off;
      EXPECT_EQ(c.day, expected.tm_mday) << secs << " " << off;
      EXPECT_EQ(c.hour, expected.tm_hour) << secs << " " << off;
      EXPECT_EQ(c.minute, expected.tm_min) << secs << " " << off;
      EXPECT_EQ(c.second, expected.tm_sec) << secs << " " << off;
    }
}

} // namespace
