// Answer parsers: envelope rules, required and optional keys, conversions, partial fills.
#include <gtest/gtest.h>

#include <cstring>

#include "rsp_parser.h"

using namespace passport;

namespace {

// Times arrive as quoted text while ports are plain numbers, so both conversions are exercised.
// The first sub stream has no udpPort and preemption is left out of data; both must be accepted.
// Adding either here would drop that coverage.
const char* kPhoneConnectOk = R"({
  "code": 0, "msg": "OK",
  "data": {
    "sessionId": "s-1", "instanceNo": "i-1", "userId": "u-1", "appPackage": "com.x",
    "sessionSignExpireTime": "1700000000123", "sessionExpireTime": "1700000999000",
    "gCtrlNodeNo": "g-7",
    "streamInfo": {"tcpDomain": "t.local", "tcpPort": 81, "udpDomain": "u.local", "udpPort": 82,
                   "webSocketDomain": "w.local", "webSocketPort": 83},
    "streamStrategyList": [1, 2, true, null],
    "subStreamInfoList": [
      {"ispCode": "CHINA_TELECOM", "label": "ct", "webSocketDomain": "ct.local", "webSocketPort": 90},
      {"ispCode": "CHINA_UNICOM", "label": "cu", "udpPort": 7, "webSocketDomain": "cu.local", "webSocketPort": 91}
    ]
  }
})";

}  // namespace

// Walks one complete answer through ParseRsp and checks that each nested level reaches its own
// field, including the two sub streams in the order they were sent.
TEST(PhoneConnectParser, FullAnswer) {
  PhoneConnectRsp r;
  ASSERT_EQ(ParseRsp(r, kPhoneConnectOk), 0);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.msg, "OK");
  EXPECT_EQ(r.sessionId, "s-1");
  // The quoted text becomes a 64-bit number; 1700000000123 would not fit in 32 bits.
  EXPECT_EQ(r.sessionSignExpireTime, 1700000000123LL);
  EXPECT_EQ(r.sessionExpireTime, 1700000999000LL);
  EXPECT_EQ(r.streamInfo.webSocketDomain, "w.local");
  EXPECT_EQ(r.streamInfo.webSocketPort, 83);
  EXPECT_EQ(r.streamInfo.udpPort, 82);
  // Elements are converted rather than refused: true becomes 1 and null becomes 0, so [1, 2, true,
  // null] keeps its length and yields 1, 2, 1, 0.
  EXPECT_EQ(r.streamStrategyList, (std::vector<int32_t>{1, 2, 1, 0}));
  // ASSERT rather than EXPECT, because the lines below index the vector and a shorter one would be
  // read out of bounds.
  ASSERT_EQ(r.subStreamInfoList.size(), 2u);
  EXPECT_EQ(r.subStreamInfoList[0].ispCode, CHINA_TELECOM);
  EXPECT_EQ(r.subStreamInfoList[1].ispCode, CHINA_UNICOM);
  EXPECT_EQ(r.subStreamInfoList[1].udpPort, 7);
  EXPECT_EQ(r.gCtrlNodeNo, "g-7");
  EXPECT_TRUE(r.preemption);  // absent: stays true
}

// Pins what a refused answer leaves behind. Fields are filled in the order code, msg, data, so a
// failure keeps whatever was read before it: with msg missing, code is already 0 although the call
// returns -1. A caller therefore has to look at the return value and not at code alone.
TEST(PhoneConnectParser, FailuresAndWhatTheyLeave) {
  struct Case {
    const char* name;
    const char* body;
    // What ParseRsp returns: 0 means the answer was understood, even when the service reports an
    // error. The "service error" row returns 0 with code 7, and its data, a plain string, does no
    // harm because it is not required to be an object when code is nonzero.
    int result;
    // Value left in the answer's code; it stays -1 when code could not be read as an integer, as
    // with the quoted "0".
    int code;
    const char* msg;
  } cases[] = {
      {"not json", "<html>", -1, -1, ""},
      {"empty", "", -1, -1, ""},
      {"json array", "[1,2]", -1, -1, ""},
      {"code missing", R"({"msg":"x"})", -1, -1, ""},
      {"code not int", R"({"code":"0","msg":"x"})", -1, -1, ""},
      {"msg missing", R"({"code":0})", -1, 0, ""},
      {"no data", R"({"code":0,"msg":"OK"})", -1, 0, "OK"},
      {"data not object", R"({"code":0,"msg":"OK","data":[]})", -1, 0, "OK"},
      {"service error", R"({"code":7,"msg":"denied","data":"whatever"})", 0, 7, "denied"},
      {"no sessionId", R"({"code":0,"msg":"OK","data":{"streamInfo":{}}})", -1, 0, "OK"},
      {"no streamInfo", R"({"code":0,"msg":"OK","data":{"sessionId":"s"}})", -1, 0, "OK"},
      {"no ws port", R"({"code":0,"msg":"OK","data":{"sessionId":"s","streamInfo":{"webSocketDomain":"w"}}})", -1, 0,
       "OK"},
      {"DEFAULT isp refused",
       R"({"code":0,"msg":"OK","data":{"sessionId":"s","streamInfo":{"webSocketDomain":"w","webSocketPort":1},
          "subStreamInfoList":[{"ispCode":"DEFAULT","label":"d","webSocketDomain":"w","webSocketPort":2}]}})",
       -1, 0, "OK"},
      {"sub entry not an object",
       R"({"code":0,"msg":"OK","data":{"sessionId":"s","streamInfo":{"webSocketDomain":"w","webSocketPort":1},
          "subStreamInfoList":[5]}})",
       -1, 0, "OK"},
  };
  for (const auto& c : cases) {
    // A fresh answer per row, since leftovers from the previous row would hide what this parse did
    // or did not write.
    PhoneConnectRsp r;
    EXPECT_EQ(ParseRsp(r, c.body), c.result) << c.name;
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.msg, c.msg) << c.name;
  }
}

// Leading blanks are skipped, reading stops at the first character that is not a digit ("42abc"
// gives 42), text without digits gives 0, and a number too large is held at INT64_MAX. None of
// these makes the parse fail.
TEST(PhoneConnectParser, TimeTextsConvertLikeStrtoll) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {{"123", 123}, {"  -5", -5}, {"42abc", 42}, {"abc", 0}, {"", 0}, {"99999999999999999999", INT64_MAX}};
  for (const auto& c : cases) {
    PhoneConnectRsp r;
    // The text is pasted between JSON quotes without escaping, so a new row must not contain a
    // quote or a backslash.
    std::string body = std::string(R"({"code":0,"msg":"","data":{"sessionId":"s","sessionSignExpireTime":")") +
                       c.text + R"(","streamInfo":{"webSocketDomain":"w","webSocketPort":1}}})";
    ASSERT_EQ(ParseRsp(r, body), 0) << c.text;
    EXPECT_EQ(r.sessionSignExpireTime, c.value) << c.text;
  }
}

// Uses code 3 without data to show which kinds insist on msg even for a service error, then checks
// which data keys are needed when code is 0.
TEST(SimpleParsers, EnvelopeRulesPerKind) {
  // msg is required by refresh-session, security-token and message-collect only.
  RefreshSessionRsp rs;
  EXPECT_EQ(ParseRsp(rs, R"({"code":3})"), -1);
  SecurityTokenRsp st;
  EXPECT_EQ(ParseRsp(st, R"({"code":3})"), -1);
  MessageCollectRsp mc;
  EXPECT_EQ(ParseRsp(mc, R"({"code":3})"), -1);
  PlayQosReportRsp pq;
  EXPECT_EQ(ParseRsp(pq, R"({"code":3})"), 0);
  EXPECT_EQ(pq.code, 3);
  PlayQosReportConfigRsp pc;
  // An empty array counts as valid data and simply gives no entries.
  EXPECT_EQ(ParseRsp(pc, R"({"code":0,"data":[]})"), 0);

  RefreshSessionRsp ok;
  // msg has to be present here but may be empty.
  ASSERT_EQ(ParseRsp(ok, R"({"code":0,"msg":"","data":{"sessionId":"s2","sessionSignExpireTime":"77"}})"), 0);
  EXPECT_EQ(ok.sessionId, "s2");
  EXPECT_EQ(ok.sessionSignExpireTime, 77);

  SecurityTokenRsp tok;
  ASSERT_EQ(ParseRsp(tok, R"({"code":0,"msg":"","data":{"accessKey":"ak"}})"), 0);
  EXPECT_EQ(tok.accessKey, "ak");
  EXPECT_TRUE(tok.accessSecretKey.empty());
  SecurityTokenRsp noKey;
  // Only accessKey is mandatory: the answer above passes without accessSecretKey, while this one
  // fails without accessKey.
  EXPECT_EQ(ParseRsp(noKey, R"({"code":0,"msg":"","data":{"accessSecretKey":"x"}})"), -1);
}

TEST(GroupControlParser, ListsAndLenientElements) {
  PhoneGroupControlConnectRsp r;
  ASSERT_EQ(ParseRsp(r, R"({"code":0,"data":{
    "successList":[{"sessionId":"s","gCtrlNodeNo":"g","streamInfo":{"webSocketDomain":"w"}}],
    "failList":[{"instanceNo":"i2","errorCode":5}],
    "idcServerNodeList":[{"idcServerNodeNo":"n","nodeIp":"1.2.3.4","nodePort":9,
       "subServerNodeList":[{"ispCode":"DEFAULT","label":"l","nodeIp":"5.6.7.8","nodePort":10}]}]}})"),
            0);
  ASSERT_EQ(r.successList.size(), 1u);
  EXPECT_EQ(r.successList[0].streamInfo.webSocketPort, 0);  // not required inside the list
  // List entries carry no envelope of their own, so code keeps its initial -1 and says nothing
  // about the entry's success.
  EXPECT_EQ(r.successList[0].code, -1);
  ASSERT_EQ(r.failList.size(), 1u);
  EXPECT_EQ(r.failList[0].errorCode, 5);
  ASSERT_EQ(r.idcServerNodeList.size(), 1u);
  ASSERT_EQ(r.idcServerNodeList[0].subServerNodeList.size(), 1u);
  // DEFAULT is accepted for server sub nodes, although the phone connect parser refuses it in
  // subStreamInfoList.
  EXPECT_EQ(r.idcServerNodeList[0].subServerNodeList[0].ispCode, DEFAULT);

  // A failure stops the parse: later lists stay empty.
  PhoneGroupControlConnectRsp bad;
  EXPECT_EQ(ParseRsp(bad, R"({"code":0,"data":{"successList":[{"sessionId":"s"}],"failList":[{"instanceNo":"i","errorCode":1}]}})"), -1);
  // The entry that caused the failure, holding just a sessionId, is still in the list, so a list
  // from a failed parse can end with a half-filled element.
  EXPECT_EQ(bad.successList.size(), 1u);
  EXPECT_TRUE(bad.failList.empty());
}

TEST(ScreenshotParser, FixedBlocksAndMissingData) {
  // Longer than the field can hold: of 300 characters 255 are kept, leaving room for the
  // terminating zero.
  std::string longNo(300, 'n');
  ScreenshotRsp r;
  ASSERT_EQ(ParseRsp(r, R"({"code":0,"data":[{"instanceNo":")" + longNo + R"(","picUrl":"http://p/1.jpg"}]})"), 0);
  ASSERT_EQ(r.data.size(), 1u);
  EXPECT_EQ(std::strlen(r.data[0].instanceNo), 255u);
  EXPECT_STREQ(r.data[0].picUrl, "http://p/1.jpg");
  // Fixes the struct's size at compile time, so adding or widening a field breaks the build here.
  static_assert(sizeof(ScreenshotInfo) == 512);

  ScreenshotRsp none;
  EXPECT_EQ(ParseRsp(none, R"({"code":0})"), 0);
  EXPECT_TRUE(none.data.empty());
  ScreenshotRsp noUrl;
  EXPECT_EQ(ParseRsp(noUrl, R"({"code":0,"data":[{"instanceNo":"i"}]})"), -1);
}

TEST(ConfigParsers, LogAndPlayQos) {
  LogReportConfigRsp log;
  ASSERT_EQ(ParseRsp(log, R"({"code":0,"data":{"logReportConfigId":"cfg-1","uploadConfig":{"url":"http://127.0.0.1/up",
      "method":"PUT","headers":[{"key":"X-A","value":"1"},{"key":"X-B","value":"2"},{"value":"orphan"}]}}})"),
            0);
  EXPECT_EQ(log.logReportConfigId, "cfg-1");
  EXPECT_EQ(log.method, "PUT");
  // Three headers are sent but the one without a key is skipped, not treated as an error.
  ASSERT_EQ(log.headers.size(), 2u);
  EXPECT_EQ(log.headers[1], (std::pair<std::string, std::string>("X-B", "2")));

  PlayQosReportConfigRsp qos;
  ASSERT_EQ(ParseRsp(qos, R"({"code":0,"data":[{"instanceNo":"a","openReport":true,"reportCycle":"30000","reportUrl":"u"},
      {"instanceNo":"b","reportCycle":""},{"instanceNo":"c"}]})"),
            0);
  ASSERT_EQ(qos.data.size(), 3u);
  EXPECT_TRUE(qos.data[0].openReport);
  EXPECT_EQ(qos.data[0].reportCycle, 30000);
  // Empty text and a missing reportCycle both end as 0, so the two cannot be told apart
  // afterwards.
  EXPECT_EQ(qos.data[1].reportCycle, 0);
  EXPECT_EQ(qos.data[2].reportCycle, 0);
  PlayQosReportConfigRsp notArray;
  // data must be an array for this kind; an object is refused even when empty.
  EXPECT_EQ(ParseRsp(notArray, R"({"code":0,"data":{}})"), -1);
}

TEST(LinkCheckParser, AppendsOnlyCompleteEntries) {
  GetLinkCheckInfoRsp r;
  ASSERT_EQ(ParseRsp(r, R"({"code":0,"data":{
    "instanceInfoList":[{"instanceNo":"i","sessionId":"s","idcServerNodeNo":"n"}],
    "checkInfoList":[
      {"idcServerNodeNo":"n","ispInfoList":[
        {"ispCode":"CHINA_MOBILE","udpDomain":"u","udpPort":5,"webSocketDomain":"w","webSocketPort":6},
        {"ispCode":"X","webSocketDomain":"w2","webSocketPort":7}]},
      {"idcServerNodeNo":"m"}]}})"),
            0);
  ASSERT_EQ(r.checkInfoList.size(), 2u);
  ASSERT_EQ(r.checkInfoList[0].ispInfoList.size(), 2u);
  EXPECT_EQ(r.checkInfoList[0].ispInfoList[0].udpPort, 5);
  // A missing udpPort is tolerated and reads as 0.
  EXPECT_EQ(r.checkInfoList[0].ispInfoList[1].udpPort, 0);
  EXPECT_EQ(r.checkInfoList[0].ispInfoList[1].ispCode, "X");  // kept as the service's text
  EXPECT_TRUE(r.checkInfoList[1].ispInfoList.empty());

  GetLinkCheckInfoRsp partial;
  EXPECT_EQ(ParseRsp(partial, R"({"code":0,"data":{"instanceInfoList":[
      {"instanceNo":"i","sessionId":"s","idcServerNodeNo":"n"},{"instanceNo":"j"}]}})"),
            -1);
  // The second entry lacks sessionId and is not appended, while the complete first one stays
  // despite the -1. This differs from the group control lists, which keep the failing entry.
  EXPECT_EQ(partial.instanceInfoList.size(), 1u);
}

TEST(LocationParser, AllOptional) {
  GetLocationRsp r;
  ASSERT_EQ(ParseRsp(r, R"({"code":0,"data":{"clientIp":"127.0.0.1","operator":"lo","city":7}})"), 0);
  EXPECT_EQ(r.clientIp, "127.0.0.1");
  EXPECT_EQ(r.operator_, "lo");
  // city was sent as a number; a value of the wrong type is ignored like a missing one, and the
  // parse still succeeds.
  EXPECT_TRUE(r.city.empty());
}

// Matching is case-sensitive and unknown or empty text gives -1, which stays distinct from DEFAULT
// because that is 0.
TEST(IspCodeFromText, ExactTable) {
  EXPECT_EQ(IspCodeFromText("DEFAULT"), 0);
  EXPECT_EQ(IspCodeFromText("CHINA_MOBILE"), 1);
  EXPECT_EQ(IspCodeFromText("CHINA_TELECOM"), 2);
  EXPECT_EQ(IspCodeFromText("CHINA_UNICOM"), 3);
  EXPECT_EQ(IspCodeFromText("china_mobile"), -1);
  EXPECT_EQ(IspCodeFromText(""), -1);
}

namespace {

// Runs one answer through the parser of one kind; it must refuse (-1) without throwing.
template <class Rsp>
void ExpectRefused(const std::string& body, const char* kind) {
  Rsp r;
  // Starts at the success value: if ParseRsp throws, the assignment does not happen and the check
  // for -1 fails too.
  int result = 0;
  EXPECT_NO_THROW(result = ParseRsp(r, body)) << kind;
  EXPECT_EQ(result, -1) << kind;
}

}  // namespace

// An answer nested past the JSON reader's depth limit once escaped as an exception and ended the
// host process; every kind of answer now refuses it.
TEST(AllParsers, DeeplyNestedAnswersAreRefused) {
  // 1001 opening and 1001 closing brackets form valid JSON, so depth is the only thing wrong with
  // this text itself. The bodies place it directly as data, deeper inside data, and as the whole
  // answer.
  std::string deep(1001, '[');
  deep += std::string(1001, ']');
  const std::string bodies[] = {
      R"({"code":0,"msg":"OK","data":)" + deep + "}",
      R"({"code":0,"msg":"OK","data":{"sessionId":"s","streamStrategyList":)" + deep + "}}",
      deep,
      std::string(200000, '{'),
  };
  // The kinds are listed by hand, so a new answer type is covered only once it gets its own line
  // here.
  for (const auto& body : bodies) {
    ExpectRefused<PhoneConnectRsp>(body, "phone connect");
    ExpectRefused<RefreshSessionRsp>(body, "refresh session");
    ExpectRefused<SecurityTokenRsp>(body, "security token");
    ExpectRefused<MessageCollectRsp>(body, "message collect");
    ExpectRefused<PlayQosReportRsp>(body, "play qos report");
    ExpectRefused<PhoneGroupControlConnectRsp>(body, "group control");
    ExpectRefused<ScreenshotRsp>(body, "screenshot");
    ExpectRefused<LogReportConfigRsp>(body, "log report config");
    ExpectRefused<PlayQosReportConfigRsp>(body, "play qos config");
    ExpectRefused<GetLinkCheckInfoRsp>(body, "link check");
    ExpectRefused<GetLocationRsp>(body, "location");
  }
}
