// Signature, client ticket and the process-wide statistics key pair.
// Golden values were computed independently with `openssl dgst` and Python's hmac module.
#include <gtest/gtest.h>

#include <passport/encryption.h>

#include "request_sign.h"

using namespace passport;

TEST(RequestSign, SignatureForFixedTime) {
  struct Case {
    std::string key, body;
    int64_t ts;
    std::string sig;
  } cases[] = {
      // HMAC("secret", "1700000000123#" + sha256('{"a":"b"}'))
      {"secret", "{\"a\":\"b\"}", 1700000000123LL, "5d25dbe496e5f769dbf88ae9abe4d3a2cc271f48efccbc448c2876b2c06d2c99"},
      // empty key and empty body (telemetry's first Init, GetLinkCheckInfo before a token)
      {"", "", 1700000000123LL, "07647ffb96f6c64dbe2ed057b85243ba6606a4096104443cf242922d8e897b29"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeSignature(c.key, c.body, c.ts), c.sig) << c.body;
}

TEST(RequestSign, SignatureDependsOnEveryInput) {
  const std::string base = MakeSignature("k", "{\"x\":1}", 1000);
  EXPECT_EQ(base, MakeSignature("k", "{\"x\":1}", 1000));
  EXPECT_NE(base, MakeSignature("k", "{\"x\":2}", 1000));
  EXPECT_NE(base, MakeSignature("k", "{\"x\":1}", 1001));
  EXPECT_NE(base, MakeSignature("K", "{\"x\":1}", 1000));
}

TEST(RequestSign, ClientTicket) {
  EXPECT_EQ(MakeClientTicket("u-42", "1.26.0", 1700000000123LL), "dS00MiwzLDEuMjYuMCwxNzAwMDAwMDAwMTIz");
  std::string t = MakeClientTicket("", "", 5);
  EXPECT_EQ(IEncryption::Base64Decode(t.data(), static_cast<int>(t.size()), false), ",3,,5");
  EXPECT_EQ(t.find('\n'), std::string::npos);
}

TEST(RequestSign, SignedHeaderLinesInOrder) {
  auto lines = MakeSignedHeaders("AK", "secret", "{\"a\":\"b\"}", 1700000000123LL);
  std::vector<std::string> v(lines.begin(), lines.end());
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], "Content-Type: application/json");
  EXPECT_EQ(v[1], "Platform-Access-Key: AK");
  EXPECT_EQ(v[2], "Platform-Request-DateTime: 1700000000123");
  EXPECT_EQ(v[3], "Platform-Request-Signature: 5d25dbe496e5f769dbf88ae9abe4d3a2cc271f48efccbc448c2876b2c06d2c99");
  // An empty key is still sent, as an empty header line.
  auto empty = MakeSignedHeaders("", "", "", 1);
  EXPECT_EQ(*std::next(empty.begin()), "Platform-Access-Key;");
}

TEST(StatKeyPair, FirstPairStaysAndFillersAreStripped) {
  ResetStatKeyPairForTest();
  std::string ak, sk;
  EXPECT_FALSE(GetStatKeyPair(ak, sk));
  EXPECT_FALSE(SetStatKeyPairOnce(nullptr, "xxxxxxREALyyyy"));
  EXPECT_FALSE(SetStatKeyPairOnce("ak", nullptr));
  // Too short to hold the fillers: refused, and the pair stays open.
  EXPECT_FALSE(SetStatKeyPairOnce("ak", "short"));
  EXPECT_FALSE(GetStatKeyPair(ak, sk));
  EXPECT_TRUE(SetStatKeyPairOnce("ak1", "xxxxxxREALyyyy"));
  EXPECT_FALSE(SetStatKeyPairOnce("ak2", "xxxxxxOTHERyyyy"));
  ASSERT_TRUE(GetStatKeyPair(ak, sk));
  EXPECT_EQ(ak, "ak1");
  EXPECT_EQ(sk, "REAL");
}
