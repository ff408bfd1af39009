// Statistics message and composite request bodies, compared as parsed JSON (styled bodies)
// and byte for byte (the compact MTR_STATE and play-quality writers).
#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>

#include "body_builder.h"

using namespace passport;

namespace {

// A failed parse is recorded with the parser's message and the text, and the test goes on with
// whatever value came out. gtest's ASSERT macros are no option here, as they need a function that
// returns void.
Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs << "\n" << text;
  return v;
}

// Wants a line break at the end and an earlier one too: "{\n}\n" passes, "{}\n" does not, since
// its first break is also its last character. The size test comes first so that back() is not
// called on an empty text.
bool IsStyled(const std::string& text) {
  return text.size() > 1 && text.back() == '\n' && text.find('\n') + 1 < text.size();
}

// Smallest message the tests start from. metricType and businessType keep their defaults, which
// the first test sees as STAT_INFO and CLOUD_PHONE. The time needs more than 32 bits, so a
// narrowed value would show.
std::shared_ptr<MessageCollectReq> Message(int32_t collectType) {
  auto m = std::make_shared<MessageCollectReq>();
  m->collectType = collectType;
  m->collectTime = 1700000000123LL;
  m->userId = "u-1";
  return m;
}

}  // namespace

TEST(MessageCollectBody, RootMembersWithoutPayload) {
  auto m = Message(SDK_ERROR);
  std::string text = BuildMessageCollectBody(*m);
  EXPECT_TRUE(IsStyled(text));
  Json::Value v = Parse(text);
  EXPECT_EQ(v["metricType"], "STAT_INFO");
  EXPECT_EQ(v["collectType"], "SDK_ERROR");
  EXPECT_EQ(v["businessType"], "CLOUD_PHONE");
  EXPECT_EQ(v["collectSource"], "WINDOWS_SDK");
  EXPECT_EQ(v["collectTime"].asInt64(), 1700000000123LL);
  EXPECT_EQ(v["userId"], "u-1");
  // Presence has to be checked before the value: operator[] on a non-const Json::Value adds a
  // missing member as null, after which isMember would be true and isNull would hold for a member
  // that was never written.
  EXPECT_TRUE(v.isMember("data"));
  EXPECT_TRUE(v["data"].isNull());
  EXPECT_FALSE(v.isMember("logReportConfigId"));
  // The whole object is compared, so with no osInfo set on the message any member besides isPc
  // fails the test.
  Json::Value os(Json::objectValue);
  os["isPc"] = true;
  EXPECT_EQ(v["osInfo"], os);
}

TEST(MessageCollectBody, StartPlayAlwaysHasInitParam) {
  auto m = Message(START_PLAY);
  m->logReportConfigId = "cfg";
  Json::Value v = Parse(BuildMessageCollectBody(*m));
  ASSERT_TRUE(v["data"].isObject());
  // No payload is set, yet START_PLAY gives an object holding a null initParam, where SDK_ERROR
  // above gives a null data.
  EXPECT_TRUE(v["data"].isMember("initParam"));
  EXPECT_TRUE(v["data"]["initParam"].isNull());
  EXPECT_EQ(v["logReportConfigId"], "cfg");

  auto s = std::make_shared<MessageCollectStatusData>();
  s->initParams = {{"quality", "2"}, {"codec", "h265"}};
  s->startPlayTime = 5;
  s->reconnectCount = 3;
  m->data = s;
  v = Parse(BuildMessageCollectBody(*m));
  EXPECT_EQ(v["data"]["initParam"]["codec"], "h265");
  EXPECT_EQ(v["data"]["initParam"]["quality"], "2");
  EXPECT_EQ(v["data"]["startPlayTime"].asInt64(), 5);
  EXPECT_EQ(v["data"]["reconnectCount"], 3);
  // appName was not set on the payload; it is written as an empty text rather than left out.
  EXPECT_EQ(v["data"]["appName"], "");
}

TEST(MessageCollectBody, FirstFrameTimeCostOrder) {
  auto m = Message(FIRST_FRAME);
  auto s = std::make_shared<MessageCollectStatusData>();
  m->data = s;
  // With no time points the member is left out altogether, not written as an empty text.
  EXPECT_FALSE(Parse(BuildMessageCollectBody(*m))["data"].isMember("timeCost"));
  // Entries come out by ascending value, not by name: d at -4 leads and a at 30 ends. The tie at
  // 10 comes out as b, then c.
  s->timePoints = {{"a", 30}, {"b", 10}, {"c", 10}, {"d", -4}};
  EXPECT_EQ(Parse(BuildMessageCollectBody(*m))["data"]["timeCost"], "d:-4,b:10,c:10,a:30");
}

TEST(MessageCollectBody, PayloadOfAnotherKindWritesNothing) {
  auto m = Message(NET_STATE);
  // Status data does not fit NET_STATE. The payload's type has to match collectType, or data stays
  // null instead of taking members of the wrong kind.
  m->data = std::make_shared<MessageCollectStatusData>();
  EXPECT_TRUE(Parse(BuildMessageCollectBody(*m))["data"].isNull());
}

TEST(MessageCollectBody, NetStateLossRateOnlyForUdp) {
  auto m = Message(NET_STATE);
  auto n = std::make_shared<MessageCollectNetStateData>();
  NetStateInfo e;
  e.ispCode = "CHINA_MOBILE";
  e.webSocketPort = 443;
  e.netState = true;
  e.delay = {10, 20};
  e.lossRate = {0, 5};
  n->wsNetState = {e};
  // The WebSocket entry was filled while e still held two loss values, and the UDP entry gets an
  // empty list. So the checks below show that the list an entry belongs to decides about lossRate,
  // not whether it has values.
  e.lossRate.clear();
  n->udpNetState = {e};
  n->sessionId = "s";
  m->data = n;
  Json::Value v = Parse(BuildMessageCollectBody(*m));
  // Through a const reference, reading a missing member gives null without adding it, so the
  // member checks see just what was parsed.
  const Json::Value& ws = v["data"]["wsNetState"][0];
  const Json::Value& udp = v["data"]["udpNetState"][0];
  EXPECT_FALSE(ws.isMember("lossRate"));
  ASSERT_TRUE(udp["lossRate"].isArray());
  EXPECT_EQ(udp["lossRate"].size(), 0u);
  EXPECT_EQ(ws["delay"][1], 20);
  EXPECT_EQ(ws["netState"], true);
  EXPECT_EQ(v["data"]["sessionId"], "s");
}

TEST(MessageCollectBody, FingerprintUsesMessageTexts) {
  auto m = Message(FINGERPRINT);
  // These three texts exist in the message and in the payload. The instance number differs between
  // the two, so the check shows which one was taken.
  m->instanceNo = "msg-inst";
  m->sessionId = "msg-sess";
  m->clientTicket = "msg-ticket";
  auto s = std::make_shared<MessageCollectSysInfo>();
  s->instanceNo = "payload-inst";  // not read
  s->cpu_cores = 8;
  // 32 GiB, which does not fit in 32 bits; the 8 GiB of gpu_memory does not either. Both are read
  // back with asUInt64 to catch a narrowed value.
  s->total_memory = 34359738368ULL;
  s->memory_speed = {3200, 3200};
  s->gpu_memory = {8589934592ULL};
  s->display_resolutions = {{1920, 1080}, {2560, 1440}};
  m->data = s;
  Json::Value d = Parse(BuildMessageCollectBody(*m))["data"];
  EXPECT_EQ(d["instanceNo"], "msg-inst");
  EXPECT_EQ(d["sessionId"], "msg-sess");
  EXPECT_EQ(d["clientTicket"], "msg-ticket");
  EXPECT_EQ(d["cpu_info"]["cpu_cores"], 8);
  EXPECT_EQ(d["memory_info"]["total_memory"].asUInt64(), 34359738368ULL);
  EXPECT_EQ(d["gpu_info"]["gpu_memory"][0].asUInt64(), 8589934592ULL);
  EXPECT_EQ(d["display_info"]["display_resolutions"][1]["height"], 1440);
  // No disk field was set, and the list must still be an array, not null or absent.
  EXPECT_TRUE(d["disk_info"]["disk_types"].isArray());
  // Every group has to be an object even when none of its fields was set, as with board_info. A
  // missing group reads as null and fails too.
  for (const char* group : {"device_flag", "cpu_info", "memory_info", "disk_info", "gpu_info", "board_info",
                            "display_info", "os_info", "app_info", "network_info"})
    EXPECT_TRUE(d[group].isObject()) << group;
}

TEST(MessageCollectBody, MtrStateIsOneCompactLine) {
  auto m = Message(MTR_STATE);
  m->metricType = ERROR_INFO;
  m->businessType = CLOUD_GAME;
  auto r = std::make_shared<MessageCollectForwardMtrData>();
  r->reqId = "q";
  r->forwardMtrIspCode = 2;
  // A real tab here; the expected text holds it escaped, as a backslash and a t.
  r->tracertInfo = "a\tb";
  ForwardMtrHop h;
  h.ttl = 1;
  h.ip = "10.0.0.1";
  h.loss = 12.5f;
  // Written with one decimal, as 3.1. The stDev of 0.25 lies exactly between two results and comes
  // out as 0.2, so rounding half up would break the comparison.
  h.avgRtt = 3.14159f;
  h.bestRtt = 2;
  h.wrstRtt = 9;
  h.stDev = 0.25f;
  r->forwardMtr = {h};
  m->data = r;
  std::string text = BuildMessageCollectBody(*m);
  // Comparing the whole text also fixes the alphabetical order of the members, the lack of spaces
  // and line breaks, and the number format, none of which a parsed comparison would notice.
  EXPECT_EQ(text,
            "{\"businessType\":\"CLOUD_GAME\",\"collectSource\":\"WINDOWS_SDK\",\"collectTime\":1700000000123,"
            "\"collectType\":\"MTR_STATE\",\"data\":{\"clientTicket\":\"\",\"forwardMtr\":[{\"avgRtt\":3.1,"
            "\"bestRtt\":2,\"ip\":\"10.0.0.1\",\"loss\":12.5,\"stDev\":0.2,\"ttl\":1,\"wrstRtt\":9}],"
            "\"forwardMtrIspCode\":2,\"instanceNo\":\"\",\"reqId\":\"q\",\"sessionId\":\"\",\"tracertInfo\":\"a\\tb\"},"
            "\"metricType\":\"ERROR_INFO\",\"osInfo\":{\"isPc\":true},\"userId\":\"u-1\"}");
}

TEST(SimpleSysInfo, GpuListsOfUnequalLength) {
  auto m = Message(END_PLAY);
  auto os = std::make_shared<SimpleSysInfo>();
  os->osName = "Debian";
  os->cpuCores = 8;
  os->manufacturer = {"A", "B"};
  // One model for two manufacturers: the manufacturer list sets the number of gpu rows, and the
  // second row gets an empty model. No index was given, so both rows show -1.
  os->model = {"m1"};
  m->osInfo = os;
  Json::Value v = Parse(BuildMessageCollectBody(*m))["osInfo"];
  EXPECT_EQ(v["isPc"], true);
  EXPECT_EQ(v["osName"], "Debian");
  EXPECT_EQ(v["cpuCores"], 8);
  ASSERT_EQ(v["gpu"].size(), 2u);
  EXPECT_EQ(v["gpu"][0]["model"], "m1");
  EXPECT_EQ(v["gpu"][1]["model"], "");
  EXPECT_EQ(v["gpu"][0]["gpuIndex"], -1);
  EXPECT_EQ(v["gpu"][1]["gpuIndex"], -1);

  // The model list still holds m1, but without manufacturers there are no rows, and gpu is an
  // empty array.
  os->manufacturer.clear();
  v = Parse(BuildMessageCollectBody(*m))["osInfo"];
  ASSERT_TRUE(v["gpu"].isArray());
  EXPECT_EQ(v["gpu"].size(), 0u);
}

TEST(RequestBodies, GroupControlScreenshotQosConfig) {
  std::string g = BuildPhoneGroupControlConnectBody("u", "t", {});
  EXPECT_TRUE(IsStyled(g));
  Json::Value gv = Parse(g);
  EXPECT_EQ(gv["userId"], "u");
  EXPECT_EQ(gv["clientTicket"], "t");
  EXPECT_TRUE(gv["instanceNos"].isArray());

  ScreenshotReq s;
  s.instanceNos = {"a", "b"};
  Json::Value sv = Parse(BuildScreenshotBody(s));
  // The request sets only instanceNos, so these checks fix the defaults of ScreenshotReq as they
  // reach the body.
  EXPECT_EQ(sv["pictureQuality"], 25);
  EXPECT_EQ(sv["pictureScale"], 5);
  EXPECT_EQ(sv["intervalTime"], 1000);
  EXPECT_EQ(sv["imgType"], "JPG");
  EXPECT_EQ(sv["autoDirection"], false);
  EXPECT_EQ(sv["instanceNos"][1], "b");
  s.imgType = 1;
  EXPECT_EQ(Parse(BuildScreenshotBody(s))["imgType"], "WEBP");
  // A value outside the known image types falls back to JPG, the same as the default.
  s.imgType = 7;
  EXPECT_EQ(Parse(BuildScreenshotBody(s))["imgType"], "JPG");

  struct Case {
    // 4 and -1 lie on either side of the known range 0 to 3 and both fall back to WINDOWS_SDK.
    int32_t sdk;
    const char* text;
  } sdks[] = {{0, "ANDROID_SDK"}, {1, "H5_SDK"}, {2, "WINDOWS_SDK"}, {3, "IOS_SDK"}, {4, "WINDOWS_SDK"}, {-1, "WINDOWS_SDK"}};
  for (const auto& c : sdks) EXPECT_EQ(Parse(BuildGetPlayQosReportConfigBody({"i"}, c.sdk))["sdkType"], c.text);
}

TEST(PlayQosReportBody, CompactWithThreeDecimals) {
  PlayQosReportReq empty;
  // An empty report still carries its data array.
  EXPECT_EQ(BuildPlayQosReportBody(empty), "{\"data\":[]}");

  PlayQosReportReq r;
  PlayQosReportData d;
  d.clientIp = "127.0.0.1";
  d.sdkType = 2;
  d.instanceNo = "i";
  d.reportTime = 1700000000123LL;
  d.width = 720;
  d.height = 1280;
  d.fps = 30;
  d.bitrate = 4000;
  d.netDelay = 12;
  // Rounded to three decimals, 1.23456 becomes 1.235. Trailing zeros are cut but one decimal
  // stays, so 0.5 is written as 0.5 and 10.0 as 10.0.
  d.jitter = 1.23456;
  d.packetLossRate = 0.5;
  d.packetsLost = 3;
  d.rtt = 10.0;
  // The underscore is there because operator is a C++ keyword; the JSON member is named without
  // it.
  d.operator_ = "lo";
  d.dnsSuccess = true;
  r.data = {d};
  // Members left unset above are written as zero or empty text, so every member appears in each
  // row.
  EXPECT_EQ(BuildPlayQosReportBody(r),
            "{\"data\":[{\"bitrate\":4000,\"clientIp\":\"127.0.0.1\",\"decodeFps\":0.0,\"dnsServers\":\"\","
            "\"dnsSuccess\":true,\"droppedFramePercent\":0.0,\"droppedFrames\":0,\"fps\":30,\"frameDecodeDelay\":0.0,"
            "\"frameDecodeTime\":0.0,\"height\":1280,\"instanceNo\":\"i\",\"jitter\":1.235,\"jitterBufferDelay\":0.0,"
            "\"lastDelayTime\":0,\"netDelay\":12,\"operator\":\"lo\",\"packetLossPercent\":0.0,\"packetLossRate\":0.5,"
            "\"packetsLost\":3,\"pushServerIp\":\"\",\"reconnectCount\":0,\"renderFps\":0.0,\"renderedFrameRate\":0,"
            "\"reportTime\":1700000000123,\"rtt\":10.0,\"sampleDurationMs\":0,\"sampleEndTimeMs\":0,"
            "\"sampleStartTimeMs\":0,\"sdkType\":\"WINDOWS_SDK\",\"width\":720}]}");
}
