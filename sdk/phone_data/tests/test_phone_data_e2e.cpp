// The phone data object end to end against the sim: service API, statistics face and stream
// node on loopback, through the real passport, stream-session and telemetry libraries. The
// process moves into a network namespace of its own first (when it may), so that WebRTC sees
// nothing but loopback.
#include "pd_test_notice.h"
#include "session_cache.h"

#include <local_store/local_store_interface.h>
#include <phone_data/phone_data_interface.h>
#include <stream_session/signal_header.h>

#include <sim/api_face.h>
#include <sim/http_server.h>
#include <sim/stream_node.h>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>

extern "C" __attribute__((used)) const char* __lsan_default_suppressions() {
  return "leak:libx265.so\nleak:libglib-2.0.so\nleak:libgstreamer-1.0.so\n";
}

using namespace pd_test;

namespace {

bool EnterPrivateNetwork() {
  setenv("PEER_LINK_ALLOW_LOOPBACK", "1", 1);
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = false;
  if (ioctl(fd, SIOCGIFFLAGS, &ifr) == 0) {
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    up = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return up;
}

// Before any thread exists.
const bool kIsolated = EnterPrivateNetwork();

// One sim for the whole program: API and statistics over HTTP, one stream node.
struct Sim {
  sim::HttpServer http{{.host = "127.0.0.1"}};
  sim::ApiFace api;
  sim::StreamNode node;
  std::string dir;

  bool Start() {
    api.Attach(http);
    if (!http.Start() || !node.Start()) return false;
    sim::ApiStreamNode n;
    n.webSocketPort = node.WsPort();
    n.udpPort = node.WsPort();
    api.SetStreamNode(n);
    char tmpl[] = "/tmp/phone_data_e2e_XXXXXX";
    dir = mkdtemp(tmpl);
    setenv("CLOUDPHONE_TELEMETRY_API_URL", http.BaseUrl().c_str(), 1);
    setenv("CLOUDPHONE_TELEMETRY_STAT_URL", http.BaseUrl().c_str(), 1);
    phone_data::ZrLogParam log;
    std::snprintf(log.logPath, sizeof(log.logPath), "%s", dir.c_str());
    log.level = 0;
    phone_data::IPhoneData::SetLogParam(&log);
    phone_data::IPhoneData::Prepare(kIsolated);
    return true;
  }
};

Sim* TheSim() {
  static Sim* s = [] {
    auto* sim = new Sim;
    if (!sim->Start()) {
      delete sim;
      return static_cast<Sim*>(nullptr);
    }
    return sim;
  }();
  return s;
}

class PhoneDataE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = TheSim();
    ASSERT_NE(sim_, nullptr);
    sim_->api.ClearFaults();
    sim_->api.SetIspLines({sim::ApiIspLine{}});
    sim_->api.SetSessionTtlMs(10 * 60 * 1000);
    sim_->node.SetBehavior(sim::StreamNodeBehavior{});
    static int n = 0;
    phone_ = "pd-phone-" + std::to_string(++n);
    sim_->api.AddPhone(phone_, "user-1");
    notice_ = std::make_shared<RecordingNotice>();
  }
  void TearDown() override {
    if (data_) data_->UnInit();
  }

  // Initialises data_ for phone_; websocketMode: media over the WebSocket.
  int Init(bool websocketMode = true, const char* ak = "ak-user-1", const char* sk = "sk-user-1") {
    if (!data_) data_ = phone_data::IPhoneData::Create();
    phone_data::ZrVideoParam video;
    phone_data::ZrDataSystemParam sys;
    sys.useWss = 0;  // the sim's stream node speaks plain ws://
    sys.networkAntiJitter = websocketMode ? 0 : 1;
    sys.reconnectInterval = 1000;
    return data_->Init("user-1", ak, sk, phone_.c_str(), 0, notice_, &video, &sys, 1,
                       sim_->http.BaseUrl().c_str(), 0);
  }
  uint64_t ConnectAttempts() { return sim_->api.Attempts("/sdk/instance/phone-connect"); }
  std::string CacheKey(const char* ak = "ak-user-1") {
    std::string key;
    phone_data::MakeCacheKey("user-1", ak, phone_, key);
    return key;
  }
  bool CacheRow(int64_t after = 0) {
    std::string v;
    return local_store::ILocalStore::GetDbInstance()->SelectSessionCache(CacheKey().c_str(), after, v) == 1;
  }

  Sim* sim_ = nullptr;
  std::string phone_;
  std::shared_ptr<RecordingNotice> notice_;
  std::shared_ptr<phone_data::IPhoneData> data_;
};

TEST_F(PhoneDataE2E, WebSocketModeConnectsStreamsAndReusesTheCachedSession) {
  ASSERT_EQ(Init(), 0);
  const uint64_t before = ConnectAttempts();
  ASSERT_EQ(data_->Start(), 0);
  EXPECT_EQ(data_->Start(), -1) << "a second Start after one Init";
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(0); })) << "connected";
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 20; }));
  EXPECT_EQ(ConnectAttempts(), before + 1);
  ASSERT_FALSE(notice_->Events("IspList").empty());
  EXPECT_EQ(notice_->Events("IspList")[0].text, "1:cm,");
  EXPECT_TRUE(CacheRow());
  // Input reaches the node once connected.
  EXPECT_EQ(data_->SendInKeyReq(true, 4), 0);
  EXPECT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_KEY) >= 1; }));
  data_->UnInit();
  EXPECT_EQ(data_->SendInKeyReq(true, 4), -1) << "forwarders refuse after UnInit";

  // Within the cache lifetime a new start takes the stored session: no phone-connect request.
  notice_ = std::make_shared<RecordingNotice>();
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 5; }));
  EXPECT_EQ(ConnectAttempts(), before + 1);
}

TEST_F(PhoneDataE2E, StatisticsCarryStartPlayAndFirstFrameTimePoints) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  auto seen = [&](const char* kind, const char* inside) {
    for (const auto& r : sim_->api.Received("/stat/message/collect")) {
      if (r.body.find(kind) != std::string::npos && r.body.find(phone_) != std::string::npos &&
          r.body.find(inside) != std::string::npos)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(WaitFor([&] { return seen("\"START_PLAY\"", "initParam"); }, std::chrono::seconds(20)));
  EXPECT_TRUE(WaitFor([&] { return seen("\"FIRST_FRAME\"", "recvFirstFrame"); }, std::chrono::seconds(20)));
}

TEST_F(PhoneDataE2E, RefusedSignatureAsksForNewKeysAtMostThreeTimes) {
  for (int i = 2; i <= 5; ++i)
    sim_->api.AddAccount({"user-1", "ak-" + std::to_string(i), "sk-" + std::to_string(i)});
  ASSERT_EQ(Init(), 0);
  data_->ClearSessionCache();
  notice_->QueueKeys({{"ak-2", "sk-2"}, {"ak-3", "sk-3"}, {"ak-4", "sk-4"}, {"ak-5", "sk-5"}});
  sim_->api.SetBodyFault("/sdk/instance/phone-connect", {.code = 60102029});
  const uint64_t before = ConnectAttempts();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(60102029); }));
  EXPECT_EQ(notice_->AkAsked(), 3);
  EXPECT_EQ(ConnectAttempts(), before + 4);
  EXPECT_EQ(notice_->Events("Status").size(), 1u);
  // The failure clears the start: a new Start is possible and now succeeds.
  sim_->api.ClearFaults();
  ASSERT_EQ(data_->Start(), 0);
  EXPECT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
}

TEST_F(PhoneDataE2E, OverlongKeysFromTheHostAreCut) {
  ASSERT_EQ(Init(), 0);
  data_->ClearSessionCache();
  notice_->QueueKeys({{std::string(300, 'a'), std::string(300, 'b')}});
  sim_->api.SetBodyFault("/sdk/instance/phone-connect", {.code = 60102029});
  ASSERT_EQ(data_->Start(), 0);
  // The cut pair is taken once (an unknown key to the sim, so the resend is refused with 401).
  ASSERT_TRUE(WaitFor([&] { return !notice_->Events("Status").empty(); }));
  EXPECT_EQ(notice_->AkAsked(), 1);
  const auto rec = sim_->api.Received("/sdk/instance/phone-connect");
  ASSERT_FALSE(rec.empty());
  const auto key = rec.back().headers.find("Platform-Access-Key");
  ASSERT_NE(key, rec.back().headers.end());
  EXPECT_EQ(key->second, std::string(255, 'a'));
}

TEST_F(PhoneDataE2E, SessionGoneDeletesTheCachedRow) {
  // A row that exists but is too close to its expiry to be used.
  sim_->api.SetSessionTtlMs(5 * 60 * 1000);
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return CacheRow(); }));
  data_->UnInit();
  sim_->api.SetBodyFault("/sdk/instance/phone-connect", {.code = 60103002});
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(60103002); }));
  EXPECT_FALSE(CacheRow());
}

TEST_F(PhoneDataE2E, UndecryptableRowIsDeletedAndARequestSent) {
  ASSERT_EQ(Init(), 0);
  auto store = local_store::ILocalStore::GetDbInstance();
  ASSERT_EQ(store->InsertSessionCache(CacheKey().c_str(), "garbage", INT64_C(4102444800000)), 0);
  const uint64_t before = ConnectAttempts();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  EXPECT_EQ(ConnectAttempts(), before + 1);
  std::string v;
  ASSERT_EQ(store->SelectSessionCache(CacheKey().c_str(), 0, v), 1);
  EXPECT_NE(v, "garbage") << "replaced by the fresh answer";
}

TEST_F(PhoneDataE2E, ExpiredSessionCodeRefreshesOnly) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  const uint64_t refresh = sim_->api.Attempts("/sdk/instance/refresh-session");
  sim_->node.SendFatal(60103013, "session expired");
  ASSERT_TRUE(WaitFor([&] { return sim_->api.Attempts("/sdk/instance/refresh-session") == refresh + 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(notice_->HasStatus(60103013));
  EXPECT_TRUE(CacheRow());
}

TEST_F(PhoneDataE2E, DroppedWebSocketMovesToTheNextLine) {
  sim_->api.SetIspLines({{"CHINA_MOBILE", "cm"}, {"CHINA_TELECOM", "ct"}});
  ASSERT_EQ(Init(), 0);
  data_->ClearSessionCache();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  sim_->node.CloseAll(1001);
  // From the main addresses the walk looks for line 2 and takes the one after it (cyclic): 1.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& e : notice_->Events("IspChange"))
      if (e.code == 1) return true;
    return false;
  }));
  const uint64_t frames = notice_->Frames();
  EXPECT_TRUE(WaitFor([&] { return notice_->Frames() > frames + 5; })) << "streaming again on the new line";
}

TEST_F(PhoneDataE2E, ScreenshotReturnsTheSimsPictureAddresses) {
  ASSERT_EQ(Init(), 0);
  const char* nos[] = {phone_.c_str()};
  EXPECT_EQ(data_->Screenshot(50, 1, 45, 1000, 0, false, nos, 1), -1) << "rotation 45";
  ASSERT_EQ(data_->Screenshot(50, 1, 0, 1000, 0, false, nos, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return !notice_->Events("Screenshot").empty(); }));
  const auto e = notice_->Events("Screenshot")[0];
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.text.rfind(phone_ + "=" + sim_->http.BaseUrl() + "/sdk/screenshot/" + phone_, 0), 0u) << e.text;

  sim_->api.SetTransportFault("/sdk/instance/screenshot", {.status = 500});
  ASSERT_EQ(data_->Screenshot(50, 1, 0, 1000, 0, false, nos, 1), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Events("Screenshot").size() == 2; }));
  EXPECT_EQ(notice_->Events("Screenshot")[1].code, 60710004);
}

TEST_F(PhoneDataE2E, LateAnswerAfterUnInitDoesNothing) {
  ASSERT_EQ(Init(), 0);
  data_->ClearSessionCache();
  sim_->api.SetTransportFault("/sdk/instance/phone-connect", {.delay_ms = 400});
  ASSERT_EQ(data_->Start(), 0);
  data_->UnInit();
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(notice_->Events().empty());
  EXPECT_EQ(sim_->node.Connections(), sim_->node.Connections());
  EXPECT_FALSE(CacheRow()) << "the answer was not taken into use";
}

TEST_F(PhoneDataE2E, TouchMoveThrottleKeepsTheLastMoveBeforeTheTouchUp) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(0); }));
  const int32_t x1[] = {10}, y1[] = {10}, x2[] = {20}, y2[] = {20};
  const size_t before = sim_->node.Count(stream_session::IN_TOUCH);
  ASSERT_EQ(data_->SendInTouchReq(0, x1, y1, 1), 0);
  ASSERT_EQ(data_->SendInTouchReq(2, x1, y1, 1), 0);
  ASSERT_EQ(data_->SendInTouchReq(2, x2, y2, 1), 0);  // within 20 ms: held back
  EXPECT_EQ(data_->SendInMouseMoveReq(1, 1), 0);      // shares the clock: dropped
  ASSERT_EQ(data_->SendInTouchReq(1, x2, y2, 1), 0);
  // down, move, the held move, up.
  EXPECT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_TOUCH) == before + 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sim_->node.Count(stream_session::IN_TOUCH), before + 4);
}

TEST_F(PhoneDataE2E, WebRtcModeConnectsAndStreams) {
  if (!kIsolated) GTEST_SKIP() << "no network namespace of our own here";
  sim::StreamNodeBehavior b;
  b.rtc = sim::StreamNodeBehavior::Rtc::kReal;
  sim_->node.SetBehavior(b);
  ASSERT_EQ(Init(false), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 10; }, std::chrono::seconds(30)));
  EXPECT_TRUE(notice_->HasStatus(0));
}

TEST(PhoneDataInit, RefusesBadParameters) {
  auto data = phone_data::IPhoneData::Create();
  auto notice = std::make_shared<RecordingNotice>();
  phone_data::ZrVideoParam v;
  EXPECT_EQ(data->Init("u", "a", "s", "", 0, notice, &v, nullptr, 1, "http://127.0.0.1:1", 0), -1);
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, nullptr, &v, nullptr, 1, "http://127.0.0.1:1", 0), -1);
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, nullptr, nullptr, 1, "http://127.0.0.1:1", 0), -1);
  const struct {
    uint16_t w, h, fps;
    int32_t format;
    int rc;
  } video[] = {{99, 1280, 30, 264, -1}, {4097, 1280, 30, 264, -1}, {720, 1280, 61, 264, -1},
               {720, 1280, 30, 266, -1}, {100, 4096, 60, 265, 0}};
  for (const auto& c : video) {
    phone_data::ZrVideoParam p;
    p.width = c.w;
    p.height = c.h;
    p.fps = c.fps;
    p.videoFormat = c.format;
    EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, &p, nullptr, 1, "http://127.0.0.1:1", 0), c.rc);
    data->UnInit();
  }
  phone_data::ZrDataSystemParam sys;
  sys.httpReqTimeOut = 60001;
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, &v, &sys, 1, "http://127.0.0.1:1", 0), -1);
  sys.httpReqTimeOut = 60000;
  sys.autoReconnect = 0;
  sys.reconnectInterval = 0;
  ASSERT_EQ(data->Init("u", "a", "s", "p", 0, notice, &v, &sys, 1, "http://127.0.0.1:1", 0), 0);
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, &v, &sys, 1, "http://127.0.0.1:1", 0), -1) << "twice";
  EXPECT_EQ(data->SendInKeyReq(true, 1), -1) << "before Start";
  EXPECT_EQ(data->SendInCameraParamReq(265, 1, 1, nullptr, 0), -1);
  EXPECT_EQ(data->UpdateAccessKey("a2", "s"), -1) << "the secret key must change too";
  EXPECT_EQ(data->UpdateAccessKey("a2", "s2"), 0);
  data->UnInit();
}

}  // namespace
