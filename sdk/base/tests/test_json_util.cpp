// Reading outside JSON text: every failure of the reader, including nesting past its limit, comes
// back as false with a null root, never as an exception.

#include "base/json_util.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Repeats open and close depth times around inner: Nested(2, "[", "]", "1") is [[1]]. An empty
// close leaves the text unterminated.
std::string Nested(int depth, const char* open, const char* close, const char* inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

struct Case {
  const char* name;
  std::string text;
  bool ok;
  bool object;  // the root is an object
};

// Each text goes through both readers: ParseJson accepts any kind of root, while ParseJsonObject
// must also turn down valid text whose root is not an object, such as 42.
TEST(JsonUtil, ParseTable) {
  // The last entry gives its length, 11, explicitly; built from the bare literal, the string would
  // end at the NUL and test a truncated text instead.
  const Case cases[] = {
      {"object", R"({"code":0,"msg":"ok","data":{"a":[1,2,3]}})", true, true},
      {"array root", "[1,2]", true, false},
      {"number root", "42", true, false},
      {"comments dropped", "// note\n{\"a\":1 /* x */}", true, true},
      {"empty", "", false, false},
      {"blank", "   ", false, false},
      {"truncated", R"({"a":[1,2)", false, false},
      {"bad token", "{a:1}", false, false},
      {"nested arrays within the limit", Nested(500, "[", "]", "1"), true, false},
      {"nested objects within the limit", "{\"k\":" + Nested(500, "{\"a\":", "}", "1") + "}", true, true},
      // A service answer nested 1001 levels deep once took the host down through an exception.
      {"answer nested 1001 deep", "{\"code\":0,\"data\":" + Nested(1001, "[", "]", "0") + "}", false, false},
      {"arrays nested 1001 deep", Nested(1001, "[", "]", ""), false, false},
      {"objects nested 1001 deep", Nested(1001, "{\"a\":", "}", "null"), false, false},
      {"unterminated nesting 100000 deep", Nested(100000, "[", "", ""), false, false},
      {"nul inside a text", std::string("{\"a\":\"x\0y\"}", 11), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value root(Json::objectValue);
    // The outputs start with leftovers, so a reader that returns without resetting them fails the
    // checks below.
    root["stale"] = 1;
    std::string errors = "stale";
    bool ok = false;
    EXPECT_NO_THROW(ok = base::ParseJson(c.text, root, &errors));
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(root.isObject(), c.object);
    } else {
      EXPECT_TRUE(root.isNull());
      EXPECT_FALSE(errors.empty());
    }

    Json::Value obj;
    EXPECT_NO_THROW(ok = base::ParseJsonObject(c.text, obj));
    // For "[1,2]" ok is true and object is false, so this call must fail and leave obj null even
    // though ParseJson succeeded.
    EXPECT_EQ(ok, c.ok && c.object);
    if (!ok) {
      EXPECT_TRUE(obj.isNull());
    }
  }
}

TEST(JsonUtil, KeepsValuesAndTextBytes) {
  Json::Value root;
  ASSERT_TRUE(base::ParseJsonObject(R"({"n":-7,"t":"\u6570","b":true,"l":[1,"x"]})", root));
  EXPECT_EQ(root["n"].asInt(), -7);
  // The raw string passes the escape through untouched, so the parser itself has to decode it;
  // U+6570 is E6 95 B0 in UTF-8.
  EXPECT_EQ(root["t"].asString(), "\xE6\x95\xB0");
  EXPECT_TRUE(root["b"].asBool());
  EXPECT_EQ(root["l"].size(), 2u);
}

}  // namespace
