// The phone data object end to end against the sim over WebSocket media: service API, statistics
// face and stream node on loopback, through the real passport, stream-session and telemetry
// libraries.
#include "support/e2e_case.h"

#include <phone_data/phone_data_test_hooks.h>
#include <stream_session/signal_header.h>
#include <stream_session/stream_session_interface.h>

#include "signal_generated.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace pd_test;

namespace {

// Whether a line of the run's log files holds text.
bool LogHas(const std::string& text) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(TheSim(false)->dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(text) != std::string::npos) return true;
    }
  }
  return false;
}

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
  // The object stays started: a new attempt goes through UnInit and Init, and now succeeds.
  sim_->api.ClearFaults();
  EXPECT_EQ(data_->Start(), -1);
  data_->UnInit();
  ASSERT_EQ(Init(), 0);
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

// A row that cannot be used, whether it does not decrypt or its text is not a session of the
// expected shape, never throws out of Start: a request is sent and the row stays as it is (a
// refused answer leaves it there); a fresh answer replaces it.
TEST_F(PhoneDataE2E, UnusableRowStaysAndARequestIsSent) {
  const std::string ws = "\"streamInfo\":{\"webSocketDomain\":\"127.0.0.1\",\"webSocketPort\":1}";
  const struct {
    const char* what;
    std::string row;
  } cases[] = {
      {"not encrypted", "garbage"},
      {"strategy list of texts", phone_data::CacheEncrypt("{\"sessionId\":\"s\"," + ws + ",\"streamStrategyList\":[\"x\"]}")},
      {"nested past the reader's limit", phone_data::CacheEncrypt("{\"sessionId\":" + std::string(1200, '[') + std::string(1200, ']') + "}")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notice_ = std::make_shared<RecordingNotice>();
    sim_->api.SetBodyFault("/sdk/instance/phone-connect", {.code = 60000001});
    ASSERT_EQ(Init(), 0);
    auto store = local_store::ILocalStore::GetDbInstance();
    store->DeleteSessionCacheWithKey(CacheKey().c_str());
    ASSERT_EQ(store->InsertSessionCache(CacheKey().c_str(), c.row.c_str(), INT64_C(4102444800000)), 0);
    uint64_t before = ConnectAttempts();
    ASSERT_EQ(data_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(60000001); }));
    EXPECT_EQ(ConnectAttempts(), before + 1);
    std::string v;
    EXPECT_EQ(store->SelectSessionCache(CacheKey().c_str(), 0, v), 1) << "the row was removed";
    EXPECT_EQ(v, c.row);
    data_->UnInit();

    sim_->api.ClearFaults();
    ASSERT_EQ(Init(), 0);
    before = ConnectAttempts();
    ASSERT_EQ(data_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
    EXPECT_EQ(ConnectAttempts(), before + 1);
    EXPECT_TRUE(WaitFor([&] { return store->SelectSessionCache(CacheKey().c_str(), 0, v) == 1 && v != c.row; }))
        << "replaced by the fresh answer";
    data_->UnInit();
  }
}

// A connection answer whose stream session is refused (here: no media address) is not kept: the
// next start asks the service again instead of taking the same answer and failing again. A row of
// such an answer already in the store goes when it is refused.
TEST_F(PhoneDataE2E, AnAnswerWhoseStreamSessionIsRefusedIsNotKeptInTheCache) {
  struct Case {
    const char* what;
    bool stored;  // the refused answer comes from the store, not from the service
  };
  for (const Case& c : {Case{"service answer", false}, Case{"stored row", true}}) {
    SCOPED_TRACE(c.what);
    notice_ = std::make_shared<RecordingNotice>();
    ASSERT_EQ(Init(), 0);
    auto store = local_store::ILocalStore::GetDbInstance();
    store->DeleteSessionCacheWithKey(CacheKey().c_str());
    if (c.stored) {
      passport::PhoneConnectRsp rsp;
      rsp.sessionId = "stored-session";
      rsp.instanceNo = phone_;
      rsp.streamInfo.webSocketDomain = "127.0.0.1";
      rsp.streamInfo.webSocketPort = sim_->node.WsPort();
      const std::string row = phone_data::CacheEncrypt(phone_data::WriteCacheText(rsp));
      ASSERT_EQ(store->InsertSessionCache(CacheKey().c_str(), row.c_str(), INT64_C(4102444800000)), 0);
    } else {
      sim_->api.SetBodyFault("/sdk/instance/phone-connect",
                             {.dropKeys = {"data.streamInfo.udpDomain", "data.streamInfo.udpPort"}});
    }
    uint64_t before = ConnectAttempts();
    ASSERT_EQ(data_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(60701001); }));
    EXPECT_EQ(ConnectAttempts(), before + (c.stored ? 0 : 1));
    data_->UnInit();
    EXPECT_FALSE(CacheRow()) << "the refused answer is kept";

    sim_->api.ClearFaults();
    notice_ = std::make_shared<RecordingNotice>();
    ASSERT_EQ(Init(), 0);
    before = ConnectAttempts();
    ASSERT_EQ(data_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(0); })) << "connected with a fresh answer";
    EXPECT_EQ(ConnectAttempts(), before + 1);
    EXPECT_FALSE(notice_->HasStatus(60701001));
    data_->UnInit();
  }
}

// A connect that fails or is refused tells the caller the code and its text, and keeps the object
// started: a second Start is refused until UnInit and Init, after which it connects.
TEST_F(PhoneDataE2E, AFailedConnectKeepsTheObjectStartedUntilUnInit) {
  const struct {
    const char* what;
    sim::HttpFault transport;
    int bodyCode;
    int code;
    std::string text;
    std::string log;
  } cases[] = {
      {"status 503", {.status = 503}, 0, 60702002, "Http Req for phone-connect can not get 200",
       "]GetPhoneConnect get http code [503]; Error code[60702002]"},
      {"status 404", {.status = 404}, 0, 60702002, "Http Req for phone-connect can not get 200",
       "]GetPhoneConnect get http code [404]; Error code[60702002]"},
      {"connection dropped", {.drop = true}, 0, 60702001, "Http Req for phone-connect failed",
       "]GetPhoneConnect failed; Error code [60702001]"},
      {"refused by the service", {}, 60000001, 60000001, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notice_ = std::make_shared<RecordingNotice>();
    sim_->api.ClearFaults();
    if (c.bodyCode != 0) sim_->api.SetBodyFault("/sdk/instance/phone-connect", {.code = c.bodyCode});
    else sim_->api.SetTransportFault("/sdk/instance/phone-connect", c.transport);
    ASSERT_EQ(Init(), 0);
    data_->ClearSessionCache();
    ASSERT_EQ(data_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(c.code); }));
    const auto statuses = notice_->Events("Status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back().code, c.code);
    if (!c.text.empty()) {
      EXPECT_EQ(statuses.back().text, c.text);
    }
    if (!c.log.empty()) {
      EXPECT_TRUE(WaitFor([&] { return LogHas(phone_ + c.log); })) << phone_ + c.log;
    }
    const uint64_t attempts = ConnectAttempts();
    EXPECT_EQ(data_->Start(), -1) << "started again without UnInit";
    EXPECT_EQ(ConnectAttempts(), attempts);
    data_->UnInit();

    sim_->api.ClearFaults();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(data_->Start(), 0);
    EXPECT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
    data_->UnInit();
  }
}

// A refresh the service answers with another status than 200 reports its own code and text.
TEST_F(PhoneDataE2E, ARefreshAnsweredWithoutStatus200ReportsItsCodeAndText) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  sim_->api.SetTransportFault("/sdk/instance/refresh-session", {.status = 500});
  sim_->node.SendFatal(60103013, "session expired");
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(60702004); }));
  for (const auto& e : notice_->Events("Status")) {
    if (e.code == 60702004) {
      EXPECT_EQ(e.text, "Http Req for refresh-session can not get 200");
    }
  }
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

// An expired session (FATAL 60103013) over WebSocket media with several lines: the session id is
// refreshed and the session reconnects on its own line; the relay does not move it to the next line
// as after a lost connection.
TEST_F(PhoneDataE2E, AnExpiredSessionReconnectsOnItsOwnLine) {
  sim_->api.SetIspLines({{"CHINA_MOBILE", "cm"}, {"CHINA_TELECOM", "ct"}});
  ASSERT_EQ(Init(), 0);  // the relay switches lines after a lost connection
  data_->ClearSessionCache();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  const uint64_t refresh = sim_->api.Attempts("/sdk/instance/refresh-session");
  const size_t auths = sim_->node.Count(stream_session::AUTH);
  sim_->node.SendFatal(60103013, "session expired");
  ASSERT_TRUE(WaitFor([&] { return sim_->api.Attempts("/sdk/instance/refresh-session") == refresh + 1; }));
  auto connects = [&] {
    size_t n = 0;
    for (const auto& e : notice_->Events("Status")) n += e.code == 0;
    return n;
  };
  ASSERT_TRUE(WaitFor([&] { return connects() >= 2; }, std::chrono::seconds(20))) << "not connected again";
  EXPECT_GT(sim_->node.Count(stream_session::AUTH), auths);
  std::vector<int> changes;
  for (const auto& e : notice_->Events("IspChange")) changes.push_back(e.code);
  EXPECT_EQ(changes, (std::vector<int>{0})) << "the line was changed";
  EXPECT_FALSE(notice_->HasStatus(60103013));
  const uint64_t frames = notice_->Frames();
  EXPECT_TRUE(WaitFor([&] { return notice_->Frames() > frames; })) << "no video after the reconnect";
}

// An AUTH_R that refuses an expired session (60103013): the session id is refreshed, the host hears
// of no such code, and the session reconnects and plays.
TEST_F(PhoneDataE2E, AnAuthRefusedForAnExpiredSessionRefreshesAndPlaysAgain) {
  sim::StreamNodeBehavior refusing;
  refusing.authCode = 60103013;
  sim_->node.SetBehavior(refusing);
  ASSERT_EQ(Init(), 0);
  data_->ClearSessionCache();
  const uint64_t refresh = sim_->api.Attempts("/sdk/instance/refresh-session");
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return sim_->api.Attempts("/sdk/instance/refresh-session") > refresh; },
                      std::chrono::seconds(20)));
  sim_->node.SetBehavior(sim::StreamNodeBehavior{});  // the next connection carries the refreshed id
  EXPECT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }, std::chrono::seconds(20))) << "the phone stayed dark";
  EXPECT_TRUE(notice_->HasStatus(0));
  EXPECT_FALSE(notice_->HasStatus(60103013));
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

// The host and the relay may change the carrier line at the same moment. The session must end
// on the line the object holds as the current one: a change to the other line then always moves
// it there (were the two apart, the change would be taken for a no-op).
TEST_F(PhoneDataE2E, ConcurrentLineChangesEndOnTheCurrentLine) {
  sim::StreamNode second;
  ASSERT_TRUE(second.Start()) << second.LastError();
  sim::ApiStreamNode secondAddress;
  secondAddress.webSocketPort = second.WsPort();
  secondAddress.udpPort = second.MediaPort();
  sim_->api.SetIspLines({{"CHINA_MOBILE", "cm", std::nullopt}, {"CHINA_TELECOM", "ct", secondAddress}});
  // Only the two changes below move the session: a dropped session's disconnect may still reach
  // the relay, whose own change would race the checks.
  ASSERT_EQ(Init(true, "ak-user-1", "sk-user-1", /*autoSwitchIsp=*/false), 0);
  data_->ClearSessionCache();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  sim::StreamNode* byLine[] = {nullptr, &sim_->node, &second};
  // The line whose node streams to us now.
  auto activeLine = [&] {
    size_t before[3] = {0, sim_->node.SentFrames().size(), second.SentFrames().size()};
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool first = sim_->node.SentFrames().size() > before[1];
    const bool other = second.SentFrames().size() > before[2];
    return first == other ? 0 : (first ? 1 : 2);
  };
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> ready{0};
    auto change = [&](int32_t isp) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      data_->ChangeIsp(isp);
    };
    std::thread host(change, 1), relay(change, 2);
    host.join();
    relay.join();
    int line = 0;
    ASSERT_TRUE(WaitFor([&] { return (line = activeLine()) != 0; })) << "no single line streams";
    const int other = 3 - line;
    const size_t auths = byLine[other]->Count(stream_session::AUTH);
    ASSERT_EQ(data_->ChangeIsp(other), 0);
    EXPECT_TRUE(WaitFor([&] { return byLine[other]->Count(stream_session::AUTH) > auths; }))
        << "the session stayed on line " << line << " while the object took line " << other << " as current";
  }
  data_->UnInit();
  second.Stop();
}

// A close of the stream session that reaches the relay only after the host has moved the phone to
// another line speaks of a connection the object has left: the phone stays on the host's line (the
// relay does not move it on as after a lost connection), and the host hears of no disconnect.
TEST_F(PhoneDataE2E, ACloseOfADroppedSessionLeavesTheLineTheHostChose) {
  sim::StreamNode second;
  ASSERT_TRUE(second.Start()) << second.LastError();
  sim::ApiStreamNode secondAddress;
  secondAddress.webSocketPort = second.WsPort();
  secondAddress.udpPort = second.MediaPort();
  sim_->api.SetIspLines({{"CHINA_MOBILE", "cm", std::nullopt}, {"CHINA_TELECOM", "ct", secondAddress}});
  ASSERT_EQ(Init(), 0);  // the relay switches lines after a lost connection
  data_->ClearSessionCache();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  // The answer is taken into use to its end (its line notice may follow the first frames).
  ASSERT_TRUE(WaitFor([&] { return !notice_->Events("IspChange").empty(); }));

  // The node closes the connection; its close notice is held at the relay's door while the host
  // moves the phone to line 2.
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, released = false;  // guarded by m
  phone_data::SetTestPointHookForTest([&](const char* point) {
    if (std::strcmp(point, "relay disconnected") != 0) return;
    std::unique_lock<std::mutex> lock(m);
    if (reached) return;
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  });
  struct Release {
    std::mutex& m;
    std::condition_variable& cv;
    bool& released;
    ~Release() {
      phone_data::SetTestPointHookForTest(nullptr);
      std::lock_guard<std::mutex> lock(m);
      released = true;
      cv.notify_all();
    }
  } release{m, cv, released};
  sim_->node.CloseAll(1001);
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return reached; })) << "no close notice";
  }
  ASSERT_EQ(data_->ChangeIsp(2), 0);
  {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
  EXPECT_TRUE(second.WaitUntil([&] { return second.Count(stream_session::PLAY) >= 1; }, std::chrono::seconds(20)))
      << "the session of line 2 did not get to play";
  const uint64_t frames = notice_->Frames();
  EXPECT_TRUE(WaitFor([&] { return notice_->Frames() > frames; })) << "no video from line 2";
  std::vector<int> changes;
  for (const auto& e : notice_->Events("IspChange")) changes.push_back(e.code);
  EXPECT_EQ(changes, (std::vector<int>{0, 2}));
  EXPECT_FALSE(notice_->HasStatus(60701002)) << "the dropped session's close reached the host";
  data_->UnInit();
}

// The stream WebSocket over wss:// trusts the CA file the host gave for HTTPS
// (http_client::SetTlsCaFile: the sim's test CA), with the certificate checks on.
TEST_F(PhoneDataE2E, WssStreamTrustsTheProcessCaFile) {
  sim::StreamNode tlsNode(true);
  ASSERT_TRUE(tlsNode.Start()) << tlsNode.LastError();
  ASSERT_EQ(tlsNode.Url().rfind("wss://", 0), 0u);
  sim::ApiStreamNode tlsAddress;
  tlsAddress.webSocketPort = tlsNode.WsPort();
  tlsAddress.udpPort = tlsNode.MediaPort();
  sim_->api.SetStreamNode(tlsAddress);
  struct Restore {
    SimStack* sim;
    ~Restore() {
      sim::ApiStreamNode n;
      n.webSocketPort = sim->node.WsPort();
      n.udpPort = sim->node.MediaPort();
      sim->api.SetStreamNode(n);
    }
  } restore{sim_};
  data_ = phone_data::IPhoneData::Create();
  phone_data::ZrVideoParam video;
  phone_data::ZrDataSystemParam sys;  // useWss on, as by default
  sys.networkAntiJitter = 0;
  ASSERT_EQ(data_->Init("user-1", "ak-user-1", "sk-user-1", phone_.c_str(), 0, notice_, &video, &sys, 1,
                        sim_->http.BaseUrl().c_str()),
            0);
  data_->ClearSessionCache();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 3; })) << "no video over wss";
  EXPECT_GE(tlsNode.Count(stream_session::AUTH), 1u);
  data_->UnInit();
  tlsNode.Stop();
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
  const size_t connections = sim_->node.Connections();
  ASSERT_EQ(data_->Start(), 0);
  data_->UnInit();
  // Past the delayed answer: nothing may follow it.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(notice_->Events().empty());
  EXPECT_EQ(sim_->node.Connections(), connections) << "no stream session was started";
  EXPECT_FALSE(CacheRow()) << "the answer was not taken into use";
}

// A start met by an UnInit (or an UnInit and a new Init) after the manager has made its stream
// session, before the object has taken it, leaves nothing behind: the next Start connects and plays.
TEST_F(PhoneDataE2E, AStartMetByUnInitLeavesNoSessionBehind) {
  // A cached session, so that Start makes the stream session on this thread.
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  ASSERT_TRUE(WaitFor([&] { return CacheRow(); }));
  data_->UnInit();
  const struct {
    const char* what;
    bool initAgain;
  } cases[] = {{"UnInit", false}, {"UnInit and Init", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notice_ = std::make_shared<RecordingNotice>();
    ASSERT_EQ(Init(), 0);
    const uint64_t attempts = ConnectAttempts();
    std::atomic<bool> met{false};
    phone_data::SetTestPointHookForTest([&](const char* point) {
      if (std::strcmp(point, "session made") != 0 || met.exchange(true)) return;
      data_->UnInit();
      if (c.initAgain) EXPECT_EQ(Init(), 0);
    });
    EXPECT_EQ(data_->Start(), 0);
    phone_data::SetTestPointHookForTest(nullptr);
    ASSERT_TRUE(met.load());
    EXPECT_EQ(ConnectAttempts(), attempts) << "the start took the cached session";
    if (!c.initAgain) {
      ASSERT_EQ(Init(), 0);
    }
    ASSERT_EQ(data_->Start(), 0);
    EXPECT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; })) << "the next start plays";
    data_->UnInit();
  }
}

// Touch moves and mouse moves share one clock: a move within 20 ms of the last one sent is
// dropped (and reported as sent); the touch-up and every other action always go.
TEST_F(PhoneDataE2E, TouchMoveThrottleDropsAMoveWithinTwentyMs) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(0); }));
  const int32_t x1[] = {10}, y1[] = {10}, x2[] = {20}, y2[] = {20};
  const size_t before = sim_->node.Count(stream_session::IN_TOUCH);
  const size_t moves = sim_->node.Count(stream_session::IN_MOUSE_MOVE);
  ASSERT_EQ(data_->SendInTouchReq(0, x1, y1, 1), 0);
  ASSERT_EQ(data_->SendInTouchReq(2, x1, y1, 1), 0);
  EXPECT_EQ(data_->SendInTouchReq(2, x2, y2, 1), 0);  // within 20 ms: dropped
  EXPECT_EQ(data_->SendInMouseMoveReq(1, 1), 0);      // shares the clock: dropped
  ASSERT_EQ(data_->SendInTouchReq(1, x2, y2, 1), 0);
  // down, move, up.
  EXPECT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_TOUCH) == before + 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sim_->node.Count(stream_session::IN_TOUCH), before + 3);
  EXPECT_EQ(sim_->node.Count(stream_session::IN_MOUSE_MOVE), moves);
  // A move 20 ms or more after the last one sent goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(data_->SendInTouchReq(0, x1, y1, 1), 0);
  ASSERT_EQ(data_->SendInTouchReq(2, x2, y2, 1), 0);
  EXPECT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_TOUCH) == before + 5; }));
}

// Relative mouse moves that the throttle drops are not lost: their movement goes with the next
// move sent, and all of it ahead of a button event, so the phone's pointer ends where the host's is
// (a sum beyond one move's 16 bits takes more than one move).
TEST_F(PhoneDataE2E, MouseMovesDroppedByTheThrottleAddUpIntoTheMovesSent) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(0); }));
  struct Case {
    int16_t dx;
    int16_t dy;
    int count;
  };
  for (const Case& c : {Case{3, -2, 40}, Case{30000, -30000, 3}}) {
    SCOPED_TRACE(c.dx);
    const size_t from = sim_->node.Inputs().size();
    const size_t buttons = sim_->node.Count(stream_session::IN_MOUSE);
    for (int i = 0; i < c.count; ++i) ASSERT_EQ(data_->SendInMouseMoveReq(c.dx, c.dy), 0);
    ASSERT_EQ(data_->SendInMouseReq(1, true), 0);
    ASSERT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_MOUSE) == buttons + 1; }));
    const auto inputs = sim_->node.Inputs();
    int64_t sumX = 0, sumY = 0;
    bool buttonSeen = false;
    for (size_t i = from; i < inputs.size(); ++i) {
      if (inputs[i].type == sim::kInMouse) buttonSeen = true;
      if (inputs[i].type != sim::kInMouseMove) continue;
      EXPECT_FALSE(buttonSeen) << "a held move arrived after the button";
      sumX += inputs[i].dx;
      sumY += inputs[i].dy;
    }
    EXPECT_EQ(sumX, int64_t{c.dx} * c.count);
    EXPECT_EQ(sumY, int64_t{c.dy} * c.count);
    ASSERT_EQ(data_->SendInMouseReq(1, false), 0);
    ASSERT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_MOUSE) == buttons + 2; }));
  }
  // A move past the throttle's interval carries what was held back before it.
  const size_t from = sim_->node.Inputs().size();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(data_->SendInMouseMoveReq(-5, 4), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_EQ(data_->SendInMouseMoveReq(1, 1), 0);
  int64_t sumX = 0, sumY = 0;
  ASSERT_TRUE(sim_->node.WaitUntil([&] {
    const auto inputs = sim_->node.Inputs();
    sumX = sumY = 0;
    for (size_t i = from; i < inputs.size(); ++i) {
      if (inputs[i].type != sim::kInMouseMove) continue;
      sumX += inputs[i].dx;
      sumY += inputs[i].dy;
    }
    return sumX == -49 && sumY == 41;
  })) << sumX << "," << sumY;
}

// A cursor that shows releases Tab, Enter, Backspace and both Alt, Shift and Ctrl keys on the
// phone, in that order, before the host hears of it; a hidden cursor only reaches the host.
TEST_F(PhoneDataE2E, AShownCursorReleasesTheModifierKeys) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(0); }));
  const size_t before = sim_->node.Count(stream_session::IN_KEY);
  sim_->node.SendCursor(false);
  ASSERT_TRUE(WaitFor([&] { return notice_->Events("Cursor").size() == 1; }));
  sim_->node.SendCursor(true);
  ASSERT_TRUE(WaitFor([&] { return notice_->Events("Cursor").size() == 2; }));
  EXPECT_EQ(notice_->Events("Cursor")[0].code, 0);
  EXPECT_EQ(notice_->Events("Cursor")[1].code, 1);
  ASSERT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::IN_KEY) >= before + 9; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto keys = sim_->node.Received(stream_session::IN_KEY);
  ASSERT_EQ(keys.size(), before + 9) << "the hidden cursor sent keys, or too many were sent";
  const int expected[] = {15, 28, 14, 56, 100, 42, 54, 29, 97};
  for (size_t i = 0; i < 9; ++i) {
    auto* key = flatbuffers::GetRoot<stream_session::wire::KeyReq>(keys[before + i].body.data());
    EXPECT_EQ(key->keyCode(), expected[i]) << i;
    EXPECT_FALSE(key->down()) << i;
  }
}

// The formats offered in AUTH_R (only "264" and "265" count) go to the host, whose choice is put
// into PLAY; with nothing usable offered the host is offered 264.
TEST_F(PhoneDataE2E, TheHostChoosesTheVideoFormatFromTheOfferedOnes) {
  const struct {
    const char* codecs;
    const char* offered;
    int choice;
  } cases[] = {
      {"265,264", "265,264", 265},
      {"264,abc,265x,265", "264,265", 264},
      {"266,,h264", "264", 264},
      {"", "264", 264},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codecs);
    sim::StreamNodeBehavior b;
    b.codecs = c.codecs;
    sim_->node.SetBehavior(b);
    data_ = phone_data::IPhoneData::Create();  // the offered list only grows within one object
    notice_ = std::make_shared<RecordingNotice>();
    notice_->chosenFormat = c.choice;
    ASSERT_EQ(Init(), 0);
    const size_t plays = sim_->node.Count(stream_session::PLAY);
    ASSERT_EQ(data_->Start(), 0);
    // A start takes about 2.5 s to reach PLAY under the thread checker; a loaded machine doubles that.
    ASSERT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::PLAY) > plays; },
                                     std::chrono::seconds(20)));
    const auto offered = notice_->Events("ChooseFormat");
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].text, c.offered);
    const auto play = sim_->node.Received(stream_session::PLAY).back();
    EXPECT_EQ(flatbuffers::GetRoot<stream_session::wire::PlayReq>(play.body.data())->videoFormat(), c.choice);
    data_->UnInit();
  }
}

// A host that turns reconnecting off may leave the reconnect interval at any value, 0 included
// (it is checked only with reconnecting on): the phone plays, from a new session and from the
// cached one.
TEST_F(PhoneDataE2E, WithReconnectingOffTheUnusedIntervalRefusesNothing) {
  const uint64_t attempts = ConnectAttempts();
  for (const int32_t interval : {0, 60001}) {
    SCOPED_TRACE(interval);
    data_ = phone_data::IPhoneData::Create();
    notice_ = std::make_shared<RecordingNotice>();
    phone_data::ZrVideoParam video;
    phone_data::ZrDataSystemParam sys;
    sys.useWss = 0;
    sys.networkAntiJitter = 0;
    sys.autoReconnect = 0;
    sys.reconnectInterval = interval;
    ASSERT_EQ(data_->Init("user-1", "ak-user-1", "sk-user-1", phone_.c_str(), 0, notice_, &video, &sys, 1,
                          sim_->http.BaseUrl().c_str()),
              0);
    ASSERT_EQ(data_->Start(), 0);
    EXPECT_TRUE(WaitFor([&] { return notice_->Frames() >= 1 || notice_->HasStatus(60701001); }));
    EXPECT_FALSE(notice_->HasStatus(60701001)) << "the stream session was refused";
    EXPECT_GE(notice_->Frames(), 1u);
    data_->UnInit();
  }
  EXPECT_EQ(ConnectAttempts(), attempts + 1) << "the second start did not take the cached session";
}

// Three error codes of the cloud end the cached session (its row is deleted); any other keeps it.
// Each reaches the host with the message as received.
TEST_F(PhoneDataE2E, ErrorCodesThatEndTheSessionDeleteItsCachedRow) {
  const struct {
    int code;
    bool deleted;
  } cases[] = {{60309012, true}, {60309013, true}, {60103014, true}, {60309011, false}, {60103015, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    notice_ = std::make_shared<RecordingNotice>();
    ASSERT_EQ(Init(), 0);
    ASSERT_EQ(data_->Start(), 0);
    ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
    ASSERT_TRUE(WaitFor([&] { return CacheRow(); }));
    sim_->node.SendFatal(c.code, "ended by the cloud");
    ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(c.code); }));
    for (const auto& e : notice_->Events("Status")) {
      if (e.code == c.code) {
        EXPECT_EQ(e.text, "ended by the cloud");
      }
    }
    EXPECT_EQ(CacheRow(), !c.deleted);
    data_->UnInit();
  }
}

// AV_CONF_R with code 0 becomes the object's video setting: the stream session made for another
// carrier line plays with it.
TEST_F(PhoneDataE2E, AcceptedVideoSettingsCarryOverToTheNextLine) {
  sim_->api.SetIspLines({{"CHINA_MOBILE", "cm"}, {"CHINA_TELECOM", "ct"}});
  ASSERT_EQ(Init(), 0);
  data_->ClearSessionCache();
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the send gate
  ASSERT_EQ(data_->SendSetVideoParamReq(24, 1500, 540, 960), 0);
  ASSERT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::AV_CONF) >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the answer comes back
  const size_t played = sim_->node.Count(stream_session::PLAY);
  ASSERT_EQ(data_->ChangeIsp(1), 0);
  ASSERT_TRUE(sim_->node.WaitUntil([&] { return sim_->node.Count(stream_session::PLAY) > played; }));
  const auto plays = sim_->node.Received(stream_session::PLAY);
  auto* play = flatbuffers::GetRoot<stream_session::wire::PlayReq>(plays.back().body.data());
  EXPECT_EQ(play->fps(), 24);
  EXPECT_EQ(play->bitrate(), 1500);
  EXPECT_EQ(play->width(), 540);
  EXPECT_EQ(play->height(), 960);
}

// A play-quality sample of the stream session gets the object's reconnect count, then the host's
// measurements; the host's result comes back.
TEST_F(PhoneDataE2E, APlayQualitySampleCarriesTheReconnectCountToTheHost) {
  ASSERT_EQ(Init(), 0);
  ASSERT_EQ(data_->Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return notice_->Frames() >= 1; }));
  sim_->node.CloseAll(1001);
  ASSERT_TRUE(WaitFor([&] { return notice_->HasStatus(60701003); }, std::chrono::seconds(10)));
  auto* relay = dynamic_cast<stream_session::IStreamSessionNotic*>(data_.get());
  ASSERT_NE(relay, nullptr);
  stream_session::PlayQosSample sample;
  EXPECT_EQ(relay->OnPlayQos(&sample, nullptr), 5);
  EXPECT_EQ(sample.decodedFrames, 77u);
  const auto asked = notice_->Events("PlayQos");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_GE(asked[0].code, 1) << "the reconnect count";
  EXPECT_EQ(sample.reconnectCount, asked[0].code);
}

TEST(PhoneDataInit, RefusesBadParameters) {
  // The process-wide logging and telemetry are prepared once, by the first start of the shared
  // sim; a data object made before that would settle them without the sim's log folder and
  // statistics address, and the cases run after this one would find neither.
  ASSERT_NE(TheSim(false), nullptr);
  auto data = phone_data::IPhoneData::Create();
  auto notice = std::make_shared<RecordingNotice>();
  phone_data::ZrVideoParam v;
  EXPECT_EQ(data->Init("u", "a", "s", "", 0, notice, &v, nullptr, 1, "http://127.0.0.1:1"), -1);
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, nullptr, &v, nullptr, 1, "http://127.0.0.1:1"), -1);
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, nullptr, nullptr, 1, "http://127.0.0.1:1"), -1);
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
    EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, &p, nullptr, 1, "http://127.0.0.1:1"), c.rc);
    data->UnInit();
  }
  phone_data::ZrDataSystemParam sys;
  sys.httpReqTimeOut = 60001;
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, &v, &sys, 1, "http://127.0.0.1:1"), -1);
  sys.httpReqTimeOut = 60000;
  sys.autoReconnect = 0;
  sys.reconnectInterval = 0;
  ASSERT_EQ(data->Init("u", "a", "s", "p", 0, notice, &v, &sys, 1, "http://127.0.0.1:1"), 0);
  EXPECT_EQ(data->Init("u", "a", "s", "p", 0, notice, &v, &sys, 1, "http://127.0.0.1:1"), -1) << "twice";
  EXPECT_EQ(data->SendInKeyReq(true, 1), -1) << "before Start";
  EXPECT_EQ(data->SendInCameraParamReq(265, 1, 1, nullptr, 0), -1);
  EXPECT_EQ(data->UpdateAccessKey("a2", "s"), -1) << "the secret key must change too";
  EXPECT_EQ(data->UpdateAccessKey("a2", "s2"), 0);
  data->UnInit();
}

}  // namespace
