// passport against the stand-in service on loopback: paths, bodies, signed headers, answer
// records, retries, faults, concurrency and the life cycle of a client.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <base/base_log_interface.h>
#include <http_client/http_client.h>
#include <passport/encryption.h>
#include <passport/passport_interface.h>

#include "pass_test_notice.h"
#include "sim/api_face.h"
#include "sim/http_server.h"
#include "sim/test_ca.h"

using namespace passport;
using passport_test::RecordingNotice;

// cpp-httplib comes as an uninstrumented shared library: ThreadSanitizer cannot see its own
// synchronisation, so reports from inside it (the stand-in's server) are not ours to act on.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

namespace {

constexpr char kPhoneConnect[] = "/sdk/instance/phone-connect";
constexpr char kRefresh[] = "/sdk/instance/refresh-session";
constexpr char kToken[] = "/stat/message/security-token";
constexpr char kCollect[] = "/stat/message/collect";
constexpr char kScreenshot[] = "/sdk/instance/screenshot";

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  r->parse(text.data(), text.data() + text.size(), &v, &errs);
  return v;
}

std::string HeaderOf(const sim::ApiReceived& rec, const std::string& name) {
  auto it = rec.headers.find(name);
  return it == rec.headers.end() ? std::string() : it->second;
}

class PassportE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    auto ca = sim::TestCa::Shared();
    ASSERT_TRUE(ca);
    ASSERT_EQ(http_client::SetTlsCaFile(ca->CaFile().c_str()), 0);
    face_.Attach(http_);
    face_.Attach(https_);
    for (sim::HttpServer* s : {&http_, &https_}) {
      s->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi there", "text/plain"); });
    }
    // Link-check information is served by the diagnostics' node face; a canned answer here.
    https_.Post("/stat/message/get-link-check-info", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(linkMutex_);
        linkRequests_.push_back({req.method, req.path, {req.headers.begin(), req.headers.end()}, req.body});
      }
      res.set_content(R"({"code":0,"msg":"success","data":{
          "instanceInfoList":[{"instanceNo":"phone-1","sessionId":"sess-x","idcServerNodeNo":"node-1"}],
          "checkInfoList":[{"idcServerNodeNo":"node-1","ispInfoList":[
            {"ispCode":"CHINA_MOBILE","label":"cm","udpDomain":"127.0.0.1","udpPort":7001,
             "webSocketDomain":"127.0.0.1","webSocketPort":7002}]}]}})",
                      "application/json");
    });
    ASSERT_TRUE(http_.Start());
    ASSERT_TRUE(https_.Start());
    notice_ = std::make_shared<RecordingNotice>();
    client_ = IPassport::Create();
  }
  void TearDown() override {
    if (client_) client_->Stop();
    client_.reset();
    https_.Stop();
    http_.Stop();
  }

  // API over plain HTTP, statistics over HTTPS with the test CA, unless told otherwise.
  int Start(const std::string& statUrl = "", int timeoutMs = 3000) {
    std::string stat = statUrl.empty() ? https_.BaseUrl() : statUrl;
    return client_->Init(http_.BaseUrl().c_str(), "user-1", "ak-user-1", "sk-user-1", "1.26.0", notice_,
                         stat.c_str(), 2000, timeoutMs, true);
  }

  std::shared_ptr<PhoneConnectReq> ConnectReq(const std::string& instanceNo, const std::string& level = "") {
    auto r = std::make_shared<PhoneConnectReq>();
    r->instanceNo = instanceNo;
    r->sdkStreamLevel = level;
    return r;
  }

  // The statistics pair is process-wide and set once; ctest runs every case in a process of its
  // own. When the cases share one process, those that need an unset pair are skipped.
  static bool StatPairKnown() {
    auto probe = IPassport::Create();
    // A closed port: a token request, if sent, fails at once and sets nothing.
    if (probe->Init("http://127.0.0.1:1", "", "", "", "", nullptr, "https://127.0.0.1:1", 500, 500, true) != 0)
      return false;
    // Sent only with a pair; refused (and a token asked for) without one.
    bool known = probe->StatMessageCollect(std::make_shared<MessageCollectReq>(), nullptr, nullptr) == 0;
    probe->Stop();
    return known;
  }

  // Fetches the statistics pair through the token request and waits for it.
  void GetToken() {
    size_t before = notice_->Count();
    ASSERT_EQ(client_->GetStatMessageSecurityToken(nullptr, "tok", nullptr), 0);
    ASSERT_TRUE(notice_->WaitFor(before + 1));
    SyncWithLoop();
  }

  // Waits until the client's loop has finished handling what was answered so far: the pair of a
  // token answer is installed after its notice, on the loop thread.
  void SyncWithLoop() {
    size_t n = notice_->Syncs();
    ASSERT_EQ(client_->HttpGet((https_.BaseUrl() + "/hello").c_str(), RecordingNotice::kSyncSeq, nullptr), 0);
    ASSERT_TRUE(notice_->WaitSyncs(n + 1));
  }

  sim::HttpServer http_;
  sim::HttpServer https_{{.tls = true}};
  sim::ApiFace face_;
  std::mutex linkMutex_;
  std::vector<sim::HttpRecordedRequest> linkRequests_;  // guarded by linkMutex_
  std::shared_ptr<RecordingNotice> notice_;
  std::shared_ptr<IPassport> client_;
};

}  // namespace

TEST_F(PassportE2E, PhoneConnectSignedBodyAndRecord) {
  ASSERT_EQ(Start(), 0);
  sim::ApiStreamNode node;
  node.webSocketPort = 4433;
  node.udpPort = 5544;
  face_.SetStreamNode(node);
  int tag = 0;
  auto req = ConnectReq("phone-1");
  ASSERT_EQ(client_->GetPhoneConnect(req, "seq-1", &tag), 0);
  ASSERT_TRUE(notice_->WaitFor(1));

  auto recs = face_.Received(kPhoneConnect);
  ASSERT_EQ(recs.size(), 1u);
  const auto& rec = recs[0];
  EXPECT_EQ(rec.method, "POST");
  EXPECT_TRUE(rec.signatureOk);
  EXPECT_EQ(HeaderOf(rec, "Platform-Access-Key"), "ak-user-1");
  EXPECT_EQ(HeaderOf(rec, "Content-Type"), "application/json");
  Json::Value body = ParseJson(rec.body);
  EXPECT_EQ(body.size(), 3u);  // clientTicket, instanceNo, userId: no empty sdkStreamLevel
  EXPECT_EQ(body["userId"], "user-1");
  EXPECT_EQ(body["instanceNo"], "phone-1");
  std::string ticket = body["clientTicket"].asString();
  EXPECT_EQ(IEncryption::Base64Decode(ticket.data(), static_cast<int>(ticket.size()), false),
            "user-1,3,1.26.0," + HeaderOf(rec, "Platform-Request-DateTime"));

  auto a = notice_->Answers()[0];
  EXPECT_EQ(a.slot, 0);
  EXPECT_EQ(a.result, HTTP_REQ_SUCCESS);
  EXPECT_EQ(a.httpCode, 200);
  EXPECT_EQ(a.requestSeq, "seq-1");
  EXPECT_EQ(a.user, &tag);
  EXPECT_EQ(a.req, req);  // the caller's own record comes back
  auto rsp = std::dynamic_pointer_cast<PhoneConnectRsp>(a.rsp);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->code, 0);
  EXPECT_EQ(rsp->requestPath, kPhoneConnect);
  auto sessions = face_.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(rsp->sessionId, sessions[0].sessionId);
  EXPECT_EQ(rsp->sessionSignExpireTime, sessions[0].expireMs);
  EXPECT_EQ(rsp->streamInfo.webSocketPort, 4433);
  EXPECT_EQ(rsp->streamInfo.udpPort, 5544);
  ASSERT_EQ(rsp->subStreamInfoList.size(), 1u);
  EXPECT_EQ(rsp->subStreamInfoList[0].ispCode, CHINA_MOBILE);

  // With a stream level the body has four members.
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-2", "HD"), nullptr, nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(2));
  EXPECT_EQ(ParseJson(face_.Received(kPhoneConnect)[1].body)["sdkStreamLevel"], "HD");
  EXPECT_EQ(notice_->Answers()[1].requestSeq, "");  // null sequence comes back empty
}

TEST_F(PassportE2E, RefreshGroupControlScreenshotAndLocation) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "c", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  auto sid = std::dynamic_pointer_cast<PhoneConnectRsp>(notice_->Answers()[0].rsp)->sessionId;

  auto refresh = std::make_shared<RefreshSessionReq>();
  refresh->sessionId = sid;
  ASSERT_EQ(client_->RefreshSession(refresh, "r", nullptr), 0);
  auto unknown = std::make_shared<RefreshSessionReq>();
  unknown->sessionId = "sess-none";
  ASSERT_EQ(client_->RefreshSession(unknown, "r2", nullptr), 0);

  auto group = std::make_shared<PhoneGroupControlConnectReq>();
  group->instanceNos = {"phone-1", "phone-9"};
  ASSERT_EQ(client_->PhoneGroupControlConnect(group, "g", nullptr), 0);

  auto shot = std::make_shared<ScreenshotReq>();
  shot->instanceNos = {"phone-2"};
  shot->imgType = 1;
  ASSERT_EQ(client_->Screenshot(shot, "s", nullptr), 0);
  ASSERT_EQ(client_->GetLocation("l", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(6));

  for (const auto& a : notice_->Answers()) {
    EXPECT_EQ(a.result, 0) << a.requestSeq;
    EXPECT_EQ(a.httpCode, 200) << a.requestSeq;
    if (a.requestSeq == "r") {
      auto r = std::dynamic_pointer_cast<RefreshSessionRsp>(a.rsp);
      EXPECT_EQ(r->code, 0);
      EXPECT_EQ(r->sessionId, sid);
      EXPECT_GT(r->sessionSignExpireTime, 0);
    } else if (a.requestSeq == "r2") {
      EXPECT_EQ(a.rsp->code, 200410);  // the service's own error code reaches the caller
    } else if (a.requestSeq == "g") {
      auto g = std::dynamic_pointer_cast<PhoneGroupControlConnectRsp>(a.rsp);
      ASSERT_EQ(g->successList.size(), 1u);
      EXPECT_EQ(g->successList[0].instanceNo, "phone-1");
      ASSERT_EQ(g->failList.size(), 1u);
      EXPECT_EQ(g->failList[0].instanceNo, "phone-9");
      ASSERT_EQ(g->idcServerNodeList.size(), 1u);
      EXPECT_EQ(g->idcServerNodeList[0].subServerNodeList[0].ispCode, DEFAULT);
    } else if (a.requestSeq == "s") {
      auto s = std::dynamic_pointer_cast<ScreenshotRsp>(a.rsp);
      ASSERT_EQ(s->data.size(), 1u);
      EXPECT_STREQ(s->data[0].instanceNo, "phone-2");
      EXPECT_NE(std::string(s->data[0].picUrl).find(".webp"), std::string::npos);
    } else if (a.requestSeq == "l") {
      auto l = std::dynamic_pointer_cast<GetLocationRsp>(a.rsp);
      EXPECT_EQ(l->clientIp, "127.0.0.1");
      EXPECT_TRUE(l->requestPath.empty());
    }
  }
  // The location request is an empty, unsigned POST.
  auto loc = face_.Received("/sdk/analysis/ip");
  ASSERT_EQ(loc.size(), 1u);
  EXPECT_TRUE(loc[0].body.empty());
  EXPECT_EQ(HeaderOf(loc[0], "Platform-Request-Signature"), "");
  for (const char* p : {kRefresh, "/sdk/instance/phone-group-control-connect", kScreenshot})
    for (const auto& r : face_.Received(p)) EXPECT_TRUE(r.signatureOk) << p;
}

TEST_F(PassportE2E, TokenOverHttpsThenSignedStatistics) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  ASSERT_EQ(Start(), 0);
  // Before a pair is known, statistics calls are refused and ask for a token, only once while
  // that request is under way.
  auto msg = std::make_shared<MessageCollectReq>();
  msg->collectType = END_PLAY;
  msg->collectTime = 1;
  face_.SetTransportFault(kToken, {.delay_ms = 300});
  for (int i = 0; i < 5; ++i) EXPECT_NE(client_->StatMessageCollect(msg, "m", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  EXPECT_EQ(face_.Attempts(kToken), 1u);
  auto tok = notice_->Answers()[0];
  EXPECT_EQ(tok.slot, 2);
  EXPECT_EQ(tok.rsp->code, 0);
  EXPECT_FALSE(tok.req);
  EXPECT_EQ(std::dynamic_pointer_cast<SecurityTokenRsp>(tok.rsp)->accessKey, "stat-ak");
  SyncWithLoop();

  // The pair is installed (fillers stripped): the service accepts the signature.
  ASSERT_EQ(client_->StatMessageCollect(msg, "m2", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(2));
  auto a = notice_->Answers()[1];
  EXPECT_EQ(a.httpCode, 200);
  EXPECT_EQ(a.rsp->code, 0);
  EXPECT_EQ(a.req, msg);
  auto recs = face_.Received(kCollect);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_TRUE(recs[0].signatureOk);
  EXPECT_EQ(HeaderOf(recs[0], "Platform-Access-Key"), "stat-ak");
  EXPECT_EQ(ParseJson(recs[0].body)["collectType"], "END_PLAY");

  // Already known: 0, and nothing is sent and no answer comes.
  EXPECT_EQ(client_->GetStatMessageSecurityToken(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(client_->GetStatMessageSecurityToken(nullptr, "asked", nullptr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(face_.Attempts(kToken), 1u);
  EXPECT_EQ(notice_->Count(), 2u);
}

// The pair of a security-token answer is installed after its notice: inside the notice the
// statistics calls are still refused, right after it they are signed with the new pair.
TEST_F(PassportE2E, TokenPairIsInstalledAfterTheNotice) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  ASSERT_EQ(Start(), 0);
  IPassport* raw = client_.get();
  std::atomic<int> insideResult{99};
  notice_->SetHook([&](const passport_test::Answer& a) {
    if (a.slot == 2) insideResult = raw->StatMessageCollect(std::make_shared<MessageCollectReq>(), "inside", nullptr);
  });
  ASSERT_EQ(client_->GetStatMessageSecurityToken(nullptr, "tok", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  EXPECT_EQ(notice_->Answers()[0].rsp->code, 0);
  EXPECT_EQ(insideResult.load(), -1);  // not installed yet
  SyncWithLoop();
  auto msg = std::make_shared<MessageCollectReq>();
  msg->collectType = END_PLAY;
  ASSERT_EQ(client_->StatMessageCollect(msg, "after", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(2));
  EXPECT_EQ(notice_->Answers()[1].rsp->code, 0);
  EXPECT_EQ(face_.Attempts(kToken), 1u);  // the refusal inside asked for no second token
}

TEST_F(PassportE2E, TokenIsNotRequestedOverPlainHttp) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  ASSERT_EQ(Start(http_.BaseUrl()), 0);
  EXPECT_NE(client_->GetStatMessageSecurityToken(nullptr, nullptr, nullptr), 0);
  auto msg = std::make_shared<MessageCollectReq>();
  EXPECT_NE(client_->StatMessageCollect(msg, nullptr, nullptr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(face_.Attempts(kToken), 0u);
  EXPECT_EQ(notice_->Count(), 0u);
}

TEST_F(PassportE2E, TokenAnswerFromUnverifiedServerIsNotTrusted) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  // A server whose certificate no trusted CA signed: the transfer fails, no pair is installed.
  auto other = sim::TestCa::Create("other CA");
  ASSERT_TRUE(other);
  sim::HttpServer rogue({.tls = true, .credentials = other->Server()});
  sim::ApiFace rogueFace;
  rogueFace.Attach(rogue);
  ASSERT_TRUE(rogue.Start());
  ASSERT_EQ(Start(rogue.BaseUrl()), 0);
  ASSERT_EQ(client_->GetStatMessageSecurityToken(nullptr, "t", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  EXPECT_EQ(notice_->Answers()[0].result, HTTP_REQ_TRANSFER_FAILED);
  EXPECT_EQ(rogueFace.Received(kToken).size(), 0u);
  // Still no pair: a statistics call is refused.
  EXPECT_NE(client_->StatMessageCollect(std::make_shared<MessageCollectReq>(), nullptr, nullptr), 0);
  client_->Stop();
  rogue.Stop();
}

TEST_F(PassportE2E, ReportConfigurationsUploadAndQosReport) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  ASSERT_EQ(Start(), 0);
  GetToken();
  auto logReq = std::make_shared<GetLogUploadConfigReq>();
  logReq->instanceNo = "phone-1";
  ASSERT_EQ(client_->GetLogReportConfig(logReq, "log", nullptr), 0);
  auto qosReq = std::make_shared<GetPlayQosReportConfigReq>();
  qosReq->instanceNos = {"phone-1"};
  ASSERT_EQ(client_->GetPlayQosReportConfig(qosReq, "qos", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(3));
  auto answers = notice_->Answers();
  auto log = std::dynamic_pointer_cast<LogReportConfigRsp>(answers[1].slot == 8 ? answers[1].rsp : answers[2].rsp);
  auto qos = std::dynamic_pointer_cast<PlayQosReportConfigRsp>(answers[1].slot == 9 ? answers[1].rsp : answers[2].rsp);
  ASSERT_TRUE(log && qos);
  EXPECT_EQ(ParseJson(face_.Received("/stat/system/log-report-config")[0].body)["sdkType"], "WINDOWS_SDK");
  ASSERT_EQ(log->method, "PUT");
  ASSERT_EQ(qos->data.size(), 1u);
  EXPECT_EQ(qos->data[0].reportCycle, 30000);

  // Upload to the address the configuration names, with its header lines.
  std::list<std::string> lines;
  for (const auto& [k, v] : log->headers) lines.push_back(k + ": " + v);
  std::string content(70000, 'L');
  notice_->SetUploadBody(content);
  ASSERT_EQ(client_->UploadFile(log->url.c_str(), 10000, lines, static_cast<int64_t>(content.size()), "up", nullptr), 0);

  auto report = std::make_shared<PlayQosReportReq>();
  PlayQosReportData d;
  d.instanceNo = "phone-1";
  d.fps = 30;
  report->data = {d};
  EXPECT_NE(client_->PlayQosReport("", report, "qr", nullptr), 0);
  ASSERT_EQ(client_->PlayQosReport(qos->data[0].reportUrl.c_str(), report, "qr", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(5));
  for (const auto& a : notice_->Answers()) {
    if (a.requestSeq == "up") {
      EXPECT_EQ(a.slot, 12);
      EXPECT_EQ(a.httpCode, 200);
    } else if (a.requestSeq == "qr") {
      EXPECT_EQ(a.slot, 10);
      EXPECT_EQ(a.rsp->code, 0);
      EXPECT_EQ(a.rsp->requestPath, qos->data[0].reportUrl);
    }
  }
  std::string uploadPath = log->url.substr(log->url.find("/stat/log/upload/"));
  auto up = face_.Received(uploadPath);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0].method, "PUT");
  EXPECT_EQ(up[0].body, content);
  auto qr = face_.Received("/stat/qos/report");
  ASSERT_EQ(qr.size(), 1u);
  EXPECT_TRUE(qr[0].signatureOk);
  EXPECT_EQ(ParseJson(qr[0].body)["data"][0]["fps"], 30);
}

TEST_F(PassportE2E, LinkCheckInfoIsSignedWithTheStatisticsPair) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  ASSERT_EQ(Start(), 0);
  auto req = std::make_shared<GetLinkCheckInfoReq>();
  req->instanceNo = "phone-1";
  // Sent also before a pair is known: empty key, signature under an empty secret.
  ASSERT_EQ(client_->GetLinkCheckInfo(req, "lc0", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  GetToken();
  ASSERT_EQ(client_->GetLinkCheckInfo(req, "lc1", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(3));

  std::vector<sim::HttpRecordedRequest> recs;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    recs = linkRequests_;
  }
  ASSERT_EQ(recs.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto& r = recs[i];
    Json::Value body = ParseJson(r.body);
    ASSERT_TRUE(body["instanceNos"].isArray());
    EXPECT_EQ(body["instanceNos"].size(), 1u);
    EXPECT_EQ(body["instanceNos"][0], "phone-1");
    auto header = [&](const char* name) {
      auto it = r.headers.find(name);
      return it == r.headers.end() ? std::string("(missing)") : it->second;
    };
    std::string key = header("Platform-Access-Key");
    std::string time = header("Platform-Request-DateTime");
    std::string secret = i == 0 ? "" : "stat-secret";
    // The empty key leaves as an empty header line, which the stand-in's parser drops.
    if (i == 0) EXPECT_TRUE(key.empty() || key == "(missing)") << key;
    else EXPECT_EQ(key, "stat-ak");
    EXPECT_EQ(header("Platform-Request-Signature"),
              IEncryption::HmacSha256(secret, time + "#" + IEncryption::Sha256(r.body)));
  }
  for (const auto& a : notice_->Answers()) {
    if (a.slot != 13) continue;
    auto rsp = std::dynamic_pointer_cast<GetLinkCheckInfoRsp>(a.rsp);
    EXPECT_EQ(a.req, req);
    EXPECT_EQ(rsp->code, 0);
    EXPECT_EQ(rsp->requestPath, "/stat/message/get-link-check-info");
    ASSERT_EQ(rsp->checkInfoList.size(), 1u);
    ASSERT_EQ(rsp->checkInfoList[0].ispInfoList.size(), 1u);
    EXPECT_EQ(rsp->checkInfoList[0].ispInfoList[0].webSocketPort, 7002);
    EXPECT_EQ(rsp->instanceInfoList[0].sessionId, "sess-x");
  }
}

TEST_F(PassportE2E, HttpGetHandsBackTheBody) {
  ASSERT_EQ(Start(), 0);
  EXPECT_NE(client_->HttpGet(nullptr, "g", nullptr), 0);
  ASSERT_EQ(client_->HttpGet((https_.BaseUrl() + "/hello").c_str(), "g", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  auto a = notice_->Answers()[0];
  EXPECT_EQ(a.slot, 6);
  EXPECT_EQ(a.httpCode, 200);
  EXPECT_EQ(a.body, "hi there");
}

TEST_F(PassportE2E, TransportFailuresAreRetriedTwice) {
  ASSERT_EQ(Start(), 0);
  face_.SetTransportFault(kPhoneConnect, {.drop = true});
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "x", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  for (int i = 0; i < 200 && face_.Attempts(kPhoneConnect) < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(face_.Attempts(kPhoneConnect), 3u);
  ASSERT_EQ(notice_->Count(), 1u);
  auto a = notice_->Answers()[0];
  EXPECT_EQ(a.result, HTTP_REQ_TRANSFER_FAILED);
  EXPECT_EQ(a.rsp->code, -1);
  EXPECT_EQ(a.requestSeq, "x");
}

TEST_F(PassportE2E, TimeOutsAreRetriedButScreenshotIsNot) {
  ASSERT_EQ(Start("", 300), 0);
  face_.SetTransportFault(kRefresh, {.delay_ms = 1000});
  face_.SetTransportFault(kScreenshot, {.delay_ms = 1000});
  auto refresh = std::make_shared<RefreshSessionReq>();
  refresh->sessionId = "s";
  ASSERT_EQ(client_->RefreshSession(refresh, "r", nullptr), 0);
  auto shot = std::make_shared<ScreenshotReq>();
  ASSERT_EQ(client_->Screenshot(shot, "s", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(2));
  for (const auto& a : notice_->Answers()) EXPECT_EQ(a.result, HTTP_REQ_TRANSFER_FAILED) << a.requestSeq;
  // The last attempt may reach the server only after the client gave up on it.
  for (int i = 0; i < 200 && face_.Attempts(kRefresh) < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(face_.Attempts(kRefresh), 3u);
  EXPECT_EQ(face_.Attempts(kScreenshot), 1u);
  EXPECT_EQ(notice_->Count(), 2u);
}

TEST_F(PassportE2E, ErrorStatusesAndBadBodiesAreNotRetried) {
  ASSERT_EQ(Start(), 0);
  struct Case {
    const char* name;
    sim::HttpFault transport;
    sim::ApiBodyFault body;
    int httpCode;
    int code;
  } cases[] = {
      {"503", {.status = 503}, {}, 503, -1},
      {"404", {.status = 404}, {}, 404, -1},
      {"empty body", {}, {.emptyBody = true}, 200, -1},
      {"not json", {}, {.nonJson = true}, 200, -1},
      {"service code", {}, {.code = 60309014}, 200, 60309014},
      {"missing key", {}, {.dropKeys = {"data.streamInfo.webSocketPort"}}, 200, -1},
      {"missing data", {}, {.dropKeys = {"data"}}, 200, -1},
  };
  size_t n = 0;
  for (const auto& c : cases) {
    face_.ClearFaults();
    face_.SetTransportFault(kPhoneConnect, c.transport);
    face_.SetBodyFault(kPhoneConnect, c.body);
    uint64_t before = face_.Attempts(kPhoneConnect);
    ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), c.name, nullptr), 0);
    ASSERT_TRUE(notice_->WaitFor(++n)) << c.name;
    auto a = notice_->Answers().back();
    EXPECT_EQ(a.result, HTTP_REQ_SUCCESS) << c.name;
    EXPECT_EQ(a.httpCode, c.httpCode) << c.name;
    EXPECT_EQ(a.rsp->code, c.code) << c.name;  // never 0 for an answer that did not parse
    EXPECT_EQ(face_.Attempts(kPhoneConnect) - before, 1u) << c.name;
  }
}

TEST_F(PassportE2E, TwoRequestsInFlightAreAnsweredIndependently) {
  ASSERT_EQ(Start(), 0);
  face_.SetTransportFault(kPhoneConnect, {.delay_ms = 200});
  int u1 = 1, u2 = 2;
  auto r1 = ConnectReq("phone-1"), r2 = ConnectReq("phone-2");
  std::thread t([&] { EXPECT_EQ(client_->GetPhoneConnect(r2, "same", &u2), 0); });
  ASSERT_EQ(client_->GetPhoneConnect(r1, "same", &u1), 0);
  t.join();
  ASSERT_TRUE(notice_->WaitFor(2));
  auto answers = notice_->Answers();
  ASSERT_EQ(answers.size(), 2u);
  for (const auto& a : answers) {
    auto rsp = std::dynamic_pointer_cast<PhoneConnectRsp>(a.rsp);
    EXPECT_EQ(a.requestSeq, "same");
    if (a.user == &u1) {
      EXPECT_EQ(a.req, r1);
      EXPECT_EQ(rsp->instanceNo, "phone-1");
    } else {
      EXPECT_EQ(a.user, &u2);
      EXPECT_EQ(a.req, r2);
      EXPECT_EQ(rsp->instanceNo, "phone-2");
    }
  }
  EXPECT_NE(answers[0].user, answers[1].user);
}

TEST_F(PassportE2E, WrongSignatureIsRefused) {
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->UpdateAccessKey("ak-user-1", "not-the-secret"), 0);
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "bad", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  auto a = notice_->Answers()[0];
  EXPECT_EQ(a.httpCode, 401);
  EXPECT_EQ(a.rsp->code, -1);
  auto recs = face_.Received(kPhoneConnect);
  ASSERT_EQ(recs.size(), 1u);  // 401 is not retried
  EXPECT_FALSE(recs[0].signatureOk);
  EXPECT_TRUE(face_.Sessions().empty());

  // The right pair again: accepted.
  ASSERT_EQ(client_->UpdateAccessKey("ak-user-1", "sk-user-1"), 0);
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "good", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(2));
  EXPECT_EQ(notice_->Answers()[1].rsp->code, 0);
}

TEST_F(PassportE2E, LifeCycle) {
  EXPECT_NE(client_->GetLocation(nullptr, nullptr), 0);  // before Init
  EXPECT_EQ(client_->Init(nullptr, "u", "a", "s", "v", notice_, nullptr, 1000, 1000, true), -1);
  ASSERT_EQ(Start(), 0);
  EXPECT_TRUE(client_->WaitRunning(100));
  EXPECT_EQ(Start(), -1);  // already running
  client_->Stop();
  client_->Stop();
  EXPECT_NE(client_->GetLocation(nullptr, nullptr), 0);
  EXPECT_FALSE(client_->WaitRunning(20));
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->GetLocation("again", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  EXPECT_EQ(notice_->Answers()[0].httpCode, 200);
}

TEST_F(PassportE2E, StopDropsPendingAnswers) {
  ASSERT_EQ(Start(), 0);
  face_.SetTransportFault(kPhoneConnect, {.delay_ms = 3000});
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "late", nullptr), 0);
  while (face_.Attempts(kPhoneConnect) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto t0 = std::chrono::steady_clock::now();
  client_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(notice_->Count(), 0u);
}

// An answer that arrives while Stop runs, before the frame's loop has ended, still reaches the
// notice. The loop is held in one notice while two delayed answers arrive; the first of them
// starts the stop, and the second, taken from the same turn of the loop, is still delivered.
TEST_F(PassportE2E, AnswerArrivingWhileStopRunsIsDelivered) {
  constexpr char kLocation[] = "/sdk/analysis/ip";
  face_.SetTransportFault(kLocation, {.delay_ms = 300});
  IPassport* raw = client_.get();
  std::thread stopper;
  std::atomic<int> delayedSeen{0};
  notice_->SetHook([&](const passport_test::Answer& a) {
    if (a.requestSeq == "hold") {
      std::this_thread::sleep_for(std::chrono::milliseconds(900));  // both delayed answers arrive meanwhile
    } else if (delayedSeen++ == 0) {
      stopper = std::thread([raw] { raw->Stop(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(150));  // Stop has begun and waits for the loop
    }
  });
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->GetLocation("a", nullptr), 0);
  ASSERT_EQ(client_->GetLocation("b", nullptr), 0);
  ASSERT_EQ(client_->HttpGet((https_.BaseUrl() + "/hello").c_str(), "hold", nullptr), 0);
  bool all = notice_->WaitFor(3);
  if (stopper.joinable()) stopper.join();
  ASSERT_TRUE(all);
  auto answers = notice_->Answers();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].requestSeq, "hold");
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(answers[i].result, HTTP_REQ_SUCCESS) << i;
    EXPECT_EQ(answers[i].httpCode, 200) << i;
  }
  EXPECT_NE(client_->GetLocation(nullptr, nullptr), 0);  // stopped
}

TEST_F(PassportE2E, LastReleaseWithRequestsInFlight) {
  ASSERT_EQ(Start(), 0);
  face_.SetTransportFault(kPhoneConnect, {.delay_ms = 2000});
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "x", nullptr), 0);
  client_.reset();  // no Stop: the destructor stops the frame and releases the transfers
  EXPECT_EQ(notice_->Count(), 0u);
}

// Requests sent from several threads while the client stops, and right after a start that does
// not wait for the frame's loop: every transfer handed to the frame, added, still queued at its
// stop or refused, is released once. Under LeakSanitizer a handle left holding itself shows here.
TEST_F(PassportE2E, RequestsRacingStartAndStopLeaveNoTransferBehind) {
  face_.SetTransportFault(kPhoneConnect, {.delay_ms = 200});
  for (int cycle = 0; cycle < 12; ++cycle) {
    SCOPED_TRACE(cycle);
    const bool waitRunning = cycle % 2 == 0;
    ASSERT_EQ(client_->Init(http_.BaseUrl().c_str(), "user-1", "ak-user-1", "sk-user-1", "1.26.0", notice_,
                            https_.BaseUrl().c_str(), 2000, 3000, waitRunning),
              0);
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        // Until the stop refuses them; a refusal by a frame not yet running is not the end.
        for (int i = 0; i < 400; ++i) {
          if (client_->GetPhoneConnect(ConnectReq("phone-1"), "race", nullptr) != 0 && i > 20) break;
        }
      });
    }
    go.store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 3 * 5));
    client_->Stop();
    for (auto& s : senders) s.join();
    EXPECT_NE(client_->GetLocation(nullptr, nullptr), 0);
  }
  client_.reset();
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// The process's threads named "Http" (one per running frame).
int LoopThreads() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "Http") ++count;
  }
  return count;
}

// A Stop right after an Init that does not wait for the frame's loop ends that loop's thread:
// none is left running once Stop returns, and the client starts again.
TEST_F(PassportE2E, StopRightAfterAnInitThatDoesNotWaitLeavesNoLoopThread) {
  const int before = LoopThreads();
  for (int cycle = 0; cycle < 20; ++cycle) {
    ASSERT_EQ(client_->Init(http_.BaseUrl().c_str(), "user-1", "ak-user-1", "sk-user-1", "1.26.0", notice_,
                            https_.BaseUrl().c_str(), 2000, 3000, false),
              0);
    client_->Stop();
  }
  EXPECT_LE(LoopThreads(), before);  // a loop thread detached earlier may end meanwhile
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->GetLocation("again", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  EXPECT_EQ(notice_->Answers()[0].httpCode, 200);
}

TEST_F(PassportE2E, StopFromInsideANotice) {
  IPassport* raw = client_.get();
  notice_->SetHook([raw](const passport_test::Answer&) { raw->Stop(); });
  face_.SetTransportFault(kPhoneConnect, {.delay_ms = 2000});
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "pending", nullptr), 0);
  ASSERT_EQ(client_->GetLocation("first", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(1));
  // The stop made inside the notice ends the client: the pending request is dropped silently.
  EXPECT_NE(client_->GetLocation(nullptr, nullptr), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(notice_->Count(), 1u);
  EXPECT_EQ(notice_->Answers()[0].requestSeq, "first");
}

// A stop made inside a notice ends the old frame's loop after the notice returns; a client
// started again meanwhile keeps its own requests: the old loop's end drops only the old ones, and
// an old transfer that the old stop ends reaches neither the new run's notice nor its frame.
TEST_F(PassportE2E, StopInsideANoticeThenStartAgainKeepsTheNewRunsRequests) {
  constexpr char kLocation[] = "/sdk/analysis/ip";
  IPassport* raw = client_.get();
  int restart = -5, second = -5;
  notice_->SetHook([&](const passport_test::Answer& a) {
    if (a.requestSeq != "first") return;
    raw->Stop();
    restart = Start();
    // Answered after the old loop has ended.
    face_.SetTransportFault(kLocation, {.delay_ms = 300});
    second = raw->GetLocation("second", nullptr);
  });
  face_.SetTransportFault(kPhoneConnect, {.delay_ms = 2000});
  ASSERT_EQ(Start(), 0);
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "old", nullptr), 0);
  while (face_.Attempts(kPhoneConnect) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(client_->GetLocation("first", nullptr), 0);
  const bool both = notice_->WaitFor(2);
  auto answers = notice_->Answers();
  ASSERT_TRUE(both);
  EXPECT_EQ(restart, 0);
  EXPECT_EQ(second, 0);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].requestSeq, "first");
  EXPECT_EQ(answers[1].requestSeq, "second");
  EXPECT_EQ(answers[1].httpCode, 200);
  // The old run's transfer, ended by the old stop, was neither answered nor sent again.
  EXPECT_EQ(face_.Attempts(kPhoneConnect), 1u);
  EXPECT_EQ(notice_->Count(), 2u);
}

TEST_F(PassportE2E, SecretsAndAnswerBodiesStayOutOfTheLog) {
  if (StatPairKnown()) GTEST_SKIP() << "statistics pair already set in this process";
  auto logger = base::IBaseLogInterface::GetLogInstance(nullptr);
  const uint32_t level = 0;
  logger->SetLevel(level);
  ASSERT_EQ(Start(), 0);
  GetToken();
  sim::ApiBodyFault html;
  html.nonJson = true;
  face_.SetBodyFault(kRefresh, html);
  auto refresh = std::make_shared<RefreshSessionReq>();
  refresh->sessionId = "s";
  ASSERT_EQ(client_->RefreshSession(refresh, "r", nullptr), 0);
  ASSERT_EQ(client_->GetPhoneConnect(ConnectReq("phone-1"), "c", nullptr), 0);
  ASSERT_TRUE(notice_->WaitFor(3));
  client_->Stop();

  logger->Flush();
  std::string path;
  logger->GetLogFilePath(path);
  ASSERT_FALSE(path.empty());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_NE(log.find("Parse [RefreshSessionRsp] failed, body length["), std::string::npos);
  for (const char* secret : {"sk-user-1", "stat-secret", "service unavailable", "sess-1"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}
