// The checked and lenient readers of JSON numbers: every value a reply, a file or a script can hold,
// none of them raising the JSON library's error.
#include <gtest/gtest.h>

#include <limits>

#include "core/json_fields.h"

namespace {

// The text is wrapped in an array and element 0 handed back, so a bare scalar such as 42 goes
// through Parse as an element and not as the root. A failed parse is reported with EXPECT, because
// ASSERT needs a function returning void.
Json::Value ParseValue(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(json_fields::Parse("[" + text + "]", v)) << text;
  return v[0];
}

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// What each reader makes of one value; nullopt is absent.
struct Case {
  const char* json;
  std::optional<int64_t> int64;
  std::optional<int> int32;
  // The lenient result is a plain number, so 0 stands both for a real 0 and for a value that can't
  // be read. Fractions are cut and leading digits taken: 2.5 gives 2 and "17abc" gives 17, where
  // the checked readers give nothing.
  int64_t toInt64;
  // A number outside int gives 0, neither clamped nor wrapped: 2147483648 is 0 here but comes back
  // whole from ToInt64. The two also part on true, which is 0 here and 1 there.
  int toStrtol;
};

TEST(JsonFields, NumbersOfEveryKindAndRange) {
  // The rows sit on both sides of each limit. 2^63 needs its row as a double because kMax itself
  // rounds up to 2^63 when converted, so a check against that converted limit would let it
  // through.
  const Case cases[] = {
      {"0", 0, 0, 0, 0},
      {"42", 42, 42, 42, 42},
      {"-7", -7, -7, -7, -7},
      {"2147483647", 2147483647, 2147483647, 2147483647, 2147483647},
      {"2147483648", 2147483648, std::nullopt, 2147483648, 0},
      {"-2147483649", -2147483649, std::nullopt, -2147483649, 0},
      {"4294967296", 4294967296, std::nullopt, 4294967296, 0},
      {"9223372036854775807", kMax, std::nullopt, kMax, 0},
      {"-9223372036854775808", kMin, std::nullopt, kMin, 0},
      {"9223372036854775808", std::nullopt, std::nullopt, 0, 0},
      {"18446744073709551615", std::nullopt, std::nullopt, 0, 0},
      {"1e19", std::nullopt, std::nullopt, 0, 0},
      {"9.2233720368547758e18", std::nullopt, std::nullopt, 0, 0},  // 2^63 as a double
      {"-1e300", std::nullopt, std::nullopt, 0, 0},
      {"1e300", std::nullopt, std::nullopt, 0, 0},
      {"3.0", 3, 3, 3, 3},
      {"2.5", std::nullopt, std::nullopt, 2, 2},
      {"\"17\"", 17, 17, 17, 17},
      {"\"-17\"", -17, -17, -17, -17},
      {"\"17abc\"", std::nullopt, std::nullopt, 17, 17},
      {"\"4294967296\"", 4294967296, std::nullopt, 4294967296, 0},
      {"\"99999999999999999999\"", std::nullopt, std::nullopt, 0, 0},
      {"\"\"", std::nullopt, std::nullopt, 0, 0},
      {"\"x\"", std::nullopt, std::nullopt, 0, 0},
      {"[1]", std::nullopt, std::nullopt, 0, 0},
      {"{\"a\":1}", std::nullopt, std::nullopt, 0, 0},
      {"null", std::nullopt, std::nullopt, 0, 0},
      {"true", std::nullopt, std::nullopt, 1, 0},
      {"false", std::nullopt, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json::Value v = ParseValue(c.json);
    EXPECT_EQ(json_fields::Int<int64_t>(v), c.int64);
    EXPECT_EQ(json_fields::Int<int>(v), c.int32);
    EXPECT_EQ(json_fields::ToInt64(v), c.toInt64);
    EXPECT_EQ(json_fields::ToStrtol(v), c.toStrtol);
    // The JSON library's own reading of the value and the readers here never throw.
    EXPECT_NO_THROW((void)json_fields::ToText(v));
    // Only the absence of an exception is checked for these three, not what they return.
    EXPECT_NO_THROW((void)json_fields::ToBool(v));
    EXPECT_NO_THROW((void)json_fields::ToDouble(v));
  }
}

// Both bounds are inclusive: with 1 to 65535, the ends are accepted while 0 and 65536 are absent.
// 2^64-1 must not turn into -1 or be clamped to kMax.
TEST(JsonFields, RangesAskedFor) {
  struct RangeCase {
    const char* json;
    int64_t lo, hi;
    std::optional<int64_t> want;
  };
  const RangeCase cases[] = {
      {"0", 1, 65535, std::nullopt},        {"1", 1, 65535, 1},
      {"65535", 1, 65535, 65535},           {"65536", 1, 65535, std::nullopt},
      {"18446744073709551615", 0, kMax, std::nullopt},
      {"9223372036854775807", 0, kMax, kMax}, {"-1", 0, kMax, std::nullopt},
      {"9223372036854775807", kMin, -1, std::nullopt},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_fields::IntIn(ParseValue(c.json), c.lo, c.hi), c.want);
  }
  EXPECT_EQ(json_fields::Int<uint16_t>(ParseValue("65535")), std::optional<uint16_t>(65535));
  // A plain cast would turn -1 into 65535, which looks like a valid value.
  EXPECT_EQ(json_fields::Int<uint16_t>(ParseValue("-1")), std::nullopt);
  // Absent although uint64_t could hold it: the value lies above the int64_t range.
  EXPECT_EQ(json_fields::Int<uint64_t>(ParseValue("18446744073709551615")), std::nullopt);
}

TEST(JsonFields, RealsAreFinite) {
  struct RealCase {
    const char* json;
    std::optional<double> real;
    double toDouble;
  };
  const RealCase cases[] = {
      {"1.5", 1.5, 1.5},           {"-1e300", -1e300, -1e300},
      {"18446744073709551615", 18446744073709551615.0, 18446744073709551615.0},
      {"\"2.5\"", 2.5, 2.5},       {"\"2.5元\"", std::nullopt, 2.5}, {"\"inf\"", std::nullopt, 0},
      {"\"nan\"", std::nullopt, 0}, {"true", std::nullopt, 0},   {"[1]", std::nullopt, 0},
      {"null", std::nullopt, 0},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.json);
    const Json::Value v = ParseValue(c.json);
    // Exact comparison works for 18446744073709551615 too, since the literal and the parsed value
    // both round to 2^64.
    EXPECT_EQ(json_fields::Real(v), c.real);
    EXPECT_EQ(json_fields::ToDouble(v), c.toDouble);
  }
  // NaN and the infinities made by hand (a reader with special floats allowed reads them).
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                   -std::numeric_limits<double>::infinity()}) {
    const Json::Value v(d);
    EXPECT_EQ(json_fields::Real(v), std::nullopt);
    EXPECT_EQ(json_fields::ToDouble(v), 0);
    // NaN compares false with every bound, so a check that only rejects values below or above the
    // limits would let it pass, and converting it to an integer is undefined.
    EXPECT_EQ(json_fields::Int<int64_t>(v), std::nullopt);
    EXPECT_EQ(json_fields::ToInt64(v), 0);
    EXPECT_EQ(json_fields::ToStrtol(v), 0);
  }
}

}  // namespace
