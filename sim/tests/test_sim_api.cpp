// The service-API faces checked with a plain client: signature rules, envelopes, faults.
#include <gtest/gtest.h>

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>

#include "sim/api_face.h"
#include "sim/http_server.h"

// cpp-httplib is an uninstrumented shared library: ThreadSanitizer cannot see its own
// synchronisation, so reports from inside it are not acted on here.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcpp-httplib.so\n"; }

namespace {

// Writes the high half of each byte first: 0xAF gives index 10 and then 15, so af.
std::string Hex(const unsigned char* p, unsigned n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Hashes the body with SHA-256, joins time, # and the hex digest, and returns the HMAC-SHA256 of
// that text in lower-case hex. The time must be the very string sent in the request's time header.
std::string Sign(const std::string& secret, const std::string& body, const std::string& time) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(body.data(), body.size(), md, &n, EVP_sha256(), nullptr);
  std::string text = time + "#" + Hex(md, n);
  // md can be reused for the result, because text already holds its own hex copy of the digest.
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), md, &n);
  return Hex(md, n);
}

// Milliseconds since the epoch as decimal text; a negative offset gives a time in the past.
std::string Now(int64_t offsetMs = 0) {
  using namespace std::chrono;
  return std::to_string(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + offsetMs);
}

std::string B64(const std::string& s) {
  // Base64 needs 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a terminating
  // zero. For 4 bytes that is 4 * 2 + 1 = 9; the call returns 8, and the resize drops the zero.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(s.data()),
                          static_cast<int>(s.size()));
  out.resize(n);
  return out;
}

// The parser's result is ignored, so a body that is not JSON shows up as failed expectations on
// its fields rather than here.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  r->parse(text.data(), text.data() + text.size(), &v, nullptr);
  return v;
}

// Gives each test its own server, face and client, so recorded requests, sessions and faults do
// not carry over. The face is attached before the server starts, so its routes exist when the
// first request arrives.
class SimApi : public ::testing::Test {
 protected:
  void SetUp() override {
    face_.Attach(server_);
    ASSERT_TRUE(server_.Start());
    client_ = std::make_unique<httplib::Client>(server_.BaseUrl());
  }
  void TearDown() override { server_.Stop(); }

  // Signs with the same time and body that it sends, so a test can spoil the key, the secret or
  // the time alone. The result is empty when no response came, hence the check before each use.
  httplib::Result Post(const std::string& path, const std::string& body, const std::string& key,
                       const std::string& secret, const std::string& time) {
    httplib::Headers h{{"Platform-Access-Key", key},
                       {"Platform-Request-DateTime", time},
                       {"Platform-Request-Signature", Sign(secret, body, time)}};
    return client_->Post(path.c_str(), h, body, "application/json");
  }
  // The ticket is Base64 of a comma-separated text that ends with the time. That time has to match
  // the request's time header, or the connect is refused.
  std::string ConnectBody(const std::string& time, const std::string& instance = "phone-1") {
    return R"({"userId":"user-1","instanceNo":")" + instance + R"(","clientTicket":")" +
           B64("user-1,3,1.26.0," + time) + R"("})";
  }

  sim::HttpServer server_;
  sim::ApiFace face_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace

// Sends one good request and three with a single fault each, then one whose body was altered after
// signing. It checks the status, the error code and what the face recorded.
TEST_F(SimApi, SignatureRules) {
  const std::string t = Now();
  struct Case {
    const char* name;
    std::string key, secret, time;
    int status;
  } cases[] = {
      {"good", "ak-user-1", "sk-user-1", t, 200},
      {"wrong secret", "ak-user-1", "sk-other", t, 401},
      {"unknown key", "ak-nobody", "sk-user-1", t, 401},
      {"stale time", "ak-user-1", "sk-user-1", Now(-10 * 60 * 1000), 401},
  };
  for (const auto& c : cases) {
    // The ticket is built from the case's own time, so in the stale case it still agrees with the
    // header and only the age is wrong.
    auto res = Post("/sdk/instance/phone-connect", ConnectBody(c.time), c.key, c.secret, c.time);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    if (c.status == 401) { EXPECT_EQ(Parse(res->body)["code"], 100401) << c.name; }
  }
  auto rec = face_.Received("/sdk/instance/phone-connect");
  // Refused requests are recorded as well, in the order sent, so index 0 is the good case and 1
  // the wrong secret. Only the good one opened a session.
  ASSERT_EQ(rec.size(), 4u);
  EXPECT_TRUE(rec[0].signatureOk);
  EXPECT_FALSE(rec[1].signatureOk);
  EXPECT_EQ(face_.Sessions().size(), 1u);

  // A body changed after signing is refused.
  std::string body = ConnectBody(t);
  httplib::Headers h{{"Platform-Access-Key", "ak-user-1"},
                     {"Platform-Request-DateTime", t},
                     {"Platform-Request-Signature", Sign("sk-user-1", body, t)}};
  // The added space leaves the JSON valid, so the refusal can come only from the changed body
  // digest.
  auto res = client_->Post("/sdk/instance/phone-connect", h, body + " ", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

// Covers refusals that come after a good signature, which show in the code field of the JSON body:
// an unknown phone, a ticket for another time and an expired session.
TEST_F(SimApi, PhoneConnectModel) {
  const std::string t = Now();
  auto res = Post("/sdk/instance/phone-connect", ConnectBody(t, "phone-404"), "ak-user-1", "sk-user-1", t);
  ASSERT_TRUE(res);
  EXPECT_EQ(Parse(res->body)["code"], 200404);
  // A ticket for another time is refused.
  std::string bad = R"({"userId":"user-1","instanceNo":"phone-1","clientTicket":")" + B64("user-1,3,1.26.0,1") + R"("})";
  res = Post("/sdk/instance/phone-connect", bad, "ak-user-1", "sk-user-1", t);
  ASSERT_TRUE(res);
  EXPECT_EQ(Parse(res->body)["code"], 100400);

  // Must be set before the connect that creates the session. The 80 ms sleep below then outlasts
  // the 50 ms lifetime by 30 ms.
  face_.SetSessionTtlMs(50);
  res = Post("/sdk/instance/phone-connect", ConnectBody(t), "ak-user-1", "sk-user-1", t);
  ASSERT_TRUE(res);
  Json::Value v = Parse(res->body);
  ASSERT_EQ(v["code"], 0);
  std::string sid = v["data"]["sessionId"].asString();
  EXPECT_TRUE(v["data"]["sessionSignExpireTime"].isString());
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  std::string refresh = R"({"sessionId":")" + sid + R"("})";
  // Signed with a fresh time, so the request itself is valid and only the session's age can cause
  // the refusal.
  res = Post("/sdk/instance/refresh-session", refresh, "ak-user-1", "sk-user-1", Now());
  ASSERT_TRUE(res);
  EXPECT_EQ(Parse(res->body)["code"], 200410);  // expired
}

TEST_F(SimApi, TokenFillerAndStatisticsSignature) {
  auto res = client_->Post("/stat/message/security-token", "", "application/json");
  ASSERT_TRUE(res);
  Json::Value v = Parse(res->body);
  std::string wrapped = v["data"]["accessSecretKey"].asString();
  // The secret arrives with filler of fixed length on both sides. The total must be lead plus 11
  // plus trail, and the 11 characters after the lead are the secret itself.
  ASSERT_EQ(wrapped.size(), sim::ApiFace::kStatSecretLead + std::string("stat-secret").size() + sim::ApiFace::kStatSecretTrail);
  EXPECT_EQ(wrapped.substr(sim::ApiFace::kStatSecretLead, 11), "stat-secret");
  const std::string t = Now();
  res = Post("/stat/message/collect", R"({"collectType":"END_PLAY"})", "stat-ak", "stat-secret", t);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Signing with the whole wrapped string is refused, which proves that a client has to cut the
  // filler off first.
  res = Post("/stat/message/collect", R"({"collectType":"END_PLAY"})", "stat-ak", wrapped, t);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 401);
}

TEST_F(SimApi, BodyFaultsAndUploadToken) {
  // A dotted name reaches into a nested object, while msg is at the top level. The country field
  // must survive, showing that only the named keys are dropped.
  face_.SetBodyFault("/sdk/analysis/ip", {.dropKeys = {"data.clientIp", "msg"}});
  auto res = client_->Post("/sdk/analysis/ip", "", "application/json");
  ASSERT_TRUE(res);
  Json::Value v = Parse(res->body);
  EXPECT_FALSE(v.isMember("msg"));
  EXPECT_FALSE(v["data"].isMember("clientIp"));
  EXPECT_TRUE(v["data"].isMember("country"));
  face_.SetBodyFault("/sdk/analysis/ip", {.nonJson = true});
  res = client_->Post("/sdk/analysis/ip", "", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.front(), '<');
  // Ends the faults before the upload part, which needs intact JSON.
  face_.ClearFaults();

  const std::string t = Now();
  res = Post("/stat/system/log-report-config", R"({"instanceNo":"phone-1","sdkType":"WINDOWS_SDK"})", "stat-ak",
             "stat-secret", t);
  ASSERT_TRUE(res);
  v = Parse(res->body);
  std::string url = v["data"]["uploadConfig"]["url"].asString();
  // The client takes only a path, so the base URL is cut off the front; this relies on the upload
  // URL pointing at this same server.
  std::string path = url.substr(server_.BaseUrl().size());
  httplib::Headers good;
  // The upload is authorised by the headers handed out in the configuration, so they are sent back
  // just as given. The second upload uses a made-up token and gets 403.
  for (const auto& h : v["data"]["uploadConfig"]["headers"]) good.emplace(h["key"].asString(), h["value"].asString());
  res = client_->Put(path.c_str(), good, "log line\n", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  res = client_->Put(path.c_str(), httplib::Headers{{"X-Log-Token", "guess"}}, "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // The refused upload counts as an attempt too, which makes two; the first record holds the
  // accepted body.
  EXPECT_EQ(face_.Attempts(path), 2u);
  EXPECT_EQ(face_.Received(path)[0].body, "log line\n");
}
