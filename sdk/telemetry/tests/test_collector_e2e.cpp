// The collector against the stand-in service's statistics face on loopback. The collector is
// one per process, so every case runs in a process of its own (one ctest entry per case).
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <json/json.h>

#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <base/base_log_interface.h>
#include <base/mini_jump.h>
#include <http_client/http_client.h>
#include <local_store/local_store_interface.h>
#include <telemetry/telemetry_interface.h>

#include "in_own_process.h"
#include "sim/api_face.h"
#include "sim/http_server.h"
#include "sim/node_link_check.h"
#include "sim/test_ca.h"

using telemetry::ITelemetry;

namespace {

// Lookups of names under "slow.invalid" take a while and find nothing, as with a name server that
// answers slowly; every other name is looked up as usual.
std::atomic<int> g_slowLookups{0};

bool IsSlowName(const char* node) {
  static const std::string kSuffix = ".slow.invalid";
  const std::string name = node ? node : "";
  return name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Real = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (IsSlowName(node)) {
    ++g_slowLookups;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return EAI_NONAME;
  }
  return real(node, service, hints, res);
}

namespace {

constexpr char kToken[] = "/stat/message/security-token";
constexpr char kCollect[] = "/stat/message/collect";
constexpr char kLogConfig[] = "/stat/system/log-report-config";
constexpr char kQos[] = "/stat/qos/report";
constexpr char kQos2[] = "/stat/qos/other-report";
constexpr char kLocation[] = "/sdk/analysis/ip";

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  Json::Value v;
  std::string errs;
  r->parse(text.data(), text.data() + text.size(), &v, &errs);
  return v;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> List(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.compare(0, prefix.size(), prefix) == 0) out.push_back(dir + "/" + n);
    }
    closedir(d);
  }
  return out;
}

// Waits end as soon as the condition holds; the bound only matters on a slow, busy machine.
bool WaitUntil(const std::function<bool()>& done, int ms = 30000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

std::string HeaderOf(const std::multimap<std::string, std::string>& headers, const std::string& name) {
  for (const auto& [k, v] : headers) {
    if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
  }
  return {};
}

std::shared_ptr<passport::MessageCollectReq> StatusMessage(int metric, int collect, const std::string& instanceNo) {
  auto m = std::make_shared<passport::MessageCollectReq>();
  m->metricType = metric;
  m->collectType = collect;
  auto d = std::make_shared<passport::MessageCollectStatusData>();
  d->instanceNo = instanceNo;
  d->sessionId = "sess-" + instanceNo;
  d->sdkType = "caller-type";
  m->data = d;
  return m;
}


class CollectorE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmplText = ::testing::TempDir() + "telemetry_e2e_XXXXXX";
    char* tmpl = tmplText.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { https_.Stop(); }

  // The logger's folder is also the store's: every case has a store of its own.
  void UseFolder() {
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(dir_.c_str());
    log->SetLogName("sdk");
  }

  // Starts the statistics face over HTTPS (trusted through the test CA) and points the collector
  // at it. Call before the collector is made.
  void StartSim() {
    auto ca = sim::TestCa::Shared();
    ASSERT_TRUE(ca);
    ASSERT_EQ(http_client::SetTlsCaFile(ca->CaFile().c_str()), 0);
    face_.Attach(https_);
    https_.Post(kQos2, [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        qos2_.push_back(req.body);
      }
      res.set_content(R"({"code":0,"msg":"success"})", "application/json");
    });
    ASSERT_TRUE(https_.Start());
    setenv("CLOUDPHONE_TELEMETRY_API_URL", https_.BaseUrl().c_str(), 1);
    setenv("CLOUDPHONE_TELEMETRY_STAT_URL", https_.BaseUrl().c_str(), 1);
  }

  // Starts the collector and waits until the statistics key pair is known and stored.
  std::shared_ptr<ITelemetry> StartCollector() {
    auto c = ITelemetry::GetCollectInstance();
    EXPECT_TRUE(WaitUntil([] {
      std::string ak, sk;
      return local_store::ILocalStore::GetDbInstance()->SelectMessageCollectKey(ak, sk) > 0;
    }));
    return c;
  }

  // Whether the collector's log holds the text (buffered lines are written out first).
  bool LogHas(const std::string& text) {
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->Flush();
    std::string path;
    log->GetLogFilePath(path);
    return !path.empty() && ReadFile(path).find(text) != std::string::npos;
  }

  std::vector<Json::Value> Collected() {
    std::vector<Json::Value> out;
    for (const auto& r : face_.Received(kCollect)) out.push_back(ParseJson(r.body));
    return out;
  }

  // Error codes of the messages seen by the face. Messages travel side by side on the client's
  // connections, so their arrival order is not the order they were sent in.
  std::multiset<std::string> CollectedCodes() {
    std::multiset<std::string> out;
    for (const Json::Value& m : Collected()) out.insert(m["data"]["errorCode"].asString());
    return out;
  }

  // Uploads seen by the face, in the order of their configuration ids (the order they were asked
  // for).
  std::vector<sim::ApiReceived> Uploads() {
    std::vector<sim::ApiReceived> out;
    for (int id = 1; id < 20; ++id) {
      for (auto& r : face_.Received("/stat/log/upload/logcfg-" + std::to_string(id))) out.push_back(r);
    }
    return out;
  }

  // The collector is made once per process and keeps the service address and the store it
  // started with, so each case runs `body` in a process of its own: the program passes run whole,
  // shuffled or twice. Failures inside are shown with the failed case.
  void InOwnProcess(const std::function<void()>& body) {
    // What TearDown does, which that process does not reach: the service's threads must not run
    // on into the exit's destruction of the HTTP library's objects.
    test_support::InOwnProcess(body, [this] { https_.Stop(); });
  }

  std::string dir_;
  sim::HttpServer https_{{.tls = true}};
  sim::ApiFace face_;
  std::mutex mutex_;
  std::vector<std::string> qos2_;  // guarded by mutex_
};

// ---- process exit ----

// The process ends (exit handlers, static destruction) while the collector is busy sending to a
// statistics service whose name takes a while to resolve, lookups pending: the collector stops
// before the resolver, the store and the logger it uses go away, and nothing of them is used once
// freed (under AddressSanitizer that would end the child with a report and another code). The
// collector is made first here, before anything else of the process made the resolver.
TEST_F(CollectorE2E, ExitWhileLookupsOfTheStatisticsServiceArePending) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        UseFolder();
        setenv("CLOUDPHONE_TELEMETRY_API_URL", "https://api.slow.invalid", 1);
        setenv("CLOUDPHONE_TELEMETRY_STAT_URL", "https://stat.slow.invalid", 1);
        auto c = ITelemetry::GetCollectInstance();
        for (int i = 0; i < 20; ++i) c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::START_PLAY, "p"));
        c.reset();
        for (int i = 0; i < 500 && g_slowLookups.load() < 3; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::exit(g_slowLookups.load() >= 3 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- statistics messages ----

TEST_F(CollectorE2E, TokenRequestedStoredSealedAndMessagesCarrySummary) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    ITelemetry::SetSdkType("test_sdk");
    ITelemetry::SetSdkType("second_type");  // only the first call counts
    auto c = StartCollector();
    EXPECT_GE(face_.Received(kToken).size(), 1u);
    std::string ak, sk;
    ASSERT_GT(local_store::ILocalStore::GetDbInstance()->SelectMessageCollectKey(ak, sk), 0);
    EXPECT_EQ(ak, "stat-ak");
    EXPECT_NE(sk.find("stat-secret"), std::string::npos);  // as the service wrapped it
    // The secret never reaches the store file in the clear.
    for (const auto& f : List(dir_, "zrdata")) EXPECT_EQ(ReadFile(f).find("stat-secret"), std::string::npos) << f;

    // Once the inventory is in, every message carries the summary. One status message every
    // 200 ms until then.
    size_t statusSent = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);;) {
      auto msg = StatusMessage(passport::STAT_INFO, passport::START_PLAY, "phone-1");
      ASSERT_EQ(c->StatMessageCollect(msg), 0);
      ++statusSent;
      if (msg->osInfo) break;
      ASSERT_LT(std::chrono::steady_clock::now(), end) << "the inventory never came in";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    auto fingerprint = std::make_shared<passport::MessageCollectReq>();
    fingerprint->collectType = passport::FINGERPRINT;
    fingerprint->data = std::make_shared<passport::MessageCollectSysInfo>();
    ASSERT_EQ(c->StatMessageCollect(fingerprint), 0);

    // Every message arrives, though not necessarily in the order sent: the client runs its requests
    // side by side on two connections.
    ASSERT_TRUE(WaitUntil([&] { return face_.Received(kCollect).size() >= statusSent + 1; }, 30000));
    auto recs = face_.Received(kCollect);
    EXPECT_EQ(recs.size(), statusSent + 1);
    std::vector<Json::Value> fingerprints, summarised;
    for (const auto& r : recs) {
      EXPECT_TRUE(r.signatureOk);
      Json::Value v = ParseJson(r.body);
      if (v["collectType"] == "FINGERPRINT") fingerprints.push_back(v);
      if (v["collectType"] == "START_PLAY" && v["osInfo"].isMember("osName")) summarised.push_back(v);
    }
    ASSERT_EQ(fingerprints.size(), 1u);
    ASSERT_EQ(summarised.size(), 1u) << "only the last status message was queued after the inventory";
    const Json::Value& start = summarised[0];
    EXPECT_EQ(start["metricType"], "STAT_INFO");
    EXPECT_EQ(start["collectSource"], "WINDOWS_SDK");
    EXPECT_EQ(start["data"]["sdkType"], "test_sdk");  // the collector's type, not the caller's
    EXPECT_EQ(start["data"]["instanceNo"], "phone-1");
    EXPECT_FALSE(start["osInfo"]["osName"].asString().empty());
    EXPECT_GT(start["osInfo"]["cpuCores"].asInt(), 0);
    EXPECT_TRUE(start["osInfo"]["isPc"].asBool());
    const Json::Value& fp = fingerprints[0];
    EXPECT_FALSE(fp["data"]["os_info"]["os_name"].asString().empty()) << "fingerprint carries the full inventory";
  });
}

// The route tool is there as soon as the collector is: a test started right after the first
// GetCollectInstance is accepted and its link-check request reaches the service.
TEST_F(CollectorE2E, RouteTestWorksRightAfterStart) {
  InOwnProcess([&] {
    class Notice : public tool_interface::IMtrTestNotic {
     public:
      void OnMtrTestResult(int32_t testId, int32_t code, const char*) override {
        std::lock_guard<std::mutex> lock(mutex);
        results.emplace_back(testId, code);
      }
      void OnMtrResult(int32_t, bool, const route_probe_interface::MtrHopInfo*, uint32_t, uint64_t) override {}
      std::mutex mutex;
      std::vector<std::pair<int32_t, int32_t>> results;
    };
    UseFolder();
    sim::LinkCheckFace linkCheck(https_);  // answers with no instance: a data error
    StartSim();
    auto notice = std::make_shared<Notice>();
    const int32_t id = ITelemetry::GetCollectInstance()->StartMtrTest("phone-1", 1, "127.0.0.1", notice, "u", 1, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard<std::mutex> lock(notice->mutex);
      return !notice->results.empty();
    }));
    EXPECT_EQ(linkCheck.RequestCount(), 1u);
    std::lock_guard<std::mutex> lock(notice->mutex);
    EXPECT_EQ(notice->results[0], std::make_pair(id, 60702009));
    // The collector's own key request still went out and its pair reached the store.
    EXPECT_TRUE(WaitUntil([] {
      std::string ak, sk;
      return local_store::ILocalStore::GetDbInstance()->SelectMessageCollectKey(ak, sk) > 0;
    }));
  });
}

TEST_F(CollectorE2E, FailedSendIsRetriedAndGivesUpAfterBound) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    auto c = StartCollector();
    sim::HttpFault cut;
    cut.drop = true;  // no answer at all: the connection closes mid-body
    face_.SetTransportFault(kCollect, cut);
    ASSERT_EQ(c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::END_PLAY, "phone-1")), 0);
    ASSERT_TRUE(WaitUntil([&] { return face_.Attempts(kCollect) >= 2; }));
    face_.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return Collected().size() == 1; }));
    EXPECT_EQ(Collected()[0]["collectType"], "END_PLAY");

    // A message that keeps failing is tried a bounded number of times, then dropped.
    face_.SetTransportFault(kCollect, cut);
    const uint64_t before = face_.Attempts(kCollect);
    ASSERT_EQ(c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::END_PLAY, "phone-2")), 0);
    uint64_t last = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
          uint64_t now = face_.Attempts(kCollect);
          bool settled = now == last && now - before >= 10;
          last = now;
          if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
          return settled;
        },
        60000));
    const uint64_t tries = face_.Attempts(kCollect) - before;
    EXPECT_GE(tries, 10u);  // ten sends, each with the client's own resends
    EXPECT_LE(tries, 30u);
    face_.ClearFaults();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Collected().size(), 1u) << "the dropped message does not come back";
  });
}

TEST_F(CollectorE2E, MessageRefusedByServiceIsNotSentAgain) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    auto c = StartCollector();
    sim::ApiBodyFault refused;
    refused.code = 100400;
    face_.SetBodyFault(kCollect, refused);
    ASSERT_EQ(c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::END_PLAY, "phone-1")), 0);
    ASSERT_TRUE(WaitUntil([&] { return face_.Attempts(kCollect) >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(face_.Attempts(kCollect), 1u);
  });
}

// A key pair stored by an earlier run that the service no longer accepts: the first statistics
// message refused as unauthorised removes it from the store (this run keeps it: the process's pair
// is set once), and the next start asks for a new pair, stores it and is heard again.
TEST_F(CollectorE2E, StoredKeyPairTheServiceRefusesIsReplacedAtTheNextStart) {
  InOwnProcess([&] {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      UseFolder();
      // The service wraps a secret in 6 characters in front and 4 behind.
      local_store::ILocalStore::GetDbInstance()->InsertMessageCollectKey("revoked-ak", -1, "lead--revoked-secret-tr", -1);
      StartSim();
      auto c = ITelemetry::GetCollectInstance();
      c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::END_PLAY, "phone-1"));
      const bool forgotten = WaitUntil([&] {
        std::string ak, sk;
        return !face_.Received(kCollect).empty() &&
               local_store::ILocalStore::GetDbInstance()->SelectMessageCollectKey(ak, sk) == 0;
      }, 15000);
      std::vector<sim::ApiReceived> sent = face_.Received(kCollect);
      const char verdict = !forgotten ? 'n' : (sent.empty() || sent[0].signatureOk) ? 's' : 'y';
      (void)!write(fds[1], &verdict, 1);
      for (;;) pause();  // ended from outside: nothing is written at exit
    }
    close(fds[1]);
    char verdict = 0;
    const bool told = read(fds[0], &verdict, 1) == 1;
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(told);
    ASSERT_EQ(verdict, 'y') << "first start: the refused pair is removed from the store (n: kept, s: not refused)";

    UseFolder();
    StartSim();
    auto c = StartCollector();
    std::string ak, sk;
    ASSERT_GT(local_store::ILocalStore::GetDbInstance()->SelectMessageCollectKey(ak, sk), 0);
    EXPECT_EQ(ak, "stat-ak");
    EXPECT_GE(face_.Received(kToken).size(), 1u);
    ASSERT_EQ(c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::END_PLAY, "phone-1")), 0);
    ASSERT_TRUE(WaitUntil([&] { return !face_.Received(kCollect).empty(); }));
    EXPECT_TRUE(face_.Received(kCollect)[0].signatureOk);
  });
}

TEST_F(CollectorE2E, QueueIsBounded) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    // No key pair can be had, so nothing leaves the queue.
    sim::HttpFault down;
    down.status = 500;
    face_.SetTransportFault(kToken, down);
    auto c = ITelemetry::GetCollectInstance();
    int accepted = 0;
    for (int i = 0; i < 1100; ++i) {
      if (c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::END_PLAY, "phone-1")) == 0) ++accepted;
    }
    EXPECT_GE(accepted, 1000);
    EXPECT_LT(accepted, 1100);
  });
}

// ---- log upload ----

TEST_F(CollectorE2E, ErrorMessageUploadsLogFirstAndCarriesItsConfigId) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    auto c = StartCollector();
    auto error = StatusMessage(passport::ERROR_INFO, passport::CONNECT_ERROR, "phone-1");
    ASSERT_EQ(c->StatMessageCollect(error), 0);
    ASSERT_TRUE(WaitUntil([&] { return Collected().size() == 1; }));

    auto configs = face_.Received(kLogConfig);
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(ParseJson(configs[0].body)["instanceNo"], "phone-1");
    auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const auto& up = uploads[0];
    EXPECT_EQ(up.method, "PUT");
    EXPECT_EQ(HeaderOf(up.headers, "X-Log-Token"), "token-logcfg-1");
    EXPECT_EQ(HeaderOf(up.headers, "Content-Length"), std::to_string(up.body.size()));
    ASSERT_FALSE(up.body.empty());
    // The bytes are the log file's as it was when the upload began (it grows meanwhile).
    std::string logPath;
    base::IBaseLogInterface::GetLogInstance(nullptr)->GetLogFilePath(logPath);
    base::IBaseLogInterface::GetLogInstance(nullptr)->Flush();
    EXPECT_EQ(ReadFile(logPath).substr(0, up.body.size()), up.body);

    Json::Value sent = Collected()[0];
    EXPECT_EQ(sent["collectType"], "CONNECT_ERROR");
    EXPECT_EQ(sent["logReportConfigId"], "logcfg-1");

    // An error message without data goes out at once, without an upload.
    auto bare = std::make_shared<passport::MessageCollectReq>();
    bare->metricType = passport::ERROR_INFO;
    bare->collectType = passport::SDK_ERROR;
    ASSERT_EQ(c->StatMessageCollect(bare), 0);
    ASSERT_TRUE(WaitUntil([&] { return Collected().size() == 2; }));
    EXPECT_EQ(face_.Received(kLogConfig).size(), 1u);
    EXPECT_FALSE(Collected()[1].isMember("logReportConfigId"));
  });
}

// ---- play-quality reports ----

TEST_F(CollectorE2E, PlayQosBatchesPerAddressEveryFiveSeconds) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    auto c = StartCollector();
    ASSERT_TRUE(WaitUntil([&] { return face_.Received(kLocation).size() >= 1; }));
    // The answer is handled (the address is kept before this line is written).
    ASSERT_TRUE(WaitUntil([&] { return LogHas("[collect]GetPublicIp success"); }));
    const std::string url1 = https_.BaseUrl() + kQos, url2 = https_.BaseUrl() + kQos2;
    passport::PlayQosReportData s;
    s.instanceNo = "phone-1";
    s.fps = 30;
    EXPECT_EQ(c->PlayQosReport(("http://127.0.0.1:" + std::to_string(https_.Port()) + kQos).c_str(), s), -1);
    EXPECT_EQ(c->PlayQosReport("", s), -1);
    EXPECT_EQ(c->PlayQosReport(nullptr, s), -1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c->PlayQosReport(url1.c_str(), s), 0);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(c->PlayQosReport(url2.c_str(), s), 0);
    // The flush that takes these samples comes after this point.
    const auto cached = std::chrono::steady_clock::now();
    auto qos2 = [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return qos2_;
    };
    ASSERT_TRUE(WaitUntil([&] { return face_.Received(kQos).size() == 1 && qos2().size() == 1; }, 30000));
    Json::Value b1 = ParseJson(face_.Received(kQos)[0].body);
    ASSERT_EQ(b1["data"].size(), 3u);
    EXPECT_EQ(b1["data"][0]["clientIp"], "127.0.0.1");
    EXPECT_EQ(b1["data"][0]["fps"].asInt(), 30);
    EXPECT_EQ(ParseJson(qos2()[0])["data"].size(), 2u);

    // The next samples wait for the next flush, about 5 s later, as one batch.
    ASSERT_EQ(c->PlayQosReport(url1.c_str(), s), 0);
    ASSERT_EQ(c->PlayQosReport(url1.c_str(), s), 0);
    ASSERT_TRUE(WaitUntil([&] { return face_.Received(kQos).size() == 2; }, 30000));
    // Measured from before the first flush rather than from its arrival, which a busy machine delays.
    const auto gap = std::chrono::steady_clock::now() - cached;
    EXPECT_GE(gap, std::chrono::milliseconds(4500));
    EXPECT_EQ(ParseJson(face_.Received(kQos)[1].body)["data"].size(), 2u);
  });
}

TEST_F(CollectorE2E, FailedPlayQosBatchIsSentAgain) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    auto c = StartCollector();
    sim::HttpFault unavailable;
    unavailable.status = 503;
    face_.SetTransportFault(kQos, unavailable);
    const std::string url = https_.BaseUrl() + kQos;
    passport::PlayQosReportData s;
    s.instanceNo = "phone-1";
    for (int i = 0; i < 4; ++i) ASSERT_EQ(c->PlayQosReport(url.c_str(), s), 0);
    ASSERT_TRUE(WaitUntil([&] { return face_.Attempts(kQos) >= 1; }, 8000));
    face_.ClearFaults();
    ASSERT_TRUE(WaitUntil([&] { return face_.Received(kQos).size() == 1; }, 8000));
    EXPECT_EQ(ParseJson(face_.Received(kQos)[0].body)["data"].size(), 4u);
  });
}

// ---- run records ----

TEST_F(CollectorE2E, SessionRecordsKeepSessionTextEncrypted) {
  InOwnProcess([&] {
    UseFolder();
    StartSim();
    auto c = ITelemetry::GetCollectInstance();
    int id = -7;
    ASSERT_EQ(c->InsertInstanceInfo(&id, "phone-1", "sess-plain", 1, "webrtc"), 0);
    EXPECT_GT(id, 0);
    ASSERT_EQ(c->UpdataInstanceSessionId(id, "sess-newer", 10), 0);
    ASSERT_EQ(c->UpdataInstanceProtocolType(id, "websocket", 9), 0);
    auto store = local_store::ILocalStore::GetDbInstance();
    std::vector<local_store::InstanceInfo> found;
    for (int start = 1; start < 10 && found.empty(); ++start) store->SelectInstanceInfoWithStartRecodeId(start, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].instance_no, "phone-1");
    EXPECT_EQ(found[0].protocol_type, "websocket");
    EXPECT_FALSE(found[0].session_id.empty());
    EXPECT_EQ(found[0].session_id.find("sess"), std::string::npos);
    EXPECT_EQ(c->DeleteInstanceInfo(id), 0);
    found.clear();
    store->SelectInstanceInfoWithStartRecodeId(found.empty() ? 1 : 1, found);
    EXPECT_TRUE(found.empty());
  });
}

// ---- crash reports ----

// Runs a child that starts the collector in dir, opens `sessions` sessions and aborts with the
// crash handler installed. Returns the dump file it left.
std::string RunCrashingChild(const std::string& dir, int sessions) {
  pid_t pid = fork();
  if (pid == 0) {
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(dir.c_str());
    log->SetLogName("sdk");
    setenv("CLOUDPHONE_TELEMETRY_API_URL", "https://127.0.0.1:1", 1);  // nothing listens there
    setenv("CLOUDPHONE_TELEMETRY_STAT_URL", "https://127.0.0.1:1", 1);
    ITelemetry::SetSdkType("crash_sdk");
    auto c = ITelemetry::GetCollectInstance();
    for (int i = 1; i <= sessions; ++i) {
      int id = 0;
      std::string no = "phone-" + std::to_string(i), sess = "sess-" + std::to_string(i);
      if (c->InsertInstanceInfo(&id, no.c_str(), sess.c_str(), 1, "webrtc") != 0) _exit(10);
    }
    base::IMiniJump::GenerateMiniDump(dir.c_str(), [](const char* path) { ITelemetry::CoreHappen(path); });
    abort();
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 10)) << status;
  auto dumps = List(dir, "DumpFile-");
  EXPECT_EQ(dumps.size(), 1u);
  EXPECT_EQ(List(dir, "collect_crash_").size(), 1u) << "the crash callback left its note";
  return dumps.empty() ? std::string() : dumps[0];
}


TEST_F(CollectorE2E, CrashReportedOnNextStartWithDumpUploadedThenDeleted) {
  InOwnProcess([&] {
    const std::string dump = RunCrashingChild(dir_, 2);
    ASSERT_FALSE(dump.empty());
    const std::string dumpBytes = ReadFile(dump);
    ASSERT_FALSE(dumpBytes.empty());
    auto crashedLogs = List(dir_, "sdk_");
    ASSERT_EQ(crashedLogs.size(), 1u);
    const std::string crashedLog = ReadFile(crashedLogs[0]);

    UseFolder();
    StartSim();
    auto c = StartCollector();
    ASSERT_TRUE(WaitUntil([&] { return Collected().size() == 4; }, 30000));
    // The collector hands the messages over in queue order (the dump's, then the log's), but they
    // travel side by side on the client's connections: the service may see them in any order.
    std::map<std::string, std::vector<Json::Value>> byCode;
    std::multiset<std::string> seen;
    for (const Json::Value& m : Collected()) {
      EXPECT_EQ(m["metricType"], "ERROR_INFO");
      EXPECT_EQ(m["collectType"], "SDK_ERROR");
      EXPECT_EQ(m["data"]["sdkType"], "crash_sdk");
      EXPECT_EQ(m["data"]["protocolType"], "webrtc");
      const std::string code = m["data"]["errorCode"].asString();
      seen.insert(code + "/" + m["data"]["instanceNo"].asString() + "/" + m["data"]["sessionId"].asString());
      byCode[code].push_back(m);
    }
    const std::multiset<std::string> want = {"60700001/phone-1/sess-1", "60700001/phone-2/sess-2",
                                             "60700002/phone-1/sess-1", "60700002/phone-2/sess-2"};
    EXPECT_EQ(seen, want);
    ASSERT_EQ(byCode["60700001"].size(), 2u);
    ASSERT_EQ(byCode["60700002"].size(), 2u);
    // One upload per sequence: both messages of a code carry its configuration id.
    const std::string dumpCfg = byCode["60700001"][0]["logReportConfigId"].asString();
    const std::string logCfg = byCode["60700002"][0]["logReportConfigId"].asString();
    EXPECT_EQ(byCode["60700001"][1]["logReportConfigId"], dumpCfg);
    EXPECT_EQ(byCode["60700002"][1]["logReportConfigId"], logCfg);
    EXPECT_FALSE(dumpCfg.empty());
    EXPECT_FALSE(logCfg.empty());
    EXPECT_NE(dumpCfg, logCfg);

    // The dump's upload is asked for first (its entries stand ahead in the queue) and carries the
    // dump; the log's carries the crashed run's log.
    auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].path, "/stat/log/upload/" + dumpCfg);
    EXPECT_EQ(uploads[0].body, dumpBytes);
    EXPECT_EQ(HeaderOf(uploads[0].headers, "Content-Length"), std::to_string(dumpBytes.size()));
    EXPECT_EQ(uploads[1].path, "/stat/log/upload/" + logCfg);
    EXPECT_EQ(uploads[1].body, crashedLog);
    EXPECT_FALSE(Exists(dump)) << "the dump goes once the service has it";
    EXPECT_TRUE(Exists(crashedLogs[0])) << "the log of the crashed run stays";
    EXPECT_TRUE(List(dir_, "collect_crash_").empty());
    std::vector<local_store::CoreRecode> cores;
    EXPECT_EQ(local_store::ILocalStore::GetDbInstance()->SelectAllCoreRecode(cores), 0);
  });
}

TEST_F(CollectorE2E, CrashWithoutSessionsSendsNothing) {
  InOwnProcess([&] {
    const std::string dump = RunCrashingChild(dir_, 0);
    ASSERT_FALSE(dump.empty());
    UseFolder();
    StartSim();
    auto c = StartCollector();
    // A crash message would stand ahead of this one in the queue.
    ASSERT_EQ(c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::START_PLAY, "phone-1")), 0);
    ASSERT_TRUE(WaitUntil([&] { return Collected().size() >= 1; }, 30000));
    EXPECT_EQ(CollectedCodes(), (std::multiset<std::string>{""}));
    EXPECT_TRUE(face_.Received(kLogConfig).empty()) << "no upload was asked for";
    EXPECT_TRUE(Exists(dump)) << "the dump stays on disk";
    std::vector<local_store::CoreRecode> cores;
    EXPECT_EQ(local_store::ILocalStore::GetDbInstance()->SelectAllCoreRecode(cores), 0);
  });
}

// A dump whose upload failed stays on disk and known to the store, and a later start (here a
// child process that ends before its upload could succeed) uploads it and reports it again.
TEST_F(CollectorE2E, DumpWhoseUploadFailedIsUploadedAtALaterStart) {
  InOwnProcess([&] {
    const std::string dump = RunCrashingChild(dir_, 1);
    ASSERT_FALSE(dump.empty());
    const std::string dumpBytes = ReadFile(dump);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // The first start after the crash: every upload fails.
      UseFolder();
      StartSim();
      sim::HttpFault broken;
      broken.status = 500;
      for (int id = 1; id < 5; ++id) face_.SetTransportFault("/stat/log/upload/logcfg-" + std::to_string(id), broken);
      auto c = ITelemetry::GetCollectInstance();
      const bool sent = WaitUntil([&] { return Collected().size() == 2; }, 30000);
      const char verdict = sent && Exists(dump) ? 'y' : 'n';
      (void)!write(fds[1], &verdict, 1);
      for (;;) pause();  // ended from outside: nothing is written at exit
    }
    close(fds[1]);
    char verdict = 0;
    const bool told = read(fds[0], &verdict, 1) == 1;
    close(fds[0]);
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(told);
    ASSERT_EQ(verdict, 'y') << "first start: both messages sent, dump kept";
    ASSERT_TRUE(Exists(dump));

    UseFolder();
    StartSim();
    auto c = StartCollector();
    ASSERT_TRUE(WaitUntil([&] { return !Exists(dump); }, 30000)) << "uploaded and deleted at the later start";
    ASSERT_TRUE(WaitUntil([&] { return Collected().size() == 1; }, 30000));
    const Json::Value m = Collected()[0];
    EXPECT_EQ(m["data"]["errorCode"], "60700001") << "the log was reported the first time";
    EXPECT_EQ(m["data"]["instanceNo"], "phone-1");
    EXPECT_EQ(m["data"]["sessionId"], "sess-1");
    EXPECT_EQ(m["data"]["sdkType"], "crash_sdk");
    auto uploads = Uploads();
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body, dumpBytes);
    // Reported for good: nothing is left for a third start.
    std::vector<local_store::CoreRecode> cores;
    EXPECT_EQ(local_store::ILocalStore::GetDbInstance()->SelectAllCoreRecode(cores), 0);
    EXPECT_TRUE(cores.empty());
  });
}

// Crash records that can never be reported are not taken up again at every start: a dump carried
// from start to start for more than a week (its uploads kept failing) is given up, and a crash
// note of a run whose start record is gone is dropped. A dump carried for a day is still sent.
TEST_F(CollectorE2E, CrashRecordsThatCanNeverBeReportedAreGivenUp) {
  InOwnProcess([&] {
    UseFolder();
    auto store = local_store::ILocalStore::GetDbInstance();
    ASSERT_TRUE(store);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    const int64_t day = 24LL * 3600 * 1000;
    // What an earlier start leaves for a dump whose upload failed: a start record, the crashed
    // run's session and the crash record, which names the dump and no log.
    auto carried = [&](const std::string& name, int64_t crashedAt) {
      const std::string dump = dir_ + "/" + name;
      std::ofstream(dump, std::ios::binary) << "MDMP " << name;
      int32_t start = 0;
      EXPECT_GT(store->InsertStartRecode(&start, "1.26.0", 6, "crash_sdk", 9, crashedAt - 1000), 0);
      local_store::InstanceInfo i;
      i.instance_no = "phone-" + name;
      i.protocol_type = "webrtc";
      i.start_recode_id = start;
      i.create_time = crashedAt - 500;
      EXPECT_GT(store->InsertInstanceInfo(i), 0);
      local_store::CoreRecode core;
      core.dump_file_path = dump;
      core.start_recode_id = start;
      core.create_time = crashedAt;
      EXPECT_GT(store->InsertCoreRecode(core), 0);
      return dump;
    };
    const std::string stale = carried("DumpFile-stale.dmp", now - 8 * day);
    const std::string recent = carried("DumpFile-recent.dmp", now - day);
    // A crash note whose run has no start record in the store.
    const std::string orphanDump = dir_ + "/DumpFile-orphan.dmp";
    const std::string note = dir_ + "/collect_crash_4242.rec";
    std::ofstream(note) << "CR 99999 " << now << " " << orphanDump.size() << ":" << orphanDump << " 0:\n";

    StartSim();
    auto c = StartCollector();
    ASSERT_TRUE(WaitUntil([&] { return !Exists(recent); }, 30000)) << "the recent dump is uploaded and deleted";
    ASSERT_EQ(c->StatMessageCollect(StatusMessage(passport::STAT_INFO, passport::START_PLAY, "p")), 0);
    // The queue hands messages over in order: once the last one is in, those ahead of it were
    // sent too (they may still be on their way).
    ASSERT_TRUE(WaitUntil([&] {
      for (const Json::Value& m : Collected()) if (m["data"]["instanceNo"] == "p") return true;
      return false;
    }, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::multiset<std::string> instances;
    for (const Json::Value& m : Collected()) instances.insert(m["data"]["instanceNo"].asString());
    EXPECT_EQ(instances, (std::multiset<std::string>{"phone-DumpFile-recent.dmp", "p"}))
        << "the stale dump is reported no more";
    EXPECT_FALSE(Exists(stale)) << "a dump given up is not kept";
    EXPECT_FALSE(Exists(note)) << "a note that can never be stored is not read again at the next start";
    std::vector<local_store::CoreRecode> cores;
    store->SelectAllCoreRecode(cores);
    EXPECT_TRUE(cores.empty());
  });
}

}  // namespace
