// Session-cache cipher and text, code table and play-parameter texts.
#include "result_codes.h"
#include "session_cache.h"

#include <gtest/gtest.h>

using namespace phone_data;

namespace {

// Gives the round-trip tests an answer with every part filled in. Hosts and ports all differ, so a
// reader that mixes up two stream fields is caught, and preemption is false because a text without
// that field reads back as true.
passport::PhoneConnectRsp SampleAnswer() {
  passport::PhoneConnectRsp r;
  r.sessionId = "sess-1";
  r.instanceNo = "phone-1";
  r.userId = "user-1";
  r.appPackage = "com.example";
  // Both times need more than 32 bits and differ by one, so a narrowed value or a swap of the two
  // shows up in the comparison.
  r.sessionSignExpireTime = 1893456000000;
  r.sessionExpireTime = 1893456000001;
  r.streamInfo = {"tcp.host", 1, "udp.host", 2, "ws.host", 443};
  passport::SubStreamInfo sub;
  sub.ispCode = 2;
  sub.label = "ct";
  sub.webSocketDomain = "ct.host";
  sub.webSocketPort = 8443;
  r.subStreamInfoList = {sub};
  r.streamStrategyList = {1, 2};
  r.gCtrlNodeNo = "node-1";
  r.preemption = false;
  return r;
}

TEST(SessionCacheCipher, RoundTripAndStableKeys) {
  const std::string plain = "{\"sessionId\":\"x\"}";
  const std::string enc = CacheEncrypt(plain);
  ASSERT_FALSE(enc.empty());
  // The encrypted text has to stay on one line, so a base64 encoder that wraps its output or ends
  // it with a line break fails here.
  EXPECT_EQ(enc.find('\n'), std::string::npos);
  EXPECT_EQ(CacheDecrypt(enc), plain);

  // Equal inputs must give equal keys, or a stored answer could not be found again. The other
  // three calls each change a single input, which shows that user, access key and phone all take
  // part in the key.
  std::string k1, k2, k3, k4, k5;
  ASSERT_EQ(MakeCacheKey("u", "ak", "p", k1), 0);
  ASSERT_EQ(MakeCacheKey("u", "ak", "p", k2), 0);
  MakeCacheKey("u2", "ak", "p", k3);
  MakeCacheKey("u", "ak2", "p", k4);
  MakeCacheKey("u", "ak", "p2", k5);
  EXPECT_EQ(k1, k2);
  EXPECT_NE(k1, k3);
  EXPECT_NE(k1, k4);
  EXPECT_NE(k1, k5);
}

TEST(SessionCacheCipher, DamagedTextsDecryptToNothing) {
  EXPECT_EQ(CacheDecrypt(""), "");
  EXPECT_EQ(CacheDecrypt("not base64 at all!!"), "");
  std::string enc = CacheEncrypt("some text that spans two blocks of the cipher");
  // The replacement is itself a base64 letter, so the damage gets past the decoding and reaches
  // the cipher. The choice between A and B guarantees that the character really changes.
  enc[enc.size() / 2] = enc[enc.size() / 2] == 'A' ? 'B' : 'A';
  // A flipped block either fails the padding or gives different bytes; never the plain text.
  EXPECT_NE(CacheDecrypt(enc), "some text that spans two blocks of the cipher");
}

TEST(SessionCacheCipher, HexSettingsParse) {
  uint8_t out[2] = {9, 9};
  // Digits pair up with the high half first and in either case: 0a gives 0x0a and Ff gives 0xff.
  EXPECT_TRUE(ParseHexBytes("0aFf", out, 2));
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0xff);
  const struct {
    const char* text;
  } bad[] = {{nullptr}, {""}, {"0a"}, {"0aff00"}, {"0g00"}};
  for (const auto& c : bad) {
    // A refused text must leave the caller's buffer alone. For "0a", a parser that stored bytes
    // before checking the length would have turned keep[0] from 1 into 0x0a.
    uint8_t keep[2] = {1, 2};
    EXPECT_FALSE(ParseHexBytes(c.text, keep, 2)) << (c.text ? c.text : "null");
    EXPECT_EQ(keep[0], 1);
  }
}

TEST(SessionCacheText, WriteThenReadGivesTheSameAnswer) {
  const auto a = SampleAnswer();
  passport::PhoneConnectRsp b;
  ASSERT_EQ(ReadCacheText(WriteCacheText(a), b), 0);
  EXPECT_EQ(b.sessionId, a.sessionId);
  EXPECT_EQ(b.userId, a.userId);
  EXPECT_EQ(b.sessionSignExpireTime, a.sessionSignExpireTime);
  EXPECT_EQ(b.streamInfo.webSocketDomain, "ws.host");
  EXPECT_EQ(b.streamInfo.webSocketPort, 443);
  EXPECT_EQ(b.streamInfo.udpPort, 2);
  // ASSERT ends the test here, since indexing an empty list below would be undefined.
  ASSERT_EQ(b.subStreamInfoList.size(), 1u);
  EXPECT_EQ(b.subStreamInfoList[0].ispCode, 2);
  EXPECT_EQ(b.subStreamInfoList[0].label, "ct");
  EXPECT_EQ(b.streamStrategyList, (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(b.preemption);
}

// Texts that are not UTF-8 come back byte for byte (the default writer re-encoded a bad lead byte
// and swallowed the byte after it).
TEST(SessionCacheText, TextsThatAreNotUtf8ComeBackUnchanged) {
  auto a = SampleAnswer();
  // 0xff can't occur in UTF-8, and 0xc3 announces a second byte that the bracket is not. The A is
  // spelled \x41 because a plain A would be read as another digit of the \xff escape.
  a.sessionId = "s\xff\x41-\xc3(";
  a.subStreamInfoList[0].label = "\xe2\x82";  // a cut three-byte character at the end
  // The length counts 3 letters, the zero byte and 6 more letters; without it the string would end
  // at "nul".
  a.appPackage = std::string("nul\0inside", 10);
  // Mixes a valid four-byte character with a stray continuation byte, so good and bad sequences
  // must survive in one text.
  a.gCtrlNodeNo = "\xf0\x9f\x98\x80 and \x80";
  passport::PhoneConnectRsp b;
  ASSERT_EQ(ReadCacheText(WriteCacheText(a), b), 0);
  EXPECT_EQ(b.sessionId, a.sessionId);
  EXPECT_EQ(b.subStreamInfoList.at(0).label, a.subStreamInfoList[0].label);
  EXPECT_EQ(b.appPackage, a.appPackage);
  EXPECT_EQ(b.gCtrlNodeNo, a.gCtrlNodeNo);
}

TEST(SessionCacheText, ReaderRules) {
  // Both the inner and the outer object are left open, so a case can add stream fields, close with
  // two braces, or close one and go on with top-level fields.
  const std::string ws = "\"streamInfo\":{\"webSocketDomain\":\"h\",\"webSocketPort\":1";
  const struct {
    std::string text;
    int rc;
  } cases[] = {
      {"not json", -1},
      {"{" + ws + "}}", -1},                                              // no sessionId
      {"{\"sessionId\":1," + ws + "}}", -1},                              // sessionId not a string
      {"{\"sessionId\":\"s\"}", -1},                                      // no streamInfo
      {"{\"sessionId\":\"s\",\"streamInfo\":{\"webSocketDomain\":\"h\"}}", -1},
      {"{\"sessionId\":\"s\"," + ws + "}}", 0},                           // lists optional
      {"{\"sessionId\":\"s\"," + ws + ",\"tcpPort\":\"7\"}}", 0},         // wrong type ignored
      {"{\"sessionId\":\"s\"," + ws + "},\"subStreamInfoList\":[{\"ispCode\":1,\"webSocketDomain\":\"h\",\"webSocketPort\":1}]}", -1},
      {"{\"sessionId\":\"s\"," + ws + "},\"subStreamInfoList\":[{\"ispCode\":1,\"label\":\"l\",\"webSocketDomain\":\"h\",\"webSocketPort\":1}]}", 0},
      // Found by fuzzing: elements of the wrong type in the strategy list, and nesting beyond the
      // reader's depth limit, made the reader throw.
      {"{\"sessionId\":\"s\"," + ws + "},\"streamStrategyList\":[1,\"x\"]}", -1},
      {"{\"sessionId\":\"s\"," + ws + "},\"streamStrategyList\":[{}]}", -1},
      {"{\"sessionId\":\"s\"," + ws + "},\"streamStrategyList\":[4294967296]}", -1},
      {"{\"sessionId\":\"s\"," + ws + "},\"streamStrategyList\":[1.5]}", -1},
      {"{\"sessionId\":\"s\"," + ws + "},\"gCtrlNodeNo\":" + std::string(1500, '[') + std::string(1500, ']') + "}", -1},
      {std::string(100000, '['), -1},
  };
  // A wrongly typed tcpPort is skipped, but one bad strategy element rejects the whole text.
  // 4294967296 is 2^32, which would wrap to 0 if it were cut to the list's 32-bit elements.
  for (const auto& c : cases) {
    passport::PhoneConnectRsp r;
    EXPECT_EQ(ReadCacheText(c.text, r), c.rc) << c.text;
    // No accepted text sets preemption or a numeric tcpPort, so these are the values left for
    // absent or ignored fields.
    if (c.rc == 0) {
      EXPECT_TRUE(r.preemption);
      EXPECT_EQ(r.streamInfo.tcpPort, 0);
    }
  }
}

TEST(ResultCodes, Texts) {
  EXPECT_STREQ(CodeText(0), "success");
  EXPECT_STREQ(CodeText(60702002), "Http Req for phone-connect can not get 200");
  EXPECT_STREQ(CodeText(60710004), "Http Req for screenshot can not get 200");
  // A code without a text gives an empty string, not null; EXPECT_STREQ tells the two apart.
  EXPECT_STREQ(CodeText(60102029), "");
}

TEST(PlayParams, DefaultsOf720p) {
  ZrVideoParam v;
  v.width = 720;
  v.height = 1280;
  v.fps = 30;
  v.bitrate = 2048;
  const auto m = MakePlayParams(0, v, ZrDataSystemParam{}, 1);
  // The whole map is compared, so an extra or missing key fails as well as a wrong value.
  const std::map<std::string, std::string> want = {
      {"playMode", "phone"},          {"videoFormat", "264"},       {"width", "720"},
      {"height", "1280"},             {"fps", "30"},                {"bitrate", "2048"},
      {"autoReconnect", "true"},      {"wsConnectTimeout", "5000"}, {"reconnectInterval", "3000"},
      {"useWss", "true"},             {"httpConnectTimeOut", "5000"}, {"httpReqTimeOut", "5000"},
      {"autoSwitchIsp", "true"},      {"networkAntiJitter", "true"}, {"inputMode", "local"}};
  EXPECT_EQ(m, want);
  // The bitrate is written as an unsigned 32-bit number without clamping, so -1 becomes 2^32 - 1.
  v.bitrate = -1;
  EXPECT_EQ(MakePlayParams(1, v, ZrDataSystemParam{}, 0).at("bitrate"), "4294967295");
}

}  // namespace
