// Targets and carrier-link texts.
#include <gtest/gtest.h>

#include "link_codes.h"

namespace ti = tool_interface;

// Checks how raw user text becomes a probe target or a carrier-link number. Both tests walk a
// table of inputs, with SCOPED_TRACE naming the failing one.
TEST(LinkCodes, NormalizeTarget) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" 127.0.0.1\t", "127.0.0.1"},
      {"\n10.0.0.1 \r\n", "10.0.0.1"},
      {"Node.EXAMPLE.com ", "node.example.com"},
      {" \t ", ""},
      {"", ""},
      {"1.2.3", "1.2.3"},  // not a dotted quad: kept as a name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(ti::NormalizeTarget(c.in), c.out);
  }
  // Kept out of the table because SCOPED_TRACE and the table's texts are meant for real strings;
  // null must give the same empty result as "".
  EXPECT_EQ(ti::NormalizeTarget(nullptr), "");
}

TEST(LinkCodes, IspTexts) {
  struct Case {
    const char* text;
    int32_t route;    // route test
    int32_t quality;  // link-quality test
  };
  // The two parsers differ on purpose: "2" is link 2 for the route test but -1 for the quality
  // test, which takes names only. The numeric form allows a leading blank and plus sign, but "2x"
  // and "4" fail.
  const Case cases[] = {
      {"DEFAULT", 0, 0},        {"ISP_DEFAULT", 0, -1},   {"ISP_DEAFULT", 0, -1},
      {"CHINA_MOBILE", 1, 1},   {"CHINA_TELECOM", 2, 2},  {"CHINA_UNICOM", 3, 3},
      {"china_mobile", -1, -1}, {"2", 2, -1},             {" +3", 3, -1},
      {"4", -1, -1},            {"-1", -1, -1},           {"2x", -1, -1},
      {"", -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ti::ParseIspCode(c.text), c.route);
    EXPECT_EQ(ti::IspTextToNumber(c.text), c.quality);
  }
}
